// Decoding one record of 20 components (integers, short strings and a
// 64 KiB OCTET STRING) with its decode table from a received buffer chain,
// against the distribution's libtasn1 decoding the same definition from the
// same octets. The received octets are wrapped, not copied, as the stack
// daemon wraps what a peer sent; the big string comes out as a piece of
// that chain.
#include <libtasn1.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/ratio.h"
#include "gea/geadec.h"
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
constexpr int STRMAX = 64;

constexpr unsigned DOWN = 1u << 29;
constexpr unsigned RIGHT = 1u << 30;
constexpr unsigned IMPLICIT = 1u << 12;

bool isint(int k) {
    return k < 2 * NINT && k % 2 == 0;
}

struct Data {
    std::int32_t ints[NINT];
    std::string strs[NSTR];
    std::string big;
    std::vector<std::uint8_t> ber;
    Data() : big(BIG, 'B') {
        for (int i = 0; i < NINT; ++i)
            ints[i] = (i % 2 ? -1 : 1) * (i * 7919 + 3) * (1 << (2 * i));
        for (int i = 0; i < NSTR; ++i)
            strs[i] = std::string(8 + 3 * i, static_cast<char>('a' + i));
        // The record in BER, definite lengths, minimal integers.
        std::vector<std::uint8_t> body;
        auto tlv = [&](std::uint8_t id, const std::uint8_t* p, std::size_t n) {
            body.push_back(id);
            if (n < 128) {
                body.push_back(std::uint8_t(n));
            } else {
                body.insert(body.end(),
                            {0x83, std::uint8_t(n >> 16), std::uint8_t(n >> 8), std::uint8_t(n)});
            }
            body.insert(body.end(), p, p + n);
        };
        int ni = 0, ns = 0;
        for (int k = 0; k < NCOMP; ++k) {
            if (isint(k)) {
                std::int32_t v = ints[ni++];
                std::uint8_t o[4];
                for (int j = 0; j < 4; ++j)
                    o[j] = std::uint8_t(std::uint32_t(v) >> (24 - 8 * j));
                int skip = 0;
                while (skip < 3 && ((o[skip] == 0 && !(o[skip + 1] & 0x80)) ||
                                    (o[skip] == 0xFF && (o[skip + 1] & 0x80))))
                    ++skip;
                tlv(0x02, o + skip, std::size_t(4 - skip));
            } else {
                const std::string& s = ns < NSTR ? strs[ns] : big;
                ++ns;
                tlv(0x04, reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
            }
        }
        std::size_t n = body.size();
        ber = {0x30, 0x83, std::uint8_t(n >> 16), std::uint8_t(n >> 8), std::uint8_t(n)};
        ber.insert(ber.end(), body.begin(), body.end());
    }
};

const Data data;

// ---------------------------------------------------------------------------
// The system: a decode table over an output record

struct Out {
    std::int32_t ints[NINT];
    struct {
        std::int32_t len;
        std::uint8_t data[STRMAX];
    } strs[NSTR];
    bcb* big;
};

struct Ours {
    dsm table[NCOMP + 3];
    Out out{};
    static constexpr std::uint8_t hint[] = {0x02}, hstr[] = {0x04}, hseq[] = {0x10};

    Ours() {
        table[0] = {0, 0, 0, 0, nullptr, ASN_MODE_COUNTED, 0, 0, 0, nullptr, 8, 0, 0, 0};
        table[1] = {ASN_SEQ, 1, 0, 0, hseq, 2, 0, 0, 0, nullptr, 0, 0, 0, 0};
        int ni = 0, ns = 0;
        for (int k = 0; k < NCOMP; ++k) {
            int r = k + 2;
            std::uint32_t next = k + 1 < NCOMP ? std::uint32_t(r + 1) : 0;
            if (isint(k)) {
                table[r] = {ASN_INTEGER,
                            1,
                            0,
                            0,
                            hint,
                            0,
                            next,
                            0,
                            0,
                            nullptr,
                            std::int32_t(offsetof(Out, ints) + 4 * std::size_t(ni++)),
                            0,
                            0,
                            0};
            } else if (k < NCOMP - 1) {
                table[r] = {
                    ASN_OCTETS,
                    1,
                    0,
                    0,
                    hstr,
                    0,
                    next,
                    STRMAX + 1,
                    0,
                    nullptr,
                    std::int32_t(offsetof(Out, strs) + sizeof out.strs[0] * std::size_t(ns++)),
                    0,
                    0,
                    0};
            } else {
                table[r] = {ASN_OCTETS_BUF,
                            1,
                            0,
                            0,
                            hstr,
                            0,
                            0,
                            0,
                            0,
                            nullptr,
                            std::int32_t(offsetof(Out, big)),
                            0,
                            0,
                            0};
            }
        }
        table[NCOMP + 2] = {ASN_END, 0, 0, 0, nullptr, 0, 0, 0, 0, nullptr, 0, 0, 0, 0};
    }

