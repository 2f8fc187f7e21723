// The installation root and the fixed paths of the system.
//
// Every fixed path of the system is named here once. When OSISYSROOT is set
// in the environment, each is taken under that directory instead of "/", so
// that tests and the demo can run a whole installation in a private
// directory, unprivileged.
#pragma once

#include <cstddef>
#include <string>

// Fixed paths, as the system knows them on a real host.
inline constexpr const char OSI_PATH_ROOTFILE[] = "/etc/opt/HLVDconn/OSIROOT";
inline constexpr const char OSI_PATH_STKNETCONF[] = "/etc/HLVDconn/stknet/stknetd.conf";
inline constexpr const char OSI_PATH_VARDIR[] = "/var/HLVDconn";
inline constexpr const char OSI_PATH_TMP[] = "/tmp";
inline constexpr const char OSI_PATH_TMPMBX[] = "/tmp/mbx";
// The log daemon: its rule file, the directory of relative log files, the
// message tables of binary records and its mailbox, which clients write.
inline constexpr const char OSI_PATH_LOGDCONF[] = "/etc/HLVDconn/stknet/stklogd.conf";
inline constexpr const char OSI_PATH_LOGDIR[] = "/var/HLVDconn/stknet/";
inline constexpr const char OSI_PATH_FSPDIR[] = "/etc/opt/HLVDconn/fsp";
inline constexpr const char OSI_PATH_LOGMBX[] = "/tmp/stklogd.mbx";

// The fixed path `fixed` (absolute) as this process must use it: under
// OSISYSROOT when that is set.
std::string osisyspath(const char* fixed);

// Bounded form of osisyspath: writes the path and a NUL into out and returns
// its length, or -1 when it does not fit (nothing usable is written then).
int osisyspath(const char* fixed, char* out, size_t outlen);

// Makes sure OSIROOT is in the environment: when unset, takes the first line
// of the pointer file. 0 when OSIROOT is set on return; -2 when it is still
// unset (no pointer file, or an empty one); -1 when no memory is left for the
// environment entry; the system error number when the first line cannot be
// read.
int osiputenv();
