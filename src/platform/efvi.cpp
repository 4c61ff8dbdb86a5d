// The adapter side of ef_vi: protection domains, virtual interfaces with their receive and
// event queues, memory registration and the adapter's address translation, filters.
//
// Design: the adapter's work (taking a frame, choosing the buffer, writing prefix and frame,
// queueing the event) happens inside the calls that look at the event queue
// (ef_eventq_poll, ef_eventq_has_many_events, ef_eventq_wait), on the thread that polls, so
// a VI stays single-threaded like the real one. Per VI:
//   - receive queue `ring`: written by ef_vi_receive_init/push and consumed by the fill, all
//     on the polling thread (Init posts before that thread exists). `added` >= `pushed` >=
//     `filled`; the buffers from `filled` to `pushed` are the adapter's, taken in that order.
//   - event queue `evq`: produced by the fill, taken by ef_eventq_poll; same thread.
//   - filters: added and removed by the application thread, read by the fill: `filterLock`.
//   - counters: atomics, written by the polling thread, read by tests.
#include <arpa/inet.h>
#include <errno.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/efvi.h"
#include "platform/platform_test_hooks.h"
#include "platform/wire.h"

namespace vorq {
namespace platform {

// Holds a copy of the interface found by name. ef_vi_alloc_from_pd takes its prefix length and
// layout from here and opens the VI's tap on it. Regions and VIs point to this state, and
// ef_pd_free checks those pointers before letting it go.
struct PdState {
  InterfaceInfo itf;
};

namespace {

// Adapter address:  [46..34] region + 1   [33..12] page, counted from the region's end   [11..0]
// Pages run backwards so that an address computed from the first page plus an offset lands
// on the wrong page: only per-page addresses work, as on hardware with scattered pages.
constexpr int kRegionShift = 34;
constexpr int kPageShift = 12;
// Mask for the page field, kRegionShift - kPageShift = 22 bits wide; translate uses it to cut the
// page number out from between the region bits and the in-page bits.
constexpr uint64_t kPageMask = (uint64_t(1) << (kRegionShift - kPageShift)) - 1;
// Largest region ef_memreg_alloc accepts, 1 << 34 bytes; a longer one is refused with ENOMEM.
constexpr size_t kMaxRegionLen = size_t(1) << kRegionShift;
// Size of g_regions. The region field of an address stores index + 1, so index 0 becomes 1 and a
// zero field never names a region.
constexpr int kMaxRegions = 4096;
constexpr uint32_t kBlock = 2048;  // the adapter writes up to the end of the 2 KiB block
// Per-VI limit checked by ef_vi_filter_add, which answers ENOBUFS for the 65th filter.
constexpr int kMaxFilters = 64;
constexpr int kExtraEvents = 1024;   // event-queue room beyond one event per buffer
// Caps the frames one fill pass takes, however many events are asked for.
constexpr int kMaxFramesPerPull = 256;
// Written as is into RSS-hash fields of the prefix by writePrefix; the mark below goes into
// user-mark fields.
constexpr uint32_t kPrefixHash = 0xC0DEFACEu;
constexpr uint32_t kPrefixMark = 0xA5A5A5A5u;
// Size of the scratch buffer a frame lands in when the head buffer cannot take it.
constexpr size_t kScratch = 65536;

// One registered memory area as ef_memreg_alloc records it; translate maps adapter addresses back
// to host pointers through it.
struct Region {
  char* base;
  size_t len;
  // Rounded up: a len of 1.5 pages gives 2.
  size_t npages;
  PdState* pd;  // null: released (its addresses fault), free for the next registration
};
// Entries are written before `g_regionCount` is raised (release), or, when a released one is
// taken again, before its addresses are handed out; the VI whose buffers carry them is polled
// on a thread started after that.
Region g_regions[kMaxRegions];
// Number of slots ever used. ef_memreg_free never lowers it, so translate bounds-checks against
// it, and a released slot is told apart by its null pd.
std::atomic<int> g_regionCount{0};
std::mutex g_regionLock;  // serialises registrations

// Driver handles are handed out counting up from 3; ef_driver_close accepts only numbers from 3 up
// to the next one to be issued.
std::atomic<int> g_nextDriverHandle{3};

// Every PD and VI made and not released yet.
std::mutex g_objectsLock;
// Allocated once and never destroyed, so the list stays usable whatever order static destruction
// takes; it is changed only under g_objectsLock.
std::vector<std::unique_ptr<PdState>>& pds() {
  static auto* v = new std::vector<std::unique_ptr<PdState>>();
  return *v;
}

// Filter conditions (ef_filter_spec::fields).
enum : unsigned {
  kVlan = 1u << 0,
  kIp4Local = 1u << 1,
  kIp4Full = 1u << 2,
  kIp6Local = 1u << 3,
  kIp6Full = 1u << 4,
  kEthLocal = 1u << 5,
  kEthType = 1u << 6,
  kIpProto = 1u << 7,
  kMcastAll = 1u << 8,
  kUcastAll = 1u << 9,
  kMcastMis = 1u << 10,
  kUcastMis = 1u << 11,
  kPortSniff = 1u << 12,
  kTxSniff = 1u << 13,
  kBlockKernel = 1u << 14,
  kBlockUcast = 1u << 15,
  kBlockMcast = 1u << 16,
};
// The four IP conditions: a filter carries at most one of them, since addFields refuses a second
// one from the group.
constexpr unsigned kIpGroup = kIp4Local | kIp4Full | kIp6Local | kIp6Full;
// The all and mismatch conditions exclude one another in the same way.
constexpr unsigned kAllGroup = kMcastAll | kUcastAll | kMcastMis | kUcastMis;
// A filter with either mismatch bit takes only frames that no other filter of the VI takes (see
// matches).
constexpr unsigned kMismatch = kMcastMis | kUcastMis;

// Sets errno and returns its negation, so callers may read the error either way: fail(EINVAL)
// returns -EINVAL.
int fail(int e) {
  errno = e;
  return -e;
}

}  // namespace

struct ViState {
  // One receive-queue entry as ef_vi_receive_init makes it: the adapter address and request id as
  // given, plus the host pointer and writable space that translate found for the address.
  struct Desc {
    char* host;      // where the adapter address points; null: not registered memory
    uint32_t space;  // bytes the adapter may write there
    ef_request_id id;
    ef_addr addr;
  };
  // A filter as added, with an id counted per VI and the time it was added; frames that arrived
  // before sinceNs are not matched by it.
  struct Filter {
    int id;
    ef_filter_spec spec;
    uint64_t sinceNs;
  };
  // A merged event being gathered during one fill pass.
  struct Bundle {
    bool open = false;
    bool discard = false;
    // Descriptors gathered so far, at most EF_VI_RECEIVE_BATCH.
    unsigned n = 0;
    // Fill position of the first of them; ef_vi_receive_unbundle reads doneIds from there.
    uint64_t first = 0;
  };

