// The rule file: its reading at start and on SIGHUP or SIGQUIT, the
// matching of each finished message, and the four actions.
#include "cmd/cmdlog.h"

#include "gen/osiroot.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace stklog {

// Turns the rule file into a list of rules and runs the actions of those that fit a message or a
// vanished process. readcfg drops the old rules, locks the file, joins continued lines and gives
// each to watchline or ruleline. doaction then tests a finished message against the rules in file
// order, using msgprefix and severity, which must be set before the call. Rules point into
// firstlog without owning its entries: open logs outlast a reread and are released by closelogs at
// the end.
std::vector<rule> firstexp;
std::vector<logent*> firstlog;
int cfgline;

namespace {

constexpr size_t RULEMAX = 4096;
constexpr size_t PREFIXMAX = 23;
constexpr size_t WATCHNAMEMAX = 19;
constexpr size_t WATCHPROCMAX = 63;
constexpr size_t CODEMAX = 9;
constexpr size_t SEVMAX = 10;

// Kept open between readings because the lock on it marks the running daemon.
FILE* cfgfp = nullptr;

struct regtext {
    int code;
    const char* text;
};
// Each text ends with its newline, since regerr prints it as it stands.
constexpr regtext regtexts[] = {
    {11, "Range endpoint too large\n"},
    {16, "Bad number\n"},
    {25, "``\\ digit'' out of range\n"},
    {36, "Illegal or missing delimiter\n"},
    {41, "No remembered search string\n"},
    {42, "\\( \\) imbalance\n"},
    {43, "Too many \\(\n"},
    {44, "More than 2 numbers  given  in \\{ \\}\n"},
    {45, "} expected after \\\n"},
    {46, "First number exceeds second in \\{ \\}\n"},
    {49, "[] imbalance\n"},
    {50, "Regular expression too long\n"},
};

bool blank(char c) {
    return c == ' ' || c == '\t';
}

// Returns the size of s when nothing but blanks follows, so callers test for the end before they
// index.
size_t skipblanks(const std::string& s, size_t i) {
    while (i < s.size() && blank(s[i]))
        ++i;
    return i;
}

size_t wordend(const std::string& s, size_t i) {
    while (i < s.size() && !blank(s[i]))
        ++i;
    return i;
}

// The word at i compared case-insensitively with the beginning of kw over
// n characters.
bool kwis(const std::string& s, size_t i, const char* kw, size_t n) {
    // Only the first n characters count, so a longer word such as "finding" passes as "find";
    // callers skip to the word's end by wordend, not by n.
    return s.size() >= i + n && strncasecmp(s.c_str() + i, kw, n) == 0;
}

std::string unescape(const std::string& s) {
    std::string o;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 >= s.size()) {
            o += s[i];
            continue;
        }
        char c = s[i + 1];
        // Two parallel lists: the position found in the first gives the character in the second,
        // so "\t" becomes a tab.
        const char* from = "\\bnrt";
        const char* to = "\\\b\n\r\t";
        if (const char* p = strchr(from, c); p && c) {
            o += to[p - from];
            ++i;
        } else {
            // An unknown escape keeps its backslash, and the next round copies the character
            // behind it. That is how "\1" reaches subst intact.
            o += '\\';
        }
    }
    return o;
}

// '$' and letters become the variable's value; a relative path is taken in
// the daemon's log directory.
std::string logpath(const std::string& w) {
    std::string o;
    for (size_t i = 0; i < w.size(); ++i) {
        // A name consists of letters only: in "$LOG_DIR" the variable is LOG and "_DIR" stays as
        // text. An unset variable adds nothing, and a '$' without a letter behind it is kept.
        if (w[i] == '$' && i + 1 < w.size() && isalpha(uint8_t(w[i + 1]))) {
            size_t j = i + 1;
            while (j < w.size() && isalpha(uint8_t(w[j])))
                ++j;
            if (const char* v = getenv(w.substr(i + 1, j - i - 1).c_str())) o += v;
            i = j - 1;
        } else {
            o += w[i];
        }
    }
    if (o.empty() || o[0] != '/') o = osisyspath(OSI_PATH_LOGDIR) + o;
    return o;
}

