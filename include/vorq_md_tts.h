// Tick-to-snapshot order-book builders that applications may drive directly.
#ifndef VORQ_MD_TTS_H
#define VORQ_MD_TTS_H

// Tree-snapshot handler: an engine buffer and its length (464 SZSE, 332 SSE); a null buffer
// with length 0 reports a lost channel.
typedef void (*TickToSnapHandler)(unsigned char* buf, int len);

#endif  // VORQ_MD_TTS_H
