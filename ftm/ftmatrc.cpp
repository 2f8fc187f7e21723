// The FTAM machine's PDU trace: a walk of the BER encoding, one line per
// element (identifier and length octets, the element's name, its length and
// what is left around it), the contents of primitive elements as octets and
// characters, and the meaning of object identifiers, bit strings and
// integers where the PDU's field tables know them. Password fields are shown
// as '*' of their length: the trace goes into log files.
#include "ftm/ftmatrc.h"

#include "gen/osirep.h"

#include <array>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// Name tables.

constexpr const char* uclass_ltra[32] = {
    "EndOfContents",
    "Boolean",
    "Integer",
    "BitString",
    "OctetString",
    "Null",
    "Oid",
    "ObjDescriptor",
    "External",
    "Real",
    "Enumerated",
    "Reserved",
    "Reserved",
    "Reserved",
    "Reserved",
    "Reserved",
    "Sequence",
    "Set",
    "NumericString",
    "PrintableString",
    "TeletexString",
    "VideotexString",
    "IA5String",
    "UTCTime",
    "GeneralizedTime",
    "GraphicString",
    "VisibleString",
    "GeneralString",
    "Reserved",
    "Reserved",
    "Reserved",
    "Reserved",
};

// Indexed by the application tag when the selector is SACSE. decpdu checks the tag against the
// size, so a tag from 5 on is shown as a bare number.
constexpr const char* ACSaclass[] = {"A_AssociatRq", "A_AssociatRs", "A_Release_Rq", "A_Release_Rs",
                                     "A_Abort"};
// Same use for SMHS, with tags 0 to 11; tag 5, for example, prints EncodedInfoTypes. The order of
// the names is therefore part of their meaning.
constexpr const char* MHSaclass[] = {"ORName",         "CountryName", "ADMD",
                                     "GlobalDomainId", "MPDUId",      "EncodedInfoTypes",
                                     "ContentType",    "Priority",    "PerMessageFlag",
                                     "TraceInfo",      "UAContentID", "IPMessageID"};

// The dotted form is the key. oidsber parses it without checks, so it must consist of decimal arcs
// joined by single dots, with at least two arcs.
struct oident {
    const char* name;
    const char* dotted;
};

