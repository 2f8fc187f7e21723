// Constructed contents: segmented strings, SEQUENCE and SET (strict and
// permissive), explicit tags, SEQUENCE OF and SET OF in every table mode;
// and the undoing of a decode.
#include "gea/geadec.h"

#include "gen/osibuf.h"

#include <cstring>

namespace {

void trace(const char* text) {
    if (!asntraceon()) return;
    asntrput(text);
}

void traceline(const char* text) {
    if (!asntraceon()) return;
    asntrput(text);
    asntrflush();
}

int fail(int code) {
    asnerror = code;
    return 1;
}

// Segments of a constructed string, appended to the row's value.
int dcstring(int r, bool indefinite, std::int32_t end, int tagnum) {
    std::uint8_t ef = 0;
    for (;;) {
        if (asngtnext_head(&ef, indefinite, end)) return 1;
        if (ef) return 0;
        if (asndcr_str(r, end, tagnum)) return 1;
    }
}

int dcsequence(int r, bool indefinite, std::int32_t end) {
    std::uint8_t ef = 0;
    if (asngtnext_head(&ef, indefinite, end)) return 1;
    for (std::uint32_t c = asndsm[r].dsmson; c; c = asndsm[c].dsmnext) {
        int ci = static_cast<int>(c);
        int rc = ef ? 2 : asndcline(ci, end);
        if (rc == 1) return 1;
        if (rc == 0) {
            asnsetpresence(ci, 1);
            if (asngtnext_head(&ef, indefinite, end)) return 1;
            continue;
        }
        if (asndsm[c].dsmdflt) trace("/..");
        if (asnabsent(ci)) return 1;
        if (asndsm[c].dsmdflt) trace("../ ");
    }
    if (ef) return 0;
    // An element no component took: in indefinite contents the end of
    // contents is missing where it must stand.
    return fail(indefinite ? asneWGEOC : asneWGCOMPON);
}

int dcsequence_perm(int r, bool indefinite, std::int32_t end) {
    std::uint8_t ef = 0;
    if (asngtnext_head(&ef, indefinite, end)) return 1;
    std::uint32_t c = asndsm[r].dsmson;
    while (c) {
        int ci = static_cast<int>(c);
        int rc = ef ? 2 : asndcline(ci, end);
        if (rc == 1) return 1;
        if (rc == 0) {
            asnsetpresence(ci, 1);
            if (asngtnext_head(&ef, indefinite, end)) return 1;
            c = asndsm[c].dsmnext;
            continue;
        }
        if (ef || (!indefinite && asnindex >= end)) {
            for (; c; c = asndsm[c].dsmnext) {
                trace("/..");
                if (asnabsent(static_cast<int>(c))) return 1;
            }
            break;
        }
        // Look further on for the component that takes this element.
        std::uint32_t found = 0;
        for (std::uint32_t f = asndsm[c].dsmnext; f; f = asndsm[f].dsmnext) {
            int frc = asndcline(static_cast<int>(f), end);
            if (frc == 1) return 1;
            if (frc == 0) {
                found = f;
                break;
            }
            if (!asndsm[f].dsmopt) break;
        }
        if (found) {
            for (; c != found; c = asndsm[c].dsmnext) {
                trace("/..");
                if (asnabsent(static_cast<int>(c))) return 1;
            }
            asnsetpresence(static_cast<int>(found), 1);
            if (asngtnext_head(&ef, indefinite, end)) return 1;
            c = asndsm[found].dsmnext;
            continue;
        }
        trace(" =UNKNOWN= ... SKIPPED >>");
        if (asndcskip(end) || asngtnext_head(&ef, indefinite, end)) return 1;
    }
    while (!ef) {
        trace(" =UNKNOWN= ... SKIPPED >>");
        if (asndcskip(end) || asngtnext_head(&ef, indefinite, end)) return 1;
    }
    return 0;
}

int dcset(int r, bool indefinite, std::int32_t end, bool permissive) {
    for (std::uint32_t c = asndsm[r].dsmson; c; c = asndsm[c].dsmnext)
        asndsm[c].dsmseen = 0;
    std::uint8_t ef = 0;
    if (asngtnext_head(&ef, indefinite, end)) return 1;
    while (!ef) {
        bool taken = false;
        for (std::uint32_t c = asndsm[r].dsmson; c; c = asndsm[c].dsmnext) {
            if (asndsm[c].dsmseen) continue;
            int rc = asndcline(static_cast<int>(c), end);
            if (rc == 1) return 1;
            if (rc == 0) {
                asnsetpresence(static_cast<int>(c), 1);
                taken = true;
                break;
            }
        }
        if (!taken) {
            if (!permissive) return fail(asneWGCOMPON);
            trace(" =UNKNOWN= ... SKIPPED >>");
            for (std::uint32_t c = asndsm[r].dsmson; c; c = asndsm[c].dsmnext)
                if (asndsm[c].dsmhlen && !HeadNotMatch(&asndsm[c])) return fail(asneWGCOMPON);
            if (asndcskip(end)) return 1;
        }
        if (asngtnext_head(&ef, indefinite, end)) return 1;
    }
    for (std::uint32_t c = asndsm[r].dsmson; c; c = asndsm[c].dsmnext)
        if (!asndsm[c].dsmseen && asnabsent(static_cast<int>(c))) return 1;
    return 0;
}

int dcexplicit(int r, bool indefinite, std::int32_t end) {
    std::uint8_t ef = 0;
    if (asngtnext_head(&ef, indefinite, end)) return 1;
    if (ef) return fail(asneMISCOMPON);
    if (!indefinite) asnlany = true;
    int rc = asndcline(static_cast<int>(asndsm[r].dsmson), end);
    asnlany = false;
    if (rc == 2) return fail(asneWGHEAD);
    if (rc) return 1;
    if (asngtnext_head(&ef, indefinite, end)) return 1;
    return ef ? 0 : fail(asneWGCOMPON);
}

// The element row of a SEQUENCE OF: a type-11 element row stands for the
// row it refers to.
int elementrow(int r) {
    std::uint32_t s = asndsm[r].dsmson;
    if (s && asndsm[s].dsmtype == ASN_REF && asndsm[s].dsmson)
        return static_cast<int>(asndsm[s].dsmson);
    return static_cast<int>(s);
}

int dcsetof_area(int r, bool indefinite, std::int32_t end) {
    dsm& d = asndsm[r];
    std::uint8_t* base = asnptr;
    std::uint8_t ef = 0;
    if (asngtnext_head(&ef, indefinite, end)) return 1;
    if (!d.dsmson) return ef ? 0 : fail(asneWGCOMPON);
    int elem = elementrow(r);
    const dsm& son = asndsm[d.dsmson];
    bool lany = false;
    void** link = reinterpret_cast<void**>(asnvslot(r));
    int rc = 0;
    while (!ef) {
        void* rec = asnmk_son_of_line(&d, base, link);
        if (!rec) {
            rc = fail(asneWGALLOC);
            break;
        }
        link = static_cast<void**>(rec);
        asnptr = static_cast<std::uint8_t*>(rec);
        if (son.dsmtype == ASN_REF) asnptr += static_cast<std::int32_t>(son.dsmcoff);
        if (son.dsmtype == ASN_RETAG) {
            asnlany = true;
            lany = true;
        }
        int erc = asndcline(elem, end);
        if (erc) {
            rc = erc == 2 ? fail(asneWGHEAD) : 1;
            break;
        }
        if (asngtnext_head(&ef, indefinite, end)) {
            rc = 1;
            break;
        }
    }
    asnptr = base;
    if (lany) asnlany = false;
    return rc;
}

int dcsetof_pointer(int r, bool indefinite, std::int32_t end) {
    dsm& d = asndsm[r];
    std::int32_t start = asnindex;
    bcb** slot = reinterpret_cast<bcb**>(asnvslot(r));
    std::int32_t stop = end;
    if (!indefinite) {
        if (!d.dsmson && asnindex == end) return fail(asneWGCOMPON);
    } else {
        std::uint8_t ef = 0;
        if (asngtnext_head(&ef, true, end)) return 1;
        if (!d.dsmson && !ef) return fail(asneWGCOMPON);
        while (!ef)
            if (asndcskip(end) || asngtnext_head(&ef, true, end)) return 1;
        stop = asnindex - 2;
        if (asnseekto(start)) return 1;
    }
    trace("../ <<");
    bcb* b = nullptr;
    if (asncut_buf(stop, &d, &b)) return 1;
    if (asntraceon()) asntrflush();
    if (b) {
        if (!*slot) {
            *slot = b;
        } else if (memProv->assemble(slot, &b) != 0) {
            return fail(asneMEMORY);
        }
    }
    return indefinite ? asnskipto(stop + 2) : 0;
}

int dcsetof_exit(int r, bool indefinite, std::int32_t end) {
    dsm& d = asndsm[r];
    std::uint8_t ef = 0;
    if (asngtnext_head(&ef, indefinite, end)) return 1;
    if (!d.dsmson) return ef ? 0 : fail(asneWGCOMPON);
    int elem = elementrow(r);
    const dsm& son = asndsm[d.dsmson];
    std::int32_t savedexit = asndsm[elem].dsmexit;
    bool lend = son.dsmtype == ASN_REF && son.dsmexit;
    if (lend) asndsm[elem].dsmexit = son.dsmexit;
    int rc = 0;
    while (!ef) {
        int erc = asndcline(elem, end);
        if (erc) {
            rc = erc == 2 ? fail(asneWGHEAD) : 1;
            break;
        }
        if (asngtnext_head(&ef, indefinite, end)) {
            rc = 1;
            break;
        }
    }
    if (lend) asndsm[elem].dsmexit = savedexit;
    return rc;
}

} // namespace

