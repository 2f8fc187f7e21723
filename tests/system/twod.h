// Two real stack daemons on loopback, each in its own installation root with
// its own init script, mailbox directory, SysV keys and RFC1006 port; test
// users registered on them through their mailboxes; an administration
// session on each for the operator's statements and the counts; dumpcap on
// lo while a scenario runs. Everything goes when the fixture does.
//
// Session users register on the network's session user SAP (265, service
// 8), which the fixture gives a session selector and varies on. The
// primitives they send carry the parameter blocks of gen/osiprm.h, as the
// user-side issuers fill them.
#pragma once

#include "tests/common/privroot.h"
#include "gen/osiprm.h"
#include "tests/plat/xtiloop.h"
#include "tests/system/partners.h"
#include "tests/system/trs_node.h"

#include <functional>
#include <memory>
#include <sstream>

namespace twod {

using partners::Msg;
using partners::Partner;
namespace fs = std::filesystem;

inline constexpr int SESUSAP = 265; // the RFC1006 network's session user SAP
inline constexpr int SESSAP = 260;

// Integer items of a report record, in order.
inline std::vector<std::pair<int, int64_t>> ints(const std::string& rec) {
    std::vector<std::pair<int, int64_t>> v;
    for (size_t i = BMRHDRL; i + 3 <= rec.size();) {
        auto b = uint8_t(rec[i]);
        if (b == BMREND) break;
        if (b == BMRBREAK) {
            ++i;
            continue;
        }
        int code = b << 8 | uint8_t(rec[i + 1]);
        size_t n = uint8_t(rec[i + 2]);
        if (i + 3 + n > rec.size()) break;
        if (n <= 4 && (code & 0x0e00) != 0x0200) {
            int64_t x = n ? int8_t(rec[i + 3]) : 0;
            for (size_t k = 1; k < n; ++k)
                x = x << 8 | uint8_t(rec[i + 3 + k]);
            v.emplace_back(code, x);
        }
        i += 3 + n;
    }
    return v;
}

inline int64_t item(const std::string& rec, int code, int nth = 0) {
    for (auto& [c, x] : ints(rec))
        if (c == code && nth-- == 0) return x;
    return INT64_MIN;
}

// The operator of one daemon: an administration session held by a child
// process attached to that daemon's pool (the records come in shared
// blocks, and a process attaches to one pool only), asked through pipes.
struct Operator {
    pid_t pid = -1;
    int to = -1, from = -1;
    bool start(const std::string& root, const std::string& sys) {
        int a[2], b[2];
        if (pipe2(a, O_CLOEXEC) != 0 || pipe2(b, O_CLOEXEC) != 0) return false;
        pid = partners::child([&] {
            close(a[1]);
            close(b[0]);
            serve(root, sys, a[0], b[1]);
        });
        close(a[0]);
        close(b[1]);
        to = a[1];
        from = b[0];
        char ok = 0;
        return ositest::readn(from, &ok, 1, 10000) && ok == 1;
    }
    // Blocking reads until n octets or the end of the pipe.
    static bool full(int fd, void* dst, size_t n) {
        auto* p = static_cast<char*>(dst);
        while (n) {
            ssize_t r = read(fd, p, n);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return false;
            p += r;
            n -= size_t(r);
        }
        return true;
    }
    static void serve(const std::string& root, const std::string& sys, int in, int out) {
        setenv("OSIROOT", root.c_str(), 1);
        setenv("OSISYSROOT", sys.c_str(), 1);
        int st = 0;
        key_get();
        char ok = user_shm(1, 1, &st) >= 0;
        uint32_t sess = 0;
        {
            Partner op(root, "op");
            uint8_t parm[8] = {};
            Msg m;
            ok = ok && op.send(0, 0, 0x61, 0xEF10, parm, sizeof parm) && op.expect(m, 0xFF11);
            sess = m.h.id2;
            (void)!write(out, &ok, 1);
            for (;;) {
                int32_t hdr[2];
                if (!full(in, hdr, sizeof hdr)) break;
                std::string line(size_t(hdr[0]), '\0');
                if (!full(in, line.data(), line.size())) break;
                op.send(0, sess, 0x61, 0xEF15, line.data(), int(line.size()));
                std::string all;
                // The answer is over when the records stop coming.
                auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(hdr[1]);
                bool some = false;
                while (std::chrono::steady_clock::now() < end) {
                    if (!op.next(m, 60)) {
                        if (some) break;
                        continue;
                    }
                    if (m.h.evnt != 0xFF1D) continue;
                    some = true;
                    auto n = uint32_t(m.p1.size());
                    all.append(reinterpret_cast<const char*>(&n), 4);
                    all += m.p1;
                }
                auto n = uint32_t(all.size());
                if (write(out, &n, 4) != 4 || write(out, all.data(), all.size()) != ssize_t(n))
                    break;
            }
        }
    }
    std::vector<std::string> ask(const std::string& line, int ms) const {
        std::vector<std::string> r;
        int32_t hdr[2] = {int32_t(line.size()), ms};
        if (write(to, hdr, sizeof hdr) != sizeof hdr ||
            write(to, line.data(), line.size()) != ssize_t(line.size()))
            return r;
        uint32_t n = 0;
        if (!ositest::readn(from, &n, 4, 20000)) return r;
        std::string all(n, '\0');
        if (!ositest::readn(from, all.data(), n)) return r;
        for (size_t at = 0; at + 4 <= all.size();) {
            uint32_t l;
            std::memcpy(&l, all.data() + at, 4);
            r.push_back(all.substr(at + 4, l));
            at += 4 + l;
        }
        return r;
    }
    void stop() {
        if (to >= 0) close(to);
        if (pid > 0) waitpid(pid, nullptr, 0);
        if (from >= 0) close(from);
        to = from = -1;
        pid = -1;
    }
    ~Operator() { stop(); }
};

// The value of the integer item that follows the first item of this code
// (a figure and its free count), found by its octets: an answer's later
// records have headers of their own.
inline std::string follower(const std::string& rec, int code) {
    for (size_t i = BMRHDRL; i + 3 <= rec.size(); ++i) {
        if (uint8_t(rec[i]) != code >> 8 || uint8_t(rec[i + 1]) != (code & 0xff)) continue;
        size_t n = uint8_t(rec[i + 2]);
        if (n > 4) continue;
        std::string rest = rec.substr(i + 3 + n);
        if (rest.size() < 3) return "?";
        size_t m = uint8_t(rest[2]);
        if (m > 4 || rest.size() < 3 + m) return "?";
        int64_t x = 0;
        for (size_t k = 0; k < m; ++k)
            x = x << 8 | uint8_t(rest[3 + k]);
        return std::to_string(x);
    }
    return "none";
}

// One daemon.
struct Daemon {
    std::string dir, root, out, name;
    int port = 0;
    pid_t pid = -1;
    key_t keys[2]{};
    Operator adm;
    std::string conf;          // further lines of its ftam.conf
    std::string base = "/tmp"; // where its directory is made

