// Decoders of the file-selection PDUs, of the NBS-9 parameter and of a
// lone Diagnostic list, and the internal forms of concurrency control and
// passwords.
#include "ftm/ftmsel.h"
#include "gen/osibuf.h"
#include "gen/osiker.h"
#include "gen/osirep.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::int32_t round8(std::size_t n) {
    return static_cast<std::int32_t>((n + 7) / 8 * 8);
}

dsm* d5() {
    return ft5dsm.data();
}

std::int32_t need(std::size_t rec, std::int32_t tail) {
    return round8(rec) + tail;
}

void chainfree(bcb** chain) {
    while (bcb* b = *chain) {
        *chain = b->bufnxt;
        b->bufnxt = nullptr;
        osirelb(&b);
    }
}

// The attribute set at *place decoded into the area behind the record; a
// set that does not decode undoes the record.
int takeset(int node, std::size_t rec, bcb** place, int set, ftsetout* o) {
    *o = ftsetout{};
    bcb* raw = *place;
    *place = nullptr;
    std::uint8_t* area = LPDUP + round8(rec);
    int rc = 0;
    switch (set) {
    case FT6_SELECT:
        rc = ftdsla(&raw, area, &o->names);
        break;
    case FT6_CREATE:
        rc = ftdcra(&raw, area, &o->names, &o->main, &o->ac, &o->account, &o->legal, &o->priv,
                    &o->param, &o->pa);
        break;
    case FT6_READ:
        rc = ftdraa(&raw, area, &o->names, &o->main, &o->ac, &o->dates, &o->identities, &o->account,
                    &o->legal, &o->priv, &o->param);
        break;
    default:
        rc = ftdcaa(&raw, area, &o->names, &o->main, &o->ac, &o->account, &o->legal, &o->priv);
    }
    if (!rc) asnabort(d5(), node, LPDUP);
    return rc;
}

int run(int node, std::size_t rec, std::int32_t tail, bcb** in) {
    return ftselrun(d5(), 5, node, rec, need(rec, tail), in);
}

// Charging, then diagnostics: both handed over, converted when the entity
// asks for it; a failed conversion undoes the record and releases both.
int chargediag(int node, std::size_t rec, bcb** charging, bcb** diag) {
    *charging = ftb102;
    ftb102 = nullptr;
    if (!ftseldiag(d5(), node, rec, diag)) {
        osirelb(charging);
        return 0;
    }
    if (ftparm[0] && *charging && !ftdchs(charging, LPDUP + round8(rec))) {
        asnabort(d5(), node, LPDUP);
        osirelb(charging);
        osirelb(diag);
        return 0;
    }
    return 1;
}

} // namespace

void ftsetfree(ftsetout* o) {
    for (bcb** b : {&o->names, &o->main, &o->ac, &o->dates, &o->identities, &o->account, &o->legal,
                    &o->priv, &o->param})
        chainfree(b);
}

int ftdslq(bcb** in, ftsetout* set, bcb** pwds) {
    *set = ftsetout{};
    if (!run(FT5_SLQ, sizeof(ftslqrec), ftlsla(), in)) return 0;
    if (!takeset(FT5_SLQ, sizeof(ftslqrec), &reinterpret_cast<ftslqrec*>(LPDUP)->attributes,
                 FT6_SELECT, set)) {
        osirelb(&ftb509);
        return 0;
    }
    *pwds = ftb509;
    ftb509 = nullptr;
    return 1;
}

namespace {
// A response: the diagnostics first, then the set in the same area.
int response(int node, std::size_t rec, bcb** place, int which, ftsetout* set, bcb** diag) {
    if (!ftseldiag(d5(), node, rec, diag)) return 0;
    if (!takeset(node, rec, place, which, set)) {
        chainfree(diag);
        return 0;
    }
    return 1;
}
} // namespace

int ftdsls(bcb** in, ftsetout* set, bcb** diag) {
    *set = ftsetout{};
    if (!run(FT5_SLS, sizeof(ftslsrec), std::max(ftlsla(), ftldis()), in)) return 0;
    return response(FT5_SLS, sizeof(ftslsrec), &reinterpret_cast<ftslsrec*>(LPDUP)->attributes,
                    FT6_SELECT, set, diag);
}

int ftddsq(bcb** in) {
    return run(FT5_DSQ, sizeof(ftdsqrec), 0, in);
}

int ftddss(bcb** in, bcb** charging, bcb** diag) {
    if (!run(FT5_DSS, sizeof(ftdssrec), std::max(ftldis(), ftlchs()), in)) return 0;
    return chargediag(FT5_DSS, sizeof(ftdssrec), charging, diag);
}

int ftdcrq(bcb** in, ftsetout* set, bcb** pwds) {
    *set = ftsetout{};
    if (!run(FT5_CRQ, sizeof(ftcrqrec), ftlcra(), in)) return 0;
    if (!takeset(FT5_CRQ, sizeof(ftcrqrec), &reinterpret_cast<ftcrqrec*>(LPDUP)->attributes,
                 FT6_CREATE, set)) {
        osirelb(&ftb509);
        return 0;
    }
    *pwds = ftb509;
    ftb509 = nullptr;
    return 1;
}

int ftdcrs(bcb** in, ftsetout* set, bcb** diag) {
    *set = ftsetout{};
    if (!run(FT5_CRS, sizeof(ftcrsrec), std::max(ftlcra(), ftldis()), in)) return 0;
    if (!response(FT5_CRS, sizeof(ftcrsrec), &reinterpret_cast<ftcrsrec*>(LPDUP)->attributes,
                  FT6_CREATE, set, diag))
        return 0;
    // A response names the file and its main attributes only.
    chainfree(&set->ac);
    chainfree(&set->account);
    chainfree(&set->legal);
    chainfree(&set->priv);
    return 1;
}

