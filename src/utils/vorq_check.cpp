/*
 * Prints the two standard-error reports behind the TRY and TEST checks; a TRY report also shows
 * the failing call's return code and the text of its errno.
 */
#include "utils/vorq_check.h"

#include <cstdio>
#include <cstring>

namespace vorq {

void reportTryFailure(const char* call, const char* file, int line, int rc, int err) {
  fprintf(stderr, "ERROR: TRY(%s) failed\n", call);
  fprintf(stderr, "ERROR: at %s:%d\n", file, line);
  fprintf(stderr, "ERROR: rc=%d errno=%d (%s)\n", rc, err, strerror(err));
}

void reportTestFailure(const char* condition, const char* file, int line) {
  fprintf(stderr, "ERROR: TEST(%s) failed\n", condition);
  fprintf(stderr, "ERROR: at %s:%d\n", file, line);
}

}  // namespace vorq
