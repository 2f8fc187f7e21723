// The responder's selection, management, open and grouping handlers behind
// a real FTAM machine: an initiator context and a responder context meet
// through the in-process relay; what reaches the responder's user goes to
// its handler by slot, and the initiator's confirmations show the answers.
#include "ftc/ftcdock.h"
#include "ftc/ftcshf.h"
#include "ftm/ftmactx.h"
#include "ftm/ftmadoc.h"
#include "ftm/ftmsel.h"
#include "ftr/ftrhdl.h"
#include "ftr/ftrhnd.h"
#include "tests/ftm/ftmarelay.h"
#include "tests/ftr/ftrfix.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace ftmrelay;

constexpr std::uint8_t ACCESS = 0x08;
constexpr std::uint64_t ALLUNITS = FCREAD | FCWRITE | FCACCESS | FCLIMMGT | FCENHMGT | FCGROUP;
const std::uint8_t NOCONC[9] = {};
// The last octet is the document type; Bulk::opened builds the same form for types 2 and 3.
const std::uint8_t FTAM1[3] = {0, 0, 1};

bool exists(const std::string& p) {
    struct stat st;
    // lstat looks at the name itself, so a link whose target is gone still counts as existing.
    return lstat(p.c_str(), &st) == 0;
}

void spit(const std::string& p, const std::string& data) {
    // The temporary stream is closed at the end of the statement, so the contents are in the file
    // when the function returns.
    std::ofstream(p, std::ios::binary | std::ios::trunc) << data;
}

// A filename buffer: two octets, the length, the name.
bcb* fname(const std::string& path) {
    // The length has a single octet, so a path may have at most 255; names in the temporary
    // directory stay far below that.
    std::vector<std::uint8_t> v = {0, 0, std::uint8_t(path.size())};
    v.insert(v.end(), path.begin(), path.end());
    return bufof(v);
}

// Each step goes through user, which issues a request as the initiator and lets serve run both
// ends until they are quiet. The confirmations are then looked up in seen, while the responder's
// globals, such as CRD and Grp_Status, can be checked directly because both ends live in one
// process.
class Hnd : public Relay {
  protected:
    ftctx* ic = nullptr;
    ftctx* rc = nullptr;
    std::string dir;
    // What the initiator received of a read, and whether its data ended.
    std::vector<std::uint8_t> got;
    std::vector<std::pair<std::string, int>> pieces; // and their completion
    // The receiving initiator cancels at this data unit, 0 never.
    int units = 0, cancelat = 0;
    bool eod = false;

    void SetUp() override {
        Relay::SetUp();
        char t[] = "/tmp/ftrhndXXXXXX";
        // mkdtemp fills in the X's and makes a directory open to its owner alone, one for each
        // test.
        ASSERT_NE(mkdtemp(t), nullptr);
        dir = t;
        unsetenv("FTISHFD");
    }
    void TearDown() override {
        // The association is ended while the relay still runs, and only if one is left, since a
        // test may already have called down. The directory goes last, after the responder's file
        // is closed.
        if (ftam->lecbcx1) fromuser(ic, FUABRQ, 1);
        ftr_lclose();
        Relay::TearDown();
        std::system(("rm -rf " + dir).c_str());
    }
    std::string at(const std::string& n) const { return dir + "/" + n; }

    // Both ends after an association with every unit, FTAM-1 known, and the
    // responder's context fresh with FTAM-1, -2 and -3 accepted.
    void up(bool grouping = false, const char* ctn = "00 00 01 06 00 05 00 01") {
        // Several tests call this once a case, so everything gathered by the case before is
        // dropped first.
        seen.clear();
        got.clear();
        pieces.clear();
        eod = false;
        ftr_lclose();
        std::uint64_t cond = ALLUNITS | FCACLASS;
        std::tie(ic, rc) = pair(TI_INI, cond, TR_INI, cond);
        // Class, units, attribute groups and contexts are set by hand and must be the same on both
        // ends.
        for (ftctx* c : {ic, rc}) {
            c->cls = ACCESS;
            c->fu[0] = 0x3f;
            c->atg = FTAG_STORAGE | FTAG_SECURITY;
            c->ctn = bufof(ctn);
        }
        *CRD = scrd{};
        Grp_Status = grpstat{};
        // Wiping CRD also cleared its pointers, so the docket, the names and the channel are
        // attached again before any handler runs.
        CRD->docket = &docket;
        CRD->dockprm = &name;
        CRD->asc.chan = rc->upchan;
        // The first octet counts the nine that follow: three entries of three octets, each ending
        // in its document type.
        const std::uint8_t ctl[10] = {9, 0, 0, 1, 0, 0, 2, 0, 0, 3};
        std::memcpy(CRD->ctl, ctl, sizeof ctl);
        CRD->fu1 = grouping ? 1 : 0;
        Grpflag = grouping;
        Grpopen = 0;
        RSHADOWP = nullptr;
    }
    void down() {
        if (ftam->lecbcx1) fromuser(ic, FUABRQ, 1);
    }

