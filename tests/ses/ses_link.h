// Two session connection contexts of one entity back to back over a
// loopback transport that answers as a transport entity does, and the
// session user's side of them: connect, accept, requests on a channel,
// what reached the users, every TSDU on the wire.
#pragma once

#include "ses_fixture.h"

#include <algorithm>

using namespace sestest;
using gendtest::reports;

namespace {

// What reached the session user, with the channel it came on.
struct userint {
    seenint s;
    Channel* k;
};
std::vector<userint> users;

void user() {
    users.push_back({record(GIP), GCP});
    osirelb(&GIP->intbf1p);
    osirelb(&GIP->intbf2p);
}

// The loopback transport: pairs of channels, one per end.
struct tlink {
    Channel* end[2];
    bool open = true;
};
std::vector<tlink> links;
std::vector<bytes> wire; // every TSDU, in the order sent
// While holding, what goes down waits in held (both flows, in the order
// sent) until release(): two ends may then send before either hears the
// other.
struct heldunit {
    Channel* to;
    uint16_t code;
    uint8_t flag;
    bytes b;
};
bool holding = false;
std::vector<heldunit> held;
int connects = 0, disconnects = 0, readies = 0;
int32_t tsizegiven = 2048;

const uint8_t REMOTE[] = {1, 'T', 4, 127, 0, 0, 1};

void fromlow(Channel* k, uint16_t code, const uint8_t* parm, int len, bcb* b = nullptr) {
    GLP = entity(0);
    intcb* i = osigetint();
    i->intevnt = code;
    i->intlength = uint8_t(len);
    if (len) std::memcpy(i->intparm, parm, size_t(len));
    i->intbf1p = b;
    i->intbf2p = nullptr;
    osixfer(i, k);
}

void octet(Channel* k, uint16_t code, uint8_t v, bcb* b = nullptr) {
    fromlow(k, code, &v, 1, b);
}

// A transport connection arriving from the network.
Channel* arrive(uint8_t cls = 0, int32_t size = 2048) {
    GLP = entity(0);
    Channel* k = getchcb(1, 60);
    uint8_t p[TCONLEN] = {};
    int32_t sap = 60;
    std::memcpy(p, &sap, 4);
    std::memcpy(p + 4, &size, 4);
    p[8] = cls;
    std::memcpy(p + 10, REMOTE, sizeof REMOTE);
    fromlow(k, TCONID, p, TCONLEN);
    return k;
}

tlink* linkof(Channel* k, int* side) {
    for (auto& l : links)
        for (int s = 0; s < 2; ++s)
            if (l.end[s] == k && l.open) {
                *side = s;
                return &l;
            }
    return nullptr;
}

void transport(intcb* i, Channel* k) {
    int side = 0;
    tlink* l = linkof(k, &side);
    Channel* peer = l ? l->end[1 - side] : nullptr;
    switch (i->intevnt) {
    case TCONRQ:
        ++connects;
        links.push_back({{k, nullptr}});
        links.back().end[1] = arrive(i->intparm[8] & 0x61, tsizegiven);
        return;
    case TCONRS: {
        uint8_t p[TACCLEN] = {i->intparm[0]};
        std::memcpy(p + 4, &tsizegiven, 4);
        if (peer) fromlow(peer, TCONCF, p, TACCLEN);
        return;
    }
    case TDATRQ:
        if (i->intbf1p) wire.push_back(octets(i->intbf1p));
        if (peer && holding)
            held.push_back({peer, TDATID, i->intparm[0], octets(i->intbf1p)});
        else if (peer)
            octet(peer, TDATID, i->intparm[0], mkbuf(octets(i->intbf1p)));
        fromlow(k, TRDYID, nullptr, 0);
        return;
    case TEXPRQ:
        wire.push_back(octets(i->intbf1p));
        if (peer && holding)
            held.push_back({peer, TEXPID, 0, octets(i->intbf1p)});
        else if (peer)
            fromlow(peer, TEXPID, nullptr, 0, mkbuf(octets(i->intbf1p)));
        fromlow(k, TERDYID, nullptr, 0);
        return;
    case TRDYRQ:
    case TERDYRQ:
        ++readies;
        return;
    case TDISRQ:
        ++disconnects;
        if (l) {
            l->open = false;
            if (peer) octet(peer, TDISID, 0);
        }
        return;
    default:
        return;
    }
}

void pump() {
    for (int guard = 0; guard < 100000; ++guard) {
        intcb* out = nullptr;
        int more = osiact(&out, nullptr);
        if (out) {
            Channel* k = GCP;
            down.push_back(record(out));
            transport(out, k);
            relinter(out);
            continue;
        }
        if (!more) return;
    }
}

// Delivers what was held, in the order sent.
[[maybe_unused]] void release() {
    holding = false;
    std::vector<heldunit> h;
    h.swap(held);
    for (auto& u : h) {
        if (u.code == TDATID)
            octet(u.to, TDATID, u.flag, mkbuf(u.b));
        else
            fromlow(u.to, TEXPID, nullptr, 0, mkbuf(u.b));
        pump();
    }
}

bytes cnt(const std::string& s) {
    bytes v(s.size() + 1, uint8_t(s.size()));
    for (size_t k = 0; k < s.size(); ++k)
        v[k + 1] = uint8_t(s[k]);
    return v;
}

struct conreq {
    uint8_t fu[2] = {0xc0, 0x02};
    uint8_t tkset = 0;
    int32_t isn = -1;
    std::string ssel = "Prs";
    int32_t mode = 0;
    bytes cid = {};
    bytes ud = fill(20);
    bytes tsel = {1, 'T'};
    bytes nsap = {4, 127, 0, 0, 1};
    uint8_t srv = 0; // 0x80: the transport's expedited flow
};

Channel* sconnect(const conreq& q) {
    GLP = entity(60);
    Channel* k = getchcb(0, 61);
    intcb* i = osigetint();
    i->intevnt = SCONRQ;
    i->intlength = 76;
    std::memset(i->intparm, 0, 76);
    auto* b = reinterpret_cast<sconblk*>(i->intparm);
    prmput32(b->sap, 61);
    prmput32(b->mode, q.mode);
    prmput32(b->isn, q.isn);
    b->itkpos = q.tkset;
    b->srv = q.srv;
    b->fu[0] = q.fu[0];
    b->fu[1] = q.fu[1];
    bytes a = cnt(q.ssel);
    for (const bytes& x : {q.tsel, q.nsap})
        a.insert(a.end(), x.begin(), x.end());
    std::memcpy(b->addr, a.data(), a.size());
    i->intbf1p = mkbuf(q.cid);
    i->intbf2p = mkbuf(q.ud);
    osixfer(i, k);
    return k;
}

void request(Channel* k, uint16_t code, const bytes& parm, bcb* b1 = nullptr, bcb* b2 = nullptr) {
    GLP = entity(60);
    intcb* i = osigetint();
    i->intevnt = code;
    i->intlength = uint8_t(parm.size());
    if (!parm.empty()) std::memcpy(i->intparm, parm.data(), parm.size());
    i->intbf1p = b1;
    i->intbf2p = b2;
    osixfer(i, k);
}

bytes rsp(uint8_t fh, uint8_t fl, uint8_t tkset = 0, uint8_t plstk = 0, int32_t isn = -1) {
    bytes p(76, 0);
    prmput32(p.data() + 8, isn);
    p[12] = tkset;
    p[14] = plstk;
    p[15] = fh;
    p[16] = fl;
    return p;
}

const userint* got(uint16_t code) {
    for (auto it = users.rbegin(); it != users.rend(); ++it)
        if (it->s.evt == code) return &*it;
    return nullptr;
}

int contexts() {
    lecb* e = entity(50);
    return e->lecbmaxn - e->lecbcxn;
}

sesctx* ctxwith(int32_t state, int accepting) {
    atses();
    for (int n = 1; n <= GLP->lecbmaxn; ++n)
        if (conteXt* c = osilxcb(n)) {
            sesctx* cx = sesof(c);
            if (cx->hdr.dumsta == state && cx->accepting == accepting) return cx;
        }
    return nullptr;
}

// Runs the timers down: every closing or idle context ends, until keep
// contexts are left.
void expire(int keep = 0) {
    for (int k = 0; k < 2000 && contexts() > keep; ++k) {
        GTIME += 1000;
        ositime();
        pump();
    }
}

class SesCon : public Ses {
  protected:
    int base = 0;
    void SetUp() override {
        Ses::SetUp();
        entity(60)->lecbnlm = user;
        users.clear();
        links.clear();
        wire.clear();
        holding = false;
        held.clear();
        connects = disconnects = readies = 0;
        tsizegiven = 2048;
        base = sestest::inuse();
    }
    void setopt3(uint8_t v) { entity(50)->lecbcdp->dumflag[3] = v; }
    // Connect and accept; the user channels of both ends.
    std::pair<Channel*, Channel*> establish(const conreq& q, const bytes& r) {
        Channel* ki = sconnect(q);
        pump();
        const userint* ind = got(SCONID);
        if (!ind) return {ki, nullptr};
        Channel* ka = ind->k;
        request(ka, SCONRS, r, nullptr, mkbuf(fill(7)));
        pump();
        return {ki, ka};
    }
    // Ends the connection unless an abort already did, then checks that
    // nothing stays.
    void endall(Channel* k) {
        if (!got(SPABID)) request(k, SUABRQ, bytes(10, 0));
        pump();
        finished();
    }
    void finished() {
        expire();
        EXPECT_EQ(contexts(), 0);
        for (int32_t st : {0, 1, 2, 3, 8, 9, 13, 16})
            for (int a : {0, 1})
                EXPECT_EQ(ctxwith(st, a), nullptr) << st << " " << a;
        EXPECT_EQ(sestest::inuse(), base);
        // Every channel of both ends and of the transport is free again.
        for (int e : {0, 50, 60})
            EXPECT_EQ(entity(e)->lecbchn, entity(e)->lecbmaxh) << e;
    }
};

} // namespace
