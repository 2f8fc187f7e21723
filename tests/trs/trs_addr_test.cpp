// The transport entity's conversions and frame on a fresh daemon kernel:
// bind and called addresses, long selectors, options, device strings, and
// which trace lines are written where.
#include "tests/gend/gend_fixture.h"
#include "plat/platclock.h"
#include "trs/trsent.h"

#include <string>
#include <vector>

using namespace gendtest;

namespace {

using bytes = std::vector<uint8_t>;

bytes octets(const bcb* b) {
    bytes v;
    for (; b; b = b->bufnxt)
        for (const fcb* f = b->buffirst; f; f = f->bufdnxt)
            v.insert(v.end(), f->bufddptr + f->bufdoff, f->bufddptr + f->bufdoff + f->bufdulg);
    return v;
}

bytes addr(const std::string& tsel, const bytes& nsap) {
    bytes a{uint8_t(tsel.size())};
    a.insert(a.end(), tsel.begin(), tsel.end());
    a.push_back(uint8_t(nsap.size()));
    a.insert(a.end(), nsap.begin(), nsap.end());
    return a;
}

class Trs : public Gend {
  protected:
    void SetUp() override {
        Gend::SetUp();
        GLP = GCB.clecbch;
        GDCP = GLP->lecbcdp;
        GSAP = 260;
        lines.clear();
        xli_textout = [](const char* l) { lines.push_back(l); };
    }
    void TearDown() override {
        xli_textout = nullptr;
        if (req) relinter(req);
        Gend::TearDown();
    }
    // A T-CONNECT-Req as the session writes it, current as GIP.
    void request(const bytes& remote, const bytes& udata) {
        req = osigetint();
        tconblk b{};
        std::memcpy(b.remote, remote.data(), remote.size());
        std::memcpy(req->intparm, &b, sizeof b);
        req->intbf1p = udata.empty() ? nullptr : xli_mkbuf(udata.data(), int(udata.size()));
        GIP = req;
    }
    intcb* req = nullptr;
    static inline std::vector<std::string> lines;
};

TEST_F(Trs, BindAddressOfTheRfc1006SapIsItsSelectorAlone) {
    char buf[64];
    struct t_bind b {
        {sizeof buf, 0, buf}, 0
    };
    sap_to_xli(260, &b);
    EXPECT_EQ(bytes(buf, buf + b.addr.len), addr("FTAM", {}));
    // Another network's SAP carries its dummy SAP's NSAP.
    saptable[68]->sapsuf[0] = 2;
    saptable[68]->sapsuf[1] = 0x47;
    saptable[68]->sapsuf[2] = 0x01;
    sap_to_xli(60, &b);
    EXPECT_EQ(bytes(buf, buf + b.addr.len), addr("FTAM", {0x47, 0x01}));
}

TEST_F(Trs, CalledAddressAndExtendedSelectors) {
    const std::string t16(16, 'a'), t17(17, 'b');
    const bytes ns{127, 0, 0, 1};
    struct row {
        bool ext;
        std::string tsel;
        bytes udata;
        int result;
        std::string called; // selector of the result
        bytes rest;         // user data left
    } rows[] = {
        {false, t16, {}, 1, t16, {}},
        {false, t17, {}, -1, "", {}},
        {true,
         t16,
         {16,  'c', 'c', 'c', 'c', 'c', 'c', 'c', 'c', 'c', 'c', 'c',
          'c', 'c', 'c', 'c', 'c', 0,   1,   'x', 0,   'U', 'D'},
         1,
         t16 + std::string(16, 'c'),
         {'U', 'D'}},
        {true, t16, {17}, -1, "", {}},
        {true, "FTAM", {}, -1, "", {}},
        // Counts that promise more than there is are refused, not read past.
        {true, "FTAM", {0, 0, 9}, -1, "", {}},
        {true, "FTAM", {2, 'z'}, -1, "", {}},
    };
    for (const row& r : rows) {
        saptable[260]->sapfeat[3] = r.ext ? 1 : 0;
        request(addr(r.tsel, ns), r.udata);
        uint8_t out[TADDRMAX] = {};
        EXPECT_EQ(xli_asm_addr(out), r.result) << r.tsel;
        if (r.result == 1) {
            EXPECT_EQ(bytes(out, out + addrlen(out)), addr(r.called, ns));
            EXPECT_EQ(octets(req->intbf1p), r.rest);
        }
        relinter(req);
        req = nullptr;
    }
    saptable[260]->sapfeat[3] = 0;
}

TEST_F(Trs, LongCallingSelectorIsSplitIntoThePrefix) {
    bytes a = addr("ABCDEFGHIJKLMNOPQRST", {1, 2});
    uint8_t prefix[64];
    int n = 0;
    ASSERT_EQ(xli_frg_addr(a.data(), prefix, &n), 1);
    EXPECT_EQ(bytes(prefix, prefix + n), (bytes{4, 'Q', 'R', 'S', 'T', 0, 0, 0}));
    EXPECT_EQ(bytes(a.data(), a.data() + addrlen(a.data())), addr("ABCDEFGHIJKLMNOP", {1, 2}));
    bytes s = addr("FTAM", {});
    ASSERT_EQ(xli_frg_addr(s.data(), prefix, &n), 1);
    EXPECT_EQ(bytes(prefix, prefix + n), (bytes{0, 0, 0, 0}));
    bytes l = addr(std::string(33, 'x'), {});
    EXPECT_EQ(xli_frg_addr(l.data(), prefix, &n), -1);
}

TEST_F(Trs, OptionsShorterThanSixOctetsReadAsZero) {
    char full[8] = {0, 0, 0, 0, 0x42, 0x07, 0, 0};
    struct netbuf nb {
        8, 8, full
    };
    uint8_t clo = 9, qos = 9;
    opt_xli_to_ulmar(&nb, &clo, &qos);
    EXPECT_EQ(clo, 0x42);
    EXPECT_EQ(qos, 0x07);
    nb.len = 5;
    opt_xli_to_ulmar(&nb, &clo, &qos);
    EXPECT_EQ(clo, 0);
    EXPECT_EQ(qos, 0);
}

TEST_F(Trs, DeviceStringsForOutgoingEndpoints) {
    struct row {
        std::vector<std::string> devs;
        int result;
        std::string path;
        int cls; // the class flag that must be set
    } rows[] = {
        {{"/dev/rfcx;4"}, 1, "/dev/rfcx", 4},
        {{"/dev/x;y;4"}, 1, "/dev/x;y", 4},
        {{"/dev/p;9", "/dev/q;02"}, 1, "/dev/q", 2},
        {{"/dev/p;9"}, -1, "", 0},
        {{"/dev/none"}, -1, "", 0},
    };
    sapent* d = saptable[268];
    sapals* keep = d->sapalias;
    for (const row& r : rows) {
        std::vector<bytes> areas;
        std::vector<sapals> nodes(r.devs.size());
        for (auto& s : r.devs) {
            bytes a{uint8_t(s.size())};
            a.insert(a.end(), s.begin(), s.end());
            areas.push_back(a);
        }
        for (size_t k = 0; k < nodes.size(); ++k)
            nodes[k] = {areas[k].data(), k + 1 < nodes.size() ? &nodes[k + 1] : nullptr};
        d->sapalias = &nodes[0];
        char path[XLIDEVMAX + 2] = {};
        int cls[5];
        EXPECT_EQ(xli_get_dev(path, cls), r.result) << r.devs[0];
        if (r.result == 1) {
            EXPECT_EQ(std::string(path), r.path);
            EXPECT_EQ(cls[r.cls], 1);
        }
    }
    d->sapalias = keep;
}

TEST_F(Trs, TraceLinesOnlyWhenAskedErrorsAlways) {
    GLP->lecbmsk = 0;
    GCB.trace = 0;
    reports.clear();
    xli_trace(0, 0, "quiet %d", 1);
    EXPECT_TRUE(reports.empty());
    EXPECT_TRUE(lines.empty());
    xli_trace(TFLOW, 1, "loud %d", 2);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].cls & 0x3f, 2);
    EXPECT_EQ(lines, (std::vector<std::string>{"loud 2", "Error flow control"}));
    GLP->lecbmsk = 1;
    xli_trace(0, 0, "asked");
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1].cls & 0x3f, 5);
    EXPECT_EQ(lines.back(), "asked");
    GLP->lecbmsk = 0;
}

