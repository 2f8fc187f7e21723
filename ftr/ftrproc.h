// The responder process: taking the link over from the responder daemon,
// its start (ftr.init, the log file), and the receive and dispatch loop that
// feeds the runtime, where the FTAM machine runs as entity 62.
#pragma once

#include <cstdio>

extern int ftrsap;   // the SAP through which the responder's blocks enter
extern int flagexit; // the association has ended
extern int debflag;  // operator answers are logged
extern int osifd;    // the log file, 0 none
extern char INIDIR[1024];
extern char LOGDIR[1024];
extern char rtemp[1024];
extern char bhelp_ftr[512];

// The slot file into slot 0 of usrtbl, then removed: 0; 1 it cannot be
// opened; 2 it holds less than one slot, or a damaged one (left in place).
int retrieve_struct_fromfile(const char* path);
// The start after the link is ours: directories, operator interface,
// ftr.init, the runtime.
void osi_mbx_init();
// Cancels the link, removes the mailboxes and ends the process (status 0).
[[noreturn]] void ftr_exit();
// The log file: written only while logging is on and the file is open.
void ft_log_text(const char* text, int len);
int ft_admes(char* text, int len);
void ft_log_open();
void ft_log_close();
// One operator command line through the runtime's interpreter.
void fti_ulmar(char* line);
// The lines of ftr.init, each applied through apply (fti_ulmar by default).
void ftr_rdinit(FILE* f, void (*apply)(char* line));

// The whole process: start from the command line, then serve the
// association; never returns.
[[noreturn]] void ftr_main(int argc, char** argv);
