// Decoders of the attribute sets and of the AP title and AE qualifier, the
// file-name exit, and the internal attribute items the user side reads.
// Attributes of groups the association did not negotiate refuse the set.
#include "ftm/ftmsel.h"
#include "ftm/ftmtab.h"
#include "gen/osibuf.h"
#include "gen/osiker.h"
#include "gen/osirep.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

// Decodes attribute sets in two stages. run lets asndec fill a record in the caller's area while
// the exits fte504 to fte508 collect file names and access-control items in global chains; finish
// then checks the record against the negotiated groups, writes the compact items and hands the
// chains to the caller. The chains, toolong and the sctn octets of ftselcur() are shared, so one
// set has to be finished before the next is begun. ftdtqp and DNbs9_DE call asndec directly and do
// without finish.
bcb* ftb504 = nullptr;
// Items built by fte505 wait here until fte506, fte507 or fte508 moves them to its own chain with
// code 1, 2 or 3.
bcb* ftb505 = nullptr;
bcb* ftb506 = nullptr;
bcb* ftb507 = nullptr;
bcb* ftb508 = nullptr;

namespace {

dsm* d6() {
    return ft6dsm.data();
}

// Set by the file-name exit for a name longer than its length octet counts.
bool toolong = false;

bcb* newbuf(const std::vector<std::uint8_t>& v) {
    return ftselbuf(v.data(), v.size());
}

std::vector<std::uint8_t> octets(bcb* b) {
    return ftseloct(b);
}

// The exits append to whatever a chain holds, so leftovers of a refused set would turn up in the
// next one.
void dropsets() {
    osirelb(&ftb504);
    osirelb(&ftb402);
    osirelb(&ftb505);
    osirelb(&ftb506);
    osirelb(&ftb507);
    osirelb(&ftb508);
    osirelb(&ftb509);
}

// One decode of a set into the area; 0 after the report, with the set,
// the area's buffers and the collected names released.
int run(int node, std::uint8_t* area, std::int32_t size, bcb** raw) {
    // A mark left from an earlier set would turn an unrelated error into asneMAX_IMPL below.
    toolong = false;
    // Zeroed fields read as absent, and the failure path must not meet stray pointers in the area.
    std::memset(area, 0, static_cast<std::size_t>(size));
    std::int32_t len = 0;
    if (*raw) {
        srdvbm(*raw, nullptr, 0);
        lngvbm(*raw, &len);
    }
    if (*raw && asndec(d6(), node, area, raw, len) == 0) {
        osirelb(raw);
        return 1;
    }
    // An exit can only refuse through op; the reason is put into asnerror here, before ftrdec
    // reports it.
    if (toolong) asnerror = asneMAX_IMPL;
    ftrdec(6, node);
    osirelb(raw);
    asnabort(d6(), node, area);
    dropsets();
    return 0;
}

// A string item {n+1, 2, value}; false when the value does not fit.
bool stritem(bcb** value, bcb** out) {
    std::vector<std::uint8_t> v = octets(*value);
    osirelb(value);
    // The length octet counts the code too, so 254 + 1 = 255 is the limit. The value abc becomes
    // 04 02 61 62 63. The value has been released by now even if it does not fit.
    if (v.size() > 254) return false;
    std::vector<std::uint8_t> item{static_cast<std::uint8_t>(v.size() + 1), 2};
    item.insert(item.end(), v.begin(), v.end());
    *out = newbuf(item);
    return true;
}

// Length 1 and code 0 say that the attribute is there without a value; a missing attribute is a
// single 0 instead.
void nvitem(bcb** out) {
    *out = newbuf({1, 0});
}

// The first octet counts what follows it, so an item can be stepped over. The number 300 becomes
// 05 02 00 00 01 2C.
void intitem(std::vector<std::uint8_t>& v, const ftopt<ftattri>& a) {
    if (!a.present) {
        v.push_back(0);
    } else if (a.value.alt == 1) {
        v.insert(v.end(), {1, 0});
    } else {
        auto u = static_cast<std::uint32_t>(a.value.value);
        v.insert(v.end(), {5, 2, std::uint8_t(u >> 24), std::uint8_t(u >> 16), std::uint8_t(u >> 8),
                           std::uint8_t(u)});
    }
}

// An AE title as the user reads it: "O" and the arcs joined by "-", then
// "-I" and the qualifier when there is one.
std::vector<std::uint8_t> titletext(bcb** title, std::int32_t qualifier, bool withqual) {
    std::int32_t q = withqual ? qualifier : -1;
    ftbaet(title, &q);
    std::vector<std::uint8_t> t = octets(*title);
    osirelb(title);
    return t;
}

void refuse(int node, std::int32_t mask) {
    // The mask travels as asnindex, so the report can tell which attributes were refused.
    asnerror = 41;
    asnindex = mask;
    ftrdec(6, node);
}

} // namespace