// The first word is the command name, the rest of the line the prefix that dead rules compare.
// Both are cut to fit their fields in the client table with the final NUL.
void watchline(const std::string& s, size_t i) {
    i = skipblanks(s, i);
    size_t e = wordend(s, i);
    std::string proc = s.substr(i, e - i).substr(0, WATCHPROCMAX);
    std::string name = s.substr(skipblanks(s, e)).substr(0, WATCHNAMEMAX);
    if (proc.empty()) return;
    int32_t pid = getprocid(proc.c_str());
    // A reread meets the same line again; a running process already in the table is not entered
    // twice.
    if (pid > 0)
        for (auto& c : task_tab1)
            if (c.inuse && c.pid == pid) return;
    // A full table ignores the line.
    if (tasktab* c = newclient()) {
        snprintf(c->prefix, sizeof c->prefix, "%s", name.c_str());
        snprintf(c->procname, sizeof c->procname, "%s", proc.c_str());
        if (pid > 0) {
            c->inuse = 1;
            c->pid = pid;
        } else {
            // Not running yet: the entry is held as pending, and check_dead_process looks for the
            // process later.
            c->pending = 1;
        }
    }
}

logent* openlog(const std::string& path, const std::string& mode, long size) {
    // Rules naming the same path share one stream, with the mode and size of the first. On a
    // reread the open file is used on, so mode "w" does not empty it again.
    for (logent* l : firstlog)
        if (l->path == path) return l;
    FILE* fp = fopen(path.c_str(), mode.c_str());
    if (!fp) {
        fprintf(stderr, "Error line %d : Can't open %s with modes %s\n", cfgline, path.c_str(),
                mode.c_str());
        perror("");
        return nullptr;
    }
    auto* l = new logent{path, fp, size};
    firstlog.push_back(l);
    return l;
}

