// FTAM associations between the system's own initiator and responder on two
// real stack daemons: the initiator engine in a process attached to daemon
// a, the responder process that the responder daemon starts on daemon b for
// each association, logged in as a throwaway account. Accepted with the
// negotiated values in the initiator's record, refused with the login's
// diagnostic, terminated, and aborted by the initiator. Every case ends
// with both daemons' counts, the initiator's buffers and descriptors, and
// no responder process, link mailbox or slot file left.
#include "tests/fti/ftamtwod.h"

using namespace ftamtwod;
using FtamAssoc = Installations;

// Accepted: the negotiated service class (transfer-and-management, the
// first the responder takes of those offered), the functional units
// offered, the attribute groups it supports, no checkpoint window kept
// without checkpointing, the contents types it knows; F-TERMINATE ends it
// with its confirmation.
TEST_F(FtamAssoc, AcceptedThenTerminated) {
    std::string user = u->name, pass = u->password;
    std::string out = initiator([&] {
        if (initialize(user, pass) != FINICF) return;
        xftrmrq(CID);
        int t = fti_wait(CID, FTRMCF);
        std::printf("%x %d %d", t, ftistat, CID->link);
    });
    EXPECT_EQ(out, "1201 0 1 class=10 fu=3700 atg=c0 window=0 types=1,2,3,13, 1804 2 -1"
                   "| fds +0 buffers 0")
        << log.texts();
}

// Refused: the login fails, for a wrong password and for a user the
// responder's host does not know; the confirmation carries the
// responder's permanent diagnostic (action result 2) and the association
// is gone.
TEST_F(FtamAssoc, LoginRefused) {
    struct {
        const char* what;
        std::string user, pass;
        int diag;
    } cases[] = {
        {"wrong password", u->name, u->password + "x", 2020},
        {"unknown user", "nosuchuser" + std::to_string(getpid()), u->password, 2000},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string out = initiator([&] {
            initialize(c.user, c.pass);
            std::printf("%d %d", CID->lastres, CID->link);
        });
        char want[128];
        std::snprintf(want, sizeof want,
                      "1802 %d 2 class=0 fu=0000 atg=0 window=0 types= 2 -1| fds +0 buffers 0",
                      10000 + c.diag);
        EXPECT_EQ(out, want) << log.texts();
    }
}

// F-U-ABORT from the initiator: the responder takes it as an abort and its
// process ends.
TEST_F(FtamAssoc, UserAbort) {
    std::string user = u->name, pass = u->password;
    std::string out = initiator([&] {
        if (initialize(user, pass) != FINICF) return;
        xfuabrq(&CID->asc, 0, nullptr);
        int d = fti_wait(CID, EVDRAIN);
        std::printf("abort %x %d ", d, CID->link);
    });
    EXPECT_EQ(out.substr(out.find("abort")), "abort ffff -1 | fds +0 buffers 0") << out;
    std::vector<pid_t> left = responders(b);
    for (int i = 0; i < 200 && !left.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        left = responders(b);
    }
    EXPECT_TRUE(left.empty()) << "the responder ends with the abort";
}

// One accepted association captured on loopback and read by tshark: every
// FTAM PDU of it decoded inside the presentation data, none malformed, the
// values of the F-INITIALIZE as the initiator sent them.
TEST_F(FtamAssoc, CaptureReadByTshark) {
    ASSERT_TRUE(trsnode::have("dumpcap") && trsnode::have("tshark"))
        << "dumpcap and tshark are needed (scripts/deps)";
    trsnode::Capture cap("tcp port " + std::to_string(a.port) + " or tcp port " +
                         std::to_string(b.port));
    ASSERT_GT(cap.pid, 0) << "dumpcap does not capture on lo";
    std::string user = u->name, pass = u->password;
    std::string out = initiator([&] {
        if (initialize(user, pass) != FINICF) return;
        xftrmrq(CID);
        std::printf("%x", fti_wait(CID, FTRMCF));
    });
    cap.stop();
    EXPECT_EQ(out.substr(out.size() - 22), "1804| fds +0 buffers 0") << out;
    std::string cmd = "tshark -n -r " + cap.file + " -d tcp.port==" + std::to_string(a.port) +
                      ",tpkt -d tcp.port==" + std::to_string(b.port) + ",tpkt ";
    std::string protos =
        trsnode::run(cmd + "-T fields -e frame.protocols -Y ftam 2>/dev/null | sort -u");
    EXPECT_NE(protos.find("ses:pres:acse:ftam"), std::string::npos) << protos;
    std::string all = trsnode::run(cmd + "-V 2>/dev/null");
    for (const char* name : {"f-initialize-request", "f-initialize-response", "f-terminate-request",
                             "f-terminate-response"})
        EXPECT_NE(all.find(name), std::string::npos) << name;
    std::size_t init = all.find("f-initialize-request");
    ASSERT_NE(init, std::string::npos);
    std::string rq = all.substr(init, all.find("f-initialize-response", init) - init);
    for (const std::string& item :
         {std::string(".1.. .... = management-class: True"),
          std::string("..1. .... = transfer-class: True"),
          std::string("...1 .... = transfer-and-management-class: True"),
          std::string("1... .... = storage: True"), std::string("contents-type-list: 5 items"),
          std::string("1.3.14.5.5.9"), std::string("initiator-identity: ") + user,
          std::string("filestore-password: graphicString")})
        EXPECT_NE(rq.find(item), std::string::npos) << item << "\n" << rq;
    // The response names the one class the responder chose.
    std::string rs = all.substr(all.find("f-initialize-response", init));
    rs = rs.substr(0, rs.find("functional-units"));
    for (const char* item :
         {"..0. .... = transfer-class: False", "...1 .... = transfer-and-management-class: True"})
        EXPECT_NE(rs.find(item), std::string::npos) << item << "\n" << rs;
    EXPECT_EQ(trsnode::run(cmd + "-Y '_ws.malformed || _ws.expert.severity >= \"Error\"' "
                                 "2>/dev/null"),
              "");
    unlink(cap.file.c_str());
}

