// Encoding one record of 20 components (integers, short strings and a
// 64 KiB OCTET STRING) from its node table into a buffer chain, against the
// distribution's libtasn1 encoding the same definition from its array form
// into a flat buffer. Both sides fill their values anew in every iteration.
#include <libtasn1.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/ratio.h"
#include "gea/geaasn.h"
#include "gen/osibuf.h"

namespace {

//   Bench DEFINITIONS IMPLICIT TAGS ::= BEGIN
//   Rec ::= SEQUENCE {
//       i1 INTEGER, s1 OCTET STRING, ... i9 INTEGER, s9 OCTET STRING,
//       s10 OCTET STRING, big OCTET STRING }
//   END
constexpr int NINT = 9;
constexpr int NSTR = 10;
constexpr int NCOMP = NINT + NSTR + 1;
constexpr int BIG = 65536;

// libtasn1's node flags of its array form.
constexpr unsigned DOWN = 1u << 29;
constexpr unsigned RIGHT = 1u << 30;
constexpr unsigned IMPLICIT = 1u << 12;

struct Data {
    std::int32_t ints[NINT];
    std::string strs[NSTR];
    std::string big;
    Data() : big(BIG, 'B') {
        for (int i = 0; i < NINT; ++i)
            ints[i] = (i % 2 ? -1 : 1) * (i * 7919 + 3) * (1 << (2 * i));
        for (int i = 0; i < NSTR; ++i)
            strs[i] = std::string(8 + 3 * i, static_cast<char>('a' + i));
    }
};

const Data data;

// Component k in the forward order: integers and strings alternate, then
// the tenth string and the big one.
bool isint(int k) {
    return k < 2 * NINT && k % 2 == 0;
}

// ---------------------------------------------------------------------------
// The system: an encode table, value records and a 10-octet scratch area

struct Ours {
    csm table[NCOMP + 3];
    std::vector<asnval> slots;
    std::vector<asnval*> vv;
    std::vector<std::vector<std::uint8_t>> strs; // length word, then octets
    std::uint8_t area[2048];

    bool bybuffer; // the big string travels as a buffer over the caller's memory
    bcb* big = nullptr;

    explicit Ours(bool buf) : slots((NCOMP + 3) * 4), vv(NCOMP + 3), bybuffer(buf) {
        table[0] = {0, 0, 0, ASN_MODE_COUNTED, 0};
        table[1] = {ASN_SEQ, ASN_UNIVERSAL, 16, NCOMP + 1, 0};
        for (int k = 0; k < NCOMP; ++k) {
            int r = k + 2;
            table[r] = {static_cast<std::uint8_t>(isint(k) ? ASN_INTEGER : ASN_OCTETS),
                        ASN_UNIVERSAL, isint(k) ? 2 : 4, 0, k == 0 ? 0 : r - 1};
        }
        if (bybuffer) table[NCOMP + 1].csmtype = ASN_OCTETS_BUF;
        table[NCOMP + 2] = {ASN_END, 0, 0, 0, 0};
        for (int i = 0; i < NCOMP + 3; ++i)
            vv[i] = &slots[i * 4];
        for (int i = 0; i <= NSTR; ++i) {
            const std::string& s = i < NSTR ? data.strs[i] : data.big;
            std::vector<std::uint8_t> v(4 + s.size());
            std::int32_t n = static_cast<std::int32_t>(s.size());
            std::memcpy(v.data(), &n, 4);
            std::memcpy(v.data() + 4, s.data(), s.size());
            strs.push_back(std::move(v));
        }
    }

    // Fills the vector as a generated coder does and encodes the record.
    bcb* encode() {
        asnpushn(vv[1], ASN_PRESENT);
        int ni = 0, ns = 0;
        for (int k = 0; k < NCOMP - 1; ++k)
            asnpush(vv[k + 2], isint(k) ? static_cast<const void*>(&data.ints[ni++])
                                        : static_cast<const void*>(strs[ns++].data()));
        if (bybuffer) {
            // foreign memory of kind 7: back through the retrieve list
            osibcre(&big, const_cast<char*>(data.big.data()), BIG, BIG, 0, 7);
            asnpush(vv[NCOMP + 1], &big);
        } else {
            asnpush(vv[NCOMP + 1], strs[NSTR].data());
        }
        bcb* out = nullptr;
        if (asncod(1, table, vv.data(), &out, area, 2048, 10) != 0) return nullptr;
        return out;
    }
};

std::string flat(const bcb* b) {
    std::string s;
    for (const fcb* f = b->buffirst; f; f = f->bufdnxt)
        s.append(reinterpret_cast<const char*>(f->bufddptr + f->bufdoff),
                 static_cast<size_t>(f->bufdulg));
    return s;
}

// ---------------------------------------------------------------------------
// The baseline: the same definition in libtasn1's array form

struct Base {
    std::vector<std::string> names;
    std::vector<asn1_static_node> array;
    asn1_node defs = nullptr;
    asn1_node rec = nullptr;
    std::vector<unsigned char> out;
    std::vector<std::vector<unsigned char>> ints;

