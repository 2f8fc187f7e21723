// Registrations of user mailboxes on SAPs, the load-balancing rule, the
// control messages of the link and the cancellation of registrations.
#include "tests/pkt/partfix.h"

#include <cstdio>
#include <filesystem>

using namespace partfix;

namespace {

struct PktReg : Kernel {
    // An association from initiator i (registration gi) with user word w.
    void connect(const Partner& i, uint32_t gi, uint32_t w) {
        send(i, gi, w, 0x2100, nullptr, 0, buf("user data"));
    }
};

TEST_F(PktReg, AcceptedRegistrationNamesItsSap) {
    Partner p(root->root, "ini");
    Msg m = reg(p, 0x55, 0x31, 0, SAPINI);
    ASSERT_EQ(m.h.evnt, EVREGOK);
    pktreg* g = regs(SAPINI);
    ASSERT_TRUE(g);
    EXPECT_EQ(m.h.id1, 0x55u);
    EXPECT_EQ(m.h.id2, g->id);
    EXPECT_EQ(g->id & 0xffff, g->hdr.dumnum);
    EXPECT_NE(g->id >> 16, 0u);
    EXPECT_EQ(m.word(0), uint32_t(SAPINI));
    const uint8_t* a = osiaddress(SAPINI);
    EXPECT_EQ(m.p1, std::string(reinterpret_cast<const char*>(a + 1), a[0]));
    EXPECT_EQ(g->kind, KREG);
    EXPECT_EQ(g->max, 0);

    // SAP -1 with service 28 lands on the lowest user SAP that is no template.
    Partner q(root->root, "any");
    m = reg(q, 1, 0x31, 0, -1);
    ASSERT_EQ(m.h.evnt, EVREGOK);
    EXPECT_EQ(m.word(0), 63u);
}

TEST_F(PktReg, RefusedRegistrations) {
    struct Case {
        const char* what;
        uint32_t opt;
        int sap;
        int serv;
        bool part;
        bool busy; // a non-shared registration is there first
    } cases[] = {
        {"second non-shared", 0x30, SAPRSP, 28, false, true},
        {"mount without address", 0x231, -1, 28, false, false},
        {"mount field 0x100", 0x131, SAPRSP, 28, false, false},
        {"service without interface table", 0x31, SAPRSP, 8, false, false},
        {"template named", 0x31, 62, 28, false, false},
        {"abortless on an aborting service", 0x32, SAPRSP, 28, false, false},
        {"SAP out of range", 0x31, 5000, 28, false, false},
    };
    for (const Case& c : cases) {
        Partner first(root->root, "first");
        if (c.busy) {
            ASSERT_EQ(reg(first, 1, 0x30, 1, SAPRSP).h.evnt, EVREGOK);
        }
        Partner p(root->root, "late");
        reps.clear();
        Msg m = reg(p, 7, c.opt, 1, c.sap, c.serv, c.part ? buf("addr") : nullptr);
        EXPECT_EQ(m.h.evnt, EVREGNO) << c.what;
        EXPECT_EQ(m.h.id1, 7u) << c.what;
        EXPECT_EQ(m.h.id2, 0u) << c.what;
        EXPECT_EQ(m.parm, std::vector<uint8_t>(8, 0)) << c.what;
        EXPECT_TRUE(reported(2, 15, 33040, 1)) << c.what;
        EXPECT_EQ(nregs(SAPRSP), c.busy ? 1 : 0) << c.what;
        while (pktreg* g = regs(SAPRSP))
            ptrgcan(g, CFNET, it_hi[28]);
    }
}

TEST_F(PktReg, NoReplyWhenTheMailboxCannotBeOpened) {
    Partner real(root->root, "real");
    // A link to a live FIFO, a plain file, a FIFO nobody holds, a missing name.
    std::string mbx = root->root + "/mbx/";
    ASSERT_EQ(symlink(real.path.c_str(), (mbx + "lnk").c_str()), 0);
    FILE* f = fopen((mbx + "file").c_str(), "w");
    ASSERT_TRUE(f);
    fclose(f);
    ASSERT_EQ(mkfifo((mbx + "nobody").c_str(), 0660), 0);
    int rd = open((mbx + "nobody").c_str(), O_RDWR | O_NONBLOCK);
    for (const char* n : {"lnk", "file", "nobody", "missing"}) {
        reps.clear();
        regrq q{0x31, 0, SAPINI, 0, 28};
        rec = rcvmsg{};
        rec.from.name[0] = uint8_t(strlen(n));
        memcpy(rec.from.name + 1, n, strlen(n));
        rec.from.vers = 1;
        rec.hdl = osi_loc;
        rec.id2 = 3;
        rec.am = rec.sam = 1;
        rec.parmlg = sizeof q;
        rec.icb = osigetint();
        rec.icb->intevnt = EVREGRQ;
        memcpy(rec.icb->intparm, &q, sizeof q);
        std_pkt_in(&rec);
        EXPECT_TRUE(reported(2, 15, 33040, 7)) << n;
        EXPECT_EQ(nregs(SAPINI), 0) << n;
    }
    EXPECT_TRUE(real.quiet());
    close(rd);
}

TEST_F(PktReg, LoadBalancingAndNewMaximum) {
    Partner ini(root->root, "ini"), r1(root->root, "rsp1"), r2(root->root, "rsp2");
    uint32_t gi = reg(ini, 0x10, 0x31, 0, SAPINI).h.id2;
    uint32_t g1 = reg(r1, 0x21, 0x31, 1, SAPRSP).h.id2;
    uint32_t g2 = reg(r2, 0x22, 0x31, 1, SAPRSP).h.id2;
    ASSERT_TRUE(gi && g1 && g2);
    Msg m;
    connect(ini, gi, 1);
    ASSERT_TRUE(r1.next(m));
    EXPECT_EQ(m.h.evnt, 0x1100);
    EXPECT_EQ(m.h.id1, 0x21u);
    EXPECT_EQ(m.p1, "user data");
    EXPECT_TRUE(r2.quiet());
    connect(ini, gi, 2);
    ASSERT_TRUE(r2.next(m));
    EXPECT_EQ(m.h.evnt, 0x1100);
    EXPECT_EQ(m.h.id1, 0x22u);
    // Both busy: the third is refused toward the network and the
    // initiator hears the refusal of association 3.
    connect(ini, gi, 3);
    EXPECT_TRUE(r1.quiet());
    EXPECT_TRUE(r2.quiet());
    ASSERT_TRUE(ini.next(m));
    EXPECT_EQ(m.h.evnt, 0x1804) << std::hex << m.h.evnt;
    EXPECT_EQ(m.h.id1, 3u);

    // A new maximum of 2 for the first responder takes the next one.
    uint32_t w[5] = {0, 2, 0, 0, 0};
    send(r1, g1, 0x21, EVREGMAX, w, sizeof w);
    connect(ini, gi, 4);
    ASSERT_TRUE(r1.next(m));
    EXPECT_EQ(m.h.evnt, 0x1100);

    // After a change of owner it takes none.
    uint32_t own[5] = {uint32_t(getpid()), uint32_t(r1.holder), uint32_t(-2), 0, 0};
    send(r1, g1, 0x21, EVREGOWN, own, sizeof own);
    auto* g = static_cast<pktreg*>(pkt_ctxof(g1));
    ASSERT_TRUE(g);
    EXPECT_EQ(g->max, 0);
    EXPECT_EQ(g->hdl.gone, -2);
    EXPECT_EQ(g->hdl.pid, r1.holder);
    EXPECT_EQ(g->cur, 2);
    connect(ini, gi, 5);
    EXPECT_TRUE(r1.quiet());
    ASSERT_TRUE(ini.next(m));
    EXPECT_EQ(m.h.evnt, 0x1804) << std::hex << m.h.evnt;

    reps.clear();
    uint32_t bad[5] = {0, 1, 0, 0, 0};
    send(r1, g1, 0x21, EVREGOWN, bad, sizeof bad);
    EXPECT_TRUE(reported(2, 15, 33040, 100));
    send(r1, g1 ^ 0x10000, 0x21, EVREGOWN, own, sizeof own);
    EXPECT_TRUE(reported(2, 15, 33040, 101));
}

TEST_F(PktReg, ChoiceByCurrentCount) {
    Partner a(root->root, "a"), b(root->root, "b"), c(root->root, "c");
    reg(a, 1, 0x31, 2, SAPRSP);
    reg(b, 2, 0x31, 2, SAPRSP);
    reg(c, 3, 0x31, 2, SAPRSP);
    pktreg* ga = regs(SAPRSP);
    pktreg* gb = ga->next;
    pktreg* gc = gb->next;
    struct Case {
        int ca, cb, cc;
        pktreg* want;
    } cases[] = {
        {1, 0, 0, gb}, {0, 0, 0, ga}, {2, 2, 1, gc}, {2, 2, 2, nullptr}, {1, 1, 0, gc},
    };
    for (const Case& k : cases) {
        ga->cur = uint16_t(k.ca);
        gb->cur = uint16_t(k.cb);
        gc->cur = uint16_t(k.cc);
        EXPECT_EQ(pkt_freg(SAPRSP), k.want) << k.ca << k.cb << k.cc;
    }
    ga->cur = gb->cur = gc->cur = 0;
}

TEST_F(PktReg, ReplaceAndCancel) {
    Partner ini(root->root, "ini"), rsp(root->root, "rsp");
    uint32_t gi = reg(ini, 0x10, 0x31, 0, SAPINI).h.id2;
    uint32_t g1 = reg(rsp, 0x20, 0x31, 1, SAPRSP).h.id2;
    Msg m;
    send(ini, gi, 9, 0x2100, nullptr, 0);
    ASSERT_TRUE(rsp.next(m));
    // Same mailbox again with 0x20: the old one goes without a word, its
    // association is aborted toward the network.
    Msg again = reg(rsp, 0x30, 0x31, 1, SAPRSP);
    ASSERT_EQ(again.h.evnt, EVREGOK);
    EXPECT_EQ(nregs(SAPRSP), 1);
    EXPECT_NE(again.h.id2, g1);
    EXPECT_FALSE(pkt_ctxof(g1));
    ASSERT_TRUE(ini.next(m));
    EXPECT_TRUE(m.h.evnt & EVABORT);
    EXPECT_EQ(m.h.id1, 9u);
    EXPECT_TRUE(rsp.quiet());

    // A wrong identifier (same block, other high bits) cancels nothing.
    reps.clear();
    uint32_t z[5] = {};
    send(rsp, again.h.id2 ^ 0x40000, 0x30, EVREGCAN, z, sizeof z);
    EXPECT_TRUE(reported(2, 15, 33040, 2));
    EXPECT_EQ(nregs(SAPRSP), 1);
    // The user word alone, with first id word 0, names nothing.
    reps.clear();
    send(rsp, 0, 0x30, EVREGCAN, z, sizeof z);
    EXPECT_TRUE(reported(2, 15, 33040, 2));
    EXPECT_EQ(nregs(SAPRSP), 1);
    send(rsp, again.h.id2, 0x30, EVREGCAN, z, sizeof z);
    EXPECT_EQ(nregs(SAPRSP), 0);
    send(ini, gi, 0x10, EVREGCAN, z, sizeof z);
    EXPECT_EQ(nregs(SAPINI), 0);
    EXPECT_EQ(GCB.clecbih->lecbcx1, nullptr);
}

// A registration only comes from a mailbox of the installation's mailbox
// directory: a name with a path is refused without a word.
TEST_F(PktReg, OnlyFromTheMailboxDirectory) {
    Partner out(root->root, "../out"), abs(root->root, "abs"), own(root->root, "own");
    abs.name = abs.path;
    own.name = "kaltra";
    for (const Partner* p : {&out, &abs, &own}) {
        SCOPED_TRACE(p->name);
        reps.clear();
        regrq q{0x31, 0, SAPINI, 0, 28};
        send(*p, 0, 1, EVREGRQ, &q, sizeof q);
        EXPECT_TRUE(reported(2, 15, 33040, RSNAME));
        EXPECT_TRUE(p->quiet());
        EXPECT_EQ(nregs(SAPINI), 0);
    }
}

// Open descriptors of this process.
int openfds() {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)e;
        ++n;
    }
    return n;
}

