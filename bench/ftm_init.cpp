// Encoding and decoding F-INITIALIZE-request and -response with the FTAM
// codec, against the distribution's libtasn1 doing the same structures from
// one ASN.1 definition (written out below and parsed at start). Both sides
// produce the same octets, checked before measuring; the definition marks
// OPTIONAL what the codec's presence rules send, since DER would leave a
// DEFAULT value out. Decoding takes every component's value out: the codec
// into its record (and the contents-type list into its internal form), the
// baseline through asn1_read_value.
#include <libtasn1.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench/ratio.h"
#include "ftm/ftm.h"
#include "gen/osibuf.h"
#include "gen/osiker.h"
#include "gen/osirep.h"

namespace {

// The component names are also the paths that common(), encode() and decode() pass to libtasn1, so
// a renaming has to be made in both places. The password's tag is EXPLICIT because a CHOICE has no
// tag of its own that an implicit one could replace.
const char* const definition = R"(FTAM DEFINITIONS IMPLICIT TAGS ::= BEGIN
GraphicString ::= [UNIVERSAL 25] IMPLICIT OCTET STRING
ContentsTypeList ::= [7] SEQUENCE OF CHOICE {
    document-type-name [APPLICATION 14] OBJECT IDENTIFIER,
    abstract-syntax-name [APPLICATION 0] OBJECT IDENTIFIER }
FInitializeRequest ::= [0] SEQUENCE {
    protocol-version [0] BIT STRING OPTIONAL,
    implementation-information [1] GraphicString OPTIONAL,
    service-class [3] BIT STRING OPTIONAL,
    functional-units [4] BIT STRING,
    attribute-groups [5] BIT STRING OPTIONAL,
    ftam-quality-of-service [6] INTEGER,
    contents-type-list ContentsTypeList OPTIONAL,
    initiator-identity [APPLICATION 22] GraphicString OPTIONAL,
    account [APPLICATION 4] GraphicString OPTIONAL,
    filestore-password [APPLICATION 17] EXPLICIT CHOICE {
        graphic GraphicString, octets OCTET STRING } OPTIONAL,
    checkpoint-window [8] INTEGER OPTIONAL }
FInitializeResponse ::= [1] SEQUENCE {
    state-result [APPLICATION 21] INTEGER OPTIONAL,
    action-result [APPLICATION 5] INTEGER OPTIONAL,
    protocol-version [0] BIT STRING OPTIONAL,
    implementation-information [1] GraphicString OPTIONAL,
    service-class [3] BIT STRING OPTIONAL,
    functional-units [4] BIT STRING,
    attribute-groups [5] BIT STRING OPTIONAL,
    ftam-quality-of-service [6] INTEGER,
    contents-type-list ContentsTypeList OPTIONAL,
    checkpoint-window [8] INTEGER OPTIONAL }
END
)";

// Read, write, file access and recovery: the checkpoint window goes with them.
const std::uint8_t funits[2] = {0x38, 0x40};
// These three strings go into both encoders; agree() stops the program if the two sides come to
// differ.
const char* const ident = "initiator";
const char* const account = "account-17";
const char* const password = "secret";

// ---------------------------------------------------------------------------
// The codec, in a kernel of its own.

void none() {}
void quiet(std::uint8_t*, int) {}
int spec(int code, void* p) {
    if (code == SPINIT) ftmstart();
    if (code >= SPCODEC) return ftmspec(code, p);
    return 0;
}
std::uint8_t bmr[512];

// Has no guard of its own: agree() calls it once, before the first codec call. The configuration
// precedes osiinit, and the entry with id 62 is looked up after it.
void boot() {
    bmrbuf = bmr;
    bmrblg = sizeof bmr;
    bmrout = quiet;
    confftropa(none, nullptr, spec);
    osiinit(nullptr);
    for (lecb* e = GCB.clecbch; e; e = e->lecbnxt)
        if (e->lecblid == 62) GLP = e;
}

