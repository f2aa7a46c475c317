/*
 * Exports the library's classes in its own build, imports them elsewhere.
 */
#pragma once

#include <QtGlobal>

#if defined(OrvCoreEngine_EXPORTS)
#define ORVCOREENGINE_EXPORT Q_DECL_EXPORT
#else
#define ORVCOREENGINE_EXPORT Q_DECL_IMPORT
#endif
