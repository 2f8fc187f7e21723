// A user process for the daemon mailbox tests, built on the user side's
// package: it sends a 10 KB P-DATA request to the daemon's mailbox, then
// waits for one interaction on its own mailbox and checks it.
//
//   mbxpeer <own mailbox name>
//
// Exit status 0 when the answer was as expected; otherwise the bits of what
// was wrong (64 and above: a step failed).
#include "gen/osibuf.h"
#include "usr/usrpipe.h"
#include "usr/usrsub.h"

#include <cstring>
#include <initializer_list>
#include <unistd.h>

namespace {

// A chain of buffers of these lengths; octet i of the whole is seed + i.
bcb* chain(std::initializer_list<int> lens, int seed) {
    bcb* head = nullptr;
    bcb** at = &head;
    int i = 0;
    for (int n : lens) {
        if (nosigetb(at, n, 0) != 0) return nullptr;
        for (fcb* f = (*at)->buffirst; f; f = f->bufdnxt)
            for (int k = 0; k < f->bufdulg; k++)
                f->bufddptr[f->bufdoff + k] = uint8_t(seed + i++);
        (*at)->bufpri1 = seed;
        (*at)->bufpri2 = n;
        at = &(*at)->bufnxt;
    }
    return head;
}

bool pattern(const bcb* b, int seed, int* total) {
    int i = *total;
    for (; b; b = b->bufnxt)
        for (const fcb* f = b->buffirst; f; f = f->bufdnxt)
            for (int k = 0; k < f->bufdulg; k++)
                if (f->bufddptr[f->bufdoff + k] != uint8_t(seed + i++)) return false;
    *total = i;
    return true;
}

usrbuf* kbrec(bcb* c) {
    usrbuf* r = p_getusrbuf(0);
    if (r) {
        r->kind = UBKBUF;
        r->data = c;
    }
    return r;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2 || strlen(argv[1]) > 60) return 64;
    if (p_mbx_init(0) != 0) return 65;
    uint8_t own[256] = {uint8_t(strlen(argv[1]))};
    memcpy(own + 1, argv[1], own[0]);
    mbxhdl mine{}, daemon{};
    if (stmbor(own, &mine) != 0) return 66;
    const uint8_t kaltra[] = "\6kaltra";
    if (stmbow(kaltra, &daemon) != 0) return 67;

    uint8_t parm[20];
    for (int k = 0; k < 20; k++)
        parm[k] = uint8_t(0xA0 + k);
    usrbuf* p1 = kbrec(chain({4096, 4096, 2048}, 1));
    if (!p1 || !p1->data) return 68;
    // The first id word 0 names this mailbox, so the daemon can answer.
    if (stmbuw(1, own, &daemon, 0, 0x51, 0x2202, 20, parm, p1, nullptr) != 0) return 69;
    p_relusrbuf(p1);

    timermbx(20);
    usrbuf* d1 = kbrec(nullptr);
    usrbuf* d2 = kbrec(nullptr);
    uint8_t am = 0;
    uint32_t id1 = 0, id2 = 0;
    uint16_t ev = 0;
    int parmlg = 0;
    uint8_t got[128] = {};
    if (stmbur(&am, nullptr, &mine, &id1, &id2, &ev, &parmlg, got, sizeof got, &d1, &d2, 0) != 0)
        return 70;
    int bad = 0;
    if (ev != 0x1202 || am != 1 || id1 != 0x51 || id2 != 0x77) bad |= 1;
    if (parmlg != 12 || memcmp(got, "indication!!", 12) != 0) bad |= 2;
    int total = 0;
    const bcb* b1 = static_cast<const bcb*>(d1->data);
    if (!pattern(b1, 3, &total) || total != 10240) bad |= 4;
    if (!b1 || b1->buffirst->bufdmptr->bufmid != MEMKSHM) bad |= 8;
    total = 0;
    const bcb* b2 = static_cast<const bcb*>(d2->data);
    if (!b2 || !pattern(b2, 9, &total) || total != 50 || !(rmsghd.flags & MHP2INL)) bad |= 16;
    p_relusrbuf(d1);
    p_relusrbuf(d2);
    pkt_mem(0);
    stmbcl(&daemon);
    stmbdl(own, &mine);
    return bad;
}