// Makes a new kernel buffer of n octets. Zero octets in the data are kept, which the password and
// the contents-type entries need.
bcb* buf(const void* o, std::size_t n) {
    bcb* b = nullptr;
    nosigetb(&b, std::int32_t(n), 0);
    osiwrb(b, o, std::int32_t(n));
    srdvbm(b, nullptr, 0);
    return b;
}
bcb* text(const char* s) {
    return buf(s, std::strlen(s));
}
// A document type (FTAM-1) and an abstract syntax, in the entries the
// protocol machine keeps.
bcb* ctlist(bool request) {
    // Entries are eight octets long. The request takes both and the response only the first, as
    // common() adds the abstract syntax for a request alone.
    const std::uint8_t e[16] = {0, 0, 1, 0, 0, 0, 0, 0, 1, 2, 0, 0, 0, 0, 0, 0};
    return buf(e, request ? 16 : 8);
}

// The values must match those of common() and encode() in Base. The argument buffers are handed to
// ftbinq and not released here; the caller releases the result.
bcb* encodeinq() {
    bcb *out = nullptr, *impl = nullptr;
    ftbiip(&impl);
    // The zero octet is put in by count, since a literal "\0" would give an empty string. With
    // "secret" it makes seven octets, while the baseline writes the six letters under the graphic
    // alternative.
    std::string pw = std::string(1, '\0') + password;
    ftbinq(&out, 0x80, impl, 0, 0x20, funits, 0x80, 0, 0, ctlist(true), text(ident), text(account),
           buf(pw.data(), pw.size()), 5);
    return out;
}

bcb* encodeins() {
    bcb *out = nullptr, *impl = nullptr;
    ftbiip(&impl);
    // The two zeros before 0x80 have no counterpart in the request; the baseline writes them as
    // state-result and action-result.
    ftbins(&out, 0, 0, 0x80, impl, 0, 0x20, funits, 0x80, 0, 0, ctlist(false), nullptr, 5);
    return out;
}

// Joins the fragments of one buffer, without following bufnxt. A null buffer gives an empty
// string.
std::string flat(const bcb* b) {
    std::string s;
    for (const fcb* f = b ? b->buffirst : nullptr; f; f = f->bufdnxt)
        s.append(reinterpret_cast<const char*>(f->bufddptr + f->bufdoff), size_t(f->bufdulg));
    return s;
}

int decodeinq(const std::string& pdu) {
    // ftdinq gets the address of the buffer, so each call builds a new one from the PDU. That work
    // and the releases below are part of the measured time.
    bcb* in = buf(pdu.data(), pdu.size());
    bcb* ct = nullptr;
    int rc = ftdinq(&in, &ct);
    // Comes after each decode, with the constant of the PDU just decoded, and before the input
    // buffer is released.
    asnabort(ft1dsm.data(), FT1_INQ, LPDUP);
    osirelb(&in);
    osirelb(&ct);
    return rc;
}

// Works as decodeinq does, with a second output buffer to release. A result of zero means failure,
// which is how agree() reads it.
int decodeins(const std::string& pdu) {
    bcb* in = buf(pdu.data(), pdu.size());
    bcb *ct = nullptr, *diag = nullptr;
    int rc = ftdins(&in, &ct, &diag);
    asnabort(ft1dsm.data(), FT1_INS, LPDUP);
    osirelb(&in);
    osirelb(&ct);
    osirelb(&diag);
    return rc;
}

// ---------------------------------------------------------------------------
// The baseline.

struct Base {
    asn1_node defs = nullptr;
    // Shared by all encodings: each call to encode() overwrites the octets of the one before.
    std::vector<unsigned char> out = std::vector<unsigned char>(1024);

    Base() {
        // The parser reads a file, not a string, so the definition goes through a temporary one.
        // The name is a writable array because mkstemp replaces the X's in place.
        char path[] = "/tmp/ftmbenchXXXXXX";
        int fd = mkstemp(path);
        if (fd < 0 || write(fd, definition, std::strlen(definition)) < 0) std::exit(1);
        close(fd);
        char err[ASN1_MAX_ERROR_DESCRIPTION_SIZE];
        int rc = asn1_parser2tree(path, &defs, err);
        // Removed before the result is looked at, so that a refused definition leaves no file
        // behind either.
        unlink(path);
        if (rc != ASN1_SUCCESS) {
            std::fprintf(stderr, "libtasn1 refused the definition: %s\n", err);
            std::exit(1);
        }
    }
    ~Base() { asn1_delete_structure(&defs); }

