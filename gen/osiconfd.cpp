// The stack daemon's configuration unit: entities 0 "low", 50 "session", 60
// "pst" and 80 "high", the 1024-entry SAP table with a transport provider
// SAP, a session SAP, a presentation SAP, three user SAPs (one of them a
// template), a session user SAP and an ACSE and ROSE user SAP for each of
// the three networks, SAP 1023, and the services 7, 8, 28 and 29. The init script adjusts the
// selectors and aliases.
#include "gen/osiker.h"
#include "gen/osibuf.h"
#include "gen/osirep.h"
#include "gen/osikerp.h"

#include <cstring>
#include <initializer_list>

namespace {

constexpr int NSAPD = 1024;
constexpr int NENT = 4000;
constexpr int SUFCAP = 71; // the daemon's "Suf" parameters take 71 octets

Def_ctx dlow, dses, dpst, dhigh;
uint8_t fses[5], fpst[2], fhigh[5];
lecb elow, eses, epst, ehigh;

sapent* table[NSAPD];

// One network's SAPs: provider 68, session 60, presentation 61, template
// 62, users 63 and 64, session user 65, ROSE user 66 (plus 100 per network).
struct netsaps {
    sapent prov, ses, pst, tmpl, ftam, ftr, sesu, rose;
    uint8_t suf[8][1 + 1 + SUFCAP];
    uint8_t ali[3][1 + 1 + 32];
    sapals alias[3];
    uint8_t dev[1 + 32]; // the provider's device string of the dummy SAP
    sapals devals;
};
netsaps nets[3];
sapent sap1023;
uint8_t suf1023[1 + 1 + SUFCAP];

intcb trsup, trsdown, sesup, sesdown, acup, acdown;
srvext xtrs, xses, xacse;

void setsuf(uint8_t* area, int cap, const char* text) {
    size_t n = std::strlen(text);
    area[0] = uint8_t(cap);
    area[1] = uint8_t(n);
    std::memcpy(area + 2, text, n);
}

// A composed alias of "Prs", "FTAM" and the given selector.
void setalias(uint8_t* area, sapals& node, const char* third) {
    uint8_t* p = area + 2;
    for (const char* sel : {"Prs", "FTAM", third}) {
        size_t n = std::strlen(sel);
        *p++ = uint8_t(n);
        std::memcpy(p, sel, n);
        p += n;
    }
    area[1] = uint8_t(p - (area + 2));
    area[0] = 32;
    node = {area + 1, nullptr};
}

void entity(lecb& e, Def_ctx& d, int id, int comp, int chn, uint32_t cxsize, int16_t decz,
            const char* name, int serv) {
    e = {};
    e.lecbcdp = &d;
    e.lecbchn = uint16_t(chn);
    e.lecbcxn = NENT;
    e.lecblid = uint16_t(id);
    e.lecbmaxh = uint16_t(chn);
    e.lecbsize = cxsize;
    e.lecbmaxn = NENT;
    e.lecbdecz = decz;
    e.lecbname = uint8_t(comp);
    e.lecbserv = uint8_t(serv);
    std::strncpy(e.lecbextn, name, sizeof e.lecbextn - 1);
    d = {};
    d.dumsta = ENTACTIVE;
}

void fns(lecb& e, const entfns& f) {
    e.lecbnlm = f.event;
    e.lecbdis = f.show;
    e.lecbcan = f.cancel;
    e.lecbspec = f.spec;
}

sapent mksap(lecb* high, lecb* low, int map, int stop, int nat, int serv, int liam, int hiam,
             uint8_t* suf, int num) {
    sapent s = {};
    s.saphigh = high;
    s.saplow = low;
    s.sapmap = int16_t(map);
    s.sapstop = int16_t(stop);
    s.sapnat = uint8_t(nat);
    s.sapserv = uint8_t(serv);
    s.sapliam = uint8_t(liam);
    s.saphiam = uint8_t(hiam);
    s.sapsuf = suf + 1;
    s.sapnum = uint16_t(num);
    return s;
}

} // namespace

