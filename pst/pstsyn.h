// The syntax name table and the context lists: the interface forms that the
// user processes exchange with the daemon (syntaxes named by table row) and
// their conversion to and from the Context-list and Result-list elements of
// the PPDUs, where the daemon decides which proposed contexts it accepts.
#pragma once

#include <array>
#include <cstdint>

struct bcb;

constexpr int PSSYN_ROWS = 40;
constexpr int PSSYN_ROWLEN = 32;
constexpr std::uint8_t PSSYN_ABSTRACT = 0x80; // kind bit of octet 0; the rest is the length

// The constant table: octet 0 kind and length, then the identifier's
// contents octets; row 0 is the look-up's scratch row.
using pssynrow = std::array<std::uint8_t, PSSYN_ROWLEN>;
extern const std::array<pssynrow, PSSYN_ROWS> tpsoid;

// The entity's copy, filled from tpsoid at entity start (pssynini).
extern std::uint8_t pssyn[PSSYN_ROWS][PSSYN_ROWLEN];
void pssynini();

// The definition list of the CP being decoded, for the user-information
// decoder; null outside.
extern bcb* pscdlt;

// Row of a counted identifier (its length octet carries the kind bit) in
// pssyn, or 0; a row of the other kind gives 0 with *reason 7. mode 1 copies
// the identifier into the scratch row first.
int psins(int mode, const std::uint8_t* counted, int unused, std::uint8_t* reason);

// Context identifier in an interface-form list: 0 found (*inl the item's
// inline bit 0x80), 1 not found or no list.
int seamod(std::int32_t id, bcb* list, int* inl);

// A user's definition list to encoded Context-list elements (*out), *count
// increased per element. parity: the low bit every identifier must have;
// inl: inline syntax names in force. 1 ok (the list handed back in *list),
// 0 error (the list and the elements released).
int pckcdl(bcb** list, bcb** out, std::int32_t* count, int parity, int inl);

// A user's result list to encoded Result-list elements; *accepted counts the
// acceptances. The list is released. 1 ok, 0 error.
int pckcdrl(bcb** list, bcb** out, std::int32_t* accepted, int inl);

// Received Context-list elements (the list's contents) to the interface
// form, each context accepted or rejected by the provider. sapinl: the
// presentation SAP names syntaxes inline; optinl: the entity option does.
// 0 ok, 1 a value too long (*llreason 2), 2 error (*reason).
int psdcdl(bcb** elems, bcb** out, int* reason, int* llreason, std::int32_t* count, int parity,
           int sapinl, int optinl);

// Received Result-list elements to the interface form, checked against the
// proposed definition list (interface form, nproposed elements). 1 ok,
// 0 error (*reason).
int psdcdrl(bcb** elems, bcb* proposed, bcb** out, int* reason, std::int32_t* accepted,
            int nproposed);

// A user's result list of a connect response against the definition list
// of the received CP (both interface form), as the initiator checks the
// CPA's: one element per proposed context in the list's order and under its
// identifier (an item 0, the default context, aside), an acceptance only of
// a context the provider did not reject and, when syntaxes are named by
// row, of one of its proposed transfer syntaxes. 1 it fits, 0 not.
int psckrl(bcb* proposed, bcb* results);

// The identifiers a result list in the interface form accepts, two octets
// each, into *ids (released first); null when none or no buffer is left.
void psdcsof(bcb* results, bcb** ids);

// Whether the identifier is among those of psdcsof.
bool psdcsin(const bcb* ids, std::uint32_t id);

// The context of one abstract syntax (a row, or with row 0 the counted
// identifier of an inline element) in an interface-form definition list:
// *out receives that element (sharing the list's data); every further
// element of the same syntax gets 1 in its flags octet. 0 found once,
// 1 found more than once, 15 not found or a malformed list.
int psascan(bcb* list, int row, const std::uint8_t* id, bcb** out);

// Accessors of single elements of the interface-form lists. Counted
// identifiers go out in buffers of their own; 0 done, 15 malformed or
// missing input.
//
// The transfer syntaxes of one element's octets: up to *count of them, a
// row each (0 with its counted identifier in ids[i]); *count: how many.
int psagtrs(const std::uint8_t* p, int n, int* count, std::uint8_t* rows, bcb** ids);
// Takes the first element off a definition list.
int psagctx(bcb** list, int* asrow, bcb** asid, std::int32_t* pcid, std::uint8_t* flags, int* count,
            std::uint8_t* rows, bcb** ids);
// Appends an element; its transfer syntaxes are of its own kind (rows in a
// row element, counted identifiers in an inline one).
int psasctx(bcb** list, int asrow, const std::uint8_t* asid, std::int32_t pcid, std::uint8_t flags,
            int n, const std::uint8_t* rows, const std::uint8_t* const* ids);
// Takes the first item off a context identifier list.
int psagcil(bcb** list, std::int32_t* pcid, std::uint8_t* row, bcb** id);
// Appends an item to a context identifier list.
int psascil(bcb** list, std::int32_t pcid, int row, const std::uint8_t* id);
