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

// The raw attribute set of the record, taken over by the caller.
void takeset(bcb** place, bcb** attrs) {
    *attrs = *place;
    *place = nullptr;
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

int ftdslq(bcb** in, bcb** attrs, bcb** pwds) {
    if (!run(FT5_SLQ, sizeof(ftslqrec), 0, in)) return 0;
    takeset(&reinterpret_cast<ftslqrec*>(LPDUP)->attributes, attrs);
    *pwds = ftb509;
    ftb509 = nullptr;
    return 1;
}

int ftdsls(bcb** in, bcb** attrs, bcb** diag) {
    if (!run(FT5_SLS, sizeof(ftslsrec), ftldis(), in)) return 0;
    takeset(&reinterpret_cast<ftslsrec*>(LPDUP)->attributes, attrs);
    if (!ftseldiag(d5(), FT5_SLS, sizeof(ftslsrec), diag)) {
        osirelb(attrs);
        return 0;
    }
    return 1;
}

int ftddsq(bcb** in) {
    return run(FT5_DSQ, sizeof(ftdsqrec), 0, in);
}

int ftddss(bcb** in, bcb** charging, bcb** diag) {
    if (!run(FT5_DSS, sizeof(ftdssrec), std::max(ftldis(), ftlchs()), in)) return 0;
    return chargediag(FT5_DSS, sizeof(ftdssrec), charging, diag);
}

int ftdcrq(bcb** in, bcb** attrs, bcb** pwds) {
    if (!run(FT5_CRQ, sizeof(ftcrqrec), 0, in)) return 0;
    takeset(&reinterpret_cast<ftcrqrec*>(LPDUP)->attributes, attrs);
    *pwds = ftb509;
    ftb509 = nullptr;
    return 1;
}

int ftdcrs(bcb** in, bcb** attrs, bcb** diag) {
    if (!run(FT5_CRS, sizeof(ftcrsrec), ftldis(), in)) return 0;
    takeset(&reinterpret_cast<ftcrsrec*>(LPDUP)->attributes, attrs);
    if (!ftseldiag(d5(), FT5_CRS, sizeof(ftcrsrec), diag)) {
        osirelb(attrs);
        return 0;
    }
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
int attrresp(int node, bcb** in, bcb** attrs, bcb** diag) {
    *attrs = *diag = nullptr;
    if (!run(node, sizeof(ftrasrec), ftldis(), in)) return 0;
    auto* r = reinterpret_cast<ftrasrec*>(LPDUP);
    if (!ftseldiag(d5(), node, sizeof(ftrasrec), diag)) return 0;
    if (!r->attributes.present || !r->attributes.value) return 1;
    std::uint8_t first = 0;
    srdvbm(r->attributes.value, nullptr, 0);
    osirdb(r->attributes.value, &first, 1);
    srdvbm(r->attributes.value, nullptr, 0);
    if (first != 0x6D) {
        takeset(&r->attributes.value, attrs);
        return 1;
    }
    bcb* list = r->attributes.value;
    r->attributes.value = nullptr;
    std::uint8_t area[16];
    bcb* more = nullptr;
    if (!ftddip(&list, area, &more)) {
        asnabort(d5(), node, LPDUP);
        osirelb(diag);
        return 0;
    }
    if (*diag) {
        bcb** end = diag;
        while (*end)
            end = &(*end)->bufnxt;
        *end = more;
    } else {
        *diag = more;
    }
    return 1;
}
} // namespace

int ftdras(bcb** in, bcb** attrs, bcb** diag) {
    return attrresp(FT5_RAS, in, attrs, diag);
}

int ftdcaq(bcb** in, bcb** attrs) {
    if (!run(FT5_CAQ, sizeof(ftcaqrec), 0, in)) return 0;
    takeset(&reinterpret_cast<ftcaqrec*>(LPDUP)->attributes, attrs);
    return 1;
}

int ftdcas(bcb** in, bcb** attrs, bcb** diag) {
    return attrresp(FT5_CAS, in, attrs, diag);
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
