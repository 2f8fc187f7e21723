// The presentation and ACSE coders against libtasn1 doing the same work from
// one definition of the same structures, in the same run: a CPA carrying an
// AARE (encoded from its fields; decoded down to the AARE's fields), and a
// P-DATA user-data carrying one 64 KiB octet-aligned PDV (encoded and
// decoded). The 64 KiB value is linked into the encoding from the caller's
// memory and comes out of a decode as a piece of the received chain.
#include <libtasn1.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "acs/acscod.h"
#include "bench/ratio.h"
#include "gen/osibuf.h"
#include "pst/pstcod.h"

namespace {

constexpr int BIG = 65536;
const std::uint8_t V1[] = {0x80}, USREQ[] = {0x02, 0x40}, SEL[] = {0x00, 0x02},
                   BER[] = {0x51, 0x01}, ACN[] = {0x28, 0xC2, 0x7B, 0x01, 0x01};
const std::string big(BIG, 'D');

const char* const definitions = R"ASN(
PstBench DEFINITIONS IMPLICIT TAGS ::= BEGIN
CPA-PPDU ::= SET {
    mode-selector [0] IMPLICIT Mode-selector,
    normal-mode-parameters [2] IMPLICIT SEQUENCE {
        protocol-version [0] IMPLICIT BIT STRING OPTIONAL,
        responding-presentation-selector [3] IMPLICIT OCTET STRING OPTIONAL,
        presentation-context-definition-result-list [5] IMPLICIT Result-list OPTIONAL,
        user-session-requirements [9] IMPLICIT BIT STRING OPTIONAL,
        user-data User-data OPTIONAL } OPTIONAL }
Mode-selector ::= SET { mode-value [0] IMPLICIT INTEGER }
Result-list ::= SEQUENCE OF SEQUENCE {
    result [0] IMPLICIT INTEGER,
    transfer-syntax-name [1] IMPLICIT OBJECT IDENTIFIER OPTIONAL,
    provider-reason [2] IMPLICIT INTEGER OPTIONAL }
User-data ::= CHOICE {
    simply-encoded-data [APPLICATION 0] IMPLICIT OCTET STRING,
    fully-encoded-data [APPLICATION 1] IMPLICIT SEQUENCE OF PDV-list }
PDV-list ::= SEQUENCE {
    transfer-syntax-name OBJECT IDENTIFIER OPTIONAL,
    presentation-context-identifier INTEGER,
    presentation-data-values CHOICE {
        single-ASN1-type [0] EXPLICIT ANY,
        octet-aligned [1] IMPLICIT OCTET STRING,
        arbitrary [2] IMPLICIT BIT STRING } }
AARE-apdu ::= [APPLICATION 1] IMPLICIT SEQUENCE {
    protocol-version [0] IMPLICIT BIT STRING OPTIONAL,
    application-context-name [1] EXPLICIT OBJECT IDENTIFIER,
    result [2] EXPLICIT INTEGER,
    result-source-diagnostic [3] EXPLICIT CHOICE {
        acse-service-user [1] EXPLICIT INTEGER,
        acse-service-provider [2] EXPLICIT INTEGER } }
END
)ASN";

std::string flat(const bcb* b) {
    std::string s;
    for (const fcb* f = b ? b->buffirst : nullptr; f; f = f->bufdnxt)
        s.append(reinterpret_cast<const char*>(f->bufddptr + f->bufdoff), std::size_t(f->bufdulg));
    return s;
}

void retrieve() {
    void* mem;
    std::int32_t kind;
    do
        osirtvb(&mem, &kind);
    while (mem != nullptr);
}

// Received octets wrapped as the daemon wraps what a peer sent.
bcb* wrap(const std::string& s) {
    bcb* b = nullptr;
    std::int32_t n = std::int32_t(s.size());
    osibcre(&b, const_cast<char*>(s.data()), n, n, 0, 7);
    return b;
}

// ---------------------------------------------------------------------------
// The system

