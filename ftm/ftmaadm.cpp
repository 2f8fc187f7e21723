// Entity 62's start, its show answer and its reports: the message table, the
// state trace, the error report of the actions, the naming of context fields
// and the check of the context's description against the configured size.
#include "ftm/ftm.h"
#include "ftm/ftmactx.h"
#include "ftm/ftmsel.h"
#include "gen/osibuf.h"
#include "gen/osiker.h"
#include "gen/osirep.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

// Sets the entity up at start and writes the reports the automaton asks for. Control enters
// through ftspec: the start code readies the codec tables and the record pool and runs two
// consistency checks, while codec exit codes go to ftmspec or get a default answer. A report is
// opened by ftrhdr, filled by the osib calls and ended by osibflush, in that order. The context is
// described by a table whose offsets are computed, and both the field report and the size check
// depend on it.
std::int32_t ftlpdu = 0;
// Head of the free list of stack records. A free record holds the link to the next one in its
// first pointer; ftrprg puts records back the same way.
prpool fstackbloc = {nullptr, FTSTACKREC, 1, nullptr};
const std::uint8_t (*ftpsttab)[32] = nullptr;
int ftpstrows = 0;

namespace {

const char* const msgs[25] = {
    nullptr,
    "Decoding error: ",
    "Encoding warning: ",
    "Current state: ",
    "Next state: ",
    "Automata error: ",
    "Invalid put_parm: ",
    "Private pool allocated",
    "Decoding tables initialized",
    "Exit call: ",
    "Allocmem not available",
    "Default case",
    "Protocol error: ",
    "User error: ",
    "FTAM context: ",
    nullptr,
    "See primitive parameter: ",
    "See primitive buffer: ",
    "Error identifier: ",
    "See context parameter: ",
    "Defined environment: ",
    "Invalid special routine: ",
    "Change decoding area: ",
    "Bad PST custo",
    "Bad current ctx dump",
};

// The low byte of the codes given to osibint and osiblong is the index here: 263 is 0x107 and
// pairs with "evn" at 7, 1289 is 0x509 and pairs with "cnd" at 9. Moving an entry therefore
// changes what existing reports print.
const char* const scals[16] = {
    "%d; ",          "mod=%d; ",   "obj=%d; ",
    "cod=%d; ",      "ind=%d; ",   "info not coded at line %d",
    "ctx=0x%lx; ",   "evn=0x%x; ", "sta=0x%02x; ",
    "cnd=0x%08lx; ", "lin=%d",     "num=%d; ",
    "0x%02x; ",      "siz=%d; ",   nullptr,
    nullptr,
};

const char* const strs[3] = {"%s", "use %s ", "instead of %s "};

// The width is that of one element, in octets; count is above 1 only for arrays, which ftsctx then
// names with an index.
constexpr ftcxfield F(const char* n, int kind, int width, int count = 1) {
    return {n, std::uint8_t(kind), std::uint16_t(width), std::uint16_t(count)};
}
constexpr int I32 = 0, I64 = 1, I16 = 2, OCT = 3, PTR = 4;
constexpr int PW = sizeof(void*);

} // namespace

