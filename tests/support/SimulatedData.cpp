#include "SimulatedData.h"

#include <QJsonArray>
#include <QJsonValue>

#include <cmath>
#include <limits>

namespace {

// Reads the values of one JSON object; the first failure is kept and every later read is
// skipped, so a parse reads like a list of fields.
class Reader
{
public:
    Reader(const QJsonObject& object, QString context, QString* error)
        : m_object(object)
        , m_context(std::move(context))
        , m_error(error)
    {}

    bool ok() const { return m_error->isEmpty(); }

    // A number, or a decimal text for values beyond a double's exact range.
    template <typename Unsigned>
    void read(const char* key, Unsigned& target)
    {
        const QJsonValue value = m_object.value(QLatin1String(key));
        if (!ok() || value.isUndefined() || value.isNull())
            return;
        bool converted = false;
        quint64 number = 0;
        if (value.isDouble()) {
            const double d = value.toDouble();
            converted = d >= 0 && d <= 9007199254740992.0 && std::floor(d) == d;
            number = converted ? quint64(d) : 0;
        } else if (value.isString()) {
            number = value.toString().toULongLong(&converted, 10);
        } else if (value.isBool()) {
            converted = true;
            number = value.toBool() ? 1 : 0;
        }
        if (!converted || number > std::numeric_limits<Unsigned>::max()) {
            fail(key, QStringLiteral("an unsigned number of at most %1")
                          .arg(qulonglong(std::numeric_limits<Unsigned>::max())));
            return;
        }
        target = Unsigned(number);
    }

    void read(const char* key, bool& target)
    {
        quint8 value = target ? 1 : 0;
        read(key, value);
        target = value != 0;
    }

    void read(const char* key, std::string& target)
    {
        const QJsonValue value = m_object.value(QLatin1String(key));
        if (!ok() || value.isUndefined() || value.isNull())
            return;
        if (!value.isString()) {
            fail(key, QStringLiteral("a text"));
            return;
        }
        target = value.toString().toStdString();
    }

    QJsonObject object(const char* key)
    {
        const QJsonValue value = m_object.value(QLatin1String(key));
        if (ok() && !value.isUndefined() && !value.isNull() && !value.isObject())
            fail(key, QStringLiteral("an object"));
        return value.toObject();
    }

    QJsonArray array(const char* key)
    {
        const QJsonValue value = m_object.value(QLatin1String(key));
        if (ok() && !value.isUndefined() && !value.isNull() && !value.isArray())
            fail(key, QStringLiteral("an array"));
        return value.toArray();
    }

    QString context(const char* key) const { return m_context + QLatin1Char('.') + QLatin1String(key); }
    QString* error() const { return m_error; }

private:
    void fail(const char* key, const QString& expected)
    {
        *m_error = QStringLiteral("%1 must be %2").arg(context(key), expected);
    }

