// Constructed contents: SEQUENCE and SET in their strict and permissive
// kinds with OPTIONAL and DEFAULT components, explicit tags, segmented
// strings, SEQUENCE OF in arrays and chains, ANY and elements kept as
// encoding, the pointer-table output, and undoing a failed decode.
#include "tests/gea/dec_fixture.h"

using namespace dectest;

namespace {

struct Case {
    std::uint8_t type; // of the row under test
    const char* in;
    int err;
    const char* want; // the values shown, when it decodes
};

// Rec ::= SEQUENCE { a INTEGER, b [0] BOOLEAN DEFAULT TRUE,
//                    c [1] OCTET STRING OPTIONAL, d [2] INTEGER OPTIONAL }
struct SeqTab {
    Tab t{ASN_MODE_COUNTED};
    int seq, a, b, c, d;
    dsm* tab;
    static constexpr std::uint8_t dflt[] = {0x80, 0x01, 0xFF};
    SeqTab() {
        seq = t.add(ASN_SEQ, "10", 0);
        a = t.add(ASN_INTEGER, "02", 0);
        b = t.add(ASN_BOOLEAN, "80", 4);
        c = t.add(ASN_OCTETS, "81", 16);
        d = t.add(ASN_INTEGER, "82", 40);
        t.kids(seq, {a, b, c, d});
        t[b].dsmopt = 1;
        t[b].dsmdflt = dflt;
        t[c].dsmopt = 1;
        t[c].dsmbound = 8;
        t[d].dsmopt = 1;
        tab = t.done();
    }
    static std::string show(const std::uint8_t* o) {
        char s[80];
        std::snprintf(s, sizeof s, "%d %02X %d %s %d %d", i32(o), o[4], i32(o + 8),
                      i32(o + 16) ? std::string(reinterpret_cast<const char*>(o + 20),
                                                std::size_t(i32(o + 16)))
                                        .c_str()
                                  : "-",
                      i32(o + 32), i32(o + 40));
        return s;
    }
};

const Case seqcases[] = {
    {ASN_SEQ, "30 03 02 01 05", 0, "5 FF 0 - 0 0"},
    {ASN_SEQ, "30 80 02 01 05 00 00", 0, "5 FF 0 - 0 0"},
    {ASN_SEQ, "30 0D 02 01 05 80 01 00 81 02 68 69 82 01 07", 0, "5 00 1 hi 1 7"},
    {ASN_SEQ, "30 80 02 01 05 82 01 07 00 00", 0, "5 FF 0 - 1 7"},
    {ASN_SEQ, "30 03 80 01 00", asneMISCOMPON, nullptr},
    {ASN_SEQ, "30 05 02 01 05 05 00", asneWGCOMPON, nullptr},
    {ASN_SEQ, "30 80 02 01 05 05 00 00 00", asneWGEOC, nullptr},
    {ASN_SEQ, "30 05 02 01 05 00 00", asneWGEOC, nullptr},
    {ASN_SEQ, "30 80 02 01 05", asneMISEOC, nullptr},
    {ASN_SEQ, "30 80 02 01 05 00 01", asneWGLEOC_LENG, nullptr},
    {ASN_SEQ, "30 04 02 05 01 02", asneWGLSUBLENG, nullptr},
    {ASN_SEQ, "30 06 02 01 05 81 02 68", asneWGLSUBLENG, nullptr},
    {ASN_SEQ, "30 05 02 01 05 80 02", asneWGLSUBLENG, nullptr},
    {ASN_SEQ, "30 0D 02 01 05 81 08 61 62 63 64 65 66 67 68", asneMAX_IMPL, nullptr},
    {ASN_SEQ_PERM, "30 06 02 01 05 85 01 07", 0, "5 FF 0 - 0 0"},
    {ASN_SEQ_PERM, "30 09 02 01 05 85 01 07 82 01 03", 0, "5 FF 0 - 1 3"},
    {ASN_SEQ_PERM, "30 80 02 01 05 85 01 07 82 01 03 85 00 00 00", 0, "5 FF 0 - 1 3"},
    {ASN_SEQ_PERM, "30 80 02 01 05 00 00", 0, "5 FF 0 - 0 0"},
    {ASN_SEQ_PERM, "30 03 82 01 03", asneMISCOMPON, nullptr},
    {ASN_SEQ_PERM, "30 05 02 01 05 00 00", asneWGEOC, nullptr},
    {ASN_SEQ_PERM, "30 07 02 01 05 A5 80 00 00", 0, "5 FF 0 - 0 0"},
};

TEST_F(Dec, SequenceComponents) {
    SeqTab s;
    for (const Case& c : seqcases) {
        SCOPED_TRACE(c.in);
        s.t[s.seq].dsmtype = c.type;
        alignas(8) std::uint8_t out[64] = {};
        int rc = dec(s.tab, s.seq, out, c.in);
        if (c.err) {
            EXPECT_EQ(rc, 1);
            EXPECT_EQ(asnerror, c.err);
            continue;
        }
        ASSERT_EQ(rc, 0) << asnerror;
        EXPECT_EQ(SeqTab::show(out), c.want);
    }
}

// A DEFAULT filled in is exactly what receiving its encoding gives.
TEST_F(Dec, DefaultEqualsReceived) {
    SeqTab s;
    alignas(8) std::uint8_t filled[64] = {}, sent[64] = {};
    ASSERT_EQ(dec(s.tab, s.seq, filled, "30 03 02 01 05"), 0);
    ASSERT_EQ(dec(s.tab, s.seq, sent, "30 06 02 01 05 80 01 FF"), 0);
    EXPECT_EQ(std::memcmp(filled, sent, sizeof filled), 0);
}

// Set ::= SET { a [0] INTEGER, b [1] INTEGER OPTIONAL, c [2] INTEGER DEFAULT 9 }
TEST_F(Dec, SetInAnyOrder) {
    static constexpr std::uint8_t nine[] = {0x82, 0x01, 0x09};
    Tab t(ASN_MODE_COUNTED);
    int set = t.add(ASN_SET, "11", 0);
    int a = t.add(ASN_INTEGER, "80", 0);
    int b = t.add(ASN_INTEGER, "81", 16);
    int c = t.add(ASN_INTEGER, "82", 24);
    t.kids(set, {a, b, c});
    t[b].dsmopt = 1;
    t[c].dsmopt = 1;
    t[c].dsmdflt = nine;
    dsm* tab = t.done();
    const Case cases[] = {
        {ASN_SET, "31 06 81 01 02 80 01 01", 0, "1 1 2 9"},
        {ASN_SET, "31 09 82 01 03 81 01 02 80 01 01", 0, "1 1 2 3"},
        {ASN_SET, "31 80 81 01 02 80 01 01 00 00", 0, "1 1 2 9"},
        {ASN_SET, "31 03 80 01 01", 0, "1 0 0 9"},
        {ASN_SET, "31 06 80 01 01 80 01 02", asneWGCOMPON, nullptr},
        {ASN_SET_PERM, "31 06 80 01 01 80 01 02", asneWGCOMPON, nullptr},
        {ASN_SET, "31 06 80 01 01 85 01 02", asneWGCOMPON, nullptr},
        {ASN_SET_PERM, "31 06 85 01 02 80 01 01", 0, "1 0 0 9"},
        {ASN_SET_PERM, "31 80 A5 80 00 00 80 01 01 00 00", 0, "1 0 0 9"},
        {ASN_SET, "31 03 81 01 02", asneMISCOMPON, nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.in);
        t[set].dsmtype = k.type;
        alignas(8) std::uint8_t out[32] = {};
        int rc = dec(tab, set, out, k.in);
        if (k.err) {
            EXPECT_EQ(rc, 1);
            EXPECT_EQ(asnerror, k.err);
            continue;
        }
        ASSERT_EQ(rc, 0) << asnerror;
        char got[40];
        std::snprintf(got, sizeof got, "%d %d %d %d", i32(out), i32(out + 8), i32(out + 16),
                      i32(out + 24));
        EXPECT_EQ(got, std::string(k.want));
    }
}

TEST_F(Dec, ExplicitTags) {
    Tab t(ASN_MODE_COUNTED);
    int x = t.add(ASN_EXPLICIT, "82", 0);
    int i = t.add(ASN_INTEGER, "02", 0);
    t[x].dsmson = std::uint32_t(i);
    dsm* tab = t.done();
    const Case cases[] = {
        {0, "A2 03 02 01 05", 0, "5"},
        {0, "A2 80 02 01 05 00 00", 0, "5"},
        {0, "A2 06 02 01 05 02 01 06", asneWGCOMPON, nullptr},
        {0, "A2 80 02 01 05 02 01 06 00 00", asneWGCOMPON, nullptr},
        {0, "A2 00", asneMISCOMPON, nullptr},
        {0, "A2 03 04 01 05", asneWGHEAD, nullptr},
        {0, "82 03 02 01 05", asneWGFORM, nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.in);
        std::uint8_t out[8] = {};
        int rc = dec(tab, x, out, k.in);
        EXPECT_EQ(rc, k.err ? 1 : 0);
        if (k.err) {
            EXPECT_EQ(asnerror, k.err);
        } else {
            EXPECT_EQ(std::to_string(i32(out)), k.want);
        }
    }
}

std::string nested(int levels, const char* inner) {
    std::string s;
    for (int i = 0; i < levels; ++i)
        s += "24 80 ";
    s += inner;
    for (int i = 0; i < levels; ++i)
        s += " 00 00";
    return s;
}

// Segments are appended in order, in memory and in a buffer alike; a peer
// cannot nest them deeper than the decoder allows.
TEST_F(Dec, SegmentedStrings) {
    const Case cases[] = {
        {0, "24 80 04 02 61 62 24 04 04 02 63 64 04 01 65 00 00", 0, "abcde"},
        {0, "24 0B 04 02 61 62 24 05 04 03 63 64 65", 0, "abcde"},
        {0, "24 80 24 80 04 01 61 00 00 00 00", 0, "a"},
        {0, "24 03 05 01 00", asneWGSSUBSTRING, nullptr},
        {0, "24 04 04 05 61 62", asneWGLSUBLENG, nullptr},
        {0, "24 80 04 01 61", asneMISEOC, nullptr},
        {1, "23 80 03 02 00 41 03 02 03 42 00 00", 0, "u3 AB"},
        {1, "23 80 03 02 03 41 03 02 00 42 00 00", asneINTERM_BSTR_PADD, nullptr},
        {1, "23 04 03 02 00 41", 0, "u0 A"},
    };
    // Each case under the string held in memory and the one in a buffer.
    for (int inbuf = 0; inbuf < 2; ++inbuf) {
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(inbuf ? "buffer " : "memory ") + k.in);
            bool bits = k.type == 1;
            Tab t(ASN_MODE_COUNTED);
            int r = t.add(bits ? (inbuf ? ASN_BITS_BUF : ASN_BITS)
                               : (inbuf ? ASN_OCTETS_BUF : ASN_OCTETS),
                          bits ? "03" : "04", 0);
            t[r].dsmbound = 16;
            dsm* tab = t.done();
            alignas(8) std::uint8_t out[32] = {};
            int rc = dec(tab, r, out, k.in);
            if (k.err) {
                EXPECT_EQ(rc, 1);
                EXPECT_EQ(asnerror, k.err);
                continue;
            }
            ASSERT_EQ(rc, 0) << asnerror;
            std::string got;
            if (inbuf) {
                got = octets(bufat(out));
                if (bits) got = "u" + std::to_string(privbm(bufat(out), 0xFF)) + " " + got;
            } else if (bits) {
                got = "u" + std::to_string(out[4]) + " " +
                      std::string(reinterpret_cast<char*>(out + 5), std::size_t(i32(out)));
            } else {
                got = std::string(reinterpret_cast<char*>(out + 4), std::size_t(i32(out)));
            }
            EXPECT_EQ(got, k.want);
            EXPECT_EQ(asnabort(tab, r, out), 0);
        }
    }
    Tab t(ASN_MODE_COUNTED);
    int r = t.add(ASN_OCTETS_BUF, "04", 0);
    dsm* tab = t.done();
    struct {
        int levels, err;
    } depths[] = {{32, 0}, {33, asneWGSSUBSTRING}, {20000, asneWGSSUBSTRING}};
    for (auto& k : depths) {
        alignas(8) std::uint8_t out[8] = {};
        EXPECT_EQ(dec(tab, r, out, nested(k.levels, "04 01 61")), k.err ? 1 : 0) << k.levels;
        if (k.err) {
            EXPECT_EQ(asnerror, k.err);
        } else {
            EXPECT_EQ(octets(bufat(out)), "a");
            EXPECT_EQ(asnabort(tab, r, out), 0);
        }
    }
}