    // The dispatcher until nothing is queued: the responder's indications
    // to their handlers, the rest as the relay does.
    void serve() {
        // The bound turns two ends that keep answering each other into a failed test instead of a
        // hang.
        for (int n = 0; n < 5000000; ++n) {
            intcb* i = nullptr;
            int more = osiact(&i, nullptr);
            if (i) {
                more = 1;
                // Events for the lower side go to the relay and are not recorded, so seen holds
                // what reached the users.
                if (GLP == GCB.clecbch) {
                    low(i, GCP);
                    continue;
                }
                // The event is recorded before it is handled, because each path below gives it
                // back with relinter.
                record('h', i, GCP);
                // A confirmed read is followed at once by the first receive request, so the data
                // begins to flow inside the same serve call.
                if (GCP == ic->upchan && i->intevnt == FREADCF) {
                    relinter(i);
                    GLP = high_;
                    ftxcks(ic->upchan, 0, FRCVRQ);
                    continue;
                }
                if (GCP == ic->upchan && i->intevnt == FRCVCF) {
                    for (bcb* b = i->intbf1p; b; b = b->bufnxt) {
                        std::vector<std::uint8_t> e = ftmtest::bytes(b);
                        // File contents only: FTAM-2 records come behind their
                        // node descriptors.
                        if (e.size() < 3 || e[0] != 0) continue;
                        // The three octets in front are the element's header; the second is the
                        // completion that the tests compare beside the text.
                        got.insert(got.end(), e.begin() + 3, e.end());
                        pieces.push_back({std::string(e.begin() + 3, e.end()), e[1]});
                    }
                    // The length is checked first, since a shorter event has no parameter 8 to
                    // look at.
                    if (i->intlength > 8 && i->intparm[8]) eod = true;
                    // An eager receiver asks for more at once.
                    if (!eod) {
                        relinter(i);
                        GLP = high_;
                        // Counted before the comparison, so cancelat 3 sends the cancel in place
                        // of the third further request, and 0 matches none.
                        if (++units == cancelat)
                            xferb(ic->upchan, nullptr, nullptr, 1, FCANRQ);
                        else
                            ftxcks(ic->upchan, 0, FRCVRQ);
                        continue;
                    }
                }
                int slot = i->intevnt & EVSLOT;
                // Only this module's handlers: the association's own end the
                // process.
                if (GCP == rc->upchan && slot >= FSSEL && ftr_funct[size_t(slot)]) {
                    // The handler finds its event through GIP, which is valid only during the
                    // call; the event itself is released after the handler returns.
                    GIP = i;
                    GLP = high_;
                    ftr_funct[size_t(slot)](CRD);
                    GIP = nullptr;
                }
                relinter(i);
            }
            // An empty answer ends the loop only when the dispatcher also reports no more work.
            if (!more) return;
        }
        ADD_FAILURE() << "the dispatcher does not settle";
    }
    template <class F> void user(F issue) {
        // The request must be issued as the upper user; handlers may have left GLP pointing
        // elsewhere.
        GLP = high_;
        issue();
        serve();
    }
    const prim* cnf(std::uint16_t evt) {
        // The first match wins, so a test that repeats a request clears seen in between. The
        // result points into seen and must not be used after a clear or another up.
        for (auto& p : seen)
            if (p.side == 'h' && p.k == ic->upchan && p.evt == evt) return &p;
        return nullptr;
    }
    // In order of arrival, so that a test can check the sequence of a group's answers as well as
    // their presence.
    std::vector<std::uint16_t> cnfs() {
        std::vector<std::uint16_t> v;
        for (auto& p : seen)
            if (p.side == 'h' && p.k == ic->upchan) v.push_back(p.evt);
        return v;
    }
    std::uint8_t parm(const prim* p, int slot, int n) {
        // A field number is turned into its offset for that primitive; at throws if the event is
        // too short to hold it.
        return p->parm.at(std::size_t(ftfieldoff(slot, true, n)));
    }
    void select(const std::string& path, std::uint8_t access) {
        user([&] { ftxslq(ic->upchan, access, NOCONC, fname(path), nullptr, nullptr, FSELRQ); });
    }
};

