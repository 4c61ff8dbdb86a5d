// The API object's only implementation: a table of channel receivers. Everything it configures
// beyond that table is process-wide (callback objects, login flag, group keys).
#ifndef VORQ_MD_IMP_H
#define VORQ_MD_IMP_H

#include <cstdint>
#include <set>
#include <string>

#include "vorq_md_api.h"

class McastReceiver;

class VorqMdImp : public VorqMd {
 public:
  VorqMdImp() = default;
  ~VorqMdImp() override {}

  void GetVersion(_Version* version) override;
  bool Login(LoginReq* req, LoginRsp* rsp, MulticastAddr** addrs) override;
  int Init(_MdParam* params, int count) override;
  void RegisterSseSpi(VorqMdSseSpi* spi) override;
  void RegisterSzseSpi(VorqMdSzseSpi* spi) override;
  int Start() override;
  StaticInfo* QueryStatic(char const* securityId) override;
  int Stop() override;
  int Init(_MdParam** params, int count) override;

  // Receivers that Start and Stop act on: the first m_receiverCount entries.
  McastReceiver** m_receivers = nullptr;
  int m_receiverCount = 0;
};

// The key of a group as the receivers read it: the parsed address and the port, so that two
// spellings of one address ("239.1.1.1", "239.1.1.01") are one group. `ip` is a group text
// that Init has accepted (an address inet_aton reads, nothing after it).
uint64_t GroupKey(const char* ip, unsigned short port);
// The group of a key as "a.b.c.d:port" (the address in its plain dotted form).
std::string GroupText(uint64_t key);

// True (and the key is entered into `keys`) when the group is not in `keys` yet. Init checks
// against a copy of the process-wide key set and installs the copy only when it succeeds.
bool AddrCheck(std::set<uint64_t>& keys, uint64_t key);

// True when VORQ_MD_DISABLE_AUTH is exactly "1".
bool AuthDisabled();

#endif  // VORQ_MD_IMP_H
