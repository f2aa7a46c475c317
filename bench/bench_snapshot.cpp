// Times a whole snapshot synchronisation (request() to signalSnapshotCompleted, the follow-ups that
// fill its gaps included) of a large data set delivered by the simulated service, beside the raw
// prepared-statement insert of the same rows into a fresh store file, in one run.
//
//   bench_snapshot [courses] [lessons]      (default 200 courses, 20000 lessons)

#include <CourseEngineImpl.h>
#include <DataStore.h>

#include "BenchSetup.h"
#include "EngineTestSupport.h"
#include "SimulatedService.h"
#include "StoreTestSupport.h"

#include <OrvCoreEngine/CoreEngine.h>
#include <OrvSqlCipherCppEngine/OrvSqlQuery.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QJsonArray>
#include <QTimer>
#include <QVector>

#include <cstdio>
#include <initializer_list>
#include <memory>

using namespace OrvEngine;

namespace {

constexpr quint64 kEngineUid = 10001;
constexpr quint64 kRawUid = 20002;

qint64 timeEngineSnapshot(const QJsonObject& data)
{
    SimulatedService service;
    if (!service.loadJson(data)) {
        std::fprintf(stderr, "cannot load the data: %s\n", qPrintable(service.lastError()));
        return -1;
    }
    service.install();

    CourseEngine* engine = CourseEngine::instance();
    engine->init(kEngineUid);
    // Opening the store is not part of the synchronisation.
    EngineTest::drainEngineThread();

    QEventLoop loop;
    QObject::connect(engine, &CourseEngine::signalSnapshotCompleted, &loop, &QEventLoop::quit);
    QTimer::singleShot(600000, &loop, &QEventLoop::quit);
    QElapsedTimer clock;
    clock.start();
    engine->request();
    loop.exec();
    const qint64 elapsed = clock.elapsed();
    const bool completed = engine->isCourseSnapshotCompleted();
    CourseEngine::release();
    service.uninstall();
    return completed ? elapsed : -1;
}

// The same rows, written with one prepared statement per table inside one transaction.
qint64 timeRawInsert(const SimulatedData& data)
{
    DataStore store;
    store.init(kRawUid);
    const std::shared_ptr<SQLite::Database> db = DataStore::getDatabase();

    const auto fragments = data.snapshotMessages(0);
    QElapsedTimer clock;
    clock.start();
    OrvSQLite::OrvSqlQuery transaction(db);
    if (!transaction.transaction())
        std::fprintf(stderr, "cannot begin: %s\n", qPrintable(transaction.lastError()));
    OrvSQLite::OrvSqlQuery course(db);
    course.prepare(QStringLiteral(
        "INSERT OR REPLACE INTO SnapshotCourse (SID, CourseID, InfoTimeTag, Type, Status, IdentityTimeTag, "
        "AutoPayIdentity, Released, IsMaster, Expired) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    OrvSQLite::OrvSqlQuery lesson(db);
    lesson.prepare(QStringLiteral("INSERT OR REPLACE INTO SnapshotClass (SID, CourseID, ClassID, "
                                  "InfoTimeTag, Type, Status, PrelectResult, "
                                  "StartTime, VodTimeTag, IdentityTimeTag, Identity, Released) VALUES (?, ?, "
                                  "?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    // One value list per column, every row in it: the statement runs once per row.
    QVector<QList<QVariant>> courseColumns(10);
    QVector<QList<QVariant>> lessonColumns(12);
    for (const auto& fragment : fragments) {
        for (const auto& c : fragment) {
            const QVariant courseRow[] = {c.SID,
                                          c.CourseID,
                                          c.InfoTimeTag,
                                          c.Type,
                                          c.Status,
                                          c.IdentityTimeTag,
                                          c.AutoPayIdentity,
                                          bool(c.Flags & (1u << 15)),
                                          bool(c.Flags & (1u << 14)),
                                          bool(c.Flags & (1u << 13))};
            for (int i = 0; i < courseColumns.size(); ++i)
                courseColumns[i].append(courseRow[i]);
            for (const auto& l : c.ClassList) {
                const QVariant lessonRow[] = {
                    c.SID,        c.CourseID,        l.ClassID,       l.InfoTimeTag,
                    l.Type,       l.Status,          l.PrelectResult, l.StartTime,
                    l.VodTimeTag, l.IdentityTimeTag, l.Identity,      bool(l.Flags & (1u << 15))};
                for (int i = 0; i < lessonColumns.size(); ++i)
                    lessonColumns[i].append(lessonRow[i]);
            }
        }
    }
    for (const QList<QVariant>& column : qAsConst(courseColumns))
        course.addBindValue(column);
    for (const QList<QVariant>& column : qAsConst(lessonColumns))
        lesson.addBindValue(column);
    if (!course.execBatch() || !lesson.execBatch())
        std::fprintf(stderr, "raw insert failed: %s %s\n", qPrintable(course.lastError()),
                     qPrintable(lesson.lastError()));
    const int rows = courseColumns.first().size() + lessonColumns.first().size();
    transaction.commit();
    const qint64 elapsed = clock.elapsed();
    std::printf("raw rows written: %d\n", rows);
    return elapsed;
}

// Gaps the follow-ups fill before the snapshot completes: every course's name (a snapshot carries
// none), every tenth course announced with its standing alone (no details), every twentieth lesson
// with its role alone (no details).
QJsonObject withGaps(QJsonObject json)
{
    const auto announceOnly = [&json](const char* key, int every, int flags) {
        QJsonArray records = json.value(QLatin1String(key)).toArray();
        for (int i = 0; i < records.size(); i += every) {
            QJsonObject record = records.at(i).toObject();
            record.insert(QStringLiteral("snapshotFlags"), flags);
            records.replace(i, record);
        }
        json.insert(QLatin1String(key), records);
    };
    announceOnly("courses", 10, 2);
    announceOnly("lessons", 20, 4);
    return json;
}

// The rows of each table in the user's store, in the order asked; -1 where the count failed.
QVector<int> countRows(quint64 uid, std::initializer_list<const char*> tables)
{
    DataStore store;
    store.init(uid);
    QVector<int> counts;
    for (const char* table : tables) {
        OrvSQLite::OrvSqlQuery query(DataStore::getDatabase());
        query.exec(QStringLiteral("SELECT count(*) FROM %1").arg(QLatin1String(table)));
        counts.append(query.hasRow() ? query.value(0).toInt() : -1);
    }
    return counts;
}

} // namespace

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    BenchSetup setup;
    if (!setup.start(argc, argv, kEngineUid))
        return 1;
    const int courses = setup.courses;
    const int lessons = setup.lessons;
    const QJsonObject json = withGaps(setup.json);

    SimulatedData data;
    QString error;
    if (!SimulatedData::fromJson(json, &data, &error)) {
        std::fprintf(stderr, "cannot build the data: %s\n", qPrintable(error));
        return 1;
    }

    const qint64 engineMs = timeEngineSnapshot(json);
    if (engineMs < 0) {
        std::fprintf(stderr, "the snapshot did not complete\n");
        return 1;
    }
    const QVector<int> rows = countRows(kEngineUid, {"SnapshotClass", "SnapshotCourse"});
    std::printf("engine rows: %d lessons, %d courses\n", rows.at(0), rows.at(1));
    const qint64 rawMs = timeRawInsert(data);
    std::printf("snapshot of %d courses and %d lessons\n", courses, lessons);
    std::printf("engine, request() to signalSnapshotCompleted: %lld ms\n", static_cast<long long>(engineMs));
    std::printf("raw prepared inserts in one transaction:     %lld ms\n", static_cast<long long>(rawMs));
    std::printf("ratio engine / raw: %.2f\n", rawMs > 0 ? double(engineMs) / double(rawMs) : 0.0);
    return 0;
}
