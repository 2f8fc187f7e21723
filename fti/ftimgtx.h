// What the management, record-read, move, directory and recovery calls
// share: the frame of a call, one exchange of requests (grouped when
// grouping was negotiated), access passwords by action, the remote
// current directory before a name, the default shadow files.
#pragma once

#include "ftc/ftcesr.h"
#include "fti/fticnf.h"
#include "fti/ftiscid.h"
#include "ftm/ftmaprm.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>

struct bcb;
struct ftipwd;

// The record cleared, the arguments present, the signals held around the
// work, the connection flag set; 0, or -1 with the record filled.
int fti_frame(const void* id, bool args, esr* e, const std::function<void()>& work);

// One request of an exchange: what it is confirmed by, the status its
// failed wait gives (0: the exchange's own), the request itself.
struct ftistep {
    int code;
    int status;
    std::function<void()> req;
};

// The requests of one exchange, grouped under a begin of the given
// threshold when grouping was negotiated. A failed grouped exchange sets
// the status `grpstatus` and aborts only for the diagnostic 1007; a failed
// single wait sets its step's status and aborts. True when every
// confirmation came and none was negative.
bool fti_exchange(scid* c, esr* e, int threshold, int grpstatus,
                  std::initializer_list<ftistep> steps);

// Access passwords: eight entries of a kind octet, a length octet and the
// value, the password in entry `slot` (0 to 7), the others empty.
bcb* fti_acpass(const ftipwd& p, int slot);
bcb* fti_crpass(const ftipwd& p);

// The name behind the remote current directory; false when it does not
// fit its field of `room` octets.
bool fti_curdir(char* remote, size_t room);

// The default shadow file of a document type into out; false when the
// type has none.
bool fti_defshadow(int type, char* out, size_t room);
inline constexpr int DEFDOCTYP = DT_FTAM3;

// Confirmations of the management and recovery requests.
inline constexpr int CF_DEL = FDELCF;
inline constexpr int CF_RAT = FRATCF;
inline constexpr int CF_CAT = FCATCF;
inline constexpr int CF_RCO = FRCOCF;
