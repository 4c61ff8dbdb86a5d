// A restore callback object that keeps a copy of every call, for the restore tests and the
// fuzz target's checks.
#ifndef VORQ_TEST_RESTORE_SPI_H
#define VORQ_TEST_RESTORE_SPI_H

#include <string>
#include <vector>

#include "restore/RestoreResponseReader.h"
#include "vorq_md_restore.h"

struct RestoreCall {
  int code;
  std::string data;  // the record, type byte first ("" when data was null)
  bool dataNull;
  int isLast;
};

class RecordingRestoreSpi : public VorqMdRestoreSpi {
 public:
  explicit RecordingRestoreSpi(int market) : m_market(market) {}
  int onRestoreData(int code, char* data, int isLast) override {
    RestoreCall c{code, std::string(), data == nullptr, isLast};
    if (data != nullptr) {
      int body = RestoreBodyLength(static_cast<unsigned char>(data[0]), m_market);
      c.data.assign(data, body < 0 ? 1 : static_cast<std::size_t>(body) + 1);
    }
    m_calls.push_back(c);
    return 0;
  }
  int m_market;
  std::vector<RestoreCall> m_calls;
};

#endif  // VORQ_TEST_RESTORE_SPI_H
