// The file regimes of an FTAM association between the initiator on daemon a
// (its request primitives and its file services) and the real responder
// under its daemon on daemon b, logged in as a throwaway account: grouped
// selection and open, bulk data both ways with checkpoints in the
// negotiated window, text and octet files, and the data PDUs of a capture
// read by tshark. Every case ends with both daemons' counts, the
// initiator's buffers and descriptors, and no responder left.
#include "tests/fti/ftamtwod.h"

#include "fti/ftidiag.h"
#include "fti/ftiloop.h"
#include "ftm/ftmactx.h"

#include <pwd.h>

using namespace ftamtwod;

namespace {

// Recovery proposed with the transfer-and-management class, so that the
// transfers carry checkpoints.
inline const uint8_t RUNITS[2] = {0x3f, 0x40};
constexpr uint8_t NOCONC[16] = {};
constexpr uint8_t PM_READ = 0x80, PM_REPLACE = 0x20;

std::string pattern(size_t n, unsigned seed) {
    std::string d(n, '\0');
    for (size_t k = 0; k < n; ++k)
        d[k] = char((k * 131 + k / 977 + seed) & 0xff);
    return d;
}

std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), {});
}

// F-INITIALIZE as the account with recovery and the given window; the
// window the responder agreed.
int begin(const std::string& user, const std::string& pass, int32_t window, const uint8_t* psap) {
    static ftipass pw{};
    pw.type = 0;
    pw.len = uint8_t(pass.size());
    std::memcpy(pw.octets, pass.data(), pass.size());
    xfinirq(CID, ftmsap, nullptr, nullptr, psap, 0x78, RUNITS, 0xc0, CTLIST, user.c_str(), nullptr,
            &pw, window, 0, 3);
    if (fti_orwait(CID, FINICF, FINICN, 1) != FINICF || ftistat != FTIUP) {
        std::printf("init refused %d ", fti_errno);
        return -1;
    }
    return CID->ckwin;
}

void end() {
    xftrmrq(CID);
    std::printf("end %x", fti_wait(CID, FTRMCF));
}

// A new FTAM-3 file created and opened for replacing, or an existing one
// selected and opened for reading; grouped or one confirmation each.
bool openfile(const std::string& name, bool create, bool grouped) {
    scid* c = CID;
    fti_errno = 0;
    uint8_t reqac = create ? PM_REPLACE : PM_READ;
    // The confirmations' handlers wait on as the group goes.
    IGrpflag = grouped;
    if (grouped) xfbgrrq(c, 2);
    if (create) {
        xfcrerq(c, 1, name.c_str(), fti_xcatt(DT_FTAM3, defperact, 0), nullptr, nullptr, nullptr,
                nullptr, reqac, nullptr, nullptr, nullptr, nullptr, NOCONC);
        if (!grouped && (fti_wait(c, FCRECF) != FCRECF || fti_errno)) return false;
    } else {
        xfselrq(c, name.c_str(), reqac, nullptr, nullptr, NOCONC);
        if (!grouped && (fti_wait(c, FSELCF) != FSELCF || fti_errno)) return false;
    }
    uint8_t wire[24];
    fti_docput(&defparmdoc[DT_FTAM3 - 1], wire);
    xfopnrq(c, reqac, DT_FTAM3, 0, 0, 0, wire, 24, NOCONC);
    if (!grouped) return fti_wait(c, FOPNCF) == FOPNCF && fti_errno == 0;
    xfegrrq(c);
    const int codes[4] = {FBGRCF, create ? FCRECF : FSELCF, FOPNCF, FEGRCF};
    return fti_mwait(c, codes, 4) == 4 && fti_errno == 0;
}

bool closefile() {
    fti_errno = 0;
    xfclorq(CID);
    bool ok = fti_wait(CID, FCLOCF) == FCLOCF && fti_errno == 0;
    xfdesrq(CID);
    return fti_wait(CID, FDESCF) == FDESCF && fti_errno == 0 && ok;
}