int ftddlq(bcb** in) {
    return run(FT5_DLQ, sizeof(ftdsqrec), 0, in);
}

int ftddls(bcb** in, bcb** charging, bcb** diag) {
    if (!run(FT5_DLS, sizeof(ftdlsrec), std::max(ftldis(), ftlchs()), in)) return 0;
    return chargediag(FT5_DLS, sizeof(ftdlsrec), charging, diag);
}

int ftdraq(bcb** in) {
    return run(FT5_RAQ, sizeof(ftraqrec), 0, in);
}

namespace {
// The attributes row of these responses takes any element: when the set is
// absent, a Diagnostic list stands in its place.
int attrresp(int node, int which, std::int32_t setsize, bcb** in, ftsetout* set, bcb** diag) {
    *set = ftsetout{};
    *diag = nullptr;
    if (!run(node, sizeof(ftrasrec), std::max(setsize, ftldis()), in)) return 0;
    auto* r = reinterpret_cast<ftrasrec*>(LPDUP);
    if (!r->attributes.present || !r->attributes.value)
        return ftseldiag(d5(), node, sizeof(ftrasrec), diag);
    std::uint8_t first = 0;
    srdvbm(r->attributes.value, nullptr, 0);
    osirdb(r->attributes.value, &first, 1);
    srdvbm(r->attributes.value, nullptr, 0);
    if (first != 0x6D)
        return response(node, sizeof(ftrasrec), &r->attributes.value, which, set, diag);
    if (!ftseldiag(d5(), node, sizeof(ftrasrec), diag)) return 0;
    bcb* list = r->attributes.value;
    r->attributes.value = nullptr;
    std::uint8_t area[16];
    bcb* more = nullptr;
    if (!ftddip(&list, area, &more)) {
        asnabort(d5(), node, LPDUP);
        chainfree(diag);
        return 0;
    }
    bcb** end = diag;
    while (*end)
        end = &(*end)->bufnxt;
    *end = more;
    return 1;
}
} // namespace

int ftdras(bcb** in, ftsetout* set, bcb** diag) {
    return attrresp(FT5_RAS, FT6_READ, ftlraa(), in, set, diag);
}

int ftdcaq(bcb** in, ftsetout* set) {
    *set = ftsetout{};
    if (!run(FT5_CAQ, sizeof(ftcaqrec), ftlcaa(), in)) return 0;
    return takeset(FT5_CAQ, sizeof(ftcaqrec), &reinterpret_cast<ftcaqrec*>(LPDUP)->attributes,
                   FT6_CHANGE, set);
}

int ftdcas(bcb** in, ftsetout* set, bcb** diag) {
    return attrresp(FT5_CAS, FT6_CHANGE, ftlcaa(), in, set, diag);
}

int ftddip(bcb** in, std::uint8_t* rec, bcb** diag) {
    std::memset(rec, 0, 16);
    std::int32_t len = 0;
    if (*in) {
        srdvbm(*in, nullptr, 0);
        lngvbm(*in, &len);
    }
    if (!*in || asndec(d5(), FT5_DIAGNOSTIC, rec, in, len) != 0) {
        ftrdec(5, FT5_DIAGNOSTIC);
        osirelb(in);
        asnabort(d5(), FT5_DIAGNOSTIC, rec);
        osirelb(&ftb103);
        return 0;
    }
    osirelb(in);
    *diag = ftb103;
    ftb103 = nullptr;
    if (ftparm[0] && *diag && !ftddis(diag, LPDUP + round8(sizeof(ftrasrec)))) {
        osirelb(diag);
        return 0;
    }
    return 1;
}

int ftddta(bcb** param, bcb** out) {
    *out = nullptr;
    ftbits<3> names{};
    std::int32_t len = 0;
    if (*param) {
        srdvbm(*param, nullptr, 0);
        lngvbm(*param, &len);
    }
    if (!*param || asndec(d5(), FT5_ANAMES, &names, param, len) != 0) {
        ftrdec(5, FT5_ANAMES);
        osirelb(param);
        return 0;
    }
    osirelb(param);
    std::uint8_t v[28] = {};
    std::memcpy(v + 4, names.data, 3);
    ftuanp(v + 4);
    if (nosigetb(out, sizeof v, 0) != 0 || !*out) return 0;
    osiwrb(*out, v, sizeof v);
    srdvbm(*out, nullptr, 0);
    return 1;
}

int ftdccp(const ftconc* cc, std::uint8_t* out9) {
    out9[0] = 8;
    for (int i = 0; i < 8; ++i) {
        // Only not-required, shared, exclusive and no-access are locks.
        if (cc->lock[i] < 0 || cc->lock[i] > 3) return 0;
        out9[1 + i] = static_cast<std::uint8_t>(cc->lock[i]);
    }
    return 1;
}

int ftdcwp(ftalt* pw, bcb** out) {
    *out = nullptr;
    std::uint8_t h[6] = {0, 0, 0, 0, static_cast<std::uint8_t>(pw->alt == 1 ? 0 : 1), 0};
    bcb* v = pw->buf;
    pw->buf = nullptr;
    std::int32_t n = 0;
    if (v) lngvbm(v, &n);
    if (n > 255) {
        osirelb(&v);
        return 0;
    }
    h[5] = static_cast<std::uint8_t>(n);
    if (!v) {
        if (nosigetb(&v, 6, 0) != 0 || !v) return 0;
        osiwrb(v, h, 6);
    } else if (spwvbm(&v, h, 6) != 0) {
        osirelb(&v);
        return 0;
    }
    srdvbm(v, nullptr, 0);
    *out = v;
    return 1;
}
