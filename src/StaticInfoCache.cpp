#include "StaticInfoCache.h"

#include <cstring>
#include <mutex>

namespace {
std::mutex g_static_info_lock;

// Kept apart (and never inlined) so that a leak checker can be told these copies are kept on
// purpose: pointers to them outlive the map.
__attribute__((noinline)) const StaticInfo* NewStaticInfoCopy(const StaticInfo* rec) {
  return new StaticInfo(*rec);
}
}  // namespace

StaticInfoMap g_static_info;

void StaticInfoRecord(const StaticInfo* rec) {
  // At most 9 bytes: a code that fills its field has no terminator. A short code fits the
  // string's own storage, so an unchanged record allocates nothing.
  std::string key(rec->m_securityId, strnlen(rec->m_securityId, sizeof(rec->m_securityId)));
  std::lock_guard<std::mutex> g(g_static_info_lock);
  auto it = g_static_info.find(key);
  if (it == g_static_info.end()) {
    g_static_info.emplace(std::move(key), NewStaticInfoCopy(rec));
  } else if (std::strncmp(it->second->m_stamp, rec->m_stamp, sizeof(rec->m_stamp)) != 0) {
    it->second = NewStaticInfoCopy(rec);
  }
}

const StaticInfo* GolQueryStatic(std::string code) {
  std::lock_guard<std::mutex> g(g_static_info_lock);
  auto it = g_static_info.find(code);
  return it == g_static_info.end() ? nullptr : it->second;
}

StaticInfoMap* QueryAllStatic() { return &g_static_info; }
