// Reads of lessons: one lesson's snapshot row or details, and the lesson lists.

#include "DataStore.h"
#include "DataStoreSql.h"
#include "ServerClock.h"

#include <OrvCoreEngine/CoreEngine.h>
#include <OrvSqlCipherCppEngine/Database.h>
#include <OrvSqlCipherCppEngine/OrvSqlQuery.h>

#include <QDateTime>
#include <QDebug>
#include <QElapsedTimer>
#include <QTime>

#include <algorithm>

namespace OrvEngine {

using DataStoreSql::joinSqlIds;
using DataStoreSql::sqlId;
using DataStoreSql::warnFailed;
using DataStoreSql::whereEquals;

namespace {

// A details read slower than this reports where its time went.
constexpr qint64 kSlowLessonInfoMs = 10;

const char* const kLessonInfoSql =
    "SELECT ci.ClassID, ci.TimeTag, ci.ClassName, ci.TeacherUID, ci.TeacherName, ci.Notice, ci.StudyType, "
    "ci.Type, ci.Status, ci.PrelectResult, ci.RedidOrdex, ci.ClassAttribute, ci.StartTime, "
    "ci.PrelectTimeLength, ci.Brief, ci.PresetPublicCourseware, cs.StudentAutoSet, cs.MaxSetNum FROM "
    "RedidOrfo ci LEFT JOIN ClassSettingsList cs ON ci.ClassID = cs.ClassID AND cs.UserSetting = 2 WHERE "
    "ci.ClassID = :ClassID;";

// Columns by position, in the order of kLessonInfoSql.
QSharedPointer<LessonInfo> lessonInfoFromRow(const OrvSQLite::OrvSqlQuery& row)
{
    auto lesson = QSharedPointer<LessonInfo>::create();
    lesson->lessonId = row.value(0).toULongLong();
    lesson->timeTag = row.value(1).toULongLong();
    // The service's names may carry emoji presentation selectors, which the client cannot show.
    lesson->className = row.value(2).toString().remove(QChar(0xFE0F));
    lesson->teacherUid = row.value(3).toULongLong();
    lesson->teacherName = row.value(4).toString();
    lesson->notice = row.value(5).toString();
    lesson->studyType = quint8(row.value(6).toUInt());
    lesson->type = quint16(row.value(7).toUInt());
    lesson->status = quint8(row.value(8).toUInt());
    lesson->prelectResult = quint8(row.value(9).toUInt());
    lesson->redidOrdex = row.value(10).toUInt();
    lesson->classAttribute = row.value(11).toULongLong();
    lesson->startTime = row.value(12).toLongLong();
    lesson->prelectTimeLength = row.value(13).toLongLong();
    lesson->brief = row.value(14).toString();
    lesson->presetPublicCourseware = row.value(15).toString();
    // Without the user's settings row both keep the record's defaults.
    const QVariant autoSet = row.value(16);
    if (!autoSet.isNull()) {
        lesson->studentAutoSet = autoSet.toUInt() == 2;
        lesson->maxSetNum = row.value(17).toUInt();
    }
    return lesson;
}

// The thirteen SnapshotClass columns every lesson read selects, in the converter's order.
QStringList lessonColumnList(const QString& prefix)
{
    static const char* const names[] = {"SID",        "CourseID",        "ClassID",       "InfoTimeTag",
                                        "Type",       "Status",          "PrelectResult", "StartTime",
                                        "VodTimeTag", "IdentityTimeTag", "Identity",      "Released"};
    QStringList columns;
    for (const char* name : names)
        columns.append(prefix + QLatin1String(name));
    columns.append(prefix + DataStore::kIdentityConfirmedColumn);
    return columns;
}

QString lessonColumns(const QString& prefix)
{
    return lessonColumnList(prefix).join(QLatin1Char(','));
}

} // namespace

QSharedPointer<SnapshotLesson> DataStore::snapshotLessonFromRow(const OrvSQLite::OrvSqlQuery& row)
{
    auto lesson = QSharedPointer<SnapshotLesson>::create();
    lesson->schoolId = row.value(0).toULongLong();
    lesson->courseId = row.value(1).toULongLong();
    lesson->lessonId = row.value(2).toULongLong();
    lesson->infoTimeTag = row.value(3).toULongLong();
    lesson->type = quint16(row.value(4).toUInt());
    lesson->status = quint8(row.value(5).toUInt());
    lesson->prelectResult = quint8(row.value(6).toUInt());
    lesson->startTime = row.value(7).toLongLong();
    lesson->vodTimeTag = row.value(8).toULongLong();
    lesson->identityTimeTag = row.value(9).toULongLong();
    lesson->identity = quint8(row.value(10).toUInt());
    lesson->released = row.value(11).toUInt() != 0;
    lesson->identifyConfirmed = row.value(12).toUInt();
    return lesson;
}

QSharedPointer<SnapshotLesson> DataStore::getSnapshotLesson(quint64 lessonId,
                                                            std::shared_ptr<SQLite::Database> db) const
{
    return readThrough(m_snapshotLessonCache, lessonId, db,
                       [&]() -> StoreCache<QSharedPointer<SnapshotLesson>>::Loaded {
                           OrvSQLite::OrvSqlQuery query(db);
                           selectRowFromTable(lessonColumnList(QString()), QStringLiteral("SnapshotClass"),
                                              whereEquals(QStringLiteral("ClassID"), lessonId), query);
                           // A lesson outside the snapshot is asked for again every time.
                           if (!query.hasRow())
                               return {{}, false};
                           return {snapshotLessonFromRow(query), true};
                       });
}

QSharedPointer<LessonInfo> DataStore::getLessonInfo(quint64 lessonId, bool checkOutdated) const
{
    const auto db = getDatabase();
    return readThrough(m_lessonInfoCache, lessonId, db,
                       [&]() -> StoreCache<QSharedPointer<LessonInfo>>::Loaded {
                           return readLessonInfo(lessonId, checkOutdated, db);
                       });
}

StoreCache<QSharedPointer<LessonInfo>>::Loaded
DataStore::readLessonInfo(quint64 lessonId, bool checkOutdated,
                          const std::shared_ptr<SQLite::Database>& db) const
{
    QElapsedTimer total;
    total.start();
    qint64 outdatedMs = 0;
    qint64 joinMs = 0;

    if (checkOutdated) {
        QElapsedTimer timer;
        timer.start();
        const SqlConditions byLesson = whereEquals(QStringLiteral("ClassID"), lessonId);
        const bool outdated =
            timeTagIsOutdated(QStringLiteral("InfoTimeTag"), QStringLiteral("SnapshotClass"), byLesson,
                              QStringLiteral("TimeTag"), QStringLiteral("RedidOrfo"), byLesson);
        outdatedMs = timer.elapsed();
        if (outdated) {
            qInfo()
                << "data is expired, pretend its not in database, so CourseEngine will request it from server"
                << lessonId;
            return {{}, false};
        }
    }

    QElapsedTimer joinTimer;
    joinTimer.start();
    OrvSQLite::OrvSqlQuery query(db);
    query.prepare(QString::fromLatin1(kLessonInfoSql));
    query.bindValue(QStringLiteral(":ClassID"), lessonId);
    if (!query.exec()) {
        warnFailed(query);
        return {{}, false};
    }
    joinMs = joinTimer.elapsed();
    QSharedPointer<LessonInfo> lesson;
    if (query.hasRow())
        lesson = lessonInfoFromRow(query);

    const qint64 totalMs = total.elapsed();
    if (totalMs > kSlowLessonInfoMs) {
        qInfo() << "[getLessonInfo] Total query took" << totalMs << "ms for lessonId" << lessonId
                << "- timeTagIsOutdated:" << outdatedMs << "ms, LEFT JOIN:" << joinMs << "ms";
    }
    // A lesson without details is cached too, as null, until its details are reported written.
    // Checked reads answer from the cache: it holds nothing the outdated test has not passed.
    return {lesson, checkOutdated};
}

QMap<LessonRole, QVector<QSharedPointer<SnapshotLesson>>> DataStore::getDateLessons(QDate date) const
{
    OrvSQLite::OrvSqlQuery query(getDatabase());
    query.prepare(QStringLiteral("select * from SnapshotClass where StartTime>=:begin and StartTime<:end and "
                                 "Identity not in (0,193,194,255) and Status=1 and Released=0;"));
    // The local day, half-open; the next midnight is taken as such, so a day of a clock change
    // keeps its true length.
    const QDateTime begin(date, QTime(0, 0), Qt::LocalTime);
    const QDateTime end(date.addDays(1), QTime(0, 0), Qt::LocalTime);
    query.bindValue(QStringLiteral(":begin"), uint(begin.toSecsSinceEpoch()));
    query.bindValue(QStringLiteral(":end"), uint(end.toSecsSinceEpoch()));

    QMap<LessonRole, QVector<QSharedPointer<SnapshotLesson>>> byRole;
    for (const QSharedPointer<SnapshotLesson>& lesson : convertQueryToLessonList(&query))
        byRole[LessonRole(lesson->identity)].append(lesson);
    for (auto& lessons : byRole) {
        std::sort(lessons.begin(), lessons.end(),
                  [](const QSharedPointer<SnapshotLesson>& a, const QSharedPointer<SnapshotLesson>& b) {
                      return a < b;
                  });
    }
    return byRole;
}

QVector<QSharedPointer<SnapshotLesson>> DataStore::getLessonList(quint64 schoolId, quint64 courseId,
                                                                 bool withReleasedIfMaster,
                                                                 std::shared_ptr<SQLite::Database> db) const
{
    QString sql = QStringLiteral("select %1 from SnapshotClass where SID=%2 and CourseID=%3 and Status=1 ")
                      .arg(lessonColumns(QString()), sqlId(schoolId), sqlId(courseId));
    const QSharedPointer<SnapshotCourse> course = getSnapshotCourse(courseId, db);
    if (!(course && course->isMaster && withReleasedIfMaster))
        sql += QStringLiteral("and Released=0 and Identity not in (0,193,194,255)");

    OrvSQLite::OrvSqlQuery query(std::move(db));
    query.prepare(sql);
    return convertQueryToLessonList(&query);
}

QVector<QSharedPointer<SnapshotLesson>> DataStore::getEventLessons(qint64 window) const
{
    const QString sql =
        QStringLiteral("select %1 from SnapshotClass a, SnapshotCourse b on a.CourseID=b.CourseID where "
                       "a.Status=1 and (a.Released=0 or b.isMaster=1)  and (a.PrelectResult=2 or "
                       "a.PrelectResult=3 or (a.PrelectResult=1 and -600 < a.StartTime-%2 and "
                       "a.StartTime-%2 <= %3));")
            .arg(lessonColumns(QStringLiteral("a.")), QString::number(serverNow()), QString::number(window));
    OrvSQLite::OrvSqlQuery query(getDatabase());
    query.prepare(sql);
    return convertQueryToLessonList(&query);
}

QVector<QSharedPointer<SnapshotLesson>> DataStore::getCourseRecentLessons(quint64 schoolId,
                                                                          quint64 courseId) const
{
    const QString sql =
        QStringLiteral(
            "select "
            "SID,CourseID,ClassID,InfoTimeTag,Type,Status,PrelectResult,StartTime,VodTimeTag,"
            "IdentityTimeTag,Identity,Released,IdentityConfirmed from SnapshotClass where "
            "SID=:schoolId and CourseID=:courseId  and Status=1 and Released=0 and Identity not in "
            "(0,193,194,255)  and (PrelectResult=2 or PrelectResult = 3 or (PrelectResult=1 and "
            "StartTime-%1 <= 3600*24));")
            .arg(serverNow());
    OrvSQLite::OrvSqlQuery query(getDatabase());
    query.prepare(sql);
    query.bindValue(QStringLiteral(":schoolId"), schoolId);
    query.bindValue(QStringLiteral(":courseId"), courseId);
    return convertQueryToLessonList(&query);
}

int DataStore::unfinishedLessonCount(quint64 courseId) const
{
    OrvSQLite::OrvSqlQuery query(getDatabase());
    query.prepare(
        QStringLiteral("select count(*) from SnapshotClass where CourseId=:courseId and Status=1 and "
                       "Released=0 and Identity not in (0,193,194,255) and prelectResult < 3;"));
    query.bindValue(QStringLiteral(":courseId"), courseId);
    if (!query.exec()) {
        warnFailed(query);
        return 0;
    }
    return query.hasRow() ? query.value(0).toInt() : 0;
}

QSet<quint64> DataStore::getLessonIdsByDb(quint64 schoolId, quint64 courseId) const
{
    QSet<quint64> lessonIds;
    OrvSQLite::OrvSqlQuery query(getDatabase());
    query.prepare(QStringLiteral("SELECT ClassID FROM RedidOrfo WHERE SID=:_sid AND CourseID=:_courseId;"));
    query.bindValue(QStringLiteral(":_sid"), schoolId);
    query.bindValue(QStringLiteral(":_courseId"), courseId);
    if (!query.exec()) {
        warnFailed(query);
        return lessonIds;
    }
    for (; query.hasRow(); query.getNextRow())
        lessonIds.insert(query.value(0).toULongLong());
    return lessonIds;
}

quint64 DataStore::getMaxSnapshotLessonId(quint64 schoolId, quint64 courseId) const
{
    OrvSQLite::OrvSqlQuery query(getDatabase());
    if (!query.exec(QStringLiteral("select max(ClassID) from SnapshotClass where SID=%1 and CourseID=%2")
                        .arg(sqlId(schoolId), sqlId(courseId)))) {
        warnFailed(query);
        return 0;
    }
    // max() over no rows is NULL, read as 0.
    return query.hasRow() ? query.value(0).toULongLong() : 0;
}

std::vector<LessonInfo> DataStore::getDoubleTeacherLessonInfos(const std::vector<quint64>& lessonIds) const
{
    std::vector<LessonInfo> lessons;
    if (lessonIds.empty())
        return lessons;

    OrvSQLite::OrvSqlQuery query(getDatabase());
    query.prepare(
        QStringLiteral("select ClassID,ClassAttribute,Type from RedidOrfo where ClassID in (%1) and "
                       "(ClassAttribute &  (1 << 62)) != 0;")
            .arg(joinSqlIds(lessonIds)));
    if (!query.exec()) {
        warnFailed(query);
        return lessons;
    }
    for (; query.hasRow(); query.getNextRow()) {
        LessonInfo lesson;
        lesson.type = quint16(query.value(QStringLiteral("Type")).toUInt());
        lesson.lessonId = query.value(QStringLiteral("ClassID")).toULongLong();
        lesson.classAttribute = query.value(QStringLiteral("ClassAttribute")).toULongLong();
        lessons.push_back(lesson);
    }
    return lessons;
}

} // namespace OrvEngine
