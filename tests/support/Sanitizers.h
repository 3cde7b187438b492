// Which sanitizer the program is built with, under both compilers: GCC defines __SANITIZE_ADDRESS__
// and __SANITIZE_THREAD__, clang 19 answers only through __has_feature. RH_ADDRESS_SANITIZER and
// RH_THREAD_SANITIZER are 1 in such a build and undefined otherwise.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define RH_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RH_ADDRESS_SANITIZER 1
#endif
#endif

#if defined(__SANITIZE_THREAD__)
#define RH_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define RH_THREAD_SANITIZER 1
#endif
#endif
