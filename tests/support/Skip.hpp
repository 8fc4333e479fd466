#pragma once

// Tests that need a service of the desktop session (scripts/desktop-session) are skipped in a
// plain ctest run on a developer's machine. Under CI the session is always started for them, so
// there a missing service is a fault of the set-up and must not pass as a skip.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace plim::test {

inline bool underCI() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string_view(ci) == "true";
}

}  // namespace plim::test

// Skips the test (fails it under CI) unless `condition` holds; `reason` says what is missing.
#define PLIM_SKIP_UNLESS(condition, reason) \
    do {                                    \
        if (!(condition)) {                 \
            if (::plim::test::underCI()) {  \
                GTEST_FAIL() << (reason);   \
            } else {                        \
                GTEST_SKIP() << (reason);   \
            }                               \
        }                                   \
    } while (false)