bcb* aare() {
    bcb* acn = nullptr;
    osibcre(&acn, const_cast<std::uint8_t*>(ACN), 5, 5, 0, 7);
    bcb* out = nullptr;
    if (CAARE({1, 1, 7, V1}, acn, 0, 1, 0, 0, {0, nullptr}, {0, nullptr}, {0, 0}, {0, 0},
              {0, 0, 0, nullptr}, {0, nullptr}, {0, nullptr}, {0, nullptr}, {0, nullptr}, &out))
        return nullptr;
    return out;
}

bcb* cpa() {
    bcb* pdv = nullptr;
    bcb* ud = nullptr;
    bcb *r1 = nullptr, *r2 = nullptr;
    if (CPDVL(0, 0, nullptr, 1, 1, aare(), nullptr, nullptr, &pdv) || CUsD(2, nullptr, pdv, &ud) ||
        CReLe(0, 1, 2, BER, 0, 0, &r1) || CReLe(0, 1, 2, BER, 0, 0, &r2))
        return nullptr;
    osiasmb(&r1, &r1, &r2);
    bcb* out = nullptr;
    if (CCPA(1, 0, nullptr, 1, {1, 1, 7, V1}, {1, 2, SEL}, 1, r1, {0, 0, 0, nullptr},
             {1, 2, 6, USREQ}, 1, ud, &out))
        return nullptr;
    return out;
}

bcb* td() {
    bcb* value = nullptr;
    osibcre(&value, const_cast<char*>(big.data()), BIG, BIG, 0, 7);
    bcb* pdv = nullptr;
    bcb* ud = nullptr;
    if (CPDVL(0, 0, nullptr, 3, 2, nullptr, value, nullptr, &pdv) || CUsD(2, nullptr, pdv, &ud))
        return nullptr;
    return ud;
}

struct CpaFields {
    std::int32_t mode = 0, result = -1, source = 0, diag = -1, ctx = 0, results = 0;
    std::string acn;
};

// The CPA down to the AARE's fields, every list element taken apart.
bool decodecpa(const std::string& octets, CpaFields& f) {
    bcb* in = wrap(octets);
    std::int32_t i[32] = {};
    std::uint8_t u[32] = {}, a[32][32] = {};
    bcb* b[32] = {};
    bool ok = false;
    {
        void* const o[DCPA_N] = {&i[0],  &b[1],  &i[2],  &u[3], a[4],   &i[5],
                                 a[6],   &i[7],  &b[8],  &i[9], &u[10], a[11],
                                 &i[12], &i[13], &u[14], a[15], &i[16], &b[17]};
        if (DCPA(&in, o) != 0) goto out;
        f.mode = i[0];
    }
    while (b[8]) {
        std::int32_t r = 0, tsp = 0, tsl = 0, prp = 0, pr = 0;
        std::uint8_t ts[32];
        void* const o[DRELE_N] = {&r, &tsp, &tsl, ts, &prp, &pr};
        if (DReLe(&b[8], o) != 0) goto out;
        ++f.results;
    }
    {
        std::int32_t form = 0;
        bcb *simple = nullptr, *pdvs = nullptr;
        void* const o[DUSD_N] = {&form, &simple, &pdvs};
        if (DUsD(&b[17], o) != 0) goto out;
        osirelb(&simple);
        b[20] = pdvs;
    }
    {
        std::int32_t tsp = 0, tsl = 0, form = 0;
        std::uint8_t ts[32];
        void* const o[DPDVL_N] = {&tsp, &tsl, ts, &f.ctx, &form, &b[21], &b[22], &b[23]};
        if (DPDVL(&b[20], o) != 0) goto out;
    }
    {
        std::int32_t j[28] = {};
        std::uint8_t v[28] = {}, w[28][8] = {};
        bcb* c[28] = {};
        void* const o[DAARE_N] = {&j[0],  &v[1],  w[2],   &c[3],  &j[4],  &j[5],  &j[6],
                                  &j[7],  &j[8],  &c[9],  &j[10], &c[11], &j[12], &j[13],
                                  &j[14], &j[15], &j[16], &j[17], &v[18], w[19],  &j[20],
                                  &c[21], &j[22], &c[23], &j[24], &c[25], &j[26], &c[27]};
        ok = DAARE(&b[21], o) == 0;
        f.result = j[4];
        f.source = j[5];
        f.diag = j[6];
        f.acn = flat(c[3]);
        for (bcb*& x : c)
            osirelb(&x);
    }
out:
    for (bcb*& x : b)
        osirelb(&x);
    osirelb(&in);
    retrieve();
    return ok;
}

