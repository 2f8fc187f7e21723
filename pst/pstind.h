// The indication half of the presentation entity: what the session entity
// sends up, checked against the connection's state and passed up to the
// user, and the choice of the user SAP that gets an incoming association.
#pragma once

#include <cstdint>

struct bcb;
struct sapent;
struct acsusel;
struct pscx;

// Every indication and confirmation from the session entity (GIP on GCP).
void ps2prc();

// The S-CONNECT user data of an X.410-1984 connection (the mode value 0,
// or a first element of tag number 1, in its first 20 octets).
bool psx410(const bcb* ud);

// Resets the alter-context negotiation of a connection: the kept lists,
// the reassembly and the counts.
void psreset(pscx* cx);

// pfusap reads the selection record (acsusel, pst/pstin.h); the AARQ's
// items in this order.
enum { US_ACTX, US_CGAPT, US_CGAEQ, US_CDAPT, US_CDAEQ };

// The callback of osixbuild: 1 the SAP (its address or alias v) takes the
// association, 0 not.
int pfusap(sapent* s, const std::uint8_t* v, const std::uint8_t* unused, void* rec, int alias);
// A counted value against an item's chain: kind 0 equal, 1 the first
// counted string of v, 2 the second of two, 10 any of them. 1 equal.
int usapcmp(const std::uint8_t* v, const bcb* item, int kind);
// The user SAP of the current X.410-1984 connection, or -1.
int pf410usap();
