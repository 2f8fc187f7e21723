// The responder context, its diagnostic list and the process globals of the
// responder that the handlers and the local filestore read and move.
#pragma once

#include "ftc/ftcasc.h"
#include "ftc/ftcdock.h"
#include "ftc/ftcshf.h"
#include "gen/osiker.h"

#include <cstddef>
#include <cstdint>
#include <dirent.h>

// A document-parameter record: the form of the shadow record's parameters.
struct dtparm {
    uint8_t flags;
    uint8_t r1;
    int16_t uclass; // universal class number
    uint8_t r4[4];
    int64_t maxlen; // maximum string length, 0 unbounded
    int64_t sig;    // string significance: 0 variable, 1 fixed, 2 not significant
};
static_assert(sizeof(dtparm) == 24 && offsetof(dtparm, maxlen) == 8 && offsetof(dtparm, sig) == 16);
static_assert(sizeof(dtparm) == sizeof(shfrec::dtparm));

extern grpstat Grp_Status;

// The responder context: one per process, reached through CRD. The common
// request primitives take &asc; asc.chan is the response channel, on which
// every response and request of the association is issued.
struct scrd {
    int32_t slot = 0;           // the link's slot in usrtbl
    ftcasc asc{};               // response channel and the common requests' fields
    Channel* entchan = nullptr; // where received blocks enter the runtime
    uint8_t sndst = 0;          // 0 more to read, 1 last buffer, 255 all handed over
    uint8_t fu1 = 0;            // functional units, first octet (0x01 grouping)
    uint8_t fu2 = 0;            // second octet, 0x40 recovery
    uint8_t atg = 0;            // attribute groups
    uint8_t sclass = 0;         // the chosen service class
    uint8_t ctl[43] = {};       // counted contents-type list; [40] FTAM qos, [41] restart mode
    uint64_t recpt = 0;         // recovery point of an F-RECOVER indication
    uint32_t actid = 0;         // activity identifier of the F-OPEN indication
    int32_t ckwin = 0;          // checkpoint window of the F-INITIALIZE indication
    char dockname[16] = {'#'};  // the current transfer docket's file name
    dockparm* dockprm = nullptr;
    dockrec* docket = nullptr;
    uint8_t recovering = 0;          // from F-RECOVER to the next open, close or transfer end
    char ident[128] = {};            // the initiator's identity
    uint8_t dr10 = 1;                // grouped diagnostics reported the DR10 way
    grpstat* grp = &Grp_Status;      // the diagnostic list
    int32_t xfrcnt = 0;              // data octets of the current transfer
    uint8_t rsmtype = 0;             // document type of a transfer resumed by F-RECOVER
    const dtparm* rsmparm = nullptr; // and its document parameters
    int32_t ltype = 0;               // selected file: 0 regular, 1 directory, -1 none
    uint8_t rattn[3] = {};           // read-attribute names
    bcb* parm[10] = {};              // buffer parameters of the indication, positions 1..10
    uint8_t worst = 0;               // worst action result of the open regime
    int32_t rdiag[4] = {};           // received diagnostic: type, identifier, observer, source
    uint8_t acctx = 0;               // access context of the last F-READ
    uint8_t locst = 0;               // FTAM-2 locate state
    int32_t recno = -1;              // FTAM-2 record number, -1 unknown
    int64_t maxstr = 0;              // maximum string length, 0 unbounded
    int64_t strrem = 0;              // octets of the current string still to read
    uint8_t reqacc = 0;              // requested access of the selection
    uint8_t pmode = 0;               // processing mode of the open
    uint8_t truncated = 0;           // the file was emptied in this open, and nothing written since
    uint8_t created = 0;             // the file was created or replaced in this regime
    uint8_t crpend = 0;              // line conversion: a CR held or an LF owed
    int64_t stroct = 0;              // octets of the current record written so far
    int32_t rcvfill = 0;             // octets held between two data indications
    int64_t recrem = 0;              // octets of the current INTAP-1 record still to read
    int16_t nbs9 = 0;                // directories presented as type 13
    int32_t dirrst = 0;              // the directory reader redoes the entry's attributes
    uint32_t nxtent = 1;             // the directory reader reads the next entry
    uint32_t attidx = 0;             // next attribute element of the current entry
    struct dirent* dent = nullptr;   // the current directory entry
    shfrec* dshadow = nullptr;       // shadow attributes of the current entry
};

extern scrd* CRD;

// The selected file, the open's document type and parameters.
extern char rlocname[1024];
extern int32_t rdoctyp;
extern const dtparm* rparmdoc;

inline constexpr int32_t defdoctyp = 3;
inline constexpr uint8_t defperact[2] = {0xbf, 0x00};
extern const dtparm defparmdoc[11];
// The shadow record of a file without shadow attributes.
extern const shfrec rdefshadow;

// The shadow record of the selected file, or null; the one read from its
// shadow file.
extern const shfrec* RSHADOWP;
extern shfrec rsshadow;

extern int32_t Grpflag; // grouping negotiated
// From an F-BEGIN-GROUP to its F-END-GROUP; a group is open when both hold.
extern int32_t Grpopen;
bool ftr_ingroup();

// The docket parameters and the transfer docket of the association.
extern dockparm name;
extern dockrec docket;

// The responder's record pool (records of FTRPRPLG octets).
inline constexpr uint32_t FTRPRPLG = 7172;
extern prpool ftprp;

// Start state of the responder, once the runtime runs.
void ftr_init();

// Recording a local error, or with kept 1 an FTAM identifier, in the
// current entry of the diagnostic list; code 0 records nothing.
void ftr_diag(scrd* ctx, int code, int kept);
// The entry's diagnostic record from its type octet and the identifier.
void ftr_bdiag(scrd* ctx, int ident, int entry);
// Clearing the header and the first two entries, or the whole list.
int ftr_Reset1diag(scrd* ctx);
int ftr_Resetdiag(scrd* ctx);
// The diagnostic of the current indication (its second chain) into
// ctx->rdiag: 0, or -1 when it is malformed.
int ftr_decdiag();
// The buffer parameters of the current indication over positions 1..n by
// its "Buf qlf" octets (the number of buffers of each parameter).
void ftr_dech(const uint8_t* qlf, int n);
// A document-parameter record from an indication's buffer (4-octet prefix,
// then the record); the read-attribute names of a directory.
void ftr_pdocN9(bcb* b);
// The end of an open regime by the worst action result: the transfer docket
// closed (and deleted unless the error was transient), a file created in
// the regime deleted on an error; 1, or -1 with ftr_errno set.
int ftr_clean(scrd* ctx);
// The part of path behind its last "/".
const char* ftr_basename(const char* path);
