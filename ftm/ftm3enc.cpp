// Data elements of the bulk-data phase as the sender builds them: the
// framing of file contents per document type, the run-length compression of
// INTAP-1 records, the FADU structure elements and the default document-type
// parameters. Framing only puts a header in front of the caller's buffer:
// the file's octets are never copied.
#include "ftm/ftmblk.h"
#include "ftm/ftmsel.h"
#include "gen/osibuf.h"

#include <cstring>
#include <vector>

namespace {

std::int32_t lengthof(bcb* b) {
    return b ? b->bufulg : 0;
}

// A new buffer holding the octets.
int fresh(bcb** out, const std::uint8_t* o, std::int32_t n) {
    bcb* b = nullptr;
    if (nosigetb(&b, n, 0) != 0 || !b) return 1;
    osiwrb(b, o, n);
    srdvbm(b, nullptr, 0);
    *out = b;
    return 0;
}

} // namespace

int ftifcq(bcb** slot, std::uint8_t id) {
    std::int32_t n = lengthof(*slot);
    if (asnchl(id, 0, n, slot) < 0) return 1;
    srdvbm(*slot, nullptr, 0);
    (*slot)->bufpri1 = 1;
    return 0;
}

int ftcfcq(bcb** slot) {
    bcb* in = *slot;
    std::int32_t n = lengthof(in);
    if (n <= 0) return 1;
    bcb* out = nullptr;
    if (nosigetb(&out, 2 * n, 0) != 0 || !out) return 1;
    srdvbm(in, nullptr, 0);
    std::uint8_t chunk[63];
    std::uint8_t code[64 * 2];
    std::int32_t written = 0;
    for (std::int32_t left = n; left > 0;) {
        std::int32_t k = left < 63 ? left : 63;
        osirdb(in, chunk, k);
        left -= k;
        // Codes never span two chunks.
        std::int32_t w = 0;
        for (std::int32_t i = 0; i < k;) {
            std::uint8_t a = chunk[i];
            if (i + 1 < k && chunk[i + 1] == a) {
                std::int32_t j = i + 1;
                while (j < k && chunk[j] == a)
                    ++j;
                code[w++] = static_cast<std::uint8_t>(0xC0 | (j - i));
                code[w++] = a;
                i = j;
            } else {
                std::int32_t j = i + 1;
                while (j < k && !(j + 1 < k && chunk[j] == chunk[j + 1]))
                    ++j;
                code[w++] = static_cast<std::uint8_t>(j - i);
                std::memcpy(code + w, chunk + i, std::size_t(j - i));
                w += j - i;
                i = j;
            }
        }
        osiwrb(out, code, w);
        written += w;
    }
    // The buffer was sized for the worst case; only what was written counts.
    if (written < 2 * n) {
        bcb *head = nullptr, *tail = nullptr;
        srdvbm(out, nullptr, 0);
        if (osifrgb(&head, &tail, &out, written) != 0) {
            osirelb(&out);
            return 1;
        }
        osirelb(&tail);
        out = head;
    }
    srdvbm(out, nullptr, 0);
    out->bufpri1 = 2;
    osirelb(&in);
    *slot = out;
    return 0;
}

void ftbfcq(int doctype, bcb** slot, std::uint8_t flags, std::uint8_t strtype) {
    std::uint8_t id = 0;
    switch (doctype) {
    case 1:
    case 2:
    case 10:
    case 14:
        id = strtype;
        break;
    case 3:
    case 4:
        id = 0x04;
        break;
    case 6:
    case 7:
    case 8:
        id = strtype;
        if (strtype == 23 || strtype == 24) id = (flags & 0x08) ? strtype : 0x1A;
        break;
    case 9:
    case 13:
        id = ASN_PRIVATE | ASN_CONSTRUCTED | 2;
        break;
    default:
        if (*slot) srdvbm(*slot, nullptr, 0);
        return;
    }
    std::int32_t n = lengthof(*slot);
    if (asnchl(id, 0, n, slot) < 0) return;
    if (ftfcr() && (doctype == 10 || doctype == 14) &&
        (ftfcr()->compmode == 2 || ftfcr()->compmode == 3))
        ftcfcq(slot);
    srdvbm(*slot, nullptr, 0);
}

int ftbnsq(bcb** out) {
    static const std::uint8_t enter[2] = {0x41, 0x00};
    return fresh(out, enter, 2);
}

int ftbxsq(bcb** slot) {
    if (asnchl(0x42, 0, 0, slot) < 0) return 1;
    srdvbm(*slot, nullptr, 0);
    return 0;
}

