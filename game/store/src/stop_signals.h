// The signals that stop a game from a terminal or at a session's end, held
// back while a save runs so that one arriving mid-save takes effect once the
// save is whole.
#ifndef STORE_STOP_SIGNALS_H
#define STORE_STOP_SIGNALS_H

#include <csignal>

// Ctrl-C, SIGTERM, SIGHUP and SIGQUIT: they end a wait for the lock at once.
sigset_t endingSignals();

// Holds the ending signals and Ctrl-Z back while it lives; previous is the
// mask it found, and puts back.
struct HeldStopSignals {
    sigset_t previous{};

    HeldStopSignals();
    HeldStopSignals(const HeldStopSignals&) = delete;
    HeldStopSignals& operator=(const HeldStopSignals&) = delete;
    HeldStopSignals(HeldStopSignals&&) = delete;
    HeldStopSignals& operator=(HeldStopSignals&&) = delete;
    ~HeldStopSignals();
};

#endif