// One transfer through the file services on the connection: a put of the
// local file to the remote name, or a get of the remote name into the
// local file; its status and octets.
std::string transfer(bool put, int type, const std::string& local, const std::string& remote) {
    static genparms g;
    esr e{};
    int aid = 1;
    g = genparms{};
    g.t.doctype = type;
    g.t.access = put ? 32 : 0;
    std::snprintf(g.t.local, sizeof g.t.local, "%s", local.c_str());
    std::snprintf(g.t.remote, sizeof g.t.remote, "%s", remote.c_str());
    int r = put ? fti_put(&aid, &g, 0, &e) : fti_get(&aid, &g, 0, &e);
    return (put ? "put " : "get ") + std::to_string(r) + " " + std::to_string(e.status) + " " +
           std::to_string(g.t.octets) + " ";
}

// What one transfer saw of its checkpoints: how many, the most unconfirmed
// at once, the last one confirmed.
struct Ckpts {
    int64_t sent = 0, most = 0, acked = 0;
};

// F-WRITE of the octets in FTAM-3 data units of 7000 octets, a checkpoint
// asked after every `every` units. 1 done, -1 failed.
int writeall(const std::string& data, int every, Ckpts* k) {
    constexpr size_t N = 7000;
    scid* c = CID;
    fti_errno = 0;
    xfwrirq(c, 1, 0, 0);
    if (fti_wait(c, FWRITCF) != FWRITCF || fti_errno) return -1;
    size_t units = (data.size() + N - 1) / N;
    for (size_t u = 0; u < units; ++u) {
        auto* buf = static_cast<uint8_t*>(getprp(&ftcdtap));
        size_t n = std::min(N, data.size() - u * N);
        const uint8_t head[5] = {uint8_t((n + 3) >> 8), uint8_t(n + 3), UK_DATA, 1,
                                 uint8_t(defparmdoc[DT_FTAM3 - 1].uclass)};
        std::memcpy(buf, head, 5);
        std::memcpy(buf + 5, data.data() + u * N, n);
        if ((u + 1) % size_t(every) == 0) c->asc.cksend = ++k->sent;
        if (xfsndrq(&c->asc, u + 1 == units, buf, int32_t(n + 5)) != 1) return -1;
        c->asc.cksend = 0;
        k->most = std::max(k->most, k->sent - k->acked);
        if (fti_orwait(c, FSNDCF, FCANID, 1) != FSNDCF) return -1;
        k->acked = std::max(k->acked, c->asc.ckack);
    }
    xfendrq(c);
    int r = fti_wait(c, FTRECF);
    k->acked = std::max(k->acked, c->asc.ckack);
    return r == FTRECF && fti_errno == 0 ? 1 : -1;
}

// The received elements' file contents appended, the buffers released.
void takedata(scid* c, std::string* into) {
    for (bcb* b = c->rcvdata; b;) {
        std::vector<uint8_t> v = ftoctets(b);
        if (v.size() >= 3 && v[0] == UK_DATA) into->append(v.begin() + 3, v.end());
        bcb* next = b->bufnxt;
        b->bufnxt = nullptr;
        osirelb(&b);
        b = next;
    }
    c->rcvdata = nullptr;
}

// F-READ of the whole file, every checkpoint confirmed as it comes. 1 done,
// -1 failed.
int readall(std::string* got, Ckpts* k) {
    scid* c = CID;
    fti_errno = 0;
    xfrearq(c, 0, 1, 5);
    if (fti_wait(c, FREADCF) != FREADCF || fti_errno) return -1;
    xfrecrq(&c->asc);
    c->eod = 0;
    while (!c->eod) {
        if (fti_orwait(c, FRCVCF, FCANID, 1) != FRCVCF) return -1;
        takedata(c, got);
        if (c->rckpt) {
            k->sent++;
            k->most = std::max(k->most, c->rckpt - k->acked);
            k->acked = c->asc.ckack = c->rckpt;
            c->rckpt = 0;
        }
        if (!c->eod) xfrecrq(&c->asc);
    }
    xfendrq(c);
    return fti_wait(c, FTRECF) == FTRECF && fti_errno == 0 ? 1 : -1;
}

class FtamRegime : public Installations {
  protected:
    void SetUp() override {
        Installations::SetUp();
        if (HasFatalFailure()) return;
        user = u->name;
        pass = u->password;
        home = "/home/" + user;
        openDockets(b);
    }
    // A file of the account's own in its home.
    void place(const std::string& name, const std::string& data) {
        std::ofstream(home + "/" + name, std::ios::binary) << data;
        passwd* pw = getpwnam(user.c_str());
        ASSERT_NE(pw, nullptr);
        ASSERT_EQ(chown((home + "/" + name).c_str(), pw->pw_uid, pw->pw_gid), 0);
    }
    std::string user, pass, home;
};

} // namespace