  // Source of frames: injected items first, then the socket. ef_eventq_wait also blocks on it.
  FrameTap tap;
  PdState* pd = nullptr;
  // Set by EF_VI_RX_EVENT_MERGE: completions are reported as RX_MULTI bundles instead of one event
  // each.
  bool merge = false;
  // Bytes the adapter writes ahead of each frame; copied from the interface, as the layout is.
  int prefixLen = 0;
  std::vector<ef_vi_rx_prefix_field> layout;

  // Fixed at allocation; every ring index below is a position taken modulo cap.
  uint64_t cap = 0;  // receive-queue capacity
  std::vector<Desc> ring;
  std::vector<ef_request_id> doneIds;  // by fill position: what unbundle reads
  // Positions that only grow: added counts init calls, pushed is added as of the last push, and
  // filled counts completed buffers. Example: cap 4, added 6, filled 3 means positions 3 to 5 are
  // live, at ring indices 3, 0 and 1.
  std::atomic<uint64_t> added{0}, pushed{0}, filled{0};

  // Event ring: evAdded and evTaken only grow and index it modulo its size; the unread events
  // number evAdded - evTaken.
  std::vector<ef_event> evq;
  uint64_t evAdded = 0, evTaken = 0;
  Bundle bundle;

  std::mutex filterLock;
  std::vector<Filter> filters;
  int nextFilterId = 1;
  // Copy of filters.size(), published with release, so matches can skip the lock when it reads
  // zero.
  std::atomic<uint64_t> filterCount{0};

  std::vector<char> scratch;  // landing place for frames no buffer takes

  // Counters reported by vorq_efvi_get_stats.
  std::atomic<uint64_t> inits{0}, pushes{0}, delivered{0}, discarded{0}, droppedNoBuf{0},
      filteredOut{0}, dmaFaults{0};

  // A relaxed load and then a store, not fetch_add. This holds only while a single thread bumps a
  // given counter; two threads bumping it at once could lose counts.
  static void bump(std::atomic<uint64_t>& c) { c.store(c.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed); }

  // Full when as many events are unread as the ring holds. Fill stops at that point, so an unread
  // event is never overwritten from there.
  bool evqFull() const { return evAdded - evTaken >= evq.size(); }
  void pushEvent(const ef_event& ev) {
    evq[evAdded % evq.size()] = ev;
    ++evAdded;
  }
  // Emits the open bundle as one RX_MULTI event, or RX_MULTI_DISCARD when its buffers were bad,
  // carrying first and n_descs for unbundling, then resets it. Does nothing when no bundle is
  // open.
  void closeBundle() {
    if (!bundle.open) return;
    ef_event ev;
    std::memset(&ev, 0, sizeof(ev));
    ev.rx_multi.type = bundle.discard ? EF_EVENT_TYPE_RX_MULTI_DISCARD : EF_EVENT_TYPE_RX_MULTI;
    ev.rx_multi.n_descs = bundle.n;
    ev.rx_multi.first = bundle.first;
    pushEvent(ev);
    bundle = Bundle();
  }

  // A posted buffer remains while filled is below pushed; buffers that were initialized but not
  // yet pushed are not the adapter's.
  bool hasPostedBuffer() const {
    return filled.load(std::memory_order_relaxed) < pushed.load(std::memory_order_relaxed);
  }
  // Only meaningful while hasPostedBuffer() holds.
  Desc& head() { return ring[filled.load(std::memory_order_relaxed) % cap]; }

  // Zeroes the first min(prefixLen, space) bytes, then writes each layout field that lies wholly
  // inside them; a field that sticks out is skipped. LENGTH gets the frame length capped at 0xffff
  // (70000 becomes 65535), copied from a uint16_t, so in host byte order, at most 2 bytes. RSS
  // hash and user mark get the fixed constants, at most 4 bytes; other field types stay zero.
  void writePrefix(char* host, uint32_t space, uint32_t frameLen) {
    uint32_t n = std::min<uint32_t>(uint32_t(prefixLen), space);
    std::memset(host, 0, n);
    for (const ef_vi_rx_prefix_field& f : layout) {
      if (f.offset + f.size > n) continue;
      if (f.type == EF_RX_PREFIX_FIELD_LENGTH) {
        uint16_t v = uint16_t(std::min<uint32_t>(frameLen, 0xffff));
        std::memcpy(host + f.offset, &v, std::min<unsigned>(f.size, 2));
      } else if (f.type == EF_RX_PREFIX_FIELD_RSS_HASH) {
        std::memcpy(host + f.offset, &kPrefixHash, std::min<unsigned>(f.size, 4));
      } else if (f.type == EF_RX_PREFIX_FIELD_USER_MARK) {
        std::memcpy(host + f.offset, &kPrefixMark, std::min<unsigned>(f.size, 4));
      }
    }
  }