// Reads sender, condition with its argument, action and text, in this order, as in "* severity 012
// log errs a 50000". Returning early leaves the rule out and the reading goes on, whereas an
// unknown action or a bad expression ends the program.
void ruleline(const std::string& s, size_t i) {
    rule r;
    size_t e = wordend(s, i);
    std::string prefix = s.substr(i, e - i);
    // An empty prefix stands for every sender.
    if (prefix != "*") r.prefix = prefix.substr(0, PREFIXMAX);
    i = skipblanks(s, e);
    size_t arg;
    if (kwis(s, i, "find", 4)) {
        r.cond = CND_FIND;
        arg = skipblanks(s, wordend(s, i));
        if (arg >= s.size()) return;
        char delim = s[arg];
        size_t from = arg + 1;
        size_t to = s.find(delim, from);
        if (to == std::string::npos) to = s.size();
        // The buffer belongs to the rule from here on, so each way out of this function releases
        // it.
        r.re.reset(new char[regx_size]());
        if (!compile(s.substr(from, to - from).c_str(), r.re.get(), r.re.get() + regx_size)) {
            regerr(regerrno);
            return;
        }
        // nbra is a global that the next compile overwrites, so the number of groups is stored
        // with the rule.
        r.count = nbra;
        i = to < s.size() ? to + 1 : to;
        i = wordend(s, i);
    } else if (kwis(s, i, "severity", 8)) {
        r.cond = CND_SEVERITY;
        arg = skipblanks(s, wordend(s, i));
        if (arg >= s.size()) return;
        // Digits are stored as their values, not as characters: "013" becomes the octets 0, 1 and
        // 3, which doaction compares with severity directly.
        for (i = arg; i < s.size() && s[i] >= '0' && s[i] <= '7' && r.values.size() < SEVMAX; ++i)
            r.values += char(s[i] - '0');
        r.count = int(r.values.size());
        i = wordend(s, i);
    } else if (kwis(s, i, "number", 6)) {
        r.cond = CND_NUMBER;
        arg = skipblanks(s, wordend(s, i));
        if (arg >= s.size()) return;
        i = wordend(s, arg);
        r.values = s.substr(arg, i - arg).substr(0, CODEMAX);
    } else if (kwis(s, i, "dead", 4)) {
        r.cond = CND_DEAD;
        i = wordend(s, i);
    } else {
        size_t w = wordend(s, i);
        fprintf(stderr, "Error line %d : Unknown condition %s\n", cfgline,
                s.substr(i, w - i).c_str());
        return;
    }
    i = skipblanks(s, i);
    if (i >= s.size()) {
        fprintf(stderr, "Error line %d : No action defined\n", cfgline);
        return;
    }
    // The end of the whole word is taken before the keyword test, which looks at its beginning
    // only.
    size_t ae = wordend(s, i);
    if (kwis(s, i, "exec", 4))
        r.act = ACT_EXEC;
    else if (kwis(s, i, "mail", 4))
        r.act = ACT_MAIL;
    else if (kwis(s, i, "osicmd", 6))
        r.act = ACT_OSICMD;
    else if (kwis(s, i, "log", 3))
        r.act = ACT_LOG;
    else {
        fprintf(stderr, "Error line %d : Unknown action %s\n", cfgline, s.c_str() + i);
        exit(1);
    }
    i = skipblanks(s, ae);
    if (r.act == ACT_LOG) {
        size_t pe = wordend(s, i);
        std::string path = logpath(s.substr(i, pe - i));
        i = skipblanks(s, pe);
        std::string mode = "w";
        long size = 0;
        // The mode is optional and recognised by not starting with a digit: "errs a 50000"
        // appends, while "errs 50000" keeps "w" and takes the number as the size.
        if (i < s.size() && !isdigit(uint8_t(s[i]))) {
            size_t me = wordend(s, i);
            mode = s.substr(i, me - i);
            i = skipblanks(s, me);
        }
        if (i < s.size()) size = strtol(s.c_str() + i, nullptr, 10);
        // A size of 0 means no limit; logwrite tests for more than 0.
        if (size < 0) size = 0;
        r.log = openlog(path, mode, size);
        if (!r.log) return;
    } else if (i < s.size()) {
        r.hastext = true;
        // Escapes are resolved once, here. "%CURMSG%" and the group references stay in the text
        // until a message is there to fill them.
        r.text = unescape(s.substr(i));
    }
    firstexp.push_back(std::move(r));
}

void freerules() {
    firstexp.clear();
}

// The rule file, open and locked; a reread takes a file put in its place.
void opencfg(const std::string& path) {
    // Opened for writing too, though nothing is written, because lockf needs a writable
    // descriptor.
    FILE* fp = fopen(path.c_str(), "r+");
    if (!fp) {
        fprintf(stderr, "can't open %s config file\n", path.c_str());
        exit(1);
    }
    if (cfgfp) {
        struct stat a {
        }, b{};
        // Closing another descriptor of the locked file would drop the lock.
        if (fstat(fileno(cfgfp), &a) == 0 && fstat(fileno(fp), &b) == 0 && a.st_ino == b.st_ino &&
            a.st_dev == b.st_dev) {
            fclose(fp);
            // Goes back to the start and clears the end-of-file mark left by the previous reading.
            rewind(cfgfp);
            return;
        }
    }
    // Fails at once instead of waiting when another process holds the lock, so one rule file
    // serves one daemon.
    if (lockf(fileno(fp), F_TLOCK, 0) != 0) {
        fprintf(stderr, "Another OSI Logger is already running, exiting\n");
        exit(1);
    }
    // The old file is given up only after the new one is locked.
    if (cfgfp) fclose(cfgfp);
    cfgfp = fp;
}

