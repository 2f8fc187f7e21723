// The administration channel (access method 0): the session record, the
// text-line assembly that feeds the operator interface, and the clock steps.
// The daemon's own session, through which the init script and command files
// run, is the only session so far: partners' sessions need the mailbox
// module.
#pragma once

#include "pkt/pktloop.h"

#include <cstdint>

inline constexpr int ADMLINEMAX = 2048;

struct admctx {
    uint32_t id;
    uint32_t pword; // partner's word
    uint16_t flags;
    uint16_t mask;
    admctx* next;
    uint8_t pam;     // partner access method; 255 the internal session
    uint8_t overrun; // its partner's backlog went past the bound: to be closed
    char line[ADMLINEMAX];
    uint16_t linel;
    // The session's guess gate: wrong identifiers carrying its word take
    // its tokens (a guess must carry the word to hit it).
    double tokens;
    uint64_t last;
    bool told;
    // Unsolicited reports not sent because the partner had not read those
    // before them; told to it once it has caught up.
    uint32_t dropped;
};

extern admctx* adm_ctx;   // list, newest first
extern admctx* adm_cur;   // session of the line being handled
extern admctx pkt_admint; // the daemon's own session
extern int pkt_verbose;   // echo every text line on standard output
extern const char* pkt_prefix;
// The statements that only the lines of a session know ("Log", "Stop"),
// searched after "Start"; absent until the daemon's hooks are filled.
extern cafcmd* pkt_linecmds;

// Draws a session identifier: 32 random bits, none of a live session's.
uint32_t ptadmid();
// Whether a message that names a session with the partner's word may be
// looked at now: false while wrong identifiers carrying that word come
// faster than they are let through (sessions of other words go on).
bool pkt_admgate(uint32_t word);
// A message named no session: counted, charged to the sessions of its
// word, and a spell of too many at a session is reported once. Whether
// the miss itself may be reported (at the gate's pace, over all sessions).
bool pkt_admmiss(uint32_t word);
void pkt_admgatereset();
extern uint64_t pkt_admmisses;
// Makes the internal session (first identifier, access method 255).
void pkt_admstart();
// amfunct slot 0: a received-message record, or null for one clock tick.
void pkt_adm(void* rec);
// Runs one text line of session s.
void opr_msg(admctx* s, const char* line, int len);
// Cuts a text into text items of at most 255 octets.
void pkt_mestxt(const char* text, int len);
// Set by the input step while it hands over a command-file line: only such
// lines run in the daemon's own session.
extern bool pkt_fromscript;
