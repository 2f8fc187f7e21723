// Recovery dockets: the transfer-number counter shared by processes, the
// record's octets and markers, the checkpoint rings, listing and
// searching, and dockets that are not this user's own.
#include "ftc/ftcdock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string slurp(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class Dock : public ::testing::Test {
  protected:
    void SetUp() override {
        char t[] = "/tmp/ftcdockXXXXXX";
        ASSERT_NE(mkdtemp(t), nullptr);
        dir = t;
        snprintf(DOCKDIR, sizeof DOCKDIR, "%s", dir.c_str());
        snprintf(DOCKIDDIR, sizeof DOCKIDDIR, "%s", dir.c_str());
    }
    void TearDown() override {
        dock_close();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string at(const std::string& n) const { return dir + "/" + n; }
    void counter(uint32_t v) const {
        uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
        std::ofstream(at("docket_id"), std::ios::binary).write(reinterpret_cast<char*>(b), 4);
    }
    std::string countfile() const { return slurp(at("docket_id")); }
    // A docket of this user made through the store.
    dockrec make(char role, uint32_t n, const char* path = "/data/f") {
        dockparm p{};
        p.role = role;
        p.onum = n;
        snprintf(p.name1, sizeof p.name1, "user%u", n);
        snprintf(p.path, sizeof p.path, "%s", path);
        dockrec r{};
        char name[DOCKLISTW];
        EXPECT_EQ(new_docket(&p, &r, name), 0) << role << n;
        dock_close();
        return r;
    }
    std::string dir;
};