// List ::= SEQUENCE OF INTEGER, in an array of bound 4.
TEST_F(Dec, InlineSequenceOf) {
    Tab t(ASN_MODE_COUNTED);
    int l = t.add(ASN_SEQOF, "10", 0);
    int e = t.add(ASN_INTEGER, "02", 0);
    t[l].dsmson = std::uint32_t(e);
    t[l].dsmbound = 4;
    t[e].dsmsize = 4;
    dsm* tab = t.done();
    const Case cases[] = {
        {0, "30 09 02 01 01 02 01 02 02 01 03", 0, "3: 1 2 3"},
        {0, "30 80 02 01 01 02 01 02 00 00", 0, "2: 1 2"},
        {0, "30 00", 0, "0:"},
        {0, "30 80 00 00", 0, "0:"},
        {0, "30 0C 02 01 01 02 01 02 02 01 03 02 01 04", asneWGALLOC, nullptr},
        {0, "30 06 02 01 01 04 01 02", asneWGHEAD, nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.in);
        alignas(8) std::uint8_t out[32] = {};
        int rc = dec(tab, l, out, k.in);
        if (k.err) {
            EXPECT_EQ(rc, 1);
            EXPECT_EQ(asnerror, k.err);
            EXPECT_EQ(i32(out), 0) << "count left after undoing";
            continue;
        }
        ASSERT_EQ(rc, 0) << asnerror;
        std::string got = std::to_string(i32(out)) + ":";
        for (int i = 0; i < i32(out); ++i)
            got += " " + std::to_string(i32(out + 8 + 4 * i));
        EXPECT_EQ(got, k.want);
    }
}