  // The head buffer completes with a frame of `frameLen` bytes (already written behind the
  // prefix when `inPlace`, else copied from `data`), reported as `reportedLen`.
  // `eventType` < 0: the kind follows from the VI's mode and the frame's fate.
  void completeHead(const char* data, uint32_t frameLen, bool inPlace, uint32_t reportedLen,
                    int eventType) {
    Desc& d = head();
    // No host pointer means translate failed at init: nothing is written and the buffer completes
    // as a fault.
    bool fault = d.host == nullptr;
    // Cut when prefix and frame do not fit. Example: prefixLen 14, space 2048 and a frame of 2100
    // bytes need 2114, so the frame is cut; 2034 bytes are copied and the event is a discard
    // carrying reportedLen.
    bool cut = !fault && uint64_t(prefixLen) + frameLen > d.space;
    if (!fault) {
      uint32_t room = d.space > uint32_t(prefixLen) ? d.space - uint32_t(prefixLen) : 0;
      if (!inPlace) std::memcpy(d.host + prefixLen, data, std::min(room, frameLen));
      // The prefix is written even for a cut frame, and it carries reportedLen rather than the
      // bytes that fit.
      writePrefix(d.host, d.space, reportedLen);
    }
    // The request id is saved by fill position before filled moves on, because once filled passes
    // this slot a later init may reuse it in ring; unbundle reads the saved ids.
    uint64_t pos = filled.load(std::memory_order_relaxed);
    doneIds[pos % cap] = d.id;
    filled.store(pos + 1, std::memory_order_relaxed);
    bool bad = fault || cut;
    bump(bad ? discarded : delivered);

    // A type forced by an injected completion overrides the choice. Otherwise a non-merge VI gives
    // RX or RX_DISCARD, and a merge VI gives a bundle entry.
    int type = eventType;
    if (type < 0) {
      type = !merge ? (bad ? EF_EVENT_TYPE_RX_DISCARD : EF_EVENT_TYPE_RX)
                    : (bad ? EF_EVENT_TYPE_RX_MULTI_DISCARD : EF_EVENT_TYPE_RX_MULTI);
    }
    if (type == EF_EVENT_TYPE_RX_MULTI || type == EF_EVENT_TYPE_RX_MULTI_DISCARD) {
      bool disc = type == EF_EVENT_TYPE_RX_MULTI_DISCARD;
      // A bundle closes when it holds EF_VI_RECEIVE_BATCH entries or when the good/bad kind
      // changes. Example: good, good, bad gives an RX_MULTI with n_descs 2, then opens an
      // RX_MULTI_DISCARD bundle at the bad buffer's position.
      if (bundle.open && (bundle.n == unsigned(EF_VI_RECEIVE_BATCH) || bundle.discard != disc)) {
        closeBundle();
      }
      if (!bundle.open) {
        bundle.open = true;
        bundle.discard = disc;
        bundle.first = pos;
      }
      ++bundle.n;
      // Bundle entries emit no event yet; closeBundle does that at the end of the pass or when a
      // single event follows.
      return;
    }
    // Any open bundle goes out first, so events keep the order of the buffers.
    closeBundle();
    ef_event ev;
    std::memset(&ev, 0, sizeof(ev));
    if (type == EF_EVENT_TYPE_RX) {
      ev.rx.type = EF_EVENT_TYPE_RX;
      ev.rx.rq_id = d.id;
      ev.rx.len = reportedLen;
    } else {
      ev.rx_discard.type = unsigned(type);
      ev.rx_discard.rq_id = d.id;
      ev.rx_discard.len = reportedLen;
      // The subtype only tells a fault from a cut, so a forced RX_DISCARD for a buffer that fitted
      // still says TRUNC.
      ev.rx_discard.subtype = fault ? EF_EVENT_RX_DISCARD_FAULT : EF_EVENT_RX_DISCARD_TRUNC;
    }
    pushEvent(ev);
  }

  // Checks one filter against a parsed frame, and the first failing check rejects. A spec with no
  // conditions, or with only block bits, takes nothing. TX sniff takes exactly the outgoing
  // frames. Any other filter sees an outgoing frame only when it asks for multicast loopback and
  // the destination MAC is multicast. Port sniff then takes all that is left.
  static bool matchesOne(const ef_filter_spec& s, const FrameInfo& f) {
    unsigned k = s.fields;
    if (k == 0) return false;
    if (k & (kBlockKernel | kBlockUcast | kBlockMcast)) {
      // Only steers the kernel's share of the traffic; delivers nothing by itself.
      if ((k & ~(kBlockKernel | kBlockUcast | kBlockMcast)) == 0) return false;
    }
    if ((k & kTxSniff) != 0) return f.outgoing;
    if (f.outgoing) {
      bool loop = (s.flags & EF_FILTER_FLAG_MCAST_LOOP_RECEIVE) && f.multicastMac;
      if (!loop) return false;
    }
    if (k & kPortSniff) return true;
    // vlan_id from init is -1, and only the kVlan bit makes the VLAN count.
    if ((k & kVlan) && f.vlan != s.vlan_id) return false;
    if ((k & kEthLocal) && std::memcmp(f.dstMac, s.mac, 6) != 0) return false;
    // ether_type is kept big-endian in the spec and compared after ntohs.
    if ((k & kEthType) && f.etherType != ntohs(s.ether_type)) return false;
    // A frame with ipVersion 0 never matches an ip_proto condition.
    if ((k & kIpProto) && (f.ipVersion == 0 || f.proto != s.ip_proto)) return false;
    if ((k & (kMcastAll | kMcastMis)) && !f.multicastMac) return false;
    if ((k & (kUcastAll | kUcastMis)) && f.multicastMac) return false;
    // Local and full IPv4 filters need a parsed port pair; the full form also checks the remote
    // address and port.
    if (k & (kIp4Local | kIp4Full)) {
      if (f.ipVersion != 4 || f.proto != s.ip_proto || !f.hasPorts) return false;
      if (f.dst4 != s.lhost || f.dport != s.lport) return false;
      if ((k & kIp4Full) && (f.src4 != s.rhost || f.sport != s.rport)) return false;
    }
    if (k & (kIp6Local | kIp6Full)) {
      if (f.ipVersion != 6 || f.proto != s.ip_proto || !f.hasPorts) return false;
      if (std::memcmp(f.dst6, s.lhost6, 16) != 0 || f.dport != s.lport) return false;
      if ((k & kIp6Full) && (std::memcmp(f.src6, s.rhost6, 16) != 0 || f.sport != s.rport)) {
        return false;
      }
    }
    return true;
  }

  // Returns true at the first matching filter without mismatch bits. Failing that, it returns true
  // when any mismatch filter matched. Filters added after the frame's arrival time are skipped.
  // avail may be shorter than the frame when the frame was cut to the buffer.
  bool matches(const char* frame, size_t avail, const FrameMeta& meta) {
    if (filterCount.load(std::memory_order_acquire) == 0) return false;
    FrameInfo f = parseFrame(reinterpret_cast<const uint8_t*>(frame), avail);
    f.outgoing = meta.outgoing;
    std::lock_guard<std::mutex> g(filterLock);
    bool mismatchCandidate = false;
    for (const Filter& fl : filters) {
      if (meta.arrivalNs < fl.sinceNs) continue;
      if (!matchesOne(fl.spec, f)) continue;
      if ((fl.spec.fields & kMismatch) == 0) return true;
      mismatchCandidate = true;
    }
    // A mismatch filter takes what no other filter of the VI takes.
    return mismatchCandidate;
  }

  // Handles one item queued by the test controls, through the same completion path as socket
  // frames.
  void takeInjected(const Injected& item) {
    switch (item.kind) {
      case Injected::kFrame: {
        const std::string& fr = item.frames[0];
        // The item's own arrival time is tested against each filter's sinceNs; injected frames are
        // never outgoing.
        FrameMeta meta{item.arrivalNs, false};
        if (!item.bypassFilters && !matches(fr.data(), fr.size(), meta)) {
          bump(filteredOut);
          return;
        }
        if (!hasPostedBuffer()) {
          bump(droppedNoBuf);
          return;
        }
        // Copied in rather than written in place, since the frame lives in the item.
        completeHead(fr.data(), uint32_t(fr.size()), false, uint32_t(fr.size()), -1);
        return;
      }
      case Injected::kCompletion: {
        // Closing the bundle before and after keeps an injected batch in bundles of its own, apart
        // from the frames around it.
        closeBundle();
        for (size_t i = 0; i < item.frames.size(); ++i) {
          if (!hasPostedBuffer()) {
            bump(droppedNoBuf);
            continue;
          }
          const std::string& fr = item.frames[i];
          // A negative reported length means the real size is reported.
          int rep = item.reportedLens[i];
          uint32_t reported = rep < 0 ? uint32_t(fr.size()) : uint32_t(rep);
          // item.type forces the event kind, so a test can get, for example, RX_DISCARD for a
          // frame that fits.
          completeHead(fr.data(), uint32_t(fr.size()), false, reported, int(item.type));
        }
        closeBundle();
        return;
      }
      case Injected::kEvent:
        closeBundle();
        pushEvent(item.event);
        return;
      case Injected::kResult:
        // Result items are consumed here without effect on the queues.
        return;
    }
  }

