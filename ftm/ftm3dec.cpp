// Decoders of the bulk-data group: the bulk-data PDUs, the FADU structure
// elements, node names and document-type parameters, the discarding
// decoders used while a transfer is cancelled, and the group's exits.
#include "ftm/ftm3rec.h"
#include "ftm/ftmblk.h"
#include "gen/osibuf.h"
#include "gen/osiker.h"
#include "gen/osirep.h"

#include <algorithm>
#include <cstring>

bcb* ftb301 = nullptr;
bcb* ftb302 = nullptr;
bcb* buf_dtp = nullptr;
int ftlseq = 0;

namespace {

constexpr std::int32_t round8(std::size_t n) {
    return static_cast<std::int32_t>((n + 7) / 8 * 8);
}

// Empties the list slot an exit took its element from.
void drained(void* slot) {
    std::int32_t zero = 0;
    std::memcpy(static_cast<std::uint8_t*>(slot) - 8, &zero, sizeof zero);
}

void collectors() {
    osirelb(&ftb301);
    osirelb(&ftb302);
    osirelb(&ftb103);
}

// What follows the decoded element goes back to the head of the input queue.
void putback(bcb** in) {
    bcb* rest = *in;
    *in = nullptr;
    if (!rest) return;
    if (!ftcur) {
        osirelb(&rest);
        return;
    }
    ftpushin(ftcur, rest);
}

int refused(int node, bcb** in, void* rec) {
    ftrdec(3, node);
    if (in && *in) o_disp(*in);
    if (in) osirelb(in);
    asnabort(ft3dsm.data(), node, rec);
    collectors();
    return 0;
}

// One decode into LPDUP; the rest of the buffer is put back when asked.
int run(int node, std::size_t rec, std::int32_t need, bcb** in, bool back) {
    if (!ftmroom(need) || !in || !*in) {
        asnerror = asneOVRBOUND;
        asnindex = 0;
        ftrdec(3, node);
        if (in) osirelb(in);
        collectors();
        return 0;
    }
    std::memset(LPDUP, 0, rec);
    srdvbm(*in, nullptr, 0);
    std::int32_t len = (*in)->bufulg;
    if (asndec(ft3dsm.data(), node, LPDUP, in, len) != 0) return refused(node, in, LPDUP);
    if (back) putback(in);
    return 1;
}

// Hands the diagnostic chain over, converted when the entity asks for it.
int diagout(int node, std::size_t rec, bcb** diag) {
    *diag = ftb103;
    ftb103 = nullptr;
    if (ftparm[0] && *diag && !ftddis(diag, LPDUP + round8(rec))) {
        asnabort(ft3dsm.data(), node, LPDUP);
        osirelb(diag);
        return 0;
    }
    return 1;
}

int withdiag(int node, std::size_t rec, bcb** in, bcb** diag) {
    *diag = nullptr;
    if (!run(node, rec, round8(rec) + ftldis(), in, true)) return 0;
    return diagout(node, rec, diag);
}

// A prefix octet in front of a name.
int prefixed(bcb** b, std::uint8_t prefix) {
    return spwvbm(b, &prefix, 1) == 0;
}

} // namespace

asnreq* fte301(asnreq* x) {
    auto* e = static_cast<ftext*>(x->ref);
    osirelb(&e->direct.value);
    osirelb(&e->descriptor.value);
    if (e->indirect.present && (!ftcur || e->indirect.value != ftcur->fadu)) x->op = 1;
    bcb* v = e->value;
    if (v) {
        v->bufnxt = ftb301;
        ftb301 = v;
    }
    if (x->arg == ftlseq) drained(x->ref);
    std::memset(e, 0, sizeof *e);
    return x;
}

asnreq* fte302(asnreq* x) {
    auto* e = static_cast<ftext*>(x->ref);
    osirelb(&e->direct.value);
    osirelb(&e->descriptor.value);
    bcb* v = e->value;
    e->value = nullptr;
    osirelb(&ftb302);
    ftb302 = v;
    if (!prefixed(&ftb302, static_cast<std::uint8_t>(e->indirect.value))) {
        osirelb(&ftb302);
        x->op = 1;
    }
    return x;
}

asnreq* fte306(asnreq* x) {
    auto* e = static_cast<ftdtpelem*>(x->ref);
    std::uint8_t item[24] = {};
    item[0] = static_cast<std::uint8_t>(e->alt - 1);
    ftINTtoA(e->v[0], item + 2, 2);
    if (e->alt >= 2) ftINTtoA(e->v[1], item + 12, 4);
    if (e->alt >= 2 && e->v[1] < 0) std::memset(item + 8, 0xFF, 4);
    if (e->alt == 3) ftINTtoA(e->v[2], item + 20, 4);
    if (e->alt == 3 && e->v[2] < 0) std::memset(item + 16, 0xFF, 4);
    if (ftaelt(&buf_dtp, item, 24) != 0) x->op = 1;
    drained(x->ref);
    std::memset(e, 0, sizeof *e);
    return x;
}