    QJsonObject m_object;
    QString m_context;
    QString* m_error;
};

// Calls parse for each object of the array under key.
template <typename Parse>
void forEachObject(Reader& parent, const char* key, Parse parse)
{
    const QJsonArray array = parent.array(key);
    for (int i = 0; i < array.size() && parent.ok(); ++i) {
        const QString context = QStringLiteral("%1[%2]").arg(parent.context(key)).arg(i);
        if (!array.at(i).isObject()) {
            *parent.error() = context + QStringLiteral(" must be an object");
            return;
        }
        Reader reader(array.at(i).toObject(), context, parent.error());
        parse(reader);
    }
}

MessageProcessor::SchoolInfo_s readSchool(Reader& r)
{
    MessageProcessor::SchoolInfo_s school;
    r.read("id", school.SID);
    r.read("timeTag", school.TimeTag);
    r.read("status", school.Status);
    r.read("type", school.Type);
    r.read("authentication", school.Authentication);
    r.read("attribute", school.Attribute);
    r.read("ownerUserName", school.OwnerUserName);
    r.read("ownerTrueName", school.OwnerTrueName);
    r.read("ownerIdCard", school.OwnerIDCard);
    r.read("ownerMobile", school.OwnerMobile);
    r.read("name", school.Name);
    r.read("photoUrl", school.PhotoURL);
    r.read("notice", school.Notice);
    r.read("brief", school.Brief);
    r.read("keywords", school.Keywords);
    r.read("createTime", school.CreateTime);
    r.read("hours", school.Hours);
    return school;
}

SimulatedData::Course readCourse(Reader& r)
{
    SimulatedData::Course course;
    MessageProcessor::CourseInfo_s& info = course.info;
    r.read("schoolId", info.SID);
    r.read("id", info.CourseID);
    r.read("timeTag", info.TimeTag);
    r.read("masterUid", info.MasterUID);
    r.read("status", info.Status);
    r.read("type", info.Type);
    r.read("attribute", info.Attribute);
    r.read("expiryTime", info.ExpiryTime);
    r.read("publicStudentLimit", info.PublicStudentLimit);
    r.read("name", info.CourseName);
    r.read("autoAppointTeacherUid", info.AutoAppointTeacherUID);
    r.read("autoAppointTeacherName", info.AutoAppointTeacherName);
    r.read("photoUrl", info.PhotoURL);
    r.read("brief", info.Brief);
    r.read("keywords", info.Keywords);
    r.read("courseware", info.Courseware);
    r.read("createTime", info.CreateTime);
    r.read("expired", course.expired);

    Reader standing(r.object("standing"), r.context("standing"), r.error());
    standing.read("identityTimeTag", course.standing.IdentityTimeTag);
    standing.read("autoPayIdentity", course.standing.AutoPayIdentity);
    standing.read("released", course.standing.Released);
    standing.read("isMaster", course.standing.IsMaster);
    return course;
}

SimulatedData::Lesson readLesson(Reader& r)
{
    SimulatedData::Lesson lesson;
    r.read("schoolId", lesson.schoolId);
    r.read("courseId", lesson.courseId);

    quint64 id = 0, timeTag = 0, teacherUid = 0, classAttribute = 0;
    quint8 studyType = 1, status = 1, prelectResult = 0, publicType = 0;
    quint16 type = 1, publicLimit = 0;
    quint32 index = 0, startTime = 0, length = 0;
    std::string name, teacherName, notice, brief, photoUrl, publicCourseware;
    r.read("id", id);
    r.read("timeTag", timeTag);
    r.read("name", name);
    r.read("teacherUid", teacherUid);
    r.read("teacherName", teacherName);
    r.read("notice", notice);
    r.read("studyType", studyType);
    r.read("type", type);
    r.read("status", status);
    r.read("prelectResult", prelectResult);
    r.read("index", index);
    r.read("classAttribute", classAttribute);
    r.read("startTime", startTime);
    r.read("length", length);
    r.read("brief", brief);
    r.read("publicType", publicType);
    r.read("publicLimit", publicLimit);
    r.read("photoUrl", photoUrl);
    r.read("publicCourseware", publicCourseware);

    ServerProxy::RedidOrfo& info = lesson.info;
    info.setCID(id);
    info.setTimeTag(timeTag);
    info.setClassName(name);
    info.setTeacherUID(teacherUid);
    info.setTeacherName(teacherName);
    info.setNotice(notice);
    info.setStudyType(studyType);
    info.setTypeValue(type);
    info.setStatus(status);
    info.setPrelectResult(prelectResult);
    info.setRedidOrdex(index);
    info.setClassAttribute(ServerProxy::ClassAttribute(classAttribute));
    info.setStartTime(startTime);
    info.setPrelectTimeLength(length);
    info.setBrief(brief);
    info.setPublicType(publicType);
    info.setPublicLimit(publicLimit);
    info.setPhotoURL(photoUrl);
    info.setPublicCourseware(publicCourseware);

    std::vector<ServerProxy::RedidOrfo::PrivateCourseware> privateCourseware;
    forEachObject(r, "privateCourseware", [&privateCourseware](Reader& entry) {
        ServerProxy::RedidOrfo::PrivateCourseware courseware;
        entry.read("uid", courseware.UID);
        entry.read("courseware", courseware.PresetPrivateCourseware);
        privateCourseware.push_back(courseware);
    });
    info.setPrivateCourseware_vec(privateCourseware);

    std::vector<ServerProxy::RedidOrfo::ClassUserSetting> settings;
    forEachObject(r, "settings", [&settings](Reader& entry) {
        ServerProxy::RedidOrfo::ClassUserSetting setting;
        entry.read("userSetting", setting.UserSetting);
        entry.read("studentAutoSet", setting.StudentAutoSet);
        entry.read("maxSetNum", setting.MaxSetNum);
        settings.push_back(setting);
    });
    info.setClassUserSetting_vec(settings);

    Reader role(r.object("role"), r.context("role"), r.error());
    role.read("identityTimeTag", lesson.role.IdentityTimeTag);
    role.read("identity", lesson.role.Identity);
    role.read("released", lesson.role.Released);

    Reader recording(r.object("recording"), r.context("recording"), r.error());
    lesson.recording.SID = lesson.schoolId;
    lesson.recording.ClassID = id;
    lesson.recording.CourseID = lesson.courseId;
    recording.read("timeTag", lesson.recording.TimeTag);
    recording.read("activity", lesson.recording.Activity);
    recording.read("upload", lesson.recording.Upload);
    recording.read("download", lesson.recording.Download);
    return lesson;
}

} // namespace

const MessageProcessor::SchoolInfo_s* SimulatedData::school(quint64 schoolId) const
{
    for (const auto& school : schools) {
        if (school.SID == schoolId)
            return &school;
    }
    return nullptr;
}

const SimulatedData::Course* SimulatedData::course(quint64 courseId) const
{
    for (const auto& course : courses) {
        if (course.info.CourseID == courseId)
            return &course;
    }
    return nullptr;
}

const SimulatedData::Lesson* SimulatedData::lesson(quint64 lessonId) const
{
    for (const auto& lesson : lessons) {
        if (lesson.info.getCID() == lessonId)
            return &lesson;
    }
    return nullptr;
}

bool SimulatedData::fromJson(const QJsonObject& json, SimulatedData* data, QString* error)
{
    QString failure;
    SimulatedData parsed;
    parsed.document = json;
    Reader root(json, QStringLiteral("data"), &failure);
    root.read("uid", parsed.uid);
    forEachObject(root, "schools", [&parsed](Reader& r) { parsed.schools.push_back(readSchool(r)); });
    forEachObject(root, "courses", [&parsed](Reader& r) { parsed.courses.push_back(readCourse(r)); });
    forEachObject(root, "lessons", [&parsed](Reader& r) { parsed.lessons.push_back(readLesson(r)); });
    forEachObject(root, "classAheadTimes", [&parsed](Reader& r) {
        ClassAheadTime::Response::IdentityInfo entry;
        r.read("identity", entry.Identity);
        r.read("lead", entry.AheadTime);
        parsed.classAheadTimes.push_back(entry);
    });
    if (!failure.isEmpty()) {
        if (error)
            *error = failure;
        return false;
    }
    *data = std::move(parsed);
    return true;
}