  // The adapter's work: takes up to `wantEvents` events' worth of frames.
  void fill(int wantEvents) {
    // In merge mode one event can cover up to EF_VI_RECEIVE_BATCH buffers, so the frame budget
    // scales: wantEvents 3 allows up to 3 times the batch. Either way the budget is at most
    // kMaxFramesPerPull.
    int budget = merge ? wantEvents * EF_VI_RECEIVE_BATCH : wantEvents;
    budget = std::min(budget, kMaxFramesPerPull);
    // start lets the socket loop stop once wantEvents events have been added. In merge mode most
    // bundle events appear only at closeBundle, so there the budget usually ends the loop.
    uint64_t start = evAdded;
    Injected item;
    int frames = 0;
    // Injected items go first; each counts as one frame toward the budget, however many frames it
    // holds.
    while (frames < budget && !evqFull() && tap.takeInjected(&item)) {
      takeInjected(item);
      ++frames;
    }
    while (frames < budget && !evqFull() && evAdded - start < uint64_t(wantEvents)) {
      // Straight into the head buffer when there is one; the frame is the adapter's there
      // until the buffer is reported, so a frame that no filter takes is simply overwritten.
      char* dst = scratch.data();
      size_t room = scratch.size();
      bool inPlace = false;
      if (hasPostedBuffer()) {
        Desc& d = head();
        if (d.host != nullptr && d.space > uint32_t(prefixLen)) {
          dst = d.host + prefixLen;
          room = d.space - uint32_t(prefixLen);
          inPlace = true;
        }
      }
      FrameMeta meta;
      // The code allows n to exceed room: matches then sees at most room bytes, and completeHead
      // reports a cut buffer.
      long n = tap.readSocket(dst, room, &meta);
      // Zero or a negative value ends the pass; the error itself is not kept.
      if (n <= 0) break;
      ++frames;
      // A frame no filter takes still counts toward the budget. When it was read in place, the
      // head buffer stays posted and the next frame overwrites its bytes.
      if (!matches(dst, std::min<size_t>(size_t(n), room), meta)) {
        bump(filteredOut);
        continue;
      }
      if (!hasPostedBuffer()) {
        bump(droppedNoBuf);
        continue;
      }
      completeHead(dst, uint32_t(n), inPlace, uint32_t(n), -1);
    }
    // Emits any bundle still open, so the caller's pending count sees it.
    closeBundle();
  }

  uint64_t pending() const { return evAdded - evTaken; }
};

namespace {

// Same never-destroyed pattern as pds(), for VIs; g_objectsLock guards it.
std::vector<std::unique_ptr<ViState>>& vis() {
  static auto* v = new std::vector<std::unique_ptr<ViState>>();
  return *v;
}

// Maps an adapter address to a host pointer and the bytes writable there. It returns false when
// the region field is 0 or past the count, belongs to another PD or was released, or the page or
// offset lies outside. Example: in a 3-page region, page field 1 gives page 3-1-1 = 1. Space runs
// to the address's next 2 KiB boundary or to the region's end, whichever comes first: low bits
// 0x100 give 2048 - 256 = 1792 bytes.
bool translate(PdState* pd, ef_addr addr, char** host, uint32_t* space) {
  uint64_t region = (addr >> kRegionShift);
  if (region == 0 || region > uint64_t(g_regionCount.load(std::memory_order_acquire))) return false;
  const Region& r = g_regions[region - 1];
  if (r.pd != pd) return false;
  uint64_t mapped = (addr >> kPageShift) & kPageMask;
  if (mapped >= r.npages) return false;
  uint64_t page = r.npages - 1 - mapped;
  uint64_t off = page * EF_VI_PAGE_SIZE + (addr & (EF_VI_PAGE_SIZE - 1));
  if (off >= r.len) return false;
  *host = r.base + off;
  uint64_t toBlockEnd = kBlock - (addr % kBlock);
  *space = uint32_t(std::min<uint64_t>(toBlockEnd, r.len - off));
  return true;
}

// Text forms of addresses for call records; the IPv4 form takes the address in network byte order,
// as inet_ntop does.
std::string ip4Text(uint32_t be) {
  char buf[INET_ADDRSTRLEN];
  struct in_addr a;
  a.s_addr = be;
  inet_ntop(AF_INET, &a, buf, sizeof(buf));
  return buf;
}

std::string ip6Text(const uint8_t* a16) {
  char buf[INET6_ADDRSTRLEN];
  inet_ntop(AF_INET6, a16, buf, sizeof(buf));
  return buf;
}

// Adds name(args) to the call record only while recording is switched on.
void record(const char* name, const std::string& args) {
  if (recordingCalls()) recordCall(std::string(name) + "(" + args + ")");
}

// Adds conditions to a filter description; a condition of a kind it already has is refused.
int addFields(const char* op, ef_filter_spec* fs, unsigned add, unsigned group) {
  // An injected failure for op wins over every check. Example: ef_filter_spec_set_ip4_local
  // followed by ef_filter_spec_set_ip4_full fails with EPROTONOSUPPORT, since both lie in
  // kIpGroup; on refusal the fields stay unchanged.
  int rc;
  if (injectedFailure(op, &rc)) return rc;
  if (fs->fields & group) return fail(EPROTONOSUPPORT);
  fs->fields |= add;
  return 0;
}

}  // namespace
}  // namespace platform
}  // namespace vorq

using namespace vorq::platform;

// Hands out a new number on each call; fetch_add keeps the numbers distinct across threads.
int ef_driver_open(ef_driver_handle* dh) {
  int rc;
  if (injectedFailure("ef_driver_open", &rc)) return rc;
  if (dh == nullptr) return fail(EINVAL);
  *dh = g_nextDriverHandle.fetch_add(1);
  return 0;
}

