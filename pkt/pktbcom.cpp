#include "pkt/pktbcom.h"

#include "gen/osibcom.h"
#include "gen/osicmd.h"
#include "gen/osirep.h"

#include <cstring>

void pkt_bcom(admctx* s, const uint8_t* rec, int n) {
    adm_cur = s;
    osibcom(rec, n);
    // As after a text line: the partner learns that nothing more of the
    // answer comes.
    if (s == &pkt_admint) return;
    osibeols();
    osibflush(0);
}

namespace {

int32_t v_sap, v_mode;
uint8_t v_mask[4];
uint8_t v_sel[6][2 + 32];

cafparm p_sap = {'I', 0, DEFMIN, 0, 1023, "Sap #", &v_sap};
cafparm p_mask = {'H', CAFOPT | CAFFIX, 0, 4, 4, "Mask", v_mask};
cafparm p_mode = {'I', 0, DEFMIN, 0, 2, "Share mode(0,1,2)", &v_mode};
cafparm p_sel[6] = {
    {'Z', 0, 0, 0, 32, "S1", v_sel[0]},      {'Z', CAFOPT, 0, 0, 32, "S2", v_sel[1]},
    {'Z', CAFOPT, 0, 0, 32, "S3", v_sel[2]}, {'Z', CAFOPT, 0, 0, 32, "S4", v_sel[3]},
    {'Z', CAFOPT, 0, 0, 32, "S5", v_sel[4]}, {'Z', CAFOPT, 0, 0, 32, "S6", v_sel[5]},
};

void r_feature() {
    ostxsf(v_sap, v_mask);
}

// The selectors given, up to the first one not given, as one counted
// address of counted selectors and a closing 0.
void r_mount() {
    uint8_t a[1 + 6 * 33 + 1];
    int n = 0;
    for (auto& s : v_sel) {
        if (s[0] == 0xFF) break;
        a[1 + n] = s[0];
        std::memcpy(a + 2 + n, s + 1, s[0]);
        n += 1 + s[0];
    }
    a[0] = uint8_t(n);
    a[1 + n] = 0;
    osdsmt(v_sap, v_mode, a);
}

cafcmd c_feature = {"Feature", r_feature, nullptr, {&p_sap, &p_mask}, 0};
cafcmd c_mount = {
    "Mount",
    r_mount,
    nullptr,
    {&p_sap, &p_mode, &p_sel[0], &p_sel[1], &p_sel[2], &p_sel[3], &p_sel[4], &p_sel[5]},
    0};
cafparm k_dsap = {'K', 0, 0, 0, 0, "", &c_mount};
cafcmd c_dsapkw = {"DSap", nullptr, nullptr, {&k_dsap}, 0};

} // namespace

void pkt_bcomhook() {
    oadshsx = oadshsd;
    admshowx = admshowd;
    osiaddefine(&c_feature);
    osiadcom(&c_dsapkw);
}
