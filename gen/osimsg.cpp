// Message tables of the kernel, the public item formats, and the choice of a
// table for a record.
#include "gen/osirep.h"

#include "gen/osiker.h"

namespace {

constexpr const char* kermsg[66] = {
    nullptr,                           // 0
    nullptr,                           // 1
    nullptr,                           // 2
    nullptr,                           // 3
    nullptr,                           // 4
    nullptr,                           // 5
    nullptr,                           // 6
    nullptr,                           // 7
    nullptr,                           // 8
    nullptr,                           // 9
    nullptr,                           // 10
    nullptr,                           // 11
    nullptr,                           // 12
    "Xfer ",                           // 13
    "Invalid Parameter ",              // 14
    "Invalid Ent # ",                  // 15
    "Debug set to: ",                  // 16
    "Invalid sap # ",                  // 17
    "Invalid Command : ",              // 18
    "ASN1 ",                           // 19
    "Inv. vary option ",               // 20
    "Inv. show option ",               // 21
    "Inv. general command ",           // 22
    nullptr,                           // 23
    "Invalid channel # ",              // 24
    nullptr,                           // 25
    "Invalid context # ",              // 26
    "Entity Title = ",                 // 27
    "Cancel executed ",                // 28
    nullptr,                           // 29
    "Restart of entity # ",            // 30
    "Shutdown in progress ",           // 31
    "Fatal error ",                    // 32
    "Invalid specific command ",       // 33
    "Shutdown complete ",              // 34
    "Unauthorized Command",            // 35
    "Intcb # modified",                // 36
    "Inv. sap or incompatible suffix", // 37
    nullptr,                           // 38
    "No title or invalid title",       // 39
    "Prefix set",                      // 40
    "Cancel not supported",            // 41
    "ULMAR Stack Started ",            // 42
    nullptr,                           // 43
    "FLAGS= ",                         // 44
    "Flag= ",                          // 45
    "Invalid flag",                    // 46
    nullptr,                           // 47
    "Bad parameter value",             // 48
    "Debug Buffer Trace ",             // 49
    "Buffer(s) in use : ",             // 50
    "Yfer ",                           // 51
    "Cnx-less interaction dropped",    // 52
    "Thresholds: ",                    // 53
    "Invalid thresholds (Hi<=Lo): ",   // 54
    "Dynamic-Sap Mount : ",            // 55
    "Dynamic-Sap Mount : error ",      // 56
    "Dynamic-Sap Unmounted ",          // 57
    nullptr,                           // 58
    nullptr,                           // 59
    nullptr,                           // 60
    nullptr,                           // 61
    nullptr,                           // 62
    nullptr,                           // 63
    nullptr,                           // 64
    "Severe Audit fatal error : ",     // 65
};

constexpr const char* kerscal[51] = {
    "CTX=(F=%d,",                // 0
    "CHN=(F=%d,",                // 1
    "B=%d,",                     // 2
    "free=%d ",                  // 3
    "qt=%d ",                    // 4
    "size=%d ",                  // 5
    "STA=(%d)",                  // 6
    "To Ent#%02d ",              // 7
    "Subchain(%c) ",             // 8
    "L=%d",                      // 9
    "Trace set to : %c",         // 10
    "MAP=(%d,",                  // 11
    "STA=%d ",                   // 12
    "STA=%c ",                   // 13
    "HE=%d ",                    // 14
    "LE=%d ",                    // 15
    "SR=%d ",                    // 16
    "AM=(%d,",                   // 17
    "Layer=%d ",                 // 18
    "Buffer(fcb)  tot=%d ",      // 19
    "Buffer(bcb)  tot=%d ",      // 20
    "Buffer(memd) tot=%d ",      // 21
    "Buffer(md+d) tot=%d ",      // 22
    " PARM[%02d] (",             // 23
    "%d..",                      // 24
    "CHN(%d) ",                  // 25
    "STA=A(%c) ",                // 26
    "HX=(%d,",                   // 27
    "LX=(%d,",                   // 28
    "CTX(%d) ",                  // 29
    "Tot=%d ",                   // 30
    "NxtOfs=%d ",                // 31
    "NbSel=%d",                  // 32
    "USR=%x ",                   // 33
    "TIME=%d ",                  // 34
    "RCV=%lu ",                  // 35
    "SND=%lu",                   // 36
    "Buf%d",                     // 37
    ",%d",                       // 38
    "LSAP=(%d,",                 // 39
    "DST=%x ",                   // 40
    "LoDE=%d",                   // 41
    "LoCE=%d",                   // 42
    "HiDE=%d",                   // 43
    "HiCE=%d",                   // 44
    "(%d/100) ",                 // 45
    nullptr,                     // 46
    "MX=%d), ",                  // 47
    "Code=%d,",                  // 48
    "CAF keyword mode enabled",  // 49
    "CAF keyword mode disabled", // 50
};

constexpr const char* kerstr[15] = {
    "PRI=%s ",                 // 0
    "Invalid TLV sequence%s",  // 1
    "%-24s",                   // 2
    "Invalid BCR header%s",    // 3
    "STA=Inactive %s",         // 4
    "[Intcb] %s",              // 5
    " %s",                     // 6
    " %s=",                    // 7
    "'%s' deleted",            // 8
    "'%s' does not exist",     // 9
    "is '%s'",                 // 10
    "'%s' dropped (overflow)", // 11
    "'%s' ",                   // 12
    "Feat=%s ",                // 13
    nullptr,                   // 14
};

constexpr const char* pubscal[23] = {
    "%d ",          // 0
    "%x ",          // 1
    "%c ",          // 2
    "CTX=%d ",      // 3
    "CHN=%d ",      // 4
    "ENT=%d ",      // 5
    "EVN=%x ",      // 6
    "SHcntrs=%ld ", // 7
    "SAP=%d ",      // 8
    "%d,",          // 9
    "Fu=%d ",       // 10
    "Fd=%d ",       // 11
    "%c",           // 12
    "%lx",          // 13
    "%d) ",         // 14
    "LGcntrs=%ld ", // 15
    nullptr,        // 16
    nullptr,        // 17
    nullptr,        // 18
    nullptr,        // 19
    nullptr,        // 20
    "%ld ",         // 21
    "TR=%c ",       // 22
};

constexpr const char* pubstr[9] = {
    "***BMR Buffer shortage***", // 0
    "%s ",                       // 1
    nullptr,                     // 2
    "PDU=%s ",                   // 3
    "ADD=%s ",                   // 4
    "SUF=%s ",                   // 5
    "%s",                        // 6
    "FU=%s ",                    // 7
    ",%s",                       // 8
};

} // namespace

const fsptext kerfsp = {99, 66, 51, 15, kermsg, kerscal, kerstr};
const fsptext pubfsp = {0, 0, 23, 9, nullptr, pubscal, pubstr};
const fsptext fsp0 = {0, 0, 0, 0, nullptr, nullptr, nullptr};
const fsptext fsp80 = {80, 0, 0, 0, nullptr, nullptr, nullptr};

const fsptext* genfsp[NGENFSP] = {&kerfsp};

const fsptext* getfsp(int comp, int sub) {
    if (comp == BMRKERNEL) {
        int slot = BMRKERNEL - sub;
        return slot >= 0 && slot < NGENFSP ? genfsp[slot] : nullptr;
    }
    return GLP ? static_cast<const fsptext*>(GLP->lecbfsp) : nullptr;
}

int ostfsp(int slot, const fsptext* table) {
    if (slot == 1 || slot == 2) genfsp[slot] = table;
    return slot;
}
