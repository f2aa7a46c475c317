#include "CourseLogging.h"

namespace OrvEngine {

Q_LOGGING_CATEGORY(lcSnapshot, "courseengine.snapshot")

} // namespace OrvEngine
