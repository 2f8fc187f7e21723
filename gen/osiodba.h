// The debugger's table-less BER analyser: one line per element of a buffer,
// indented by depth, with the contents octets of primitive elements in
// hexadecimal, and one closing line. Five contexts keep their open elements
// between calls, so one PDU can be walked buffer after buffer.
#pragma once

#include "gen/osibuf.h"

#include <cstddef>
#include <cstdint>

// One open element; its first word links it on the record pool's free list.
struct asnelt {
    asnelt* up;    // enclosing element
    int64_t tag;   // tag number
    int64_t len;   // definite length: contents octets still expected
    uint8_t cls;   // 0 universal, 1 application, 2 context, 3 private
    uint8_t cons;  // constructed
    uint8_t nid;   // identifier octets read
    uint8_t nlen;  // length octets read
    uint8_t indef; // indefinite length
    uint8_t lexp;  // length octets expected
    int32_t off;   // offset of the first identifier octet
};

static_assert(sizeof(asnelt) == 40 && offsetof(asnelt, tag) == 8 && offsetof(asnelt, len) == 16 &&
              offsetof(asnelt, cls) == 24 && offsetof(asnelt, off) == 32);

struct asnctx {
    asnelt* top;    // innermost open element
    uint16_t depth; // open elements
    uint16_t state; // octet machine
    int32_t off;    // next octet, from the start of the current call's buffer
};

inline constexpr int NASNCTX = 5;
extern asnctx asnctxs[NASNCTX];

// Result codes of the octet machine beside 0 (complete) and 1 (no more
// octets).
inline constexpr int ASNEOC = 17;    // end-of-contents where none may be
inline constexpr int ASNIDLONG = 18; // identifier of more than 5 octets
inline constexpr int ASNUNDEF = 19;  // indefinite length on a primitive
inline constexpr int ASNLLONG = 20;  // more than 4 length octets
inline constexpr int ASNSTACK = 21;  // depth limit reached
inline constexpr int ASNEOC2 = 22;   // second end-of-contents octet not 0
inline constexpr int ASNINVL = 23;   // component longer than its parent
inline constexpr int ASNNOMEM = 24;  // no record for an element

// Analyses b from offset on (length > 1: that many octets) in context ctx;
// restart releases the context's open elements first. Prints the element
// lines and the closing line; b's read position is left as found. The
// answer is the result code, or -1 when nothing was analysed.
int odbasn(bcb* b, int ctx, int depthlim, int dispdepth, int32_t length, int32_t offset,
           int restart);

int o_asn_anal(int ctx, int dispdepth, int depthlim, int cont);
void analret(int ctx, int code);
void o_aprh(int ctx, int dispdepth);
void o_aprd(int ctx, int dispdepth, uint8_t octet);
