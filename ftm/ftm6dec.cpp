// Decoders of the attribute sets and of the AP title and AE qualifier, the
// file-name exit, and the internal attribute items the user side reads.
// Attributes of groups the association did not negotiate refuse the set.
#include "ftm/ftmsel.h"
#include "gen/osibuf.h"
#include "gen/osiker.h"
#include "gen/osirep.h"

#include <cstring>
#include <string>
#include <vector>

bcb* ftb504 = nullptr;
bcb* ftb505 = nullptr;
bcb* ftb506 = nullptr;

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

void dropsets() {
    osirelb(&ftb504);
    osirelb(&ftb402);
    osirelb(&ftb505);
    osirelb(&ftb506);
    osirelb(&ftb509);
}

// One decode of a set into the area; 0 after the report, with the set,
// the area's buffers and the collected names released.
int run(int node, std::uint8_t* area, std::int32_t size, bcb** raw) {
    toolong = false;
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
    if (v.size() > 254) return false;
    std::vector<std::uint8_t> item{static_cast<std::uint8_t>(v.size() + 1), 2};
    item.insert(item.end(), v.begin(), v.end());
    *out = newbuf(item);
    return true;
}

void nvitem(bcb** out) {
    *out = newbuf({1, 0});
}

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
    std::vector<std::uint8_t> oid = octets(*title);
    osirelb(title);
    std::string t = "O";
    std::uint64_t v = 0;
    bool first = true;
    for (std::uint8_t o : oid) {
        v = v << 7 | (o & 0x7F);
        if (o & 0x80) continue;
        if (first) {
            t +=
                v >= 40 ? std::to_string(v / 40) + "-" + std::to_string(v % 40) : std::to_string(v);
            first = false;
        } else {
            t += "-" + std::to_string(v);
        }
        v = 0;
    }
    if (withqual && qualifier != -1) t += "-I" + std::to_string(qualifier);
    return std::vector<std::uint8_t>(t.begin(), t.end());
}

void refuse(int node, std::int32_t mask) {
    asnerror = 41;
    asnindex = mask;
    ftrdec(6, node);
}

} // namespace

std::int32_t ftlsla() {
    return 16;
}

std::int32_t ftlcra() {
    return 512;
}
static_assert(sizeof(ftcrarec) <= 512);

asnreq* fte504(asnreq* x) {
    bcb* b = nullptr;
    std::memcpy(&b, x->ref, sizeof b);
    bcb* none = nullptr;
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
asnreq* fte506(asnreq* x) {
    bcb** end = &ftb506;
    while (*end)
        end = &(*end)->bufnxt;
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
        v.insert(v.begin(), {static_cast<std::uint8_t>(v.size() + 1), 1});
        *end = newbuf(v);
        if (*end) end = &(*end)->bufnxt;
    }
    return x;
}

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
    default:
        return -1;
    }
    return x->op;
}

int ftdsla(bcb** raw, std::uint8_t* area, bcb** names) {
    *names = nullptr;
    if (!run(FT6_SELECT, area, ftlsla(), raw)) return 0;
    *names = ftb504;
    ftb504 = nullptr;
    return 1;
}

