// ROSE inside the presentation entity: the builders that turn the user's
// ROSE requests into P-DATA requests, and the received-APDU path that turns
// P-DATA indications into ROSE indications.
#pragma once

#include "gen/osiprm.h"

#include <cstddef>
#include <cstdint>

struct intcb;

// Interaction codes: RO_INVOKE_Rq ... RO_REJECT_Id, gen/osiprm.h.

// Flags of a piece of presentation data (bufpri1).
constexpr std::uint32_t RO_SINGLE = 0x01;   // single-ASN1-type
constexpr std::uint32_t RO_BEGVALUE = 0x08; // begins a presentation data value
constexpr std::uint32_t RO_BEGUD = 0x10;    // begins the user data of the P-DATA
constexpr std::uint32_t RO_ENDSSDU = 0x20;  // ends the SSDU; on the way down: the last piece
constexpr std::uint32_t RO_ENDVALUE = 0x40; // the value ends with this piece

// Parameter areas (gen/osiprm.h); a reject request and its indication
// share one layout.
using roivprm = roivblk;
using rorsprm = rorsblk;
using rorjprm = rorjblk;
using rorjind = rorjblk;

// The block a builder or handler replaced, for the presentation entity to
// dispose of; its chains have moved to the new block.
extern intcb* rosreuse;

// Puts the decoder exits into the ROSE decode table; returns x. Called
// once by the presentation entity at its start.
int rosinit(int x);
// Hands ROSE to the presentation entity (its table psrose); the program
// that links ROSE calls it before the entity starts.
void rosinstall();
// The decoder exits (events 51 to 53 of the presentation entity's special
// function): *answer 0 goes on, non-zero stops the decode.
void rosxit(int event, std::int32_t* answer);

// Builders on GIP, GBP and the connection context in GCCP (a pscx).
// 1: GIP is now a P-DATA request whose second chain holds what to send.
// 0: refused (a ROSE request while an APDU is open, a data request while
// none is, or an APDU that could not be encoded); the caller prepares the
// ACSE abort and aborts the connection.
int proivrq();
int prorsrq();
int proerrq();
int prorjrq();
int prodtrq();

// A P-DATA indication of a ROSE connection, its user data decoded into
// GIP's second chain. 1 or 2: pass GIP up; 3: nothing to pass up; 0:
// protocol error, the caller prepares the ACSE abort and aborts.
int prodtid();
