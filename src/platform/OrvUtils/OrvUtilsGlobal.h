/*
 * Classes marked ORVUTILS_EXPORT are exported while OrvUtilsPlatform builds and imported
 * everywhere else.
 */
#pragma once

#include <QtGlobal>

#if defined(OrvUtilsPlatform_EXPORTS)
#define ORVUTILS_EXPORT Q_DECL_EXPORT
#else
#define ORVUTILS_EXPORT Q_DECL_IMPORT
#endif
