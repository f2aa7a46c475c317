/*
 * Turns a JSON document into typed schools, courses and lessons, looks them up by id, and builds
 * the course lists of snapshot answers from them. A parse runs through nested Reader objects that
 * share one error text: the first failure is written there, later reads do nothing, and fromJson
 * then discards the half-built result, so the caller's data is replaced whole or not at all. A
 * successful parse ends with reindex, which fills the indexes that course and lesson try before
 * they search. snapshotMessages builds one fragment per announced course, hangs the lesson
 * fragments under them and cuts the list into messages. generate goes the other way and writes a
 * repeatable document that fromJson can read.
 */
#include "SimulatedData.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonValue>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// The parser keeps a JSON integer within 64 signed bits as that integer; anything else is a
// double, exact only as a whole number below 2^53 (a larger one may be a neighbour rounded).
bool exactInteger(const QJsonValue& value, qint64* number)
{
    const QVariant variant = value.toVariant();
    if (variant.userType() == QMetaType::LongLong || variant.userType() == QMetaType::Int) {
        *number = variant.toLongLong();
        return true;
    }
    const double d = value.toDouble();
    constexpr double exactLimit = 9007199254740992.0; // 2^53
    // The limit itself is refused too, since 2^53 + 1 rounds to 2^53 as a double and the two can't
    // be told apart. A fraction fails the floor test: 1.5 becomes 1 and differs.
    if (std::fabs(d) >= exactLimit || std::floor(d) != d)
        return false;
    *number = qint64(d);
    return true;
}

// Reads the values of one JSON object; the first failure is kept and every later read is
// skipped, so a parse reads like a list of fields.
class Reader
{
public:
    // The error text is not owned and must outlive the reader. It has to be empty at the start,
    // because an empty text is what counts as success.
    Reader(const QJsonObject& object, QString context, QString* error)
        : m_object(object)
        , m_context(std::move(context))
        , m_error(error)
    {}

    // Looks at the shared text, so a failure in a nested reader also stops its parents and every
    // reader made after it.
    bool ok() const { return m_error->isEmpty(); }

    // A number, or a decimal text. Read exactly or refused: an id that came out as a neighbouring
    // id would answer for another record.
    template <typename Unsigned>
    void read(const char* key, Unsigned& target)
    {
        const QJsonValue value = m_object.value(QLatin1String(key));
        // A missing key and an explicit null both leave the target as it is, so whatever the
        // caller put there beforehand is the default.
        if (!ok() || value.isUndefined() || value.isNull())
            return;
        bool converted = false;
        quint64 number = 0;
        if (value.isDouble()) {
            qint64 whole = 0;
            // The sign is tested before the cast to unsigned; otherwise -1 would turn into
            // 18446744073709551615 and pass for a 64-bit target.
            converted = exactInteger(value, &whole) && whole >= 0;
            number = converted ? quint64(whole) : 0;
        } else if (value.isString()) {
            // Text is the way to give values from 2^63 up, which no signed JSON integer holds.
            // Text that is not a decimal number, or is beyond 64 bits, leaves converted false.
            number = value.toString().toULongLong(&converted, 10);
        } else if (value.isBool()) {
            converted = true;
            number = value.toBool() ? 1 : 0;
        }
        // The range is checked against the target's own type before narrowing: 256 for a quint8 is
        // refused here, where the cast below would have made it 0.
        if (!converted || number > std::numeric_limits<Unsigned>::max()) {
            fail(key, QStringLiteral("an unsigned number of at most %1 (as a decimal text beyond 2^63)")
                          .arg(qulonglong(std::numeric_limits<Unsigned>::max())));
            return;
        }
        target = Unsigned(number);
    }