    // Starts the daemon with the session user SAP's selector ssel.
    void start(const std::string& nm, const std::string& ssel) {
        name = nm;
        std::string t = base + "/twod_" + nm + "XXXXXX";
        ASSERT_NE(mkdtemp(t.data()), nullptr);
        dir = t;
        root = dir + "/r";
        for (const char* d : {"/r/conf", "/etc/opt/HLVDconn/ftam", "/etc/HLVDconn/stknet", "/tmp"})
            fs::create_directories(dir + d);
        partners::freshkeys(root, keys);
        std::ofstream(dir + "/etc/opt/HLVDconn/ftam/ftam.conf") << "SESSION_SEL Ses\n" << conf;
        out = dir + "/out";
        port = ositest::free_port();
        launch(ssel);
    }
    // Runs the daemon on the directory and port made by start (again after
    // it died, on what the dead one left).
    void launch(const std::string& ssel) {
        pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(o, 1);
            dup2(o, 2);
            // Nothing of the test's descriptors at the time of the start.
            close_range(3, ~0U, 0);
            setenv("OSIROOT", root.c_str(), 1);
            setenv("OSISYSROOT", dir.c_str(), 1);
            setenv("OSI_RFC1006_PORT", std::to_string(port).c_str(), 1);
            setenv("OSI_BUILTIN_RFC1006", "1", 1);
            unsetenv("DIR_KALTRA_CORE");
            execl(XSTACKD_PATH, XSTACKD_PATH, nullptr);
            _exit(127);
        }
        ASSERT_TRUE(await("Process xstackd started")) << text();
        ASSERT_TRUE(listening()) << text();
        ASSERT_TRUE(adm.start(root, dir)) << text();
        ask("Define Suffix " + std::to_string(SESUSAP) + " C" + ssel);
        ask("Vary Sap " + std::to_string(SESUSAP) + " On");
    }
    bool listening() const { return trsnode::listening(port); }
    std::string text() const { return trsnode::slurp(out); }
    bool await(const std::string& s, int ms = 10000) const {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            if (text().find(s) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // The report records answering one operator line.
    std::vector<std::string> ask(const std::string& line, int ms = 400) const {
        return adm.ask(line, ms);
    }
    // Free contexts and channels of entities 0, 50, 60 and 80, free buffer
    // control blocks, data elements and memory descriptors, buffers in
    // use, free interaction blocks, and the daemon's open descriptors.
    std::string counts() const {
        std::ostringstream s;
        for (int e : {0, 50, 60, 80})
            for (auto& r : ask("Show Entity " + std::to_string(e) + " All", 300))
                if (item(r, 0x100) != INT64_MIN)
                    s << "ent" << e << "=" << item(r, 0x100) << "/" << item(r, 0x101) << " ";
        // The pools' figures, each followed by its free count.
        for (auto& r : ask("Show Buffer", 300))
            for (int code : {0x113, 0x114, 0x115, 0x116})
                if (std::string f = follower(r, code); f != "none")
                    s << std::hex << code << std::dec << "=" << f << " ";
        for (auto& r : ask("Show Used_Buf 99", 300))
            if (item(r, 0x8100) != INT64_MIN) s << "used=" << item(r, 0x8100) << " ";
        // Interaction blocks: the audit's free counts of both pools.
        for (auto& r : ask("Odb Audit Display_stats", 300))
            for (const char* pool : {"(primary) total=", "(secondary) in_use="})
                if (size_t at = r.find(std::string("INTCB ") + pool); at != std::string::npos)
                    if (size_t f = r.find("cur free=", at); f != std::string::npos)
                        s << "intcb" << pool[1] << "="
                          << std::strtol(r.c_str() + f + 9, nullptr, 10) << " ";
        s << "fds=" << partners::fdsof(pid);
        return s.str();
    }
    // Session option octet 3 bits (keep transport and reuse).
    void options(uint8_t bits) const {
        for (int n = 0; n < 8; ++n)
            ask("Vary Entity 50 Flag 2 " + std::to_string(n) +
                    ((bits & (0x80 >> n)) ? " On" : " Off"),
                150);
    }
    // The 6-octet network address of this daemon's RFC1006 port.
    std::string nsap() const {
        return std::string("\x7f\x00\x00\x01", 4) + char(port >> 8) + char(port & 0xff);
    }
    void kill9() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }
    ~Daemon() {
        adm.stop();
        ositest::endroot(pid, keys, dir);
    }
};

// A child process attached to one daemon's pool, for a user that sends or
// reads parts longer than an inline part: they travel in that pool's
// blocks, and a process attaches to one pool only. What the job returns
// comes back through a pipe ("" when the child failed).
struct PoolChild {
    pid_t pid = -1;
    int fd = -1;
    void start(const Daemon& d, const std::function<std::string()>& job) {
        int p[2];
        if (pipe2(p, O_CLOEXEC) != 0) return;
        pid = partners::child([&] {
            close(p[0]);
            setenv("OSIROOT", d.root.c_str(), 1);
            setenv("OSISYSROOT", d.dir.c_str(), 1);
            int st = 0;
            key_get();
            std::string r = user_shm(1, 1, &st) >= 0 ? job() : "no pool";
            for (size_t at = 0; at < r.size();) {
                ssize_t n = write(p[1], r.data() + at, r.size() - at);
                if (n <= 0) break;
                at += size_t(n);
            }
        });
        close(p[1]);
        fd = p[0];
    }
    std::string wait() {
        std::string r;
        char buf[4096];
        for (ssize_t n; fd >= 0 && (n = read(fd, buf, sizeof buf)) != 0;) {
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) break;
            r.append(buf, size_t(n));
        }
        if (fd >= 0) close(fd);
        if (pid > 0) waitpid(pid, nullptr, 0);
        fd = pid = -1;
        return r;
    }
    ~PoolChild() {
        if (pid > 0) kill(pid, SIGKILL);
        wait();
    }
};

