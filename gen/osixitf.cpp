// Interface-trace printers of the session, presentation and ACSE primitives:
// the trace tables of their interactions and the routines that pick an entry
// for the current interaction and hand it to itf_display.
#include "gen/osiitf.h"
#include "gen/osix.h"

#include <cstddef>
#include <cstring>

namespace {

using namespace itfd;

// Set in the codes of indications and confirmations, clear in those of requests and responses;
// isup picks the table by it.
constexpr uint16_t EVUPBIT = 0x1000;
constexpr int RESYNCTYPE = 0x80;
// The type octet of a resynchronization response or confirmation. It contains RESYNCTYPE, so the
// test for a resynchronization accepts it too.
constexpr int RESYNCRSP = 0x83;
constexpr int ACSSERV = 28;

// Session parameter blocks.
// The session connection block; its second word and octet 14 are named by
// the primitive.
struct sconl : plist<9> {
    // The fields add up to 76 octets: three words (12), three octets (3), FU (2), the address (42)
    // and the capa string (17). psitf and acsitf hide exactly this length, so a change here has to
    // be made there as well.
    constexpr sconl(const char* word, const char* octet)
        : plist<9>({{INT, "Sap"},
                    {INT, word},
                    {INT, "Ini Ser Num"},
                    {O1, "Ini tk pos"},
                    {O1, "Srv"},
                    {O1, octet},
                    {oct(2), "FU"},
                    {cnt(42, 3), "SSAP Add"},
                    {cnt(17), "Capa"}}) {}
};
// A null label keeps the place of a field that is not shown, so the fields behind it stay at their
// offsets.
constexpr sconl sconrq("Mode", nullptr), sconind("Size", nullptr), sconrs("Mode", "Plse tk");
// 1 + 1 + 17 = 19 octets, the length that psitf and acsitf hide for a refusal.
constexpr plist<3> sref({{O1, "Srv"}, {O1, "Reason"}, {cnt(17), "Capa"}});
constexpr plist<1> suab({{cnt(10), "Ab Udta"}});
constexpr plist<1> stk({{O1, "Tk"}});
constexpr plist<4> scdt({{O1, nullptr}, {O1, nullptr}, {oct(2), "Mem Cap"}, {cnt(17), "Capa"}});
constexpr plist<2> suer({{O1, "Tk"}, {O1, "Reason"}});
constexpr plist<2> smin({{O1, "Tk"}, {INT, "Ser Num"}});
constexpr plist<2> sacd({{O1, nullptr}, {O1, "Reason"}});
// 3 octets, 7 for the activity identifier, 17 for capa, one unnamed octet and the word make 32,
// the length psitf hides for a resynchronization. The unnamed octet brings the serial number to
// offset 28.
constexpr plist<7> sacr({{O1, "Tk"},
                         {O1, "Srv Intwk/RStype"},
                         {O1, "Doc Type/Tkp"},
                         {cnt(7), "Act Id"},
                         {cnt(17), "Capa"},
                         {O1, nullptr},
                         {INT, "Ser Num"}});

// Gives the field array of a list of any length as a plain pointer, which is what a trace row
// stores. The list must outlive the row; the ones used here are constants of static duration.
constexpr const itfparm* P(const auto& l) {
    return l.p;
}

// The ACSE table needs the most slots, up to 36 for RO_REJECT. The other full tables share the
// size so that one bound in pick serves them.
constexpr int NSLOT = 37;

// Indexed by the slot, the low seven bits of the event code, so the position of a row is its
// meaning and rows must not be moved. Slots behind the last row are zero and have no name.
const itfprim sesdown[NSLOT] = {
    {0, P(sconrq), "S-CONNECT-Req", "Session Id", "UDta"},
    {0, P(sconrs), "S-CONNECT-Rsp", "Session Id", "UDta"},
    {0, P(stk), "S-DATA-Req", nullptr, "UDta"},
    {0, P(suab), "S-UAB-Req", nullptr, "V2Dta"},
    {0, P(sref), "S-CONNECT-Rsp(Neg)", "Session Id", "UDta"},
    {0, nullptr, "S-RELEASE-Req", nullptr, "UDta"},
    {0, nullptr, "S-RELEASE-Rsp", nullptr, "UDta"},
    {0, P(stk), "S-GTK-Req", "V2Dta", nullptr},
    {0, P(stk), "S-PTK-Req", "TkDta", nullptr},
    {0, nullptr, "S-GTC-Req", "V2Dta", nullptr},
    {0, P(scdt), "S-CAP-DT-Req", nullptr, "UDta"},
    {0, P(scdt), "S-CAP-DT-Rsp", "TkDta", "UDta"},
    {0, P(suer), "S-UERR-Req", "TkDta", "UDta"},
    {0, nullptr, "S-TYPED-DATA-Req", nullptr, "UDta"},
    {0, P(smin), "S-MIN-Req", "ExtDta", "UDta"},
    {0, P(smin), "S-MIN-Rsp", "Tk/ExtDta", "UDta"},
    {0, nullptr, "S-ACT-START-Req", nullptr, "UDta"},
    {0, P(sacr), "S-ACT-RESUME-Req/S-RESYNC", "Linking Info", "UDta"},
    {0, nullptr, "S-ACT-END/MAJ-Req", nullptr, "UDta"},
    {0, nullptr, "S-ACT-END/MAJ-Rsp", "TkDta", "UDta"},
    {0, P(sacd), "S-ACT-INT-Req", "V2Dta", nullptr},
    {0, P(sacd), "S-ACT-DISC-Req", "V2Dta", nullptr},
    {0, nullptr, "S-ACT-INT-Rsp", "Tk/V2Dta", nullptr},
    {0, nullptr, "S-ACT-DISC-Rsp", "Tk/V2Dta", nullptr},
    {0, nullptr, "S-RDY-Req", nullptr, nullptr},
    {0, nullptr, "S-GTC-Rsp", nullptr, nullptr},
    {0, nullptr, "S-EXP-Req", nullptr, "UDta"},
    {0, nullptr, "S-EXP-RDY-Req", nullptr, nullptr},
    {0, nullptr, "S-RELEASE(NT)-Rsp", nullptr, "UDta"},
};

// The numbering is not that of sesdown: the user error is slot 12 there and slot 8 here, the
// resumption 17 there and 18 here.
const itfprim sesup[NSLOT] = {
    {0, P(sconind), "S-CONNECT-Ind", "Ses Id", "Udta"},
    {0, P(sconrs), "S-CONNECT-Cnf", "Ses Id", "Udta"},
    {0, P(stk), "S-DATA-Ind", nullptr, "UDta"},
    {0, P(suab), "S-UAB-Ind", nullptr, "V2Dta"},
    {0, P(sref), "S-CONNECT-Cnf(Neg)", "Session Id", "Udta"},
    {0, nullptr, "S-RELEASE-Ind", nullptr, "Udta"},
    {0, nullptr, "S-RELEASE-Cnf", nullptr, "Udta"},
    {0, nullptr, "S-PAB-Ind", nullptr, nullptr},
    {0, P(suer), "S-UERR-Ind", "TkDta", "Udta"},
    {0, nullptr, "S-PERR-Ind", nullptr, nullptr},
    {0, P(stk), "S-GTK-Ind", "V2Dta", nullptr},
    {0, P(stk), "S-PTK-Ind", "TkDta", nullptr},
    {0, nullptr, "S-GTC-Ind", "V2Dta", nullptr},
    {0, P(scdt), "S-CAP-DT-Ind", nullptr, "UDta"},
    {0, P(scdt), "S-CAP-DT-Cnf", "TkDta", "UDta"},
    {0, P(smin), "S-MIN-Ind", "ExtDta", "UDta"},
    {0, P(smin), "S-MIN-Cnf", "Tk/ExtDta", "UDta"},
    {0, nullptr, "S-ACT-START-Ind", nullptr, "UDta"},
    {0, P(sacr), "S-ACT-RESUME-Ind/S-RESYNC", "Linking Info", "UDta"},
    {0, nullptr, "S-ACT-END/MAJ-Ind", nullptr, "UDta"},
    {0, nullptr, "S-ACT-END/MAJ-Cnf", "TkDta", "UDta"},
    {0, P(sacd), "S-ACT-DISC-Ind", "V2Dta", nullptr},
    {0, nullptr, "S-ACT-DISC-Cnf", "Tk/V2Dta", nullptr},
    {0, P(sacd), "S-ACT-INT-Ind", "V2Dta", nullptr},
    {0, nullptr, "S-ACT-INT-Cnf", "Tk/V2Dta", nullptr},
    {0, nullptr, "S-TYPED-DATA-Ind", nullptr, "UDta"},
    {0, nullptr, "S-RDY-Ind", nullptr, nullptr},
    {0, nullptr, "S-EXP-Ind", nullptr, "UDta"},
    {0, nullptr, "S-EXP-RDY-Ind", nullptr, nullptr},
    {0, nullptr, "S-RELEASE(NT)-Cnf", nullptr, "UDta"},
};

// Resynchronisation: request, indication, response, confirmation.
const itfprim sesresync[4] = {
    {0, P(sacr), "S-RESYNC-Req", "Linking Info", "UDta"},
    {0, P(sacr), "S-RESYNC-Ind", "Linking Info", "UDta"},
    {0, P(sacr), "S-RESYNC-Rsp", "Linking Info", "UDta"},
    {0, P(sacr), "S-RESYNC-Cnf", "Linking Info", "UDta"},
};

// The fields behind the session part of a connect, refusal or
// resynchronisation block.
constexpr plist<5> pconrq({{cnt(17), "Remote Ps sel"},
                           {O1, "Dft Ab Synt"},
                           {O1, "Dft Tr Synt"},
                           {O1, "Ps reqrts"},
                           {O1, "Intbf1p cont"}});
// Matches pconrq field by field. The two default syntax octets are in the block of a response too
// but are not shown, so they have null labels.
constexpr plist<5> pconrs({{cnt(17), "Remote Ps sel"},
                           {O1, nullptr},
                           {O1, nullptr},
                           {O1, "Ps reqrts"},
                           {O1, "Intbf1p cont"}});
constexpr plist<3> pref({{O1, "Intbf1p Cont"}, {O1, "Dft Ctx Result"}, {O1, "Provider Reas"}});
constexpr plist<1> presync({{O1, "Intbf1p cont"}});
constexpr plist<10> aconrq({{cnt(17), "Remote Ps sel"},
                            {O1, "Dft Ab Synt"},
                            {O1, "Dft Tr Synt"},
                            {O1, "Ps reqrts"},
                            {O1, "Intbf1p cont"},
                            {O1, "Intbf2p cont"},
                            {INT, "Calling AP id"},
                            {INT, "Calling AE id"},
                            {INT, "Called AP id"},
                            {INT, "Called AE id"}});
// A response shows only two identifiers, where aconrq goes on to the called pair.
constexpr plist<8> aconrs({{cnt(17), "Remote Ps sel"},
                           {O1, nullptr},
                           {O1, nullptr},
                           {O1, "Ps reqrts"},
                           {O1, "Intbf1p cont"},
                           {O1, "Intbf2p cont"},
                           {INT, "Respdg AP id"},
                           {INT, "Respdg AE id"}});
// The unnamed third octet is where pref shows the provider reason. It has to stay, or the presence
// octet and the ACSE results would be read one octet too early.
constexpr plist<9> aref({{O1, "Intbf1p Cont"},
                         {O1, "Dft Ctx Result"},
                         {O1, nullptr},
                         {O1, "Intbf2p Cont"},
                         {O1, "Acse res"},
                         {O1, "Acse res source"},
                         {O1, "Acse diag"},
                         {INT, "AP id"},
                         {INT, "AE id"}});

constexpr plist<1> preason({{O1, "reason"}});
constexpr plist<1> psource({{O1, "source"}});
constexpr plist<2> ppabort({{O1, "Abt Reason"}, {O1, "Abt Event"}});
constexpr plist<2> ppab({{O1, "Abt Reason"}, {O1, "Abt Prot Reason"}});
// The leading word is hidden in palcid and shown as the new dcs in palcrs; both blocks have the
// same shape.
constexpr plist<2> palcid({{INT, nullptr}, {O1, "Intbf1p cont"}});
constexpr plist<2> palcrs({{INT, "New dcs"}, {O1, "Intbf1p cont"}});
constexpr plist<1> pral({{INT, "New dcs"}});

// The ROSE blocks (gen/osiprm.h); octets that only a request carries are
// skipped on the indication.
constexpr plist<9> roivrq({{O1, "Token"},
                           {O1, "class"},
                           {O1, "Prior"},
                           {O1, "Pres of lkid"},
                           {INT, "Linked id"},
                           {INT, "Invoke id"},
                           {INT, "Local value"},
                           {INT, "Ps cxid"},
                           {INT, "Data Ind"}});
constexpr plist<9> roivid({{O1, "Token"},
                           {O1, nullptr},
                           {O1, nullptr},
                           {O1, "Pres of lkid"},
                           {INT, "Linked id"},
                           {INT, "Invoke id"},
                           {INT, "Local value"},
                           {INT, "Ps cxid"},
                           {INT, "Data Ind"}});
constexpr plist<6> rorsrq({{O1, "Token"},
                           {O1, "Prior"},
                           {INT, "Invoke id"},
                           {INT, "Local value"},
                           {INT, "Ps cxid"},
                           {INT, "Data Ind"}});
constexpr plist<6> rorsid({{O1, "Token"},
                           {O1, nullptr},
                           {INT, "Invoke id"},
                           {INT, "Local value"},
                           {INT, "Ps cxid"},
                           {INT, "Data Ind"}});
// The unnamed word covers the octet that tells whether an invoke identifier is present, with the
// filler behind it. rorjid names that octet instead.
constexpr plist<7> rorjrq({{O1, "Token"},
                           {O1, nullptr},
                           {O1, "Prior"},
                           {O1, "Reason"},
                           {INT, nullptr},
                           {INT, "Invoke id"},
                           {INT, "Ps cxid"}});
constexpr plist<8> rorjid({{O1, "Token"},
                           {O1, "Peer error"},
                           {O1, nullptr},
                           {O1, "Reason"},
                           {O1, "Pres of Ivid"},
                           {INT, "Invoke id"},
                           {INT, "Ps cxid"},
                           {INT, "Data Ind"}});

// The labels name the parts in the order in which they are linked: the context list, the session
// connection identifier, the user information.
constexpr const char ASSRQ1[] = "pscsl+seci+usI";
constexpr const char ASSRQ2[] = "acN+apTG+aeTG+apTD+aeTD";
constexpr const char ASSRS1[] = "pscdl+seci+usI";
constexpr const char ASSRS2[] = "acN+apRG+aeRG";
constexpr const char UINF[] = "user information";

// Builds a row whose leading flag word is 0; the rows that need flags are made in x4tab.
itfprim row(const itfparm* p, const char* n, const char* b1, const char* b2) {
    return {0, p, n, b1, b2};
}

// The ACSE rows for one direction. Slots that belong to the presentation or session service stay
// empty, and acsitf sends those to psitf instead.
const struct acstab {
    itfprim e[NSLOT];
    acstab(bool up) : e{} {
        e[0] = row(nullptr, up ? "ACS_ASSOCIATE_Id" : "ACS_ASSOCIATE_Rq", ASSRQ1, ASSRQ2);
        e[1] = row(nullptr, up ? "ACS_ASSOCIATE_Cf" : "ACS_ASSOCIATE_Rs", ASSRS1, ASSRS2);
        e[2] = row(nullptr, up ? "RO_Data_Id" : "RO_Data_Rq", nullptr, "More data");
        // Only the indication has a source octet to show; the request prints its name and chains
        // alone.
        e[3] = up ? row(P(psource), "ACS_User_ABORT_Id", "pcil", UINF)
                  : row(nullptr, "ACS_User_ABORT_Rq", "context id list", UINF);
        e[4] = row(nullptr, up ? "ACS_REFUSE_Cf" : "ACS_REFUSE_Rs", ASSRS1, ASSRS2);
        e[5] = row(P(preason), up ? "ACS_RELEASE_Id" : "ACS_RELEASE_Rq", UINF, nullptr);
        e[6] = row(P(preason), up ? "ACS_RELEASE_Cf" : "ACS_RELEASE_Rs", UINF, nullptr);
        // The two directions number the rest differently: the ready primitive is slot 26 upwards
        // and 24 downwards, the second form of release 29 and 28.
        if (up) {
            e[7] = row(P(preason), "ACS_Prov_ABORT_Id", nullptr, nullptr);
            e[26] = row(nullptr, "ACS_READY_Id", nullptr, nullptr);
            e[29] = row(P(preason), "ACS_RELEASEn_Cf", UINF, nullptr);
        } else {
            e[24] = row(nullptr, "ACS_READY_Rq", nullptr, nullptr);
            e[28] = row(P(preason), "ACS_RELEASEn_Rs", UINF, nullptr);
            e[32] = row(P(ppabort), "P-PABORT-RQ", nullptr, nullptr);
        }
        // Slots 33 to 36 are the ROSE operations in both directions. Results and errors share one
        // field list, as they share one block in xrorser.
        e[33] = up ? row(P(roivid), "RO_INVOKE_Id", "Global Value", "Argument")
                   : row(P(roivrq), "RO_INVOKE_Rq", "Global Value", "Argument");
        e[34] = row(P(up ? rorsid : rorsrq), up ? "RO_RESULT_Id" : "RO_RESULT_Rq", "Global Value",
                    "Result");
        e[35] = row(P(up ? rorsid : rorsrq), up ? "RO_ERROR_Id" : "RO_ERROR_Rq", "Global Value",
                    "Result");
        e[36] = up ? row(P(rorjid), "RO_REJECT_Id", nullptr, nullptr)
                   : row(P(rorjrq), "RO_REJECT_Rq", nullptr, nullptr);
    }
} acsdown(false), acsup(true);

constexpr const char PCDL[] = "Ps Ctx Def List + S Connect Id";
constexpr const char UDATA[] = "User Data";

// Holds rows only where the presentation service differs from the session one. For the other slots
// psitf prints the session row with its first letter changed.
const struct pstab {
    itfprim e[NSLOT];
    pstab(bool up) : e{} {
        e[0] = row(nullptr, up ? "P-CONNECT-Ind" : "P-CONNECT-Req", PCDL, UDATA);
        e[1] = up ? row(nullptr, "P-CONNECT-Cnf(Positive)", "Ps Ctx Def Res List", UDATA)
                  : row(nullptr, "P-CONNECT-Rsp(Positive)", PCDL, UDATA);
        e[3] = up ? row(nullptr, "P-USER-ABORT-Ind", "Ps Ctx Ident List", UDATA)
                  : row(nullptr, "P-USER-ABORT-Req", "Ps Ctx Ident List + S Connect Id", UDATA);
        e[4] = row(nullptr, up ? "P-CONNECT-Cnf(Negative)" : "P-CONNECT-Rsp(Negative)",
                   "Ps Ctx Def Res List + S Connect Id", UDATA);
        // Context alteration is shifted by one slot: it begins at 30 upwards and at 29 downwards.
        // psitf repeats these ranges in its test.
        if (up) {
            e[7] = row(P(ppab), "P-PAB-Ind", nullptr, nullptr);
            e[18] = row(nullptr, "P-ACTIVITY-RESUME-Ind", "Linking Info", UDATA);
            e[30] = row(P(palcid), "P-ALTER-CTX-id", "Addition list + deletion list", "user data");
            e[31] =
                row(P(palcid), "P-ALTER-CTX-cf", "Addition reslist + deletion reslist", nullptr);
            e[32] = row(nullptr, "P-READY-ALTER-Id", nullptr, "user data");
        } else {
            e[17] = row(nullptr, "P-ACTIVITY-RESUME-Req", "Linking Info", UDATA);
            e[29] = row(P(palcid), "P-ALTER-CTX-rq", "Addition list + deletion list", "user data");
            e[30] = row(P(palcrs), "P-ALTER-CTX-rs", "Addition reslist + deletion reslist",
                        "user data");
            e[31] = row(P(pral), "P-READY-ALter_Rq", nullptr, nullptr);
            e[32] = row(P(ppabort), "P-PABORT-RQ", nullptr, nullptr);
        }
    }
} psdown(false), psup(true);

// Request, indication, response, confirmation.
const itfprim psresync[4] = {
    {0, nullptr, "P-RESYNC-Req", "cil", UDATA},
    {0, nullptr, "P-RESYNC-Ind", "cil", UDATA},
    {0, nullptr, "P-RESYNC-Rsp", "Tk data + cil", UDATA},
    {0, nullptr, "P-RESYNC-Cnf", "Tk data + cil", UDATA},
};

// X.410-1984-mode connections: names and buffer labels only.
struct x4row {
    const char* name;
    const char* b1;
    const char* b2;
};
constexpr int X4SLOT = 33;
constexpr const char UD[] = "Udta";
constexpr const char UDT[] = "UDta";
constexpr const char V2[] = "V2Dta";
constexpr const char TK[] = "TkDta";
constexpr const char TKV2[] = "Tk/V2Dta";
// The slots are those of sesup, which lets pstrc64 print the name from here and ssitf the fields
// from there for one and the same code.
constexpr x4row x4up[X4SLOT] = {
    {"X410_ACS_ASSOCIATE_Id ", "Ses Id", UD},
    {"X410_ACS_ASSOCIATE_Cf ", "Ses Id", UD},
    {"X410_PST_DATA_Id", nullptr, nullptr},
    {"X410_ACS_USER_ABORT_Id", nullptr, V2},
    {"X410_ACS_REFUSE_Cf", "Session Id", UD},
    {"X410_ACS_RELEASE_Id", nullptr, UD},
    {"X410_ACS_RELEASE_Cf", nullptr, UD},
    {"X410_ACS_PROV_ABORT_Id", nullptr, nullptr},
    {"X410_PST_UERR_Id", TK, UD},
    {"X410_PST_PERR_Id", nullptr, nullptr},
    {"X410_PST_GTK_Id", V2, nullptr},
    {"X410_PST_PTK_Id", TK, nullptr},
    {"X410_PST_GTC_Id", V2, nullptr},
    {"X410_PST_CAP_DT_Id", nullptr, UDT},
    {"X410_PST_CAP_DT_Cf", TK, UDT},
    {"X410_PST_MIN_Id", "ExtDta", UDT},
    {"X410_PST_MIN_Cf", "Tk/ExtDta", UDT},
    {"X410_PST_ACT_START_Id", nullptr, UDT},
    {"X410_PST_ACT_RESUME_Id/RESYNC", "Link Inf", UDT},
    {"X410_PST_ACT_END_Id/MAJ", nullptr, UDT},
    {"X410_PST_ACT_END_Cf/MAJ", TK, UDT},
    {"X410_PST_ACT_DISC_Id", V2, nullptr},
    {"X410_PST_ACT_DISC_Cf", TKV2, nullptr},
    {"X410_PST_ACT_INT_Id", V2, nullptr},
    {"X410_PST_ACT_INT_Cf", TKV2, nullptr},
    {"X410_PST_TYPED_DATA_Id", nullptr, UDT},
    {"X410_ACS_READY_Id", nullptr, nullptr},
    {"X410_PST_EXP_Id", nullptr, UDT},
    {"X410_PST_EXP_RDY_Id", nullptr, nullptr},
    {"X410_ACS_RELEASEn_Cf", nullptr, UDT},
};
// Slots as in sesdown. The three empty rows near the end keep the provider abort at slot 32.
constexpr x4row x4down[X4SLOT] = {
    {"X410_ACS_ASSOCIATE_Rq", "Session Id", UDT},
    {"X410_ACS_ASSOCIATE_Rs", "Session Id", UDT},
    {"X410_PST_DATA_Rq", nullptr, UDT},
    {"X410_ACS_User_ABORT_Rq", nullptr, V2},
    {"X410_ACS_REFUSE_Rs", "Session Id", UDT},
    {"X410_ACS_RELEASE_Rq", nullptr, UDT},
    {"X410_ACS_RELEASE_Rs", nullptr, UDT},
    {"X410_PST_GTK_Rq", V2, nullptr},
    {"X410_PST_PTK_Rq", TK, nullptr},
    {"X410_PST_GTC_Rq", V2, nullptr},
    {"X410_PST_CAP_DT_Rq", nullptr, UDT},
    {"X410_PST_CAP_DT_Rs", TK, UDT},
    {"X410_PST_UERR_Rq", TK, UDT},
    {"X410_PST_TYPED_DATA_Rq", nullptr, UDT},
    {"X410_PST_MIN_Rq", "ExtDta", UDT},
    {"X410_PST_MIN_Rs", "Tk/ExtDta", UDT},
    {"X410_PST_ACT_START_Rq", nullptr, UDT},
    {"X410_PST_ACT_RESUME_Rq/_RESYNC", "Link Info", UDT},
    {"X410_PST_ACT_END/MAJ_Rq", nullptr, UDT},
    {"X410_PST_ACT_END/MAJ_Rs", TK, UDT},
    {"X410_PST_ACT_INT_Rq", V2, nullptr},
    {"X410_PST_ACT_DISC_Rq", V2, nullptr},
    {"X410_PST_ACT_INT_Rs", TKV2, nullptr},
    {"X410_PST_ACT_DISC_Rs", TKV2, nullptr},
    {"X410_ACS_READY_Rq", nullptr, nullptr},
    {"X410_PST_GTC_Rs", nullptr, nullptr},
    {"X410_PST_EXP_Rq", nullptr, UDT},
    {"X410_PST_EXP_RDY_Rq", nullptr, nullptr},
    {"X410_ACS_RELEASEn_Rs", UINF, nullptr},
    {},
    {},
    {},
    {"X410_PST_PABORT_Rq", nullptr, nullptr},
};

// The leading word of the data rows lists the first flags of the user
// data, that of the minor-synchronize rows those of the first chain.
const struct x4tab {
    itfprim e[X4SLOT];
    // min is the slot of the minor synchronization request or indication, 14 downwards and 15
    // upwards. Its response or confirmation one slot further gets no flags. The field list stays
    // null because pstrc64 has the session fields printed separately.
    constexpr x4tab(const x4row (&r)[X4SLOT], int min) : e{} {
        for (int k = 0; k < X4SLOT; ++k) {
            uint16_t lead = k == 2 ? IPPRI1B2 : k == min ? IPPRI1B1 : 0;
            e[k] = {lead, nullptr, r[k].name, r[k].b1, r[k].b2};
        }
    }
} x4uptab(x4up, 15), x4downtab(x4down, 14);

// Lies inside the slot bits: 0x40 is 64, above every slot of the tables, so a slot of 64 or more
// marks an X.410-1984-mode code.
constexpr int X410BIT = 0x40;

// The one-entry work areas: the entry as printed and its leading block.
itfprim work;
itfparm lead;
// Static and therefore zeroed; strncpy writes at most 63 octets, so the last one always ends the
// string.
char workname[64];
// First letter for the next session row. psitf sets it to P just before ssitf, and itf_exec puts
// it back to S on every path, so it affects one entry only.
char letter = 'S';

// True while only the name of a primitive is wanted. The printers then show or look up one row and
// leave out the session fields.
bool brief() {
    return itf_mode == ITFNAME || itf_mode == ITFLOOK;
}

// Keeps the mode bit: 0x1212 gives 18, while the same primitive in X.410 mode, 0x1252, gives 82.
int slotof(uint16_t code) {
    return code & 0x7f;
}

bool isup(uint16_t code) {
    return (code & EVUPBIT) != 0;
}

// Slots from NSLOT on give null, which the printers hand to itf_display as an interaction without
// a row.
const itfprim* pick(const itfprim* tab, int slot) {
    return slot < NSLOT ? &tab[slot] : nullptr;
}

int gsapserv() {
    // A missing table, a number out of range and an empty entry all end as -1, which equals no
    // service number.
    const sapent* s = saptable && GSAP >= 0 && GSAP <= sapnb ? saptable[GSAP] : nullptr;
    return s ? s->sapserv : -1;
}

// Resynchronisation entry of a resumption slot, by the type octet.
const itfprim* resync(const itfprim tab[4], bool up) {
    // The up direction adds 1 and a type of 0x83 adds 2: a request gives 0, an indication 1, a
    // response 2, a confirmation 3. Any other type counts as a request or indication. The caller
    // has already found the resynchronization bit in the type.
    int k = (up ? 1 : 0) + (GIP->intparm[1] == RESYNCRSP ? 2 : 0);
    return &tab[k];
}

} // namespace