    // A signed number, or its decimal text.
    void readSigned(const char* key, qint64& target)
    {
        const QJsonValue value = m_object.value(QLatin1String(key));
        if (!ok() || value.isUndefined() || value.isNull())
            return;
        bool converted = false;
        qint64 number = 0;
        // Unlike the unsigned read, true and false are not taken as 1 and 0 here; they leave
        // converted false and fail.
        if (value.isDouble())
            converted = exactInteger(value, &number);
        else if (value.isString())
            number = value.toString().toLongLong(&converted, 10);
        if (!converted) {
            fail(key, QStringLiteral("a whole number"));
            return;
        }
        target = number;
    }

    template <typename Unsigned>
    void read(const char* key, std::optional<Unsigned>& target)
    {
        // An absent key leaves the optional unset, which keeps "not given" apart from a given 0.
        // The snapshot flags depend on this, as a given 0 replaces the computed flags.
        if (!has(key))
            return;
        Unsigned value = 0;
        // Value is a plain integer, so this picks the overload for unsigned numbers, with its
        // range check, and does not call itself.
        read(key, value);
        if (ok())
            target = value;
    }

    bool has(const char* key) const
    {
        const QJsonValue value = m_object.value(QLatin1String(key));
        return !value.isUndefined() && !value.isNull();
    }

    void read(const char* key, bool& target)
    {
        // Goes through the unsigned read, so true, 1 and "1" all set the flag, as does any other
        // number up to 255, while the text "true" fails. Starting from the current target keeps
        // the default when the key is absent.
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
        // The text is stored as UTF-8, which is what toStdString produces.
        target = value.toString().toStdString();
    }

    QJsonObject object(const char* key)
    {
        const QJsonValue value = m_object.value(QLatin1String(key));
        // Only a value of another kind is a failure. For a missing key or null the result is an
        // empty object, so a reader built on it finds no keys and leaves all its targets at their
        // defaults.
        if (ok() && !value.isUndefined() && !value.isNull() && !value.isObject())
            fail(key, QStringLiteral("an object"));
        return value.toObject();
    }

    QJsonArray array(const char* key)
    {
        const QJsonValue value = m_object.value(QLatin1String(key));
        // A missing list is the same as an empty one; a single object given without its brackets
        // fails.
        if (ok() && !value.isUndefined() && !value.isNull() && !value.isArray())
            fail(key, QStringLiteral("an array"));
        return value.toArray();
    }

    // The path grows with the nesting: the root is "data", the third course "data.courses[2]", and
    // its name "data.courses[2].name".
    QString context(const char* key) const { return m_context + QLatin1Char('.') + QLatin1String(key); }
    QString* error() const { return m_error; }

    void fail(const char* key, const QString& expected)
    {
        // Only the first failure is written, so the message names the earliest problem in reading
        // order, for example "data.courses[2].name must be a text".
        if (ok())
            *m_error = QStringLiteral("%1 must be %2").arg(context(key), expected);
    }

private:
    QJsonObject m_object;
    QString m_context;
    QString* m_error;
};

