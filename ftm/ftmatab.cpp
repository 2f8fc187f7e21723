// The state tables of the FTAM automaton: per state, the events it takes
// under which condition bits, the action and the next state. Every table
// ends with the terminator row, which takes any event into ftrinv.
#include "ftm/ftmablk.h"
#include "ftm/ftmactx.h"
#include "ftm/ftmblk.h"

#include <array>

namespace {

// Describes the FTAM automaton as constant data: each state has a list of rows, and a row joins an
// event and its condition bits to an action and a next state. In the TI_ states a user request
// leads to a _PD state that waits for the peer's answer; the TR_ states take the peer's request
// and wait for the user's answer. Both sides meet in TSENDER and TRECVER during a transfer. END
// takes any event, so it must be the last row, and rows with condition bits stand above a plain
// row for the same event. tables() orders the lists by state number, and statelist offers the
// result to the automaton.
constexpr staterow END = {FEPROTO, 0, ftrinv, T_CLOSED};

constexpr std::array<staterow, 1> only = {END};

// The FTAM regime: the association asked for and refused, release at
// either end.
constexpr std::array<staterow, 3> t_closed = {{
    {FINIRQ, 0, ftfinq, TI_INI_PD},
    {AASSID, 0, ftpinq, TR_INI_PD},
    END,
}};

// The request for the association can be answered in two ways. AASSCF opens the regime in TI_INI;
// AREFCF leads back to T_CLOSED, where a new FINIRQ can start again.
constexpr std::array<staterow, 3> ti_ini_pd = {{
    {AASSCF, 0, ftpins, TI_INI},
    {AREFCF, 0, ftprfs, T_CLOSED},
    END,
}};

// Entered from TI_INI by FTRMRQ. Only ARELCF is expected, so a further user request in this state
// falls through to END and ftrinv.
constexpr std::array<staterow, 2> ti_trm_pd = {{
    {ARELCF, 0, ftptrs, T_CLOSED},
    END,
}};

// Mirror of TI_INI_PD, except that here the local user decides: FINIRS accepts and leads to
// TR_INI, FINIRF refuses and leads to T_CLOSED.
constexpr std::array<staterow, 3> tr_ini_pd = {{
    {FINIRS, 0, ftfins, TR_INI},
    {FINIRF, 0, ftfrfs, T_CLOSED},
    END,
}};

constexpr std::array<staterow, 2> tr_trm_pd = {{
    {FTRMRS, 0, ftftrs, T_CLOSED},
    END,
}};

// FTRMRQ stands in this table alone, so a selected or open file must be given up before the
// release can be asked for. It names no condition bit and is therefore taken whatever the
// association agreed on, unlike the four requests above it.
constexpr std::array<staterow, 6> ti_ini = {{
    {FSELRQ, FCACLASS, ftfslq, TI_SEL_PD},
    {FCRERQ, FCACLASS | FCLIMMGT, ftfcrq, TI_CRE_PD},
    {FBGRRQ, FCGROUP, ftfigq, TI_GRP},
    {FRCORQ, FCRECOV, ftfrcq, TI_RCO_PD},
    {FTRMRQ, 0, ftftrq, TI_TRM_PD},
    END,
}};

// Inside a group the primitives need no access class.
constexpr std::array<staterow, 10> ti_grp = {{
    {FSELRQ, 0, ftfslq, TI_GRP},
    {FCRERQ, FCLIMMGT, ftfcrq, TI_GRP},
    {FRATRQ, FCLIMMGT, ftfraq, TI_GRP},
    {FCATRQ, FCENHMGT, ftfcaq, TI_GRP},
    {FOPNRQ, 0, ftfopq, TI_GRP},
    {FCLORQ, 0, ftfclq, TI_GRP},
    {FDESRQ, 0, ftfdsq, TI_GRP},
    {FDELRQ, FCLIMMGT, ftfdlq, TI_GRP},
    {FEGRRQ, 0, ftfegq, TI_GRP_PD},
    END,
}};

// The answer to a group begins with 0x4202. The answers of the single members are taken in
// TI_GRP_RS, so one that comes before 0x4202 ends in ftrinv.
constexpr std::array<staterow, 2> ti_grp_pd = {{
    {0x4202, 0, ftpbgs, TI_GRP_RS},
    END,
}};

// The end of the group takes the state it leads to.
constexpr std::array<staterow, 10> ti_grp_rs = {{
    {0x4203, 0, ftpsls, TI_GRP_RS},
    {0x4204, 0, ftpcrs, TI_GRP_RS},
    {0x4205, 0, ftpras, TI_GRP_RS},
    {0x4206, 0, ftpcas, TI_GRP_RS},
    {0x4207, 0, ftpops, TI_GRP_RS},
    {0x4208, 0, ftpcls, TI_GRP_RS},
    {0x4209, 0, ftpdss, TI_GRP_RS},
    {0x420a, 0, ftpdls, TI_GRP_RS},
    {0x420b, 0, ftpegs, T_CLOSED},
    END,
}};

constexpr std::array<staterow, 2> ti_sel_pd = {{
    {0x4203, 0, ftpsls, TI_SEL},
    END,
}};

// A create leaves the file selected: its answer leads to TI_SEL, just as the answer to a select
// does, and no FSELRQ is needed in between.
constexpr std::array<staterow, 2> ti_cre_pd = {{
    {0x4204, 0, ftpcrs, TI_SEL},
    END,
}};

// A group can start in TI_INI, TI_SEL or TI_OPN, and all three rows lead to TI_GRP. The state
// number then no longer tells where the group began, which is why the actions differ: ftfigq,
// ftfsgq and ftfogq. Exchanging them would lose that distinction.
constexpr std::array<staterow, 7> ti_sel = {{
    {FBGRRQ, FCGROUP, ftfsgq, TI_GRP},
    {FOPNRQ, FCACLASS, ftfopq, TI_OPN_PD},
    {FDESRQ, FCACLASS, ftfdsq, TI_DES_PD},
    {FDELRQ, FCACLASS | FCLIMMGT, ftfdlq, TI_DEL_PD},
    {FRATRQ, FCACLASS | FCLIMMGT, ftfraq, TI_RAT_PD},
    {FCATRQ, FCACLASS | FCENHMGT, ftfcaq, TI_CAT_PD},
    END,
}};

constexpr std::array<staterow, 2> ti_opn_pd = {{
    {0x4207, 0, ftpops, TI_OPN},
    END,
}};

constexpr std::array<staterow, 2> ti_des_pd = {{
    {0x4209, 0, ftpdss, TI_INI},
    END,
}};

// A deleted file cannot stay selected, so the answer leads to TI_INI like that of a deselect, and
// not back to TI_SEL.
constexpr std::array<staterow, 2> ti_del_pd = {{
    {0x420a, 0, ftpdls, TI_INI},
    END,
}};

// Reading attributes, like changing them in TI_CAT_PD, leaves the selection as it was, so both
// answers return to TI_SEL.
constexpr std::array<staterow, 2> ti_rat_pd = {{
    {0x4205, 0, ftpras, TI_SEL},
    END,
}};

constexpr std::array<staterow, 2> ti_cat_pd = {{
    {0x4206, 0, ftpcas, TI_SEL},
    END,
}};

// The direction of the data fixes the next state: after FREADRQ the initiator receives (TRECVER),
// after FWRITRQ it sends (TSENDER). No _PD state lies between, so the transfer state must itself
// cope with whatever comes first. TR_OPN holds the opposite pairing, and the two tables must stay
// opposite.
constexpr std::array<staterow, 8> ti_opn = {{
    {FBGRRQ, FCGROUP, ftfogq, TI_GRP},
    {FCLORQ, FCACLASS, ftfclq, TI_CLO_PD},
    {FLOCRQ, FCACCESS, ftflcq, TI_LOC_PD},
    {FERARQ, FCACCESS, ftfrsq, TI_RAS_PD},
    {FREADRQ, FCREAD, ftfrdq, TRECVER},
    {FWRITRQ, FCWRITE, ftfwrq, TSENDER},
    {PRDYID, 0, ftlryi, TI_OPN},
    END,
}};

// Closing undoes only the open. The file is still selected, so from TI_SEL it can be opened again,
// deselected or deleted.
constexpr std::array<staterow, 2> ti_clo_pd = {{
    {0x4208, 0, ftpcls, TI_SEL},
    END,
}};

// Recovery leads from TI_INI straight to TI_OPN, passing over the select and open steps that
// otherwise come first.
constexpr std::array<staterow, 2> ti_rco_pd = {{
    {0x420f, 0, ftprcs, TI_OPN},
    END,
}};

constexpr std::array<staterow, 2> ti_loc_pd = {{
    {0x420c, 0, ftplcs, TI_OPN},
    END,
}};

constexpr std::array<staterow, 2> ti_ras_pd = {{
    {0x420d, 0, ftprss, TI_OPN},
    END,
}};

// For select, create and begin of group, the peer's requests are held to the same condition bits
// as the user's own in TI_INI: FCACLASS, FCACLASS with FCLIMMGT, and FCGROUP.
constexpr std::array<staterow, 6> tr_ini = {{
    {0x8203, FCACLASS, ftpslq, TR_SEL_PD},
    {0x8204, FCACLASS | FCLIMMGT, ftpcrq, TR_CRE_PD},
    {0x8202, FCGROUP, ftpigq, TR_GRP},
    {0x820f, 0, ftprcq, TR_RCO_PD},
    {ARELID, 0, ftptrq, TR_TRM_PD},
    END,
}};

// The peer's requests are collected until 0x820b ends the group. No answer of the user is taken
// here; an FSELRS given too early runs into END.
constexpr std::array<staterow, 10> tr_grp = {{
    {0x8203, 0, ftpslq, TR_GRP},
    {0x8204, FCLIMMGT, ftpcrq, TR_GRP},
    {0x8205, FCLIMMGT, ftpraq, TR_GRP},
    {0x8206, FCENHMGT, ftpcaq, TR_GRP},
    {0x8207, 0, ftpopq, TR_GRP},
    {0x8208, 0, ftpclq, TR_GRP},
    {0x8209, 0, ftpdsq, TR_GRP},
    {0x820a, FCLIMMGT, ftpdlq, TR_GRP},
    {0x820b, 0, ftpegq, TR_GRP_PD},
    END,
}};

// The user has to answer the begin of the group first; only FBGRRS opens TR_GRP_RS, where the
// members' answers are taken.
constexpr std::array<staterow, 2> tr_grp_pd = {{
    {FBGRRS, 0, ftfbgs, TR_GRP_RS},
    END,
}};

// The table sets no order among the eight member answers: each stays in this state until FEGRRS
// comes. For T_CLOSED in that last row the remark at TI_GRP_RS holds.
constexpr std::array<staterow, 10> tr_grp_rs = {{
    {FSELRS, 0, ftfsls, TR_GRP_RS},
    {FCRERS, 0, ftfcrs, TR_GRP_RS},
    {FRATRS, 0, ftfras, TR_GRP_RS},
    {FCATRS, 0, ftfcas, TR_GRP_RS},
    {FOPNRS, 0, ftfops, TR_GRP_RS},
    {FCLORS, 0, ftfcls, TR_GRP_RS},
    {FDESRS, 0, ftfdss, TR_GRP_RS},
    {FDELRS, 0, ftfdls, TR_GRP_RS},
    {FEGRRS, 0, ftfegs, T_CLOSED},
    END,
}};

constexpr std::array<staterow, 2> tr_sel_pd = {{
    {FSELRS, 0, ftfsls, TR_SEL},
    END,
}};

constexpr std::array<staterow, 2> tr_cre_pd = {{
    {FCRERS, 0, ftfcrs, TR_SEL},
    END,
}};

// Responder's side of TI_SEL, again with an action of its own for the begin of a group: ftpsgq
// here, ftpigq in TR_INI and ftpogq in TR_OPN.
constexpr std::array<staterow, 7> tr_sel = {{
    {0x8202, FCGROUP, ftpsgq, TR_GRP},
    {0x8207, FCACLASS, ftpopq, TR_OPN_PD},
    {0x8209, FCACLASS, ftpdsq, TR_DES_PD},
    {0x820a, FCACLASS | FCLIMMGT, ftpdlq, TR_DEL_PD},
    {0x8205, FCACLASS | FCLIMMGT, ftpraq, TR_RAT_PD},
    {0x8206, FCACLASS | FCENHMGT, ftpcaq, TR_CAT_PD},
    END,
}};

constexpr std::array<staterow, 2> tr_opn_pd = {{
    {FOPNRS, 0, ftfops, TR_OPN},
    END,
}};

constexpr std::array<staterow, 2> tr_des_pd = {{
    {FDESRS, 0, ftfdss, TR_INI},
    END,
}};

constexpr std::array<staterow, 2> tr_del_pd = {{
    {FDELRS, 0, ftfdls, TR_INI},
    END,
}};

constexpr std::array<staterow, 2> tr_rat_pd = {{
    {FRATRS, 0, ftfras, TR_SEL},
    END,
}};

constexpr std::array<staterow, 2> tr_cat_pd = {{
    {FCATRS, 0, ftfcas, TR_SEL},
    END,
}};

// TI_OPN and TR_OPN: a cancel may end while the ready of the last burst is
// still on its way from the stack side; it ends that wait when it comes.
constexpr std::array<staterow, 8> tr_opn = {{
    {PRDYID, 0, ftlryi, TR_OPN},
    {0x8202, FCGROUP, ftpogq, TR_GRP},
    {0x8208, FCACLASS, ftpclq, TR_CLO_PD},
    {0x820c, FCACCESS, ftplcq, TR_LOC_PD},
    {0x820d, FCACCESS, ftprsq, TR_RAS_PD},
    {FPREADQ, FCREAD, ftprdq, TSENDER},
    {FPWRITQ, FCWRITE, ftpwrq, TRECVER},
    END,
}};

constexpr std::array<staterow, 2> tr_clo_pd = {{
    {FCLORS, 0, ftfcls, TR_SEL},
    END,
}};

constexpr std::array<staterow, 2> tr_rco_pd = {{
    {FRCORS, 0, ftfrcs, TR_OPN},
    END,
}};

constexpr std::array<staterow, 2> tr_loc_pd = {{
    {FLOCRS, 0, ftflcs, TR_OPN},
    END,
}};

constexpr std::array<staterow, 2> tr_ras_pd = {{
    {FERARS, 0, ftfrss, TR_OPN},
    END,
}};

// Reached from both TSENDER and TRECVER, since the initiator ends the transfer in either
// direction. The rows that stay here let events of the transfer arrive late without breaking the
// wait for FPTRES. A cancel from the peer is taken only under FCSENDER; otherwise it reaches END.
constexpr std::array<staterow, 7> ti_tre_pd = {{
    {FPTRES, 0, ftptes, TI_OPN},
    {PRDYID, FCRDYWAIT, ftlryi, TI_TRE_PD},
    {PMINCF, 0, ftlmif, TI_TRE_PD},
    {PRSYID, 0, ftlari, TI_TRE_PD},
    {PPTKID, 0, ftlpti, TI_TRE_PD},
    {FPCANQ, FCSENDER, ftpcnq, TR_CAN_PD},
    END,
}};

// TI_CAN_PD: a cancel request PDU after the data end collides too late; the
// initiator's ready requests are not needed during a cancel; what the peer
// still sends of the transfer is decoded and discarded. The peer's
// resynchronization announced while a ready is owed asks for that ready (a
// collision of two cancels), and the ready of a burst the announcement
// ended the wait for may still come: as in the transfer states.
constexpr std::array<staterow, 21> ti_can_pd = {{
    {PRSYID, 0, ftlari, TI_CAN_PD},
    {FPCANS, 0, ftpcns, TI_CAN_PD},
    {FPCANQ, FCSENDER, ftccnq, TI_CAN_PD},
    {FPCANQ, FCDATAEND, ftrinv, T_CLOSED},
    {FPCANQ, 0, ftccnq, TI_CAN_PD},
    {FRDYRQ, FCINIT, ftfdrp, TI_CAN_PD},
    {FRDYRQ, FCRDYOWED, ftfryq, TR_OPN},
    {PRDYID, FCRDYWAIT, ftkryi, TI_CAN_PD},
    {PRDYID, 0, ftfdrp, TI_CAN_PD},
    {PPTKID, 0, ftlpti, TI_CAN_PD},
    {PGTKID, FCTKWAIT, ftlgti, TI_CAN_PD},
    {PMINID, 0, ftkmii, TI_CAN_PD},
    {PMINCF, 0, ftkmif, TI_CAN_PD},
    {FPFCONT, 0, ftkfcq, TI_CAN_PD},
    {0x8218, 0, +[] { ftkdeq(); }, TI_CAN_PD},
    {0x820e, 0, +[] { ftkteq(); }, TI_CAN_PD},
    {0x8215, 0, +[] { ftkndq(); }, TI_CAN_PD},
    {0x8216, 0, +[] { ftknsq(); }, TI_CAN_PD},
    {0x8217, 0, +[] { ftkxsq(); }, TI_CAN_PD},
    {FPDIRENT, 0, ftkfdq, TI_CAN_PD},
    END,
}};

// Two events lead to sending: PMINCF, or a read request that arrives before it. The second is
// handled by ftprdq under FCREAD exactly as in TR_OPN.
constexpr std::array<staterow, 3> ti_sym_cf = {{
    {PMINCF, 0, ftlmic, TSENDER},
    {FPREADQ, FCREAD, ftprdq, TSENDER},
    END,
}};

constexpr std::array<staterow, 3> ti_sym_tk = {{
    {PGTKID, 0, ftlgti, TI_SYM_TK},
    {FPTRES, 0, ftptes, TI_OPN},
    END,
}};

// TSENDER: a transfer end from the peer at the initiator, a cancel after
// the data end.
constexpr std::array<staterow, 15> tsender = {{
    {FSNDRQ, FCMAYSEND, ftfsnq, TSENDER},
    {PRDYID, FCRDYWAIT, ftlryi, TSENDER},
    {PRDYID, 0, ftfdrp, TSENDER},
    {PMINCF, 0, ftlmif, TSENDER},
    {FRDYRQ, FCRDYOWED, ftfryq, TSENDER},
    {FRDYRQ, 0, ftfdrp, TSENDER},
    {FTRERQ, FCDATAEND | FCINIT, ftfteq, TI_TRE_PD},
    {FPTREQ, FCINIT, ftrinv, T_CLOSED},
    {FPTREQ, FCDATAEND, ftpteq, TR_TRE_PD},
    {FCANRQ, FCDATAEND, ftrinv, T_CLOSED},
    {FCANRQ, FCMAYSEND, ftfcnq, TI_CAN_PD},
    {FPCANQ, 0, ftpcnq, TR_CAN_PD},
    {PRSYID, 0, ftlari, TSENDER},
    {PPTKID, 0, ftlpti, TSENDER},
    END,
}};

// Data and token events keep the state. It is left through FPTREQ, through the initiator's own
// FTRERQ after the data end, or through a cancel by the user or the peer. The FPCANQ row with
// FCDATAEND must stay above the plain one; below it, a cancel after the data end would be answered
// as an ordinary cancel and never reach ftrinv.
constexpr std::array<staterow, 19> trecver = {{
    {FRCVRQ, FCMAYRECV, ftfreq, TRECVER},
    {FPFCONT, 0, ftpfcq, TRECVER},
    {FPNODE, 0, ftpndq, TRECVER},
    {FPENTER, 0, ftpnsq, TRECVER},
    {FPEXIT, 0, ftpxsq, TRECVER},
    {FPDIRENT, 0, ftpfdq, TRECVER},
    {FPDATEQ, 0, ftpdeq, TRECVER},
    {PMINID, 0, ftlmii, TRECVER},
    {FRDYRQ, FCRDYOWED, ftfryq, TRECVER},
    {FRDYRQ, 0, ftfdrp, TRECVER},
    {PRDYID, 0, ftfdrp, TRECVER},
    {FPTREQ, 0, ftpteq, TR_TRE_PD},
    {FTRERQ, FCDATAEND | FCINIT, ftfteq, TI_TRE_PD},
    {FCANRQ, 0, ftfcnq, TI_CAN_PD},
    {FPCANQ, FCDATAEND, ftrinv, T_CLOSED},
    {FPCANQ, 0, ftpcnq, TR_CAN_PD},
    {PRSYID, 0, ftlari, TRECVER},
    {PPTKID, 0, ftlpti, TRECVER},
    END,
}};

// TR_TRE_PD and TR_CAN_PD: the responder's user may not cancel while it
// sends (after the data end, in TR_CAN_PD).
constexpr std::array<staterow, 4> tr_tre_pd = {{
    {FTRERS, 0, ftftes, TR_OPN},
    {FCANRQ, FCSENDER, ftrinv, T_CLOSED},
    {FCANRQ, 0, ftfcnq, TI_CAN_PD},
    END,
}};

// What the user still sends while the peer's cancel is being answered is
// dropped; token please and ready as in TI_CAN_PD.
constexpr std::array<staterow, 16> tr_can_pd = {{
    {FCANRS, 0, ftfcns, TR_CAN_PD},
    {FCANRQ, FCSENDER | FCDATAEND, ftrinv, T_CLOSED},
    {FCANRQ, 0, ftfcns, TR_CAN_PD},
    {PRSYID, 0, ftlari, TR_CAN_PD},
    {FPCANQ, 0, ftpcnq, TR_CAN_PD},
    {PRDYID, FCRDYWAIT, ftkryi, TR_CAN_PD},
    {PRDYID, 0, ftfdrp, TR_CAN_PD},
    {PPTKID, 0, ftlpti, TR_CAN_PD},
    {PGTKID, FCTKWAIT, ftlgti, TR_CAN_PD},
    {FSNDRQ, FCMAYSEND, ftfdrp, TR_CAN_PD},
    {FRDYRQ, FCINIT, ftfdrp, TR_CAN_PD},
    {FRDYRQ, FCRDYOWED, ftfryq, TR_OPN},
    {FRCVRQ, FCMAYRECV, ftfdrp, TR_CAN_PD},
    {FTRERQ, FCDATAEND | FCINIT, ftfdrp, TR_CAN_PD},
    END,
}};

// Counterpart of TI_SYM_CF for the other direction: PMINID, or a write request under FCWRITE,
// leads to receiving.
constexpr std::array<staterow, 3> tr_sym_id = {{
    {PMINID, 0, ftlmid, TRECVER},
    {FPWRITQ, FCWRITE, ftpwrq, TRECVER},
    END,
}};

constexpr std::array<staterow, 2> tr_sym_tk = {{
    {PGTKID, 0, ftlgti, TR_SYM_TK},
    END,
}};

// Builds the lookup from state number to row list. It runs at compile time, so a state number
// outside the array stops the build instead of writing past its end.
constexpr std::array<const staterow*, FTNSTATES> tables() {
    // The slots start as null pointers; a state number that nothing below names keeps the null
    // pointer.
    std::array<const staterow*, FTNSTATES> t{};
    for (int s :
         {T_CLOSED,  TI_INI_PD, TI_INI,    TI_TRM_PD, TI_GRP,    TI_GRP_PD, TI_GRP_RS, TI_SEL_PD,
          TI_CRE_PD, TI_SEL,    TI_OPN_PD, TI_DES_PD, TI_DEL_PD, TI_RAT_PD, TI_CAT_PD, TI_OPN,
          TI_CLO_PD, TI_LOC_PD, TI_RAS_PD, TI_TRE_PD, TI_RCO_PD, TI_SYM_CF, TI_SYM_TK, TR_INI_PD,
          TR_INI,    TR_TRM_PD, TR_GRP,    TR_GRP_PD, TR_GRP_RS, TR_SEL_PD, TR_CRE_PD, TR_SEL,
          TR_OPN_PD, TR_DES_PD, TR_DEL_PD, TR_RAT_PD, TR_CAT_PD, TR_OPN,    TR_CLO_PD, TR_LOC_PD,
          TR_RAS_PD, TR_RCO_PD, TR_SYM_ID, TR_SYM_TK})
        t[std::size_t(s)] = only.data();
    // Each slot is filled by state name, so the order of these lines is free and renumbering the
    // states needs no change here. The pointers stay valid because the row lists have static
    // storage.
    t[TI_INI] = ti_ini.data();
    t[TI_GRP] = ti_grp.data();
    t[TI_GRP_PD] = ti_grp_pd.data();
    t[TI_GRP_RS] = ti_grp_rs.data();
    t[TI_SEL_PD] = ti_sel_pd.data();
    t[TI_CRE_PD] = ti_cre_pd.data();
    t[TI_SEL] = ti_sel.data();
    t[TI_OPN_PD] = ti_opn_pd.data();
    t[TI_DES_PD] = ti_des_pd.data();
    t[TI_DEL_PD] = ti_del_pd.data();
    t[TI_RAT_PD] = ti_rat_pd.data();
    t[TI_CAT_PD] = ti_cat_pd.data();
    t[TI_OPN] = ti_opn.data();
    t[TI_CLO_PD] = ti_clo_pd.data();
    t[TI_RCO_PD] = ti_rco_pd.data();
    t[TI_LOC_PD] = ti_loc_pd.data();
    t[TI_RAS_PD] = ti_ras_pd.data();
    t[TR_INI] = tr_ini.data();
    t[TR_GRP] = tr_grp.data();
    t[TR_GRP_PD] = tr_grp_pd.data();
    t[TR_GRP_RS] = tr_grp_rs.data();
    t[TR_SEL_PD] = tr_sel_pd.data();
    t[TR_CRE_PD] = tr_cre_pd.data();
    t[TR_SEL] = tr_sel.data();
    t[TR_OPN_PD] = tr_opn_pd.data();
    t[TR_DES_PD] = tr_des_pd.data();
    t[TR_DEL_PD] = tr_del_pd.data();
    t[TR_RAT_PD] = tr_rat_pd.data();
    t[TR_CAT_PD] = tr_cat_pd.data();
    t[TR_OPN] = tr_opn.data();
    t[TR_CLO_PD] = tr_clo_pd.data();
    t[TR_RCO_PD] = tr_rco_pd.data();
    t[TR_LOC_PD] = tr_loc_pd.data();
    t[TR_RAS_PD] = tr_ras_pd.data();
    t[TI_TRE_PD] = ti_tre_pd.data();
    t[TI_CAN_PD] = ti_can_pd.data();
    t[TI_SYM_CF] = ti_sym_cf.data();
    t[TI_SYM_TK] = ti_sym_tk.data();
    t[TR_SYM_ID] = tr_sym_id.data();
    t[TR_SYM_TK] = tr_sym_tk.data();
    t[TSENDER] = tsender.data();
    t[TRECVER] = trecver.data();
    t[TR_TRE_PD] = tr_tre_pd.data();
    t[TR_CAN_PD] = tr_can_pd.data();
    t[T_CLOSED] = t_closed.data();
    t[TI_INI_PD] = ti_ini_pd.data();
    t[TI_TRM_PD] = ti_trm_pd.data();
    t[TR_INI_PD] = tr_ini_pd.data();
    t[TR_TRM_PD] = tr_trm_pd.data();
    return t;
}

// Being constexpr, the lookup is finished before the program starts, so statelist does not depend
// on the order in which other files are initialized.
constexpr std::array<const staterow*, FTNSTATES> lists = tables();

} // namespace

// The slots are written out one by one, from 0 to 56. If FTNSTATES grows beyond 57, the new slots
// must be added here too: C++ fills missing initializers with null pointers and reports nothing.
const staterow* const statelist[FTNSTATES] = {
    lists[0],  lists[1],  lists[2],  lists[3],  lists[4],  lists[5],  lists[6],  lists[7],
    lists[8],  lists[9],  lists[10], lists[11], lists[12], lists[13], lists[14], lists[15],
    lists[16], lists[17], lists[18], lists[19], lists[20], lists[21], lists[22], lists[23],
    lists[24], lists[25], lists[26], lists[27], lists[28], lists[29], lists[30], lists[31],
    lists[32], lists[33], lists[34], lists[35], lists[36], lists[37], lists[38], lists[39],
    lists[40], lists[41], lists[42], lists[43], lists[44], lists[45], lists[46], lists[47],
    lists[48], lists[49], lists[50], lists[51], lists[52], lists[53], lists[54], lists[55],
    lists[56],
};
