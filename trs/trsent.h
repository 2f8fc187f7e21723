// The transport entity over the transport interface: access method 10 of the
// stack daemon. Its contexts are context blocks of the boundary entity "low";
// its hooks sit in the daemon's access-method tables (trs_amhook).
#pragma once

#include "gen/osibuf.h"
#include "gen/osiker.h"
#include "gen/osix.h"
#include "pkt/pktam.h"
#include "pkt/pktloop.h"
#include "plat/xti.h"
#include "gen/ositprm.h"

#include <cstdint>

inline constexpr int XLIAM = 10;      // the access method
inline constexpr int XLISERV = 7;     // service index of a SAP served over XTI
inline constexpr int XLIPIECE = 2048; // octets per provider call
inline constexpr int XLIHOLD = 8192;  // a partial TSDU goes up past this
// Octets of one TSDU read in one go: a 64 KiB unit with its session and
// presentation headers goes up whole, and so do the four units an FTAM
// sender joins in one P-DATA while it waits for its ready (one indication
// and one ready instead of four), where the shared pool can take them:
// one read reaches at most a quarter of the pool (xli_readmax), never less
// than XLIREADMIN. A longer TSDU goes up in pieces of about this size, and
// one that never ends cannot hold the daemon in its read loop or fill its
// pool.
inline constexpr int XLIREADMIN = 64 * 1024 + 1024;
inline constexpr int XLIREADMAX = 256 * 1024 + 4096;
int32_t xli_readmax();
// What one connection may read in one turn of the daemon's loop before the
// others are served: TSDUs (empty ones too) and octets (four 64 KiB units,
// so that a bulk transfer pays the turn rarely). The rest waits for the
// next turn.
inline constexpr int XLITURNSDU = 16;
inline constexpr int XLITURNOCT = 4 * XLIREADMIN;
// Connections from one IPv4 address that have not sent anything yet: past
// this, more from that address are refused as congestion, so that callers
// that stop after their CC cannot fill the event table for others.
inline constexpr int XLIPEERQUIET = 100;
inline constexpr int XLIDEVMAX = 128;
inline constexpr int XLILOOK = 50; // look timer, tenths of a second
// Connection indications held at once, and the listen backlog with them: a
// burst of callers waits in turn instead of being turned away.
inline constexpr int XLIQLEN = 1024;
// Size of the largest TSDU told to the session when the provider sets none.
inline constexpr int32_t XLIUNLIM = 65535;

enum : uint8_t { XKCONN = 0, XKLISTEN = 1, XKDUMMY = 2 };

// Transport context: listening or connection context. The head is the one
// every access-method context starts with (xcam, xcsap, xcserv).
struct xlictx {
    amctx head;
    uint8_t xckind;
    Channel* xcchan;
    int32_t xcseq;
    int32_t xclfd;
    int32_t xcfd;
    int32_t xcdtok;
    int32_t xcexok;
    int32_t xcind;
    int32_t xcrsv;
    int32_t xctsdu;
    int32_t xcetsdu;
    bcb* xcsndq;
    bcb* xcexsq;
    bcb* xcrcvb;
    bcb* xcexrb;
    xlictx* xcnext;
    uint8_t xcaddr[TADDRMAX];
    char xcdev[XLIDEVMAX + 2];
    int32_t xctimon;
    timblk xctim;
    struct t_call* xccall;
    // Input waits at the provider that a closed flow keeps from going up:
    // the endpoint is not polled for input until a flow opens again.
    int32_t xcwait;
    // The last unit sent left its TSDU open: an empty unit that ends the
    // TSDU must still close it on the wire.
    int32_t xcopen;
    // Reason of the DR that refuses a pending indication (0: normal).
    int32_t xcdrrsn;
    // The peer's IPv4 address, and whether nothing has come from it yet.
    uint32_t xcpeer;
    uint8_t xcquiet;
    // What was read in the daemon's turn xcturn.
    uint8_t xcturn;
    int32_t xcturnsdu;
    int32_t xcturnoct;
};

// Dummy SAP context: the connection contexts of one network.
struct xlidum {
    amctx head;
    uint8_t xckind;
    int32_t xdsap;
    xlictx* xdfirst;
    xlictx* xdlast;
    xlidum* xdnext;
    xlidum* xdprev;
};

