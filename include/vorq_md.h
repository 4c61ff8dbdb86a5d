// The API object. Calling order: CreatInstance; Login; Init once; RegisterSseSpi and/or
// RegisterSzseSpi; Start; any number of QueryStatic; Stop before the application exits.
// GetVersion may be called at any time.
#ifndef VORQ_MD_H
#define VORQ_MD_H

#include "vorq_md_login.h"
#include "vorq_md_param.h"
#include "vorq_md_spi.h"

class VorqMd {
 public:
  // A new API object; the application owns it. Destroying it releases nothing that Init and
  // Start acquired.
  static VorqMd* CreatInstance();

  // The slot order of these functions is part of the binary interface.
  virtual void GetVersion(_Version* version) = 0;
  // Connects to the auth server and receives the entitled groups into *addrs (the caller frees
  // the array with free()). With VORQ_MD_DISABLE_AUTH exactly "1" it succeeds at once and
  // writes neither *rsp nor *addrs: they keep what the caller put there. A caller that reads
  // the answer as a real login's (m_addrNum records, free(*addrs)) zeroes *rsp and sets *addrs
  // to null before the call.
  // After a success the connection stays open and idle. A failed login closes its connection,
  // keeps no array (*addrs is null) and leaves *rsp with a non-zero m_errCode
  // (VORQ_LOGIN_INCOMPLETE, or the server's refusal), so the same rsp and addrs may be passed
  // to a retry, for example against a backup server.
  virtual bool Login(LoginReq* req, LoginRsp* rsp, MulticastAddr** addrs) = 0;
  // Sets up one receiver per record whose primary group is new to the process. 0 or -1.
  virtual int Init(_MdParam* params, int count) = 0;
  virtual void RegisterSseSpi(VorqMdSseSpi* spi) = 0;
  virtual void RegisterSzseSpi(VorqMdSzseSpi* spi) = 0;
  // Starts the receivers in configuration order. -1 without a login ("Please login first.")
  // or when a channel cannot join its group (kernel socket) or install its adapter filter; the
  // channels after it are not started. A thread that cannot be created gives no -1:
  // - a channel's receive or cache-consumer thread: "[md_vorq_api] Error: create thread for
  //   ... failed. return value: <error number>" on standard error, then the process ends with
  //   exit(-1), status 255 (so does a backup receive thread at a switch, later);
  // - a tick-to-snapshot worker's thread: the std::system_error of its std::thread propagates
  //   out of Start (uncaught, std::terminate aborts the process). The channels before it run
  //   on; that channel is left half started, and Stop must not be called: end the process.
  virtual int Start() = 0;
  // The cached static information of a security, or null; valid until the process ends.
  virtual StaticInfo* QueryStatic(char const* securityId) = 0;
  // Stops the receivers. Before it returns, the datagrams still in a channel's cache ring and
  // the tick records of an open mark-last group have reached their callbacks, and every tick
  // record that reached its callback has been applied by the channel's tick-to-snapshot
  // engine, its tree snapshot delivered. 0.
  virtual int Stop() = 0;
  virtual ~VorqMd() {}
  // As Init above, on copies of the pointed-to records: the caller's records never change.
  virtual int Init(_MdParam** params, int count) = 0;
};

#endif  // VORQ_MD_H
