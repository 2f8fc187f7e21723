// The on-line debugger "Odb": its object table and field lists, the "Odb"
// command table, the default object that the show and find answers set, and
// the hook through which the stack daemon tells whether the line being run
// comes from a trusted session.
//
// Every address an operator gives is checked against the kernel's own
// objects (entities, contexts, channels, SAP entries, interaction blocks,
// buffers, fragments, descriptors, their data areas and the kernel's control
// blocks) before anything is read or written there.
#pragma once

#include "gen/osicmd.h"

#include <cstddef>
#include <cstdint>

// Field types of a field list.
inline constexpr int OFINT = 0;
inline constexpr int OFLONG = 1;
inline constexpr int OFSHORT = 2;
inline constexpr int OFBYTES = 3;
inline constexpr int OFPTR = 4;
inline constexpr int OFRTN = 5;
inline constexpr int OFSUB = 6;
inline constexpr int OFDATA = 8;

// Field list: an array of entries in memory order, ended by an entry
// without a name. The kernel's own lists give each field's offset from the
// start of its structure; a list an entity hands back for its context's
// private area (lecbspec with SPDUMP, the list's address in the first word
// of LPDUP) gives -1 there, and the walk then aligns each field from the
// start of the context as o_round does.
struct odbfld {
    int type;
    const char* name;
    int size;  // octets of a bytes field, of one element of a sub-structure; else 1
    int count; // more than 1: an array; -1: one element per SAP table entry
    const odbfld* sub;
    int offset = -1;
};

// A row of the object table.
struct odbobj {
    char letter;
    const char* title;
    const odbfld* fields;
    uint32_t magic; // 0: none
};

// The table, ended by the row 'Z'.
extern const odbobj tab_obj[];

// Makes obj the default object of kind letter (the show and find answers).
void odbdef(char letter, const void* obj);

// Whether the line being run may read or write memory at the addresses it
// names; unset: every line may (the user processes' operator is the process
// itself).
extern bool (*odbtrust)();

// The "Odb" command table.
extern cafcmd odbcmds;

// The debugger's commands, as the table calls them (addresses are counted
// strings of hexadecimal digits, 0xff first when not given).
void o_buf(int ent);
void o_daudst();
void o_raudst();
void o_fdump(char letter, const uint8_t* addr, const uint8_t* first, const uint8_t* last);
void o_status();
void o_set_brk(int ent);
void o_reset_brk();
void o_continue();
void o_deflk(char letter, const uint8_t* comp);
void o_shlk(int n, const uint8_t* addr);
void slist_histo(int sap, int cnx);

// Forgets the link walk and the test buffer (osireset: the buffer pools go
// with the kernel).
void odbreset();
