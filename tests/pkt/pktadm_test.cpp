#include "gen/osicmd.h"
#include "gen/osirep.h"
#include "pkt/pktadm.h"
#include "pkt/pktam.h"
#include "pkt/pktloop.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <algorithm>
#include <vector>

namespace {

std::string reports; // the raw octets of every flushed report
void capture(uint8_t* msg, int len) {
    reports.append(reinterpret_cast<char*>(msg), size_t(len));
}

struct PktAdm : ::testing::Test {
    void SetUp() override {
        static bool added = false;
        if (!added) osiadcom(&pkt_cmds);
        added = true;
        static uint8_t bmr[2048];
        bmrbuf = bmr;
        bmrblg = sizeof bmr;
        bmrout = capture;
        reports.clear();
        pkt_admstart();
        LPDUP = nullptr;
        pkt_settic(2);
    }
    void TearDown() override {
        bmrout = osibtxt;
        bmrbuf = nullptr;
        bmrblg = 0;
        LPDUP = nullptr;
        pkt_settic(2);
    }
    void line(const std::string& s) { opr_msg(&pkt_admint, s.data(), int(s.size())); }
};

TEST_F(PktAdm, TicStatement) {
    struct Case {
        const char* text;
        bool started;
        int unit, pollto;
        const char* answer;
    } cases[] = {
        {"pku tic 3", false, 50, 2000, " Tick unit (1/10s) is "},
        {"pku tic 0", false, 1, 100, " Tick unit (1/10s) is "},
        {"pku tic 5", false, 10, 750, nullptr},
        {"pku tic 3", true, 10, 750, " Unauthorized command"},
    };
    static uint8_t area;
    for (const Case& c : cases) {
        SetUp();
        if (c.started) LPDUP = &area;
        line(c.text);
        EXPECT_EQ(pkt_ticunit, c.unit) << c.text;
        EXPECT_EQ(poll_to, c.pollto) << c.text;
        if (c.answer) {
            EXPECT_NE(reports.find(c.answer), std::string::npos) << c.text;
        }
    }
}

TEST_F(PktAdm, TurboAndTrace) {
    GCB.poolina = 40;
    line("pku turbo on 100");
    EXPECT_EQ(pkuturb, 20) << "half the first pool before kernel start";
    line("pku turbo on");
    EXPECT_EQ(pkuturb, 1);
    line("pku turbo off");
    EXPECT_EQ(pkuturb, 0);
    line("pku trace 0105");
    EXPECT_EQ(pkulvl, 0x0105);
    line("pku trace");
    EXPECT_EQ(pkulvl, 0);
    GCB.poolina = 0;
}

// Lines ending in a backslash are held and joined; an over-long command is
// refused with the prefix and dropped whole.
TEST_F(PktAdm, ContinuationLines) {
    line("pku \\");
    line("tic \\");
    EXPECT_EQ(pkt_admint.linel, 8);
    line("3");
    EXPECT_EQ(poll_to, 2000);
    EXPECT_EQ(pkt_admint.linel, 0);

    line(std::string(2040, ' ') + "\\");
    line("pku tic 3 \\");
    // The text is cut at blanks into items.
    EXPECT_NE(reports.find("kaltra: "), std::string::npos);
    EXPECT_NE(reports.find("Command "), std::string::npos);
    EXPECT_NE(reports.find("(max=2048)"), std::string::npos);
    EXPECT_EQ(pkt_admint.linel, 0);
    reports.clear();
    line(std::string(2040, ' ') + "\\");
    line("pku tic 3");
    EXPECT_NE(reports.find("command "), std::string::npos);
    EXPECT_EQ(reports.find("Command "), std::string::npos);
    EXPECT_EQ(pkt_admint.linel, 0);
}

TEST_F(PktAdm, UnknownSessionAndCodes) {
    rcvmsg r{};
    r.icb = &pkustatic.icb;
    pkustatic.icb.intevnt = EVADMTEXT;
    r.id1 = pkt_admintid + 7;
    pkt_adm(&r);
    EXPECT_FALSE(reports.empty()) << "reason 3";
    // The daemon's own session takes command-file lines only, not a
    // mailbox message that names it.
    reports.clear();
    r.id1 = pkt_admintid;
    std::memcpy(pkustatic.icb.intparm, "pku tic 3", 9);
    r.parmlg = 9;
    pkt_fromscript = false;
    pkt_adm(&r);
    EXPECT_EQ(poll_to, 750);
    EXPECT_FALSE(reports.empty()) << "reason 3";
    pkt_fromscript = true;
    pkt_adm(&r);
    EXPECT_EQ(poll_to, 2000);
    pkt_fromscript = false;
    reports.clear();
    pkustatic.icb.intevnt = 0x1234;
    pkt_adm(&r);
    EXPECT_FALSE(reports.empty()) << "reason 1";
}

// Session identifiers count in their low bits; the high bits are random.
// No part of a session identifier follows from the one before.
TEST(PktAdmId, RandomInEveryBit) {
    std::vector<uint32_t> ids;
    uint32_t ones = 0, zeros = 0;
    for (int i = 0; i < 64; ++i) {
        uint32_t id = ptadmid();
        EXPECT_NE(id, 0u);
        EXPECT_EQ(std::count(ids.begin(), ids.end(), id), 0);
        ids.push_back(id);
        ones |= id;
        zeros |= ~id;
    }
    EXPECT_EQ(ones, 0xffffffffu);
    EXPECT_EQ(zeros, 0xffffffffu);
}

TEST(PktUnic, HighBitsTellUsesApart) {
    Def_ctx d{};
    lecb e{};
    e.lecbcdp = &d;
    lecb* save = GLP;
    GLP = &e;
    uint32_t a = pkt_getunic(5), b = pkt_getunic(5);
    EXPECT_EQ(a & 0xffff, 5u);
    EXPECT_EQ(b & 0xffff, 5u);
    EXPECT_NE(a >> 16, b >> 16);
    GLP = save;
}

} // namespace