// One joined rule line; false at the end of the file.
bool nextline(std::string& out) {
    char buf[1024];
    out.clear();
    bool any = false;
    bool cont = false;
    while (fgets(buf, sizeof buf, cfgfp)) {
        ++cfgline;
        any = true;
        size_t n = strlen(buf);
        if (n && buf[n - 1] == '\n') buf[--n] = 0;
        const char* p = buf;
        // Leading blanks of a continued line are dropped and the backslash before it became a
        // blank, so "a\" followed by "   b" is read as "a b".
        if (cont)
            while (blank(*p))
                ++p, --n;
        out.append(p, n);
        cont = !out.empty() && out.back() == '\\';
        if (cont) out.back() = ' ';
        if (out.size() > RULEMAX) {
            fprintf(stderr, "rule too long > 4096 char in config file\n");
            exit(1);
        }
        if (!cont) return true;
    }
    // A file that ends inside a continuation still gives back what was collected; the following
    // call returns false.
    return any;
}

// The command text: the rule's text with "%CURMSG%" and, in a find rule
// with groups, "\n" replaced in one pass over the rule's own characters,
// so that nothing substituted is looked at again. For the shell every
// substitution is one quoted word.
std::string subst(const std::string& text, const std::string& msg,
                  const std::vector<std::string>* groups, bool quote) {
    std::string o;
    for (size_t i = 0; i < text.size(); ++i) {
        // The name is 8 characters long; 7 are skipped here and the loop steps over the last.
        if (text[i] == '%' && text.size() - i >= 8 && strncasecmp(&text[i], "%CURMSG%", 8) == 0) {
            o += quote ? shellword(msg) : msg;
            // Digits count from 1, so "\1" is element 0. With two groups "\3" is not replaced and
            // stays in the text.
            i += 7;
        } else if (groups && text[i] == '\\' && i + 1 < text.size() && text[i + 1] >= '1' &&
                   text[i + 1] <= '9' && size_t(text[i + 1] - '0') <= groups->size()) {
            const std::string& g = (*groups)[size_t(text[i + 1] - '1')];
            o += quote ? shellword(g) : g;
            ++i;
        } else {
            o += text[i];
        }
    }
    return o;
}

// A mail body line that starts with '~' is shifted by a blank, so that the
// mailer never takes it as one of its escapes.
std::string mailsafe(const std::string& s) {
    std::string o;
    bool bol = true;
    for (char c : s) {
        if (bol && c == '~') o += ' ';
        o += c;
        bol = c == '\n';
    }
    return o;
}

void logwrite(logent* l, const std::string& msg) {
    if (!l || !l->fp) return;
    // Tested before the write, so a file can pass its limit by the last message. With a size of
    // 100, position 100 still writes on and 101 starts a new file.
    if (l->size > 0 && ftell(l->fp) > l->size) {
        fclose(l->fp);
        l->fp = nullptr;
        // An earlier ".old" file is replaced, so one older generation is kept.
        rename(l->path.c_str(), (l->path + ".old").c_str());
        // Always "w", whatever mode the rule gave, since the old content has just been moved away.
        l->fp = fopen(l->path.c_str(), "w");
        if (!l->fp) {
            fprintf(stderr, "Can't reopen %s for writing\n", l->path.c_str());
            return;
        }
    }
    // Flushed after each message so that the file is current at any moment. After a failure the
    // stream is null, and the test at the top skips later messages.
    if (fwrite(msg.data(), 1, msg.size(), l->fp) != msg.size() || fflush(l->fp) != 0) {
        fprintf(stderr, "Can't write log file \n");
        fclose(l->fp);
        l->fp = nullptr;
    }
}

