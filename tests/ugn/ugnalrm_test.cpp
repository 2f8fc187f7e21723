// The log client against a reader of the log daemon's mailbox: the records
// octet for octet, no reader, a reader gone, arguments out of range, and a
// start-up program's mailbox that is not the caller's parent's.
#include "ugn/ugnalrm.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

class LogClient : public ::testing::Test {
  protected:
    void SetUp() override {
        char t[] = "/tmp/ugnalrm.XXXXXX";
        ASSERT_NE(mkdtemp(t), nullptr);
        dir = t;
        fs::create_directories(dir + "/tmp");
        fs::create_directories(dir + "/r/mbx");
        setenv("OSISYSROOT", dir.c_str(), 1);
        setenv("OSIROOT", (dir + "/r").c_str(), 1);
        box = dir + "/tmp/stklogd.mbx";
        ASSERT_EQ(mkfifo(box.c_str(), 0620), 0);
        fd = open(box.c_str(), O_RDWR | O_NONBLOCK);
        ASSERT_GE(fd, 0);
    }
    void TearDown() override {
        release();
        // The client keeps its descriptor open between calls: end it.
        alarmer_end();
        if (fd >= 0) close(fd);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // A reader that holds the mailbox's lock, as the log daemon does.
    void hold() {
        int sync[2];
        ASSERT_EQ(pipe(sync), 0);
        holder = fork();
        if (holder == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            int l = open(box.c_str(), O_RDWR);
            if (l >= 0 && lockf(l, F_LOCK, 0) == 0) (void)!write(sync[1], "x", 1);
            for (;;)
                pause();
        }
        char c;
        close(sync[1]);
        ASSERT_EQ(read(sync[0], &c, 1), 1);
        close(sync[0]);
    }
    void release() {
        if (holder > 0) {
            kill(holder, SIGKILL);
            waitpid(holder, nullptr, 0);
            holder = -1;
        }
    }
    std::string drain() {
        std::string s;
        char b[4096];
        pollfd p{fd, POLLIN, 0};
        while (poll(&p, 1, 100) > 0) {
            ssize_t n = read(fd, b, sizeof b);
            if (n <= 0) break;
            s.append(b, size_t(n));
        }
        return s;
    }
    static std::string le32(uint32_t v) {
        std::string s(4, '\0');
        memcpy(s.data(), &v, 4);
        return s;
    }
    std::string dir, box;
    int fd = -1;
    pid_t holder = -1;
};

TEST_F(LogClient, RecordsAreLaidOutAsTheLogDaemonReadsThem) {
    hold();
    ASSERT_EQ(alarmer_msg(6, 0x6200, "xfrrespd", "starting daemon on network TCP-IP"), 0);
    ASSERT_EQ(alarmer_end(), 0);
    std::string pid = le32(uint32_t(getpid()));
    std::string text = "xfrrespd" + std::string(1, '\0') + "starting daemon on network TCP-IP" +
                       std::string(1, '\0');
    // Header words in the host's order, as every mailbox message.
    std::string txt = std::string("\0\0\0\0\0\0\0\x80", 8) + le32(9999) + pid +
                      std::string("\0\0\x18\xff\0\0\0\0", 8) + le32(uint32_t(text.size())) +
                      le32(0xffffffffu) + le32(6) + le32(0x6200) + text;
    std::string end = std::string(8, '\0') + le32(9999) + pid +
                      std::string("\0\0\x13\xff\0\0\0\0", 8) + le32(0xffffffffu) +
                      le32(0xffffffffu);
    EXPECT_EQ(drain(), txt + end);
}

TEST_F(LogClient, NoReaderNothingWrittenAndTheNextCallTriesAgain) {
    EXPECT_EQ(alarmer_msg(1, 1, "x", "lost"), 0);
    EXPECT_EQ(alarmer_end(), -1);
    EXPECT_EQ(drain(), "");
    hold();
    EXPECT_EQ(alarmer_msg(1, 2, "x", "kept"), 0);
    EXPECT_NE(drain().find("kept"), std::string::npos);
    // The daemon gone: the open descriptor is tested again at the end.
    release();
    EXPECT_EQ(alarmer_end(), 0);
}

TEST_F(LogClient, ArgumentsOutOfRangeSendNothing) {
    hold();
    struct {
        unsigned sev;
        long num;
        const char* name;
        const char* text;
    } bad[] = {{10, 1, "x", "t"}, {1, 65536, "x", "t"}, {1, -1, "x", "t"},
               {1, 1, "x", ""},   {1, 1, nullptr, "t"}, {1, 1, "x", nullptr}};
    for (auto& b : bad)
        EXPECT_EQ(alarmer_msg(b.sev, b.num, b.name, b.text), -1) << b.sev << " " << b.num;
    EXPECT_EQ(drain(), "");
}

TEST_F(LogClient, LongTextIsCutToOneInlinePart) {
    hold();
    std::string t(300, 'a');
    ASSERT_EQ(alarmer_msg(2, 7, "xfrrespd", t.c_str()), 0);
    std::string r = drain();
    ASSERT_EQ(r.size(), 40u + INLMAX);
    int32_t part1;
    memcpy(&part1, r.data() + 24, 4);
    EXPECT_EQ(part1, INLMAX);
    EXPECT_EQ(r.back(), '\0');
}

TEST_F(LogClient, StartupMailboxOfAnotherProcessIsNeverWritten) {
    hold();
    std::string sb = dir + "/r/mbx/stkstart";
    ASSERT_EQ(mkfifo(sb.c_str(), 0620), 0);
    int sfd = open(sb.c_str(), O_RDWR | O_NONBLOCK);
    // Locked by a process that is not this one's parent.
    pid_t other = fork();
    if (other == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        int l = open(sb.c_str(), O_RDWR);
        if (l >= 0) (void)lockf(l, F_LOCK, 0);
        for (;;)
            pause();
    }
    usleep(100000);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(alarmer_msg(3, 3, "x", "to the daemon only"), 0);
    char b[64];
    EXPECT_LT(read(sfd, b, sizeof b), 0);
    EXPECT_NE(drain().find("to the daemon only"), std::string::npos);
    kill(other, SIGKILL);
    waitpid(other, nullptr, 0);
    close(sfd);
}

} // namespace