// Calls parse for each object of the array under key.
template <typename Parse>
void forEachObject(Reader& parent, const char* key, Parse parse)
{
    const QJsonArray array = parent.array(key);
    // Testing ok() on each round ends the loop as soon as one entry fails, because the entry's
    // reader writes to the parent's error text.
    for (int i = 0; i < array.size() && parent.ok(); ++i) {
        const QString context = QStringLiteral("%1[%2]").arg(parent.context(key)).arg(i);
        // A null entry inside the array fails here, although null in place of the whole array is
        // accepted. The direct write below cannot hide an earlier failure, since the loop only
        // gets here while ok() holds.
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
    // Keys that are absent keep the structure's own initial values. After a failure a partly
    // filled school is still returned; fromJson drops it with the rest.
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
    r.read("inSnapshot", course.inSnapshot);
    r.read("snapshotFlags", course.snapshotFlags);

    // The nested reader gets the longer path and the same error text. Without a "standing" object
    // the reads below change nothing and the course keeps the default standing.
    Reader standing(r.object("standing"), r.context("standing"), r.error());
    standing.read("identityTimeTag", course.standing.IdentityTimeTag);
    standing.read("autoPayIdentity", course.standing.AutoPayIdentity);
    standing.read("released", course.standing.Released);
    standing.read("isMaster", course.standing.IsMaster);
    return course;
}

SimulatedData::Lesson readLesson(Reader& r, qint64 now)
{
    SimulatedData::Lesson lesson;
    // The school and course ids must be read before the members, recording and attendance below,
    // which copy them from the lesson.
    r.read("schoolId", lesson.schoolId);
    r.read("courseId", lesson.courseId);

    // The lesson's details are set through setters, so the values are collected in locals first.
    // Their initial values are the defaults for absent keys: study type, type and status start at
    // 1, the others at 0 or empty.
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
    // Gives the start relative to the load time: with now at 1700000000, a startIn of -600 makes
    // the lesson start at 1699999400.
    if (r.has("startIn")) {
        qint64 startIn = 0;
        r.readSigned("startIn", startIn);
        const qint64 start = now + startIn;
        // Giving both keys is an error, so neither silently overrides the other. A null startTime
        // counts as not given.
        if (r.has("startTime"))
            r.fail("startIn", QStringLiteral("left out when startTime is given"));
        else if (start < 0 || start > qint64(std::numeric_limits<quint32>::max()))
            r.fail("startIn", QStringLiteral("a start between 1970 and 2106"));
        else
            startTime = quint32(start);
    }
    r.read("length", length);
    r.read("brief", brief);
    r.read("publicType", publicType);
    r.read("publicLimit", publicLimit);
    r.read("photoUrl", photoUrl);
    r.read("publicCourseware", publicCourseware);
    r.read("inSnapshot", lesson.inSnapshot);
    r.read("snapshotFlags", lesson.snapshotFlags);
    r.read("jointMasterId", lesson.jointMasterId);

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
    // The raw number is wrapped in the library's type, which lessonFragment later asks whether the
    // lesson is a joint one.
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

    forEachObject(r, "members", [&lesson](Reader& entry) {
        GetClassUserListResponse::ClassUserInfo_s member;
        // School and course come from the enclosing lesson; such keys in a member's own entry are
        // ignored.
        member.SID = lesson.schoolId;
        member.CourseID = lesson.courseId;
        entry.read("uid", member.UID);
        entry.read("identity", member.Identity);
        entry.read("identityTimeTag", member.IdentityTimeTag);
        entry.read("released", member.Released);
        lesson.members.push_back(member);
    });

    Reader recording(r.object("recording"), r.context("recording"), r.error());
    // The ids are filled in even when the document gives no recording. It is the time tag that
    // decides: lessonFragment announces a recording only when the tag is not 0.
    lesson.recording.SID = lesson.schoolId;
    lesson.recording.ClassID = id;
    lesson.recording.CourseID = lesson.courseId;
    recording.read("timeTag", lesson.recording.TimeTag);
    recording.read("activity", lesson.recording.Activity);
    recording.read("upload", lesson.recording.Upload);
    recording.read("download", lesson.recording.Download);

    forEachObject(r, "serialNumbers", [&lesson](Reader& entry) {
        GetClassSNListResponse::SN_Identity_S serialNumber;
        entry.read("identity", serialNumber.Identity);
        entry.read("sn", serialNumber.SN);
        lesson.serialNumbers.push_back(serialNumber);
    });
    forEachObject(r, "attendance", [&lesson](Reader& entry) {
        GetClassTimeStatisticsResponse::classtime_s member;
        member.SID = lesson.schoolId;
        member.CourseID = lesson.courseId;
        entry.read("uid", member.UID);
        entry.read("identity", member.Identity);
        entry.read("enterTime", member.EnterTime);
        entry.read("leaveTime", member.LeaveTime);
        // The duration is derived, not read: entering at 1000 and leaving at 1600 gives 600.
        // Without an entry time, or with a leave time that is not later, it keeps its initial
        // value.
        if (member.EnterTime != 0 && member.LeaveTime > member.EnterTime)
            member.Duration = member.LeaveTime - member.EnterTime;
        lesson.attendance.push_back(member);
    });
    return lesson;
}

} // namespace