// The names of a select set are collected in ftb504, and ftdsla takes nothing from the area
// itself.
std::int32_t ftlsla() {
    return 16;
}

std::int32_t ftlcra() {
    return 512;
}
// The size above is a fixed figure; a record that outgrows it stops the build instead of
// overrunning the area.
static_assert(sizeof(ftcrarec) <= 512);

std::int32_t ftlraa() {
    return 752;
}
static_assert(sizeof(ftraarec) <= 752);

// The access control of a change holds two lists of elements: its record
// is larger than the others.
std::int32_t ftlcaa() {
    return std::max<std::int32_t>(752, sizeof(ftcaarec));
}

asnreq* fte504(asnreq* x) {
    bcb* b = nullptr;
    std::memcpy(&b, x->ref, sizeof b);
    bcb* none = nullptr;
    // The exit owns the buffer from here on, so its slot is emptied and asnabort cannot find it a
    // second time.
    std::memcpy(x->ref, &none, sizeof none);
    std::int32_t zero = 0;
    std::memcpy(static_cast<std::uint8_t*>(x->ref) - 8, &zero, sizeof zero);
    std::int32_t n = 0;
    if (b) lngvbm(b, &n);
    if (n > 255) {
        // The internal form counts a name in one octet.
        toolong = true;
        osirelb(&b);
        x->op = 1;
        return x;
    }
    // Two zero octets and the length go in front of a name: ab becomes 00 00 02 61 62. A name
    // without a buffer still yields 00 00 00, so it keeps its position in the chain.
    std::uint8_t h[3] = {0, 0, static_cast<std::uint8_t>(n)};
    if (!b) {
        if (nosigetb(&b, 3, 0) != 0 || !b) {
            x->op = 1;
            return x;
        }
        osiwrb(b, h, 3);
    } else if (spwvbm(&b, h, 3) != 0) {
        osirelb(&b);
        x->op = 1;
        return x;
    }
    srdvbm(b, nullptr, 0);
    bcb** end = &ftb504;
    while (*end)
        end = &(*end)->bufnxt;
    *end = b;
    return x;
}

// One access-control item: the action list, the concurrency keys (0, or 8
// and a key per action), the identity, the passwords and the location,
// each behind its one-octet length.
asnreq* fte505(asnreq* x) {
    // An action octet A0 with no concurrency keys, the identity abc and neither passwords nor
    // location gives A0 00 03 61 62 63 00 00.
    auto* e = static_cast<ftace*>(x->ref);
    std::vector<std::uint8_t> item{e->action_list.data[0]};
    if (e->concurrency_access.present) {
        item.push_back(8);
        for (const ftbits<1>& k : e->concurrency_access.value.key)
            item.push_back(k.data[0]);
    } else {
        item.push_back(0);
    }
    std::vector<std::uint8_t> id = octets(e->identity.value);
    osirelb(&e->identity.value);
    std::vector<std::uint8_t> pw;
    // The passwords are taken from the chain ftb509 and not from the record. The chain is emptied
    // afterwards so that the next element starts with none.
    for (bcb* b = ftb509; b; b = b->bufnxt) {
        std::vector<std::uint8_t> one = octets(b);
        pw.insert(pw.end(), one.begin(), one.end());
    }
    osirelb(&ftb509);
    std::vector<std::uint8_t> loc;
    if (e->location.present)
        loc = titletext(&e->location.value.title, e->location.value.qualifier,
                        e->location.value.alt == 1);
    osirelb(&e->location.value.title);
    for (ftalt& p : e->passwords.value.pw)
        osirelb(&p.buf);
    // The buffers have to be released before this, or their pointers would be lost. The cleared
    // record leaves nothing for asnabort to release twice.
    std::memset(e, 0, sizeof *e);
    std::int32_t zero = 0;
    std::memcpy(reinterpret_cast<std::uint8_t*>(e) - 8, &zero, sizeof zero);
    if (id.size() > 255 || pw.size() > 255 || loc.size() > 255) {
        // Each part is counted in one octet; a longer one is refused.
        toolong = true;
        x->op = 1;
        return x;
    }
    for (auto* part : {&id, &pw, &loc}) {
        item.push_back(static_cast<std::uint8_t>(part->size()));
        item.insert(item.end(), part->begin(), part->end());
    }
    bcb** end = &ftb505;
    while (*end)
        end = &(*end)->bufnxt;
    *end = newbuf(item);
    return x;
}