int ftbdtd(bcb** out, int doctype) {
    static const std::uint8_t names[6] = {0x80, 0x04, 0x05, 0x00, 0x00, 0x00};
    static const std::uint8_t empty[2] = {0x30, 0x00};
    if (doctype == 9 || doctype == 13) return fresh(out, names, 6);
    return fresh(out, empty, 2);
}

// ---------------------------------------------------------------------------
// Bulk-data PDUs, FADU identities, node names and node descriptors.

namespace {

csm* t3() {
    return ft3_csm.data();
}

bool fadulocking() {
    return ftcur && (ftcur->fu[1] & 0x80);
}

// A ready element whose identifier octet is replaced (IMPLICIT re-tagging).
void retag(bcb* b, std::uint8_t id) {
    srdvbm(b, nullptr, 0);
    if (b && b->buffirst && b->buffirst->bufdulg > 0)
        b->buffirst->bufddptr[b->buffirst->bufdoff] = id;
}

// Takes the first octet off a buffer.
std::uint8_t kindof(bcb** b) {
    std::uint8_t k = 0;
    srdvbm(*b, nullptr, 0);
    osirdb(*b, &k, 1);
    osiremb(b, 1);
    return k;
}

int resultpdu(int top, bcb** out, std::int32_t action, int sai, bcb* diag) {
    std::int32_t ar = action;
    ftvbegin(t3());
    ftvmark(top, ASN_PRESENT);
    ftvval(top - 3, &ar);
    ftvsai(top - 2, sai);
    ftbelm(top - 1, FT3_DIAGNOSTIC_ELEM, diag, false);
    return ftvend(3, top, out);
}

} // namespace

int ftbfip(bcb** out, std::uint8_t kind, std::int32_t number, bcb* name) {
    *out = nullptr;
    if (kind == 128) {
        osirelb(&name);
        return 0;
    }
    std::int32_t v = 0;
    int alt = 0;
    if (kind <= 1) {
        alt = 37, v = kind;
    } else if (kind >= 16 && kind <= 18) {
        alt = 38, v = kind - 16;
    } else if (kind == 32 || kind == 33) {
        alt = 39, v = kind - 32;
    } else if (kind == 48 || kind == 64) {
        alt = kind == 48 ? 40 : 41;
    } else if (kind == 80) {
        alt = 42, v = number;
    } else {
        osirelb(&name);
        return 1;
    }
    ftvbegin(t3());
    ftvmark(FT3_FADU, ASN_PRESENT);
    ftvmark(FT3_FADU_CHOICE, alt);
    if (alt == 40 || alt == 41) {
        if (!name) {
            ftvfail();
        } else {
            retag(name, alt == 40 ? 0xA3 : 0xA4);
            std::uint8_t saved = 0;
            asnytTLV(t3(), alt, &saved);
            ftvtlv(alt, name);
        }
        name = nullptr;
    } else {
        ftvval(alt, &v);
    }
    osirelb(&name);
    return ftvend(3, FT3_FADU, out);
}

int ftbnnp(bcb** out, bcb* chain) {
    *out = nullptr;
    bcb* all = nullptr;
    int n = 0;
    std::int32_t pci = ftcur ? ftcur->fadu : 0;
    while (chain) {
        bcb* b = chain;
        chain = b->bufnxt;
        b->bufnxt = nullptr;
        std::uint8_t kind = kindof(&b);
        bcb* inner = nullptr;
        int rc = 0;
        if (kind == 2) {
            rc = asnchl(ASN_CONTEXT | 0, 0, b ? b->bufulg : 0, &b) < 0;
            inner = b;
        } else {
            rc = CExt(0, nullptr, 1, kind, 0, nullptr, 1, b, nullptr, nullptr, &inner);
        }
        bcb* ext = nullptr;
        if (rc == 0)
            rc = CExt(0, nullptr, 1, pci, 0, nullptr, 1, inner, nullptr, nullptr, &ext);
        else
            osirelb(&inner);
        if (rc != 0) {
            osirelb(&all);
            osirelb(&chain);
            return 1;
        }
        osiasmb(&all, &all, &ext);
        ++n;
    }
    if (n == 1) {
        *out = all;
        return 0;
    }
    if (n == 0) {
        static const std::uint8_t empty[2] = {0x30, 0x00};
        return fresh(out, empty, 2);
    }
    return CSeq_Ext(all, out);
}