void itf_exec(const itfprim* e, int mode) {
    if (!e || !e->name) {
        // The letter is reset here too, or a P left by psitf would turn up on a later session row.
        letter = 'S';
        itf_display(e);
        return;
    }
    if (mode == 1) {
        // Keeps only the field list. Without name and buffer labels the output continues the line
        // that an ACSE or presentation row began.
        work = {0, e->parms, nullptr, nullptr, nullptr};
        e = &work;
    } else if (letter != 'S') {
        std::strncpy(workname, e->name, sizeof workname - 1);
        // Turns S-DATA-Req into P-DATA-Req, for example. The change is made in a copy because the
        // table rows are constant and serve the session printer as well.
        workname[0] = letter;
        work = *e;
        work.name = workname;
        e = &work;
    }
    letter = 'S';
    itf_display(e);
}

int ssitf(int mode, int /*width: the kernel's lines have their own*/) {
    // Without a current interaction there is nothing to print, and 0 is returned as the code.
    if (!GIP) return 0;
    uint16_t code = GIP->intevnt;
    bool up = isup(code);
    const itfprim* e;
    // The two codes are the resumption slots: 0x1212 is slot 18 upwards, 0x2211 slot 17 downwards.
    // A resynchronization shares them and differs only by bit 0x80 of the type octet. Whole codes
    // are compared, so a mode bit must have been lowered before.
    if ((code == 0x1212 || code == 0x2211) && (GIP->intparm[1] & RESYNCTYPE))
        e = resync(sesresync, up);
    else
        e = pick(up ? sesup : sesdown, slotof(code));
    itf_exec(e, mode);
    return code;
}

