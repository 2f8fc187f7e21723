// The daemon's binary log: every binary report message it emits, each behind
// a 24-octet record header, in $OSIROOT/log/<name>.bin, switched by the "Log"
// statements of the administration channel.
#pragma once

#include "gen/osicmd.h"

#include <cstddef>
#include <cstdint>

inline constexpr int PTLOGPFX = 12;      // prefix field of the record header
inline constexpr int PTLOGNAMEMAX = 64;  // characters of "Log File Name"
inline constexpr int PTLOGPATHMAX = 255; // characters of the log file's path

// Record header; length and time are big-endian in the file.
struct ptloghdr {
    char prefix[PTLOGPFX]; // lower-cased -p argument, zero-filled; all zero without -p
    int32_t length;        // octets of the message that follows
    uint64_t time;         // CLOCK_MONOTONIC nanoseconds at writing
};
static_assert(sizeof(ptloghdr) == 24);
static_assert(offsetof(ptloghdr, prefix) == 0);
static_assert(offsetof(ptloghdr, length) == 12);
static_assert(offsetof(ptloghdr, time) == 16);

extern int pt_logon;       // the logging switch
extern int pt_logfd;       // the open log file; -1 none
extern ptloghdr pt_loghdr; // header of the next record (host order until written)
extern char pt_logpath[PTLOGPATHMAX + 1];
// "Log File Name" and "A(ppend) or W(rite)" as the parser stores them:
// counted strings, 0xff in the first octet when not given. The name has room
// for the program name as well.
extern uint8_t pt_lname[1 + 254 + 1];
extern uint8_t pt_lmode[1 + 1 + 1];

// Whether the statement being run comes from a session that may name a log
// file anywhere (the daemon's own session: init script and command files).
// Unset, or false, confines the name to the log directory.
extern bool (*pt_logtrust)();

extern cafcmd pt_logcmds; // "Log" with "On", "Off" and "Reset"

// Start-up: logging off, no file, parameters cleared; the program name is
// the default log name, binpfx the header's prefix field.
void pt_loginit(const char* progname, const char* binpfx);
// Opens the log from the parameters: 1 when the file is open, else 0.
int pt_open_log();
void pt_close_log();
// Rewinds the open log: later records overwrite it from its start.
void pt_reset_log();
// Writes one record of a binary report message to the open log.
void ptwbl(const uint8_t* msg, int len);
// Reports the first write error of the open log. Call it once the message
// that ptwbl was given has been handed on: the report reuses the message
// buffer.
void pt_logchk();
// Time of day in seconds.
int64_t pt_time();