    Base() : out(BIG + 4096) {
        for (int k = 0; k < NCOMP; ++k)
            names.push_back(k == NCOMP - 1 ? "big"
                            : isint(k)     ? "i" + std::to_string(k / 2 + 1)
                                           : "s" + std::to_string(k < 2 * NINT ? k / 2 + 1 : NSTR));
        array.push_back({"Bench", ASN1_ETYPE_DEFINITIONS | DOWN | IMPLICIT, nullptr});
        array.push_back({"Rec", ASN1_ETYPE_SEQUENCE | DOWN, nullptr});
        for (int k = 0; k < NCOMP; ++k)
            array.push_back({names[k].c_str(),
                             (isint(k) ? ASN1_ETYPE_INTEGER : ASN1_ETYPE_OCTET_STRING) |
                                 (k < NCOMP - 1 ? RIGHT : 0u),
                             nullptr});
        array.push_back({nullptr, 0, nullptr});
        char err[ASN1_MAX_ERROR_DESCRIPTION_SIZE];
        if (asn1_array2tree(array.data(), &defs, err) != ASN1_SUCCESS ||
            asn1_create_element(defs, "Bench.Rec", &rec) != ASN1_SUCCESS) {
            std::fprintf(stderr, "libtasn1 refused the definition: %s\n", err);
            std::exit(1);
        }
        for (int i = 0; i < NINT; ++i) { // two's complement, most significant first
            std::vector<unsigned char> v(4);
            for (int j = 0; j < 4; ++j)
                v[j] = static_cast<unsigned char>(static_cast<std::uint32_t>(data.ints[i]) >>
                                                  (24 - 8 * j));
            ints.push_back(v);
        }
    }
    ~Base() {
        asn1_delete_structure(&rec);
        asn1_delete_structure(&defs);
    }

    int encode() {
        int ni = 0, ns = 0;
        for (int k = 0; k < NCOMP; ++k) {
            int rc;
            if (isint(k)) {
                rc = asn1_write_value(rec, names[k].c_str(), ints[ni++].data(), 4);
            } else {
                const std::string& s = ns < NSTR ? data.strs[ns] : data.big;
                ++ns;
                rc = asn1_write_value(rec, names[k].c_str(), s.data(), static_cast<int>(s.size()));
            }
            if (rc != ASN1_SUCCESS) return -1;
        }
        int len = static_cast<int>(out.size());
        char err[ASN1_MAX_ERROR_DESCRIPTION_SIZE];
        if (asn1_der_coding(rec, "", out.data(), &len, err) != ASN1_SUCCESS) return -1;
        return len;
    }
};

// Both sides must produce the same octets, or the comparison means nothing.
void agree(Ours& o, Base& b) {
    bcb* out = o.encode();
    int n = b.encode();
    if (out == nullptr || n < 0 ||
        flat(out) != std::string(reinterpret_cast<char*>(b.out.data()), n)) {
        std::fprintf(stderr, "the two encodings differ\n");
        std::exit(1);
    }
    osirelb(&out);
}

void run(benchmark::State& state, bool bybuffer) {
    Ours o(bybuffer);
    Base b;
    agree(o, b);
    std::int64_t bytes = 0;
    for (auto _ : state) {
        bcb* out = o.encode();
        bytes += out->bufulg;
        benchmark::DoNotOptimize(out);
        osirelb(&out);
        void* mem;
        std::int32_t kind;
        do
            osirtvb(&mem, &kind);
        while (mem != nullptr);
    }
    state.SetBytesProcessed(bytes);
}

// The big string linked in from the caller's memory, as bulk data travels.
void Encode(benchmark::State& state) {
    run(state, true);
}
// The big string held in memory and copied into the chain's data elements.
void EncodeCopy(benchmark::State& state) {
    run(state, false);
}

void Encode_base(benchmark::State& state) {
    Base b;
    std::int64_t bytes = 0;
    for (auto _ : state) {
        int n = b.encode();
        bytes += n;
        benchmark::DoNotOptimize(b.out.data());
    }
    state.SetBytesProcessed(bytes);
}

} // namespace

BENCHMARK(Encode);
BENCHMARK(Encode_base);
BENCHMARK(EncodeCopy);
BENCHMARK(Encode_base)->Name("EncodeCopy_base");

OSIBENCH_MAIN();
