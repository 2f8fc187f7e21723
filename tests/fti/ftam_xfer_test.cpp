// Whole files moved by the initiator's file services between the two
// installations: each document type put and got back equal, a large
// FTAM-3 file with the progress callback, a get cut by SIGINT, a get into a
// file system that fills up, and a responder that names other files than
// the one asked for. Every case ends with both daemons' counts, the
// initiator's buffers and descriptors, and no responder left.
#include "ftc/ftcshf.h"
#include "fti/ftiloop.h"
#include "tests/fti/ftamtwod.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>

using namespace ftamtwod;

namespace {

// A put or get through the file services under a transfer number of its
// own (kept in lasttrf); prints "put|get rc type status detail recoverable
// octets".
int lasttrf = -1;
int move(bool put, int* aid, int type, const std::string& local, const std::string& remote,
         esr* e) {
    static genparms g;
    g = genparms{};
    g.t.doctype = type;
    g.t.access = 32;
    std::snprintf(g.t.local, sizeof g.t.local, "%s", local.c_str());
    std::snprintf(g.t.remote, sizeof g.t.remote, "%s", remote.c_str());
    int rc = fti_getid(aid, &g.t.trfno, e);
    lasttrf = g.t.trfno;
    if (rc == 0) rc = put ? fti_put(aid, &g, 0, e) : fti_get(aid, &g, 0, e);
    std::printf("%s %d %d %d %d %d %lld ", put ? "put" : "get", rc, e->type, e->status, e->detail,
                e->recoverable, static_cast<long long>(g.t.octets));
    return rc;
}

void writefile(const std::string& path, const std::string& data) {
    std::ofstream(path, std::ios::binary) << data;
}

// A file of n octets that repeats no short period.
void pattern(const std::string& path, size_t n) {
    std::ofstream f(path, std::ios::binary);
    std::string chunk(1 << 20, '\0');
    for (size_t at = 0; at < n; at += chunk.size()) {
        for (size_t k = 0; k < chunk.size(); ++k)
            chunk[k] = char(((at + k) * 131 + (at + k) / 977) & 0xff);
        f.write(chunk.data(), std::streamsize(std::min(chunk.size(), n - at)));
    }
}

bool samefiles(const std::string& a, const std::string& b) {
    return std::system(("cmp -s '" + a + "' '" + b + "'").c_str()) == 0;
}

// A file the responder reads as the account.
void handover(const std::string& path, const Account& u) {
    (void)!std::system(("chown " + u.name + " '" + path + "'").c_str());
}

// The octet counts the progress callback saw.
std::vector<long> seen;
bool interrupt = false;
int progress(long octets, long, long, long) {
    seen.push_back(octets);
    if (interrupt) raise(SIGINT);
    return 0;
}

// A growing series of counts, at least one.
std::string growth(long total) {
    if (seen.empty()) return "no callback";
    for (size_t k = 1; k < seen.size(); ++k)
        if (seen[k] <= seen[k - 1]) return "count fell at " + std::to_string(k);
    return seen.back() <= total ? "growing" : "past the total";
}

// A local file that is a FIFO read by a process of the test, which stops
// reading for a second and a half after the first MiB: the transfer
// writing into it lasts at least that long on any machine, so the progress
// callback of interval 1 is called. What was read lands in a plain file.
// A process, not a thread: the initiator is forked after it.
struct SlowReader {
    std::string fifo, copy;
    pid_t pid = -1;
    SlowReader(const std::string& at) : fifo(at), copy(at + ".read") {
        mkfifo(fifo.c_str(), 0600);
        pid = fork();
        if (pid != 0) return;
        int in = ::open(fifo.c_str(), O_RDONLY);
        int out = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        static char piece[64 << 10];
        size_t got = 0;
        bool paused = false;
        for (ssize_t k; in >= 0 && (k = read(in, piece, sizeof piece)) > 0;) {
            if (write(out, piece, size_t(k)) != k) _exit(1);
            got += size_t(k);
            if (!paused && got >= (1u << 20)) {
                paused = true;
                usleep(1500 * 1000);
            }
        }
        _exit(0);
    }
    // The reader ended, also when no writer ever came: a writer that opens
    // and goes ends its wait. The octets it read.
    size_t finish() {
        if (pid > 0) {
            int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (w >= 0) close(w);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
        std::error_code ec;
        size_t n = fs::file_size(copy, ec);
        return ec ? 0 : n;
    }
    ~SlowReader() { finish(); }
};

#ifdef __SANITIZE_ADDRESS__
constexpr size_t BIG = size_t(16) << 20;
#else
constexpr size_t BIG = size_t(100) << 20;
#endif

} // namespace

class FtamXfer : public Installations {
  protected:
    // The rows put and got back through one association; the outcomes
    // "rc type status detail recoverable octets" of the put and of the get
    // (no get after a refused put; the text's octet counts leave out the
    // line ends), and the files got back.
    struct Case {
        int type;
        std::string sent, back, put, get;
    };
    void roundTrip(const std::vector<Case>& cases) {
        std::string user = u->name, pass = u->password, home = "/home/" + u->name;
        std::string want, dir = b.dir;
        for (size_t i = 0; i < cases.size(); ++i) {
            writefile(dir + "/src" + std::to_string(i), cases[i].sent);
            want += "put " + cases[i].put + " ";
            if (!cases[i].get.empty()) want += "get " + cases[i].get + " ";
        }
        openDockets(b);
        std::string out = initiator([&] {
            int aid = 1, rec = 0;
            if (connectPeer(&aid, user, pass, &rec, psap) != 0) return;
            esr e{};
            for (size_t i = 0; i < cases.size(); ++i) {
                std::string n = std::to_string(i);
                if (move(true, &aid, cases[i].type, dir + "/src" + n, home + "/t" + n, &e) == 0)
                    move(false, &aid, cases[i].type, dir + "/back" + n, home + "/t" + n, &e);
            }
            fti_disconnect(&aid, &e);
        });
        EXPECT_EQ(out, want + "| fds +0 buffers 0") << log.texts();
        for (size_t i = 0; i < cases.size(); ++i) {
            SCOPED_TRACE(i);
            std::string back = dir + "/back" + std::to_string(i);
            if (cases[i].get.empty())
                EXPECT_FALSE(fs::exists(back));
            else
                EXPECT_EQ(ftitest::slurp(back), cases[i].back);
        }
    }

