// The per-channel sequence-gap check shared by both printers.
//
// The first record of a channel only enters it. After that every number other than the
// stored one plus 1 (a jump, a repeat or a step back) writes one line into the drop log and
// flushes it at once; the received number always becomes the stored one, so a gap is logged
// once and checking resumes from there.
#ifndef VORQ_DEMO_GAP_LOG_H
#define VORQ_DEMO_GAP_LOG_H

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <map>

#include "OutputFile.h"

inline void CheckSequenceGap(std::map<uint64_t, uint64_t>& lastSeq, OutputFile& dropFile,
                             unsigned int channel, unsigned long seq) {
  std::map<uint64_t, uint64_t>::iterator it = lastSeq.find(channel);
  if (it == lastSeq.end()) {
    lastSeq.emplace(channel, seq);
    return;
  }
  unsigned long expected = it->second + 1;
  if (seq != expected) {
    dropFile.Open();
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm lt;
    localtime_r(&now.tv_sec, &lt);
    char line[128];
    int n = snprintf(line, sizeof(line), "%02d%02d%02d channel %u, expert %lu, recv %lu\n",
                     lt.tm_hour, lt.tm_min, lt.tm_sec, channel, expected, seq);
    dropFile.PutLine(line, std::size_t(n));
    dropFile.Flush();
  }
  it->second = seq;
}

#endif  // VORQ_DEMO_GAP_LOG_H
