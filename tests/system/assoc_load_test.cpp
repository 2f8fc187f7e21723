// Many associations at once through one pair of real stack daemons: every
// association opened before any data moves, each then carrying 1 MiB of
// P-DATA in units the other user answers, and released; every octet
// arrives where it belongs, every association ends released, and both
// daemons' pool, interaction-block, context and descriptor counts are back
// where they started.
#include "tests/system/assoc_flow.h"

#include <csignal>
#include <sys/shm.h>

namespace {

using namespace assocflow;

constexpr uint32_t ASSOCS = 200;
constexpr uint64_t TOTAL = 1 << 20;
constexpr size_t UNIT = 16 * 1024;
constexpr uint32_t WINDOW = 16;

std::string counts(const Daemon& d) {
    return d.counts();
}

// A process attaches to one pool only, and its children keep the pool
// they inherit: an earlier scenario's pool, whose daemons are gone, is left
// before the responder is forked, with what this process still had to give
// back there.
void leavepool() {
    if (!shmloc.attached || !shmloc.hdr) return;
    shmdt(shmloc.hdr);
    shmloc.hdr = shmloc.cur = nullptr;
    shmloc.arena = nullptr;
    shmloc.attached = 0;
    shmloc.npend = shmloc.nbatch = 0;
}

std::string settled(const Daemon& d, const std::string& c0) {
    std::string c = counts(d);
    for (int i = 0; i < 50 && c != c0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        c = counts(d);
    }
    return c;
}

// The table-driven pattern is the per-octet one, and a single wrong octet
// anywhere in a stretch is seen.
TEST(AssocLoad, PatternStretchesAreThePerOctetPattern) {
    for (uint64_t at : {uint64_t(0), uint64_t(2), PERIOD - 100, 3 * PERIOD + 5}) {
        std::string d(STRETCH + 300, '\0');
        fill(d.data(), 7, at, d.size());
        for (size_t k = 0; k < d.size(); ++k)
            ASSERT_EQ(d[k], octet(7, at + k)) << at << " " << k;
        EXPECT_TRUE(matches(d.data(), 7, at, d.size()));
        EXPECT_FALSE(matches(d.data(), 8, at, d.size()));
        for (size_t k : {size_t(0), size_t(3), size_t(4), STRETCH - 1, STRETCH, d.size() - 1}) {
            d[k] ^= 0x10;
            EXPECT_FALSE(matches(d.data(), 7, at, d.size())) << at << " " << k;
            d[k] ^= 0x10;
        }
    }
}

// Opens n associations from a to b's responder, no more than WINDOW asked at
// a time, then carries total octets on each in units the responder answers
// and releases each; what the initiator saw goes into failures. With a
// paused process, that process (the responder) is stopped while the first
// unit of every association goes out and for a second after.
void associations(const Daemon& a, const Daemon& b, Initiator& in, uint32_t n, uint64_t total,
                  size_t unit = UNIT, pid_t paused = -1) {
    Prim p;
    uint32_t up = 0, refused = 0, asked = 0;
    while (up + refused < n) {
        while (asked < n && asked - up - refused < WINDOW)
            ASSERT_TRUE(in.request(b, ++asked)) << asked;
        if (!in.u.next(p, 20000)) break;
        if (p.h.evnt == 0x1201 && p.h.id1 >= 1 && p.h.id1 <= n && !in.cxof.count(p.h.id1)) {
            in.cxof[p.h.id1] = p.h.id2;
            ++up;
        } else {
            ++refused;
            ADD_FAILURE() << "association " << p.h.id1 << ": " << std::hex << p.h.evnt << " "
                          << int(p.at(0)) << " " << int(p.at(1));
        }
    }
    ASSERT_EQ(up, n) << a.text() << b.text();

    // Then the data of all of them at once, a unit each in flight.
    std::map<uint32_t, uint64_t> sent;
    if (paused > 0) kill(paused, SIGSTOP);
    for (uint32_t w = 1; w <= n; ++w) {
        ASSERT_TRUE(in.unit(w, w, 0, unit, 4096)) << w;
        sent[w] = unit;
    }
    if (paused > 0) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        kill(paused, SIGCONT);
    }
    uint32_t released = 0, other = 0;
    while (released + other < n && in.u.next(p, 20000)) {
        uint32_t w = p.h.id1;
        if (p.h.evnt == 0x1202 && sent.count(w)) {
            ASSERT_TRUE(in.send(w, 0x2218, NOPARM));
            if (sent[w] < total) {
                ASSERT_TRUE(in.unit(w, w, sent[w], unit, 4096)) << w;
                sent[w] += unit;
            } else {
                ASSERT_TRUE(in.send(w, 0x2205, std::string(1, char(255))));
            }
        } else if (p.h.evnt == 0x1806 && sent.count(w)) {
            ++released;
            sent.erase(w);
        } else {
            ++other;
            ADD_FAILURE() << "association " << w << ": " << std::hex << p.h.evnt;
        }
    }
    EXPECT_EQ(released, n);
}

