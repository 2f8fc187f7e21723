// The runtime's own command set, the line executor, the hook through which
// units add command tables, and the operator macros.
#include "gen/osicmd.h"
#include "gen/osiker.h"
#include "gen/osiodb.h"
#include "gen/osirep.h"

#include <cstddef>
#include <cstring>

namespace {

// A counted value or null when it was not given.
const uint8_t* given(const uint8_t* v) {
    // A count octet of 0xFF marks an optional value that was omitted. An empty value has count 0
    // and is passed on, so the two stay distinct.
    return v[0] == 0xFF ? nullptr : v;
}

// Value buffers; parameters that several commands share use the same one.
int32_t v_sap, v_map, v_ent, v_hent, v_lent, v_serv, v_hiam, v_liam, v_ctx, v_cnx, v_cntr;
int32_t v_bq, v_des, v_deq, v_nint, v_pos, v_lde, v_lce, v_hde, v_hce;
int32_t v_from, v_to, v_len, v_reset, v_parm, v_pval, v_fgrp, v_flag;
int32_t v_off, v_want, v_fhent, v_flent, v_fserv, v_fmap, v_fbuild;
int32_t v_lsap, v_hichn, v_lochn, v_qos;
// A variable C or Z value needs a count octet, its longest text and one octet more; a variable H
// value needs only the count and the octets. Where minimum and maximum are equal (v_sub, v_show,
// v_priv4) the routines read the value from the first octet, with no count. The selector buffers
// use SUFMAXD, the longer limit, so that they fit either build.
uint8_t v_suf[2 + SUFMAXD], v_nat[2 + 5], v_priv[1 + 4], v_feat[1 + 4], v_pref[2 + 50];
uint8_t v_priv4[4], v_title[2 + 40], v_sub[2], v_show[2], v_fsuf[2 + 32], v_rem[2 + SUFMAXD];
uint8_t v_opt1[2 + 50], v_opt2[2 + 50], v_mname[2 + MACNAMEL], v_mbody[2 + MACBODYL];

// ---------------------------------------------------------------------------
// Macros

char macval[NMACRO][2 + MACPARML];
// The macros share these descriptors and their buffers: a macro with three marks takes the first
// three. The values last only until the next macro is parsed, so m_exec must copy them out at
// once.
cafparm macparm[NMACRO] = {
    pstr('C', "P1", 1, MACPARML, reinterpret_cast<uint8_t*>(macval[0])),
    pstr('C', "P2", 1, MACPARML, reinterpret_cast<uint8_t*>(macval[1])),
    pstr('C', "P3", 1, MACPARML, reinterpret_cast<uint8_t*>(macval[2])),
    pstr('C', "P4", 1, MACPARML, reinterpret_cast<uint8_t*>(macval[3])),
    pstr('C', "P5", 1, MACPARML, reinterpret_cast<uint8_t*>(macval[4])),
    pstr('C', "P6", 1, MACPARML, reinterpret_cast<uint8_t*>(macval[5])),
    pstr('C', "P7", 1, MACPARML, reinterpret_cast<uint8_t*>(macval[6])),
    pstr('C', "P8", 1, MACPARML, reinterpret_cast<uint8_t*>(macval[7])),
    pstr('C', "P9", 1, MACPARML, reinterpret_cast<uint8_t*>(macval[8])),
    pstr('C', "P10", 1, MACPARML, reinterpret_cast<uint8_t*>(macval[9])),
};

// m_exec writes the expansion here and osicommand reads it as its next line; the extra octet is
// for the terminator.
char macexp[MACEXPL + 1];
bool macpend;                     // an expansion waits to be run
cafcmd* curcmd;                   // the entry whose routine runs
cafparm k_dollar = pkey(nullptr); // its sub-table is the list of macros

constexpr int MACANS = 43;
constexpr int IDELETED = 512 + 8;
constexpr int INOMAC = 512 + 9;
constexpr int IBODY = 512 + 10;
constexpr int IOVFL = 512 + 11;
constexpr int IMNAME = 512 + 12;

void macanswer(int item, const char* name) {
    osibhdr(BMRKERNEL, BMRKERNEL, 0, MACANS);
    osibcstr(item, name);
    osibflush(0);
}

void macshow(const macslot* s) {
    osibhdr(BMRKERNEL, BMRKERNEL, 0, MACANS);
    osibcstr(IMNAME, s->name);
    osibcstr(IBODY, s->body);
    osibflush(0);
}

// A macro is found by its whole name, or else (to show or delete it) by an
// abbreviation of it, the most recent first. A longer name never matches a
// shorter one, and a definition only ever takes its own name: "m10" is not
// "m1", and defining "ab" beside "abc" makes a second macro.
macslot* maclook(const char* name, bool abbrev) {
    size_t nl = std::strlen(name);
    macslot* first = nullptr;
    for (auto* e = static_cast<cafcmd*>(k_dollar.value); e; e = e->next) {
        // The list links the cmd members. The cast back to the slot is valid only while cmd is the
        // first member of macslot.
        auto* s = reinterpret_cast<macslot*>(e);
        // A whole name wins even after an abbreviation has matched: with "abc" ahead of "ab" in
        // the list, "ab" still finds "ab".
        if (std::strcmp(name, s->name) == 0) return s;
        if (abbrev && !first && std::strncmp(name, s->name, nl) == 0) first = s;
    }
    return first;
}

// Skips the count octet. The string calls on the result rely on the null octet that ends the text.
const char* mname() {
    return reinterpret_cast<const char*>(v_mname + 1);
}

void m_display() {
    const macslot* s = maclook(mname(), true);
    if (s)
        macshow(s);
    else
        macanswer(INOMAC, mname());
}

void m_delete() {
    macslot* s = maclook(mname(), true);
    if (!s) {
        macanswer(INOMAC, mname());
        return;
    }
    // The head has no predecessor, so it is unlinked through k_dollar; another entry is unlinked
    // through the one before it.
    if (k_dollar.value == &s->cmd) {
        k_dollar.value = s->cmd.next;
    } else {
        for (auto* e = static_cast<cafcmd*>(k_dollar.value); e; e = e->next) {
            if (e->next == &s->cmd) {
                e->next = s->cmd.next;
                break;
            }
        }
    }
    // A null routine is what marks a slot as free for m_define. The name is left in place, which
    // lets the answer below still print it.
    s->cmd.routine = nullptr;
    s->cmd.next = nullptr;
    macanswer(IDELETED, s->name);
}

void m_define() {
    const char* body = reinterpret_cast<const char*>(v_mbody + 1);
    int marks = 0;
    for (const char* p = body; *p; p++)
        marks += *p == '$';
    // Only ten shared parameters exist, and the expansion area holds ten
    // values: a body with more marks could never be run as written.
    if (marks > NMACRO) {
        macanswer(IOVFL, mname());
        return;
    }
    // Only the whole name counts here. When it is found, the slot keeps its place in the list and
    // just its body and parameters are replaced.
    macslot* s = maclook(mname(), false);
    if (!s) {
        for (auto& m : macros) {
            if (!m.cmd.routine) {
                s = &m;
                break;
            }
        }
        if (!s) {
            macanswer(IOVFL, mname());
            return;
        }
        // Clears what a deleted macro left in the entry, its flags and parameters included, before
        // the slot is used again.
        s->cmd = {};
        s->cmd.routine = m_exec;
        // New macros go to the head of the list, which is what makes maclook prefer the most
        // recent abbreviation match.
        s->cmd.next = static_cast<cafcmd*>(k_dollar.value);
        k_dollar.value = &s->cmd;
        std::strcpy(s->name, mname());
        // The entry points at the name inside its own slot, so the slot must not be moved or
        // copied while it is linked.
        s->cmd.name = s->name;
    }
    std::strcpy(s->body, body);
    // One parameter for each mark: the body "Show Sap* $ $" gets P1 and P2, and the rest are null.
    // The null entries must be written as well, since a redefinition may have fewer marks than
    // before.
    for (int i = 0; i < CAFNPARM; i++)
        s->cmd.parm[i] = i < marks ? &macparm[i] : nullptr;
    macshow(s);
}

// ---------------------------------------------------------------------------
// Thin routines over the administration and configuration entry points

void r_dbgon() {
    osiadm(99, 'd', 'y', 0);
}
void r_dbgoff() {
    osiadm(99, 'd', 'n', 0);
}
void r_dbgmode() {
    osiadm(99, 'm', v_sub[0], v_len);
}
void r_vsapon() {
    // The letter's case carries the direction: S, T, E and F switch on, and s, t, e and f in the
    // matching routine switch off.
    osiadm(99, 'v', 'S', v_sap);
}
void r_vsapoff() {
    osiadm(99, 'v', 's', v_sap);
}
void r_vsaptron() {
    osiadm(99, 'v', 'T', v_sap);
}
void r_vsaptroff() {
    osiadm(99, 'v', 't', v_sap);
}
void r_venton() {
    osiadm(v_ent, 'v', 'E', 0);
}
void r_ventoff() {
    osiadm(v_ent, 'v', 'e', 0);
}
void r_ventforce() {
    osiadm(v_ent, 'v', 'f', 0);
}
void r_venttron() {
    osiadm(v_ent, 'v', 'T', v_cnx);
}
void r_venttroff() {
    osiadm(v_ent, 'v', 't', v_cnx);
}
void r_ventcnx() {
    osiadm(v_ent, 'v', 'c', v_cnx);
}
void r_ventparm() {
    // The number travels as one character counted from '0', so it runs on past '9': parameter 10
    // is sent as ':' and 31 as 'O'. The flag groups below are coded the same way.
    osiadm(v_ent, 'p', '0' + v_parm, v_pval);
}
void r_ventflon() {
    osiadm(v_ent, 'F', '0' + v_fgrp, v_flag);
}
void r_ventfloff() {
    osiadm(v_ent, 'f', '0' + v_fgrp, v_flag);
}

void r_dsap() {
    // The selector is a required parameter and is passed as it is, because ostsap reads its count
    // without a null test. The optional strings become null when omitted, which ostsap takes as
    // "keep the old value".
    ostsap(v_sap, v_map, v_suf, v_hent, v_lent, v_serv, given(v_nat), given(v_priv), v_hiam, v_liam,
           given(v_feat));
}
void r_dent() {
    ostent(v_ent, v_ctx, v_cnx, v_cntr);
}
void r_dpool() {
    ostpol(v_bq, v_des, v_deq);
}
void r_dint() {
    ostint(v_nint);
}
void r_dpref() {
    ostpre(v_pref);
}
void r_dsuf() {
    ostsfpr(v_sap, v_suf, nullptr);
}
void r_dpriv() {
    // Four octets are both minimum and maximum here, so the buffer holds the bare value that
    // ostsfpr expects.
    ostsfpr(v_sap, nullptr, v_priv4);
}
void r_dalias() {
    ostali(v_sap, v_suf, v_pos);
}
void r_dtitle() {
    ostltit(v_ent, v_title);
}
void r_dthh() {
    ostthh(v_lde, v_lce, v_hde, v_hce);
}

void r_ssap() {
    oadshs(0, v_from, v_to);
}
void r_saddr() {
    osiprad(v_sap);
}
void r_sbuf() {
    osiadm(99, 's', 'r', 0);
}
void r_sthh() {
    oshthh();
}
void r_sused() {
    osiadm(99, 's', 'b', v_ent);
}
void r_sentall() {
    osiadm(v_ent, 's', 'e', v_reset);
}
void r_sentcnx() {
    osiadm(v_ent, 's', 'h', v_cnx);
}
void r_sentctx() {
    osiadm(v_ent, 's', 'x', v_ctx);
}

void r_fsap() {
    osfsap(v_show[0], v_off, v_want, given(v_fsuf), v_fhent, v_flent, v_fserv, v_fmap, v_fbuild);
}
void r_fctx() {
    osfctx(v_ent, v_show[0], v_off, v_want, given(v_rem), v_lsap, v_hichn, v_lochn, v_qos,
           given(v_opt1), given(v_opt2));
}

void r_start() {
    osiinit(nullptr);
}

// ---------------------------------------------------------------------------
// Parameter descriptors

cafparm p_sap = pint("Sap #", 0, 1023, &v_sap);
cafparm p_ent = pint("Ent #", 0, 99, &v_ent);
cafparm p_cnx = pint("Cnx #", 0, 4096, &v_cnx);
cafparm p_ctx = pint("Ctx #", 0, 4096, &v_ctx);
cafparm p_dsub = pstr('C', "Subchain(y/n)", 1, 1, v_sub);
cafparm p_dlen = pint("Buf Length (128*n)", 0, 128, &v_len);
cafparm p_parm = pint("Parm #", 0, 31, &v_parm);
cafparm p_pval = pint("Parm val", 0, 255, &v_pval);
cafparm p_fgrp = pint("Flag group #", 0, 15, &v_fgrp);
cafparm p_flag = pint("Flag #", 0, 8, &v_flag);

cafparm p_map = pint("Map to", -1, 1023, &v_map);
// The selector parameters take this build's length (ostsufmax, a constant
// of the build's own unit, set before any table is read).
cafparm p_suf = pstr('Z', "Suf", 0, ostsufmax, v_suf);
cafparm p_hent = pint("H_Ent #", 0, 98, &v_hent);
cafparm p_lent = pint("L_Ent #", 0, 98, &v_lent);
cafparm p_serv = pint("Serv Id", 0, 255, &v_serv);
cafparm p_nat = pstr('C', "Nature", 0, 5, v_nat, CAFOPT);
cafparm p_priv = pstr('H', "Private", 0, 4, v_priv, CAFOPT);
// The default is one below the minimum, here -1, a value that cannot be typed. ostsap takes it as
// "not given" and leaves the field alone.
cafparm p_hiam = pint("HI_AM", 0, 255, &v_hiam, CAFOPT, DEFMINM1);
cafparm p_liam = pint("LI_AM", 0, 255, &v_liam, CAFOPT, DEFMINM1);
cafparm p_feat = pstr('H', "Features", 0, 4, v_feat, CAFOPT);
cafparm p_ectx = pint("Ctx #", 0, 4096, &v_ctx);
cafparm p_ecnx = pint("Cnx #", 0, 4096, &v_cnx);
// Omitted, this gives -1, and ostent then sets as many counter blocks as there are contexts.
cafparm p_cntr = pint("Cntr #", 0, 1024, &v_cntr, CAFOPT, DEFMINM1);
cafparm p_bq = pint("Buf Alloc Qtm", 4, 4096, &v_bq);
cafparm p_des = pint("Data Elem Size", 8, 4096, &v_des);
cafparm p_deq = pint("Data Elem Alloc Qtm", 4, 4096, &v_deq);
cafparm p_nint = pint("# of intcb Qtm", 1, 4096, &v_nint);
cafparm p_pref = pstr('C', "Pref", 1, 50, v_pref);
cafparm p_priv4 = pstr('H', "Value", 4, 4, v_priv4);
cafparm p_pos = pint("Position", 1, 256, &v_pos, CAFOPT, DEFMIN);
cafparm p_title = pstr('Z', "Value", 0, 40, v_title);
// The defaults of these four must stay 0 for the low values and 1 for the high ones, because
// ostthh tests for exactly these numbers to see what was omitted.
cafparm p_lde = pint("Low_DE/100", 1, 50, &v_lde, CAFOPT, DEFMINM1);
cafparm p_lce = pint("Low_Buf/100", 1, 50, &v_lce, CAFOPT, DEFMINM1);
cafparm p_hde = pint("High_DE/100", 2, 250, &v_hde, CAFOPT, DEFMINM1);
cafparm p_hce = pint("High_Buf/100", 2, 250, &v_hce, CAFOPT, DEFMINM1);

cafparm p_from = pint("From Sap #", 0, 1023, &v_from, CAFOPT, DEFMIN);
cafparm p_to = pint("To Sap #", 0, 1023, &v_to, CAFOPT, DEFMAX);
cafparm p_reset = pint("Reset_stats(0=no/1=yes)", 0, 1, &v_reset, CAFOPT, DEFMIN);

cafparm p_fshow = pstr('C', "Show(Y/y/n)", 1, 1, v_show, CAFOPT | CAFFIX, 'n');
cafparm p_cshow = pstr('C', "Show(y/n)", 1, 1, v_show, CAFOPT | CAFFIX, 'n');
cafparm p_off = pint("Offset", 0, 999, &v_off, CAFOPT, DEFMIN);
cafparm p_want = pint("Nb_asked", 0, 999, &v_want, CAFOPT, DEFMAX);
cafparm p_fsuf = pstr('Z', "Suf", 0, 32, v_fsuf, CAFOPT);
cafparm p_fhent = pint("H_Ent", 1, 80, &v_fhent, CAFOPT, DEFMINM1);
// 0 is a valid entry for this parameter, so the value for "omitted" lies above the range instead:
// 80, one past the maximum.
cafparm p_flent = pint("L_Ent", 0, 79, &v_flent, CAFOPT, DEFMAXP1);
cafparm p_fserv = pint("Serv", 1, 255, &v_fserv, CAFOPT, DEFMINM1);
cafparm p_fmap = pint("Map", -1, 1023, &v_fmap, CAFOPT, DEFMINM1);
cafparm p_fbuild = pint("Build", 0, 1023, &v_fbuild, CAFOPT, DEFMINM1);
cafparm p_rem = pstr('Z', "Rem_Add", 0, ostsufmax, v_rem, CAFOPT);
cafparm p_lsap = pint("Loc_Sap", 0, 1023, &v_lsap, CAFOPT, DEFMINM1);
cafparm p_hichn = pint("Hi_chn", 0, 99, &v_hichn, CAFOPT, DEFMIN);
cafparm p_lochn = pint("Lo_chn", 0, 99, &v_lochn, CAFOPT, DEFMIN);
cafparm p_qos = pint("Qos", -1, 32767, &v_qos, CAFOPT, DEFMIN);
cafparm p_opt1 = pstr('Z', "Opt1", 0, 50, v_opt1, CAFOPT);
cafparm p_opt2 = pstr('Z', "Opt2", 0, 50, v_opt2, CAFOPT);

cafparm p_mname = pstr('C', "Name", 1, MACNAMEL, v_mname);
cafparm p_mbody = pstr('C', "Body", 1, MACBODYL, v_mbody);

// ---------------------------------------------------------------------------
// Tables (each written from its last entry to its first)

cafcmd c_dbgmode = {"Mode", r_dbgmode, nullptr, {&p_dsub, &p_dlen}, 0};
cafcmd c_dbgoff = {"Off", r_dbgoff, &c_dbgmode, {}, 0};
cafcmd c_dbgon = {"On", r_dbgon, &c_dbgoff, {}, 0};
cafparm k_debug = pkey(&c_dbgon);

cafcmd c_vsaptroff = {"Off", r_vsaptroff, nullptr, {}, 0};
cafcmd c_vsaptron = {"On", r_vsaptron, &c_vsaptroff, {}, 0};
cafparm k_vsaptr = pkey(&c_vsaptron);
// A null routine means that the word only leads on to the sub-table held by its last parameter.
cafcmd c_vsaptr = {"Trace", nullptr, nullptr, {&k_vsaptr}, 0};
cafcmd c_vsapoff = {"Off", r_vsapoff, &c_vsaptr, {}, 0};
cafcmd c_vsapon = {"On", r_vsapon, &c_vsapoff, {}, 0};
cafparm k_vsap = pkey(&c_vsapon);

cafcmd c_vflagoff = {"Off", r_ventfloff, nullptr, {}, 0};
cafcmd c_vflagon = {"On", r_ventflon, &c_vflagoff, {}, 0};
cafparm k_vflag = pkey(&c_vflagon);
cafcmd c_venttroff = {"Off", r_venttroff, nullptr, {}, 0};
cafcmd c_venttron = {"On", r_venttron, &c_venttroff, {}, 0};
cafparm k_venttr = pkey(&c_venttron);
// Parameters ahead of the sub-table are stored before the last word picks the routine. "Vary
// Entity 3 Flag 2 5 On" sets v_ent to 3, v_fgrp to 2 and v_flag to 5, and r_ventflon then calls
// osiadm(3, 'F', '2', 5).
cafcmd c_ventflag = {"Flag", nullptr, nullptr, {&p_fgrp, &p_flag, &k_vflag}, 0};
cafcmd c_ventparm = {"Parm", r_ventparm, &c_ventflag, {&p_parm, &p_pval}, 0};
cafcmd c_ventcnx = {"Cnx", r_ventcnx, &c_ventparm, {&p_cnx}, 0};
cafcmd c_venttr = {"Trace", nullptr, &c_ventcnx, {&p_cnx, &k_venttr}, 0};
cafcmd c_ventforce = {"Force", r_ventforce, &c_venttr, {}, 0};
cafcmd c_ventoff = {"Off", r_ventoff, &c_ventforce, {}, 0};
cafcmd c_venton = {"On", r_venton, &c_ventoff, {}, 0};
cafparm k_vent = pkey(&c_venton);

cafcmd c_vent = {"Entity", nullptr, nullptr, {&p_ent, &k_vent}, 0};
cafcmd c_vsap = {"Sap", nullptr, &c_vent, {&p_sap, &k_vsap}, 0};
cafparm k_vary = pkey(&c_vsap);

cafcmd c_kmoff = {"Off", ostkmof, nullptr, {}, 0};
cafcmd c_kmon = {"On", ostkmon, &c_kmoff, {}, 0};
cafparm k_kmode = pkey(&c_kmon);
cafcmd c_keyword = {"Keyword", nullptr, nullptr, {&k_kmode}, 0};
cafparm k_mode = pkey(&c_keyword);

cafcmd c_dmode = {"Mode", nullptr, nullptr, {&k_mode}, 0};
cafcmd c_dthh = {"Thresholds", r_dthh, &c_dmode, {&p_lde, &p_lce, &p_hde, &p_hce}, 0};
// osiaddefine inserts tables between this entry and Thresholds, and osicmdreset restores this very
// link. Whoever reorders the table must change both.
cafcmd c_dtitle = {"Lecb_Title", r_dtitle, &c_dthh, {&p_ent, &p_title}, 0};
cafcmd c_dalias = {"Alias", r_dalias, &c_dtitle, {&p_sap, &p_suf, &p_pos}, 0};
cafcmd c_dpriv = {"Private", r_dpriv, &c_dalias, {&p_sap, &p_priv4}, 0};
cafcmd c_dsuf = {"Suffix", r_dsuf, &c_dpriv, {&p_sap, &p_suf}, 0};
cafcmd c_dpref = {"Prefix", r_dpref, &c_dsuf, {&p_pref}, 0};
cafcmd c_dint = {"Interactions", r_dint, &c_dpref, {&p_nint}, 0};
cafcmd c_dpool = {"Pool", r_dpool, &c_dint, {&p_bq, &p_des, &p_deq}, 0};
cafcmd c_dent = {"Entity", r_dent, &c_dpool, {&p_ent, &p_ectx, &p_ecnx, &p_cntr}, 0};
cafcmd c_dsap = {
    "Sap",
    r_dsap,
    &c_dent,
    {&p_sap, &p_map, &p_suf, &p_hent, &p_lent, &p_serv, &p_nat, &p_priv, &p_hiam, &p_liam, &p_feat},
    0};
cafparm k_define = pkey(&c_dsap);

cafcmd c_sentctx = {"Ctx", r_sentctx, nullptr, {&p_ctx}, 0};
cafcmd c_sentcnx = {"Cnx", r_sentcnx, &c_sentctx, {&p_cnx}, 0};
cafcmd c_sentall = {"All", r_sentall, &c_sentcnx, {&p_reset}, 0};
cafparm k_sent = pkey(&c_sentall);
cafcmd c_sent = {"Entity", nullptr, nullptr, {&p_ent, &k_sent}, 0};
cafcmd c_sused = {"Used_Buf", r_sused, &c_sent, {&p_ent}, 0};
cafcmd c_sthh = {"Thresholds", r_sthh, &c_sused, {}, 0};
cafcmd c_sbuf = {"Buffer", r_sbuf, &c_sthh, {}, 0};
cafcmd c_saddr = {"Address", r_saddr, &c_sbuf, {&p_sap}, 0};
cafcmd c_ssap = {"Sap*", r_ssap, &c_saddr, {&p_from, &p_to}, 0};
cafparm k_show = pkey(&c_ssap);

cafcmd c_fctx = {"Ctx",
                 r_fctx,
                 nullptr,
                 {&p_ent, &p_cshow, &p_off, &p_want, &p_rem, &p_lsap, &p_hichn, &p_lochn, &p_qos,
                  &p_opt1, &p_opt2},
                 0};
cafcmd c_fsap = {
    "Sap",
    r_fsap,
    &c_fctx,
    {&p_fshow, &p_off, &p_want, &p_fsuf, &p_fhent, &p_flent, &p_fserv, &p_fmap, &p_fbuild},
    0};
cafparm k_find = pkey(&c_fsap);

cafcmd c_mdefine = {"Define", m_define, nullptr, {&p_mname, &p_mbody}, 0};
cafcmd c_mdelete = {"Delete", m_delete, &c_mdefine, {&p_mname}, 0};
cafcmd c_mdisplay = {"Display", m_display, &c_mdelete, {&p_mname}, 0};
cafparm k_macro = pkey(&c_mdisplay);

cafparm k_odb = pkey(&odbcmds);

// This must stay the last entry of the main table: osicommand and osihidecmd hang the caller's
// extra table on its next pointer for the length of a call.
cafcmd c_start = {"Start", r_start, nullptr, {}, 0};
cafcmd c_macro = {"Macro", nullptr, &c_start, {&k_macro}, 0};
cafcmd c_dollar = {"$", nullptr, &c_macro, {&k_dollar}, 0};
cafcmd c_odb = {"Odb", nullptr, &c_dollar, {&k_odb}, 0};
cafcmd c_find = {"Find", nullptr, &c_odb, {&k_find}, 0};
cafcmd c_show = {"Show", nullptr, &c_find, {&k_show}, 0};
cafcmd c_define = {"Define", nullptr, &c_show, {&k_define}, 0};
cafcmd c_vary = {"Vary", nullptr, &c_define, {&k_vary}, 0};
// The head of the main table, where parsing starts. osiadcom inserts tables between it and Vary,
// so their entries come before the other built-in ones.
cafcmd c_debug = {"Debug", nullptr, &c_vary, {&k_debug}, 0};

constexpr int KEYMODE = 79;
constexpr int IKMON = 256 + 49;
constexpr int IKMOF = 256 + 50;

void runentry(cafcmd* e) {
    // A routine may call osicommand, which runs another entry. Restoring the outer one keeps
    // curcmd right for the rest of that routine.
    cafcmd* outer = curcmd;
    curcmd = e;
    if (e->routine) e->routine();
    curcmd = outer;
}

} // namespace

