// The document-type rules the bulk-data actions apply: the access context a
// contents type allows, the node descriptors its structure allows, the data
// elements it forbids, and the presentation context its data travels in.
#pragma once

#include "gen/osibuf.h"

#include <cstdint>

// The constraint set of a document type (12 octets: the actions of the ten
// FADU identities, the access contexts, the processing modes); null for a
// code without a descriptor (ftmachk.cpp).
const std::uint8_t* ftdtcs(int code);

// The presentation syntax table entry of a document type's abstract syntax;
// 0 for none (ftmaneg.cpp).
std::uint8_t ftdtas(int code);

// Access context ac for the 3-octet contents type ct: a document type must
// offer it in its constraint set, an unknown contents type takes any; kept
// in acsctx. 1, or 0 with diagnostic 5024.
int ftvxxp(const std::uint8_t* ct, std::uint8_t ac);

// A node descriptor at arc length n, with data (d) or without, named by
// name kind k (0 none): checked against the root or node rules ftidta set,
// and data after it allowed or forbidden. 1, or 0 with diagnostic 5014.
int ftvndp(int n, bool d, int k);

// The data element rules of a document type into dtaerror, rtdescr and
// nddescr.
void ftidta(int code);

// The accepted presentation context of a document type from the
// contents-type association list ctn: its identifier and transfer syntax.
// 1 when there is one, else 0 and both left as they were.
int ftipci(int code, std::int32_t* id, std::int32_t* ts);

// Completes an association record (8 octets) with the transfer syntax of the
// accepted context of the result list rl that has its abstract syntax and
// identifier. 1 when found.
int ftgtsi(std::uint8_t* rec, bcb* rl);
