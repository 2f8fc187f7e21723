// Indications held for a user that has no room for them yet: no free block
// in the shared pool for their data, or its FIFO full. A user that lags
// behind loses no association for it: what cannot be handed over waits in
// the daemon, in order per association (a later indication of the
// association waits behind the first), and goes out once the user has read
// and freed blocks. The transport reads an association's connection again
// only once the user's ready for what came has gone down, so an
// association holds at most what one received unit made (with its
// association indication and the primitive that ends it), and none of it
// for longer than pkt_holdms.
#pragma once

#include "pkt/pktreg.h"

// How a held indication's association ends when it cannot be handed over
// after all: as the routing ends it when the write fails at once.
inline constexpr uint8_t HOLDCONN = 0; // abort toward the network
inline constexpr uint8_t HOLDDATA = 1; // abort both ways (0x91)
inline constexpr uint8_t HOLDEND = 2;  // the association's last primitive

// Writes ip to c's user (first id word id1, second c's identifier), or
// holds it, its parameters and its chains taken from ip, when c already
// holds some or the user has no room for it: 0 written, 2 held, 1 failed
// (its chains consumed). A held HOLDEND is the context's last: its channel
// is off already, and the context ends once it is handed over.
int pkt_tell(pktcx* c, uint32_t id1, intcb* ip, uint8_t how);

// Hands over what is held, oldest first, as far as there is room: the
// main loop's pass after its input. A held indication that still finds no
// room after pkt_holdms fails as a write that fails at once: a user that
// stops reading for good ends as one whose writes fail.
void pkt_heldgo();
extern int pkt_holdms; // 30000

// c ends: what it holds goes with it.
void pkt_heldfree(pktcx* c);

// Indications held, all contexts together.
size_t pkt_heldcount();
