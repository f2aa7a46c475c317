// The generic table layer: statements built from a table, columns and conditions.

#include "CourseCodes.h"
#include "CourseLogging.h"
#include "DataStore.h"
#include "DataStoreSql.h"

#include <OrvCoreEngine/CoreEngine.h>
#include <OrvSqlCipherCppEngine/Database.h>
#include <OrvSqlCipherCppEngine/OrvSqlQuery.h>

#include <QDebug>
#include <QElapsedTimer>

#include <algorithm>

namespace OrvEngine {

using DataStoreSql::warnFailed;

namespace {

void bindConditions(OrvSQLite::OrvSqlQuery& query, const SqlConditions& conditions)
{
    for (const SqlCondition& condition : conditions)
        query.bindValue(QLatin1Char(':') + condition.column, condition.value);
}

bool isKeyColumn(const QString& column)
{
    return column == QLatin1String("SID") || column == QLatin1String("CourseID") ||
           column == QLatin1String("ClassID");
}

// The school owner's identity card, mobile and full name leave the store only masked.
bool isPersonalColumn(const QString& column)
{
    return column == QLatin1String("OwnerIDCard") || column == QLatin1String("OwnerMobile") ||
           column == QLatin1String("OwnerTrueName");
}

bool sameConditions(const SqlConditions& a, const SqlConditions& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const SqlCondition& x, const SqlCondition& y) {
                          return x.column == y.column && x.op == y.op && x.value == y.value;
                      });
}

} // namespace

QString DataStore::buildWhereClause(const SqlConditions& conditions) const
{
    QString clause;
    for (const SqlCondition& condition : conditions) {
        clause += QStringLiteral(" %1 %2%3:%2")
                      .arg(clause.isEmpty() ? QStringLiteral("where") : QStringLiteral("and"),
                           condition.column, condition.op);
    }
    return clause;
}

QList<QVariant> DataStore::selectFieldFromTable(const QString& field, const QString& table,
                                                const SqlConditions& conditions,
                                                std::shared_ptr<SQLite::Database> db) const
{
    OrvSQLite::OrvSqlQuery query(std::move(db));
    query.prepare(QStringLiteral("select %1 from %2 %3;").arg(field, table, buildWhereClause(conditions)));
    bindConditions(query, conditions);
    if (!query.exec()) {
        warnFailed(query);
        return {};
    }
    QList<QVariant> values;
    for (; query.hasRow(); query.getNextRow())
        values.append(query.value(field));
    return values;
}

void DataStore::selectRowFromTable(const QStringList& fields, const QString& table,
                                   const SqlConditions& conditions, OrvSQLite::OrvSqlQuery& query) const
{
    query.prepare(QStringLiteral("select %1 from %2 %3;")
                      .arg(fields.join(QLatin1Char(',')), table, buildWhereClause(conditions)));
    bindConditions(query, conditions);
    if (!query.exec())
        warnFailed(query);
}

quint64 DataStore::selectULongLongFromTable(const QString& field, const QString& table,
                                            const SqlConditions& conditions,
                                            std::shared_ptr<SQLite::Database> db) const
{
    const QList<QVariant> values = selectFieldFromTable(field, table, conditions, std::move(db));
    return values.isEmpty() ? 0 : values.first().toULongLong();
}

bool DataStore::refusedForZeroKey(const QString& table, const SqlColumnValues& values) const
{
    for (const auto& value : values) {
        if (isKeyColumn(value.first) && value.second.toULongLong() == 0) {
            const QString text = QStringLiteral("table:%1\n%2").arg(table, formatColumnValues(values));
            if (CoreEngine* core = CoreEngine::instance())
                core->reportDiagnostic(QStringLiteral("CourseDataStore"), QStringLiteral("insert"), text);
            qCWarning(lcStore) << value.first << text;
            return true;
        }
    }
    return false;
}

bool DataStore::insertOrReplaceToTable(const QString& table, const SqlColumnValues& values,
                                       std::shared_ptr<SQLite::Database> db) const
{
    if (refusedForZeroKey(table, values))
        return false;
    QStringList columns;
    QStringList placeholders;
    for (const auto& value : values) {
        columns.append(value.first);
        placeholders.append(QLatin1Char(':') + value.first);
    }

    OrvSQLite::OrvSqlQuery query(std::move(db));
    query.prepare(QStringLiteral("insert or replace into %1 (%2) values(%3);")
                      .arg(table, columns.join(QLatin1Char(',')), placeholders.join(QLatin1Char(','))));
    for (int i = 0; i < placeholders.size(); ++i)
        query.bindValue(placeholders.at(i), values[size_t(i)].second);
    return query.exec();
}

bool DataStore::updateValueToTable(const QString& table, const SqlColumnValues& values,
                                   const SqlConditions& conditions,
                                   std::shared_ptr<SQLite::Database> db) const
{
    if (conditions.empty()) {
        qCWarning(lcStore) << "update sql table without condition is dangerous!!!" << table;
        return false;
    }
    if (values.empty()) {
        qCWarning(lcStore) << "update nothing to" << table;
        return false;
    }
    // Set values bind under their own prefix, so one column can be set and tested at once.
    QStringList items;
    for (const auto& value : values)
        items.append(QStringLiteral("%1=:dataprefix%1").arg(value.first));

    OrvSQLite::OrvSqlQuery query(std::move(db));
    query.prepare(QStringLiteral("update %1 set %2 %3;")
                      .arg(table, items.join(QLatin1Char(',')), buildWhereClause(conditions)));
    for (const auto& value : values)
        query.bindValue(QStringLiteral(":dataprefix") + value.first, value.second);
    bindConditions(query, conditions);
    if (!query.exec()) {
        warnFailed(query);
        return false;
    }
    return true;
}