    // Writes the components that both structures have. The order of the calls does not matter,
    // since the encoder follows the definition.
    void common(asn1_node r, bool request) {
        asn1_write_value(r, "protocol-version", "\x80", 1);
        asn1_write_value(r, "implementation-information", impl_inf, FTIMPLLEN);
        asn1_write_value(r, "service-class", "\x20", 5);
        // For a BIT STRING the last argument counts bits, not octets. Eleven bits take two octets
        // with five unused, so this one is encoded as 84 03 05 38 40.
        asn1_write_value(r, "functional-units", funits, 11);
        asn1_write_value(r, "attribute-groups", "\x80", 3);
        // A length of 0 tells libtasn1 that the INTEGER is given as decimal text.
        asn1_write_value(r, "ftam-quality-of-service", "0", 0);
        // "NEW" appends an element to the list and ?LAST then names it. The element is a CHOICE,
        // so its alternative is picked before the value is written.
        asn1_write_value(r, "contents-type-list", "NEW", 1);
        asn1_write_value(r, "contents-type-list.?LAST", "document-type-name", 1);
        asn1_write_value(r, "contents-type-list.?LAST.document-type-name", "1.0.8571.5.1", 1);
        if (request) {
            asn1_write_value(r, "contents-type-list", "NEW", 1);
            asn1_write_value(r, "contents-type-list.?LAST", "abstract-syntax-name", 1);
            asn1_write_value(r, "contents-type-list.?LAST.abstract-syntax-name", "1.0.8571.2.4", 1);
        }
        asn1_write_value(r, "checkpoint-window", "5", 0);
    }

    // Builds the structure anew from the definition on each call and frees it before returning.
    // The result is the length of the octets left in out, or -1 when the encoding fails.
    int encode(bool request) {
        asn1_node r = nullptr;
        asn1_create_element(defs, request ? "FTAM.FInitializeRequest" : "FTAM.FInitializeResponse",
                            &r);
        if (!request) {
            asn1_write_value(r, "state-result", "0", 0);
            asn1_write_value(r, "action-result", "0", 0);
        }
        common(r, request);
        if (request) {
            asn1_write_value(r, "initiator-identity", ident, int(std::strlen(ident)));
            asn1_write_value(r, "account", account, int(std::strlen(account)));
            // Selects the alternative first; only then can the value below be written to it.
            asn1_write_value(r, "filestore-password", "graphic", 1);
            asn1_write_value(r, "filestore-password.graphic", password, int(std::strlen(password)));
        }
        // Goes in as the capacity of out and comes back as the length of the encoding.
        int len = int(out.size());
        char err[ASN1_MAX_ERROR_DESCRIPTION_SIZE];
        int rc = asn1_der_coding(r, "", out.data(), &len, err);
        asn1_delete_structure(&r);
        return rc == ASN1_SUCCESS ? len : -1;
    }

    int decode(const std::string& pdu, bool request) {
        asn1_node r = nullptr;
        // The decoder fills an existing structure, so an empty one of the right type is created
        // first.
        asn1_create_element(defs, request ? "FTAM.FInitializeRequest" : "FTAM.FInitializeResponse",
                            &r);
        char err[ASN1_MAX_ERROR_DESCRIPTION_SIZE];
        int rc = asn1_der_decoding(&r, pdu.data(), int(pdu.size()), err);
        unsigned char v[128];
        int n = 0;
        // One list serves both PDUs. Names that the structure at hand lacks, such as account in a
        // response, are just not found, and the result depends on the decoding alone.
        const char* names[] = {"protocol-version",
                               "implementation-information",
                               "service-class",
                               "functional-units",
                               "attribute-groups",
                               "ftam-quality-of-service",
                               "contents-type-list.?1.document-type-name",
                               "contents-type-list.?2.abstract-syntax-name",
                               "initiator-identity",
                               "account",
                               "filestore-password.graphic",
                               "checkpoint-window",
                               "state-result",
                               "action-result"};
        for (const char* name : names) {
            // Set again for each name, because asn1_read_value replaces the capacity with the
            // length of the value.
            n = sizeof v;
            asn1_read_value(r, name, v, &n);
        }
        asn1_delete_structure(&r);
        return rc == ASN1_SUCCESS;
    }
};