// 16 MiB put and 10 MiB got back through the file services with recovery
// negotiated, so that both transfers carry checkpoints in the window the
// responder agreed; both files equal.
TEST_F(FtamRegime, BulkBothWaysWithCheckpoints) {
    std::string up = pattern(16u << 20, 1), down = pattern(10u << 20, 7);
    std::string src = b.dir + "/up.bin", back = b.dir + "/down.bin";
    std::ofstream(src, std::ios::binary) << up;
    place("down.bin", down);
    std::string out = initiator([&] {
        int aid = 1, rec = 0;
        if (connectPeer(&aid, user, pass, &rec, psap) != 0) return;
        std::printf("recovery %d window %d ", rec, CID->ckwin);
        std::printf("%s", transfer(true, DT_FTAM3, src, home + "/up.bin").c_str());
        std::printf("%s", transfer(false, DT_FTAM3, back, home + "/down.bin").c_str());
        esr e{};
        fti_disconnect(&aid, &e);
    });
    EXPECT_EQ(out, "recovery 1 window 100 put 0 0 16777216 get 0 0 10485760 | fds +0 buffers 0")
        << log.texts();
    EXPECT_TRUE(slurp(home + "/up.bin") == up);
    EXPECT_TRUE(slurp(back) == down);
}

// The same through the request primitives: 16 MiB written in data units
// of 7000 octets, each one element alone in its P-DATA, and 10 MiB read;
// both files equal.
TEST_F(FtamRegime, PrimitivesStreamBothWays) {
    std::string up = pattern(16u << 20, 3), down = pattern(10u << 20, 5);
    place("down.bin", down);
    std::string out = initiator([&] {
        if (begin(user, pass, 4, psap) < 0) return;
        Ckpts kw, kr;
        std::string got;
        if (openfile(home + "/up.bin", true, false)) std::printf("write %d ", writeall(up, 8, &kw));
        std::printf("closed %d ", closefile());
        if (openfile(home + "/down.bin", false, false)) std::printf("read %d ", readall(&got, &kr));
        std::printf("closed %d equal %d ", closefile(), got == down);
        end();
    });
    EXPECT_EQ(out, "write 1 closed 1 read 1 closed 1 equal 1 end 1804| fds +0 buffers 0")
        << log.texts();
    EXPECT_TRUE(slurp(home + "/up.bin") == up);
}

// Begin group, select, open, end group: four confirmations, the file open.
// A group whose select names no file is answered at its end: the open does
// nothing and only the select's failure comes between the group's two
// confirmations; the association goes on.
TEST_F(FtamRegime, GroupedSelectAndOpen) {
    place("g.bin", pattern(5000, 3));
    std::string out = initiator([&] {
        if (begin(user, pass, 2, psap) < 0) return;
        std::printf("group %d ", openfile(home + "/g.bin", false, true));
        std::printf("closed %d ", closefile());
        IGrpflag = 1;
        xfbgrrq(CID, 2);
        xfselrq(CID, (home + "/none.bin").c_str(), PM_READ, nullptr, nullptr, NOCONC);
        xfopnrq(CID, PM_READ, DT_FTAM3, 0, 0, 0, nullptr, 0, NOCONC);
        xfegrrq(CID);
        // The open does nothing; only the select is answered.
        const int codes[3] = {FBGRCF, FSELCF, FEGRCF};
        fti_errno = 0;
        int n = fti_mwait(CID, codes, 3);
        std::printf("refused %d %d %d ", n, fti_errno, CID->lastres);
        IGrpflag = 0;
        std::printf("then %d ", openfile(home + "/g.bin", false, false));
        std::printf("closed %d ", closefile());
        end();
    });
    EXPECT_EQ(out, "group 1 closed 1 refused 3 13004 2 then 1 closed 1 end 1804| fds +0 buffers 0")
        << log.texts();
}