// A storm of faults: at most 50 error reports a second, the rest counted
// and the count carried by the first report of a later second; every line
// still goes to the text trace.
TEST_F(Trs, ErrorReportsBoundedPerSecond) {
    plat::set_mono_override(5000000000000ull);
    xli_trace(0, 1, "settle"); // a second of its own
    plat::set_mono_override(5001000000000ull);
    reports.clear();
    lines.clear();
    for (int i = 0; i < 200; ++i)
        xli_trace(0, 1, "fault %d", i);
    EXPECT_EQ(reports.size(), 50u);
    EXPECT_EQ(lines.size(), 200u);
    plat::set_mono_override(5002500000000ull);
    xli_trace(0, 1, "later");
    ASSERT_EQ(reports.size(), 51u);
    long held = -1;
    for (auto& [code, v] : reports.back().nums)
        if (code == 268) held = v;
    EXPECT_EQ(held, 150);
    xli_trace(0, 1, "after");
    ASSERT_EQ(reports.size(), 52u);
    for (auto& [code, v] : reports.back().nums)
        EXPECT_NE(code, 268);
    plat::set_mono_override(0);
}

// Faults of two peers, one connection after another: one report a second
// per peer address, the rest counted into that peer's next report; faults
// with no peer known are bounded by the second alone.
TEST_F(Trs, FaultReportsCoalescedPerPeer) {
    auto heldof = [](const auto& r) {
        long held = 0;
        for (auto& [code, v] : r.nums)
            if (code == 268) held = v;
        return held;
    };
    plat::set_mono_override(7000000000000ull);
    xlictx a{}, b{};
    a.xckind = b.xckind = XKCONN;
    a.xcpeer = 0x7f000002;
    b.xcpeer = 0x7f000003;
    void* none = GCCP;
    reports.clear();
    lines.clear();
    for (int i = 0; i < 10; ++i) {
        GCCP = &a;
        xli_trace(0, 1, "a %d", i);
        GCCP = &b;
        xli_trace(0, 1, "b %d", i);
    }
    EXPECT_EQ(reports.size(), 2u);
    EXPECT_EQ(lines.size(), 20u) << "every fault still in the text trace";
    plat::set_mono_override(7001000000000ull);
    GCCP = &a;
    xli_trace(0, 1, "a later");
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(heldof(reports.back()), 9);
    xli_trace(0, 1, "a again");
    EXPECT_EQ(reports.size(), 3u);
    GCCP = none;
    for (int i = 0; i < 3; ++i)
        xli_trace(0, 1, "nobody's %d", i);
    EXPECT_EQ(reports.size(), 6u);
    GCCP = &b;
    xli_trace(0, 1, "b later");
    ASSERT_EQ(reports.size(), 7u);
    EXPECT_EQ(heldof(reports.back()), 9);
    GCCP = none;
    plat::set_mono_override(0);
}

TEST_F(Trs, UnitDataRequestIsNotActedOn) {
    request(addr("FTAM", {}), {1, 2, 3});
    req->intevnt = TUDTRQ;
    GCCP = nullptr;
    xlidw(req);
    EXPECT_EQ(octets(req->intbf1p), (bytes{1, 2, 3}));
}

} // namespace
