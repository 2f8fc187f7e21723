// Fixture of the mailbox tests: a private installation with its pool and
// the package started, and helpers for names, buffers and raw messages.
#pragma once

#include "tests/shm/shmfix.h"
#include "gen/osibuf.h"
#include "usr/usrpipe.h"
#include "usr/usrsub.h"

#include <array>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <vector>

using Name = std::array<uint8_t, NAMEAREA>;

inline Name counted(const std::string& s) {
    Name n{};
    n[0] = uint8_t(s.size());
    memcpy(n.data() + 1, s.data(), s.size());
    return n;
}

inline std::string text(const Name& n) {
    return std::string(reinterpret_cast<const char*>(&n[1]), n[0]);
}

// A kernel buffer of n octets: octet i is (seed + i) & 0xff.
inline bcb* kbuf(int n, int seed) {
    bcb* b = nullptr;
    if (nosigetb(&b, n, 0) != 0) return nullptr;
    int i = 0;
    for (fcb* f = b->buffirst; f; f = f->bufdnxt)
        for (int k = 0; k < f->bufdulg; k++)
            f->bufddptr[f->bufdoff + k] = uint8_t(seed + i++);
    b->bufpri1 = seed;
    b->bufpri2 = -seed;
    return b;
}

inline std::vector<uint8_t> bytes(const bcb* b) {
    std::vector<uint8_t> v;
    for (const fcb* f = b->buffirst; f; f = f->bufdnxt)
        v.insert(v.end(), f->bufddptr + f->bufdoff, f->bufddptr + f->bufdoff + f->bufdulg);
    return v;
}

inline bool pattern(const bcb* b, int seed) {
    std::vector<uint8_t> v = bytes(b);
    for (size_t i = 0; i < v.size(); i++)
        if (v[i] != uint8_t(seed + int(i))) return false;
    return true;
}

inline usrbuf* kbrec(bcb* chain) {
    usrbuf* r = p_getusrbuf(0);
    r->kind = UBKBUF;
    r->data = chain;
    return r;
}

inline int freeblocks() {
    return shmloc.hdr->nfree;
}
inline int blocks() {
    return shmloc.hdr->nblk;
}

struct MbxRoot : ShmRoot {
    Name own = counted("ftam0000ABCD");
    mbxhdl mine{};
    mbxhdl peer{}; // write side of the own mailbox, opened without the lock test
    explicit MbxRoot(int size = 256 * 1024) : ShmRoot(size) {
        if (!ok) return;
        ok = p_mbx_init(11) == 0 && stmbor(own.data(), &mine) == 0;
        std::string path = root + "/mbx/" + text(own);
        peer = mbxhdl{0, open(path.c_str(), O_WRONLY | O_NONBLOCK), 0, 0, 0, int32_t(getpid())};
        ok = ok && peer.fd >= 0;
    }
    ~MbxRoot() {
        if (peer.fd >= 0) close(peer.fd);
        stmbdl(own.data(), &mine);
        p_mbx_end();
    }
    void raw(const void* p, size_t n) const {
        if (write(peer.fd, p, n) != ssize_t(n)) ADD_FAILURE() << "raw write";
    }
};
