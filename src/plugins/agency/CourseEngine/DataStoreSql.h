#pragma once

// Values and conditions the store's writers hand to the table layer.

#include "DataStore.h"

#include <OrvSqlCipherCppEngine/OrvSqlQuery.h>

#include <QDate>
#include <QDateTime>
#include <QDebug>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace OrvEngine {
namespace DataStoreSql {

// Bound as unsigned, so ids and time tags above 2^63 keep their bits.
inline QVariant u64(quint64 value)
{
    return QVariant::fromValue(value);
}

inline SqlConditions whereEquals(const QString& column, quint64 value)
{
    return {{column, QStringLiteral("="), u64(value)}};
}

// The rows of one course of one school.
inline SqlConditions whereCourse(quint64 schoolId, quint64 courseId)
{
    return {{QStringLiteral("SID"), QStringLiteral("="), u64(schoolId)},
            {QStringLiteral("CourseID"), QStringLiteral("="), u64(courseId)}};
}

// The row of one lesson of one course of one school.
inline SqlConditions whereLesson(quint64 schoolId, quint64 courseId, quint64 lessonId)
{
    SqlConditions conditions = whereCourse(schoolId, courseId);
    conditions.push_back({QStringLiteral("ClassID"), QStringLiteral("="), u64(lessonId)});
    return conditions;
}

// The staleness test of every writer: only a strictly newer version is written.
inline bool isNewer(quint64 timeTag, quint64 storedTag)
{
    return timeTag > storedTag;
}

// An id spliced into SQL text. The file keeps ids as the signed pattern of their 64 bits; written
// unsigned, an id above 2^63 would read as a real number and match nothing.
inline QString sqlId(quint64 id)
{
    return QString::number(qint64(id));
}

template <typename Ids>
QString joinSqlIds(const Ids& ids)
{
    QStringList texts;
    texts.reserve(int(ids.size()));
    for (quint64 id : ids)
        texts.append(sqlId(id));
    return texts.join(QStringLiteral(", "));
}

// The failed statement, with its placeholders, and the engine's error.
inline void warnFailed(const OrvSQLite::OrvSqlQuery& query)
{
    // A file that could not be opened, or that is damaged, was reported once, where that was
    // found: each statement on it would say it again.
    if (query.hasConnection() && !query.isOnDamagedFile())
        qWarning() << query.lastQuery() << query.lastError();
}

} // namespace DataStoreSql
} // namespace OrvEngine
