// Decoders of the file-open-regime and grouping PDUs, the exits of the
// contents type (401, 402) and of access passwords (509), and the node-name
// exit of this group's FADU identities.
#include "ftm/ftmblk.h"
#include "ftm/ftmsel.h"
#include "gen/osibuf.h"
#include "gen/osiker.h"
#include "gen/osirep.h"

#include <algorithm>
#include <cstring>

bcb* ftb402 = nullptr;
bcb* ftb509 = nullptr;

namespace {

// Node names of the FADU identity being decoded, last received first, and
// the name-list element row whose exit empties its list.
bcb* names = nullptr;
int ftlseq = 0;

// Set by an exit that met a value longer than its internal form can count:
// the decode then fails as a value too long, not as a failed exit.
bool toolong = false;

constexpr std::int32_t round8(std::size_t n) {
    return static_cast<std::int32_t>((n + 7) / 8 * 8);
}

void append(bcb** chain, bcb* b) {
    while (*chain)
        chain = &(*chain)->bufnxt;
    *chain = b;
}

void emptied(void* slot) {
    std::int32_t zero = 0;
    std::memcpy(static_cast<std::uint8_t*>(slot) - 8, &zero, sizeof zero);
}

void dropall() {
    osirelb(&ftb102);
    osirelb(&ftb103);
    osirelb(&ftb402);
    osirelb(&ftb509);
    osirelb(&names);
}

} // namespace

int ftselrun(dsm* table, int group, int node, std::size_t rec, std::int32_t need, bcb** in) {
    toolong = false;
    std::int32_t len = 0;
    if (!ftmroom(need) || !in || !*in) {
        asnerror = asneOVRBOUND;
        asnindex = 0;
        ftrdec(group, node);
        osirelb(in);
        dropall();
        return 0;
    }
    std::memset(LPDUP, 0, rec);
    srdvbm(*in, nullptr, 0);
    lngvbm(*in, &len);
    if (asndec(table, node, LPDUP, in, len) == 0) {
        // What follows the PDU is analysed next: by the view the caller
        // holds, else by the machine's association it came from.
        ftasv* to = ftacx ? ftacx : ftcur;
        if (*in && to) {
            (*in)->bufnxt = to->fpsdu;
            to->fpsdu = *in;
            if (!to->lpsdu) to->lpsdu = *in;
            *in = nullptr;
        }
        return 1;
    }
    if (toolong) asnerror = asneMAX_IMPL;
    ftrdec(group, node);
    osirelb(in);
    asnabort(table, node, LPDUP);
    dropall();
    return 0;
}

// The diagnostics handed over, converted when the entity asks for it; 0
// when the conversion fails, the record then undone.
int ftseldiag(dsm* table, int node, std::size_t rec, bcb** diag) {
    *diag = ftb103;
    ftb103 = nullptr;
    if (ftparm[0] && *diag && !ftddis(diag, LPDUP + round8(rec))) {
        asnabort(table, node, LPDUP);
        osirelb(diag);
        return 0;
    }
    return 1;
}

asnreq* fte401(asnreq* x) {
    bcb* oid = nullptr;
    std::memcpy(&oid, x->ref, sizeof oid);
    if (!oid) return x;
    bcb* none = nullptr;
    std::memcpy(x->ref, &none, sizeof none);
    ftdosb(oid);
    osirelb(&oid);
    int pos = 0, dt = 0;
    const auto* counted = reinterpret_cast<const std::uint8_t*>(temp);
    if (ftgdti(&pos, counted) && pos && ftgcti(0, pos, &dt)) {
        ftasv& a = ftselcur();
        a.sctn[2] = static_cast<std::uint8_t>(dt);
        a.sctn[0] = a.sctn[1] = 0;
    } else {
        x->op = 1; // a document type the entity does not know
    }
    return x;
}

asnreq* fte402(asnreq* x) {
    bcb* b = nullptr;
    std::memcpy(&b, x->ref, sizeof b);
    if (b) append(&ftb402, b);
    bcb* none = nullptr;
    std::memcpy(x->ref, &none, sizeof none);
    return x;
}

asnreq* fte509(asnreq* x) {
    auto* p = static_cast<ftpwds*>(x->ref);
    for (ftalt& pw : p->pw) {
        bcb* v = nullptr;
        std::int32_t n = 0;
        if (pw.buf) lngvbm(pw.buf, &n);
        if (!ftdcwp(&pw, &v)) {
            toolong = toolong || n > 255;
            x->op = 1;
            continue;
        }
        append(&ftb509, v);
    }
    // Passwords are accepted only where the security group was negotiated.
    if (!(ftselcur().atg & FTAG_SECURITY)) x->op = 1;
    if (x->op) osirelb(&ftb509);
    return x;
}

namespace {

// A node name of a FADU identity: its value, checked to belong to the
// FADU presentation context.
asnreq* nodename(asnreq* x) {
    auto* e = static_cast<ftext*>(x->ref);
    osirelb(&e->direct.value);
    osirelb(&e->descriptor.value);
    if (e->indirect.present && e->indirect.value != ftselcur().fadu) x->op = 1;
    bcb* v = e->value;
    e->value = nullptr;
    if (v) {
        v->bufnxt = names;
        names = v;
    }
    std::memset(e, 0, sizeof *e);
    if (x->arg == ftlseq) emptied(e);
    return x;
}

} // namespace

