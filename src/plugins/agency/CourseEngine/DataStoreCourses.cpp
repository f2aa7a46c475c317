// Reads of courses: the course's snapshot row, its details, name and school, and the readers of
// the service's courseware JSON.

#include "CourseLogging.h"
#include "DataStore.h"
#include "DataStoreSql.h"

#include <OrvBase/OrvBaseUtils.h>
#include <OrvCoreEngine/CoreEngine.h>
#include <OrvSqlCipherCppEngine/Database.h>
#include <OrvSqlCipherCppEngine/OrvSqlQuery.h>

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QReadWriteLock>
#include <QUrl>

namespace OrvEngine {

using DataStoreSql::forEachRowOfIds;
using DataStoreSql::kSnapshotCourseColumns;
using DataStoreSql::warnFailed;
using DataStoreSql::whereEquals;

namespace {

// The column positions of one course-details select list.
struct CourseColumns
{
    int schoolId, courseId, timeTag, masterUid, status, type, attribute, courseName, brief, courseware,
        photoUrl, createTime, expiryTime;
};

// getCourseInfo's list; the batch read selects in another order.
constexpr CourseColumns kSingleCourseColumns{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
constexpr CourseColumns kBatchCourseColumns{0, 4, 1, 5, 2, 3, 6, 7, 8, 9, 10, 11, 12};

// The column may hold text or a blob; either way its bytes are the JSON.
QByteArray columnBytes(const QVariant& value)
{
    return value.type() == QVariant::ByteArray ? value.toByteArray() : value.toString().toUtf8();
}

QSharedPointer<CourseInfo> courseInfoFromRow(const OrvSQLite::OrvSqlQuery& row, const CourseColumns& at)
{
    auto course = QSharedPointer<CourseInfo>::create();
    course->schoolId = row.value(at.schoolId).toULongLong();
    course->courseId = row.value(at.courseId).toULongLong();
    course->timeTag = row.value(at.timeTag).toULongLong();
    course->masterUid = row.value(at.masterUid).toULongLong();
    course->status = quint8(row.value(at.status).toUInt());
    course->type = quint16(row.value(at.type).toUInt());
    course->attribute = row.value(at.attribute).toUInt();
    course->courseName = row.value(at.courseName).toString();
    course->brief = row.value(at.brief).toString();
    const QByteArray courseware = columnBytes(row.value(at.courseware));
    course->courseware = QString::fromUtf8(courseware);
    DataStore::readCoursewarePictures(courseware, row.value(at.photoUrl).toString(), *course);
    course->createTime = row.value(at.createTime).toLongLong();
    course->expiryTime = row.value(at.expiryTime).toLongLong();
    return course;
}

QString withoutLeadingSlash(QString address)
{
    if (address.startsWith(QLatin1Char('/')))
        address.remove(0, 1);
    return address;
}

QJsonObject coursewareObject(const QByteArray& courseware)
{
    return QJsonDocument::fromJson(courseware).object();
}

QString courseImg(const QJsonObject& courseware, const QString& fallback)
{
    QString address;
    const QJsonObject image = courseware.value(QStringLiteral("CourseImg")).toObject();
    if (image.contains(QStringLiteral("Path")) && image.contains(QStringLiteral("Spic")))
        address =
            image.value(QStringLiteral("Path")).toString() + image.value(QStringLiteral("Spic")).toString();
    if (address.isEmpty())
        address = fallback;
    return withoutLeadingSlash(address);
}

bool headImg(const QJsonObject& courseware, QString& imgSrc, QString& imgTextColor)
{
    const QJsonObject head = courseware.value(QStringLiteral("HeadImg")).toObject();
    if (!head.contains(QStringLiteral("imgSrc")) || !head.contains(QStringLiteral("imgTextColor")))
        return false;
    imgSrc = withoutLeadingSlash(head.value(QStringLiteral("imgSrc")).toString());
    imgTextColor = head.value(QStringLiteral("imgTextColor")).toString();
    return true;
}

} // namespace

QSharedPointer<SnapshotCourse> DataStore::snapshotCourseFromRow(const OrvSQLite::OrvSqlQuery& row)
{
    auto course = QSharedPointer<SnapshotCourse>::create();
    course->schoolId = row.value(0).toULongLong();
    course->courseId = row.value(1).toULongLong();
    course->infoTimeTag = row.value(2).toULongLong();
    course->type = quint16(row.value(3).toUInt());
    course->status = quint8(row.value(4).toUInt());
    course->courseName = row.value(5).toString();
    course->identityTimeTag = row.value(6).toULongLong();
    course->autoPayIdentity = quint8(row.value(7).toUInt());
    course->released = quint8(row.value(8).toUInt()) != 0;
    course->isMaster = quint8(row.value(9).toUInt()) != 0;
    course->expired = row.value(10).toULongLong() != 0;
    return course;
}

QSharedPointer<SnapshotCourse> DataStore::getSnapshotCourse(quint64 courseId,
                                                            std::shared_ptr<SQLite::Database> db) const
{
    return readThrough(m_snapshotCourseCache, courseId, db,
                       [&]() -> StoreCache<QSharedPointer<SnapshotCourse>>::Loaded {
                           static const QStringList columns =
                               QString::fromLatin1(kSnapshotCourseColumns).split(QLatin1Char(','));
                           OrvSQLite::OrvSqlQuery query(db);
                           selectRowFromTable(columns, QStringLiteral("SnapshotCourse"),
                                              whereEquals(QStringLiteral("CourseID"), courseId), query);
                           // A course outside the snapshot is asked for again every time.
                           if (!query.hasRow())
                               return {{}, false};
                           return {snapshotCourseFromRow(query), true};
                       });
}

QSharedPointer<CourseInfo> DataStore::getCourseInfo(quint64 courseId, bool checkOutdated) const
{
    const auto db = getDatabase();
    return readThrough(
        m_courseInfoCache, courseId, db, [&]() -> StoreCache<QSharedPointer<CourseInfo>>::Loaded {
            const SqlConditions byCourse = whereEquals(QStringLiteral("CourseID"), courseId);
            if (checkOutdated &&
                timeTagIsOutdated(QStringLiteral("InfoTimeTag"), QStringLiteral("SnapshotCourse"), byCourse,
                                  QStringLiteral("TimeTag"), QStringLiteral("CourseInfo"), byCourse)) {
                qCWarning(lcStore) << "courseinfo expired or not exist in database" << courseId;
                return {{}, false};
            }
            OrvSQLite::OrvSqlQuery query(db);
            selectRowFromTable({QStringLiteral("SID"), QStringLiteral("CourseID"), QStringLiteral("TimeTag"),
                                QStringLiteral("MasterUID"), QStringLiteral("Status"), QStringLiteral("Type"),
                                QStringLiteral("Attribute"), QStringLiteral("CourseName"),
                                QStringLiteral("Brief"), QStringLiteral("Courseware"),
                                QStringLiteral("PhotoURL"), QStringLiteral("CreateTime"),
                                QStringLiteral("ExpiryTime")},
                               QStringLiteral("CourseInfo"), byCourse, query);
            if (!query.hasRow())
                return {{}, false};
            // Checked reads answer from the cache: it holds nothing the outdated test has not passed.
            return {courseInfoFromRow(query, kSingleCourseColumns), checkOutdated};
        });
}

QVector<QSharedPointer<CourseInfo>> DataStore::getCourseInfos(const QVector<quint64>& courseIds) const
{
    static const QString head =
        QStringLiteral("SELECT SID,TimeTag,Status,Type,CourseID,MasterUID,Attribute,CourseName,"
                       "Brief,Courseware,PhotoURL,CreateTime,ExpiryTime FROM CourseInfo WHERE CourseID IN (");
    QVector<QSharedPointer<CourseInfo>> courses;
    if (!forEachRowOfIds(getDatabase(), head, ")", courseIds, [&courses](const OrvSQLite::OrvSqlQuery& row) {
            courses.append(courseInfoFromRow(row, kBatchCourseColumns));
        }))
        courses.clear();
    return courses;
}

QString DataStore::getCourseName(quint64 courseId) const
{
    return readThroughOwnConnection(m_courseNameCache, courseId, [&]() -> StoreCache<QString>::Loaded {
        const QList<QVariant> names =
            selectFieldFromTable(QStringLiteral("CourseName"), QStringLiteral("SnapshotCourse"),
                                 whereEquals(QStringLiteral("CourseID"), courseId), getDatabase());
        if (names.isEmpty()) {
            qCWarning(lcStore) << "no coursename found" << courseId;
            return {{}, false};
        }
        return {names.first().toString(), true};
    });
}

quint64 DataStore::getSchoolId(quint64 courseId) const
{
    return selectULongLongFromTable(QStringLiteral("SID"), QStringLiteral("SnapshotCourse"),
                                    whereEquals(QStringLiteral("CourseID"), courseId), getDatabase());
}

QSharedPointer<orv_async::SharedPromise<std::tuple<bool, QString>>>
DataStore::getCourseware(quint64 courseId) const
{
    auto promise = QSharedPointer<orv_async::SharedPromise<std::tuple<bool, QString>>>::create();
    const auto db = getDatabase();
    bool found = true;
    const QString courseware =
        readThrough(m_coursewareCache, courseId, db, [&]() -> StoreCache<QString>::Loaded {
            OrvSQLite::OrvSqlQuery query(db);
            selectRowFromTable({QStringLiteral("Courseware")}, QStringLiteral("CourseInfo"),
                               whereEquals(QStringLiteral("CourseID"), courseId), query);
            found = query.hasRow();
            if (!found) {
                qCInfo(lcStore) << "oops get courseware while no course info";
                return {{}, false};
            }
            const QString text = QString::fromUtf8(columnBytes(query.value(0)));
            qCInfo(lcStore) << "get courseware" << text << "found" << found << "courseId" << courseId;
            return {text, true};
        });
    promise->setValue(std::make_tuple(found, courseware));
    return promise;
}

QString DataStore::parseCourseImg(const QByteArray& courseware, const QString& fallback)
{
    return courseImg(coursewareObject(courseware), fallback);
}

bool DataStore::parseHeadImg(const QByteArray& courseware, QString& imgSrc, QString& imgTextColor)
{
    return headImg(coursewareObject(courseware), imgSrc, imgTextColor);
}

void DataStore::readCoursewarePictures(const QByteArray& courseware, const QString& photoFallback,
                                       CourseInfo& course)
{
    const QJsonObject object = coursewareObject(courseware);
    course.photoUrl = courseImg(object, photoFallback);
    headImg(object, course.headImgSrc, course.headImgTextColor);
}

QUrl DataStore::webUrl(const QString& address)
{
    if (address.isEmpty())
        return {};
    QUrl url(address, QUrl::TolerantMode);
    if (url.isRelative()) {
        const CoreEngine* core = CoreEngine::instance();
        url = QUrl(core ? core->webBaseUrl() : QString()).resolved(url);
    }
    return OrvBaseUtils::isWebUrl(url) ? url : QUrl();
}

quint32 DataStore::parseCourseAttr(const QByteArray& courseware)
{
    const QJsonDocument document = QJsonDocument::fromJson(courseware);
    if (!document.isObject())
        return 0;
    // A number instead of a string is no attribute: toString gives empty, which does not read.
    const QJsonValue attr = document.object().value(QStringLiteral("Attr"));
    const QString digits = attr.isUndefined() ? QStringLiteral("0") : attr.toString();
    bool ok = false;
    const quint32 bits = digits.toUInt(&ok, 16);
    return ok ? bits : 0;
}

} // namespace OrvEngine
