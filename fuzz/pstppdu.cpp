// Feeds arbitrary parameter blocks and chains, as a user process could send
// them, to the PPDU builders of the requests and responses. The first octet
// picks the builder and the connection's state, the second where the octets
// after the parameter block are cut into the first chain's list, a second
// buffer and the user data. Nothing may leak or crash, a refusal leaves no
// PPDU, and the ARU is always built.
#include "fuzz/pstfuzz.h"
#include "pst/pstent.h"
#include "pst/pstout.h"
#include "pst/pstsyn.h"

#include <cstring>

using namespace pstfuzz;

namespace {

bcb* marked(const std::uint8_t* p, std::int32_t n, std::uint8_t kind) {
    bcb* b = input(p, n);
    if (b) {
        b->bufpri1 = kind & 0x07 ? (kind & 0x03) : 0;
        b->bufpri2 = kind >> 3;
    }
    return b;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static pscx cx;
    static Def_ctx entity;
    static intcb ib;
    static const std::uint8_t opt[2] = {0x00, 0x20};
    constexpr std::size_t PRM = 116;
    boot();
    if (size < 4 + PRM || size > 8192) return 0;
    const inuse before;
    std::uint8_t sel = data[0], cut = data[1], flags = data[2], kind = data[3];
    cx = pscx{};
    cx.psap = -1;
    cx.ndef = flags & 3;
    cx.ctxmgmt = flags & 0x04 ? 0x80 : 0;
    cx.initiator = flags >> 3 & 1;
    cx.state = std::uint32_t(1) << (flags >> 4 & 7);
    std::memcpy(cx.local, "\x02\x00\x01", 3);
    psoptions = flags & 0x80 ? opt : nullptr;
    ib = intcb{};
    std::memcpy(ib.intparm, data + 4, PRM);
    const std::uint8_t* p = data + 4 + PRM;
    std::int32_t left = std::int32_t(size - 4 - PRM);
    std::int32_t a = left ? cut % (left + 1) : 0;
    std::int32_t b = (left - a) / 2;
    bcb* first = input(p, a);
    bcb* second = input(p + a, b);
    if (first)
        first->bufnxt = second;
    else
        first = second;
    ib.intbf1p = first;
    ib.intbf2p = marked(p + a + b, left - a - b, kind);
    GDCP = &entity;
    GCCP = &cx;
    GIP = &ib;
    int rc = 1;
    switch (sel % 9) {
    case 0:
        rc = pconrq();
        break;
    case 1:
        rc = pconrs();
        break;
    case 2:
        rc = prefrs();
        break;
    case 3:
        pabrq();
        check(GBP != nullptr);
        break;
    case 4:
        rc = palcrq();
        break;
    case 5:
        rc = palcrs();
        break;
    case 6:
        rc = pacrrq();
        break;
    case 7:
        GBP = ib.intbf2p;
        ib.intbf2p = nullptr;
        rc = twopsc();
        break;
    default:
        GBP = ib.intbf2p;
        ib.intbf2p = nullptr;
        rc = onepsc();
        break;
    }
    check(rc == 0 || rc == 1);
    if (rc == 0) check(GBP == nullptr);
    osirelb(&GBP);
    osirelb(&ib.intbf1p);
    osirelb(&ib.intbf2p);
    osirelb(&cx.keptdef);
    osirelb(&cx.keptadd);
    osirelb(&cx.keptdel);
    check(inuse() == before);
    GIP = nullptr;
    GCCP = nullptr;
    GDCP = nullptr;
    psoptions = nullptr;
    return 0;
}
