#pragma once

// The key functions (sqlite3_key) are declared only when the codec is announced before the
// header; the include path puts SQLCipher's sqlite3.h ahead of any plain SQLite one.
#ifndef SQLITE_HAS_CODEC
#define SQLITE_HAS_CODEC 1
#endif
#include <sqlite3.h>
