// The interface trace: the service-boundary line by the high entity's flag
// octets, a primitive's description as report items and as text lines,
// event names, and the channel and delivery traces with their user-data
// dump.
#include "gen/osiitf.h"
#include "ker_fixture.h"

using namespace kertest;

namespace {

constexpr uint16_t CONNIND = 0x1100;
constexpr uint16_t CONNREQ = 0x2100;
constexpr uint16_t DATAREQ = 0x2201;

// A data request of a test service: a group of two counted strings after
// an int, a short and a 3-octet string.
const itfparm pgroup{0x0a05, "names", nullptr};
const itfparm psel{0x0303, "sel", &pgroup};
const itfparm pref{2, "ref", &psel};
const itfparm psap{0, "sap", &pref};
const itfprim pdata{IPPRI1B1, &psap, "P-DATA-Req", "user data", nullptr};

int testitf(int) {
    itf_display(&pdata);
    return 0;
}

const uint8_t goodparm[] = {1, 2, 3, 4, 0xab, 0xcd, 'X', 'Y', 'Z', 2, 'a', 'b', 3, 'c', 'd', 'e'};

std::string hex(const std::vector<uint8_t>& v) {
    std::string s;
    char b[3];
    for (uint8_t o : v) {
        snprintf(b, sizeof b, "%02X", o);
        s += b;
    }
    return s;
}

int ctxnum(const void* x) {
    return x ? static_cast<const conteXt*>(x)->dumnum : 0;
}

class Itf : public KerFixture {
  protected:
    void SetUp() override {
        KerFixture::SetUp();
        saved16 = tabitf[16];
        flags = GCB.clecbih->lecbcdp->dumflag;
    }
    void TearDown() override {
        tabitf[16] = saved16;
        std::memset(flags + 1, 0, flags[0]);
        GCB.trace = GCB.tracel = GCB.tracesb = 0;
        KerFixture::TearDown();
    }
    std::vector<std::string> lines(int code) const {
        std::vector<std::string> t;
        for (const report& r : reports)
            if (r.code == code) t.push_back(r.text(ITEXT));
        return t;
    }
    // A connection indication from "low" relayed by 62 up to "high", which
    // answers with a data request that 62 relays down to "low".
    void roundtrip() {
        on62 = relay;
        Channel* a = nullptr;
        ASSERT_EQ(osicreate(&lctx, &a, 1, 2), 0);
        GLP = GCB.clecbch;
        xfer(a, 7, CONNIND);
        intcb* up = nullptr;
        int len = -1;
        ASSERT_EQ(osiact(&up, &len), 0);
        ASSERT_NE(up, nullptr);
        b = tstchp;
        upctx = ctxnum(b->chup.context);
        up->intevnt = DATAREQ;
        GLP = GCB.clecbih;
        osixfer(up, b);
        downctx = ctxnum(b->chdw.context);
        intcb* down = nullptr;
        ASSERT_EQ(osiact(&down, &len), 0);
        ASSERT_NE(down, nullptr);
        relinter(down);
    }
    std::string line(const char* ent, const char* dir, int sap, int chn, int ctx) const {
        char t[160];
        snprintf(t, sizeof t, ">>>>>>>>>> %s %s Sap=%d Channel=%d Context=%d Version=530092-11",
                 ent, dir, sap, chn, ctx);
        return t;
    }
    itfrtn saved16 = nullptr;
    uint8_t* flags = nullptr;
    conteXt lctx{};
    Channel* b = nullptr;
    int upctx = 0, downctx = 0;
};

// Up to "high" and down to 62 cross the user's boundary; down to "low"
// and up to 62 do not, unless every delivery is traced. Each line names
// the provider: the entity below the receiver of what goes up.
TEST_F(Itf, BoundaryLinesFollowTheFlagOctet) {
    struct {
        uint8_t flag;
        bool all;
    } cases[] = {{0x00, false}, {0x01, false}, {0x02, false}, {0x10, true}};
    for (auto c : cases) {
        SCOPED_TRACE(int(c.flag));
        osireset();
        bootfresh();
        poolsfresh();
        osiinit(nullptr);
        flags = GCB.clecbih->lecbcdp->dumflag;
        flags[1] = c.flag;
        roundtrip();
        if (HasFatalFailure()) return;
        int n = b->chup.num;
        std::vector<std::string> got = lines(KRLINE);
        std::vector<std::string> cross;
        if (c.flag) {
            cross.push_back(line("ftam", "Upgoing", 3, n, upctx));
            cross.push_back(line("ftam", "Downgoing", 3, n, downctx));
        }
        if (!c.all) {
            EXPECT_EQ(got, cross);
            continue;
        }
        // Every delivery: also those to 62 from below and to "low".
        ASSERT_EQ(got.size(), 4u);
        EXPECT_EQ(got[1], cross[0]);
        EXPECT_EQ(got[2], cross[1]);
        EXPECT_EQ(got[0].rfind(">>>>>>>>>> low Upgoing Sap=2 Channel=", 0), 0u) << got[0];
        EXPECT_EQ(got[3].rfind(">>>>>>>>>> low Downgoing Sap=2 Channel=", 0), 0u) << got[3];
        // Shown only because of the flag, each also has its description.
        EXPECT_EQ(lines(KRPRIM).size(), 2u);
    }
}

// The description as report items (mode 0) and as text lines (mode 2),
// with the flag octet's omissions and a count past its group's end.
TEST_F(Itf, DescriptionItemsAndTextLines) {
    bcb* buf = nullptr;
    ASSERT_EQ(nosigetb(&buf, 4, 0), 0);
    buf->bufpri1 = 5;
    intcb i{};
    i.intbf1p = buf;
    std::memcpy(i.intparm, goodparm, sizeof goodparm);
    struct {
        uint8_t flag;
        int mode;
        bool badcount;
        std::vector<std::string> want;
    } cases[] = {
        {0,
         ITFREP,
         false,
         {"T:P-DATA-Req", "T: Buffer1 is user data", "N:pri1", "P:05000000", "N:sap", "V:01020304",
          "N:ref", "V:ABCD", "N:sel", "V:58595A", "N:names", "V:026162", "N:..", "V:03636465"}},
        {0,
         ITFREP,
         true,
         {"T:P-DATA-Req", "T: Buffer1 is user data", "N:pri1", "P:05000000", "N:sap", "V:01020304",
          "N:ref", "V:ABCD", "N:sel", "V:58595A", "N:names", "V:026162", "N:..", "T:09Inv Len"}},
        {IF1NOHDR,
         ITFREP,
         false,
         {"T: Buffer1 is user data", "N:pri1", "P:05000000", "N:sap", "V:01020304", "N:ref",
          "V:ABCD", "N:sel", "V:58595A", "N:names", "V:026162", "N:..", "V:03636465"}},
        {IF1NOPARM, ITFREP, false, {"T:P-DATA-Req"}},
        {0,
         ITFTEXT,
         false,
         {"P-DATA-Req  Buffer1 is user data pri1=05000000 sap=01020304 ref=",
          "ABCD sel=58595A names=026162 ..=03636465 "}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.want.front());
        reports.clear();
        flags[1] = c.flag;
        i.intparm[12] = c.badcount ? 9 : 3;
        GIP = &i;
        itf_mode = c.mode;
        testitf(c.mode);
        GIP = nullptr;
        std::vector<std::string> got;
        for (const report& r : reports) {
            if (c.mode == ITFTEXT) {
                EXPECT_EQ(r.code, KRTRACE);
                got.push_back(r.text(r.items.empty() ? 0 : r.items[0].first));
                continue;
            }
            EXPECT_EQ(r.code, KRPRIM);
            for (auto& [code, v] : r.items) {
                std::string tag = code == ITEXT    ? "T:"
                                  : code == IPNAME ? "N:"
                                  : code == IBPRI  ? "P:"
                                                   : "V:";
                bool str = code == ITEXT || code == IPNAME;
                got.push_back(tag +
                              (str ? std::string(v.begin(), v.end() - (v.back() == 0)) : hex(v)));
            }
        }
        EXPECT_EQ(got, c.want);
    }
    osirelb(&buf);
}

TEST_F(Itf, EventNamesAndDescriptorLookup) {
    reports.clear();
    tabitf[16] = nullptr;
    EXPECT_STREQ(osievtname(0x22a1, 16), "0x22a1");
    EXPECT_EQ(Getsrvtb(16, DATAREQ), nullptr);
    tabitf[16] = testitf;
    EXPECT_STREQ(osievtname(DATAREQ, 16), "P-DATA-Req");
    EXPECT_EQ(Getsrvtb(16, DATAREQ), &pdata);
    EXPECT_TRUE(reports.empty());
    EXPECT_STREQ(halvard_GetEntName(80, 1), "ftam");
    EXPECT_STREQ(halvard_GetEntName(62, 0), "ftam");
    EXPECT_STREQ(halvard_GetEntName(0, 1), "");
    EXPECT_STREQ(halvard_GetEntName(99, 0), "");
}

// With the kernel traced, passing a request reports it on its channel and
// its delivery to 62 gives the header, the description and the first 128
// octets of a 300-octet buffer held in one fragment, in pieces of 28, each
// marked as cut.
TEST_F(Itf, ChannelReportDeliveryHeaderAndUserDataDump) {
    tabitf[16] = testitf;
    GCB.trace = 1;
    GCB.tracel = 1;
    Channel* k = nullptr;
    conteXt hctx{};
    ASSERT_EQ(osicreate(&hctx, &k, 0, 3), 0);
    static uint8_t data[300];
    for (int n = 0; n < 300; ++n)
        data[n] = uint8_t(n);
    bcb* buf = nullptr;
    ASSERT_NE(osibcre(&buf, data, 300, 300, 0, 7), nullptr);
    ASSERT_EQ(buf->buffirst, buf->buflast);
    reports.clear();
    intcb* i = osigetint();
    i->intevnt = CONNREQ;
    i->intlength = 0;
    i->intbf1p = buf;
    GLP = GCB.clecbih;
    osixfer(i, k);
    intcb* out = nullptr;
    int len = -1;
    osiact(&out, &len);
    ASSERT_EQ(seen62.size(), 1u);

    std::vector<int> codes;
    for (const report& r : reports)
        codes.push_back(r.code);
    EXPECT_EQ(codes, (std::vector<int>{KRCHAN, KRDELIV, KRPRIM, KRDUMP}));
    const report* ch = lastreport(KRCHAN);
    ASSERT_NE(ch, nullptr);
    EXPECT_EQ(ch->cls & 0xff, 192);
    EXPECT_EQ(ch->num(IPRIM), CONNREQ);
    EXPECT_EQ(ch->num(ICHN), k->chup.num);
    EXPECT_EQ(ch->num(ISAP), 3);
    const report* hd = lastreport(KRDELIV);
    ASSERT_NE(hd, nullptr);
    EXPECT_EQ(hd->num(IPRIM), CONNREQ);
    EXPECT_EQ(hd->num(IENTID), 62);
    EXPECT_EQ(hd->text(ITEXT), "Version=530092-11");
    const report* d = lastreport(KRDUMP);
    ASSERT_NE(d, nullptr);
    std::vector<size_t> pieces;
    std::string marks;
    std::vector<uint8_t> dumped;
    for (auto& [code, v] : d->items) {
        if (code == IDATA) {
            pieces.push_back(v.size());
            dumped.insert(dumped.end(), v.begin(), v.end());
        }
        if (code == IMARK) marks += char(v[0]);
        if (code == IFRAG) {
            EXPECT_EQ(v.back(), 10);
        }
    }
    EXPECT_EQ(pieces, (std::vector<size_t>{28, 28, 28, 28, 16}));
    EXPECT_EQ(marks, "_T_T_T_T_T");
    EXPECT_EQ(dumped, std::vector<uint8_t>(data, data + 128));
    EXPECT_EQ(d->num(IBUFL), 300);

    // The second flag octet's short header and no dump.
    reports.clear();
    flags[2] = IF2SHORT | IF2NODATA;
    GLP = GCB.clecbih;
    xfer(k, 1, DATAREQ);
    osiact(&out, &len);
    hd = lastreport(KRDELIV);
    ASSERT_NE(hd, nullptr);
    EXPECT_EQ(hd->item(IENTID), nullptr);
    EXPECT_EQ(hd->item(ITEXT), nullptr);
    EXPECT_EQ(lastreport(KRDUMP), nullptr);
}

// A service without a description routine shows its raw parameters.
TEST_F(Itf, RawParametersWithoutARoutine) {
    tabitf[16] = nullptr;
    intcb i{};
    i.intevnt = DATAREQ;
    i.intlength = 40;
    for (int n = 0; n < 40; ++n)
        i.intparm[n] = uint8_t(n);
    GLP = GCB.clecbch->lecbnxt;
    DspDbg(&i, nullptr, 3, nullptr);
    const report* r = lastreport(KRPRIM);
    ASSERT_NE(r, nullptr);
    std::vector<size_t> sizes;
    for (auto& [code, v] : r->items)
        if (code == IRAW) sizes.push_back(v.size());
    EXPECT_EQ(sizes, (std::vector<size_t>{32, 8}));
    EXPECT_EQ(GIP, nullptr);
}

} // namespace
