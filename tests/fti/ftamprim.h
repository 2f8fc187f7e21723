// The request primitives of an FTAM association between the initiator on
// daemon a and the real responder on daemon b (the installations of
// ftamtwod.h): F-INITIALIZE with recovery, a file created or selected and
// opened (grouped or not), closed, and whole F-WRITE and F-READ transfers
// with their checkpoints.
#pragma once

#include "tests/fti/ftamtwod.h"

#include "fti/ftidiag.h"
#include "fti/ftiloop.h"
#include "ftm/ftmactx.h"

#include <pwd.h>

namespace ftamprim {

using namespace ftamtwod;

// Recovery proposed with the transfer-and-management class, so that the
// transfers carry checkpoints.
inline const uint8_t RUNITS[2] = {0x3f, 0x40};
inline constexpr uint8_t NOCONC[16] = {};
inline constexpr uint8_t PM_READ = 0x80, PM_REPLACE = 0x20;

inline std::string pattern(size_t n, unsigned seed) {
    std::string d(n, '\0');
    for (size_t k = 0; k < n; ++k)
        d[k] = char((k * 131 + k / 977 + seed) & 0xff);
    return d;
}

inline std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), {});
}

// F-INITIALIZE as the account with recovery and the given window; the
// window the responder agreed.
inline int begin(const std::string& user, const std::string& pass, int32_t window,
                 const uint8_t* psap) {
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

inline void end() {
    xftrmrq(CID);
    std::printf("end %x", fti_wait(CID, FTRMCF));
}

// A new FTAM-3 file created and opened for replacing, or an existing one
// selected and opened for reading; grouped or one confirmation each.
// Another document type and processing mode may be given for a selected
// file.
inline bool openfile(const std::string& name, bool create, bool grouped, int doctype = DT_FTAM3,
                     uint8_t mode = 0) {
    scid* c = CID;
    fti_errno = 0;
    uint8_t reqac = mode ? mode : create ? PM_REPLACE : PM_READ;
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
    fti_docput(&defparmdoc[doctype - 1], wire);
    xfopnrq(c, reqac, doctype, 0, 0, 0, wire, 24, NOCONC);
    if (!grouped) return fti_wait(c, FOPNCF) == FOPNCF && fti_errno == 0;
    xfegrrq(c);
    const int codes[4] = {FBGRCF, create ? FCRECF : FSELCF, FOPNCF, FEGRCF};
    return fti_mwait(c, codes, 4) == 4 && fti_errno == 0;
}

inline bool closefile() {
    fti_errno = 0;
    xfclorq(CID);
    bool ok = fti_wait(CID, FCLOCF) == FCLOCF && fti_errno == 0;
    xfdesrq(CID);
    return fti_wait(CID, FDESCF) == FDESCF && fti_errno == 0 && ok;
}

// One transfer through the file services on the connection: a put of the
// local file to the remote name, or a get of the remote name into the
// local file; its status and octets.
inline std::string transfer(bool put, int type, const std::string& local,
                            const std::string& remote) {
    static genparms g;
    esr e{};
    int aid = 1;
    g = genparms{};
    g.t.doctype = type;
    g.t.access = put ? 32 : 0;
    std::snprintf(g.t.local, sizeof g.t.local, "%s", local.c_str());
    std::snprintf(g.t.remote, sizeof g.t.remote, "%s", remote.c_str());
    // A transfer number of its own, so that a failed transfer's docket
    // stays out of the next one's way.
    int r = fti_getid(&aid, &g.t.trfno, &e);
    if (r == 0) r = put ? fti_put(&aid, &g, 0, &e) : fti_get(&aid, &g, 0, &e);
    return (put ? "put " : "get ") + std::to_string(r) + " " + std::to_string(e.status) + " " +
           std::to_string(g.t.octets) + " ";
}

// What one transfer saw of its checkpoints: how many, the most unconfirmed
// at once, the last one confirmed.
struct Ckpts {
    int64_t sent = 0, most = 0, acked = 0;
};

// F-WRITE of the octets in FTAM-3 data units of 7000 octets, a checkpoint
// asked after every `every` units, by the bulk-data operation (replace
// unless told). 1 done, -1 failed; with a cut, 0 once that many units are
// sent, the transfer left open.
inline int writeall(const std::string& data, int every, Ckpts* k, size_t cut = 0,
                    uint8_t oper = 1) {
    constexpr size_t N = 7000;
    scid* c = CID;
    fti_errno = 0;
    xfwrirq(c, oper, 0, 0);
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
        if (u + 1 == cut) return 0;
    }
    xfendrq(c);
    int r = fti_wait(c, FTRECF);
    k->acked = std::max(k->acked, c->asc.ckack);
    return r == FTRECF && fti_errno == 0 ? 1 : -1;
}

// The received elements' file contents appended, the buffers released.
inline void takedata(scid* c, std::string* into) {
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
// -1 failed; with a cut, 0 after that many receive confirmations, the
// transfer left open.
inline int readall(std::string* got, Ckpts* k, int cut = 0) {
    scid* c = CID;
    fti_errno = 0;
    // Nothing of an earlier transfer is acknowledged, as the file
    // services clear it before each transfer.
    c->asc.ckack = 0;
    xfrearq(c, 0, 1, 5);
    if (fti_wait(c, FREADCF) != FREADCF || fti_errno) return -1;
    xfrecrq(&c->asc);
    c->eod = 0;
    for (int n = 1; !c->eod; ++n) {
        if (fti_orwait(c, FRCVCF, FCANID, 1) != FRCVCF) return -1;
        takedata(c, got);
        if (c->rckpt) {
            k->sent++;
            k->most = std::max(k->most, c->rckpt - k->acked);
            k->acked = c->asc.ckack = c->rckpt;
            c->rckpt = 0;
        }
        if (n == cut && !c->eod) return 0;
        if (!c->eod) xfrecrq(&c->asc);
    }
    xfendrq(c);
    return fti_wait(c, FTRECF) == FTRECF && fti_errno == 0 ? 1 : -1;
}

// The installations with the account's name, password and home at hand.
class FtamFiles : public Installations {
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

} // namespace ftamprim