asnreq* fte308(asnreq* x) {
    return x;
}

int ftdrdq(bcb** in, bcb** names) {
    *names = nullptr;
    ftlseq = FT3_NAMELIST_ELEM;
    if (!run(FT3_RDQ, sizeof(ftrdqrec), round8(sizeof(ftrdqrec)), in, true)) return 0;
    *names = ftb301;
    ftb301 = nullptr;
    return 1;
}

int ftdwrq(bcb** in, bcb** names) {
    *names = nullptr;
    ftlseq = FT3_NAMELIST_ELEM;
    if (!run(FT3_WRQ, sizeof(ftwrqrec), round8(sizeof(ftwrqrec)), in, true)) return 0;
    *names = ftb301;
    ftb301 = nullptr;
    return 1;
}

int ftddeq(bcb** in, bcb** diag) {
    return withdiag(FT3_DEQ, sizeof(ftdeqrec), in, diag);
}

int ftdteq(bcb** in) {
    return run(FT3_TEQ, sizeof(ftteqrec), round8(sizeof(ftteqrec)), in, true);
}

int ftdtes(bcb** in, bcb** diag) {
    return withdiag(FT3_TES, sizeof(fttesrec), in, diag);
}
int ftdcnq(bcb** in, bcb** diag) {
    return withdiag(FT3_CNQ, sizeof(fttesrec), in, diag);
}
int ftdcns(bcb** in, bcb** diag) {
    return withdiag(FT3_CNS, sizeof(fttesrec), in, diag);
}

int ftdndq(bcb** in, bcb** name, std::int32_t* kind) {
    *name = nullptr;
    *kind = 0;
    if (!run(FT3_NDQ, sizeof(ftndqrec), round8(sizeof(ftndqrec)), in, true)) return 0;
    auto* rec = reinterpret_cast<ftndqrec*>(LPDUP);
    if (!rec->name.present) {
        static const std::uint8_t none = 0;
        bcb* b = nullptr;
        if (nosigetb(&b, 1, 0) != 0 || !b) return refused(FT3_NDQ, nullptr, LPDUP);
        osiwrb(b, &none, 1);
        srdvbm(b, nullptr, 0);
        *name = b;
        return 1;
    }
    if (rec->name.value.alt == 1) {
        bcb* b = rec->name.value.u.str;
        rec->name.value.u.str = nullptr;
        if (!prefixed(&b, 2)) {
            osirelb(&b);
            return refused(FT3_NDQ, nullptr, LPDUP);
        }
        srdvbm(b, nullptr, 0);
        *name = b;
        *kind = 2;
        return 1;
    }
    *name = ftb302;
    ftb302 = nullptr;
    *kind = 1;
    return 1;
}

int ftdnsq(bcb** in) {
    return run(FT3_NSQ, sizeof(ftnulrec), 8, in, true);
}

int ftdxsq(bcb** in) {
    return run(FT3_XSQ, sizeof(ftnulrec), 8, in, true);
}

int ftdnnp(bcb** chain) {
    bcb* inp = *chain;
    *chain = nullptr;
    while (inp) {
        bcb* b = inp;
        inp = b->bufnxt;
        b->bufnxt = nullptr;
        if (!ftmroom(round8(sizeof(ftnname)))) {
            osirelb(&b);
            osirelb(&inp);
            asnerror = asneOVRBOUND;
            ftrdec(3, FT3_NODENAME);
            return 0;
        }
        std::memset(LPDUP, 0, sizeof(ftnname));
        srdvbm(b, nullptr, 0);
        if (asndec(ft3dsm.data(), FT3_NODENAME, LPDUP, &b, b->bufulg) != 0) {
            refused(FT3_NODENAME, &b, LPDUP);
            osirelb(&inp);
            return 0;
        }
        osirelb(&b); // octets after the name are not part of it
        auto* rec = reinterpret_cast<ftnname*>(LPDUP);
        bcb* name = nullptr;
        if (rec->alt == 1) {
            name = rec->u.str;
            rec->u.str = nullptr;
            if (!prefixed(&name, 2)) {
                osirelb(&name);
                osirelb(&inp);
                return 0;
            }
        } else {
            name = ftb302;
            ftb302 = nullptr;
        }
        srdvbm(name, nullptr, 0);
        name->bufnxt = *chain;
        *chain = name;
    }
    return 1;
}

