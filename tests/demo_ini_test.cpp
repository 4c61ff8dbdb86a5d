// The demo's INI parser: what a file reads as, what it writes back as, lookups.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "ConfigFile"
#include "demo_test_util.h"

namespace {

// Reads `text` into `ini` through `operator<<`, then returns what `operator>>` writes back; the
// caller's `ini` keeps the parsed sections so a test can inspect them afterwards.
std::string Parse(const std::string& text, xini_file_t& ini) {
  std::istringstream in(text);
  ini << in;
  std::ostringstream out;
  ini >> out;
  return out.str();
}

// Same as Parse, but on a fresh `xini_file_t`, so every case starts with no sections and no
// changed flag.
std::string RoundTrip(const std::string& text) {
  xini_file_t ini;
  return Parse(text, ini);
}

struct RoundTripCase {
  const char* name;
  const char* in;
  const char* out;
};

// Each row gives an input text and the exact text the parser writes back for it; a row that
// changes nothing has `in` equal to `out`.
const RoundTripCase kRoundTrips[] = {
    {"plain file comes back as it was", "[common]\nchannel_num=2\nenable_sse=1\n",
     "[common]\nchannel_num=2\nenable_sse=1\n"},
    {"first '=' splits, comment cut, both sides trimmed", "[a]\n  key  =  a = b   # note\n",
     "[a]\nkey=a = b\n"},
    {"sections without a blank line get one between them", "[a]\nx=1\n[b]\ny=2\n",
     "[a]\nx=1\n\n[b]\ny=2\n"},
    {"sections ending with a blank line get no extra one", "[a]\nx=1\n\n[b]\ny=2\n\n",
     "[a]\nx=1\n\n[b]\ny=2\n\n"},
    {"comment block after a blank line moves to the next header",
     "[a]\nx=1\n\n# about b\n[b]\ny=2\n", "[a]\nx=1\n\n# about b\n[b]\ny=2\n"},
    {"comment block under a key stays with its section", "[a]\nx=1\n# end of a\n[b]\ny=2\n",
     "[a]\nx=1\n# end of a\n\n[b]\ny=2\n"},
    {"comments at the top stay before the first header", "# top\n\n[a]\nx=1\n",
     "# top\n\n[a]\nx=1\n"},
    {"keys before the first header are written without a header", "k=v\n[a]\nx=1\n",
     "k=v\n\n[a]\nx=1\n"},
    {"lines of no known form are dropped", "[a]\nno equals sign\n=value\n[broken\nx=1\n",
     "[a]\nx=1\n"},
    {"'[' line holding '=' is a key", "[a]\n[x=1\n", "[a]\n[x=1\n"},
    {"first of two equal keys wins, whatever the case", "[a]\nKEY=first\nkey=second\n",
     "[a]\nKEY=first\n"},
    {"repeated header merges into the earlier section",
     "[a]\nx=1\n[b]\ny=2\n[a]\nz=3\nx=9\n", "[a]\nx=1\n\nz=3\n\n[b]\ny=2\n"},
    {"header repeated right away changes nothing", "[a]\nx=1\n[A]\ny=2\n", "[a]\nx=1\ny=2\n"},
    {"last line without a line feed is read", "[a]\nx=1", "[a]\nx=1\n"},
    {"blanks inside the brackets are not part of the name", "[ common ]\nx=1\n",
     "[common]\nx=1\n"},
    {"only the brackets at the ends are removed", "[[a]b]]\nx=1\n", "[a]b]\nx=1\n"},
    {"name ending with ']' is written with blanks inside the brackets", "[] ] ]\nx=1\n",
     "[ ] ] ]\nx=1\n"},
    {"name beginning with '[' is written with blanks inside the brackets", "[ [a ]\nx=1\n",
     "[ [a ]\nx=1\n"},
    {"pair that would read as a header gets a '#' at its end", "[a]\n[k=v] # c\n",
     "[a]\n[k=v]#\n"},
    {"carriage returns are white space", "[a]\r\nx = 1\r\n\r\n# c\r\n", "[a]\nx=1\n\n# c\n"},
    {"empty input writes nothing", "", ""},
};

TEST(DemoIni, GoldenRoundTrips) {
  for (const RoundTripCase& c : kRoundTrips) {
    EXPECT_EQ(c.out, RoundTrip(c.in)) << c.name;
  }
}

// Writing is a fixed point: even where the first pass changed the text (a blank line added, a '#'
// appended, a header respaced), reading that output again writes it unchanged.
TEST(DemoIni, WrittenFileReadsBackTheSame) {
  for (const RoundTripCase& c : kRoundTrips) {
    std::string once = RoundTrip(c.in);
    EXPECT_EQ(once, RoundTrip(once)) << c.name;
  }
}

TEST(DemoIni, WrittenFileKeepsItsSectionsKeysAndValues) {
  xini_file_t first;
  // Mixes every awkward form: a header whose name ends in ']', one starting with '[', a '[' line
  // holding '=' that is a key, and a value of ']' that must not read back as a header.
  std::string once = Parse("[] ] ]\nx=1\n[ [a ]\n[k=v] #\n[k]= ] #\n[ ] ]\ny=]\n", first);
  xini_file_t second;
  EXPECT_EQ(once, Parse(once, second));
  ASSERT_EQ(first.m_sections.size(), second.m_sections.size());
  // Expected section names in order; the list starts with the unnamed section ahead of the first
  // header, then "[] ] ]" trimmed to "] ]", "[ [a ]" to "[a", "[ ] ]" to "]".
  std::vector<std::string> names = {"", "] ]", "[a", "]"};
  auto s1 = first.m_sections.begin();
  auto s2 = second.m_sections.begin();
  for (const std::string& name : names) {
    EXPECT_EQ(name, (*s1)->m_name);
    EXPECT_EQ(name, (*s2)->m_name);
    ++s1;
    ++s2;
  }
  // Lookups strip brackets at the ends as headers do.
  EXPECT_EQ("v]", first["[ [a ]"]["[k"].m_value);
  EXPECT_EQ("v]", second["[ [a ]"]["[k"].m_value);
  // Key lookups keep their brackets: "[k]" and "[k" are separate keys, read from "[k]= ] #" and
  // "[k=v] #" respectively.
  EXPECT_EQ("]", second["[ [a ]"]["[k]"].m_value);
  EXPECT_EQ("]", second["[ ] ]"]["y"].m_value);
}

TEST(DemoIni, CommentBlockBelongsToTheSectionAfterIt) {
  xini_file_t ini;
  Parse("[a]\nx=1\n\n# about b\n[b]\ny=2\n", ini);
  xini_section_t& b = ini["b"];
  // Three nodes: the comment block that stood before the header, the section's own header node,
  // then y=2.
  ASSERT_EQ(3u, b.m_nodes.size());
  EXPECT_EQ(uint32_t(XINI_NTYPE_COMMENT), b.m_nodes.front()->m_kind);
  EXPECT_EQ(&b, *std::next(b.m_nodes.begin()));
  // Every node's owner is the file.
  for (xini_node_t* n : b.m_nodes) EXPECT_EQ(&ini, n->m_owner);
}

// The header and key keep the case they were written in; lookups find them in any case and with
// blanks or brackets around the name.
TEST(DemoIni, LookupsIgnoreCaseAndDoNotMarkTheFileChanged) {
  demotest::ScratchDir dir;
  demotest::WriteFile("md.conf", "[Common]\nChannel_Num = 2\n\n# trailing\n");
  xini_file_t ini("md.conf");
  EXPECT_FALSE(ini.is_dirty());
  EXPECT_EQ("2", ini["common"]["channel_num"].m_value);
  EXPECT_EQ("2", ini["COMMON"]["CHANNEL_NUM"].m_value);
  EXPECT_EQ("2", ini[" [common] "]["  channel_num "].m_value);
  // Absent keys and sections read as empty and are created, without marking the file.
  EXPECT_EQ("", ini["common"]["enable_sse"].m_value);
  EXPECT_EQ("", ini["auth_info"]["username"].m_value);
  EXPECT_FALSE(ini.is_dirty());
  std::ostringstream out;
  ini >> out;
  // The created key lands at the end of its section, after the trailing comment, and the new
  // section is written after all others, though the file was never marked changed.
  EXPECT_EQ("[Common]\nChannel_Num=2\n\n# trailing\nenable_sse=\n\n[auth_info]\nusername=\n",
            out.str());
}

// Keys that precede every header live in the unnamed section and are not visible from a named one.
TEST(DemoIni, KeysBeforeTheFirstHeaderAreFoundThroughTheEmptyName) {
  xini_file_t ini;
  Parse("top=1\n[a]\nx=2\n", ini);
  EXPECT_EQ("1", ini[""]["top"].m_value);
  EXPECT_EQ("", ini["a"]["top"].m_value);
}

// Only lines the parser stores set the changed flag; a blank line counts as stored, a line of no
// known form does not.
TEST(DemoIni, OnlyStoredLinesMarkTheFileChanged) {
  struct Case {
    const char* name;
    const char* in;
    bool dirty;
  } cases[] = {
      {"dropped line", "no equals\n", false},
      {"blank line", "\n", true},
      {"comment", "# c\n", true},
      {"key", "k=v\n", true},
      {"header", "[a]\n", true},
  };
  for (const Case& c : cases) {
    xini_file_t ini;
    std::istringstream in(c.in);
    ini << in;
    EXPECT_EQ(c.dirty, ini.is_dirty()) << c.name;
  }
}

// A node's changed flag is its owning file's flag, so setting it on a key shows on the file and on
// the section.
TEST(DemoIni, NodesReportTheFilesChangedFlag) {
  xini_file_t ini;
  xini_keyvalue_t& kv = ini["a"]["k"];
  EXPECT_FALSE(kv.is_dirty());
  kv.set_dirty(true);
  EXPECT_TRUE(ini.is_dirty());
  EXPECT_TRUE(ini["a"].is_dirty());
}

// Lookups create nodes but leave the file unchanged, so releasing it does not rewrite the file and
// its blanks, comment and spacing survive byte for byte.
TEST(DemoIni, ReadOnlyUseNeverWritesTheFileBack) {
  demotest::ScratchDir dir;
  const std::string text = "[ common ]\n  channel_num = 2   # two\n\n\n";
  demotest::WriteFile("md.conf", text);
  {
    xini_file_t ini("md.conf");
    ini["common"]["channel_num"];
    ini["channel1"]["mcast_ip"];
  }
  EXPECT_EQ(text, demotest::ReadFile("md.conf"));
}

// Releasing a loaded file that was changed writes it back to its own path, in the normalized form.
TEST(DemoIni, ChangedFileIsWrittenBackOnRelease) {
  demotest::ScratchDir dir;
  demotest::WriteFile("md.conf", "[a]\nx=1\n");
  {
    xini_file_t ini("md.conf");
    std::istringstream more("[b]\ny=2\n");
    ini << more;
    EXPECT_TRUE(ini.is_dirty());
  }
  EXPECT_EQ("[a]\nx=1\n\n[b]\ny=2\n", demotest::ReadFile("md.conf"));
}

// A file that cannot be opened leaves no path behind, so dump has nowhere to write and returns
// false.
TEST(DemoIni, MissingFileLeavesTheConfigurationEmpty) {
  demotest::ScratchDir dir;
  xini_file_t ini("no_such.conf");
  EXPECT_TRUE(ini.m_sections.empty());
  EXPECT_TRUE(ini.m_path.empty());
  EXPECT_FALSE(ini.dump("out.conf"));
  EXPECT_EQ("", ini["common"]["channel_num"].m_value);
}

TEST(DemoIni, DumpWritesTheFileElsewhere) {
  demotest::ScratchDir dir;
  demotest::WriteFile("md.conf", "[a]\nx = 1\n");
  xini_file_t ini("md.conf");
  // An empty path and a path inside a missing directory both fail; only a writable target
  // succeeds.
  EXPECT_FALSE(ini.dump(""));
  EXPECT_TRUE(ini.dump("copy.conf"));
  EXPECT_EQ("[a]\nx=1\n", demotest::ReadFile("copy.conf"));
  EXPECT_FALSE(ini.dump("no_such_dir/copy.conf"));
}

// The new key goes after the section's last lines (comment and blank), and a blank line is still
// written before the next header.
TEST(DemoIni, MissingKeyIsAppendedAfterTrailingLines) {
  xini_file_t ini;
  Parse("[a]\nx=1\n# c\n\n[b]\n", ini);
  ini["a"]["new"];
  std::ostringstream out;
  ini >> out;
  EXPECT_EQ("[a]\nx=1\n# c\n\nnew=\n\n[b]\n", out.str());
}

// Section or key names holding line breaks fail the single-line assertion; empty, all-blank or
// '='-led key names yield no key node and fail that assertion.
TEST(DemoIniDeathTest, MisuseStopsWithAnAssertionNamingTheHeader) {
  xini_file_t ini;
  EXPECT_DEATH(ini["a\nb"], "ConfigFile.*xstr_is_single_line\\(xstr_sect\\)");
  EXPECT_DEATH(ini["a"]["k\r"], "ConfigFile.*xstr_is_single_line\\(xstr_key\\)");
  EXPECT_DEATH(ini["a"][""], "ConfigFile.*nullptr != xknode_ptr");
  EXPECT_DEATH(ini["a"][" \t "], "ConfigFile.*nullptr != xknode_ptr");
  EXPECT_DEATH(ini["a"]["=k"], "ConfigFile.*nullptr != xknode_ptr");
}

}  // namespace
