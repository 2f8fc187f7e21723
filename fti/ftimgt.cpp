// Remote file management of the initiator: create, delete, rename and read
// attributes, each one regime on the association (opened and closed around
// the request in the transfer class, which manages only open files); the
// attribute values into the caller's record and the listing lines of
// attributes and directory entries.
#include "fti/ftimgt.h"
#include "fti/ftimgtx.h"

#include "ftc/ftcshf.h"
#include "fti/fticnf.h"
#include "fti/ftidiag.h"
#include "fti/ftiinit.h"
#include "fti/ftiloop.h"
#include "fti/ftireq.h"
#include "fti/ftiutil.h"
#include "fti/ftiwait.h"
#include "ftm/ftmactx.h"
#include "gen/osibuf.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

// A request runs inside fti_frame, which checks the arguments and holds the signals around the
// work. The work ends the caller's texts, checks them, and hands its requests as steps to
// fti_exchange, which sends them as a group or one by one. Success or failure travels back through
// the esr alone. Attribute values are decoded by fti_sattr and fti_dattr, cut to both slot and
// field, and dline_put sets them out as text; dirform picks the form for directory entries.
uint8_t dirform = 0;

namespace {

constexpr uint8_t defconc[16] = {};
constexpr int TRANSFERCLASS = 0x20;

// Access-password slots of the actions.
constexpr int PW_RATT = 5, PW_CATT = 6, PW_DELETE = 7;

void keep(esr* e, int status, int detail) {
    // The first status wins, so a general code does not cover a more exact one set earlier.
    if (e->type == ESNONE) setstatus(e, status, detail);
}

// Texts of a caller's block end inside their fields, whatever it left.
template <size_t N> void endtext(char (&s)[N]) {
    s[N - 1] = 0;
}

// The common checks: an association, the functional unit, a remote name.
bool checks(esr* e, uint8_t unit, const char* remote) {
    // The association comes first, since the functional units of CID are read next. The unit is a
    // mask on the first funits octet: 0x04 for create, delete and read attributes, 0x02 for
    // rename.
    if (ftistat != FTIUP) return setstatus(e, 5, 0), false;
    if (!(CID->funits[0] & unit)) return setstatus(e, 19, 0), false;
    if (!*remote) return setstatus(e, 8, 0), false;
    return true;
}

void openreq(scid* c, int type, const uint8_t* parms, int plen) {
    xfopnrq(c, 0x80, type, 0, xfr.actid, c->rcmode, parms, plen, defconc);
}

// A counted string (length octet, then its octets) of a value that holds
// `avail` octets at v, copied into a field of `room` octets: cut to the
// field and to the value. The octets of the value it takes.
size_t counted(const uint8_t* v, size_t avail, uint8_t* out, size_t room) {
    out[0] = 0;
    if (avail == 0) return 0;
    // What is copied and what is consumed differ. With v[0] = 30, avail = 254 and room = 20, 19
    // octets are copied and out[0] is 19, yet 31 is returned, so that the next string is found in
    // its place. The field must have room for at least the length octet.
    size_t n = std::min<size_t>({v[0], avail - 1, room - 1});
    out[0] = uint8_t(n);
    std::memcpy(out + 1, v + 1, n);
    return 1 + std::min<size_t>(v[0], avail - 1);
}

// The value octets behind a length octet and three more header octets,
// cut to the field and to the value, NUL-terminated.
void behindhdr(const uint8_t* v, size_t avail, uint8_t* out, size_t room) {
    out[0] = 0;
    if (avail < 4) return;
    // The length is v[0] but the text starts at v + 4: a length of 5 copies v[4] to v[8] and sets
    // out[5] to NUL. Unlike counted, it leaves a C string without a length octet.
    size_t n = std::min<size_t>({v[0], avail - 4, room - 1});
    std::memcpy(out, v + 4, n);
    out[n] = 0;
}

// What one listing line shows.
struct dline {
    int doctype = -1;
    uint8_t perm[2] = {};
    ftidocp dp{};
    const uint8_t* creator = nullptr; // counted string
    uint64_t size = 0;
    const uint8_t* dates[4] = {}; // counted strings
    size_t datelen[4] = {};
    const char* name = nullptr;
};

int dline_put(const dline& d, int form, char* out) {
    char cols[SHFPRTLG];
    shfprt(d.doctype, d.dp.uclass, d.perm, d.dp.maxlen, d.dp.signif, cols);
    int n = snprintf(out, DATTRLG, "%s", cols);
    // snprintf returns the length it wanted, so n can pass the end of the buffer after a cut.
    // Further pieces are then skipped, and the final min brings the result back to what was
    // written. The caller's buffer must hold DATTRLG octets.
    auto add = [&](const char* fmt, auto... a) {
        if (n < int(DATTRLG)) n += snprintf(out + n, DATTRLG - size_t(n), fmt, a...);
    };
    // The length bounds the print because counted adds no NUL. A creator of one octet is not
    // shown. Shorter names are padded to 8, while longer ones are printed whole and push the later
    // columns right.
    if (form >= 1 && d.creator && d.creator[0] > 1)
        add(" %-8.*s", int(d.creator[0]), reinterpret_cast<const char*>(d.creator + 1));
    add(" %8llu ", static_cast<unsigned long long>(d.size));
    char date[17];
    if (form == 1) {
        fti_ddate(d.dates[1], d.datelen[1], date);
        add("%s", date);
    }
    if (d.name && *d.name)
        add(" %.1023s\n", d.name);
    else
        add("%s", "\n");
    if (form == 2) {
        for (int k = 0; k < 4; ++k) {
            fti_ddate(d.dates[k], d.datelen[k], date);
            add(k ? " , %s" : "%s", date);
        }
        add("%s", "\n");
    }
    return std::min(n, int(DATTRLG) - 1);
}

// The date and identity attributes: four counted strings one after the
// other, each into its field.
void fours(const uint8_t* v, size_t avail, uint8_t* fields, size_t room) {
    // The fields lie side by side, room octets apart, so with room 20 the third starts at offset
    // 40. When the value ends early, counted gets 0 octets and leaves the remaining fields empty.
    size_t at = 0;
    for (int k = 0; k < 4; ++k) {
        uint8_t* f = fields + size_t(k) * room;
        at += counted(v + at, avail - std::min(at, avail), f, room);
    }
}

} // namespace

