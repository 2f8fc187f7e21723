// The ACSE APDU and EXTERNAL coders, of the presentation coder family
// (pst/pstcod.h gives the rules for results, consumed buffers and outputs).
#pragma once

#include "pst/pstcod.h"

#include <cstdint>

struct bcb;

// An ANY field (a complete element) or a field carried in a buffer.
struct acsbuf {
    int present;
    bcb* buf;
};
// An INTEGER field.
struct acsint {
    int present;
    std::int32_t value;
};

int CAARQ(pstbits pv, bcb* acname, acsbuf calledap, acsbuf calledae, acsint calledapi,
          acsint calledaei, acsbuf callingap, acsbuf callingae, acsint callingapi,
          acsint callingaei, pstbits req, acsbuf mech, acsbuf auth, acsbuf impl, acsbuf ui,
          bcb** out);
// source 1 acse-service-user (udiag), 2 acse-service-provider (pdiag).
int CAARE(pstbits pv, bcb* acname, std::int32_t result, int source, std::int32_t udiag,
          std::int32_t pdiag, acsbuf respap, acsbuf respae, acsint respapi, acsint respaei,
          pstbits req, acsbuf mech, acsbuf auth, acsbuf impl, acsbuf ui, bcb** out);
int CRLRQ(acsint reason, acsbuf ui, bcb** out);
int CRLRE(acsint reason, acsbuf ui, bcb** out);
int CABRT(std::int32_t source, acsint diag, acsbuf ui, bcb** out);
// encoding 1 single-ASN1-type, 2 octet-aligned, 3 arbitrary; others leave it out.
int CEXTERNAL(acsbuf dref, acsint iref, acsbuf dvd, int encoding, bcb* single, bcb* octets,
              bcb* arbitrary, bcb** out);

constexpr int DAARQ_N = 32, DAARE_N = 28, DRLRQ_N = 4, DABRT_N = 5, DEXTERNAL_N = 10;

int DAARQ(bcb** in, void* const (&out)[DAARQ_N]);
int DAARE(bcb** in, void* const (&out)[DAARE_N]);
int DRLRQ(bcb** in, void* const (&out)[DRLRQ_N]);
int DRLRE(bcb** in, void* const (&out)[DRLRQ_N]);
int DABRT(bcb** in, void* const (&out)[DABRT_N]);
int DEXTERNAL(bcb** in, void* const (&out)[DEXTERNAL_N]);