// The daemon's configuration gives entity "low" context blocks of this size.
inline constexpr size_t XLICTXSIZE = 500;
static_assert(sizeof(xlictx) <= XLICTXSIZE && sizeof(xlidum) <= XLICTXSIZE);

extern xlidum* pFirstDum;
extern xlidum* pLastDum;

// Fills the access-method 10 slots of the daemon's tables.
void trs_amhook();

// Hooks.
void xliin(void* slot);
void xlidw(intcb* ip);
void xliopen(sapent* s);
void xlion(sapent* s);
void xlioff(void* force);
void xliclose(sapent* s);
int xlican(int a1, int a2, int a3, int a4, int a5, int a6);
void xlish();

// Trace: every line of the entity goes through here. err: an error line.
[[gnu::format(printf, 3, 4)]] void xli_trace(int xerr, int err, const char* fmt, ...);
// Where the text of each line goes besides the binary report messages (the
// daemon's text trace area once it has one); null: nowhere.
using xlitextfn = void (*)(const char* line);
extern xlitextfn xli_textout;

// Helpers of the current SAP.
sapent* xli_sap();
bool xli_xti(); // the SAP is served over XTI (no non-XTI feature)
bool xli_ext(); // the SAP has the extended-parameters feature
xlictx* xli_cur();
inline int ctxno(const void* c) {
    return c ? static_cast<const conteXt*>(c)->dumnum : 0;
}

// Contexts, devices, listening endpoints, events.
int xli_get_dev(char* path, int* cls);
int xli_ctx_on(const char* path);
void xli_ctx_off(xlictx* c);
int xli_get_ctx(xlictx** out, int listening);
void xli_rel_ctx(xlictx* c, int listening);
void xli_deqcbs(xlidum* d, xlictx* c);
xlidum* xli_dummy(const sapent* s);
int xli_look(int fd, int ev);
int xli_err_look(int fd);
void xli_tim_look();
void xli_tim_rst();
void xli_poll(xlictx* c);
void xli_osi_clean(bcb* udata, const uint8_t* data, int len, int reason);

// Addresses and options.
void sap_to_xli(int sap, struct t_bind* b);
int xli_asm_addr(uint8_t* out);
int ulmar_to_xli(const uint8_t* addr, struct t_call* c);
void xli_to_ulmar(const struct t_call* c, uint8_t* area);
int xli_frg_addr(uint8_t* addr, uint8_t* prefix, int* plen);
void opt_ulmar_to_xli(int rsp, uint8_t clo, uint8_t qos, int fd, struct netbuf* opt);
void opt_xli_to_ulmar(const struct netbuf* opt, uint8_t* clo, uint8_t* qos);
int opt_ulmar_tst(uint8_t clo, const int* cls);
int addrlen(const uint8_t* a);

// Connection establishment and release.
int xli_dw_conrq();
int xli_up_concf(int fd);
int xli_up_conid(int fd);
int xli_dw_conrs();
int xli_up_disid(int fd);
int xli_dw_disrq();
void xli_dw_disconnect(bcb* udata);
void xli_osi_up_disid(Channel* k, bcb* rel, const uint8_t* data, int len, int reason);
int xli_map_reason(int reason);

// Data transfer.
int xli_dw_dtarq();
int xli_dw_exprq();
int xli_dw_rdyrq();
int xli_dw_exrrq();
int xli_up_dtaid(int fd);
int xli_up_expid(int fd);
int xli_osi_rcv(int fd, int kind);
int xli_dw_snd(int fd);
int xli_dw_exp_snd(int fd);

// Issuers.
// T-UNIT-DT to the entity of SAP sap: remote, a counted TSEL and a counted
// NSAP; tsel and qos counted (at most 32 and 8 octets); -1 when a count does
// not fit its field (nothing sent; udata stays the caller's).
int xtudta(int sap, const uint8_t* remote, const uint8_t* tsel, const uint8_t* qos, bcb* udata,
           uint16_t code);

// The interface-trace printer of the transport service (service 7).
int titf(int mode);

// A buffer of n octets copied from p; null when n is 0 or none can be had.
bcb* xli_mkbuf(const void* p, int n);
void xli_rewind(bcb* b);
