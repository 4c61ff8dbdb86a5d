// The restore query client: one TCP connection per query, opened by Connect and closed at the
// end of that query, whatever the end.
#ifndef VORQ_RESTORE_IMPL_H
#define VORQ_RESTORE_IMPL_H

#include <netinet/in.h>

#include "vorq_md_restore.h"

class RestoreImpl final : public VorqMdRestoreApi {
 public:
  explicit RestoreImpl(VorqMdRestoreSpi* spi) : m_spi(spi) {}

  int RestoreQuery(const char* url, const _RestoreQueryFeild& query) override;
  // The connected socket, or -1 (after printing why, but for a socket that cannot be made).
  int Connect(const char* url);
  // 0 when the first characters up to a NUL, at most `max`, are 6 or more ASCII letters or
  // digits; -1 otherwise.
  int AccountFormatCheck(const char* text, int max);

  VorqMdRestoreSpi* m_spi;  // the application's, not owned
};

// The IPv4 address of a dotted-quad text: exactly four decimal numbers of at most 255 (leading
// zeros read as decimal), separated by single dots; 255.255.255.255 is refused as the system's
// conversion refuses it. The one conversion the URL check and the connection share, so the
// host that is checked is the host that is connected to.
bool RestoreHostAddress(const char* text, in_addr* out);

#endif  // VORQ_RESTORE_IMPL_H