void confkaltra(const entfns& session, const entfns& pst) {
    // Entity "low" holds the transport contexts (access method 10).
    entity(elow, dlow, 0, 0, NENT, 500, 0, "low", 0xff);
    fns(elow, {procib, inlshow, inlerr, inlspec});
    elow.lecbfsp = &fsp0;

    // The session's context and decoded-SPDU record as they stand; the
    // entity's boot sets both from its own structures all the same.
    entity(eses, dses, 50, 10, NENT, 296, 144, "session", 8);
    fns(eses, session);
    const uint8_t sflags[5] = {4, 0xff, 0xff, 0, 0};
    std::memcpy(fses, sflags, sizeof fses);
    dses.dumflag = fses;

    // The presentation entity sizes its connection contexts itself when the
    // kernel boots (SPBOOT), from its own context structure; its decoders
    // write into their callers' slots, not into the decoded-PDU area.
    entity(epst, dpst, 60, 16, NENT, 0, 0, "pst", 28);
    fns(epst, pst);
    fpst[0] = 1;
    fpst[1] = 0x20;
    dpst.dumflag = fpst;

    entity(ehigh, dhigh, 80, 80, 0, 256, 0, "high", 0xff);
    fns(ehigh, {procih, inhshow, nullptr, inhspec});
    ehigh.lecbfsp = &fsp80;
    std::memset(fhigh, 0, sizeof fhigh);
    fhigh[0] = 4;
    dhigh.dumflag = fhigh;

    elow.lecbnxt = &eses;
    eses.lecbnxt = &epst;
    epst.lecbnxt = &ehigh;

    for (auto& t : table)
        t = nullptr;
    static const char* const netname[3] = {"X25", "CLNS", ""};
    static const char* const sapname[3] = {"60", "160", "260"};
    // The transport providers of the three networks: device path, ";" and
    // the transport classes the device offers.
    static const char* const devname[3] = {"/dev/otpi;2", "/dev/otpi;4", "/dev/rfcx;4"};
    for (int k = 0; k < 3; ++k) {
        netsaps& n = nets[k];
        int b = 100 * k;
        const char* sufs[8] = {"", "FTAM", "Prs", "", "ftam", "ftr", "", ""};
        for (int j = 0; j < 8; ++j)
            setsuf(n.suf[j], SUFCAP, sufs[j]);
        n.prov = mksap(&ehigh, &elow, -1, 2, SAPFULL, 0, 10, 0, n.suf[0], b + 68);
        n.ses = mksap(&eses, &elow, b + 68, 0, 0, 7, 10, 0, n.suf[1], b + 60);
        // Served over the transport interface, no extended addressing: the
        // RFC1006 provider carries no connect user data for it.
        std::memset(n.prov.sapfeat, 0, sizeof n.prov.sapfeat);
        std::memset(n.ses.sapfeat, 0, sizeof n.ses.sapfeat);
        n.dev[0] = uint8_t(std::strlen(devname[k]));
        std::memcpy(n.dev + 1, devname[k], n.dev[0]);
        n.devals = {n.dev, nullptr};
        n.prov.sapalias = &n.devals;
        n.pst = mksap(&epst, &eses, b + 60, 0, 0, 8, 0, 0, n.suf[2], b + 61);
        n.tmpl = mksap(&ehigh, &epst, b + 61, 0, 0, 28, 0, 1, n.suf[3], b + 62);
        n.tmpl.sapmount = SMTEMPL;
        n.ftam = mksap(&ehigh, &epst, b + 61, 0, 0, 28, 0, 1, n.suf[4], b + 63);
        n.ftr = mksap(&ehigh, &epst, b + 61, 0, 0, 28, 0, 1, n.suf[5], b + 64);
        // Session users registered right above the session SAP, the session
        // selector their suffix. Off until the operator gives it a selector
        // and varies it on: nothing reaches a bare session user unasked.
        n.sesu = mksap(&ehigh, &eses, b + 60, 1, 0, 8, 0, 1, n.suf[6], b + 65);
        // ACSE and ROSE users (service 29), likewise off until given a
        // presentation selector.
        n.rose = mksap(&ehigh, &epst, b + 61, 1, 0, 29, 0, 1, n.suf[7], b + 66);
        // Presentation: the network's name (for RFC1006 an empty one and
        // "RFC1006"), then the session SAP's number.
        int na = 0;
        setalias(n.ali[na], n.alias[na], netname[k]);
        ++na;
        if (k == 2) {
            setalias(n.ali[na], n.alias[na], "RFC1006");
            ++na;
        }
        setalias(n.ali[na], n.alias[na], sapname[k]);
        ++na;
        for (int a = 0; a + 1 < na; ++a)
            n.alias[a].next = &n.alias[a + 1];
        n.pst.sapalias = &n.alias[0];
        table[b + 68] = &n.prov;
        table[b + 60] = &n.ses;
        table[b + 61] = &n.pst;
        table[b + 62] = &n.tmpl;
        table[b + 63] = &n.ftam;
        table[b + 64] = &n.ftr;
        table[b + 65] = &n.sesu;
        table[b + 66] = &n.rose;
    }
    setsuf(suf1023, SUFCAP, "");
    sap1023 = mksap(&ehigh, &elow, -1, 2, SAPNOSEL, 0, 10, 0, suf1023, 1023);
    table[1023] = &sap1023;
    saptable = table;
    sapnb = NSAPD - 1;

    errblock(trsup, 0x1403, 1, 0xfc);
    errblock(trsdown, 0x2403, 0, 0);
    errblock(sesup, 0x1407, 1, 0xfd);
    errblock(sesdown, 0x2403, 10, 0);
    errblock(acup, 0x1407, 1, 0xfe);
    errblock(acdown, 0x2403, 0, 0);
    xtrs = {4, 4, &trsup, &trsdown};
    xses = {26, 24, &sesup, &sesdown};
    xacse = {26, 24, &acup, &acdown};
    srv_ext[7] = &xtrs;
    srv_ext[8] = &xses;
    srv_ext[28] = &xacse;
    srv_ext[29] = &xacse;

    GCB.clecbch = &elow;
    GCB.clecbih = &ehigh;
    GCB.memp = &GCBM;
    GCB.memf = 1;
    GCB.poolina = 2000;
    GCB.tracesb = 1;
    GCB.tracel = 1;
    GCB.gtic10 = 0;
    GCB.FakeIntcb = {};
    GCB.FakeIntcb.magic = INTMAGIC;
    GCB.FakeIntcb.intctrl = ICSTATIC | ICPOOLED;
}
