// The responder process's own files: the lines of ftr.init as it applies
// them, the slot file it takes the link from, and its log file, which is
// never followed through a link nor opened when it is not a regular file.
#include "ftr/ftrproc.h"

#include "ftc/ftcmbx.h"
#include "ftm/ftmactx.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// ftr.init as the responder reads it: what reaches the interpreter and
// whether debugging of operator answers is on.
std::vector<std::string> applied;
// The callback gets only the line, so the result goes into a global. Each push makes a std::string
// copy, which stays valid if the reader reuses its buffer.
void record(char* line) {
    applied.push_back(line);
}

struct initcase {
    const char* what;
    std::string text;
    std::vector<std::string> lines;
    int deb;
};

// Lines arrive without their newline. The first row passes on one line of four, as # and ; start a
// comment even after blanks. Debugging needs both deb and on, in either case, so "Deb Off on"
// still sets it. The 200 characters come as 134 and then 66.
const initcase inits[] = {
    {"comments", "# Log On\n   ;Dr10 Off\n\t#x\nLog On\n", {"Log On"}, 0},
    {"leading blanks kept", "  Log On\n", {"  Log On"}, 0},
    {"deb on in capitals", "DEBUG ON\n", {"DEBUG ON"}, 1},
    {"deb with on and off", "Deb Off on\n", {"Deb Off on"}, 1},
    {"deb without on", "Debug Off\n", {"Debug Off"}, 0},
    {"on without deb", "Log On\n", {"Log On"}, 0},
    {"last line without newline", "Dr10 Off", {"Dr10 Off"}, 0},
    {"blank lines skipped", "\n   \nLog Off\n", {"Log Off"}, 0},
    {"200 characters in two pieces",
     std::string(200, 'v') + "\n",
     {std::string(134, 'v'), std::string(66, 'v')},
     0},
};

TEST(FtrInit, LinesByTable) {
    for (const initcase& c : inits) {
        SCOPED_TRACE(c.what);
        applied.clear();
        // debflag is global, so without this reset a row that turns it on would leak into the
        // next.
        debflag = 0;
        // Mode "r" never writes to the text, which makes the const_cast acceptable. The size
        // leaves out the terminating null, so a row without a newline really ends at its last
        // character.
        FILE* f = fmemopen(const_cast<char*>(c.text.data()), c.text.size(), "r");
        ASSERT_NE(f, nullptr);
        ftr_rdinit(f, record);
        std::fclose(f);
        EXPECT_EQ(applied, c.lines);
        EXPECT_EQ(debflag, c.deb);
    }
    debflag = 0;
}

class Files : public ::testing::Test {
  protected:
    std::string dir;
    void SetUp() override {
        // mkdtemp overwrites the X characters in place, so this has to be a writable array.
        char t[] = "/tmp/ftrprocXXXXXX";
        ASSERT_NE(mkdtemp(t), nullptr);
        dir = t;
    }
    void TearDown() override {
        // The log is closed before its directory goes, and logflag is cleared because it outlives
        // the fixture.
        ft_log_close();
        logflag = 0;
        fs::remove_all(dir);
    }
    // Writes the first n octets of a packed slot, so SLOTRECLG - 1 gives a record one octet short.
    // The temporary stream closes at the end of its statement, so the file is complete on return.
    std::string slotfile(size_t n) {
        usrslot s{};
        // The name is counted: a length octet of 3, then "box" without a terminator.
        s.ownname[0] = 3;
        std::memcpy(s.ownname + 1, "box", 3);
        s.own = mbxhdl{0, 9, 0, 1, 0, 0};
        s.flags = SLOTFLAGS;
        uint8_t rec[SLOTRECLG];
        slotput(s, rec);
        std::string path = dir + "/ftrdslot";
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(rec), std::streamsize(std::min(n, sizeof rec)));
        return path;
    }
};

TEST_F(Files, SlotFileReadWholeAndRemoved) {
    std::string p = slotfile(SLOTRECLG - 1);
    EXPECT_EQ(retrieve_struct_fromfile(p.c_str()), 2);
    EXPECT_TRUE(fs::exists(p)); // left in place
    p = slotfile(SLOTRECLG);
    // Cleared first, so that the fd 9 seen below can only have come from the file.
    usrtbl[0] = usrslot{};
    EXPECT_EQ(retrieve_struct_fromfile(p.c_str()), 0);
    EXPECT_FALSE(fs::exists(p));
    EXPECT_EQ(usrtbl[0].own.fd, 9);
    EXPECT_EQ(usrtbl[0].flags, SLOTFLAGS);
    // The successful read removed the file, so a second one returns 1, the same answer as for a
    // link.
    EXPECT_EQ(retrieve_struct_fromfile(p.c_str()), 1);
    // Not through a link.
    std::string real = slotfile(SLOTRECLG), link = dir + "/ftrdlink";
    fs::create_symlink(real, link);
    EXPECT_EQ(retrieve_struct_fromfile(link.c_str()), 1);
    EXPECT_TRUE(fs::exists(real));
    usrtbl[0] = usrslot{};
}

// The log's name holds the process id, here that of the test itself, since the logger runs
// in-process.
std::string logpath(const std::string& dir) {
    return dir + "/ftr" + std::to_string(getpid()) + ".log";
}

TEST_F(Files, LogFileMadePrivateAndWritten) {
    std::snprintf(LOGDIR, sizeof LOGDIR, "%s", dir.c_str());
    logflag = 1;
    ft_log_open();
    ASSERT_GT(osifd, 0);
    ft_log_text("line one\n", 9);
    ft_log_close();
    EXPECT_EQ(osifd, 0);
    // Text given after the close is dropped, so the file ends up with the first 9 octets only.
    ft_log_text("after close\n", 12);
    struct stat st {};
    ASSERT_EQ(stat(logpath(dir).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    std::ifstream f(logpath(dir));
    std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(all, "line one\n");
}

TEST_F(Files, LogFileNotFollowedNorAnythingButAFile) {
    std::snprintf(LOGDIR, sizeof LOGDIR, "%s", dir.c_str());
    std::string target = dir + "/victim";
    std::ofstream(target) << "keep";
    // Set explicitly so that the mode checked below does not depend on the umask.
    chmod(target.c_str(), 0644);
    fs::create_symlink(target, logpath(dir));
    logflag = 1;
    ft_log_open();
    EXPECT_LT(osifd, 0);
    ft_log_text("nothing\n", 8);
    struct stat st {};
    // The mode and the 4 octets of "keep" show that the target was neither changed, truncated nor
    // appended to.
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(st.st_size, 4);
    ft_log_close();
    // A FIFO in its place: not opened, and the open does not hang.
    fs::remove(logpath(dir));
    // No reader has the FIFO open, so an ordinary blocking open for writing would wait here for
    // good.
    ASSERT_EQ(mkfifo(logpath(dir).c_str(), 0600), 0);
    ft_log_open();
    EXPECT_LT(osifd, 0);
}

} // namespace
