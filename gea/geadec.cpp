// The decoder's entry and the decoding of one element: identifier match,
// CHOICE, primitive contents, ANY and as-encoding values, skipping, DEFAULT
// values and exits; with the readers that need the decoder's own state.
#include "gea/geadec.h"

#include "gen/osibuf.h"
#include "gen/osiker.h"

#include <cstdio>
#include <cstring>

// Decodes a tag-length-value (BER) encoding by walking a table of dsm rows, each describing one
// element. asndec sets the shared globals, reads the first identifier and calls asndcline, which
// matches the identifier in asnhead against a row and passes the contents on as a CHOICE, ANY,
// stored encoding, primitive or constructed value. Results go to a slot found by asnvslot, whose
// meaning depends on asnmode: an offset from a base, a table of pointers, or the area shown to
// exit routines. Octets come through four reader pointers, which asndcdefault switches from the
// input chain to a DEFAULT value and back. The globals hold the state of one decode, so asndec has
// to set them before anything else here runs.
dsm* asndsm;
std::int32_t asnmode;
std::uint8_t* asnptr;
// Pointer mode: the caller's array of addresses. A row's value lies at entry asnpix + dsmoff.
void** asnhptr;
// Base index into asnhptr, raised by a row's dsmcoff while that row is decoded and put back when
// it succeeds or does not match.
std::int32_t asnpix;
// Row whose element is being stored as encoding, 0 for none. While it is set, slots come from this
// row and not from the inner row being read.
std::uint32_t asninasany;
// Distance in bytes from a value back to its presence flag, taken from row 0 of the table.
std::int32_t asnopresent;
// When set, asndcskip goes straight to the given end and reads no length.
bool asnlany;
iturout* asnexrout;
ituarea asnexarea;
// Exit mode: nesting depth of asndcline calls. An exit on a row with components gets the whole
// encoding only below the outermost level.
int asnrecu;
// Exit mode: number of enclosing CHOICEs that hold back the exits of their alternatives. asndcline
// calls exits only while this is 0.
int insideachoice;
int asnsegdepth;
// Set while asnexarea holds a buffer that no exit has taken yet. primvalue releases such a buffer
// before it writes another kind of value over it.
bool asnexheld;

