// Binary commands of administration sessions (event 0xEF1C).
#pragma once

#include "pkt/pktadm.h"

#include <cstdint>

inline constexpr uint16_t EVADMBCOM = 0xEF1C;

// Runs the binary command of n octets that session s sent; its answers go
// to s, followed by the end marker.
void pkt_bcom(admctx* s, const uint8_t* rec, int n);

// Adds the daemon's own statements: "Define Feature" and "DSap Mount".
void pkt_bcomhook();