macslot macros[NMACRO];

void m_exec() {
    // curcmd is the cmd member at the head of a macro slot, so this routine may run only through
    // runentry and only for a macro's entry.
    const macslot* s = reinterpret_cast<const macslot*>(curcmd);
    int k = 0, n = 0;
    // Each mark takes the next value in order: "Show Sap* $ $" with the values 3 and 7 becomes
    // "Show Sap* 3 7". Both loops stop at MACEXPL, which leaves room for the terminator; a longer
    // expansion is cut there.
    for (const char* p = s->body; *p && k < MACEXPL; p++) {
        if (*p != '$') {
            macexp[k++] = *p;
            continue;
        }
        if (n < NMACRO) {
            const char* v = macval[n++];
            // The count is read as unsigned, since a plain char may be signed and would turn a
            // count above 127 negative.
            int l = static_cast<uint8_t>(v[0]);
            for (int i = 0; i < l && k < MACEXPL; i++)
                macexp[k++] = v[1 + i];
        }
    }
    macexp[k] = 0;
    // The line is only prepared here. osicommand parses and runs it after this routine has
    // returned.
    macpend = true;
}

static_assert(offsetof(macslot, cmd) == 0, "a macro's entry heads its slot");

void ostkmon() {
    // The mode lives in the shared control block, which osicommand does not reset, so it holds for
    // later lines until Off or osicmdreset clears it.
    control.mode |= CAFKEYMODE;
    osibhdr(BMRKERNEL, BMRKERNEL, 0, KEYMODE);
    osibint(IKMON, 1);
    osibflush(0);
}

