// The RFC1006 provider over real loopback sockets: a listener and a connector
// in two processes (with a capture read by tshark), hostile byte streams from
// a raw TCP peer, and the readiness rules the caller's poll loop relies on.
#include "plat/xti.h"
#include "plat/xtiwire.h"
#include "tests/plat/xtiloop.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace {

using namespace ositest;
using Bytes = std::vector<uint8_t>;

// A counted TSEL and a counted network address.
Bytes taddr(const std::string& tsel, const Bytes& nsap) {
    Bytes a;
    a.push_back(uint8_t(tsel.size()));
    for (char ch : tsel)
        a.push_back(uint8_t(ch));
    a.push_back(uint8_t(nsap.size()));
    for (uint8_t o : nsap)
        a.push_back(o);
    return a;
}

Bytes nsap6(uint16_t port) {
    return {127, 0, 0, 1, uint8_t(port >> 8), uint8_t(port)};
}

// The RFC1006 NSAP of 127.0.0.1 and port: "03", "127000000001", five digits.
Bytes nsap_rfc1006(uint16_t port) {
    char d[24];
    snprintf(d, sizeof d, "03127000000001%05uF", unsigned(port));
    Bytes n{0x54, 0x00, 0x72, 0x87, 0x22};
    for (int i = 0; i < 20; i += 2)
        n.push_back(uint8_t((d[i] == 'F' ? 15 : d[i] - '0') << 4 |
                            (d[i + 1] == 'F' ? 15 : d[i + 1] - '0')));
    return n;
}

netbuf nb(Bytes& b) {
    return {unsigned(b.size()), unsigned(b.size()), reinterpret_cast<char*>(b.data())};
}

// Waits for the next event on an endpoint, as the caller's poll loop does;
// -1 when the descriptor keeps polling readable with nothing to report (the
// loop would spin).
int next_event(int fd, int ms = 5000) {
    for (int waited = 0, idle = 0; waited < ms; waited += 10) {
        if (readable(fd, 10)) {
            int ev = t_look(fd);
            if (ev != 0) return ev;
            if (++idle > 2) return -1;
        }
    }
    return 0;
}

int open_ep() {
    return t_open("/dev/rfcx;4", O_RDWR | O_NDELAY, nullptr);
}

int bound_ep(const std::string& tsel, unsigned qlen) {
    int fd = open_ep();
    Bytes a = taddr(tsel, {});
    struct t_bind req {
        nb(a), qlen
    };
    return fd >= 0 && t_bind(fd, &req, nullptr) == 0 ? fd : -1;
}

// Checks inside a forked child: the child's exit status carries the verdict.
#define CHILD_CHECK(c)                                                                             \
    do {                                                                                           \
        if (!(c)) {                                                                                \
            fprintf(stderr, "child: %s failed at line %d (t_errno %d)\n", #c, __LINE__, t_errno);  \
            _exit(1);                                                                              \
        }                                                                                          \
    } while (0)

struct Capture {
    pid_t pid = -1;
    int errfd = -1; // dumpcap's standard error, open until it ends
    std::string file;
    explicit Capture(uint16_t port) {
        char tmpl[] = "/tmp/xticapXXXXXX";
        int fd = mkstemp(tmpl);
        close(fd);
        file = std::string(tmpl) + ".pcapng";
        unlink(tmpl);
        int pe[2];
        if (pipe(pe) != 0) return;
        pid = fork();
        if (pid == 0) {
            dup2(pe[1], 2);
            close(pe[0]);
            std::string f = "tcp port " + std::to_string(port);
            execlp("dumpcap", "dumpcap", "-q", "-i", "lo", "-f", f.c_str(), "-w", file.c_str(),
                   nullptr);
            _exit(127);
        }
        close(pe[1]);
        // dumpcap says on standard error when it captures.
        std::string err;
        char c;
        while (err.find("Capturing on") == std::string::npos && read(pe[0], &c, 1) == 1)
            err += c;
        errfd = pe[0];
        if (err.find("Capturing on") == std::string::npos) stop();
        usleep(100000);
    }
    void stop() {
        if (pid <= 0) return;
        usleep(200000);
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        close(errfd);
        pid = -1;
    }
    ~Capture() {
        stop();
        unlink(file.c_str());
    }
};

// Standard output of a command; a failing command (a filter tshark does not
// know, a file it cannot read) yields "exit <status>".
std::string run(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return "exit -1";
    char b[4096];
    size_t n;
    while ((n = fread(b, 1, sizeof b, p)) > 0)
        out.append(b, n);
    int st = pclose(p);
    return st == 0 ? out : "exit " + std::to_string(st);
}

bool have(const char* prog) {
    return system((std::string("command -v ") + prog + " >/dev/null 2>&1").c_str()) == 0;
}

// The connector's side of the two-process exchange.
[[noreturn]] void connector(uint16_t port) {
    int fds = open_fds(), eps = t_endpoints();
    int c = bound_ep("CALLER", 0);
    CHILD_CHECK(c >= 0);
    Bytes to = taddr("FTAM", nsap_rfc1006(port));
    t_call call{nb(to), {}, {}, 0};
    CHILD_CHECK(t_connect(c, &call, nullptr) == -1 && t_errno == TNODATA);
    CHILD_CHECK(next_event(c) == T_CONNECT);
    Bytes resp(T_ADDRLEN), opt(T_OPTLEN);
    t_call cnf{{unsigned(resp.size()), 0, reinterpret_cast<char*>(resp.data())},
               {unsigned(opt.size()), 0, reinterpret_cast<char*>(opt.data())},
               {},
               0};
    CHILD_CHECK(t_rcvconnect(c, &cnf) == 0);
    resp.resize(cnf.addr.len);
    CHILD_CHECK(resp == taddr("FTAM", nsap6(port)));
    CHILD_CHECK(cnf.opt.len == T_OPTLEN && opt[4] == 0);

    // One 5000-octet TSDU in three calls, as the entity cuts it.
    char tsdu[5000];
    for (int i = 0; i < 5000; i++)
        tsdu[i] = char(i * 7);
    int at = 0;
    for (int len : {2048, 2048, 904}) {
        int flags = at + len < 5000 ? T_MORE : 0;
        CHILD_CHECK(t_snd(c, tsdu + at, unsigned(len), flags) == len);
        at += len;
    }
    CHILD_CHECK(next_event(c) == T_DISCONNECT);
    t_discon dis{};
    CHILD_CHECK(t_rcvdis(c, &dis) == 0 && dis.reason == 0);
    CHILD_CHECK(t_close(c) == 0);

    // A called selector the listener is not bound to.
    c = bound_ep("CALLER", 0);
    Bytes wrong = taddr("WRONG", nsap6(port));
    t_call bad{nb(wrong), {}, {}, 0};
    CHILD_CHECK(t_connect(c, &bad, nullptr) == -1 && t_errno == TNODATA);
    CHILD_CHECK(next_event(c) == T_DISCONNECT);
    CHILD_CHECK(t_rcvdis(c, &dis) == 0 && dis.reason == T_DR_ADDRESS_UNKNOWN);
    CHILD_CHECK(t_close(c) == 0);
    CHILD_CHECK(t_endpoints() == eps && open_fds() == fds);
    _exit(0);
}

TEST(Xti, TwoProcessesOnLoopbackWithCapture) {
    ASSERT_TRUE(have("dumpcap") && have("tshark"))
        << "dumpcap and tshark are needed (scripts/deps)";
    uint16_t port = free_port();
    setenv("OSI_RFC1006_PORT", std::to_string(port).c_str(), 1);
    int fds = open_fds();
    Capture cap(port);
    ASSERT_GT(cap.pid, 0) << "dumpcap does not capture on lo";

    t_info info{};
    int l = t_open("/dev/rfcx", O_RDWR | O_NDELAY, &info);
    ASSERT_GE(l, 0);
    EXPECT_EQ(info.servtype, T_COTS);
    EXPECT_EQ(info.tsdu, T_INFINITE);
    EXPECT_EQ(info.etsdu, 16); // offered; a connection without it has none
    EXPECT_EQ(info.connect, T_INVALID);
    EXPECT_EQ(info.discon, T_INVALID);
    auto* req = static_cast<struct t_bind*>(t_alloc(l, T_BIND, T_ALL));
    auto* ret = static_cast<struct t_bind*>(t_alloc(l, T_BIND, T_ALL));
    ASSERT_TRUE(req && ret);
    Bytes a = taddr("FTAM", {});
    memcpy(req->addr.buf, a.data(), a.size());
    req->addr.len = unsigned(a.size());
    req->qlen = 20;
    ASSERT_EQ(t_bind(l, req, ret), 0);
    EXPECT_EQ(ret->qlen, 20u);
    t_free(req, T_BIND);
    t_free(ret, T_BIND);

    pid_t child = fork();
    if (child == 0) connector(port);

    ASSERT_EQ(next_event(l), T_LISTEN);
    auto* call = static_cast<t_call*>(t_alloc(l, T_CALL, T_ALL));
    ASSERT_EQ(t_listen(l, call), 0);
    EXPECT_EQ(call->udata.maxlen, 0u);
    Bytes calling(call->addr.buf, call->addr.buf + call->addr.len);
    ASSERT_EQ(calling.size(), 1u + 6 + 1 + 6);
    EXPECT_EQ(Bytes(calling.begin(), calling.begin() + 7),
              Bytes({6, 'C', 'A', 'L', 'L', 'E', 'R'}));
    EXPECT_EQ(Bytes(calling.begin() + 7, calling.begin() + 12), Bytes({6, 127, 0, 0, 1}));

    // Accept onto a fresh endpoint, then move it to a duplicate descriptor.
    int a1 = bound_ep("FTAM", 0);
    ASSERT_EQ(t_accept(l, a1, call), 0);
    t_free(call, T_CALL);
    int d = dup(a1);
    close(a1);
    ASSERT_EQ(t_sync(d), T_DATAXFER);

    ASSERT_EQ(next_event(d), T_DATA);
    std::vector<char> got;
    std::vector<int> more;
    for (int flags = T_MORE; flags & T_MORE;) {
        char piece[2048];
        int n = t_rcv(d, piece, sizeof piece, &flags);
        if (n < 0 && t_errno == TNODATA) {
            ASSERT_TRUE(readable(d, 5000));
            continue;
        }
        ASSERT_GE(n, 0) << t_errno;
        got.insert(got.end(), piece, piece + n);
        more.push_back(flags & T_MORE);
    }
    ASSERT_EQ(got.size(), 5000u);
    for (int i = 0; i < 5000; i++)
        ASSERT_EQ(got[size_t(i)], char(i * 7));
    EXPECT_EQ(more, std::vector<int>({T_MORE, T_MORE, 0}));
    ASSERT_EQ(t_snddis(d, nullptr), 0);
    ASSERT_EQ(t_close(d), 0);

    // The refused CR never shows at the listener.
    int status = -1;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (readable(l, 20)) {
            EXPECT_EQ(t_look(l), 0);
        }
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(t_close(l), 0);
    EXPECT_EQ(t_endpoints(), 0);

    cap.stop();
    std::string dec =
        "tshark -n -r " + cap.file + " -d tcp.port==" + std::to_string(port) + ",tpkt ";
    // One line per TPKT frame: the TPDU types, then the EOT marks of its DTs.
    std::string types = run(dec + "-T fields -e cotp.type -e cotp.eot -Y cotp 2>/dev/null");
    bool cr = false, cc = false, dt_eot = false, dr = false;
    for (size_t at = 0, nl; (nl = types.find('\n', at)) != std::string::npos; at = nl + 1) {
        std::string line = types.substr(at, nl - at);
        std::string ty = line.substr(0, line.find('\t')), eot = line.substr(ty.size());
        cr |= ty.find("0x0e") != std::string::npos;
        cc |= ty.find("0x0d") != std::string::npos;
        dr |= ty.find("0x08") != std::string::npos;
        dt_eot |= ty.find("0x0f") != std::string::npos && eot.find('1') != std::string::npos;
    }
    EXPECT_TRUE(cr && cc && dt_eot && dr) << types;
    std::string faults =
        run(dec + "-Y '_ws.malformed || _ws.expert.severity >= \"Error\"' 2>/dev/null");
    EXPECT_EQ(faults, "") << faults;
    EXPECT_EQ(open_fds(), fds);
}

} // namespace