int sitf(int) {
    return ssitf(0, ITFLINE);
}

void itf_ps(const itfparm* fields, int n, const itfprim* r) {
    // A name lookup needs the row alone. Printing fields after it would go through a second entry
    // without a name.
    if (brief()) {
        itf_display(r);
        return;
    }
    // For a connection n is 76: the hidden block covers the session part, and fields begins at
    // octet 76 with the remote selector. The presence octet then falls at 76 + 17 + 3 = 96.
    lead = {oct(n), nullptr, fields};
    work = *r;
    work.parms = &lead;
    bcb* b1 = GIP->intbf1p;
    bcb* b2 = GIP->intbf2p;
    // Taken away so that this first pass shows no buffers. The pointers are kept in locals because
    // the interaction still owns the chains.
    GIP->intbf1p = GIP->intbf2p = nullptr;
    itf_display(&work);
    // The chains must be back before the function goes on: the interaction would otherwise travel
    // without its data.
    GIP->intbf1p = b1;
    GIP->intbf2p = b2;
    // Prints the octets that were hidden above, now with their session labels. It reuses work,
    // which is possible because the first entry has already been displayed.
    ssitf(1, ITFLINE);
}

int pstrc64(int) {
    if (!GIP) return 0;
    uint16_t code = GIP->intevnt;
    int slot = slotof(code);
    // The tables here have 33 slots, fewer than NSLOT, so pick cannot be used. The code must have
    // its mode bit lowered, as x410 does; otherwise the slot would be 64 or more and no row would
    // be found.
    const itfprim* e = slot < X4SLOT ? &(isup(code) ? x4uptab : x4downtab).e[slot] : nullptr;
    bcb* b1 = GIP->intbf1p;
    bcb* b2 = GIP->intbf2p;
    // Hidden for the row and put back right after it, as in itf_ps.
    GIP->intbf1p = GIP->intbf2p = nullptr;
    itf_display(e);
    GIP->intbf1p = b1;
    GIP->intbf2p = b2;
    // A name lookup stops at the row: the session fields would clear it.
    if (!brief()) ssitf(1, ITFLINE);
    return code;
}

