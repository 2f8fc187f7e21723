// The host OSI stack's STREAMS device, as this system calls it: putmsg,
// getmsg and signal-driven input, over a Unix-domain sequenced-packet
// socket. Each message is one packet: the control length and the data
// length (32 bits each, host order; -1 when the part is not given), then the
// control octets and the data octets.
//
// The device path names the socket; OSI_STREAMS_PATH, when set, names it
// instead for every device path, so that tests and installations without the
// device's own path can point at their host stack's end.
#pragma once

#include <csignal>
#include <cstdint>

struct strbuf {
    int maxlen; // room of buf when receiving
    int len;    // octets held; -1 the part is not there
    char* buf;
};

// getmsg results besides 0 and -1: what did not fit in the room given. What
// did not fit is lost: a message never spans two getmsg calls here.
inline constexpr int MORECTL = 1;
inline constexpr int MOREDATA = 2;

// ioctl request and its events.
inline constexpr int I_SETSIG = 0x5309;
inline constexpr int S_INPUT = 0x0001;
inline constexpr int S_HIPRI = 0x0002;
#ifndef SIGPOLL
#define SIGPOLL SIGIO
#endif

inline constexpr int STRMAXPKT = 4096 + 8192 + 8; // one message at most

// Opens the device: a connected socket, non-blocking when flags say so.
// -1 with errno on failure.
int stropen(const char* path, int flags);
int putmsg(int fd, const strbuf* ctl, const strbuf* data, int flags);
int getmsg(int fd, strbuf* ctl, strbuf* data, int* flags);
// I_SETSIG with events: SIGPOLL to this process when input arrives; 0
// events turns it off. Any other request fails with EINVAL.
int strioctl(int fd, int request, int arg);
