// VORQ_SANITIZED is defined in a build under AddressSanitizer or ThreadSanitizer (GCC and
// clang alike), for the tests whose set-up a sanitizer's runtime does not allow.
#ifndef VORQ_TESTS_SUPPORT_SANITIZED_H
#define VORQ_TESTS_SUPPORT_SANITIZED_H

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VORQ_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VORQ_SANITIZED 1
#endif
#endif

#endif  // VORQ_TESTS_SUPPORT_SANITIZED_H
