#pragma once

#include <cstdio>
#include <cstdlib>

// A property the target checks: a failure aborts, which libFuzzer and the replay both report
// as a crash on the input at hand.
#define FUZZ_CHECK(condition)                                                                  \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (false)