int asngtnext_head(std::uint8_t* endflag, bool indefinite, std::int32_t end) {
    if (*endflag) return 0;
    if (asnindex >= end) {
        if (indefinite) return fail(asneMISEOC);
        *endflag = 1;
        asnhead[0] = 0;
        asnhleng = 1;
        asnform = 0;
        return 0;
    }
    if (asndchead(end)) return 1;
    if (!asniseoc()) return 0;
    if (!indefinite) return fail(asneWGEOC);
    *endflag = 1;
    std::uint8_t o = 0;
    if (asngtbyte(&o, end)) return 1;
    if (o != 0) return fail(asneWGLEOC_LENG);
    if (asntraceon()) asntrput("(0)-");
    return 0;
}

int asndcr_str(int r, std::int32_t end, int tagnum) {
    if (asnhleng != 1 || asnhead[0] != tagnum) return fail(asneWGSSUBSTRING);
    std::int32_t len = 0;
    if (asndlength(asnform, &len, end)) return 1;
    bool indefinite = len == ASN_INDEFINITE;
    std::int32_t send = end;
    if (!indefinite) {
        if (len > end - asnindex) return fail(asneWGLSUBLENG);
        send = asnindex + len;
    }
    if (!asnform) {
        int rc = asndcprim_content(r, send);
        if (asntraceon()) asntrflush();
        return rc;
    }
    // The peer decides how deep segments nest; the stack does not follow it
    // beyond a few levels.
    if (asnsegdepth >= ASN_MAX_SEGDEPTH) return fail(asneWGSSUBSTRING);
    ++asnsegdepth;
    ++asnlevel;
    if (asntraceon()) asntrflush();
    int rc = dcstring(r, indefinite, send, tagnum);
    --asnlevel;
    --asnsegdepth;
    return rc;
}

