// Command files: a stack of files of operator statements (the init script
// and the files that the "<" statement pushes), read one line per input
// step of the event loop, each statement handed to a callback.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string_view>

inline constexpr int CMDF_MAXFILES = 10;
inline constexpr int CMDF_NAMEMAX = 64;   // characters of the file-name parameter
inline constexpr int CMDF_LINEMAX = 1022; // characters of a line before its newline
inline constexpr int CMDF_PATHMAX = 1023; // characters of the init script's path

// File-name parameter: counted string of the file that cmdf_push opens.
extern uint8_t cmdf_name[1 + CMDF_NAMEMAX];
extern int cmdf_depth;                       // open files, 0..10
extern FILE* cmdf_stack[CMDF_MAXFILES];      // [cmdf_depth-1] is read
extern int cmdf_initx;                       // stack index of the init script, -1 none
extern char cmdf_initpath[CMDF_PATHMAX + 1]; // removed when the init script ends
// Line area: the line, then its newline, then a NUL.
extern char cmdf_buf[CMDF_LINEMAX + 2];

// Sets the file-name parameter; -1 (unchanged) when longer than 64.
int cmdf_setname(std::string_view name);

// Opens the file named in the file-name parameter and pushes it. The open
// file, or null after "Too many command files\n" or "Cannot open file\n" on
// standard output (the stack unchanged).
FILE* cmdf_push();
// The same for a path given directly: the init script's path is held apart
// from the 64-character parameter, so an installation root is not bound by it.
FILE* cmdf_pushpath(const char* path);

// Marks the top file, opened from path, as the init script: that file is
// removed when it ends. A path longer than CMDF_PATHMAX is not marked.
void cmdf_markinit(const char* path);

// Closes and pops the top file; the init script's file is removed.
void cmdf_pop();

// A statement: its characters (NUL-terminated in the line area) and length.
using cmdf_stmt_fn = void (*)(const char* line, int len, void* arg);

// One input step. -1 when no file is open (nothing was read); 1 when more
// input is due before the dispatcher runs (a comment, an end of file, or a
// statement that ended in "+"); 0 when a statement was delivered and the
// dispatcher should run now. A line of more than 1022 characters is
// refused whole with a message: no part of it runs.
// The callback may push files; it must not pop them.
int cmdf_line(cmdf_stmt_fn fn, void* arg);