// The row number is what oidmap returns, so moving rows changes its results. Where a dotted value
// stands twice, the earlier row wins: 1.3.9990.1.4.6 prints as Private-TS.
constexpr oident OidTab[] = {
    {"ObjectClass", "2.5.4.0"},
    {"AliasObjectName", "2.5.4.1"},
    {"KnowledgeInfo", "2.5.4.2"},
    {"CommonName", "2.5.4.3"},
    {"Surname", "2.5.4.4"},
    {"SerialNumber", "2.5.4.5"},
    {"CountryName", "2.5.4.6"},
    {"LocalityName", "2.5.4.7"},
    {"StateOrProvinceName", "2.5.4.8"},
    {"StreetAddress", "2.5.4.9"},
    {"OrganizationName", "2.5.4.10"},
    {"OrganizationUnitName", "2.5.4.11"},
    {"Title", "2.5.4.12"},
    {"Description", "2.5.4.13"},
    {"SearchGuide", "2.5.4.14"},
    {"BusinessCategory", "2.5.4.15"},
    {"PostalAddress", "2.5.4.16"},
    {"PostalCode", "2.5.4.17"},
    {"PostOfficeBox", "2.5.4.18"},
    {"PhysicalDeliveryOffice", "2.5.4.19"},
    {"TelephoneNUmber", "2.5.4.20"},
    {"TelexNumber", "2.5.4.21"},
    {"TeletexTerminalId", "2.5.4.22"},
    {"FaxTelephoneNumber", "2.5.4.23"},
    {"X121Address", "2.5.4.24"},
    {"IsdnAddress", "2.5.4.25"},
    {"RegisteredAddress", "2.5.4.26"},
    {"DestinationIndicator", "2.5.4.27"},
    {"PreferDeliveryMethod", "2.5.4.28"},
    {"PresentationAddress", "2.5.4.29"},
    {"SupportedApplContext", "2.5.4.30"},
    {"Member", "2.5.4.31"},
    {"Owner", "2.5.4.32"},
    {"RoleOccupant", "2.5.4.33"},
    {"SeeAlso", "2.5.4.34"},
    {"Password", "2.5.4.35"},
    {"UserCertificate", "2.5.4.36"},
    {"CaCertificate", "2.5.4.37"},
    {"AuthorityRevList", "2.5.4.38"},
    {"CertificateRevList", "2.5.4.39"},
    {"CrossCertificatePair", "2.5.4.40"},
    {"MhsDelivContentLength", "2.6.5.2.0"},
    {"MhsDelivContentType", "2.6.5.2.1"},
    {"MhsDeliverableEITS", "2.6.5.2.2"},
    {"MhsDlMembers", "2.6.5.2.3"},
    {"MhsDlSubmitPermission", "2.6.5.2.4"},
    {"MhsMessageStore", "2.6.5.2.5"},
    {"MhsOrAddress", "2.6.5.2.6"},
    {"MhsPrefDelivMethod", "2.6.5.2.7"},
    {"MhsSupportAutoAction", "2.6.5.2.8"},
    {"MhsSupportContentType", "2.6.5.2.9"},
    {"MhsSupportOptAttr", "2.6.5.2.10"},
    {"Top", "2.5.6.0"},
    {"Alias", "2.5.6.1"},
    {"Country", "2.5.6.2"},
    {"Locality", "2.5.6.3"},
    {"Organization", "2.5.6.4"},
    {"OrganizationUnit", "2.5.6.5"},
    {"Person", "2.5.6.6"},
    {"OrganizationPersion", "2.5.6.7"},
    {"OrganizationRole", "2.5.6.8"},
    {"Group", "2.5.6.9"},
    {"ResidentialPerson", "2.5.6.10"},
    {"ApplicationProcess", "2.5.6.11"},
    {"ApplicationEntity", "2.5.6.12"},
    {"Dsa", "2.5.6.13"},
    {"Device", "2.5.6.14"},
    {"StrongAuthenticUser", "2.5.6.15"},
    {"CaAuthority", "2.5.6.16"},
    {"MhsDl", "2.6.5.1.0"},
    {"MhsMs", "2.6.5.1.1"},
    {"MhsMta", "2.6.5.1.2"},
    {"MhsOrganizationUser", "2.6.5.1.3"},
    {"MhsResidentialUser", "2.6.5.1.4"},
    {"MhsUa", "2.6.5.1.5"},
    {"Asn1BER-TS", "2.1.1"},
    {"Private-TS", "1.3.9990.1.4.6"},
    {"ACSE-AS", "2.2.1.0.1"},
    {"DirAccess-AC", "2.5.3.1"},
    {"DirSystem-AC", "2.5.3.2"},
    {"DirAccess-AS", "2.5.9.1"},
    {"DirSystem-AS", "2.5.9.2"},
    {"Ftam-AC", "1.0.8571.1.1"},
    {"Ftam-AS-PCI", "1.0.8571.2.1"},
    {"Ftam-AS-FADU", "1.0.8571.2.2"},
    {"Ftam-AS-UnsTxt", "1.0.8571.2.3"},
    {"Ftam-AS-UnsBin", "1.0.8571.2.4"},
    {"1.0.8571.5.1 ISO FTAM unstructured-text", "1.0.8571.5.1"},
    {"1.0.8571.5.2 ISO FTAM sequential-text", "1.0.8571.5.2"},
    {"1.0.8571.5.3 ISO FTAM unstructured-binary", "1.0.8571.5.3"},
    {"1.0.8571.5.4 ISO FTAM sequential-binary", "1.0.8571.5.4"},
    {"FtamDocSimpHi", "1.0.8571.5.5"},
    {"FtamConS-Unst", "1.0.8571.4.1"},
    {"FtamConS-SeqF", "1.0.8571.4.2"},
    {"FtamConS-OrdF", "1.0.8571.4.3"},
    {"INTAP-AS1", "1.3.9990.1.3.6"},
    {"INTAP-TS1", "1.3.9990.1.4.6"},
    {"1.3.9990.1.2.5 INTAP intap-record-file", "1.3.9990.1.2.5"},
    {"NBS-AS1", "1.3.9999.1.2.1"},
    {"NBS-AS2", "1.3.9999.1.2.2"},
    {"NBS-DocSeqFil", "1.3.9999.1.5.6"},
    {"NBS-DocRamAcF", "1.3.9999.1.5.7"},
    {"NBS-DocIndxFi", "1.3.9999.1.5.8"},
    {"1.3.9999.1.5.9 NBS-9 FTAM file-directory", "1.3.9999.1.5.9"},
    {"NBS-ConS-OrdF", "1.3.9999.1.4.1"},
    {"NBS-AS2", "1.3.14.5.2.2"},
    {"1.3.14.5.5.9 NBS-9 FTAM file-directory", "1.3.14.5.5.9"},
    {"INTAP-AS1", "1.2.392.10.3.1"},
    {"INTAP-TS1", "1.2.392.10.4.1"},
    {"1.2.392.10.2.1 INTAP intap-record-file", "1.2.392.10.2.1"},
    {"MTSObjectIdentifiers", "2.6.3.0.0"},
    {"MTS Abstract Service", "2.6.3.0.1"},
    {"MTA Abstract Service", "2.6.3.0.2"},
    {"MTS Upper Bounds", "2.6.3.0.3"},
    {"MTS", "2.6.3.1.0"},
    {"MTS User", "2.6.3.1.1"},
    {"MTA", "2.6.3.1.2"},
    {"Submission", "2.6.3.2.0"},
    {"Delivery", "2.6.3.2.1"},
    {"Administration", "2.6.3.2.2"},
    {"Transfer", "2.6.3.2.3"},
    {"Undefined", "2.6.3.3.0"},
    {"Inner-envelope", "2.6.3.3.1"},
    {"Undefined", "2.6.3.4.0"},
    {"Telex", "2.6.3.4.1"},
    {"IA5", "2.6.3.4.2"},
    {"G3-Fax", "2.6.3.4.3"},
    {"G4-Class-1", "2.6.3.4.4"},
    {"Teletex", "2.6.3.4.5"},
    {"Videotex", "2.6.3.4.6"},
    {"Voice", "2.6.3.4.7"},
    {"SFD", "2.6.3.4.8"},
    {"Mixed mode", "2.6.3.4.9"},
    {"Basic", "2.6.3.5.0"},
    {"Asymetric", "2.6.3.6.0"},
    {"User Agent", "2.6.3.7.0"},
    {"Message Store", "2.6.3.7.0"},
};
constexpr int NOIDS = int(std::size(OidTab));
// Adding or removing a row stops the build until this count is changed as well.
static_assert(NOIDS == 137);

// The BER contents octets of every table entry, made once.
struct oidber {
    std::uint8_t len = 0;
    // An entry must encode to at most 15 octets, because the copy in oidsber relies on that room.
    // The longest at present, such as 1.3.9990.1.4.6, takes 6.
    std::array<std::uint8_t, 15> oct{};
};

