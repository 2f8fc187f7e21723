// Routing of access method 1: service primitives from user mailboxes into
// the stack under their registrations and connection contexts, and the
// primitives that leave the top of the stack out to the users' mailboxes.
#pragma once

#include "pkt/pktreg.h"

// What the registrations and the routing share: the daemon trace byte (the
// first flag octet of the high entity), the interface-trace table of a
// service, and a SAP by number (null past the table).
uint8_t pkt_trcbyte();
const itftbl* pkt_itf(int serv);
sapent* pkt_sapat(int n);

// amfunct slot 1: a received-message record of a user mailbox.
void std_pkt_in(void* rec);
// hi_am slot 1: ip left the high entity (GSAP, GCP and GCCP current). It
// never keeps the block: the dispatcher gives it back afterwards.
void to_user(intcb* ip);

// Checks a code and its parts against a service's table. A part the code
// may not carry is released with a report; 1 valid, 0 refused.
int pkt_verint(intcb* ip, const itftbl* t);

// The context of this sender named by the first id word, or none.
void* pkt_cbchk(const rcvmsg* r);
// pkt_cbchk plus pkt_verint for a registration (kind 2) or a connection.
pktreg* intok1(const rcvmsg* r);
pktcx* intok2(const rcvmsg* r);
// A connection context under the registration of this sender that the
// first id word names, whose user word is the second id word.
pktcx* pkt_fnd2(const rcvmsg* r);

// The connection context current for to_user; set by the routing.
extern pktcx* pkt_curcx;
