// The responder's handlers, one per FTAM indication or confirmation that
// reaches the user side, and the table that the receive loop calls them
// through: slot = primitive code & 0x7f; an empty slot is skipped.
#pragma once

#include "ftr/ftrctx.h"

#include <array>

using ftrhdl = int (*)(scrd* ctx);
inline constexpr int FTRSLOTS = 48;
extern const std::array<ftrhdl, FTRSLOTS> ftr_funct;

// The association: F-INITIALIZE, F-TERMINATE, F-U-ABORT and F-P-ABORT.
int ftr_intid(scrd* ctx);
int ftr_trmid(scrd* ctx);
int ftr_uabid(scrd* ctx);
int ftr_pabid(scrd* ctx);

// Selection and management.
int ftr_selid(scrd* ctx);
int ftr_desid(scrd* ctx);
int ftr_creid(scrd* ctx);
int ftr_delid(scrd* ctx);
int ftr_ratid(scrd* ctx);
int ftr_catid(scrd* ctx);

// Open, grouping and recovery.
int ftr_opnid(scrd* ctx);
int ftr_cloid(scrd* ctx);
int ftr_bgrid(scrd* ctx);
int ftr_egrid(scrd* ctx);
int ftr_rcoid(scrd* ctx);

// Bulk data and cancel.
int ftr_locid(scrd* ctx);
int ftr_rasid(scrd* ctx);
int ftr_sndcf(scrd* ctx);
int ftr_reccf(scrd* ctx);
int ftr_endid(scrd* ctx);
int ftr_canid(scrd* ctx);
int ftr_cancf(scrd* ctx);
int ftr_rdyid(scrd* ctx);
int ftr_reaid(scrd* ctx);
int ftr_wriid(scrd* ctx);
