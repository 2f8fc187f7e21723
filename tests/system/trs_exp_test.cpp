// Expedited data through the transport entity of a real stack daemon (the
// test entity above it, xstackd_trs), from an outside RFC1006 peer that
// selected it: each ETSDU goes up as a T-EXPE-Ind of its own, also when
// several reach the entity while its expedited flow is closed and normal
// data is read around them.
#include "plat/xtiwire.h"
#include "tests/system/trs_node.h"

#include <string>

namespace {

namespace xw = plat::xw;
using trsnode::Node;

std::string tpdus(std::initializer_list<std::pair<bool, std::string>> units) {
    std::string w;
    for (auto& [exp, data] : units) {
        uint8_t b[xw::DT_HDR + 64];
        size_t n;
        if (exp) {
            n = xw::put_ed(b, reinterpret_cast<const uint8_t*>(data.data()), data.size());
        } else {
            xw::put_dt_header(b, data.size(), true);
            memcpy(b + xw::DT_HDR, data.data(), data.size());
            n = xw::DT_HDR + data.size();
        }
        w.append(reinterpret_cast<char*>(b), n);
    }
    return w;
}

TEST(TrsExpedited, EachEtsduGoesUpOnItsOwn) {
    Node b;
    b.start();
    std::string b0 = b.counts();
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(uint16_t(b.port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    xw::Tsel calling, called;
    called.n = 4;
    memcpy(called.b, "FTAM", 4);
    uint8_t cr[128];
    size_t n = xw::put_cr(cr, 0x0102, calling, called, true);
    ASSERT_EQ(send(s, cr, n, MSG_NOSIGNAL), ssize_t(n));
    ASSERT_TRUE(ositest::readable(s, 5000));
    uint8_t cc[128];
    ssize_t k = recv(s, cc, sizeof cc, 0);
    xw::Tpdu t;
    ASSERT_GT(k, 0);
    ASSERT_EQ(xw::decode(cc, size_t(k), t), xw::Bad::none);
    EXPECT_EQ(t.code, xw::CC);
    EXPECT_TRUE(t.expedited);
    ASSERT_TRUE(b.await("IND CONNECT"));

    auto put = [&](const std::string& w) {
        ASSERT_EQ(send(s, w.data(), w.size(), MSG_NOSIGNAL), ssize_t(w.size()));
    };
    // The first ETSDU goes up and closes the expedited flow; the rest comes
    // while it is closed: data, an ETSDU, data, an ETSDU.
    put(tpdus({{true, "one"}}));
    ASSERT_TRUE(b.await("IND EXPE len=3 data=one"));
    put(tpdus({{false, "x"}, {true, "two"}, {false, "y"}, {true, "three"}}));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The user takes normal data (each T-READY-Req reads on) and, later,
    // expedited data, until all is up.
    for (const char* c : {"rdy", "rdy", "rdy", "rdy", "erdy", "erdy", "rdy", "erdy", "rdy"}) {
        b.cmd(c);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    EXPECT_TRUE(b.await("IND EXPE len=5 data=three")) << trsnode::slurp(b.out);
    EXPECT_EQ(b.count("IND EXPE "), 3);
    EXPECT_EQ(b.count("IND EXPE len=3 data=two"), 1);
    EXPECT_EQ(b.count("IND DATA len=1 eot=128"), 2);
    close(s);
    ASSERT_TRUE(b.await("IND DISCONNECT"));
    for (int i = 0; i < 40 && b.counts() != b0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(b.counts(), b0);
}

} // namespace