TEST_F(Hnd, SelectAnsweredByTheFileAndItsRights) {
    spit(at("plain"), "text\n");
    mkdir(at("sub").c_str(), 0755);
    spit(at("sub/x"), "");
    // The DIRLIS rows show that the name stands for its directory: "sub/DIRLIS" and
    // "sub/DIRLIS.txt" both select "sub/.", which can be read but not written.
    struct Case {
        const char* what;
        std::string path;
        std::uint8_t access;
        std::uint8_t state; // 0 success, 1 failure
        std::int32_t ident;
        std::string selected;
    } cases[] = {
        {"a readable file, read and delete", at("plain"), 0x81, 0, 0, at("plain")},
        {"a missing file", at("none"), 0x80, 1, 3004, at("none")},
        {"insert beyond the default permitted actions", at("plain"), 0x40, 1, 3028, at("plain")},
        {"DIRLIS lists the directory", at("sub/DIRLIS"), 0x84, 0, 0, at("sub/.")},
        {"DIRLIS... as well", at("sub/DIRLIS.txt"), 0x80, 0, 0, at("sub/.")},
        {"a directory may not be written", at("sub/DIRLIS"), 0x82, 1, 3028, at("sub/.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case has an association of its own, so a refused selection cannot colour the next
        // one.
        up();
        select(c.path, c.access);
        const prim* p = cnf(0x1208);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(parm(p, FSSELRS, 0), c.state);
        // The second field is 2 on each refusal here and 0 on success, beside the plain success or
        // failure of the first.
        EXPECT_EQ(parm(p, FSSELRS, 1), c.state ? 2 : 0);
        EXPECT_EQ(Grp_Status.ent[0].diag.ident, c.ident);
        EXPECT_EQ(std::string(rlocname), c.selected);
        // ltype tells what was found: -1 for a missing name, 1 for a directory, 0 for a plain
        // file.
        EXPECT_EQ(CRD->ltype, c.ident == 3004                              ? -1
                              : c.path.find("DIRLIS") != std::string::npos ? 1
                                                                           : 0);
        down();
    }
}

TEST_F(Hnd, AnotherAccountsFileRefusedWithTheMappedDiagnostic) {
    ASSERT_EQ(geteuid(), 0u) << "needs root for a throwaway account";
    ftrtest::Account a("ftrhnd" + std::to_string(getpid()));
    ASSERT_NE(a.uid, 0u);
    // mkdtemp left the directory at 0700. Without this the account could not even reach "open",
    // and the refusals would say nothing about the files' own modes.
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    spit(at("secret"), "private\n");
    ASSERT_EQ(chmod(at("secret").c_str(), 0600), 0);
    // Here it is the directory that refuses: the account may not search it, whatever the mode of
    // the file inside.
    ASSERT_EQ(mkdir(at("closed").c_str(), 0700), 0);
    spit(at("closed/inside"), "x");
    spit(at("open"), "shared\n");
    ASSERT_EQ(chmod(at("open").c_str(), 0644), 0);
    // The responder runs as the account: its refusals as the initiator
    // sees them, one step a code.
    int rc = ftrtest::asuser(a, [&]() {
        struct Case {
            std::string path;
            std::uint8_t access;
            std::int32_t ident;
        } cases[] = {
            {at("secret"), 0x80, 3028},
            {at("closed/inside"), 0x80, 3028},
            {at("open"), 0x80, 0},
            {at("open"), 0x20, 3028},
        };
        int step = 1;
        for (const Case& k : cases) {
            up();
            select(k.path, k.access);
            const prim* p = cnf(0x1208);
            if (!p || parm(p, FSSELRS, 0) != (k.ident ? 1 : 0) ||
                Grp_Status.ent[0].diag.ident != k.ident)
                return step;
            down();
            step++;
        }
        return 0;
    });
    EXPECT_EQ(rc, 0) << "failed at step " << rc;
}

TEST_F(Hnd, CreateReadAttributesRenameDelete) {
    up();
    // FTAM-1, permitted actions read, read and change attribute, delete.
    bcb* p[10] = {fname(at("new")), bufof("04 02 00 00 01 00 03 02 87 00 00 00")};
    // The file does not exist yet; the attributes in p give it its document type and permitted
    // actions.
    user([&] { ftxcrq(ic->upchan, 0, 0x87, NOCONC, p, FCRERQ); });
    const prim* c = cnf(0x120c);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(parm(c, FSCRERS, 0), 0);
    EXPECT_EQ(Grp_Status.ent[0].diag.ident, 0);
    ASSERT_TRUE(exists(at("new")));
    shfrec s{};
    // The attributes that the file system cannot keep live in a shadow file, whose path shfname
    // derives from the file's.
    ASSERT_EQ(shfget(shfname(at("new").c_str()), &s), 0);
    EXPECT_EQ(s.doctype, 1);
    EXPECT_EQ(s.perm[0], 0x87);
    // Written directly, behind the responder's back, so the size reported below must come from the
    // file as it is now.
    spit(at("new"), std::string(300, 'a'));

    const std::uint8_t names[3] = {0xe0, 0x04, 0};
    user([&] { ftxraq(ic->upchan, names, FRATRQ); });
    const prim* r = cnf(0x1210);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(parm(r, FSRATRS, 0), 0);
    // Contents type FTAM-1, permitted actions as the shadow allows, 300
    // octets.
    const std::vector<std::uint8_t> catt = {4, 2, 0, 0, 1, 0, 3, 2, 0x87, 0, 3, 2, 1, 0x2c, 0};
    // The first octet of rcatt[0] is its length and is left out of the comparison. The size shows
    // as 1, 0x2c: 1 * 256 + 44 = 300.
    EXPECT_EQ(std::vector<std::uint8_t>(rcatt[0] + 1, rcatt[0] + 1 + rcatt[0][0]), catt);

    spit(at("taken"), "");
    bcb* q[6] = {fname(at("taken"))};
    // The new name is already taken, so the change is refused with 3005 and must not replace the
    // other file.
    user([&] { ftxcaq(ic->upchan, q, FCATRQ); });
    ASSERT_NE(cnf(0x1212), nullptr);
    EXPECT_EQ(Grp_Status.ent[0].diag.ident, 3005);
    // A rename that failed leaves the selection where it was.
    EXPECT_EQ(std::string(rlocname), at("new"));
    // cnf returns the first match, so the confirmation of the failed rename would otherwise pass
    // for that of the next.
    seen.clear();
    bcb* q2[6] = {fname(at("renamed"))};
    user([&] { ftxcaq(ic->upchan, q2, FCATRQ); });
    ASSERT_NE(cnf(0x1212), nullptr);
    EXPECT_EQ(Grp_Status.ent[0].diag.ident, 0);
    EXPECT_FALSE(exists(at("new")));
    EXPECT_TRUE(exists(at("renamed")));
    // The shadow has to move with the file, or the attributes would be lost under the new name.
    // Either of the two places will do.
    EXPECT_TRUE(exists(at("renamed.shf")) || exists(shfname(at("renamed").c_str())));

    user([&] { xfer(ic->upchan, 0, FDELRQ); });
    ASSERT_NE(cnf(0x120e), nullptr);
    EXPECT_EQ(Grp_Status.ent[0].diag.ident, 0);
    EXPECT_FALSE(exists(at("renamed")));
    // The shadow goes with its file; left behind, it would lend its attributes to a later file of
    // the same name.
    EXPECT_FALSE(exists(shfname(at("renamed").c_str())));
}

TEST_F(Hnd, CreateOfAnExistingFileByOverride) {
    spit(at("old"), "keep");
    // Override 0 refuses an existing file with 3005, 1 accepts it with its contents kept, and 2
    // accepts it but leaves it empty.
    struct Case {
        std::uint8_t override;
        std::uint8_t state;
        std::int32_t ident;
        std::string after;
    } cases[] = {
        {0, 1, 3005, "keep"},
        {1, 0, 0, "keep"},
        {2, 0, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.override));
        // Written again for each case, so that none depends on what the one before did to the
        // contents.
        spit(at("old"), "keep");
        up();
        bcb* p[10] = {fname(at("old")), bufof("04 02 00 00 01 00 03 02 bf 00 00 00")};
        user([&] { ftxcrq(ic->upchan, c.override, 0x80, NOCONC, p, FCRERQ); });
        const prim* r = cnf(0x120c);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(parm(r, FSCRERS, 0), c.state);
        EXPECT_EQ(Grp_Status.ent[0].diag.ident, c.ident);
        std::ifstream f(at("old"));
        std::string got((std::istreambuf_iterator<char>(f)), {});
        EXPECT_EQ(got, c.after);
        down();
    }
}

TEST_F(Hnd, OpenWithinTheSelectionsAccess) {
    spit(at("t"), "line\n");
    up();
    select(at("t"), 0x80);
    user([&] { ftxopq(ic->upchan, 0x80, 0, 0, FTAM1, NOCONC, 0, nullptr, FOPNRQ); });
    const prim* o = cnf(0x1214);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(parm(o, FSOPNRS, 0), 0);
    EXPECT_EQ(Grp_Status.ent[0].diag.ident, 0);
    // The file is really open on the responder's side once the confirmation is there, and closed
    // again after F-CLOSE.
    EXPECT_NE(lfptr, nullptr);
    EXPECT_EQ(rdoctyp, 1);
    seen.clear();
    user([&] { xfer(ic->upchan, 0, FCLORQ); });
    ASSERT_NE(cnf(0x1216), nullptr);
    EXPECT_EQ(lfptr, nullptr);
}

TEST_F(Hnd, GroupWhoseSelectFailsAnswersAtItsEnd) {
    up(true);
    user([&] { ftxbgq(ic->upchan, 2, FBGRRQ); });
    select(at("none"), 0x80);
    user([&] { ftxopq(ic->upchan, 0x80, 0, 0, FTAM1, NOCONC, 0, nullptr, FOPNRQ); });
    // Nothing is answered before the group ends.
    EXPECT_TRUE(cnfs().empty());
    user([&] { xfer(ic->upchan, 0, FEGRRQ); });
    // Begin, select and end are answered, the open is not: 0x1214 is missing because there was no
    // selection to open.
    std::vector<std::uint16_t> want = {0x1218, 0x1208, 0x121a};
    EXPECT_EQ(cnfs(), want);
    const prim* s = cnf(0x1208);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(parm(s, FSSELRS, 0), 1);
    EXPECT_EQ(Grp_Status.ent[0].diag.ident, 3004);
    EXPECT_EQ(lfptr, nullptr);
}

TEST_F(Hnd, GroupOfSelectAndOpenAnsweredTogether) {
    spit(at("t"), "line\n");
    up(true);
    user([&] { ftxbgq(ic->upchan, 2, FBGRRQ); });
    select(at("t"), 0x80);
    user([&] { ftxopq(ic->upchan, 0x80, 0, 0, FTAM1, NOCONC, 0, nullptr, FOPNRQ); });
    EXPECT_TRUE(cnfs().empty());
    user([&] { xfer(ic->upchan, 0, FEGRRQ); });
    // The same group with a file that exists: the confirmation of the open now stands between
    // those of the select and the end.
    std::vector<std::uint16_t> want = {0x1218, 0x1208, 0x1214, 0x121a};
    EXPECT_EQ(cnfs(), want);
    EXPECT_NE(lfptr, nullptr);
}

// Bulk data: the file of a selection opened for reading and replacing as
// FTAM-3, through the machines.
class Bulk : public Hnd {
  protected:
    std::vector<std::uint8_t> data;

    void SetUp() override {
        Hnd::SetUp();
        // FTR_BULK_MIB sets the size for a run by hand (3 MiB by default).
        const char* mib = std::getenv("FTR_BULK_MIB");
        // The shift by 20 turns MiB into octets.
        data.resize(size_t(mib ? std::atoi(mib) : 3) << 20);
        // A fixed start gives the same data on each run. The octet is taken from bit 16 upwards
        // because the low bits of such a generator repeat after short periods.
        std::uint32_t x = 777;
        for (auto& o : data) {
            x = x * 1103515245u + 12345u;
            o = std::uint8_t(x >> 16);
        }
    }
    // The file selected and opened through the machines as document type
    // dt, then the machines' transfer set-up of its contents.
    void opened(const std::string& path, std::uint8_t dt = 3, std::uint8_t pmode = 0xa0) {
        // The contents type asked for in the open; the context names built next must carry the
        // same document type.
        const std::uint8_t ct[3] = {0, 0, dt};
        char ctn[32];
        std::snprintf(ctn, sizeof ctn, "00 00 %02X %02X 00 05 00 01", dt,
                      dt == 3   ? 1
                      : dt == 2 ? 7
                                : 6);
        up(false, ctn);
        select(path, pmode);
        // An ASSERT in a helper leaves only the helper, so after a failure here the test itself
        // still goes on.
        ASSERT_EQ(Grp_Status.ent[0].diag.ident, 0);
        user([&] { ftxopq(ic->upchan, pmode, 0, 0, ct, NOCONC, 0, nullptr, FOPNRQ); });
        const prim* o = cnf(0x1214);
        ASSERT_NE(o, nullptr);
        ASSERT_EQ(parm(o, FSOPNRS, 0), 0) << Grp_Status.ent[0].diag.ident;
        ASSERT_EQ(rdoctyp, dt);
        for (ftctx* c : {ic, rc}) {
            const std::uint8_t sct[3] = {0, 1, dt};
            std::memcpy(c->sctn, sct, 3);
            // The names used for selecting and opening are released before the pointer is given
            // the ones for the data transfer.
            osirelb(&c->ctn);
            // The document's abstract syntax in context 5, the FADU's in 7.
            std::snprintf(ctn, sizeof ctn, "00 01 %02X %02X 00 05 00 01", dt, ftdtas(dt));
            c->ctn = bufof(ctn);
            c->fadu = 7;
            c->nxsyp = 1;
            c->wsnd = c->wrec = 0;
            // GCCP names the context while ftfcsinit sets it up and is null again afterwards, so
            // neither end works on the other's.
            GCCP = c;
            ASSERT_EQ(ftfcsinit(c), 1);
            GCCP = nullptr;
        }
    }
    // An F-READ names its access context: unstructured-all-data-units (5)
    // for the unstructured types, flat-all-data-units (2) for FTAM-2.
    void request(std::uint16_t code, std::uint8_t op, std::uint8_t fadu = 0,
                 std::uint8_t actx = 5) {
        // Only a read carries an access context; the same place in a write stays 0.
        const std::uint8_t o[4] = {op, fadu, 0, std::uint8_t(code == FREADRQ ? actx : 0)};
        user([&] { ftxbtq(ic->upchan, o, 0, 0, nullptr, code); });
    }
    // The initiator receives until the data ends.
    void receive() {
        // serve already asks for more after each confirmation, so the loop has work only if the
        // data has not ended by then. The bound keeps a transfer that stalls from looping for
        // ever.
        for (int n = 0; n < 10000 && !eod; n++)
            user([&] { ftxcks(ic->upchan, 0, FRCVRQ); });
    }
    // The initiator sends data[from, from + n) in one F-SEND of elements.
    void send(std::size_t from, std::size_t n, bool end, std::uint8_t type = 0x04) {
        // Elements of at most 7000 octets behind a header of three are chained through tail:
        // 100000 octets make 14 full elements and one of 2000. With n 0 the chain stays null.
        bcb* chain = nullptr;
        bcb** tail = &chain;
        for (std::size_t p = from; p < from + n; p += 7000) {
            std::size_t k = std::min<std::size_t>(7000, from + n - p);
            std::vector<std::uint8_t> e = {0, 0, type};
            e.insert(e.end(), data.begin() + std::ptrdiff_t(p),
                     data.begin() + std::ptrdiff_t(p + k));
            *tail = bufof(e);
            tail = &(*tail)->bufnxt;
        }
        user([&] { ftxdtq(ic->upchan, end, 0, 0, chain, nullptr, FSNDRQ); });
    }
    // Counts both regimes of a test that transfers twice, since seen is not cleared in between.
    int count(std::uint16_t evt) {
        int n = 0;
        for (auto& p : seen)
            n += p.side == 'h' && p.k == ic->upchan && p.evt == evt;
        return n;
    }
    std::string file(const std::string& path) {
        std::ifstream f(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(f)), {});
    }
};