// A partner's registrations share one descriptor of its mailbox, closed
// with the last of them; past its share of registrations a partner is
// refused with 0xFF03 and a report, and others are still served.
TEST_F(PktReg, OneDescriptorPerPartnerAndAShareOfRegistrations) {
    // The bound is the partner user's (the owner of the FIFO): twin is
    // another mailbox of ini's user, other belongs to another user.
    Partner ini(root->root, "ini"), other(root->root, "other"), twin(root->root, "twin");
    for (auto [p, uid] : {std::pair{&ini, 4243}, {&twin, 4243}, {&other, 4242}})
        ASSERT_EQ(chown(p->path.c_str(), uid_t(uid), gid_t(-1)), 0);
    int fds = openfds();
    std::vector<uint32_t> ids;
    for (int n = 0; n < PKTPARTREG; ++n) {
        Msg m = reg(ini, 0x100 + n, ROSHARED, 0, SAPINI);
        ASSERT_EQ(m.h.evnt, EVREGOK) << n;
        ids.push_back(m.h.id2);
    }
    EXPECT_EQ(openfds(), fds + 1);
    EXPECT_EQ(pkt_partfds(), 1);
    GLP = GCB.clecbih;
    EXPECT_EQ(nregs(SAPINI), PKTPARTREG);
    auto* g0 = static_cast<pktreg*>(pkt_ctxof(ids[0]));
    auto* g1 = static_cast<pktreg*>(pkt_ctxof(ids.back()));
    ASSERT_TRUE(g0 && g1);
    EXPECT_EQ(g0->hdl.fd, g1->hdl.fd);

    reps.clear();
    Msg m = reg(ini, 0x999, ROSHARED, 0, SAPINI);
    EXPECT_EQ(m.h.evnt, EVREGNO);
    EXPECT_EQ(m.h.id1, 0x999u);
    EXPECT_TRUE(reported(2, 15, 33040, RSPARTREG));
    EXPECT_EQ(reg(twin, 0x998, ROSHARED, 0, SAPINI).h.evnt, EVREGNO) << "a new name is no way out";
    EXPECT_EQ(reg(other, 0x5, ROSHARED, 0, SAPINI).h.evnt, EVREGOK);
    EXPECT_EQ(openfds(), fds + 2);

    uint32_t z[5] = {};
    for (size_t n = 0; n < ids.size(); ++n)
        send(ini, ids[n], 0x100 + uint32_t(n), EVREGCAN, z, sizeof z);
    EXPECT_EQ(pkt_partfds(), 1);
    EXPECT_EQ(openfds(), fds + 1);
}

TEST_F(PktReg, UnknownControlCodes) {
    Partner p(root->root, "p");
    uint32_t g = reg(p, 1, 0x31, 0, SAPINI).h.id2;
    struct Case {
        uint16_t ev;
        int reason; // 0: ignored
    } cases[] = {{0xEF06, 0}, {0xFF05, 0}, {0xFF01, 4}, {0xFF03, 2}, {0xEF44, 8}, {0xEF04, 3}};
    for (const Case& c : cases) {
        reps.clear();
        send(p, c.ev == 0xEF04 ? g + 1 : g, 1, c.ev, nullptr, 0);
        if (c.reason)
            EXPECT_TRUE(reported(2, 15, 33040, c.reason)) << std::hex << c.ev;
        else
            EXPECT_FALSE(reported(2, 15)) << std::hex << c.ev;
    }
}

} // namespace