namespace {
// An X.410-mode interaction, shown with its mode bit lowered.
bool x410(uint16_t code) {
    // A false result tells the caller to go on with its own tables; true means the entry has been
    // printed.
    if (slotof(code) < 64) return false;
    // pstrc64 and ssitf read the code from the interaction itself, so it is changed there for the
    // time of the call. 0x1252 becomes 0x1212, which ssitf recognizes as a resumption. The old
    // code is put back afterwards because the interaction is only being traced.
    GIP->intevnt = uint16_t(code - X410BIT);
    pstrc64(0);
    GIP->intevnt = code;
    return true;
}
} // namespace

int psitf(int) {
    if (!GIP) return 0;
    uint16_t code = GIP->intevnt;
    // Must come first: the slot tests below expect values without the mode bit.
    if (x410(code)) return code;
    int slot = slotof(code);
    bool up = isup(code);
    const itfprim* tab = up ? psup.e : psdown.e;
    // Octet 1 is the type only in a resumption or resynchronization block, so the flag is used
    // below only together with that slot.
    bool resyn = (GIP->intparm[1] & RESYNCTYPE) != 0;
    // The numbers are the lengths of the session parts in front of the presentation fields: 76 for
    // a connection, 19 for a refusal, 32 for a resynchronization. Aborts and context alterations
    // have no session part, so their rows are displayed directly.
    if (slot == 0)
        itf_ps(P(pconrq), 76, &tab[0]);
    else if (slot == 1)
        itf_ps(P(pconrs), 76, &tab[1]);
    else if (slot == 4)
        itf_ps(P(pref), 19, &tab[4]);
    else if (slot == 3 || (up ? slot == 7 || (slot >= 30 && slot <= 32) : slot >= 29 && slot <= 32))
        itf_display(&tab[slot]);
    else if (slot == (up ? 18 : 17) && resyn)
        itf_ps(P(presync), 32, resync(psresync, up));
    else {
        // What is left passes through from the session service, so its session row is used with P
        // as the first letter. A plain resumption ends here as well, since the branch above needs
        // the resynchronization bit.
        letter = 'P';
        ssitf(0, ITFLINE);
    }
    return code;
}