// The user data down to the PDV's value, which stays in the received chain.
bool decodetd(const std::string& octets, bool check) {
    bcb* in = wrap(octets);
    std::int32_t form = 0, tsp = 0, tsl = 0, ctx = 0, vform = 0;
    std::uint8_t ts[32];
    bcb *simple = nullptr, *pdvs = nullptr, *single = nullptr, *oct = nullptr, *arb = nullptr;
    void* const o[DUSD_N] = {&form, &simple, &pdvs};
    void* const p[DPDVL_N] = {&tsp, &tsl, ts, &ctx, &vform, &single, &oct, &arb};
    bool ok = DUsD(&in, o) == 0 && DPDVL(&pdvs, p) == 0 && oct && oct->bufulg == BIG;
    if (ok && check) {
        const fcb* f = oct->buffirst;
        ok = ctx == 3 && flat(oct) == big &&
             f->bufddptr + f->bufdoff ==
                 reinterpret_cast<const std::uint8_t*>(octets.data()) + (octets.size() - BIG);
    }
    for (bcb** x : {&in, &simple, &pdvs, &single, &oct, &arb})
        osirelb(x);
    retrieve();
    return ok;
}

// ---------------------------------------------------------------------------
// The baseline

struct Base {
    asn1_node defs = nullptr;
    Base() {
        char path[] = "/tmp/pstbenchXXXXXX";
        int fd = mkstemp(path);
        if (fd < 0 || write(fd, definitions, std::strlen(definitions)) < 0) std::exit(1);
        close(fd);
        char err[ASN1_MAX_ERROR_DESCRIPTION_SIZE];
        int rc = asn1_parser2tree(path, &defs, err);
        unlink(path);
        if (rc != ASN1_SUCCESS) {
            std::fprintf(stderr, "libtasn1 refused the definitions: %s\n", err);
            std::exit(1);
        }
    }
    ~Base() { asn1_delete_structure(&defs); }

    static bool der(asn1_node n, std::string& out) {
        char err[ASN1_MAX_ERROR_DESCRIPTION_SIZE];
        int len = 0;
        asn1_der_coding(n, "", nullptr, &len, err);
        out.resize(std::size_t(len));
        return asn1_der_coding(n, "", out.data(), &len, err) == ASN1_SUCCESS &&
               (out.resize(std::size_t(len)), true);
    }
    bool w(asn1_node n, const char* name, const void* v, int len) {
        return asn1_write_value(n, name, v, len) == ASN1_SUCCESS;
    }

