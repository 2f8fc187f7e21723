// The interactive initiator's commands on local data: "rdb" edits and shows
// the remote systems database, "trf" lists, shows and deletes the transfers
// that have dockets. They print through the message routines.
#include "fti/ftish.h"

#include "ftc/ftcesr.h"
#include "fti/ftirdb.h"
#include "fti/ftiutil.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

enum { RDBADD, RDBDEL, RDBLIST, RDBSHOW, RDBOPEN, RDBCLOSE, RDBCHANGE };
enum { TRFSHOW, TRFDEL, TRFLIST };

constexpr size_t HEXSEL = 66, CHARSEL = 33; // a selector's text forms
constexpr size_t HEXNADD = 82, CHARNADD = 41;
constexpr size_t AETMAX = 35;

// A selector or address in its text form into its field: the form's own
// bound first, then the field's.
bool textform(const char* t, size_t hexmax, size_t charmax, uint8_t* out, int32_t* len,
              size_t room) {
    if (!t || !t[0]) return false;
    size_t n = strlen(t + 1);
    if ((t[0] == 'h' || t[0] == 'H') && n > hexmax) return false;
    if ((t[0] == 'c' || t[0] == 'C') && n > charmax) return false;
    int l = 0;
    if (strhex(out, t, &l, room) != 0) return false;
    *len = l;
    return true;
}

// Fills the record from the options given; false after printing why.
bool fields(RemoteSystemRecord& r, bool needaddress) {
    struct Sel {
        const char* text;
        uint8_t* out;
        int32_t* len;
        size_t room;
        int status;
    } sels[] = {
        {opts.psswd, r.psel, &r.psellen, sizeof r.psel, 45},
        {opts.defshname, r.ssel, &r.ssellen, sizeof r.ssel, 46},
        {opts.topt, r.tsel, &r.tsellen, sizeof r.tsel, 47},
    };
    for (const Sel& s : sels)
        if (s.text && !textform(s.text, HEXSEL, CHARSEL, s.out, s.len, s.room)) {
            ftimsg(s.status);
            return false;
        }
    if (!opts.usname) {
        if (needaddress) {
            ftimsg(43);
            return false;
        }
    } else if (!textform(opts.usname, HEXNADD, CHARNADD, r.nadd, &r.naddlen, sizeof r.nadd)) {
        ftimsg(48);
        return false;
    }
    if (opts.accnt) {
        const char* a = opts.accnt[0] == '#' ? "" : opts.accnt;
        size_t n = strlen(a);
        if (n > AETMAX) {
            ftimsg(49);
            return false;
        }
        std::memset(r.aet, 0, sizeof r.aet);
        std::memcpy(r.aet, a, n);
        r.aetlen = int32_t(n);
    }
    if (opts.zopt) r.subnet = uint8_t(opts.fsize & 0xff);
    return true;
}

void put(RemoteSystemRecord& r) {
    esr e{};
    if (fti_rdbput(&r, opts.ltag, &e) != 0)
        ftiesmsg(&e);
    else
        rdbprt(&r);
}

bool get(RemoteSystemRecord& r, const char* name) {
    esr e{};
    r = RemoteSystemRecord{};
    std::memcpy(r.sysname, name, strlen(name) + 1);
    if (fti_rdbget(&r, 0, &e) == 0) return true;
    ftiesmsg(&e);
    return false;
}

} // namespace

void ftish_rdb() {
    int sub = ftifkw(opts.posparm[1], rdbsubcmds, 7);
    if (sub < 0) {
        ftimsg(41);
        return;
    }
    if (sub == RDBLIST) {
        if (rdblist() != 0) ftimsg(55);
        return;
    }
    const char* name = opts.posparm[2];
    if (!name || !name[0]) {
        ftimsg(42);
        return;
    }
    size_t n = strlen(name);
    if (n > 9) {
        ftimsg(52);
        return;
    }
    if ((sub == RDBADD || sub == RDBCHANGE) && n > 8) {
        ftismsg(44, name);
        return;
    }
    RemoteSystemRecord r{};
    esr e{};
    switch (sub) {
    case RDBADD:
        std::memcpy(r.sysname, name, n + 1);
        if (!fields(r, true)) return;
        r.state = opts.htag == 'c' ? 0 : 1;
        put(r);
        return;
    case RDBDEL:
        if (fti_rdbdel(name, 0, &e) != 0) ftiesmsg(&e);
        return;
    case RDBSHOW:
        if (get(r, name)) rdbprt(&r);
        return;
    case RDBOPEN:
    case RDBCLOSE:
        if (!get(r, name)) return;
        r.state = sub == RDBOPEN ? 1 : 0;
        put(r);
        return;
    case RDBCHANGE:
        if (!get(r, name) || !fields(r, false)) return;
        put(r);
        return;
    default:
        return;
    }
}

void ftish_trf() {
    int sub = ftifkw(opts.posparm[1], trfsubcmds, 3);
    if (sub < 0) {
        ftimsg(81);
        return;
    }
    esr e{};
    if (sub == TRFLIST) {
        uint8_t more = 1;
        while (more) {
            int num = 0;
            if (fti_trf_list(&num, &more, &e) != 0) {
                // No docket at all is an empty list, not a failure.
                if (!(e.status == 30 && e.type == ESINIT && (e.detail & 1))) ftiesmsg(&e);
                return;
            }
            ftidnor(23, num);
        }
        return;
    }
    if (!opts.posparm[2]) {
        ftimsg(80);
        return;
    }
    int num = atoi(opts.posparm[2]);
    if (sub == TRFDEL) {
        if (fti_trf_del(num, &e) != 0) ftiesmsg(&e);
        return;
    }
    dockshow d{};
    if (fti_trf_show(num, &d, &e) != 0) {
        ftiesmsg(&e);
        return;
    }
    char line[DOCKPRTLG];
    dockprt(int(d.onum), d.role, d.host, d.name1, d.path, d.doctype, d.lastno, d.ackno, d.state,
            d.doctype, line);
    fti_dpln(line);
    fti_dpln("");
}