int asndcconst_content(int r, bool indefinite, std::int32_t end) {
    asnlany = false;
    switch (asndsm[r].dsmtype) {
    case ASN_OCTETS:
    case ASN_OCTETS_BUF:
    case ASN_BITS:
    case ASN_BITS_BUF: {
        bool bits = asndsm[r].dsmtype == ASN_BITS || asndsm[r].dsmtype == ASN_BITS_BUF;
        traceline(bits ? " =BITSTRING=" : " =OCTETSTRING=");
        // Segments count from the string itself.
        int saved = asnsegdepth;
        asnsegdepth = 1;
        int rc = dcstring(r, indefinite, end, bits ? 3 : 4);
        asnsegdepth = saved;
        return rc;
    }
    case ASN_SEQ:
        traceline(" =SEQUENCE=");
        return dcsequence(r, indefinite, end);
    case ASN_SEQ_PERM:
        traceline(" =SEQUENCE (permissive)=");
        return dcsequence_perm(r, indefinite, end);
    case ASN_SET:
        traceline(" =SET=");
        return dcset(r, indefinite, end, false);
    case ASN_SET_PERM:
        traceline(" =SET (permissive)=");
        return dcset(r, indefinite, end, true);
    case ASN_EXPLICIT:
        traceline(" =EXPLICIT TAG=");
        return dcexplicit(r, indefinite, end);
    case ASN_SEQOF:
    case ASN_SETOF:
    case ASN_SEQOF_CHAIN:
    case ASN_SETOF_CHAIN: {
        bool seq = asndsm[r].dsmtype == ASN_SEQOF || asndsm[r].dsmtype == ASN_SEQOF_CHAIN;
        if (asnmode == ASN_MODE_EXIT) {
            traceline(seq ? " =SEQUENCEOF=" : " =SETOF=");
            return dcsetof_exit(r, indefinite, end);
        }
        traceline(seq ? " =SEQUENCEOF=" : " =SETOF=");
        if (asnmode == ASN_MODE_POINTER) return dcsetof_pointer(r, indefinite, end);
        return dcsetof_area(r, indefinite, end);
    }
    default:
        return fail(asneWGFORM);
    }
}