int ftbndq(bcb** slot, std::int32_t arc, std::uint8_t exists, int kind) {
    bcb* name = *slot;
    *slot = nullptr;
    std::int32_t a = arc;
    std::uint8_t e = exists;
    ftvbegin(t3());
    ftvmark(FT3_NDQ, ASN_PRESENT);
    if (kind == 0) {
        osirelb(&name);
        ftvmark(FT3_ND_NAME, 0);
    } else if (kind == 2) {
        ftvmark(FT3_ND_NAME, FT3_NAME_STRING);
        ftvbuf(FT3_NAME_STRING, &name);
    } else {
        bcb* ext = nullptr;
        if (CExt(0, nullptr, 1, kind, 0, nullptr, 1, name, nullptr, nullptr, &ext) != 0) {
            ftvfail();
        } else {
            std::uint8_t saved = 0;
            asnytTLV(t3(), FT3_NAME_EXT, &saved);
            ftvmark(FT3_ND_NAME, FT3_NAME_EXT);
            ftvtlv(FT3_NAME_EXT, ext);
        }
    }
    ftvval(15, &a);
    ftvval(16, &e);
    int rc = ftvend(3, FT3_NDQ, slot);
    return rc;
}

int ftbrdq(bcb** out, bcb* fadu, std::int32_t access, std::int32_t lock, std::int32_t level) {
    std::int32_t ac = access, lk = lock, lv = level;
    std::uint8_t saved = 0;
    ftvbegin(t3());
    ftvmark(FT3_RDQ, ASN_PRESENT);
    asnytTLV(t3(), 66, &saved);
    ftvtlv(66, fadu);
    ftvmark(67, ASN_PRESENT);
    ftvval(46, &ac);
    ftvval(47, access == 3 && level ? &lv : nullptr);
    ftvval(68, fadulocking() ? &lk : nullptr);
    return ftvend(3, FT3_RDQ, out);
}

int ftbwrq(bcb** out, std::int32_t operation, bcb* fadu, std::int32_t lock) {
    std::int32_t op = operation, lk = lock;
    std::uint8_t saved = 0;
    ftvbegin(t3());
    ftvmark(FT3_WRQ, ASN_PRESENT);
    ftvval(70, &op);
    asnytTLV(t3(), 71, &saved);
    ftvtlv(71, fadu);
    ftvval(72, fadulocking() ? &lk : nullptr);
    return ftvend(3, FT3_WRQ, out);
}

int ftbdeq(bcb** out, std::int32_t action, bcb* diag) {
    std::int32_t ar = action;
    ftvbegin(t3());
    ftvmark(FT3_DEQ, ASN_PRESENT);
    ftvval(74, &ar);
    ftbelm(75, FT3_DIAGNOSTIC_ELEM, diag, false);
    return ftvend(3, FT3_DEQ, out);
}

int ftbteq(bcb** out, int sai) {
    ftvbegin(t3());
    ftvmark(FT3_TEQ, ASN_PRESENT);
    ftvsai(77, sai);
    return ftvend(3, FT3_TEQ, out);
}

int ftbtes(bcb** out, std::int32_t action, int sai, bcb* diag) {
    return resultpdu(FT3_TES, out, action, sai, diag);
}
int ftbcnq(bcb** out, std::int32_t action, int sai, bcb* diag) {
    return resultpdu(FT3_CNQ, out, action, sai, diag);
}
int ftbcns(bcb** out, std::int32_t action, int sai, bcb* diag) {
    return resultpdu(FT3_CNS, out, action, sai, diag);
}

// ---------------------------------------------------------------------------
// Document-type parameter.

namespace {

struct dtprecord {
    std::uint8_t selector;
    std::int32_t first;  // signed 16 bits
    std::int64_t second; // 0 absent
    std::int32_t third;
};

std::int64_t be(const std::uint8_t* p, int n) {
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i)
        v = v << 8 | p[i];
    return static_cast<std::int64_t>(v);
}

dtprecord readrec(const std::uint8_t* r) {
    dtprecord d;
    d.selector = r[0];
    d.first = static_cast<std::int16_t>(be(r + 2, 2));
    d.second = be(r + 8, 8);
    d.third = static_cast<std::int32_t>(be(r + 20, 4));
    return d;
}

