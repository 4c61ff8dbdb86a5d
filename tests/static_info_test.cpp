// The static-information cache behind VorqMd::QueryStatic.
#include <gtest/gtest.h>

#include <cstring>

#include "McastReceiver.h"
#include "StaticInfoCache.h"
#include "md_globals.h"
#include "support/feed_builders.h"

using namespace vorqtest;

namespace {

class StaticCache : public testing::Test {
 protected:
  // Each test gets a fresh VorqMd whose SSE callbacks go to m_rec through m_sse.
  void SetUp() override {
    g_pSseSpi = &m_sse;
    m_md = VorqMd::CreatInstance();
  }
  void TearDown() override { delete m_md; }
  // Delivers from a buffer that is overwritten afterwards, as a receive slot would be.
  void Feed(const Bytes& b, size_t len = 0) {
    Bytes copy = b;
    // A nonzero len lets a test deliver fewer bytes than the record holds, as the cut-short test
    // does.
    m_receiver.HandlePkt(copy.data(), int(len ? len : copy.size()));
    // Filling the buffer with 0x5a after delivery spoils any cached pointer into it, so the memcmp
    // checks against the original record would fail.
    std::memset(copy.data(), 0x5a, copy.size());
  }
  const StaticInfo* Query(const char* code) { return m_md->QueryStatic(code); }

  Recorder m_rec;
  RecordingSseSpi m_sse{&m_rec};
  McastReceiver m_receiver;
  VorqMd* m_md = nullptr;
};

TEST_F(StaticCache, NothingIsCachedBeforeARecordArrives) {
  EXPECT_EQ(nullptr, Query("600488"));
  EXPECT_EQ(nullptr, Query(""));
  // Empty and null codes must both yield null rather than fault.
  EXPECT_EQ(nullptr, Query(nullptr));
}

TEST_F(StaticCache, TheFirstRecordOfACodeIsCopiedWhole) {
  Bytes r = Static("600488", "20240611", 1.5);
  Feed(r);
  const StaticInfo* s = Query("600488");
  ASSERT_NE(nullptr, s);
  EXPECT_EQ(0, std::memcmp(s, r.data(), sizeof(StaticInfo)));
  ASSERT_EQ(1u, m_rec.Count());
  // The recorder's ptr is the buffer handed to the callback, so an unequal pointer shows the cache
  // holds its own copy.
  EXPECT_NE(static_cast<const void*>(s), m_rec.Calls()[0].ptr) << "a copy, not the receive buffer";
  EXPECT_EQ(nullptr, Query("600489"));
}

TEST_F(StaticCache, AnEqualStampKeepsTheCachedCopyWhileTheCallbackGetsTheNewRecord) {
  Feed(Static("600488", "20240611", 1.5, 1));
  const StaticInfo* first = Query("600488");
  Bytes second = Static("600488", "20240611", 2.5, 2);
  Feed(second);
  // The unchanged pointer and the old value 1.5 show the cache kept its entry, while the callback
  // still received the second record's bytes.
  EXPECT_EQ(first, Query("600488"));
  EXPECT_EQ(1.5, Query("600488")->m_value1);
  auto calls = m_rec.Calls();
  ASSERT_EQ(2u, calls.size());
  EXPECT_EQ(second, calls[1].bytes);
}

TEST_F(StaticCache, ANewStampInstallsANewCopyAndLeavesTheOldOneAsItWas) {
  Bytes r1 = Static("600488", "20240611", 1.5, 1);
  Feed(r1);
  const StaticInfo* first = Query("600488");
  Bytes r2 = Static("600488", "20240612", 2.5, 2);
  Feed(r2);
  const StaticInfo* second = Query("600488");
  ASSERT_NE(first, second);
  EXPECT_EQ(0, std::memcmp(second, r2.data(), sizeof(StaticInfo)));
  // The earlier pointer still holds r1's bytes after replacement, so a caller holding it keeps the
  // old record.
  EXPECT_EQ(0, std::memcmp(first, r1.data(), sizeof(StaticInfo)));
}

// Stamps compare as text up to a NUL. In row one both read "2024" before the NUL, so the entry is
// kept. In row two neither stamp has a NUL and the ninth bytes X and Y differ, so the entry is
// replaced.
TEST_F(StaticCache, StampsAreTextsUpToTheirTerminator) {
  struct Row {
    const char* what;
    const char stamp2[9];
    bool replaced;
  } rows[] = {
      {"equal up to a NUL", {'2', '0', '2', '4', '\0', 'Y', 'Y', 'Y', 'Y'}, false},
      {"differs in the ninth byte", {'2', '0', '2', '4', '0', '6', '1', '1', 'Y'}, true},
  };
  const char stamp1[9] = {'2', '0', '2', '4', '\0', 'X', 'X', 'X', 'X'};
  const char full1[9] = {'2', '0', '2', '4', '0', '6', '1', '1', 'X'};
  for (const Row& r : rows) {
    // Each row uses its own code, so row one's cached entry cannot affect row two.
    const char* code = r.replaced ? "600002" : "600001";
    Bytes a = Static(code, "", 1.0, 1);
    Bytes b = Static(code, "", 2.0, 2);
    // The stamp is built empty, then overwritten with the raw nine bytes.
    std::memcpy(reinterpret_cast<StaticInfo*>(a.data())->m_stamp, r.replaced ? full1 : stamp1, 9);
    std::memcpy(reinterpret_cast<StaticInfo*>(b.data())->m_stamp, r.stamp2, 9);
    Feed(a);
    const StaticInfo* first = Query(code);
    Feed(b);
    EXPECT_EQ(r.replaced, first != Query(code)) << r.what;
  }
}

TEST_F(StaticCache, CodesAreComparedByteForByte) {
  Feed(Static("600488", "1", 1.0));
  // A trailing space makes a distinct key, and a five-character prefix matches nothing.
  Feed(Static("600488 ", "1", 2.0));
  ASSERT_NE(nullptr, Query("600488"));
  ASSERT_NE(nullptr, Query("600488 "));
  EXPECT_NE(Query("600488"), Query("600488 "));
  EXPECT_EQ(nullptr, Query("60048"));
  // A code that fills its nine bytes has no terminator; its key is the nine bytes.
  Bytes nine = Static("123456789", "1", 3.0);
  Feed(nine);
  ASSERT_NE(nullptr, Query("123456789"));
  EXPECT_EQ(3.0, Query("123456789")->m_value1);
}

TEST_F(StaticCache, ARecordCutShortIsNeitherCachedNorDelivered) {
  // One byte short of sizeof(StaticInfo), the record reaches neither the cache nor the callback.
  Feed(Static("600488", "1", 1.0), sizeof(StaticInfo) - 1);
  EXPECT_EQ(nullptr, Query("600488"));
  EXPECT_EQ(0u, m_rec.Count());
}

TEST_F(StaticCache, TheWholeMapWalksInCodeOrder) {
  for (const char* code : {"600003", "000001", "600001"}) Feed(Static(code, "1", 1.0));
  std::vector<std::string> keys;
  // Keys come back in byte order ("000001", "600001", "600003") whatever order the records were
  // fed in.
  for (auto& kv : *QueryAllStatic()) keys.push_back(kv.first);
  EXPECT_EQ((std::vector<std::string>{"000001", "600001", "600003"}), keys);
}

}  // namespace