void ostkmof() {
    control.mode &= ~CAFKEYMODE;
    osibhdr(BMRKERNEL, BMRKERNEL, 0, KEYMODE);
    osibint(IKMOF, 0);
    osibflush(0);
}

// Returns 1 when the line, and each expansion that came of it, was parsed and run, else 0. The
// token and reply buffers must both hold bufl octets. With onlyextra set, the built-in table is
// left out and only extra is searched.
int osicommand(char* line, int length, char* reply, char* token, cafcmd* extra, int onlyextra,
               int bufl) {
    cafctl* c = &control;
    cafcmd* table = onlyextra ? extra : &c_debug;
    // A routine may run lines of its own (a command file): what this call
    // changes is put back as it was when it returns.
    cafcmd* outer = c_start.next;
    int mask = bmrmsk;
    if (!onlyextra) c_start.next = extra;
    c->line = line;
    c->length = length > 0 ? length : 0;
    c->position = 0;
    c->token = token;
    c->tokl = bufl;
    c->reply = reply;
    c->replyl = bufl;
    c->replyn = 0;
    c->table = table;
    int result = 0;
    cafcmd* e = get_command(c);
    if (e) {
        // The mask changes only while routines run and is put back below; a line that fails to
        // parse leaves it untouched.
        bmrmsk = BMRMSKCMD;
        macpend = false;
        runentry(e);
        result = 1;
        // An expansion may itself run a macro: that one's expansion is run
        // in turn. Ten slots allow no longer chain of distinct macros: a
        // deeper one runs some macro again and is refused, lest it never end.
        for (int depth = 0; macpend && result; depth++) {
            // Cleared before the next entry runs, so that it is set again only if that entry is a
            // macro too.
            macpend = false;
            if (depth == NMACRO) {
                // Drops the reply gathered so far, so that the refusal stands alone.
                c->replyn = 0;
                cafapp(c, "%s: Macro nesting too deep (max=%d)\n", prefix, NMACRO);
                result = 0;
                break;
            }
            // macexp is both the line read here and the area the next m_exec fills. This works
            // because get_command is done with the line, and has stored the values in macval,
            // before the routine runs.
            c->line = macexp;
            c->length = static_cast<int>(std::strlen(macexp));
            c->position = 0;
            c->table = table;
            e = get_command(c);
            if (e)
                runentry(e);
            else
                result = 0;
        }
        macpend = false;
        bmrmsk = mask;
    }
    c_start.next = outer;
    return result;
}