TEST_F(Dock, TransferNumbersCounterMadeWhenMissingAndLiveDocketsSkipped) {
    // A fresh installation: the first taker makes the counter.
    EXPECT_EQ(get_id(), 1);
    struct stat st {};
    ASSERT_EQ(stat(at("docket_id").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(countfile(), std::string("\0\0\0\x01", 4));
    counter(500);
    EXPECT_EQ(get_id(), 0);
    EXPECT_EQ(get_id(), 1);
    // Numbers whose dockets exist, of either role, are passed over.
    make('i', 2);
    make('r', 3);
    EXPECT_EQ(get_id(), 4);
    counter(499);
    make('r', 500);
    make('i', 0);
    EXPECT_EQ(get_id(), 1);
    // Every number in use: none is given and the counter stays.
    for (int n = 0; n <= DOCKIDMAX; ++n)
        std::ofstream(at("r." + std::to_string(n) + ".dock")) << "x";
    counter(7);
    EXPECT_EQ(get_id(), -1);
    EXPECT_EQ(countfile(), std::string("\0\0\0\x07", 4));
}

// Two processes take 1000 numbers each at the same time, each keeping its
// last 60 dockets: a number given is never one whose docket lives, so
// every docket is made afresh, and the planted ones stay untouched.
TEST_F(Dock, TwoProcessesNeverShareANumber) {
    std::set<int> planted;
    for (int n : {100, 101, 102, 103, 104, 105, 250, 251, 400, 0}) {
        make('r', uint32_t(n));
        planted.insert(n);
    }
    std::string before = slurp(at("r.100.dock"));
    ASSERT_EQ(before.size(), size_t(DOCKRECLG));
    int fds[2][2];
    pid_t pids[2];
    for (int c = 0; c < 2; ++c) {
        ASSERT_EQ(pipe(fds[c]), 0);
        pids[c] = fork();
        if (pids[c] == 0) {
            close(fds[c][0]);
            std::vector<int> live;
            std::vector<int32_t> got;
            for (int k = 0; k < 1000; ++k) {
                int n = get_id();
                dockparm p{};
                p.role = 'r';
                p.onum = uint32_t(n);
                dockrec r{};
                char name[DOCKLISTW];
                // -1 marks a number whose docket could not be made new.
                got.push_back(n < 0 || new_docket(&p, &r, name) != 0 ? -1 - n : n);
                live.push_back(n);
                if (live.size() > 60) {
                    p.onum = uint32_t(live.front());
                    dock_trfdel(&p);
                    live.erase(live.begin());
                }
            }
            (void)!write(fds[c][1], got.data(), got.size() * 4);
            _exit(0);
        }
        close(fds[c][1]);
    }
    std::vector<int32_t> all;
    for (int c = 0; c < 2; ++c) {
        std::vector<int32_t> got(1000, -99);
        size_t n = 0;
        for (ssize_t r; n < 4000 && (r = read(fds[c][0], reinterpret_cast<char*>(got.data()) + n,
                                              4000 - n)) > 0;)
            n += size_t(r);
        close(fds[c][0]);
        int st = 0;
        waitpid(pids[c], &st, 0);
        EXPECT_EQ(n, 4000u);
        all.insert(all.end(), got.begin(), got.end());
    }
    int bad = 0, plantedhit = 0;
    for (int32_t n : all) {
        bad += n < 0;
        plantedhit += planted.count(n) > 0;
    }
    EXPECT_EQ(bad, 0) << "numbers given while their dockets lived";
    EXPECT_EQ(plantedhit, 0);
    EXPECT_EQ(slurp(at("r.100.dock")), before);
}

TEST_F(Dock, RecordOctetsAndMarkers) {
    dockrec r = make('i', 42, "/home/u/big.bin");
    std::string raw = slurp(at("i.42.dock"));
    ASSERT_EQ(raw.size(), size_t(DOCKRECLG));
    struct stat st {};
    stat(at("i.42.dock").c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    auto octets = [&](size_t off, size_t n) { return raw.substr(off, n); };
    EXPECT_EQ(octets(0, 2), std::string("\0\0", 2));
    EXPECT_EQ(octets(4, 1), "i");
    EXPECT_EQ(octets(8, 8), std::string("\0\0\0\x2a\0\0\0\x2a", 8)); // both numbers
    EXPECT_EQ(std::string(raw.c_str() + 16), "user42");
    EXPECT_EQ(std::string(raw.c_str() + 207), "/home/u/big.bin");
    EXPECT_EQ(octets(3216, 2), std::string("\0\0", 2));
    // A checkpoint: its number and position big-endian in their slots.
    ASSERT_EQ(dock_open("i.42.dock"), 0);
    ASSERT_EQ(dock_read("i.42.dock", &r), 0);
    r.doctype = 3;
    int64_t no = 0;
    ASSERT_EQ(dock_s_pt_snd(dockfd, &r, 0x0102030405, &no), 0);
    EXPECT_EQ(no, 1);
    raw = slurp(at("i.42.dock"));
    EXPECT_EQ(octets(1232, 4), std::string("\0\0\0\x03", 4));
    EXPECT_EQ(octets(1544 + 8, 8), std::string("\0\0\0\0\0\0\0\x01", 8));
    EXPECT_EQ(octets(2352 + 8, 8), std::string("\0\0\0\x01\x02\x03\x04\x05", 8));
    EXPECT_EQ(octets(3164, 4), std::string("\0\0\0\x01", 4)); // last index
    EXPECT_EQ(octets(3168, 4), std::string("\0\0\0\x01", 4)); // unacknowledged
    EXPECT_EQ(octets(0, 2), std::string("\0\x01", 2));
    EXPECT_EQ(octets(3216, 2), std::string("\0\x01", 2));
    // Two rewrites bring the markers back.
    ASSERT_EQ(dock_write(dockfd, &r), 0);
    raw = slurp(at("i.42.dock"));
    EXPECT_EQ(octets(0, 2), std::string("\0\0", 2));
    EXPECT_EQ(octets(3216, 2), std::string("\0\0", 2));
    // A record whose own markers differ is not written.
    dockrec bad = r;
    bad.emark = 1;
    EXPECT_EQ(dock_write(dockfd, &bad), -1);
    // Torn: the head of a rewrite over the old record; cut short.
    dockrec next = r;
    next.bmark = next.emark = 1;
    uint8_t img[DOCKRECLG];
    dockput(next, img);
    int fd = open(at("i.42.dock").c_str(), O_WRONLY);
    ASSERT_EQ(pwrite(fd, img, 2000, 0), 2000);
    dockrec back;
    EXPECT_EQ(dock_get("i.42.dock", &back), -1);
    EXPECT_EQ(dock_read("i.42.dock", &back), -1);
    ASSERT_EQ(pwrite(fd, img, DOCKRECLG, 0), DOCKRECLG);
    EXPECT_EQ(dock_get("i.42.dock", &back), 0);
    ASSERT_EQ(ftruncate(fd, 3000), 0);
    EXPECT_EQ(dock_get("i.42.dock", &back), -1);
    close(fd);
    // Never made over an existing docket.
    EXPECT_EQ(dock_create("i.42.dock", &r), -1);
    EXPECT_EQ(slurp(at("i.42.dock")).size(), 3000u);
}

// A process killed while it rewrites its docket again and again: what is
// read back is one whole record, or refused.
TEST_F(Dock, KilledWhileWritingLeavesAWholeRecordOrNone) {
    make('r', 9);
    int whole = 0, refused = 0;
    for (int round = 0; round < 25; ++round) {
        pid_t c = fork();
        if (c == 0) {
            dockrec r;
            if (dock_open("r.9.dock") != 0 || dock_read("r.9.dock", &r) != 0) _exit(1);
            for (int64_t v = 1;; ++v) {
                for (int k = 0; k < DOCKRING; ++k)
                    r.ckno[k] = r.ckpos[k] = v;
                r.fadunum = uint32_t(v);
                if (dock_write(dockfd, &r) != 0) _exit(2);
            }
        }
        usleep(useconds_t(1000 + round * 700));
        kill(c, SIGKILL);
        waitpid(c, nullptr, 0);
        dockrec r;
        if (dock_get("r.9.dock", &r) != 0) {
            ++refused;
            continue;
        }
        ++whole;
        bool same =
            std::all_of(r.ckno, r.ckno + DOCKRING, [&](int64_t x) { return x == r.ckno[0]; }) &&
            std::all_of(r.ckpos, r.ckpos + DOCKRING, [&](int64_t x) { return x == r.ckno[0]; }) &&
            r.fadunum == uint32_t(r.ckno[0]);
        EXPECT_TRUE(same) << "round " << round;
    }
    EXPECT_EQ(whole + refused, 25);
    EXPECT_GT(whole, 0);
}

// A process killed at the first write of a new docket's record (the file
// size limit kills it with SIGXFSZ right there, as a kill at that moment
// would): no docket of that number is seen, not an empty file that a
// listing offers and no reading takes, and the number's docket is made
// afterwards as any other.
TEST_F(Dock, KilledWhileCreatingLeavesNoDocket) {
    pid_t c = fork();
    if (c == 0) {
        signal(SIGXFSZ, SIG_DFL);
        rlimit none{0, 0};
        if (setrlimit(RLIMIT_FSIZE, &none) != 0) _exit(1);
        dockparm p{};
        p.role = 'i';
        p.onum = 162;
        dockrec r{};
        char name[DOCKLISTW];
        new_docket(&p, &r, name);
        _exit(2);
    }
    int st = -1;
    waitpid(c, &st, 0);
    ASSERT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGXFSZ) << st;
    EXPECT_EQ(dock_list(), DOCKNONE) << glob_list[0];
    EXPECT_FALSE(fs::exists(at("i.162.dock")));
    dockparm p{};
    p.role = '#';
    char found[DOCKLISTW];
    dockrec r;
    EXPECT_EQ(dock_search(&p, found, &r), 0);
    r = make('i', 162);
    dockrec back;
    EXPECT_EQ(dock_get("i.162.dock", &back), 0);
    EXPECT_EQ(back.onum, 162u);
    EXPECT_EQ(dock_list(), 0);
    EXPECT_STREQ(glob_list[0], "i.162.dock");
}

TEST_F(Dock, SendersRing) {
    dockrec r = make('i', 5);
    ASSERT_EQ(dock_open("i.5.dock"), 0);
    ASSERT_EQ(dock_read("i.5.dock", &r), 0);
    int64_t no = 0, pos = 0;
    // An acknowledgement of the checkpoint already acknowledged (0, the
    // empty ring's) is that, not one of the stale slots past the last.
    for (int k = 1; k <= 3; ++k)
        ASSERT_EQ(dock_s_pt_snd(dockfd, &r, k * 100, &no), 0);
    std::string before = slurp(at("i.5.dock"));
    EXPECT_EQ(dock_s_apt_snd(dockfd, &r, 0), 3);
    EXPECT_EQ(slurp(at("i.5.dock")), before) << "nothing written";
    EXPECT_EQ(r.ackix, 0);
    EXPECT_EQ(dock_s_apt_snd(dockfd, &r, 77), -2);
    EXPECT_EQ(dock_s_apt_snd(dockfd, &r, 2), 0);
    EXPECT_EQ(r.ackix, 2);
    EXPECT_EQ(r.unack, 1);
    EXPECT_EQ(dock_s_apt_snd(dockfd, &r, 2), 3);
    EXPECT_EQ(dock_g_pt_snd(dockfd, &r, &no), 0);
    EXPECT_EQ(no, 3);
    EXPECT_EQ(r.unack, 0);
    EXPECT_EQ(dock_g_apt("i.5.dock", &r, &no), 0);
    EXPECT_EQ(no, 3);
    // Full: 100 sent and none acknowledged.
    for (int k = 0; k < 100; ++k)
        ASSERT_EQ(dock_s_pt_snd(dockfd, &r, 1000 + k, &no), 0) << k;
    EXPECT_EQ(no, 103);
    EXPECT_EQ(r.unack, 100);
    EXPECT_EQ(dock_s_pt_snd(dockfd, &r, 5000, &no), -2);
    // Across the wrap: the acknowledgement of 50 leaves 53 unacknowledged.
    EXPECT_EQ(dock_s_apt_snd(dockfd, &r, 50), 0);
    EXPECT_EQ(r.unack, 53);
    // Recovery at an agreed checkpoint gives its position.
    EXPECT_EQ(dock_rec_a_snd(dockfd, &r, 60, &pos), 0);
    EXPECT_EQ(pos, 1000 + 60 - 4);
    EXPECT_EQ(r.ackix, r.lastix);
    EXPECT_EQ(r.unack, 0);
    EXPECT_EQ(dock_rec_a_snd(dockfd, &r, 61, &pos), -2);
    dockrec back;
    EXPECT_EQ(dock_get("i.5.dock", &back), 0);
    EXPECT_EQ(back.ckno[back.ackix], 60);
}

TEST_F(Dock, ReceiversRing) {
    dockrec r = make('r', 6);
    ASSERT_EQ(dock_open("r.6.dock"), 0);
    ASSERT_EQ(dock_read("r.6.dock", &r), 0);
    // Window 10: the sixth unacknowledged checkpoint calls for an
    // acknowledgement.
    for (int k = 1; k <= 6; ++k)
        EXPECT_EQ(dock_s_pt_rcv(dockfd, &r, k * 10, 10, k), k == 6 ? 2 : 0) << k;
    int64_t no = 0, pos = 0;
    EXPECT_EQ(dock_s_apt_rcv(dockfd, &r, &no), 0);
    EXPECT_EQ(no, 6);
    EXPECT_EQ(r.unack, 0);
    std::string before = slurp(at("r.6.dock"));
    EXPECT_EQ(dock_s_apt_rcv(dockfd, &r, &no), 3);
    EXPECT_EQ(slurp(at("r.6.dock")), before);
    EXPECT_EQ(dock_rec_a_rcv(dockfd, &r, &no, &pos), 3);
    EXPECT_EQ(no, 6);
    EXPECT_EQ(pos, 60);
    ASSERT_EQ(dock_s_pt_rcv(dockfd, &r, 70, 10, 7), 0);
    EXPECT_EQ(dock_rec_a_rcv(dockfd, &r, &no, &pos), 0);
    EXPECT_EQ(no, 7);
    EXPECT_EQ(pos, 70);
    int64_t ack = 0, last = 0;
    dock_close();
    EXPECT_EQ(dock_rec_read("r.6.dock", &r, &ack, &last), 0);
    EXPECT_EQ(ack, 7);
    EXPECT_EQ(last, 7);
    EXPECT_EQ(dockfd >= 0, true);
}

TEST_F(Dock, ListingSearchingDisplay) {
    EXPECT_EQ(dock_list(), DOCKNONE);
    EXPECT_STREQ(glob_list[0], "0x00");
    make('i', 1);
    make('r', 22);
    // Not dockets by their names or kinds.
    for (const char* n : {"ixyz", "r.123456789012.dock", "r.1x.dock", "i..dock", "rr.1.dock"})
        std::ofstream(at(n)) << "x";
    fs::create_directory(at("i.5.dock"));
    ASSERT_EQ(dock_list(), 0);
    std::set<std::string> listed;
    int k = 0;
    for (; k < DOCKLISTN && strcmp(glob_list[k], "0x00") != 0; ++k)
        listed.insert(glob_list[k]);
    EXPECT_EQ(listed, (std::set<std::string>{"i.1.dock", "r.22.dock"}));
    dockparm any{};
    any.role = '#';
    char found[DOCKLISTW];
    dockrec r;
    EXPECT_EQ(dock_search(&any, found, &r), 1);
    EXPECT_STREQ(found, glob_list[0]);
    dockparm want{};
    want.role = 'r';
    want.onum = 22;
    EXPECT_EQ(dock_search(&want, found, &r), 1);
    EXPECT_STREQ(found, "r.22.dock");
    want.onum = 23;
    EXPECT_EQ(dock_search(&want, found, &r), 0);
    // Display.
    dockshow d{};
    want.onum = 22;
    EXPECT_EQ(dock_trfshow(&want, &d), 0);
    EXPECT_EQ(d.role, 'r');
    EXPECT_EQ(d.onum, 22u);
    EXPECT_STREQ(d.name1, "user22");
    EXPECT_STREQ(d.path, "/data/f");
    // At most 99 names, the end mark after them.
    for (int n = 100; n < 220; ++n)
        make('r', uint32_t(n));
    ASSERT_EQ(dock_list(), 0);
    EXPECT_STRNE(glob_list[98], "0x00");
    EXPECT_STREQ(glob_list[99], "0x00");
    // Deletion by the parameters closes the open docket first.
    ASSERT_EQ(dock_open("r.22.dock"), 0);
    EXPECT_EQ(dock_trfdel(&want), 0);
    EXPECT_EQ(dockfd, -1);
    EXPECT_FALSE(fs::exists(at("r.22.dock")));
    EXPECT_EQ(dock_close(), -1);
}

// Dockets that are not this user's own are no dockets: one planted by
// another user, a link, one that others may read; a docket that this user
// may not read displays as -13.
TEST_F(Dock, OnlyOwnPrivateRegularFiles) {
    ASSERT_EQ(geteuid(), 0u) << "needs root for a throwaway account";
    std::string user = "ftcd" + std::to_string(getpid());
    ASSERT_EQ(std::system(("useradd -M -s /usr/sbin/nologin " + user).c_str()), 0);
    struct Gone {
        std::string u;
        ~Gone() { (void)!std::system(("userdel " + u + " 2>/dev/null").c_str()); }
    } gone{user};
    passwd* pw = getpwnam(user.c_str());
    ASSERT_NE(pw, nullptr);
    chmod(dir.c_str(), 0755);
    make('r', 7);
    ASSERT_EQ(chown(at("r.7.dock").c_str(), pw->pw_uid, pw->pw_gid), 0);
    make('r', 8);
    fs::rename(at("r.8.dock"), dir + ".r8");
    fs::create_symlink(dir + ".r8", at("r.8.dock"));
    make('r', 9);
    chmod(at("r.9.dock").c_str(), 0644);
    make('r', 10);
    dockrec r;
    for (const char* n : {"r.7.dock", "r.8.dock", "r.9.dock"}) {
        EXPECT_EQ(dock_get(n, &r), -1) << n;
        EXPECT_EQ(dock_open(n), -1) << n;
        dockparm p{};
        p.role = 'r';
        p.onum = uint32_t(n[2] - '0');
        char found[DOCKLISTW];
        EXPECT_EQ(dock_search(&p, found, &r), 0) << n;
    }
    fs::remove(dir + ".r8");
    EXPECT_EQ(dock_get("r.10.dock", &r), 0);
    // Another user's process sees this one's docket as not readable.
    pid_t c = fork();
    if (c == 0) {
        if (setgid(pw->pw_gid) != 0 || setuid(pw->pw_uid) != 0) _exit(9);
        dockparm p{};
        p.role = 'r';
        p.onum = 10;
        dockshow d;
        _exit(dock_trfshow(&p, &d) == -13 ? 0 : 1);
    }
    int st = -1;
    waitpid(c, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
}

} // namespace
