// Process-wide cache of SSE static information (type 15): the latest copy of each security's
// record, by security code, for VorqMd::QueryStatic.
//
// Design: the dispatching threads of every SSE level-2 channel enter records; any application
// thread looks them up; g_static_info's mutex serialises both. A copy, once in the map, is
// never changed or freed while the process runs: a refresh installs a new copy and leaves the
// earlier one where it is, so every pointer a lookup returned stays valid until exit.
#ifndef VORQ_STATIC_INFO_CACHE_H
#define VORQ_STATIC_INFO_CACHE_H

#include <map>
#include <string>

#include "vorq_md_api.h"

// StaticInfoMap and QueryAllStatic, the whole map without its lock, are exported and declared
// in vorq_md_direct.h.

// Dispatching thread: enters one whole 152-byte record. A new code, or a stamp that differs
// from the cached copy's (compared as texts of at most 9 bytes), makes a new copy; an equal
// stamp changes nothing. Allocates only for a new copy (the key text stays in place).
void StaticInfoRecord(const StaticInfo* rec);

// Any thread: the cached copy for a code compared byte for byte with the keys, or null.
const StaticInfo* GolQueryStatic(std::string code);

#endif  // VORQ_STATIC_INFO_CACHE_H
