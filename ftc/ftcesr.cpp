// Filling and printing the error-status record, and the printers of status
// codes and normal messages.
#include "ftc/ftcesr.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

// Turns status codes and packed detail numbers into text, either through an error record or
// straight to output. setstatus sorts a detail into a type and a plain number, settype and setcnxs
// add two flags, and ftiesmsg prints the finished record; ftidmsg sorts and prints in one call.
// The printers that take a status also note the first non-zero one in fti_errno, while ftiesmsg
// and the normal-message printers leave it alone. Text goes out through fti_dpl and fti_dpln,
// which a program may replace.
int fti_errno = 0;

namespace {

void stdoutpl(const char* text) {
    fputs(text, stdout);
}
void stdoutpln(const char* text) {
    fputs(text, stdout);
    fputc('\n', stdout);
}

// Label indexes into sysmes.
constexpr int LBSYS = 0, LBEVENT = 1, LBDIAG = 2, LBPABORT = 3, LBUABORT = 4, LBLOCAL = 5,
              LBWARN = 6;

// Output is cut at 1023 characters. Table texts come in as %s arguments and never as fmt, so a
// percent sign in them prints as it stands.
template <class... A> void line(const char* fmt, A... a) {
    char t[1024];
    snprintf(t, sizeof t, fmt, a...);
    fti_dpln(t);
}

const char* label(int k) {
    return k >= 0 && k < int(std::size(sysmes)) ? sysmes[k] : unknerr;
}

void first(int status) {
    // Once set, the code stays: nothing in these printers puts it back to 0, so later failures do
    // not hide the first one.
    if (fti_errno == 0) fti_errno = status;
}

// The system's own text of an error number, or unknerr.
const char* systext(int n) {
    const char* t = strerrordesc_np(n);
    return t ? t : unknerr;
}

// The line of an FTAM diagnostic; false when it is unknown.
bool diagline(int id) {
    // The thousands choose the group and the remainder the text: 3014 is group 3, text 14.
    // diaglast bounds the text, because a group may fill fewer than the 42 columns of diagmsg.
    int g = id / 1000, k = id % 1000;
    if (id < 0 || g > 6 || k > diaglast[g]) {
        line("%d: %s", id, unknerr);
        return false;
    }
    line("%d: %s", id, diagmsg[g][k]);
    return true;
}

void localline(int n) {
    line("%d: %s", n, n >= 1 && n < int(std::size(lerrmsg)) ? lerrmsg[n] : unknerr);
}

const char* normtext(int index) {
    return index >= 0 && index < int(std::size(normes)) ? normes[index] : unknerr;
}

} // namespace

void (*fti_dpl)(const char* text) = stdoutpl;
void (*fti_dpln)(const char* text) = stdoutpln;

const char* errtext(int status) {
    return status >= 0 && status < int(std::size(errmes)) ? errmes[status] : unknerr;
}

// The record needs a defined type beforehand, because the warning case reads it. A detail below 0
// or above 59999 changes only status; type and detail then keep their former values. connection is
// left alone in every case.
void setstatus(esr* e, int status, int detail) {
    if (status == 0) {
        e->type = ESNONE;
        e->status = 0;
        e->recoverable = 0;
        e->detail = 0;
        e->resv[0] = 0;
        return;
    }
    e->status = uint32_t(status);
    auto set = [&](uint32_t t, int d) {
        e->type = t;
        e->detail = d;
    };
    // The order matters: event numbers 4352 to 4656 lie inside the system range 1 to 9999 and must
    // be tested first. The three diagnostic ranges all end as ESDIAG, so 13014, 23014 and 33014
    // each give 3014.
    if (detail == 0)
        set(ESLOCAL, 0);
    else if (detail >= 4352 && detail <= 4656)
        set(ESEVENT, detail);
    else if (detail >= 1 && detail <= 9999)
        set(ESSYSTEM, detail);
    else if (detail >= 10000 && detail <= 39999)
        set(ESDIAG, detail % 10000);
    else if (detail >= 40000 && detail <= 49999)
        set(ESLOCAL, detail - 40000);
    else if (detail >= 50000 && detail <= 59999)
        // Warning bits gather over the calls that report them.
        set(ESINIT, (e->type == ESINIT ? e->detail : 0) | (detail - 50000));
}

// Only the low byte counts, and a value other than 1 or 2 leaves the flag as it was.
void settype(esr* e, int value) {
    if (uint8_t(value) == 1)
        e->recoverable = 1;
    else if (uint8_t(value) == 2)
        e->recoverable = 0;
}

void setcnxs(esr* e, int value) {
    e->connection = value == 1 ? 1 : 0;
}