// The first word of the rule's text is the recipient and the rest, if there is any, the body.
// Without it a dead rule reports the process and other rules send the message itself.
void mailto(const rule& r, const std::string& msg, const std::vector<std::string>* groups) {
    size_t e = wordend(r.text, 0);
    std::string to = r.text.substr(0, e);
    if (to.empty()) return;
    // No quoting, because this text goes into a pipe and not through a shell.
    std::string rest = e < r.text.size() ? subst(r.text.substr(e + 1), msg, groups, false) : "";
    std::string body = "Osi Alarmer Message:\n\n";
    if (!rest.empty())
        body += rest + "\n";
    else if (r.cond == CND_DEAD)
        body += "Process " + msg + " has been killed\n";
    else
        body += msg;
    int fd[2];
    if (pipe(fd) != 0) return;
    pid_t p = fork();
    if (p == 0) {
        dup2(fd[0], 0);
        close(fd[0]);
        // The child must not keep the writing end, or mailx would wait for an end of input that
        // never comes.
        close(fd[1]);
        execlp("mailx", "mailx", "-s", "Osi Alarmer message", to.c_str(), (char*)nullptr);
        // Leaves without flushing the output buffers copied from the parent, which would otherwise
        // be written twice.
        _exit(127);
    }
    // With the parent's reading end closed, a mailx that has died makes the write below fail
    // instead of block.
    close(fd[0]);
    if (p > 0) {
        std::string b = mailsafe(body);
        size_t at = 0;
        while (at < b.size()) {
            // A pipe can take less than asked, so the rest is sent from where the last write
            // stopped.
            ssize_t w = write(fd[1], b.data() + at, b.size() - at);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) break;
            at += size_t(w);
        }
    }
    // Closed before the wait: mailx ends only after it has seen the end of its input. The daemon
    // stands still until then.
    close(fd[1]);
    if (p > 0)
        while (waitpid(p, nullptr, 0) < 0 && errno == EINTR) {
        }
}

// When a partner's prefix starts with the first word of the rule's text, the command is the rest
// and goes to that partner. Otherwise the whole text goes to the sender of the current record.
void osicmd(const rule& r, const std::string& msg, const std::vector<std::string>* groups) {
    if (r.text.empty()) return;
    // The target is named by the rule's own text, never by a message.
    size_t e = wordend(r.text, 0);
    std::string word = r.text.substr(0, e);
    tasktab* target = nullptr;
    std::string cmd;
    for (auto& t : task_tab) {
        if (!t.inuse || t.pending || word.empty()) continue;
        // Compared over the length of the word and without regard to case, so "stk" selects
        // "stkstk"; the first match in table order wins.
        if (strncasecmp(t.prefix, word.c_str(), word.size()) == 0) {
            target = &t;
            break;
        }
    }
    if (target) {
        cmd = e < r.text.size() ? subst(r.text.substr(e + 1), msg, groups, false) : "";
    } else {
        target = curtask;
        cmd = subst(r.text, msg, groups, false);
    }
    // Log clients and dead rules have no current partner; without a named one nothing is sent.
    if (!target) return;
    std::string line = "Sending command \"" + cmd + "\" to " + target->prefix + "\n";
    // The command is noted in each log whose rule covers the target, whatever condition that rule
    // has.
    for (auto& lr : firstexp)
        if (lr.act == ACT_LOG && (lr.prefix.empty() || lr.prefix == target->prefix))
            logwrite(lr.log, line);
    if (!sendopr(target, cmd)) fprintf(stderr, "error sending command to %s\n", target->prefix);
}

} // namespace

// Within single quotes the shell leaves all characters alone except the quote itself. That one
// closes the word, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
std::string shellword(const std::string& s) {
    std::string o = "'";
    for (char c : s) {
        if (c == '\'')
            o += "'\\''";
        else
            o += c;
    }
    return o + "'";
}

// Returns either a constant text or buf, so the result may be used only while buf lives.
const char* regerrtext(int code, char* buf, size_t n) {
    for (const auto& t : regtexts)
        if (t.code == code) return t.text;
    snprintf(buf, n, "Fatal error %d in compile\n", code);
    return buf;
}