const MessageProcessor::SchoolInfo_s* SimulatedData::school(quint64 schoolId) const
{
    // The result points into the vector, so it must not be kept across a change to schools. With
    // duplicate ids the first one is found.
    for (const auto& school : schools) {
        if (school.SID == schoolId)
            return &school;
    }
    return nullptr;
}

const SimulatedData::Course* SimulatedData::course(quint64 courseId) const
{
    // The index may be stale after the vector changed: a hit is checked, a miss searches.
    const std::size_t indexed = m_courseIndex.value(courseId, courses.size());
    // An id the index lacks yields courses.size(), which fails the bounds test and leads to the
    // search. The bounds test also covers a vector that has shrunk, and the id comparison one
    // whose entries have moved.
    if (indexed < courses.size() && courses[indexed].info.CourseID == courseId)
        return &courses[indexed];
    for (const auto& course : courses) {
        if (course.info.CourseID == courseId)
            return &course;
    }
    return nullptr;
}

const SimulatedData::Lesson* SimulatedData::lesson(quint64 lessonId) const
{
    const std::size_t indexed = m_lessonIndex.value(lessonId, lessons.size());
    // Works as in course(): the indexed position is only a hint, and the search below decides when
    // it does not fit.
    if (indexed < lessons.size() && lessons[indexed].info.getCID() == lessonId)
        return &lessons[indexed];
    for (const auto& lesson : lessons) {
        if (lesson.info.getCID() == lessonId)
            return &lesson;
    }
    return nullptr;
}

std::vector<const SimulatedData::Lesson*> SimulatedData::lessonsOf(quint64 courseId) const
{
    std::vector<const Lesson*> found;
    // Takes every lesson of the course, including those kept out of the snapshot. The pointers are
    // valid only until lessons changes, and an unknown course gives an empty list.
    for (const auto& lesson : lessons) {
        if (lesson.courseId == courseId)
            found.push_back(&lesson);
    }
    return found;
}

void SimulatedData::reindex()
{
    // Without clearing, ids that have left the vectors would stay in the indexes.
    m_courseIndex.clear();
    m_lessonIndex.clear();
    // The first entry of an id wins, as in the searches.
    for (std::size_t i = courses.size(); i-- > 0;)
        m_courseIndex.insert(courses[i].info.CourseID, i);
    // Runs from the last entry to the first because insert replaces an earlier value: for an id at
    // positions 3 and 0, the 0 is written last and stays. Testing before decrementing keeps the
    // unsigned counter from wrapping on an empty vector.
    for (std::size_t i = lessons.size(); i-- > 0;)
        m_lessonIndex.insert(lessons[i].info.getCID(), i);
}

SimulatedData::CourseFragment SimulatedData::courseFragment(const Course& course)
{
    CourseFragment fragment;
    fragment.CourseID = course.info.CourseID;
    fragment.SID = course.info.SID;
    // Details and standing always; expired goes with the details, master and released with the
    // standing.
    fragment.Flags = quint16(1u << 0 | 1u << 1);
    // The value bits are added to the two group bits: an expired course that the user is master of
    // ends up with 0x6003.
    if (course.expired)
        fragment.Flags |= quint16(1u << 13);
    if (course.standing.IsMaster)
        fragment.Flags |= quint16(1u << 14);
    if (course.standing.Released)
        fragment.Flags |= quint16(1u << 15);
    // Replaces all the bits computed above, even with 0, but the fields below are filled
    // regardless, so flags and contents can be made to disagree on purpose.
    if (course.snapshotFlags)
        fragment.Flags = *course.snapshotFlags;
    fragment.InfoTimeTag = course.info.TimeTag;
    fragment.Type = course.info.Type;
    fragment.Status = course.info.Status;
    fragment.IdentityTimeTag = course.standing.IdentityTimeTag;
    fragment.AutoPayIdentity = course.standing.AutoPayIdentity;
    return fragment;
}