// Item ::= SEQUENCE { n INTEGER, s OCTET STRING }, decoded into records
// lent by the entity: each record starts with the link to the next.
struct ChainTab {
    Tab t{ASN_MODE_COUNTED};
    int l, item, n, s;
    dsm* tab;
    ChainTab() {
        l = t.add(ASN_SEQOF_CHAIN, "10", 0);
        item = t.add(ASN_SEQ, "10", 0);
        n = t.add(ASN_INTEGER, "02", 8);
        s = t.add(ASN_OCTETS_BUF, "04", 16);
        t[l].dsmson = std::uint32_t(item);
        t[item].dsmsize = 24;
        t.kids(item, {n, s});
        tab = t.done();
    }
};

std::string items(int n, const char* last = nullptr) {
    std::string body;
    for (int i = 0; i < n; ++i) {
        char e[40];
        std::snprintf(e, sizeof e, "30 07 02 01 %02X 04 02 61 %02X ", i, 0x61 + i);
        body += e;
    }
    if (last) body += last;
    return "30 80 " + body + "00 00";
}

TEST_F(Dec, ChainedSequenceOfAndItsUndoing) {
    ChainTab c;
    void* out[1] = {};
    ASSERT_EQ(dec(c.tab, c.l, out, items(3)), 0) << asnerror;
    EXPECT_EQ(hooks.allocs, 3);
    std::string got;
    for (auto* r = static_cast<std::uint8_t*>(out[0]); r; r = *reinterpret_cast<std::uint8_t**>(r))
        got += std::to_string(i32(r + 8)) + octets(bufat(r + 16)) + " ";
    EXPECT_EQ(got, "0aa 1ab 2ac ");
    EXPECT_EQ(asnabort(c.tab, c.l, out), 0);
    EXPECT_EQ(out[0], nullptr);
    EXPECT_EQ(hooks.frees, 3);
    // Twice is harmless.
    EXPECT_EQ(asnabort(c.tab, c.l, out), 0);

    // Failures in the middle of the chain: a bad element, a short record
    // supply. The fixture's checks see every record and buffer back.
    const struct {
        std::string in;
        int failat, err;
    } bad[] = {
        {items(2, "30 05 02 01 09 05 00 "), -1, asneMISCOMPON},
        {items(2, "30 04 02 01 09 04 "), -1, asneOVRBOUND},
        {items(4), 2, asneWGALLOC},
    };
    for (auto& k : bad) {
        SCOPED_TRACE(k.in);
        hooks.failat = k.failat < 0 ? -1 : hooks.allocs + k.failat;
        std::uint8_t* area[1] = {};
        EXPECT_EQ(dec(c.tab, c.l, area, k.in), 1);
        EXPECT_EQ(asnerror, k.err);
        EXPECT_EQ(area[0], nullptr);
        EXPECT_EQ(hooks.allocs, hooks.frees);
    }
}

