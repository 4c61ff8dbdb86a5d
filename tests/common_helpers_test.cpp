// The common helpers: the security-code matcher and integer key, the subscription-file reader
// and CPU pinning. The multicast socket helper joins groups and is in
// netns_common_helpers_test.cpp.
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "vorq_md_common.h"

namespace {

struct MatchCase {
  const char* name;
  const char* code;
  const char* pattern;
  bool expected;
};

const MatchCase kMatchCases[] = {
    {"trailing star", "600000", "6*", true},
    {"question mark is one character", "600000", "6?0000", true},
    {"pattern shorter than code", "600000", "60000", false},
    {"star alone", "600000", "*", true},
    {"leading star", "6001", "*01", true},
    {"empty pattern", "600000", "", false},
    {"both empty", "", "", true},
    {"empty code, star", "", "*", true},
    {"null code", nullptr, "*", false},
    {"null pattern", "600000", nullptr, false},
    {"pattern longer than code", "6000", "60000", false},
    {"question mark needs a character", "600", "600?", false},
    {"star retried after a partial match", "6006", "*06", true},
    {"star in the middle", "600519", "6*19", true},
    {"star in the middle, tail differs", "600518", "6*19", false},
    {"consecutive stars", "600000", "6**0", true},
    {"trailing stars on an ended code", "600", "600**", true},
};

}  // namespace

TEST(IsMatchSse, TableOfCodesAndPatterns) {
  for (const MatchCase& c : kMatchCases) {
    EXPECT_EQ(c.expected, isMatchSse(c.code, c.pattern)) << c.name;
  }
}

TEST(GetIntId, DecimalCodesWithinTheirNineBytes) {
  EXPECT_EQ(600000u, get_int_id("600000"));
  EXPECT_EQ(1u, get_int_id("000001"));
  EXPECT_EQ(0u, get_int_id(""));

  // A code that fills the record's 9-byte field has no terminator: it is read within its
  // 9 bytes, whatever follows. The exact-size heap block makes an overread visible to ASan.
  std::unique_ptr<char[]> exact(new char[9]);
  std::memcpy(exact.get(), "123456789", 9);
  EXPECT_EQ(123456789u, get_int_id(exact.get()));
  char field[16];
  std::memcpy(field, "1234567897777777", 16);
  EXPECT_EQ(123456789u, get_int_id(field));
}

struct LineCase {
  const char* name;
  const char* line;
  int expected;
  const char* inserted;  // the pattern added to the set, or null for none
};

const LineCase kLineCases[] = {
    {"code", "600000,\n", 0, "600000"},
    {"code with star", "000*,\n", 0, "000*"},
    {"all", "all,\n", 1, nullptr},
    {"empty pattern", ",\n", 0, ""},
    {"ten bytes with the newline", "12345678,\n", 0, "12345678"},
    {"eleven bytes", "123456789,\n", -1, nullptr},
    {"ten digits", "1234567890,\n", -1, nullptr},
    {"two stars", "60**,\n", -1, nullptr},
    {"two stars after the comma", "6000,**\n", -1, nullptr},
    {"no comma", "600000\n", -1, nullptr},
    {"letter", "60a000,\n", -1, nullptr},
    {"one byte", ",", -1, nullptr},
    {"two bytes without a newline", "6,", 0, "6"},
    {"text after the comma is ignored", "600000,ab\n", 0, "600000"},
    {"all with more before the comma", "all2,\n", -1, nullptr},
    {"space", " 60000,\n", -1, nullptr},
};

TEST(LoadSecurityToSet, TableOfLines) {
  for (const LineCase& c : kLineCases) {
    SCOPED_TRACE(c.name);
    std::set<std::string> set;
    EXPECT_EQ(c.expected, LoadSecurityToSet(c.line, set));
    std::set<std::string> expected;
    if (c.inserted) expected.insert(c.inserted);
    EXPECT_EQ(expected, set);
  }
}

namespace {

// A file with the given content, removed when the object goes.
class TempFile {
 public:
  explicit TempFile(const std::string& content) {
    const char* dir = std::getenv("TMPDIR");
    m_path = std::string(dir && *dir ? dir : "/tmp") + "/vorq_subscribe_XXXXXX";
    int fd = mkstemp(&m_path[0]);
    if (fd < 0) return;
    ssize_t n = write(fd, content.data(), content.size());
    m_ok = n == ssize_t(content.size());
    close(fd);
  }
  ~TempFile() { unlink(m_path.c_str()); }
  const std::string& path() const { return m_path; }
  bool ok() const { return m_ok; }

