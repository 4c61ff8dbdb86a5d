// Process-wide state of the library. Each is written before the threads that read it start,
// except where noted.
#ifndef VORQ_MD_GLOBALS_H
#define VORQ_MD_GLOBALS_H

#include <atomic>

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

#endif  // VORQ_MD_GLOBALS_H
