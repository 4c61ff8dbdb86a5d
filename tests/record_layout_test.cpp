// Record layouts: every public record's size and alignment, and the offset, width and element
// type of every named member, against the published tables in record_layouts.inc. Applications
// and the exchange feed rely on these bytes, so the headers must match the tables exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "tts/tts_views.h"
#include "vorq_md_api.h"

namespace {

// Width in bytes of a member type; 0 for an open-ended array (the best-orders entries).
template <class T>
constexpr std::size_t widthOf() {
  if constexpr (std::is_array_v<T> && std::extent_v<T> == 0) {
    return 0;
  } else {
    return sizeof(T);
  }
}

struct RecordRow {
  const char* record;
  std::size_t size, align;          // published
  std::size_t actualSize, actualAlign;
  bool plainData;                   // copyable as bytes and laid out in declaration order
};

struct FieldRow {
  const char* record;
  const char* member;
  const char* element;
  std::size_t offset, width;  // published
  std::size_t actualOffset, actualWidth;
  bool elementMatches;
};

struct GapRow {
  const char* record;
  std::size_t offset, width;
};

#define REC(R, size, align) \
  {#R, size, align, sizeof(R), alignof(R), \
   std::is_trivially_copyable_v<R> && std::is_standard_layout_v<R>},
#define FIELD(R, m, off, w, E)
#define GAP(R, off, w)
const RecordRow kRecords[] = {
#include "record_layouts.inc"
};
#undef REC
#undef FIELD
#undef GAP

#define REC(R, size, align)
#define FIELD(R, m, off, w, E)                                                             \
  {#R, #m, #E, off, w, offsetof(R, m), widthOf<decltype(R::m)>(),                          \
   std::is_same_v<std::remove_cv_t<std::remove_all_extents_t<decltype(R::m)>>, E>},
#define GAP(R, off, w)
const FieldRow kFields[] = {
#include "record_layouts.inc"
};
#undef REC
#undef FIELD
#undef GAP

#define REC(R, size, align)
#define FIELD(R, m, off, w, E)
#define GAP(R, off, w) {#R, off, w},
const GapRow kGaps[] = {
#include "record_layouts.inc"
};
#undef REC
#undef FIELD
#undef GAP

}  // namespace

TEST(RecordLayout, SizeAndAlignmentOfEveryRecord) {
  for (const RecordRow& r : kRecords) {
    SCOPED_TRACE(r.record);
    EXPECT_EQ(r.size, r.actualSize) << "size";
    EXPECT_EQ(r.align, r.actualAlign) << "alignment (1: packed)";
    EXPECT_TRUE(r.plainData) << "must be trivially copyable standard-layout data";
  }
}

TEST(RecordLayout, OffsetWidthAndTypeOfEveryNamedMember) {
  for (const FieldRow& f : kFields) {
    SCOPED_TRACE(std::string(f.record) + "::" + f.member);
    EXPECT_EQ(f.offset, f.actualOffset) << "offset";
    EXPECT_EQ(f.width, f.actualWidth) << "width";
    EXPECT_TRUE(f.elementMatches) << "element type should be " << f.element;
  }
}

// Keeps the table honest: if the named members and the reserved bytes of a record do not cover
// it byte for byte, a member is missing from the table or was transcribed at the wrong place.
// Two names for the same bytes (m_channelNo and m_pairWord1) are allowed; partial overlaps are
// not.
TEST(RecordLayout, TableCoversEveryByteOfEveryRecordOnce) {
  for (const RecordRow& r : kRecords) {
    SCOPED_TRACE(r.record);
    struct Span {
      std::size_t offset, width;
      const char* what;
    };
    std::vector<Span> spans;
    for (const FieldRow& f : kFields) {
      if (std::strcmp(f.record, r.record) == 0 && f.width > 0) {
        spans.push_back({f.offset, f.width, f.member});
      }
    }
    for (const GapRow& g : kGaps) {
      if (std::strcmp(g.record, r.record) == 0) spans.push_back({g.offset, g.width, "reserved"});
    }
    std::sort(spans.begin(), spans.end(),
              [](const Span& a, const Span& b) { return a.offset < b.offset; });
    std::size_t end = 0;
    for (std::size_t i = 0; i < spans.size(); ++i) {
      const Span& s = spans[i];
      if (i > 0 && s.offset == spans[i - 1].offset && s.width == spans[i - 1].width) continue;
      EXPECT_EQ(end, s.offset) << "hole or overlap before " << s.what;
      end = s.offset + s.width;
    }
    EXPECT_EQ(r.size, end) << "table ends before or after the record";
  }
}

TEST(RecordLayout, ChannelRecordConstructorSetsEveryMember) {
  // Constructed over noise, so a member that is not set shows as noise.
  alignas(_MdParam) unsigned char buf[sizeof(_MdParam)];
  std::memset(buf, 0x5A, sizeof(buf));
  auto* p = new (buf) _MdParam;
  // The nine documented defaults.
  EXPECT_TRUE(p->m_isPolling);
  EXPECT_EQ(0, p->m_cacheSize);
  EXPECT_EQ(-1, p->m_cacheCpuId);
  EXPECT_EQ(0, p->m_backupMcastPort);
  EXPECT_EQ(0, p->m_tickToSnap);
  EXPECT_EQ(-1, p->m_tickToSnapCpu);
  EXPECT_FALSE(p->m_markLast);
  EXPECT_FALSE(p->m_tickToSnapDealLost);
  EXPECT_FALSE(p->m_useMerge);
  // Every other member: texts all zero bytes, ports and paths 0, CPUs -1, switch time 0.
  auto zeroText = [](const char* t, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      if (t[i] != 0) return false;
    }
    return true;
  };
  EXPECT_TRUE(zeroText(p->m_interfaceName, sizeof(p->m_interfaceName)));
  EXPECT_TRUE(zeroText(p->m_interfaceIp, sizeof(p->m_interfaceIp)));
  EXPECT_TRUE(zeroText(p->m_mcastIp, sizeof(p->m_mcastIp)));
  EXPECT_TRUE(zeroText(p->m_backupIntName, sizeof(p->m_backupIntName)));
  EXPECT_TRUE(zeroText(p->m_backupIntIp, sizeof(p->m_backupIntIp)));
  EXPECT_TRUE(zeroText(p->m_backupMcastIp, sizeof(p->m_backupMcastIp)));
  EXPECT_TRUE(zeroText(p->m_tickToSnapSubscribe, sizeof(p->m_tickToSnapSubscribe)));
  EXPECT_EQ(0, p->m_mcastPort);
  EXPECT_EQ(0, p->m_nicType);
  EXPECT_EQ(0, p->m_backupNicType);
  EXPECT_EQ(-1, p->m_bindCpuId);
  EXPECT_EQ(-1, p->m_backupCpuId);
  EXPECT_EQ(0, p->m_backupSwitchTime);
  p->~_MdParam();
}
