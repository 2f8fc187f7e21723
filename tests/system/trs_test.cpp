// The transport entity in the real stack daemon, with a test entity in place
// of the session (xstackd_trs), on free loopback ports: two daemons talking
// RFC1006 to each other, and an outside RFC1006 peer speaking raw TPKTs.
#include "tests/system/trs_node.h"

#include <cstdio>
#include <memory>
#include <vector>

namespace {

using namespace trsnode;

std::string con(const Node& to) {
    return "con " + std::to_string(to.port);
}

// The word that data waits behind the closed flow (no octet, not the end)
// is not a piece.
const std::string WAITS = "IND DATA len=0 eot=0\n";

int pieces(Node& n) {
    return n.count("IND DATA len=") - n.count(WAITS);
}

// A ready request, then the piece it lets up: false unless the node has
// reported exactly `want` pieces by then; the last one's length and end.
bool nextpiece(Node& n, int want, int* len, int* eot) {
    n.cmd("rdy");
    for (int i = 0; i < 1000 && pieces(n) < want; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (pieces(n) != want) return false;
    std::string t = slurp(n.out);
    size_t at = t.rfind("IND DATA len=");
    while (at != std::string::npos && t.compare(at, WAITS.size(), WAITS) == 0)
        at = t.rfind("IND DATA len=", at - 1);
    *len = 0;
    *eot = -1;
    std::sscanf(t.c_str() + at, "IND DATA len=%d eot=%d", len, eot);
    return true;
}

TEST(TrsDaemons, ConnectDataFlowAndDisconnect) {
    Node a, b;
    a.start();
    b.start();
    std::string a0 = a.counts(), b0 = b.counts();

    a.cmd(con(b));
    ASSERT_TRUE(b.await("IND CONNECT sap=260 size=65535 tsel=FTAM")) << slurp(b.out);
    ASSERT_TRUE(a.await("CNF CONNECT size=65535")) << slurp(a.out);

    a.cmd("data 5000");
    ASSERT_TRUE(a.await("IND READY"));
    EXPECT_TRUE(a.await("Snd DATA on fd ")) << slurp(a.out);
    EXPECT_NE(slurp(a.out).find("): 5000 Bytes sent"), std::string::npos);
    ASSERT_TRUE(b.await("IND DATA len=5000 eot=128"));
    EXPECT_EQ(a.count("IND READY"), 1);
    // A data request without data is done at once.
    a.cmd("data 0");
    EXPECT_TRUE(a.await("IND READY", 2));

    // A long TSDU that has arrived goes up whole once the ready request
    // opens the flow.
    a.cmd("data 20000");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    b.cmd("rdy");
    ASSERT_TRUE(b.await("IND DATA len=20000 eot=128")) << slurp(b.out);
    // An empty unit that ends a TSDU the unit before it left open closes
    // that TSDU on the wire: what follows is a TSDU of its own.
    a.cmd("data 3000 0");
    a.cmd("data 0");
    a.cmd("data 100");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    b.cmd("rdy");
    ASSERT_TRUE(b.await("IND DATA len=3000 eot=128")) << slurp(b.out);
    b.cmd("rdy");
    ASSERT_TRUE(b.await("IND DATA len=100 eot=128")) << slurp(b.out);
    // One still arriving goes up in pieces of more than 8192 octets, each
    // next piece only after the ready request.
    a.cmd("data 300000");
    for (int k = 0, got = 0; got < 300000 && k < 100; ++k) {
        int len, eot;
        ASSERT_TRUE(nextpiece(b, 5 + k, &len, &eot)) << slurp(b.out);
        got += len;
        EXPECT_EQ(eot, got == 300000 ? 128 : 0) << slurp(b.out);
        if (got < 300000) {
            EXPECT_GT(len, 8192) << slurp(b.out);
        }
        EXPECT_LE(got, 300000) << slurp(b.out);
    }
    b.cmd("rdy");

    a.cmd("dis");
    ASSERT_TRUE(b.await("IND DISCONNECT reason=0")) << slurp(b.out);
    EXPECT_EQ(a.count("IND DISCONNECT"), 0);
    EXPECT_EQ(a.counts(), a0);
    EXPECT_EQ(b.counts(), b0);
}

// A TSDU of four 64 KiB units (what an FTAM sender joins in one P-DATA)
// that has arrived goes up as one indication where the shared pool can take
// it (a read reaches a quarter of the pool); with the default pool of
// 200 KiB it goes up in pieces of about 65 KiB, as before, each after a
// ready request.
TEST(TrsDaemons, JoinedUnitsGoUpWholeWhereThePoolTakesThem) {
    for (bool big : {true, false}) {
        SCOPED_TRACE(big ? "pool of 10 MiB" : "default pool");
        Node a, b;
        if (big) a.conf = b.conf = "SECTION MANAGEMENT\n\tMEMORY_POOL_SIZE 10240\n";
        a.start();
        b.start();
        std::string a0 = a.counts(), b0 = b.counts();
        a.cmd(con(b));
        ASSERT_TRUE(b.await("IND CONNECT sap=260")) << slurp(b.out);
        ASSERT_TRUE(a.await("CNF CONNECT size=65535")) << slurp(a.out);
        // A first unit takes the flow the connection opens with: the long
        // one waits behind it until the ready request.
        a.cmd("data 100");
        ASSERT_TRUE(b.await("IND DATA len=100 eot=128")) << slurp(b.out);
        a.cmd("data 262144");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::vector<int> lens;
        for (int got = 0, k = 0; got < 262144 && k < 20; ++k) {
            int len, eot;
            ASSERT_TRUE(nextpiece(b, k + 2, &len, &eot)) << slurp(b.out);
            got += len;
            lens.push_back(len);
            EXPECT_EQ(eot, got == 262144 ? 128 : 0) << slurp(b.out);
        }
        if (big) {
            EXPECT_EQ(lens, std::vector<int>{262144});
        } else {
            EXPECT_GE(lens.size(), 4u);
            for (int len : lens)
                EXPECT_LE(len, 64 * 1024 + 1024 + 1);
        }
        b.cmd("rdy");
        a.cmd("dis");
        ASSERT_TRUE(b.await("IND DISCONNECT reason=0")) << slurp(b.out);
        EXPECT_EQ(a.counts(), a0);
        EXPECT_EQ(b.counts(), b0);
    }
}

TEST(TrsDaemons, OversizeConnectDataAndNobodyListening) {
    Node a, b;
    a.start();
    b.start();
    std::string a0 = a.counts();
    // The provider carries no connect data: reason 255, nothing on the wire.
    a.cmd("con " + std::to_string(b.port) + " FTAM 10");
    ASSERT_TRUE(a.await("IND DISCONNECT reason=255")) << slurp(a.out);
    EXPECT_EQ(b.count("IND CONNECT"), 0);
    // A selector the peer does not serve: refused by the peer.
    a.cmd("con " + std::to_string(b.port) + " NOPE");
    ASSERT_TRUE(a.await("IND DISCONNECT reason=252")) << slurp(a.out);
    EXPECT_EQ(a.counts(), a0);
}

TEST(TrsDaemons, OutsidePeerAndHostileStreams) {
    Node b;
    b.start();
    std::string b0 = b.counts();
    auto py = [&](const char* c) {
        std::string cmd = std::string("python3 ") + TRS_TPKT_PY + " " + std::to_string(b.port) +
                          " " + c + " 2>&1";
        FILE* p = popen(cmd.c_str(), "r");
        char line[128] = "";
        if (!fgets(line, sizeof line, p)) line[0] = 0;
        pclose(p);
        return std::string(line);
    };
    EXPECT_EQ(py("ftam"), "D0\n"); // CC
    ASSERT_TRUE(b.await("IND DATA len=5 eot=128"));
    b.cmd("rdy");
    ASSERT_TRUE(b.await("IND DISCONNECT", 1));
    EXPECT_EQ(py("other"), "80\n"); // DR
    EXPECT_EQ(py("hostile"), "done 200\n");
    // Classes: 0 and 1 get class 0; 2 to 4 only with class 0 among their
    // alternatives, else a DR "connection negotiation failed"; classes that
    // do not exist an ER. A DT past the TPDU size agreed: an ER.
    EXPECT_EQ(py("rules"), "0:D0 1:D0 2:80 82 2 alt 0:D0 2 alt 1:80 82 3:80 82 4:80 82 "
                           "4 alt 0:D0 5:70 15:70 dt125:quiet dt200:70\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // Still serving.
    EXPECT_EQ(py("ftam"), "D0\n");
    ASSERT_TRUE(b.await("IND DATA len=5 eot=128", 2));
    b.cmd("rdy");
    ASSERT_TRUE(b.await("IND DISCONNECT", 2));
    EXPECT_EQ(b.counts(), b0);
}

// A TSDU whose earlier octets have gone up in a piece without EOT, ended by
// a DT without octets: the end goes up as an empty piece with EOT, and closes
// the flow as any piece does, whether the empty DT arrives while the flow is
// open or waits at the provider for the ready request.
TEST(TrsDaemons, EmptyLastDtEndsATsduAlreadyGoneUp) {
    Node b;
    b.start();
    std::string b0 = b.counts();
    for (bool readyfirst : {true, false}) {
        SCOPED_TRACE(readyfirst ? "ready, then the empty DT" : "the empty DT, then ready");
        int row = readyfirst ? 1 : 2;
        std::string cmd = std::string("python3 ") + TRS_TPKT_PY + " " + std::to_string(b.port) +
                          " emptyeot >/dev/null 2>&1";
        // Closing its standard input lets the peer go, also when a check fails.
        std::unique_ptr<FILE, int (*)(FILE*)> peer(popen(cmd.c_str(), "w"), pclose);
        FILE* p = peer.get();
        ASSERT_TRUE(p);
        ASSERT_TRUE(b.await("IND CONNECT", row)) << slurp(b.out);
        ASSERT_TRUE(b.await("IND DATA len=10000 eot=0", row)) << slurp(b.out);
        if (readyfirst) {
            b.cmd("rdy");
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        std::fputs("go\n", p);
        std::fflush(p);
        if (!readyfirst) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            b.cmd("rdy");
        }
        EXPECT_TRUE(b.await("IND DATA len=0 eot=128", row)) << slurp(b.out);
        // The next TSDU is one of its own, and waits for the ready request.
        EXPECT_EQ(b.count("IND DATA len=5 eot=128"), row - 1) << slurp(b.out);
        b.cmd("rdy");
        EXPECT_TRUE(b.await("IND DATA len=5 eot=128", row)) << slurp(b.out);
        b.cmd("rdy");
        peer.reset();
        ASSERT_TRUE(b.await("IND DISCONNECT", row)) << slurp(b.out);
    }
    // Besides the units, only the word that data waits behind the closed
    // flow: no octet, not the end.
    EXPECT_EQ(b.count("IND DATA") - b.count("IND DATA len=0 eot=0"), 6) << slurp(b.out);
    EXPECT_EQ(b.counts(), b0);
}

TEST(TrsDaemons, FlowClosedSendResumesWhenTheSocketDrains) {
    Node a;
    a.start();
    // A peer with a small receive buffer that reads nothing at first.
    int port = ositest::free_port();
    std::string cmd =
        std::string("python3 ") + TRS_TPKT_PY + " " + std::to_string(port) + " sink 12000000 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    char line[64] = "";
    ASSERT_TRUE(fgets(line, sizeof line, p));
    ASSERT_STREQ(line, "listening\n");
    a.cmd("con " + std::to_string(port));
    ASSERT_TRUE(a.await("CNF CONNECT"));
    a.cmd("data 12000000");
    EXPECT_TRUE(a.await("Error flow control")) << "the provider never held back";
    // Once the peer reads, the rest goes out and only then is the unit done.
    EXPECT_TRUE(fgets(line, sizeof line, p));
    pclose(p);
    EXPECT_STREQ(line, "got 12000000\n");
    ASSERT_TRUE(a.await("IND READY", 1, 20000));
    std::string out = slurp(a.out);
    EXPECT_LT(out.find("Error flow control"), out.find("IND READY"));
    EXPECT_EQ(a.count("IND READY"), 1);
    EXPECT_TRUE(a.await("IND DISCONNECT reason=0"));
}

TEST(TrsDaemons, CaptureOfTwoDaemonsDecodes) {
    ASSERT_TRUE(have("dumpcap") && have("tshark"))
        << "dumpcap and tshark are needed (scripts/deps)";
    Node a, b;
    a.start(true);
    b.start(true);
    std::string pa = std::to_string(a.port), pb = std::to_string(b.port);
    Capture cap("tcp port " + pa + " or tcp port " + pb);
    ASSERT_GT(cap.pid, 0) << "dumpcap does not capture on lo";
    a.cmd(con(b));
    ASSERT_TRUE(a.await("CNF CONNECT"));
    a.cmd("data 5000");
    ASSERT_TRUE(b.await("IND DATA len=5000 eot=128"));
    a.cmd("dis");
    ASSERT_TRUE(b.await("IND DISCONNECT"));
    a.cmd("con " + pb + " NOPE");
    ASSERT_TRUE(a.await("IND DISCONNECT reason=252"));
    cap.stop();
    std::string dec =
        "tshark -n -r " + cap.file + " -d tcp.port==" + pa + ",tpkt -d tcp.port==" + pb + ",tpkt ";
    std::string types = run(dec + "-T fields -e cotp.type -e cotp.eot -Y cotp 2>/dev/null");
    bool cr = false, cc = false, dt = false, dr = false;
    for (size_t at = 0, nl; (nl = types.find('\n', at)) != std::string::npos; at = nl + 1) {
        std::string line = types.substr(at, nl - at);
        std::string ty = line.substr(0, line.find('\t')), eot = line.substr(ty.size());
        cr |= ty.find("0x0e") != std::string::npos;
        cc |= ty.find("0x0d") != std::string::npos;
        dr |= ty.find("0x08") != std::string::npos;
        dt |= ty.find("0x0f") != std::string::npos && eot.find('1') != std::string::npos;
    }
    EXPECT_TRUE(cr && cc && dt && dr) << types << run(dec + " 2>&1");
    std::string faults =
        run(dec + "-Y '_ws.malformed || _ws.expert.severity >= \"Error\"' 2>/dev/null");
    EXPECT_EQ(faults, "") << faults;
}

} // namespace