// One NBS-6/NBS-7 list element, encoded by itself.
int dtpelement(const dtprecord& d, bcb** out) {
    std::int32_t v[3] = {d.first, static_cast<std::int32_t>(d.second), d.third};
    static const int alt[3] = {136, 137, 138};
    ftvbegin(t3());
    ftvmark(FT3_DTP_ELEM, alt[d.selector]);
    ftvmark(alt[d.selector], ASN_PRESENT);
    if (d.selector == 0) {
        ftvval(125, &v[0]);
    } else if (d.selector == 1) {
        ftvmark(129, ASN_PRESENT);
        ftvval(127, &v[0]);
        ftvval(128, &v[1]);
    } else {
        ftvmark(134, ASN_PRESENT);
        ftvval(131, &v[0]);
        ftvval(132, &v[1]);
        ftvval(133, &v[2]);
    }
    return ftvend(3, FT3_DTP_ELEM, out);
}

} // namespace

int ftbygroups(int (*coder)(bcb**, bcb**), bcb** a, bcb** b) {
    if (!ftcur) return coder(a, b);
    // The file-selection coders read the attribute groups from their own
    // view of the association: show them those of the bulk-data one.
    ftasv* saved = ftacx;
    ftasv view = ftselcur();
    view.atg = ftcur->atg;
    ftacx = &view;
    int rc = coder(a, b);
    ftacx = saved;
    return rc;
}

int ftbdtp(bcb** out, bcb** param, int doctype) {
    *out = nullptr;
    if (doctype == 9 || doctype == 13) {
        // The attribute names follow the 4-octet header; without them
        // there is no parameter, as for a record missing in the others.
        std::uint8_t head[4];
        if (!*param) return 0;
        srdvbm(*param, nullptr, 0);
        if ((*param)->bufulg < 7) {
            osirelb(param);
            return 0;
        }
        osirdb(*param, head, 4);
        return ftbygroups(ftbanp, out, param);
    }
    std::vector<dtprecord> recs;
    if (*param) {
        srdvbm(*param, nullptr, 0);
        std::int32_t n = (*param)->bufulg;
        std::uint8_t r[24];
        if (n >= 4) {
            osirdb(*param, r, 4);
            for (n -= 4; n >= 24; n -= 24) {
                osirdb(*param, r, 24);
                recs.push_back(readrec(r));
            }
        }
    }
    osirelb(param);
    if (recs.empty() && doctype != 6 && doctype != 7) return 0;
    std::int32_t v[3] = {};
    auto second = [&](int node) {
        if (recs[0].second) {
            v[1] = static_cast<std::int32_t>(recs[0].second);
            ftvval(node, &v[1]);
        } else {
            ftvval(node, nullptr);
        }
    };
    switch (doctype) {
    case 1:
    case 2:
        v[0] = recs[0].first;
        v[2] = recs[0].third;
        ftvbegin(t3());
        ftvmark(FT3_DTP_TEXT, ASN_PRESENT);
        ftvval(112, &v[0]);
        second(113);
        ftvval(114, &v[2]);
        return ftvend(3, FT3_DTP_TEXT, out);
    case 3:
    case 4:
        v[2] = recs[0].third;
        ftvbegin(t3());
        ftvmark(FT3_DTP_BINARY, ASN_PRESENT);
        second(117);
        ftvval(118, &v[2]);
        return ftvend(3, FT3_DTP_BINARY, out);
    case 11:
    case 12:
        v[0] = recs[0].first;
        v[2] = recs[0].third;
        ftvbegin(t3());
        ftvmark(FT3_DTP_11, ASN_PRESENT);
        second(121);
        ftvval(122, &v[2]);
        ftvval(123, &v[0]);
        return ftvend(3, FT3_DTP_11, out);
    case 10:
    case 14:
        v[2] = recs[0].third;
        ftvbegin(t3());
        ftvmark(FT3_DTP_INTAP, ASN_PRESENT);
        second(158);
        ftvval(159, &v[2]);
        return ftvend(3, FT3_DTP_INTAP, out);
    case 6:
    case 7: {
        bcb* elems = nullptr;
        for (const dtprecord& d : recs) {
            if (d.selector > 2) continue;
            bcb* e = nullptr;
            if (dtpelement(d, &e) != 0) {
                osirelb(&elems);
                return 1;
            }
            osiasmb(&elems, &elems, &e);
        }
        ftvbegin(t3());
        ftvmark(FT3_DTP_LIST, ASN_PRESENT);
        std::uint8_t saved = 0;
        asnytTLV(t3(), 140, &saved);
        ftvtlv(140, nullptr);
        if (elems) ftvtlv(140, elems);
        return ftvend(3, FT3_DTP_LIST, out);
    }
    default:
        return 0;
    }
}
