// Decodes arbitrary octets as a peer's PDU: over the test module's table and
// over a table holding every type code, in area mode and in pointer-table
// mode (each then undone) and in exit mode. The first octet picks the table;
// nothing may leak or crash.
#include "gea/geadec.h"
#include "gen/osibuf.h"
#include "gen/osiker.h"
#include "tests/gea/dec_testmod.h"

#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

namespace {

int lent = 0;

int spec(int code, void* p) {
    auto* r = static_cast<asnreq*>(p);
    if (code == SPCODEC) {
        if (r->op == 0) {
            *static_cast<void**>(r->ref) = std::malloc(std::size_t(r->arg));
            ++lent;
            r->op = 0;
        } else {
            std::free(r->ref);
            --lent;
        }
    } else {
        r->op = 0;
    }
    return 0;
}

// A table with a component of every type code, all of them OPTIONAL, inside
// a permissive SEQUENCE.
struct AllTab {
    std::vector<dsm> r;
    std::deque<std::uint8_t> heads;
    std::int32_t next = 16;
    static constexpr std::uint8_t dflt[] = {0x81, 0x01, 0xFF};

    const std::uint8_t* head(std::uint8_t h) {
        heads.push_back(h);
        return &heads.back();
    }
    // Slots 16 octets apart, the presence word 8 octets in front.
    std::int32_t slot(std::int32_t size = 8) {
        std::int32_t s = next + 8;
        next += 8 + (size + 15) / 16 * 16;
        return s;
    }
    int add(std::uint8_t type, int tag, std::int32_t off, bool opt = true) {
        r.push_back(dsm{type, tag < 0 ? 0 : 1, std::uint8_t(opt), 0,
                        tag < 0 ? nullptr : head(std::uint8_t(tag)), 0, 0, 0, 0, nullptr, off, 0, 0,
                        0});
        return int(r.size()) - 1;
    }
    void kids(int parent, std::initializer_list<int> k) {
        int prev = 0;
        for (int c : k) {
            if (prev)
                r[std::size_t(prev)].dsmnext = std::uint32_t(c);
            else
                r[std::size_t(parent)].dsmson = std::uint32_t(c);
            prev = c;
        }
    }
    dsm& operator[](int i) { return r[std::size_t(i)]; }