namespace {

// A raw TCP peer of a listening endpoint, speaking bytes of its own choice.
int raw_connect(uint16_t port) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        close(s);
        return -1;
    }
    return s;
}

void raw_send(int s, const Bytes& b) {
    ASSERT_EQ(send(s, b.data(), b.size(), MSG_NOSIGNAL), ssize_t(b.size()));
}

// What the raw peer receives within ms: the bytes, and whether TCP closed.
std::pair<Bytes, bool> raw_recv(int s, int ms) {
    Bytes got;
    char b[65536];
    while (readable(s, ms)) {
        ssize_t n = recv(s, b, sizeof b, 0);
        if (n <= 0) return {got, true};
        got.insert(got.end(), b, b + n);
    }
    return {got, false};
}

Bytes tpkt(const Bytes& tpdu) {
    Bytes t;
    for (uint8_t o :
         {uint8_t(3), uint8_t(0), uint8_t((tpdu.size() + 4) >> 8), uint8_t(tpdu.size() + 4)})
        t.push_back(o);
    for (uint8_t o : tpdu)
        t.push_back(o);
    return t;
}

// A CR to the called TSAP; with opt, the additional option selection of
// that value after it.
Bytes cr_to(const std::string& called, int opt = -1) {
    Bytes t{0, 0xE0, 0, 0, 0x12, 0x34, 0x00, 0xC0, 1, 0x0B, 0xC2, uint8_t(called.size())};
    for (char ch : called)
        t.push_back(uint8_t(ch));
    if (opt >= 0)
        for (uint8_t o : {uint8_t(0xC6), uint8_t(1), uint8_t(opt)})
            t.push_back(o);
    t[0] = uint8_t(t.size() - 1);
    return tpkt(t);
}

Bytes first(Bytes b, size_t n) {
    b.resize(n);
    return b;
}

Bytes dt(const std::string& data, bool eot) {
    Bytes t{2, 0xF0, uint8_t(eot ? 0x80 : 0)};
    for (char ch : data)
        t.push_back(uint8_t(ch));
    return tpkt(t);
}

Bytes ed(const std::string& data, uint8_t li = 2, uint8_t eot = 0x80) {
    Bytes t{li, 0x10, eot};
    t.resize(size_t(li) + 1);
    for (char ch : data)
        t.push_back(uint8_t(ch));
    return tpkt(t);
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const Bytes& p : parts)
        b.insert(b.end(), p.begin(), p.end());
    return b;
}