// Returns 0 if the esr still shows ESNONE after the work, otherwise -1; a null esr gives -1 with
// no status. The association's state is stored after the work, which may have brought it down. The
// work must return normally, or sig_restore would not run and the signals would stay held.
int fti_frame(const void* id, bool args, esr* e, const std::function<void()>& work) {
    if (!e) return -1;
    setstatus(e, 0, 0);
    if (!id || !args) {
        setstatus(e, 3, 0);
        return -1;
    }
    fti_errno = 0;
    sig_init();
    work();
    setcnxs(e, ftistat);
    sig_restore();
    return e->type == ESNONE ? 0 : -1;
}

// Grouped, the steps are sent together, and a failure gives grpstatus and leaves the association
// up unless the detail is 1007. Ungrouped, the first failing step aborts the association, later
// steps are not sent, and the step's own status is used if it is not 0. A delete whose select is
// refused thus reports 35 in a group but 66 alone, unless a status was already set. The steps plus
// the group's begin and end must fit into NEXPEV codes.
bool fti_exchange(scid* c, esr* e, int threshold, int grpstatus,
                  std::initializer_list<ftistep> steps) {
    fti_errno = 0;
    if (IGrpflag) {
        int codes[NEXPEV];
        int n = 0;
        codes[n++] = CF_BGR;
        xfbgrrq(c, threshold);
        for (const ftistep& s : steps) {
            s.req();
            codes[n++] = s.code;
        }
        xfegrrq(c);
        codes[n++] = CF_EGR;
        if (fti_mwait(c, codes, n) == n && fti_errno == 0) return true;
        int err = fti_errno;
        keep(e, grpstatus, err);
        if (e->type == ESDIAG && e->detail == 1007) fti_error(c, e, 1, err, 2);
        return false;
    }
    for (const ftistep& s : steps) {
        s.req();
        if (fti_wait(c, s.code) == s.code && fti_errno == 0) continue;
        int err = fti_errno;
        fti_error(c, e, 1, err, 2);
        keep(e, s.status ? s.status : grpstatus, err);
        return false;
    }
    return true;
}

// The position of an entry tells which action the password is for. In slot 5, a 3-octet password
// starts its entry at offset 10, after five empty ones, and the whole is 19 octets long.
bcb* fti_acpass(const ftipwd& p, int slot) {
    std::vector<uint8_t> v;
    for (int k = 0; k < 8; ++k) {
        if (k == slot) {
            v.push_back(p.kind);
            v.push_back(p.len);
            v.insert(v.end(), p.value, p.value + std::min<size_t>(p.len, sizeof p.value));
        } else {
            v.insert(v.end(), {0, 0});
        }
    }
    return ftbufof(v);
}

