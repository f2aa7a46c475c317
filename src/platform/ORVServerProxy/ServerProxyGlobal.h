/*
 * Marks the library's symbols as exported in its own build and imported elsewhere.
 */
#pragma once

#include <QtGlobal>

#if defined(ORVServerProxy_EXPORTS)
#define ORVSERVERPROXY_EXPORT Q_DECL_EXPORT
#else
#define ORVSERVERPROXY_EXPORT Q_DECL_IMPORT
#endif
