// A prefetch the compiler keeps. A function whose only effect is __builtin_prefetch counts as
// pure to GCC's interprocedural analysis, which then drops every call of it whose result (none)
// is unused; an asm statement with side effects is never dropped.
#ifndef VORQ_TTS_PREFETCH_H
#define VORQ_TTS_PREFETCH_H

namespace tts {

// Starts loading the cache line of p for reading (x86-64 prefetcht0; never faults).
inline void prefetchLine(const void* p) {
  asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(p)));
}

}  // namespace tts

#endif  // VORQ_TTS_PREFETCH_H
