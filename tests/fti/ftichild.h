// An initiator process for the scenarios with real daemons: a child that
// attaches to one daemon's installation, runs the caller's body with the
// called presentation address in place, detaches, and says what it still
// holds (descriptors and the kernel's buffers).
#pragma once

#include "fti/ftiinit.h"
#include "tests/common/inchild.h"
#include "tests/fti/ftifix.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <string>

namespace ftitest {

inline int openfds() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (dirent* e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
    }
    return n - 1; // the listing's own
}

// The child's output, ending in "| fds <change> buffers <in use>".
inline std::string initiator(const std::string& root, const std::string& sys,
                             const std::string& addr, uint8_t* psap,
                             const std::function<void()>& body,
                             const std::function<void()>& forked = nullptr) {
    auto r = ositest::inchild(
        [&] {
            setenv("OSIROOT", root.c_str(), 1);
            setenv("OSISYSROOT", sys.c_str(), 1);
            static ftidirs d{};
            esr e{};
            fti_init(&d, &e);
            int fds = openfds();
            fti_errno = 0;
            CID->subnet = 2;
            std::memcpy(psap, addr.data(), addr.size());
            body();
            fti_exit();
            std::printf("| fds %+d buffers %d", openfds() - fds, buffersinuse());
        },
        forked);
    EXPECT_EQ(r.status, 0);
    return r.out;
}

} // namespace ftitest