bcb* fti_crpass(const ftipwd& p) {
    std::vector<uint8_t> v(4, 0);
    v.push_back(p.kind);
    v.push_back(p.len);
    v.insert(v.end(), p.value, p.value + std::min<size_t>(p.len, sizeof p.value));
    return ftbufof(v);
}

// Built in a second buffer because remote is both source and target. No separator is added, so
// curdir must bring its own: "a/" and "b" give "a/b". A result that does not fit returns false and
// leaves remote unchanged.
bool fti_curdir(char* remote, size_t room) {
    std::vector<char> full(room);
    int n = snprintf(full.data(), room, "%s%s", curdir, remote);
    if (n < 0 || size_t(n) >= room) return false;
    std::memcpy(remote, full.data(), size_t(n) + 1);
    return true;
}

// False for a type out of range or without a default file, in which case out is not written. Type
// 9 gives "nbs9" under SHFDIR.
bool fti_defshadow(int type, char* out, size_t room) {
    static constexpr const char* defshadowfile[12] = {"", "ftam1", "ftam2", "ftam3", "",       "",
                                                      "", "",      "",      "nbs9",  "intap1", ""};
    if (type < 0 || type >= 12 || !*defshadowfile[type]) return false;
    int n = snprintf(out, room, "%s/%s", SHFDIR, defshadowfile[type]);
    return n > 0 && size_t(n) < room;
}

int fti_create(void* id, mgtparms* g, int, esr* e) {
    return fti_frame(id, g != nullptr, e, [&] {
        scid* c = CID;
        ftiprmk* k = &g->k;
        endtext(k->account);
        endtext(k->remote);
        endtext(k->shadow);
        if (!checks(e, 0x04, k->remote)) return;
        char src[1024] = {};
        bool have = false;
        if (k->doctype) {
            have = fti_defshadow(k->doctype, src, sizeof src);
        } else if (k->shadow[0]) {
            const char* s = shfname(k->shadow);
            int r = s ? shftst(s) : SHFTOOLONG;
            if (r != 0) return setstatus(e, 25, r);
            snprintf(src, sizeof src, "%s", s);
            have = true;
        }
        // Static because c->docparm still points to it after the call returns.
        static ftidocp dtpdoc;
        int type = k->doctype;
        uint8_t perm[2] = {k->perm[0], k->perm[1]};
        shfrec s{};
        // A readable shadow record decides the type and its parameters, and the permissions if the
        // caller gave none. Otherwise the defaults serve: type 3 without a readable record takes
        // entry 2 of defparmdoc, and type 0 becomes DEFDOCTYP first.
        if (have && shftst(src) == 0 && shfget(src, &s) == 0) {
            type = s.doctype;
            fti_docget(s.dtparm, &dtpdoc);
            if (perm[0] == 0) std::memcpy(perm, s.perm, 2);
        } else {
            if (type == 0) type = DEFDOCTYP;
            dtpdoc = type >= 1 && type <= 11 ? defparmdoc[type - 1] : ftidocp{};
            if (perm[0] == 0) std::memcpy(perm, type == DT_FTAM2 ? defperact1 : defperact, 2);
        }
        c->docparm = &dtpdoc;
        if (f_ckdoctyp(type, OP_CREATE) != 0) return setstatus(e, 40, 0);
        if (c->noid && type == DT_INTAP1) return setstatus(e, 14, 0);
        if (!fti_curdir(k->remote, sizeof k->remote)) return setstatus(e, 29, 0);
        const uint8_t* catt = fti_xcatt(type, perm, uint32_t(k->futsize));
        uint8_t wire[24];
        fti_docput(&dtpdoc, wire);
        bool pw = k->pass.len != 0;
        auto create = [&](uint8_t reqac) {
            // The request runs later, inside fti_exchange, when the parameter reqac no longer
            // exists; hence the capture by value. The variable k outlives both calls and can be
            // taken by reference.
            return [=, &k] {
                xfcrerq(c, uint8_t(k->override), k->remote, catt, nullptr, nullptr, nullptr,
                        nullptr, reqac, pw ? fti_acpass(k->pass, -1) : nullptr,
                        pw ? fti_crpass(k->pass) : nullptr, k->account, wire, defconc);
            };
        };
        if (c->sclass != TRANSFERCLASS) {
            fti_exchange(c, e, 2, 36, {{CF_CRE, 36, create(0)}, {CF_DES, 67, [c] { xfdesrq(c); }}});
            return;
        }
        // In the transfer class the new file is also opened, with the same 0x80 access, so
        // permissions without that bit are turned down before anything is sent.
        if (!(perm[0] & 0x80)) return setstatus(e, 28, 0);
        // Overrides that keep the old file's attributes open it without a
        // contents type.
        bool keepold = k->override == 1 || k->override == 2;
        if (keepold) k->doctype = 0;
        auto open = [&] {
            if (keepold) return openreq(c, 0, nullptr, 0);
            c->doctype = uint8_t(type);
            openreq(c, type, wire, 24);
        };
        if (!fti_exchange(c, e, 2, 36, {{CF_CRE, 36, create(0x80)}, {CF_OPN, 36, open}})) return;
        fti_exchange(c, e, 2, 36,
                     {{CF_CLO, 36, [c] { xfclorq(c); }}, {CF_DES, 67, [c] { xfdesrq(c); }}});
    });
}