// ---------------------------------------------------------------------------
// Undoing a decode, in area and in pointer-table mode.

namespace {

bool pointers() {
    return asnmode == ASN_MODE_POINTER;
}

// The row's value under the current base: in the area, or the variable the
// pointer table's entry names (null when the caller named none).
std::uint8_t* wipeslot(const dsm& d, std::int32_t extra = 0) {
    if (pointers()) return static_cast<std::uint8_t*>(asnhptr[asnpix + d.dsmoff + extra]);
    return asnptr + d.dsmoff + extra;
}

int wipebuf(bcb** slot) {
    if (!*slot) return 0;
    // An emptied buffer goes back to its pool: the slot reads as empty and a
    // caller that clears the output loses nothing.
    osirelb(slot);
    return 0;
}

int wipebody(int r);

// Records of an inline array or a chain, each under the element row.
int wipeelements(int r, std::uint8_t* slot) {
    const dsm& d = asndsm[r];
    if (!d.dsmson) return 0;
    int elem = elementrow(r);
    const dsm& son = asndsm[d.dsmson];
    std::int32_t extra = son.dsmtype == ASN_REF ? static_cast<std::int32_t>(son.dsmcoff) : 0;
    std::uint8_t* saved = asnptr;
    int rc = 0;
    if (d.dsmtype == ASN_SEQOF || d.dsmtype == ASN_SETOF) {
        std::int32_t count = 0;
        std::memcpy(&count, slot, sizeof count);
        std::int32_t zero = 0;
        std::memcpy(slot, &zero, sizeof zero);
        for (std::int32_t i = 0; i < count && rc == 0; ++i) {
            asnptr = slot + sizeof(void*) + static_cast<std::size_t>(i) * son.dsmsize + extra;
            rc = asnawipe(elem);
        }
    } else {
        void* rec = nullptr;
        std::memcpy(&rec, slot, sizeof rec);
        void* none = nullptr;
        std::memcpy(slot, &none, sizeof none);
        while (rec) {
            void* next = nullptr;
            std::memcpy(&next, rec, sizeof next);
            asnptr = static_cast<std::uint8_t*>(rec) + extra;
            if (asnawipe(elem)) rc = 1;
            Xasnfreemem(rec, static_cast<std::int32_t>(son.dsmsize));
            rec = next;
        }
    }
    asnptr = saved;
    return rc;
}

int wipebody(int r) {
    const dsm& d = asndsm[r];
    bool stored = d.dsmdisp == ASN_ASANY;
    switch (d.dsmtype) {
    case ASN_EXPLICIT:
        if (!stored) return d.dsmson ? asnawipe(static_cast<int>(d.dsmson)) : 0;
        break;
    case ASN_SEQ:
    case ASN_SET:
    case ASN_SEQ_PERM:
    case ASN_SET_PERM: {
        if (stored) break;
        int rc = 0;
        for (std::uint32_t c = d.dsmson; c; c = asndsm[c].dsmnext)
            if (asnawipe(static_cast<int>(c))) rc = 1;
        return rc;
    }
    case ASN_NULL:
        if (!stored) return 0;
        break;
    case ASN_REF:
    case ASN_SEQOF:
    case ASN_SETOF:
    case ASN_SEQOF_CHAIN:
    case ASN_SETOF_CHAIN:
        // A pointer table receives these whole, as their encoding in a buffer.
        stored = stored || pointers();
        break;
    default:
        break;
    }
    // Rows that store nothing are done; only the others have a slot (a pointer
    // table need not name a variable for the rest).
    std::uint8_t* slot = wipeslot(d);
    if (!slot) return 0;
    if (stored) return wipebuf(reinterpret_cast<bcb**>(slot));
    switch (d.dsmtype) {
    case ASN_BOOLEAN:
        *slot = 0;
        return 0;
    case ASN_INTEGER:
    case ASN_OCTETS:
    case ASN_OID:
    case ASN_BITS: {
        std::int32_t zero = 0;
        std::memcpy(slot, &zero, sizeof zero);
        if (d.dsmtype != ASN_BITS) return 0;
        std::uint8_t* unused = pointers() ? wipeslot(d, 1) : slot + offsetof(asnbstr, unused);
        if (unused) *unused = 0;
        return 0;
    }
    case ASN_REAL: {
        double zero = 0.0;
        std::memcpy(slot, &zero, sizeof zero);
        return 0;
    }
    case ASN_OCTETS_BUF:
    case ASN_BITS_BUF:
    case ASN_OID_BUF:
    case ASN_ANY:
    case ASN_RETAG:
        return wipebuf(reinterpret_cast<bcb**>(slot));
    case ASN_REF: {
        if (!d.dsmson) return wipebuf(reinterpret_cast<bcb**>(slot));
        if (d.dsmhlen == 0) {
            // Decoded as a CHOICE of the one referenced row.
            std::int32_t k = 0;
            std::memcpy(&k, slot, sizeof k);
            std::int32_t zero = 0;
            std::memcpy(slot, &zero, sizeof zero);
            return k > 0 ? asnawipe(static_cast<int>(d.dsmson)) : 0;
        }
        // Decoded under the referenced row, in this row's sub-area.
        int t = r;
        while (asndsm[t].dsmtype == ASN_REF && asndsm[t].dsmson)
            t = static_cast<int>(asndsm[t].dsmson);
        return wipebody(t);
    }
    case ASN_CHOICE: {
        std::int32_t k = 0;
        std::memcpy(&k, slot, sizeof k);
        std::int32_t zero = 0;
        std::memcpy(slot, &zero, sizeof zero);
        std::uint32_t a = d.dsmson;
        for (std::int32_t i = 1; a && i < k; ++i)
            a = asndsm[a].dsmnext;
        return k > 0 && a ? asnawipe(static_cast<int>(a)) : 0;
    }
    case ASN_SEQOF:
    case ASN_SETOF:
    case ASN_SEQOF_CHAIN:
    case ASN_SETOF_CHAIN:
        return wipeelements(r, slot);
    default:
        return 0;
    }
}

} // namespace

