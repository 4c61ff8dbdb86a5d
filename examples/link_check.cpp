// An application that sees only the public header and links only one of the two libraries
// (the static archive or the shared library): it must compile, create the API object, use the
// callback interfaces' default handlers and read the version record. Exit status 0 on success.
#include <cstdio>
#include <cstring>

#include "vorq_md_api.h"

namespace {

// Overrides one callback; the others come from the public header.
class AppSse : public VorqMdSseSpi {
 public:
  void onTickMergeSse(TickMergeSse*) override {}
};

}  // namespace

int main() {
  VorqMd* md = VorqMd::CreatInstance();
  if (md == nullptr) {
    puts("CreatInstance gave null");
    return 1;
  }

  _Version version;
  std::memset(&version, 0xFF, sizeof(version));
  md->GetVersion(&version);
  _Version expected;
  std::memset(&expected, 0, sizeof(expected));
  std::memcpy(expected.m_projectVer, "2.2.8", 5);
  std::memcpy(expected.m_sseStructVer, "1.4", 3);
  std::memcpy(expected.m_szeStructVer, "1.4", 3);
  if (std::memcmp(&version, &expected, sizeof(version)) != 0) {
    printf("unexpected version record: \"%.16s\" \"%.16s\" \"%.16s\"\n", version.m_projectVer,
           version.m_sseStructVer, version.m_szeStructVer);
    return 1;
  }

  AppSse sse;
  VorqMdSzseSpi szse;
  md->RegisterSseSpi(&sse);
  md->RegisterSzseSpi(&szse);
  sse.onIndexSse(nullptr);
  szse.onOrderSz(nullptr);

  printf("library %s, SSE layout %s, SZSE layout %s\n", version.m_projectVer,
         version.m_sseStructVer, version.m_szeStructVer);
  delete md;
  return 0;
}
