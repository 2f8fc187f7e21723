// Arbitrary bytes as a message stream into the daemon's own mailbox, with
// arbitrary part headers in blocks of a private pool: the reader must
// neither crash nor keep a block or a buffer.
#include "gen/osibuf.h"
#include "gen/osirep.h"
#include "pku/pkumbx.h"
#include "shm/shmpool.h"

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
int wfd = -1;
uint8_t bmr[2048];

void sink(uint8_t*, int) {}

void cleanup() {
    pt_mb_dl(osilog.name, &osi_loc);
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
    if (user_shm(1, SHMFMT1, &pkushmv) < 0) return false;
    bmrbuf = bmr;
    bmrblg = sizeof bmr;
    bmrout = sink;
    confkaltra(entfns{}, entfns{});
    osiinit(nullptr);
    osilog.name[0] = 6;
    memcpy(osilog.name + 1, "kaltra", 6);
    if (ptmbor(osilog.name, &osi_loc) != 0) return false;
    wfd = open((root + "/mbx/kaltra").c_str(), O_WRONLY | O_NONBLOCK);
    pkulvl = PKTRERR | PKTRNOTE | PKTRFLOW;
    return wfd >= 0;
}

bool readable(int fd) {
    pollfd pf{fd, POLLIN, 0};
    return poll(&pf, 1, 0) > 0 && (pf.revents & POLLIN);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = setup();
    if (!ready) abort();
    if (size < 2) return 0;
    int nprep = data[0] % 4;
    pkuturb = data[1] % 4;
    pkuturbn = 0;
    data += 2;
    size -= 2;
    // Blocks for this process whose part headers come from the input; in an empty pool they
    // lie at indexes 0, 34, 68.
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
    // Every read takes at least one octet of what is held or in the FIFO.
    for (int i = 0; i < (1 << 20) && (pkuheld(osi_loc.fd) > 0 || readable(osi_loc.fd)); i++) {
        int rc = stm_rd(&pkurcv);
        if ((rc == 0 || rc == -2) && pkurcv.icb) relinter(pkurcv.icb);
        pkurcv.icb = nullptr;
    }
    char junk[4096];
    while (readable(osi_loc.fd) && read(osi_loc.fd, junk, sizeof junk) > 0) {
    }
    pkt_mem();
    for (int k = 0; k < nprep; k++)
        if (prep[k] && shm_room(prep[k] - 1) > 0) relmemu(1, prep[k]);
    // Everything given back: no buffer in use, one free block again.
    if (edbbuff || GCBM.firstdu) abort();
    if (shmloc.hdr->nblk != 1 || shmloc.hdr->nfree != 1) abort();
    return 0;
}
