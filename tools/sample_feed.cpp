// vorq_sample_feed: writes the demo's sample feed for vorq_feed_sender.
//
//   vorq_sample_feed DIR
//
// writes DIR/sse.feed (SSE level-2 group) and DIR/szse.feed (SZSE group): every record type of
// both exchanges, tick records for the tick-to-snapshot engines and one sequence gap on each
// exchange's tick channel. Exit status 0, or 1 when a file cannot be written, 2 on bad usage.
#include <cstdio>
#include <string>

#include "../demo/SampleFeed.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vorq_sample_feed DIR\n");
    return 2;
  }
  std::string dir = argv[1];
  samplefeed::Feed feed = samplefeed::MakeFeed();
  struct {
    const char* name;
    const std::vector<samplefeed::Datagram>* datagrams;
  } files[] = {{"sse.feed", &feed.sse}, {"szse.feed", &feed.szse}};
  for (auto& f : files) {
    std::string path = dir + "/" + f.name;
    if (!samplefeed::WriteFeedFile(*f.datagrams, path)) {
      std::fprintf(stderr, "vorq_sample_feed: cannot write %s\n", path.c_str());
      return 1;
    }
    std::size_t records = 0;
    for (const samplefeed::Datagram& d : *f.datagrams) records += d.records.size();
    std::printf("%s: %zu datagrams, %zu records\n", path.c_str(), f.datagrams->size(), records);
  }
  return 0;
}