TEST_F(Bulk, ReadSendsTheFileWhole) {
    spit(at("src"), std::string(data.begin(), data.end()));
    opened(at("src"));
    request(FREADRQ, 0);
    ASSERT_EQ(count(FREADCF), 1);
    receive();
    ASSERT_TRUE(eod);
    EXPECT_TRUE(got == data) << got.size();
    EXPECT_EQ(CRD->sndst, 255);
    user([&] { ftxcks(ic->upchan, 0, FTRERQ); });
    ASSERT_EQ(count(FTRECF), 1);
    // The count includes 5 octets for each string of up to 1024: 3 MiB is 3145728 octets in 3072
    // strings, so 3145728 + 15360 = 3161088. The division rounds up for a short last string.
    EXPECT_EQ(CRD->xfrcnt, int32_t(data.size() + (data.size() + 1023) / 1024 * 5));
    // A provider's abort would mean that the machines rejected something on the way, even if the
    // data looks right.
    EXPECT_EQ(find('h', FPABID), nullptr);
}

TEST_F(Bulk, WriteReplacesTheFile) {
    spit(at("dst"), "old contents");
    opened(at("dst"));
    request(FWRITRQ, 1);
    ASSERT_EQ(count(FWRITCF), 1);
    // The end flag is set only on the last part: for 3 MiB that is the 32nd, of 45728 octets.
    for (std::size_t p = 0; p < data.size(); p += 100000)
        send(p, std::min<std::size_t>(100000, data.size() - p), p + 100000 >= data.size());
    user([&] { ftxcks(ic->upchan, 0, FTRERQ); });
    ASSERT_EQ(count(FTRECF), 1);
    // The file is still open here, so the data must have reached it by the end of the transfer.
    // Compared inside EXPECT_TRUE, a mismatch does not print both files.
    EXPECT_TRUE(file(at("dst")) == std::string(data.begin(), data.end()));
    EXPECT_EQ(find('h', FPABID), nullptr);
}