// FTAM-1 text, FTAM-2 records and FTAM-3 octets put through the file
// services and got back under another name, equal; the responder's copy
// too.
TEST_F(FtamRegime, DocumentTypesStoredAndReadBack) {
    std::string lines;
    for (int k = 0; k < 3000; ++k)
        lines += "line " + std::to_string(k) + std::string(size_t(k % 90), 'x') + "\n";
    struct {
        int type;
        std::string data;
    } cases[] = {
        {DT_FTAM1, lines},
        {DT_FTAM2, lines},
        {DT_FTAM3, pattern(300000, 11)},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.type);
        std::string src = b.dir + "/src" + std::to_string(c.type);
        std::string back = b.dir + "/back" + std::to_string(c.type);
        std::string remote = home + "/doc" + std::to_string(c.type);
        std::ofstream(src, std::ios::binary) << c.data;
        std::string out = initiator([&] {
            int aid = 1, rec = 0;
            if (connectPeer(&aid, user, pass, &rec, psap) != 0) return;
            std::printf("%s", transfer(true, c.type, src, remote).substr(0, 8).c_str());
            std::printf("%s", transfer(false, c.type, back, remote).c_str());
            esr e{};
            fti_disconnect(&aid, &e);
        });
        // Text counts its characters, not the line ends.
        size_t ends =
            c.type != DT_FTAM3 ? size_t(std::count(c.data.begin(), c.data.end(), '\n')) : 0;
        std::string n = std::to_string(c.data.size() - ends);
        EXPECT_EQ(out, "put 0 0 get 0 0 " + n + " | fds +0 buffers 0") << log.texts();
        EXPECT_TRUE(slurp(back) == c.data) << slurp(back).size();
        EXPECT_TRUE(slurp(remote) == c.data) << slurp(remote).size();
    }
}

// A put and a get with checkpoints captured on loopback: tshark decodes the
// FTAM PDUs of the bulk data (F-WRITE, F-READ, F-DATA-END, F-TRANSFER-END),
// the file contents and the minor synchronizations carrying the
// checkpoints, with no malformed item in the capture; its one limit, the
// grouped PDUs, is named below.
TEST_F(FtamRegime, DataPdusReadByTshark) {
    ASSERT_TRUE(trsnode::have("dumpcap") && trsnode::have("tshark"))
        << "dumpcap and tshark are needed (scripts/deps)";
    std::string up = pattern(300000, 2), down = pattern(200000, 4);
    std::string src = b.dir + "/t.bin", back = b.dir + "/back.bin";
    std::ofstream(src, std::ios::binary) << up;
    place("t.bin", down);
    trsnode::Capture cap("tcp port " + std::to_string(a.port) + " or tcp port " +
                         std::to_string(b.port));
    ASSERT_GT(cap.pid, 0) << "dumpcap does not capture on lo";
    std::string out = initiator([&] {
        int aid = 1, rec = 0;
        if (connectPeer(&aid, user, pass, &rec, psap) != 0) return;
        std::printf("%s", transfer(true, DT_FTAM3, src, home + "/u.bin").c_str());
        std::printf("%s", transfer(false, DT_FTAM3, back, home + "/t.bin").c_str());
        esr e{};
        fti_disconnect(&aid, &e);
    });
    cap.stop();
    EXPECT_EQ(out, "put 0 0 300000 get 0 0 200000 | fds +0 buffers 0") << log.texts();
    EXPECT_TRUE(slurp(back) == down);
    std::string cmd = "tshark -n -r " + cap.file + " -d tcp.port==" + std::to_string(a.port) +
                      ",tpkt -d tcp.port==" + std::to_string(b.port) + ",tpkt ";
    std::string all = trsnode::run(cmd + "-V 2>/dev/null");
    for (const char* name :
         {"f-write-request", "f-read-request", "f-data-end-request", "f-transfer-end-request",
          "f-transfer-end-response", "MINOR SYNC POINT", "MINOR SYNC ACK", "DATA TRANSFER (DT)"})
        EXPECT_NE(all.find(name), std::string::npos) << name;
    EXPECT_EQ(trsnode::run(cmd + "-Y _ws.malformed 2>/dev/null"), "");
    // The dissector takes the PDUs of a group, which share one
    // presentation data value, for an empty PDU: the four groups each way
    // (begin, create or select, open, end; close and deselect), nothing else.
    const std::string zero = "_ws.expert.message == \"Internal error, zero-byte FTAM PDU\"";
    EXPECT_EQ(
        trsnode::run(cmd + "-Y '_ws.expert.severity >= \"Error\" && !(" + zero + ")' 2>/dev/null"),
        "");
    EXPECT_EQ(trsnode::run(cmd + "-Y '" + zero + "' 2>/dev/null | wc -l"), "8\n");
    unlink(cap.file.c_str());
}
