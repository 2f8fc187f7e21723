// File contents through two FTAM machines over two stack daemons: the
// initiator's machine writes 64 MiB with F-WRITE in F-SEND units of 63
// file-contents elements of 1024 octets (one unit in each P-DATA) to the
// real responder under its daemon, and reads a 64 MiB file with F-READ in
// the units the responder packs; against P-DATA of the same 63 KiB through
// the same two daemons between two ACSE users without any machine (the path
// of bench_pst_data: four units outstanding, one octet answered at the
// end), in the same run. Each side times its own data phase; every octet
// is checked at the receiver. A smoke run (--benchmark_min_time below 0.1)
// moves 4 MiB.
#include "bench/ratio.h"
#include "bench/ftam_bench.h"

#include "fti/ftiloop.h"
#include "gen/osiprm.h"
#include "ftm/ftmactx.h"

#include <chrono>

namespace {

using namespace ftamtwod;

size_t TOTAL = size_t(64) << 20;
constexpr size_t ELEM = 1024;
constexpr size_t PERUNIT = 63; // elements of one F-SEND area
constexpr size_t UNITOCT = ELEM * PERUNIT;
constexpr uint8_t NOCONC[16] = {};
// The transfer class and its units, recovery not among them.
constexpr uint8_t UNITS[2] = {0x3f, 0x00};
constexpr uint8_t PM_READ = 0x80, PM_REPLACE = 0x20;

uint8_t octet(size_t k) {
    return uint8_t((k * 131 + k / 977) & 0xff);
}

// The file's octets, made once: the sender copies from them and the
// receiver compares against them, at the speed of the data's own copies,
// as the P-DATA baseline does.
std::vector<uint8_t> want;

double seconds(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// F-INITIALIZE as the account, without recovery: the transfer carries no
// checkpoints.
bool begin(const std::string& user, const std::string& pass, const uint8_t* psap) {
    static ftipass pw{};
    pw.len = uint8_t(pass.size());
    std::memcpy(pw.octets, pass.data(), pass.size());
    xfinirq(CID, ftmsap, nullptr, nullptr, psap, 0x78, UNITS, 0xc0, CTLIST, user.c_str(), nullptr,
            &pw, 5, 0, 0);
    return fti_orwait(CID, FINICF, FINICN, 1) == FINICF && ftistat == FTIUP;
}

// An FTAM-3 file created for replacing or selected for reading, and opened.
bool openfile(const std::string& name, bool create) {
    scid* c = CID;
    fti_errno = 0;
    IGrpflag = false;
    uint8_t reqac = create ? PM_REPLACE : PM_READ;
    if (create) {
        xfcrerq(c, 1, name.c_str(), fti_xcatt(DT_FTAM3, defperact, 0), nullptr, nullptr, nullptr,
                nullptr, reqac, nullptr, nullptr, nullptr, nullptr, NOCONC);
        if (fti_wait(c, FCRECF) != FCRECF || fti_errno) return false;
    } else {
        xfselrq(c, name.c_str(), reqac, nullptr, nullptr, NOCONC);
        if (fti_wait(c, FSELCF) != FSELCF || fti_errno) return false;
    }
    uint8_t wire[24];
    fti_docput(&defparmdoc[DT_FTAM3 - 1], wire);
    xfopnrq(c, reqac, DT_FTAM3, 0, 0, 0, wire, 24, NOCONC);
    return fti_wait(c, FOPNCF) == FOPNCF && fti_errno == 0;
}

bool closefile() {
    xfclorq(CID);
    bool ok = fti_wait(CID, FCLOCF) == FCLOCF;
    xfdesrq(CID);
    return fti_wait(CID, FDESCF) == FDESCF && ok && fti_errno == 0;
}

// F-WRITE of TOTAL octets, one area of PERUNIT elements per F-SEND, each
// sent when the machine confirmed the last; its seconds, or -1.
double writeall() {
    scid* c = CID;
    xfwrirq(c, 1, 0, 0);
    if (fti_wait(c, FWRITCF) != FWRITCF || fti_errno) return -1;
    auto t0 = std::chrono::steady_clock::now();
    uint8_t uc = uint8_t(defparmdoc[DT_FTAM3 - 1].uclass);
    for (size_t at = 0; at < TOTAL;) {
        auto* buf = static_cast<uint8_t*>(getprp(&ftcdtap));
        int32_t fill = 0;
        for (size_t e = 0; e < PERUNIT && at < TOTAL; ++e) {
            size_t n = std::min(ELEM, TOTAL - at);
            const uint8_t head[5] = {uint8_t((n + 3) >> 8), uint8_t(n + 3), UK_DATA, 1, uc};
            std::memcpy(buf + fill, head, 5);
            std::memcpy(buf + fill + 5, want.data() + at, n);
            fill += int32_t(n + 5);
            at += n;
        }
        if (xfsndrq(&c->asc, at == TOTAL, buf, fill) != 1) return -1;
        if (fti_orwait(c, FSNDCF, FCANID, 1) != FSNDCF) return -1;
    }
    xfendrq(c);
    if (fti_wait(c, FTRECF) != FTRECF || fti_errno) return -1;
    return seconds(t0);
}

// F-READ of the whole file, every element checked where it lies; its
// seconds, or -1 when the file did not come whole and unchanged.
double readall() {
    scid* c = CID;
    xfrearq(c, 0, 1, 5);
    if (fti_wait(c, FREADCF) != FREADCF || fti_errno) return -1;
    auto t0 = std::chrono::steady_clock::now();
    xfrecrq(&c->asc);
    c->eod = 0;
    size_t at = 0;
    bool same = true;
    std::vector<uint8_t> scratch;
    while (!c->eod) {
        if (fti_orwait(c, FRCVCF, FCANID, 1) != FRCVCF) return -1;
        for (bcb* b = c->rcvdata; b;) {
            size_t n = 0;
            uint8_t head[3];
            const uint8_t* p = ftelement(b, head, &n, &scratch);
            if (p && head[0] == UK_DATA) {
                same = same && at + n <= TOTAL && std::memcmp(p, want.data() + at, n) == 0;
                at += n;
            }
            bcb* next = b->bufnxt;
            b->bufnxt = nullptr;
            osirelb(&b);
            b = next;
        }
        c->rcvdata = nullptr;
        if (!c->eod) xfrecrq(&c->asc);
    }
    xfendrq(c);
    double t = seconds(t0);
    if (fti_wait(c, FTRECF) != FTRECF || fti_errno || !same || at != TOTAL) return -1;
    return t;
}

struct Bench : ftambench::Base {
    Bench() {
        if (!why.empty()) return;
        want.resize(TOTAL);
        for (size_t k = 0; k < TOTAL; ++k)
            want[k] = octet(k);
        std::ofstream(home + "/down", std::ios::binary)
            .write(reinterpret_cast<const char*>(want.data()), std::streamsize(TOTAL));
        if (!own(home + "/down")) why = "no file to read";
    }
    // One association: the write or the read; its data phase's seconds.
    double ftam(bool write) {
        std::string user = u->name, pass = u->password, name = home + (write ? "/up" : "/down");
        if (write) fs::remove(name);
        std::string out = initiator([&] {
            double t = -1;
            if (!begin(user, pass, psap)) return;
            if (!openfile(name, write)) return;
            t = write ? writeall() : readall();
            std::printf("%s%.6f ", closefile() ? "" : "not closed ", t);
            xftrmrq(CID);
            fti_wait(CID, FTRMCF);
        });
        double t = -1;
        if (std::sscanf(out.c_str(), "%lf | fds +0 buffers 0", &t) != 1 ||
            out.find("| fds +0 buffers 0") == std::string::npos || out.find("not") == 0)
            t = -1;
        if (t < 0) std::fprintf(stderr, "bench: %s: %s\n", write ? "write" : "read", out.c_str());
        return write && t >= 0 && fs::file_size(name) != TOTAL ? -1 : t;
    }

    // The same octets as P-DATA between two ACSE users on the same daemons:
    // the responder daemon stops meanwhile, since the answering user takes
    // its SAP. The data phase's seconds, or -1.
    double pdata() {
        kill(r.pid, SIGTERM);
        if (!r.ended()) return -1;
        double t = -1;
        {
            assocflow::Responder pr;
            if (pr.start(b, 4, TOTAL)) {
                auto res = ositest::inchild([&] {
                    if (!assocflow::attach(a)) return;
                    assocflow::Initiator i(a, 0);
                    assocflow::Prim p;
                    if (!i.u.reg || !i.request(b, 1) || !i.u.expect(p, AASSCF)) return;
                    i.cxof[1] = p.h.id2;
                    auto t0 = std::chrono::steady_clock::now();
                    int out = 0;
                    for (size_t at = 0; at < TOTAL || out;) {
                        if (at < TOTAL && out < 4) {
                            size_t n = std::min(UNITOCT, TOTAL - at);
                            if (!i.unit(1, 1, at, n, n, PDATRQ | SRDYWANT)) return;
                            at += n;
                            ++out;
                        } else if (i.u.expect(p, PRDYID)) {
                            --out;
                        } else {
                            return;
                        }
                    }
                    if (!i.u.expect(p, PDATID) || !i.send(1, ARDYRQ, assocflow::NOPARM)) return;
                    double s = seconds(t0);
                    if (i.send(1, ARELRQ, std::string(1, char(255))) && i.u.expect(p, ARELCF))
                        std::printf("%.6f", s);
                });
                assocflow::Seen s = pr.stop();
                if (res.status == 0 && s.bad == 0 && s.octets == TOTAL && s.released == 1)
                    t = std::strtod(res.out.c_str(), nullptr);
                else
                    std::fprintf(stderr, "bench: P-DATA: %s bad %u octets %llu\n", res.out.c_str(),
                                 s.bad, (unsigned long long)s.octets);
            }
        }
        r.start(b, {"-s", "263"});
        for (int i = 0; i < 500 && links(b).size() < LISTENING * 13u; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return t > 0 ? t : -1;
    }
};

Bench& bench() {
    static Bench b;
    return b;
}

template <class F> void run(benchmark::State& st, F once) {
    Bench& b = bench();
    if (!b.why.empty()) {
        st.SkipWithError(b.why.c_str());
        return;
    }
    for (auto _ : st) {
        double t = once(b);
        if (t <= 0) {
            st.SkipWithError("a transfer failed");
            return;
        }
        st.SetIterationTime(t);
    }
    st.SetBytesProcessed(int64_t(st.iterations() * TOTAL));
}

void FtmWrite(benchmark::State& st) {
    run(st, [](Bench& b) { return b.ftam(true); });
}
void FtmWrite_base(benchmark::State& st) {
    run(st, [](Bench& b) { return b.pdata(); });
}
void FtmRead(benchmark::State& st) {
    run(st, [](Bench& b) { return b.ftam(false); });
}
void FtmRead_base(benchmark::State& st) {
    run(st, [](Bench& b) { return b.pdata(); });
}

BENCHMARK(FtmWrite_base)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(FtmWrite)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(FtmRead_base)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(FtmRead)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--benchmark_min_time=", 21) == 0 &&
            std::strtod(argv[i] + 21, nullptr) < 0.1)
            TOTAL = size_t(4) << 20;
    benchmark::Initialize(&argc, argv);
    osibench::RatioReporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    benchmark::Shutdown();
    return 0;
}
