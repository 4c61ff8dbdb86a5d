// Tree-snapshot handlers registered with the tick-to-snapshot engines: they pass each engine
// snapshot to the application's callback and, on a loss notice (null buffer, length 0), turn
// the queued exchange snapshots of lost securities into tree snapshots. They run on the
// worker thread of their market, which is the only consumer of that market's lost-security
// queue. A callback object that is not registered is never called.
#ifndef VORQ_TREE_SNAP_HANDLERS_H
#define VORQ_TREE_SNAP_HANDLERS_H

#include "vorq_md_api.h"

void handleTreeMsg(unsigned char* buf, int len);         // SZSE
void handleTreeMsgSse(unsigned char* buf, int len);      // SSE stocks
void handleTreeMsgSseBond(unsigned char* buf, int len);  // SSE bonds

// Conversions of an exchange snapshot into a tree snapshot marked as built from one
// (m_lossFlag 1, m_lastSeq 0): the tree is cleared, then filled from the snapshot's fields
// of the same names. convert_szse is exported and declared in vorq_md_direct.h.
void convert_sse(MarketDataTreeSnapSse* tree, MarketDataSnapshotSse* snap);
void convert_sse_bond(MarketDataTreeSnapSse* tree, BondSnapshotSse* snap);

#endif  // VORQ_TREE_SNAP_HANDLERS_H
