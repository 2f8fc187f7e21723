// The user-information converters.
#include "acs/acsusi.h"

#include "acs/acscod.h"
#include "gea/geaasn.h"
#include "gen/osibuf.h"
#include "gen/osiker.h"
#include "pst/pstsyn.h"

#include <cstdint>
#include <vector>

namespace {

// A chain of buffers linked through bufnxt, built at its tail.
struct chain {
    bcb* head = nullptr;
    bcb* tail = nullptr;
    void add(bcb* b) {
        b->bufnxt = nullptr;
        if (tail)
            tail->bufnxt = b;
        else
            head = b;
        tail = b;
    }
    void release() {
        osirelb(&head);
        tail = nullptr;
    }
};

bcb* detach(bcb** c) {
    bcb* b = *c;
    if (b) {
        *c = b->bufnxt;
        b->bufnxt = nullptr;
    }
    return b;
}

std::int32_t lenof(bcb* b) {
    std::int32_t n = 0;
    if (b) lngvbm(b, &n);
    return n;
}

// Cuts the counted name at the front of *b; its octets into *name when asked.
bool cutname(bcb** b, bcb** name) {
    std::uint8_t n = 0;
    std::int32_t have = lenof(*b);
    if (have < 1) return false;
    srdvbm(*b, &n, -1);
    srdvbm(*b, nullptr, 0);
    if (have < 1 + n) return false;
    osiremb(b, 1);
    if (n == 0) return true;
    bcb *head = nullptr, *tail = nullptr;
    if (osifrgb(&head, &tail, b, n) != 0) return false;
    *b = tail;
    if (name)
        *name = head;
    else
        osirelb(&head);
    return true;
}

bcb* bufof(const std::uint8_t* p, int n) {
    bcb* b = nullptr;
    if (n <= 0 || nosigetb(&b, n, 0) != 0 || !b) return nullptr;
    osiwrb(b, p, n);
    srdvbm(b, nullptr, 0);
    return b;
}

} // namespace

int acscusi(int dref, int inl) {
    bcb* in = GBP;
    GBP = nullptr;
    bcb* out = nullptr;
    auto fail = [&](bcb** b, bcb** d) {
        osirelb(b);
        osirelb(d);
        osirelb(&in);
        osirelb(&out);
        return 0;
    };
    while (in) {
        bcb* b = detach(&in);
        bcb* ref = nullptr;
        int kind = b->bufpri1 & 0x7F;
        if (kind < 1 || kind > 3) return fail(&b, &ref);
        std::int32_t iref = b->bufpri2;
        bool named = (b->bufpri1 & 0x80) && inl;
        if (named) {
            if (!cutname(&b, dref ? &ref : nullptr)) return fail(&b, &ref);
        } else if (dref) {
            int row = (b->bufpri1 >> 8) & 0xFF;
            if (row >= PSSYN_ROWS) return fail(&b, &ref);
            if (row) {
                int n = pssyn[row][0] & 0x7F;
                if (n == 0 || (pssyn[row][0] & PSSYN_ABSTRACT)) return fail(&b, &ref);
                ref = bufof(pssyn[row] + 1, n);
                if (!ref) return fail(&b, &ref);
            }
        }
        if (kind == 3 && b) {
            std::uint8_t unused = 0;
            srdvbm(b, &unused, -1);
            srdvbm(b, nullptr, 0);
            osiremb(&b, 1);
            if (b) {
                b->bufpri1 = 0;
                privbm(b, unused);
            }
        } else if (b) {
            b->bufpri1 = 0;
        }
        if (!b || lenof(b) == 0) {
            osirelb(&b);
            osirelb(&ref);
            continue;
        }
        bcb* ext = nullptr;
        if (CEXTERNAL({ref != nullptr, ref}, {1, iref}, {0, nullptr}, kind, kind == 1 ? b : nullptr,
                      kind == 2 ? b : nullptr, kind == 3 ? b : nullptr, &ext) != 0) {
            osirelb(&ext);
            return fail(&b, &ref);
        }
        if (asmvbm(&out, &ext) != 0) return fail(&ext, &ref);
    }
    GBP = out;
    return 1;
}

int acsdusi() {
    bcb* list = GBP;
    GBP = nullptr;
    chain out;
    if (!list) return 1;
    srdvbm(list, nullptr, 0);
    while (list) {
        std::int32_t drp = 0, irp = 0, iref = 0, dvdp = 0, enc = 0;
        bcb *ref = nullptr, *dvd = nullptr, *data = nullptr;
        void* const o[DEXTERNAL_N] = {&drp, &ref, &irp,  &iref, &dvdp,
                                      &dvd, &enc, &data, &data, &data};
        auto fail = [&] {
            osirelb(&ref);
            osirelb(&dvd);
            osirelb(&data);
            osirelb(&list);
            out.release();
            return 0;
        };
        if (DEXTERNAL(&list, o) != 0) return fail();
        osirelb(&dvd);
        if (enc < 1 || enc > 3) return fail();
        // An EXTERNAL without data carries nothing to give the user: the
        // others around it are kept.
        if (!data || lenof(data) == 0) {
            osirelb(&data);
            osirelb(&ref);
            continue;
        }
        if (enc == 3) {
            std::uint8_t unused = std::uint8_t(privbm(data, 0xFF));
            if (spwvbm(&data, &unused, 1) != 0) return fail();
        }
        int row = 0, named = 0;
        if (drp && ref && pscdlt) {
            // During a CP every value must name a context of the proposal.
            int inl = 0;
            if (!irp || seamod(iref, pscdlt, &inl) != 0) return fail();
            std::vector<std::uint8_t> id(std::size_t(lenof(ref)) + 1);
            if (id.size() > PSSYN_ROWLEN) return fail();
            id[0] = std::uint8_t(id.size() - 1);
            srdvbm(ref, id.data() + 1, -std::int32_t(id.size() - 1));
            if (inl) {
                if (spwvbm(&data, id.data(), std::int32_t(id.size())) != 0) return fail();
                named = 0x80;
            } else {
                row = psins(1, id.data(), 0, nullptr);
                if (!row) return fail();
            }
        } else if (pscdlt && !irp) {
            return fail();
        }
        osirelb(&ref);
        data->bufpri2 = irp ? iref : 0;
        data->bufpri1 = enc | row << 8 | named;
        srdvbm(data, nullptr, 0);
        out.add(data);
    }
    GBP = out.head;
    return 1;
}
