// The indication and request machines on the daemon kernel: PPDUs written
// as BER by the test, session indications handed to the entity as the
// session entity would, and the counts that must come back.
#pragma once

#include "pst/pstcod.h"
#include "pst/pstent.h"
#include "pst/pstind.h"
#include "pst/pstreq.h"
#include "pst/pstudd.h"
#include "tests/pst/frm/pst_frm_fixture.h"
#include "tests/pst/pst_oracle.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

namespace pstind {

using namespace pstfrm;

inline bytes tlv(std::uint8_t tag, const bytes& c) {
    bytes v{tag};
    std::size_t n = c.size();
    if (n < 128) {
        v.push_back(std::uint8_t(n));
    } else if (n < 256) {
        v.insert(v.end(), {0x81, std::uint8_t(n)});
    } else {
        v.insert(v.end(), {0x82, std::uint8_t(n >> 8), std::uint8_t(n)});
    }
    v.insert(v.end(), c.begin(), c.end());
    return v;
}
inline bytes cat(std::initializer_list<bytes> parts) {
    bytes v;
    for (const bytes& p : parts)
        v.insert(v.end(), p.begin(), p.end());
    return v;
}
inline bytes sel(std::uint8_t tag, const char* s) {
    return tlv(tag, bytes(s, s + std::strlen(s)));
}
inline std::string hexof(const bytes& v) {
    std::string s;
    for (std::uint8_t c : v) {
        char h[4];
        std::snprintf(h, sizeof h, "%02x", unsigned(c));
        s += h;
    }
    return s;
}

inline const bytes PV1 = tlv(0x80, {0x07, 0x80});
inline const bytes FTAM_AS = {0x28, 0xC2, 0x7B, 0x02, 0x01}; // row 4
inline const bytes ACSE_AS = {0x52, 0x01, 0x00, 0x01};       // row 3
inline const bytes BER = {0x51, 0x01};

inline bytes ctxdef(int id, const bytes& as) {
    bytes idv = id < 128 ? bytes{std::uint8_t(id)} : bytes{std::uint8_t(id >> 8), std::uint8_t(id)};
    if (id >= 128 && (idv[0] & 0x80)) idv.insert(idv.begin(), 0);
    return tlv(0x30, cat({tlv(0x02, idv), tlv(0x06, as), tlv(0x30, tlv(0x06, BER))}));
}
inline bytes fullud(int id, const bytes& value) {
    return tlv(0x61, tlv(0x30, cat({tlv(0x02, {std::uint8_t(id)}), tlv(0xA0, value)})));
}
inline bytes cpmode(int mode, const bytes& normal) {
    return tlv(0x31, cat({tlv(0xA0, tlv(0x80, {std::uint8_t(mode)})), tlv(0xA2, normal)}));
}
inline bytes cp(const bytes& normal) {
    return cpmode(1, normal);
}

// What a CPR says: its provider reason (-1 absent) and whether it has a
// result list rejecting every context.
struct cpr {
    int reason = -1;
    int rejected = 0;
};
inline cpr cprof(const bytes& v) {
    cpr c;
    bcb* in = mkbuf(v);
    std::int32_t form = 0, pvl = 0, rsp = 0, rsl = 0, rlp = 0, dcrp = 0, dcr = 0, prp = 0, pr = 0,
                 udp = 0;
    std::uint8_t pvu = 0, pv[40]{}, rs[40]{};
    bcb *x = nullptr, *rl = nullptr, *ud = nullptr;
    void* const out[DCPR_N] = {&form, &x,  &pvl,  &pvu, pv,   &rsp, &rsl, rs,
                               &rlp,  &rl, &dcrp, &dcr, &prp, &pr,  &udp, &ud};
    if (DCPR(&in, out) == 0) {
        c.reason = prp ? pr : -1;
        int n = 0, rej = 0;
        while (rl) {
            std::int32_t res = 0, tsp = 0, tsl = 0, rp = 0, rv = 0;
            std::uint8_t ts[40]{};
            void* const o[DRELE_N] = {&res, &tsp, &tsl, ts, &rp, &rv};
            if (DReLe(&rl, o) != 0) break;
            ++n;
            if (res == 2) ++rej;
        }
        c.rejected = n > 0 && n == rej;
    }
    for (bcb** b : {&in, &x, &rl, &ud})
        osirelb(b);
    return c;
}

inline int freecx() {
    int n = 0;
    for (conteXt* c = sestest::entity(60)->lecbcxf; c; c = c->dumnxt)
        ++n;
    return n;
}

// Buffers and contexts in use, to come back to.
struct counts {
    int bufs = inuse(), cxs = freecx();
    bool same() const {
        EXPECT_EQ(inuse(), bufs);
        EXPECT_EQ(freecx(), cxs);
        return inuse() == bufs && freecx() == cxs;
    }
};

inline void clear() {
    toses.clear();
    touser.clear();
}

// The presentation contexts in use.
inline std::vector<pscx*> inusecx() {
    std::vector<pscx*> v;
    lecb* e = sestest::entity(60);
    for (conteXt* c = e->lecbcx1; c; c = c->dumnxa)
        v.push_back(reinterpret_cast<pscx*>(c));
    return v;
}
inline pscx* only() {
    auto v = inusecx();
    return v.size() == 1 ? v[0] : nullptr;
}
// Ends every connection left, as the operator's cancel would not: only the
// purge, so that no further interaction is made.
inline void dropall() {
    for (pscx* cx : inusecx()) {
        atpst(cx);
        pspurge();
    }
    run();
    clear();
}

// Hands the interaction to the entity's indication machine as the
// dispatcher would, then runs what it sent.
inline void finish() {
    if (GIP) {
        EXPECT_EQ(GIP->intbf1p, nullptr);
        EXPECT_EQ(GIP->intbf2p, nullptr);
        relinter(GIP);
        GIP = nullptr;
    }
    osirelb(&GBP);
    run();
}
inline void deliver(void (*machine)()) {
    machine();
    finish();
}

inline intcb* block(std::uint16_t code, bcb* b1, bcb* b2, const bytes& parm) {
    intcb* i = osigetint();
    i->intevnt = code;
    std::memset(i->intparm, 0, INTPARMLG);
    i->intlength = std::uint8_t(parm.size());
    if (!parm.empty()) std::memcpy(i->intparm, parm.data(), parm.size());
    i->intbf1p = b1;
    i->intbf2p = b2;
    return i;
}

// An S-CONNECT indication from the session SAP 61 carrying the CP.
inline void sconind(const bytes& cp, std::uint8_t fu0 = 0x40, std::uint8_t fu1 = 0x00) {
    atpst();
    GCP = getchcb(0, 61);
    GCP->chup.state = CHACTIVE;
    GSAP = 61;
    bytes parm(76, 0);
    parm[15] = fu0;
    parm[16] = fu1;
    GIP = block(SCONID, nullptr, mkbuf(cp), parm);
    deliver(ps2prc);
}

// An indication on an existing connection.
inline void indicate(pscx* cx, std::uint16_t code, bcb* b1, bcb* b2, const bytes& parm = {}) {
    atpst(cx);
    GCP = cx->sesch;
    GSAP = 61;
    GIP = block(code, b1, b2, parm);
    deliver(ps2prc);
}

// A connection of the plain presentation user of SAP 64, in the state,
// as its connect left it.
inline pscx* connected(std::uint32_t state, int ndef = 1, bool mgmt = false) {
    pscx* cx = conn(true, true);
    cx->usap = 64;
    cx->state = state;
    cx->ndef = ndef;
    cx->ctxmgmt = mgmt;
    cx->sreq[0] = 0x40;
    cx->reasm = 32;
    cx->lastdata = 32;
    ini_frgdecpst(0);
    return cx;
}

// A user data buffer of the given kind and context.
inline bcb* ud(const bytes& v, std::int32_t pri1, std::int32_t pri2) {
    bcb* b = mkbuf(v);
    b->bufpri1 = pri1;
    b->bufpri2 = pri2;
    return b;
}

// A request from the user of the SAP on channel k (the connection's
// context when it has one).
inline void userreq(Channel* k, pscx* cx, std::uint16_t code, bcb* b1, bcb* b2, const bytes& parm,
                    int sap) {
    atpst(cx);
    GCP = k;
    GSAP = sap;
    GIP = block(code, b1, b2, parm);
    deliver(psproc);
}

inline pscx* instate(std::uint32_t st) {
    for (pscx* cx : inusecx())
        if (cx->state == st) return cx;
    return nullptr;
}

// The SPDUs through tshark: every name wanted found, nothing malformed, no
// error in the expert summary. A missing tshark fails.
inline void sharkcheck(const std::vector<bytes>& spdus, const std::vector<const char*>& side,
                       std::initializer_list<const char*> wants) {
    using namespace pstoracle;
    auto have = [](const char* prog) {
        return std::system((std::string("command -v ") + prog + " >/dev/null 2>&1").c_str()) == 0;
    };
    ASSERT_TRUE(have("tshark") && have("text2pcap"))
        << "tshark and text2pcap are needed for the independent check (scripts/deps installs "
           "them)";
    shark r = tshark(spdus, side);
    for (const char* want : wants)
        EXPECT_NE(r.text.find(want), std::string::npos) << want << "\n" << r.text;
    EXPECT_EQ(r.text.find("Malformed"), std::string::npos) << r.text;
    EXPECT_EQ(r.expert.find("Error"), std::string::npos) << r.expert;
}

class Ind : public Frm {
  protected:
    void SetUp() override {
        Frm::SetUp();
        // SAP 64 ("ftr") serves a plain presentation user here.
        saptable[64]->sapserv = 6;
    }
};

} // namespace pstind