// The table is encoded on the first call and kept for the rest of the run. Comparing encoded
// octets spares oidmap from decoding every identifier in a trace.
const std::array<oidber, NOIDS>& oidsber() {
    static const std::array<oidber, NOIDS> t = [] {
        std::array<oidber, NOIDS> r{};
        for (int i = 0; i < NOIDS; ++i) {
            std::vector<unsigned long> arcs;
            unsigned long v = 0;
            // The loop has no end condition because the closing zero octet must still be handled:
            // it ends the last arc just as a dot ends the others, and only then does the loop
            // stop.
            for (const char* p = OidTab[i].dotted;; ++p) {
                if (*p == '.' || !*p) {
                    arcs.push_back(v);
                    v = 0;
                    if (!*p) break;
                } else {
                    v = v * 10 + unsigned(*p - '0');
                }
            }
            std::vector<std::uint8_t> o;
            auto put = [&o](unsigned long a) {
                std::uint8_t tmp[8];
                int n = 0;
                // Seven bits are split off at a time, lowest first, and written out in reverse,
                // with the top bit set on all but the last octet. For 8571 the groups are 0x7b and
                // 0x42, which gives c2 7b. The do loop makes sure that an arc of 0 still yields
                // one octet.
                do {
                    tmp[n++] = std::uint8_t(a & 0x7f);
                    a >>= 7;
                } while (a);
                while (n-- > 0)
                    o.push_back(std::uint8_t(tmp[n] | (n ? 0x80 : 0)));
            };
            put(arcs[0] * 40 + arcs[1]);
            for (std::size_t k = 2; k < arcs.size(); ++k)
                put(arcs[k]);
            r[std::size_t(i)].len = std::uint8_t(o.size());
            std::memcpy(r[std::size_t(i)].oct.data(), o.data(), o.size());
        }
        return r;
    }();
    return t;
}

// ---------------------------------------------------------------------------
// The FTAM PDU description: per PDU its fields, each with its label, the
// kind of its contents and the table of its own inner fields.

enum kind : std::uint8_t { KPLAIN, KOID, KBITS, KINT, KPASS };

// For KINT fields v is the integer value; for KBITS fields it is the bit number, counted from the
// most significant bit of the first octet of bits.
struct named {
    int v;
    const char* name;
};
// The default, an empty list, means that no values are known; meaning then prints nothing beyond
// the octets.
struct names {
    const named* p = nullptr;
    std::size_t n = 0;
};
// Declared ahead because ftab points to fields while each field holds an ftab by value.
struct field;
// A view that owns nothing: the arrays behind p and more must outlive it, which the static tables
// below do.
struct ftab {
    const field* p = nullptr;
    std::size_t n = 0;
    const ftab* more = nullptr; // looked at after these
};
// Class and tag together are the key, since the same tag number means different things in
// different classes. An entry without sub gives its inner elements no context-specific names.
struct field {
    std::uint8_t cls; // identifier class bits
    std::uint16_t tag;
    const char* label;
    kind k = KPLAIN;
    ftab sub{};
    names vals{};
};

// Takes the count from the array type, so a list can grow without a number to keep in step. Only
// the address is stored, so the argument must have static storage.
template <std::size_t N> constexpr names V(const named (&a)[N]) {
    return {a, N};
}
template <std::size_t N> constexpr ftab T(const field (&a)[N], const ftab* more = nullptr) {
    return {a, N, more};
}

// The two top bits of the identifier octet. The fourth class, 0xc0, has no constant because no
// table uses it; decpdu tests for it directly.
constexpr std::uint8_t U = 0x00, A = 0x40, C = 0x80;

constexpr named vVersion[] = {{0, "Version-1"}};
constexpr named vClass[] = {{0, "Unconstrained Class"},
                            {1, "Management Class"},
                            {2, "Transfer Class"},
                            {3, "Transfer And Management Class"},
                            {4, "Access Class"}};
// The names begin at bit 2. Bits without an entry print nothing even if they are set, though they
// can still be read in the octet dump.
constexpr named vUnits[] = {{2, "Read"},
                            {3, "Write"},
                            {4, "File Access"},
                            {5, "Limited File Management"},
                            {6, "Enhanced File Management"},
                            {7, "Grouping"},
                            {8, "FADU Locking"},
                            {9, "Recovery"},
                            {10, "Restart Data Transfer"}};
constexpr named vGroups[] = {{0, "Storage"}, {1, "Security"}, {2, "Private"}};
constexpr named vQos[] = {
    {0, "No Recovery"}, {1, "Class-1 Recovery"}, {2, "Class-2 Recovery"}, {3, "Class-3 Recovery"}};
constexpr named vState[] = {{0, "Success"}, {1, "Failure"}};
constexpr named vAction[] = {{0, "Success"}, {1, "Transient Error"}, {2, "Permanent Error"}};
constexpr named vAccess[] = {
    {0, "Read"},  {1, "Insert"},         {2, "Replace"},          {3, "Extend"},
    {4, "Erase"}, {5, "Read Attribute"}, {6, "Change Attribute"}, {7, "Delete File"}};
constexpr named vMode[] = {{0, "Read"}, {1, "Insert"}, {2, "Replace"}, {3, "Extend"}, {4, "Erase"}};
constexpr named vOverride[] = {{0, "Create Failure"},
                               {1, "Select Old File"},
                               {2, "Delete And Create With Old Attributes"},
                               {3, "Delete And Create With New Attributes"}};
constexpr named vRecovery[] = {
    {0, "None"}, {1, "At Start Of File"}, {2, "At Any Active Checkpoint"}};
constexpr named vDiagType[] = {{0, "Informative"}, {1, "Transient"}, {2, "Permanent"}};
constexpr named vEntity[] = {
    {0, "No Categorization Possible"},       {1, "Initiating File Service User"},
    {2, "Initiating File Protocol Machine"}, {3, "Service Supporting The File Protocol Machine"},
    {4, "Responding File Protocol Machine"}, {5, "Responding File Service User"}};
