// The access-method dispatcher: hook tables by access method number, the
// dispatcher pass, the SAP logon and logoff passes, and unique context
// identifiers.
#pragma once

#include "gen/osiker.h"

#include <cstdint>

inline constexpr int max_am = 10;
inline constexpr int max_srv = 29;
// Entries of the interface tables, one per service up to max_srv.
inline constexpr int NSERVICE = max_srv + 1;
inline constexpr int NAMSLOT = max_am + 1;
inline constexpr int NHISLOT = 2;

using amin_fn = void (*)(void* rec);
using amout_fn = void (*)(intcb* ip);
using amsap_fn = void (*)(sapent* s);
using amarg_fn = void (*)(void* arg);
using amerr_fn = int (*)(int a1, int a2, int a3, int a4, int a5, int a6);
using amsh_fn = void (*)();

// Access method 10 (transport endpoints) gets its hooks from the transport
// entity (trs_amhook) before the daemon starts.
extern amin_fn amfunct[NAMSLOT];
extern amout_fn hi_am[NHISLOT];
extern amout_fn li_am[NAMSLOT];
extern amsap_fn tlonam[NAMSLOT];
extern amsap_fn t_lon_rg[NAMSLOT];
extern amsap_fn tloffam[NAMSLOT];
extern amarg_fn t_loff_rg[NAMSLOT];
extern amarg_fn t_hoff_rg[NHISLOT];
extern amerr_fn t_lerr[NAMSLOT];
extern amsh_fn t_sh[NAMSLOT];

extern uint8_t pkt_turn; // dispatcher turns, wrapping

// The head of every context an access method keeps in the high or low
// entity: what pkt_show reports and its show hook goes on from.
struct amctx {
    conteXt hdr;
    uint16_t am;
    int32_t sap;
    int32_t serv;
};

// One dispatcher pass. 0, or -1 when the input step asks for a stop.
int pkt_main();
// Its dispatch phase: the kernel runs until nothing leaves the stack; each
// interaction that leaves goes to its access method's hook, and then back
// to its pool unless the hook cleared GIP (kept or sent it on).
void pkt_dispatch();
void pktlon();
// Every SAP of the low entity has a low access method 1 to max_am with a
// li_am hook and a service index up to max_srv; else fatal error 997. Run
// once, at the first logon pass.
void pkt_sapchk();
// Set by a daemon whose every access method has its hooks: the SAP check
// runs then.
extern bool pkt_sapchkon;
// Reruns the logon of the open SAPs (the listening endpoints of the
// transport) once pkt_retryint tenths of a second have passed since the
// last logon walk.
void pkt_retry();
extern int pkt_retryint;
void pktloff(void* arg);
void pkthoff(void* arg);
int pkt_lerr(int a1, int a2, int a3, int a4, int a5, int a6);
void pkt_show();
uint32_t pkt_getunic(int ctxno);
// Routes the boundary entities' hooks here.
void pkt_amhook();
