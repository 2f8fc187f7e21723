// The response primitives of the responder API: each turns plain values into
// the response block of its FTAM primitive and hands it to the machine on
// the context's response channel (ctx->asc.chan). Diagnostic records go with
// a response only when its error octet (action result) is non-zero. All
// return 1.
#pragma once

#include "ftr/ftrctx.h"

#include <cstdint>

int xfinirs(scrd* ctx, uint8_t action, uint8_t sclass, const uint8_t fu[2], uint8_t atg,
            const uint8_t* ctl, int32_t window, uint8_t cqos, uint8_t fqos, const ftdiagrec* diag);
int xfrefrs(scrd* ctx, uint8_t action, const ftdiagrec* diag);
int xftrmrs(scrd* ctx);
int xfbgrrs(scrd* ctx);
int xfegrrs(scrd* ctx);
int xfselrs(scrd* ctx, uint8_t state, uint8_t action, const char* fname, const ftdiagrec* diag);
int xfdesrs(scrd* ctx, uint8_t action, const ftdiagrec* diag);
// Attribute records are counted: their first octet is the length of the
// rest, 0 for none.
int xfcrers(scrd* ctx, uint8_t state, uint8_t action, const char* fname, const uint8_t* catt,
            const dtparm* parmdoc, const ftdiagrec* diag);
int xfdelrs(scrd* ctx, uint8_t action, const ftdiagrec* diag);
int xfratrs(scrd* ctx, uint8_t action, const char* fname, const uint8_t* catt, const uint8_t* datt,
            const uint8_t* iatt, const uint8_t* statt, const dtparm* parmdoc, const ftdiagrec* diag,
            const uint8_t* acctrl, const uint8_t* lqatt);
int xfcatrs(scrd* ctx, uint8_t action, const char* fname, const ftdiagrec* diag);
// The document parameters are a record of plen octets: 24, or the 3
// read-attribute names of a directory.
int xfopnrs(scrd* ctx, uint8_t state, uint8_t action, int doctype, uint8_t rcmd,
            const void* parmdoc, int plen, const uint8_t* conc, const ftdiagrec* diag);
int xfclors(scrd* ctx, uint8_t action, const ftdiagrec* diag);
// Acknowledges the context's checkpoint to acknowledge, once.
int xfendrs(scrd* ctx, uint8_t action, const ftdiagrec* diag);
int xflocrs(scrd* ctx, uint8_t action, uint8_t ident, int32_t number, const ftdiagrec* diag);
int xfrasrs(scrd* ctx, uint8_t action, const ftdiagrec* diag);
int xfrcors(scrd* ctx, uint8_t state, uint8_t action, int doctype, int64_t rp, const void* parmdoc,
            int plen, const ftdiagrec* diag);

// The response buffers: a filename (0, 0, length, name; at most 255
// octets), a counted record's contents, document parameters behind their
// four-octet prefix, a document type's contents-type octets.
bcb* ftr_fnamebuf(const char* fname);
bcb* ftr_countedbuf(const uint8_t* rec);
bcb* ftr_parmbuf(const void* parmdoc, int plen);
void ftr_ctoctets(int doctype, uint8_t ct[3]);
