#include "stopwatch.h"

#include <chrono>
#include <optional>

namespace {
// One stopwatch per program, as its two calls imply.
std::optional<std::chrono::steady_clock::time_point>
    startedAt; // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)
} // namespace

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