int acsitf(int) {
    if (!GIP) return 0;
    uint16_t code = GIP->intevnt;
    // Returns 0 here too: unlike psitf, this printer gives the code back on no path.
    if (x410(code)) return 0;
    int slot = slotof(code);
    bool up = isup(code);
    const itfprim* tab = up ? acsup.e : acsdown.e;
    const itfprim* e = pick(tab, slot);
    // A lookup stays within the ACSE table, even for a slot whose row is empty; it does not go on
    // to the presentation names.
    if (brief()) {
        itf_display(e);
        return 0;
    }
    // The slots that acstab leaves empty because the presentation service prints them. Upwards 26
    // and 29 are left out of the ranges, downwards 24 and 28, since the ready and second release
    // rows are there. A row added to acstab inside a range would not be reached.
    bool tops = up ? (slot >= 8 && slot <= 25) || slot == 27 || slot == 28
                   : (slot >= 7 && slot <= 23) || (slot >= 25 && slot <= 27);
    // The session lengths are those psitf uses; only the field lists differ. A data primitive,
    // slot 2, goes to psitf when the current access point belongs to service 28; for another
    // service, or none, the RO_Data row is shown.
    if (slot == 0)
        itf_ps(P(aconrq), 76, e);
    else if (slot == 1)
        itf_ps(P(aconrs), 76, e);
    else if (slot == 4)
        itf_ps(P(aref), 19, e);
    else if ((slot == 2 && gsapserv() == ACSSERV) || tops)
        psitf(0);
    else
        itf_display(e);
    return 0;
}
