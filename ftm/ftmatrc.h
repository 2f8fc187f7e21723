// The FTAM machine's PDU trace: every PDU it sends or receives, while
// logging is on, as an annotated BER dump, one text report per line.
#pragma once

#include "gen/osibuf.h"

#include <cstdint>

// Traces one PDU. Selector: "f"/"F" FTAM names (file contents when the title
// begins with "File_Cont"; "File_Cont_Inc" keeps a cut element for the next
// call), "a"/"A" ACSE, "m"/"M" MHS, anything else numbers. Passwords are
// shown as '*' of their length. The chain is only read.
void asntrace(const bcb* pdu, const char* title, const char* selector);

// Index of the named object identifier with these contents octets; 137 when
// the table has none.
int oidmap(const std::uint8_t* oid, int len);

// Appends a piece to the line being built; a line end emits it. A line
// that outgrows its buffer is dropped with a message on standard output.
void asnmes(const char* piece);
