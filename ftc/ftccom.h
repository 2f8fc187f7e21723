// The FTAM requests both user roles issue on an association: user abort,
// cancel and its response, ready, receive (with the checkpoint to
// acknowledge), data (the user's records wrapped in place, not copied), the
// local-failure abort, and the user's diagnostic records as BER Diagnostic
// elements. Each takes the association's shared fields first.
#pragma once

#include "ftc/ftcasc.h"
#include "gen/osiker.h"

#include <cstdint>

struct md;

// F-U-ABORT request: the records go with it only for an action result that
// is not 0.
int xfuabrq(ftcasc* a, std::uint8_t action, const ftdiagrec* diag);
// F-CANCEL request and response; both keep the highest action result issued
// in a->cancres.
int xfcanrq(ftcasc* a, std::uint8_t action, const ftdiagrec* diag);
int xfcanrs(ftcasc* a, std::uint8_t action);
// F-READY request.
int xfrdyrq(ftcasc* a);
// F-RECEIVE request with a->ckack, which is then cleared.
int xfrecrq(ftcasc* a);
// F-SEND request: the area holds records, each a 2-octet big-endian length
// and that many octets; every record becomes one buffer over the area's own
// octets, sent with a->cksend and the data parameter octet (end of data).
// The area is referenced until the machine has released every buffer; then
// it goes onto ftcdtap's free list. 1 when sent; 0 when a record reaches past
// the area's end or no buffer could be had (nothing sent, the area stays the
// caller's). Five areas in flight at once: fatal error 817.
int xfsndrq(ftcasc* a, std::uint8_t eod, std::uint8_t* area, std::int32_t len);
// Ends an established association after a local failure: the machine takes
// the out-of-place positive F-INITIALIZE response as an invalid event and
// aborts toward the peer.
int xfpabrq(ftcasc* a);
// The records as a chain of BER Diagnostic elements in *out (none for null);
// 1, or 0 when a record does not encode (nothing left in *out).
int ft_diag2FTAM(ftcasc* a, const ftdiagrec* diag, bcb** out);

// Data areas: the send loops take theirs with getprp(&ftcdtap); xfsndrq gives
// them back there (an area's first octets become the free list's link). The
// record size may be set before the first take. An area carries 64 KiB of
// data units, so that a burst of file contents fills a presentation unit of
// the size the stack moves best instead of paying its per-unit cost seven
// times over.
inline constexpr std::uint32_t FTCDTASIZE = 65540;
inline constexpr int FTCDTASLOTS = 5;
inline constexpr int FTCFATALSLOT = 817;
extern prpool ftcdtap;
// The areas in flight by slot (1 to 5) and their buffers not yet released.
extern std::uint8_t* DtaBufAdd[FTCDTASLOTS + 1];
extern std::int32_t NbSubBuf[FTCDTASLOTS + 1];
// The runtime's release routine for memory of kinds 1 to 5 (the slots).
void ftam_osired(md* d);
