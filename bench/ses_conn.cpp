// New session connections between two stack daemons over loopback: the
// initiator's S-CONNECT-Req, CR/CC, CN, the acceptor's S-CONNECT-Ind and
// -Rsp, AC and S-CONNECT-Cnf, then S-RELEASE-Req, FN, the release answer,
// DN and S-RELEASE-Cnf, with the users on the daemons' mailboxes; against a
// plain TCP connection made, accepted and closed on loopback.
#include "bench/ratio.h"
#include "tests/system/twod.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

using namespace twod;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "bench: %s\n", what);
    std::exit(1);
}

// Each repetition runs on two fresh daemons: several hundred connections
// back to back, fewer than the daemons take before new ones start to fail
// at this pace (see the session's notes).
constexpr int CONNS = 400;

void BM_ses_conn(benchmark::State& st) {
    Daemon a, b;
    a.start("a", "SesA");
    b.start("b", "SesB");
    if (a.pid < 0 || b.pid < 0 || !a.listening() || !b.listening()) {
        st.SkipWithError("daemons do not start");
        return;
    }
    SesUser ua(a, "ua", 0x51, 0), ub(b, "ub", 0x52, 4);
    const sconblk rq = conblk(0, 0x80, 0x02, 0x00, 0, called(b, "SesB"));
    const sconblk rs = conblk(0, 0x80, 0x02, 0x00, 0);
    Msg m;
    // A failure ends the run with its daemons, which go with their roots.
    auto cycle = [&]() -> const char* {
        ua.send(SCONRQ, &rq, sizeof rq);
        if (!ub.expect(m, SCONID)) return "no S-CONNECT-Ind";
        ub.send(SCONRS, &rs, sizeof rs);
        if (!ua.expect(m, SCONCF)) return "no S-CONNECT-Cnf";
        ua.send(SRELRQ, nullptr, 0);
        if (!ub.expect(m, 0x1205)) return "no S-RELEASE-Ind";
        ub.send(SRELRS, nullptr, 0);
        if (!ua.expect(m, SRELCF)) return "no S-RELEASE-Cnf";
        return nullptr;
    };
    for (auto _ : st) {
        if (const char* why = cycle()) {
            st.SkipWithError(why);
            break;
        }
    }
    st.counters["conn/s"] =
        benchmark::Counter(double(st.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ses_conn)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Iterations(CONNS)
    ->Repetitions(3);

// A child accepts and closes each connection; the parent connects and
// waits for the close.
void BM_ses_conn_base(benchmark::State& st) {
    int ls = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t sl = sizeof sa;
    if (bind(ls, reinterpret_cast<sockaddr*>(&sa), sl) != 0 || listen(ls, 64) != 0) fail("listen");
    getsockname(ls, reinterpret_cast<sockaddr*>(&sa), &sl);
    pid_t child = fork();
    if (child == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        for (;;) {
            int c = accept(ls, nullptr, nullptr);
            if (c < 0) _exit(0);
            close(c);
        }
    }
    for (auto _ : st) {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        if (connect(s, reinterpret_cast<sockaddr*>(&sa), sl) != 0) fail("connect");
        char c;
        if (read(s, &c, 1) != 0) fail("no close");
        close(s);
    }
    st.counters["conn/s"] =
        benchmark::Counter(double(st.iterations()), benchmark::Counter::kIsRate);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    close(ls);
}
BENCHMARK(BM_ses_conn_base)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Iterations(CONNS)
    ->Repetitions(3);

} // namespace

OSIBENCH_MAIN();
