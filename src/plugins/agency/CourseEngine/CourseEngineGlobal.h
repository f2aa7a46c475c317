/*
 * Marks declarations for export where COURSEENGINE_LIBRARY is defined, for import elsewhere.
 */
#pragma once

#include <QtGlobal>

#if defined(COURSEENGINE_LIBRARY)
#define COURSEENGINE_EXPORT Q_DECL_EXPORT
#else
#define COURSEENGINE_EXPORT Q_DECL_IMPORT
#endif
