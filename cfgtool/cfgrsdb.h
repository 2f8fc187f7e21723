// What the remote systems window does with the fields of a record, free of
// the toolkit: selectors and addresses between bytes, text, hexadecimal and
// dotted forms, the AE title from the AP title and qualifier and back, the
// sorted list, and the database report.
#pragma once

#include "fti/ftirdb.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Systems the window never deletes.
inline const std::vector<std::string> reserved_systems = {"SYS_llc1", "SYS_x25", "SYS_rfc"};
// Items of the Network Access and System Status choices, by stored value.
inline const std::vector<std::string> subnet_items = {"X.25", "LLC1", "RFC1006"};
inline const std::vector<std::string> status_items = {"Closed", "Open"};
constexpr int SUBNET_RFC1006 = 2;

// Two lower-case digits a byte.
std::string bin_to_hex(const uint8_t* b, int n);
// Hexadecimal digits of either case into at most room bytes; an odd count
// makes the first digit a byte alone. 0, or 1 on another character or when
// the bytes do not fit.
int AsciiHex(const std::string& text, uint8_t* out, int* count, size_t room);
// The bytes as text when every one is printable (and there is one).
bool isprintable(const uint8_t* b, int n, std::string* text);

// A dotted address: from its first digit 1-9 on, split at "."; the parts
// as "%.2x" each. 0, 1 with fewer than four parts, 2 with more.
int dotted_to_hex(const std::string& text, std::string* hex);
// The first eight digits in pairs, each pair in decimal, joined by ".".
std::string hex_to_dotted(const std::string& hex);
// The first four bytes as "%u" joined by ".".
std::string bytes_to_dotted(const uint8_t* b, int n);

// "O" and the AP title with blanks, '-' and '.' as '-', then "-I<q>" when q
// is not 0; the AP title cut nowhere (the caller bounds the whole).
std::string aet_build(const std::string& ap_title, int qualifier);
// The AP title (the stored title after its first character up to "-I", '-'
// as blank) and the qualifier after "-I" (has_q false without one).
void aet_split(const std::string& aet, std::string* ap_title, int* qualifier, bool* has_q);
// Whether some component of the AP title (blank, '-' or '.' apart) has no
// digit: such a title does not name an object identifier.
bool aet_wordy(const std::string& ap_title);

// Row at which name goes into a list sorted by strcmp.
int alpha_sort(const std::vector<std::string>& rows, const std::string& name);
// The names of the ".rdb" files of a directory, sorted; false when it
// cannot be opened.
bool rdb_names(const std::string& dir, std::vector<std::string>* names);

// The database report over the systems of the list, read through the
// initiator library.
void print_rsdb(FILE* out, const std::string& rdb_dir, const std::vector<std::string>& names);