TEST_F(Bulk, Ftam1ReadSendsLinesAsStrings) {
    spit(at("t"), "first line\nsecond\n\nlast\n");
    opened(at("t"), 1, 0x80);
    request(FREADRQ, 0);
    ASSERT_EQ(count(FREADCF), 1);
    // The whole file has arrived during the request, because serve keeps asking until the data
    // ends.
    ASSERT_TRUE(eod);
    // The empty line must arrive as an empty string with its own completion; otherwise "last"
    // would move up a line.
    std::vector<std::pair<std::string, int>> want = {
        {"first line", 1}, {"second", 1}, {"", 1}, {"last", 1}};
    EXPECT_EQ(pieces, want);
    user([&] { ftxcks(ic->upchan, 0, FTRERQ); });
    EXPECT_EQ(count(FTRECF), 1);
    EXPECT_EQ(find('h', FPABID), nullptr);
}

TEST_F(Bulk, Ftam1WriteMakesLines) {
    spit(at("w"), "old\n");
    opened(at("w"), 1, 0x20);
    request(FWRITRQ, 1);
    ASSERT_EQ(count(FWRITCF), 1);
    const std::string text = "alpha";
    // send takes its octets from data, so the bulk pattern is replaced by the text. Both calls
    // start at 0 and send the same word.
    data.assign(text.begin(), text.end());
    send(0, data.size(), false, 25);
    send(0, data.size(), true, 25);
    user([&] { ftxcks(ic->upchan, 0, FTRERQ); });
    ASSERT_EQ(count(FTRECF), 1);
    // Text goes through a stream, so the file is closed before it is read.
    ftr_lclose();
    EXPECT_EQ(file(at("w")), "alpha\nalpha\n");
    EXPECT_EQ(find('h', FPABID), nullptr);
}