int ftddtp(bcb** param, bcb** out, const std::uint8_t* entry) {
    *out = nullptr;
    osirelb(&buf_dtp);
    if (entry[0] != 0) {
        osirelb(param);
        return 1;
    }
    int code = entry[2];
    if (!*param) {
        bool responder = ftcur && !(ftcur->cond & FCINIT);
        if (!responder || ftcur->hdr.dumsta == TRECVER) return 1;
        if (ftbdtd(param, code) != 0) return 0;
    }
    if (code < 1 || code > 14) {
        osirelb(param);
        return 0;
    }
    int node = 0;
    switch (code) {
    case 1:
    case 2:
        node = FT3_DTP_TEXT;
        break;
    case 3:
    case 4:
        node = FT3_DTP_BINARY;
        break;
    case 10:
    case 14:
        node = FT3_DTP_INTAP;
        break;
    case 11:
    case 12:
        node = FT3_DTP_11;
        break;
    case 6:
    case 7:
        node = FT3_DTP_LIST;
        break;
    case 9:
    case 13:
        return ftbygroups(ftddta, param, out);
    default:
        // 5 and 8 have no parameter of their own.
        osirelb(param);
        return 1;
    }
    static const std::uint8_t prefix[4] = {};
    if (ftaelt(&buf_dtp, prefix, 4) != 0) {
        osirelb(param);
        return 0;
    }
    union {
        ftdtprec one;
        ftdtplist list;
    } rec;
    std::memset(&rec, 0, sizeof rec);
    srdvbm(*param, nullptr, 0);
    if (asndec(ft3dsm.data(), node, &rec, param, (*param)->bufulg) != 0) {
        ftrdec(3, node);
        if (*param) o_disp(*param);
        osirelb(param);
        asnabort(ft3dsm.data(), node, &rec);
        osirelb(&buf_dtp);
        return 0;
    }
    osirelb(param);
    if (node != FT3_DTP_LIST) {
        const std::int32_t* v = rec.one.v;
        std::int32_t first = 0, second = 0, third = 0;
        switch (code) {
        case 1:
        case 2:
            first = v[0], second = v[1], third = v[2];
            break;
        case 3:
        case 4:
            first = 4, second = v[0], third = v[1];
            break;
        case 10:
        case 14:
            first = 255, second = v[0], third = v[1];
            break;
        default:
            first = v[2], second = v[0], third = v[1];
        }
        std::uint8_t item[24] = {};
        ftINTtoA(first, item + 2, 2);
        ftINTtoA(second, item + 12, 4);
        if (second < 0) std::memset(item + 8, 0xFF, 4);
        ftINTtoA(third, item + 20, 4);
        if (third < 0) std::memset(item + 16, 0xFF, 4);
        if (ftaelt(&buf_dtp, item, 24) != 0) {
            osirelb(&buf_dtp);
            return 0;
        }
    }
    srdvbm(buf_dtp, nullptr, 0);
    *out = buf_dtp;
    buf_dtp = nullptr;
    return 1;
}

namespace {

// Checks and steps over one element of the current input buffer.
int discard(int node) {
    // Nothing is stored, but a failed decode is undone over the element's
    // record as for any other, so the record's room is cleared first.
    constexpr std::size_t room = std::max({sizeof(ftdeqrec), sizeof(ftndqrec), sizeof(ftteqrec)});
    if (!ftcur || !ftcur->dta || !ftmroom(round8(room))) {
        asnerror = asneOVRBOUND;
        ftrdec(3, node);
        return 0;
    }
    std::memset(LPDUP, 0, room);
    dsm& row = ft3dsm[static_cast<std::size_t>(node)];
    row.dsmdisp = ASN_DISCARD;
    srdvbm(ftcur->dta, nullptr, 0);
    int rc = asndec(ft3dsm.data(), node, LPDUP, &ftcur->dta, ftcur->dta->bufulg);
    row.dsmdisp = ASN_DECODE;
    if (rc != 0) {
        ftrdec(3, node);
        if (ftcur->dta) o_disp(ftcur->dta);
        osirelb(&ftcur->dta);
        asnabort(ft3dsm.data(), node, LPDUP);
        return 0;
    }
    // A PDU that shared its buffer with the next one leaves it to be
    // analysed next.
    putback(&ftcur->dta);
    if (!ftcur->fpsdu) ftlryq();
    return 1;
}

} // namespace

int ftkdeq() {
    return discard(FT3_DEQ);
}
int ftkndq() {
    return discard(FT3_NDQ);
}
int ftknsq() {
    return discard(FT3_NSQ);
}
int ftkxsq() {
    return discard(FT3_XSQ);
}
int ftkteq() {
    return discard(FT3_TEQ);
}