// The set of an access-control attribute: every item behind its length + 1
// and operation code 1.
asnreq* moveitems(asnreq* x, std::uint8_t code, bcb** to) {
    bcb** end = to;
    while (*end)
        end = &(*end)->bufnxt;
    // Runs until ftb505 is empty, even after an item that is too long, so nothing is left over for
    // the next operation. An item of 8 octets starting A0 00 becomes 09 01 A0 00 and so on under
    // code 1.
    while (bcb* b = ftb505) {
        ftb505 = b->bufnxt;
        b->bufnxt = nullptr;
        std::vector<std::uint8_t> v = octets(b);
        osirelb(&b);
        if (v.size() > 254) {
            toolong = true;
            x->op = 1;
            continue;
        }
        v.insert(v.begin(), {static_cast<std::uint8_t>(v.size() + 1), code});
        *end = newbuf(v);
        if (*end) end = &(*end)->bufnxt;
    }
    return x;
}

asnreq* fte506(asnreq* x) {
    return moveitems(x, 1, &ftb506);
}
asnreq* fte507(asnreq* x) {
    return moveitems(x, 2, &ftb507);
}
asnreq* fte508(asnreq* x) {
    return moveitems(x, 3, &ftb508);
}

// Hands back op, which the exits set to 1 when they refuse, or -1 for a number that is not handled
// here.
int ftselspec6(int exit, asnreq* x) {
    switch (exit) {
    case 504:
        fte504(x);
        break;
    case 505:
        fte505(x);
        break;
    case 506:
        fte506(x);
        break;
    case 507:
        fte507(x);
        break;
    case 508:
        fte508(x);
        break;
    default:
        return -1;
    }
    return x->op;
}

int ftdsla(bcb** raw, std::uint8_t* area, bcb** names) {
    *names = nullptr;
    if (!run(FT6_SELECT, area, ftlsla(), raw)) return 0;
    *names = ftb504;
    // The caller owns the chain now; left here, it would grow with the next set or be released by
    // dropsets.
    ftb504 = nullptr;
    return 1;
}

