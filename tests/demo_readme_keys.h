// The README's table of the demo's configuration keys, read from the README itself, so that the
// tests hold the demo to what a user reads there.
#ifndef VORQ_TESTS_DEMO_README_KEYS_H
#define VORQ_TESTS_DEMO_README_KEYS_H

#include <sstream>
#include <string>
#include <vector>

#include "demo_test_util.h"

namespace demotest {

struct ReadmeKey {
  std::string section;  // "common", "auth_info" or "channel<N>"
  std::string key;
  std::string kind;  // "integer", "port", "text", "`true`" or "flag" ("text, 63" is "text")
};

// The rows of the table under the header "| section | key | meaning | kind | left out |" in
// README.md at VORQ_README_PATH (empty when the file or the table is missing).
inline std::vector<ReadmeKey> ReadmeConfigKeys() {
  std::vector<ReadmeKey> rows;
#ifdef VORQ_README_PATH
  std::istringstream in(ReadFile(VORQ_README_PATH));
  std::string line;
  bool inTable = false;
  while (std::getline(in, line)) {
    if (line == "| section | key | meaning | kind | left out |") {
      inTable = true;
      std::getline(in, line);  // the |---| row
      continue;
    }
    if (!inTable) continue;
    if (line.empty() || line[0] != '|') break;
    std::vector<std::string> cells;
    std::string::size_type b = 1;
    for (std::string::size_type e; (e = line.find(" |", b)) != std::string::npos; b = e + 2) {
      std::string cell = line.substr(b, e - b);
      cell.erase(0, cell.find_first_not_of(' '));
      cells.push_back(cell);
    }
    if (cells.size() != 5) break;
    auto unquote = [](const std::string& c) {
      return c.size() > 2 && c.front() == '`' && c.back() == '`' ? c.substr(1, c.size() - 2) : c;
    };
    rows.push_back({unquote(cells[0]), unquote(cells[1]), cells[3].substr(0, cells[3].find(','))});
  }
#endif
  return rows;
}

}  // namespace demotest

#endif  // VORQ_TESTS_DEMO_README_KEYS_H
