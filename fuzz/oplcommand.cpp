// Operator command lines from outside: every line of the input runs through
// osicommand on a kernel configured like an FTAM user process and started
// afresh for the input.
#include "fuzz/cmdlines.h"
#include "fuzz/kerfresh.h"
#include "gen/osibuf.h"
#include "gen/osicmd.h"
#include "gen/osiker.h"
#include "gen/osirep.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

int sink(char*, int len) {
    return len;
}
void nothing() {}

uint8_t msg[512];
char text[512];

// The configuration, as a command may change it: made again for every
// input.
struct config {
    uint8_t flags62[3] = {2, 0x3f, 0x40};
    uint8_t flags80[5] = {4, 0, 0, 0, 0};
    dumprm prm[3] = {{nullptr, "Dec diag & charg=", 0, 255, 0},
                     {nullptr, "Connection timer=", 1, 255, 10},
                     {nullptr, "Inactivity timer=", 1, 255, 10 | DPPREV}};
    Def_ctx d0{}, d62{}, d80{};
    lecb low{}, ftam{}, high{};
    uint8_t suf0[18] = {16, 5, 'd', 'u', 'm', 'm', 'y'};
    uint8_t suf2[18] = {16, 0};
    uint8_t suf3[21] = {19, 13, 'O', '1', '-', '3', '-', '9', '9', '9', '9', '-', '1', '-', '7'};
    uint8_t ali3[22] = {20, 0};
    uint8_t title62[10] = {8, 0};
    sapals alias3{};
    sapent s0{}, s2{}, s3{};
    sapent* table[4] = {};
};
config c;

void entity(lecb& e, lecb* next, Def_ctx* d, int id, int comp, const char* name) {
    e.lecbnxt = next;
    e.lecbcdp = d;
    e.lecblid = uint16_t(id);
    e.lecbname = uint8_t(comp);
    e.lecbchn = e.lecbchmi = e.lecbmaxh = 2;
    e.lecbcxn = e.lecbcxmi = e.lecbmaxn = 2;
    e.lecbsize = 64;
    e.lecbnlm = nothing;
    std::strncpy(e.lecbextn, name, sizeof e.lecbextn - 1);
    d->dumsta = ENTACTIVE;
}

void sap(sapent& s, lecb* hi, lecb* lo, int map, int stop, int serv, uint8_t* suf) {
    s.saphigh = hi;
    s.saplow = lo;
    s.sapmap = int16_t(map);
    s.sapstop = int16_t(stop);
    s.sapserv = uint8_t(serv);
    s.sapsuf = suf + 1;
}

void boot() {
    kerfresh::reset();
    c = config{};
    c.prm[0].next = &c.prm[1];
    c.prm[1].next = &c.prm[2];
    c.table[0] = &c.s0;
    c.table[2] = &c.s2;
    c.table[3] = &c.s3;
    bmrbuf = msg;
    bmrblg = sizeof msg;
    osimes(text, sizeof text, nullptr, nullptr);
    operexit(sink);
    std::strcpy(prefix, "FTR");
    entity(c.low, &c.ftam, &c.d0, 0, 0, "low");
    entity(c.ftam, &c.high, &c.d62, 62, 41, "ftam");
    entity(c.high, nullptr, &c.d80, 80, 80, "high");
    c.high.lecbmaxh = 0;
    c.d62.dumflag = c.flags62;
    c.d62.dumnxt = c.prm;
    c.d80.dumflag = c.flags80;
    c.ftam.lecbtitle = reinterpret_cast<const char*>(c.title62 + 1);
    sap(c.s0, &c.high, &c.low, -1, 2, 0, c.suf0);
    sap(c.s2, &c.ftam, &c.low, 0, 0, 28, c.suf2);
    sap(c.s3, &c.high, &c.ftam, 2, 0, 16, c.suf3);
    c.alias3.addr = c.ali3 + 1;
    c.s3.sapalias = &c.alias3;
    saptable = c.table;
    sapnb = 3;
    GCB.clecbch = &c.low;
    GCB.clecbih = &c.high;
    GCB.memp = &GCBM;
    GCB.memf = 1;
    GCB.poolina = 20;
    GCB.tracel = 1;
    settic(4);
    pdusize = 1024;
    GCBM.alce = 100;
    GCBM.alde = 200;
    GCBM.sizede = 128;
    GCBM.lowcethresh = 25;
    GCBM.lowdethresh = 50;
    GCBM.highcethresh = 50;
    GCBM.highdethresh = 100;
    osiinit(nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    boot();
    // Each line on its own, as a command file would give it; the line is
    // rewritten in place, so it gets a copy of exactly its length.
    cmdlines::each(data, size, [](const uint8_t* p, size_t n) {
        std::vector<char> line(p, p + n);
        char reply[CAFBUFL], token[CAFBUFL];
        osicommand(line.data(), int(line.size()), reply, token, nullptr, 0);
    });
    return 0;
}