    bool cpa(std::string& out) {
        asn1_node a = nullptr, c = nullptr;
        std::string ab;
        bool ok = asn1_create_element(defs, "PstBench.AARE-apdu", &a) == ASN1_SUCCESS &&
                  w(a, "protocol-version", V1, 1) &&
                  w(a, "application-context-name", "1.0.8571.1.1", 1) && w(a, "result", "0", 0) &&
                  w(a, "result-source-diagnostic", "acse-service-user", 1) &&
                  w(a, "result-source-diagnostic.acse-service-user", "0", 0) && der(a, ab);
        const char* np = "normal-mode-parameters.";
        std::string n = np;
        ok = ok && asn1_create_element(defs, "PstBench.CPA-PPDU", &c) == ASN1_SUCCESS &&
             w(c, "mode-selector.mode-value", "1", 0) &&
             w(c, (n + "protocol-version").c_str(), V1, 1) &&
             w(c, (n + "responding-presentation-selector").c_str(), SEL, 2);
        for (int k = 0; ok && k < 2; ++k)
            ok =
                w(c, (n + "presentation-context-definition-result-list").c_str(), "NEW", 1) &&
                w(c, (n + "presentation-context-definition-result-list.?LAST.result").c_str(), "0",
                  0) &&
                w(c,
                  (n + "presentation-context-definition-result-list.?LAST.transfer-syntax-name")
                      .c_str(),
                  "2.1.1", 1) &&
                w(c,
                  (n + "presentation-context-definition-result-list.?LAST.provider-reason").c_str(),
                  nullptr, 0);
        std::string ud = n + "user-data";
        ok = ok && w(c, (n + "user-session-requirements").c_str(), USREQ, 10) &&
             w(c, ud.c_str(), "fully-encoded-data", 1) &&
             w(c, (ud + ".fully-encoded-data").c_str(), "NEW", 1) &&
             w(c, (ud + ".fully-encoded-data.?LAST.transfer-syntax-name").c_str(), nullptr, 0) &&
             w(c, (ud + ".fully-encoded-data.?LAST.presentation-context-identifier").c_str(), "1",
               0) &&
             w(c, (ud + ".fully-encoded-data.?LAST.presentation-data-values").c_str(),
               "single-ASN1-type", 1) &&
             w(c,
               (ud + ".fully-encoded-data.?LAST.presentation-data-values.single-ASN1-type").c_str(),
               ab.data(), int(ab.size())) &&
             der(c, out);
        asn1_delete_structure(&a);
        asn1_delete_structure(&c);
        return ok;
    }

    bool decodecpa(const std::string& octets, CpaFields& f) {
        asn1_node c = nullptr, a = nullptr;
        char err[ASN1_MAX_ERROR_DESCRIPTION_SIZE];
        bool ok = asn1_create_element(defs, "PstBench.CPA-PPDU", &c) == ASN1_SUCCESS &&
                  asn1_der_decoding(&c, octets.data(), int(octets.size()), err) == ASN1_SUCCESS;
        std::vector<unsigned char> v(256);
        int len = int(v.size());
        ok = ok && asn1_read_value(c,
                                   "normal-mode-parameters.user-data.fully-encoded-data.?1."
                                   "presentation-data-values.single-ASN1-type",
                                   v.data(), &len) == ASN1_SUCCESS;
        int count = 0;
        ok = ok && asn1_number_of_elements(
                       c, "normal-mode-parameters.presentation-context-definition-result-list",
                       &count) == ASN1_SUCCESS;
        f.results = count;
        ok = ok && asn1_create_element(defs, "PstBench.AARE-apdu", &a) == ASN1_SUCCESS &&
             asn1_der_decoding(&a, v.data(), len, err) == ASN1_SUCCESS;
        char oid[64];
        int ol = sizeof oid;
        std::uint8_t r[4];
        int rl = sizeof r;
        ok = ok && asn1_read_value(a, "application-context-name", oid, &ol) == ASN1_SUCCESS &&
             asn1_read_value(a, "result", r, &rl) == ASN1_SUCCESS;
        f.result = ok ? r[rl - 1] : -1;
        f.acn = oid;
        asn1_delete_structure(&a);
        asn1_delete_structure(&c);
        return ok;
    }

    bool td(std::string& out) {
        asn1_node u = nullptr;
        bool ok = asn1_create_element(defs, "PstBench.User-data", &u) == ASN1_SUCCESS &&
                  w(u, "", "fully-encoded-data", 1) && w(u, "fully-encoded-data", "NEW", 1) &&
                  w(u, "fully-encoded-data.?LAST.transfer-syntax-name", nullptr, 0) &&
                  w(u, "fully-encoded-data.?LAST.presentation-context-identifier", "3", 0) &&
                  w(u, "fully-encoded-data.?LAST.presentation-data-values", "octet-aligned", 1) &&
                  w(u, "fully-encoded-data.?LAST.presentation-data-values.octet-aligned",
                    big.data(), BIG) &&
                  der(u, out);
        asn1_delete_structure(&u);
        return ok;
    }