// Offsets are not stored but added up from the widths, so the order, widths and counts must follow
// the declaration of ftctx exactly. One wrong entry shifts the fields after it.
const ftcxfield ftcxdesc[] = {
    F("dumnxt", PTR, PW),  F("dumsta", I32, 4),   F("dumnum", I16, 2),   F("dumctrl", I16, 2),
    F("dumnxa", PTR, PW),  F("dumpra", PTR, PW),  F("dumcntr", PTR, PW), F("upchan", PTR, PW),
    F("dnchan", PTR, PW),  F("ctn", PTR, PW),     F("parmdoc", PTR, PW), F("pscdl", PTR, PW),
    F("aetd", PTR, PW),    F("aetg", PTR, PW),    F("dta", PTR, PW),     F("retransm", PTR, PW),
    F("nbs9", PTR, PW, 9), F("fpsdu", PTR, PW),   F("lpsdu", PTR, PW),   F("wdta", PTR, PW),
    F("ldta", PTR, PW),    F("lcdta", PTR, PW),   F("fstack", PTR, PW),  F("wcpi", I64, 8),
    F("wacpi", I64, 8),    F("acpi", I64, 8),     F("nxcpi", I64, 8),    F("nxsyp", I64, 8),
    F("nxack", I64, 8),    F("offst", I64, 8),    F("rsynb", I64, 8),    F("cond", I64, 8),
    F("asap", I32, 4),     F("psap", I32, 4),     F("nxst", I32, 4),     F("grpisi", I32, 4),
    F("grpnsi", I32, 4),   F("dtid", I32, 4),     F("lastid", I32, 4),   F("trstx", I32, 4),
    F("fadu", I32, 4),     F("fpci", I32, 4),     F("cpci", I32, 4),     F("actid", I32, 4),
    F("bdtnb", I32, 4),    F("wrec", I32, 4),     F("wsnd", I32, 4),     F("protvers", OCT, 1),
    F("ccc", OCT, 1),      F("parenth", OCT, 1),  F("rtdescr", OCT, 1),  F("nddescr", OCT, 1),
    F("dtaerror", OCT, 1), F("datatype", OCT, 1), F("pad", OCT, 42),     F("grping", OCT, 1),
    F("grped", OCT, 4),    F("thresh", OCT, 1),   F("nbgrp", OCT, 1),    F("class", OCT, 1),
    F("fu", OCT, 2),       F("fqos", OCT, 1),     F("atg", OCT, 1),      F("stkp", OCT, 1),
    F("sfu", OCT, 2),      F("preq", OCT, 1),     F("qos", OCT, 1),      F("reqac", OCT, 1),
    F("acsctx", OCT, 1),   F("mode", OCT, 1),     F("enablck", OCT, 1),  F("conc", OCT, 9),
    F("rcmd", OCT, 1),     F("sctn", OCT, 3),     F("more", OCT, 1),     F("frec", OCT, 1),
    F("sfup", OCT, 1),     F("ffup", OCT, 1),     F("dfltctx", OCT, 1),  F("joined", OCT, 1),
};
const int ftcxn = sizeof ftcxdesc / sizeof ftcxdesc[0];
const int ftcxnhdr = 7;

// The numbers 25, 16 and 3 are the lengths of the three tables and must change with them.
const fsptext ftmfsp = {62, 25, 16, 3, msgs, scals, strs};

namespace {

// Each field at the next multiple of its element's width (octet strings
// unaligned): the layout of the context on this machine.
std::size_t align(const ftcxfield& f, std::size_t at) {
    std::size_t a = f.kind == OCT ? 1 : f.width;
    return (at + a - 1) / a * a;
}

} // namespace

// Walks from the first field each time; n must be below ftcxn. With 8-byte pointers, dumnxt ends
// at 8, dumsta at 12, dumnum at 14 and dumctrl at 16, so ftcxoff(4) gives 16 for dumnxa.
std::size_t ftcxoff(int n) {
    std::size_t at = 0;
    for (int i = 0; i < n; ++i)
        at = align(ftcxdesc[i], at) + std::size_t(ftcxdesc[i].width) * ftcxdesc[i].count;
    return align(ftcxdesc[n], at);
}

// Rounds the end of the last field up to the alignment of ftctx, as the trailing padding of a
// structure does.
std::size_t ftcxend() {
    std::size_t at = ftcxoff(ftcxn - 1) + ftcxdesc[ftcxn - 1].width * ftcxdesc[ftcxn - 1].count;
    return (at + alignof(ftctx) - 1) / alignof(ftctx) * alignof(ftctx);
}