namespace {

// The attributes one set may carry, as the decoder found them, and the
// error-mask bit of each check in that set's numbering (0: not in it).
struct view {
    // Read fills this one, Create fills permitted1, and Change leaves both null.
    ftopt<ftbits<2>>* permitted = nullptr;
    ftbits<2>* permitted1 = nullptr; // mandatory in Create-Attributes
    bool contents = false;
    ftopt<ftattrs>* account = nullptr;
    // Points at the first of four entries, as identities does.
    ftopt<ftattrs>* dates = nullptr;
    ftopt<ftattrs>* identities = nullptr;
    ftopt<ftattri>* availability = nullptr;
    ftopt<ftattri>* size = nullptr;
    ftopt<ftattri>* future = nullptr;
    bool acpresent = false;
    std::int32_t acalt = 0;
    ftopt<ftattrs>* legal = nullptr;
    ftopt<ftattrp>* priv = nullptr;
    struct {
        std::int32_t future, size, permitted, availinvalid, avail, ac, legal, priv, account, date,
            identity;
    } bit;
};

struct outputs {
    // A pointer is null where the set has no such attribute, as dates and identities are for
    // Create and Change.
    bcb **main, **ac, **dates, **identities, **account, **legal, **priv;
};

void strattr(ftopt<ftattrs>* a, bcb** out, bool& fits) {
    if (!a || !a->present) return;
    if (a->value.alt == 1) {
        nvitem(out);
    } else {
        // stritem stands first in the expression so that the value is released even when an
        // earlier one did not fit.
        fits = stritem(&a->value.value, out) && fits;
    }
}

// Four string attributes as one buffer of four items; none when all four
// are absent.
void four(ftopt<ftattrs>* a, bcb** out, bool& fits) {
    std::vector<std::uint8_t> v;
    bool any = false;
    for (int i = 0; i < 4; ++i) {
        bcb* one = nullptr;
        strattr(&a[i], &one, fits);
        std::vector<std::uint8_t> o = octets(one);
        osirelb(&one);
        // An absent attribute keeps its place with a 0. If only the second is present, with the
        // value xy, the buffer is 00 03 02 78 79 00 00.
        if (o.empty()) o.push_back(0);
        any = any || a[i].present;
        v.insert(v.end(), o.begin(), o.end());
    }
    if (any) *out = newbuf(v);
}

void release(bcb** chain) {
    while (bcb* b = *chain) {
        *chain = b->bufnxt;
        b->bufnxt = nullptr;
        osirelb(&b);
    }
}

// Checks the groups of what the set carries, then writes the items; 0
// after the report, with every output released.
int finish(int node, std::uint8_t* area, view& w, outputs& o, bcb** names, bcb** param) {
    ftasv& as = ftselcur();
    std::uint8_t g = as.atg;
    bool storage = g & FTAG_STORAGE, security = g & FTAG_SECURITY, priv = g & FTAG_PRIVATE;
    // Findings are collected instead of stopping at the first, so one report covers them together.
    std::int32_t mask = 0;
    auto there = [](auto* a) { return a && a->present; };
    if (there(w.future) && !storage) mask |= w.bit.future;
    if (there(w.size) && !storage) mask |= w.bit.size;
    const ftbits<2>* pa = w.permitted1         ? w.permitted1
                          : there(w.permitted) ? &w.permitted->value
                                               : nullptr;
    // The lower five bits of the second octet are bits 11 to 15 of the string; only bits 0 to 10
    // may be set.
    if (pa && (pa->data[1] & 0x1F)) mask |= w.bit.permitted;
    if (there(w.availability) && w.availability->value.alt == 2 &&
        (w.availability->value.value < 0 || w.availability->value.value > 1))
        mask |= w.bit.availinvalid;
    if (there(w.availability) && !storage) mask |= w.bit.avail;
    if (w.acpresent && !security) mask |= w.bit.ac;
    if (there(w.legal) && !security) mask |= w.bit.legal;
    if (there(w.priv) && !priv) mask |= w.bit.priv;
    if (there(w.account) && !storage) mask |= w.bit.account;
    for (int i = 0; i < 4; ++i) {
        if (w.dates && w.dates[i].present && !storage) mask |= w.bit.date;
        if (w.identities && w.identities[i].present && !storage) mask |= w.bit.identity;
    }

    std::vector<std::uint8_t> items;
    // If the high bit of sctn[0] is still set, exit 401 did not clear it and no document type was
    // named. For Change, contents is false and sctn is not consulted.
    if (!w.contents || (as.sctn[0] & 0x80)) {
        items.push_back(0);
    } else if (as.sctn[0] == 2) {
        items.insert(items.end(), {1, 0});
    } else {
        items.insert(items.end(), {4, 2, as.sctn[0], as.sctn[1], as.sctn[2]});
    }
    as.sctn[0] &= 0x7F;
    if (!there(w.availability)) {
        items.push_back(0);
    } else if (w.availability->value.alt == 1) {
        items.insert(items.end(), {1, 0});
    } else {
        items.insert(items.end(), {2, 2, static_cast<std::uint8_t>(w.availability->value.value)});
    }
    if (pa) {
        items.insert(items.end(), {3, 2, pa->data[0], pa->data[1]});
    } else {
        items.push_back(0);
    }
    // A set without this attribute still writes a 0, so the items keep their order: contents type,
    // availability, permitted actions, size, future size.
    intitem(items, w.size ? *w.size : ftopt<ftattri>{});
    intitem(items, w.future ? *w.future : ftopt<ftattri>{});

    bool fits = true;
    strattr(w.account, o.account, fits);
    strattr(w.legal, o.legal, fits);
    if (w.dates) four(w.dates, o.dates, fits);
    if (w.identities) four(w.identities, o.identities, fits);
    if (w.acpresent) {
        if (w.acalt == 1) {
            nvitem(o.ac);
        } else {
            *o.ac = ftb506;
            // The chain now hangs on the output; clearing the global keeps dropsets from releasing
            // it a second time on refusal.
            ftb506 = nullptr;
            bcb** end = o.ac;
            while (*end)
                end = &(*end)->bufnxt;
            *end = ftb507;
            while (*end)
                end = &(*end)->bufnxt;
            *end = ftb508;
            ftb507 = ftb508 = nullptr;
        }
    }
    if (there(w.priv)) {
        // An actual value is not kept: it comes as an empty actual value.
        ftext& e = w.priv->value.value;
        // The item below is 1 and alt - 1: alt 1 gives 1 0, the form nvitem writes, and alt 2
        // gives 1 1.
        osirelb(&e.direct.value);
        osirelb(&e.descriptor.value);
        osirelb(&e.value);
        *o.priv = newbuf({1, static_cast<std::uint8_t>(w.priv->value.alt - 1)});
    }
    // The outputs are already filled at this point, so a refusal has to release them as well as
    // the record and the chains. A group violation is reported ahead of a value that is too long.
    if (mask || !fits) {
        if (mask) {
            refuse(node, mask);
        } else {
            asnerror = asneMAX_IMPL;
            ftrdec(6, node);
        }
        asnabort(d6(), node, area);
        for (bcb** b : {o.main, o.ac, o.dates, o.identities, o.account, o.legal, o.priv})
            if (b) release(b);
        dropsets();
        return 0;
    }
    bool anymain = false;
    // Steps from item to item by the length octet: 00 02 02 01 00 00 00 is read at positions 0, 1,
    // 4, 5 and 6. If each item is a lone 0, main stays null.
    for (std::size_t i = 0; i < items.size(); i += items[i] ? items[i] + 1u : 1u)
        anymain = anymain || items[i] != 0;
    if (anymain) *o.main = newbuf(items);
    *names = ftb504;
    ftb504 = nullptr;
    if (param) {
        *param = ftb402;
        ftb402 = nullptr;
    }
    osirelb(&ftb402);
    return 1;
}

// A set that may name a document type: exit 401 clears the flag.
int decodeset(int node, std::uint8_t* area, std::int32_t size, bcb** raw) {
    ftasv& as = ftselcur();
    // The flag is raised before the decode and lowered on both ways out, here on failure and in
    // finish on success, so it does not linger in sctn.
    as.sctn[0] |= 0x80;
    if (run(node, area, size, raw)) return 1;
    as.sctn[0] &= 0x7F;
    return 0;
}

} // namespace

