// An association between two stack daemons on loopback, each in its own
// installation under the directory given: an ACSE user on the first asks
// for an association with one on the second (A-ASSOCIATE carrying an
// F-INITIALIZE), sends a few MiB of P-DATA that the other checks octet by
// octet, and releases it (A-RELEASE); the data moved and the rate are
// printed, and both daemons stop with their IPC objects and directories.
#include "tests/system/assoc_flow.h"

#include <cstdio>

using namespace assocflow;

namespace {

constexpr size_t UNIT = 64 * 1024;
constexpr uint64_t TOTAL = 8ull << 20;

int run(const std::string& base) {
    Daemon a, b;
    a.base = b.base = base;
    a.conf = b.conf = "SECTION MANAGEMENT\n\tMEMORY_POOL_SIZE 4096\n";
    a.start("a", "SesA");
    b.start("b", "SesB");
    if (a.pid < 0 || b.pid < 0 || !a.listening() || !b.listening()) {
        std::puts("the daemons did not start");
        return 1;
    }
    std::printf("-- daemon A: RFC1006 port %d, root %s\n", a.port, a.root.c_str());
    std::printf("-- daemon B: RFC1006 port %d, root %s\n", b.port, b.root.c_str());
    const std::string b0 = b.counts();
    Responder r;
    if (!r.start(b, 1, UNIT)) {
        std::puts("the responding user did not register");
        return 1;
    }
    if (!attach(a)) return 1;
    Initiator in(a, 0);
    const std::string a0 = a.counts();
    std::printf("-- users registered on user SAP %d of A and of B\n", USAP);
    Prim p;
    if (!in.u.reg || !in.request(b, 1) || !in.u.expect(p, 0x1201)) {
        std::printf("A-ASSOCIATE not confirmed (0x%04x)\n", p.h.evnt);
        return 1;
    }
    in.cxof[1] = p.h.id2;
    std::printf("-- A-ASSOCIATE: CP with AARQ and F-INITIALIZE-request -> CPA with AARE and "
                "F-INITIALIZE-response, confirmed (%zu octets of user data back)\n",
                octets(p.c1).size());
    auto t0 = std::chrono::steady_clock::now();
    for (uint64_t at = 0; at < TOTAL; at += UNIT)
        if (!in.unit(1, 1, at, UNIT, UNIT) || !in.u.expect(p, 0x1202) ||
            !in.send(1, 0x2218, NOPARM)) {
            std::puts("P-DATA: no answer to a unit");
            return 1;
        }
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("-- P-DATA: %llu octets sent in %zu KiB units, each answered by B, %.1f MB/s\n",
                (unsigned long long)TOTAL, UNIT / 1024, double(TOTAL) / secs / 1e6);
    if (!in.send(1, 0x2205, std::string(1, char(255))) || !in.u.expect(p, 0x1806)) {
        std::puts("A-RELEASE not confirmed");
        return 1;
    }
    std::puts("-- A-RELEASE: RLRQ in the session's FN -> RLRE in its DN, confirmed");
    Seen s = r.stop();
    std::printf("-- at B: %llu octets in %llu P-DATA indications, %s; association %s\n",
                (unsigned long long)s.octets, (unsigned long long)s.inds,
                s.bad ? "WRONG OCTETS" : "every octet checked",
                s.released == 1 ? "released" : "NOT released");
    bool back = a.counts() == a0 && b.counts() == b0;
    for (int i = 0; i < 20 && !back; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        back = a.counts() == a0 && b.counts() == b0;
    }
    std::printf("-- buffers, interaction blocks, contexts and descriptors of both daemons "
                "%s\n",
                back ? "back where they started" : "NOT back where they started");
    if (!back)
        std::printf("   A: %s\n   now %s\n   B: %s\n   now %s\n", a0.c_str(), a.counts().c_str(),
                    b0.c_str(), b.counts().c_str());
    return s.bad || s.octets != TOTAL || s.released != 1 || !back;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: assocdemo <directory>\n");
        return 2;
    }
    int rc = run(argv[1]);
    std::printf("-- both daemons stopped%s\n", rc ? "; the demonstration failed" : "");
    return rc;
}
