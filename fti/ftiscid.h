// The initiator's association record `scid` and the library state that the
// local file layer, the remote systems database and the local diagnostics
// share. The record holds the fields these use; the file-service functions,
// the event loop and the request primitives add theirs to the same record.
#pragma once

#include "ftc/ftcasc.h"

#include <csignal>
#include <cstddef>
#include <cstdint>

// Document type numbers as records, shadow files and dockets carry them.
inline constexpr int DT_FTAM1 = 1;
inline constexpr int DT_FTAM2 = 2;
inline constexpr int DT_FTAM3 = 3;
inline constexpr int DT_NBS9 = 9;
inline constexpr int DT_INTAP1 = 10;
inline constexpr int DT_NBS9N = 13;   // NBS-9 under its newer object identifier
inline constexpr int DT_INTAP11 = 14; // INTAP-1 under its newer object identifier

// Document-type parameters of a transfer (24 octets).
struct ftidocp {
    uint16_t zero;
    uint16_t uclass; // universal class number of the strings
    uint8_t pad[4];
    int64_t maxlen; // maximum string length, also the INTAP-1 record length or limit; 0 unbounded
    int64_t signif; // text: 0 variable, 1 fixed, 2 not significant; records: 1 fixed length
};
static_assert(sizeof(ftidocp) == 24);
static_assert(offsetof(ftidocp, uclass) == 2 && offsetof(ftidocp, maxlen) == 8 &&
              offsetof(ftidocp, signif) == 16);

struct bcb;
struct grpstat;
struct dockparm;
struct dockrec;

inline constexpr int NOLINK = -1; // the association has no mailbox link

// The association record (one per process).
struct scid {
    grpstat* grp;             // the diagnostic list Grp_Status
    ftcasc asc;               // what the common request primitives use
    int link = NOLINK;        // slot of the open mailbox link
    Channel* cnx = nullptr;   // the association's channel below the machine, null none
    int subnet = 0;           // subnetwork number of the remote system
    uint8_t dr10 = 1;         // the "Dr10" setting
    uint16_t noid = 0;        // propose the newer object identifiers
    dockparm* name = nullptr; // docket parameters of the current transfer
    dockrec* docket = nullptr;
    char dockname[16] = "#"; // file name of the transfer's docket; "#" none yet
    // Results of the last confirmations.
    uint8_t lastres = 0;      // action result of the last one that carried one
    uint8_t acctab[40] = {};  // accepted document types by number (also the proposed list)
    uint8_t funits[2] = {};   // functional units as received
    uint8_t sclass = 0;       // service class
    uint8_t atg = 0;          // attribute groups
    uint8_t fqos = 0;         // FTAM quality of service
    int32_t ckwin = 0;        // checkpoint window
    uint8_t rcmode = 0;       // recovery mode
    bcb* rcvdata = nullptr;   // received data chain, the transfer loop's to release
    uint8_t eod = 0;          // end of data received
    int64_t rckpt = 0;        // checkpoint identifier of the received data
    int64_t rcpoint = 0;      // recovery point
    const char* attr[9] = {}; // values of the last F-READ-ATTRIBUTE, by attribute
    uint8_t doctype;          // document type of the open file
    const ftidocp* docparm;   // document parameters of the current transfer, or null
    uint8_t outstd;           // received data goes to the standard output
    int64_t dusize;           // largest string or octet run of one data unit
    int64_t strleft;          // octets the current string may still take; 0 none begun
    uint8_t pendcr;           // a line end split between two pieces of not-significant text
    int64_t recleft; // reading: octets of the record still to read; writing: written so far
};

extern scid* CID;

// The remote systems database directory.
extern char RDBDIR[1024];

// Non-zero: leading escape sequences of local text are read and sent.
extern int EscStFlag;

// The last SIGINT or SIGUSR1 delivered while an API call runs, 0 none.
extern volatile sig_atomic_t sig;

// Hold SIGINT and SIGUSR1 (noted in `sig`) and ignore SIGUSR2 and SIGPOLL
// for the length of an API call; sig_restore puts the four back, which
// releases the held signals.
void sig_init();
void sig_restore();

// The noted signal as the data loops read it: SIGINT cancels the transfer
// as recoverable, SIGUSR1 as permanent; 0 nothing to do.
inline constexpr int SIGRECOV = 1, SIGPERM = 2;
inline int sig_cancel(int s) {
    return s == SIGINT ? SIGRECOV : s == SIGUSR1 ? SIGPERM : 0;
}