class XtiPeer : public ::testing::Test {
  protected:
    uint16_t port = free_port();
    int fds = 0, l = -1;
    void SetUp() override {
        setenv("OSI_RFC1006_PORT", std::to_string(port).c_str(), 1);
        fds = open_fds();
        l = bound_ep("FTAM", 20);
        ASSERT_GE(l, 0);
    }
    void TearDown() override {
        EXPECT_EQ(t_close(l), 0);
        EXPECT_EQ(t_endpoints(), 0);
        EXPECT_EQ(open_fds(), fds);
    }
    // A raw peer whose CR has been accepted onto an endpoint; with
    // expedited data when the CR proposed it (cr_opt 1) and t_accept's
    // options (octet 4 of accept_opt, none when empty) take it. The CC the
    // peer received, and the options t_listen reported, are kept.
    Bytes cc, listened;
    std::pair<int, int> established(int cr_opt = -1, const Bytes& accept_opt = {}) {
        int raw = raw_connect(port);
        if (raw < 0) return {-1, -1};
        raw_send(raw, cr_to("FTAM", cr_opt));
        if (next_event(l) != T_LISTEN) return {raw, -1};
        Bytes addr(T_ADDRLEN), opt(T_OPTLEN), aopt = accept_opt;
        t_call call{{unsigned(addr.size()), 0, reinterpret_cast<char*>(addr.data())},
                    {unsigned(opt.size()), 0, reinterpret_cast<char*>(opt.data())},
                    {},
                    0};
        int ep = bound_ep("FTAM", 0);
        if (t_listen(l, &call) != 0) return {raw, -1};
        listened.assign(opt.begin(), opt.begin() + call.opt.len);
        call.opt = nb(aopt);
        if (t_accept(l, ep, &call) != 0) return {raw, -1};
        bool closed;
        std::tie(cc, closed) = raw_recv(raw, 200);
        if (cc.size() < 6 || cc[5] != 0xD0 || closed) return {raw, -1};
        return {raw, ep};
    }
};

// Drives an endpoint as the transport entity does until it disconnects or
// nothing more happens: the reason, or -1 while it keeps waiting.
int drive(int ep, std::string* data = nullptr) {
    for (int round = 0; round < 1000; round++) {
        if (!readable(ep, 200)) return -1;
        int ev = t_look(ep);
        if (ev == T_DISCONNECT) {
            t_discon d{};
            return t_rcvdis(ep, &d) == 0 ? d.reason : -2;
        }
        if (ev != T_DATA && ev != T_EXDATA) continue;
        char b[2048];
        int flags, n;
        while ((n = t_rcv(ep, b, sizeof b, &flags)) >= 0)
            if (data) data->append(b, size_t(n));
        if (t_errno != TNODATA && t_errno != TLOOK) return -3;
    }
    return -4; // the loop spun
}