inline std::string inpool(const Daemon& d, const std::function<std::string()>& job) {
    PoolChild c;
    c.start(d, job);
    return c.wait();
}

// A counted string.
inline std::string cnt(const std::string& s) {
    return char(s.size()) + s;
}

// A session user registered on a daemon's session user SAP.
struct SesUser {
    Partner box;
    uint32_t word;
    uint32_t reg = 0;
    uint32_t cx = 0; // the daemon's identifier of the current connection
    SesUser(const Daemon& d, const std::string& nm, uint32_t w, int max)
        : box(d.root, nm), word(w) {
        int32_t q[5] = {0x31, max, SESUSAP, 0, 8};
        EXPECT_TRUE(box.send(1, 0, word, 0xEF00, q, sizeof q));
        Msg m;
        EXPECT_TRUE(box.expect(m, 0xFF01)) << nm;
        reg = m.h.id2;
    }
    // tag2: the first tag word of the second part's buffers (the end of an
    // SSDU on a data segment).
    bool send(uint16_t ev, const void* parm, int plg, const std::string& p1 = "",
              const std::string& p2 = "", int32_t tag2 = 0, int32_t tag1 = 0) {
        return box.send(1, (ev & 0x100) ? reg : cx, word, ev, parm, plg, p1, p2, tag2, tag1);
    }
    // What the user owes the session for an indication: the normal flow
    // reads on only after S-RDY-Req for every indication that came up from
    // it, the expedited flow after S-EXP-RDY-Req.
    bool ready(const Msg& m) {
        uint16_t ev = m.h.evnt;
        if (ev == 0x121b) return send(0x221b, nullptr, 0);
        if (ev == 0x1202 || ev == 0x1208 || (ev >= 0x120a && ev <= 0x1219))
            return send(0x2218, nullptr, 0);
        return true;
    }
    // The next session primitive (reports and other control messages are
    // skipped); the connection's identifier is taken from an indication.
    bool next(Msg& m, int ms = 5000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end)
            if (box.next(m, 100) && !(m.h.evnt & 0x8000)) {
                if (m.h.evnt == SCONID || m.h.evnt == SCONCF) cx = m.h.id2;
                return true;
            }
        return false;
    }
    bool expect(Msg& m, uint16_t ev, int ms = 5000) { return next(m, ms) && m.h.evnt == ev; }
};

