// The interactive initiator's commands on local data: "rdb" edits and shows
// the remote systems database, "shf" reads and writes shadow attribute
// files, "trf" lists, shows and deletes the transfers that have dockets.
// They print through the message routines.
#include "fti/ftish.h"

#include "ftc/ftcesr.h"
#include "fti/ftifs.h"
#include "fti/ftiinit.h"
#include "fti/ftirdb.h"
#include "fti/ftiutil.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

// Both lists are compared with what ftifkw returns for rdbsubcmds and trfsubcmds, so their order
// has to follow the order of those tables.
enum { RDBADD, RDBDEL, RDBLIST, RDBSHOW, RDBOPEN, RDBCLOSE, RDBCHANGE };
enum { TRFSHOW, TRFDEL, TRFLIST };

// Each bound counts the characters behind the leading form letter; the hex bounds are twice the
// character bounds.
constexpr size_t HEXSEL = 66, CHARSEL = 33; // a selector's text forms
constexpr size_t HEXNADD = 82, CHARNADD = 41;
constexpr size_t AETMAX = 35;

// A selector or address in its text form into its field: the form's own
// bound first, then the field's.
bool textform(const char* t, size_t hexmax, size_t charmax, uint8_t* out, int32_t* len,
              size_t room) {
    // The length is stored only on success. A text that begins with neither h nor c meets no bound
    // here and is left to strhex, which gets the field's size as its limit.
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
    // The database commands borrow the option letters: -p, -s and -t carry the three selectors
    // here. Each row has its own message number, and the first bad row in this order is the one
    // reported.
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
    // An option that was not given leaves its field alone, which is how a change keeps the stored
    // selector. An option given without a value arrives as an empty string and is refused by
    // textform.
    for (const Sel& s : sels)
        if (s.text && !textform(s.text, HEXSEL, CHARSEL, s.out, s.len, s.room)) {
            ftimsg(s.status);
            return false;
        }
    // Only an add insists on the address; a change without -n keeps the one already in the record.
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
        // A value that starts with # empties the title: the length becomes 0 and the field is all
        // zeros.
        const char* a = opts.accnt[0] == '#' ? "" : opts.accnt;
        size_t n = strlen(a);
        if (n > AETMAX) {
            ftimsg(49);
            return false;
        }
        // Clearing first keeps the tail of a longer old title from staying behind a shorter new
        // one.
        std::memset(r.aet, 0, sizeof r.aet);
        std::memcpy(r.aet, a, n);
        r.aetlen = int32_t(n);
    }
    // Only the low octet is kept, so -z 300 stores 44.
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

// The name is copied with its terminator and no length test of its own; ftish_rdb has bounded it
// before. A failure is already printed here, so callers just return.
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
    // The list is handled before the name is looked at because it needs none.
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
    // Names of nine characters pass for delete, show, open and close, but add and change take at
    // most eight.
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
        // A new system starts in state 1 unless the value of -h begins with a small c.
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
        // The whole record is read first and written back, so that only its state differs.
        if (!get(r, name)) return;
        r.state = sub == RDBOPEN ? 1 : 0;
        put(r);
        return;
    case RDBCHANGE:
        // The stored record must be loaded before the options are laid over it; the other order
        // would wipe them out.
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
        // fti_trf_list hands out one number a call and keeps its place in between, so the loop
        // runs until more is cleared.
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
    // Text that does not start with a number becomes transfer 0.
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
    // dockprt writes up to DOCKPRTLG octets, so the buffer must have that size.
    char line[DOCKPRTLG];
    dockprt(int(d.onum), d.role, d.host, d.name1, d.path, d.doctype, d.lastno, d.ackno, d.state,
            d.doctype, line);
    fti_dpln(line);
    fti_dpln("");
}

