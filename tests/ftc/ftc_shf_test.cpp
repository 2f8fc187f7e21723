// Shadow attribute files: their names with and without FTISHFD, the
// record's octets, and the operations' results.
#include "ftc/ftcshf.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

class Shf : public ::testing::Test {
  protected:
    void SetUp() override {
        char t[] = "/tmp/ftcshfXXXXXX";
        ASSERT_NE(mkdtemp(t), nullptr);
        dir = t;
        unsetenv("FTISHFD");
    }
    void TearDown() override {
        unsetenv("FTISHFD");
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string dir;
};

TEST_F(Shf, Names) {
    EXPECT_STREQ(shfname("/home/u/data.txt"), "/home/u/data.txt");
    setenv("FTISHFD", "/var/shf", 1);
    EXPECT_STREQ(shfname("/home/u/data.txt"), "/var/shf/data.txt");
    EXPECT_STREQ(shfname("data.txt"), "/var/shf/data.txt");
    EXPECT_EQ(shfname(nullptr), nullptr);
    // The name built stays within 255 characters; a longer one is not
    // built and its operations say the name is too long.
    std::string base(255 - 9, 'b');
    EXPECT_EQ(std::string(shfname(("/x/" + base).c_str())), "/var/shf/" + base);
    EXPECT_EQ(shfname(("/x/" + base + "b").c_str()), nullptr);
    EXPECT_EQ(shftst(shfname(("/x/" + base + "b").c_str())), SHFTOOLONG);
    // The shadow file name: the name and ".shf" in 1023 characters.
    EXPECT_EQ(hash(std::string(1019, 'a').c_str()), 0);
    EXPECT_EQ(std::string(shfpath), std::string(1019, 'a') + ".shf");
    EXPECT_EQ(hash(std::string(1020, 'a').c_str()), -1);
    shfrec r{};
    EXPECT_EQ(shfput(std::string(1020, 'a').c_str(), &r), SHFTOOLONG);
    EXPECT_EQ(shfget(std::string(1020, 'a').c_str(), &r), SHFTOOLONG);
    EXPECT_EQ(shfdel(std::string(1020, 'a').c_str()), SHFTOOLONG);
    EXPECT_EQ(shfren(std::string(1020, 'a').c_str(), "x"), SHFTOOLONG);
}

TEST_F(Shf, RecordAndOperations) {
    shfrec r{};
    r.doctype = 3;
    r.perm[0] = 0xF6;
    r.perm[1] = 0x01;
    r.w8 = -2;
    for (int k = 0; k < 24; ++k)
        r.dtparm[k] = uint8_t(k + 1);
    std::string f = dir + "/data.txt";
    ASSERT_EQ(shfput(f.c_str(), &r), 0);
    std::ifstream in(f + ".shf", std::ios::binary);
    std::string raw{std::istreambuf_iterator<char>(in), {}};
    std::string want = std::string("\0\0\0\x03\xF6\x01\0\0\xff\xff\xff\xfe\0\0\0\0", 16);
    for (int k = 0; k < 24; ++k)
        want += char(k + 1);
    EXPECT_EQ(raw, want);
    shfrec back{};
    ASSERT_EQ(shfget(f.c_str(), &back), 0);
    EXPECT_EQ(back.doctype, 3);
    EXPECT_EQ(back.w8, -2);
    EXPECT_EQ(back.perm[0], 0xF6);
    EXPECT_EQ(std::memcmp(back.dtparm, r.dtparm, 24), 0);
    EXPECT_EQ(shftst(f.c_str()), 0);
    // Move: the record goes to the new name's shadow file.
    std::string g = dir + "/moved.txt";
    EXPECT_EQ(shfren(f.c_str(), g.c_str()), 0);
    EXPECT_EQ(shftst(f.c_str()), ENOENT);
    ASSERT_EQ(shfget(g.c_str(), &back), 0);
    EXPECT_EQ(back.doctype, 3);
    // Without a shadow file a move does nothing.
    EXPECT_EQ(shfren(f.c_str(), (dir + "/other").c_str()), 0);
    EXPECT_FALSE(fs::exists(dir + "/other.shf"));
    EXPECT_EQ(shfdel(g.c_str()), 0);
    EXPECT_EQ(shfdel(g.c_str()), ENOENT);
    EXPECT_EQ(shfget(g.c_str(), &back), ENOENT);
    // A shadow file shorter than its record holds none.
    std::ofstream(dir + "/short.shf") << "abc";
    EXPECT_EQ(shfget((dir + "/short").c_str(), &back), EIO);
    // With FTISHFD the shadow lives in that directory.
    setenv("FTISHFD", dir.c_str(), 1);
    ASSERT_EQ(shfput(shfname("/elsewhere/n9dir"), &dshfN9), 0);
    ASSERT_EQ(shfget((dir + "/n9dir").c_str(), &back), 0);
    EXPECT_EQ(back.doctype, 9);
    EXPECT_EQ(back.perm[0], 0x80);
    EXPECT_EQ(back.perm[1], 0x00);
}

} // namespace