// One SSDU as S-DATA-Req segments of the sizes given, the last marked as
// its end (end word 0x80); between segments, what then is to be sent (given
// the octets sent so far). "sent", or what failed.
inline std::string segments(SesUser& u, const std::string& all, std::initializer_list<size_t> sizes,
                            const std::function<std::string(size_t)>& then = {}) {
    size_t at = 0;
    for (size_t n : sizes) {
        if (!u.send(SDATRQ, "\0", 1, "", all.substr(at, n), at + n == all.size() ? 0x80 : 0))
            return "not sent";
        at += n;
        if (std::string e = then && at < all.size() ? then(at) : ""; !e.empty()) return e;
    }
    return "sent";
}

// S-CONNECT-Req or -Rsp block.
// A parameter block as the octets of a request.
inline std::string blk(const void* b, size_t n) {
    return {static_cast<const char*>(b), n};
}
// Synchronization and activity end: tokens and serial number.
inline std::string syn(uint8_t t, int32_t s) {
    sminblk b{};
    b.tk = t;
    prmput32(b.serial, s);
    return blk(&b, sizeof b);
}
// Resynchronization: type, serial number, token setting.
inline std::string res(int type, int32_t s, uint8_t ts = 0) {
    sacrblk b{};
    b.type = uint8_t(SRESYNC | type);
    b.third = ts;
    prmput32(b.serial, s);
    return blk(&b, sizeof b);
}

inline sconblk conblk(int32_t sap, uint8_t fh, uint8_t fl, uint8_t ts, uint8_t srv,
                      const std::string& addr = "", int32_t isn = -1, uint8_t plstk = 0) {
    sconblk b{};
    prmput32(b.sap, sap);
    prmput32(b.isn, isn);
    b.itkpos = ts;
    b.srv = srv;
    b.plstk = plstk;
    b.fu[0] = fh;
    b.fu[1] = fl;
    std::memcpy(b.addr, addr.data(), std::min(addr.size(), sizeof b.addr));
    return b;
}

// The called address of a session user of d: session selector, the
// session SAP's transport selector, the network address.
inline std::string called(const Daemon& d, const std::string& ssel) {
    return cnt(ssel) + cnt("FTAM") + cnt(d.nsap());
}