    explicit AllTab(std::int32_t mode) {
        r.push_back(dsm{0, 0, 0, 0, nullptr, std::uint32_t(mode), 0, 0, 0, nullptr, 8, 0, 0, 0});
        int top = add(ASN_SEQ_PERM, 0x10, 0, false);
        std::vector<int> c;
        for (std::uint8_t t : {ASN_BOOLEAN, ASN_INTEGER, ASN_OCTETS, ASN_OID, ASN_BITS,
                               ASN_OCTETS_BUF, ASN_BITS_BUF, ASN_OID_BUF, ASN_REAL, ASN_NULL}) {
            int k = add(t, 0x80 + int(c.size()), slot(40));
            (*this)[k].dsmbound = 33;
            c.push_back(k);
        }
        int x = add(ASN_INTEGER, 0x02, slot(), false);
        int retag = add(ASN_RETAG, 0x80 + int(c.size()), slot());
        (*this)[retag].dsmson = std::uint32_t(x);
        c.push_back(retag);
        int inner = add(ASN_SEQ, 0x10, 0, false);
        int i1 = add(ASN_INTEGER, 0x02, slot(), false);
        int i2 = add(ASN_OCTETS_BUF, 0x04, slot());
        kids(inner, {i1, i2});
        int ref = add(ASN_REF, 0x80 + int(c.size()), slot());
        (*this)[ref].dsmson = std::uint32_t(inner);
        c.push_back(ref);
        for (std::uint8_t t : {ASN_SET, ASN_SET_PERM, ASN_SEQ}) {
            int s = add(t, 0x80 + int(c.size()), slot());
            int s1 = add(ASN_INTEGER, 0x80, slot());
            int s2 = add(ASN_BOOLEAN, 0x81, slot());
            (*this)[s2].dsmdflt = dflt;
            int s3 = add(ASN_OCTETS_BUF, 0x82, slot());
            kids(s, {s1, s2, s3});
            if (t == ASN_SEQ) (*this)[s].dsmdisp = ASN_ASANY;
            c.push_back(s);
        }
        int ex = add(ASN_EXPLICIT, 0x80 + int(c.size()), slot());
        int exi = add(ASN_ANY, -1, slot(), false);
        (*this)[ex].dsmson = std::uint32_t(exi);
        c.push_back(ex);
        int ch = add(ASN_CHOICE, -1, slot());
        int a1 = add(ASN_INTEGER, 0x9E, slot(), false);
        int a2 = add(ASN_OCTETS_BUF, 0x9D, slot(), false);
        kids(ch, {a1, a2});
        c.push_back(ch);
        for (std::uint8_t t : {ASN_SEQOF, ASN_SETOF, ASN_SEQOF_CHAIN, ASN_SETOF_CHAIN}) {
            bool chain = t == ASN_SEQOF_CHAIN || t == ASN_SETOF_CHAIN;
            int l = add(t, 0x80 + int(c.size()), slot(8 + 4 * 16));
            (*this)[l].dsmbound = 5;
            int e;
            if (t == ASN_SETOF) {
                e = add(ASN_OCTETS_BUF, 0x04, 0, false);
                (*this)[e].dsmsize = 8;
            } else if (chain) {
                e = add(ASN_SEQ, 0x10, 0, false);
                // The record's first word is its link: no presence word there.
                int e1 = add(ASN_INTEGER, 0x02, 8, false);
                int e2 = add(ASN_OCTETS_BUF, 0x04, 24);
                kids(e, {e1, e2});
                (*this)[e].dsmsize = 32;
            } else {
                e = add(ASN_BITS, 0x03, 0, false);
                (*this)[e].dsmbound = 8;
                (*this)[e].dsmsize = 16;
            }
            (*this)[l].dsmson = std::uint32_t(e);
            c.push_back(l);
        }
        int any = add(ASN_ANY, -1, slot());
        c.push_back(any);
        kids(top, c.begin(), c.end());
        for (int k : c)
            if (mode == ASN_MODE_EXIT) (*this)[k].dsmexit = k;
        // A pointer table has an entry per 8 octets of the area: the value
        // entries of a slot follow its presence entry.
        if (mode == ASN_MODE_POINTER)
            for (std::size_t i = 1; i < r.size(); ++i)
                r[i].dsmoff /= 8;
        r.push_back(dsm{ASN_END, 0, 0, 0, nullptr, 0, 0, 0, 0, nullptr, 0, 0, 0, 0});
    }
    std::size_t entries() const { return std::size_t(next / 8 + 8); }
    void kids(int parent, std::vector<int>::iterator b, std::vector<int>::iterator e) {
        int prev = 0;
        for (auto it = b; it != e; ++it) {
            if (prev)
                r[std::size_t(prev)].dsmnext = std::uint32_t(*it);
            else
                r[std::size_t(parent)].dsmson = std::uint32_t(*it);
            prev = *it;
        }
    }
};

// The exit routine takes everything it is given.
int takeall(int, ituarea* a, int, void*) {
    if (asnexheld) osirelb(&a->value.buf);
    a->value.raw = 0;
    a->present = 0;
    std::free(a->data);
    a->data = nullptr;
    return 0;
}
int room(void** where, std::int32_t n) {
    std::free(*where);
    *where = std::malloc(std::size_t(n));
    return *where ? 0 : 1;
}

void check(bool ok) {
    if (!ok) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static lecb ent{};
    static bool ready = false;
    static AllTab area(ASN_MODE_COUNTED), exits(ASN_MODE_EXIT), pointers(ASN_MODE_POINTER);
    // Each entry names a variable of its own, large enough for any value.
    static std::vector<std::uint64_t> vars(pointers.entries() * 8);
    static std::vector<void*> table = [] {
        std::vector<void*> t(pointers.entries());
        for (std::size_t i = 0; i < t.size(); ++i)
            t[i] = &vars[i * 8];
        return t;
    }();
    static std::unique_ptr<tmout> tm = std::make_unique<tmout>();
    static std::vector<std::uint8_t> out(4096);
    if (!ready) {
        ent.lecbspec = spec;
        check(plpbcb() == 0 && ofinit() == 0);
        ready = true;
    }
    if (size < 1 || size > 8192) return 0;
    GLP = &ent;
    std::int32_t n = std::int32_t(size - 1);
    bcb* in = nullptr;
    if (n > 0) {
        check(nosigetb(&in, n, 0) == 0);
        osiwrb(in, data + 1, n);
        in->bufcur = in->buffirst;
        in->bufclg = in->buffirst->bufdoff;
    }
    switch (data[0] % 4) {
    case 0:
        std::memset(tm.get(), 0, sizeof *tm);
        asndec(tm_dsm, TM_PDU, tm.get(), &in, n);
        check(asnabort(tm_dsm, TM_PDU, tm.get()) == 0);
        break;
    case 1:
        std::fill(out.begin(), out.end(), 0);
        asndec(area.r.data(), 1, out.data(), &in, n);
        check(asnabort(area.r.data(), 1, out.data()) == 0);
        break;
    case 3:
        std::fill(vars.begin(), vars.end(), 0);
        asndec(pointers.r.data(), 1, table.data(), &in, n);
        check(asnabort(pointers.r.data(), 1, table.data()) == 0);
        break;
    default: {
        iturout cb{takeall, room, nullptr};
        if (in) exdec(nullptr, exits.r.data(), 1, &in, &cb);
        std::free(asnexarea.data);
        asnexarea.data = nullptr;
        break;
    }
    }
    osirelb(&in);
    check(memProv == &vbmvbf);
    check(lent == 0);
    check(GCBM.nbce == GCBM.totce && GCBM.nbde == GCBM.totde && GCBM.nbdde == GCBM.totdde);
    return 0;
}