namespace {

// The bounded getter while a DEFAULT value is read: the value is the table's
// own, so only the bound is checked.
int asnd_gbyte(std::uint8_t* o, std::int32_t bound) {
    // asnindex counts from the start of the DEFAULT value here, and so does bound.
    if (bound - asnindex <= 0) {
        asnerror = asneOVRBOUND;
        return 1;
    }
    return asnd_oget_byte(o);
}

void trace(const char* text) {
    if (asntraceon()) asntrput(text);
}

void traceline(const char* text) {
    if (!asntraceon()) return;
    asntrput(text);
    asntrflush();
}

// Slot of a buffer value (codes 5 to 8, 10 and values stored as encoding).
bcb** bufslot(int r) {
    if (asnmode == ASN_MODE_EXIT) return &asnexarea.value.buf;
    return reinterpret_cast<bcb**>(asnvslot(r));
}

// Appends b to the buffer held in *slot.
int appendbuf(bcb** slot, bcb* b) {
    // An empty value yields no buffer. That is a success and leaves the slot as it was, possibly
    // null.
    if (!b) return 0;
    if (slot == &asnexarea.value.buf) asnexheld = true;
    if (!*slot) {
        *slot = b;
        return 0;
    }
    // A further segment of a constructed string is joined to the segments already held.
    if (memProv->assemble(slot, &b) != 0) {
        asnerror = asneMEMORY;
        return 1;
    }
    return 0;
}

// Where a string held in memory keeps its length, unused-bit count and octets.
struct strplace {
    // Octets held so far. Segments add to it, so it has to be 0 before the first one.
    std::int32_t* len;
    std::uint8_t* unused;
    std::uint8_t* data; // null in exit mode: the allocation routine gives room
};

// Finds the parts of a string for the current mode. Exit mode leaves data null, pointer mode takes
// each part from its own array entry, and the other modes use the fields of one structure.
strplace strslot(int r, bool bits) {
    strplace p{};
    if (asnmode == ASN_MODE_EXIT) {
        p.len = &asnexarea.value.s.len;
        p.unused = &asnexarea.value.s.unused;
        return p;
    }
    if (asnmode == ASN_MODE_POINTER) {
        // A bit string takes three consecutive entries (length, unused bits, data), an octet
        // string two (length, data).
        std::int32_t k = asnpix + asndsm[asninasany ? asninasany : r].dsmoff;
        p.len = static_cast<std::int32_t*>(asnhptr[k]);
        if (bits) {
            p.unused = static_cast<std::uint8_t*>(asnhptr[k + 1]);
            p.data = static_cast<std::uint8_t*>(asnhptr[k + 2]);
        } else {
            p.data = static_cast<std::uint8_t*>(asnhptr[k + 1]);
        }
        return p;
    }
    std::uint8_t* s = asnvslot(r);
    p.len = reinterpret_cast<std::int32_t*>(s);
    p.unused = s + offsetof(asnbstr, unused);
    p.data = s + (bits ? offsetof(asnbstr, data) : offsetof(asnostr, data));
    return p;
}

// Copies the contents up to end after the n octets already held.
int getstring(const strplace& p, std::int32_t held, std::int32_t end) {
    // held plays no part in exit mode: the reader gets room from the allocation routine and leaves
    // its address in asnexarea.data.
    if (asnmode == ASN_MODE_EXIT) return asnget_string(&asnexarea.data, end);
    return asnget_string(p.data + held, end);
}

// Reads an n-octet two's complement integer, 1 to 4 octets long. FF 7F starts as -1 and becomes
// FFFFFF7F, which is -129.
int getint(std::int32_t n, std::int32_t* v) {
    std::uint8_t o = 0, o2 = 0;
    if (n < 1 || n > 4) {
        asnerror = asneWGINT_LENG;
        return 1;
    }
    if (asnog_byte(&o)) return 1;
    // The signed cast extends the sign of the first octet over the whole word.
    std::int32_t x = static_cast<std::int8_t>(o);
    for (std::int32_t i = 1; i < n; ++i) {
        if (asnog_byte(&o2)) return 1;
        // Refuses a redundant first octet, one whose eight bits all equal the top bit of the next.
        // 00 7F fails because 7F alone says the same, while 00 80 passes because 80 alone would be
        // negative.
        if (i == 1 && (o == 0x00 || o == 0xFF) && ((o2 ^ o) & 0x80) == 0) {
            asnerror = asneWGINT_LENG;
            return 1;
        }
        // Shifts as unsigned, since shifting a negative signed value is not portable.
        x = static_cast<std::int32_t>(static_cast<std::uint32_t>(x) << 8 | o2);
    }
    *v = x;
    return 0;
}

// Calls the row's exit with the current table and output saved around it.
int callexit(int r) {
    const dsm& d = asndsm[r];
    dsm* t = asndsm;
    std::int32_t mode = asnmode, dist = asnopresent, pix = asnpix;
    std::uint8_t* base = asnptr;
    void** hp = asnhptr;
    std::uint32_t any = asninasany;
    // The slot depends on asninasany, so asndcline makes this call before it clears that variable.
    void* slot = asnvslot(r);
    int rc = Xasnexit(d.dsmexit, slot, r);
    // The exit may have changed these globals, for example by decoding something itself. They are
    // put back even when it fails.
    asndsm = t;
    asnmode = mode;
    asnopresent = dist;
    asnptr = base;
    asnhptr = hp;
    asnpix = pix;
    asninasany = any;
    if (rc != 0) {
        asnerror = asneEXIT;
        return 1;
    }
    return 0;
}

// Exit mode: does the row stand for an element with components?
bool hascomp(int r) {
    const dsm& d = asndsm[r];
    // Follows one reference only: a reference to a row that has components counts as having them.
    if (d.dsmtype == ASN_REF && d.dsmson) return asndsm[d.dsmson].dsmson != 0;
    return d.dsmson != 0;
}

// Exit mode: the row whose components decide, for a type-11 row that shares
// its exit and identifier with the row it refers to, that row.
int judged(int r) {
    const dsm& d = asndsm[r];
    if (d.dsmtype == ASN_REF && d.dsmson) {
        const dsm& s = asndsm[d.dsmson];
        // Only the first identifier octets are compared, with 0 standing for a row that has no
        // identifier.
        std::uint8_t h1 = d.dsmhlen ? d.dsmhead[0] : 0, h2 = s.dsmhlen ? s.dsmhead[0] : 0;
        if (d.dsmexit == s.dsmexit && h1 == h2) return static_cast<int>(d.dsmson);
    }
    return r;
}

// A CHOICE, or an untagged reference taken as a CHOICE of one alternative.
int dcchoice(int r, std::int32_t end) {
    // Returns 0 when an alternative was decoded, 1 on an error and 2 when none matched, in which
    // case no contents have been read and the caller may try another row.
    const dsm& d = asndsm[r];
    // An element stored as encoding owns the slot; no counter goes there.
    std::int32_t* counter = nullptr;
    if (asnmode != ASN_MODE_EXIT && !asninasany)
        counter = reinterpret_cast<std::int32_t*>(asnvslot(r));
    std::int32_t count = 0;
    if (counter) *counter = 0;
    // Holds back the exits of the alternatives, so that the exit of the CHOICE or of an enclosing
    // row reports the value. asndcline has already raised asnrecu, so an outermost CHOICE has 1
    // here and is not counted.
    bool counted = asnmode == ASN_MODE_EXIT && asnrecu > 1 && (d.dsmexit || insideachoice > 0);
    if (counted) ++insideachoice;
    bool single = d.dsmtype != ASN_CHOICE;
    // A reference has just the one row it points to, so the siblings of that row are not tried.
    for (std::uint32_t a = d.dsmson; a; a = single ? 0 : asndsm[a].dsmnext) {
        ++count;
        // The number is stored before the attempt. If the third alternative breaks off half way,
        // the counter reads 3 and shows where the partial values are.
        if (counter) *counter = count;
        int rc = asndcline(static_cast<int>(a), end);
        if (rc == 0) {
            // Alternatives that did not match left asneWGHEAD behind, which is no error once a
            // later one fits.
            asnerror = 0;
            if (counted) --insideachoice;
            // Set after the alternative is done, so with nested CHOICEs the number of the outer
            // one replaces that of the inner.
            if (asnmode == ASN_MODE_EXIT && d.dsmtype == ASN_CHOICE) asnexarea.alternative = count;
            return 0;
        }
        // On failure the counter stays: undoing the decode finds the
        // alternative's partial values through it.
        if (rc == 1) return 1;
    }
    if (counted) --insideachoice;
    if (counter) *counter = 0;
    return 2;
}

} // namespace

// ---------------------------------------------------------------------------
// Position helpers.

namespace {

// Input position pos lies beyond the octets the input chain holds.
bool pastchain(std::int32_t pos) {
    // asniindex is the input position of the chain's first octet. With asniindex 100 and 50 octets
    // in the chain, position 150 is still allowed and 151 is not.
    std::int32_t have = 0;
    memProv->length(asnibuffer, &have);
    if (pos - asniindex <= have) return false;
    asnerror = asneOVRBOUND;
    return true;
}

} // namespace

