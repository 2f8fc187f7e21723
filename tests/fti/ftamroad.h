// Whole transfers through the two installations of ftamtwod.h for the
// load and soak scenarios: source files by document type, an initiator
// process that runs without being waited for (so that many run at once, or
// one can be killed), and the put and get of one file through the file
// services, the file got back compared with its source by the test.
#pragma once

#include "fti/ftiutil.h"
#include "tests/fti/ftamtwod.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <random>

namespace ftamroad {

using namespace ftamtwod;

// The contents of a source file of document type doctype and about size
// octets: FTAM-1 and FTAM-2 lines of printable text each ended by a line
// end, FTAM-3 any octet.
inline std::string contents(int doctype, size_t size, std::mt19937_64& rng) {
    std::string s(size, '\0');
    // Eight octets of one draw, or four characters of 16 bits each: files
    // of tens of MiB are made in a fraction of their transfer's time.
    if (doctype == 3) {
        for (size_t k = 0; k < size; k += 8) {
            uint64_t r = rng();
            std::memcpy(&s[k], &r, std::min<size_t>(8, size - k));
        }
        return s;
    }
    // Lines of at most 200 characters: FTAM-1's strings are at most 512
    // long unless the document parameters say more.
    uint64_t r = 0;
    for (size_t k = 0, line = 0; k < size; ++k, ++line) {
        if (k % 4 == 0) r = rng();
        unsigned v = unsigned(r >> (k % 4 * 16)) & 0xffff;
        s[k] = line == 200 || v % 61 == 0 ? '\n' : char(' ' + v / 61 % 95);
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
    bool put = true;  // false: only the get (the put went through before)
    // Recoverable: each transfer with checkpoints, and a peer silent for
    // ten seconds (a killed responder) ends the transfer as recoverable.
    bool restart = false;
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
// the put and the get of each job in turn, each a recoverable transfer
// with a number of its own taken for it, as a user of the file services
// takes it; prints "put <rc> <status> <octets> get <rc> <status> <octets> "
// for each, a failure's detail in brackets.
inline void transfers(const std::vector<Job>& jobs, const std::string& user,
                      const std::string& pass) {
    int aid = 1, rec = 0;
    esr e{};
    static genparms g;
    peerparms(g, user, pass);
    if (fti_connect(&aid, &g, &rec, 0, &e) != 0) {
        std::printf("connect %d %d ", e.status, e.detail);
        return;
    }
    if (!jobs.empty() && jobs[0].restart) fti_setInactivityTimeout(&aid, 10, &e);
    for (const Job& j : jobs)
        for (bool put : {true, false}) {
            if (put && !j.put) continue;
            g = genparms{};
            g.t.doctype = j.doctype;
            g.t.restart = j.restart;
            if (put) g.t.access = j.doctype == 2 ? 64 : 32;
            if (put) g.t.override = j.override;
            std::snprintf(g.t.local, sizeof g.t.local, "%s", (put ? j.src : j.back).c_str());
            std::snprintf(g.t.remote, sizeof g.t.remote, "%s", j.remote.c_str());
            int n = 0;
            if (rec && fti_getid(&aid, &n, &e) == 0) g.t.trfno = n;
            // The number a recovery needs, out before a kill can come.
            if (j.restart) std::printf("#%d ", n), std::fflush(stdout);
            int rc = put ? fti_put(&aid, &g, 0, &e) : fti_get(&aid, &g, 0, &e);
            std::printf("%s %d %d %lld ", put ? "put" : "get", rc, e.status,
                        static_cast<long long>(g.t.octets));
            if (rc) std::printf("(%d) ", e.detail);
        }
    fti_disconnect(&aid, &e);
}

// One job's transfer on an association of its own.
inline void transfer(const Job& j, const std::string& user, const std::string& pass) {
    transfers({j}, user, pass);
}

// The transfer numbers transfer() printed ("#<n> "), and what it printed
// without them.
inline std::vector<int> numbers(const std::string& out, std::string* rest = nullptr) {
    std::vector<int> v;
    std::string r;
    for (size_t k = 0; k < out.size(); ++k) {
        if (out[k] == '#' && (k == 0 || out[k - 1] == ' ')) {
            size_t end = out.find(' ', k);
            if (end == std::string::npos) end = out.size();
            v.push_back(std::atoi(out.c_str() + k + 1));
            k = end;
            continue;
        }
        r += out[k];
    }
    if (rest) *rest = r;
    return v;
}

// In an initiator's body, after a cut: each of the transfers `which`
// that has a docket recovered with fti_recover (on a new association
// whenever one is lost, each up to five times), and one whose recovery
// fails for good deleted with its docket, as a user deletes it with "trf
// delete". Prints "recovered <n> deleted <m> ", a failure's detail in
// brackets.
inline void recoverDockets(const std::string& user, const std::string& pass,
                           const std::vector<int>& which) {
    int aid = 1, rec = 0, recovered = 0, deleted = 0;
    esr e{};
    std::vector<int> held;
    uint8_t more = 1;
    for (int n = 0; more && fti_trf_list(&n, &more, &e) == 0;)
        if (std::find(which.begin(), which.end(), n) != which.end()) held.push_back(n);
    auto connect = [&] {
        static genparms g;
        peerparms(g, user, pass);
        for (int i = 0; i < 50; ++i) {
            if (fti_connect(&aid, &g, &rec, 0, &e) == 0) {
                fti_setInactivityTimeout(&aid, 10, &e);
                return true;
            }
            usleep(100000);
        }
        std::printf("connect %d %d ", e.status, e.detail);
        return false;
    };
    for (int n : held) {
        int r = -1;
        e = esr{};
        e.recoverable = 1;
        for (int tries = 0; r != 0 && e.recoverable && tries < 5; ++tries) {
            if (ftistat != FTIUP && !connect()) break;
            static mgtparms m;
            m = mgtparms{};
            m.r.trfno = n;
            r = fti_recover(&aid, &m, 0, &e);
        }
        if (r == 0) {
            ++recovered;
            continue;
        }
        std::printf("(%d: %d %d) ", n, e.status, e.detail);
        esr x{};
        deleted += fti_trf_del(n, &x) == 0;
    }
    if (ftistat == FTIUP) fti_disconnect(&aid, &e);
    std::printf("recovered %d deleted %d ", recovered, deleted);
}

// What the initiator of transfer() printed says the put (unless left
// out) and the get went through and it held nothing more at its end; of
// transfers(), that all n of each went through.
inline bool wentThrough(const std::string& out, bool put = true, int n = 1) {
    std::string s;
    numbers(out, &s);
    auto count = [&](const std::string& w) {
        int k = 0;
        for (size_t at = s.find(w); at != std::string::npos; at = s.find(w, at + 1))
            ++k;
        return k;
    };
    return (put ? s.starts_with("put 0 0 ") && count("put ") == n && count("put 0 0 ") == n
                : s.starts_with("get 0 0 ")) &&
           count("get ") == n && count("get 0 0 ") == n && s.ends_with("| fds +0 buffers 0");
}

// The file got back equals its source.
inline bool same(const Job& j) {
    return ftitest::slurp(j.src) == ftitest::slurp(j.back) && fs::exists(j.back);
}

} // namespace ftamroad