SimulatedData::ClassFragment SimulatedData::lessonFragment(const Lesson& lesson)
{
    ClassFragment fragment;
    fragment.ClassID = lesson.info.getCID();
    // Details and role always, the recording only when there is one; a known lesson announced
    // with none of the three groups would be refused by the store.
    fragment.Flags = quint16(1u << 0 | 1u << 2);
    if (lesson.recording.TimeTag != 0)
        fragment.Flags |= quint16(1u << 1);
    // Bit 14 marks a joint lesson here, while in a course fragment the same bit marks the master.
    // A released lesson with a recording that is not joint gets 0x8007.
    if (lesson.info.getClassAttribute().isJointClass())
        fragment.Flags |= quint16(1u << 14);
    if (lesson.role.Released)
        fragment.Flags |= quint16(1u << 15);
    // The given flags win over the group bits as well, so a lesson can be announced without any
    // group.
    if (lesson.snapshotFlags)
        fragment.Flags = *lesson.snapshotFlags;
    fragment.InfoTimeTag = lesson.info.getTimeTag();
    fragment.Type = lesson.info.getTypeValue();
    fragment.Status = lesson.info.getStatus();
    fragment.PrelectResult = lesson.info.getPrelectResult();
    fragment.StartTime = lesson.info.getStartTime();
    fragment.VodTimeTag = lesson.recording.TimeTag;
    fragment.IdentityTimeTag = lesson.role.IdentityTimeTag;
    fragment.Identity = lesson.role.Identity;
    return fragment;
}

std::vector<std::vector<SimulatedData::CourseFragment>>
SimulatedData::snapshotMessages(quint64 lastSnapTime) const
{
    std::vector<CourseFragment> all;
    // Only an exact match counts as nothing new. Any other tag, even a later one, is answered with
    // the full snapshot, never with a difference.
    if (lastSnapTime != snapshotTime) {
        QHash<quint64, std::size_t> position;
        for (const Course& course : courses) {
            // A repeated id is announced once, from its first entry that is in the snapshot.
            if (!course.inSnapshot || position.contains(course.info.CourseID))
                continue;
            // The position must be noted before the push, while all.size() is still the index the
            // new fragment will get.
            position.insert(course.info.CourseID, all.size());
            all.push_back(courseFragment(course));
        }
        for (const Lesson& lesson : lessons) {
            // A lesson is announced only under an announced course; one whose course is absent or
            // kept out of the snapshot is left out without an error.
            const auto found = position.constFind(lesson.courseId);
            if (lesson.inSnapshot && found != position.constEnd())
                all[found.value()].ClassList.push_back(lessonFragment(lesson));
        }
    }

    // The count travels as 16 bits: a data set beyond it gets fuller messages.
    constexpr std::size_t maxMessages = std::numeric_limits<quint16>::max();
    // Takes the largest of the configured size, 1 and the smallest size that keeps the count
    // within 16 bits. For 200000 courses that last one is (200000 + 65534) / 65535 = 4, giving
    // 50000 messages where a setting of 2 would need 100000. The 1 keeps the loop below advancing
    // if the setting was changed to 0 after parsing.
    const std::size_t perMessage = std::max<std::size_t>(
        {std::size_t(snapshotFragmentCourses), std::size_t(1), (all.size() + maxMessages - 1) / maxMessages});
    std::vector<std::vector<CourseFragment>> messages;
    for (std::size_t first = 0; first < all.size(); first += perMessage) {
        // The last message takes what is left: 5 courses at 2 per message are cut into 0-2, 2-4
        // and 4-5.
        const std::size_t end = std::min(all.size(), first + perMessage);
        // The fragments are moved with their lesson lists; each range is visited once and nothing
        // reads the moved entries afterwards.
        messages.emplace_back(std::make_move_iterator(all.begin() + std::ptrdiff_t(first)),
                              std::make_move_iterator(all.begin() + std::ptrdiff_t(end)));
    }
    if (messages.empty())
        messages.emplace_back();
    return messages;
}