// Does not return: the error code becomes the exit status.
void regerr(int code) {
    char buf[64];
    fprintf(stderr, "Error in regular expression line %d: %s", cfgline,
            regerrtext(code, buf, sizeof buf));
    exit(code);
}

void readcfg() {
    // Cleared before reading, so a signal that arrives during it brings another turn.
    need_readcfg = 0;
    freerules();
    opencfg(osisyspath(OSI_PATH_LOGDCONF));
    cfgline = 0;
    std::string s;
    while (nextline(s)) {
        size_t i = skipblanks(s, 0);
        if (i >= s.size() || s[i] == '#') continue;
        // Tested before the rule form, so a first word starting with "watch" is never taken for a
        // sender.
        if (kwis(s, i, "watch", 5))
            watchline(s, wordend(s, i));
        else
            ruleline(s, i);
    }
}

// A match does not end the search: every rule that fits runs its action, in the order of the file.
void doaction(const std::string& msg) {
    for (const auto& r : firstexp) {
        if (!r.prefix.empty() && r.prefix != msgprefix) continue;
        switch (r.cond) {
        case CND_FIND: {
            if (!step(msg.c_str(), r.re.get())) break;
            std::vector<std::string> groups;
            // step leaves the groups as pointers in global arrays. They are copied into strings
            // before the action runs, and a group that took no part becomes an empty one.
            for (int g = 0; g < r.count && g < NBRA; ++g)
                groups.emplace_back(braslist[g] ? std::string(braslist[g], braelist[g]) : "");
            // Without groups a null is passed, and subst then leaves "\1" as it stands.
            exec_action(msg, r, r.count ? &groups : nullptr);
            break;
        }
        case CND_SEVERITY:
            if (r.values.find(char(severity)) != std::string::npos) exec_action(msg, r, nullptr);
            break;
        case CND_NUMBER: {
            // Takes the code between the first brackets: "app 12:34:56[002a] disk full" gives
            // "002a".
            size_t a = msg.find('[');
            if (a == std::string::npos) break;
            size_t b = msg.find(']', a + 1);
            std::string f = msg.substr(a + 1, b == std::string::npos ? b : b - a - 1);
            // The rule's value has to begin with the whole code of the message. A rule "002a" fits
            // "002a", while "002" does not.
            if (!f.empty() && r.values.compare(0, f.size(), f) == 0 && r.values.size() >= f.size())
                exec_action(msg, r, nullptr);
            break;
        }
        default:
            break;
        }
    }
}

void exec_action(const std::string& msg, const rule& r, const std::vector<std::string>* groups) {
    switch (r.act) {
    case ACT_EXEC: {
        // The parentheses put the whole text, even several commands, in the background, so system
        // returns without waiting for them. Substituted parts are quoted.
        std::string cmd = "(" + subst(r.text, msg, groups, true) + ")&";
        if (system(cmd.c_str()) < 0) perror("stklogd: exec");
        break;
    }
    case ACT_MAIL:
        mailto(r, msg, groups);
        break;
    case ACT_OSICMD:
        osicmd(r, msg, groups);
        break;
    case ACT_LOG:
        logwrite(r.log, msg);
        break;
    default:
        break;
    }
}

// The prefix takes the place of the message, so "%CURMSG%" in such a rule gives the name of the
// vanished process.
void dead_rules(const char* prefix) {
    for (const auto& r : firstexp)
        if (r.cond == CND_DEAD && (r.prefix.empty() || r.prefix == prefix))
            exec_action(prefix, r, nullptr);
}

void closelogs() {
    for (logent* l : firstlog) {
        if (l->fp) fclose(l->fp);
        delete l;
    }
    firstlog.clear();
    // The rules go in the same call, since their log pointers now lead to deleted entries.
    freerules();
}

} // namespace stklog