TEST_F(Bulk, CancelDuringAReadLeavesTheFileAndTheAssociation) {
    spit(at("src"), std::string(data.begin(), data.end()));
    opened(at("src"));
    // The data must be far longer than three data units, or it would end before the cancel is
    // sent.
    cancelat = 3;
    request(FREADRQ, 0);
    ASSERT_FALSE(eod);
    ASSERT_EQ(count(FCANCF), 1);
    EXPECT_EQ(find('h', FPABID), nullptr);
    EXPECT_TRUE(file(at("src")) == std::string(data.begin(), data.end()));
    // The open regime goes on: the file is read again whole.
    got.clear();
    cancelat = 0;
    // The cancelled read left the responder's file somewhere in the middle; the second read is to
    // start at the beginning.
    ftr_lsetpos(0);
    request(FREADRQ, 0);
    EXPECT_TRUE(eod);
    EXPECT_TRUE(got == data) << got.size();
    EXPECT_EQ(find('h', FPABID), nullptr);
}

TEST_F(Bulk, CancelDuringAWriteKeepsWhatWasWritten) {
    spit(at("dst"), "");
    opened(at("dst"));
    request(FWRITRQ, 1);
    send(0, 100000, false);
    // No end of data was sent, so the cancel arrives in the middle of the write; the 100000 octets
    // already passed on must stay.
    user([&] { xferb(ic->upchan, nullptr, nullptr, 1, FCANRQ); });
    ASSERT_EQ(count(FCANCF), 1);
    EXPECT_EQ(find('h', FPABID), nullptr);
    ftr_lclose();
    EXPECT_EQ(file(at("dst")), std::string(data.begin(), data.begin() + 100000));
}