Base& base() {
    // Built on first use, which is in agree(), so the parsing of the definition falls outside the
    // timed loops.
    static Base b;
    return b;
}

// The first call encodes both PDUs, whichever is asked for, so the kernel must be started by then.
// The references stay valid until the program ends.
const std::string& pduof(bool request) {
    static const std::string q = [] {
        bcb* b = encodeinq();
        std::string s = flat(b);
        osirelb(&b);
        return s;
    }();
    static const std::string s = [] {
        bcb* b = encodeins();
        std::string s = flat(b);
        osirelb(&b);
        return s;
    }();
    return request ? q : s;
}

// Both sides must agree on the octets, or the comparison means nothing.
void agree() {
    static bool done = false;
    if (done) return;
    boot();
    for (bool request : {true, false}) {
        int n = base().encode(request);
        // Compares the n octets just written to out with the codec's PDU, so the length and each
        // octet must agree.
        if (n < 0 || pduof(request) !=
                         std::string(reinterpret_cast<char*>(base().out.data()), std::size_t(n))) {
            std::fprintf(stderr, "the two encodings differ\n");
            std::exit(1);
        }
        // Both decoders get the same octets, the codec's own PDU.
        if (!(request ? decodeinq(pduof(true)) : decodeins(pduof(false))) ||
            !base().decode(pduof(request), request)) {
            std::fprintf(stderr, "a decode failed\n");
            std::exit(1);
        }
    }
    // Set only after both PDUs pass; a failure ends the program, so no figure comes from encodings
    // that differ.
    done = true;
}

void encode(benchmark::State& state, bool request) {
    agree();
    for (auto _ : state) {
        bcb* b = request ? encodeinq() : encodeins();
        // Through a constant: the writable form mis-compiles with this
        // compiler and library pair.
        const std::int32_t n = b->bufulg;
        benchmark::DoNotOptimize(n);
        // The release is timed too, as the baseline also frees its structure within each call.
        osirelb(&b);
    }
}
void encode_base(benchmark::State& state, bool request) {
    agree();
    for (auto _ : state) {
        const int n = base().encode(request);
        benchmark::DoNotOptimize(n);
    }
}
void decode(benchmark::State& state, bool request) {
    agree();
    // Fetched before the loop, so that no encoding is timed with the decoding.
    const std::string& pdu = pduof(request);
    for (auto _ : state) {
        const int rc = request ? decodeinq(pdu) : decodeins(pdu);
        benchmark::DoNotOptimize(rc);
    }
}
void decode_base(benchmark::State& state, bool request) {
    agree();
    const std::string& pdu = pduof(request);
    for (auto _ : state) {
        const int rc = base().decode(pdu, request);
        benchmark::DoNotOptimize(rc);
    }
}

// Each measurement beside its baseline, for the request and the response.
[[maybe_unused]] const bool registered = [] {
    using fn = void (*)(benchmark::State&, bool);
    // Two kinds for two PDUs, each with its baseline, make eight benchmarks, from EncodeRequest
    // and EncodeRequest_base to DecodeResponse_base.
    const struct {
        const char* name;
        fn sys, base;
    } kinds[] = {{"Encode", encode, encode_base}, {"Decode", decode, decode_base}};
    for (bool request : {true, false})
        for (const auto& k : kinds) {
            std::string name = std::string(k.name) + (request ? "Request" : "Response");
            // Runs during static initialisation and only records the functions; the kernel and the
            // definition wait for the first agree().
            benchmark::RegisterBenchmark(name.c_str(), k.sys, request);
            benchmark::RegisterBenchmark((name + "_base").c_str(), k.base, request);
        }
    // The value has no use of its own: it gives the constant an initialiser, so that the
    // registration runs before main.
    return true;
}();

} // namespace

OSIBENCH_MAIN();