int ftdcra(bcb** raw, std::uint8_t* area, bcb** names, bcb** main, bcb** ac, bcb** account,
           bcb** legal, bcb** priv, bcb** param, std::uint8_t* pa) {
    *names = *main = *ac = *account = *legal = *priv = *param = nullptr;
    if (!decodeset(FT6_CREATE, area, ftlcra(), raw)) return 0;
    auto* r = reinterpret_cast<ftcrarec*>(area);
    view w;
    w.permitted1 = &r->permitted_actions;
    w.contents = true;
    w.account = &r->storage_account;
    w.availability = &r->object_availability;
    w.future = &r->future_object_size;
    w.acpresent = r->access_control.present;
    w.acalt = r->access_control.value.alt;
    w.legal = &r->legal_qualification;
    w.priv = &r->private_use;
    // In this numbering a legal qualification without the security group gives 0x020. The zeros
    // belong to attributes that the view of a create set does not fill.
    w.bit = {0x001, 0, 0x002, 0x004, 0x008, 0x010, 0x020, 0x040, 0x080, 0, 0};
    outputs o{main, ac, nullptr, nullptr, account, legal, priv};
    if (!finish(FT6_CREATE, area, w, o, names, param)) return 0;
    if (pa) *pa = r->permitted_actions.data[0];
    return 1;
}

int ftdraa(bcb** raw, std::uint8_t* area, bcb** names, bcb** main, bcb** ac, bcb** dates,
           bcb** identities, bcb** account, bcb** legal, bcb** priv, bcb** param) {
    *names = *main = *ac = *dates = *identities = *account = *legal = *priv = *param = nullptr;
    if (!decodeset(FT6_READ, area, ftlraa(), raw)) return 0;
    auto* r = reinterpret_cast<ftraarec*>(area);
    view w;
    w.permitted = &r->permitted_actions;
    w.contents = r->contents_type.present;
    w.account = &r->storage_account;
    w.dates = r->date;
    w.identities = r->identity;
    w.availability = &r->object_availability;
    w.size = &r->object_size;
    w.future = &r->future_object_size;
    w.acpresent = r->access_control.present;
    w.acalt = r->access_control.value.alt;
    w.legal = &r->legal_qualification;
    w.priv = &r->private_use;
    w.bit = {0x001, 0x002, 0x004, 0x008, 0x010, 0x020, 0x040, 0x080, 0x100, 0x200, 0x400};
    outputs o{main, ac, dates, identities, account, legal, priv};
    return finish(FT6_READ, area, w, o, names, param);
}

