#pragma once

// Values and conditions the store's writers hand to the table layer.

#include "DataStore.h"

#include <QString>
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

} // namespace DataStoreSql
} // namespace OrvEngine
