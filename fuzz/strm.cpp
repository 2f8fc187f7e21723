// Messages from the host stack's end of the STREAMS device: the input is a
// run of packets (each a 16-bit length and its octets, header included), all
// queued on a socket whose sender then goes; the reader takes them until it
// has none, into chains of the kind the first octet chooses. Every failure
// must be one of the package's errors, and every block must come back.
#include "gen/osibuf.h"
#include "usr/usrstrm.h"
#include "usr/usrsub.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = x_mbx_init(0) == 0;
    if (!ready || size < 1) return 0;
    int sp[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK, 0, sp) != 0) return 0;
    int kind = data[0] % 3;
    size_t at = 1;
    while (at + 2 <= size) {
        size_t n = size_t(data[at] | data[at + 1] << 8);
        at += 2;
        if (n > size - at) n = size - at;
        if (send(sp[1], data + at, n, 0) < 0) break;
        at += n;
    }
    close(sp[1]);
    mbxhdl h{};
    h.fd = sp[0];
    uint8_t room[64];
    for (int i = 0; i < 64; ++i) {
        usrbuf* p1 = nullptr;
        usrbuf* p2 = nullptr;
        if (kind == 1) {
            p1 = p_getusrbuf(0);
            p1->kind = UXCALLER;
            p1->data = room;
            p1->length = sizeof room;
            p1->offset = 3;
        } else if (kind == 2) {
            p1 = p_getusrbuf(0);
            p1->kind = UXKBUF;
        }
        uint8_t am, name[NAMEAREA], parm[1024];
        uint32_t id1, id2;
        uint16_t ev = 0;
        int plg = 0;
        timermbx(-1);
        int rc = oxmbur(&am, name, &h, &id1, &id2, &ev, &plg, parm, sizeof parm, &p1, &p2, 0);
        x_relusrbuf(p1);
        x_relusrbuf(p2);
        if (rc == 0 && ev == SEVNONE) break;
        if (rc != 0 && (mbxerrno.code & 0xFF00) != 0xFA00 && (mbxerrno.code & 0xFF00) != 0xFC00)
            std::abort();
        if (rc != 0 && mbxerrno.code == 0xFA06) break; // the sender went
    }
    close(sp[0]);
    if (strblocks() != 0) std::abort();
    return 0;
}
