// Arbitrary octets as the user data of a received CP, CPA, CPR, release or
// abort, through the ACSE machine's receiving procedures. The first octet
// picks the procedure (low 3 bits), how the presentation delivered the APDU
// (bits 3-4: simply encoded, in the ACSE context, with the inline name
// 2.1.1, in another context) and whether the session connection takes large
// abort data (bit 5). Nothing may leak or crash; an abort leaves an ARU and
// a refusal its reason.
#include "acs/acsmch.h"
#include "fuzz/pstfuzz.h"
#include "gea/geaasn.h"
#include "gen/osiprm.h"
#include "pst/pstent.h"
#include "pst/pstsyn.h"

using namespace pstfuzz;

namespace {

bcb* bytes(const char* s, std::int32_t n) {
    return input(reinterpret_cast<const std::uint8_t*>(s), n);
}

// The definition list of the CP: the ACSE context 1 and a context 3, both
// accepted; the matching result list of a CPA or CPR.
const char dlist[] = "\x06\x03\x00\x01\x00\x01\x02\x05\x04\x00\x03\x00\x01";
const char rlist[] = "\x05\x03\x00\x01\x00\x01\x05\x04\x00\x03\x00\x01";
const char ilist[] = "\x00\x01\x01";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    boot();
    if (size < 1 || size > 8192) return 0;
    const inuse before;
    static Def_ctx entity;
    pscx cx{};
    intcb in{};
    cx.usap = cx.psap = -1;
    cx.ndef = 2;
    cx.acsctx[1] = 1;
    cx.state = PS_CONNECTED;
    cx.sreq[0] = data[0] & 0x20 ? 0x80 : 0x40;
    GDCP = &entity;
    GCCP = &cx;
    GIP = &in;
    std::uint8_t how = (data[0] >> 3) & 3;
    if (size > 1) {
        if (how == 2) {
            static const std::uint8_t ber[] = {0x02, 0x51, 0x01};
            GBP = input(ber, 3);
            bcb* apdu = input(data + 1, std::int32_t(size - 1));
            check(asmvbm(&GBP, &apdu) == 0);
            srdvbm(GBP, nullptr, 0);
        } else {
            GBP = input(data + 1, std::int32_t(size - 1));
        }
        GBP->bufpri1 = how == 0 ? 0 : how == 2 ? 0x81 : 1;
        GBP->bufpri2 = how == 0 ? 0 : how == 3 ? 3 : 1;
    }
    std::uint8_t reason = 0, source = 0, diag = 0;
    switch (data[0] & 7) {
    case 0:
    case 6: {
        cx.state = PS_CONIND;
        bcb* rl = bytes(dlist, sizeof dlist - 1);
        int rc = aasid(&rl, &reason);
        check(rc != 2 || reason == 6 || reason == 255);
        check(rc != 2 || reason == 255 || GBP == nullptr);
        check(rc != 0 || GBP != nullptr);
        osirelb(&rl);
        break;
    }
    case 1: {
        bcb* rl = bytes(rlist, sizeof rlist - 1);
        check(aascf(rl) == 1 || GBP != nullptr);
        osirelb(&rl);
        break;
    }
    case 2: {
        bcb* rl = bytes(rlist, sizeof rlist - 1);
        check(arfcf(255, rl) == 1 || GBP == nullptr);
        osirelb(&rl);
        break;
    }
    case 3:
        check(arlid(&reason) == 1 || GBP != nullptr);
        break;
    case 4:
        check(arlcf(&reason) == 1 || GBP == nullptr);
        break;
    default: {
        bcb* il = bytes(ilist, sizeof ilist - 1);
        if (aabid(il, &source, &diag) == 0) check(source == 242 || source == 251);
        osirelb(&il);
        break;
    }
    }
    osirelb(&GBP);
    osirelb(&in.intbf1p);
    osirelb(&in.intbf2p);
    GIP = nullptr;
    GCCP = nullptr;
    GDCP = nullptr;
    check(inuse() == before);
    return 0;
}
