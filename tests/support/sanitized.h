#pragma once

// KESTIN_TEST_SANITIZED is defined in a build with the address or the
// undefined-behaviour sanitizer, whose run-time needs descriptors and memory of
// its own: the few tests that take every descriptor or the stack away from
// the program skip there.
#if defined(__SANITIZE_ADDRESS__)
#define KESTIN_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
#define KESTIN_TEST_SANITIZED 1
#endif
#endif
