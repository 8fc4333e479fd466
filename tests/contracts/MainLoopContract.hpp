#pragma once

// What every MainLoop must do, run against the simulated loop and Qt's. Include in one source
// file of a test program, then instantiate with a traits type that has
//   MainLoop& loop();                       the loop under test, made for this test
//   void runFor(Clock::duration);           the loop turns for this long on its clock
//   void stall(Clock::duration);            this much time passes on the loop's clock while the
//                                           main thread is busy elsewhere: nothing runs

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/MainLoop.hpp"

namespace plim::contracts {

template <class Traits>
class MainLoopContract : public ::testing::Test {
protected:
    MainLoop& loop() { return traits.loop(); }
    std::function<void()> note(const std::string& what) {
        return [this, what] { ran.push_back(what); };
    }

    Traits traits;
    std::vector<std::string> ran;
};

TYPED_TEST_SUITE_P(MainLoopContract);

using namespace std::chrono_literals;

TYPED_TEST_P(MainLoopContract, PostedWorkRunsLaterInOrderAlsoFromOtherThreads) {
    this->loop().post(this->note("first"));
    this->loop().post([this] {
        this->ran.push_back("second");
        // Posted while running: after everything already queued.
        this->loop().post(this->note("fourth"));
    });
    this->loop().post(this->note("third"));
    EXPECT_TRUE(this->ran.empty()) << "post never runs the work inside the call";

    const auto mainThread = std::this_thread::get_id();
    std::atomic<bool> ranOnMain{false};
    std::thread other(
        [&] { this->loop().post([&] { ranOnMain = std::this_thread::get_id() == mainThread; }); });
    other.join();

    this->traits.runFor(50ms);
    EXPECT_EQ(this->ran, (std::vector<std::string>{"first", "second", "third", "fourth"}));
    EXPECT_TRUE(ranOnMain) << "work posted from another thread runs on the main thread";
}

TYPED_TEST_P(MainLoopContract, ScheduledCallsRunOnceTheirDelayHasPassedInTimeOrder) {
    // Wide gaps: a real loop on a busy machine may come round late, never early.
    const Clock::time_point start = this->loop().now();
    std::vector<Clock::duration> lateBy;
    this->loop().schedule(600ms, [&] {
        this->ran.push_back("later");
        lateBy.push_back(this->loop().now() - start - 600ms);
    });
    this->loop().schedule(300ms, [&] {
        this->ran.push_back("sooner");
        lateBy.push_back(this->loop().now() - start - 300ms);
    });
    this->loop().schedule(0ms, this->note("now"));
    EXPECT_TRUE(this->ran.empty()) << "schedule never runs the work inside the call";

    this->traits.runFor(50ms);
    EXPECT_EQ(this->ran, std::vector<std::string>{"now"});
    this->traits.runFor(800ms);
    EXPECT_EQ(this->ran, (std::vector<std::string>{"now", "sooner", "later"}));
    for (const auto late : lateBy) EXPECT_GE(late, Clock::duration::zero()) << "ran early";
}

TYPED_TEST_P(MainLoopContract, ACancelledCallNeverRunsAndCancellingAgainOrLateDoesNothing) {
    auto cancelled = this->loop().schedule(20ms, this->note("cancelled"));
    auto kept = this->loop().schedule(20ms, this->note("kept"));
    cancelled->cancel();
    cancelled->cancel();
    this->traits.runFor(100ms);
    EXPECT_EQ(this->ran, std::vector<std::string>{"kept"});
    kept->cancel();
    this->traits.runFor(20ms);
    EXPECT_EQ(this->ran, std::vector<std::string>{"kept"});
}

TYPED_TEST_P(MainLoopContract, ACancelledCallThatHadFallenDueNeverRuns) {
    auto call = this->loop().schedule(1ms, this->note("cancelled"));
    this->traits.stall(30ms);  // due now, but the loop has not come round to it
    call->cancel();
    this->loop().schedule(10ms, this->note("control"));
    this->traits.runFor(100ms);
    EXPECT_EQ(this->ran, std::vector<std::string>{"control"});
}

TYPED_TEST_P(MainLoopContract, AWorkThatCancelsACallDueAtTheSameTurnStopsIt) {
    std::shared_ptr<ScheduledCall> second;
    this->loop().schedule(10ms, [&] {
        this->ran.push_back("first");
        second->cancel();
    });
    second = this->loop().schedule(10ms, this->note("second"));
    this->traits.stall(30ms);  // both are due when the loop comes round
    this->traits.runFor(50ms);
    EXPECT_EQ(this->ran, std::vector<std::string>{"first"});
}

REGISTER_TYPED_TEST_SUITE_P(MainLoopContract, PostedWorkRunsLaterInOrderAlsoFromOtherThreads,
                            ScheduledCallsRunOnceTheirDelayHasPassedInTimeOrder,
                            ACancelledCallNeverRunsAndCancellingAgainOrLateDoesNothing,
                            ACancelledCallThatHadFallenDueNeverRuns,
                            AWorkThatCancelsACallDueAtTheSameTurnStopsIt);

}  // namespace plim::contracts
