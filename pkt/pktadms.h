// Administration sessions of partner processes: open, filter and close on
// the daemon's mailbox, the fan-out of every binary report message to the
// sessions whose filter lets it pass, and the "Stop" statement.
#pragma once

#include "gen/osicmd.h"
#include "gen/osiker.h"
#include "pkt/pktadm.h"
#include "pku/pkumbx.h"

#include <cstdint>

inline constexpr uint16_t EVADMOPEN = 0xEF10;
inline constexpr uint16_t EVADMFILT = 0xEF12;
inline constexpr uint16_t EVADMCLOSE = 0xEF13;
inline constexpr uint16_t EVADMOK = 0xFF11;
inline constexpr uint16_t EVADMFOK = 0xFF12;
inline constexpr uint16_t EVADMSTOP = 0xFF13;
inline constexpr uint16_t EVADMCLOSED = 0xFF14;
inline constexpr uint16_t EVADMNO = 0xFF1E;
inline constexpr uint16_t EVADMFNO = 0xFF1F;

inline constexpr uint16_t ADMALLSOL = 0x0001; // solicited reports of every session

// A partner's session: the record the text lines use, behind the two name
// records and the partner's handle.
struct admsess {
    mbxname own; // its first word links free records
    mbxname pname;
    mbxhdl phdl;
    admctx a;
};

extern prpool admpool;

// The partner's session of a session of the list; none for the internal one.
admsess* pkt_sessof(admctx* s);

// amfunct slot 0: open, filter and close here, the rest by pkt_adm.
void pkt_admx(void* rec);
void ptadmrq(rcvmsg* r);
void ptadmcu(rcvmsg* r);
// Unlinks s, tells the partner 65300, closes its mailbox, frees it.
void pkt_admclose(admsess* s);
// 1 when a report of this class octet passes the mask.
int pkt_fltchk(uint16_t mask, uint8_t cls);
// The output hook of every flushed binary report message.
void pkt_mbinary(uint8_t* msg, int len);
// Closes, with a report, the sessions whose partners let their backlog of
// reports grow past its bound; run where no report is being sent.
void pkt_admreap();
// Tells every partner that the daemon stops (65299).
void pkt_admstop();

extern cafcmd pkt_admcmds; // "Stop"

// Fills the hooks: amfunct slot 0, the report output, the statements.
void pkt_admshook();
