// What the responder reads of an indication the peer's PDU filled: the
// presence octets of its buffer parameters over a chain of buffers, the
// received diagnostic, document parameters, the proposed contents-type
// list; and the lines of an ftr.init. The first octet chooses what the rest
// is.
#include "ftr/ftrhdl.h"
#include "ftr/ftrhnd.h"
#include "ftr/ftrproc.h"

#include "ftm/ftmactx.h"
#include "gen/osibuf.h"
#include "gen/osiker.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void noent() {}
int nospec(int code, void*) {
    return code;
}
void none(char* line) {
    if (std::strlen(line) > 134) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    confftropa(noent, nullptr, nospec);
    osiinit(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    std::vector<uint8_t> v(data + 1, data + size);
    *CRD = scrd{};
    switch (data[0] % 5) {
    case 0: {
        // Ten presence octets, then buffers of one length octet each.
        if (v.size() < 10) return 0;
        intcb* i = osigetint();
        bcb** tail = &i->intbf1p;
        for (size_t p = 10; p < v.size();) {
            size_t n = std::min<size_t>(v[p], v.size() - p - 1);
            bcb* b =
                ftbufof(std::vector<uint8_t>(v.begin() + long(p + 1), v.begin() + long(p + 1 + n)));
            p += 1 + n;
            if (!b) continue;
            *tail = b;
            tail = &b->bufnxt;
        }
        GIP = i;
        ftr_dech(v.data(), 10);
        for (bcb* b : CRD->parm)
            if (b) (void)ftoctets(b);
        GIP = nullptr;
        relinter(i);
        break;
    }
    case 1: {
        intcb* i = osigetint();
        i->intbf2p = ftbufof(v);
        GIP = i;
        if (ftr_decdiag() == 0 && (CRD->rdiag[0] > 2 || CRD->rdiag[1] > 5041 || CRD->rdiag[2] > 5))
            __builtin_trap();
        GIP = nullptr;
        relinter(i);
        break;
    }
    case 2: {
        bcb* b = ftbufof(v);
        dtparm d{};
        ftr_pdocwire(b, &d);
        ftr_pdocN9(b);
        osirelb(&b);
        break;
    }
    case 3: {
        bcb* b = ftbufof(v);
        ftr_ctlist(CRD, b);
        if (CRD->ctl[0] > 39 || CRD->ctl[0] % 3) __builtin_trap();
        osirelb(&b);
        break;
    }
    default: {
        if (v.empty()) return 0;
        FILE* f = fmemopen(v.data(), v.size(), "r");
        if (!f) return 0;
        ftr_rdinit(f, none);
        std::fclose(f);
        break;
    }
    }
    return 0;
}
