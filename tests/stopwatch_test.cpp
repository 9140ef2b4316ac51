// The stopwatch against the system's own sleep: it counts seconds.
#include "stopwatch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

TEST(Stopwatch, countsTheSecondsSinceItWasStarted)
{
    using std::chrono::milliseconds;
    // Every pause starts the stopwatch again; a start that let it run on
    // would add the long first pause to the next one's count.
    for (const milliseconds pause : {milliseconds(1600), milliseconds(20), milliseconds(200)}) {
        startTimer();
        std::this_thread::sleep_for(pause);
        const double seconds = stopTimer();
        const double slept = std::chrono::duration<double>(pause).count();
        // A sleep lasts at least as long as asked; a busy machine may add to
        // it, but never the factor of a wrong unit.
        EXPECT_GE(seconds, slept) << pause.count() << " ms";
        EXPECT_LT(seconds, slept + 1.5) << pause.count() << " ms";
    }
}

} // namespace
