// Traces of gets and releases, the pool dump and the block reader.
#include "shm/shmpool.h"

#include <cstdio>
#include <cstring>

// Prints the state of the shared pool to standard output: short traces around each take and
// release, a listing of the blocks, and a hex dump of one block. The walks start at the header's
// first block and follow the next links; each index must pass shm_block before its fields are
// read, and the hop count is bounded by nblk, so a broken or circular chain ends the output.
// Indexes count 4-byte words from the arena start, so index 10 lies at byte 40.
static shmbhdr* at(int32_t i) {
    return reinterpret_cast<shmbhdr*>(shmloc.arena + 4 * int64_t(i));
}

// Trace of one get ('G', 'g') or release ('R', 'r'), the lock held.
void shm_trace(char op, int value) {
    shmphdr* h = shmloc.hdr;
    // The low byte of ctrl is the level set by set_global_trace. The flag from set_trace gives the
    // summary lines too, but the block list below needs level 2.
    int level = h->ctrl & 0xff;
    if (!level && !shmloc.trace) return;
    switch (op) {
    case 'G':
        printf("\nGET size=%X          Pool %d CNT %06X \n", value, 0, h->opcnt);
        break;
    case 'g':
        printf("GET index given is %X \n", value);
        break;
    case 'R':
        printf("\nRELEASE index=%X     Pool %d CNT %06X \n", value, 0, h->opcnt);
        break;
    case 'X':
        printf("\nRELEASE REFUSED index=%X (not held) refused %d \n", value, shmloc.refused);
        break;
    // The 'r' that ends a successful release lands here; its value is not used.
    default:
        printf("RELEASE done          \n");
        break;
    }
    printf("Nb : %04X - CTRL : %06X %06X %06X %06X \n", h->nblk, h->first, h->last, h->ffree,
           h->lfree);
    printf("nb free : %04X size : %08X Mf : %06X mf : %06X \n", h->nfree, h->freew, h->maxfree,
           h->minfree);
    if (level < 2) return;
    int hops = 0;
    for (int32_t i = h->first; i >= 0 && hops++ <= h->nblk; i = at(i)->next) {
        shmbhdr* b = shm_block(i);
        if (!b) break;
        // The order here is prev, next, pfree, nfree, the reverse within each pair of what
        // block_line prints.
        printf(" %06X %08X %08X %08X %08X %02X %06X %04X \n", i, b->prev, b->next, b->pfree,
               b->nfree, b->inuse, b->size, b->orig);
    }
}

// nbfmt is used as a printf format, so it must hold exactly one int conversion, for nblk.
static void header_lines(int pool, const char* nbfmt) {
    shmphdr* h = shmloc.hdr;
    printf("Pool %d ------------\n", pool);
    printf(nbfmt, h->nblk);
    printf("\t     First=0x%08X      Last=0x%08X\n\tFirst-free=0x%08X Last-free=0x%08X\n", h->first,
           h->last, h->ffree, h->lfree);
    printf("\nnb free=%d Free-size=%d=0x%X Max-free-size=%d=0x%X min-free-size=%d=0x%X \n",
           h->nfree, h->freew, h->freew, h->maxfree, h->maxfree, h->minfree, h->minfree);
}

static const char COLUMNS[] = "\n Index      Next       Prev.      Next_f     Prev_f     B  Size "
                              "(*4bytes)   User-size Orig. Dest. A Time\n";

static void block_line(int32_t i, const shmbhdr* b) {
    printf(" 0x%08X 0x%08X 0x%08X 0x%08X 0x%08X %02X 0x%06X=%-8d %8d %5d %5d %d %lu\n", i, b->next,
           b->prev, b->nfree, b->pfree, b->inuse, b->size, b->size, b->usize, b->orig, b->dest,
           b->taken, static_cast<unsigned long>(b->death));
}

void shm_dump(int pool) {
    if (pool != 1 || !shmloc.attached) return;
    header_lines(pool, "Nb buffers=%d\n");
    int n = 0;
    int hops = 0;
    for (int32_t i = shmloc.hdr->first; i >= 0 && hops++ <= shmloc.hdr->nblk; n++) {
        shmbhdr* b = shm_block(i);
        if (!b) break;
        if (n % 24 == 0) printf("%s", COLUMNS);
        block_line(i, b);
        i = b->next;
    }
}

void shm_read(int pool, int index) {
    if (pool != 1 || !shmloc.attached) return;
    header_lines(pool, "Nb buffers=%d \n");
    int hops = 0;
    shmbhdr* b = nullptr;
    for (int32_t i = shmloc.hdr->first; i >= 0 && hops++ <= shmloc.hdr->nblk;) {
        shmbhdr* c = shm_block(i);
        if (!c) break;
        // The index is searched for along the chain, and is one less than the block number take
        // reports.
        if (i == index) {
            b = c;
            break;
        }
        i = c->next;
    }
    if (!b) {
        printf(" Index %06X not found\n", index);
        return;
    }
    printf("%s", COLUMNS);
    block_line(index, b);
    const unsigned char* d = reinterpret_cast<const unsigned char*>(b) + sizeof(shmbhdr);
    int len = b->usize;
    if (len < 0) len = 0;
    // The dump stays inside the block even if usize is larger: with usize 100 and size 20 words,
    // 80 bytes are shown while the heading still says 100.
    if (int64_t(len) > int64_t(b->size) * 4) len = b->size * 4;
    printf("\n Content (addr: %0X, length: %d bytes):\n",
           static_cast<unsigned>(reinterpret_cast<uintptr_t>(d)), b->usize);
    for (int off = 0; off < len; off += 16) {
        int n = len - off < 16 ? len - off : 16;
        // Sixteen bytes give 32 digits plus the terminator; each snprintf overwrites the
        // terminator of the pair before.
        char hex[33];
        char txt[17];
        for (int k = 0; k < n; k++) {
            snprintf(hex + 2 * k, 3, "%02x", d[off + k]);
            unsigned char c = d[off + k];
            txt[k] = c >= 0x20 && c <= 0x7d ? char(c) : '.';
        }
        hex[2 * n] = '\0';
        txt[n] = '\0';
        unsigned addr = static_cast<unsigned>(reinterpret_cast<uintptr_t>(d + off));
        // A short last row pads its hex to 32 characters: 5 bytes give 10 digits and 22 spaces.
        if (n == 16)
            printf(" %06X: %s", addr, hex);
        else
            printf(" %07X: %s%.*s", addr, hex, 32 - 2 * n, "                                ");
        printf("    *%s*\n", txt);
    }
}
