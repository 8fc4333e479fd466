#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/Subprocess.hpp"

namespace plim::test {

// A second microphone of the test's own beside the session's "vmic": "plimmic2", known as
// "Second Microphone", a remap of the monitor of a sink of its own ("plimspk2"), so it hears
// only what plays there. Gone with the object.
class SecondMicrophone {
public:
    SecondMicrophone() {
        for (const std::vector<std::string>& load :
             {std::vector<std::string>{"pactl", "load-module", "module-null-sink",
                                       "sink_name=plimspk2"},
              std::vector<std::string>{
                  "pactl", "load-module", "module-remap-source", "master=plimspk2.monitor",
                  "source_name=plimmic2",
                  "source_properties='device.description=\"Second Microphone\"'"}}) {
            const auto loaded = run(load);
            EXPECT_EQ(loaded.exitCode, 0) << loaded.err;
            modules_.insert(modules_.begin(), loaded.out.substr(0, loaded.out.find('\n')));
        }
    }
    ~SecondMicrophone() {
        for (const auto& module : modules_) run({"pactl", "unload-module", module});
    }

private:
    std::vector<std::string> modules_;
};

}  // namespace plim::test