// Zero stands for an absent configuration and for an index outside 0 to 43, so the debug tests in
// this file then read as switched off.
std::uint8_t ftprm(int n) {
    if (!GLP || !GLP->lecbcdp || n < 0 || n >= 44) return 0;
    return reinterpret_cast<const std::uint8_t*>(
        GLP->lecbcdp)[offsetof(Def_ctx, parm) + std::size_t(n)];
}

void ftrhdr(int cls, int code) {
    osibhdr(GLP ? GLP->lecbname : FTCOMP62, GLP ? GLP->lecblid : 62, cls, code);
}

void* bidon_debug(void* p) {
    return p;
}

void ftshst(int state, std::uint32_t event, std::uint64_t cond) {
    if (!(ftprm(FPDEBUG) & FTDEBUG_STATE)) return;
    ftctx* c = ftcx();
    // An event of 0 normally marks the call after the action. It counts as the current state when
    // ftevnt is 0 too and nxst is set, since ftldai gives 0 for a data value whose last buffer has
    // not come.
    if (event != 0 || (ftevnt == 0 && c && c->nxst != 0)) {
        ftrhdr(0, FMCURST);
        osiblong(1286, long(reinterpret_cast<std::uintptr_t>(c)));
        osibint(263, std::int32_t(event));
        osibint(264, state);
        osiblong(1289, long(cond));
    } else {
        ftrhdr(0, FMNXTST);
        osibint(264, state);
        if (state != 0) osiblong(1289, long(cond));
    }
    osibflush(0);
}

void ftsctx(int offset) {
    ftctx* c = ftcx();
    for (int i = 0; i < ftcxn; ++i) {
        const ftcxfield& f = ftcxdesc[i];
        std::size_t at = ftcxoff(i);
        for (int k = 0; k < f.count; ++k, at += f.width) {
            // Only the exact start of a field or array element matches; for any other offset
            // nothing is added to the report. The third pointer of nbs9 is named nbs9[2].
            if (at != std::size_t(offset)) continue;
            char text[160];
            int n = f.count > 1 ? std::snprintf(text, sizeof text, "%s[%d]", f.name, k)
                                : std::snprintf(text, sizeof text, "%s", f.name);
            // At most 16 octets are shown, which cuts the 42 of pad.
            const char* v = c ? o_pcomp(reinterpret_cast<const std::uint8_t*>(c) + at, f.kind,
                                        f.width > 16 ? 16 : f.width)
                              : "";
            std::snprintf(text + n, sizeof text - std::size_t(n), " [%08lx] = %s",
                          static_cast<unsigned long>(at), v ? v : "");
            osibcstr(512, text);
            return;
        }
    }
}

// The kind decides which argument counts: where is a parameter for kind 0 and a context offset for
// the default, value is used by kinds 1 and 3 only.
void ftrshw(int kind, int where, std::int32_t value) {
    switch (kind) {
    case 0:
        ftrhdr(2, FMSEEPRM);
        ftitfp(0, where);
        break;
    case 1:
        ftrhdr(2, FMSEEBUF);
        osibint(267, 1);
        if (value) osibint(260, value);
        ftitfp(1, 0);
        break;
    case 2:
        ftrhdr(2, FMSEEBUF);
        osibint(267, 2);
        ftitfp(2, 0);
        break;
    case 3:
        ftrhdr(2, FMERRID);
        osibint(259, value);
        break;
    default:
        ftrhdr(2, FMSEECTX);
        ftsctx(where);
        break;
    }
    osibflush(0);
}

void ftshow() {
    ftctx* c = ftcx();
    ftrhdr(5, FMCTX);
    osiblong(1286, long(reinterpret_cast<std::uintptr_t>(c)));
    osiblong(1289, c ? long(c->cond) : 0);
    osibflush(0);
}

