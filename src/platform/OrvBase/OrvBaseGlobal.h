#pragma once

#include <QtGlobal>

#if defined(OrvBase_EXPORTS)
#define ORVBASE_EXPORT Q_DECL_EXPORT
#else
#define ORVBASE_EXPORT Q_DECL_IMPORT
#endif
