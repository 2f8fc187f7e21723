// The daemon's command line and the process registry ulmar_op.data: the
// single-instance rule, the record a running daemon holds, and its release
// at stop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// ---- Command line -------------------------------------------------------

inline constexpr const char PKT_OPTSTRING[] = "vm:p:";
inline constexpr const char PKT_DEFNAME[] = "kaltra";
inline constexpr int PKT_MBXNAMEMAX = 63; // characters of the own mailbox name
inline constexpr int PKT_PREFIXMAX = 79;  // characters of the operator prefix
inline constexpr int PKT_BINPFXSIZE = 12; // prefix field of the binary log header

struct pkt_opts {
    const char* progname;               // text after the last "/" of argv[0]
    int verbose;                        // one per -v
    uint8_t osilog[1 + PKT_MBXNAMEMAX]; // counted own mailbox name
    char prefix[PKT_PREFIXMAX + 1];     // lower-cased operator prefix
    bool pfxgiven;                      // -p was given
    // The -p prefix for the binary log header: at most 11 characters and a
    // NUL; all zero without -p.
    char binpfx[PKT_BINPFXSIZE];
};

// Prints the usage message on f.
void pkt_usage(FILE* f, const char* progname);

// Parses the command line into o (defaults "kaltra" for the mailbox name and
// the prefix). 0, or the exit status 1 after the usage message: an unknown
// option, a missing argument, an operand, or a prefix of more than 79
// characters.
int pkt_getopts(int argc, char** argv, pkt_opts& o);

// ---- Process registry ---------------------------------------------------

inline constexpr int PKT_NREC = 10;
inline constexpr int PKT_RECSIZE = 192;
inline constexpr int PKT_REGHDR = 4;
inline constexpr int PKT_REGSIZE = PKT_REGHDR + PKT_NREC * PKT_RECSIZE;
inline constexpr const char PKT_REGFILE[] = "/conf/ulmar_op.data";
inline constexpr int PKT_REGPATHMAX = 1024; // path buffer, with its NUL

// A record as the table holds it; the file has the same layout with every
// integer big-endian.
struct pktreg_rec {
    uint16_t inuse;      // 1 while a running stack process owns it
    uint16_t recid;      // (i+1)*256 + i
    uint8_t mbxname[68]; // counted string
    uint32_t rsv72;
    int32_t ipctype; // 0 named-pipe mailbox
    int32_t fd;      // -1 in a free record
    uint32_t rsv84;
    uint8_t rsv88;
    uint8_t pad89[3];
    uint32_t rsv92;
    char prefix[20]; // single-instance key, NUL-terminated
    char pname[64];  // process name, NUL-terminated
    uint16_t rsv180;
    uint8_t pad182[2];
    int32_t pid; // owner, 0 in a free record
    uint16_t rsv188;
    uint8_t pad190[2];
};
static_assert(sizeof(pktreg_rec) == PKT_RECSIZE);
static_assert(offsetof(pktreg_rec, recid) == 2);
static_assert(offsetof(pktreg_rec, mbxname) == 4);
static_assert(offsetof(pktreg_rec, rsv72) == 72);
static_assert(offsetof(pktreg_rec, ipctype) == 76);
static_assert(offsetof(pktreg_rec, fd) == 80);
static_assert(offsetof(pktreg_rec, rsv84) == 84);
static_assert(offsetof(pktreg_rec, rsv88) == 88);
static_assert(offsetof(pktreg_rec, rsv92) == 92);
static_assert(offsetof(pktreg_rec, prefix) == 96);
static_assert(offsetof(pktreg_rec, pname) == 116);
static_assert(offsetof(pktreg_rec, rsv180) == 180);
static_assert(offsetof(pktreg_rec, pid) == 184);
static_assert(offsetof(pktreg_rec, rsv188) == 188);
static_assert(PKT_REGSIZE == 1924);

extern char pkt_regname[PKT_REGPATHMAX]; // "<OSIROOT>/conf/ulmar_op.data"
extern int pkt_regfd;                    // open registry, -1 when none
extern int32_t pkt_reghdr;               // header word as read
extern pktreg_rec pkt_regtab[PKT_NREC];
extern int pkt_regown; // record claimed at start, -1 none

// Forms pkt_regname from OSIROOT. 0, or 1 after a message when OSIROOT is
// unset or too long for the path buffer.
int pkt_regpath();

// Pid of the process that reads the named mailbox (counted name), 0 when
// none does.
using pkt_mbxreader_fn = int32_t (*)(const uint8_t* countedname);

// Start-up: opens (or creates) and locks the registry, frees records of dead
// owners, applies the single-instance rule, claims a record named "kaltra"
// for mypid and writes the registry. reader, when given, is asked whether a
// process already reads the record's mailbox. -1 when the daemon goes on
// (the file then closed and unlocked), else the exit status after the
// message: 0 already running or no free record, 1 the registry cannot be
// created.
int pkt_regstart(int32_t mypid, pkt_mbxreader_fn reader);

// Writes the table to the open, locked registry; when no record is in use
// the file is removed instead.
void pkt_regwrite();

// Stop: frees the record claimed at start and writes the registry. Failures
// are ignored; the caller exits 0 afterwards.
void pkt_regstop();