    // A received PDU: the octets wrapped as foreign memory, decoded, and the
    // output given back.
    bool decode(bool check) {
        bcb* in = nullptr;
        std::int32_t n = std::int32_t(data.ber.size());
        osibcre(&in, const_cast<std::uint8_t*>(data.ber.data()), n, n, 0, 7);
        bool ok = asndec(table, 1, &out, &in, n) == 0 && in == nullptr;
        if (check) ok = ok && agrees();
        osirelb(&in);
        asnabort(table, 1, &out);
        void* mem;
        std::int32_t kind;
        do
            osirtvb(&mem, &kind);
        while (mem != nullptr);
        return ok;
    }

    bool agrees() const {
        for (int i = 0; i < NINT; ++i)
            if (out.ints[i] != data.ints[i]) return false;
        for (int i = 0; i < NSTR; ++i)
            if (std::string(reinterpret_cast<const char*>(out.strs[i].data),
                            std::size_t(out.strs[i].len)) != data.strs[i])
                return false;
        if (!out.big || out.big->bufulg != BIG) return false;
        // the big string is the received octets themselves
        const fcb* f = out.big->buffirst;
        return f->bufddptr + f->bufdoff == data.ber.data() + (data.ber.size() - BIG);
    }
};

// ---------------------------------------------------------------------------
// The baseline: the same definition in libtasn1's array form

struct Base {
    std::vector<std::string> names;
    std::vector<asn1_static_node> array;
    asn1_node defs = nullptr;

    Base() {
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
        if (asn1_array2tree(array.data(), &defs, err) != ASN1_SUCCESS) {
            std::fprintf(stderr, "libtasn1 refused the definition: %s\n", err);
            std::exit(1);
        }
    }
    ~Base() { asn1_delete_structure(&defs); }

    // One received PDU: a fresh structure, decoded, then deleted.
    bool decode(bool check) {
        asn1_node rec = nullptr;
        char err[ASN1_MAX_ERROR_DESCRIPTION_SIZE];
        bool ok =
            asn1_create_element(defs, "Bench.Rec", &rec) == ASN1_SUCCESS &&
            asn1_der_decoding(&rec, data.ber.data(), int(data.ber.size()), err) == ASN1_SUCCESS;
        if (check && ok) {
            std::vector<unsigned char> v(BIG);
            int len = BIG;
            ok = asn1_read_value(rec, "big", v.data(), &len) == ASN1_SUCCESS && len == BIG &&
                 std::memcmp(v.data(), data.big.data(), BIG) == 0;
            len = 4;
            std::uint8_t o[4] = {};
            ok = ok && asn1_read_value(rec, "i2", o, &len) == ASN1_SUCCESS;
        }
        asn1_delete_structure(&rec);
        return ok;
    }
};

void Decode(benchmark::State& state) {
    Ours o;
    if (!o.decode(true)) {
        state.SkipWithError("the decoder did not give back the record");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(o.decode(false));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(data.ber.size()));
}

void Decode_base(benchmark::State& state) {
    Base b;
    if (!b.decode(true)) {
        state.SkipWithError("libtasn1 did not decode the record");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(b.decode(false));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(data.ber.size()));
}

} // namespace

BENCHMARK(Decode);
BENCHMARK(Decode_base);

OSIBENCH_MAIN();
