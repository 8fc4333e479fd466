#pragma once

// Runs helper programs (ffprobe, sox, paplay, ...) without a shell: the arguments go to the
// program as they are.

#include <sys/types.h>

#include <string>
#include <vector>

namespace plim::test {

struct ProcessOutput {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs a program to its end and returns what it wrote.
ProcessOutput run(const std::vector<std::string>& argv);

// A program running beside the test; stopped (by its own PID) when this goes away.
class Background {
public:
    explicit Background(const std::vector<std::string>& argv);
    ~Background();
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    bool started() const { return pid_ > 0; }
    // True once the program has ended; `exitCode` then holds its status.
    bool finished();
    int exitCode() const { return exitCode_; }

private:
    pid_t pid_ = -1;
    int exitCode_ = -1;
};

}  // namespace plim::test
