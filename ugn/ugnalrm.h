// The log client: text records of a program that is not a stack process
// (the responder daemon), written straight into the log daemon's mailbox
// and, for a child of the stack's start-up program, into that program's
// mailbox too. It never blocks on a missing reader and never fails its
// caller for want of a log daemon.
#pragma once

#include "usr/usrmsg.h"

#include <cstdint>

inline constexpr uint16_t LOG_TXT = 0xFF18;
inline constexpr uint16_t LOG_END = 0xFF13;
inline constexpr uint32_t LOGCLIENT = 9999; // receiver's word of a client's record

// One record, ahead of its name and text: the mailbox header and the two
// words that travel with an inline part (severity, message number).
struct logtxthd {
    msghd h;
    int32_t severity;
    int32_t number;
};
static_assert(sizeof(logtxthd) == 40 && offsetof(logtxthd, severity) == 32);
static_assert(offsetof(logtxthd, number) == 36);

// severity 0 to 9, number 0 to 0xFFFF, name and text NUL-terminated and
// the text not empty. 0, or -1 for an argument out of range or a failed
// write to a live log daemon. A text longer than one inline part can carry
// beside the name is cut at that length.
int alarmer_msg(unsigned severity, long number, const char* name, const char* text);
// Ends the session with the log daemon: 0, or -1 when its mailbox was not
// usable or the write failed.
int alarmer_end();
