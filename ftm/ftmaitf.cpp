// The 48 slots of the FTAM user interface as the interface trace and the
// issuers see them: names in both directions, parameter fields and chain
// names; the trace routine of the FTAM service and the naming of the part
// of a block that an error report points at.
#include "ftm/ftmactx.h"
#include "gen/osiitf.h"
#include "gen/osirep.h"

#include <array>
#include <cstring>
#include <string_view>

namespace {

// The low octet of a type is its kind, 0 and 1 being the aligned integers of 4 and 8 octets; for
// the other kinds the high octet is the size. Nine octets are thus 0x0903.
constexpr std::uint16_t I32 = 0, I64 = 1, O1 = 0x0103;
constexpr std::uint16_t oct(int n) {
    return std::uint16_t(n << 8 | 3);
}
constexpr std::uint16_t PSAP = 42 << 8 | 7; // four counted strings in 42 octets

// The first slot uses all nine entries and so has no empty one to end its list; nfields relies on
// this bound as well as on the null name.
constexpr int MAXF = 9;
// A null down or up name means that the slot has no primitive in that direction. The chain names
// are lists separated by commas, in the order of the parts, and pair off with the octets of "Buf
// qlf" where the slot has that field.
struct slotdef {
    const char* down;
    const char* up;
    const char* buf1;
    const char* buf2;
    ftfield f[MAXF];
};

constexpr ftfield AR = {"Action Result", O1};
constexpr ftfield SR = {"State result", O1};
constexpr ftfield CC = {"Concurrency control", oct(9)};
constexpr ftfield CT = {"Contents type", oct(3)};
constexpr ftfield FN = {"FADU number", I32};
constexpr ftfield FI = {"FADU ident", O1};
constexpr ftfield ACK = {"Ack checkpoint ident", I64};

// Indexed by the slot number of the event code, so the order of the entries is fixed. The field
// lists also determine the offsets in the parameter block, so a changed type or order moves the
// fields ftfinq reads.
constexpr slotdef slots[FSLOTS] = {
    {"F-INITIALIZE-Req",
     "F-INITIALIZE-Ind",
     "Titled,titling,ctn,ioi,accnt,fpas",
     nullptr,
     {{"Sap", I32},
      {"Chkpt window", I32},
      {"Remote psap", PSAP},
      {"Service Class", O1},
      {"FU", oct(2)},
      {"Att Grp", O1},
      {"FTAM qos", O1},
      {"Comm qos", O1},
      {"Buf qlf", oct(6)}}},
    {"F-INITIALIZE-Rsp(Positive)",
     "F-INITIALIZE-Cnf(Positive)",
     "Ctn",
     "Diag",
     {{"Chkpt window", I32},
      AR,
      {"Service Class", O1},
      {"FU", oct(2)},
      {"Att Grp", O1},
      {"FTAM qos", O1},
      {"Comm qos", O1}}},
    {"F-INITIALIZE-Rsp(Negative)", "F-INITIALIZE-Cnf(Negative)", nullptr, "Diag", {AR}},
    {"F-TERMINATE-Req", "F-TERMINATE-Ind", nullptr, nullptr, {}},
    {"F-TERMINATE-Rsp", "F-TERMINATE-Cnf", "Charging", nullptr, {}},
    {"F-USER-ABORT-Req", "F-USER-ABORT-Ind", nullptr, "Diag", {AR}},
    {nullptr, "F-PROV-ABORT-Ind", nullptr, "Diag", {AR}},
    {"F-SELECT-Req",
     "F-SELECT-Ind",
     "Fname,acpas,accnt",
     nullptr,
     {{"Requested access", O1}, CC, {"Buf qlf", oct(3)}}},
    {"F-SELECT-Rsp", "F-SELECT-Cnf", "Fname", "Diag", {SR, AR}},
    {"F-DESELECT-Req", "F-DESELECT-Ind", nullptr, nullptr, {}},
    {"F-DESELECT-Rsp", "F-DESELECT-Cnf", "Charging", "Diag", {AR}},
    {"F-CREATE-Req",
     "F-CREATE-Ind",
     "Fname,catt,acctrl,statt,lqatt,patt,acpas,cpas,accnt,parmdoc",
     nullptr,
     {{"Override", O1}, {"Requested access", O1}, CC, {"Buf qlf", oct(10)}}},
    {"F-CREATE-Rsp", "F-CREATE-Cnf", "Fname,catt,parmdoc", "Diag", {SR, AR, {"Buf qlf", oct(3)}}},
    {"F-DELETE-Req", "F-DELETE-Ind", nullptr, nullptr, {}},
    {"F-DELETE-Rsp", "F-DELETE-Cnf", "Charging", "Diag", {AR}},
    {"F-READ-ATTR-Req", "F-READ-ATTR-Ind", nullptr, nullptr, {{"Att name list", oct(3)}}},
    {"F-READ-ATTR-Rsp",
     "F-READ-ATTR-Cnf",
     "Fname,catt,acctrl,datt,iatt,statt,lqatt,patt,parmdoc",
     "Diag",
     {{"Action result", O1}, {"Buf qlf", oct(9)}}},
    {"F-CHANGE-ATTR-Req",
     "F-CHANGE-ATTR-Ind",
     "Fname,catt,acctrl,statt,lqatt,patt",
     nullptr,
     {{"Buf qlf", oct(6)}}},
    {"F-CHANGE-ATTR-Rsp",
     "F-CHANGE-ATTR-Cnf",
     "Fname,catt,acctrl,statt,lqatt,patt",
     "Diag",
     {AR, {"Buf qlf", oct(6)}}},
    {"F-OPEN-Req",
     "F-OPEN-Ind",
     "Parmdoc",
     nullptr,
     {{"Activity Ident", I32},
      {"Processing mode", O1},
      {"Enable FADU lock", O1},
      CT,
      {"Recovery mode", O1},
      CC}},
    {"F-OPEN-Rsp", "F-OPEN-Cnf", "Parmdoc", "Diag", {SR, AR, CT, {"Recovery mode", O1}, CC}},
    {"F-CLOSE-Req", "F-CLOSE-Ind", nullptr, "Diag", {AR}},
    {"F-CLOSE-Rsp", "F-CLOSE-Cnf", nullptr, "Diag", {AR}},
    {"F-BEGIN-GROUP-Req", "F-BEGIN-GROUP-Ind", nullptr, nullptr, {{"Threshold", I32}}},
    {"F-BEGIN-GROUP-Rsp", "F-BEGIN-GROUP-Cnf", nullptr, nullptr, {}},
    {"F-END-GROUP-Req", "F-END-GROUP-Ind", nullptr, nullptr, {}},
    {"F-END-GROUP-Rsp", "F-END-GROUP-Cnf", nullptr, nullptr, {}},
    {"F-LOCATE-Req", "F-LOCATE-Ind", "Nodes Names", nullptr, {FN, FI, {"FADU lock", O1}}},
    {"F-LOCATE-Rsp", "F-LOCATE-Cnf", "Nodes Names", "Diag", {FN, FI, AR}},
    {"F-ERASE-Req", "F-ERASE-Ind", "Nodes Names", nullptr, {FN, FI}},
    {"F-ERASE-Rsp", "F-ERASE-Cnf", nullptr, "Diag", {AR}},
    {"F-BEGIN-Req", "F-BEGIN-Ind", "Nodes Names", nullptr, {}},
    {nullptr, "F-BEGIN-Cnf", nullptr, nullptr, {}},
    {"F-SEND-Req",
     "F-SEND-Cnf",
     "User data",
     "Diag",
     {{"Checkpoint ident", I64}, {"End of data", O1}, AR}},
    {"F-RECEIVE-Req", "F-RECEIVE-Cnf", "Data element", "Diag", {ACK}},
    {"F-TRANSFER-END-Req", "F-TRANSFER-END-Ind", nullptr, nullptr, {ACK}},
    {"F-TRANSFER-END-Rsp", "F-TRANSFER-END-Cnf", nullptr, "Diag", {ACK, AR}},
    {"F-CANCEL-Req", "F-CANCEL-Ind", nullptr, "Diag", {AR}},
    {"F-CANCEL-Rsp", "F-CANCEL-Cnf", nullptr, "Diag", {AR}},
    {"F-RESTART-Req", "F-RESTART-Ind", nullptr, nullptr, {{"Checkpoint ident", I64}}},
    {"F-RESTART-Rsp", "F-RESTART-Cnf", nullptr, nullptr, {{"Checkpoint ident", I64}}},
    {"F-RECOVER-Req",
     "F-RECOVER-Ind",
     "Access passwd",
     nullptr,
     {{"Activity ident", I32},
      {"Block number", I32},
      {"Recovery point", I64},
      {"Requested access", O1}}},
    {"F-RECOVER-Rsp", "F-RECOVER-Cnf", "Parmdoc", "Diag", {{"Recovery point", I64}, SR, AR, CT}},
    {"F-READY-Req", "F-READY-Ind", nullptr, nullptr, {}},
    {"F-READ-Req",
     "F-READ-Ind",
     "Nodes Names",
     nullptr,
     {FN, {"FADU level", I32}, {"None", O1}, FI, {"FADU lock", O1}, {"Access ctx", O1}}},
    {nullptr, "F-READ-Cnf", nullptr, nullptr, {}},
    {"F-WRITE-Req",
     "F-WRITE-Ind",
     "Nodes Names",
     nullptr,
     {FN, {"None", I32}, {"Oper", O1}, FI, {"FADU lock", O1}}},
    {nullptr, "F-WRITE-Cnf", nullptr, nullptr, {}},
};

// The two layouts that differ by direction.
constexpr ftfield sendup[MAXF] = {{"Ack checkpoint ident", I64}};
constexpr ftfield recvup[MAXF] = {{"Checkpoint ident", I64}, {"End of data", O1}, AR};

// F-SEND and F-RECEIVE swap roles with the direction: the data and its end mark go down with a
// send and come up with a receive, the acknowledgement travels the other way. Other slots use one
// layout for both.
const ftfield* fieldsof(int slot, bool up) {
    if (up && slot == FSSND) return sendup;
    if (up && slot == FSRCV) return recvup;
    return slots[slot].f;
}

int nfields(const ftfield* f) {
    int n = 0;
    while (n < MAXF && f[n].name)
        ++n;
    return n;
}

// Must agree with the kinds above; ftfieldoff adds these sizes up.
int fsize(std::uint16_t t) {
    int low = t & 0xff;
    if (low == 0) return 4;
    if (low == 1) return 8;
    return t >> 8;
}

// The trace's descriptors, built once from the slot table.
struct itftab {
    itfparm parms[2][FSLOTS][MAXF];
    itfprim prims[2][FSLOTS];
    // Links the fields of a primitive into a list by pointers into parms itself, so the object
    // must stay where it was built and not be copied.
    itftab() : parms{}, prims{} {
        for (int up = 0; up < 2; ++up)
            for (int s = 0; s < FSLOTS; ++s) {
                const ftfield* f = fieldsof(s, up);
                int n = nfields(f);
                for (int k = 0; k < n; ++k)
                    parms[up][s][k] = {f[k].type, f[k].name,
                                       k + 1 < n ? &parms[up][s][k + 1] : nullptr};
                const slotdef& d = slots[s];
                const char* b1 = d.buf1;
                const char* b2 = d.buf2;
                // The data chains belong to one direction each.
                if (s == FSSND && up) b1 = b2 = nullptr;
                // A receive request brings no data element, just as a send confirmation returns
                // none, so the trace is given no chain names for them.
                if (s == FSRCV && !up) b1 = b2 = nullptr;
                prims[up][s] = {0, n ? parms[up][s] : nullptr, up ? d.up : d.down, b1, b2};
            }
    }
};

const itftab& tab() {
    // Built on the first call and kept for the life of the program, which the pointers inside it
    // need.
    static const itftab t;
    return t;
}

// The chain-1 parts that carry passwords: the trace shows them masked.
bool secretpart(std::string_view part) {
    // Compared with the exact part names in the slot table: a password part that is renamed or
    // added there has to be entered here too, or the trace shows it.
    return part == "fpas" || part == "acpas" || part == "cpas" || part == "Access passwd";
}

// Marks the buffers of the current block's password parts, found through
// the buffer qualifiers; a chain without qualifiers is one part.
void hidesecrets(int slot, bool up, const char* names) {
    if (!names) return;
    const ftfield* f = fieldsof(slot, up);
    // Stays -1 when the slot has no qualifier field, as with F-RECOVER, whose whole first chain is
    // then the one part.
    int q = -1;
    for (int k = 0; k < nfields(f); ++k)
        if (std::strcmp(f[k].name, "Buf qlf") == 0) q = k;
    if (q < 0) {
        if (secretpart(names)) itf_hide(1, 0, INT32_MAX);
        return;
    }
    const std::uint8_t* qlf = GIP->intparm + ftfieldoff(slot, up, q);
    std::string_view rest = names;
    // Counts buffers, not octets. For "Fname,acpas,accnt" with the qualifiers 1, 2, 1 the password
    // begins at buffer 1 and two buffers are hidden.
    int pos = 0;
    for (int part = 0; part < fsize(f[q].type); ++part) {
        std::size_t comma = rest.find(',');
        if (secretpart(rest.substr(0, comma))) itf_hide(1, pos, qlf[part]);
        // Advances for parts that are not secret too, and by 0 for an absent part, so later
        // positions stay right.
        pos += qlf[part];
        // The last name has no comma after it; the loop ends there even if qualifier octets
        // remain.
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
}

constexpr itfprim unknown = {0, nullptr, "Unknown primitive", nullptr, nullptr};

} // namespace

// For a slot out of range the result is 0 and *fields is left as it was, so the caller must look
// at the count first.
int ftslotfields(int slot, bool up, const ftfield** fields) {
    if (slot < 0 || slot >= FSLOTS) return 0;
    *fields = fieldsof(slot, up);
    return nfields(*fields);
}

// Walks the layout from the start and returns the aligned offset of field n. For F-INITIALIZE the
// nine offsets are 0, 4, 8, 50, 51, 53, 54, 55 and 56. The loop stops at k == n alone, so n must
// be the index of an existing field.
int ftfieldoff(int slot, bool up, int n) {
    const ftfield* f = fieldsof(slot, up);
    int off = 0;
    for (int k = 0;; ++k) {
        int low = f[k].type & 0xff;
        // Integers are rounded up to a multiple of 4, and the 8-octet kind then to one of 8:
        // offset 9 becomes 12 and then 16. Octet strings follow without a gap.
        if (low <= 1) off = (off + 3) / 4 * 4;
        if (low == 1 && off % 8) off += 4;
        if (k == n) return off;
        off += fsize(f[k].type);
    }
}

// Returns the event code, or 0 when there is no current block. The mode argument has no effect;
// itf_mode decides how the block is shown.
int ftitf(int mode) {
    (void)mode;
    if (!GIP) return 0;
    std::uint16_t code = GIP->intevnt;
    bool up = code & EVUP;
    int slot = code & EVSLOT;
    // The slot is checked before it is used as an index; a slot past the table and a direction
    // without a primitive both end up as the unknown entry.
    const itfprim* e = slot < FSLOTS ? &tab().prims[up][slot] : nullptr;
    if (!e || !e->name)
        e = &unknown;
    else if (itf_mode == ITFREP || itf_mode == ITFTEXT)
        hidesecrets(slot, up, e->buf1);
    // Comes after hidesecrets, as the marks have to be set before the buffers are shown.
    itf_display(e);
    return code;
}

// Prints a name for the place an error points at. Kinds 1 and 2 give the full name list of that
// chain and ignore the offset; other kinds look for a field.
void ftitfp(int kind, int offset) {
    if (!GIP) return;
    bool up = GIP->intevnt & EVUP;
    int slot = GIP->intevnt & EVSLOT;
    if (slot >= FSLOTS) return;
    if (kind == 1 || kind == 2) {
        const char* n = kind == 1 ? slots[slot].buf1 : slots[slot].buf2;
        if (n) osibcstr(0x8201, n);
        return;
    }
    const ftfield* f = fieldsof(slot, up);
    // The offset must be the exact start of a field: 50 in an F-INITIALIZE block gives "Service
    // Class", while 52, inside the two octets of "FU", prints nothing.
    for (int k = 0; k < nfields(f); ++k)
        if (ftfieldoff(slot, up, k) == offset) {
            osibcstr(0x8201, f[k].name);
            return;
        }
}
