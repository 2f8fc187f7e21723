// Header-only decoding for incremental readers, and decoding in exit mode
// where every value reaches a callback through the exit area.
#include "tests/gea/dec_fixture.h"

#include <cstdlib>

using namespace dectest;

namespace {

TEST_F(Dec, HeaderOnly) {
    const struct {
        const char* in;
        int err;
        const char* id;
        int form;
        std::int32_t len;
    } cases[] = {
        {"30 80 02 01 05 00 00", 0, "10", 1, ASN_INDEFINITE},
        {"7F 81 00 05 01 02 03 04 05", 0, "5F 81 00", 1, 5},
        {"04 82 01 2C", 0, "04", 0, 300},
        {"04 80", asneWGUNDEF_L, nullptr, 0, 0},
        {"30", asneOVRBOUND, nullptr, 0, 0},
        {"02 85 01 00 00 00 00", asneOVRLENGTH, nullptr, 0, 0},
        {"04 84 7F FF FF FF", asneOVRLENGTH, nullptr, 0, 0},
        {"9F 81 80 80 80 80 80 01 00", 0, "9F 81 80 80 80 80 80 01", 0, 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.in);
        std::vector<std::uint8_t> v = unhex(c.in);
        bcb* in = bufof(v);
        bcb* was = in;
        asnhdr h{};
        int rc = dechl2(&h, &in, std::int32_t(v.size()));
        EXPECT_EQ(in, was);
        EXPECT_EQ(octets(in), std::string(v.begin(), v.end()));
        if (c.err) {
            EXPECT_EQ(rc, 1);
            EXPECT_EQ(asnerror, c.err);
        } else {
            ASSERT_EQ(rc, 0);
            EXPECT_EQ(hexof(std::string(reinterpret_cast<char*>(h.id), std::size_t(h.idlen))),
                      c.id);
            EXPECT_EQ(h.form != 0, c.form != 0);
            EXPECT_EQ(h.len, c.len);
            EXPECT_EQ(h.hlen, h.idlen + (h.len == 300 ? 3 : 1));
            EXPECT_EQ(asnindex, h.hlen);
        }
        osirelb(&in);
    }
}

// After the header the contents are read on with the incremental readers,
// whatever state an earlier call left behind (here: the readers of a DEFAULT
// value, a last-ANY and open string segments).
TEST_F(Dec, HeaderThenContentsPieceByPiece) {
    std::vector<std::uint8_t> v = unhex("04 05 41 42 43 44 45 02 01 07");
    bcb* in = bufof(v);
    asnhdr h{};
    asncut_buf = asnd_cut_buf;
    asnget_string = asndgstring;
    asnlany = true;
    asnsegdepth = 3;
    ASSERT_EQ(dechl2(&h, &in, std::int32_t(v.size())), 0);
    EXPECT_FALSE(asnlany);
    EXPECT_EQ(asnsegdepth, 0);
    EXPECT_EQ(asnget_string, &asnigstring);
    std::uint8_t o = 0;
    ASSERT_EQ(asnog_byte(&o), 0);
    EXPECT_EQ(o, 0x41);
    bcb* piece = nullptr;
    ASSERT_EQ(asncut_buf(asnindex + h.len - 1, nullptr, &piece), 0);
    EXPECT_EQ(octets(piece), "BCDE");
    EXPECT_EQ(octets(asnibuffer), "\x02\x01\x07");
    osirelb(&piece);
    osirelb(&asnibuffer);
}

// Seq ::= SEQUENCE { a INTEGER (1), b INTEGER (2), c SEQUENCE { d INTEGER }
//                    OPTIONAL (3), e OCTET STRING OPTIONAL (4),
//                    f CHOICE { g [0] INTEGER, h [1] NULL } OPTIONAL (5),
//                    l SEQUENCE OF INTEGER (6) OPTIONAL }
struct ExitTab {
    Tab t{ASN_MODE_EXIT};
    int seq, a, b, c, d, e, f, g, h, l, li;
    dsm* tab;
    ExitTab() {
        seq = t.add(ASN_SEQ, "10");
        a = t.add(ASN_INTEGER, "02");
        b = t.add(ASN_INTEGER, "02");
        c = t.add(ASN_SEQ, "10");
        d = t.add(ASN_INTEGER, "02");
        e = t.add(ASN_OCTETS, "04");
        f = t.add(ASN_CHOICE, "");
        g = t.add(ASN_INTEGER, "80");
        h = t.add(ASN_NULL, "81");
        l = t.add(ASN_SEQOF, "10");
        li = t.add(ASN_INTEGER, "02");
        t.kids(seq, {a, b, c, e, f, l});
        t.kids(c, {d});
        t.kids(f, {g, h});
        t[l].dsmson = std::uint32_t(li);
        t[a].dsmexit = 1;
        t[b].dsmexit = 2;
        t[c].dsmexit = 3;
        t[e].dsmexit = 4;
        t[f].dsmexit = 5;
        t[li].dsmexit = 6;
        for (int r : {c, e, f, l})
            t[r].dsmopt = 1;
        t[e].dsmbound = 16;
        tab = t.done();
    }
};

std::string seen;
bool keepbuffer = false;

int takeall(int n, ituarea* area, int row, void* user) {
    const ExitTab& x = *static_cast<const ExitTab*>(user);
    char s[80];
    std::string v;
    if (row == x.c || row == x.f) {
        v = hexof(octets(area->value.buf)) +
            (row == x.f ? "/" + std::to_string(area->alternative) : "");
        if (!keepbuffer) osirelb(&area->value.buf);
    } else if (row == x.e) {
        v = std::string(static_cast<char*>(area->data), std::size_t(area->value.s.len));
        std::free(area->data);
        area->data = nullptr;
        area->value.raw = 0;
    } else {
        v = std::to_string(area->value.i);
        area->value.raw = 0;
    }
    // '+': the present flag, set for OPTIONAL components and kept encodings
    std::snprintf(s, sizeof s, "%d:%s%s ", n, v.c_str(), area->present ? "+" : "");
    seen += s;
    if (!keepbuffer) area->present = 0;
    return 0;
}

int room(void** where, std::int32_t n) {
    *where = std::malloc(std::size_t(n));
    return 0;
}

TEST_F(Dec, ExitMode) {
    ExitTab x;
    iturout cb{takeall, room, &x};
    const struct {
        const char* in;
        int err;
        const char* want;
    } cases[] = {
        {"30 06 02 01 05 02 01 07", 0, "1:5 2:7 "},
        {"30 19 02 01 05 02 01 07 30 03 02 01 01 04 02 68 69 81 00 30 06 02 01 01 02 01 02", 0,
         "1:5 2:7 3:30 03 02 01 01+ 4:hi+ 5:81 00/2+ 6:1 6:2 "},
        {"30 80 02 01 05 02 01 07 80 01 09 00 00", 0, "1:5 2:7 5:80 01 09/1+ "},
        {"30 06 02 01 05 02 01 07 00", 0, "1:5 2:7 "},
        {"30 03 02 01 05", asneMISCOMPON, "1:5 "},
    };
    for (auto& k : cases) {
        SCOPED_TRACE(k.in);
        seen.clear();
        std::vector<std::uint8_t> v = unhex(k.in);
        bcb* in = bufof(v);
        int rc = exdec(nullptr, x.tab, x.seq, &in, &cb);
        EXPECT_EQ(rc, k.err ? 1 : 0);
        if (k.err) {
            EXPECT_EQ(asnerror, k.err);
        }
        EXPECT_EQ(seen, k.want);
        EXPECT_EQ(memProv, &vbmvbf);
        osirelb(&in);
    }
    // A value left in the exit area fails the decode.
    keepbuffer = true;
    bcb* in = bufof("30 0B 02 01 05 02 01 07 30 03 02 01 01");
    EXPECT_EQ(exdec(nullptr, x.tab, x.seq, &in, &cb), 1);
    EXPECT_EQ(asnerror, asneEXIT);
    keepbuffer = false;
    // The buffer left in the area went back with the failure.
    EXPECT_EQ(asnexarea.value.buf, nullptr);
    osirelb(&in);
}

TEST_F(Dec, ExitModeRefusals) {
    ExitTab x;
    iturout cb{takeall, room, &x};
    bcb* in = nullptr;
    EXPECT_EQ(exdec(nullptr, x.tab, x.seq, &in, &cb), 1);
    EXPECT_EQ(asnerror, asneOVRBOUND);
    Tab area(ASN_MODE_COUNTED);
    area.add(ASN_INTEGER, "02");
    in = bufof("02 01 05");
    static asnprov other = vbmvbf;
    asnvbai(&other);
    EXPECT_EQ(exdec(nullptr, area.done(), 1, &in, &cb), 1);
    EXPECT_EQ(asnerror, asneBAD_MATRIX);
    EXPECT_EQ(memProv, &vbmvbf);
    osirelb(&in);
}

} // namespace
