// Process-wide state of the library. Each is written before the threads that read it start,
// except where noted.
#ifndef VORQ_MD_GLOBALS_H
#define VORQ_MD_GLOBALS_H

#include <atomic>
#include <mutex>
#include <set>

#include "vorq_md_api.h"

class SPSCQueueOPT;
class VorqSecMdClientApi;

// Registered callback objects (null until registered); the application owns them.
extern VorqMdSseSpi* g_pSseSpi;
extern VorqMdSzseSpi* g_pSzseSpi;

// Set by a successful Login, never cleared.
extern bool authFlag;
// The current login client; an earlier one is not released.
extern VorqSecMdClientApi* gSecApi;

// OR of m_markLast of every channel record set up so far. Written by Init; switched off for
// good by the SSE dispatch when a group of tick records reaches 3000 records.
extern std::atomic<bool> mark_last;

// Loss handling of the tick-to-snapshot engines; set (seq_cst) by Init, never cleared.
extern std::atomic<bool> g_tickToSnapDealLost;

// Lost-security snapshot queues (null unless loss handling is on for that market's engine).
// Producers: the dispatching threads under the queue's producer lock. Consumer: the worker.
extern SPSCQueueOPT* m_szse_tts_snap;
extern SPSCQueueOPT* m_sse_tts_snap;
extern SPSCQueueOPT* m_sse_tts_bond_snap;

// Securities met on a lost tick channel, by get_int_id of their code. Inserted by the market's
// worker thread, tested by the dispatching threads; the mutex is held for both. Only grows.
struct LostSecuritySet {
  std::mutex m_lock;
  std::set<unsigned int> m_ids;

  void insert(unsigned int id) {
    std::lock_guard<std::mutex> g(m_lock);
    m_ids.insert(id);
  }
  bool contains(unsigned int id) {
    std::lock_guard<std::mutex> g(m_lock);
    return m_ids.count(id) != 0;
  }
};
extern LostSecuritySet g_szse_tree_lost_securities;
extern LostSecuritySet g_sse_tree_lost_securities;
extern LostSecuritySet g_sse_tree_lost_securitiesBond;

// Producer locks of the three lost-security snapshot queues, held from alloc to push.
extern std::mutex g_szse_tts_snap_lock;
extern std::mutex g_sse_tts_snap_lock;
extern std::mutex g_sse_tts_bond_snap_lock;

// Stop, once the dispatching threads, the producers of the lost-security queues, have ended: an
// overload still open on one of them ends with its total line.
void CloseLostSecurityReports();

#endif  // VORQ_MD_GLOBALS_H
