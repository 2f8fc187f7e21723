// SPDU builders and the decoder: every builder's SPDU decodes back to its
// values, the format's edge cases byte for byte, tshark's session dissector
// reads every built SPDU, and hostile pieces never make the decoder read
// past the piece or lose a buffer.
#include "ses_fixture.h"
#include "ses_shark.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <unistd.h>

using namespace sestest;

namespace {

// One decode, kept after its buffers are gone. The buf1 and buf2 pointers inside r were copied
// before dec released the buffers, so a check looks at b1 and b2 and never follows those pointers.
struct decoded {
    int n;
    sdrec r;
    bytes b1, b2;
};

// Runs sdecode on one piece. The version and the token mask have to be in the record before the
// call, because the decoder's verdict depends on both: mask 0x55, for example, has no bit 0x02, so
// a token item of 0x02 is refused. A result of 0 is a refusal, any other value is the number of
// the SPDU.
decoded dec(const bytes& v, uint8_t version = 2, uint8_t mask = 0x55) {
    sdrec* r = sdr();
    r->version = version;
    r->token_mask = mask;
    bcb* p = mkbuf(v);
    int n = sdecode(&p);
    // The record and both buffers are copied here, ahead of the releases below.
    decoded d{n, *r, octets(r->buf1), octets(r->buf2)};
    // A recognised SPDU leaves nothing in p: the decoder has taken the piece over. After a refusal
    // p may still hold it, so the release of p below serves both outcomes.
    if (n) {
        EXPECT_EQ(p, nullptr);
    }
    osirelb(&r->buf1);
    osirelb(&r->buf2);
    osirelb(&p);
    return d;
}

using builder = std::function<void(bcb**)>;

// Runs one builder and returns the octets it made. The builder gets the address of the target
// pointer, so it can put headers in front of start or create the first buffer when start is null.
// Ownership of start passes in here, and the finished chain is released once its octets are
// copied.
bytes build(const builder& f, bcb* start = nullptr) {
    bcb* t = start;
    f(&t);
    bytes v = octets(t);
    osirelb(&t);
    return v;
}

// Turns a counted string into a std::string: the first octet is the length, the text follows. The
// octets 2, 'a', 'b' give "ab", and a length of 0 gives an empty string.
std::string cstr(const uint8_t* c) {
    return std::string(reinterpret_cast<const char*>(c + 1), c[0]);
}

const uint8_t SUR0345[2] = {0x03, 0x45};
const uint8_t MEMCAP[2] = {0x01, 0x02};

// One row of the round-trip table: a builder, the record's version to decode under, the SPDU
// number expected and a check of the decoded values. A null check means that the number alone is
// compared.
struct rtcase {
    const char* name;
    builder f;
    bytes start; // user information already in the target
    uint8_t version;
    int n;
    std::function<void(const decoded&)> check;
};

// Makes the table that three tests walk. The lambdas outlive this function, so they capture by
// value; the captured pointers lead to string literals, which stay valid. Each builder call makes
// its own buffers, so a row can be run again.
std::vector<rtcase> roundtrips() {
    const bytes ud = fill(40);
    // A function and not a ready buffer, since the builder takes over what it is given. Every run
    // of a row needs a new one.
    auto U = [ud] { return mkbuf(ud); };
    auto cid = [] { return mkbuf({PICGREF, 3, 'a', 'b', 'c'}); };
    auto acid = [] { return mkbuf({PICREF, 2, 'x', 'y'}); };
    // The literal is split after the length octet. In one piece, "\x02ab" would read as a single
    // hex escape, because 'a' and 'b' are hex digits too.
    const uint8_t* clg = reinterpret_cast<const uint8_t*>("\x02"
                                                          "ab");
    const uint8_t* cld = reinterpret_cast<const uint8_t*>("\x03"
                                                          "cde");
    const uint8_t* capa = reinterpret_cast<const uint8_t*>("\x03"
                                                           "xyz");
    const uint8_t* actid = reinterpret_cast<const uint8_t*>("\x02"
                                                            "A1");
    return {
        {"CN",
         [=](bcb** t) { sbldcnac(t, cid(), U(), 5, 0x15, 0xc1, 0, SUR0345, clg, cld, capa, SICN); },
         {},
         2,
         SNCN,
         [=](const decoded& d) {
             // The options octet 0xc1 holds the versions in its top two bits, 0xc0 >> 6 = 3, and
             // srv in its lowest bit, here 1.
             EXPECT_EQ(d.r.version, 3);
             EXPECT_EQ(d.r.serial, 5);
             EXPECT_EQ(d.r.token_setting, 0x15);
             EXPECT_EQ(d.r.srv, 1);
             EXPECT_EQ(d.r.sur[1], 0x45);
             EXPECT_EQ(cstr(d.r.calling_ssel), "ab");
             EXPECT_EQ(cstr(d.r.called_ssel), "cde");
             // The three octets "xyz" come back with length 4, because the decoder puts a flag
             // octet in front of them and counts it.
             EXPECT_EQ(d.r.capa[0], 4);
             EXPECT_EQ(d.b1, (bytes{PICGREF, 3, 'a', 'b', 'c'}));
             EXPECT_EQ(d.b2, ud);
         }},
        {"AC",
         [=](bcb** t) {
             sbldcnac(t, acid(), U(), -1, 0, 0xa0, 0x01, nullptr, nullptr, nullptr, nullptr, SIAC);
         },
         {},
         3,
         SNAC,
         [=](const decoded& d) {
             // The record starts with version 3, so the 2 found here comes from the AC itself,
             // built with the version bits 0x80.
             EXPECT_EQ(d.r.version, 2);
             EXPECT_EQ(d.r.prot_opts, 1);
             EXPECT_EQ(d.r.token_item, 1);
             EXPECT_EQ(d.b1, (bytes{PICREF, 2, 'x', 'y'}));
             EXPECT_EQ(d.b2, ud);
         }},
        {"RF",
         [=](bcb** t) { sbldrf2(t, acid(), U(), 1, 2, capa, 0); },
         {},
         2,
         SNRF,
         [=](const decoded& d) {
             EXPECT_EQ(d.r.reason, 2);
             EXPECT_EQ(d.r.srv, 1);
             EXPECT_EQ(d.r.aux, 1);
             EXPECT_EQ(d.b2, ud);
         }},
        {"FN",
         [=](bcb** t) { sbldfn2(t, U(), 0); },
         {},
         2,
         SNFN,
         [=](const decoded& d) {
             // The builder's last argument was 0 and aux decodes to 1, so the two values must not
             // be taken for the same thing.
             EXPECT_EQ(d.r.aux, 1);
             EXPECT_EQ(d.b2, ud);
         }},
        {"NF",
         [=](bcb** t) { sbldnf(t, U()); },
         {},
         2,
         SNNF,
         [=](const decoded& d) { EXPECT_EQ(d.b2, ud); }},
        {"DN",
         [=](bcb** t) { sblddn(t, U()); },
         {},
         2,
         SNDN,
         [=](const decoded& d) { EXPECT_EQ(d.b2, ud); }},
        {"AB user data",
         [=](bcb** t) { sbllab(t, 3, U()); },
         {},
         2,
         SNAB,
         [=](const decoded& d) {
             EXPECT_EQ(d.r.reason, 3);
             EXPECT_EQ(d.b2, ud);
         }},
        {"AB short",
         [=](bcb** t) {
             // The short form takes a counted string and no buffer. Its data comes back in the
             // record's ab_udata, not in buf2 as for the AB above.
             sbldab(t, 2,
                    reinterpret_cast<const uint8_t*>("\x03"
                                                     "abc"));
         },
         {},
         1,
         SNAB,
         [=](const decoded& d) {
             EXPECT_EQ(d.r.aux, 1);
             EXPECT_EQ(cstr(d.r.ab_udata), "abc");
         }},
        {"AA", [](bcb** t) { sbldaa(t); }, {}, 2, SNAA, nullptr},
        {"GT tokens",
         [](bcb** t) { sbl2gt(t, nullptr, 0x41); },
         {},
         2,
         SNGT,
         [](const decoded& d) { EXPECT_EQ(d.r.token_item, 0x41); }},
        {"GT user data",
         [=](bcb** t) { sbl2gt(t, U(), 0); },
         {},
         2,
         SNGT,
         [=](const decoded& d) { EXPECT_EQ(d.b1, ud); }},
        {"PT",
         [=](bcb** t) { sbldpt(t, U(), 0x04); },
         {},
         2,
         SNPT,
         [=](const decoded& d) {
             EXPECT_EQ(d.r.token_item, 0x04);
             EXPECT_EQ(d.b1, ud);
         }},
        {"GTC",
         [=](bcb** t) { sbl2gc(t, U()); },
         {},
         2,
         SNGTC,
         [=](const decoded& d) { EXPECT_EQ(d.b1, ud); }},
        {"GTA", [](bcb** t) { sblgta(t); }, {}, 2, SNGTA, nullptr},
        {"GT+DT", [](bcb** t) { sbldta(t, 0); }, ud, 2, SNDT,
         [=](const decoded& d) { EXPECT_EQ(d.b2, ud); }},
        {"GT+DT token", [](bcb** t) { sbldta(t, 0x01); }, ud, 2, SNDT,
         [=](const decoded& d) {
             // sbldta puts a GT with the token item in front of the DT, and the decoder reports
             // the pair as one SNDT with the token kept.
             EXPECT_EQ(d.r.token_item, 1);
             EXPECT_EQ(d.b2, ud);
         }},
        {"EX", [](bcb** t) { sbldex(t); }, fill(10), 2, SNEX,
         [](const decoded& d) { EXPECT_EQ(d.b2, fill(10)); }},
        {"TD", [](bcb** t) { sbltdt(t); }, ud, 2, SNTD,
         [=](const decoded& d) { EXPECT_EQ(d.b2, ud); }},
        {"MIP",
         [=](bcb** t) { sblmip(t, U(), 0x84, 17); },
         {},
         2,
         SNMIP,
         [=](const decoded& d) {
             // The one argument 0x84 is split on decoding: bit 0x80 arrives in aux and the rest,
             // 0x04, as the token item.
             EXPECT_EQ(d.r.aux, 0x80);
             EXPECT_EQ(d.r.serial, 17);
             EXPECT_EQ(d.r.token_item, 0x04);
             EXPECT_EQ(d.b2, ud);
         }},
        {"MAP",
         [=](bcb** t) { sblmap(t, U(), 0x10, 999999); },
         {},
         2,
         SNMAP,
         [=](const decoded& d) {
             // The largest serial number that six digits can hold.
             EXPECT_EQ(d.r.serial, 999999);
             EXPECT_EQ(d.b2, ud);
         }},
        {"AE",
         [=](bcb** t) { sbldae(t, U(), 0, 3); },
         {},
         2,
         SNAE,
         [](const decoded& d) { EXPECT_EQ(d.r.serial, 3); }},
        {"MIA",
         [=](bcb** t) { sblmia(t, nullptr, U(), 0, 4); },
         {},
         2,
         SNMIA,
         [=](const decoded& d) {
             EXPECT_EQ(d.r.serial, 4);
             EXPECT_EQ(d.b2, ud);
         }},
        {"GT+MIA+DT",
         [=](bcb** t) { sblmic(t, mkbuf(fill(30, 0x61)), U(), 0, 4); },
         {},
         2,
         SNMIA,
         [=](const decoded& d) {
             // Two SPDUs with user data in one piece: the GT's goes to buf1, the MIA's to buf2.
             // The lengths 30 and 40 differ, so a swap would show.
             EXPECT_EQ(d.r.token_item, 0x80);
             EXPECT_EQ(d.b1, fill(30, 0x61));
             EXPECT_EQ(d.b2, ud);
         }},
        {"MAA",
         [=](bcb** t) { sblaea(t, nullptr, U(), 0, 8); },
         {},
         2,
         SNMAA,
         [=](const decoded& d) {
             EXPECT_EQ(d.r.serial, 8);
             EXPECT_EQ(d.b2, ud);
         }},
        {"CD",
         [=](bcb** t) { sbldcd(t, U(), MEMCAP, capa); },
         {},
         2,
         SNCD,
         [=](const decoded& d) {
             EXPECT_EQ(d.r.mem_cap[1], 2);
             EXPECT_EQ(d.b2, ud);
         }},
        {"CDA",
         [=](bcb** t) { sblcda(t, nullptr, U(), 0, 1, MEMCAP, capa); },
         {},
         2,
         SNCDA,
         [=](const decoded& d) {
             EXPECT_EQ(d.r.prot_opts, 1);
             EXPECT_EQ(d.r.mem_cap[0], 1);
             EXPECT_EQ(d.b2, ud);
         }},
        {"AI",
         [=](bcb** t) { sbl2aa(t, nullptr, U(), 0, 3, SIGT, SIAB); },
         {},
         2,
         SNAI,
         [=](const decoded& d) {
             // SIAB on its own is an AB; behind a GT the same code is decoded as an AI. The user
             // data of an AI lands in buf1, unlike that of most rows here.
             EXPECT_EQ(d.r.reason, 3);
             EXPECT_EQ(d.r.ind_event, SAINTID);
             EXPECT_EQ(d.b1, ud);
         }},
        {"AD",
         [](bcb** t) { sbl2aa(t, nullptr, nullptr, 0, 0xff, SIGT, SIAD); },
         {},
         2,
         SNAD,
         [](const decoded& d) { EXPECT_EQ(d.r.ind_state, 12); }},
        {"AIA",
         [=](bcb** t) { sbl2aa(t, nullptr, U(), 0, 0xff, SIPT, SIAA); },
         {},
         2,
         SNAIA,
         [=](const decoded& d) { EXPECT_EQ(d.b1, ud); }},
        {"ADA",
         [](bcb** t) { sbl2aa(t, nullptr, nullptr, 0, 0xff, SIPT, SIADA); },
         {},
         1,
         SNADA,
         nullptr},
        {"ED",
         [=](bcb** t) { sblded(t, nullptr, U(), 0, 0xff); },
         {},
         2,
         SNED,
         [=](const decoded& d) {
             EXPECT_EQ(d.r.reason, 0xff);
             EXPECT_EQ(d.b2, ud);
         }},
        {"AS",
         [=](bcb** t) { sbldas(t, U(), 0, 7, 2, actid, capa); },
         {},
         2,
         SNAS,
         [=](const decoded& d) {
             EXPECT_EQ(d.r.aux, 7);
             EXPECT_EQ(d.r.doc_type, 2);
             EXPECT_EQ(cstr(d.r.act_id), "A1");
             EXPECT_EQ(d.b2, ud);
         }},
        {"AR",
         [=](bcb** t) {
             // The old activity's identifier goes in as a ready unit in a buffer, the new one as a
             // counted string. The decoder hands the old unit back in buf1 with its code and
             // length still on it.
             sbldar(t, mkbuf({PIACTID, 2, 'O', 'L'}), U(), 0, 0, 0, actid, nullptr, 42);
         },
         {},
         2,
         SNAR,
         [=](const decoded& d) {
             EXPECT_EQ(d.r.serial, 42);
             EXPECT_EQ(d.b1, (bytes{PIACTID, 2, 'O', 'L'}));
             EXPECT_EQ(d.b2, ud);
         }},
        {"RS",
         [=](bcb** t) { sbldrs(t, U(), 0x55, 1, 12); },
         {},
         2,
         SNRS,
         [=](const decoded& d) {
             // The arguments 0x55, 1 and 12 are the token setting, the restart type and the serial
             // number, in that order. The type is reported in aux.
             EXPECT_EQ(d.r.aux, 1);
             EXPECT_EQ(d.r.token_setting, 0x55);
             EXPECT_EQ(d.r.serial, 12);
             EXPECT_EQ(d.b2, ud);
         }},
        {"RA",
         [](bcb** t) { sbldra(t, nullptr, nullptr, 0, 0xff, 12); },
         {},
         2,
         SNRA,
         [](const decoded& d) { EXPECT_EQ(d.r.token_setting, 255); }},
        {"PR", [](bcb** t) { sbldpr(t, PRRS); }, {}, 2, SNPRRS, nullptr},
    };
}

class SesCod : public Ses {};

TEST_F(SesCod, EveryBuilderDecodesBack) {
    // Taken before the first buffer is made. Building and decoding must each give back what they
    // used, so the count at the end has to match.
    int base = inuse();
    for (auto& c : roundtrips()) {
        SCOPED_TRACE(c.name);
        // An empty start means a null target, not a buffer without octets.
        bytes v = build(c.f, c.start.empty() ? nullptr : mkbuf(c.start));
        decoded d = dec(v, c.version);
        // An assertion, because the check would be reading fields of the wrong SPDU. It ends the
        // whole test, so later rows and the buffer count are not reached after a mismatch.
        ASSERT_EQ(d.n, c.n);
        if (c.check) c.check(d);
    }
    EXPECT_EQ(inuse(), base);
}

bytes bytesof(const builder& f) {
    return build(f);
}

TEST_F(SesCod, FormatEdgesByteForByte) {
    // Builds a CN or AC whose one variable part is n octets of user data, to show which unit code
    // and length form the builder picks.
    auto cn = [](size_t n, uint8_t si) {
        return bytesof([=](bcb** t) {
            sbldcnac(t, nullptr, mkbuf(fill(n)), -1, 0, 0x80, 0, nullptr, nullptr, nullptr, nullptr,
                     si);
        });
    };
    // Behind the minimal Connect/Accept Item (2 + 6) the user data unit.
    bytes a = cn(513, SICN), b = cn(512, SICN), c = cn(600, SIAC);
    // Offset 12 is one SI octet, three length octets, since the total is above 254, and the 8
    // octets of the item. 513 is 0x0201, one over the limit for PGUD in a CN, so PGXUD is used.
    EXPECT_EQ(bytes(a.begin() + 12, a.begin() + 16), (bytes{PGXUD, 0xff, 0x02, 0x01}));
    EXPECT_EQ(bytes(b.begin() + 12, b.begin() + 16), (bytes{PGUD, 0xff, 0x02, 0x00}));
    // The limit of 512 holds for a CN only: an AC with 600 octets still uses PGUD.
    EXPECT_EQ(c[12], PGUD);
    // LI 254 in one octet, 255 in three.
    bytes l254 = bytesof([](bcb** t) { sbldnf(t, mkbuf(fill(252))); });
    // The user data unit adds its own code and length octet: 252 + 2 = 254 still fits one length
    // octet, while 253 + 2 = 255 needs 0xff followed by 0x00ff.
    bytes l255 = bytesof([](bcb** t) { sbldnf(t, mkbuf(fill(253))); });
    EXPECT_EQ(bytes(l254.begin(), l254.begin() + 2), (bytes{SINF, 254}));
    EXPECT_EQ(bytes(l255.begin(), l255.begin() + 4), (bytes{SINF, 0xff, 0x00, 0xff}));
    // Session User Requirements 0x0349 go unsaid.
    const uint8_t s349[2] = {0x03, 0x49};
    // With version 1 alone, no serial number and no token setting, the Connect/Accept Item is left
    // out as well. What remains is PISRV, from the lowest bit of 0x41.
    EXPECT_EQ(bytesof([&](bcb** t) {
                  sbldcnac(t, nullptr, nullptr, -1, 0, 0x41, 0, s349, nullptr, nullptr, nullptr,
                           SICN);
              }),
              (bytes{SICN, 3, PISRV, 1, 1}));
    // Requirements other than 0x0349 are written out, and here the Connect/Accept Item comes with
    // them although the version is still 1. The length is 8 for the item and 4 for PISUR.
    EXPECT_EQ(bytesof([&](bcb** t) {
                  sbldcnac(t, nullptr, nullptr, -1, 0, 0x40, 0, SUR0345, nullptr, nullptr, nullptr,
                           SICN);
              }),
              (bytes{SICN, 12, PGCAI, 6, PIPOPT, 1, 0, PIVERS, 1, 1, PISUR, 2, 0x03, 0x45}));
    // Serial number 0: "000000" in PI 23, "0" in PI 42.
    bytes isn0 = bytesof([](bcb** t) {
        sbldcnac(t, nullptr, nullptr, 0, 0x55, 0x40, 0, nullptr, nullptr, nullptr, nullptr, SICN);
    });
    // The item's 17 octets are 3 for the options, 3 for the version, 8 for the six-digit serial
    // number and 3 for the token setting. A serial number of 0 is a real value; -1 is what leaves
    // the unit out.
    EXPECT_EQ(isn0, (bytes{SICN, 19,  PGCAI, 17,  PIPOPT, 1,   0,   PIVERS,  1, 1,   PIISN,
                           6,    '0', '0',   '0', '0',    '0', '0', PITKSET, 1, 0x55}));
    EXPECT_EQ(bytesof([](bcb** t) { sblmip(t, nullptr, 0, 0); }),
              (bytes{SIGT, 0, SIMIP, 3, PISERIAL, 1, '0'}));
    // The protocol-error AB; RS restart says its type, RA never does.
    EXPECT_EQ(bytesof([](bcb** t) { sbldab(t, 5, nullptr); }),
              (bytes{0x19, 0x03, 0x11, 0x01, 0x05}));
    // A token setting of 0xff means that there is none, so no PITKSET appears. The type is written
    // even when it is 0.
    EXPECT_EQ(bytesof([](bcb** t) { sbldrs(t, nullptr, 0xff, 0, 7); }),
              (bytes{SIGT, 0, SIRS, 6, PIRSTYPE, 1, 0, PISERIAL, 1, '7'}));
    EXPECT_EQ(bytesof([](bcb** t) { sbldra(t, nullptr, nullptr, 0, 0xff, 7); }),
              (bytes{SIPT, 0, SIRA, 3, PISERIAL, 1, '7'}));
    // No PI 50 in an AI without a reason; an ED always carries it.
    EXPECT_EQ(bytesof([](bcb** t) { sbl2aa(t, nullptr, nullptr, 0, 0xff, SIGT, SIAB); }),
              (bytes{SIGT, 0, SIAB, 0}));
    // 0xff is sent here as an ordinary reason, while the AI above treats the same argument as no
    // reason.
    EXPECT_EQ(bytesof([](bcb** t) { sblded(t, nullptr, nullptr, 0, 0xff); }),
              (bytes{SIPT, 0, SIED, 3, PIREASON, 1, 0xff}));
    EXPECT_EQ(bytesof([](bcb** t) { sbldpr(t, PRAB); }), (bytes{0x07, 0x03, 0x18, 0x01, 0x04}));
    // GT and DT share the code 0x01, and their position tells them apart. The first five octets
    // are the GT with its token item, then comes a DT of length 0. The 'x' lies behind that length
    // and is not counted in it.
    EXPECT_EQ(build([](bcb** t) { sbldta(t, 0x01); }, mkbuf({'x'})),
              (bytes{0x01, 0x03, 0x10, 0x01, 0x01, 0x01, 0x00, 'x'}));
}

TEST_F(SesCod, DecoderRefusals) {
    // Rows that should be refused expect 0. Some stand next to a close neighbour that is taken,
    // such as restart type 3 beside type 2, so that a check which is too strict shows up as well
    // as one which is too loose.
    struct {
        const char* name;
        bytes v;
        uint8_t version;
        int n;
    } cases[] = {
        {"RS type 3", {SIGT, 0, SIRS, 6, PIRSTYPE, 1, 3, PISERIAL, 1, '1'}, 2, 0},
        {"RS type 2", {SIGT, 0, SIRS, 6, PIRSTYPE, 1, 2, PISERIAL, 1, '1'}, 2, SNRS},
        {"PR type 5", {SIPR, 3, PIPREP, 1, 5}, 2, 0},
        {"PR type 4", {SIPR, 3, PIPREP, 1, 4}, 2, SNPRAB},
        {"CN Version Number only", {SICN, 5, PGCAI, 3, PIVERS, 1, 2}, 2, 0},
        {"GT token outside the mask", {SIGT, 3, PITOKEN, 1, 0x02}, 2, 0},
        {"AB user data without user abort", {SIAB, 6, PITDISC, 1, 0x01, PGUD, 1, 'x'}, 2, 0},
        {"AB reflect with protocol error", {SIAB, 6, PITDISC, 1, 0x05, PIREFLECT, 1, 'x'}, 2, SNAB},
        {"MIP behind GT then DT header as long as the rest",
         {SIGT, 0, SIMIP, 3, PISERIAL, 1, '1', SIGT, 0},
         2,
         0},
        {"serial with a non-digit", {SIGT, 0, SIMIP, 3, PISERIAL, 1, 'x'}, 2, SNMIP},
        {"one octet", {SIAA}, 2, 0},
        {"LI past the piece", {SIAA, 3, 0}, 2, 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dec(c.v, c.version).n, c.n);
    }
    // A bad digit does not refuse the SPDU: it still decodes as SNMIP, and only the serial number
    // of -2 tells. Whoever uses the number has to test for that.
    EXPECT_EQ(dec({SIGT, 0, SIMIP, 3, PISERIAL, 1, 'x'}).r.serial, -2);
    // A CN's User Data is 512 at most; version 2 may send more as Extended
    // User Data.
    auto cnud = [](uint8_t code, size_t n) {
        // Put together by hand, because sbldcnac chooses the unit code from the size and would not
        // make a CN with 600 octets under PGUD. Both lengths use the three-octet form, high octet
        // first: 600 is 0x0258, and the whole is 12 + 600 = 612, or 0x0264.
        bytes p = {PGCAI, 6, PIPOPT, 1, 0, PIVERS, 1, 3, code, 0xff, uint8_t(n >> 8), uint8_t(n)};
        bytes u = fill(n);
        p.insert(p.end(), u.begin(), u.end());
        bytes v = {SICN, 0xff, uint8_t(p.size() >> 8), uint8_t(p.size())};
        v.insert(v.end(), p.begin(), p.end());
        return v;
    };
    EXPECT_EQ(dec(cnud(PGUD, 600)).n, 0);
    EXPECT_EQ(dec(cnud(PGXUD, 600)).n, SNCN);
    // dec set the version to 2 beforehand, so the 1 is the decoder's own default for a CN that
    // names no version.
    EXPECT_EQ(dec({SICN, 0}).r.version, 1);
    // An AC that agrees to both versions gives version 2.
    EXPECT_EQ(dec({SIAC, 8, PGCAI, 6, PIPOPT, 1, 0, PIVERS, 1, 3}, 3).r.version, 2);
}

TEST_F(SesCod, CapabilitiesGroup) {
    // PI 75 with CSI 1 SP K sets the flag bit 0x02; PI 74 gives bit 0x01.
    bytes shs = {PIENH, 1, 1, PICAPA, 6, 'a', 0x9b, 0x31, 0x20, 0x4b, 'b'};
    // The builder takes the group as a counted string, so its size, 3 + 8 = 11, goes in front.
    bytes capa = {uint8_t(shs.size())};
    capa.insert(capa.end(), shs.begin(), shs.end());
    bytes v = bytesof([&](bcb** t) { sbldcd(t, nullptr, nullptr, capa.data()); });
    decoded d = dec(v);
    ASSERT_EQ(d.n, SNCD);
    // Both flag bits together: 0x01 from PIENH and 0x02 from the sequence found inside PICAPA.
    EXPECT_EQ(d.r.capa[1], 0x03);
    // The 11 octets of the group plus the flag octet give 12.
    EXPECT_EQ(d.r.capa[0], 1 + shs.size());
    // A PI 75 that runs past the group stops the walk; 15 octets are kept.
    bytes g = {PICAPA, 40};
    // PICAPA claims 40 octets and only 18 follow, which makes the group 20 octets long. The
    // group's own length is right, so the SPDU is still accepted.
    bytes x = fill(18);
    g.insert(g.end(), x.begin(), x.end());
    bytes sp = {SIGT, 0, SICD, uint8_t(2 + g.size()), PGCAPA, uint8_t(g.size())};
    sp.insert(sp.end(), g.begin(), g.end());
    d = dec(sp);
    ASSERT_EQ(d.n, SNCD);
    EXPECT_EQ(d.r.capa[1], 0);
    EXPECT_EQ(d.r.capa[0], 16);
    // The octets kept start at index 2, behind the length and the flag octet. The length of 16
    // counts the flag octet and the 15 octets kept out of 20.
    EXPECT_EQ(bytes(d.r.capa + 2, d.r.capa + 17), bytes(g.begin(), g.begin() + 15));
    // 300 octets of group: refused.
    bytes big = {SIGT, 0, SICD, 0xff, 0x01, 0x30, PGCAPA, 0xff, 0x01, 0x2c};
    bytes f3 = fill(300);
    big.insert(big.end(), f3.begin(), f3.end());
    EXPECT_EQ(dec(big).n, 0);
}

TEST_F(SesCod, ConnectionIdentifierLists) {
    // The type decides which units may or must appear, and in which order. An empty list will do
    // for CIDAC but not for CIDRESUME, CIDCN wants PICGREF ahead of PICOMREF, and CIDAR needs a
    // serial number behind the activity identifier. A single octet left over at the end refuses
    // the list.
    struct {
        bytes v;
        int type;
        int ok;
    } cases[] = {
        {{}, CIDAC, 1},
        {{}, CIDRESUME, 0},
        {{PICGREF, 1, 'a', PICOMREF, 1, 'b'}, CIDCN, 1},
        {{PICOMREF, 1, 'b', PICGREF, 1, 'a'}, CIDCN, 0},
        {{PICREF, 65}, CIDAC, 0},
        {{PIACTID, 1, 'a', PISERIAL, 1, '1'}, CIDAR, 1},
        {{PIACTID, 1, 'a'}, CIDAR, 0},
        {{PIADDREF, 1, 'a', 0}, CIDAC, 0},
    };
    for (auto& c : cases) {
        bcb* b = mkbuf(c.v);
        EXPECT_EQ(chkcid(b, int32_t(c.v.size()), c.type), c.ok);
        // chkcid only looks at the list; the buffer stays with the caller.
        osirelb(&b);
    }
}

// switchid works on the buf1 and srv of the shared record and returns its argument unchanged. With
// srv 0 the first unit's code becomes PICREF and its contents stay. With srv 1 a leading PICGREF
// is replaced by a fixed PICREF, and a list that starts with PICOMREF is left alone. Units behind
// the first one are kept.
TEST_F(SesCod, ReceivedConnectionIdentifierRelabelled) {
    sdrec* r = sdr();
    bytes ref = {PICGREF, 24};
    bytes f = fill(24);
    ref.insert(ref.end(), f.begin(), f.end());
    ref.insert(ref.end(), {PICOMREF, 2, 'c', 'd'});
    bytes fixed = {PICREF, 24, 0x49, 0x44};
    // Fills the fixed unit with zeros up to 2 + 24 octets, so that its length octet of 24 holds.
    fixed.resize(26, 0);
    fixed.insert(fixed.end(), {PICOMREF, 2, 'c', 'd'});
    struct {
        uint8_t srv;
        bytes in, out;
    } cases[] = {
        {1, ref, fixed},
        {0, ref,
         [&] {
             bytes o = ref;
             o[0] = PICREF;
             return o;
         }()},
        {0, {PICOMREF, 1, 'x'}, {PICREF, 1, 'x'}},
        {1, {PICOMREF, 1, 'x'}, {PICOMREF, 1, 'x'}},
    };
    for (auto& c : cases) {
        r->buf1 = mkbuf(c.in);
        r->srv = c.srv;
        EXPECT_EQ(switchid(7), 7);
        EXPECT_EQ(octets(r->buf1), c.out);
        osirelb(&r->buf1);
    }
}

// Every prefix of every SPDU, and every octet of it changed, decodes to a
// number or the error path; ASan watches the reads and the pools must
// balance.
TEST_F(SesCod, HostilePiecesNeverReadPast) {
    int base = inuse();
    for (auto& c : roundtrips()) {
        SCOPED_TRACE(c.name);
        bytes v = build(c.f, c.start.empty() ? nullptr : mkbuf(c.start));
        // Starts with an empty piece and stops one octet short of the full SPDU, which the
        // round-trip test covers.
        for (size_t n = 0; n < v.size(); ++n) {
            decoded d = dec(bytes(v.begin(), v.begin() + long(n)), c.version);
            // Refusal is not demanded: a shortened SPDU can still be valid, for example when only
            // the data behind a DT header is cut.
            EXPECT_GE(d.n, 0);
        }
        for (size_t k = 0; k < v.size(); ++k) {
            // Zero and 0xff push a length octet to its extremes, 0xff also being the mark of the
            // three-octet form. The third value is one more than the right one and wraps from 0xff
            // to 0.
            for (uint8_t x : {uint8_t(0x00), uint8_t(0xff), uint8_t(v[k] + 1)}) {
                bytes w = v;
                w[k] = x;
                EXPECT_GE(dec(w, c.version).n, 0);
            }
        }
    }
    // dec releases the piece and both buffers of the record itself, so a difference here is a
    // buffer that the decoder dropped without leaving a pointer to it.
    EXPECT_EQ(inuse(), base);
}

// The row is left out by its name, so renaming "GT user data" in the table would bring it back in
// here.
TEST_F(SesCod, TsharkReadsEveryBuiltSpdu) {
    std::vector<bytes> spdus;
    // The dissector takes a GT only with an SPDU behind it, so the lone
    // version-2 GT with user data is left out.
    for (auto& c : roundtrips())
        if (std::string(c.name) != "GT user data")
            spdus.push_back(build(c.f, c.start.empty() ? nullptr : mkbuf(c.start)));
    // The table has no AB for a protocol error, so one is added for the dissector to read.
    spdus.push_back(bytesof([](bcb** t) { sbldab(t, 5, nullptr); }));
    sharkreads(spdus);
}

} // namespace