int asnawipe(int r) {
    const dsm& d = asndsm[r];
    if (d.dsmdisp == ASN_DISCARD) return 0;
    std::uint8_t* saved = asnptr;
    std::int32_t savedpix = asnpix;
    std::int32_t coff = static_cast<std::int32_t>(d.dsmcoff);
    if (pointers())
        asnpix += coff;
    else
        asnptr += coff;
    // An OPTIONAL component is wiped even when its presence word is still 0:
    // a failure inside it comes before the word is set, and what it had
    // already cut out must go back all the same.
    if (d.dsmopt && !d.dsmdflt) {
        std::int32_t zero = 0;
        std::uint8_t* p = pointers() ? wipeslot(d, -1) : asnptr + d.dsmoff - asnopresent;
        if (p) std::memcpy(p, &zero, sizeof zero);
    }
    int rc = wipebody(r);
    asnptr = saved;
    asnpix = savedpix;
    return rc;
}

int asnabort(dsm* table, int row, void* output) {
    asnvbai(&vbmvbf);
    // An exit-mode decode keeps nothing: its values went to the exit routine.
    std::int32_t mode = static_cast<std::int32_t>(table[0].dsmson);
    if (mode < ASN_MODE_COUNTED || mode > ASN_MODE_STRUCT) return 0;
    asndsm = table;
    asnmode = mode;
    asninasany = 0;
    if (mode != ASN_MODE_POINTER) {
        asnptr = static_cast<std::uint8_t*>(output);
        asnopresent = table[0].dsmoff;
        return asnawipe(row);
    }
    // The decode put the top row's value at entry 0; the walk does the same.
    asnhptr = static_cast<void**>(output);
    asnpix = 0;
    dsm& top = table[row];
    std::int32_t off = top.dsmoff;
    std::uint32_t coff = top.dsmcoff;
    top.dsmoff = 0;
    top.dsmcoff = 0;
    int rc = asnawipe(row);
    top.dsmoff = off;
    top.dsmcoff = coff;
    return rc;
}