int ftvpoi() {
    // Row 32 is read below, so at least 33 rows are needed.
    if (!ftpsttab || ftpstrows <= 32) return 0;
    // These rows need one of the low seven bits in their first octet, the next group the high bit:
    // 0x80 in row 1 fails, in row 3 it passes.
    for (int r : {1, 2, 32})
        if (!(ftpsttab[r][0] & 0x7f)) return 0;
    for (int r : {3, 4, 5, 6, 20, 21, 22, 23})
        if (!(ftpsttab[r][0] & 0x80)) return 0;
    return 1;
}

// Also gives 0 when no context can be had, so the caller's report covers that case too. The
// context taken must go back through osirxcb, or it would stay in use.
int ftvcxd() {
    if (ositxcb()) return 0;
    conteXt* cx = osigxcb();
    std::size_t end = ftcxend();
    end = (end + alignof(conteXt) - 1) / alignof(conteXt) * alignof(conteXt);
    osirxcb(cx);
    return end == GLP->lecbsize;
}

namespace {

void start() {
    GLP->lecbfsp = &ftmfsp;
    tabitf[FTSERV] = ftitf;
    // Done on the first start only; the maximum stored below makes ftlpdu non-zero for later ones.
    if (ftlpdu == 0) {
        ftmstart();
        ftrhdr(5, FMDECTAB);
        osibflush(0);
        ftlpdu = std::max({ftlft1(), ftlft4(), ftlft5(), std::int32_t(GLP->lecbdecz)});
        ftrhdr(5, FMENV);
        for (int v : {0x8b, 0x37, 7})
            osibint(268, v);
        osibflush(0);
    }
    fstackbloc.size = FTSTACKREC;
    fstackbloc.grow = GLP->lecbcxn ? GLP->lecbcxn : 1;
    // One record is taken now and put straight on the free list, so that a pool that cannot be
    // allocated shows at start. On failure the remaining steps are skipped.
    void* r = ngetprp(&fstackbloc, 1);
    if (!r) {
        ftride = FDNOCTX;
        ftrshw(3, 0, FDNOCTX);
        ftrtyp = 1;
        return;
    }
    *static_cast<void**>(r) = fstackbloc.free;
    fstackbloc.free = r;
    ftrhdr(5, FMPOOL);
    osibflush(0);
    // If the tables need 4000 at most and 1000 is configured, ftlpdu is 4000 and the configured
    // size is raised to it.
    if (GLP->lecbdecz < ftlpdu) {
        GLP->lecbdecz = std::int16_t(ftlpdu);
        ftrhdr(5, FMDECAREA);
        osibint(269, ftlpdu);
        osibflush(0);
    }
    // A failed check is only reported; the start goes on.
    if (!ftvpoi()) {
        ftrhdr(5, FMBADPST);
        osibflush(0);
    }
    if (!ftvcxd()) {
        ftrhdr(5, FMBADCTX);
        osibflush(0);
    }
}

} // namespace

int ftspec(int code, void* rec) {
    if (code == SPINIT) {
        start();
        return 0;
    }
    if (code == SPDUMP) return 0;
    if (code < SPCODEC) return 0;
    int n = code - SPCODEC;
    if (ftprm(FPDEBUG) & FTDEBUG_WIPE) {
        ftrhdr(0, FMEXIT);
        osibint(267, n);
        osibflush(0);
    }
    auto* x = static_cast<asnreq*>(rec);
    if (n == 0) {
        ftrhdr(0, FMALLOC);
        osibflush(0);
        if (x) x->op = 1;
        return 1;
    }
    // Numbers outside this list never reach ftmspec: 505 does, 303 gets the default answer.
    bool listed = n == 101 || n == 102 || n == 103 || n == 301 || n == 302 || n == 306 ||
                  n == 308 || n == 401 || n == 402 || (n >= 504 && n <= 509);
    int r = listed ? ftmspec(code, rec) : -1;
    // A negative result from ftmspec is treated like an unlisted number: op is set to 1, if there
    // is a record, and 1 is returned.
    if (r < 0) {
        ftrhdr(0, FMDEFAULT);
        osibflush(0);
        if (x) x->op = 1;
        return 1;
    }
    return r;
}