namespace {

// Links a chain of entries behind entry at, whose built-in successor is
// stop.
cafcmd* linkafter(cafcmd* at, const cafcmd* stop, cafcmd* table) {
    if (!table) return table;
    // A chain linked twice would close the list on itself.
    for (cafcmd* e = at->next; e && e != stop; e = e->next)
        if (e == table) return table;
    // The whole chain goes in as one piece, in its own order. A table added later comes before the
    // earlier ones: adding A and then B gives at, B, A, stop.
    cafcmd* last = table;
    while (last->next)
        last = last->next;
    last->next = at->next;
    at->next = table;
    return table;
}

} // namespace

// Returns the table it was given, also when that is null or already linked. The entries are
// linked, not copied, so they must stay in place until osicmdreset.
cafcmd* osiadcom(cafcmd* table) {
    return linkafter(&c_debug, &c_vary, table);
}

cafcmd* osiaddefine(cafcmd* table) {
    return linkafter(&c_dtitle, &c_dthh, table);
}

int osihidecmd(const char* path, cafcmd* extra, int unused) {
    (void)unused;
    char line[CAFBUFL];
    char token[CAFBUFL];
    size_t n = std::strlen(path);
    // The terminator needs an octet as well, so a path of CAFBUFL characters or more is refused
    // before anything is changed.
    if (n >= sizeof line) return 0;
    std::memcpy(line, path, n + 1);
    // A control block of its own keeps the shared one, with its line and reply, undisturbed. Only
    // the keyword mode is taken over, so that the path is read as a typed command would be.
    cafctl c = {};
    c.line = line;
    c.length = static_cast<int>(n);
    c.token = token;
    c.tokl = sizeof token;
    c.table = &c_debug;
    c.mode = control.mode;
    // With extra linked in, the path may also lead to one of its entries; the link lasts only for
    // this call.
    c_start.next = extra;
    int r = hide_command(&c);
    c_start.next = nullptr;
    return r;
}

namespace {

// Every built-in table, for osicmdreset.
cafcmd* const builtin[] = {&c_dbgon,   &c_vsaptron, &c_vsapon, &c_vflagon,  &c_venttron,
                           &c_venton,  &c_vsap,     &c_kmon,   &c_keyword,  &c_dsap,
                           &c_sentall, &c_ssap,     &c_fsap,   &c_mdisplay, &c_debug};

} // namespace

void osicmdreset() {
    for (auto& m : macros)
        m = {};
    // The list must be emptied together with the slots, or it would still lead into entries that
    // have just been cleared.
    k_dollar.value = nullptr;
    macpend = false;
    control.mode = 0;
    parmode = 0;
    // These three links cut off the tables that were added. They must be restored before the loop
    // below, which follows next pointers and would otherwise also change the flags of those
    // tables.
    c_debug.next = &c_vary;
    c_dtitle.next = &c_dthh;
    c_start.next = nullptr;
    for (cafcmd* t : builtin)
        for (cafcmd* e = t; e; e = e->next)
            e->flags &= uint16_t(~CAFHIDDEN);
}