// The handle and flags are not used; only the interface name matters, and an unknown name gives
// ENODEV. The state is owned by pds() and freed only by ef_pd_free.
int ef_pd_alloc_by_name(ef_pd* pd, ef_driver_handle dh, const char* ifname,
                        enum ef_pd_flags flags) {
  (void)dh;
  (void)flags;
  int rc;
  if (injectedFailure("ef_pd_alloc_by_name", &rc)) return rc;
  if (pd == nullptr) return fail(EINVAL);
  InterfaceInfo itf;
  if (!findInterface(ifname, &itf)) return fail(ENODEV);
  auto st = std::make_unique<PdState>();
  st->itf = itf;
  pd->state = st.get();
  std::lock_guard<std::mutex> g(g_objectsLock);
  pds().push_back(std::move(st));
  return 0;
}

// Only an rxq_capacity from 1 to 1 << 20 is accepted, and a separate event-queue VI is refused. A
// merge VI needs a LENGTH field in the interface's prefix layout.
int ef_vi_alloc_from_pd(ef_vi* vi, ef_driver_handle vi_dh, ef_pd* pd, ef_driver_handle pd_dh,
                        int evq_capacity, int rxq_capacity, int txq_capacity, ef_vi* evq_opt,
                        ef_driver_handle evq_dh, enum ef_vi_flags flags) {
  (void)vi_dh;
  (void)pd_dh;
  (void)txq_capacity;
  (void)evq_dh;
  int rc;
  if (injectedFailure("ef_vi_alloc_from_pd", &rc)) return rc;
  if (vi == nullptr || pd == nullptr || pd->state == nullptr || evq_opt != nullptr) {
    return fail(EINVAL);
  }
  if (rxq_capacity <= 0 || rxq_capacity > (1 << 20)) return fail(EINVAL);
  auto st = std::make_unique<ViState>();
  st->pd = pd->state;
  st->merge = (unsigned(flags) & EF_VI_RX_EVENT_MERGE) != 0;
  st->prefixLen = pd->state->itf.prefixLen;
  st->layout = pd->state->itf.layout;
  if (st->merge) {
    bool hasLength = false;
    for (auto& f : st->layout) hasLength |= f.type == EF_RX_PREFIX_FIELD_LENGTH;
    if (!hasLength) return fail(EOPNOTSUPP);  // merged events need the length in the prefix
  }
  st->cap = uint64_t(rxq_capacity);
  st->ring.resize(st->cap);
  st->doneIds.resize(st->cap);
  // At least one event per receive buffer, plus kExtraEvents: evq_capacity 512 with rxq_capacity
  // 1024 gives 2048 slots.
  size_t events = evq_capacity > rxq_capacity ? size_t(evq_capacity) : size_t(rxq_capacity);
  st->evq.resize(events + kExtraEvents);
  st->scratch.resize(kScratch);
  // If the tap cannot be opened, the state is dropped and -errno comes back, before anything has
  // been registered.
  if (!st->tap.open(pd->state->itf)) return fail(errno);
  // Registered before the VI is handed out; ef_vi_free unregisters it.
  registerTap(&st->tap);
  vi->state = st.get();
  std::lock_guard<std::mutex> g(g_objectsLock);
  vis().push_back(std::move(st));
  return 0;
}

// Takes the VI out of the list under g_objectsLock, then unregisters its tap outside the lock. A
// VI not in the list gives EINVAL.
int ef_vi_free(ef_vi* vi, ef_driver_handle nic) {
  (void)nic;
  if (vi == nullptr || vi->state == nullptr) return fail(EINVAL);
  std::unique_ptr<ViState> gone;
  {
    std::lock_guard<std::mutex> g(g_objectsLock);
    auto& v = vis();
    auto it = std::find_if(v.begin(), v.end(),
                           [vi](const std::unique_ptr<ViState>& s) { return s.get() == vi->state; });
    if (it == v.end()) return fail(EINVAL);
    gone = std::move(*it);
    v.erase(it);
  }
  unregisterTap(&gone->tap);
  vi->state = nullptr;
  return 0;  // `gone` closes the tap's descriptors
}

// Clears the slot so that its addresses fault in translate and the next registration can take it;
// the slot count stays the same. The memory itself is not touched.
int ef_memreg_free(ef_memreg* mr, ef_driver_handle mr_dh) {
  (void)mr_dh;
  if (mr == nullptr) return fail(EINVAL);
  std::lock_guard<std::mutex> g(g_regionLock);
  if (mr->region < 0 || mr->region >= g_regionCount.load(std::memory_order_relaxed) ||
      g_regions[mr->region].pd == nullptr) {
    return fail(EINVAL);
  }
  g_regions[mr->region] = Region{nullptr, 0, 0, nullptr};
  mr->len = 0;
  return 0;
}

// Refuses with EBUSY while any live region or VI still points to this PD, so no translation or VI
// is left holding a freed PdState. Regions are checked under g_regionLock and VIs under
// g_objectsLock.
int ef_pd_free(ef_pd* pd, ef_driver_handle pd_dh) {
  (void)pd_dh;
  if (pd == nullptr || pd->state == nullptr) return fail(EINVAL);
  {
    std::lock_guard<std::mutex> g(g_regionLock);
    const int n = g_regionCount.load(std::memory_order_relaxed);
    for (int i = 0; i < n; ++i) {
      if (g_regions[i].pd == pd->state) return fail(EBUSY);
    }
  }
  std::lock_guard<std::mutex> g(g_objectsLock);
  for (const auto& v : vis()) {
    if (v->pd == pd->state) return fail(EBUSY);
  }
  auto& p = pds();
  auto it = std::find_if(p.begin(), p.end(),
                         [pd](const std::unique_ptr<PdState>& s) { return s.get() == pd->state; });
  if (it == p.end()) return fail(EINVAL);
  p.erase(it);
  pd->state = nullptr;
  return 0;
}

int ef_driver_close(ef_driver_handle dh) {
  // A handle of this layer is a number only: nothing is held for it.
  return dh >= 3 && dh < g_nextDriverHandle.load() ? 0 : fail(EINVAL);
}

int ef_vi_receive_prefix_len(ef_vi* vi) { return vi->state->prefixLen; }

// Hands out a pointer into the VI's own layout vector, valid while the VI lives.
int ef_vi_receive_query_layout(ef_vi* vi, const ef_vi_rx_prefix_field** layout, int* len) {
  int rc;
  if (injectedFailure("ef_vi_receive_query_layout", &rc)) return rc;
  if (vi == nullptr || vi->state == nullptr || layout == nullptr || len == nullptr) {
    return fail(EINVAL);
  }
  *layout = vi->state->layout.data();
  *len = int(vi->state->layout.size());
  return 0;
}

