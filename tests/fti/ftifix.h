// What the initiator's unit tests share: a private temporary directory, a
// fresh association record, whole files read and written, and the count of
// the kernel's buffers in use.
#pragma once

#include "ftc/ftcesr.h"
#include "fti/ftidiag.h"
#include "fti/ftiscid.h"
#include "gen/osibuf.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace ftitest {

class TempDir : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/ftitestXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        *CID = scid{};
        grp = grpstat{};
        CID->grp = &grp;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string path(const std::string& name) const { return dir + "/" + name; }

    std::string dir;
    grpstat grp{};
};

// Buffers of the process's kernel still in use.
inline int buffersinuse() {
    int n = 0;
    for (bcb* b = edbbuff; b; b = b->bufedb.bnxt)
        ++n;
    return n;
}

inline std::string slurp(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

inline void spill(const std::string& p, const std::string& data) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(data.data(), std::streamsize(data.size()));
}

} // namespace ftitest
