// Whole transfers through the two installations of ftamtwod.h for the
// load and soak scenarios: source files by document type, an initiator
// process that runs without being waited for (so that many run at once, or
// one can be killed), and the put and get of one file through the file
// services, the file got back compared with its source by the test.
#pragma once

#include "tests/fti/ftamtwod.h"

#include <fcntl.h>
#include <poll.h>
#include <random>

namespace ftamroad {

using namespace ftamtwod;

// The contents of a source file of document type doctype and about size
// octets: FTAM-1 and FTAM-2 lines of printable text each ended by a line
// end, FTAM-3 any octet.
inline std::string contents(int doctype, size_t size, std::mt19937_64& rng) {
    std::string s(size, '\0');
    if (doctype == 3) {
        for (char& c : s)
            c = char(rng());
        return s;
    }
    // Lines of at most 200 characters: FTAM-1's strings are at most 512
    // long unless the document parameters say more.
    for (size_t k = 0, line = 0; k < size; ++k, ++line) {
        s[k] = line == 200 || rng() % 61 == 0 ? '\n' : char(' ' + rng() % 95);
        if (s[k] == '\n') line = 0;
    }
    if (!s.empty()) s.back() = '\n';
    return s;
}

// An initiator process of installation a, not waited for: the body runs
// after the attachment, then the initiator detaches and writes what it
// still holds ("| fds <change> buffers <in use>") behind the body's output.
struct Road {
    pid_t pid = -1;
    int fd = -1;
    std::string out;
    int status = -1; // exit status, 1000 + signal
    void start(const Daemon& a, const std::string& addr, uint8_t* psap,
               const std::function<void()>& body) {
        int p[2];
        if (pipe(p) != 0) return;
        std::fflush(stdout);
        pid = partners::child([&] {
            close(p[0]);
            dup2(p[1], 1);
            close(p[1]);
            setenv("OSIROOT", a.root.c_str(), 1);
            setenv("OSISYSROOT", a.dir.c_str(), 1);
            static ftidirs d{};
            esr e{};
            fti_init(&d, &e);
            int fds = ftitest::openfds();
            fti_errno = 0;
            CID->subnet = 2;
            std::memcpy(psap, addr.data(), addr.size());
            body();
            fti_exit();
            std::printf("| fds %+d buffers %d", ftitest::openfds() - fds, ftitest::buffersinuse());
            std::fflush(stdout);
        });
        close(p[1]);
        fd = p[0];
        fcntl(fd, F_SETFL, O_NONBLOCK);
    }
    // Reads what came so far; true once the process has ended and its
    // output is whole.
    bool done() {
        char b[512];
        for (ssize_t n; fd >= 0 && (n = read(fd, b, sizeof b)) != 0;) {
            if (n < 0) return false;
            out.append(b, size_t(n));
        }
        if (fd >= 0) close(fd);
        fd = -1;
        int st = 0;
        if (pid > 0 && waitpid(pid, &st, 0) == pid)
            status = WIFEXITED(st) ? WEXITSTATUS(st) : 1000 + WTERMSIG(st);
        pid = -1;
        return true;
    }
    // Its end within ms; false when it did not end (it is then killed).
    bool wait(int ms) {
        for (int i = 0; i < ms / 10; ++i) {
            if (done()) return true;
            pollfd pf{fd, POLLIN, 0};
            poll(&pf, 1, 10);
        }
        if (done()) return true;
        kill(pid, SIGKILL);
        while (!done()) {
            pollfd pf{fd, POLLIN, 0};
            poll(&pf, 1, 10);
        }
        return false;
    }
    ~Road() {
        if (pid > 0) kill(pid, SIGKILL);
        done();
    }
};

// One file's transfer: put from local src to the account's remote name,
// got back to local back, each with its document type.
struct Job {
    int doctype = 3;
    std::string src, remote, back;
    int override = 0; // of the put: 3 when a cut put's file is there
};

// In an initiator's body: the responder's installation entered in the
// remote systems database as "peer", once for the scenario (every
// initiator reads the one record).
inline void enterPeer(const uint8_t* psap) {
    fs::create_directories(RDBDIR);
    fs::create_directories(DOCKDIR);
    RemoteSystemRecord rs = peerrecord(psap);
    esr e{};
    std::printf("rdbput %d ", fti_rdbput(&rs, 0, &e));
}

// The scenario's start: b's docket directory open to the account and the
// peer entered by an initiator of a; whether that went through.
inline bool peerEntered(const Daemon& a, const Daemon& b, uint8_t* psap) {
    openDockets(b);
    Road first;
    first.start(a, counted("ftam") + called(b), psap, [&] { enterPeer(psap); });
    return first.wait(10000) && first.out == "rdbput 0 | fds +0 buffers 0";
}

// In the initiator's body: the association to "peer" opened as user, then
// the put and the get of the job, each a recoverable transfer with a
// number of its own taken for it, as a user of the file services takes
// it; prints "put <rc> <status> <octets> get <rc> <status> <octets> ", a
// failure's detail in brackets.
inline void transfer(const Job& j, const std::string& user, const std::string& pass) {
    int aid = 1, rec = 0;
    esr e{};
    static genparms g;
    peerparms(g, user, pass);
    if (fti_connect(&aid, &g, &rec, 0, &e) != 0) {
        std::printf("connect %d %d ", e.status, e.detail);
        return;
    }
    for (bool put : {true, false}) {
        g = genparms{};
        g.t.doctype = j.doctype;
        if (put) g.t.access = j.doctype == 2 ? 64 : 32;
        if (put) g.t.override = j.override;
        std::snprintf(g.t.local, sizeof g.t.local, "%s", (put ? j.src : j.back).c_str());
        std::snprintf(g.t.remote, sizeof g.t.remote, "%s", j.remote.c_str());
        int n = 0;
        if (rec && fti_getid(&aid, &n, &e) == 0) g.t.trfno = n;
        int rc = put ? fti_put(&aid, &g, 0, &e) : fti_get(&aid, &g, 0, &e);
        std::printf("%s %d %d %lld ", put ? "put" : "get", rc, e.status,
                    static_cast<long long>(g.t.octets));
        if (rc) std::printf("(%d) ", e.detail);
    }
    fti_disconnect(&aid, &e);
}

// What the initiator of transfer() printed says the put and the get went
// through and it held nothing more at its end.
inline bool wentThrough(const std::string& out) {
    return out.starts_with("put 0 0 ") && out.find(" get 0 0 ") != std::string::npos &&
           out.ends_with("| fds +0 buffers 0");
}

// The file got back equals its source.
inline bool same(const Job& j) {
    return ftitest::slurp(j.src) == ftitest::slurp(j.back) && fs::exists(j.back);
}

} // namespace ftamroad
