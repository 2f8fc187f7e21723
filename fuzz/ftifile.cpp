// Arbitrary files where the initiator reads: a remote-system record of the
// database (both its forms), the text form of a selector, and a local file
// read by every document type and parameter as a put reads it. What a
// reader accepts must stay inside its fields and its caller's room.
#include "fti/ftidiag.h"
#include "fti/ftilf.h"
#include "fti/ftirdb.h"
#include "fti/ftiscid.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

std::string dir;
grpstat grp;

void spill(const std::string& path, const uint8_t* data, size_t size) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) abort();
    if (write(fd, data, size) != ssize_t(size)) abort();
    close(fd);
}

void record(const uint8_t* data, size_t size) {
    spill(dir + "/fz.rdb", data, size);
    RemoteSystemRecord r{};
    std::strcpy(r.sysname, "fz");
    if (rdbget(&r, 0) == 0) return;
    if (r.psellen < 0 || r.psellen > int(sizeof r.psel) || r.ssellen < 0 ||
        r.ssellen > int(sizeof r.ssel) || r.tsellen < 0 || r.tsellen > int(sizeof r.tsel) ||
        r.naddlen < 0 || r.naddlen > int(sizeof r.nadd) || r.aetlen < 0 ||
        r.aetlen > int(sizeof r.aet))
        __builtin_trap();
}

void selector(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    uint8_t out[36 + 8];
    std::memset(out, 0xee, sizeof out);
    int len = 0;
    if (strhex(out, text.c_str(), &len, 36) == 0 && (len < 0 || len > 36)) __builtin_trap();
    for (size_t k = 36; k < sizeof out; k++)
        if (out[k] != 0xee) __builtin_trap();
}

using Reader = int (*)(uint8_t*, int, int*);

void local(const uint8_t* data, size_t size, int doctype, int64_t maxlen, int64_t signif,
           int room) {
    ftidocp dp{};
    dp.maxlen = maxlen;
    dp.signif = signif;
    *CID = scid{};
    CID->grp = &grp;
    CID->doctype = uint8_t(doctype);
    CID->docparm = &dp;
    CID->dusize = 512;
    std::string path = dir + "/in";
    spill(path, data, size);
    if (fti_lopen(path.c_str(), doctype, 32, int(signif)) != 1) return;
    Reader rd = ftype == 1 ? f_readline : ftype == 2 ? f_readbyte : f_readRE;
    uint8_t buf[7168 + 16];
    for (int guard = 0; guard <= int(size) + 2; guard++) {
        std::memset(buf + room, 0xee, 16);
        int end = 0;
        int n = rd(buf, room, &end);
        for (int k = 0; k < 16; k++)
            if (buf[room + k] != 0xee) __builtin_trap();
        if (n < 0) break;
        if (n > room) __builtin_trap();
    }
    fti_lclose();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char t[] = "/tmp/fuzzftiXXXXXX";
    if (!mkdtemp(t)) abort();
    dir = t;
    snprintf(RDBDIR, sizeof RDBDIR, "%s", dir.c_str());
    atexit([] {
        unlink((dir + "/fz.rdb").c_str());
        unlink((dir + "/in").c_str());
        rmdir(dir.c_str());
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    record(data, size);
    selector(data, size);
    // The first octet picks the document type and its parameters.
    static const int types[] = {DT_FTAM1, DT_FTAM3, DT_INTAP1, DT_INTAP11};
    uint8_t k = data[0];
    int rooms[] = {7168, 512, 1};
    local(data + 1, size - 1, types[k & 3], (k >> 2 & 1) ? 0 : 80, k >> 3 & 3, rooms[(k >> 5) % 3]);
    return 0;
}