// Moves forward to pos. A position at or behind the current one is left alone and counts as
// success; asnseekto is the way back.
int asnskipto(std::int32_t pos) {
    std::int32_t n = pos - asnindex;
    if (n <= 0) return 0;
    if (!asnidefault) {
        if (pastchain(pos)) return 1;
        // Octets read ahead have already left the chain, so they are used up first. Skipping 10
        // with 4 read ahead moves the chain by 6.
        if (n <= asnlfahead) {
            asnlfahead -= n;
        } else {
            std::int32_t k = n - asnlfahead;
            asnlfahead = 0;
            if (memProv->read(asnibuffer, nullptr, k) != 0) {
                asnerror = asneMEMORY;
                return 1;
            }
        }
    }
    asnindex = pos;
    return 0;
}

// Goes to any position still in the chain, also backwards. ANY and as-encoding values need this to
// return to their identifier once their end is known.
int asnseekto(std::int32_t pos) {
    if (!asnidefault) {
        // Octets before asniindex have been cut off the chain and cannot be reached again. The
        // count passed is the negated offset from the chain's first octet.
        if (pos < asniindex || !asnibuffer ||
            memProv->read(asnibuffer, nullptr, -(pos - asniindex)) != 0) {
            asnerror = asneMEMORY;
            return 1;
        }
        // The look-ahead belongs to the old position and would be handed out as if it came from
        // pos.
        asnlfahead = 0;
        asnlaend = 0;
    }
    asnindex = pos;
    return 0;
}

bool asniseoc() {
    // The end-of-contents identifier is a single zero octet in primitive form. The zero length
    // octet after it is for the caller to check.
    return asnhleng == 1 && asnhead[0] == 0 && !asnform;
}

// Gives the address of a row's value. While asninasany is set, its offset replaces that of r, so
// pieces read under inner rows all reach the slot of the outer element.
std::uint8_t* asnvslot(int r) {
    std::int32_t off = asndsm[asninasany ? asninasany : static_cast<std::uint32_t>(r)].dsmoff;
    switch (asnmode) {
    case ASN_MODE_POINTER:
        return static_cast<std::uint8_t*>(asnhptr[asnpix + off]);
    case ASN_MODE_EXIT:
        return reinterpret_cast<std::uint8_t*>(&asnexarea.value);
    default:
        return asnptr + off;
    }
}

void asnsetpresence(int r, std::int32_t v) {
    const dsm& d = asndsm[r];
    // Mandatory rows have no flag, and a row with a DEFAULT ends up with a value either way.
    if (!d.dsmopt || d.dsmdflt) return;
    switch (asnmode) {
    case ASN_MODE_POINTER: {
        // The flag's entry comes just before the value's. dsmcoff is added here because asnpix is
        // moved by it only while asndcline works on the row.
        void* e = asnhptr[asnpix + d.dsmoff + static_cast<std::int32_t>(d.dsmcoff) - 1];
        *static_cast<std::int32_t*>(e) = v;
        break;
    }
    case ASN_MODE_EXIT:
        // A decoded component showed itself present to its exit already.
        if (v == 0) asnexarea.present = 0;
        break;
    default:
        // With dsmcoff 0, dsmoff 24 and asnopresent 4, the flag lies at byte 20 of the output.
        std::memcpy(asnptr + static_cast<std::int32_t>(d.dsmcoff) + d.dsmoff - asnopresent, &v,
                    sizeof v);
    }
}

// Handles a component that was not sent: an error if it is mandatory, its DEFAULT value if it has
// one, otherwise a cleared presence flag.
int asnabsent(int r) {
    const dsm& d = asndsm[r];
    if (!d.dsmopt) {
        asnerror = asneMISCOMPON;
        return 1;
    }
    if (d.dsmdflt) return asndcdefault(r);
    asnsetpresence(r, 0);
    return 0;
}

// ---------------------------------------------------------------------------
// Readers that work on decode rows.

int HeadNotMatch(dsm* row) {
    // A reference or retag row with neither identifier nor target accepts whatever identifier was
    // read. 0 means a match.
    if ((row->dsmtype == ASN_RETAG || row->dsmtype == ASN_REF) && row->dsmhlen == 0 &&
        row->dsmson == 0)
        return 0;
    if (row->dsmhlen != asnhleng) return 1;
    return std::memcmp(row->dsmhead, asnhead, static_cast<std::size_t>(asnhleng)) != 0;
}

namespace {

// Gives a value stored as encoding its own type's identifier again.
int reidentify(dsm* row, bcb** buf) {
    // Only the row that opened the as-encoding value is rewritten, and only if it refers to
    // another row. In the other cases the encoding stays as received.
    if (!*buf || !row || !asndsm || !asninasany || row != &asndsm[asninasany] || !row->dsmson ||
        (row->dsmtype != ASN_RETAG && row->dsmtype != ASN_REF))
        return 0;
    // An exit on a row with a context-specific or private identifier gets that identifier as it
    // was sent.
    if (asnmode == ASN_MODE_EXIT && row->dsmexit && row->dsmhlen && (row->dsmhead[0] & 0x80))
        return 0;
    const dsm& s = asndsm[row->dsmson];
    if (s.dsmhlen == 0 || row->dsmhlen == 0) return 0;
    if (s.dsmhead[0] == row->dsmhead[0]) return 0;
    std::uint8_t first = 0;
    if (memProv->read(*buf, &first, -1) != 0) return 1;
    bcb* rest = nullptr;
    // Drops the received identifier; the rest of the encoding, from the length on, stays.
    if (memProv->cut(buf, &rest, row->dsmhlen, 0) != 0) return 1;
    *buf = rest;
    std::uint8_t id[8];
    std::int32_t n = s.dsmhlen > 8 ? 8 : s.dsmhlen;
    std::memcpy(id, s.dsmhead, static_cast<std::size_t>(n));
    // The constructed bit comes from the received octet, because a string may be sent in either
    // form and the contents are not changed. A received A1 whose own type has 04 becomes 24.
    id[0] = static_cast<std::uint8_t>(id[0] | (first & ASN_CONSTRUCTED));
    if (memProv->write(buf, id, n) != 0) return 1;
    return memProv->read(*buf, nullptr, 0);
}

void tracecut(bcb* b) {
    if (!asntraceon() || !b) return;
    std::int32_t len = 0;
    memProv->length(b, &len);
    std::uint8_t o[10];
    std::int32_t n = len < 10 ? len : 10;
    memProv->read(b, o, -n);
    // Rewinds the buffer, since the trace must not move the position its user starts from.
    memProv->read(b, nullptr, 0);
    char hex[4];
    for (std::int32_t i = 0; i < n && asncol < 76; ++i) {
        std::snprintf(hex, sizeof hex, "%02x", o[i]);
        asntrput(hex);
    }
    if (n < len) asntrput("...");
}

} // namespace

