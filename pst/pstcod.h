// The PPDU coders. Encoders: the fields, then the slot that receives the
// encoding in front of what it holds; 0 encoded, 1 the engine failed.
// Buffers given for present fields are consumed. Decoders: the slot holding
// the received element, then the output addresses in slot order; 0 decoded
// (the element cut off the front, the rest left in the slot), 1 refused
// (asnerror says why; every output is emptied again and what the decode
// cut from the input released), 4 no input (asnerror 16).
//
// The coders share one value vector and one slot vector: one call at a time.
#pragma once

#include "gea/geadec.h"

#include <cstdint>

struct bcb;

// An OCTET STRING or OBJECT IDENTIFIER field held in memory.
struct pststr {
    int present;
    std::int32_t len;
    const std::uint8_t* oct;
};
// A BIT STRING field held in memory.
struct pstbits {
    int present;
    std::int32_t len;
    int unused;
    const std::uint8_t* oct;
};

int CCP(std::int32_t mode, int x410, bcb* x410c, int normal, pstbits pv, pststr calling,
        pststr called, int dlp, bcb* dl, int dcnp, std::int32_t alen, const std::uint8_t* aname,
        std::int32_t tlen, const std::uint8_t* tname, pstbits preq, pstbits usreq, int udp, bcb* ud,
        bcb** out);
int CCPA(std::int32_t mode, int x410, bcb* x410c, int normal, pstbits pv, pststr responding,
         int rlp, bcb* rl, pstbits preq, pstbits usreq, int udp, bcb* ud, bcb** out);
// form 1: X.410-1984 mode (x410c the SET's contents), 2: normal mode.
int CCPR(int form, bcb* x410c, pstbits pv, pststr responding, int rlp, bcb* rl, int dcrp,
         std::int32_t dcr, int prp, std::int32_t reason, int udp, bcb* ud, bcb** out);
int CARU(int ilp, bcb* il, int udp, bcb* ud, bcb** out);
int CARP(int arp, std::int32_t reason, int evp, std::int32_t event, bcb** out);
int CTAC(int alp, bcb* al, int dlp, bcb* dl, int udp, bcb* ud, bcb** out);
int CTACA(int alp, bcb* al, int dlp, bcb* dl, int udp, bcb* ud, bcb** out);
int CRS(int ilp, bcb* il, int udp, bcb* ud, bcb** out);
int CRSA(int ilp, bcb* il, int udp, bcb* ud, bcb** out);
// form 1 simply-encoded (contents), 2 fully-encoded (ready PDV-lists).
int CUsD(int form, bcb* simple, bcb* pdvs, bcb** out);
// form 1 single-ASN1-type, 2 octet-aligned, 3 arbitrary (unused bits on the buffer).
int CPDVL(int tsp, std::int32_t tslen, const std::uint8_t* ts, std::int32_t pcid, int form,
          bcb* single, bcb* octets, bcb* arbitrary, bcb** out);
int CPsCILe(std::int32_t pcid, std::int32_t tslen, const std::uint8_t* ts, bcb** out);
int CCxLe(std::int32_t pcid, std::int32_t aslen, const std::uint8_t* as, bcb* tsnames, bcb** out);
int CReLe(std::int32_t result, int tsp, std::int32_t tslen, const std::uint8_t* ts, int prp,
          std::int32_t reason, bcb** out);
int CTrSN(std::int32_t len, const std::uint8_t* oid, bcb** out);
int CPsCI(std::int32_t v, bcb** out);
int CRe(std::int32_t v, bcb** out);

// Output slot counts of the decoders.
constexpr int DCP_N = 24, DCPA_N = 18, DCPR_N = 16, DARU_N = 4, DARP_N = 4, DTAC_N = 6, DTACA_N = 6,
              DRS_N = 4, DUSD_N = 3, DPDVL_N = 8, DPSCILE_N = 3, DCXLE_N = 4, DRELE_N = 6,
              DTRSN_N = 2, DINT_N = 1;

int DCP(bcb** in, void* const (&out)[DCP_N]);
int DCPA(bcb** in, void* const (&out)[DCPA_N]);
int DCPR(bcb** in, void* const (&out)[DCPR_N]);
int DARU(bcb** in, void* const (&out)[DARU_N]);
int DARP(bcb** in, void* const (&out)[DARP_N]);
int DTAC(bcb** in, void* const (&out)[DTAC_N]);
int DTACA(bcb** in, void* const (&out)[DTACA_N]);
int DRS(bcb** in, void* const (&out)[DRS_N]);
int DRSA(bcb** in, void* const (&out)[DRS_N]);
int DUsD(bcb** in, void* const (&out)[DUSD_N]);
int DPDVL(bcb** in, void* const (&out)[DPDVL_N]);
int DPsCILe(bcb** in, void* const (&out)[DPSCILE_N]);
int DCxLe(bcb** in, void* const (&out)[DCXLE_N]);
int DReLe(bcb** in, void* const (&out)[DRELE_N]);
int DTrSN(bcb** in, void* const (&out)[DTRSN_N]);
int DPsCI(bcb** in, void* const (&out)[DINT_N]);
int DRe(bcb** in, void* const (&out)[DINT_N]);
