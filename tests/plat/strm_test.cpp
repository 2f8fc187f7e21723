// The STREAMS device over a sequenced-packet socket: the path the device is
// found at, messages with and without their parts, what does not fit the
// reader's room, packets that are no message of the device, and the
// signal request.
#include "plat/strm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

// The host stack's end: a listening socket at a temporary path, and the
// connection it accepted.
struct StrmDev : ::testing::Test {
    std::string dir, path;
    // The value -1 marks a descriptor that is not open, so TearDown closes only what SetUp got as
    // far as opening. fds0 is the descriptor count from before the test, compared again at the
    // end.
    int lsn = -1, fd = -1, peer = -1, fds0 = 0;
    static int openfds() {
        int n = 0;
        // The iterator holds a descriptor of its own on this directory and counts it too. Both
        // calls do so, and the extra one cancels out in the comparison.
        for (auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
            n += e.path().filename().string()[0] != '.';
        return n;
    }
    void SetUp() override {
        // The count must come before any descriptor is opened, or TearDown could not tell a leak
        // from the fixture's own sockets.
        fds0 = openfds();
        char t[] = "/tmp/osistrmdXXXXXX";
        ASSERT_NE(mkdtemp(t), nullptr);
        dir = t;
        path = dir + "/dev";
        lsn = socket(AF_UNIX, SOCK_SEQPACKET, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strcpy(a.sun_path, path.c_str());
        ASSERT_EQ(bind(lsn, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ASSERT_EQ(listen(lsn, 4), 0);
        // The socket must be listening by now. The connection then waits in its backlog until the
        // accept below, so one thread can play both ends.
        fd = stropen(path.c_str(), O_RDWR | O_NONBLOCK);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        peer = accept(lsn, nullptr, nullptr);
        ASSERT_GE(peer, 0);
    }
    void TearDown() override {
        // The environment belongs to the whole process, and a test that stops at a failed ASSERT
        // skips its own unsetenv.
        unsetenv("OSI_STREAMS_PATH");
        for (int d : {fd, peer, lsn})
            if (d >= 0) close(d);
        EXPECT_EQ(openfds(), fds0) << "every descriptor closed";
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    // A packet as the device carries it: the two lengths, then the parts.
    static std::vector<char> packet(int32_t cl, int32_t dl, const std::string& body) {
        // The lengths go in host byte order and are not checked against the body, so a caller can
        // forge them: packet(10, 0, "abc") is 11 bytes long but claims 10 of control.
        std::vector<char> p(8);
        std::memcpy(p.data(), &cl, 4);
        std::memcpy(p.data() + 4, &dl, 4);
        p.insert(p.end(), body.begin(), body.end());
        return p;
    }
};

TEST_F(StrmDev, TheEnvironmentNamesTheDevice) {
    errno = 0;
    EXPECT_EQ(stropen((dir + "/none").c_str(), O_RDWR), -1);
    EXPECT_EQ(errno, ENOENT);
    setenv("OSI_STREAMS_PATH", path.c_str(), 1);
    // This path does not exist, so the open can succeed only if the variable overrides the
    // argument.
    int d = stropen("/dev/no-such-device", O_RDWR);
    ASSERT_GE(d, 0) << std::strerror(errno);
    EXPECT_EQ(fcntl(d, F_GETFL) & O_NONBLOCK, 0) << "blocking unless asked";
    int a = accept(lsn, nullptr, nullptr);
    EXPECT_GE(a, 0);
    close(a);
    close(d);
    // With the variable still set, the long path below would be overridden too and its length
    // never tested.
    unsetenv("OSI_STREAMS_PATH");
    errno = 0;
    EXPECT_EQ(stropen(std::string(200, 'p').c_str(), O_RDWR), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
}

TEST_F(StrmDev, MessagesWithAndWithoutTheirParts) {
    struct {
        int cl, dl; // -1: the part is not given
    } cases[] = {{24, -1}, {24, 0}, {0, -1}, {-1, 5}, {24, 100}, {4096, 8192}};
    for (auto& c : cases) {
        // Lengths -1 and 0 both give an empty string here. They differ in the putmsg call, where
        // -1 passes a null pointer and 0 an empty strbuf.
        std::string cs(size_t(c.cl > 0 ? c.cl : 0), 'c'), ds(size_t(c.dl > 0 ? c.dl : 0), 'd');
        strbuf ctl{0, c.cl, cs.data()}, data{0, c.dl, ds.data()};
        ASSERT_EQ(putmsg(fd, c.cl >= 0 ? &ctl : nullptr, c.dl >= 0 ? &data : nullptr, 0), 0);
        // The far end sees one packet and sends it back as it is.
        std::vector<char> b(1 << 16);
        // A packet socket drops what exceeds the buffer, so it must hold the largest case, 8 +
        // 4096 + 8192 = 12296 bytes.
        ssize_t n = recv(peer, b.data(), b.size(), 0);
        ASSERT_EQ(n, 8 + cs.size() + ds.size());
        ASSERT_EQ(send(peer, b.data(), size_t(n), 0), n);
        std::vector<char> rc(4096), rd(8192);
        strbuf gc{int(rc.size()), 0, rc.data()}, gd{int(rd.size()), 0, rd.data()};
        // A nonzero start shows that getmsg really stores the flags.
        int fl = 7;
        EXPECT_EQ(getmsg(fd, &gc, &gd, &fl), 0) << c.cl << " " << c.dl;
        EXPECT_EQ(fl, 0);
        // An absent part must come back as -1 and an empty one as 0, so {24, -1} and {24, 0} stay
        // distinct after the round trip.
        EXPECT_EQ(gc.len, c.cl);
        EXPECT_EQ(gd.len, c.dl);
        EXPECT_EQ(std::string(rc.data(), size_t(gc.len > 0 ? gc.len : 0)), cs);
        EXPECT_EQ(std::string(rd.data(), size_t(gd.len > 0 ? gd.len : 0)), ds);
    }
    // One message at most of the largest parts the device takes.
    std::string big(4096 + 8192 + 1, 'x');
    // Control is exactly at its limit and data one byte over, so the refusal is due to the data
    // part alone.
    strbuf ctl{0, 4096, big.data()}, data{0, 8193, big.data()};
    errno = 0;
    EXPECT_EQ(putmsg(fd, &ctl, &data, 0), -1);
    EXPECT_EQ(errno, ERANGE);
}

TEST_F(StrmDev, WhatDoesNotFitIsToldAndLost) {
    struct {
        int cl, dl, croom, droom, r;
    } cases[] = {
        {30, 10, 24, 100, MORECTL},
        {20, 200, 24, 100, MOREDATA},
        {30, 200, 24, 100, MORECTL | MOREDATA},
        {24, 100, 24, 100, 0},
    };
    for (auto& c : cases) {
        std::string body(size_t(c.cl + c.dl), 'z');
        auto p = packet(c.cl, c.dl, body);
        ASSERT_EQ(send(peer, p.data(), p.size(), 0), ssize_t(p.size()));
        std::vector<char> rc(size_t(c.croom)), rd(size_t(c.droom));
        strbuf gc{c.croom, 0, rc.data()}, gd{c.droom, 0, rd.data()};
        // Each part is cut on its own: control of 30 in room for 24 stores 24 and returns MORECTL,
        // while its 10 bytes of data arrive whole.
        EXPECT_EQ(getmsg(fd, &gc, &gd, nullptr), c.r) << c.cl << " " << c.dl;
        EXPECT_EQ(gc.len, std::min(c.cl, c.croom));
        EXPECT_EQ(gd.len, std::min(c.dl, c.droom));
    }
    // Nothing of a cut message is left for the next read.
    std::vector<char> rc(64), rd(64);
    strbuf gc{64, 0, rc.data()}, gd{64, 0, rd.data()};
    errno = 0;
    // The descriptor is non-blocking, so an empty queue gives EAGAIN, whereas a kept remainder
    // would be returned as a message.
    EXPECT_EQ(getmsg(fd, &gc, &gd, nullptr), -1);
    EXPECT_EQ(errno, EAGAIN);
}

TEST_F(StrmDev, PacketsThatAreNoMessageAreRefused) {
    struct {
        const char* what;
        std::vector<char> p;
    } cases[] = {
        {"shorter than the lengths", {1, 2, 3}},
        {"lengths that claim more", packet(10, 0, "abc")},
        {"lengths that claim less", packet(1, 1, "abcdef")},
        {"a length below -1", packet(-2, 0, "")},
        {"a data length below -1", packet(0, -7, "")},
    };
    for (auto& c : cases) {
        ASSERT_EQ(send(peer, c.p.data(), c.p.size(), 0), ssize_t(c.p.size())) << c.what;
        std::vector<char> rc(64), rd(64);
        strbuf gc{64, 0, rc.data()}, gd{64, 0, rd.data()};
        errno = 0;
        EXPECT_EQ(getmsg(fd, &gc, &gd, nullptr), -1) << c.what;
        EXPECT_EQ(errno, EPROTO) << c.what;
    }
    // The stack's end goes: a hang-up.
    close(peer);
    // TearDown must not close this number a second time.
    peer = -1;
    std::vector<char> rc(64);
    strbuf gc{64, 0, rc.data()};
    errno = 0;
    // EPIPE here also shows that each refused packet was consumed, since one still queued would be
    // read first and give EPROTO again.
    EXPECT_EQ(getmsg(fd, &gc, nullptr, nullptr), -1);
    EXPECT_EQ(errno, EPIPE);
}

TEST_F(StrmDev, SignalRequest) {
    ASSERT_EQ(strioctl(fd, I_SETSIG, S_INPUT | S_HIPRI), 0);
    EXPECT_NE(fcntl(fd, F_GETFL) & O_ASYNC, 0);
    EXPECT_EQ(fcntl(fd, F_GETOWN), getpid());
    // An empty event set withdraws the request, which must clear O_ASYNC again.
    ASSERT_EQ(strioctl(fd, I_SETSIG, 0), 0);
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_ASYNC, 0);
    errno = 0;
    EXPECT_EQ(strioctl(fd, 0x5301, 0), -1);
    EXPECT_EQ(errno, EINVAL);
}

} // namespace