TEST_F(Bulk, Ftam2RecordsFromTheBeginningOrTheFirstAlone) {
    spit(at("r"), "one\ntwo\nthree\n");
    opened(at("r"), 2, 0x80);
    // From the beginning every record; the first FADU alone.
    request(FREADRQ, 0, LOC_BEGIN, 2);
    ASSERT_EQ(count(FREADCF), 1);
    ASSERT_TRUE(eod);
    std::vector<std::pair<std::string, int>> want = {{"one", 1}, {"two", 1}, {"three", 1}};
    EXPECT_EQ(pieces, want);
    user([&] { ftxcks(ic->upchan, 0, FTRERQ); });
    EXPECT_EQ(count(FTRECF), 1);
    // Both are cleared before the second read: a stale eod would stop serve from asking for data
    // and let the check below pass without any.
    pieces.clear();
    eod = false;
    request(FREADRQ, 0, LOC_FIRST, 2);
    ASSERT_TRUE(eod);
    // The location in the request decides how much is sent: the first record alone, although two
    // more follow it in the file.
    want = {{"one", 1}};
    EXPECT_EQ(pieces, want);
    user([&] { ftxcks(ic->upchan, 0, FTRERQ); });
    // Two, since the confirmation of the first transfer is still in seen.
    EXPECT_EQ(count(FTRECF), 2);
    EXPECT_EQ(find('h', FPABID), nullptr);
}

TEST_F(Bulk, Ftam2LocateAndErase) {
    spit(at("r"), "one\ntwo\nthree\n");
    opened(at("r"), 2, 0x88);
    user([&] { ftxlcq(ic->upchan, LOC_NUMBER, 0, 2, nullptr, FLOCRQ); });
    const prim* l = cnf(0x121c);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(CRD->recno, 2);
    EXPECT_EQ(CRD->locst, LOC_READ);
    // The locate left the file at record 2, but the erase names the beginning, so the whole file
    // is emptied and not just its rest.
    user([&] { ftxrsq(ic->upchan, LOC_BEGIN, 0, nullptr, FERARQ); });
    ASSERT_NE(cnf(0x121e), nullptr);
    EXPECT_EQ(CRD->truncated, 1);
    ftr_lclose();
    EXPECT_EQ(file(at("r")), "");
    EXPECT_EQ(find('h', FPABID), nullptr);
}

// F-RECOVER against the dockets of the responder's docket directory.
class Recover : public Hnd {
  protected:
    void SetUp() override {
        Hnd::SetUp();
        // Dockets are kept in the test's own directory, so they are found by exists and removed
        // with it.
        std::snprintf(DOCKDIR, sizeof DOCKDIR, "%s", dir.c_str());
    }
    void TearDown() override {
        // The docket is closed before the base class removes the directory it lies in.
        dock_close();
        Hnd::TearDown();
    }
    // Both ends with recovery, the association's initiator `who`.
    void upas(const char* who) {
        // up resets the units and wipes CRD, so recovery and the names have to be set after it.
        up();
        ic->cond |= FCRECOV;
        rc->cond |= FCRECOV;
        CRD->fu2 = 0x40;
        // The initiator's name is what a docket's owner is held against: "alice" is refused the
        // docket of "mallory".
        std::snprintf(CRD->ident, sizeof CRD->ident, "%s", who);
        std::snprintf(name.name1, sizeof name.name1, "%s", who);
    }
    // A docket of an FTAM-3 write by `owner` to path, cut short in its
    // data phase or (state 3) after all data was received; with `sent`
    // checkpoints, of a read of path that sent checkpoints 1 to `sent`.
    std::string docketof(const char* owner, const std::string& path, uint32_t actid, uint8_t state,
                         int sent = 0, uint8_t recmode = 2) {
        dockparm p{};
        p.role = 'r';
        // The activity number is what F-RECOVER names later; the path and the owner come from the
        // docket alone.
        p.inum = actid;
        p.onum = 40 + actid;
        std::snprintf(p.name1, sizeof p.name1, "%s", owner);
        std::snprintf(p.path, sizeof p.path, "%s", path.c_str());
        dockrec r{};
        r.state = state;
        r.dir = 2;
        r.recmode = recmode;
        r.access = 0x20;
        r.openmode = 0x20;
        r.doctype = 3;
        std::memcpy(r.dtparm, &defparmdoc[2], sizeof r.dtparm);
        // Checkpoints sent belong to a read, so the direction and the open mode of the write set
        // above are changed.
        if (sent) {
            r.dir = 1;
            r.openmode = PM_READ;
        }
        char nm[DOCKLISTW];
        EXPECT_EQ(new_docket(&p, &r, nm), 0);
        // Kept for ftr_clean. In the recovery tests upas comes later and wipes CRD, so there the
        // responder must find the docket by itself.
        std::snprintf(CRD->dockname, sizeof CRD->dockname, "%s", nm);
        docket = r;
        // Each call records the next checkpoint in the open docket; three calls leave 1 to 3.
        for (int k = 0; k < sent; ++k) {
            int64_t no = 0;
            EXPECT_EQ(dock_s_pt_snd(dockfd, &r, 0, &no), 0);
        }
        return at(nm);
    }
    void recover(uint32_t actid, int64_t rp) {
        // rp is the recovery point, the checkpoint from which the initiator wants to go on.
        user([&] { ftxrcq(ic->upchan, 0x20, int32_t(actid), 0, rp, nullptr, FRCORQ); });
    }
};