int ftdcaa(bcb** raw, std::uint8_t* area, bcb** names, bcb** main, bcb** ac, bcb** account,
           bcb** legal, bcb** priv) {
    *names = *main = *ac = *account = *legal = *priv = nullptr;
    // run is enough here, since no contents type is taken from this record and the flag of
    // decodeset is not needed.
    if (!run(FT6_CHANGE, area, ftlcaa(), raw)) return 0;
    auto* r = reinterpret_cast<ftcaarec*>(area);
    view w;
    w.account = &r->storage_account;
    w.availability = &r->object_availability;
    w.future = &r->future_object_size;
    w.acpresent = r->access_control.present;
    w.acalt = r->access_control.value.alt;
    w.legal = &r->legal_qualification;
    w.priv = &r->private_use;
    w.bit = {0x001, 0, 0, 0x002, 0x004, 0x008, 0x010, 0x020, 0x040, 0, 0};
    outputs o{main, ac, nullptr, nullptr, account, legal, priv};
    return finish(FT6_CHANGE, area, w, o, names, nullptr);
}

int ftdtqp(bcb** oid, std::int32_t* qualifier, bcb** oidelem, bcb** intelem) {
    *oid = nullptr;
    *qualifier = -1;
    // Both elements decode into this layout: the alternative first, then a pointer or an integer
    // in the same storage.
    struct {
        std::int32_t alt;
        std::int32_t pad;
        union {
            bcb* buf;
            std::int32_t value;
        };
    } rec{};
    if (oidelem && *oidelem) {
        std::int32_t len = 0;
        srdvbm(*oidelem, nullptr, 0);
        lngvbm(*oidelem, &len);
        if (asndec(d6(), FT6_APTITLE, &rec, oidelem, len) != 0) {
            ftrdec(6, FT6_APTITLE);
            osirelb(oidelem);
            // Both input elements are consumed whatever the outcome, so the one not yet decoded is
            // released too.
            if (intelem) osirelb(intelem);
            asnabort(d6(), FT6_APTITLE, &rec);
            return 0;
        }
        osirelb(oidelem);
        *oid = rec.buf;
    }
    if (intelem && *intelem) {
        // The title buffer already belongs to oid. Clearing the record drops the second pointer to
        // it before the integer is decoded into the same storage.
        rec = {};
        std::int32_t len = 0;
        srdvbm(*intelem, nullptr, 0);
        lngvbm(*intelem, &len);
        if (asndec(d6(), FT6_AEQUAL, &rec, intelem, len) != 0) {
            ftrdec(6, FT6_AEQUAL);
            osirelb(intelem);
            // The title decoded above is withdrawn, so a failure hands out no half result.
            osirelb(oid);
            return 0;
        }
        osirelb(intelem);
        *qualifier = rec.value;
    }
    return 1;
}

namespace {

// An NBS-9 directory entry: [PRIVATE 2] around a Read-Attributes set,
// which is kept whole for the set's decoder.
constexpr int FTN_ROWS = 4;
constexpr std::array<fttab::row, FTN_ROWS> nrows = {
    fttab::row{},
    /* 1 Read-Attributes */ fttab::any(),
    /* 2 directory entry */ fttab::r(ASN_EXPLICIT, ASN_PRIVATE, 2, {1}),
    /* 3 */ fttab::end(),
};
static_assert(fttab::siblingsagree(nrows));
constexpr std::array<fttab::ident, FTN_ROWS> nidents = fttab::identsof(nrows);

} // namespace

constinit std::array<dsm, FTN_ROWS> ftndsm =
    fttab::dsmof(nrows, nidents, nullptr, ASN_MODE_COUNTED, 8);

// Returns 0 on success, unlike the set decoders above, which return 1. A 4 with asneOVRBOUND says
// that no buffer came; otherwise the code is that of asndec. The area receives a single pointer,
// the still encoded set.
int DNbs9_DE(bcb** buf, std::uint8_t* area) {
    std::memset(area, 0, sizeof(bcb*));
    if (!buf || !*buf) {
        asnerror = asneOVRBOUND;
        return 4;
    }
    std::int32_t len = 0;
    srdvbm(*buf, nullptr, 0);
    lngvbm(*buf, &len);
    int rc = asndec(ftndsm.data(), 2, area, buf, len);
    if (rc != 0) asnabort(ftndsm.data(), 2, area);
    return rc;
}
