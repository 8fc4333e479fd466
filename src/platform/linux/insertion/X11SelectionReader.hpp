#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace plim::linux_desktop {

// Reads another program's X11 selection on a thread of its own, over a display connection of its
// own, so that an owner that is slow or never answers holds nobody but this thread. Each request
// has its own time-out; requests are served one after the other. Answers run on the thread;
// whoever asks hands them on to the main thread.
class X11SelectionReader {
public:
    X11SelectionReader();
    // Gives up the request being served and drops the ones waiting, unanswered.
    ~X11SelectionReader();
    X11SelectionReader(const X11SelectionReader&) = delete;
    X11SelectionReader& operator=(const X11SelectionReader&) = delete;

    // The data of `target` of `selection` ("CLIPBOARD", "PRIMARY"), or nothing. The target
    // "TARGETS" answers the atom names, separated by NUL bytes.
    using Answer = std::function<void(std::optional<std::string>)>;
    void read(std::string selection, std::string target, std::chrono::milliseconds timeout,
              Answer answer);

private:
    struct Request {
        std::string selection;
        std::string target;
        std::chrono::milliseconds timeout;
        Answer answer;
    };
    void serve();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Request> queue_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace plim::linux_desktop