TEST_F(Recover, WithoutADocketRefused) {
    upas("alice");
    recover(99, 1);
    const prim* p = cnf(0x122a);
    ASSERT_NE(p, nullptr);
    // The second field of the confirmation is 1 on refusal and 0 on success; lfd stays 0, as no
    // file was opened.
    EXPECT_EQ(parm(p, FSRCORS, 1), 1);
    EXPECT_EQ(Grp_Status.ent[0].diag.ident, 6005);
    EXPECT_EQ(lfd, 0);
}

TEST_F(Recover, AnotherAccountsDocketRefusedAndGone) {
    spit(at("f"), "part");
    std::string d = docketof("mallory", at("f"), 5, 2);
    ASSERT_TRUE(exists(d));
    upas("alice");
    recover(5, 1);
    const prim* p = cnf(0x122a);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(parm(p, FSRCORS, 1), 1);
    EXPECT_EQ(Grp_Status.ent[0].diag.ident, 6006);
    // The refusal also removes the docket, so its rightful owner cannot resume it afterwards
    // either.
    EXPECT_FALSE(exists(d));
    EXPECT_EQ(lfd, 0);
    // The docket had to be read to learn its owner; the names found there must not stay in place
    // of the association's.
    EXPECT_EQ(std::string(name.name1), "alice") << "the association keeps its names";
}

TEST_F(Recover, OwnFinishedWriteResumedAtItsEnd) {
    spit(at("f"), "whole");
    // State 3 means that all data had arrived, so there is nothing left to send, but the file must
    // still be opened again.
    docketof("alice", at("f"), 6, 3);
    upas("alice");
    recover(6, 1);
    const prim* p = cnf(0x122a);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(parm(p, FSRCORS, 1), 0) << Grp_Status.ent[0].diag.ident;
    EXPECT_EQ(Grp_Status.ent[0].diag.ident, 0);
    EXPECT_GT(lfd, 0);
    EXPECT_EQ(CRD->recovering, 1);
    // No select was made in this association, so the path can only have come from the docket.
    EXPECT_EQ(std::string(rlocname), at("f"));
}

// A read cut after the initiator had all its data but before its end
// reached the responder: one past the last checkpoint sent is the end, not
// a point to be refused.
TEST_F(Recover, ReadWhoseEndWasCutIsDone) {
    spit(at("f"), "whole");
    docketof("alice", at("f"), 7, 2, 3);
    upas("alice");
    // Checkpoints 1 to 3 were sent, so 4 is one past the last.
    recover(7, 4);
    const prim* p = cnf(0x122a);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(parm(p, FSRCORS, 1), 0) << Grp_Status.ent[0].diag.ident;
    EXPECT_EQ(Grp_Status.ent[0].diag.ident, 0);
}

// The end of an open regime by a provider's abort (transient) keeps the
// docket only when an F-RECOVER would resume it; a permanent end drops any.
TEST_F(Recover, TransientEndKeepsOnlyAResumableDocket) {
    // A docket stays only if all three hold: state 2 or 3, a recovery mode other than 0, and worst
    // at 1. The last row fails on worst alone, with a docket that would otherwise be kept.
    struct {
        const char* what;
        uint8_t state, recmode, worst;
        bool kept;
    } cases[] = {
        {"opened, no data phase", 1, 2, 1, false}, {"in its data phase", 2, 2, 1, true},
        {"all data moved", 3, 2, 1, true},         {"complete", 4, 2, 1, false},
        {"without checkpoints", 2, 0, 1, false},   {"ended for good", 2, 2, 2, false},
    };
    upas("alice");
    uint32_t actid = 20;
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new number for each case gives it a docket of its own. The path need not exist, as
        // nothing is resumed here.
        std::string d = docketof("alice", at("f"), ++actid, c.state, 0, c.recmode);
        ASSERT_TRUE(exists(d));
        CRD->worst = c.worst;
        EXPECT_EQ(ftr_clean(CRD), 1);
        EXPECT_EQ(exists(d), c.kept);
        // Whether the docket is kept or dropped, its descriptor must be closed.
        EXPECT_EQ(dockfd, -1);
        CRD->worst = 0;
    }
}

} // namespace
