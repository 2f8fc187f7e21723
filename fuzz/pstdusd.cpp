// Feeds arbitrary octets to the decoder of a connection-phase User-data and
// to the context identifier list coder; the first octet picks the context
// count, context management, the primitive, whether a CP's definition list
// (rows or inline) is in force, and inline syntax names. Nothing may leak
// or crash, and a refusal leaves nothing in GBP.
#include "fuzz/pstfuzz.h"
#include "pst/pstent.h"
#include "pst/pstout.h"
#include "pst/pstsyn.h"
#include "pst/pstudd.h"

using namespace pstfuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static pscx cx;
    static Def_ctx entity;
    static intcb ib;
    static const std::uint8_t rows[] = {0x05, 0x03, 0x00, 0x01, 0x00, 0x01,
                                        0x05, 0x04, 0x00, 0x03, 0x00, 0x01};
    static const std::uint8_t inl[] = {0x0D, 0x00, 0x00, 0x01, 0x80, 0x04, 0x52,
                                       0x01, 0x00, 0x01, 0x00, 0x02, 0x51, 0x01};
    static const std::uint8_t opt[2] = {0x00, 0x20};
    boot();
    if (size < 2 || size > 16384) return 0;
    const inuse before;
    std::uint8_t sel = data[0];
    cx = pscx{};
    cx.psap = -1;
    cx.ctxmgmt = sel & 0x04 ? 0x80 : 0;
    ib = intcb{};
    static const std::uint16_t events[] = {0x1100, 0x1201, 0x121b, 0x1403};
    ib.intevnt = events[(sel >> 3) & 3];
    GDCP = &entity;
    GCCP = &cx;
    GIP = &ib;
    psoptions = sel & 0x80 ? opt : nullptr;
    bcb* dl = nullptr;
    if (sel & 0x20) dl = sel & 0x40 ? input(inl, sizeof inl) : input(rows, sizeof rows);
    pscdlt = dl;
    GBP = input(data + 1, std::int32_t(size - 1));
    int rc = psdusd(sel & 3);
    check(rc == 0 || rc == 1);
    check(rc == 0 || GBP == nullptr);
    osirelb(&GBP);
    bcb* list = input(data + 1, std::int32_t(size - 1));
    bcb* out = nullptr;
    std::int32_t count = 0;
    rc = codcil(list, &out, &count);
    check(rc == 0 || rc == 1);
    check(rc == 0 || out == nullptr);
    osirelb(&out);
    osirelb(&list);
    pscdlt = nullptr;
    osirelb(&dl);
    check(inuse() == before);
    GIP = nullptr;
    GCCP = nullptr;
    GDCP = nullptr;
    psoptions = nullptr;
    return 0;
}
