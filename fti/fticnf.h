// The initiator's handlers of what its FTAM machine hands up: each copies
// the results of a confirmation or indication into the association record,
// turns a failure and its diagnostic into `fti_errno`, and for some
// failures rewrites what the current wait still expects.
#pragma once

#include "fti/ftiscid.h"

#include <cstdint>

inline constexpr int FSLOTN = 48;

using ftihdl = void (*)(scid* c);
// By slot (code & 0x7f); an empty entry: the initiator expects nothing there.
extern const ftihdl fti_funct[FSLOTN];

// The initiator's association state: 1 established, 2 none.
inline constexpr int FTIUP = 1, FTIDOWN = 2;
extern int ftistat;

// Grouping is in force for the requests being confirmed.
extern int IGrpflag;

// Values of the last F-READ-ATTRIBUTE confirmation (slots 1 to 9), and the
// document parameters of the last F-OPEN or F-RECOVER confirmation.
inline constexpr int TMPLG = 255;
extern char tmpmem[10][TMPLG];
extern ftidocp pdoc;

// 0 and 0 is success; else fti_errno becomes 10000 + the identifier of the
// block's diagnostic (10000 when it does not decode, 19999 without one).
void geterno(uint8_t state, uint8_t action, bcb** diag);

void fti_intcf(scid* c);
void fti_refcf(scid* c);
void fti_trmcf(scid* c);
void fti_uabid(scid* c);
void fti_pabid(scid* c);
void fti_selcf(scid* c);
void fti_descf(scid* c);
void fti_crecf(scid* c);
void fti_delcf(scid* c);
void fti_ratcf(scid* c);
void fti_catcf(scid* c);
void fti_opncf(scid* c);
void fti_clocf(scid* c);
void fti_bgrcf(scid* c);
void fti_egrcf(scid* c);
void fti_loccf(scid* c);
void fti_sndcf(scid* c);
void fti_reccf(scid* c);
void fti_endcf(scid* c);
void fti_canid(scid* c);
void fti_cancf(scid* c);
void fti_rcocf(scid* c);
void fti_rdycf(scid* c);
void fti_reacf(scid* c);
void fti_wricf(scid* c);
