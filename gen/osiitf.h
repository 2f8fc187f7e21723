// The interface trace: descriptors of primitives and their parameters, the
// routines that turn a descriptor into report items or text lines, and the
// channel, delivery and service-boundary traces of the dispatcher. All of it
// is binary report messages of the kernel (component 99, sub 99).
#pragma once

#include "gen/osiker.h"

#include <cstddef>
#include <cstdint>

// Parameter descriptor. The type's low octet: 0 int, 1 long, 2 short, 3 an
// octet string of the high octet's length, 4 and above a group of counted
// strings (one more string per unit above 4) whose total length is the high
// octet.
struct itfparm {
    uint16_t type;
    const char* name; // null: not shown
    const itfparm* next;
};

// Builders of the printers' constant parameter lists: an entry is a type
// and a name, and the list links its entries in their order.
namespace itfd {
struct pf {
    uint16_t type;
    const char* name;
};
template <size_t N> struct plist {
    itfparm p[N];
    constexpr plist(const pf (&f)[N]) : p{} {
        for (size_t k = 0; k < N; ++k)
            p[k] = {f[k].type, f[k].name, k + 1 < N ? &p[k + 1] : nullptr};
    }
};
inline constexpr uint16_t INT = 0;
constexpr uint16_t oct(int n) {
    return uint16_t(n << 8 | 3);
}
inline constexpr uint16_t O1 = oct(1);
// A field of n octets holding the given number of counted strings.
constexpr uint16_t cnt(int n, int strings = 1) {
    return uint16_t(n << 8 | (3 + strings));
}
} // namespace itfd

// itfprim flags: list the buffers' bufpri1 / bufpri2 of a chain.
inline constexpr uint16_t IPPRI1B1 = 0x01;
inline constexpr uint16_t IPPRI2B1 = 0x02;
inline constexpr uint16_t IPPRI1B2 = 0x04;
inline constexpr uint16_t IPPRI2B2 = 0x08;

// Primitive descriptor, one per primitive and direction.
struct itfprim {
    uint16_t flags;
    const itfparm* parms; // in the order of the parameter area
    const char* name;     // null: empty slot
    const char* buf1;     // contents of intbf1p, or null
    const char* buf2;     // contents of intbf2p, or null
};

// Description modes.
inline constexpr int ITFREP = 0;  // report items
inline constexpr int ITFNAME = 1; // name only
inline constexpr int ITFTEXT = 2; // text lines
inline constexpr int ITFLOOK = 3; // descriptor lookup

// Flag octets of the high entity (octet 1 is the first after the count).
inline constexpr uint8_t IF1NOHDR = 0x08;  // no delivery header, no name line
inline constexpr uint8_t IF1NOPARM = 0x04; // no buffer lines, no parameters
inline constexpr uint8_t IF1ALL = 0x10;    // boundary trace of every delivery
inline constexpr uint8_t IF1BOUND = 0x01 | 0x02 | 0x04 | 0x10;
inline constexpr uint8_t IF2SHORT = 0x01;  // short delivery header
inline constexpr uint8_t IF2NODATA = 0x02; // no user-data dump

inline constexpr char ITFVERSION[] = "530092-11";
inline constexpr int ITFLINE = 68; // text line buffer of mode 2

extern int itf_mode;
extern char itf_name[64];         // mode 1's result
extern const itfprim* itf_looked; // mode 3's result

// Set only by a benchmark harness: the dispatcher then skips its trace
// hooks altogether, as a build without them would.
extern bool itf_skip;

// Called by a description routine with the descriptor of GIP.
void itf_display(const itfprim* d);
// Called by a description routine: count buffers of chain (1 or 2) from
// position first (0: the chain's head) carry a secret, and the delivery dump
// shows their octets as '*', the length kept. The marks last for the block
// being described.
void itf_hide(int chain, int first, int count);
// Name of a primitive of a service: the description routine's, else "0x%x".
const char* osievtname(uint16_t code, int serv);
// Descriptor of a primitive, or null when the service has no routine.
const itfprim* Getsrvtb(int serv, uint16_t code);
// Delivery trace and service-boundary line of an interaction given
// explicitly; GIP and GSAP are restored afterwards.
void DspDbg(intcb* i, void* ctx, int sap, Channel* k);
void halvard_DspDbg(intcb* i, void* ctx, int sap, Channel* k);
// lecbextn of entity id, or with up of the entity before it; "" if none.
const char* halvard_GetEntName(int id, int up);

// Channel report of osixfer (report 13).
void itf_chanrep(const intcb* i, const Channel* k);

// Flag octet n of the high entity; 0 when it has none.
inline uint8_t itf_flag(int n) {
    const lecb* h = GCB.clecbih;
    const uint8_t* f = h && h->lecbcdp ? h->lecbcdp->dumflag : nullptr;
    return f && f[0] >= n ? f[n] : 0;
}

// The traces a delivery on channel k asks for.
inline void itf_deliver(Channel* k, intcb* i) {
    if (itf_skip) return;
    if (k->chdw.control & QTRACE) DspDbg(i, GCCP, GSAP, k);
    if (itf_flag(1) & IF1BOUND) halvard_DspDbg(i, GCCP, GSAP, k);
}