int ftdcra(bcb** raw, std::uint8_t* area, bcb** names, bcb** main, bcb** ac, bcb** account,
           bcb** legal, bcb** priv, bcb** param, std::uint8_t* pa) {
    *names = *main = *ac = *account = *legal = *priv = *param = nullptr;
    ftasv& as = ftcur();
    // Exit 401 clears the flag when the set names a document type.
    as.sctn[0] |= 0x80;
    if (!run(FT6_CREATE, area, ftlcra(), raw)) {
        as.sctn[0] &= 0x7F;
        return 0;
    }
    auto* r = reinterpret_cast<ftcrarec*>(area);
    std::uint8_t g = as.atg;
    bool storage = g & FTAG_STORAGE, security = g & FTAG_SECURITY, priv_ = g & FTAG_PRIVATE;
    std::int32_t mask = 0;
    if (r->future_object_size.present && !storage) mask |= 0x001;
    if (r->permitted_actions.len < 2 || (r->permitted_actions.data[1] & 0x1F)) mask |= 0x002;
    if (r->object_availability.present && r->object_availability.value.alt == 2 &&
        (r->object_availability.value.value < 0 || r->object_availability.value.value > 1))
        mask |= 0x004;
    if (r->object_availability.present && !storage) mask |= 0x008;
    if (r->access_control.present && !security) mask |= 0x010;
    if (r->legal_qualification.present && !security) mask |= 0x020;
    if (r->private_use.present && !priv_) mask |= 0x040;
    if (r->storage_account.present && !storage) mask |= 0x080;

    std::vector<std::uint8_t> items;
    if (as.sctn[0] & 0x80) {
        as.sctn[0] &= 0x7F;
        items.push_back(0);
    } else if (as.sctn[0] == 2) {
        items.insert(items.end(), {1, 0});
    } else {
        items.insert(items.end(), {4, 2, as.sctn[0], as.sctn[1], as.sctn[2]});
    }
    if (!r->object_availability.present) {
        items.push_back(0);
    } else if (r->object_availability.value.alt == 1) {
        items.insert(items.end(), {1, 0});
    } else {
        items.insert(items.end(),
                     {2, 2, static_cast<std::uint8_t>(r->object_availability.value.value)});
    }
    items.insert(items.end(), {3, 2, r->permitted_actions.data[0], r->permitted_actions.data[1]});
    items.push_back(0); // no size in a created file's attributes
    intitem(items, r->future_object_size);

    bool fits = true;
    auto string = [&](ftopt<ftattrs>& a, bcb** out) {
        if (!a.present) return;
        if (a.value.alt == 1) {
            nvitem(out);
        } else {
            fits = stritem(&a.value.value, out) && fits;
        }
    };
    string(r->storage_account, account);
    if (r->access_control.present) {
        if (r->access_control.value.alt == 1) {
            nvitem(ac);
        } else {
            *ac = ftb506;
            ftb506 = nullptr;
        }
    }
    string(r->legal_qualification, legal);
    if (r->private_use.present) {
        // An actual value is not kept: it comes as an empty actual value.
        ftext& e = r->private_use.value.value;
        osirelb(&e.direct.value);
        osirelb(&e.descriptor.value);
        osirelb(&e.value);
        std::uint8_t kind = static_cast<std::uint8_t>(r->private_use.value.alt - 1);
        *priv = newbuf({1, kind});
    }
    if (mask || !fits) {
        if (mask) {
            refuse(FT6_CREATE, mask);
        } else {
            asnerror = asneMAX_IMPL;
            ftrdec(6, FT6_CREATE);
        }
        asnabort(d6(), FT6_CREATE, area);
        osirelb(account);
        osirelb(legal);
        osirelb(priv);
        while (bcb* b = *ac) {
            *ac = b->bufnxt;
            b->bufnxt = nullptr;
            osirelb(&b);
        }
        dropsets();
        return 0;
    }
    bool anymain = false;
    for (std::size_t i = 0, k = 0; k < 5 && i < items.size(); ++k) {
        anymain = anymain || items[i] != 0;
        i += items[i] ? items[i] + 1u : 1u;
    }
    if (anymain) *main = newbuf(items);
    if (pa) *pa = r->permitted_actions.data[0];
    *names = ftb504;
    *param = ftb402;
    ftb504 = ftb402 = nullptr;
    return 1;
}

int ftdtqp(bcb** oid, std::int32_t* qualifier, bcb** oidelem, bcb** intelem) {
    *oid = nullptr;
    *qualifier = -1;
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
            if (intelem) osirelb(intelem);
            asnabort(d6(), FT6_APTITLE, &rec);
            return 0;
        }
        osirelb(oidelem);
        *oid = rec.buf;
    }
    if (intelem && *intelem) {
        rec = {};
        std::int32_t len = 0;
        srdvbm(*intelem, nullptr, 0);
        lngvbm(*intelem, &len);
        if (asndec(d6(), FT6_AEQUAL, &rec, intelem, len) != 0) {
            ftrdec(6, FT6_AEQUAL);
            osirelb(intelem);
            osirelb(oid);
            return 0;
        }
        osirelb(intelem);
        *qualifier = rec.value;
    }
    return 1;
}
