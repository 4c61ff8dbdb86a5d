// An application that sees only the public header and links only one of the two libraries
// (the static archive or the shared library): it must compile, create the API object, use the
// callback interfaces' default handlers, read the version record and use the direct entries
// (dispatch, static-information cache, SZSE conversion). Exit status 0 on success.
#include <cstdio>
#include <cstring>

#include "vorq_md_api.h"

namespace {

// Overrides two callbacks; the others come from the public header.
class AppSse : public VorqMdSseSpi {
 public:
  void onTickMergeSse(TickMergeSse*) override {}
  void onStaticInfoSse(StaticInfo* r) override { m_static = r; }
  StaticInfo* m_static = nullptr;
};

// A static-information payload run through the dispatch reaches the callback and the cache;
// an SZSE snapshot converts into a tree snapshot. 0, or 1 after a line saying what failed.
int UseDirectEntries(VorqMd* md, AppSse* sse) {
  StaticInfo info;
  std::memset(&info, 0, sizeof(info));
  info.m_msgType = VORQ_SSE_STATIC_INFO;
  info.m_marketType = VORQ_MARKET_SSE_L2;
  std::memcpy(info.m_securityId, "600488", 6);
  info.m_value1 = 12.5;
  HandleSsePkt(reinterpret_cast<unsigned char*>(&info), int(sizeof(info)), nullptr, nullptr);
  StaticInfoMap* all = QueryAllStatic();
  StaticInfoMap::const_iterator it = all->find("600488");
  if (sse->m_static != &info || all->size() != 1 || it == all->end() ||
      it->second != md->QueryStatic("600488") || it->second->m_value1 != 12.5) {
    puts("HandleSsePkt did not reach the callback and the static-information cache");
    return 1;
  }
  MarketDataSnapshotSz snap;
  std::memset(&snap, 0, sizeof(snap));
  std::memcpy(snap.m_securityId, "000001", 6);
  snap.m_lastPrice = 123400;
  MarketDataTreeSnapSz tree;
  std::memset(&tree, 0xFF, sizeof(tree));
  convert_szse(&tree, &snap);
  if (tree.m_msgType != 16 || tree.m_lossFlag != 1 || tree.m_lastPrice != 123400 ||
      std::strcmp(tree.m_securityId, "000001") != 0) {
    puts("convert_szse did not fill the tree snapshot");
    return 1;
  }
  return 0;
}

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
  if (UseDirectEntries(md, &sse) != 0) return 1;

  printf("library %s, SSE layout %s, SZSE layout %s\n", version.m_projectVer,
         version.m_sseStructVer, version.m_szeStructVer);
  delete md;
  return 0;
}