// Takes the octets from asnindex to end out of the chain without copying them. An empty range
// gives a null buffer and success.
int asni_cut_buf(std::int32_t end, dsm* row, bcb** buf) {
    *buf = nullptr;
    if (asnindex == end) return 0;
    if (pastchain(end)) return 1;
    bcb* rest = nullptr;
    // With asniindex 0, asnindex 20 and end 50, the first 20 octets are dropped, the next 30
    // become the value and the rest becomes the new chain.
    if (memProv->cut(&asnibuffer, &rest, asnindex - asniindex, end - asnindex) != 0) {
        asnerror = asneMEMORY;
        return 1;
    }
    *buf = asnibuffer;
    asnibuffer = rest;
    // The chain now starts at end, so asnseekto can no longer go back before it. The look-ahead is
    // void for the same reason.
    asnindex = asniindex = end;
    asnlfahead = 0;
    asnlaend = 0;
    tracecut(*buf);
    if (reidentify(row, buf) != 0) {
        asnerror = asneMEMORY;
        return 1;
    }
    return 0;
}

// Counterpart of asni_cut_buf for DEFAULT values. The octets belong to the table, so they are
// copied into a new buffer.
int asnd_cut_buf(std::int32_t end, dsm* row, bcb** buf) {
    *buf = nullptr;
    if (asnindex >= end) return 0;
    if (memProv->write(buf, asnidefault + asnindex, end - asnindex) != 0) {
        asnerror = asneMEMORY;
        return 1;
    }
    asnindex = end;
    tracecut(*buf);
    if (reidentify(row, buf) != 0) {
        asnerror = asneMEMORY;
        return 1;
    }
    return 0;
}

// Reads the octets up to end. dest is the destination itself, except in exit mode, where it is the
// address of a pointer that receives the allocated room.
int asnigstring(void* dest, std::int32_t end) {
    std::int32_t n = end - asnindex;
    if (n <= 0) return 0;
    if (pastchain(end)) return 1;
    std::uint8_t* d = static_cast<std::uint8_t*>(dest);
    if (asnmode == ASN_MODE_EXIT) {
        void** where = static_cast<void**>(dest);
        // An exit table without an allocation routine, a refusal and a null result all end as an
        // exit error.
        if (!asnexrout || !asnexrout->alloc || asnexrout->alloc(where, n) != 0 || !*where) {
            asnerror = asneEXIT;
            return 1;
        }
        d = static_cast<std::uint8_t*>(*where);
    }
    std::int32_t k = n < asnlfahead ? n : asnlfahead;
    if (k > 0) {
        // The unread octets are the last asnlfahead of the asnlaend in asnsr_ead. With 16 and 5,
        // reading 8 copies 5 from offset 11 and takes 3 from the chain.
        std::memcpy(d, asnsr_ead + (asnlaend - asnlfahead), static_cast<std::size_t>(k));
        asnlfahead -= k;
    }
    if (n > k && memProv->read(asnibuffer, d + k, n - k) != 0) {
        asnerror = asneMEMORY;
        return 1;
    }
    asnindex = end;
    return 0;
}

int asndgstring(void* dest, std::int32_t end) {
    std::int32_t n = end - asnindex;
    if (n <= 0) return 0;
    std::uint8_t* d = static_cast<std::uint8_t*>(dest);
    if (asnmode == ASN_MODE_EXIT) {
        void** where = static_cast<void**>(dest);
        if (!asnexrout || !asnexrout->alloc || asnexrout->alloc(where, n) != 0 || !*where) {
            asnerror = asneEXIT;
            return 1;
        }
        d = static_cast<std::uint8_t*>(*where);
    }
    std::memcpy(d, asnidefault + asnindex, static_cast<std::size_t>(n));
    asnindex = end;
    return 0;
}

// Provides the record for the next component: the next array element for SEQUENCE OF and SET OF,
// or else a new zeroed record whose address is stored through link. Null means a full array, a
// record too small for a link or no memory.
void* asnmk_son_of_line(dsm* row, std::uint8_t* base, void** link) {
    std::int32_t off = asninasany ? asndsm[asninasany].dsmoff : row->dsmoff;
    std::uint32_t size = asndsm[row->dsmson].dsmsize;
    if (row->dsmtype == ASN_SEQOF || row->dsmtype == ASN_SETOF) {
        std::int32_t count = 0;
        std::memcpy(&count, base + off, sizeof count);
        // A full array keeps its count, so that undoing the decode walks only
        // the records that exist.
        if (count < 0 || static_cast<std::uint32_t>(count) + 1 >= row->dsmbound) return nullptr;
        std::int32_t next = count + 1;
        std::memcpy(base + off, &next, sizeof next);
        // The count stands at the start of the slot, and the records follow after the size of a
        // pointer.
        return base + off + sizeof(void*) + static_cast<std::size_t>(count) * size;
    }
    if (size < sizeof(void*)) return nullptr;
    void* rec = nullptr;
    if (Xasnallocmem(&rec, static_cast<std::int32_t>(size)) != 0 || !rec) return nullptr;
    // Strings and arrays add to the count they find, so a new record has to start at zero.
    std::memset(rec, 0, size);
    std::memcpy(link, &rec, sizeof rec);
    return rec;
}

