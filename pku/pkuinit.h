// The init script kaltra.init: the statements that set the daemon's
// suffixes and alias addresses from the configuration object and the
// transport provider, ending with the statement that starts the kernel.
#pragma once

#include "pku/pkuconf.h"

#include <cstdio>
#include <string>

// Characters of the script's path. It is held apart from the 64-character
// file-name parameter of the "<" statement, so only a path that no buffer of
// the daemon could hold is refused.
inline constexpr int PKU_FNAMEMAX = 1023;
inline constexpr const char PKU_INITNAME[] = "kaltra.init";

// The daemon's data elements: each TSDU read lands in elements of this
// size, so a 64 KiB unit is a chain of a few fragments. What the pool
// promises is octets: the element quantum is PKU_DEPOOL octets of elements,
// whatever their size.
inline constexpr int PKU_DESIZE = 4096;
inline constexpr int PKU_DEPOOL = 256 * 1024;

// The "def pool" statement for elements of desize octets (8..4096): the
// buffer quantum kept, the element quantum PKU_DEPOOL octets (4..4096
// elements).
std::string PoolStatement(int desize);

// Appends the suffix form of the octets: "C#" when empty, "C" and the octets
// when they are letters and digits only, else "H" and the extended
// hexadecimal form.
void AppendSelectorText(std::string& line, const char* octets, int len);

// Length-prefixed session selector, transport selector and network text.
std::string BuildAliasAddress(const BString& ses, const BString& trs, const char* net);

// Writes the script's statements, one per line, the pool statement for
// elements of desize octets (the daemon's setting unless given) before
// "start"; 0, or -1 on a write error.
int WriteOsiDaemonInit(FILE* f, const CmipConf& conf, int provider, int desize = PKU_DESIZE);

// Makes the script: OSIROOT, its path "<OSIROOT>/conf/kaltra.init" into path,
// the transport provider, then the file itself. 0, or 1 after the reason was
// printed; a path longer than PKU_FNAMEMAX characters is refused, not cut.
int pkumkinit(char (&path)[PKU_FNAMEMAX + 1], int& provider);