int ftselspec(int exit, asnreq* x) {
    switch (exit) {
    case 401:
        fte401(x);
        break;
    case 402:
        fte402(x);
        break;
    case 509:
        fte509(x);
        break;
    case 301:
        // The bulk-data group's tables have a node-name exit of their own.
        if (asndsm != ft4dsm.data()) return -1;
        nodename(x);
        break;
    default:
        return ftselspec6(exit, x);
    }
    return x->op;
}

namespace {

dsm* d4() {
    return ft4dsm.data();
}

std::int32_t need(std::size_t rec, std::int32_t tail) {
    return round8(rec) + tail;
}

int plain(int node, std::size_t rec, bcb** in) {
    return ftselrun(d4(), 4, node, rec, need(rec, 0), in);
}

int withdiag(int node, std::size_t rec, bcb** in, bcb** diag) {
    if (!ftselrun(d4(), 4, node, rec, need(rec, ftldis()), in)) return 0;
    return ftseldiag(d4(), node, rec, diag);
}

int withnames(int node, std::size_t rec, std::int32_t tail, bcb** in, bcb** out) {
    ftlseq = FT4_NAMELIST_ELEM;
    int rc = ftselrun(d4(), 4, node, rec, need(rec, tail), in);
    ftlseq = 0;
    if (!rc) return 0;
    *out = names;
    names = nullptr;
    return 1;
}

} // namespace

int ftdopq(bcb** in, bcb** param) {
    if (!plain(FT4_OPQ, sizeof(ftopqrec), in)) return 0;
    *param = ftb402;
    ftb402 = nullptr;
    return 1;
}

int ftdops(bcb** in, bcb** diag, bcb** param) {
    if (!ftselrun(d4(), 4, FT4_OPS, sizeof(ftopsrec), need(sizeof(ftopsrec), ftldis()), in))
        return 0;
    *param = ftb402;
    ftb402 = nullptr;
    if (!ftseldiag(d4(), FT4_OPS, sizeof(ftopsrec), diag)) {
        osirelb(param);
        return 0;
    }
    return 1;
}

int ftdclq(bcb** in, bcb** diag) {
    return withdiag(FT4_CLQ, sizeof(ftclqrec), in, diag);
}

int ftdcls(bcb** in, bcb** diag) {
    return withdiag(FT4_CLS, sizeof(ftclqrec), in, diag);
}

int ftdbgq(bcb** in) {
    return plain(FT4_BGQ, sizeof(ftbgqrec), in);
}

int ftdbgs(bcb** in) {
    return plain(FT4_BGS, sizeof(ftgrprec), in);
}

int ftdegq(bcb** in) {
    return plain(FT4_EGQ, sizeof(ftgrprec), in);
}

int ftdegs(bcb** in) {
    return plain(FT4_EGS, sizeof(ftgrprec), in);
}

int ftdrcq(bcb** in, bcb** pwds) {
    if (!plain(FT4_RCQ, sizeof(ftrcqrec), in)) return 0;
    *pwds = ftb509;
    ftb509 = nullptr;
    return 1;
}

int ftdrcs(bcb** in, bcb** param, bcb** diag) {
    if (!ftselrun(d4(), 4, FT4_RCS, sizeof(ftrcsrec), need(sizeof(ftrcsrec), ftldis()), in))
        return 0;
    *param = ftb402;
    ftb402 = nullptr;
    if (!ftseldiag(d4(), FT4_RCS, sizeof(ftrcsrec), diag)) {
        osirelb(param);
        return 0;
    }
    return 1;
}

int ftdlcq(bcb** in, bcb** out) {
    return withnames(FT4_LCQ, sizeof(ftlcqrec), 0, in, out);
}

int ftdlcs(bcb** in, bcb** out, bcb** diag) {
    if (!withnames(FT4_LCS, sizeof(ftlcsrec), ftldis(), in, out)) return 0;
    if (!ftseldiag(d4(), FT4_LCS, sizeof(ftlcsrec), diag)) {
        osirelb(out);
        return 0;
    }
    return 1;
}

int ftdrsq(bcb** in, bcb** out) {
    return withnames(FT4_RSQ, sizeof(ftrsqrec), 0, in, out);
}

int ftdrss(bcb** in, std::uint8_t* action, bcb** diag) {
    if (!withdiag(FT4_RSS, sizeof(ftrssrec), in, diag)) return 0;
    *action = static_cast<std::uint8_t>(reinterpret_cast<const ftrssrec*>(LPDUP)->action_result);
    return 1;
}

void ftselstart() {
    ft4dsc(nullptr);
    ft5dsc(nullptr);
    ft6dsc(nullptr);
    fteft4(nullptr);
    fteft5(nullptr);
    fteft6(nullptr);
    std::int32_t need = std::max(ftlft4(), ftlft5());
    if (GLP && GLP->lecbdecz < need) GLP->lecbdecz = static_cast<std::int16_t>(need);
}
