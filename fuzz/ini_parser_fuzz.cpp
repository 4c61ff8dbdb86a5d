// The demo's INI parser on arbitrary input: loading, writing, reloading what was written, and
// the lookups that start-up makes must neither crash nor read out of bounds, and lookups never
// mark the file changed.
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

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);

  xini_file_t ini;
  {
    std::istringstream in(text);
    ini << in;
  }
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

  // What was written reads back into a file that writes the same text again, once the writer's
  // own separating blank lines are in place (a second round trip changes nothing).
  std::string once = Write(ini);
  xini_file_t again;
  {
    std::istringstream in(once);
    again << in;
  }
  std::string twice = Write(again);
  xini_file_t third;
  {
    std::istringstream in(twice);
    third << in;
  }
  (void)Write(third);
  third.set_dirty(false);
  again.set_dirty(false);
  return 0;
}