// With logging on in both processes ("Log On" in fti.init, "log on" in
// ftr.init, and their debugging messages with the dumps of the PDUs), an
// accepted association writes log files on both sides, and the password
// appears in none of them, as text or as the hexadecimal of a dump.
TEST_F(FtamAssoc, LogsHoldNoPassword) {
    for (const Daemon* d : {&a, &b}) {
        fs::create_directories(d->root + "/ftam/conf");
        fs::create_directories(d->root + "/ftam/log");
    }
    std::ofstream(a.root + "/ftam/conf/fti.init") << "Log On\ndebug on\n";
    std::ofstream(b.root + "/ftam/conf/ftr.init") << "log on\ndebug on\n";
    std::string user = u->name, pass = u->password, hex;
    for (unsigned char c : pass) {
        char h[3];
        std::snprintf(h, sizeof h, "%02x", c);
        hex += h;
    }
    std::string out = initiator([&] {
        if (initialize(user, pass) != FINICF) return;
        xftrmrq(CID);
        std::printf("%x", fti_wait(CID, FTRMCF));
    });
    EXPECT_EQ(out.substr(out.size() - 22), "1804| fds +0 buffers 0") << out;
    for (int i = 0; i < 100 && !responders(b).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (const auto& [d, prefix] : {std::pair{&a, "fti"}, std::pair{&b, "ftr"}}) {
        size_t files = 0;
        for (auto& e : fs::directory_iterator(d->root + "/ftam/log")) {
            std::string text = ftitest::slurp(e.path());
            std::string name = e.path().filename();
            files += name.rfind(prefix, 0) == 0 && !text.empty();
            EXPECT_EQ(text.find(pass), std::string::npos) << name << "\n" << text;
            EXPECT_EQ(text.find(hex), std::string::npos) << "in a dump: " << name << "\n" << text;
        }
        EXPECT_EQ(files, 1u) << prefix << " log written";
    }
}

// The main job: a file put to the responder as FTAM-3 and got back under
// another name through the file services, octet for octet.
TEST_F(FtamAssoc, FilePutAndGotBack) {
    std::string user = u->name, pass = u->password, home = "/home/" + u->name;
    std::string src = b.dir + "/src.bin", back = b.dir + "/back.bin";
    std::string data(1 << 20, '\0');
    for (size_t k = 0; k < data.size(); ++k)
        data[k] = char((k * 131 + k / 977) & 0xff);
    std::ofstream(src, std::ios::binary) << data;
    openDockets(b);
    std::string out = initiator([&] {
        int aid = 1, rec = 0;
        if (connectPeer(&aid, user, pass, &rec, psap) != 0) return;
        static genparms g;
        esr e{};
        g = genparms{};
        g.t.doctype = 3;
        g.t.access = 32;
        std::snprintf(g.t.local, sizeof g.t.local, "%s", src.c_str());
        std::snprintf(g.t.remote, sizeof g.t.remote, "%s/put.bin", home.c_str());
        int put = fti_put(&aid, &g, 0, &e);
        std::printf("put %d %d %lld ", put, e.status, static_cast<long long>(g.t.octets));
        if (put) std::printf("(%d %d) ", e.detail, fti_errno);
        g = genparms{};
        g.t.doctype = 3;
        std::snprintf(g.t.local, sizeof g.t.local, "%s", back.c_str());
        std::snprintf(g.t.remote, sizeof g.t.remote, "%s/put.bin", home.c_str());
        int get = fti_get(&aid, &g, 0, &e);
        std::printf("get %d %d %lld ", get, e.status, static_cast<long long>(g.t.octets));
        fti_disconnect(&aid, &e);
    });
    EXPECT_EQ(out, "put 0 0 1048576 get 0 0 1048576 | fds +0 buffers 0") << log.texts();
    std::ifstream f(back, std::ios::binary);
    std::string got((std::istreambuf_iterator<char>(f)), {});
    EXPECT_TRUE(got == data) << got.size();
}
