#include "tests/usr/usrfix.h"

#include "usr/usrsel.h"

#include <fstream>
#include <sys/stat.h>

namespace {

void noop(void*, void*, void*) {}

TEST(UsrSub, MemrtvKinds) {
    EXPECT_EQ(memrtv(1, noop, nullptr), 0);
    EXPECT_EQ(memrtv(29, noop, nullptr), 0);
    for (int bad : {0, 30})
        EXPECT_EXIT(memrtv(bad, noop, nullptr), testing::ExitedWithCode(2),
                    "USRMBX_SUB> memrtv : bad memory id ");
    tblrtv[1] = tblrtv[29] = rtvent{};
}

TEST(UsrSub, TraceSwitches) {
    struct {
        const char* usrdbg;
        const char* level;
        int flags, lvl;
        bool written;
    } cases[] = {
        {nullptr, nullptr, 4, 0, false}, {"1", nullptr, 4, 0, true},     {nullptr, "3", 2, 3, true},
        {nullptr, "2", 2, 3, false},     {nullptr, nullptr, 1, 9, true},
    };
    for (auto& c : cases) {
        c.usrdbg ? setenv("USRDBG", c.usrdbg, 1) : unsetenv("USRDBG");
        c.level ? setenv("MBX_TRACE_LEVEL", c.level, 1) : unsetenv("MBX_TRACE_LEVEL");
        _usrdbg = -1;
        testing::internal::CaptureStderr();
        if (c.flags == 4)
            set_mbxerrno(0xF808, 2);
        else
            usrtrace(c.flags, c.lvl, "line %d\n", 1);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(!err.empty(), c.written) << c.flags << " " << c.lvl;
        if (c.written && c.flags == 4) {
            EXPECT_EQ(err, "USRMBX_SUB> *** Package error code [0xf808] reason [0x2] ***\n");
        }
    }
    unsetenv("USRDBG");
    unsetenv("MBX_TRACE_LEVEL");
    _usrdbg = -1;
    EXPECT_EQ(mbxerrno.code, 0xF808);
    EXPECT_EQ(mbxerrno.reason, 2);
}

TEST(UsrSub, ConfigurationLines) {
    ShmRoot r(4096);
    mkdir((r.root + "/conf").c_str(), 0770);
    std::string l255(255, 'a'), l256(256, 'b');
    {
        std::ofstream f(r.root + "/conf/t.cnf");
        f << "one \\\ntwo\n"
          << l255 << "\n"
          << l256 << "\n"
          << "next\n";
    }
    FILE* fp = nullptr;
    ASSERT_EQ(ptopcnf("t.cnf", &fp), 0);
    usrline line{};
    ASSERT_EQ(ptrdcnf(fp, &line), 1);
    EXPECT_EQ(std::string(line.text, size_t(line.length)), "one  two");
    ASSERT_EQ(ptrdcnf(fp, &line), 1);
    EXPECT_EQ(line.length, 255);
    testing::internal::CaptureStderr();
    EXPECT_EQ(ptrdcnf(fp, &line), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("pt_rd_cnf: length too long"),
              std::string::npos);
    EXPECT_EQ(line.length, -1);
    // The tail of the refused line is not the next line.
    ASSERT_EQ(ptrdcnf(fp, &line), 1);
    EXPECT_EQ(std::string(line.text, size_t(line.length)), "next");
    EXPECT_EQ(ptrdcnf(fp, &line), 0);
    EXPECT_EQ(ptclcnf(fp), 0);
    EXPECT_EQ(ptopcnf("absent", &fp), 1);
    EXPECT_EQ(mbxerrno.code, MBXECNF);
    EXPECT_EQ(mbxerrno.reason, ENOENT);
}

TEST(UsrSub, LogFiles) {
    ShmRoot r(4096);
    mkdir((r.root + "/log").c_str(), 0770);
    usrlog* lg = nullptr;
    ASSERT_EQ(ptoplg("empty", &lg), 0);
    std::string path = lg->path;
    EXPECT_EQ(path, r.root + "/log/empty.log");
    ptcllg(&lg);
    EXPECT_EQ(lg, nullptr);
    struct stat st {};
    EXPECT_NE(stat(path.c_str(), &st), 0); // nothing written: removed
    ASSERT_EQ(ptoplg("full", &lg), 0);
    EXPECT_EQ(ptwol(lg, "abc\n"), 0);
    path = lg->path;
    ptcllg(&lg);
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 4);
    EXPECT_EQ(st.st_mode & 0007, 0u);
    EXPECT_EQ(ptwol(nullptr, "x"), 0);
}