    // SIGINT during a get of the large file into a slowly read FIFO, then a
    // get of a small one; the outcomes, what became of the docket, the
    // association and the cut file, and the disconnect.
    std::string interruptedGet(SlowReader& cut, const std::string& small) {
        std::string user = u->name, pass = u->password, home = "/home/" + u->name;
        std::string dir = b.dir;
        pattern(home + "/big", BIG);
        handover(home + "/big", *u);
        writefile(home + "/small", small);
        handover(home + "/small", *u);
        openDockets(b);
        return initiator([&] {
            int aid = 1, rec = 0;
            if (connectPeer(&aid, user, pass, &rec, psap) != 0) return;
            esr e{};
            fti_registerCallback(&aid, progress, 1, &e);
            interrupt = true;
            move(false, &aid, 3, cut.fifo, home + "/big", &e);
            interrupt = false;
            std::string dock = std::string(DOCKDIR) + "/" + CID->dockname;
            std::printf("%s docket %s %s ",
                        dock == std::string(DOCKDIR) + "/i." + std::to_string(lasttrf) + ".dock"
                            ? "named"
                            : CID->dockname,
                        fs::exists(dock) ? "kept" : "gone", ftistat == 1 ? "up" : "down");
            move(false, &aid, 3, dir + "/small", home + "/small", &e);
            std::printf("disconnect %d ", fti_disconnect(&aid, &e));
        });
    }
};

// Each row put under its own name and got back under another, every data
// unit carrying more than one value:
// FTAM-1 lines up to the data-unit size of 512 with a last line without
// its newline (written back with one), a leading ESC "(" "B" taken off on
// receipt while an ESC that begins no known sequence stays, a line of 513
// refused with 40025 before anything is got back; FTAM-3 with every octet
// value.
TEST_F(FtamXfer, DocumentTypesRoundTrip) {
    std::string octets;
    for (int k = 0; k < 6 * 256; ++k)
        octets += char(k & 0xff);
    roundTrip({
        {3, octets, octets, "0 0 0 0 0 1536", "0 0 0 0 0 1536"},
        {1, "alpha\nbeta\n\ngamma", "alpha\nbeta\n\ngamma\n", "0 0 0 0 0 14", "0 0 0 0 0 14"},
        {1, std::string(512, 'x') + "\n" + std::string(511, 'y') + "\n",
         std::string(512, 'x') + "\n" + std::string(511, 'y') + "\n", "0 0 0 0 0 1023",
         "0 0 0 0 0 1023"},
        {1, "\x1b(Bhello\n\x1bZnot a sequence\n", "hello\n\x1bZnot a sequence\n", "0 0 0 0 0 24",
         "0 0 0 0 0 21"},
        {1, "ok\n" + std::string(513, 'z') + "\n", "", "-1 1 31 25 1 0", ""},
    });
}

// Files whose contents go in one data value, or in none: an FTAM-3 file of
// one octet string, an FTAM-1 file of one line, an empty file (the end of
// data alone).
TEST_F(FtamXfer, SingleValueUnits) {
    roundTrip({
        {3, std::string(768, 'b'), std::string(768, 'b'), "0 0 0 0 0 768", "0 0 0 0 0 768"},
        {1, "one line\n", "one line\n", "0 0 0 0 0 8", "0 0 0 0 0 8"},
        {3, "", "", "0 0 0 0 0 0", "0 0 0 0 0 0"},
    });
}

// A large FTAM-3 file put and got back equal, with the results filled and
// the callback of interval 1 seeing the octet count grow in both
// directions.
TEST_F(FtamXfer, LargeFileWithProgress) {
    std::string user = u->name, pass = u->password, home = "/home/" + u->name;
    std::string src = b.dir + "/big";
    pattern(src, BIG);
    openDockets(b);
    SlowReader back(b.dir + "/big.back");
    auto t0 = std::chrono::steady_clock::now();
    std::string out = initiator([&] {
        int aid = 1, rec = 0;
        if (connectPeer(&aid, user, pass, &rec, psap) != 0) return;
        esr e{};
        fti_registerCallback(&aid, progress, 1, &e);
        static genparms g;
        for (bool put : {true, false}) {
            seen.clear();
            g = genparms{};
            g.t.doctype = 3;
            g.t.access = 32;
            std::snprintf(g.t.local, sizeof g.t.local, "%s", (put ? src : back.fifo).c_str());
            std::snprintf(g.t.remote, sizeof g.t.remote, "%s/big", home.c_str());
            int rc = put ? fti_put(&aid, &g, 0, &e) : fti_get(&aid, &g, 0, &e);
            // A put may be over before a second has passed.
            std::string counts = put && seen.empty() ? "growing" : growth(long(g.t.octets));
            std::printf("%d %d %lld %s %s ", rc, e.status, static_cast<long long>(g.t.octets),
                        g.t.secs > 0 && g.t.rate > 0 ? "timed" : "untimed", counts.c_str());
            std::fprintf(stderr, "%s %.2f s %.0f KB/s, %zu callbacks\n", put ? "put" : "get",
                         g.t.secs, g.t.rate, seen.size());
        }
        fti_disconnect(&aid, &e);
    });
    back.finish();
    std::string n = std::to_string(BIG);
    EXPECT_EQ(out, "0 0 " + n + " timed growing 0 0 " + n + " timed growing | fds +0 buffers 0")
        << log.texts();
    EXPECT_TRUE(samefiles(src, back.copy));
    std::printf("%zu MiB put and got back in %.1f s (the get paused 1.5 s)\n", BIG >> 20,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
}

// SIGINT during a get cancels the transfer with status 18, recoverable
// (the cancel is confirmed as transient, without a diagnostic of its own):
// its docket "i.<n>.dock" of the transfer number stays for recovery, what
// arrived before the cut is in the local file, and the association stays
// established: the next get and the disconnect succeed.
TEST_F(FtamXfer, InterruptedGetKeepsDocket) {
    std::string small(1500, 's');
    SlowReader cut(b.dir + "/cut");
    std::string out = interruptedGet(cut, small);
    size_t got = cut.finish();
    EXPECT_GT(got, 0u);
    EXPECT_LT(got, BIG);
    EXPECT_EQ(out, "get -1 3 18 9999 1 0 named docket kept up get 0 0 0 0 0 1500 disconnect 0 "
                   "| fds +0 buffers 0")
        << log.texts();
    EXPECT_EQ(ftitest::slurp(b.dir + "/small"), small);
}

// A get into a file system that fills up fails with status 32 and ENOSPC
// for the binary and the text form alike, recoverable, with no shadow
// record that would mark the partial file as a good copy; the association
// goes on.
TEST_F(FtamXfer, GetIntoFullFileSystem) {
    std::string user = u->name, pass = u->password, home = "/home/" + u->name;
    std::string full = b.dir + "/full";
    fs::create_directories(full);
    ASSERT_EQ(mount("tmpfs", full.c_str(), "tmpfs", 0, "size=256k"), 0) << strerror(errno);
    struct Unmount {
        std::string at;
        ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
    } unmount{full};
    pattern(home + "/bin", 1 << 20);
    std::string text;
    while (text.size() < (1 << 20))
        text += "a line of text that goes on for a while, " + std::to_string(text.size()) + "\n";
    writefile(home + "/txt", text);
    handover(home + "/bin", *u);
    handover(home + "/txt", *u);
    openDockets(b);
    std::string out = initiator([&] {
        int aid = 1, rec = 0;
        if (connectPeer(&aid, user, pass, &rec, psap) != 0) return;
        esr e{};
        for (auto [type, name] : {std::pair{3, "bin"}, std::pair{1, "txt"}}) {
            std::string local = full + "/" + name;
            move(false, &aid, type, local, home + "/" + name, &e);
            std::printf("%s ", shftst(shfname(local.c_str())) == 0 ? "shadowed" : "unmarked");
            std::printf("%s ", ftistat == 1 ? "up" : "down");
        }
        std::printf("disconnect %d ", fti_disconnect(&aid, &e));
    });
    EXPECT_EQ(out, "get -1 2 32 28 1 0 unmarked up get -1 2 32 28 1 0 unmarked up disconnect 0 "
                   "| fds +0 buffers 0")
        << log.texts();
}

// A responder that names another file than the one asked for: with the
// wildcard variable set and no local name, the get writes only the last
// component of the name it was given, in the current directory, whether
// the responder named it by an absolute path or through "..", and refuses
// a name that is ".." itself with 29; nothing appears outside.
TEST_F(FtamXfer, LyingResponderNames) {
    fs::remove(b.root + "/bin/xfrresp");
    fs::create_symlink(XFRRESP_HOSTILE, b.root + "/bin/xfrresp");
    std::string user = u->name, pass = u->password, home = "/home/" + u->name;
    std::string data(70000, '\0');
    for (size_t k = 0; k < data.size(); ++k)
        data[k] = char(k * 7 + 3);
    writefile(home + "/data", data);
    fs::create_directories(home + "/sub");
    for (const char* n : {"x.abs*", "x.up*", "x.dotdot*", "data", "sub"}) {
        if (n[0] == 'x') writefile(home + "/" + n, "");
        handover(home + "/" + n, *u);
    }
    std::string land = b.dir + "/land";
    fs::create_directories(land + "/in");
    openDockets(b);
    std::string out = initiator([&] {
        setenv("FTAM_RESPONDER_MODIFIED_WILDCARD_fti_get", "1", 1);
        if (chdir((land + "/in").c_str()) != 0) return;
        int aid = 1, rec = 0;
        if (connectPeer(&aid, user, pass, &rec, psap) != 0) return;
        esr e{};
        for (const char* n : {"x.abs*", "x.up*", "x.dotdot*"}) {
            move(false, &aid, 3, "", home + "/" + n, &e);
            std::printf("%s ", samefiles("data", home + "/data") ? "same" : "differs");
            fs::remove("data");
            fs::remove("data.shf");
        }
        fti_disconnect(&aid, &e);
    });
    EXPECT_EQ(out, "get 0 0 0 0 0 70000 same get 0 0 0 0 0 70000 same get -1 1 29 0 0 0 differs "
                   "| fds +0 buffers 0")
        << log.texts();
    std::vector<std::string> left;
    for (auto& p : fs::recursive_directory_iterator(land))
        left.push_back(p.path().lexically_relative(land));
    EXPECT_EQ(left, std::vector<std::string>{"in"});
}

// A file that the responder's shadow record gives an unknown document type
// (7): the responder refuses to open it (diagnostic 3001), the get that
// left the type to the peer fails with status 13, permanent, creates no
// local file, and the association goes on to its disconnect.
TEST_F(FtamXfer, PeerRefusesUnknownDocumentType) {
    std::string user = u->name, pass = u->password, home = "/home/" + u->name;
    writefile(home + "/odd", "odd contents\nof two lines\n");
    shfrec r{};
    r.doctype = 7;
    r.perm[0] = 0xff;
    ASSERT_EQ(shfput((home + "/odd").c_str(), &r), 0);
    for (const char* n : {"/odd", "/odd.shf"})
        handover(home + n, *u);
    openDockets(b);
    std::string local = b.dir + "/odd";
    std::string out = initiator([&] {
        int aid = 1, rec = 0;
        if (connectPeer(&aid, user, pass, &rec, psap) != 0) return;
        esr e{};
        move(false, &aid, 0, local, home + "/odd", &e);
        std::printf("%s ", ftistat == 1 ? "up" : "down");
        std::printf("disconnect %d ", fti_disconnect(&aid, &e));
    });
    EXPECT_EQ(out, "get -1 3 13 3001 0 0 up disconnect 0 | fds +0 buffers 0") << log.texts();
    EXPECT_FALSE(fs::exists(local));
}
