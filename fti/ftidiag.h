// Local diagnostics of the initiator: a local error (a system error number
// or a local code 40001-40031) turned into the FTAM diagnostic that a cancel
// or abort request carries, kept in the association's diagnostic list; and
// the initial-attribute record of F-CREATE.
#pragma once

#include "ftc/ftcasc.h"
#include "fti/ftiscid.h"

#include <cstddef>
#include <cstdint>

int fti_loc2FTAM(scid* c, int local, int kind);
int fti_diag(scid* c, int local, int unused, int kind);
void fti_bdiag(scid* c, int errid);
int fti_Reset1diag(scid* c);
int fti_Resetdiag(scid* c);

inline constexpr size_t XCATTLEN = 20;  // with a future size
inline constexpr size_t XCATT1LEN = 18; // without

// The create attributes for the document type, the two permitted-action
// octets and the future size (0: none); null for document type 0. The
// record is static and overwritten by the next call.
const uint8_t* fti_xcatt(int doctype, const uint8_t* peract, uint32_t size);
