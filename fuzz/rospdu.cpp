// Arbitrary octets received as one ROSE APDU in pieces cut at points the
// input picks, through the received-APDU path with the decoder exits in
// place, in blocks that are rewritten in place or replaced. Every piece
// gives an indication, a reject, nothing or an abort; nothing may leak or
// crash.
#include "fuzz/pstfuzz.h"
#include "gea/geaasn.h"
#include "pst/pstent.h"
#include "ros/rosent.h"

using namespace pstfuzz;

namespace {
int spec(int code, void* p) {
    if (code > SPCODEC && code <= SPCODEC + 3) rosxit(code, &static_cast<asnreq*>(p)->op);
    return 0;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static bool ready = false;
    static lecb ent{};
    if (!ready) {
        check(plpbcb() == 0 && ofinit() == 0);
        ent.lecbspec = spec;
        rosinit(0);
        ready = true;
    }
    if (size < 3 || size > 8192) return 0;
    GLP = &ent;
    const inuse before;
    pscx cx{};
    cx.lastdata = RO_ENDSSDU;
    GCCP = &cx;
    // The first two octets: the lengths of the first piece and of the
    // pieces after it (0: the rest in one).
    const std::uint8_t* p = data + 2;
    std::size_t left = size - 2;
    std::size_t first = data[0] ? data[0] : left, step = data[1] ? data[1] : left;
    bool begin = true;
    while (left > 0) {
        std::size_t n = begin ? first : step;
        if (n > left) n = left;
        bool last = n == left;
        intcb blk{};
        // A step length with its top bit set gives a kept block, which a
        // handler does not rewrite but replaces.
        blk.intctrl = (data[1] & 0x80) ? ICSTATIC : ICPOOLED;
        blk.intevnt = 0x1202;
        GIP = &blk;
        blk.intbf2p = input(p, std::int32_t(n));
        blk.intbf2p->bufpri1 = (begin ? 0x18u : 0u) | (last ? 0x40u : 0u) | 1u;
        blk.intbf2p->bufpri2 = 3;
        int rc = prodtid();
        check(rc >= 0 && rc <= 3);
        if (GIP != &blk) {
            // The chains moved to the new block, the kept one is left.
            check(rosreuse == &blk && !blk.intbf1p && !blk.intbf2p);
            relinter(GIP);
            rosreuse = nullptr;
            GIP = &blk;
        }
        osirelb(&blk.intbf1p);
        osirelb(&blk.intbf2p);
        osirelb(&GBP);
        p += n;
        left -= n;
        begin = false;
        if (rc == 0) break; // the connection is aborted
    }
    osirelb(&cx.rose);
    GCCP = nullptr;
    GIP = nullptr;
    GLP = nullptr;
    check(inuse() == before);
    return 0;
}
