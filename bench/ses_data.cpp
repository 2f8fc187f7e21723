// S-DATA of 64 KiB SSDUs from one session user to another through two
// stack daemons over loopback: the sender's user on one daemon's mailbox
// sends each SSDU as one segment in one shared block, asking for S-RDY-Ind
// with each and keeping no more SSDUs outstanding than the session's send
// window takes; the receiver's user on the other daemon frees the flow
// after every piece; against plain TCP carrying the same octets in 64 KiB
// writes. Each user is a process attached to its daemon's pool, as a real
// user is.
#include "bench/ratio.h"
#include "bench/tcp_pair.h"
#include "tests/system/twod.h"

namespace {

using namespace twod;

constexpr size_t SSDU = 64 * 1024;
constexpr int UNITS = 128; // SSDUs per repetition: 8 MiB
// SSDUs handed to the session before their S-RDY-Ind came: one below the
// session's default send window, so that none is refused.
constexpr int WINDOW = 4;
constexpr uint16_t SDATID = 0x1202;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "bench: %s\n", what);
    std::exit(1);
}

void BM_ses_data(benchmark::State& st) {
    Daemon a, b;
    // Shared pools that hold the SSDUs of a whole window in flight.
    a.conf = b.conf = "SECTION MANAGEMENT\n\tMEMORY_POOL_SIZE 4096\n";
    a.start("a", "SesA");
    b.start("b", "SesB");
    if (a.pid < 0 || b.pid < 0) fail("daemons do not start");
    SesUser ua(a, "ua", 0x51, 0), ub(b, "ub", 0x52, 4);
    ua.box.blk = int(SSDU);
    // Duplex, version 2.
    const sconblk rq = conblk(0, 0x80, 0x02, 0x00, 0, called(b, "SesB"));
    const sconblk rs = conblk(0, 0x80, 0x02, 0x00, 0);
    Msg m;
    ua.send(SCONRQ, &rq, sizeof rq);
    if (!ub.expect(m, SCONID)) fail("no S-CONNECT-Ind");
    ub.send(SCONRS, &rs, sizeof rs);
    if (!ua.expect(m, SCONCF)) fail("no S-CONNECT-Cnf");
    const std::string unit(SSDU, 'x');
    for (auto _ : st) {
        PoolChild rx, tx;
        rx.start(b, [&] {
            size_t left = SSDU * UNITS;
            Msg d;
            while (left) {
                if (!ub.next(d, 10000) || d.h.evnt != SDATID || d.p2.size() > left) return "lost";
                left -= d.p2.size();
                ub.ready(d);
            }
            return "ok";
        });
        tx.start(a, [&] {
            Msg r;
            int out = 0;
            for (int k = 0; k < UNITS || out; ++k) {
                if (k < UNITS && !ua.send(SDATRQ | SRDYWANT, "\0", 1, "", unit, 0x80))
                    return "refused";
                if (k < UNITS) ++out;
                if ((out == WINDOW || k >= UNITS) && out--)
                    if (!ua.expect(r, SRDYID, 10000)) return "refused";
            }
            return "ok";
        });
        std::string t = tx.wait(), r = rx.wait();
        if (t != "ok" || r != "ok") {
            std::fprintf(stderr, "tx %s rx %s\n", t.c_str(), r.c_str());
            st.SkipWithError("an SSDU did not arrive");
            break;
        }
    }
    st.counters["MB/s"] = benchmark::Counter(double(st.iterations()) * SSDU * UNITS / 1e6,
                                             benchmark::Counter::kIsRate);
    suabblk ab{};
    ua.send(SUABRQ, &ab, sizeof ab);
    ub.expect(m, SUABID);
}
BENCHMARK(BM_ses_data)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4)->Repetitions(3);

void BM_ses_data_base(benchmark::State& st) {
    tcpbase::Pair p(SSDU, SSDU, UNITS);
    for (auto _ : st)
        p.one();
    st.counters["MB/s"] = benchmark::Counter(double(st.iterations()) * SSDU * UNITS / 1e6,
                                             benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ses_data_base)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(4)
    ->Repetitions(3);

} // namespace

OSIBENCH_MAIN();
