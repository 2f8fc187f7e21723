// SPDUs of the session protocol: identifiers and parameter codes, the
// builders that put an SPDU in front of a buffer, the serial-number text,
// the connection-identifier check and relabelling, and the decoder with its
// decoded-SPDU record.
#pragma once

#include "gen/osibuf.h"

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// SPDU identifiers

enum : uint8_t {
    SIER = 0,
    SIGT = 1, // also DT behind a GT
    SIPT = 2,
    SIEX = 5,
    SIPR = 7,
    SINF = 8,
    SIFN = 9,
    SIDN = 10,
    SIRF = 12,
    SICN = 13,
    SIAC = 14,
    SIGTC = 21,
    SIGTA = 22,
    SIAB = 25, // also AI behind a GT
    SIAA = 26, // also AIA behind a PT
    SIAR = 29,
    SITD = 33,
    SIRA = 34,
    SIMAP = 41, // MAP and AE
    SIMAA = 42, // MAA and AEA
    SIAS = 45,
    SIED = 48,
    SIMIP = 49,
    SIMIA = 50,
    SIRS = 53,
    SIAD = 57,
    SIADA = 58,
    SICD = 61,
    SICDA = 62,
};

// Parameter codes
enum : uint8_t {
    PGCID = 1,    // Connection Identifier
    PGCAI = 5,    // Connect/Accept Item
    PISRV = 8,    // the PI-8 octet
    PICREF = 9,   // Called SS-user Reference
    PICGREF = 10, // Calling SS-user Reference
    PICOMREF = 11,
    PIADDREF = 12,
    PISYNC = 15, // Sync Type Item
    PITOKEN = 16,
    PITDISC = 17, // Transport Disconnect
    PIPOPT = 19,  // Protocol Options
    PISUR = 20,   // Session User Requirements
    PITSDU = 21,
    PIVERS = 22,
    PIISN = 23,
    PIPREP = 24, // Prepare Type
    PITKSET = 26,
    PIRSTYPE = 27,
    PGLINK = 33, // Linking Information
    PISRVIW = 40,
    PIACTID = 41,
    PISERIAL = 42,
    PIACCEPT = 44,
    PIMEMCAP = 45,
    PIMIAUD = 46,
    PIDOCT = 48,
    PIREFLECT = 49,
    PIREASON = 50,
    PICLG = 51,
    PICLD = 52,
    PGCAPA = 65,
    PIENH = 74,
    PICAPA = 75,
    PGUD = 193,
    PGXUD = 194,
};

// Transport Disconnect octet
inline constexpr uint8_t TDREL = 0x01;   // transport connection released
inline constexpr uint8_t TDUSER = 0x02;  // user abort
inline constexpr uint8_t TDPROTO = 0x04; // protocol error
inline constexpr uint8_t TDNONE = 0x08;  // no reason

// Prepare types
inline constexpr uint8_t PRMAA = 1, PRRS = 2, PRRA = 3, PRAB = 4;

// Octets of a chain of buffers.
inline int32_t schlen(const bcb* b) {
    int32_t n = 0;
    for (; b; b = b->bufnxt)
        n += b->bufulg;
    return n;
}

inline constexpr int UDV1 = 512;   // user data limit, version 1 (and every CN)
inline constexpr int UDV2 = 10240; // user data limit, version 2

// ---------------------------------------------------------------------------
// Builders. Each puts its SPDU (and the GT or PT in front of a category-2
// SPDU) in front of what the target slot holds; those that do not build in
// front of user information first empty the slot. Chains passed are
// consumed. Counted strings are a length octet and the octets (null: none).

// flags: bit 0 the PI-8 octet, bit 5 Protocol Options, bits 6-7 versions.
void sbldcnac(bcb** t, bcb* cid, bcb* ud, int32_t isn, uint8_t tkset, uint8_t flags, uint8_t tkitem,
              const uint8_t sur[2], const uint8_t* calling, const uint8_t* called,
              const uint8_t* capa, uint8_t si);
void sbldrf2(bcb** t, bcb* cid, bcb* ud, uint8_t srv, uint8_t reason, const uint8_t* capa,
             uint8_t tdisc);
