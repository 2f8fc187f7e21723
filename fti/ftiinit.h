// Attaching an initiator process to the FTAM stack: its directories, its
// settings from "fti.init", its log file and operator commands, the choice
// of its two SAPs and the start of the in-process runtime in which the FTAM
// machine runs as entity 62; and detaching again.
#pragma once

#include "ftc/ftcesr.h"
#include "fti/ftiscid.h"

#include <cstddef>
#include <cstdint>

inline constexpr int DIRLG = 1024;

// The directory record the caller hands to fti_init: empty fields ask for
// the defaults under the installation root; fti_init returns the process id
// that names the log file in `logpid` (0 when no log file was opened).
struct ftidirs {
    char inidir[DIRLG];
    char logdir[DIRLG];
    char shfdir[DIRLG];
    char rdbdir[DIRLG];
    char dockdir[DIRLG];
    intptr_t logpid;
};
static_assert(sizeof(ftidirs) == 5 * DIRLG + sizeof(intptr_t));

// Problem bits of the attachment, reported with detail 50000 plus the bit.
inline constexpr int IBROOT = 1; // installation root unknown or configuration directory missing
inline constexpr int IBLOG = 2;
inline constexpr int IBSHF = 4;
inline constexpr int IBRDB = 8;
inline constexpr int IBDOCK = 16;
inline constexpr int IBINIT = 32;   // "fti.init" missing or unreadable
inline constexpr int IBDOCKID = 64; // "docket_id" missing or not a regular file

extern char INIDIR[DIRLG], LOGDIR[DIRLG], SHFDIR[DIRLG], DOCKDIR[DIRLG], DOCKIDDIR[DIRLG];

// Settings; their values before "fti.init" is read.
extern int logflag;    // a log file is wanted (the FTAM machine's: it dumps PDUs then)
extern int debflag;    // every operator reply goes to the log
extern int16_t dt_val; // proposed document-type groups: 1 FTAM-2, 2 NBS-9, 4 INTAP-1
extern int rec;        // recovery wanted

// The SAPs: of the FTAM entity, toward the provider, and the latter's service.
extern int ftmsap;
extern int ftisap;
extern uint8_t opiserv;
// The stack daemon's SAP for each subnetwork number.
inline constexpr int NSUBNET = 32;
extern int sapsubnet[NSUBNET];
// The provider device: a length octet, 1 to 20 characters, a NUL.
extern uint8_t v_dev[22];
// The process id naming the open log file, 0 none.
extern int logid;
// The reply buffer of fti_ulmar.
extern char bhelp_fti[512];

// The runtime configuration of the program (its SAP table, entity chain and
// kernel block). libxfr holds none; the program links one, usually the
// library's default (fticonf.cpp, library `xfrconf`).
void fti_conf();

int fti_init(ftidirs* dirs, esr* e);
int fti_exit();
void osi_mbx_init(ftidirs* dirs, esr* e);
void mbx_exit();

// The log file. ft_logn appends while logging is wanted and the file open.
void ft_logn(const char* text, int length);
void ft_log_open();
void ft_log_close();
int ft_admes(char* text, int length);
int fti_ulmar(const char* line);

// The remote current directory.
extern char curdir[DIRLG];