// p_mem must be page aligned and len at most kMaxRegionLen. The first released slot is reused.
// Otherwise a new slot is written and then published by a release store of the count, so
// translate's acquire load sees it complete. mr->region keeps the slot index, not index + 1.
int ef_memreg_alloc(ef_memreg* mr, ef_driver_handle mr_dh, ef_pd* pd, ef_driver_handle pd_dh,
                    void* p_mem, size_t len) {
  (void)mr_dh;
  (void)pd_dh;
  int rc;
  if (injectedFailure("ef_memreg_alloc", &rc)) return rc;
  if (mr == nullptr || pd == nullptr || pd->state == nullptr || p_mem == nullptr || len == 0) {
    return fail(EINVAL);
  }
  if (reinterpret_cast<uintptr_t>(p_mem) % EF_VI_PAGE_SIZE != 0) return fail(EINVAL);
  if (len > kMaxRegionLen) return fail(ENOMEM);
  std::lock_guard<std::mutex> g(g_regionLock);
  const Region entry{static_cast<char*>(p_mem), len, (len + EF_VI_PAGE_SIZE - 1) / EF_VI_PAGE_SIZE,
                     pd->state};
  int n = g_regionCount.load(std::memory_order_relaxed);
  int at = 0;
  while (at < n && g_regions[at].pd != nullptr) ++at;  // a released entry is taken first
  if (at < n) {
    g_regions[at] = entry;
  } else {
    if (n == kMaxRegions) return fail(ENOMEM);
    g_regions[n] = entry;
    g_regionCount.store(n + 1, std::memory_order_release);
  }
  mr->region = at;
  mr->len = len;
  return 0;
}

// Puts region index + 1 in the upper bits and the page counted from the region's end: with len of
// 3 pages, offset 0 gives page field 2 and an offset in the third page gives 0. The low kPageShift
// bits stay zero. An offset at or past len gives 0, which translate refuses as region 0.
ef_addr ef_memreg_dma_addr(ef_memreg* mr, size_t offset) {
  if (mr == nullptr || offset >= mr->len) return 0;
  size_t npages = (mr->len + EF_VI_PAGE_SIZE - 1) / EF_VI_PAGE_SIZE;
  uint64_t mapped = npages - 1 - offset / EF_VI_PAGE_SIZE;
  return (uint64_t(mr->region + 1) << kRegionShift) | (mapped << kPageShift);
}

// Refuses with ENOSPC when cap buffers already lie between filled and added. A failed translation
// is counted in dmaFaults, but the entry is still queued with a null host and later completes as a
// fault discard.
int ef_vi_receive_init(ef_vi* vi, ef_addr addr, ef_request_id id) {
  ViState& v = *vi->state;
  uint64_t added = v.added.load(std::memory_order_relaxed);
  if (added - v.filled.load(std::memory_order_relaxed) >= v.cap) return fail(ENOSPC);
  ViState::Desc d{nullptr, 0, id, addr};
  if (!translate(v.pd, addr, &d.host, &d.space)) ViState::bump(v.dmaFaults);
  v.ring[added % v.cap] = d;
  v.added.store(added + 1, std::memory_order_relaxed);
  ViState::bump(v.inits);
  return 0;
}

// Hands every buffer initialized so far to the adapter; a second push with nothing new changes
// only the count.
void ef_vi_receive_push(ef_vi* vi) {
  ViState& v = *vi->state;
  v.pushed.store(v.added.load(std::memory_order_relaxed), std::memory_order_relaxed);
  ViState::bump(v.pushes);
}

// Fills only the shortfall: evs_len 8 with 3 pending asks fill for 5 events. It then copies up to
// evs_len events in order and advances evTaken.
int ef_eventq_poll(ef_vi* vi, ef_event* evs, int evs_len) {
  ViState& v = *vi->state;
  if (evs_len <= 0) return 0;
  if (v.pending() < uint64_t(evs_len)) v.fill(evs_len - int(v.pending()));
  int n = int(std::min<uint64_t>(v.pending(), uint64_t(evs_len)));
  for (int i = 0; i < n; ++i) evs[i] = v.evq[(v.evTaken + uint64_t(i)) % v.evq.size()];
  v.evTaken += uint64_t(n);
  return n;
}

// Writes up to EF_VI_RECEIVE_BATCH request ids, read from doneIds starting at the event's first
// fill position, so ids needs that much room. They stay valid until cap more buffers complete and
// overwrite those slots.
int ef_vi_receive_unbundle(ef_vi* vi, const ef_event* ev, ef_request_id* ids) {
  unsigned type = EF_EVENT_TYPE(*ev);
  if (type != EF_EVENT_TYPE_RX_MULTI && type != EF_EVENT_TYPE_RX_MULTI_DISCARD) return fail(EINVAL);
  ViState& v = *vi->state;
  unsigned n = std::min<unsigned>(ev->rx_multi.n_descs, EF_VI_RECEIVE_BATCH);
  for (unsigned k = 0; k < n; ++k) ids[k] = v.doneIds[(ev->rx_multi.first + k) % v.cap];
  return int(n);
}

// Runs the adapter for the shortfall, as poll does, but takes nothing; true when at least n events
// are pending.
int ef_eventq_has_many_events(ef_vi* vi, int n) {
  ViState& v = *vi->state;
  if (v.pending() < uint64_t(n)) v.fill(n - int(v.pending()));
  return v.pending() >= uint64_t(n);
}

// The low 32 bits of evTaken; ef_eventq_wait compares this with the low 32 bits of evAdded.
unsigned ef_eventq_current(ef_vi* vi) { return unsigned(vi->state->evTaken); }

// Returns 0 as soon as the low 32 bits of evAdded differ from current, trying one fill before each
// wait; a null timeout waits without end. Each wait lasts the time left in microseconds plus one,
// capped at 1,000,000, so even less than a microsecond left still waits. The loop then rechecks
// and returns ETIMEDOUT once the time is up.
int ef_eventq_wait(ef_vi* vi, ef_driver_handle dh, unsigned current,
                   const struct timeval* timeout) {
  (void)dh;
  ViState& v = *vi->state;
  uint64_t timeoutNs = timeout == nullptr
                           ? uint64_t(-1)
                           : uint64_t(timeout->tv_sec) * 1000000000ull + uint64_t(timeout->tv_usec) * 1000ull;
  uint64_t start = realtimeNs();
  for (;;) {
    // The queue has moved past the caller's position: an event is there (or was taken since).
    if (unsigned(v.evAdded) != current) return 0;
    v.fill(1);
    if (unsigned(v.evAdded) != current) return 0;
    uint64_t elapsed = realtimeNs() - start;
    if (elapsed >= timeoutNs) return fail(ETIMEDOUT);
    uint64_t left = timeoutNs - elapsed;
    v.tap.waitReadable(long(std::min<uint64_t>(left / 1000 + 1, 1000000)));
  }
}

