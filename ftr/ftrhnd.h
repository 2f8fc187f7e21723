// What the responder's selection, open, grouping and bulk-data handlers
// share beyond the context: the parsing of indication buffers, the group
// diagnostics, and the building and writing of data elements.
#pragma once

#include "ftc/ftccom.h"
#include "ftr/ftrfs.h"

#include <cstddef>
#include <cstdint>

// A send record (a data area of the send pool) and its payload of counted
// elements.
inline constexpr int SNDRECLG = int(FTCDTASIZE);
inline constexpr int SNDPAYLG = SNDRECLG - 4;
// The receive buffer gathers this many data octets between writes.
inline constexpr int RCVBUFLG = 65536;
// Octets in front of every element of a send record: two of length, kind,
// completion, type.
inline constexpr int ELHDR = 5;

// Attribute names of the contents attributes an F-CREATE answers with.
inline constexpr uint8_t creattr[3] = {0x60, 0x0a, 0x00};
// Permitted actions of a directory: read and read attribute.
inline constexpr uint8_t defperact2[2] = {0x84, 0x00};

// Data-element kinds.
enum : uint8_t {
    EL_DATA = 0,
    EL_NODE = 1,
    EL_ATTR = 4,
};

// The transfer state of the handlers beyond the context.
struct scrdx {
    uint8_t onerec; // FTAM-2 read positioned on one record: only it is sent
    int64_t strgot; // octets of the current received string
    int owedrc;     // a held-back write's failure, not yet cancelled with
};

extern scrdx* CRDX;
extern uint8_t lbuf[RCVBUFLG + 2];

// The path of a filename buffer (three header octets, then the name): 0, or
// 40020 when it does not fit a path.
int ftr_fname(const uint8_t* p, size_t len, char out[1024]);
// A last component beginning with "DIRLIS" names the directory that holds
// it: the component becomes ".". 1 when applied.
int ftr_dirlis(char* path);
// The document type and permitted actions of create attributes into shad,
// and the future filesize (-1 none).
void ftr_pcatt(const uint8_t* p, size_t len, shfrec* shad, int64_t* future);

// Document parameters as the machine carries them (big-endian integers in
// the record's layout) and back; a wire record lives until the next call
// for the same slot.
void ftr_dtpget(const uint8_t* rec, dtparm* out);
void ftr_dtpput(const dtparm* in, uint8_t* rec);
const dtparm* ftr_dtpwire(const dtparm* in, int slot);

// Diagnostics of a failed group, the two ways.
int ftr_sdia(scrd* ctx);
int ftr_sdia_DR10(scrd* ctx);

// Starts a transfer's send state; FTAM-2 positioned elsewhere than at its
// beginning sends one record.
void ftr_sndinit(scrd* ctx, int actx);
// Fills one send record with elements: the octets used, or -1 on a read
// error (ftr_errno). The send state becomes 1 when nothing more follows.
int ftr_fillsnd(scrd* ctx, uint8_t* rec);

// Starts a transfer's receive state.
void ftr_rcvinit(scrd* ctx);
// Writes one received element (three header octets, then the data). last:
// no element follows it in this confirmation; nextnode: the next one is a
// node element. 0, or a local code with *transient set for write errors.
int ftr_putel(scrd* ctx, const uint8_t* el, int len, bool nextnode, bool last, bool* transient);
// The same with the element's three header octets apart from its dlen data octets.
int ftr_putelem(scrd* ctx, const uint8_t head[3], const uint8_t* data, int dlen, bool nextnode,
                bool last, bool* transient);
// Writes what the receive buffer still holds.
int ftr_rcvflush(scrd* ctx);
// What an octet file gathered across confirmations is written (its strings
// leave no mark in the file). 0, or the local error.
int ftr_putend(scrd* ctx);
// The octets an octet file holds back past the request for more are
// written: before the responder waits, before any handler but the data's.
// A failure is logged and kept: the machine takes a receiver's cancel only
// in place of its next request for more, so the next data (or a transfer
// end) cancels with it. 0, or the local error.
int ftr_rcvowed(scrd* ctx);
// Cancels the transfer with a kept failure of a held-back write: 1 when
// cancelled, 0 when none was kept.
int ftr_owedcancel(scrd* ctx);

// The handlers' shared steps: the current entry of the diagnostic list,
// the next one inside a group, a parameter of the current indication.
grpent* ftr_curent(scrd* ctx);
// The entry an indication answers in, its code set; reset clears the list
// first outside a group.
grpent* ftr_begin(scrd* ctx, bool reset);
void ftr_nextent(scrd* ctx);
uint8_t* ftr_iparm(int slot, int n);
// The document parameters of an indication's buffer (4-octet prefix, then
// the record as the machine carries it); none: all zero.
void ftr_pdocwire(bcb* b, dtparm* out);
// The contents attributes of an F-CREATE's answer (in rcatt[entry]) and its
// document parameters, none for a directory.
const dtparm* ftr_creparm(scrd* ctx, int entry);

// A contents type and its parameters checked against the negotiated list
// and, with shadow set, the selected file's shadow for the processing mode:
// 0 accepted, -1 refused.
int ftr_ckdtparm(int doctype, int uclass, int64_t maxlen, int sig, int pmode, int shadow);
