#pragma once

#include <QLoggingCategory>

namespace OrvEngine {

// The lines the snapshot synchronisation logs for every course and lesson it stores: on, as every
// category is, until the client turns them off, for instance with
// QT_LOGGING_RULES="courseengine.snapshot.info=false".
Q_DECLARE_LOGGING_CATEGORY(lcSnapshot)

} // namespace OrvEngine
