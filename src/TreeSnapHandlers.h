// Tree-snapshot handlers registered with the tick-to-snapshot engines: they pass each engine
// snapshot to the application's callback and, on a loss notice (null buffer), turn queued
// exchange snapshots of lost securities into tree snapshots. They run on the worker thread.
#ifndef VORQ_TREE_SNAP_HANDLERS_H
#define VORQ_TREE_SNAP_HANDLERS_H

void handleTreeMsg(unsigned char* buf, int len);         // SZSE
void handleTreeMsgSse(unsigned char* buf, int len);      // SSE stocks
void handleTreeMsgSseBond(unsigned char* buf, int len);  // SSE bonds

#endif  // VORQ_TREE_SNAP_HANDLERS_H