bool SimulatedData::fromJson(const QJsonObject& json, SimulatedData* data, QString* error)
{
    // The clock is read once, so all relative starts in a document share the same origin. For
    // results that do not depend on the time of the call, use the overload that takes now.
    return fromJson(json, data, error, QDateTime::currentSecsSinceEpoch());
}

bool SimulatedData::fromJson(const QJsonObject& json, SimulatedData* data, QString* error, qint64 now)
{
    QString failure;
    // Everything is built in a local, so on failure the caller's data is untouched.
    SimulatedData parsed;
    parsed.document = json;
    parsed.loadTime = now;
    // This is only the default; a snapshotTime in the document replaces it just below.
    parsed.snapshotTime = timeTag(now);
    Reader root(json, QStringLiteral("data"), &failure);
    root.read("uid", parsed.uid);
    root.read("snapshotTime", parsed.snapshotTime);
    root.read("snapshotFragmentCourses", parsed.snapshotFragmentCourses);
    // Zero passes the unsigned read, so it needs a check of its own. An absent key keeps the
    // default and does not trip it.
    if (parsed.snapshotFragmentCourses == 0)
        root.fail("snapshotFragmentCourses", QStringLiteral("at least 1"));
    root.read("answerPartEntries", parsed.answerPartEntries);
    if (parsed.answerPartEntries == 0)
        root.fail("answerPartEntries", QStringLiteral("at least 1"));
    forEachObject(root, "schools", [&parsed](Reader& r) { parsed.schools.push_back(readSchool(r)); });
    forEachObject(root, "courses", [&parsed](Reader& r) { parsed.courses.push_back(readCourse(r)); });
    forEachObject(root, "lessons",
                  [&parsed, now](Reader& r) { parsed.lessons.push_back(readLesson(r, now)); });
    forEachObject(root, "classAheadTimes", [&parsed](Reader& r) {
        ClassAheadTime::Response::IdentityInfo entry;
        r.read("identity", entry.Identity);
        r.read("lead", entry.AheadTime);
        parsed.classAheadTimes.push_back(entry);
    });
    if (!failure.isEmpty()) {
        // The error pointer may be null when the caller wants only the result, and on success it
        // is not written to.
        if (error)
            *error = failure;
        return false;
    }
    // The indexes hold positions, not pointers, so they stay right after the move below.
    parsed.reindex();
    *data = std::move(parsed);
    return true;
}

