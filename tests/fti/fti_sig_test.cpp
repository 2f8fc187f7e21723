// The interruption signals around an API call: SIGINT and SIGUSR1 held and
// noted, SIGUSR2 and SIGPOLL ignored, the caller's dispositions back after.
#include "fti/ftiscid.h"

#include <gtest/gtest.h>

#include <csignal>

namespace {

volatile sig_atomic_t callers = 0;
void caller_handler(int) {
    callers = callers + 1;
}

TEST(Signals, HeldDuringACallAndGivenBackAfter) {
    struct sigaction mine {
    }, before_usr1, before_usr2;
    mine.sa_handler = caller_handler;
    sigemptyset(&mine.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &mine, &before_usr1), 0);
    ASSERT_EQ(sigaction(SIGUSR2, &mine, &before_usr2), 0);
    callers = 0;

    sig_init();
    EXPECT_EQ(sig, 0);
    raise(SIGUSR2); // ignored for the call
    raise(SIGUSR1); // held
    EXPECT_EQ(callers, 0);
    EXPECT_EQ(sig, 0);
    // A safe point of the data loops: released, the signal is noted.
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, SIGUSR1);
    sigprocmask(SIG_UNBLOCK, &s, nullptr);
    EXPECT_EQ(sig, SIGUSR1);
    sigprocmask(SIG_BLOCK, &s, nullptr);
    raise(SIGUSR1); // held again, then delivered to the caller's handler
    sig_restore();
    EXPECT_EQ(callers, 1);
    raise(SIGUSR2);
    EXPECT_EQ(callers, 2);

    sigaction(SIGUSR1, &before_usr1, nullptr);
    sigaction(SIGUSR2, &before_usr2, nullptr);
}

// A call inside another (a connect reading the database): the caller's
// handling comes back once the outer call ends, nothing left held.
TEST(Signals, NestedCallsGiveBackTheCallersHandling) {
    struct sigaction mine {
    }, before;
    mine.sa_handler = caller_handler;
    sigemptyset(&mine.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &mine, &before), 0);
    callers = 0;
    sig_init();
    sig_init();
    sig_restore();
    raise(SIGUSR1); // still held by the outer call
    EXPECT_EQ(callers, 0);
    sig_restore();
    EXPECT_EQ(callers, 1);
    sigset_t now;
    sigprocmask(SIG_BLOCK, nullptr, &now);
    EXPECT_FALSE(sigismember(&now, SIGINT));
    EXPECT_FALSE(sigismember(&now, SIGUSR1));
    raise(SIGUSR1);
    EXPECT_EQ(callers, 2);
    sigaction(SIGUSR1, &before, nullptr);
}

// What the data loops make of a noted signal, by the host's own numbers.
TEST(Signals, NotedSignalCancels) {
    EXPECT_EQ(sig_cancel(0), 0);
    EXPECT_EQ(sig_cancel(SIGINT), SIGRECOV);
    EXPECT_EQ(sig_cancel(SIGUSR1), SIGPERM);
    EXPECT_EQ(sig_cancel(16), 0) << "not SIGUSR1 on this host";
    EXPECT_EQ(sig_cancel(SIGUSR2), 0);
}

} // namespace