namespace {

std::vector<std::string> calls;
void lonopen(sapent* s) {
    calls.push_back("open " + std::to_string(s->sapnum));
}
void lonreg(sapent* s) {
    calls.push_back("on " + std::to_string(s->sapnum));
}
void loffreg(void*) {
    calls.push_back("off " + std::to_string(GSAP));
}
void loffclose(sapent* s) {
    calls.push_back("close " + std::to_string(s->sapnum));
}
int lerr(int a1, int, int, int, int, int) {
    return a1 + 100;
}

// Description SAPs (sapstop 2) are logged on before every open SAP and
// logged off after them; templates take part in no pass; a low access method
// without an error hook gives the first argument back.
TEST(PktAm, LogonLogoffPasses) {
    lecb low{};
    low.lecbname = 0;
    sapent s[5]{};
    int16_t stop[5] = {0, 2, 0, 2, 0};
    sapent* tab[5];
    for (int i = 0; i < 5; ++i) {
        s[i].saplow = &low;
        s[i].sapstop = stop[i];
        s[i].sapliam = 10;
        s[i].sapnum = uint16_t(i);
        tab[i] = &s[i];
    }
    s[4].sapmount = SMTEMPL;
    sapent** savetab = saptable;
    int savenb = sapnb;
    saptable = tab;
    sapnb = 4;
    static uint8_t area;
    LPDUP = &area;
    tlonam[10] = lonopen;
    t_lon_rg[10] = lonreg;
    t_loff_rg[10] = loffreg;
    tloffam[10] = loffclose;
    calls.clear();
    pktlon();
    pktloff(nullptr);
    EXPECT_EQ(calls, (std::vector<std::string>{"open 1", "open 3", "on 0", "on 2", "off 0", "off 2",
                                               "close 1", "close 3"}));
    GSAP = 0;
    EXPECT_EQ(pkt_lerr(7, 0, 0, 0, 0, 0), 7);
    t_lerr[10] = lerr;
    EXPECT_EQ(pkt_lerr(7, 0, 0, 0, 0, 0), 107);
    t_lerr[10] = nullptr;
    tlonam[10] = nullptr;
    t_lon_rg[10] = nullptr;
    t_loff_rg[10] = nullptr;
    tloffam[10] = nullptr;
    LPDUP = nullptr;
    saptable = savetab;
    sapnb = savenb;
}

} // namespace
