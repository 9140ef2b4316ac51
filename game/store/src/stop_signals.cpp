/*
 * Blocks the ending signals and SIGTSTP on construction and restores the saved mask on
 * destruction.
 */
#include "stop_signals.h"

#include <initializer_list>

sigset_t endingSignals()
{
    sigset_t ending{};
    sigemptyset(&ending);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        sigaddset(&ending, signal);
    }
    return ending;
}

HeldStopSignals::HeldStopSignals()
{
    sigset_t held = endingSignals();
    sigaddset(&held, SIGTSTP);
    sigprocmask(SIG_BLOCK, &held, &previous);
}

HeldStopSignals::~HeldStopSignals()
{
    // Restoring the mask, rather than unblocking, keeps signals blocked that already were.
    sigprocmask(SIG_SETMASK, &previous, nullptr);
}
