// The configuration unit of the responder object, which the FTAM user
// processes run: entities 0 "low", 62 "ftam" and 80 "high", SAPs 0, 2 and 3,
// the FTAM and ACSE service extensions and the identity.
#include "gen/osiker.h"
#include "gen/osibuf.h"
#include "gen/osirep.h"
#include "gen/osikerp.h"
#include "gen/osicmd.h"

#include <cstddef>
#include <cstring>

namespace {

Def_ctx dlow, dftam, dhigh;
uint8_t fftam[3];
uint8_t fhigh[5];
lecb elow, eftam, ehigh;

// Selectors: the capacity octet, then the counted string.
uint8_t suf0[1 + 1 + 16];
uint8_t suf2[1 + 1 + 16];
uint8_t suf3[1 + 1 + 19];
uint8_t ali3[1 + 16];
sapals alias3;
sapent sap0, sap2, sap3;
sapent* table[4];

intcb ftup, ftdown, acup, acdown;
srvext xftam, xacse;

// Entity 62's parameters as the operator sees and varies them, with their
// values before any configuration command. The two timers count seconds.
struct parm62 {
    const char* name;
    uint16_t mult;
    uint8_t value;
};
constexpr parm62 parms62[] = {
    {"Dec diag & charg=", 0, 0},   {"Service classes=", 0, 0xf8},
    {"Connection timer=", 10, 10}, {"Inactivity timer=", 10 | DPPREV, 30},
    {"Directory services=", 0, 0}, {"Management services=", 0, 0},
    {"FTAM debug=", 0, 0},         {"Direct call=", 0, 0},
    {"Grouping DR10=", 0, 0},      {"FTAM Upward Compatibility=", 0, 0},
};
constexpr int NPARM62 = sizeof parms62 / sizeof parms62[0];
static_assert(NPARM62 <= sizeof(Def_ctx::parm) + sizeof(Def_ctx::privat));
dumprm prm62[NPARM62];

void setsuf(uint8_t* area, int cap, const char* text) {
    size_t n = std::strlen(text);
    area[0] = uint8_t(cap);
    area[1] = uint8_t(n);
    std::memcpy(area + 2, text, n);
}

void entity(lecb& e, Def_ctx& d, int id, int comp, int cx, uint32_t cxsize, int16_t decz,
            const char* name, int serv, int maxh) {
    e = {};
    e.lecbcdp = &d;
    e.lecbchn = 2;
    e.lecbcxn = uint16_t(cx);
    e.lecblid = uint16_t(id);
    e.lecbmaxh = uint16_t(maxh);
    e.lecbsize = cxsize;
    e.lecbmaxn = 2;
    e.lecbdecz = decz;
    e.lecbname = uint8_t(comp);
    e.lecbserv = uint8_t(serv);
    std::strncpy(e.lecbextn, name, sizeof e.lecbextn - 1);
    d = {};
    d.dumsta = ENTACTIVE;
}

} // namespace

void confftropa(entfn ftautom, entfn ftshow, specfn ftspec) {
    entity(elow, dlow, 0, 0, 2, 32, 0, "low", 0xff, 2);
    elow.lecbnlm = procib;
    elow.lecbdis = inlshow;
    elow.lecbcan = inlerr;
    elow.lecbspec = inlspec;
    elow.lecbfsp = &fsp0;

    entity(eftam, dftam, 62, 41, 2, 456, 512, "ftam", 16, 2);
    eftam.lecbnlm = ftautom;
    eftam.lecbdis = ftshow;
    eftam.lecbspec = ftspec;
    fftam[0] = 2;
    fftam[1] = 0x3f;
    fftam[2] = 0x40;
    dftam.dumflag = fftam;
    // The parameter octets run on from parm into the data behind it.
    auto* pv = reinterpret_cast<uint8_t*>(&dftam) + offsetof(Def_ctx, parm);
    for (int i = 0; i < NPARM62; ++i) {
        prm62[i] = {i + 1 < NPARM62 ? &prm62[i + 1] : nullptr, parms62[i].name, 0, 255,
                    parms62[i].mult};
        pv[i] = parms62[i].value;
    }
    dftam.dumnxt = prm62;

    entity(ehigh, dhigh, 80, 80, 2, 32, 0, "high", 0xff, 0);
    ehigh.lecbnlm = procih;
    ehigh.lecbdis = inhshow;
    ehigh.lecbspec = inhspec;
    ehigh.lecbfsp = &fsp80;
    std::memset(fhigh, 0, sizeof fhigh);
    fhigh[0] = 4;
    dhigh.dumflag = fhigh;

    elow.lecbnxt = &eftam;
    eftam.lecbnxt = &ehigh;

    setsuf(suf0, 16, "dummy");
    setsuf(suf2, 16, "");
    setsuf(suf3, 19, "O1-3-9999-1-7");
    ali3[0] = 16;
    std::memcpy(ali3 + 1, "O1-3-9999-1-7-I1", 16);
    alias3 = {ali3, nullptr};

    sap0 = {};
    sap0.saphigh = &ehigh;
    sap0.saplow = &elow;
    sap0.sapmap = -1;
    sap0.sapstop = 2;
    sap0.sapsuf = suf0 + 1;
    sap0.sapnum = 0;
    sap0.sapserv = 0;

    sap2 = {};
    sap2.saphigh = &eftam;
    sap2.saplow = &elow;
    sap2.sapmap = 0;
    sap2.sapsuf = suf2 + 1;
    sap2.sapnum = 2;
    sap2.sapserv = 28;

    sap3 = {};
    sap3.saphigh = &ehigh;
    sap3.saplow = &eftam;
    sap3.sapmap = 2;
    sap3.sapsuf = suf3 + 1;
    sap3.sapnum = 3;
    sap3.sapserv = 16;
    sap3.sapalias = &alias3;

    table[0] = &sap0;
    table[1] = nullptr;
    table[2] = &sap2;
    table[3] = &sap3;
    saptable = table;
    sapnb = 3;

    errblock(ftup, 0x1406, 1, 1);
    errblock(ftdown, 0x2405, 1, 2);
    errblock(acup, 0x1407, 1, 0xfe);
    errblock(acdown, 0x2403, 0, 0);
    xftam = {43, 43, &ftup, &ftdown};
    xacse = {26, 24, &acup, &acdown};
    srv_ext[16] = &xftam;
    srv_ext[28] = &xacse;

    std::memcpy(conf_id, "**", 3);
    std::strncpy(prefix, "FTR", sizeof prefix - 1);
    pdusize = 1024;

    GCB.clecbch = &elow;
    GCB.clecbih = &ehigh;
    GCB.memp = &GCBM;
    GCB.memf = 1;
    GCB.poolina = 20;
    GCB.gtic10 = 1;
    GCB.tracel = 1;
    GCB.FakeIntcb = {};
    GCB.FakeIntcb.magic = INTMAGIC;
    GCB.FakeIntcb.intctrl = ICSTATIC | ICPOOLED;
}