// tshark over the capture, with both ports read as TPKT.
struct Shark {
    std::string cmd;
    Shark(const trsnode::Capture& c, const Daemon& a, const Daemon& b) {
        cmd = "tshark -n -r " + c.file + " -d tcp.port==" + std::to_string(a.port) +
              ",tpkt -d tcp.port==" + std::to_string(b.port) +
              ",tpkt --disable-protocol pres --disable-protocol t125 ";
    }
    std::string fields(const std::string& f, const std::string& filt) const {
        return trsnode::run(cmd + "-T fields -e " + f + " -Y '" + filt + "' 2>/dev/null");
    }
    std::string faults() const {
        return trsnode::run(cmd +
                            "-Y '_ws.malformed || _ws.expert.severity >= \"Error\"' 2>/dev/null");
    }
};

// Two daemons on loopback, a session user on each: ua on a calls, ub on b
// (selector SesB) answers; the counts of both taken once the users are
// registered.
struct Pair {
    Daemon a, b;
    std::unique_ptr<SesUser> ua, ub;
    std::string a0, b0;
    void start(uint8_t aopt = 0, uint8_t bopt = 0) {
        a.start("a", "SesA");
        if (::testing::Test::HasFatalFailure()) return;
        b.start("b", "SesB");
        if (::testing::Test::HasFatalFailure()) return;
        if (aopt) a.options(aopt);
        if (bopt) b.options(bopt);
        ua = std::make_unique<SesUser>(a, "ua", 0x51, 0);
        ub = std::make_unique<SesUser>(b, "ub", 0x52, 4);
        a0 = a.counts();
        b0 = b.counts();
    }
    // Both daemons hold again what they held after the users registered.
    void settled() {
        for (int i = 0; i < 40 && (a.counts() != a0 || b.counts() != b0); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(a.counts(), a0);
        EXPECT_EQ(b.counts(), b0);
    }
    // S-CONNECT-Req from ua to ub's selector; the indication at ub.
    Msg connect(const sconblk& rq, const std::string& ssel = "SesB", const std::string& ud = "hi") {
        EXPECT_TRUE(ua->send(SCONRQ, &rq, sizeof rq, "", ud));
        Msg m;
        if (ssel == "SesB") {
            EXPECT_TRUE(ub->expect(m, SCONID)) << b.text();
        }
        return m;
    }
    // An established connection: half-duplex, version 2 (or the one given),
    // data token with the initiator; or the functional units (low octet),
    // initial serial number, token positions proposed and answered, and
    // transport options given.
    void established(uint8_t vers = 0x80, uint8_t fl = 0x01, int32_t isn = -1, uint8_t ts = 0,
                     uint8_t rts = 0, uint8_t srv = 0) {
        connect(conblk(0, vers, fl, ts, srv, called(b, "SesB"), isn));
        sconblk rs = conblk(0, vers, fl, rts, 0, "", isn);
        ASSERT_TRUE(ub->send(SCONRS, &rs, sizeof rs, "", "ok"));
        Msg m;
        ASSERT_TRUE(ua->expect(m, SCONCF)) << a.text();
    }
};

// A scenario on the pair: both daemons started with their users, dumpcap on
// their ports.
class CapturedPair : public ::testing::Test {
  public:
    Pair p;
    std::unique_ptr<trsnode::Capture> cap;
    void SetUp() override {
        ASSERT_TRUE(trsnode::have("dumpcap") && trsnode::have("tshark"))
            << "dumpcap and tshark are needed (scripts/deps)";
        p.start();
        if (HasFatalFailure()) return;
        cap = std::make_unique<trsnode::Capture>("tcp port " + std::to_string(p.a.port) +
                                                 " or tcp port " + std::to_string(p.b.port));
        ASSERT_GT(cap->pid, 0) << "dumpcap does not capture on lo";
    }
};

// The capture holds an SPDU of each type named (session SI codes).
inline void holds(const Shark& sh, std::initializer_list<int> sis) {
    // A frame of several SPDUs lists their types with commas.
    std::string types = "\n" + sh.fields("ses.type", "ses");
    std::replace(types.begin(), types.end(), ',', '\n');
    for (int t : sis)
        EXPECT_NE(types.find("\n" + std::to_string(t) + "\n"), std::string::npos) << t << types;
}

} // namespace twod