    bool decodetd(const std::string& octets, std::vector<unsigned char>& value) {
        asn1_node u = nullptr;
        char err[ASN1_MAX_ERROR_DESCRIPTION_SIZE];
        int len = int(value.size());
        bool ok = asn1_create_element(defs, "PstBench.User-data", &u) == ASN1_SUCCESS &&
                  asn1_der_decoding(&u, octets.data(), int(octets.size()), err) == ASN1_SUCCESS &&
                  asn1_read_value(u, "fully-encoded-data.?1.presentation-data-values.octet-aligned",
                                  value.data(), &len) == ASN1_SUCCESS &&
                  len == BIG;
        asn1_delete_structure(&u);
        return ok;
    }
};

// Both sides produce the same octets, and each decodes the other's.
struct Shared {
    Base base;
    std::string cpa, td;
    bool good = false;
    Shared() {
        bcb* c = ::cpa();
        bcb* t = ::td();
        cpa = flat(c);
        td = flat(t);
        osirelb(&c);
        osirelb(&t);
        retrieve();
        std::string bc, bt;
        CpaFields f;
        good = base.cpa(bc) && base.td(bt) && bc == cpa && bt == td && decodecpa(cpa, f) &&
               f.results == 2 && f.ctx == 1 && f.result == 0 && f.source == 1 &&
               f.acn == std::string(reinterpret_cast<const char*>(ACN), 5) && decodetd(td, true);
        if (!good)
            std::fprintf(stderr, "the two sides disagree: %zu/%zu %zu/%zu octets\n", cpa.size(),
                         bc.size(), td.size(), bt.size());
    }
};

Shared& shared() {
    static Shared s;
    return s;
}

template <class F> void loop(benchmark::State& state, std::size_t bytes, F f) {
    if (!shared().good) {
        state.SkipWithError("the system and libtasn1 do not agree");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(f());
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes));
}

void EncodeCpa(benchmark::State& state) {
    loop(state, shared().cpa.size(), [] {
        bcb* c = cpa();
        bool ok = c != nullptr;
        osirelb(&c);
        retrieve();
        return ok;
    });
}
void EncodeCpa_base(benchmark::State& state) {
    loop(state, shared().cpa.size(), [] {
        std::string out;
        return shared().base.cpa(out);
    });
}
void DecodeCpa(benchmark::State& state) {
    loop(state, shared().cpa.size(), [] {
        CpaFields f;
        return decodecpa(shared().cpa, f);
    });
}
void DecodeCpa_base(benchmark::State& state) {
    loop(state, shared().cpa.size(), [] {
        CpaFields f;
        return shared().base.decodecpa(shared().cpa, f);
    });
}
void EncodeTd(benchmark::State& state) {
    loop(state, shared().td.size(), [] {
        bcb* t = td();
        bool ok = t != nullptr;
        osirelb(&t);
        retrieve();
        return ok;
    });
}
void EncodeTd_base(benchmark::State& state) {
    loop(state, shared().td.size(), [] {
        std::string out;
        return shared().base.td(out);
    });
}
void DecodeTd(benchmark::State& state) {
    loop(state, shared().td.size(), [] { return decodetd(shared().td, false); });
}
void DecodeTd_base(benchmark::State& state) {
    static std::vector<unsigned char> value(BIG);
    loop(state, shared().td.size(), [] { return shared().base.decodetd(shared().td, value); });
}

} // namespace

BENCHMARK(EncodeCpa);
BENCHMARK(EncodeCpa_base);
BENCHMARK(DecodeCpa);
BENCHMARK(DecodeCpa_base);
BENCHMARK(EncodeTd);
BENCHMARK(EncodeTd_base);
BENCHMARK(DecodeTd);
BENCHMARK(DecodeTd_base);

OSIBENCH_MAIN();