constexpr named vOperation[] = {{0, "Insert"}, {1, "Replace"}, {2, "Extend"}};
constexpr named vContext[] = {
    {0, "Hierarchical All Data Units"},  {1, "Hierarchical No Data Units"},
    {2, "Flat All Data Units"},          {3, "Flat One Level Data Units"},
    {4, "Flat Single Data Unit"},        {5, "Unstructured All Data Units"},
    {6, "Unstructured Single Data Unit"}};
constexpr named vLock[] = {{0, "Off"}, {1, "On"}};

// The empty braces fill the place of sub, so that the value list lands in vals; without them the
// entry would not compile.
constexpr field fDiag[] = {
    {C, 0, "Diagnostic Type", KINT, {}, V(vDiagType)},
    {C, 1, "Error Identifier", KINT},
    {C, 2, "Error Observer", KINT, {}, V(vEntity)},
    {C, 3, "Error Source", KINT, {}, V(vEntity)},
    {C, 4, "Suggested Delay", KINT},
    {C, 5, "Further Details"},
};
constexpr field fDocType[] = {{A, 14, "Document Type Name", KOID}, {C, 0, "Parameter"}};
constexpr field fConsAbs[] = {{A, 11, "Constraint Set Name", KOID},
                              {A, 0, "Abstract Syntax Name", KOID}};
constexpr field fCtAttr[] = {{C, 0, "Document Type", KPLAIN, T(fDocType)},
                             {C, 1, "Constraint Set And Abstract Syntax", KPLAIN, T(fConsAbs)}};
// Tables nest as the encoding does. In an F-OPEN-Req, the identifiers a1, a1, a0, 4e lead through
// Contents Type, Proposed and Document Type to Document Type Name, whose contents are then looked
// up as an object identifier.
constexpr field fContents[] = {{C, 0, "Unknown"}, {C, 1, "Proposed", KPLAIN, T(fCtAttr)}};
// KPASS on the constructed Passwords element is enough: decpdu hands the mask down to everything
// inside it, whatever tags it finds there.
constexpr field fAce[] = {{C, 0, "Action List", KBITS, {}, V(vAccess)},
                          {C, 1, "Concurrency Access"},
                          {C, 2, "Identity"},
                          {C, 3, "Passwords", KPASS},
                          {C, 4, "Location"}};
constexpr field fAccessCtl[] = {{C, 0, "No Value Available"},
                                {C, 1, "Actual Values", KPLAIN, T(fAce)}};
// Shared by the select, create, read and change attributes, so a label changed here changes in all
// of them.
constexpr field fAttrs[] = {
    {C, 0, "Filename"},
    {C, 1, "Permitted Actions"},
    {C, 2, "Contents Type", KPLAIN, T(fCtAttr)},
    {C, 3, "Storage Account"},
    {C, 4, "Date And Time Of Creation"},
    {C, 5, "Date And Time Of Last Modification"},
    {C, 6, "Date And Time Of Last Read Access"},
    {C, 7, "Date And Time Of Last Attribute Modification"},
    {C, 8, "Identity Of Creator"},
    {C, 9, "Identity Of Last Modifier"},
    {C, 10, "Identity Of Last Reader"},
    {C, 11, "Identity Of Last Attribute Modifier"},
    {C, 12, "File Availability"},
    {C, 13, "Filesize"},
    {C, 14, "Future Filesize"},
    {C, 15, "Access Control", KPLAIN, T(fAccessCtl)},
    {C, 16, "Legal Qualification"},
    {C, 17, "Private Use"},
};
constexpr field fAccessContext[] = {{C, 0, "Access Context", KINT, {}, V(vContext)},
                                    {C, 1, "Level Number", KINT}};
constexpr field fCtList[] = {{A, 14, "Document Type Name", KOID},
                             {A, 0, "Abstract Syntax Name", KOID}};

// The FTAM types with application tags, wherever they appear in a PDU.
constexpr field fApp[] = {
    {A, 0, "Abstract Syntax Name", KOID},
    {A, 1, "Access Context", KPLAIN, T(fAccessContext)},
    {A, 2, "Access Passwords", KPASS},
    {A, 3, "Requested Access", KBITS, {}, V(vAccess)},
    {A, 4, "Account"},
    {A, 5, "Action Result", KINT, {}, V(vAction)},
    {A, 6, "Activity Identifier"},
    {A, 7, "Application Entity Title"},
    {A, 8, "Change Attributes", KPLAIN, T(fAttrs)},
    {A, 9, "Charging"},
    {A, 10, "Concurrency Control"},
    {A, 11, "Constraint Set Name", KOID},
    {A, 12, "Create Attributes", KPLAIN, T(fAttrs)},
    {A, 13, "Diagnostic", KPLAIN, T(fDiag)},
    {A, 14, "Document Type Name", KOID},
    {A, 15, "FADU Identity"},
    {A, 16, "FADU Lock", KINT, {}, V(vLock)},
    {A, 17, "Password", KPASS},
    {A, 18, "Read Attributes", KPLAIN, T(fAttrs)},
    {A, 19, "Select Attributes", KPLAIN, T(fAttrs)},
    {A, 20, "Shared ASE Info."},
    {A, 21, "State Result", KINT, {}, V(vState)},
    {A, 22, "User Identity"},
};

