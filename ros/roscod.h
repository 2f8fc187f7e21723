// The ROSE APDU coders, of the presentation coder family (pst/pstcod.h
// gives the rules for results, consumed buffers and outputs). Operation
// and error kinds: 1 local, 2 global.
#pragma once

#include <cstdint>

struct bcb;

// open: the APDU (and a result's SEQUENCE) gets the indefinite length form
// and no end-of-contents octets, which the sender adds after the last piece.
int CROIV(int open, std::int32_t invoke, int haslinked, std::int32_t linked, int kind,
          std::int32_t local, bcb* global, int hasarg, bcb* arg, bcb** out);
int CRORS(int open, std::int32_t invoke, int hasresult, int kind, std::int32_t local, bcb* global,
          bcb* result, bcb** out);
int CROER(int open, std::int32_t invoke, int kind, std::int32_t local, bcb* global, int hasparam,
          bcb* param, bcb** out);
// form 1 INTEGER, 2 NULL; kind 1 to 4 picks the problem value used.
int CRORJ(int form, std::int32_t invoke, int kind, std::int32_t general, std::int32_t invokep,
          std::int32_t resultp, std::int32_t errorp, bcb** out);

constexpr int DROIV_N = 8, DRORS_N = 6, DROER_N = 6, DRORJ_N = 7;

// Non-zero while the piece being decoded is not the last of its APDU: the
// decoders then look for no end, and an exit may stop them after the
// APDU's head (asnerror 21) with the head's outputs kept and the octets
// read still in *in (asnindex - asniindex of them).
extern int rohalt;

int DROIV(bcb** in, void* const (&out)[DROIV_N]);
int DRORS(bcb** in, void* const (&out)[DRORS_N]);
int DROER(bcb** in, void* const (&out)[DROER_N]);
int DRORJ(bcb** in, void* const (&out)[DRORJ_N]);
