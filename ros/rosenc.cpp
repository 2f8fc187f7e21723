// The ROSE encoders over ros_csm. Buffers handed in are consumed: linked
// into the APDU, or released when the APDU does not carry them.
#include "gen/osibuf.h"
#include "pst/pstcodx.h"
#include "ros/roscod.h"
#include "ros/rostab.h"

namespace {

pstcodx::vector<ROS_ROWS> v;

// Variables whose addresses the buffer-valued rows take.
bcb* held[ROS_ROWS];

int run(int top, bcb** out) {
    return pstcodx::encode(top, ros_csm, v.vv, out);
}

// A SEQUENCE left open is written with the indefinite length octet only.
void seq(int row, int open) {
    asnpushn(v.vv[row], open ? ASN_INDEF : ASN_PRESENT);
}

// A CHOICE of a local INTEGER and a global value in a buffer; a kind out
// of range leaves the CHOICE without an entry.
void value(int choice, int localrow, int globalrow, int kind, std::int32_t local, bcb* global) {
    if (kind == 2) {
        v.pick(choice, globalrow);
        held[globalrow] = global;
        v.ref(globalrow, &held[globalrow]);
        return;
    }
    osirelb(&global);
    if (kind == 1) {
        v.pick(choice, localrow);
        v.integer(localrow, true, local);
    }
}

void any(int row, int present, bcb* b) {
    if (!present || !b) {
        osirelb(&b);
        asnpush(v.vv[row], nullptr);
        return;
    }
    v.ref(row, b);
}

} // namespace

int CROIV(int open, std::int32_t invoke, int haslinked, std::int32_t linked, int kind,
          std::int32_t local, bcb* global, int hasarg, bcb* arg, bcb** out) {
    v.reset();
    seq(RON_ROIV, open);
    v.integer(7, true, invoke);
    v.integer(8, haslinked != 0, linked);
    value(9, 4, 5, kind, local, global);
    any(10, hasarg, arg);
    return run(RON_ROIV, out);
}

int CRORS(int open, std::int32_t invoke, int hasresult, int kind, std::int32_t local, bcb* global,
          bcb* result, bcb** out) {
    v.reset();
    seq(RON_RORS, open);
    v.integer(12, true, invoke);
    if (hasresult) {
        seq(RON_RORS_RESULT, open);
        value(13, 4, 5, kind, local, global);
        any(14, 1, result);
    } else {
        v.mark(RON_RORS_RESULT, false);
        osirelb(&global);
        osirelb(&result);
    }
    return run(RON_RORS, out);
}

int CROER(int open, std::int32_t invoke, int kind, std::int32_t local, bcb* global, int hasparam,
          bcb* param, bcb** out) {
    v.reset();
    seq(RON_ROER, open);
    v.integer(17, true, invoke);
    value(18, 1, 2, kind, local, global);
    any(19, hasparam, param);
    return run(RON_ROER, out);
}

int CRORJ(int form, std::int32_t invoke, int kind, std::int32_t general, std::int32_t invokep,
          std::int32_t resultp, std::int32_t errorp, bcb** out) {
    v.reset();
    v.mark(RON_RORJ, true);
    if (form == 1) {
        v.pick(23, 21);
        v.integer(21, true, invoke);
    } else if (form == 2) {
        v.pick(23, 22);
        v.mark(22, true);
    }
    const std::int32_t problem[] = {general, invokep, resultp, errorp};
    if (kind >= 1 && kind <= 4) {
        v.pick(28, 23 + kind);
        v.integer(23 + kind, true, problem[kind - 1]);
    }
    return run(RON_RORJ, out);
}