// What both F-INITIALIZE PDUs carry; each adds its own fields.
constexpr field fInit[] = {
    {C, 0, "Protocol Version", KBITS, {}, V(vVersion)},
    {C, 1, "Implementation Info."},
    {C, 2, "Presentation Context Mng."},
    {C, 3, "Service Class", KBITS, {}, V(vClass)},
    {C, 4, "Functional Units", KBITS, {}, V(vUnits)},
    {C, 5, "Attribute Groups", KBITS, {}, V(vGroups)},
    {C, 6, "FTAM Quality Of Service", KINT, {}, V(vQos)},
    {C, 7, "Contents Type List", KPLAIN, T(fCtList)},
    {C, 8, "Checkpoint Window", KINT},
};
// A named object rather than a temporary, because fieldof follows its address through the more
// pointer.
constexpr ftab tInit = T(fInit);
// A PDU's own fields are searched before fApp, so the application tag 22 reads Initiator Identity
// here and plain User Identity where no PDU table names it.
constexpr field fInq[] = {{A, 22, "Initiator Identity"}, {A, 17, "Filestore Password", KPASS}};
constexpr field fIns[] = {{A, 22, "Responder Identity"}};
constexpr field fSelect[] = {{A, 19, "Attributes", KPLAIN, T(fAttrs)}};
constexpr field fCreate[] = {{C, 0, "Override", KINT, {}, V(vOverride)},
                             {A, 12, "Initial Attributes", KPLAIN, T(fAttrs)},
                             {A, 17, "Create Password", KPASS}};
constexpr field fReadAttr[] = {{C, 0, "Attribute Names"}, {C, 1, "Attribute Extension Names"}};
constexpr field fAttrsRes[] = {{A, 18, "Attributes", KPLAIN, T(fAttrs)},
                               {A, 8, "Attributes", KPLAIN, T(fAttrs)}};
constexpr field fOpenq[] = {{C, 0, "Processing Mode", KBITS, {}, V(vMode)},
                            {C, 1, "Contents Type", KPLAIN, T(fContents)},
                            {C, 2, "Enable FADU Locking"},
                            {C, 3, "Recovery Mode", KINT, {}, V(vRecovery)},
                            {C, 4, "Remove Contexts"},
                            {C, 5, "Define Contexts"}};
constexpr field fOpens[] = {{C, 1, "Contents Type", KPLAIN, T(fContents)},
                            {C, 3, "Recovery Mode", KINT, {}, V(vRecovery)}};
constexpr field fGroup[] = {{C, 0, "Threshold", KINT}};
constexpr field fRecq[] = {{C, 0, "Bulk Transfer Number", KINT},
                           {C, 2, "Recovery Point", KINT},
                           {C, 3, "Remove Contexts"},
                           {C, 4, "Define Contexts"}};
constexpr field fRecs[] = {{C, 1, "Contents Type", KPLAIN, T(fContents)},
                           {C, 2, "Recovery Point", KINT}};
constexpr field fWrite[] = {{C, 0, "FADU Operation", KINT, {}, V(vOperation)}};
constexpr field fRestart[] = {{C, 0, "Checkpoint Identifier", KINT}};
// An array cannot be empty, so PDUs without fields of their own get one entry with a null label,
// which fieldof passes over. Their application-tagged elements still find names in fApp.
constexpr field fNone[] = {{U, 0, nullptr}};

struct pdudesc {
    const char* name;
    ftab fields;
};

// The index is the tag of the PDU, 0 to 40, so the order is fixed. decpdu relies on the bound 40
// and, for the group indentation, on the tags 22 to 25.
constexpr pdudesc FTM_PDU[41] = {
    {"F-INITIALIZE-Req", T(fInq, &tInit)},
    {"F-INITIALIZE-Res", T(fIns, &tInit)},
    {"F-TERMINATE-Req", T(fNone)},
    {"F-TERMINATE-Res", T(fNone)},
    {"F-U-ABORT-Req", T(fNone)},
    {"F-P-ABORT-Req", T(fNone)},
    {"F-SELECT-Req", T(fSelect)},
    {"F-SELECT-Res", T(fSelect)},
    {"F-DESELECT-Req", T(fNone)},
    {"F-DESELECT-Res", T(fNone)},
    {"F-CREATE-Req", T(fCreate)},
    {"F-CREATE-Res", T(fCreate)},
    {"F-DELETE-Req", T(fNone)},
    {"F-DELETE-Res", T(fNone)},
    {"F-READ-ATTRIBUTE-Req", T(fReadAttr)},
    {"F-READ-ATTRIBUTE-Res", T(fAttrsRes)},
    {"F-CHANGE-ATTRIBUTE-Req", T(fAttrsRes)},
    {"F-CHANGE-ATTRIBUTE-Res", T(fAttrsRes)},
    {"F-OPEN-Req", T(fOpenq)},
    {"F-OPEN-Res", T(fOpens)},
    {"F-CLOSE-Req", T(fNone)},
    {"F-CLOSE-Res", T(fNone)},
    {"F-BEGIN-GROUP-Req", T(fGroup)},
    {"F-BEGIN-GROUP-Res", T(fNone)},
    {"F-END-GROUP-Req", T(fNone)},
    {"F-END-GROUP-Res", T(fNone)},
    {"F-RECOVER-Req", T(fRecq)},
    {"F-RECOVER-Res", T(fRecs)},
    {"F-LOCATE-Req", T(fNone)},
    {"F-LOCATE-Res", T(fNone)},
    {"F-ERASE-Req", T(fNone)},
    {"F-ERASE-Res", T(fNone)},
    {"F-READ-Req", T(fNone)},
    {"F-WRITE-Req", T(fWrite)},
    {"F-DATA-END-Req", T(fNone)},
    {"F-TRANSFER-END-Req", T(fNone)},
    {"F-TRANSFER-END-Res", T(fNone)},
    {"F-CANCEL-Req", T(fNone)},
    {"F-CANCEL-Res", T(fNone)},
    {"F-RESTART-Req", T(fRestart)},
    {"F-RESTART-Res", T(fRestart)},
};

// The data elements of file contents.
constexpr field fData[] = {{A, 0, "Node-Descriptor-Data-Element"},
                           {A, 1, "Enter-Subtree-Data-Element"},
                           {A, 2, "Exit-Subtree-Data-Element"}};

