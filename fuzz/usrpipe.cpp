// Arbitrary bytes as a message stream into a mailbox, with arbitrary part
// headers in blocks of a private pool: the reader must neither crash nor
// keep a block.
#include "gen/osibuf.h"
#include "shm/shmpool.h"
#include "usr/usrpipe.h"
#include "usr/usrsub.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string root;
uint8_t own[NAMEAREA];
mbxhdl mine{};
int wfd = -1;

void cleanup() {
    stmbdl(own, &mine);
    shm_end(key_tab[0]);
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
}

bool setup() {
    char tmpl[] = "/tmp/osifuzzXXXXXX";
    if (!mkdtemp(tmpl)) return false;
    root = tmpl;
    mkdir((root + "/mbx").c_str(), 0770);
    setenv("OSIROOT", root.c_str(), 1);
    setenv("OSISYSROOT", root.c_str(), 1);
    key_get();
    shmconf c{1, 64 * 1024};
    if (shm_init(key_tab[0], &c) != 0) return false;
    atexit(cleanup);
    if (p_mbx_init(0) != 0) return false;
    own[0] = 4;
    memcpy(own + 1, "fuzz", 4);
    if (stmbor(own, &mine) != 0) return false;
    wfd = open((root + "/mbx/fuzz").c_str(), O_WRONLY | O_NONBLOCK);
    return wfd >= 0;
}

bool fifo_readable(int fd) {
    pollfd pf{fd, POLLIN, 0};
    return poll(&pf, 1, 0) > 0 && (pf.revents & POLLIN);
}

// Input for the reader: octets it already holds, or octets in the FIFO.
bool readable(int fd) {
    return stmbpnd(fd) > 0 || fifo_readable(fd);
}

usrbuf* dest(int sel, char* room) {
    usrbuf* r = p_getusrbuf(0);
    switch (sel & 3) {
    case 0:
        r->kind = UBKBUF;
        break;
    case 1:
        r->kind = UBSHM;
        break;
    case 2:
        r->kind = UBCHAIN;
        break;
    default:
        r->kind = 0;
        r->data = room;
        r->length = 300;
        break;
    }
    return r;
}

void give_back(usrbuf* r) {
    if (!r) return;
    if (r->kind == UBCHAIN && r->data) shmstrip(r->index);
    if (r->kind == 0) r->data = nullptr;
    if (r->kind == UBCHAIN) r->data = nullptr;
    p_relusrbuf(r);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = setup();
    if (!ready) abort();
    if (size < 2) return 0;
    int nprep = data[0] % 4;
    uint8_t sel = data[1];
    data += 2;
    size -= 2;
    // Blocks for this process whose part headers come from the input.
    int prep[4];
    for (int k = 0; k < nprep; k++) {
        int st = 0;
        char* p = getmemu(1, 64 + int(sizeof(smbhdr)), &st, getpid());
        prep[k] = p ? st : 0;
        if (p) {
            memset(p, 0, 64 + sizeof(smbhdr));
            size_t n = size < sizeof(smbhdr) ? size : sizeof(smbhdr);
            memcpy(p, data, n);
            data += n;
            size -= n;
        }
    }
    if (size > 60000) size = 60000;
    for (size_t off = 0; off < size;) {
        size_t n = size - off < PIPE_BUF ? size - off : PIPE_BUF;
        ssize_t k = write(wfd, data + off, n);
        if (k <= 0) break;
        off += size_t(k);
    }
    char room1[300], room2[300];
    for (int i = 0; i < 200 && readable(mine.fd); i++) {
        usrbuf* d1 = dest(sel >> (2 * (i % 4)), room1);
        usrbuf* d2 = dest(sel >> (2 * ((i + 1) % 4)), room2);
        uint8_t name[NAMEAREA];
        uint8_t parm[128];
        uint16_t ev;
        stmbur(nullptr, name, &mine, nullptr, nullptr, &ev, nullptr, parm, sizeof parm, &d1, &d2,
               1);
        give_back(d1);
        give_back(d2);
    }
    // Nothing of this input may reach the next one: first what the reader
    // holds, then what is left in the FIFO.
    for (int i = 0; i < 1000 && stmbpnd(mine.fd) > 0; i++) {
        uint16_t ev;
        stmbur(nullptr, nullptr, &mine, nullptr, nullptr, &ev, nullptr, nullptr, 0, nullptr,
               nullptr, 1);
    }
    char junk[4096];
    while (fifo_readable(mine.fd) && read(mine.fd, junk, sizeof junk) > 0) {
    }
    pkt_mem(0);
    for (int k = 0; k < nprep; k++)
        if (prep[k]) relmemu(1, prep[k]);
    // Everything given back: one free block again.
    if (shmloc.hdr->nblk != 1 || shmloc.hdr->nfree != 1) abort();
    return 0;
}
