// Sustained traffic through the daemon's real loop (xstackd_loop: the
// daemon core with loop-back entities): P-DATA from an initiator to a
// listener, and afterwards nothing held that the traffic took.
#include "tests/system/partners.h"

#include <atomic>

namespace {

using namespace partners;

constexpr int SAPINI = 63, SAPRSP = 64;
constexpr uint16_t CONNECT = 0x2100, ACCEPT = 0x2201, DATA = 0x2202, ABORT = 0x2403;

class Traffic : public Installation {
  protected:
    void SetUp() override {
        makeroot("/tmp/xsddata.XXXXXX");
        if (HasFatalFailure()) return;
        startloop();
    }
};

// 200,000 P-DATA go through the loop, each one up to the listener; then the
// association and the registrations end, and the daemon holds no more
// interaction blocks, buffers, contexts, channels, descriptors or shared
// blocks than before the traffic.
TEST_F(Traffic, TwoHundredThousandDataPrimitives) {
    int shmbase = shmused();
    {
        Partner ini(root, "ini"), rsp(root, "rsp");
        Msg m = reg(ini, 0x10, 0x31, 0, SAPINI);
        ASSERT_EQ(m.h.evnt, 0xFF01);
        uint32_t gi = m.h.id2;
        m = reg(rsp, 0x20, 0x31, 1, SAPRSP);
        ASSERT_EQ(m.h.evnt, 0xFF01);
        uint32_t gr = m.h.id2;
        ASSERT_TRUE(ini.send(1, gi, 1, CONNECT, nullptr, 0, "AARQ"));
        ASSERT_TRUE(rsp.next(m));
        uint32_t cr = m.h.id2;
        ASSERT_TRUE(rsp.send(1, cr, 2, ACCEPT, nullptr, 0, "AARE"));
        ASSERT_TRUE(ini.next(m));
        ASSERT_EQ(m.h.evnt, 0x1201);
        uint32_t ci = m.h.id2;

        constexpr int N = 200000;
        // At most WINDOW messages in flight: a listener that lets its
        // backlog grow past its bound loses the association.
        constexpr int WINDOW = 100;
        std::atomic<int> got = 0;
        bool inorder = true;
        std::thread reader([&] {
            Msg d;
            while (got < N && rsp.next(d, 10000)) {
                if (d.h.evnt != 0x1202) continue;
                inorder &= d.p2 == std::to_string(got);
                ++got;
            }
        });
        int box = ::open(ini.daemonbox.c_str(), O_WRONLY);
        ASSERT_GE(box, 0);
        for (int n = 0; n < N; ++n) {
            for (int t = 0; n - got > WINDOW && t < 10000000; ++t)
                std::this_thread::yield();
            std::string p = std::to_string(n);
            msghd h = header(1, ci, 1, DATA);
            h.flags = MHP2INL;
            h.part2 = int32_t(p.size());
            std::string msg(reinterpret_cast<const char*>(&h), sizeof h);
            msg += std::string(INLPFX, '\0') + p;
            ASSERT_EQ(write(box, msg.data(), msg.size()), ssize_t(msg.size())) << n;
        }
        close(box);
        reader.join();
        EXPECT_EQ(got, N);
        EXPECT_TRUE(inorder);

        ASSERT_TRUE(ini.send(1, ci, 1, ABORT, nullptr, 0));
        ASSERT_TRUE(rsp.expect(m, 0x1403));
        int32_t none[5] = {};
        ASSERT_TRUE(ini.send(1, gi, 0x10, 0xEF02, none, sizeof none));
        ASSERT_TRUE(rsp.send(1, gr, 0x20, 0xEF02, none, sizeof none));
        EXPECT_TRUE(rsp.quiet(300));
    }
    kill(pid, SIGTERM);
    EXPECT_EQ(finish(), 0) << get(out);
    std::string at = loopcounts("start"), end = loopcounts("stop");
    EXPECT_EQ(end, at);
    EXPECT_EQ(end.rfind("intcb=0 suppl=0 ", 0), 0u) << end;
    EXPECT_NE(end.find(" ctx=0 chn=0 "), std::string::npos) << end;
    EXPECT_EQ(shmused(), shmbase);
}

} // namespace