// Seq ::= SEQUENCE { a INTEGER, x ANY } with the ANY kept, skipped, or the
// whole SEQUENCE kept as encoding.
TEST_F(Dec, AnyAndKeptEncodings) {
    Tab t(ASN_MODE_COUNTED);
    int seq = t.add(ASN_SEQ, "10", 24);
    int a = t.add(ASN_INTEGER, "02", 0);
    int x = t.add(ASN_ANY, "", 16);
    t.kids(seq, {a, x});
    t[x].dsmopt = 1;
    dsm* tab = t.done();
    struct K {
        std::uint8_t disp, xdisp;
        std::string in;
        int err;
        const char* want; // a, x, and the SEQUENCE's own slot
    } cases[] = {
        {0, 0, "30 07 02 01 05 04 02 41 42", 0, "5|04 02 41 42|"},
        {0, 0, "30 80 02 01 05 30 80 02 01 01 00 00 00 00", 0, "5|30 80 02 01 01 00 00|"},
        {0, 0, "30 03 02 01 05", 0, "5||"},
        {0, 1, "30 07 02 01 05 04 02 41 42", 0, "5||"},
        {2, 0, "30 07 02 01 05 04 02 41 42", 0, "0||30 07 02 01 05 04 02 41 42"},
        {2, 0, "30 80 02 01 05 00 00", 0, "0||30 80 02 01 05 00 00"},
        {0, 0,
         "30 80 02 01 05 " + std::string(5000 * 6, ' ')
                                 .replace(0, 0,
                                          [] {
                                              std::string s;
                                              for (int i = 0; i < 5000; ++i)
                                                  s += "30 80 ";
                                              return s;
                                          }()),
         asneOVRBOUND, nullptr},
    };
    for (auto& k : cases) {
        SCOPED_TRACE(k.in.substr(0, 60));
        t[seq].dsmdisp = k.disp;
        t[x].dsmdisp = k.xdisp;
        alignas(8) std::uint8_t out[32] = {};
        int rc = dec(tab, seq, out, k.in);
        if (k.err) {
            EXPECT_EQ(rc, 1);
            EXPECT_EQ(asnerror, k.err);
            continue;
        }
        ASSERT_EQ(rc, 0) << asnerror;
        std::string got = std::to_string(i32(out)) + "|" + hexof(octets(bufat(out + 16))) + "|" +
                          hexof(octets(bufat(out + 24)));
        EXPECT_EQ(got, k.want);
        EXPECT_EQ(asnabort(tab, seq, out), 0);
    }
}

