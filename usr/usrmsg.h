// The mailbox message format shared by every process of an installation,
// the mailbox handle, and the package error record of the mailbox packages.
//
// Host byte order; the same offsets in 32-bit and 64-bit processes.
#pragma once

#include <cstddef>
#include <cstdint>

// Message header (32 octets).
struct msghd {
    uint8_t resv[4];
    uint8_t am;    // access method of the message at the stack daemon
    uint8_t sam;   // access method of the sender
    uint8_t vers;  // protocol version
    uint8_t flags; // MHP1INL, MHP2INL
    uint32_t id1;  // 0: the sender's counted name follows the header
    uint32_t id2;
    uint16_t resv2;
    uint16_t evnt;  // event code
    uint16_t namlg; // 0, or the name's length octet plus 1
    uint16_t parmlg;
    int32_t part1; // inline length, index of the first shared block, or -1
    int32_t part2;
};
static_assert(sizeof(msghd) == 32);
static_assert(offsetof(msghd, am) == 4 && offsetof(msghd, flags) == 7);
static_assert(offsetof(msghd, id1) == 8 && offsetof(msghd, id2) == 12);
static_assert(offsetof(msghd, evnt) == 18 && offsetof(msghd, namlg) == 20);
static_assert(offsetof(msghd, parmlg) == 22 && offsetof(msghd, part1) == 24);
static_assert(offsetof(msghd, part2) == 28);

inline constexpr uint8_t MHP1INL = 0x80;
inline constexpr uint8_t MHP2INL = 0x40;
inline constexpr uint32_t MHSHORT = 9999; // word at offset 4 of a short-form header
inline constexpr int MHSHORTLG = 28;
inline constexpr int INLMAX = 127;           // longest inline part
inline constexpr int INLPFX = 8;             // tag words in front of inline data
inline constexpr int PARMMAX = 1024;         // parameter block of a user process
inline constexpr uint16_t EVLONGPARM = 0x10; // event bit lifting PARMMAX
inline constexpr int NAMEAREA = 256;         // room of a counted name

// Mailbox handle (24 octets); also stored inside records written to files.
struct mbxhdl {
    int32_t kind; // 0 named pipe
    int32_t fd;   // -1 closed
    int32_t gone; // peer-gone flag
    int32_t vers; // peer's protocol version
    int32_t resv;
    int32_t pid; // holder of the peer mailbox's lock
};
static_assert(sizeof(mbxhdl) == 24);
static_assert(offsetof(mbxhdl, fd) == 4 && offsetof(mbxhdl, gone) == 8);
static_assert(offsetof(mbxhdl, vers) == 12 && offsetof(mbxhdl, pid) == 20);

// Part header at the start of each shared block of a pooled part (20 octets).
struct smbhdr {
    int32_t len;  // data octets in this block
    int32_t off;  // offset of the data behind this header
    int32_t pri1; // tag words of the buffer the data came from
    int32_t pri2;
    int32_t next; // index of the next block of the part, -1 for the last
};
static_assert(sizeof(smbhdr) == 20);
static_assert(offsetof(smbhdr, off) == 4 && offsetof(smbhdr, pri1) == 8);
static_assert(offsetof(smbhdr, next) == 16);

// Package error record: the last error of the mailbox packages.
struct mbxerr {
    int32_t code;
    int32_t reason;
};
extern mbxerr mbxerrno;

// Codes and reasons
inline constexpr int32_t MBXEKIND6 = 0xF101; // kind-6 release routine not registered
inline constexpr int32_t MBXEUBF = 0xF102;   // user buffer layer not initialised
inline constexpr int32_t MBXELOG = 0xF201;   // log file not opened
inline constexpr int32_t MBXECNF = 0xF202;   // configuration file not opened
inline constexpr int32_t MBXELOGW = 0xF203;  // log line not written
inline constexpr int32_t MBXENAME = 0xF701;  // empty name
inline constexpr int32_t MBXESEL = 0xF801;   // select failed
inline constexpr int32_t MBXERHD = 0xF802;   // header read failed
inline constexpr int32_t MBXERBODY = 0xF803; // body read failed
inline constexpr int32_t MBXEWRITE = 0xF804; // message write failed
inline constexpr int32_t MBXEATT = 0xF805;   // shared pool not attached
inline constexpr int32_t MBXEMKNOD = 0xF806; // FIFO not created
inline constexpr int32_t MBXECHMOD = 0xF807; // FIFO permissions not set
inline constexpr int32_t MBXEOPEN = 0xF808;  // mailbox not opened
inline constexpr int32_t MBXELOCK = 0xF809;  // lock not taken, or owner gone
inline constexpr int32_t MBXEPARM = 0xF901;  // parameter block too long
inline constexpr int32_t MBXEROOM = 0xF902;  // destination too small
inline constexpr int32_t MBXESHM = 0xF903;   // shared pool

inline constexpr int32_t MBXRROOM = 0xE102;  // destination too small for the part
inline constexpr int32_t MBXRPARM = 0xE105;  // parameter block above 1024 octets
inline constexpr int32_t MBXRNAME = 0xE108;  // empty name
inline constexpr int32_t MBXRNOBLK = 0xE201; // no block for a part
inline constexpr int32_t MBXRBADIX = 0xE202; // block index unknown to the pool
inline constexpr int32_t MBXRRELIX = 0xE203; // release by index failed
inline constexpr int32_t MBXRRELAD = 0xE204; // release by address failed