// ---------------------------------------------------------------------------
// One call.

void asnbegin(bcb* input) {
    asnindex = 0;
    asniindex = 0;
    asnibuffer = input;
    asnidefault = nullptr;
    asnlfahead = 0;
    asnlaend = 0;
    asnlany = false;
    asnsegdepth = 0;
    asngtbyte = asnigbyte;
    asnog_byte = asniog_byte;
    asncut_buf = asni_cut_buf;
    asnget_string = asnigstring;
}

// Decodes one element and returns 0, or 1 with asnerror set. On success *input holds what follows
// the element. On failure it holds the chain as it then stands, without the parts already cut out.
int asndec(dsm* table, int row, void* output, bcb** input, std::int32_t end) {
    asndsm = table;
    // Row 0 describes the table itself: dsmson holds the mode and dsmoff the presence distance.
    asnmode = static_cast<std::int32_t>(table[0].dsmson);
    asnlevel = 0;
    if (asnmode < ASN_MODE_COUNTED || asnmode > ASN_MODE_EXIT) {
        asnerror = asneBAD_MATRIX;
        asnprerr();
        asnvbai(&vbmvbf);
        return 1;
    }
    asninasany = 0;
    std::int32_t savedoff = 0;
    std::uint32_t savedcoff = 0;
    dsm& top = table[row];
    if (asnmode == ASN_MODE_POINTER) {
        asnhptr = static_cast<void**>(output);
        asnpix = 0;
        savedoff = top.dsmoff;
        savedcoff = top.dsmcoff;
        // Places the outermost value at entry 0 of the caller's array. This changes the table
        // itself, so each later return has to go through restore.
        top.dsmoff = 0;
        top.dsmcoff = 0;
    } else if (asnmode != ASN_MODE_EXIT) {
        asnptr = static_cast<std::uint8_t*>(output);
        asnopresent = table[0].dsmoff;
    }
    asnbegin(*input);
    // The caller's end stands even beyond the chain (a piece of a longer
    // element decoded up to an exit that stops): reading, cutting or skipping
    // past the chain fails with asneOVRBOUND where it happens.
    if (asntraceon()) {
        asntrflush();
        traceline("--:-- start");
    }
    auto restore = [&] {
        if (asnmode == ASN_MODE_POINTER) {
            top.dsmoff = savedoff;
            top.dsmcoff = savedcoff;
        }
    };
    int rc = asndchead(end);
    if (rc == 0) rc = asndcline(row, end);
    if (rc != 0) {
        // A result of 2 only says that the outermost identifier did not fit. For 1, asnerror was
        // set where the failure happened.
        if (rc == 2) asnerror = asneWGHEAD;
        *input = asnibuffer;
        asnprerr();
        restore();
        // A provider installed for this call must not outlive it.
        asnvbai(&vbmvbf);
        return 1;
    }
    bcb* rest = nullptr;
    // Drops all octets used so far and keeps the remainder.
    if (memProv->cut(&asnibuffer, &rest, asnindex - asniindex, 0) != 0) {
        asnerror = asneMEMORY;
        *input = asnibuffer;
        asnprerr();
        restore();
        asnvbai(&vbmvbf);
        return 1;
    }
    asnibuffer = nullptr;
    std::int32_t left = 0;
    if (rest) memProv->length(rest, &left);
    if (rest && left == 0) osirelb(&rest);
    *input = rest;
    if (asntraceon()) {
        char line[40];
        std::snprintf(line, sizeof line, "--:%02d end ; no error", static_cast<int>(asnindex));
        asntrflush();
        traceline(line);
    }
    restore();
    asnvbai(&vbmvbf);
    return 0;
}

// ---------------------------------------------------------------------------
// One element, its identifier already read.

