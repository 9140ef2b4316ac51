#include "stopwatch.h"

#include <chrono>
#include <optional>

namespace {
std::optional<std::chrono::steady_clock::time_point> startedAt;
}

void startTimer()
{
    startedAt = std::chrono::steady_clock::now();
}

double stopTimer()
{
    if (!startedAt) {
        return 0.0;
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - *startedAt;
    return elapsed.count();
}
