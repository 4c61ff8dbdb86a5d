// The demo's INI parser on arbitrary input: loading, writing and the lookups that start-up makes
// must neither crash nor read out of bounds, lookups never mark the file changed, and a written
// file reads back to what was written: parse, write, parse again and write again give the same
// text twice and two trees with the same sections, keys and values in the same order.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "../demo/include/ConfigFile"

namespace {

std::string Write(const xini_file_t& ini) {
  std::ostringstream out;
  ini >> out;
  return out.str();
}

void Read(xini_file_t& ini, const std::string& text) {
  std::istringstream in(text);
  ini << in;
}

void Check(bool ok) {
  if (!ok) std::abort();
}

// What a tree holds, blank lines aside: every section's name with its keys and values in
// order, and every header, comment and key/value line in the order the writer puts them out.
// The writer adds blank lines between sections, and a comment block that ends one section
// may open the next when read again; neither changes what is compared here.
struct Content {
  std::vector<std::string> sections;  // per section: name, then key '\n' value per key
  std::vector<std::string> lines;     // kind letter and text, in writing order

  bool operator==(const Content& o) const { return sections == o.sections && lines == o.lines; }
};

Content ContentOf(const xini_file_t& ini) {
  Content c;
  for (const xini_section_t* s : ini.m_sections) {
    std::string sect = s->m_name;
    for (const xini_node_t* n : s->m_nodes) {
      switch (n->m_kind) {
        case XINI_NTYPE_KEYVALUE: {
          const xini_keyvalue_t* kv = static_cast<const xini_keyvalue_t*>(n);
          sect += '\0' + kv->m_key + '\n' + kv->m_value;
          c.lines.push_back("k" + kv->m_key + '\n' + kv->m_value);
          break;
        }
        case XINI_NTYPE_COMMENT:
          c.lines.push_back("c" + static_cast<const xini_comment_t*>(n)->m_text);
          break;
        case XINI_NTYPE_SECTION:
          c.lines.push_back("s" + static_cast<const xini_section_t*>(n)->m_name);
          break;
        default:
          break;
      }
    }
    c.sections.push_back(sect);
  }
  return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);

  xini_file_t ini;
  Read(ini, text);
  ini.set_dirty(false);

  // Every stored key is found again by its own name, in any case, with its value; the lookups
  // do not mark the file changed. Keys and names holding a line break cannot be looked up.
  for (xini_section_t* s : ini.m_sections) {
    for (xini_node_t* n : s->m_nodes) {
      if (n->m_kind != XINI_NTYPE_KEYVALUE) continue;
      xini_keyvalue_t* kv = static_cast<xini_keyvalue_t*>(n);
      if (!xstr_is_single_line(kv->m_key)) continue;
      std::string upper = kv->m_key;
      for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
      }
      Check(&(*s)[upper] == kv);
    }
  }
  // The start-up's lookups, which create what is missing.
  const char* keys[] = {"channel_num", "enable_sse", "interface_name", "mcast_port"};
  for (const char* sect : {"common", "auth_info", "channel1", ""}) {
    for (const char* key : keys) (void)ini[sect][key].m_value;
  }
  Check(!ini.is_dirty());

  // Round trip: what was written reads back to the same content and writes the same text.
  std::string once = Write(ini);
  xini_file_t again;
  Read(again, once);
  std::string twice = Write(again);
  Check(once == twice);
  Check(ContentOf(ini) == ContentOf(again));
  again.set_dirty(false);
  return 0;
}
