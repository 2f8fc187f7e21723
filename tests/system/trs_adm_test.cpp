// Administration of the transport entity in the real stack daemon: "Show
// Entity 0 Ctx" lists its listening and connection contexts with their
// fields, and an outside peer's hostile streams leave contexts, buffers and
// descriptors as they were.
#include "tests/system/partners.h"
#include "tests/system/trs_node.h"

#include <memory>

namespace {

using namespace partners;
using trsnode::Node;

int fdcount(pid_t pid) {
    int n = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
        ++n;
    return n;
}

class TrsAdm : public Installation {
  protected:
    void SetUp() override {
        a.start();
        if (HasFatalFailure()) return;
        b.start(true);
        if (HasFatalFailure()) return;
        keys[0] = a.keys[0];
        keys[1] = a.keys[1];
        setenv("OSIROOT", (a.dir + "/r").c_str(), 1);
        setenv("OSISYSROOT", a.dir.c_str(), 1);
        int st = 0;
        key_get();
        ASSERT_GE(user_shm(1, 1, &st), 0);
        op = std::make_unique<Partner>(a.dir + "/r", "op");
        sess = open(*op, 0x61, 0, 0);
        ASSERT_NE(sess, 0u);
    }
    void TearDown() override {
        op.reset();
        Installation::TearDown();
    }
    std::vector<std::string> ask(const std::string& l) {
        line(*op, sess, 0x61, l);
        return records(*op, 700);
    }
    // The answer to the show of context n: the records of a transport
    // context (access method 10) with its listening-descriptor field (-2 a
    // listening context, -1 a connection).
    std::vector<std::string> show(int n, int lfd) {
        std::vector<std::string> rs;
        for (auto& r : ask("Show Entity 0 Ctx " + std::to_string(n)))
            if (carries(r, 33044, 10) && carries(r, 259, lfd)) rs.push_back(r);
        return rs;
    }
    // The context number of the last trace line that starts with text.
    static int ctxof(const Node& n, const std::string& text) {
        std::string s = trsnode::slurp(n.out);
        size_t at = s.rfind(text);
        return at == std::string::npos ? -1 : std::atoi(s.c_str() + at + text.size());
    }
    Node a, b;
    std::unique_ptr<Partner> op;
    uint32_t sess = 0;
};

TEST_F(TrsAdm, ShowListsTransportContextsAndHostileStreamsLeaveNothing) {
    int lctx = ctxof(a, "Listening context informations (Ctx#");
    auto l = show(lctx, -2);
    ASSERT_EQ(l.size(), 1u);
    // The listening context's fields: its descriptor, the provider's
    // unlimited TSDU and expedited TSDUs of up to 16 octets, the device.
    EXPECT_TRUE(carries(l[0], 265, -1) && carries(l[0], 266, 16));
    EXPECT_NE(l[0].find("/dev/rfcx"), std::string::npos);
    std::string c0 = a.counts();
    int fd0 = fdcount(a.pid);

    b.cmd("con " + std::to_string(a.port));
    ASSERT_TRUE(b.await("CNF CONNECT"));
    ASSERT_TRUE(a.await("IND CONNECT"));
    int cctx = ctxof(a, "Connection context informations (Ctx#");
    auto c = show(cctx, -1);
    ASSERT_EQ(c.size(), 1u) << cctx;
    // The accepted connection: sequence 0, both flows open, the look timer
    // off, the calling address (TSEL "FTAM", 6-octet network address).
    EXPECT_TRUE(carries(c[0], 258, 0) && carries(c[0], 261, 1) && carries(c[0], 262, 1) &&
                carries(c[0], 267, 0));
    EXPECT_NE(c[0].find(std::string("\x04"
                                    "FTAM\x06\x7f\x00\x00\x01",
                                    10)),
              std::string::npos);
    b.cmd("dis");
    ASSERT_TRUE(a.await("IND DISCONNECT reason=0"));
    EXPECT_TRUE(show(cctx, -1).empty());

    std::string cmd =
        std::string("python3 ") + TRS_TPKT_PY + " " + std::to_string(a.port) + " hostile 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    char res[64] = "";
    if (!fgets(res, sizeof res, p)) res[0] = 0;
    pclose(p);
    EXPECT_STREQ(res, "done 200\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    // Still serving, and back to what it held.
    b.cmd("con " + std::to_string(a.port));
    ASSERT_TRUE(b.await("CNF CONNECT", 2));
    b.cmd("dis");
    ASSERT_TRUE(a.await("IND DISCONNECT reason=0", 2));
    EXPECT_EQ(show(lctx, -2).size(), 1u);
    EXPECT_EQ(a.counts(), c0);
    EXPECT_EQ(fdcount(a.pid), fd0);
}

} // namespace