int asndcline(int r, std::int32_t end) {
    // Returns 0 when the element was decoded, 2 when its identifier does not belong to row r and 1
    // on an error. For 2, the base, asninasany and depth are put back so that another row can be
    // tried; for 1 they stay as they are, because the decode ends.
    dsm& d = asndsm[r];
    std::uint8_t* savedbase = asnptr;
    std::int32_t savedpix = asnpix;
    bool moved = false;
    if (asnmode == ASN_MODE_POINTER) {
        // Inside an as-encoding value the slot belongs to the outer row, whose own move is already
        // in asnpix.
        if (d.dsmcoff && !asninasany) {
            asnpix += static_cast<std::int32_t>(d.dsmcoff);
            moved = true;
        }
    } else if (asnmode != ASN_MODE_EXIT && d.dsmcoff) {
        asnptr += static_cast<std::int32_t>(d.dsmcoff);
        moved = true;
    }
    auto unmove = [&] {
        if (moved) {
            asnptr = savedbase;
            asnpix = savedpix;
        }
    };

    // Tells whether this call set asninasany. Only that call may clear it; an inner one would take
    // the slot away from the outer element.
    bool setany = false;
    bool asencoding = false;
    if (asnmode == ASN_MODE_EXIT) {
        // A row with both an exit and components is handed over whole as encoding, except at the
        // outermost level, where its components are decoded one by one.
        asencoding = d.dsmexit && asnrecu != 0 && hascomp(judged(r));
        // An outermost reference to a CHOICE is not counted, so the CHOICE below it is itself
        // treated as outermost.
        if (!(d.dsmtype == ASN_REF && d.dsmson && asndsm[d.dsmson].dsmtype == ASN_CHOICE &&
              asnrecu == 0))
            ++asnrecu;
        if (asencoding && !asninasany) {
            asninasany = static_cast<std::uint32_t>(r);
            setany = true;
        }
    }
    if (!asninasany && (d.dsmdisp == ASN_ASANY || d.dsmtype == ASN_RETAG ||
                        (d.dsmtype == ASN_REF && asnmode == ASN_MODE_POINTER))) {
        asninasany = static_cast<std::uint32_t>(r);
        setany = true;
    }
    auto absent = [&] {
        if (setany) asninasany = 0;
        unmove();
        if (asnmode == ASN_MODE_EXIT && asnrecu > 0) --asnrecu;
        asnerror = asneWGHEAD;
        return 2;
    };

    // A CHOICE has no identifier of its own and adds no level; the alternative it decodes does.
    bool raised = false;
    if (d.dsmtype == ASN_ANY) {
        // A zero octet is the end-of-contents mark of the enclosing element, not a value for ANY.
        if (asnhead[0] == 0) return absent();
        ++asnlevel;
        raised = true;
        if (asndcany(r, end)) return 1;
    } else if (d.dsmtype == ASN_CHOICE ||
               ((d.dsmtype == ASN_RETAG || d.dsmtype == ASN_REF) && d.dsmhlen == 0 && d.dsmson)) {
        int rc = dcchoice(r, end);
        if (rc == 1) return 1;
        if (rc == 2) return absent();
    } else {
        if (HeadNotMatch(&d)) return absent();
        ++asnlevel;
        raised = true;
        // A table whose types nest in themselves would otherwise follow a
        // hostile element as deep as its octets go.
        if (asnlevel > ASN_MAX_LEVEL) {
            asnerror = asneMAX_IMPL;
            return 1;
        }
        // The identifier had to match first, so a discarded element still has to be the expected
        // one.
        if (d.dsmdisp == ASN_DISCARD) {
            trace(" ... SKIPPED>>");
            if (asndcskip(end)) return 1;
        } else {
            std::int32_t len = 0;
            if (asndlength(asnform, &len, end)) return 1;
            bool indef = len == ASN_INDEFINITE;
            std::int32_t cend;
            if (indef) {
                // With an indefinite length the end is not known yet, so the bound of the
                // enclosing element applies until the end mark is found.
                cend = end;
            } else {
                // Compares with the room left instead of adding to asnindex, which a huge length
                // could overflow. At index 30 with end 40, a length of 11 is refused.
                if (len > end - asnindex) {
                    asnerror = asneWGLSUBLENG;
                    return 1;
                }
                cend = asnindex + len;
            }
            if (asninasany) {
                if (asndc_asany(r, indef && !asnlany, cend)) return 1;
            } else {
                int t = r;
                // Follows references to the row with the real type. The value's offset is then
                // that row's, on the base already moved by row r.
                while (asndsm[t].dsmtype == ASN_REF && asndsm[t].dsmson)
                    t = static_cast<int>(asndsm[t].dsmson);
                if (asnform) {
                    if (asndcconst_content(t, indef, cend)) return 1;
                } else {
                    if (asndcprim_content(t, cend)) return 1;
                    if (asntraceon()) asntrflush();
                }
            }
        }
    }

    if (raised) --asnlevel;
    if (asnmode == ASN_MODE_EXIT) {
        if (insideachoice == 0) {
            // A row with components is reported only as encoding, a row without them whenever it
            // has an exit.
            bool call = hascomp(judged(r)) ? asencoding : d.dsmexit != 0;
            if (d.dsmopt && !d.dsmdflt) asnexarea.present = 1;
            if (call) {
                // The exit has to take the value: success with both present and raw still nonzero
                // counts as a failure.
                if (!asnexrout || !asnexrout->exit ||
                    asnexrout->exit(d.dsmexit, &asnexarea, r, asnexrout->user) != 0 ||
                    (asnexarea.present && asnexarea.value.raw != 0)) {
                    asnerror = asneEXIT;
                    return 1;
                }
                asnexheld = false;
            }
        }
        if (setany) asninasany = 0;
        // The outermost reference to a CHOICE was not counted on entry, hence the test before
        // counting down.
        if (asnrecu > 0) --asnrecu;
    } else {
        if (d.dsmexit && callexit(r)) return 1;
        if (setany) asninasany = 0;
    }
    unmove();
    // Marks the row in the table as decoded; it is set only on success.
    d.dsmseen = 1;
    return 0;
}

// ---------------------------------------------------------------------------
// Primitive contents.

