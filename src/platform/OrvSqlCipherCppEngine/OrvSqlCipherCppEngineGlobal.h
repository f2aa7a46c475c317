#pragma once

#include <QtGlobal>

#if defined(OrvSqlCipherCppEngine_EXPORTS)
#define ORVSQLCIPHERCPPENGINE_EXPORT Q_DECL_EXPORT
#else
#define ORVSQLCIPHERCPPENGINE_EXPORT Q_DECL_IMPORT
#endif
