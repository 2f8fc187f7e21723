// Issuers of the session, presentation and ACSE primitives: each takes an
// interaction block, writes the caller's code, its parameter block
// (gen/osiprm.h) and its buffer chains, and hands it to the channel. The
// chains passed become the block's. Counted strings are given with their
// length octet; one that does not fit its field refuses the primitive:
// nothing is sent, the chains passed are released, and the result is -1
// (0 when the block went to the channel). The stack daemon's entities and the
// FTAM user processes both link them (library osix) with their own kernel.
#pragma once

#include "gen/osibuf.h"
#include "gen/osiitf.h"
#include "gen/osiker.h"
#include "gen/osiprm.h"
#include "gen/ositprm.h"

#include <cstdint>

// Report of a refused primitive: class 2, the current entity's component,
// item IPRIM the primitive code.
inline constexpr int XRREFUSE = 6;

// ---------------------------------------------------------------------------
// Session primitives

// addr: a selector triple of at most 42 octets, or null (three empty
// strings); capa: counted, at most 16 octets, or null (empty).
int xscon(Channel* k, int32_t sap, int32_t mode, int32_t isn, uint8_t itkpos, uint8_t srv,
          uint8_t plstk, const uint8_t fu[2], const uint8_t* addr, const uint8_t* capa, bcb* sid,
          bcb* udata, uint16_t code);
int xsref(Channel* k, uint8_t srv, uint8_t reason, const uint8_t* capa, bcb* sid, bcb* udata,
          uint16_t code);
int xscdt(Channel* k, uint8_t tk, uint8_t accept, const uint8_t memcap[2], const uint8_t* capa,
          bcb* b1, bcb* b2, uint16_t code);
// abdata: counted, at most 9 octets, or null.
int xsuab(Channel* k, const uint8_t* abdata, bcb* udata, uint16_t code);
int xsuer(Channel* k, uint8_t tk, uint8_t reason, bcb* b1, bcb* b2, uint16_t code);
int xsmin(Channel* k, uint8_t tk, int32_t serial, bcb* b1, bcb* b2, uint16_t code);
int xsacd(Channel* k, uint8_t tk, uint8_t reason, bcb* b1, uint16_t code);
// actid: counted, at most 6 octets, or null.
int xsacr(Channel* k, uint8_t tk, uint8_t type, uint8_t third, const uint8_t* actid,
          const uint8_t* capa, int32_t serial, bcb* link, bcb* udata, uint16_t code);
// The common fields of xscdt, xsuer, xsmin and xsacd: a block with the octet
// at 0, the chains, the code and the length, not sent.
intcb* xscom(uint8_t octet, bcb* b1, bcb* b2, uint16_t code, int len);

// ---------------------------------------------------------------------------
// ACSE and presentation primitives

// The fields that the association issuers take beside their chains.
struct xassprm {
    int32_t sap;
    int32_t mode;
    const uint8_t* rpsel; // counted, at most 16 octets, or null
    const uint8_t* addr;  // selector triple, or null
    uint8_t dftab, dfttr, srv, psreq;
    uint8_t fu[2];
    int32_t isn;
    uint8_t itkpos, plstk;
    int32_t ids[4]; // AP and AE invocation identifiers (ACSE)
    const uint8_t* capa;
};

// ACSE association: three intbf1p parts (context definition list, session
// connection identifier, user information) and seven intbf2p parts, each
// may be null; xcass takes intbf2p ready with its presence bits.
int xcassr(Channel* k, const xassprm& p, bcb* const p1[3], bcb* const p2[7], uint16_t code);
int xcass(Channel* k, const xassprm& p, bcb* const p1[3], bcb* b2, uint8_t bits2, uint16_t code);

struct xrefprm {
    uint8_t acsres, acssrc, acsdiag, dctxres, srv;
    int32_t apid, aeid;
    const uint8_t* capa;
};
int xcrefr(Channel* k, const xrefprm& p, bcb* const p1[3], bcb* const p2[5], uint16_t code);
int xcref(Channel* k, const xrefprm& p, bcb* const p1[3], bcb* b2, uint8_t bits2, uint16_t code);
int xcab(Channel* k, uint8_t o0, uint8_t o1, bcb* b1, bcb* b2, uint16_t code);

// Presentation connection: the list and the session connection identifier
// make intbf1p (presence octet at 96), the user data intbf2p.
int xpcon(Channel* k, const xassprm& p, bcb* list, bcb* sid, bcb* udata, uint16_t code);
int xpref(Channel* k, bcb* list, uint8_t dctxres, uint8_t srv, bcb* sid, bcb* udata,
          uint8_t provreas, const uint8_t* capa, uint16_t code);
