/*
 * Checks sleep on the simulated loop. A sleep wakes once at its deadline, or, once cancelled, on
 * the next run of the loop without waiting. Afterwards no timers are left. The 600 s waits take no
 * real time because the loop's clock moves only when the test advances it.
 */
#include <gtest/gtest.h>

#include "platform/Task.hpp"
#include "sim/SimMainLoop.hpp"

namespace plim {
namespace {

using namespace std::chrono_literals;

TEST(Sleep, WakesOnTimeOrAtOnceWhenCancelledAndRunsItsContinuationOnce) {
    sim::SimMainLoop loop;
    Task onTime;
    Task cancelled;
    int onTimeRuns = 0;
    int cancelledRuns = 0;
    sleep(loop, 600s, onTime.token(), [&] { ++onTimeRuns; });
    sleep(loop, 600s, cancelled.token(), [&] { ++cancelledRuns; });

    loop.advance(599s);
    EXPECT_EQ(onTimeRuns, 0);
    // Cancelled one second before its deadline. The continuation is only queued, so runUntilIdle
    // is needed to see it run.
    cancelled.cancel();
    EXPECT_EQ(cancelledRuns, 0) << "a wake-up never runs inside the cancel call";
    loop.runUntilIdle();
    EXPECT_EQ(cancelledRuns, 1);
    EXPECT_TRUE(cancelled.isCancelled());

    loop.advance(1s);
    EXPECT_EQ(onTimeRuns, 1);
    // Going far past the deadline shows that neither continuation runs a second time.
    loop.advance(1000s);
    EXPECT_EQ(onTimeRuns, 1);
    EXPECT_EQ(cancelledRuns, 1);
    EXPECT_EQ(loop.pendingTimers(), 0u);
}

TEST(Sleep, AlreadyCancelledTokenWakesWithoutWaiting) {
    sim::SimMainLoop loop;
    Task task;
    task.cancel();
    int runs = 0;
    sleep(loop, 2s, task.token(), [&] { ++runs; });
    loop.runUntilIdle();
    EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace plim
