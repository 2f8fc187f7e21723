// Associations with login per second: F-INITIALIZE with a user name and
// password accepted and F-TERMINATE released, through two stack daemons,
// with a fresh responder handed its link for every association (fork and
// exec, slot file, lock, change of owner, password check, change of
// identity); against the same association answered by an ACSE user already
// registered on the called daemon, which answers the same F-INITIALIZE
// with the F-INITIALIZE-response the responder gives.
#include "bench/ratio.h"
#include "tests/ftr/respfix.h"

namespace {

using namespace ftrresp;

constexpr int ROUNDS = 20, REPS = 3;
const std::string TERMRQ = assoc::bytes({0xA2, 0x00});
const std::string TERMRS = assoc::bytes({0xA3, 0x00});

struct Bench : Responder {
    void TestBody() override {}
    std::string pdu;
    const char* why = nullptr;
    Bench() {
        SetUp();
        if (!ua || !ua->reg) why = "daemons or the initiating user do not start";
        pdu = finirq(login.user.c_str(), login.password.c_str());
    }
    ~Bench() override { TearDown(); }
    bool release() {
        Prim r;
        return ua->send(0x2205, std::string(1, char(255)),
                        {{TERMRQ, assoc::PDVWHOLE, assoc::FTAMCTX}}) &&
               ua->expect(r, 0x1806);
    }
};

Bench& bench() {
    static Bench b;
    return b;
}

void BM_ftr_login(benchmark::State& st) {
    Bench& b = bench();
    if (b.why) {
        st.SkipWithError(b.why);
        return;
    }
    for (auto _ : st) {
        UserProc l;
        b.launch(l, XFRRESP_PATH);
        Prim c;
        if (!b.request(b.pdu) || !b.ua->expect(c, 0x1201) || !b.release() ||
            l.hear().rfind("pid ", 0) != 0 || l.hear() != "exit 0") {
            st.SkipWithError("an association not accepted or not released");
            break;
        }
    }
    st.SetItemsProcessed(int64_t(st.iterations()));
}
BENCHMARK(BM_ftr_login)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(ROUNDS)
    ->Repetitions(REPS);

void BM_ftr_login_base(benchmark::State& st) {
    Bench& b = bench();
    if (b.why) {
        st.SkipWithError(b.why);
        return;
    }
    const std::string finirs = ftminit::response();
    assoc::Remote ub(b.b->root, b.b->dir, "ub", 0x72, USAP, 4);
    for (auto _ : st) {
        Prim i, c, r;
        if (!b.request(b.pdu) || !ub.expect(i, 0x1100) ||
            !ub.send(0x2201, assoc::assparm("", "", PBPSCSL, 0x01, 0x80, 0x02),
                     {{assoc::DEFLIST}, {finirs, assoc::PDVWHOLE, assoc::FTAMCTX}},
                     {{assoc::ACN}}) ||
            !b.ua->expect(c, 0x1201) ||
            !b.ua->send(0x2205, std::string(1, char(255)),
                        {{TERMRQ, assoc::PDVWHOLE, assoc::FTAMCTX}}) ||
            !ub.expect(r, 0x1205) ||
            !ub.send(0x2806, std::string(1, char(255)),
                     {{TERMRS, assoc::PDVWHOLE, assoc::FTAMCTX}}) ||
            !b.ua->expect(r, 0x1806)) {
            st.SkipWithError("an association not accepted or not released");
            break;
        }
    }
    st.SetItemsProcessed(int64_t(st.iterations()));
}
BENCHMARK(BM_ftr_login_base)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(ROUNDS)
    ->Repetitions(REPS);

} // namespace

OSIBENCH_MAIN();
