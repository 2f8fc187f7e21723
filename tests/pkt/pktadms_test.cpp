// Administration sessions of partner processes: open, filter, close, text
// lines, and the fan-out of binary reports through the sessions' filters.
#include "pkt/pktadms.h"

#include "gen/osicmd.h"
#include "pku/pkustart.h"
#include "tests/pkt/partfix.h"

using namespace partfix;

namespace {

// Reason item 33040 with the value 21, as a report carries it.
constexpr uint8_t RS21[] = {0x81, 0x10, 1, 21};

std::string rendered;
int routine(char* text, int len) {
    rendered.append(text, size_t(len));
    rendered += '\n';
    return len;
}

struct PktAdms : Kernel {
    char text[512];
    char* oldbuf = nullptr;
    int oldlen = 0;
    void SetUp() override {
        Kernel::SetUp();
        pkt_admstart();
        bmrout = pkt_mbinary;
        osimes(text, sizeof text, &oldbuf, &oldlen);
        operexit(routine);
        rendered.clear();
        static bool added = false;
        if (!added) osiadcom(&pkt_admcmds);
        added = true;
        pkt_sigterm = 0;
        pkt_admgatereset();
        GAM = 0;
    }
    void TearDown() override {
        operexit(nullptr);
        osimes(oldbuf, oldlen, nullptr, nullptr);
        for (admctx* a = adm_ctx; a;) {
            admctx* n = a->next;
            if (admsess* s = pkt_sessof(a)) pkt_admclose(s);
            a = n;
        }
        adm_ctx = nullptr;
        adm_cur = nullptr;
        pkt_sigterm = 0;
        Kernel::TearDown();
    }
    // An administration message from p; text lines come in the static block.
    void adm(const Partner& p, uint32_t id1, uint32_t id2, uint16_t ev, const void* parm, int plg) {
        rec = rcvmsg{};
        rec.from = p.rec();
        if (id1) rec.from.name[0] = 0;
        rec.hdl = osi_loc;
        rec.id1 = id1;
        rec.id2 = id2;
        rec.sam = 3;
        rec.parmlg = uint16_t(plg);
        pkustatic.icb.magic = INTMAGIC;
        pkustatic.icb.intctrl = ICSTATIC;
        pkustatic.icb.intevnt = ev;
        if (plg) std::memcpy(pkustatic.icb.intparm, parm, size_t(plg));
        rec.icb = &pkustatic.icb;
        GAM = 0;
        GLP = GCB.clecbih;
        GDCP = GLP->lecbcdp;
        pkt_admx(&rec);
    }
    uint32_t open(const Partner& p, uint32_t word, uint16_t flags, uint16_t mask) {
        uint8_t parm[8] = {};
        std::memcpy(parm + 4, &flags, 2);
        std::memcpy(parm + 6, &mask, 2);
        adm(p, 0, word, EVADMOPEN, parm, sizeof parm);
        Msg m;
        EXPECT_TRUE(p.next(m));
        EXPECT_EQ(m.h.evnt, EVADMOK);
        EXPECT_EQ(m.h.id1, word);
        return m.h.id2;
    }
    void line(const Partner& p, uint32_t id, uint32_t word, const std::string& s) {
        adm(p, id, word, EVADMTEXT, s.data(), int(s.size()));
    }
    // Every binary record waiting in p's mailbox, rendered.
    static std::string records(const Partner& p) {
        rendered.clear();
        Msg m;
        while (p.next(m, 100)) {
            EXPECT_EQ(m.h.evnt, EVBINREC);
            bintxt(reinterpret_cast<const uint8_t*>(m.p1.data()), int(m.p1.size()));
        }
        return rendered;
    }
    static void unsolicited(int cls, int code) {
        osibhdr(80, 0, cls, code);
        osibint(ISAP, 1000 + code);
        osibflush(0);
    }
};

TEST_F(PktAdms, ShowSapAnswersAsBinaryRecords) {
    Partner op(root->root, "op");
    uint32_t id = open(op, 0x99, 0, 0);
    ASSERT_NE(id, 0u);
    line(op, id, 0x99, "Show Sap 63");
    std::string out = records(op);
    EXPECT_NE(out.find("SAP=63 TR=t MAP=(61,-1,64) STA=0 HE=80 LE=60 SR=28 AM=(1,0)"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("SUF=046674616d"), std::string::npos) << out;

    // A line of another session's word is not run.
    reps.clear();
    bmrout = capture;
    line(op, id, 0x98, "Show Sap 63");
    bmrout = pkt_mbinary;
    EXPECT_TRUE(reported(2, 15, 33040, 3));
    EXPECT_TRUE(op.quiet());

    line(op, id, 0x99, "Stop");
    EXPECT_EQ(pkt_sigterm, 1);
}

TEST_F(PktAdms, FiltersDecideWhoHearsWhat) {
    Partner a(root->root, "a"), b(root->root, "b"), c(root->root, "c");
    uint32_t ia = open(a, 1, 0, 0x0004); // no unsolicited class 2
    uint32_t ib = open(b, 2, ADMALLSOL, 0);
    uint32_t ic = open(c, 3, 0, 0x00ff);
    unsolicited(2, 61);
    unsolicited(9, 62);
    std::string ra = records(a), rb = records(b), rc = records(c);
    EXPECT_EQ(ra.find("1061"), std::string::npos) << ra;
    EXPECT_NE(ra.find("1062"), std::string::npos) << ra;
    EXPECT_NE(rb.find("1061"), std::string::npos) << rb;
    EXPECT_NE(rb.find("1062"), std::string::npos) << rb;
    EXPECT_EQ(rc.find("1061"), std::string::npos) << rc;
    EXPECT_NE(rc.find("1062"), std::string::npos) << rc;

    // The answer to c's command reaches c, whatever its mask, and b.
    line(c, ic, 3, "Show Sap 64");
    EXPECT_NE(records(c).find("SUF=03667472"), std::string::npos);
    EXPECT_NE(records(b).find("SUF=03667472"), std::string::npos);
    EXPECT_TRUE(a.quiet());

    // A filter with the wrong word is refused; the right one applies.
    uint8_t parm[8] = {};
    uint16_t mask = 0x0004;
    std::memcpy(parm + 6, &mask, 2);
    adm(b, ib, 7, EVADMFILT, parm, sizeof parm);
    Msg m;
    ASSERT_TRUE(b.next(m));
    EXPECT_EQ(m.h.evnt, EVADMFNO);
    adm(b, ib, 2, EVADMFILT, parm, sizeof parm);
    ASSERT_TRUE(b.next(m));
    EXPECT_EQ(m.h.evnt, EVADMFOK);
    EXPECT_EQ(m.h.id2, ib);
    unsolicited(2, 63);
    EXPECT_EQ(records(b).find("1063"), std::string::npos);
    (void)ia;
}

// Every answer ends with the end marker, and a failed command's error
// text is an answer too: it goes to the asker (and to sessions that hear
// every answer), not to the other sessions.
TEST_F(PktAdms, AnswersEndWithTheMarkerAndReachTheAsker) {
    Partner a(root->root, "a"), b(root->root, "b"), c(root->root, "c");
    uint32_t ia = open(a, 1, 0, 0);
    open(b, 2, 0, 0);
    open(c, 3, ADMALLSOL, 0);
    // The records of one answer, raw; true when the last one is the marker.
    auto answer = [](const Partner& p, std::string& text) {
        Msg m;
        bool marker = false;
        rendered.clear();
        while (p.next(m, 100)) {
            marker = m.p1.size() > BMRFLAGS && (uint8_t(m.p1[BMRFLAGS]) & BMREOLS);
            bintxt(reinterpret_cast<const uint8_t*>(m.p1.data()), int(m.p1.size()));
        }
        text = rendered;
        return marker;
    };
    std::string t;
    struct Case {
        const char* line;
        const char* says;
    } cases[] = {{"Show Sap 63", "SAP=63"}, {"Shwo Sap 63", "Shwo"}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.line);
        line(a, ia, 1, k.line);
        EXPECT_TRUE(answer(a, t));
        EXPECT_NE(t.find(k.says), std::string::npos) << t;
        EXPECT_TRUE(answer(c, t));
        EXPECT_NE(t.find(k.says), std::string::npos) << t;
        EXPECT_TRUE(b.quiet());
    }
}

// Wrong session identifiers are let through at a bounded pace: past a
// burst, messages naming a session are dropped unread for a while, which
// is reported once; then the right identifier works again.
TEST_F(PktAdms, GuessedIdentifiersAreThrottled) {
    Partner a(root->root, "a");
    uint32_t ia = open(a, 1, 0, 0);
    reps.clear();
    bmrout = capture;
    uint64_t before = pkt_admmisses;
    for (uint32_t k = 1; k <= 40; ++k)
        line(a, ia ^ k, 1, "Stop");
    EXPECT_EQ(pkt_admmisses - before, 40u);
    EXPECT_EQ(std::count_if(reps.begin(), reps.end(),
                            [](const std::vector<uint8_t>& m) {
                                return m.size() > BMRHDRL && m[BMRCODE] == 15 &&
                                       std::search(m.begin(), m.end(), std::begin(RS21),
                                                   std::end(RS21)) != m.end();
                            }),
              1);
    EXPECT_EQ(pkt_sigterm, 0);
    bmrout = pkt_mbinary;
    line(a, ia, 1, "Show Sap 63");
    EXPECT_TRUE(a.quiet()) << "dropped unread while guesses come";
    usleep(300000);
    line(a, ia, 1, "Show Sap 63");
    EXPECT_NE(records(a).find("SAP=63"), std::string::npos);
}

// Only a mailbox of the installation's mailbox directory may open a
// session: a path, absolute or climbing out, is refused unopened.
TEST_F(PktAdms, SessionsOnlyFromTheMailboxDirectory) {
    Partner out(root->root, "../out"), abs(root->root, "abs"), own(root->root, "own");
    abs.name = abs.path;
    own.name = "kaltra";
    for (const Partner* p : {&out, &abs, &own}) {
        SCOPED_TRACE(p->name);
        reps.clear();
        bmrout = capture;
        uint8_t parm[8] = {};
        adm(*p, 0, 8, EVADMOPEN, parm, sizeof parm);
        bmrout = pkt_mbinary;
        EXPECT_TRUE(reported(2, 15, 33040, RSNAME));
        EXPECT_TRUE(p->quiet());
        EXPECT_FALSE(pkt_sessof(adm_ctx));
    }
}

// A partner that does not read its reports is closed once its backlog
// passes the bound, with a report; the others go on receiving theirs.
// Reports nobody asked for never close a session: while its partner lags
// they are dropped and counted, and once it has caught up it is told how
// many it missed. Others hear every one meanwhile.
TEST_F(PktAdms, DeafPartnerKeepsItsSessionThroughUnsolicitedReports) {
    Partner deaf(root->root, "deaf"), b(root->root, "b");
    uint32_t id = open(deaf, 1, 0, 0);
    open(b, 2, 0, 0);
    int got = 0;
    Msg m;
    for (int n = 0; n < 300; ++n) {
        unsolicited(9, 70);
        while (b.next(m, 0))
            got += m.h.evnt == EVBINREC;
    }
    EXPECT_EQ(got, 300);
    reps.clear();
    bmrout = capture;
    pkt_admreap();
    EXPECT_TRUE(reps.empty()) << "behind still";
    int heard = 0;
    while (deaf.next(m, 0))
        heard += m.h.evnt == EVBINREC;
    EXPECT_GT(heard, 0);
    EXPECT_LT(heard, 300);
    pkt_admreap();
    bmrout = pkt_mbinary;
    EXPECT_TRUE(reported(2, 15, 33040, 23));
    EXPECT_TRUE(reported(2, 15, 34067, int32_t(id)));
    EXPECT_TRUE(reported(2, 15, 33044, 300 - heard));
    bool open = false;
    for (admctx* a = adm_ctx; a; a = a->next)
        open |= a->id == id;
    EXPECT_TRUE(open);
    // Caught up: the next report reaches it again.
    unsolicited(9, 70);
    int later = 0;
    while (deaf.next(m, 0))
        later += m.h.evnt == EVBINREC;
    EXPECT_GE(later, 1);
}

// A partner that leaves the answers to its own commands unread is closed,
// with a report.
TEST_F(PktAdms, PartnerDeafToItsOwnAnswersIsClosed) {
    Partner deaf(root->root, "deaf");
    uint32_t id = open(deaf, 1, 0, 0);
    for (int n = 0; n < 400; ++n)
        line(deaf, id, 1, "Show Sap 63");
    reps.clear();
    bmrout = capture;
    pkt_admreap();
    bmrout = pkt_mbinary;
    EXPECT_TRUE(reported(2, 15, 33040, 22));
    EXPECT_TRUE(reported(2, 15, 34067, int32_t(id)));
    for (admctx* a = adm_ctx; a; a = a->next)
        EXPECT_NE(a->id, id);
}

TEST_F(PktAdms, CloseAndRefusals) {
    Partner a(root->root, "a");
    uint32_t ia = open(a, 5, 0, 0);
    Msg m;
    reps.clear();
    bmrout = capture;
    adm(a, ia, 6, EVADMCLOSE, nullptr, 0); // wrong word
    EXPECT_TRUE(reported(2, 15, 33040, 4));
    // The partner's word and name are no secret: without the session's
    // identifier nothing is closed.
    reps.clear();
    adm(a, 0, 5, EVADMCLOSE, nullptr, 0);
    EXPECT_TRUE(reported(2, 15, 33040, 4));
    EXPECT_TRUE(a.quiet());
    adm(a, ia, 5, EVADMCLOSE, nullptr, 0);
    ASSERT_TRUE(a.next(m));
    EXPECT_EQ(m.h.evnt, EVADMCLOSED);
    EXPECT_EQ(m.h.id1, 5u);
    EXPECT_EQ(m.h.id2, ia);
    EXPECT_FALSE(pkt_sessof(adm_ctx));

    // A mailbox owned by another user may not administer the daemon.
    Partner other(root->root, "other");
    if (geteuid() == 0 && chown(other.path.c_str(), 4242, 4242) == 0) {
        uint8_t parm[8] = {};
        adm(other, 0, 8, EVADMOPEN, parm, sizeof parm);
        ASSERT_TRUE(other.next(m));
        EXPECT_EQ(m.h.evnt, EVADMNO);
        EXPECT_FALSE(pkt_sessof(adm_ctx));
    }

    // Without memory for a record the open is refused and an identifier
    // is used up.
    void* (*save)(size_t) = osikermem;
    void* freerec = admpool.free;
    admpool.free = nullptr;
    osikermem = [](size_t) -> void* { return nullptr; };
    uint8_t parm[8] = {};
    adm(a, 0, 9, EVADMOPEN, parm, sizeof parm);
    osikermem = save;
    admpool.free = freerec;
    ASSERT_TRUE(a.next(m));
    EXPECT_EQ(m.h.evnt, EVADMNO);
    EXPECT_EQ(m.h.id1, 9u);
    EXPECT_NE(m.h.id2, 0u);
    EXPECT_NE(open(a, 10, 0, 0), 0u);
}

} // namespace