QJsonObject SimulatedData::generate(int schools, int courses, int lessons)
{
    // A fixed clock keeps the document the same from run to run; every time tag lies after
    // base and before the snapshot time.
    constexpr qint64 base = 1700000000;
    constexpr quint64 uid = 10001;
    // At least one school is needed once there are courses, because the school is picked with c %
    // schools. In the same way lessons drop to 0 without courses, as they are dealt out with l %
    // courses.
    schools = std::max(schools, courses > 0 ? 1 : 0);
    courses = std::max(courses, 0);
    lessons = courses > 0 ? std::max(lessons, 0) : 0;
    quint64 tags = 0;
    // Each call gives a tag one higher than the last, so no two entries share one, and the order
    // of the calls is part of the repeatable result. The tags are about 2.85e16, above 2^53, and
    // are written as text so that they survive as exact integers.
    const auto nextTag = [&tags] { return QString::number(timeTag(base) + ++tags); };

    QJsonArray schoolArray;
    for (int s = 0; s < schools; ++s) {
        schoolArray.append(QJsonObject{
            {QStringLiteral("id"), 501 + s},
            {QStringLiteral("timeTag"), nextTag()},
            {QStringLiteral("status"), 1},
            {QStringLiteral("type"), 1},
            {QStringLiteral("name"), QStringLiteral("School %1").arg(s + 1)},
            {QStringLiteral("brief"), QStringLiteral("Generated school")},
            {QStringLiteral("createTime"), base - 86400 * 365},
            {QStringLiteral("hours"), 100},
        });
    }

    QJsonArray courseArray;
    for (int c = 0; c < courses; ++c) {
        // Every fifth course is the user's own; a few are public, a few have expired.
        const bool master = c % 5 == 0;
        // The rules on c overlap: course 19 is both expired and of type 3, as every expired one
        // is, since c % 20 == 19 implies c % 10 == 9. None of these is the user's own.
        courseArray.append(QJsonObject{
            {QStringLiteral("schoolId"), 501 + c % schools},
            {QStringLiteral("id"), 7001 + c},
            {QStringLiteral("timeTag"), nextTag()},
            {QStringLiteral("masterUid"), master ? qint64(uid) : 20000 + c},
            {QStringLiteral("status"), 1},
            {QStringLiteral("type"), c % 10 == 9 ? 3 : 1},
            {QStringLiteral("attribute"), 5},
            {QStringLiteral("name"), QStringLiteral("Course %1").arg(c + 1)},
            {QStringLiteral("brief"), QStringLiteral("Generated course")},
            {QStringLiteral("courseware"), QStringLiteral("{\"Attr\":\"1A\"}")},
            {QStringLiteral("createTime"), base - 86400 * 30},
            {QStringLiteral("expired"), c % 20 == 19},
            {QStringLiteral("standing"), QJsonObject{{QStringLiteral("identityTimeTag"), nextTag()},
                                                     {QStringLiteral("isMaster"), master}}},
        });
    }

    // Lessons go round the courses, so every course has its share, a day apart within a course.
    // None is a joint lesson: those would need answers of their own.
    QJsonArray lessonArray;
    for (int l = 0; l < lessons; ++l) {
        // With 3 courses, lesson 7 goes to course 1 at position 2, so it is "Lesson 3" of course
        // 7002, two days and one hour after base.
        const int c = l % courses;
        const int position = l / courses;
        // Must follow the same rule as in the course loop, so that a lesson's teacher is its
        // course's master and the user's identity fits.
        const bool master = c % 5 == 0;
        QJsonObject lesson{
            {QStringLiteral("schoolId"), 501 + c % schools},
            {QStringLiteral("courseId"), 7001 + c},
            {QStringLiteral("id"), 900001 + l},
            {QStringLiteral("timeTag"), nextTag()},
            {QStringLiteral("name"), QStringLiteral("Lesson %1").arg(position + 1)},
            {QStringLiteral("teacherUid"), master ? qint64(uid) : 20000 + c},
            {QStringLiteral("teacherName"), QStringLiteral("Teacher %1").arg(c + 1)},
            {QStringLiteral("index"), position + 1},
            {QStringLiteral("startTime"), base + qint64(position) * 86400 + (c % 24) * 3600},
            {QStringLiteral("length"), 3600},
            {QStringLiteral("role"), QJsonObject{{QStringLiteral("identity"), master ? 3 : 1},
                                                 {QStringLiteral("identityTimeTag"), nextTag()}}},
        };
        // The recording's tag is not 0, which is what makes lessonFragment announce it. The other
        // lessons leave the key out and are announced without one.
        if (l % 4 == 0) {
            lesson.insert(QStringLiteral("prelectResult"), 3);
            lesson.insert(QStringLiteral("recording"), QJsonObject{{QStringLiteral("timeTag"), nextTag()},
                                                                   {QStringLiteral("activity"), 6}});
        }
        lessonArray.append(lesson);
    }

    // The snapshot lies an hour after base, which leaves 3600 * 2^24 tags between the two, far
    // more than the int-sized counts can use up.
    return QJsonObject{
        {QStringLiteral("uid"), qint64(uid)},
        {QStringLiteral("snapshotTime"), QString::number(timeTag(base + 3600))},
        {QStringLiteral("schools"), schoolArray},
        {QStringLiteral("courses"), courseArray},
        {QStringLiteral("lessons"), lessonArray},
        {QStringLiteral("classAheadTimes"),
         QJsonArray{QJsonObject{{QStringLiteral("identity"), 1}, {QStringLiteral("lead"), 600}},
                    QJsonObject{{QStringLiteral("identity"), 3}, {QStringLiteral("lead"), 1800}}}},
    };
}
