// The initiator's request primitives: each builds the parameter area and
// the buffers of one FTAM request and queues it on the association's
// channel toward the machine. Nothing moves until the caller waits in the
// event loop. They return 1; a file name longer than the 255 octets its
// one-octet length can carry is refused with -1 and nothing is queued, and
// so is every request after xfinirq on an association without a channel
// (a provider abort has taken it), with fti_errno ENOTCONN. Buffer chains
// given to a refused request stay the caller's.
#pragma once

#include "fti/ftiscid.h"

#include <cstdint>

struct bcb;

// A password as xfinirq takes it: type, length, the octets.
struct ftipass {
    uint8_t type;
    uint8_t len;
    uint8_t octets[255];
};

int xfinirq(scid* c, int sap, const char* called, const char* calling, const uint8_t* rpsap,
            uint8_t sclass, const uint8_t* funits, uint8_t atg, const uint8_t* ctlist,
            const char* identity, const char* account, const ftipass* fpass, int32_t window,
            uint8_t cqos, uint8_t fqos);
int xftrmrq(scid* c);
int xfbgrrq(scid* c, int32_t threshold);
int xfegrrq(scid* c);
int xfselrq(scid* c, const char* name, uint8_t reqac, bcb* acpas, const char* account,
            const uint8_t* conc);
int xfdesrq(scid* c);
int xfcrerq(scid* c, uint8_t override, const char* name, const uint8_t* catt, const void* unused1,
            const void* unused2, const void* unused3, const void* unused4, uint8_t reqac,
            bcb* acpas, bcb* crpas, const char* account, const uint8_t* docparm,
            const uint8_t* conc);
int xfdelrq(scid* c);
int xfratrq(scid* c, const uint8_t* names);
int xfcatrq(scid* c, const char* name);
int xfopnrq(scid* c, uint8_t pmode, int doctype, uint8_t enablck, int32_t actid, uint8_t rcmode,
            const uint8_t* docparm, int doclen, const uint8_t* conc);
int xfclorq(scid* c);
int xfwrirq(scid* c, uint8_t op, uint8_t ident, int32_t number);
int xfrearq(scid* c, uint8_t ident, int32_t number, uint8_t actx);
int xfendrq(scid* c);
int xflocrq(scid* c, uint8_t ident, int32_t number);
int xfrcorq(scid* c, int32_t actid, int32_t block, uint8_t reqac, const void* unused,
            int64_t rpoint);
