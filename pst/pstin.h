// Received presentation PPDUs: each procedure checks and decodes the PPDU
// that a session indication of the current connection (GIP, GCCP) carries
// in intbf2p, fills what the user's indication needs, and refuses the
// connection (CPR) or aborts it (ARP) itself when the PPDU is bad.
#pragma once

#include <cstdint>

struct bcb;
struct pscx;

// What the P-CONNECT indication takes from a CP.
struct psconout {
    std::int32_t sap = -1;
    std::uint8_t cdsel[17]{}; // called presentation selector, counted
    bcb* dl = nullptr;        // definition list, interface form
    std::uint8_t dftab = 0, dfttr = 0;
    std::uint8_t punused = 0, preq = 0; // presentation requirements
    std::uint8_t usp = 0, usunused = 0; // user-session-requirements present
    std::uint8_t usreq[2]{};            // its two interface octets
    bcb* ud = nullptr;                  // decoded user data
};

// What the P-CONNECT confirmation takes from a CPA.
struct psconcf {
    bcb* rl = nullptr; // result list, interface form
    std::uint8_t rsel[17]{};
    std::uint8_t preq = 0;
    std::uint8_t usp = 0, usreq[2]{};
    bcb* ud = nullptr;
};

// The ISO 8823 event identifiers of the PPDUs in an ARP.
enum psevent : std::uint8_t {
    PE_CP = 0,
    PE_CPA = 1,
    PE_AC = 5,
    PE_ACA = 6,
    PE_TD = 7,
    PE_TTD = 8,
    PE_RS = 12,
    PE_RSA = 13,
    PE_RELIND = 14,
    PE_RELCNF = 15,
    PE_ASTART = 25,
    PE_ARESUME = 26,
    PE_NONE = 255,
};

// The stack's own reasons toward the user.
constexpr std::uint8_t PR_PROTO = 251; // protocol error seen here
constexpr std::uint8_t PR_ARP = 242;   // the peer sent an ARP
constexpr std::uint8_t PR_NONE = 255;

// CP of an S-CONNECT indication. 1 the indication is ready in *o; 0
// refused or aborted (sent, the connection purged).
int pconid(psconout* o);
// CPA of an S-CONNECT confirmation. 1; 0 aborted.
int pconcf(psconcf* o);
// CPR of a negative S-CONNECT confirmation (or the session's own refusal).
// 1 with the default-context result, the provider reason, the result list
// and the user data (GBP); 0 aborted.
int prefcf(std::uint8_t* dcr, std::uint8_t* reason, bcb** rl);
// ARU or ARP of an S-U-ABORT indication. 1 an ARU (*il its context
// identifier list, GBP its user data); 0 with *reason 242 (*arpreason the
// ARP's abort-reason, 255 absent) or 251.
int puabid(bcb** il, std::uint8_t* reason, std::uint8_t* arpreason);
// Typed data: 1 typed user data to pass up, 2 an AC handled, 3 an ACA
// handled; 0 aborted.
int pptdtid();
int palcid();
int palccf();
// RS or RSA of a resynchronize indication or confirmation. 1; 0 aborted.
int pacrid();

// Sends a CPR with the reason (255 none), the protocol version octet and
// the result list (interface form, may be null); GBP, when set, is its user
// data. The chains of GIP are released and the connection purged.
void refusal(std::uint8_t reason, std::uint8_t pv, bcb* rl);
// Provider abort: an ARP to the peer and a P-P-ABORT indication to the
// user as the current primitive's direction and class ask, then the purge.
void rejct2(std::uint8_t reason, std::uint8_t event);
// Replaces a definition list by a result list rejecting every context.
void bunucdrl(bcb** list);

// The abort user data rule: the session connection takes a buffer.
bool pslarge(const pscx* cx);
// Sends ppdu (an abort PPDU, may be null) in an S-U-ABORT request on the
// session channel, as a buffer or inline by the rule; inline, a PPDU longer
// than 9 octets is replaced by fallback (counted, may be null).
void pssuab(pscx* cx, bcb* ppdu, const std::uint8_t* fallback);

// The receiving entries of the ACSE machine, for ACSE users (service 28
// and 29); set by the module that links the ACSE machine. With an entry
// null an ACSE user's PPDU is treated as a failed ACSE check.
struct psacsr {
    // The AARQ of a CP: 1 accepted, 0 aborted (the ARU in GBP), 2 refused
    // (*reason 6, or 255 with the AARE in GBP).
    int (*aasid)(bcb** rl, std::uint8_t* reason);
    int (*aascf)(bcb* rl);                                           // AARE of a CPA: 1, 0 aborted
    int (*arfcf)(std::uint8_t reason, bcb* rl);                      // CPR: 1, 0 failed
    int (*arlid)(std::uint8_t* reason);                              // RLRQ: 1, 0 (abort in GBP)
    int (*arlcf)(std::uint8_t* reason);                              // RLRE: 1, 0
    int (*aabid)(bcb* il, std::uint8_t* source, std::uint8_t* diag); // ABRT
    void (*acssdab)(int source, const std::uint8_t ctx[2], std::uint8_t sreq);
    // The RLRQ and RLRE of a release request and response: 1, 0 (the
    // abort in GBP).
    int (*arlrq)();
    int (*arlrs)();
};
extern psacsr psacsein;

// The record of the user SAP selection of an incoming association, which
// the ACSE machine fills and the presentation's rule (pfusap) reads: mode 0
// ACSE selection, 1 X.410 selection; result: the ACSE diagnostic of the
// comparison that decided; the AARQ's application context name, calling AP
// title, calling AE qualifier, called AP title, called AE qualifier, as they
// were decoded.
struct acsusel {
    std::uint8_t mode;
    std::uint8_t result;
    bcb* item[5];
};
