// The log daemon stklogd: its partner and client tables, the message being
// assembled, the rule file and its actions, and the rendering of binary
// records. What the daemon's units share among themselves.
#pragma once

#include "plat/regx.h"
#include "usr/usrmsg.h"

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace stklog {

inline constexpr uint16_t ADM_REQ = 0xEF10;
inline constexpr uint16_t ADM_CLOSE = 0xEF13;
inline constexpr uint16_t OPR_REQ = 0xEF15;
inline constexpr uint16_t ADM_CNF = 0xFF11;
inline constexpr uint16_t LOG_END = 0xFF13;
inline constexpr uint16_t ADM_END = 0xFF1E;
inline constexpr uint16_t LOG_TXT = 0xFF18;
inline constexpr uint16_t LOG_BIN = 0xFF1D;

inline constexpr int NPARTNER = 51; // 0-49 the registry's records, 50 the stream
inline constexpr int STREAMTASK = 50;
inline constexpr int NCLIENT = 50;
inline constexpr uint32_t CLIENTWORD = 9999;
inline constexpr size_t PREFIXLG = 20;
inline constexpr size_t PROCLG = 64;

// A partner (a stack process or the host stack's stream) or a client (a
// log client or a watched process).
struct tasktab {
    int16_t inuse;
    int16_t task;
    uint8_t mbxname[68]; // counted
    uint32_t word;
    mbxhdl mbx;
    uint32_t sessid; // the partner's reference, from its ADM_CNF
    char prefix[PREFIXLG];
    char procname[PROCLG];
    uint16_t w16;
    int32_t pid;
    int16_t pending;
};

extern tasktab task_tab[NPARTNER];
extern tasktab task_tab1[NCLIENT];
extern tasktab* curtask; // partner whose record is being handled, or null

extern std::string currentmsg;
extern std::string msgprefix;
extern time_t msgtime;
extern uint8_t severity;
extern long dropped; // malformed records dropped

extern volatile sig_atomic_t shutdown;
extern volatile sig_atomic_t need_readcfg;

// ---------------------------------------------------------------------------
// Rule file (cmdrule.cpp)

enum : int { ACT_EXEC = 1, ACT_MAIL = 2, ACT_OSICMD = 3, ACT_LOG = 4 };
enum : int { CND_FIND = 1, CND_SEVERITY = 2, CND_NUMBER = 3, CND_DEAD = 4 };

struct logent {
    std::string path;
    FILE* fp;
    long size;
};

// A rule's compiled expression: a buffer of its own, released with the rule.
struct regbuf_free {
    void operator()(char* p) const {
        regx_free(p);
        delete[] p;
    }
};
using regbuf = std::unique_ptr<char[], regbuf_free>;

struct rule {
    regbuf re;
    std::string values; // severities, one octet each, or the message code
    int act = 0;
    int cond = 0;
    int count = 0;
    logent* log = nullptr;
    bool hastext = false;
    std::string text;
    std::string prefix; // empty: every sender
};

extern std::vector<rule> firstexp;
extern std::vector<logent*> firstlog;
extern int cfgline; // line being read

void readcfg();
// The text of a compiler error code, as regerr prints it.
const char* regerrtext(int code, char* buf, size_t n);
void regerr(int code);
void doaction(const std::string& msg);
// groups: what each bracketed subexpression matched (find rules).
void exec_action(const std::string& msg, const rule& r, const std::vector<std::string>* groups);
// Runs every "dead" rule that applies to a vanished process of this prefix.
void dead_rules(const char* prefix);
void closelogs();
// The message quoted as one literal word for the shell.
std::string shellword(const std::string& s);

// ---------------------------------------------------------------------------
// Binary records (cmdbin.cpp)

// Renders a chain of binary records of n octets into currentmsg, handing
// each finished message to the rules. false (nothing rendered) when the
// chain is malformed: an item or a record running past n.
bool bintxt(const uint8_t* rec, size_t n);
// Collects one rendered line into the current message.
void write_string(const char* s, size_t n);

struct fsptab {
    int layer = 0;
    int am = 0;
    std::string name;
    std::vector<std::string> msg, scal, str;
    std::vector<bool> hasmsg, hasscal, hasstr;
};
// Loads one .fsp file; null when it cannot be opened.
std::unique_ptr<fsptab> loadfsp(const char* path, const char* name);
// Newest first, kept for the life of the process.
extern std::vector<std::unique_ptr<fsptab>> firstfsptext;

// ---------------------------------------------------------------------------
// Partners (cmdlogd.cpp)

// Sends an operator command to a partner; false when the send failed (the
// partner is then freed).
bool sendopr(tasktab* t, const std::string& cmd);
void freeentry(tasktab* t);
// The first client entry neither in use nor pending, cleared; null when
// the table is full.
tasktab* newclient();
// The pid of a process by its command name, 0 when none runs.
int32_t getprocid(const char* name);
int stklogd_main();

} // namespace stklog