 private:
  std::string m_path;
  bool m_ok = false;
};

struct FileCase {
  const char* name;
  std::string content;
  std::set<std::string> before;  // what the set holds when the file is read
  int expected;
  std::set<std::string> after;
};

}  // namespace

TEST(GetSubscribeSet, TableOfFiles) {
  const FileCase cases[] = {
      {"comment and two patterns", "# subscribed securities\n600000,\n000*,\n", {}, 0,
       {"600000", "000*"}},
      {"all after a pattern stops the reading", "600000,\nall,\n300*,\n", {}, 1, {"600000"}},
      {"refused lines", "1234567890,\n60**,\n600000\n60a000,\n", {}, 0, {}},
      {"patterns are added to what the set holds", "600000,\n", {"000001"}, 0,
       {"000001", "600000"}},
      {"empty file", "", {}, 0, {}},
      {"last line without a newline", "600000,\n600001,", {}, 0, {"600000", "600001"}},
      // A line is what one read of at most 1023 bytes gives: the rest of a longer line is
      // read as a line of its own.
      {"long line read in pieces", std::string(1023, 'x') + "000001,\n", {}, 0, {"000001"}},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempFile file(c.content);
    ASSERT_TRUE(file.ok());
    std::set<std::string> set = c.before;
    EXPECT_EQ(c.expected, GetSubscribeSet(set, file.path()));
    EXPECT_EQ(c.after, set);
  }
}

TEST(GetSubscribeSet, MissingOrEmptyPathFails) {
  std::set<std::string> set;
  EXPECT_EQ(-1, GetSubscribeSet(set, "/nonexistent/vorq_subscribe_missing"));
  EXPECT_EQ(-1, GetSubscribeSet(set, ""));
  EXPECT_TRUE(set.empty());
}

namespace {

// What BindCpu does to a fresh thread: its CPU set afterwards and what it printed.
struct BindResult {
  cpu_set_t before, after;
  std::string out;
};

BindResult BindOnNewThread(int cpu) {
  BindResult r;
  testing::internal::CaptureStdout();
  std::thread t([&] {
    sched_getaffinity(0, sizeof(r.before), &r.before);
    BindCpu(cpu);
    sched_getaffinity(0, sizeof(r.after), &r.after);
  });
  t.join();
  r.out = testing::internal::GetCapturedStdout();
  return r;
}

}  // namespace

TEST(BindCpu, NegativeNumberDoesNothing) {
  BindResult r = BindOnNewThread(-1);
  EXPECT_TRUE(CPU_EQUAL(&r.before, &r.after));
  EXPECT_EQ("", r.out);
}

TEST(BindCpu, CpuTheSystemDoesNotHaveIsReportedAndLeavesTheThreadUnpinned) {
  int configured = int(sysconf(_SC_NPROCESSORS_CONF));
  BindResult r = BindOnNewThread(configured);
  EXPECT_TRUE(CPU_EQUAL(&r.before, &r.after));
  EXPECT_EQ("cpu id " + std::to_string(configured) + " not exist\n", r.out);
}

TEST(BindCpu, PinsTheCallingThreadOnly) {
  cpu_set_t allowed;
  ASSERT_EQ(0, sched_getaffinity(0, sizeof(allowed), &allowed));
  int cpu = -1;  // the highest CPU this process may use
  for (int i = 0; i < CPU_SETSIZE; ++i) {
    if (CPU_ISSET(i, &allowed)) cpu = i;
  }
  ASSERT_GE(cpu, 0);
  BindResult r = BindOnNewThread(cpu);
  EXPECT_EQ("", r.out);
  EXPECT_EQ(1, CPU_COUNT(&r.after));
  EXPECT_TRUE(CPU_ISSET(cpu, &r.after));
  cpu_set_t mine;
  ASSERT_EQ(0, sched_getaffinity(0, sizeof(mine), &mine));
  EXPECT_TRUE(CPU_EQUAL(&allowed, &mine));
}