namespace {

// The unused-bit count of a BIT STRING of n contents octets: at most 7, and
// 0 when no data octet follows.
bool badpadding(std::uint8_t u, std::int32_t n) {
    // 3 unused bits with n = 2 is accepted. The same with n = 1 is refused, as there is no octet
    // the bits could be in, and so is a count of 8.
    if (u <= 7 && (u == 0 || n > 1)) return false;
    asnerror = asneWGPADD;
    return true;
}

// Stores the n contents octets according to the row's type. Strings are added to what the slot
// already holds, because a constructed string arrives segment by segment.
int primvalue(int r, std::int32_t end) {
    const dsm& d = asndsm[r];
    std::int32_t n = end - asnindex;
    // Exit mode: a buffer nobody took is released before another kind of
    // value takes its place in the area.
    bool bufkind = d.dsmtype >= ASN_OCTETS_BUF && d.dsmtype <= ASN_OID_BUF;
    if (asnmode == ASN_MODE_EXIT && asnexheld && !bufkind) {
        osirelb(&asnexarea.value.buf);
        asnexarea.value.raw = 0;
        asnexheld = false;
    }
    switch (d.dsmtype) {
    case ASN_BOOLEAN: {
        trace(" =BOOLEAN=");
        if (n != 1) {
            asnerror = asneWGBOOL_LENG;
            return 1;
        }
        std::uint8_t o = 0;
        if (asnog_byte(&o)) return 1;
        *asnvslot(r) = o;
        return 0;
    }
    case ASN_INTEGER: {
        trace(" =INTEGER=");
        std::int32_t v = 0;
        if (getint(n, &v)) return 1;
        std::memcpy(asnvslot(r), &v, sizeof v);
        return 0;
    }
    case ASN_OCTETS:
    case ASN_OID: {
        trace(d.dsmtype == ASN_OID ? " =OBJECTIDENT=" : " =OCTETSTRING=");
        strplace p = strslot(r, false);
        std::int32_t held = *p.len;
        // dsmbound is one more than the longest string. With 65, 60 octets held and 4 more fit,
        // but 5 more do not. The 64-bit sum cannot overflow.
        if (static_cast<std::int64_t>(held) + n >= static_cast<std::int64_t>(d.dsmbound)) {
            asnerror = asneMAX_IMPL;
            return 1;
        }
        if (n == 0) return 0;
        if (getstring(p, held, end)) return 1;
        *p.len = held + n;
        return 0;
    }
    case ASN_BITS: {
        trace(" =BITSTRING=");
        // Even an empty bit string has its octet with the unused-bit count.
        if (n == 0) {
            asnerror = asneWGBSTR_LENG;
            return 1;
        }
        strplace p = strslot(r, true);
        std::int32_t held = *p.len;
        // Only the last segment may have unused bits, otherwise there would be a gap inside the
        // string.
        if (held > 0 && *p.unused != 0) {
            asnerror = asneINTERM_BSTR_PADD;
            return 1;
        }
        // The bit strings held in memory have named bits, whose trailing
        // zero bits a sender may add: zero octets past the room are dropped.
        std::int64_t room = static_cast<std::int64_t>(d.dsmbound) - 1 - held;
        std::int32_t keep = n - 1;
        if (keep > room) {
            if (d.dsmbound == 0) {
                asnerror = asneMAX_IMPL;
                return 1;
            }
            // With dsmbound 5, nothing held and n = 7, there are 6 data octets and room for 4. So
            // 4 are kept and the last 2 have to be zero.
            keep = room > 0 ? static_cast<std::int32_t>(room) : 0;
        }
        std::uint8_t u = 0;
        if (asnog_byte(&u)) return 1;
        if (badpadding(u, n)) return 1;
        // Stops short of the octets that do not fit; the loop below reads those and checks that
        // they are zero.
        if (keep > 0 && getstring(p, held, end - (n - 1 - keep))) return 1;
        for (std::int32_t i = keep; i < n - 1; ++i) {
            std::uint8_t o = 0;
            if (asnog_byte(&o)) return 1;
            if (o != 0) {
                asnerror = asneMAX_IMPL;
                return 1;
            }
        }
        *p.unused = keep < n - 1 ? 0 : u;
        *p.len = held + keep;
        return 0;
    }
    case ASN_OCTETS_BUF:
    case ASN_OID_BUF: {
        trace(d.dsmtype == ASN_OID_BUF ? " =OBJECTIDENT=" : " =OCTETSTRING=");
        if (n == 0) return 0;
        bcb* b = nullptr;
        if (asncut_buf(end, const_cast<dsm*>(&d), &b)) return 1;
        return appendbuf(bufslot(r), b);
    }
    case ASN_BITS_BUF: {
        trace(" =BITSTRING=");
        bcb** slot = bufslot(r);
        // Asks for the count stored with the previous segment; nonzero means that segment was not
        // allowed to be followed by another.
        if (*slot && memProv->unused(*slot, 0xFF) != 0) {
            asnerror = asneINTERM_BSTR_PADD;
            return 1;
        }
        if (n == 0) {
            asnerror = asneWGBSTR_LENG;
            return 1;
        }
        std::uint8_t u = 0;
        if (asnog_byte(&u)) {
            asnerror = asneMEMORY;
            return 1;
        }
        if (badpadding(u, n)) return 1;
        bcb* b = nullptr;
        // asnog_byte has moved past the count octet, so the buffer holds data octets only. It is
        // null when there are none.
        if (asncut_buf(end, const_cast<dsm*>(&d), &b)) return 1;
        if (appendbuf(slot, b)) return 1;
        // The slot is still null for an empty bit string, which leaves no buffer to keep the
        // count.
        if (*slot) memProv->unused(*slot, u);
        return 0;
    }
    case ASN_REAL: {
        trace(" =REAL=");
        double v = 0.0;
        if (asndcreal(&v, n)) return 1;
        std::memcpy(asnvslot(r), &v, sizeof v);
        return 0;
    }
    case ASN_NULL:
        trace(" =NULL=");
        if (n != 0) {
            asnerror = asneWGNULL_LENG;
            return 1;
        }
        return 0;
    // Reached when a type that needs components, such as SEQUENCE OF, was sent in primitive form.
    default:
        asnerror = asneWGFORM;
        return 1;
    }
}

} // namespace

