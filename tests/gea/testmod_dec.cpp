#include "tests/gea/dec_testmod.h"

#include <cstddef>

namespace {
const std::uint8_t H_PDU[] = {0x41}, H_INT[] = {0x02}, H_OCT[] = {0x04}, H_SEQ[] = {0x10},
                   H_BOOL[] = {0x01}, H_C0[] = {0x80}, H_C1[] = {0x81}, H_NULL[] = {0x05},
                   H_APP200[] = {0x5F, 0x81, 0x48}, H_OID[] = {0x06}, H_REAL[] = {0x09},
                   H_C2[] = {0x82};

constexpr std::int32_t off(std::size_t o) {
    return static_cast<std::int32_t>(o);
}
} // namespace

// {type, hlen, opt, seen, head, son, next, bound, exit, dflt, off, size, coff, disp}
dsm tm_dsm[TM_END + 1] = {
    /* 0 */ {0, 0, 0, 0, nullptr, ASN_MODE_COUNTED, 0, 0, 0, nullptr, 8, 0, 0, 0},
    /* TM_PDU */ {ASN_SEQ, 1, 0, 0, H_PDU, TM_NUMBER, 0, 0, 0, nullptr, 0, 0, 0, 0},
    /* TM_NUMBER */
    {ASN_INTEGER, 1, 0, 0, H_INT, 0, TM_LABEL, 0, 0, nullptr, off(offsetof(tmout, number)), 0, 0,
     0},
    /* TM_LABEL */
    {ASN_OCTETS, 1, 1, 0, H_OCT, 0, TM_FLAGS, TM_LABELMAX + 1, 0, nullptr,
     off(offsetof(tmout, label)), 0, 0, 0},
    /* TM_FLAGS */
    {ASN_SEQOF, 1, 0, 0, H_SEQ, TM_FLAG, TM_PICK, TM_FLAGMAX + 1, 0, nullptr,
     off(offsetof(tmout, flags_count)), 0, 0, 0},
    /* TM_FLAG */ {ASN_BOOLEAN, 1, 0, 0, H_BOOL, 0, 0, 0, 0, nullptr, 0, 1, 0, 0},
    /* TM_PICK */
    {ASN_CHOICE, 0, 0, 0, nullptr, TM_SMALL, TM_APP, 0, 0, nullptr, off(offsetof(tmout, pick)), 0,
     0, 0},
    /* TM_SMALL */
    {ASN_INTEGER, 1, 0, 0, H_C0, 0, TM_TEXT, 0, 0, nullptr, off(offsetof(tmout, small)), 0, 0, 0},
    /* TM_TEXT */
    {ASN_OCTETS_BUF, 1, 0, 0, H_C1, 0, TM_NONE, 0, 0, nullptr, off(offsetof(tmout, text)), 0, 0, 0},
    /* TM_NONE */ {ASN_NULL, 1, 0, 0, H_NULL, 0, 0, 0, 0, nullptr, 0, 0, 0, 0},
    /* TM_APP */
    {ASN_OCTETS, 3, 0, 0, H_APP200, 0, TM_OID, 33, 0, nullptr, off(offsetof(tmout, app)), 0, 0, 0},
    /* TM_OID */
    {ASN_OID, 1, 0, 0, H_OID, 0, TM_RATIO, 17, 0, nullptr, off(offsetof(tmout, oid)), 0, 0, 0},
    /* TM_RATIO */
    {ASN_REAL, 1, 0, 0, H_REAL, 0, TM_WRAP, 0, 0, nullptr, off(offsetof(tmout, ratio)), 0, 0, 0},
    /* TM_WRAP */
    {ASN_EXPLICIT, 1, 1, 0, H_C2, TM_WRAPPED, TM_BLOB, 0, 0, nullptr, off(offsetof(tmout, wrap)), 0,
     0, 0},
    /* TM_WRAPPED */
    {ASN_INTEGER, 1, 0, 0, H_INT, 0, 0, 0, 0, nullptr, off(offsetof(tmout, wrap)), 0, 0, 0},
    /* TM_BLOB */
    {ASN_OCTETS_BUF, 1, 1, 0, H_OCT, 0, 0, 0, 0, nullptr, off(offsetof(tmout, blob)), 0, 0, 0},
    /* TM_END */ {ASN_END, 0, 0, 0, nullptr, 0, 0, 0, 0, nullptr, 0, 0, 0, 0},
};
