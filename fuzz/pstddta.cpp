// Feeds arbitrary octets to the user-data scanner in session segments cut
// at points drawn from the first two octets; the third picks the context
// count. Nothing may leak or crash, and a finished user data leaves no
// nesting record and no kept header behind.
#include "fuzz/pstfuzz.h"
#include "pst/pstent.h"
#include "pst/pstudd.h"

#include <random>

using namespace pstfuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static bool ready = false;
    static pscx cx;
    static Def_ctx entity;
    if (!ready) {
        check(plpbcb() == 0 && ofinit() == 0);
        psrecpool.pool.size = PS_RECSIZE;
        ready = true;
    }
    if (size < 4 || size > 16384) return 0;
    const inuse before;
    std::minstd_rand cuts(std::uint32_t(data[0] << 8 | data[1]) + 1);
    cx = pscx{};
    cx.ndef = data[2] & 1 ? 2 : 1;
    cx.ctxmgmt = data[2] & 2;
    GDCP = &entity;
    GCCP = &cx;
    ini_frgdecpst(0);
    const std::uint8_t* p = data + 3;
    std::int32_t left = std::int32_t(size - 3);
    int rc = 2;
    while (rc == 2) {
        std::int32_t n = left ? std::int32_t(cuts() % std::uint32_t(left)) + 1 : 0;
        GBP = input(p, n);
        p += n;
        left -= n;
        if (GBP) GBP->bufpri1 = left == 0 ? 0x80 : 0;
        rc = psddta();
        check(rc == 0 || rc == 1 || rc == 2);
        check(rc != 2 || left > 0);
        osirelb(&GBP);
    }
    check(cx.declist == nullptr && cx.udkept == nullptr);
    check(inuse() == before);
    GCCP = nullptr;
    GDCP = nullptr;
    return 0;
}