TEST(UsrSel, DescriptorTable) {
    ASSERT_EQ(usrseltab(11), 0);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_LE(fds[1], 10);
    EXPECT_EQ(uevntadd(11, 1, 0, 0, 0), -1);
    EXPECT_EQ(uevntadd(fds[0], 1, 0, 0, 4), 0);
    EXPECT_EQ(uevntadd(fds[0], 1, 0, 0, 4), -1);
    EXPECT_EQ(uevntadd(fds[1], 0, 1, 0, 2), 0);
    int rd, wr, ur, kind;
    ASSERT_EQ(uevnttest(fds[0], &rd, &wr, &ur, &kind), 0);
    EXPECT_EQ(kind, 1);
    tabfd* t = nullptr;
    EXPECT_EQ(usrselect(&t, 11), 1);
    EXPECT_EQ(t[0].fd, fds[1]);
    EXPECT_EQ(t[0].ready, 0x02);
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    EXPECT_EQ(usrselect(&t, 11), 2);
    EXPECT_EQ(t[0].fd, fds[0]);
    EXPECT_EQ(t[0].ready, 0x01);
    EXPECT_EQ(uevntmodif(fds[1], 0, 0, 0, 2), 0);
    EXPECT_EQ(usrselect(&t, 11), 1);
    EXPECT_EQ(uevntdel(fds[0]), 0);
    EXPECT_EQ(uevntdel(fds[0]), -1);
    EXPECT_EQ(uevnttest(fds[0], &rd, &wr, &ur, &kind), -1);
    close(fds[0]);
    close(fds[1]);
    usrselfree();
    EXPECT_EQ(uevntadd(3, 1, 0, 0, 0), -1);
}

} // namespace

namespace {

std::vector<std::pair<prpool*, void*>> given;
void countrel(prpool* pool, void* rec) {
    given.emplace_back(pool, rec);
}
int refuse(ubfiblk* blk) {
    return blk->release == osired ? -1 : 0;
}

// A program links its own buffer runtime through the two hooks.
TEST(UsrSub, BufferRuntimeHooks) {
    ShmRoot r(4096);
    ASSERT_TRUE(r.ok);
    auto* saveinit = ubfinit_hook;
    auto* saverel = relprp_hook;
    ubfinit_hook = refuse;
    EXPECT_EQ(p_mbx_init(0), 1);
    EXPECT_EQ(mbxerrno.code, MBXEUBF);
    ubfinit_hook = saveinit;
    ASSERT_EQ(p_mbx_init(0), 0);
    relprp_hook = countrel;
    usrbuf* a = p_getusrbuf(0);
    usrbuf* b = p_getusrbuf(40);
    a->next = b;
    p_relusrbuf(a);
    relprp_hook = saverel;
    ASSERT_EQ(given.size(), 2u);
    EXPECT_EQ(given[0], std::make_pair(&ubfpool, static_cast<void*>(a)));
    EXPECT_EQ(given[1].second, static_cast<void*>(b));
    EXPECT_EQ(shmloc.hdr->nblk, 1); // b's block went back to the pool
    // The records were handed to the hook, not to the pool.
    relprp_hook(&ubfpool, a);
    relprp_hook(&ubfpool, b);
    p_mbx_end();
}

} // namespace
