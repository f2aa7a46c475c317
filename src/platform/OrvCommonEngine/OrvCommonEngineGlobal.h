#pragma once

#include <QtGlobal>

#if defined(OrvCommonEngine_EXPORTS)
#define ORVCOMMONENGINE_EXPORT Q_DECL_EXPORT
#else
#define ORVCOMMONENGINE_EXPORT Q_DECL_IMPORT
#endif
