// Three functions that reach the library's process-wide state directly, outside VorqMd: the
// SSE level-2 dispatch, the static-information cache as a whole and the conversion of an SZSE
// snapshot into a tree snapshot. The library's channels use the first and the last
// themselves; an application may call them under the rules given with each.
#ifndef VORQ_MD_DIRECT_H
#define VORQ_MD_DIRECT_H

#include <map>
#include <string>

#include "vorq_md_sse_records.h"
#include "vorq_md_szse_records.h"
#include "vorq_md_tree_records.h"

// The library's SSE tick-to-snapshot workers; an application has none to pass.
class ProtocolProcessSse;
class ProtocolProcessBondSse;

// Runs one SSE level-2 payload of `len` bytes (records of one type back to back, as a channel
// receives them) through the dispatch on the calling thread: the callbacks of the object
// registered with RegisterSseSpi (none when none is), the static-information cache, the
// mark-last batching when a channel turned mark-last mode on, and the lost-security copies
// when a channel turned loss handling on. Pass null for both workers (the
// library's channels pass their own). The payload must be writable: a level-1 record in it is
// delivered with its market byte set to 3. Every caller outside the library's channels shares
// one set of mark-last batches, so call it from one application thread at a time.
void HandleSsePkt(unsigned char* pkt, int len, ProtocolProcessSse* stock,
                  ProtocolProcessBondSse* bond);

// The static-information cache (the records VorqMd::QueryStatic looks up), by security code.
typedef std::map<std::string, const StaticInfo*> StaticInfoMap;

// The cache itself, without its lock: walk it only while no channel runs (before Start, or
// after Stop). The records it leads to stay valid until the process ends.
StaticInfoMap* QueryAllStatic();

// Fills `tree` from `snap` as the library does for a security whose tick channel lost records:
// the tree is cleared, then takes the snapshot's m_headSeq, the first 8 bytes of its code, its
// times, counts, totals and ten levels per side, with m_msgType 16, m_marketType 2,
// m_lossFlag 1 and m_lastSeq 0. Any thread.
void convert_szse(MarketDataTreeSnapSz* tree, MarketDataSnapshotSz* snap);

#endif  // VORQ_MD_DIRECT_H
