// The two fixed forms in which set-up failures are reported on standard error:
//   TRY, for a call whose negative result means failure:
//     "ERROR: TRY(<call>) failed\n" "ERROR: at <file>:<line>\n" "ERROR: rc=<rc> errno=<e> (<text>)\n"
//   TEST, for a condition that must hold:
//     "ERROR: TEST(<condition>) failed\n" "ERROR: at <file>:<line>\n"
// The caller then gives up with its own failure result; the process goes on.
#ifndef VORQ_UTILS_CHECK_H
#define VORQ_UTILS_CHECK_H

#include <errno.h>

namespace vorq {

void reportTryFailure(const char* call, const char* file, int line, int rc, int err);
void reportTestFailure(const char* condition, const char* file, int line);

}  // namespace vorq

// Evaluates `call` (an int expression) once and yields its result, after the TRY lines when it
// is negative. `text` is the call as the message shows it.
#define VORQ_TRY_TEXT(file, text, call)                                      \
  __extension__({                                                             \
    int vorq_rc_ = (call);                                                    \
    if (vorq_rc_ < 0) vorq::reportTryFailure(text, file, __LINE__, vorq_rc_, errno); \
    vorq_rc_;                                                                 \
  })
#define VORQ_TRY(file, call) VORQ_TRY_TEXT(file, #call, call)

// Yields the truth of `cond`, after the TEST lines when it is false.
#define VORQ_TEST_TEXT(file, text, cond)                                \
  __extension__({                                                        \
    bool vorq_ok_ = (cond);                                              \
    if (!vorq_ok_) vorq::reportTestFailure(text, file, __LINE__);        \
    vorq_ok_;                                                            \
  })
#define VORQ_TEST(file, cond) VORQ_TEST_TEXT(file, #cond, cond)

#endif  // VORQ_UTILS_CHECK_H
