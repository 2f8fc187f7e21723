// The library state shared by the initiator's units, and the holding of the
// interruption signals around its calls.
#include "fti/ftiscid.h"

#include <csignal>

static scid assoc_rec;
scid* CID = &assoc_rec;
char RDBDIR[1024];
int EscStFlag = 0;
volatile sig_atomic_t sig = 0;

namespace {

struct sigaction old_int, old_usr1, old_usr2, old_poll;
sigset_t old_mask;
// A call made inside another (a connect reading the database) holds the
// signals already held: only the outermost saves and puts back the
// caller's handling, so that none stays held after the call.
int held = 0;

void note_signal(int s) {
    sig = s;
}

} // namespace

void sig_init() {
    if (held++ > 0) return;
    struct sigaction note {};
    note.sa_handler = note_signal;
    sigemptyset(&note.sa_mask);
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    sigset_t hold;
    sigemptyset(&hold);
    sigaddset(&hold, SIGINT);
    sigaddset(&hold, SIGUSR1);
    sigprocmask(SIG_BLOCK, &hold, &old_mask);
    sigaction(SIGINT, &note, &old_int);
    sigaction(SIGUSR1, &note, &old_usr1);
    sigaction(SIGUSR2, &ign, &old_usr2);
    sigaction(SIGPOLL, &ign, &old_poll);
    sig = 0;
}

void sig_restore() {
    if (held == 0 || --held > 0) return;
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGUSR1, &old_usr1, nullptr);
    sigaction(SIGUSR2, &old_usr2, nullptr);
    sigaction(SIGPOLL, &old_poll, nullptr);
    sigprocmask(SIG_SETMASK, &old_mask, nullptr);
}