void ftiesmsg(const esr* e) {
    static constexpr int bytype[] = {-1, LBLOCAL, LBSYS, LBDIAG, LBEVENT, LBWARN};
    // This keeps the -1 of ESNONE and types past the end of bytype from being used as an index.
    if (e->type == ESNONE || e->type > ESINIT) return;
    const char* lb = label(bytype[e->type]);
    int d = e->detail;
    int st = int(e->status);
    if (d == DIAGNONE && e->type != ESINIT)
        line("%s, %s %s", errtext(st), lb, diagnone);
    else if (e->type == ESLOCAL && d == 0)
        line("%s", errtext(st));
    else if (e->type == ESINIT)
        line("%s, %s [%x]", st >= 0 && st < int(std::size(warmes)) ? warmes[st] : unknerr,
             sysmes[LBWARN], unsigned(d));
    else
        line("%s, %s %d", errtext(st), lb, d);
    switch (e->type) {
    case ESSYSTEM:
        if (d != 0 && d != DIAGNONE) line("%d: %s", d, systext(d));
        break;
    case ESDIAG:
        // An unknown diagnostic ends the output here, without the line on recovery and connection.
        // DIAGNONE has no text to look up but still gets that line.
        if (d != DIAGNONE && !diagline(d)) return;
        line("%s, %s", typmes[e->recoverable == 1 ? 0 : 1], cnxmes[e->connection == 1 ? 0 : 1]);
        break;
    case ESLOCAL:
        if (d != 0 && d != DIAGNONE) localline(d);
        break;
    default:
        break;
    }
}

// Unlike setstatus, this gives each diagnostic range its own label: 23014 prints under LBPABORT as
// 3014. A detail below 0 or from 50000 up carries no number of its own, so lbl and value supply
// both.
int ftidmsg(int status, int detail, int, int lbl, int value) {
    first(status);
    int lb = LBSYS, n = detail;
    if (detail >= 4352 && detail <= 4656)
        lb = LBEVENT;
    else if (detail >= 0 && detail <= 9999)
        lb = LBSYS;
    else if (detail >= 10000 && detail <= 19999)
        lb = LBDIAG, n = detail - 10000;
    else if (detail >= 20000 && detail <= 29999)
        lb = LBPABORT, n = detail - 20000;
    else if (detail >= 30000 && detail <= 39999)
        lb = LBUABORT, n = detail - 30000;
    else if (detail >= 40000 && detail <= 49999)
        lb = LBLOCAL, n = detail - 40000;
    else
        lb = lbl, n = value;
    if (n == DIAGNONE)
        line("%s, %s %s", errtext(status), label(lb), diagnone);
    else if (lb == 0 && n == 0)
        line("%s", errtext(status));
    else
        line("%s, %s %d", errtext(status), label(lb), n);
    if (n == DIAGNONE) return status;
    switch (lb) {
    case LBSYS:
        if (n != 0) line("%d: %s", n, systext(n));
        break;
    case LBDIAG:
    case LBPABORT:
    case LBUABORT:
        diagline(n);
        break;
    case LBLOCAL:
        if (n != 0) localline(n);
        break;
    default:
        break;
    }
    return status;
}

int ftimsg(int status) {
    first(status);
    fti_dpln(errtext(status));
    return status;
}

int fticmsg(int status, int c) {
    first(status);
    line("%s%c", errtext(status), c);
    return status;
}

int ftixmsg(int status, int n) {
    first(status);
    line("%s%x", errtext(status), unsigned(n));
    return status;
}

int ftid0msg(int status, int n) {
    first(status);
    line("%s%d", errtext(status), n);
    return status;
}

int ftismsg(int status, const char* s) {
    first(status);
    line("%s%s", errtext(status), s ? s : "");
    return status;
}

void ftinor(int index) {
    fti_dpln(normtext(index));
}

void ftisnor(int index, const char* s) {
    line("%s%s", normtext(index), s ? s : "");
}

void ftidnor(int index, int n) {
    line("%s%d", normtext(index), n);
}

void fti3dnor(int index, int64_t bytes, double seconds, double rate) {
    // The completion lines are the only formats: their count is taken as
    // 64 bits, so that transfers past 2 GiB print right.
    static constexpr char shape[] = "%d bytes in %.2f secs (%.3f KBytes/s)";
    const char* t = normtext(index);
    const char* at = strstr(t, shape);
    // A text without the completion format is printed unchanged and the figures are not shown.
    if (!at) {
        fti_dpl(t);
        return;
    }
    std::string head(t, size_t(at - t));
    char out[512];
    snprintf(out, sizeof out, "%s%" PRId64 " bytes in %.2f secs (%.3f KBytes/s)%s", head.c_str(),
             bytes, seconds, rate, at + sizeof shape - 1);
    fti_dpl(out);
}

// A word matches when it is the beginning of an entry, with case respected, so abbreviations work.
// The first match wins, so table order decides between entries that begin alike. An empty word
// matches the first entry that is not null.
int ftifkw(const char* word, const char* const* table, int count) {
    if (!word) return -1;
    size_t n = strlen(word);
    for (int k = 0; k < count; ++k)
        if (table[k] && strncmp(word, table[k], n) == 0) return k;
    return -1;
}