// The first match wins, and the chained table is searched after the table's own entries, so a PDU
// can override a shared label. Null means that the element has no known name here.
const field* fieldof(ftab t, std::uint8_t cls, unsigned tag) {
    for (std::size_t i = 0; i < t.n; ++i)
        if (t.p[i].label && t.p[i].cls == cls && t.p[i].tag == tag) return &t.p[i];
    return t.more ? fieldof(*t.more, cls, tag) : nullptr;
}

// ---------------------------------------------------------------------------
// The line being built.

char Xmes[512];
// Length of the text in Xmes without its closing zero; asnmes and asnmfl must change the two
// together.
std::size_t xlen = 0;

// Sends the finished line to the report and starts a new one. The buffer is emptied last because
// osibcstr is handed Xmes itself, not a copy made here.
void asnmfl() {
    osibhdr(BMRKERNEL, BMRKERNEL, 0, 0);
    osibcstr(ITEXT, Xmes);
    osibflush(0);
    xlen = 0;
    Xmes[0] = 0;
}

[[gnu::format(printf, 1, 2)]] void put(const char* fmt, ...) {
    // Larger than Xmes on purpose of the check in asnmes: a text too long for the line still
    // arrives too long and is reported there, instead of being cut to fit unnoticed.
    char piece[600];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(piece, sizeof piece, fmt, ap);
    va_end(ap);
    asnmes(piece);
}

// ---------------------------------------------------------------------------
// The walk.

enum names_sel { SDEFAULT, SACSE, SMHS, SFTAM };

constexpr int MAXLEVEL = 24; // deeper elements are shown as octets
// An unfinished element larger than this is not held back for the next buffer; decpdu shows it at
// once with the length error.
constexpr std::size_t MAXCARRY = 65536;

std::vector<std::uint8_t> carry; // a cut file-contents element
// Lives across calls: the PDU that begins a group sets it, and following PDUs are then traced with
// base level 2, one step further in, until the group ends.
bool ingroup = false;

// State shared by all levels of the recursion. The octets belong to the caller and must stay in
// place during the walk; pos is the one reading position that every level moves.
struct walk {
    const std::uint8_t* d;
    std::size_t n;
    std::size_t pos = 0;
    names_sel sel;
    int base;      // the level of the PDU itself
    bool filecont; // file contents: data elements, no PDU description
    bool keepcut;  // a cut element at the PDU level waits for the next buffer
    char hx[3] = {};

    // The next octet, its two hexadecimal digits in hx.
    std::uint8_t getnext() {
        // There is no bounds check here, so the caller must know that pos is below n. decpdu calls
        // it only for header octets it has already measured.
        std::uint8_t o = d[pos++];
        std::snprintf(hx, sizeof hx, "%02x", o);
        return o;
    }
};

void indent(int level) {
    // Counting from 1 leaves level 1 at the margin; level 3 gets six blanks.
    for (int i = 1; i < level; ++i)
        asnmes("   ");
}

// Prints octets in pairs of lines, hexadecimal above and characters below, each octet taking three
// columns in both so that they line up. Empty contents print nothing.
void dumpoctets(const std::uint8_t* p, std::size_t len, int level, bool masked) {
    // The indentation counts twice, once here and once in lg, so deep levels get short lines: 19
    // octets at level 1, 17 at level 2, and a single one from level 10 on.
    std::size_t width = std::size_t(62 > 3 * level ? 62 - 3 * level : 0);
    std::size_t at = 0;
    while (at < len) {
        std::size_t lg = std::size_t(3 * level), k = 0;
        char hex[600], chr[600];
        std::size_t hl = 0, cl = 0;
        for (int i = 0; i < 3 * level; ++i)
            hex[hl++] = chr[cl++] = ' ';
        // The test k == 0 lets one octet through even when the width is used up. Without it, deep
        // levels would never advance and the outer loop would not end. The room kept in hex is for
        // the newline and the closing zero.
        while (at + k < len && (k == 0 || lg < width) && hl + 4 < sizeof hex) {
            std::uint8_t o = p[at + k];
            // Both lines are masked, since either one alone would reveal the password. Its length
            // remains visible, one star per octet.
            if (masked) {
                std::memcpy(hex + hl, "** ", 3);
                std::memcpy(chr + cl, "*  ", 3);
            } else {
                std::snprintf(hex + hl, 4, "%02x ", o);
                // A fixed ASCII range is used rather than a library test, so control characters
                // and octets from 0x7f up become '_' in any locale and cannot upset the log.
                chr[cl] = o >= 0x20 && o < 0x7f ? char(o) : '_';
                chr[cl + 1] = chr[cl + 2] = ' ';
            }
            hl += 3;
            cl += 3;
            lg += 3;
            ++k;
        }
        hex[hl++] = '\n';
        chr[cl++] = '\n';
        hex[hl] = chr[cl] = 0;
        asnmes(hex);
        asnmes(chr);
        at += k;
    }
}