// Clears every condition; vlan_id -1 marks no VLAN, and matchesOne looks at the VLAN only when
// kVlan is set.
void ef_filter_spec_init(ef_filter_spec* fs, enum ef_filter_flags flags) {
  std::memset(fs, 0, sizeof(*fs));
  fs->flags = unsigned(flags);
  fs->vlan_id = -1;
  record("ef_filter_spec_init", std::to_string(unsigned(flags)));
}

// A second VLAN is refused, including one already set by ef_filter_spec_set_eth_local.
int ef_filter_spec_set_vlan(ef_filter_spec* fs, int vlan_id) {
  record("ef_filter_spec_set_vlan", std::to_string(vlan_id));
  int rc = addFields("ef_filter_spec_set_vlan", fs, kVlan, kVlan);
  if (rc == 0) fs->vlan_id = vlan_id;
  return rc;
}

int ef_filter_spec_set_ip4_local(ef_filter_spec* fs, int protocol, uint32_t host_be32,
                                 int port_be16) {
  // Ports are recorded in host order, while the spec keeps them as given, big-endian.
  record("ef_filter_spec_set_ip4_local", std::to_string(protocol) + ", " + ip4Text(host_be32) +
                                             ", " + std::to_string(ntohs(uint16_t(port_be16))));
  int rc = addFields("ef_filter_spec_set_ip4_local", fs, kIp4Local, kIpGroup);
  if (rc != 0) return rc;
  fs->ip_proto = uint8_t(protocol);
  fs->lhost = host_be32;
  fs->lport = uint16_t(port_be16);
  return 0;
}

int ef_filter_spec_set_ip4_full(ef_filter_spec* fs, int protocol, uint32_t host_be32,
                                int port_be16, uint32_t rhost_be32, int rport_be16) {
  record("ef_filter_spec_set_ip4_full",
         std::to_string(protocol) + ", " + ip4Text(host_be32) + ", " +
             std::to_string(ntohs(uint16_t(port_be16))) + ", " + ip4Text(rhost_be32) + ", " +
             std::to_string(ntohs(uint16_t(rport_be16))));
  int rc = addFields("ef_filter_spec_set_ip4_full", fs, kIp4Full, kIpGroup);
  if (rc != 0) return rc;
  fs->ip_proto = uint8_t(protocol);
  fs->lhost = host_be32;
  fs->lport = uint16_t(port_be16);
  fs->rhost = rhost_be32;
  fs->rport = uint16_t(rport_be16);
  return 0;
}

int ef_filter_spec_set_ip6_local(ef_filter_spec* fs, int protocol, const struct in6_addr* host,
                                 int port_be16) {
  record("ef_filter_spec_set_ip6_local",
         std::to_string(protocol) + ", " + ip6Text(host->s6_addr) + ", " +
             std::to_string(ntohs(uint16_t(port_be16))));
  int rc = addFields("ef_filter_spec_set_ip6_local", fs, kIp6Local, kIpGroup);
  if (rc != 0) return rc;
  fs->ip_proto = uint8_t(protocol);
  std::memcpy(fs->lhost6, host->s6_addr, 16);
  fs->lport = uint16_t(port_be16);
  return 0;
}

int ef_filter_spec_set_ip6_full(ef_filter_spec* fs, int protocol, const struct in6_addr* host,
                                int port_be16, const struct in6_addr* rhost, int rport_be16) {
  record("ef_filter_spec_set_ip6_full",
         std::to_string(protocol) + ", " + ip6Text(host->s6_addr) + ", " +
             std::to_string(ntohs(uint16_t(port_be16))) + ", " + ip6Text(rhost->s6_addr) + ", " +
             std::to_string(ntohs(uint16_t(rport_be16))));
  int rc = addFields("ef_filter_spec_set_ip6_full", fs, kIp6Full, kIpGroup);
  if (rc != 0) return rc;
  fs->ip_proto = uint8_t(protocol);
  std::memcpy(fs->lhost6, host->s6_addr, 16);
  fs->lport = uint16_t(port_be16);
  std::memcpy(fs->rhost6, rhost->s6_addr, 16);
  fs->rport = uint16_t(rport_be16);
  return 0;
}

