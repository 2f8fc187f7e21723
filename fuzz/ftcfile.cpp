// Arbitrary files where the FTAM user processes read records: the slot
// file a responder takes its link from, a docket, a shadow file. What is
// accepted is used as the callers use it.
#include "ftc/ftcdock.h"
#include "ftc/ftcmbx.h"
#include "ftc/ftcshf.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string dir;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char t[] = "/tmp/fuzzftcXXXXXX";
    if (!mkdtemp(t)) abort();
    dir = t;
    snprintf(DOCKDIR, sizeof DOCKDIR, "%s", dir.c_str());
    atexit([] {
        unlink((dir + "/r.1.dock").c_str());
        unlink((dir + "/f.shf").c_str());
        rmdir(dir.c_str());
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size >= SLOTRECLG) {
        usrslot s{};
        if (slotget(data, &s) == 0) {
            if (s.ownname[0] >= SLOTNAMLG || s.dmnname[0] >= SLOTNAMLG) __builtin_trap();
            uint8_t out[SLOTRECLG];
            slotput(s, out);
            usrslot again{};
            if (slotget(out, &again) != 0 || std::memcmp(&s, &again, sizeof s) != 0)
                __builtin_trap();
        }
    }
    std::string dock = dir + "/r.1.dock";
    int fd = open(dock.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) abort();
    if (write(fd, data, size) != ssize_t(size)) abort();
    close(fd);
    dockrec r;
    if (dock_get("r.1.dock", &r) == 0) {
        // Touches the entries the ring indexes name (they must be in range).
        volatile uint64_t a = uint64_t(r.ckno[r.ackix]) ^ uint64_t(r.ckpos[r.lastix]);
        (void)a;
        if (dock_open("r.1.dock") == 0) {
            int64_t no = 0, pos = 0;
            dock_s_pt_snd(dockfd, &r, 1, &no);
            dock_s_apt_snd(dockfd, &r, no);
            dock_rec_a_snd(dockfd, &r, 1, &pos);
            dock_close();
        }
    }
    std::string shf = dir + "/f";
    fd = open((shf + ".shf").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) abort();
    if (write(fd, data, size) != ssize_t(size)) abort();
    close(fd);
    shfrec h;
    shfget(shf.c_str(), &h);
    return 0;
}