bool DataStore::deleteValueFromTable(const QString& table, const SqlConditions& conditions) const
{
    if (conditions.empty()) {
        qCWarning(lcStore) << "delete data without condition is dangerous!!!" << table;
        return false;
    }
    OrvSQLite::OrvSqlQuery query(getDatabase());
    query.prepare(QStringLiteral("delete from %1 %2;").arg(table, buildWhereClause(conditions)));
    bindConditions(query, conditions);
    if (!query.exec()) {
        warnFailed(query);
        return false;
    }
    return true;
}

QString DataStore::formatColumnValues(const SqlColumnValues& values)
{
    QStringList items;
    for (const auto& value : values) {
        const QString text = isPersonalColumn(value.first) && !value.second.toString().isEmpty()
                                 ? QStringLiteral("***")
                                 : value.second.toString();
        items.append(QStringLiteral("%1=%2").arg(value.first, text));
    }
    return items.join(QLatin1Char(';'));
}

bool DataStore::timeTagIsOutdated(const QString& snapshotField, const QString& snapshotTable,
                                  const SqlConditions& snapshotConditions, const QString& detailField,
                                  const QString& detailTable, const SqlConditions& detailConditions) const
{
    QElapsedTimer timer;
    timer.start();
    if (snapshotConditions.empty() || detailConditions.empty())
        return true;

    const auto db = getDatabase();
    if (snapshotConditions.size() == 1 && sameConditions(snapshotConditions, detailConditions)) {
        const SqlCondition& condition = snapshotConditions.front();
        OrvSQLite::OrvSqlQuery query(db);
        query.prepare(
            QStringLiteral("SELECT s.%1 as snapshotTag, d.%2 as detailTag FROM %3 s LEFT JOIN %4 d ON "
                           "s.%5 = d.%5 WHERE s.%5 %6 :%5")
                .arg(snapshotField, detailField, snapshotTable, detailTable, condition.column, condition.op));
        query.bindValue(QLatin1Char(':') + condition.column, condition.value);
        if (query.exec()) {
            const qint64 elapsed = timer.elapsed();
            if (elapsed > 5) {
                qCInfo(lcStore) << "[timeTagIsOutdated] JOIN query took" << elapsed << "ms"
                                << "(" << snapshotTable << "+" << detailTable << ")";
            }
            if (!query.hasRow())
                return true;
            // A missing detail row reads as NULL, so as 0.
            return query.value(QStringLiteral("snapshotTag")).toULongLong() >
                   query.value(QStringLiteral("detailTag")).toULongLong();
        }
        qCWarning(lcStore) << "[timeTagIsOutdated] JOIN query failed:" << query.lastError()
                           << "- falling back to separate queries";
    }

    QElapsedTimer sideTimer;
    sideTimer.start();
    const QList<QVariant> snapshotValues =
        selectFieldFromTable(snapshotField, snapshotTable, snapshotConditions, db);
    const qint64 snapshotElapsed = sideTimer.restart();
    const QList<QVariant> detailValues = selectFieldFromTable(detailField, detailTable, detailConditions, db);
    const qint64 detailElapsed = sideTimer.elapsed();
    if (snapshotElapsed + detailElapsed > 5) {
        qCInfo(lcStore) << "[timeTagIsOutdated] Separate queries took" << snapshotElapsed + detailElapsed
                        << "ms"
                        << "(" << snapshotTable << ":" << snapshotElapsed << "ms +" << detailTable << ":"
                        << detailElapsed << "ms)";
    }
    if (snapshotValues.size() == 1 && detailValues.size() == 1)
        return snapshotValues.first().toULongLong() > detailValues.first().toULongLong();
    return true;
}

QVector<QSharedPointer<SnapshotLesson>>
DataStore::convertQueryToLessonList(OrvSQLite::OrvSqlQuery* query) const
{
    QVector<QSharedPointer<SnapshotLesson>> lessons;
    // The query runs on this thread's connection; rows of a transaction still open there are
    // listed but not cached.
    const auto db = getDatabase();
    const quint64 generation = m_snapshotLessonCache.generation();
    const bool uncommitted = inTransaction(db);
    if (!query || !query->exec()) {
        if (query)
            warnFailed(*query);
        return lessons;
    }
    for (; query->hasRow(); query->getNextRow()) {
        const QSharedPointer<SnapshotLesson> lesson = snapshotLessonFromRow(*query);

        // Every row is cached, also one left out of the list below.
        if (!uncommitted)
            m_snapshotLessonCache.keep(lesson->lessonId, lesson, generation);

        // A teacher's lesson of type 4 is listed only once its details say it is the first of its
        // course; asking makes the engine fetch details that are missing.
        if (lesson->type == Type::FirstShown && lesson->identity == LessonRole::Teacher) {
            const QSharedPointer<LessonInfo> details = lessonDetailsAtHand(lesson);
            if (!details || details->redidOrdex != 1)
                continue;
        }
        lessons.append(lesson);
    }
    std::sort(lessons.begin(), lessons.end(),
              [](const QSharedPointer<SnapshotLesson>& a, const QSharedPointer<SnapshotLesson>& b) {
                  return a < b;
              });
    return lessons;
}

} // namespace OrvEngine
