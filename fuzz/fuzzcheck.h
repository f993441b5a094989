#pragma once

#include <cstdio>
#include <cstdlib>

// Stops the fuzzer with the broken invariant named; libFuzzer then saves the
// input that broke it as a crash artifact.
#define FUZZ_CHECK(cond)                                                                \
  do {                                                                                  \
    if (!(cond)) {                                                                      \
      std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                     \
    }                                                                                   \
  } while (0)

// For an exception that no documented path raises.
#define FUZZ_UNEXPECTED(e)                                                                     \
  do {                                                                                         \
    std::fprintf(stderr, "%s:%d: unexpected exception: %s\n", __FILE__, __LINE__, (e).what()); \
    std::abort();                                                                              \
  } while (0)