// No deselect follows, because the delete itself ends the selection. In the transfer class the
// file is opened and closed first, and the select asks for 0x81, the plain 0x01 plus the 0x80 that
// the open uses.
int fti_delete(void* id, mgtparms* g, int, esr* e) {
    return fti_frame(id, g != nullptr, e, [&] {
        scid* c = CID;
        ftiprmm* m = &g->m;
        endtext(m->account);
        endtext(m->remote);
        if (!checks(e, 0x04, m->remote)) return;
        if (!fti_curdir(m->remote, sizeof m->remote)) return setstatus(e, 29, 0);
        bool pw = m->pass.len != 0;
        auto select = [&](uint8_t reqac) {
            return [=, &m] {
                xfselrq(c, m->remote, reqac, pw ? fti_acpass(m->pass, PW_DELETE) : nullptr,
                        m->account, defconc);
            };
        };
        auto del = [c] { xfdelrq(c); };
        if (c->sclass != TRANSFERCLASS) {
            fti_exchange(c, e, 2, 35, {{CF_SEL, 66, select(0x01)}, {CF_DEL, 35, del}});
            return;
        }
        if (!fti_exchange(c, e, 2, 35, {{CF_SEL, 66, select(0x81)}, {CF_OPN, 35, [c] {
                                                                         openreq(c, 0, nullptr, 0);
                                                                     }}}))
            return;
        fti_exchange(c, e, 2, 35, {{CF_CLO, 35, [c] { xfclorq(c); }}, {CF_DEL, 35, del}});
    });
}

int fti_rename(void* id, mgtparms* g, int, esr* e) {
    return fti_frame(id, g != nullptr, e, [&] {
        scid* c = CID;
        ftiprmm* m = &g->m;
        endtext(m->account);
        endtext(m->remote);
        endtext(m->newname);
        if (!checks(e, 0x02, m->remote)) return;
        // checks looks at one name, so the new one is tested here. Both names then get the current
        // directory, and one that grows too long stops the call before a request is sent.
        if (!m->newname[0]) return setstatus(e, 8, 0);
        if (!fti_curdir(m->remote, sizeof m->remote) || !fti_curdir(m->newname, sizeof m->newname))
            return setstatus(e, 29, 0);
        bool pw = m->pass.len != 0;
        fti_exchange(c, e, 3, 37,
                     {{CF_SEL, 66,
                       [&] {
                           xfselrq(c, m->remote, 0x02, pw ? fti_acpass(m->pass, PW_CATT) : nullptr,
                                   m->account, defconc);
                       }},
                      {CF_CAT, 37, [&] { xfcatrq(c, m->newname); }},
                      {CF_DES, 67, [c] { xfdesrq(c); }}});
    });
}

// The caller's record is filled after the full sequence has succeeded, so a failure leaves it as
// it was. In the transfer class an open and a close are added and the values are decoded into got
// between the two exchanges.
int fti_ratt(void* id, mgtparms* g, int, ras* r, esr* e) {
    return fti_frame(id, g != nullptr && r != nullptr, e, [&] {
        scid* c = CID;
        ftiprmm* m = &g->m;
        endtext(m->account);
        endtext(m->remote);
        if (!checks(e, 0x04, m->remote)) return;
        if (!fti_curdir(m->remote, sizeof m->remote)) return setstatus(e, 29, 0);
        bool pw = m->pass.len != 0;
        bool tc = c->sclass == TRANSFERCLASS;
        auto select = [&] {
            xfselrq(c, m->remote, tc ? 0x84 : 0x04, pw ? fti_acpass(m->pass, PW_RATT) : nullptr,
                    m->account, defconc);
        };
        auto ratt = [&] { xfratrq(c, m->anames); };
        if (!tc) {
            if (!fti_exchange(
                    c, e, 3, 38,
                    {{CF_SEL, 66, select}, {CF_RAT, 38, ratt}, {CF_DES, 67, [c] { xfdesrq(c); }}}))
                return;
        } else {
            if (!fti_exchange(c, e, 3, 38,
                              {{CF_SEL, 66, select},
                               {CF_RAT, 38, ratt},
                               {CF_OPN, 38, [c] { openreq(c, 0, nullptr, 0); }}}))
                return;
            // The values are the select's; the close that follows keeps them.
            ras got;
            fti_sattr(c, &got);
            if (!fti_exchange(c, e, 2, 38, {{CF_CLO, 38, [c] { xfclorq(c); }}, {CF_DES, 67, [c] {
                                                                                    xfdesrq(c);
                                                                                }}}))
                return;
            *r = got;
            return;
        }
        fti_sattr(c, r);
    });
}