// A letter's place in order picks its bit, from 0x80 for r down to 0x01 for d: "rp" gives 0x80 |
// 0x20 = 0xa0. Repeated letters are harmless, capitals are refused, and an empty string succeeds
// with no rights. The second octet stays 0.
int ftish_perm(const char* letters, uint8_t perm[2]) {
    static constexpr char order[] = "ripxetcd";
    perm[0] = perm[1] = 0;
    size_t n = strlen(letters);
    if (n > 8) return 0;
    for (size_t k = 0; k < n; ++k) {
        const char* at = strchr(order, letters[k]);
        if (!letters[k] || !at) return 0;
        perm[0] |= uint8_t(0x80 >> (at - order));
    }
    return 1;
}

namespace {

// The shadow record's line, as a listing shows the attribute columns.
void shfshow(const char* path) {
    shfrec r{};
    esr e{};
    if (fti_shfget(path, &r, &e) != 0) {
        ftiesmsg(&e);
        return;
    }
    ftidocp d{};
    // The parameters lie in the record as a plain image of ftidocp, the same image ftish_shf
    // copies in.
    std::memcpy(&d, r.dtparm, sizeof d);
    char out[SHFPRTLG];
    shfprt(r.doctype, d.uclass, r.perm, d.maxlen, d.signif, out);
    fti_dpln(out);
    fti_dpln("");
}

bool goodclass(int u) {
    for (int k : {19, 20, 21, 22, 25, 26, 27})
        if (u == k) return true;
    return false;
}

} // namespace

void ftish_shf() {
    const char* path = opts.posparm[1];
    if (!path || !path[0]) {
        ftimsg(7);
        return;
    }
    auto seen = [](char l) { return opts.seen[l - 'a'] != 0; };
    // Without any of these four options the command only reads; -u alone, for instance, still just
    // shows the record.
    if (!seen('d') && !seen('t') && !seen('m') && !seen('z')) {
        shfshow(path);
        return;
    }
    int type = opts.doctyp;
    if (!type) {
        ftimsg(39);
        return;
    }
    // Types 2 and 10 also need their bits in dt_val, 1 and 4.
    if ((type != 1 && type != 2 && type != 3 && type != 10) || (type == 2 && !(dt_val & 1)) ||
        (type == 10 && !(dt_val & 4))) {
        ftimsg(40);
        return;
    }
    shfrec r{};
    r.doctype = type;
    if (opts.perm) {
        if (!ftish_perm(opts.perm, r.perm)) {
            ftimsg(27);
            return;
        }
    } else {
        std::memcpy(r.perm, type == 2 ? defperact1 : defperact, 2);
    }
    ftidocp d{};
    if (type == 1 || type == 2) {
        d.uclass = uint16_t(opts.uopt ? opts.uclass : 25);
        // The test uses the full int, not the narrowed field: 65561 would shrink to 25 and pass.
        if (!goodclass(opts.uopt ? opts.uclass : 25)) {
            ftimsg(56);
            return;
        }
    } else {
        d.uclass = type == 3 ? 4 : 0;
    }
    d.maxlen = opts.zopt ? opts.fsize : defparmdoc[type - 1].maxlen;
    if (!opts.topt || !opts.topt[0]) {
        ftimsg(58);
        return;
    }
    char l = char(tolower(uint8_t(opts.topt[0])));
    if (l == 'v') {
        d.signif = 0;
    } else if (l == 'f') {
        d.signif = 1;
        // Fixed length needs a real length, so 0 is replaced by 134 for types 1 and 2 and by 512
        // for types 3 and 10.
        if (d.maxlen == 0) d.maxlen = type == 1 || type == 2 ? 134 : 512;
    } else if (l == 'n' && type != 10) {
        d.signif = 2;
    } else {
        fticmsg(34, opts.topt[0]);
        return;
    }
    std::memcpy(r.dtparm, &d, sizeof d);
    esr e{};
    if (fti_shfput(path, &r, &e) != 0) {
        ftiesmsg(&e);
        return;
    }
    ftinor(6);
    // The record is read back, so the line shows what was stored.
    shfshow(path);
}
