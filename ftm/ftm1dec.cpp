// Decoders of the FTAM-regime PDUs and the three exits of their table: the
// contents-type list in internal form, and the raw Diagnostic and Charging
// elements collected in arrival order.
#include "ftm/ftm.h"
#include "gen/osibuf.h"
#include "gen/osiker.h"
#include "gen/osirep.h"

#include <cstring>

bcb* ftb101 = nullptr;
bcb* ftb102 = nullptr;
bcb* ftb103 = nullptr;
std::uint8_t alrdy_here[15];

namespace {

std::uint8_t my_ctn[3];

constexpr std::int32_t round8(std::size_t n) {
    return static_cast<std::int32_t>((n + 7) / 8 * 8);
}

// Empties the list slot an exit took its element from: the element count
// stands 8 octets before the slot.
void drained(void* slot, std::size_t size) {
    std::memset(slot, 0, size);
    std::int32_t zero = 0;
    std::memcpy(static_cast<std::uint8_t*>(slot) - 8, &zero, sizeof zero);
}

void append(bcb** chain, bcb* b) {
    while (*chain)
        chain = &(*chain)->bufnxt;
    *chain = b;
}

// One decode of a group-1 PDU into LPDUP; 1 decoded, 0 refused after the
// report, with the input, the record's buffers and the collectors released.
int run(int node, std::size_t rec, std::int32_t need, bcb** in) {
    std::int32_t len = 0;
    if (!ftmroom(need) || !in || !*in) {
        asnerror = asneOVRBOUND;
        asnindex = 0;
        ftrdec(1, node);
        osirelb(in);
        osirelb(&ftb101);
        osirelb(&ftb102);
        osirelb(&ftb103);
        return 0;
    }
    std::memset(LPDUP, 0, rec);
    srdvbm(*in, nullptr, 0);
    lngvbm(*in, &len);
    if (asndec(ft1dsm.data(), node, LPDUP, in, len) == 0) return 1;
    ftrdec(1, node);
    osirelb(in);
    asnabort(ft1dsm.data(), node, LPDUP);
    osirelb(&ftb101);
    osirelb(&ftb102);
    osirelb(&ftb103);
    return 0;
}

std::int32_t need(std::size_t rec, std::int32_t tail) {
    return round8(rec) + tail;
}

} // namespace

asnreq* fte101(asnreq* x) {
    auto* e = static_cast<ftalt*>(x->ref);
    int alt = e->alt;
    bcb* oid = e->buf;
    e->buf = nullptr;
    ftdosb(oid);
    osirelb(&oid);
    const auto* counted = reinterpret_cast<const std::uint8_t*>(temp);
    int pos = 0, dt = 0;
    auto enter = [](int index, int code) {
        my_ctn[0] = 0;
        my_ctn[1] = static_cast<std::uint8_t>(index);
        my_ctn[2] = static_cast<std::uint8_t>(code);
        ftaelt(&ftb101, my_ctn, 3);
    };
    if (alt == 1) {
        if (ftgdti(&pos, counted) && ftgcti(0, pos, &dt) && !alrdy_here[dt] && ftgtsn(dt)) {
            alrdy_here[dt] = 1;
            enter(0, dt);
        }
    } else if (alt == 2 && ftgasi(&pos, counted)) {
        bool any = false;
        for (int start = 1; start < 15 && ftgcti(start, pos, &dt); start = dt + 1) {
            any = true;
            if (alrdy_here[dt]) continue;
            alrdy_here[dt] = 1;
            enter(pos, dt);
        }
        if (!any) {
            my_ctn[0] = 1;
            my_ctn[1] = static_cast<std::uint8_t>(pos);
            my_ctn[2] = 0;
            ftaelt(&ftb101, my_ctn, 3);
        }
    }
    drained(x->ref, sizeof(ftalt));
    return x;
}

namespace {
asnreq* collect(asnreq* x, bcb** chain) {
    bcb* b = nullptr;
    std::memcpy(&b, x->ref, sizeof b);
    if (b) append(chain, b);
    drained(x->ref, sizeof b);
    return x;
}
} // namespace

asnreq* fte102(asnreq* x) {
    return collect(x, &ftb102);
}

asnreq* fte103(asnreq* x) {
    return collect(x, &ftb103);
}

int ftdinq(bcb** in, bcb** ctlist) {
    std::memset(alrdy_here, 0, sizeof alrdy_here);
    if (!run(FT1_INQ, sizeof(ftinqrec), need(sizeof(ftinqrec), 0), in)) return 0;
    *ctlist = ftb101;
    ftb101 = nullptr;
    return 1;
}

int ftdins(bcb** in, bcb** ctlist, bcb** diag) {
    std::memset(alrdy_here, 0, sizeof alrdy_here);
    if (!run(FT1_INS, sizeof(ftinsrec), need(sizeof(ftinsrec), ftldis()), in)) return 0;
    *ctlist = ftb101;
    *diag = ftb103;
    ftb101 = ftb103 = nullptr;
    if (ftparm[0] && *diag && !ftddis(diag, LPDUP + round8(sizeof(ftinsrec)))) {
        asnabort(ft1dsm.data(), FT1_INS, LPDUP);
        osirelb(ctlist);
        osirelb(diag);
        return 0;
    }
    return 1;
}

int ftdtrq(bcb** in) {
    return run(FT1_TRQ, sizeof(fttrqrec), need(sizeof(fttrqrec), 0), in);
}

int ftdtrs(bcb** charging, bcb** in) {
    if (!run(FT1_TRS, sizeof(fttrsrec), need(sizeof(fttrsrec), ftlchs()), in)) return 0;
    *charging = ftb102;
    ftb102 = nullptr;
    if (ftparm[0] && *charging && !ftdchs(charging, LPDUP + round8(sizeof(fttrsrec)))) {
        asnabort(ft1dsm.data(), FT1_TRS, LPDUP);
        osirelb(charging);
        return 0;
    }
    return 1;
}

namespace {
// The abort decoders never fail toward their caller: an undecodable abort
// still ends the association, as a permanent error.
void abortpdu(int node, bcb** in, std::uint8_t* action, bcb** diag) {
    *diag = nullptr;
    if (!run(node, sizeof(ftuaqrec), need(sizeof(ftuaqrec), ftldis()), in)) {
        *action = 2;
        return;
    }
    const auto* rec = reinterpret_cast<const ftuaqrec*>(LPDUP);
    *action = static_cast<std::uint8_t>(rec->action_result);
    *diag = ftb103;
    ftb103 = nullptr;
    if (ftparm[0] && *diag && !ftddis(diag, LPDUP + round8(sizeof(ftuaqrec)))) {
        asnabort(ft1dsm.data(), node, LPDUP);
        osirelb(diag);
    }
}
} // namespace

void ftduaq(bcb** in, std::uint8_t* action, bcb** diag) {
    abortpdu(FT1_UAQ, in, action, diag);
}

void ftdpaq(bcb** in, std::uint8_t* action, bcb** diag) {
    abortpdu(FT1_PAQ, in, action, diag);
}