// Adds the known names below the octet dump. A universal object identifier is looked up even
// without a field entry; everything else needs one with a value list. An unmatched bit or integer
// adds no line.
void meaning(const field* f, const std::uint8_t* p, std::size_t len, int level, bool oid) {
    if (oid || (f && f->k == KOID)) {
        int i = oidmap(p, int(len));
        indent(level + 1);
        put("%s\n", i < NOIDS ? OidTab[i].name : "Unknown Oid");
        return;
    }
    if (!f || !f->vals.n) return;
    if (f->k == KBITS && len >= 1 && len <= 5) {
        for (std::size_t i = 0; i < f->vals.n; ++i) {
            int b = f->vals.p[i].v;
            // The first contents octet of a bit string counts its unused bits, so the bits start
            // at octet 1. Functional Units with contents 05 20 has bit 2 set (0x80 >> 2 is 0x20)
            // and prints Read; bit 8 would be the top bit of octet 2.
            std::size_t octet = 1 + std::size_t(b / 8);
            if (octet < len && (p[octet] & (0x80 >> (b % 8)))) {
                indent(level + 1);
                put("%s\n", f->vals.p[i].name);
            }
        }
    } else if (f->k == KINT && len >= 1 && len <= 5) {
        // Starting at -1 extends the sign of a negative number: a single ff gives -1 * 256 + 255 =
        // -1. The limit of five octets keeps the value well inside long long.
        long long v = (p[0] & 0x80) ? -1 : 0;
        for (std::size_t i = 0; i < len; ++i)
            v = v * 256 + p[i];
        for (std::size_t i = 0; i < f->vals.n; ++i)
            if (f->vals.p[i].v == v) {
                indent(level + 1);
                put("%s\n", f->vals.p[i].name);
            }
    }
}

// Walks the elements in the next len octets and calls itself for constructed ones. The caller
// guarantees that len octets are there; on return pos stands at their end, whatever errors were
// met. The tab argument names the fields expected at this level, and masked, once true, stays true
// for everything below.
void decpdu(walk& w, std::size_t len, ftab tab, int level, bool masked) {
    std::size_t end = w.pos + len;
    while (end - w.pos >= 2) {
        std::size_t start = w.pos;
        std::uint8_t id[6];
        std::size_t idl = 0;
        id[idl++] = w.d[w.pos];
        unsigned tag = id[0] & 0x1f;
        bool cut = false;
        // Tag 31 means that the number follows in groups of seven bits, with the top bit set while
        // more come. PDU tags above 30 need this form: bf 28 yields 40, an F-RESTART-Res.
        if (tag == 31) {
            tag = 0;
            do {
                if (start + idl >= end || idl == sizeof id) {
                    cut = true;
                    break;
                }
                id[idl] = w.d[start + idl];
                tag = tag << 7 | (id[idl] & 0x7f);
            } while (id[idl++] & 0x80);
        }
        std::size_t hdr = idl, clen = 0;
        bool indefinite = false;
        // The length is read only if the identifier was complete and at least one more octet is
        // there; anything else counts as cut.
        if (!cut && start + hdr < end) {
            std::uint8_t l0 = w.d[start + hdr++];
            if (l0 == 0x80) {
                indefinite = true;
            } else if (l0 & 0x80) {
                std::size_t nl = l0 & 0x7f;
                // The long form says how many length octets follow: 82 01 00 means two of them and
                // a length of 256. More than four, or more than the enclosing element still holds,
                // cannot be used.
                if (nl > 4 || start + hdr + nl > end)
                    cut = true;
                else
                    for (std::size_t i = 0; i < nl; ++i)
                        clen = clen << 8 | w.d[start + hdr++];
            } else {
                clen = l0;
            }
        } else {
            cut = true;
        }
        std::size_t left = cut ? 0 : end - start - hdr;
        // Without a stated length the element gets all that remains in the enclosing one. Its end
        // mark 00 00 then shows up inside as an EndOfContents element.
        if (indefinite) clen = left;
        // Only at the PDU level can an element be completed by the next buffer. It is kept from
        // its first identifier octet on, header included, so that the next walk can start with it
        // from scratch. Nothing is printed for it now, which avoids showing it twice.
        if (w.keepcut && level == w.base && (cut || clen > left)) {
            if (end - start <= MAXCARRY) {
                carry.assign(w.d + start, w.d + end);
                w.pos = end;
                return;
            }
        }
        // With an unreadable header the start of the next element is unknown, so the rest of this
        // level is skipped.
        if (cut) {
            indent(level);
            asnmes("*** decode length error ***\n");
            w.pos = end;
            return;
        }
        // The header line.
        indent(level);
        // Besides printing, this moves pos over the header. The recursion and the octet dump below
        // both start at pos and need it to stand on the first contents octet.
        for (std::size_t i = 0; i < hdr; ++i) {
            w.getnext();
            put("%c%c ", w.hx[0], w.hx[1]);
        }
        std::uint8_t cls = id[0] & 0xc0;
        bool cons = id[0] & 0x20;
        char mark = cons ? '*' : ' ';
        const field* f = nullptr;
        // A universal element such as a sequence keeps the table of its surroundings, so the
        // fields wrapped in it are still found by name.
        ftab inner = tab;
        // PDU names apply only at the base level. The same tags deeper down belong to fields, and
        // in file contents to data elements, so this test must come before the general lookups.
        if ((cls == C || cls == A) && w.sel == SFTAM && !w.filecont && level == w.base &&
            tag <= 40) {
            put(" %c[%s]", mark, FTM_PDU[tag].name);
            inner = FTM_PDU[tag].fields;
            if (tag == 22 || tag == 23) ingroup = true;
            if (tag == 24 || tag == 25) ingroup = false;
        } else if (cls == U) {
            put(" %c[%s]", mark, tag < 32 ? uclass_ltra[tag] : "Reserved");
        } else if (cls == A && w.sel == SACSE && tag < std::size(ACSaclass)) {
            put(" %c[%s]", mark, ACSaclass[tag]);
        } else if (cls == A && w.sel == SMHS && tag < std::size(MHSaclass)) {
            put(" %c[%s]", mark, MHSaclass[tag]);
        } else {
            f = fieldof(tab, cls, tag);
            // Only application tags have a meaning independent of their place. An unknown context
            // tag is therefore shown as a number rather than guessed from another table.
            if (!f && cls == A && w.sel == SFTAM)
                f = fieldof(w.filecont ? T(fData) : T(fApp), A, tag);
            if (f)
                put(" %c[%s]", mark, f->label);
            else if (cls == 0xc0)
                put(" %c[%s%u]", mark, "Private ", tag);
            else
                put(" %c[%u]", mark, tag);
            inner = f ? f->sub : ftab{};
        }
        // Passwords of any form are masked wherever they are.
        bool mask = masked || (f && f->k == KPASS) ||
                    (w.sel == SFTAM && !w.filecont && level > w.base && cls == A &&
                     (tag == 2 || tag == 17));
        // The stated length is printed as received, with the available octets in brackets. It is
        // then cut down to those, so that neither the dump nor the recursion reads past the
        // enclosing element.
        if (clen > left) {
            put(" Length=%zu ", clen);
            put(" (%zu)\n", left);
            indent(level);
            asnmes("*** decode length error ***\n");
            clen = left;
        } else {
            put(" Length=%zu ", clen);
            put(" (%zu)\n", left);
        }
        // The level limit also bounds the recursion, so deeply nested input cannot exhaust the
        // stack.
        if (cons && level < MAXLEVEL) {
            decpdu(w, clen, inner, level + 1, mask);
        } else {
            dumpoctets(w.d + w.pos, clen, level, mask);
            if (!mask) meaning(f, w.d + w.pos, clen, level, cls == U && tag == 6);
        }
        // Sets the position from the lengths rather than trusting the inner step. dumpoctets does
        // not move pos at all, and without this line the contents of a primitive element would be
        // read as the next header.
        w.pos = start + hdr + clen;
    }
    w.pos = end;
}