// Attribute numbers start at 1, hence attr[n - 1]. The fields are emptied first, so an attribute
// that did not come reads as empty, 0 or, for the type, -1. fti_dcatt must run before the last
// line, which tests the type it finds.
void fti_sattr(scid* c, ras* r) {
    // Each value lies in a slot of TMPLG octets, NUL-terminated after the
    // octets the peer sent: nothing is read past the slot.
    constexpr size_t avail = TMPLG - 1;
    auto v = [&](int n) { return reinterpret_cast<const uint8_t*>(c->attr[n - 1]); };
    r->name[0] = 0;
    r->perm[0] = r->perm[1] = 0;
    r->doctype = -1;
    r->docparm = ftidocp{};
    r->flag = 0;
    for (auto& d : r->dates)
        d[0] = 0;
    for (auto& i : r->ids)
        i[0] = 0;
    r->size = r->cleared = 0;
    r->acctrl[0] = r->legal[0] = 0;
    if (v(1)) snprintf(r->name, sizeof r->name, "%.*s", int(avail - 3), c->attr[0] + 3);
    if (v(2)) fti_dcatt(v(2), avail, &r->doctype, r->perm, &r->size);
    if (v(3)) behindhdr(v(3), avail, r->acctrl, sizeof r->acctrl);
    if (v(7)) behindhdr(v(7), avail, r->legal, sizeof r->legal);
    if (v(4)) fours(v(4), avail, r->dates[0], sizeof r->dates[0]);
    if (v(5)) fours(v(5), avail, r->ids[0], sizeof r->ids[0]);
    if (v(9) && r->doctype != DT_NBS9 && r->doctype != DT_NBS9N) fti_docget(v(9) + 4, &r->docparm);
}

// The line borrows its dates and creator from r and its name from a local copy cut to the field,
// so it is printed before returning.
int fti_dattr2(int form, const ras* r, char* out) {
    dline d;
    d.doctype = r->doctype;
    std::memcpy(d.perm, r->perm, 2);
    d.dp = r->docparm;
    d.creator = r->ids[0];
    d.size = r->size;
    for (int k = 0; k < 4; ++k) {
        d.dates[k] = r->dates[k];
        d.datelen[k] = size_t(r->dates[k][0]) + 1;
    }
    char name[sizeof r->name];
    snprintf(name, sizeof name, "%.*s", int(sizeof r->name - 1), r->name);
    d.name = name;
    return dline_put(d, form, out);
}

// Positions here start at 0, one below the numbers in fti_sattr: the name is 0, dates are 3,
// identities 4 and parameters 8. The decoded ids and dates are declared outside the tests because
// the line points into them until dline_put has run.
int fti_dattr(scid*, char* out) {
    // A received entry's values lie in slots of 255 octets, NUL-terminated.
    constexpr size_t avail = 254;
    auto v = [](int pos) { return reinterpret_cast<const uint8_t*>(dirattr[pos]); };
    dline d;
    if (v(1)) {
        uint64_t size = 0;
        fti_dcatt(v(1), avail, &d.doctype, d.perm, &size);
        d.size = size;
    }
    if (v(8) && d.doctype != DT_NBS9 && d.doctype != DT_NBS9N) fti_docget(v(8) + 4, &d.dp);
    uint8_t ids[4][128], dates[4][20];
    if (v(4)) {
        fours(v(4), avail, ids[0], sizeof ids[0]);
        d.creator = ids[0];
    }
    if (v(3)) {
        fours(v(3), avail, dates[0], sizeof dates[0]);
        for (int k = 0; k < 4; ++k) {
            d.dates[k] = dates[k];
            d.datelen[k] = size_t(dates[k][0]) + 1;
        }
    }
    if (v(0)) d.name = dirattr[0] + 3;
    return dline_put(d, dirform, out);
}
