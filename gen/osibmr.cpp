// Builders of binary report messages.
#include "gen/osirep.h"

#include "gen/osiker.h"

#include <cstring>

uint8_t* bmrbuf;
int bmrblg;
uint8_t bmrnb;
int bmrf;
uint8_t* bmrtlv;
uint8_t* curbmr;
int bmrmsk = BMRMSKOUT;
bmroutfn bmrout = osibtxt;

namespace {

// Below this a buffer cannot hold a header, two integers and the end octet.
constexpr int BMRMIN = 24;

bool usable() {
    return bmrbuf && bmrblg >= BMRMIN;
}

// Largest item value the buffer can take in one record.
int maxval() {
    int n = bmrblg - BMRHDRL - 1 - 3;
    return n < BMRVALMAX ? n : BMRVALMAX;
}

uint8_t classoctet(int cls) {
    if ((bmrmsk & 0xc0) == 0xc0 || (cls & 0xc0) == 0xc0) return uint8_t(cls | 0xc0);
    return uint8_t(bmrmsk);
}

void newmsg() {
    curbmr = bmrbuf;
    curbmr[BMRTIMEH] = uint8_t(GTIME >> 8);
    curbmr[BMRTIMEL] = uint8_t(GTIME);
    curbmr[BMRSTACK] = ulmar_id[3];
    bmrtlv = curbmr + BMRHDRL;
    bmrnb = 1;
    bmrf = bmrblg - BMRHDRL - 1;
}

// Ends the open record and starts the next one right behind it. The record
// count is 8 bits wide: a full count sends the message instead.
bool chain(int need) {
    if (!bmrnb || bmrf <= need || bmrnb == 255) return false;
    *bmrtlv++ = BMREND;
    curbmr[BMRFLAGS] |= BMRMORE;
    curbmr = bmrtlv;
    bmrtlv += BMRHDRL;
    bmrnb++;
    bmrf -= BMRHDRL + 1;
    return true;
}

// Cuts the open record: it is sent flagged as cut and continues at the start
// of a new message with the same component, sub, class and code.
void bmcont() {
    uint8_t h[BMRHDRL];
    curbmr[BMRFLAGS] |= BMRCUT;
    memcpy(h, curbmr, BMRHDRL);
    h[BMRTIMEH] = bmrbuf[BMRTIMEH];
    h[BMRTIMEL] = bmrbuf[BMRTIMEL];
    osibflush(0);
    memcpy(bmrbuf, h, BMRHDRL);
    bmrbuf[BMRSTACK] = ulmar_id[3];
    bmrbuf[BMRFLAGS] = BMRCONT;
    curbmr = bmrbuf;
    bmrtlv = bmrbuf + BMRHDRL;
    bmrnb = 1;
    bmrf = bmrblg - BMRHDRL - 1;
}

// Makes room for size octets of items in the open record.
bool room(int size) {
    if (!bmrnb || !usable()) return false;
    if (size > bmrf) bmcont();
    return size <= bmrf;
}

void put(int code, const void* v, int n) {
    bmrtlv[0] = uint8_t(code >> 8);
    bmrtlv[1] = uint8_t(code);
    bmrtlv[2] = uint8_t(n);
    if (n) memcpy(bmrtlv + 3, v, size_t(n));
    bmrtlv += 3 + n;
    bmrf -= 3 + n;
}

// Characters and their NUL, cut to what one item can hold.
void putstr(int code, const char* s, int n) {
    int max = maxval() - 1;
    if (n > max) n = max;
    if (n < 0) n = 0;
    if (!room(3 + n + 1)) return;
    bmrtlv[0] = uint8_t(code >> 8);
    bmrtlv[1] = uint8_t(code);
    bmrtlv[2] = uint8_t(n + 1);
    if (n) memcpy(bmrtlv + 3, s, size_t(n));
    bmrtlv[3 + n] = 0;
    bmrtlv += 4 + n;
    bmrf -= 4 + n;
}

int intlen(int32_t v) {
    int n = 1;
    while (n < 4) {
        int64_t lim = int64_t(1) << (8 * n - 1);
        if (v >= -lim && v < lim) break;
        n++;
    }
    return n;
}

void putint(int code, int32_t v, int n) {
    uint8_t b[4];
    uint32_t u = uint32_t(v);
    for (int i = n - 1; i >= 0; i--) {
        b[i] = uint8_t(u);
        u >>= 8;
    }
    put(code, b, n);
}

} // namespace

void osibtxt(uint8_t* msg, int len) {
    bintxt(msg, len);
}

void osibhdr(int comp, int sub, int cls, int code) {
    if (!usable()) return;
    if (!chain(64)) {
        if (bmrnb) osibflush(0);
        newmsg();
    }
    curbmr[BMRCOMP] = uint8_t(comp);
    curbmr[BMRSUB] = uint8_t(sub);
    curbmr[BMRCLASS] = classoctet(cls);
    curbmr[BMRCODE] = uint8_t(code);
    curbmr[BMRFLAGS] = 0;
}

void osibeols() {
    if (!usable()) return;
    if (!chain(8)) {
        if (bmrnb) osibflush(0);
        newmsg();
    }
    memset(curbmr + BMRCOMP, 0, 4);
    curbmr[BMRFLAGS] = BMREOLS;
}

void osibint(int code, int32_t value) {
    int n = intlen(value);
    if (room(3 + n)) putint(code, value, n);
}

void osi2bint(int code1, int32_t value1, int code2, int32_t value2) {
    int n1 = intlen(value1), n2 = intlen(value2);
    if (!room(6 + n1 + n2)) return;
    putint(code1, value1, n1);
    putint(code2, value2, n2);
}

void osiblong(int code, long value) {
    osibint(code, int32_t(uint32_t(value)));
}

void osibchar(int code, int octet) {
    uint8_t b = uint8_t(octet);
    if (room(4)) put(code, &b, 1);
}

void osibcstr(int code, const char* text) {
    if (!text) text = "";
    putstr(code, text, int(strnlen(text, size_t(BMRVALMAX))));
}

void osibastr(int code, const char* chars, int n) {
    if (!chars) n = 0;
    putstr(code, chars, n);
}

void osibbstr(int code, const void* octets, int n) {
    int max = maxval();
    if (n > max) n = max;
    if (n < 0 || !octets) n = 0;
    if (room(3 + n)) put(code, octets, n);
}

void osibxhdr() {
    if (!bmrnb || !usable()) return;
    if (bmrf - 1 < 64) bmcont();
    *bmrtlv++ = BMRBREAK;
    bmrf -= 1;
}

int osibflush(int pass) {
    if (bmrnb) {
        *bmrtlv = BMREND;
        int len = int(bmrtlv + 1 - bmrbuf);
        bmrnb = 0;
        if (bmrout) bmrout(bmrbuf, len);
    }
    return pass;
}
