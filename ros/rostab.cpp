// The remote-operations APDUs, post-order. Operation and error values are
// a local INTEGER or a global OBJECT IDENTIFIER carried in a buffer;
// arguments, results and error parameters are complete elements passed
// through unchanged.
#include "ros/rostab.h"

#include "pst/pstrow.h"

namespace {

using asnrows::OPT;
using asnrows::R;
using asnrows::U;

constexpr std::uint8_t U_ = ASN_UNIVERSAL, C_ = ASN_CONTEXT;

constexpr std::array<asnrows::row, ROS_ROWS> rows = {{
    /* 0 */ {},
    /* 1 local error value */ R(ASN_INTEGER, U_, 2),
    /* 2 global error value */ R(ASN_OID_BUF, U_, 6),
    /* 3 error value */ U(ASN_CHOICE, {1, 2}),
    /* 4 local operation value */ R(ASN_INTEGER, U_, 2),
    /* 5 global operation value */ R(ASN_OID_BUF, U_, 6),
    /* 6 operation value */ U(ASN_CHOICE, {4, 5}),
    /* 7 invokeID */ R(ASN_INTEGER, U_, 2),
    /* 8 linked-ID */ R(ASN_INTEGER, C_, 0, {}, OPT),
    /* 9 operation-value */ U(ASN_CHOICE, {4, 5}),
    /* 10 argument */ U(ASN_ANY, {}, OPT),
    /* 11 ROIV */ R(ASN_SEQ, C_, 1, {7, 8, 9, 10}),
    /* 12 invokeID */ R(ASN_INTEGER, U_, 2),
    /* 13 operation-value */ U(ASN_CHOICE, {4, 5}),
    /* 14 result */ U(ASN_ANY),
    /* 15 result part */ R(ASN_SEQ, U_, 16, {13, 14}, OPT),
    /* 16 RORS */ R(ASN_SEQ, C_, 2, {12, 15}),
    /* 17 invokeID */ R(ASN_INTEGER, U_, 2),
    /* 18 error-value */ U(ASN_CHOICE, {1, 2}),
    /* 19 parameter */ U(ASN_ANY, {}, OPT),
    /* 20 ROER */ R(ASN_SEQ, C_, 3, {17, 18, 19}),
    /* 21 invokeID */ R(ASN_INTEGER, U_, 2),
    /* 22 invokeID absent */ R(ASN_NULL, U_, 5),
    /* 23 invokeID */ U(ASN_CHOICE, {21, 22}),
    /* 24 general problem */ R(ASN_INTEGER, C_, 0),
    /* 25 invoke problem */ R(ASN_INTEGER, C_, 1),
    /* 26 return-result problem */ R(ASN_INTEGER, C_, 2),
    /* 27 return-error problem */ R(ASN_INTEGER, C_, 3),
    /* 28 problem */ U(ASN_CHOICE, {24, 25, 26, 27}),
    /* 29 RORJ */ R(ASN_SEQ, C_, 4, {23, 28}),
    /* 30 */ R(ASN_END, U_, 0),
}};

constexpr std::uint8_t nodefaults[1] = {0};
constexpr auto head = asnrows::heads(rows);
constinit std::array<csm, ROS_ROWS> ctab = asnrows::encode(rows, ASN_MODE_FLAT);
constinit std::array<dsm, ROS_ROWS> dtab =
    asnrows::decode(rows, head.data(), nodefaults, ASN_MODE_POINTER);

} // namespace

csm* const ros_csm = ctab.data();
dsm* const ros_dsm = dtab.data();