void sbldfn2(bcb** t, bcb* ud, uint8_t tdisc);
void sbldnf(bcb** t, bcb* ud);
void sblddn(bcb** t, bcb* ud);
void sbllab(bcb** t, uint8_t tdisc, bcb* ud);
void sbldab(bcb** t, uint8_t tdisc, const uint8_t* data);
void sbldaa(bcb** t);
void sbl2gt(bcb** t, bcb* ud, uint8_t tk);
void sbldpt(bcb** t, bcb* ud, uint8_t tk);
void sbl2gc(bcb** t, bcb* ud);
void sblgta(bcb** t);
void sbldta(bcb** t, uint8_t tk);
void sbldex(bcb** t);
void sbltdt(bcb** t);
// With extended concatenation, cdata goes behind the MIP under a DT header.
void sblmip(bcb** t, bcb* ud, uint8_t octet, int32_t serial, bcb* cdata = nullptr);
void sblmap(bcb** t, bcb* ud, uint8_t tk, int32_t serial);
void sbldae(bcb** t, bcb* ud, uint8_t tk, int32_t serial);
void sblmia(bcb** t, bcb* ptud, bcb* ud, uint8_t tk, int32_t serial);
void sblmic(bcb** t, bcb* cdata, bcb* ud, uint8_t tk, int32_t serial);
void sblaea(bcb** t, bcb* ptud, bcb* ud, uint8_t tk, int32_t serial);
void sbldcd(bcb** t, bcb* ud, const uint8_t memcap[2], const uint8_t* capa);
void sblcda(bcb** t, bcb* ptud, bcb* ud, uint8_t tk, uint8_t accept, const uint8_t memcap[2],
            const uint8_t* capa);
void sbl2aa(bcb** t, bcb* ptud, bcb* ud, uint8_t tk, uint8_t reason, uint8_t presi, uint8_t si);
void sblded(bcb** t, bcb* ptud, bcb* ud, uint8_t tk, uint8_t reason);
void sbldas(bcb** t, bcb* ud, uint8_t tk, uint8_t srviw, uint8_t doct, const uint8_t* actid,
            const uint8_t* capa);
void sbldar(bcb** t, bcb* link, bcb* ud, uint8_t tk, uint8_t srviw, uint8_t doct,
            const uint8_t* actid, const uint8_t* capa, int32_t serial);
void sbldrs(bcb** t, bcb* ud, uint8_t tkset, uint8_t rstype, int32_t serial);
void sbldra(bcb** t, bcb* ptud, bcb* ud, uint8_t tk, uint8_t tkset, int32_t serial);
void sbldpr(bcb** t, uint8_t ptype);

// Serial numbers are 0 to 999999: the requests and received SPDUs that
// would go beyond are refused before anything is built.
inline constexpr int32_t SERMAX = 999999;

// Decimal text of a serial number 0 to 999999 as a counted string in a
// static area: six digits with fixed, else the shortest form; null for a
// value outside that range.
const uint8_t* scvsn(int32_t value, bool fixed);

// Connection-identifier layouts of chkcid.
inline constexpr int CIDCN = 2, CIDAC = 3, CIDAR = 21, CIDRESUME = 0;
int chkcid(bcb* chain, int32_t len, int type);
// The same check over octets in memory.
int cidok(const uint8_t* p, int32_t len, int type);

// ---------------------------------------------------------------------------
// Decoder

// The decoded-SPDU record, the session's layout of LPDUP.
struct sdrec {
    bcb* buf1;
    bcb* buf2;
    int32_t ind_event;
    int32_t ind_state;
    int32_t serial; // -1 absent, -2 not all digits
    uint8_t sur[2];
    uint8_t token_setting;
    uint8_t token_item;
    uint8_t prot_opts;
    uint8_t srv;
    uint8_t aux;
    uint8_t doc_type;
    uint8_t reason;
    uint8_t mem_cap[2];
    uint8_t ab_udata[1 + 9];
    uint8_t act_id[1 + 6];
    uint8_t calling_ssel[1 + 16];
    uint8_t called_ssel[1 + 16];
    uint8_t capa[1 + 16];
    uint8_t raw_head[1 + 31];
    uint8_t token_mask; // input
    uint8_t version;    // input and output
};
// The connect indication's address work area (four counted strings of 33)
// shares LPDUP with the record.
inline constexpr int SDRECSIZE = sizeof(sdrec) > 4 * 33 ? sizeof(sdrec) : 4 * 33;

inline sdrec* sdr() {
    return reinterpret_cast<sdrec*>(LPDUP);
}

// SPDU numbers of sdecode
enum : int {
    SNERR = 0,
    SNDT = 1,
    SNCN,
    SNAC,
    SNRF,
    SNFN,
    SNDN,
    SNGT,
    SNPT,
    SNCD,
    SNCDA,
    SNER,
    SNED,
    SNAB,
    SNAA,
    SNTD,
    SNGTC,
    SNGTA,
    SNMIP,
    SNMIA,
    SNAS,
    SNAR,
    SNAI,
    SNAIA,
    SNAD,
    SNADA,
    SNMAP,
    SNMAA,
    SNEMPTY,
    SNEX,
    SNRS,
    SNRA,
    SNAE,
    SNPRRA,
    SNPRRS,
    SNPRMAA,
    SNPRAB,
    SNNF,
};

// Decodes the TSDU piece in *piece (the entity's current buffer); the
// caller has set token_mask and version in the record. Returns the SPDU
// number. Success consumes the piece: its octets go to buf1 and buf2 or are
// released and the slot is emptied. On 0 the piece is left in the slot, and
// buf1 and buf2 are empty.
int sdecode(bcb** piece);

// Relabels the connection identifier of a received CN in the record.
int switchid(int arg);