int xppabi(Channel* k, uint8_t reason, uint8_t event, uint16_t code);
int xppabr(Channel* k, uint8_t reason, uint8_t event, uint16_t code);
int xpdta(Channel* k, bcb* udata, uint8_t tk, uint16_t code);
int xpcdt(Channel* k, bcb* b1, bcb* b2, uint8_t o0, uint8_t o1, const uint8_t two[2],
          const uint8_t* capa, uint16_t code);
int xpalc(Channel* k, int32_t word, bcb* add, bcb* del, bcb* udata, uint16_t code);
int xpral(Channel* k, int32_t newdcs, uint16_t code);
int xpmin(Channel* k, bcb* b1, bcb* b2, uint8_t tk, int32_t serial, uint16_t code);
int xpuer(Channel* k, bcb* b1, bcb* b2, uint8_t tk, uint8_t reason, uint16_t code);
int xpper(Channel* k, bcb* b1, uint8_t octet, uint16_t code);
int xpgtk(Channel* k, bcb* b1, uint8_t tk, uint16_t code);
int xpptk(Channel* k, bcb* b1, uint8_t tk, uint16_t code);
// type with bit 0x80: a resynchronization, tkp goes to offset 2; else the
// document type does. actid: counted, at most 6 octets, or null.
int xpacr(Channel* k, bcb* tkdata, bcb* udata, uint8_t tk, uint8_t type, bcb* list, uint8_t tkp,
          uint8_t doctype, const uint8_t* actid, const uint8_t* capa, int32_t serial,
          uint16_t code);
int xpacd(Channel* k, bcb* b1, uint8_t octet, uint8_t reason, uint16_t code);

// ---------------------------------------------------------------------------
// Interface-trace printers (their tabitf entries: sitf at the session
// service 8, acsitf at the ACSE service 28)

int acsitf(int mode);
// The current interaction as a presentation one; returns its code.
int psitf(int mode);
// The current interaction as one of an X.410-1984-mode connection (its mode
// bit already lowered): the row without the chains, then the session fields.
int pstrc64(int mode);
int sitf(int mode);
// The session entry of the current interaction: mode 0 whole, mode 1 only
// its parameter fields (completing an ACSE or presentation line).
int ssitf(int mode, int width);
// The entry r with the first n parameter octets as one hidden block ahead of
// fields, the chains hidden meanwhile; then the session fields.
void itf_ps(const itfparm* fields, int n, const itfprim* r);
void itf_exec(const itfprim* e, int mode);

// ---------------------------------------------------------------------------
// ROSE primitives (requests and indications alike; the words of their
// blocks in the host's byte order). intbf1p: the contents octets of a
// global operation or error value, or null for a local one; intbf2p: the
// encoded argument, result or error parameter, or the octets that come next
// while an APDU is open.

int xroiv(Channel* k, uint8_t tk, uint32_t pci, uint8_t cls, uint8_t prior, int32_t invoke,
          uint8_t haslinked, int32_t linked, int32_t local, bcb* global, bcb* arg, uint32_t dataind,
          uint16_t code);
// Results and errors.
int xrorser(Channel* k, uint8_t tk, uint32_t pci, uint8_t prior, int32_t invoke, int32_t local,
            bcb* global, bcb* data, uint32_t dataind, uint16_t code);
int xrorj(Channel* k, uint8_t tk, uint32_t pci, uint8_t prior, uint8_t peererr, uint8_t reason,
          uint8_t noinvoke, int32_t invoke, bcb* data, uint32_t dataind, uint16_t code);

// ---------------------------------------------------------------------------
// Transport primitives, between the stack daemon's session and transport
// entities (gen/ositprm.h): T-CONNECT-Req and -Ind (xtcon: remote and local
// are counted TSEL and NSAP, local may be null; an address past its field
// is a fatal error), T-CONNECT-Rsp and -Cnf (xtacc).
inline int taddrlen(const uint8_t* a) {
    return a[0] + a[a[0] + 1] + 2;
}
int xtcon(Channel* k, int sap, int size, uint8_t clo, uint8_t qos, const uint8_t* remote,
          bcb* udata, const uint8_t* local, uint16_t code);
int xtacc(Channel* k, uint8_t clo, int size, bcb* udata, uint16_t code);
