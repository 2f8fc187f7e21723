// The interface-trace printer of the transport service: the rows of its
// interactions, by direction and slot, for the kernel's display.
#include "gen/osiitf.h"
#include "trs/trsent.h"

#include <cstddef>

namespace {

using namespace itfd;

// An address: a counted TSEL, then a counted NSAP.
constexpr plist<6> pcon({{INT, "Local Sap"},
                         {INT, "Size"},
                         {O1, "Class/Options"},
                         {O1, "Qos"},
                         {cnt(TADDRFLD, 2), "Remote T-address"},
                         {cnt(TADDRFLD, 2), "Local T-address"}});
// The three unlabelled octets after the single class octet put Size at offset 4.
constexpr plist<3> pacc({{O1, "Class/Options"}, {oct(3), nullptr}, {INT, "Size"}});
constexpr plist<1> peot({{O1, "EOT"}});
constexpr plist<1> prsn({{O1, "Reason"}});
// Follows the order in which xtudta fills its block: sap, remote, tsel, qos. The bounds 33 and 9
// are one count octet plus at most 32 and 8 octets of content.
constexpr plist<4> pudt({{INT, "Local Sap"},
                         {cnt(TADDRMAX, 2), "Remote Address"},
                         {cnt(33, 1), "Local T-Sel"},
                         {cnt(9, 1), "Qos"}});

constexpr const char* UD = "User Data";
constexpr int NROW = 7;

// A row's position is the slot titf takes from the event code, so moving a row changes what is
// printed for that code.
constexpr itfprim down[NROW] = {
    {0, pcon.p, "T-CONNECT-Req", UD, nullptr},
    {0, pacc.p, "T-CONNECT-Rsp", UD, nullptr},
    {0, peot.p, "T-DATA-Req", UD, nullptr},
    {0, nullptr, "T-DISCONNECT-Req", UD, nullptr},
    {0, nullptr, "T-READY-Req", nullptr, nullptr},
    {0, nullptr, "T-EXPE-Req", UD, nullptr},
    {0, nullptr, "T-EXPE-READY-Req", nullptr, nullptr},
};
constexpr itfprim up[NROW] = {
    {0, pcon.p, "T-CONNECT-Ind", UD, nullptr},
    {0, pacc.p, "T-CONNECT-Cnf", UD, nullptr},
    {0, peot.p, "T-DATA-Ind", UD, nullptr},
    {0, prsn.p, "T-DISCONNECT-Ind", UD, nullptr},
    {0, nullptr, "T-READY-Ind", nullptr, nullptr},
    {0, nullptr, "T-EXPE-Ind", UD, nullptr},
    {0, nullptr, "T-EXP-READY-Ind", nullptr, nullptr},
};
constexpr itfprim udtdown[1] = {{0, pudt.p, "T-UNIT-DT-Request", UD, nullptr}};
constexpr itfprim udtup[1] = {{0, pudt.p, "T-UNIT-DT-Indication", UD, nullptr}};

} // namespace

// Bit 0x1000 of the event code picks the direction, the low seven bits the slot, and a nonzero
// 0x0f00 field the connection tables instead of the unit-data ones. Code 0x1102 thus gives up[2],
// T-DATA-Ind, and 0x1000 gives udtup[0].
int titf(int) {
    if (!GIP) return 0;
    uint16_t code = GIP->intevnt;
    bool isup = code & 0x1000;
    int slot = code & 0x7f;
    const itfprim* e = nullptr;
    if (code & 0x0f00)
        e = slot < NROW ? &(isup ? up : down)[slot] : nullptr;
    else
        e = slot == 0 ? (isup ? udtup : udtdown) : nullptr;
    // A slot outside its table leaves e null; the display call is still made and the code
    // returned.
    itf_display(e);
    return code;
}