int asndcprim_content(int r, std::int32_t end) {
    if (primvalue(r, end)) return 1;
    // Every value ends where its length said: nothing of its contents may be
    // taken for the next element.
    if (asnindex != end) {
        asnerror = asndsm[r].dsmtype == ASN_REAL ? asneWGREAL_LENG : asneWGLSUBLENG;
        return 1;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// ANY, values stored as encoding, skipping, DEFAULT values.

int asndcany(int r, std::int32_t end) {
    // The value includes its identifier and length, but its end is known only after skipping it.
    // So it is skipped, then the position goes back to the identifier and the whole is cut out.
    std::int32_t at = asnh_index;
    if (asndcskip(end)) return 1;
    // asndcline tests for ANY before it looks at dsmdisp, so a discarded ANY is dealt with here.
    if (asndsm[r].dsmdisp == ASN_DISCARD) {
        trace(" ... SKIPPED>>");
        return 0;
    }
    trace("= ANY  <<");
    std::int32_t stop = asnindex;
    if (asnseekto(at)) return 1;
    bcb* b = nullptr;
    if (asncut_buf(stop, &asndsm[r], &b)) return 1;
    if (asntraceon()) asntrflush();
    return appendbuf(bufslot(r), b);
}

// Stores the element from its identifier up to end. With an indefinite length it first walks the
// components to find the end mark.
int asndc_asany(int r, bool indefinite, std::int32_t end) {
    std::int32_t at = asnh_index;
    trace(" =AsANY=");
    std::int32_t stop = end;
    if (indefinite) {
        trace("/..");
        std::uint8_t ef = 0;
        if (asngtnext_head(&ef, true, end)) return 1;
        // A row without components can be constructed only as a segmented string, so the first
        // component must be a primitive BIT STRING (3) or OCTET STRING (4).
        if (!ef && asndsm[r].dsmson == 0 && asndsm[r].dsmtype != ASN_ANY &&
            !(asnhleng == 1 && (asnhead[0] == 3 || asnhead[0] == 4))) {
            asnerror = asneWGCOMPON;
            return 1;
        }
        while (!ef) {
            bool saved = asnlany;
            // Each component has to be skipped by its own length; with asnlany set, asndcskip
            // would run on to end.
            asnlany = false;
            int rc = asndcskip(end);
            asnlany = saved;
            if (rc || asngtnext_head(&ef, true, end)) return 1;
        }
        trace("../");
        stop = asnindex;
    }
    trace(" <<");
    if (asnseekto(at)) return 1;
    bcb* b = nullptr;
    // Passes the row that opened the value, so that the cut routine can put back the identifier of
    // its own type.
    if (asncut_buf(stop, &asndsm[asninasany], &b)) return 1;
    if (asntraceon()) asntrflush();
    if (asnmode == ASN_MODE_EXIT) {
        asnexarea.present = 1;
        return appendbuf(&asnexarea.value.buf, b);
    }
    return appendbuf(bufslot(r), b);
}

// Skips the contents of the element whose identifier was just read, beginning with its length
// octets.
int asndcskip(std::int32_t end) {
    if (asnlany) return asnskipto(end);
    std::int32_t len = 0;
    if (asndlength(asnform, &len, end)) return 1;
    if (len != ASN_INDEFINITE) {
        if (len > end - asnindex) {
            asnerror = asneOVRBOUND;
            return 1;
        }
        trace(" >>...");
        return asnskipto(asnindex + len);
    }
    // Indefinite levels are counted, not recursed into.
    std::int64_t depth = 1;
    // Each indefinite length adds 1 and each end mark takes 1 off. One indefinite element inside
    // another runs 1, 2, 1, 0.
    while (depth > 0) {
        if (asndchead(end)) return 1;
        if (asniseoc()) {
            std::uint8_t o = 0;
            if (asngtbyte(&o, end)) return 1;
            // An end mark is two zero octets; asndchead read the first as an identifier, and this
            // one is its length.
            if (o != 0) {
                asnerror = asneWGLEOC_LENG;
                return 1;
            }
            --depth;
            continue;
        }
        if (asndlength(asnform, &len, end)) return 1;
        if (len == ASN_INDEFINITE) {
            ++depth;
        } else {
            if (len > end - asnindex) {
                asnerror = asneOVRBOUND;
                return 1;
            }
            if (asnskipto(asnindex + len)) return 1;
        }
    }
    return 0;
}

// Decodes the row's DEFAULT value, a full encoding with identifier and length, through the same
// asndcline as received data. The reading state is kept in locals and restored afterwards, so the
// next element's identifier, already read, is still in place.
int asndcdefault(int r) {
    std::int32_t index = asnindex, iindex = asniindex, hidx = asnh_index, hleng = asnhleng;
    std::int32_t lfahead = asnlfahead, laend = asnlaend;
    const std::uint8_t* dflt = asnidefault;
    auto gt = asngtbyte;
    auto og = asnog_byte;
    auto gs = asnget_string;
    auto cb = asncut_buf;
    std::uint8_t head[8], form = asnform;
    std::memcpy(head, asnhead, sizeof head);

    asnidefault = asndsm[r].dsmdflt;
    asnindex = 0;
    asniindex = 0;
    asngtbyte = asnd_gbyte;
    asnog_byte = asnd_oget_byte;
    asnget_string = asndgstring;
    asncut_buf = asnd_cut_buf;
    // The table gives no length for the value, so its own length octets decide where it ends.
    if (asndchead(ASN_INDEFINITE)) return 1;
    int rc = asndcline(r, ASN_INDEFINITE);
    if (rc != 0) {
        if (rc == 2) asnerror = asneWGHEAD;
        return 1;
    }
    // Restored only on success. After a failure the decode ends, and asnibuffer was not touched by
    // the DEFAULT readers.
    asnindex = index;
    asniindex = iindex;
    asnh_index = hidx;
    asnhleng = hleng;
    asnlfahead = lfahead;
    asnlaend = laend;
    asnidefault = dflt;
    asngtbyte = gt;
    asnog_byte = og;
    asnget_string = gs;
    asncut_buf = cb;
    asnform = form;
    std::memcpy(asnhead, head, sizeof head);
    return 0;
}
