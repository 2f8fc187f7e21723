// The state tables of the FTAM automaton: per state, the events it takes
// under which condition bits, the action and the next state. Every table
// ends with the terminator row, which takes any event into ftrinv.
#include "ftm/ftmactx.h"
#include "ftm/ftmblk.h"

#include <array>

namespace {

constexpr staterow END = {FEPROTO, 0, ftrinv, T_CLOSED};

constexpr std::array<staterow, 1> only = {END};

// The FTAM regime: the association asked for and refused, release at
// either end.
constexpr std::array<staterow, 3> t_closed = {{
    {FINIRQ, 0, ftfinq, TI_INI_PD},
    {ACASSID, 0, ftpinq, TR_INI_PD},
    END,
}};

constexpr std::array<staterow, 3> ti_ini_pd = {{
    {ACASSCF, 0, ftpins, TI_INI},
    {ACREFCF, 0, ftprfs, T_CLOSED},
    END,
}};

constexpr std::array<staterow, 2> ti_ini = {{
    {FTRMRQ, 0, ftftrq, TI_TRM_PD},
    END,
}};

constexpr std::array<staterow, 2> ti_trm_pd = {{
    {ACRELCF, 0, ftptrs, T_CLOSED},
    END,
}};

constexpr std::array<staterow, 3> tr_ini_pd = {{
    {FINIRS, 0, ftfins, TR_INI},
    {FINIRF, 0, ftfrfs, T_CLOSED},
    END,
}};

constexpr std::array<staterow, 2> tr_ini = {{
    {ACRELID, 0, ftptrq, TR_TRM_PD},
    END,
}};

constexpr std::array<staterow, 2> tr_trm_pd = {{
    {FTRMRS, 0, ftftrs, T_CLOSED},
    END,
}};

constexpr std::array<staterow, 2> ti_opn = {{
    {PRDYID, 0, ftfdrp, TI_OPN},
    END,
}};

constexpr std::array<staterow, 5> ti_tre_pd = {{
    {PRDYID, FCRDYWAIT, ftlryi, TI_TRE_PD},
    {PMINCF, 0, ftlmif, TI_TRE_PD},
    {PRSYID, 0, ftlari, TI_TRE_PD},
    {PPTKID, 0, ftlpti, TI_TRE_PD},
    END,
}};

// TI_CAN_PD: a cancel request PDU after the data end collides too late; the
// initiator's ready requests are not needed during a cancel; what the peer
// still sends of the transfer is decoded and discarded.
constexpr std::array<staterow, 13> ti_can_pd = {{
    {PRSYID, 0, ftlari, TI_CAN_PD},
    {0x8210, FCDATAEND, ftrinv, T_CLOSED},
    {FRDYRQ, FCINIT, ftfdrp, TI_CAN_PD},
    {PRDYID, FCRDYWAIT, ftkryi, TI_CAN_PD},
    {PGTKID, FCTKWAIT, ftlgti, TI_CAN_PD},
    {PMINID, 0, ftkmii, TI_CAN_PD},
    {PMINCF, 0, ftkmif, TI_CAN_PD},
    {0x8218, 0, +[] { ftkdeq(); }, TI_CAN_PD},
    {0x820e, 0, +[] { ftkteq(); }, TI_CAN_PD},
    {0x8215, 0, +[] { ftkndq(); }, TI_CAN_PD},
    {0x8216, 0, +[] { ftknsq(); }, TI_CAN_PD},
    {0x8217, 0, +[] { ftkxsq(); }, TI_CAN_PD},
    END,
}};

constexpr std::array<staterow, 2> ti_sym_cf = {{
    {PMINCF, 0, ftlmic, TSENDER},
    END,
}};

constexpr std::array<staterow, 2> ti_sym_tk = {{
    {PGTKID, 0, ftlgti, TI_SYM_TK},
    END,
}};

// TSENDER: a transfer end from the peer at the initiator, a cancel after
// the data end.
constexpr std::array<staterow, 8> tsender = {{
    {PRDYID, FCRDYWAIT, ftlryi, TSENDER},
    {PRDYID, 0, ftfdrp, TSENDER},
    {PMINCF, 0, ftlmif, TSENDER},
    {0x820e, FCINIT, ftrinv, T_CLOSED},
    {FCANRQ, FCDATAEND, ftrinv, T_CLOSED},
    {PRSYID, 0, ftlari, TSENDER},
    {PPTKID, 0, ftlpti, TSENDER},
    END,
}};

constexpr std::array<staterow, 6> trecver = {{
    {PMINID, 0, ftlmii, TRECVER},
    {PRDYID, 0, ftfdrp, TRECVER},
    {0x8210, FCDATAEND, ftrinv, T_CLOSED},
    {PRSYID, 0, ftlari, TRECVER},
    {PPTKID, 0, ftlpti, TRECVER},
    END,
}};

// TR_TRE_PD and TR_CAN_PD: the responder's user may not cancel while it
// sends (after the data end, in TR_CAN_PD).
constexpr std::array<staterow, 2> tr_tre_pd = {{
    {FCANRQ, FCSENDER, ftrinv, T_CLOSED},
    END,
}};

// What the user still sends while the peer's cancel is being answered is
// dropped.
constexpr std::array<staterow, 9> tr_can_pd = {{
    {FCANRQ, FCSENDER | FCDATAEND, ftrinv, T_CLOSED},
    {PRSYID, 0, ftlari, TR_CAN_PD},
    {PRDYID, FCRDYWAIT, ftkryi, TR_CAN_PD},
    {PGTKID, FCTKWAIT, ftlgti, TR_CAN_PD},
    {FSNDRQ, FCMAYSEND, ftfdrp, TR_CAN_PD},
    {FRDYRQ, FCINIT, ftfdrp, TR_CAN_PD},
    {FRCVRQ, FCMAYRECV, ftfdrp, TR_CAN_PD},
    {FTRERQ, FCDATAEND | FCINIT, ftfdrp, TR_CAN_PD},
    END,
}};

constexpr std::array<staterow, 2> tr_sym_id = {{
    {PMINID, 0, ftlmid, TRECVER},
    END,
}};

constexpr std::array<staterow, 2> tr_sym_tk = {{
    {PGTKID, 0, ftlgti, TR_SYM_TK},
    END,
}};

constexpr std::array<const staterow*, FTNSTATES> tables() {
    std::array<const staterow*, FTNSTATES> t{};
    for (int s :
         {T_CLOSED,  TI_INI_PD, TI_INI,    TI_TRM_PD, TI_GRP,    TI_GRP_PD, TI_GRP_RS, TI_SEL_PD,
          TI_CRE_PD, TI_SEL,    TI_OPN_PD, TI_DES_PD, TI_DEL_PD, TI_RAT_PD, TI_CAT_PD, TI_OPN,
          TI_CLO_PD, TI_LOC_PD, TI_RAS_PD, TI_TRE_PD, TI_RCO_PD, TI_SYM_CF, TI_SYM_TK, TR_INI_PD,
          TR_INI,    TR_TRM_PD, TR_GRP,    TR_GRP_PD, TR_GRP_RS, TR_SEL_PD, TR_CRE_PD, TR_SEL,
          TR_OPN_PD, TR_DES_PD, TR_DEL_PD, TR_RAT_PD, TR_CAT_PD, TR_OPN,    TR_CLO_PD, TR_LOC_PD,
          TR_RAS_PD, TR_RCO_PD, TR_SYM_ID, TR_SYM_TK})
        t[std::size_t(s)] = only.data();
    t[T_CLOSED] = t_closed.data();
    t[TI_INI_PD] = ti_ini_pd.data();
    t[TI_INI] = ti_ini.data();
    t[TI_TRM_PD] = ti_trm_pd.data();
    t[TR_INI_PD] = tr_ini_pd.data();
    t[TR_INI] = tr_ini.data();
    t[TR_TRM_PD] = tr_trm_pd.data();
    t[TI_OPN] = ti_opn.data();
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
    return t;
}

constexpr std::array<const staterow*, FTNSTATES> lists = tables();

} // namespace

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