int ef_filter_spec_set_eth_local(ef_filter_spec* fs, int vlan_id, const void* mac) {
  const uint8_t* m = static_cast<const uint8_t*>(mac);
  char text[32];
  snprintf(text, sizeof(text), "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
  record("ef_filter_spec_set_eth_local", std::to_string(vlan_id) + ", " + text);
  // A VLAN is added only when vlan_id >= 0, and then the refusal group includes kVlan too, so a
  // VLAN set earlier makes this call fail.
  unsigned add = kEthLocal | (vlan_id >= 0 ? kVlan : 0u);
  int rc = addFields("ef_filter_spec_set_eth_local", fs, add, add);
  if (rc != 0) return rc;
  std::memcpy(fs->mac, m, 6);
  if (vlan_id >= 0) fs->vlan_id = vlan_id;
  return 0;
}

int ef_filter_spec_set_eth_type(ef_filter_spec* fs, uint16_t ether_type_be16) {
  record("ef_filter_spec_set_eth_type", std::to_string(ntohs(ether_type_be16)));
  int rc = addFields("ef_filter_spec_set_eth_type", fs, kEthType, kEthType);
  if (rc == 0) fs->ether_type = ether_type_be16;
  return rc;
}

int ef_filter_spec_set_ip_proto(ef_filter_spec* fs, uint8_t ip_proto) {
  record("ef_filter_spec_set_ip_proto", std::to_string(unsigned(ip_proto)));
  // Also refused after any IP address condition, since those carry their own protocol.
  int rc = addFields("ef_filter_spec_set_ip_proto", fs, kIpProto, kIpProto | kIpGroup);
  if (rc == 0) fs->ip_proto = ip_proto;
  return rc;
}

#define VORQ_SIMPLE_SETTER(fn, bit, group)        \
  int fn(ef_filter_spec* fs) {                    \
    record(#fn, "");                              \
    return addFields(#fn, fs, bit, group);        \
  }
// Each setter adds one bit. The all and mismatch variants exclude one another, as port sniff and
// TX sniff do.
VORQ_SIMPLE_SETTER(ef_filter_spec_set_multicast_all, kMcastAll, kAllGroup)
VORQ_SIMPLE_SETTER(ef_filter_spec_set_unicast_all, kUcastAll, kAllGroup)
VORQ_SIMPLE_SETTER(ef_filter_spec_set_multicast_mismatch, kMcastMis, kAllGroup)
VORQ_SIMPLE_SETTER(ef_filter_spec_set_unicast_mismatch, kUcastMis, kAllGroup)
VORQ_SIMPLE_SETTER(ef_filter_spec_set_tx_port_sniff, kTxSniff, kTxSniff | kPortSniff)
VORQ_SIMPLE_SETTER(ef_filter_spec_set_block_kernel, kBlockKernel, kBlockKernel)
VORQ_SIMPLE_SETTER(ef_filter_spec_set_block_kernel_unicast, kBlockUcast, kBlockUcast)
VORQ_SIMPLE_SETTER(ef_filter_spec_set_block_kernel_multicast, kBlockMcast, kBlockMcast)
#undef VORQ_SIMPLE_SETTER

int ef_filter_spec_set_port_sniff(ef_filter_spec* fs, int promiscuous) {
  // Refused if the spec already has TX sniff or port sniff.
  record("ef_filter_spec_set_port_sniff", std::to_string(promiscuous));
  int rc = addFields("ef_filter_spec_set_port_sniff", fs, kPortSniff, kTxSniff | kPortSniff);
  if (rc == 0) fs->promiscuous = promiscuous;
  return rc;
}

// Copies the spec and stamps it with the current time, so frames that arrived earlier are not
// matched; its id goes into the cookie when one is given. The first filter switches the tap to
// listening, and filterCount is published last, still under the lock.
int ef_vi_filter_add(ef_vi* vi, ef_driver_handle dh, const ef_filter_spec* fs,
                     ef_filter_cookie* cookie_out) {
  (void)dh;
  int rc;
  if (injectedFailure("ef_vi_filter_add", &rc)) return rc;
  if (vi == nullptr || vi->state == nullptr || fs == nullptr) return fail(EINVAL);
  if (fs->fields == 0) return fail(EINVAL);
  ViState& v = *vi->state;
  std::lock_guard<std::mutex> g(v.filterLock);
  if (v.filters.size() >= size_t(kMaxFilters)) return fail(ENOBUFS);
  ViState::Filter f{v.nextFilterId++, *fs, realtimeNs()};
  v.filters.push_back(f);
  if (v.filters.size() == 1) v.tap.setListening(true);
  v.filterCount.store(v.filters.size(), std::memory_order_release);
  if (cookie_out != nullptr) cookie_out->filter_id = f.id;
  return 0;
}

// Looks up the cookie's id and gives ENOENT when it is absent. Removing the last filter stops
// listening on the tap.
int ef_vi_filter_del(ef_vi* vi, ef_driver_handle dh, ef_filter_cookie* cookie) {
  (void)dh;
  if (vi == nullptr || vi->state == nullptr || cookie == nullptr) return fail(EINVAL);
  ViState& v = *vi->state;
  std::lock_guard<std::mutex> g(v.filterLock);
  auto it = std::find_if(v.filters.begin(), v.filters.end(),
                         [&](const ViState::Filter& f) { return f.id == cookie->filter_id; });
  if (it == v.filters.end()) return fail(ENOENT);
  v.filters.erase(it);
  if (v.filters.empty()) v.tap.setListening(false);
  v.filterCount.store(v.filters.size(), std::memory_order_release);
  return 0;
}

// --- test controls ---

int vorq_efvi_inject_frame(ef_vi* vi, const void* frame, size_t len, bool bypass_filters) {
  // Queues the frame on the tap; the polling thread handles it on its next fill. A null frame is
  // allowed only with length 0.
  if (vi == nullptr || vi->state == nullptr || (frame == nullptr && len > 0)) return -EINVAL;
  Injected item;
  item.kind = Injected::kFrame;
  item.bypassFilters = bypass_filters;
  item.frames.emplace_back(static_cast<const char*>(frame), len);
  vi->state->tap.inject(std::move(item));
  return 0;
}

// Single types need exactly one frame; bundle types take 1 to EF_VI_RECEIVE_BATCH frames and need
// a VI with a prefix.
int vorq_efvi_inject_completion(ef_vi* vi, unsigned type, const vorq_frame* frames, int n) {
  if (vi == nullptr || vi->state == nullptr || frames == nullptr || n < 1) return -EINVAL;
  bool multi = type == EF_EVENT_TYPE_RX_MULTI || type == EF_EVENT_TYPE_RX_MULTI_DISCARD;
  if (multi ? n > EF_VI_RECEIVE_BATCH : n != 1) return -EINVAL;
  if (!multi && type != EF_EVENT_TYPE_RX && type != EF_EVENT_TYPE_RX_DISCARD) return -EINVAL;
  if (multi && vi->state->prefixLen == 0) return -EINVAL;
  Injected item;
  item.kind = Injected::kCompletion;
  item.type = type;
  for (int i = 0; i < n; ++i) {
    item.frames.emplace_back(static_cast<const char*>(frames[i].data), frames[i].len);
    item.reportedLens.push_back(frames[i].reported_len);
  }
  vi->state->tap.inject(std::move(item));
  return 0;
}

// A queued event reaches the event queue unchanged, after any open bundle has been closed.
int vorq_efvi_inject_event(ef_vi* vi, const ef_event* ev) {
  if (vi == nullptr || vi->state == nullptr || ev == nullptr) return -EINVAL;
  Injected item;
  item.kind = Injected::kEvent;
  item.event = *ev;
  vi->state->tap.inject(std::move(item));
  return 0;
}

// posted counts the buffers the adapter holds (pushed - filled), and queued counts those
// initialized but not pushed (added - pushed). The loads are separate, so while the VI is being
// polled the figures may come from slightly different moments.
void vorq_efvi_get_stats(ef_vi* vi, vorq_efvi_stats* out) {
  ViState& v = *vi->state;
  auto ld = [](const std::atomic<uint64_t>& a) { return a.load(std::memory_order_relaxed); };
  out->inits = ld(v.inits);
  out->pushes = ld(v.pushes);
  uint64_t added = ld(v.added), pushed = ld(v.pushed), filled = ld(v.filled);
  out->posted = pushed - filled;
  out->queued = added - pushed;
  out->delivered = ld(v.delivered);
  out->discarded = ld(v.discarded);
  out->dropped_no_buf = ld(v.droppedNoBuf);
  out->filtered_out = ld(v.filteredOut);
  out->dma_faults = ld(v.dmaFaults);
  out->filters = v.filterCount.load(std::memory_order_acquire);
  out->tap_backlog = v.tap.backlog();
  out->tap_taken = v.tap.taken();
}

// Reports the k-th buffer after the head, where k = 0 is the next one to be filled; false when
// fewer than k + 1 buffers are posted.
bool vorq_efvi_posted_buffer(ef_vi* vi, uint64_t k, ef_addr* addr, ef_request_id* id) {
  ViState& v = *vi->state;
  uint64_t filled = v.filled.load(std::memory_order_relaxed);
  if (filled + k >= v.pushed.load(std::memory_order_relaxed)) return false;
  const ViState::Desc& d = v.ring[(filled + k) % v.cap];
  *addr = d.addr;
  *id = d.id;
  return true;
}