// Only the first letter counts, in either case. A null or other selector gives SDEFAULT, under
// which application tags appear as numbers.
names_sel selof(const char* s) {
    if (!s) return SDEFAULT;
    switch (s[0]) {
    case 'a':
    case 'A':
        return SACSE;
    case 'm':
    case 'M':
        return SMHS;
    case 'f':
    case 'F':
        return SFTAM;
    default:
        return SDEFAULT;
    }
}

} // namespace

// Collects pieces until one ends with a newline, then sends the line through asnmfl. A newline in
// the middle of a piece does not end the line, so callers pass one line at a time.
void asnmes(const char* piece) {
    std::size_t n = std::strlen(piece);
    // One place is kept for the closing zero, so a line holds at most 511 characters. When a piece
    // does not fit, it and the text collected so far are dropped, a notice goes to standard
    // output, and the next piece starts a new line.
    if (xlen + n > sizeof Xmes - 1) {
        std::printf("*** message buffer Xmes crashed: message length=%zu\n", xlen + n);
        std::fflush(stdout);
        xlen = 0;
        Xmes[0] = 0;
        return;
    }
    std::memcpy(Xmes + xlen, piece, n + 1);
    xlen += n;
    if (xlen && Xmes[xlen - 1] == '\n') {
        // The newline is removed because the report gets the bare text of the line.
        Xmes[xlen - 1] = 0;
        asnmfl();
    }
}

// Compares the whole encoded identifier, so a prefix does not match: 55 04 03 gives row 3,
// CommonName. NOIDS stands for not found, also for an empty identifier, and must be tested before
// it is used as an index.
int oidmap(const std::uint8_t* oid, int len) {
    const auto& t = oidsber();
    for (int i = 0; i < NOIDS; ++i)
        if (t[std::size_t(i)].len == len &&
            std::memcmp(t[std::size_t(i)].oct.data(), oid, std::size_t(len)) == 0)
            return i;
    return NOIDS;
}

// Traces one PDU or one piece of file contents, held as a chain of buffers. The title decides how
// it is read, the selector which names apply to its tags. Calls depend on each other through carry
// and ingroup, so they must come in the order of the traffic.
void asntrace(const bcb* pdu, const char* title, const char* selector) {
    if (!title) title = "";
    std::string_view t(title);
    bool filecont = t.starts_with("File_Cont");
    // This title alone announces that more contents may follow. With the other File_Cont titles an
    // element cut at the end is shown with the length error instead of being kept.
    bool inc = t == "File_Cont_Inc";
    if (!pdu) {
        put("ASN.1 TRACE: %s NULL\n", title);
        // A missing buffer in the middle of file contents leaves the kept remainder for the next
        // piece; under another title the remainder is dropped.
        if (!filecont) carry.clear();
        return;
    }
    std::vector<std::uint8_t> v;
    // The remainder of the last piece goes in front of the new octets. The swap must come before
    // the clear, which drops a remainder when an ordinary PDU arrives, so that it is not joined to
    // unrelated contents later.
    if (filecont) v.swap(carry);
    carry.clear();
    // All fragments are copied into one block, because an element may lie across several buffers
    // and the walk needs its octets side by side. Fragments without data are passed over.
    for (const bcb* b = pdu; b; b = b->bufnxt)
        for (const fcb* f = b->buffirst; f; f = f->bufdnxt)
            if (f->bufddptr && f->bufdulg > 0)
                v.insert(v.end(), f->bufddptr + f->bufdoff, f->bufddptr + f->bufdoff + f->bufdulg);
    asnmes("--------------------------------------------\n");
    // The base level is fixed for the whole call. An end-of-group PDU is thus still indented like
    // the members, although decpdu clears ingroup while showing it.
    walk w{v.data(), v.size(), 0, selof(selector), ingroup ? 2 : 1, filecont, inc};
    // Starts with an empty field table; the table of the PDU is chosen by its tag once the walk
    // has read it.
    decpdu(w, v.size(), ftab{}, w.base, false);
    asnmes("--------------------------------------------\n");
    // Ends the group by title as well, so the indentation is also reset when the walk itself did
    // not recognize the closing PDU.
    if (t == "F-END-GROUP-request" || t == "F-END-GROUP-response") ingroup = false;
}
