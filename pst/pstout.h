// Outgoing presentation user data: the TD head written in front of the
// user's octets, so that a long PDV goes in several P-DATA requests.
#pragma once

#include <cstdint>

struct bcb;

// Writes the heads of the User-data element into the chain in place, from
// the flags of its buffers (bufpri1: kind, 0x08 opens a PDV, 0x10 begins
// and 0x20 ends the user data, 0x40 ends a PDV; bufpri2 the context
// identifier); the first buffer keeps only 0x20. The connection's last
// data flags get the first buffer's flags.
void pscdta(bcb** chain);

// Writes the long form of a definite length backwards, ending at end (the
// least significant octet at end[-1]); the number of octets written.
int ps_lenlong(std::uint8_t* end, std::uint32_t len);

// GBP: a user-data chain in, its User-data element out (simply encoded when
// the first buffer is kind 0, else one PDV-list per buffer). 0 done; 1 a
// buffer that cannot be sent, everything released.
int pscusd();

// The one-context rule, then pscusd: simply encoded data only with no
// context, or one without context management; fully encoded data only with
// several contexts, or one with context management. Non-zero done; 0
// refused, GBP released.
int onepsc();

// The PPDU builders of the request machine. Each works on the current
// interaction GIP (its parameters and two chains) and connection, and
// leaves its PPDU in GBP on success; the chains it did not take stay with
// the caller.
//
// CP from a P-CONNECT (A-ASSOCIATE) request. 1 built; 0 parameter error;
// for ACSE users what the ACSE machine returned when not 1 (2: the
// definition list lacks the ACSE context).
int pconrq();
// CPA from an accepting P-CONNECT response. 1 built; 0 parameter error;
// -1 the ACSE machine failed and left an abort in GBP.
int pconrs();
// CPR from a refusing P-CONNECT response; results as pconrs.
int prefrs();
// ARU from a P-U-ABORT request; always built, user data it cannot send is
// dropped.
void pabrq();
// AC from a P-ALTER-CONTEXT request, ACA from its response, RS or RSA from
// a P-RESYNCHRONIZE request or response. 1 built; 0 refused.
int palcrq();
int palcrs();
int pacrrq();
// Two user data: GBP's encoded into intbf2p, then intbf1p's into GBP, each
// under the one-context rule. 1 both encoded; 0 refused.
int twopsc();
// A context identifier list in interface form (list, not consumed) to the
// encoded elements of a presentation-context-identifier-list (*out), *count
// increased per item. 0 done; 1 malformed, *out released.
int codcil(bcb* list, bcb** out, std::int32_t* count);

// The entries of the ACSE machine that the connect and abort builders call
// first for ACSE users; set by the module that links the ACSE machine. A
// null entry makes the builder refuse an ACSE user's primitive (0).
struct psacsm {
    int (*aasrq)();
    int (*aasrs)();
    int (*arfrs)();
    void (*aabrq)();
};
extern psacsm psacse;
