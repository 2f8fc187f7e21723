// The selection handlers' reading of the initiator's buffers: filenames,
// the directory-listing name and create attributes.
#include "ftr/ftrhnd.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string fnbuf(const std::string& name) {
    return std::string("\x00\x00\x00", 3) + name;
}

TEST(Select, FilenameBuffers) {
    struct Case {
        std::string buf;
        int rc;
        std::string path;
    } cases[] = {
        {fnbuf("a/b.txt"), 0, "a/b.txt"},
        {fnbuf(""), 0, ""},
        {std::string("\x00", 1), 0, ""},
        {fnbuf(std::string(1023, 'x')), 0, std::string(1023, 'x')},
        {fnbuf(std::string(1024, 'x')), 40020, ""},
        {fnbuf(std::string("ab\0cd", 5)), 0, "ab"},
    };
    for (const Case& c : cases) {
        char out[1024] = "stale";
        EXPECT_EQ(ftr_fname(reinterpret_cast<const uint8_t*>(c.buf.data()), c.buf.size(), out),
                  c.rc)
            << c.buf.size();
        EXPECT_EQ(std::string(out), c.path) << c.buf.size();
    }
}

TEST(Select, DirectoryListingName) {
    struct Case {
        const char* in;
        int applied;
        const char* out;
    } cases[] = {
        {"DIRLIS", 1, "."},
        {"/home/u/src/DIRLIS", 1, "/home/u/src/."},
        {"src/DIRLIS.all", 1, "src/."},
        {"DIRLIS/x", 0, "DIRLIS/x"},
        {"src/xDIRLIS", 0, "src/xDIRLIS"},
        {"src/DIRLI", 0, "src/DIRLI"},
        {"src/", 0, "src/"},
    };
    for (const Case& c : cases) {
        char p[1024];
        std::snprintf(p, sizeof p, "%s", c.in);
        EXPECT_EQ(ftr_dirlis(p), c.applied) << c.in;
        EXPECT_STREQ(p, c.out) << c.in;
    }
}

TEST(Select, CreateAttributes) {
    // The initiator's two templates, with and without a future size, and
    // buffers cut short.
    const std::string sized(
        "\x04\x02\x00\x00\x02\x02\x02\x00\x03\x02\xbf\x00\x01\x00\x05\x02\x00\x01\x00\x00", 20);
    const std::string unsized(
        "\x04\x02\x00\x00\x0a\x02\x02\x00\x03\x02\x84\x00\x01\x00\x01\x01\x00\x00", 18);
    struct Case {
        const char* what;
        std::string buf;
        int32_t doctype;
        uint8_t p0;
        int64_t future;
    } cases[] = {
        {"with a size", sized, 2, 0xbf, 65536},
        {"without a size", unsized, 10, 0x84, -1},
        {"cut inside the permitted actions", sized.substr(0, 10), 2, 0x11, -1},
        {"cut inside the size", sized.substr(0, 17), 2, 0xbf, -1},
        {"empty", "", 7, 0x11, -1},
    };
    for (const Case& c : cases) {
        shfrec s{};
        s.doctype = 7;
        s.perm[0] = 0x11;
        int64_t fut = 99;
        ftr_pcatt(reinterpret_cast<const uint8_t*>(c.buf.data()), c.buf.size(), &s, &fut);
        EXPECT_EQ(s.doctype, c.doctype) << c.what;
        EXPECT_EQ(s.perm[0], c.p0) << c.what;
        EXPECT_EQ(fut, c.future) << c.what;
    }
}

} // namespace