// A re-tagged value keeps the encoding under its own type's identifier.
TEST_F(Dec, RetaggedValueGetsItsOwnIdentifier) {
    Tab t(ASN_MODE_COUNTED);
    int r = t.add(ASN_RETAG, "85", 0);
    int i = t.add(ASN_INTEGER, "02", 0);
    t[r].dsmson = std::uint32_t(i);
    dsm* tab = t.done();
    alignas(8) std::uint8_t out[8] = {};
    ASSERT_EQ(dec(tab, r, out, "85 01 07"), 0) << asnerror;
    EXPECT_EQ(hexof(octets(bufat(out))), "02 01 07");
    EXPECT_EQ(asnabort(tab, r, out), 0);
}

// Pointer-table output: every value goes where its entry points; a
// SEQUENCE OF arrives whole as one buffer.
TEST_F(Dec, PointerTableOutput) {
    Tab t(ASN_MODE_POINTER);
    int seq = t.add(ASN_SEQ, "10", 7);
    int a = t.add(ASN_INTEGER, "02", 0);
    int s = t.add(ASN_OCTETS, "04", 1);
    int o = t.add(ASN_INTEGER, "80", 4);
    int l = t.add(ASN_SEQOF, "10", 5);
    int e = t.add(ASN_INTEGER, "02", 0);
    t.kids(seq, {a, s, o, l});
    t[seq].dsmcoff = 3;
    t[s].dsmbound = 8;
    t[o].dsmopt = 1;
    t[l].dsmson = std::uint32_t(e);
    dsm* tab = t.done();
    struct K {
        const char* in;
        const char* want;
    } cases[] = {
        {"30 12 02 01 05 04 02 68 69 80 01 07 30 06 02 01 01 02 01 02",
         "5 hi 1 7 02 01 01 02 01 02"},
        {"30 80 02 01 05 04 00 30 80 02 01 01 00 00 00 00", "5  0 0 02 01 01"},
    };
    for (auto& k : cases) {
        SCOPED_TRACE(k.in);
        std::int32_t av = 0, slen = 0, pres = 0, ov = 0;
        std::uint8_t sdata[8] = {};
        bcb* lst = nullptr;
        void* entries[6] = {&av, &slen, sdata, &pres, &ov, &lst};
        ASSERT_EQ(dec(tab, seq, entries, k.in), 0) << asnerror;
        char got[80];
        std::snprintf(got, sizeof got, "%d %.*s %d %d %s", av, slen, reinterpret_cast<char*>(sdata),
                      pres, ov, hexof(octets(lst)).c_str());
        EXPECT_EQ(got, std::string(k.want));
        EXPECT_EQ(tab[seq].dsmoff, 7);
        EXPECT_EQ(tab[seq].dsmcoff, 3u);
        osirelb(&lst);
    }
}

