// The initiator's variants of a get: records of an FTAM-2 file, a move (a
// get that deletes the remote file once the local copy is safe), a
// directory listing, and the recovery of a transfer from its docket; and
// the remote open and close, the record-range and listing receives they
// use.
#pragma once

#include "ftc/ftcesr.h"
#include "fti/ftifs.h"
#include "fti/ftimgt.h"
#include "fti/ftiscid.h"

#include <cstdint>

int fti_read(void* id, genparms* g, int unused, esr* e);
int fti_move(void* id, genparms* g, int unused, esr* e);
int fti_dir(void* id, genparms* g, int unused, esr* e);
int fti_recover(void* id, mgtparms* g, int unused, esr* e);

// The remote file selected for reading and deletion and opened; 1, or 0
// with the record filled. fti_rclose2 closes and deletes it.
int fti_ropen2(scid* c, ftiprmt* t, esr* e);
int fti_rclose2(scid* c, esr* e);
// The records first to last (0 counts as 1; last -1 up to the end of the
// file) of an open FTAM-2 file, one F-READ each: the octets, or -1 with the
// record filled.
int64_t fti_mrecv(scid* c, ftiprmt* t, esr* e);
// A directory listing received from an open NBS-9 document, each entry
// written as one line of the local listing: the octets, or -1.
int64_t fti_drecv(scid* c, ftiprmt* t, esr* e);
// The received directory entry written as one listing line; 0, or -1 with
// fti_errno set.
int f_writeDirE(scid* c);
