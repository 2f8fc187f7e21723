// The interactive initiator's command line: the option values of one
// command, the parser that fills them from a line (or from the default
// options of the environment), and the sub-commands that work on local
// data only: the remote systems database and the transfers with dockets.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t CMDLINELG = 512;
inline constexpr int POSPARMS = 3;

// The options of the command being run. Texts point into the parsed line
// and are null when the option was not given; an option given without a
// value has an empty text.
struct shopts {
    const char* accnt;     // -a account (rdb: AE title)
    const char* actrl;     // -c access control
    int doctyp;            // -d document type number, 0 none
    int etag;              // -e
    int fopt, fromval;     // -f first record
    int htag;              // -h first character of the value, 0 none
    int ltag;              // -l
    const char* perm;      // -m permitted-action letters
    const char* usname;    // -n identity (rdb: network address)
    int overd;             // -o first character, 0 none
    const char* psswd;     // -p password (rdb: presentation selector)
    int rtag;              // -r
    const char* defshname; // -s shadow file name (rdb: session selector)
    const char* topt;      // -t last record, significance, transport selector
    int uopt, uclass;      // -u universal class
    int zopt, fsize;       // -z size, length, subnetwork
    const char* posparm[POSPARMS];
    char seen[26]; // which letters were given
};

extern shopts opts;

// Every option back to "not given".
void set_var();

// Parses a line (modified in place: fields are cut out of it) into `opts`;
// 1, or 0 after printing why.
int setfield(char* line);

// "f1", "f2", "f3", "n9", "i1" (any case) -> 1, 2, 3, 9, 10; 0 otherwise.
int setdoctyp(const char* text);

// The banner of the interactive initiator.
inline constexpr char FTISH_BANNER[] = "OSI - FTAM Initiator - Version 100000-01";

// The interactive initiator: the arguments, when there are any, make its
// first command "open"; then commands from standard input until "quit",
// "bye" or the end of the input. It does not return.
[[noreturn]] int ftish_main(int argc, char** argv);

// The rdb, shf and trf commands on the parsed options.
void ftish_rdb();
void ftish_shf();
void ftish_trf();

// Permitted-action letters of "ripxetcd" (at most eight) into the first
// octet of perm; 0 for another letter or too many.
int ftish_perm(const char* letters, uint8_t perm[2]);
