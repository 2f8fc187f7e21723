// The daemon's text trace: the in-memory trace area, the trace file fed from
// it every few dispatcher turns and rotated to ".bak", the complete dump of
// the area and of the dispatcher's history to ".all", and the two trace
// levels. Configured by the DUMP_KALTRA_* variables read at start; SIGUSR1
// and SIGUSR2 only raise flags, and the main loop acts on them.
#pragma once

#include <csignal>
#include <cstdint>
#include <cstdio>

// Trace mode bits
inline constexpr int TRMOPER = 1; // traces also go out as report messages
inline constexpr int TRMINT = 2;  // text lines go into the trace area
inline constexpr int TRMDUMP = 4; // the main loop feeds the trace file

inline constexpr int TRCLINEMAX = 158; // characters of one line of the area
inline constexpr int TRCROOM = 160;    // room a line needs before the end
inline constexpr int TRCSIZEMIN = 50000;
inline constexpr int TRCSIZEMAX = 20000000;
inline constexpr int TRCCHUNK = 20000;
inline constexpr int TRCINTERVAL = 5;
inline constexpr uint32_t TRCFILEMAX = 1024000;
inline constexpr int TRCLEVEL = 3;
inline constexpr int TRCPATHMAX = 1024; // with the terminator
inline constexpr char TRCDEFPATH[] = "/tmp/trace_ftam";

// The area and its positions, as the transport's trace routine writes them.
extern int trace_internal_mode;
extern char* begin_texte;
extern char* write_texte;
extern char* end_texte;
extern char* last_end;
extern int trace_roll_over;
extern char* dump_texte; // first octet not yet copied to the trace file
extern int trace_size;

extern char trace_file_name[TRCPATHMAX];
extern FILE* trace_file;
extern uint32_t trace_file_size_current;
extern uint32_t trace_file_size_max;
extern int trace_chunk;
extern uint8_t trace_interval;

extern int trace_level_main;
extern int trace_level_alt;
extern int trace_level;

// Reads the variables, prepares the area and the trace file, and notes the
// start times and the system's identity for the dumps. Warnings go to
// standard output. May be called again: the previous area and file go.
void pkt_trcinit();

// Appends one line to the area while mode bit 2 is set; a longer text is
// cut to TRCLINEMAX characters.
void trace_line(const char* text);

// chunk > 0: the periodic dump of at most chunk new octets to the trace
// file; 0: the complete dump to the ".all" file.
void pkt_dump_trace_e(int chunk);
// The complete dump.
void pkt_dump_trace();
// The level switch, given the signal number.
void pkt_dump_level_alt(int sig);
// The system header and the dispatcher's history, onto f.
void pkt_dump_history(FILE* f);
// Names of the history lines.
const char* Look_entity(int serv);
const char* Look_evt(int evt, int serv);

// Signal flags: the handlers count, the main loop acts.
extern volatile sig_atomic_t pkt_sigdump;
extern volatile sig_atomic_t pkt_siglevel;
void pkt_trcsignal(int sig);
// Installs the handlers of SIGUSR1 and SIGUSR2; both are blocked outside
// the loop's wait and let through in it (pkt_waitmask).
void pkt_trcsignals();
int pkt_trcpend();
void pkt_trcact();
// Main loop, after each dispatcher turn: the periodic dump when due.
void pkt_trcturn(uint8_t turn);