// Every association the responder saw carried total octets, each right.
void served(Responder& r, const Initiator& in, uint32_t n, uint64_t total) {
    Seen s = r.stop();
    EXPECT_EQ(s.assocs, n);
    EXPECT_EQ(s.released, n);
    EXPECT_EQ(s.aborted, 0u);
    EXPECT_EQ(s.bad, 0u);
    EXPECT_EQ(s.sendfail, 0u);
    EXPECT_EQ(s.breaks, 0u);
    EXPECT_EQ(in.u.breaks, 0u);
    EXPECT_EQ(s.octets, n * total);
    EXPECT_EQ(s.least, total);
    EXPECT_EQ(s.most, total);
}

// 200 associations through a fresh pair of daemons, each carrying total
// octets in units of unit; paused: the responder stops for a second while
// the first units come in.
void twohundred(uint64_t total, size_t unit, bool paused) {
    Daemon a, b;
    // A shared pool that holds a 16 KiB unit of every association in flight.
    a.conf = b.conf = "SECTION MANAGEMENT\n\tMEMORY_POOL_SIZE 10240\n";
    a.start("a", "SesLa");
    if (::testing::Test::HasFatalFailure()) return;
    b.start("b", "SesLb");
    if (::testing::Test::HasFatalFailure()) return;
    // The responder is gone by the end, the initiator still registered.
    const std::string b0 = counts(b);
    leavepool();
    Responder r;
    ASSERT_TRUE(r.start(b, int(ASSOCS), unit));
    ASSERT_TRUE(attach(a));
    Initiator in(a, 0);
    ASSERT_NE(in.u.reg, 0u);
    const std::string a0 = counts(a);
    associations(a, b, in, ASSOCS, total, unit, paused ? r.pid : -1);
    served(r, in, ASSOCS, total);
    EXPECT_EQ(settled(a, a0), a0);
    EXPECT_EQ(settled(b, b0), b0);
}

TEST(AssocLoad, TwoHundredAssociationsOfOneMebibyteEach) {
    twohundred(TOTAL, UNIT, false);
}

// A receiving user that stops reading for a second while a 64 KiB unit of
// each of 200 associations comes in loses none of them: 200 units are more
// than the shared pool holds, and its daemon holds what finds no room
// until the user reads again.
TEST(AssocLoad, ReceivingUserPausedLosesNoAssociation) {
    twohundred(2 * 64 * 1024, 64 * 1024, true);
}

// Two outside connections flood the responding daemon, one with empty DTs
// that end TSDUs (and no CN), one with 1-octet DTs of a TSDU that never
// ends after an SPDU that is none; meanwhile 100 associations of the other
// daemon each carry their octets, and a third outside connection that
// sends its CR and nothing more is ended by the first-CN timer (30 s) on
// time. Every connection a flood had is gone at the end.
TEST(AssocFlood, FloodingConnectionsSlowOnlyThemselves) {
    constexpr uint32_t N = 100;
    constexpr uint64_t PER = 4 * UNIT;
    Daemon a, b;
    a.conf = b.conf = "SECTION MANAGEMENT\n\tMEMORY_POOL_SIZE 10240\n";
    a.start("fa", "SesFa");
    if (HasFatalFailure()) return;
    b.start("fb", "SesFb");
    if (HasFatalFailure()) return;
    const std::string b0 = counts(b);
    leavepool();
    Responder r;
    ASSERT_TRUE(r.start(b, int(N), UNIT));
    ASSERT_TRUE(attach(a));
    Initiator in(a, 0);
    ASSERT_NE(in.u.reg, 0u);
    const std::string a0 = counts(a);
    const std::string py = "python3 " TRS_TPKT_PY " " + std::to_string(b.port);
    FILE* empty = popen((py + " flood empty 34").c_str(), "r");
    FILE* endless = popen((py + " flood endless 34").c_str(), "r");
    ASSERT_TRUE(empty && endless);
    char line[128] = {};
    // The floods are on before the timed connection and the associations.
    for (FILE* f : {empty, endless}) {
        ASSERT_TRUE(fgets(line, sizeof line, f));
        EXPECT_STREQ(line, "flooding\n");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    auto t0 = std::chrono::steady_clock::now();
    std::string waited;
    std::thread cn([&] { waited = trsnode::run(py + " cnwait"); });
    associations(a, b, in, N, PER);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    cn.join();
    // The associations were done while the floods went on.
    EXPECT_LT(took, 25.0);
    // 30 s, within a tick of the timer wheel early (armed within a tick)
    // and two late, and the poll's wait.
    ASSERT_EQ(waited.substr(0, 3), "D0\n") << waited;
    double after = std::strtod(waited.c_str() + waited.find("after ") + 6, nullptr);
    EXPECT_GE(after, 28.5) << waited;
    EXPECT_LE(after, 32.5) << waited;
    for (FILE* f : {empty, endless}) {
        ASSERT_TRUE(fgets(line, sizeof line, f));
        EXPECT_EQ(std::string(line).substr(0, 9), "flood ok ") << line;
        pclose(f);
    }
    served(r, in, N, PER);
    EXPECT_EQ(settled(a, a0), a0);
    EXPECT_EQ(settled(b, b0), b0);
}

} // namespace
