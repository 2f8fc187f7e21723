// FTAM associations per second through two stack daemons: the initiator's
// machine in a process attached to daemon a sends F-INITIALIZE with a user
// name and password, the responder daemon on daemon b hands the link to a
// fresh responder, which logs in and accepts, and F-TERMINATE releases it;
// against A-ASSOCIATE and A-RELEASE of two ACSE users on the same daemons
// (the same octets of user data, no FTAM machine, no responder process).
#include "bench/ratio.h"
#include "tests/fti/ftamtwod.h"

namespace {

using namespace ftamtwod;

constexpr int ROUNDS = 20, REPS = 3;
const std::string TERMRQ = assoc::bytes({0xA2, 0x00});
const std::string TERMRS = assoc::bytes({0xA3, 0x00});

struct Bench : Installations {
    void TestBody() override {}
    const char* why = nullptr;
    Bench() {
        SetUp();
        if (HasFatalFailure() || !u || !u->made) why = "daemons or the account do not start";
    }
    ~Bench() override {
        // The later user's process holds the earlier one's pipe.
        ub.reset();
        ua.reset();
        TearDown();
    }
    // ROUNDS associations in one initiator process: the seconds they took,
    // or a negative figure when one failed.
    double ftam() {
        std::string user = u->name, pass = u->password;
        std::string out = initiator([&] {
            static ftipass pw{};
            pw.len = uint8_t(pass.size());
            std::memcpy(pw.octets, pass.data(), pass.size());
            auto t0 = std::chrono::steady_clock::now();
            for (int k = 0; k < ROUNDS; ++k) {
                xfinirq(CID, ftmsap, nullptr, nullptr, psap, 0x70, FUNITS, 0xE0, CTLIST,
                        user.c_str(), nullptr, &pw, 5, 0, 0);
                if (fti_orwait(CID, FINICF, FINICN, 1) != FINICF) return (void)std::printf("-1");
                xftrmrq(CID);
                if (fti_wait(CID, FTRMCF) != FTRMCF) return (void)std::printf("-2");
            }
            std::printf(
                "%.9f",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        });
        return std::strtod(out.c_str(), nullptr);
    }
    // The baseline's users: the responder daemon stops, and an ACSE user
    // takes its SAP on b.
    std::unique_ptr<assoc::Remote> ua, ub;
    std::string called;
    bool acse() {
        if (!ub) {
            kill(r.pid, SIGTERM);
            if (!r.ended()) return false;
            ua = std::make_unique<assoc::Remote>(a.root, a.dir, "ua", 0x71, USAP, 0);
            ub = std::make_unique<assoc::Remote>(b.root, b.dir, "ub", 0x72, USAP, 1);
            called = assoc::counted("Ses") + assoc::counted("FTAM") + assoc::counted(b.nsap());
        }
        return ua->reg && ub->reg;
    }
};

Bench& bench() {
    static Bench b;
    return b;
}

void BM_ftm_assoc(benchmark::State& st) {
    Bench& b = bench();
    if (b.why) {
        st.SkipWithError(b.why);
        return;
    }
    for (auto _ : st) {
        double s = b.ftam();
        if (s <= 0) {
            st.SkipWithError("an association not accepted or not released");
            break;
        }
        st.SetIterationTime(s);
    }
    st.SetItemsProcessed(int64_t(st.iterations()) * ROUNDS);
}
BENCHMARK(BM_ftm_assoc)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(REPS);

void BM_ftm_assoc_base(benchmark::State& st) {
    Bench& b = bench();
    if (b.why || !b.acse()) {
        st.SkipWithError(b.why ? b.why : "the ACSE users do not register");
        return;
    }
    const std::string& called = b.called;
    for (auto _ : st) {
        auto t0 = std::chrono::steady_clock::now();
        for (int k = 0; k < ROUNDS; ++k) {
            assoc::Prim i, c, r;
            if (!b.ua->send(0x2100, assoc::assparm(called, "ftam", PBPSCSL, 0x01, 0x80, 0x02),
                            {{assoc::DEFLIST}, {assoc::FINIRQ, assoc::PDVWHOLE, assoc::FTAMCTX}},
                            {{assoc::ACN}}) ||
                !b.ub->expect(i, 0x1100) ||
                !b.ub->send(0x2201, assoc::assparm("", "", PBPSCSL, 0x01, 0x80, 0x02),
                            {{assoc::DEFLIST}, {assoc::FINIRS, assoc::PDVWHOLE, assoc::FTAMCTX}},
                            {{assoc::ACN}}) ||
                !b.ua->expect(c, 0x1201) ||
                !b.ua->send(0x2205, std::string(1, char(255)),
                            {{TERMRQ, assoc::PDVWHOLE, assoc::FTAMCTX}}) ||
                !b.ub->expect(r, 0x1205) ||
                !b.ub->send(0x2806, std::string(1, char(255)),
                            {{TERMRS, assoc::PDVWHOLE, assoc::FTAMCTX}}) ||
                !b.ua->expect(r, 0x1806)) {
                st.SkipWithError("an association not accepted or not released");
                return;
            }
        }
        st.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    st.SetItemsProcessed(int64_t(st.iterations()) * ROUNDS);
}
BENCHMARK(BM_ftm_assoc_base)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(REPS);

} // namespace

OSIBENCH_MAIN();