// A failed decode into a pointer table gives back, through asnabort, every
// buffer it cut, and leaves the caller's variables as empty as it found them.
TEST_F(Dec, PointerTableUndo) {
    Tab t(ASN_MODE_POINTER);
    int seq = t.add(ASN_SEQ, "10", 7);
    int a = t.add(ASN_OCTETS_BUF, "04", 0);
    int l = t.add(ASN_SEQOF, "10", 1);
    int e = t.add(ASN_INTEGER, "02", 0);
    int s = t.add(ASN_OCTETS, "81", 2);
    int ch = t.add(ASN_CHOICE, "", 4);
    int x = t.add(ASN_OCTETS_BUF, "82", 5);
    int y = t.add(ASN_INTEGER, "83", 6);
    int rt = t.add(ASN_RETAG, "84", 7);
    int ri = t.add(ASN_INTEGER, "02", 0);
    int b = t.add(ASN_BITS, "85", 8);
    int i = t.add(ASN_INTEGER, "02", 12);
    t.kids(seq, {a, l, s, ch, rt, b, i});
    t.kids(ch, {x, y});
    t[seq].dsmcoff = 3;
    t[l].dsmson = std::uint32_t(e);
    t[rt].dsmson = std::uint32_t(ri);
    t[s].dsmbound = 8;
    t[b].dsmbound = 8;
    t[i].dsmopt = 1;
    dsm* tab = t.done();
    const std::string head = "04 02 41 42 30 03 02 01 07 81 02 68 69 82 01 5A 84 01 09 85 02 03 A8";
    for (const char* last : {"02 02 00 01", "02 01"}) {
        SCOPED_TRACE(last);
        std::string body = head + " " + last;
        char len[4];
        std::snprintf(len, sizeof len, "%02X", unsigned(unhex(head + " 02 02 00 01").size()));
        bcb *abuf = nullptr, *lbuf = nullptr, *xbuf = nullptr, *rbuf = nullptr;
        std::int32_t slen = 0, pick = 0, yv = 0, blen = 0, pres = 0, iv = 0;
        std::uint8_t sdata[8] = {}, bunused = 0, bdata[8] = {};
        void* entries[13] = {&abuf, &lbuf, &slen,    sdata, &pick, &xbuf, &yv,
                             &rbuf, &blen, &bunused, bdata, &pres, &iv};
        std::uint32_t freece = GCBM.nbce, freede = GCBM.nbde;
        EXPECT_EQ(dec(tab, seq, entries, std::string("30 ") + len + " " + body), 1);
        EXPECT_EQ(GCBM.nbce, freece);
        EXPECT_EQ(GCBM.nbde, freede);
        for (bcb* p : {abuf, lbuf, xbuf, rbuf})
            EXPECT_EQ(p, nullptr);
        for (std::int32_t v : {slen, pick, yv, blen, pres, iv})
            EXPECT_EQ(v, 0);
        EXPECT_EQ(bunused, 0);
        EXPECT_EQ(tab[seq].dsmoff, 7);
        EXPECT_EQ(tab[seq].dsmcoff, 3u);
    }
}

} // namespace