TEST_F(XtiPeer, HostileStreamsOnAConnection) {
    struct Case {
        const char* what;
        Bytes bytes;
        bool close_after;
        int reason;
        const char* data;
    };
    Bytes big = {3, 0, 0xFF, 0xFF, 2, 0xF0, 0x80};
    big.resize(200, 'x');
    const Case cases[] = {
        {"TPKT length 0", {3, 0, 0, 0, 0, 0, 0}, false, T_RSN_PROTOCOL, ""},
        {"TPKT length 3", {3, 0, 0, 3, 2, 0xF0, 0x80}, false, T_RSN_PROTOCOL, ""},
        {"TPKT length 6", {3, 0, 0, 6, 2, 0xF0, 0x80}, false, T_RSN_PROTOCOL, ""},
        {"TPKT version 2", {2, 0, 0, 7, 2, 0xF0, 0x80}, false, T_RSN_PROTOCOL, ""},
        {"length 65535, then silence", big, false, -1, ""},
        {"a TPKT header, then silence", {3, 0, 0, 11}, false, -1, ""},
        {"unknown TPDU code", tpkt({1, 0x60, 0}), false, T_RSN_PROTOCOL, ""},
        {"DT with a long header", tpkt({3, 0xF0, 0x80, 0}), false, T_RSN_PROTOCOL, ""},
        {"second CR", cr_to("FTAM"), false, T_RSN_PROTOCOL, ""},
        {"DR", tpkt({6, 0x80, 0, 0, 0x12, 0x34, 0x81}), false, 0x81, ""},
        {"ER", tpkt({4, 0x70, 0, 0, 2}), false, T_RSN_PROTOCOL, ""},
        {"ED without expedited data selected", ed("x"), false, T_RSN_PROTOCOL, ""},
        {"DT cut by a close", first(dt("abcdef", true), 10), true, T_RSN_PROTOCOL, ""},
        {"TSDU, then release", dt("abcdef", true), true, T_RSN_RELEASE, "abcdef"},
        {"TSDU, then silence", dt("abcdef", true), false, -1, "abcdef"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto [raw, ep] = established();
        ASSERT_GE(ep, 0);
        raw_send(raw, c.bytes);
        if (c.close_after) shutdown(raw, SHUT_WR);
        std::string data;
        EXPECT_EQ(drive(ep, &data), c.reason);
        EXPECT_EQ(data, c.data);
        auto [got, closed] = raw_recv(raw, 100);
        if (c.reason == T_RSN_PROTOCOL && !c.close_after && c.bytes[5] != 0x70) {
            // The provider reports the fault with an ER and closes.
            EXPECT_TRUE(got.size() >= 6 && got[5] == 0x70);
        }
        if (c.reason >= 0 && !c.close_after) {
            EXPECT_TRUE(closed);
        }
        if (c.reason == -1) {
            EXPECT_FALSE(closed);
        }
        close(raw);
        EXPECT_EQ(t_close(ep), 0);
    }
    // A reset, unlike a release, gives a reason that is not 0.
    auto [raw, ep] = established();
    ASSERT_GE(ep, 0);
    linger lg{1, 0};
    setsockopt(raw, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    close(raw);
    EXPECT_EQ(drive(ep), T_RSN_SOCKET + ECONNRESET);
    EXPECT_EQ(t_close(ep), 0);
}

TEST_F(XtiPeer, HostileFirstTpdusAtTheListener) {
    struct Case {
        const char* what;
        Bytes bytes;
        uint8_t answer; // TPDU code sent back, 0 for none (the CR is still awaited)
    };
    Bytes long_tsel = {0, 0xE0, 0, 0, 0, 1, 0, 0xC2, 33};
    long_tsel.resize(long_tsel.size() + 33, 'T');
    long_tsel[0] = uint8_t(long_tsel.size() - 1);
    const Case cases[] = {
        {"parameter longer than the header", tpkt({9, 0xE0, 0, 0, 0, 1, 0, 0xC2, 4, 'F', 'T'}),
         0x70},
        {"TSEL above 32 octets", tpkt(long_tsel), 0x70},
        {"TPDU size code 20", tpkt({9, 0xE0, 0, 0, 0, 1, 0, 0xC0, 1, 20}), 0x70},
        {"connect user data", tpkt({6, 0xE0, 0, 0, 0, 1, 0, 'u', 'd'}), 0x70},
        {"DT first", dt("x", true), 0x70},
        {"TPKT length 5", {3, 0, 0, 5, 0, 0}, 0x70},
        {"unknown called TSAP", cr_to("FTAN"), 0x80},
        {"no called TSAP", tpkt({6, 0xE0, 0, 0, 0, 1, 0}), 0x80},
        {"a TPKT header, then silence", {3, 0, 0, 20}, 0},
        {"half a CR", first(cr_to("FTAM"), 9), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int raw = raw_connect(port);
        ASSERT_GE(raw, 0);
        raw_send(raw, c.bytes);
        if (readable(l, 200)) {
            EXPECT_EQ(t_look(l), 0);
        }
        auto [got, closed] = raw_recv(raw, 100);
        if (c.answer) {
            ASSERT_GE(got.size(), 6u);
            EXPECT_EQ(got[5], c.answer);
            EXPECT_TRUE(closed);
        } else {
            EXPECT_TRUE(got.empty());
            EXPECT_FALSE(closed);
        }
        close(raw);
    }
    if (readable(l, 50)) {
        EXPECT_EQ(t_look(l), 0);
    }
}

// Nothing the provider has read but not handed up may be hidden from poll.
TEST_F(XtiPeer, EverythingHeldShowsAsReadable) {
    // Two TSDUs in one segment: after the first, the second is still seen.
    auto [raw, ep] = established();
    ASSERT_GE(ep, 0);
    Bytes two = dt("first", true);
    Bytes second = dt("second", true);
    two.insert(two.end(), second.begin(), second.end());
    raw_send(raw, two);
    // While the caller does not read (its flow closed, its look timer
    // asking), looking takes nothing.
    ASSERT_TRUE(readable(ep, 1000));
    ASSERT_EQ(t_look(ep), T_DATA);
    ASSERT_EQ(t_look(ep), T_DATA);
    for (const char* want : {"first", "second"}) {
        ASSERT_TRUE(readable(ep, 1000)) << want;
        ASSERT_EQ(t_look(ep), T_DATA);
        char b[64];
        int flags;
        int n = t_rcv(ep, b, sizeof b, &flags);
        ASSERT_GT(n, 0);
        EXPECT_EQ(std::string(b, size_t(n)), want);
        EXPECT_EQ(flags, 0);
    }
    EXPECT_FALSE(readable(ep, 50));
    close(raw);
    EXPECT_EQ(t_close(ep), 0);

    // Two CRs at once: after the first indication the listener still polls
    // readable for the second.
    int r1 = raw_connect(port), r2 = raw_connect(port);
    raw_send(r1, cr_to("FTAM"));
    raw_send(r2, cr_to("FTAM"));
    usleep(50000);
    Bytes addr(T_ADDRLEN);
    t_call call{{unsigned(addr.size()), 0, reinterpret_cast<char*>(addr.data())}, {}, {}, 0};
    int seqs[2];
    for (int& seq : seqs) {
        ASSERT_TRUE(readable(l, 1000));
        ASSERT_EQ(t_look(l), T_LISTEN);
        ASSERT_EQ(t_listen(l, &call), 0);
        seq = call.sequence;
    }
    EXPECT_NE(seqs[0], seqs[1]);
    EXPECT_FALSE(readable(l, 50));

    // A caller that goes away before it is accepted: T_DISCONNECT with its
    // sequence on the listener, and t_accept of it asks to look.
    close(r1);
    ASSERT_EQ(next_event(l), T_DISCONNECT);
    call.sequence = seqs[0];
    int a = bound_ep("FTAM", 0);
    EXPECT_EQ(t_accept(l, a, &call), -1);
    EXPECT_EQ(t_errno, TLOOK);
    t_discon d{};
    ASSERT_EQ(t_rcvdis(l, &d), 0);
    EXPECT_EQ(d.sequence, seqs[0]);
    EXPECT_EQ(t_rcvdis(l, &d), -1);
    EXPECT_EQ(t_errno, TNODIS);
    // The other is refused by the user: the caller gets a DR.
    call.sequence = seqs[1];
    ASSERT_EQ(t_snddis(l, &call), 0);
    auto [got, closed] = raw_recv(r2, 200);
    ASSERT_GE(got.size(), 11u);
    EXPECT_EQ(got[5], 0x80);
    EXPECT_EQ(got[10], T_DR_NORMAL);
    EXPECT_TRUE(closed);
    close(r2);
    EXPECT_EQ(t_close(a), 0);
}

// However the peer ends a connection whose data has been read, the
// endpoint is readable at once and says so; and a local release reaches the
// peer at once.
TEST_F(XtiPeer, DisconnectShowsAtOnce) {
    struct Case {
        const char* name;
        int how; // 0 TCP close, 1 DR then close, 2 reset
        int reason;
    };
    const Case cases[] = {
        {"close", 0, T_RSN_RELEASE},
        {"DR", 1, 0x80},
        {"reset", 2, T_RSN_SOCKET + ECONNRESET},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        auto [raw, ep] = established();
        ASSERT_GE(ep, 0);
        raw_send(raw, dt("last", true));
        ASSERT_TRUE(readable(ep, 1000));
        ASSERT_EQ(t_look(ep), T_DATA);
        char b[64];
        int flags;
        ASSERT_EQ(t_rcv(ep, b, sizeof b, &flags), 4);
        EXPECT_FALSE(readable(ep, 30));
        if (k.how == 1) raw_send(raw, tpkt({6, 0x80, 0, 0, 0x12, 0x34, 0x80}));
        if (k.how == 2) {
            linger lg{1, 0};
            setsockopt(raw, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
        }
        auto t0 = std::chrono::steady_clock::now();
        close(raw);
        ASSERT_TRUE(readable(ep, 1000));
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(100));
        ASSERT_EQ(t_look(ep), T_DISCONNECT);
        t_discon d{};
        ASSERT_EQ(t_rcvdis(ep, &d), 0);
        EXPECT_EQ(d.reason, k.reason);
        EXPECT_EQ(t_close(ep), 0);
    }
    auto [raw, ep] = established();
    ASSERT_GE(ep, 0);
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(t_snddis(ep, nullptr), 0);
    auto [got, closed] = raw_recv(raw, 1000);
    EXPECT_TRUE(closed);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(100));
    close(raw);
    EXPECT_EQ(t_close(ep), 0);
}

// A TSDU far larger than the socket buffers, sent while the peer does not
// read: the provider says TFLOW or takes part of a call, and once the last
// call is taken everything reaches the peer without any further call.
TEST_F(XtiPeer, FlowControlNeverStrandsATpkt) {
    auto [raw, ep] = established();
    ASSERT_GE(ep, 0);
    const size_t total = 8 << 20;
    std::vector<char> tsdu(total);
    for (size_t i = 0; i < total; i++)
        tsdu[i] = char(i * 131 >> 3);
    size_t at = 0;
    int flows = 0;
    Bytes got;
    while (at < total) {
        size_t len = std::min<size_t>(2048, total - at);
        int n = t_snd(ep, tsdu.data() + at, unsigned(len), at + len < total ? T_MORE : 0);
        if (n > 0) {
            at += size_t(n);
            continue;
        }
        ASSERT_EQ(t_errno, TFLOW);
        flows++;
        // As the entity: wait for write interest; the peer reads a little.
        pollfd p{ep, POLLOUT, 0};
        if (poll(&p, 1, 0) == 0) {
            char b[65536];
            ssize_t r = recv(raw, b, sizeof b, MSG_DONTWAIT);
            if (r > 0) got.insert(got.end(), b, b + r);
        }
    }
    EXPECT_GT(flows, 0);
    auto [rest, closed] = raw_recv(raw, 300);
    got.insert(got.end(), rest.begin(), rest.end());
    EXPECT_FALSE(closed);
    // The bytes are whole DTs carrying the TSDU, with one EOT at its end.
    std::vector<char> data;
    size_t eots = 0;
    for (size_t i = 0; i + 7 <= got.size();) {
        size_t len = size_t(got[i + 2]) << 8 | got[i + 3];
        ASSERT_EQ(got[i + 5], 0xF0);
        ASSERT_LE(len, 2048u + 4);
        ASSERT_LE(i + len, got.size());
        eots += got[i + 6] == 0x80;
        data.insert(data.end(), got.begin() + long(i) + 7, got.begin() + long(i + len));
        i += len;
    }
    EXPECT_EQ(eots, 1u);
    EXPECT_TRUE(data == tsdu);
    close(raw);
    EXPECT_EQ(t_close(ep), 0);
}

// The CC that accepted a CR: whether it selects expedited data.
bool cc_selects_expedited(const Bytes& cc) {
    plat::xw::Tpdu t;
    size_t n = cc.size() >= 4 ? plat::xw::tpkt_len(cc.data()) : 0;
    return n && n <= cc.size() && plat::xw::decode(cc.data(), n, t) == plat::xw::Bad::none &&
           t.code == plat::xw::CC && t.expedited;
}

long etsdu(int ep) {
    t_info info{};
    return t_getinfo(ep, &info) == 0 ? info.etsdu : -99;
}

// Expedited data is there when the CR proposes it and t_accept's options do
// not decline it; t_listen reports the proposal in octet 4 of the options.
TEST_F(XtiPeer, ExpeditedDataIsNegotiatedInTheCrAndCc) {
    struct Case {
        const char* what;
        int cr_opt;
        Bytes accept_opt;
        bool proposed, has;
    };
    const Bytes yes = {0, 0, 0, 0, 0x01, 0}, no = {0, 0, 0, 0, 0x00, 0};
    const Case cases[] = {
        {"proposed, accepted", 1, yes, true, true},
        {"proposed, accepted by default", 1, {}, true, true},
        {"proposed, declined", 1, no, true, false},
        {"not proposed, although accepted", -1, yes, false, false},
        {"the option present, not selecting it", 0, yes, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto [raw, ep] = established(c.cr_opt, c.accept_opt);
        ASSERT_GE(ep, 0);
        ASSERT_EQ(listened.size(), T_OPTLEN);
        EXPECT_EQ(listened[4], c.proposed ? T_OPT_EXPEDITED : 0);
        EXPECT_EQ(cc_selects_expedited(cc), c.has);
        EXPECT_EQ(etsdu(ep), c.has ? 16 : T_INVALID);
        EXPECT_EQ(t_snd(ep, "x", 1, T_EXPEDITED), c.has ? 1 : -1);
        if (!c.has) {
            EXPECT_EQ(t_errno, TNOTSUPPORT);
        }
        close(raw);
        EXPECT_EQ(t_close(ep), 0);
    }
}

// Both directions of a connection with expedited data: an ED between two DTs
// of one TSDU is handed up by a t_rcv of its own with T_EXPEDITED, the TSDU
// going on around it; an expedited t_snd in the middle of a TSDU goes out
// after what was sent before it, as one ED.
TEST_F(XtiPeer, ExpeditedDataCrossesATsdu) {
    auto [raw, ep] = established(1);
    ASSERT_GE(ep, 0);
    raw_send(raw, cat({dt("abc", false), ed("0123456789abcdef"), dt("def", true)}));
    std::vector<std::pair<std::string, int>> got;
    for (int round = 0; round < 50 && got.size() < 3; round++) {
        int ev = next_event(ep, 1000);
        ASSERT_TRUE(ev == T_DATA || ev == T_EXDATA) << ev;
        char b[64];
        int flags = -1;
        int n = t_rcv(ep, b, sizeof b, &flags);
        if (n < 0) {
            ASSERT_EQ(t_errno, TNODATA);
            continue;
        }
        // The event named what t_rcv then gives.
        EXPECT_EQ(ev == T_EXDATA, (flags & T_EXPEDITED) != 0);
        got.emplace_back(std::string(b, size_t(n)), flags);
    }
    using P = std::pair<std::string, int>;
    EXPECT_EQ(got,
              std::vector<P>({P("abc", T_MORE), P("0123456789abcdef", T_EXPEDITED), P("def", 0)}));

    // A small buffer takes an ETSDU in pieces, each marked expedited.
    raw_send(raw, ed("wxyz"));
    ASSERT_EQ(next_event(ep), T_EXDATA);
    char b[4];
    int flags;
    ASSERT_EQ(t_rcv(ep, b, 3, &flags), 3);
    EXPECT_EQ(flags, T_EXPEDITED | T_MORE);
    ASSERT_EQ(t_rcv(ep, b, 3, &flags), 1);
    EXPECT_EQ(flags, T_EXPEDITED);
    EXPECT_EQ(b[0], 'z');

    ASSERT_EQ(t_snd(ep, "12", 2, T_MORE), 2);
    ASSERT_EQ(t_snd(ep, "EXP", 3, T_EXPEDITED), 3);
    ASSERT_EQ(t_snd(ep, "34", 2, 0), 2);
    auto [wire, closed] = raw_recv(raw, 200);
    EXPECT_FALSE(closed);
    EXPECT_EQ(wire, cat({dt("12", false), ed("EXP"), dt("34", true)}));

    // What an ETSDU may be.
    const std::string seventeen(17, 'e');
    EXPECT_EQ(t_snd(ep, seventeen.data(), 17, T_EXPEDITED), -1);
    EXPECT_EQ(t_errno, TBADDATA);
    EXPECT_EQ(t_snd(ep, "", 0, T_EXPEDITED), -1);
    EXPECT_EQ(t_errno, TBADDATA);
    EXPECT_EQ(t_snd(ep, "ab", 2, T_EXPEDITED | T_MORE), -1);
    EXPECT_EQ(t_errno, TBADFLAG);
    EXPECT_EQ(t_snd(ep, seventeen.data(), 16, T_EXPEDITED), 16);
    std::tie(wire, closed) = raw_recv(raw, 200);
    EXPECT_EQ(wire, ed(std::string(16, 'e')));
    close(raw);
    EXPECT_EQ(t_close(ep), 0);
}

// t_rcvv scatters one call's octets over its areas in turn, across DTs,
// skipping empty areas; an ED still comes in a call of its own, and the
// TSDU's end ends the call.
TEST_F(XtiPeer, ScatteredReceive) {
    auto [raw, ep] = established(1);
    ASSERT_GE(ep, 0);
    raw_send(raw, cat({dt("abcd", false), dt("efghij", false), ed("X"), dt("klm", true),
                       dt("nop", true)}));
    struct Call {
        std::vector<size_t> sizes;
        std::vector<std::string> areas; // what each area got
        int flags;
    };
    const Call calls[] = {
        {{3, 0, 5, 8}, {"abc", "", "defgh", "ij"}, T_MORE},
        {{4, 4}, {"X", ""}, T_EXPEDITED},
        {{2, 8}, {"kl", "m"}, 0},
        {{1, 1, 1, 1}, {"n", "o", "p", ""}, 0},
    };
    for (const Call& k : calls) {
        std::vector<std::string> bufs;
        std::vector<t_iovec> v;
        for (size_t n : k.sizes)
            bufs.emplace_back(n, '.');
        for (std::string& b : bufs)
            v.push_back({b.data(), b.size()});
        int flags = -1, n = -1;
        for (int round = 0; round < 50; round++) {
            n = t_rcvv(ep, v.data(), unsigned(v.size()), &flags);
            if (n >= 0 || t_errno != TNODATA) break;
            ASSERT_TRUE(readable(ep, 1000));
        }
        size_t want = 0;
        for (size_t i = 0; i < bufs.size(); i++) {
            EXPECT_EQ(bufs[i].substr(0, k.areas[i].size()), k.areas[i]);
            want += k.areas[i].size();
        }
        EXPECT_EQ(n, int(want));
        EXPECT_EQ(flags, k.flags);
    }
    std::vector<t_iovec> many(T_IOV_MAX + 1, t_iovec{nullptr, 0});
    int flags = 0;
    EXPECT_EQ(t_rcvv(ep, many.data(), unsigned(many.size()), &flags), -1);
    EXPECT_EQ(t_errno, TBADDATA);
    close(raw);
    EXPECT_EQ(t_close(ep), 0);
}

// TSDUs whose lengths change from one to the next, sent at once and in
// pieces with pauses: however far the endpoint looks ahead, each comes up
// whole, in order, with its end where the peer put it, and the endpoint
// stays readable exactly while something is held.
TEST_F(XtiPeer, TsdusOfChangingLengthsComeUpWhole) {
    auto [raw, ep] = established();
    ASSERT_GE(ep, 0);
    const size_t lens[] = {70000, 300, 70000, 1, 200000, 5000, 70000, 70000, 9000, 64};
    std::vector<std::string> tsdus;
    Bytes wire;
    for (size_t k = 0; k < std::size(lens); k++) {
        std::string t(lens[k], '\0');
        for (size_t i = 0; i < t.size(); i++)
            t[i] = char(i * 7 + k * 31 + (i >> 9));
        for (size_t at = 0; at < t.size(); at += 2045) {
            size_t n = std::min<size_t>(2045, t.size() - at);
            Bytes d = dt(t.substr(at, n), at + n == t.size());
            wire.insert(wire.end(), d.begin(), d.end());
        }
        tsdus.push_back(std::move(t));
    }
    // The peer writes the first half at once and the rest in cuts that
    // split TPKTs and TSDUs, pausing between them.
    std::thread peer([&, raw = raw] {
        size_t half = wire.size() / 2;
        raw_send(raw, first(wire, half));
        for (size_t at = half; at < wire.size(); at += 33333) {
            usleep(2000);
            raw_send(raw, Bytes(wire.begin() + long(at),
                                wire.begin() + long(std::min(wire.size(), at + 33333))));
        }
    });
    size_t k = 0;
    std::string got;
    while (k < tsdus.size()) {
        ASSERT_TRUE(readable(ep, 2000)) << "TSDU " << k << " after " << got.size();
        ASSERT_EQ(t_look(ep), T_DATA);
        char b[8192];
        int flags = 0, n;
        while (k < tsdus.size() && (n = t_rcv(ep, b, sizeof b, &flags)) >= 0) {
            got.append(b, size_t(n));
            if (flags & T_MORE) continue;
            ASSERT_EQ(got.size(), tsdus[k].size()) << "TSDU " << k;
            ASSERT_TRUE(got == tsdus[k]) << "TSDU " << k;
            got.clear();
            k++;
        }
        if (k < tsdus.size()) {
            ASSERT_EQ(t_errno, TNODATA);
        }
    }
    peer.join();
    EXPECT_FALSE(readable(ep, 50));

    // Looked at (again and again, as the look timer does) while only part
    // of a TSDU is there, cut inside a TPKT: what comes after the looks is
    // read with it, and the TSDU comes up whole.
    Bytes late = cat({dt(std::string(2045, 'a'), false), dt(std::string(2045, 'b'), false),
                      dt(std::string(900, 'c'), true), dt("next", true)});
    raw_send(raw, first(late, 3000));
    ASSERT_TRUE(readable(ep, 1000));
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(t_look(ep), T_DATA);
    raw_send(raw, Bytes(late.begin() + 3000, late.end()));
    usleep(20000);
    for (const std::string& want :
         {std::string(2045, 'a') + std::string(2045, 'b') + std::string(900, 'c'),
          std::string("next")}) {
        got.clear();
        int flags = T_MORE;
        char b[8192];
        while (flags & T_MORE) {
            ASSERT_TRUE(readable(ep, 1000)) << got.size();
            int n = t_rcv(ep, b, sizeof b, &flags);
            if (n < 0) {
                ASSERT_EQ(t_errno, TNODATA);
                flags = T_MORE;
                continue;
            }
            got.append(b, size_t(n));
        }
        EXPECT_TRUE(got == want) << got.size();
    }
    EXPECT_FALSE(readable(ep, 50));
    close(raw);
    EXPECT_EQ(t_close(ep), 0);
}

// A faulty ED on a connection that selected expedited data is a protocol
// error, as a faulty DT is: ER, TCP closed, T_DISCONNECT; nothing of it, nor
// of what follows it, is handed up.
TEST_F(XtiPeer, HostileExpeditedData) {
    struct Case {
        const char* what;
        Bytes bytes;
    };
    const Case cases[] = {
        {"ED with a longer header", ed("x", 3)},
        {"ED with a short header", tpkt({1, 0x10, 0x80, 'x'})},
        {"ED of 17 octets", ed(std::string(17, 'x'))},
        {"ED with no data", ed("")},
        {"ED without EOT", ed("x", 2, 0)},
        {"ED code with low bits", tpkt({2, 0x11, 0x80, 'x'})},
        {"ED of 17 octets after data", cat({dt("ab", false), ed(std::string(17, 'x'))})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto [raw, ep] = established(1);
        ASSERT_GE(ep, 0);
        raw_send(raw, cat({c.bytes, dt("after", true)}));
        std::string data;
        EXPECT_EQ(drive(ep, &data), T_RSN_PROTOCOL);
        EXPECT_EQ(data.find("after"), std::string::npos);
        auto [got, closed] = raw_recv(raw, 100);
        EXPECT_TRUE(got.size() >= 6 && got[5] == 0x70);
        EXPECT_TRUE(closed);
        close(raw);
        EXPECT_EQ(t_close(ep), 0);
    }
}

// An ETSDU whose ED the socket cannot take yet is not taken (TFLOW), and
// the same t_snd later completes it; nothing is sent twice or lost.
TEST_F(XtiPeer, ExpeditedDataUnderFlowControl) {
    auto [raw, ep] = established(1);
    ASSERT_GE(ep, 0);
    int small = 4096;
    setsockopt(ep, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    std::vector<char> fill(2048, 'n');
    size_t normal = 0, left = 0;
    Bytes got;
    auto peer_reads = [&] {
        char b[1024];
        ssize_t r = recv(raw, b, sizeof b, MSG_DONTWAIT);
        if (r > 0) got.insert(got.end(), b, b + r);
    };
    // Whole TSDUs until the socket holds back: the caller keeps what was
    // not taken of the last one (its last octet, or all of it).
    while (left == 0) {
        int n = t_snd(ep, fill.data(), unsigned(fill.size()), 0);
        ASSERT_TRUE(n > 0 || t_errno == TFLOW);
        normal += fill.size();
        left = fill.size() - size_t(std::max(n, 0));
    }
    int ed_sent = 0, flows = 0;
    for (int round = 0; round < 5000 && ed_sent < 3; round++) {
        std::string e = "ed" + std::to_string(ed_sent);
        int n = t_snd(ep, e.data(), unsigned(e.size()), T_EXPEDITED);
        if (n == int(e.size())) {
            ed_sent++;
            continue;
        }
        ASSERT_EQ(n, -1);
        ASSERT_EQ(t_errno, TFLOW);
        flows++;
        peer_reads();
    }
    EXPECT_EQ(ed_sent, 3);
    EXPECT_GT(flows, 0);
    for (int round = 0; round < 5000 && left; round++) {
        int n = t_snd(ep, fill.data() + fill.size() - left, unsigned(left), 0);
        if (n > 0)
            left -= size_t(n);
        else
            peer_reads();
    }
    EXPECT_EQ(left, 0u);
    auto [rest, closed] = raw_recv(raw, 300);
    got.insert(got.end(), rest.begin(), rest.end());
    // Whole TPKTs: the normal octets, then the three EDs in order.
    std::string eds;
    size_t dtdata = 0;
    for (size_t i = 0; i + 7 <= got.size();) {
        size_t len = size_t(got[i + 2]) << 8 | got[i + 3];
        ASSERT_LE(i + len, got.size());
        if (got[i + 5] == 0x10) {
            eds.append(got.begin() + long(i) + 7, got.begin() + long(i + len));
            eds += ' ';
        } else {
            ASSERT_EQ(got[i + 5], 0xF0);
            dtdata += len - 7;
        }
        i += len;
    }
    EXPECT_EQ(eds, "ed0 ed1 ed2 ");
    EXPECT_EQ(dtdata, normal);
    close(raw);
    EXPECT_EQ(t_close(ep), 0);
}

} // namespace

TEST(Xti, DevicesOptionsAndTexts) {
    int fds = open_fds();
    for (const char* dev : {"/dev/otpi", "/dev/rfcxy", "", "/dev/otpi;2"}) {
        EXPECT_EQ(t_open(dev, O_RDWR | O_NDELAY, nullptr), -1) << dev;
        EXPECT_EQ(t_errno, TSYSERR);
        EXPECT_EQ(errno, ENOENT);
    }
    EXPECT_EQ(t_open("/dev/rfcx", O_RDWR, nullptr), -1); // a blocking endpoint is not offered
    EXPECT_EQ(t_errno, TBADFLAG);

    int fd = open_ep();
    ASSERT_GE(fd, 0);
    auto* req = static_cast<struct t_optmgmt*>(t_alloc(fd, T_OPTMGMT, T_ALL));
    auto* ret = static_cast<struct t_optmgmt*>(t_alloc(fd, T_OPTMGMT, T_ALL));
    req->opt.len = 0;
    req->flags = T_DEFAULT;
    ASSERT_EQ(t_optmgmt(fd, req, ret), 0);
    EXPECT_EQ(ret->opt.len, T_OPTLEN);
    EXPECT_EQ(ret->opt.buf[4], 0); // class 0, no expedited data
    memcpy(req->opt.buf, ret->opt.buf, 6);
    req->opt.buf[4] = 0x21;
    req->opt.len = 6;
    req->flags = T_CHECK;
    ASSERT_EQ(t_optmgmt(fd, req, ret), 0);
    EXPECT_EQ(ret->flags, T_SUCCESS);
    t_free(req, T_OPTMGMT);
    t_free(ret, T_OPTMGMT);
    auto* dis = static_cast<t_discon*>(t_alloc(fd, T_DIS, T_ALL));
    EXPECT_EQ(dis->udata.maxlen, 0u);
    t_free(dis, T_DIS);
    EXPECT_EQ(t_alloc(fd, T_UNITDATA, T_ALL), nullptr);
    EXPECT_EQ(t_errno, TNOSTRUCTYPE);
    EXPECT_EQ(t_sync(fd), T_UNBND);
    EXPECT_EQ(t_close(fd), 0);
    EXPECT_EQ(t_close(fd), -1);
    EXPECT_EQ(t_errno, TBADF);

    EXPECT_EQ(t_nerr, 24);
    EXPECT_STREQ(t_errlist[0], "");
    EXPECT_STREQ(t_strerror(TBADADDR), "incorrect address format");
    EXPECT_STREQ(t_strerror(TADDRBUSY), "address in use");
    EXPECT_EQ(t_endpoints(), 0);
    EXPECT_EQ(open_fds(), fds);
}

// The expedited option of CR and CC and the ED, as they are framed and read.
TEST(Xti, ExpeditedOptionAndEdOnTheWire) {
    namespace xw = plat::xw;
    xw::Tsel calling, called;
    calling.n = 2, calling.b[0] = 'C', calling.b[1] = 'G';
    called.n = 4, memcpy(called.b, "FTAM", 4);
    uint8_t out[128];
    for (bool exp : {false, true}) {
        SCOPED_TRACE(exp);
        size_t n = xw::put_cr(out, 0x1234, calling, called, exp);
        Bytes cr(out, out + n);
        Bytes tail = exp ? Bytes{0xC6, 1, 0x01} : Bytes{0xC2, 4, 'F', 'T', 'A', 'M'};
        EXPECT_TRUE(std::equal(tail.rbegin(), tail.rend(), cr.rbegin()));
        xw::Tpdu t;
        ASSERT_EQ(xw::decode(out, n, t), xw::Bad::none);
        EXPECT_EQ(t.code, xw::CR);
        EXPECT_EQ(t.expedited, exp);
        EXPECT_TRUE(t.called == called);
        n = xw::put_cc(out, 0x1234, 0x5678, 1024, exp);
        Bytes cc(out, out + n);
        EXPECT_EQ(cc, exp ? tpkt({12, 0xD0, 0x12, 0x34, 0x56, 0x78, 0, 0xC0, 1, 10, 0xC6, 1, 1})
                          : tpkt({9, 0xD0, 0x12, 0x34, 0x56, 0x78, 0, 0xC0, 1, 10}));
        ASSERT_EQ(xw::decode(out, n, t), xw::Bad::none);
        EXPECT_EQ(t.expedited, exp);
        EXPECT_EQ(t.tpdu_size, 1024u);
    }
    size_t n = xw::put_ed(out, reinterpret_cast<const uint8_t*>("0123456789abcdef"), 16);
    EXPECT_EQ(Bytes(out, out + n), ed("0123456789abcdef"));

    struct Case {
        const char* what;
        Bytes tpkt;
        xw::Bad bad;
        bool expedited;
        std::string data;
    };
    const Case cases[] = {
        {"ED of 1", ed("x"), xw::Bad::none, false, "x"},
        {"ED of 16", ed(std::string(16, 'y')), xw::Bad::none, false, std::string(16, 'y')},
        {"ED of 17", ed(std::string(17, 'y')), xw::Bad::param, false, ""},
        {"ED of none", ed(""), xw::Bad::param, false, ""},
        {"ED, LI 3", ed("x", 3), xw::Bad::param, false, ""},
        {"ED, LI 1", tpkt({1, 0x10, 0x80, 'x'}), xw::Bad::param, false, ""},
        {"ED without EOT", ed("x", 2, 0x00), xw::Bad::param, false, ""},
        {"ED, code 0x12", tpkt({2, 0x12, 0x80, 'x'}), xw::Bad::type, false, ""},
        {"CR, expedited selected", cr_to("FTAM", 1), xw::Bad::none, true, ""},
        {"CR, other options only", cr_to("FTAM", 0x02), xw::Bad::none, false, ""},
        {"CR, option of 2 octets", tpkt({11, 0xE0, 0, 0, 0, 1, 0, 0xC6, 2, 1, 0, 0xC2, 0}),
         xw::Bad::param, false, ""},
        {"CR, option of none", tpkt({8, 0xE0, 0, 0, 0, 1, 0, 0xC6, 0}), xw::Bad::param, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        xw::Tpdu t;
        EXPECT_EQ(xw::decode(c.tpkt.data(), c.tpkt.size(), t), c.bad);
        if (c.bad != xw::Bad::none) continue;
        EXPECT_EQ(t.expedited, c.expedited);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(t.data), t.ndata), c.data);
        if (t.code == xw::ED) {
            EXPECT_TRUE(t.eot);
        }
    }
    // An ED ends what one read takes, as any TPDU that is not a DT does.
    Bytes s = cat({dt("ab", false), ed("x"), dt("cd", true)});
    EXPECT_EQ(xw::scan(s.data(), s.size()), dt("ab", false).size() + ed("x").size());
}

TEST(Xti, NetworkAddressForms) {
    using plat::xw::Inet;
    struct Case {
        Bytes nsap;
        bool ok;
        uint32_t ip;
        uint16_t port;
    };
    const Case cases[] = {
        {{10, 1, 2, 3}, true, 0x0A010203, 102},
        {{10, 1, 2, 3, 0x9C, 0x41}, true, 0x0A010203, 40001},
        {nsap_rfc1006(40001), true, 0x7F000001, 40001},
        {{0x54, 0, 0x72, 0x87, 0x22, 0x03, 0x01, 0x00, 0x01, 0x00, 0x20, 0x03},
         true,
         0x0A010203,
         102},
        {{0x54, 0, 0x72, 0x87, 0x22, 0x03, 0x25, 0x60, 0x10, 0x02, 0x00, 0x03},
         false,
         0,
         0}, // octet 256
        {{0x54, 0, 0x72, 0x87, 0x22, 0x04, 0x01, 0x00, 0x10, 0x02, 0x00, 0x03},
         false,
         0,
         0},                                                                            // not "03"
        {{0x54, 0, 0x72, 0x87, 0x22, 0x03, 0x01, 0x00, 0x10, 0x02, 0x00}, false, 0, 0}, // short
        {{0x54, 0, 0x72, 0x87, 0x22, 0x03, 0x1A, 0x00, 0x10, 0x02, 0x00, 0x03},
         false,
         0,
         0}, // not a digit
        {{0x47, 0, 0x72, 0x87, 0x22, 0x03, 0x01, 0x00, 0x10, 0x02, 0x00, 0x03},
         false,
         0,
         0}, // other AFI
        {{10, 1, 2}, false, 0, 0},
        {{}, false, 0, 0},
    };
    for (const Case& c : cases) {
        Inet a;
        EXPECT_EQ(plat::xw::read_nsap(c.nsap, a), c.ok) << c.nsap.size();
        if (c.ok) {
            EXPECT_EQ(a.ip, c.ip);
            EXPECT_EQ(a.port, c.port);
        }
    }
}

TEST(Xti, ConnectFailures) {
    int fds = open_fds();
    int c = open_ep();
    Bytes to = taddr("FTAM", nsap6(free_port()));
    t_call call{nb(to), {}, {}, 0};
    EXPECT_EQ(t_connect(c, &call, nullptr), -1); // not bound
    EXPECT_EQ(t_errno, TOUTSTATE);
    EXPECT_EQ(t_close(c), 0);

    c = bound_ep("CALLER", 0);
    Bytes bad = taddr("FTAM", {127, 0, 1});
    t_call badcall{nb(bad), {}, {}, 0};
    EXPECT_EQ(t_connect(c, &badcall, nullptr), -1);
    EXPECT_EQ(t_errno, TBADADDR);
    // Nobody listens there: the connection fails later, as a disconnection.
    ASSERT_EQ(t_connect(c, &call, nullptr), -1);
    EXPECT_EQ(t_errno, TNODATA);
    ASSERT_EQ(next_event(c), T_DISCONNECT);
    t_discon d{};
    ASSERT_EQ(t_rcvdis(c, &d), 0);
    EXPECT_EQ(d.reason, T_RSN_SOCKET + ECONNREFUSED);
    EXPECT_EQ(t_close(c), 0);
    EXPECT_EQ(t_endpoints(), 0);
    EXPECT_EQ(open_fds(), fds);
}

// A handshake that takes its time (the peer's accept queue is full, so its
// SYN is answered only on a retry): the caller's poll for input wakes when
// the CR can go, and not before.
TEST(Xti, SlowHandshakeWakesThePoll) {
    int fds = open_fds();
    int ls = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t sl = sizeof sa;
    ASSERT_EQ(bind(ls, reinterpret_cast<sockaddr*>(&sa), sl), 0);
    ASSERT_EQ(listen(ls, 0), 0);
    getsockname(ls, reinterpret_cast<sockaddr*>(&sa), &sl);
    uint16_t port = ntohs(sa.sin_port);
    std::vector<int> fillers;
    for (int i = 0; i < 4; i++) {
        int f = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        connect(f, reinterpret_cast<sockaddr*>(&sa), sl);
        fillers.push_back(f);
    }
    usleep(50000);
    int c = bound_ep("CALLER", 0);
    Bytes to = taddr("FTAM", nsap6(port));
    t_call call{nb(to), {}, {}, 0};
    ASSERT_EQ(t_connect(c, &call, nullptr), -1);
    EXPECT_EQ(t_errno, TNODATA);
    struct stat st;
    ASSERT_EQ(fstat(c, &st), 0);
    ASSERT_FALSE(S_ISSOCK(st.st_mode)) << "handshake over at once: the queue was not full";
    EXPECT_FALSE(readable(c, 100));
    // Free the queue; the retried SYN completes the handshake.
    Bytes cr;
    int peer = -1;
    for (int waited = 0; waited < 8000 && cr.empty(); waited += 20) {
        int a = accept4(ls, nullptr, nullptr, SOCK_NONBLOCK);
        if (a >= 0) {
            cr = raw_recv(a, 50).first;
            if (cr.empty())
                close(a); // one of the fillers
            else
                peer = a;
        }
        if (readable(c, 20)) {
            EXPECT_EQ(t_look(c), 0);
        }
    }
    ASSERT_GE(cr.size(), 6u);
    EXPECT_EQ(cr[5], 0xE0);
    EXPECT_EQ(t_sync(c), T_OUTCON);
    ASSERT_EQ(fstat(c, &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_FALSE(readable(c, 50));
    EXPECT_EQ(t_close(c), 0);
    close(peer);
    for (int f : fillers)
        close(f);
    close(ls);
    EXPECT_EQ(t_endpoints(), 0);
    EXPECT_EQ(open_fds(), fds);
}

// The calling side proposes expedited data only when its options ask, and
// takes it when the CC accepts it; a CC that selects it unasked is a
// protocol error.
TEST(Xti, ExpeditedDataAtTheCaller) {
    int fds = open_fds();
    uint16_t port = 0;
    int ls = tcp_listener(4, port);
    ASSERT_GE(ls, 0);
    struct Case {
        const char* what;
        bool ask, cc_selects;
        int event;
        bool has;
    };
    const Case cases[] = {
        {"asked, accepted", true, true, T_CONNECT, true},
        {"asked, not accepted", true, false, T_CONNECT, false},
        {"not asked", false, false, T_CONNECT, false},
        {"not asked, selected by the CC", false, true, T_DISCONNECT, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int ep = bound_ep("CALLER", 0);
        Bytes to = taddr("FTAM", nsap6(port));
        Bytes opt = {0, 0, 0, 0, uint8_t(c.ask ? T_OPT_EXPEDITED : 0), 0};
        t_call call{nb(to), nb(opt), {}, 0};
        ASSERT_EQ(t_connect(ep, &call, nullptr), -1);
        EXPECT_EQ(t_errno, TNODATA);
        int peer = -1;
        for (int waited = 0; waited < 2000 && peer < 0; waited += 10) {
            if (readable(ep, 0)) t_look(ep); // the CR goes once TCP is up
            if (readable(ls, 10)) peer = accept(ls, nullptr, nullptr);
        }
        ASSERT_GE(peer, 0);
        Bytes cr = raw_recv(peer, 200).first;
        plat::xw::Tpdu t;
        ASSERT_EQ(plat::xw::decode(cr.data(), cr.size(), t), plat::xw::Bad::none);
        EXPECT_EQ(t.expedited, c.ask);
        uint8_t cc[64];
        raw_send(peer, Bytes(cc, cc + plat::xw::put_cc(cc, t.src, 0x4321, 2048, c.cc_selects)));
        ASSERT_EQ(next_event(ep), c.event);
        if (c.event == T_CONNECT) {
            Bytes got(T_OPTLEN);
            t_call cnf{{}, {unsigned(got.size()), 0, reinterpret_cast<char*>(got.data())}, {}, 0};
            Bytes addr(T_ADDRLEN);
            cnf.addr = {unsigned(addr.size()), 0, reinterpret_cast<char*>(addr.data())};
            ASSERT_EQ(t_rcvconnect(ep, &cnf), 0);
            EXPECT_EQ(got[4], c.has ? T_OPT_EXPEDITED : 0);
            EXPECT_EQ(etsdu(ep), c.has ? 16 : T_INVALID);
        } else {
            t_discon d{};
            ASSERT_EQ(t_rcvdis(ep, &d), 0);
            EXPECT_EQ(d.reason, T_RSN_PROTOCOL);
            Bytes er = raw_recv(peer, 200).first;
            EXPECT_TRUE(er.size() >= 6 && er[5] == 0x70);
        }
        close(peer);
        EXPECT_EQ(t_close(ep), 0);
    }
    close(ls);
    EXPECT_EQ(t_endpoints(), 0);
    EXPECT_EQ(open_fds(), fds);
}
