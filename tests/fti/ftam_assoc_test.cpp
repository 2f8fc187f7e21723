// FTAM associations between the system's own initiator and responder on two
// real stack daemons: the initiator engine in a process attached to daemon
// a, the responder process that the responder daemon starts on daemon b for
// each association, logged in as a throwaway account. Accepted with the
// negotiated values in the initiator's record, refused with the login's
// diagnostic, terminated, and aborted by the initiator. Every case ends
// with both daemons' counts, the initiator's buffers and descriptors, and
// no responder process, link mailbox or slot file left.
#include "fti/fticnf.h"
#include "fti/ftifs.h"
#include "fti/ftirdb.h"
#include "fti/ftiinit.h"
#include "fti/ftireq.h"
#include "fti/ftiwait.h"
#include "ftc/ftccom.h"
#include "ftm/ftmaprm.h"
#include "tests/fti/ftichild.h"
#include "tests/system/respd.h"

namespace {

using namespace respd;

// The processes running the installation's responder program.
std::vector<pid_t> responders(const Daemon& d) {
    std::vector<pid_t> v;
    for (auto& e : fs::directory_iterator("/proc")) {
        std::string n = e.path().filename();
        if (n.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream f(e.path() / "cmdline");
        std::string arg0;
        std::getline(f, arg0, '\0');
        if (arg0 == d.root + "/bin/xfrresp") v.push_back(pid_t(std::stol(n)));
    }
    return v;
}

// What the initiator proposes: the transfer, management and
// transfer-and-management classes, the units they allow, three attribute
// groups, FTAM-1, -2, -3, -4 and NBS-9.
const uint8_t FUNITS[2] = {0x37, 0x00};
const uint8_t CTLIST[] = {15, 0, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0, 4, 0, 0, 13};

class FtamAssoc : public ::testing::Test {
  protected:
    void SetUp() override {
        a.conf = b.conf = "SECTION MANAGEMENT\n\tMEMORY_POOL_SIZE 10240\n";
        a.start("fa", "SesFa");
        if (HasFatalFailure()) return;
        b.start("fb", "SesFb");
        if (HasFatalFailure()) return;
        fs::create_directories(b.root + "/bin");
        fs::create_directories(b.dir + "/dev");
        std::ofstream(b.dir + "/dev/console");
        log.start(b.dir);
        struct stat mbx {};
        ASSERT_EQ(stat((b.root + "/mbx").c_str(), &mbx), 0);
        u = std::make_unique<Account>(mbx.st_gid, "fasc");
        ASSERT_TRUE(u->made) << "useradd/chpasswd";
        // The installation as a host has it: its root reachable by every
        // user, the installation's group making mailboxes.
        for (const std::string& d : {b.dir, b.root})
            fs::permissions(d, fs::perms(0755));
        fs::permissions(b.root + "/mbx", fs::perms(0770));
        fs::create_symlink(XFRRESP_PATH, b.root + "/bin/xfrresp");
        a0 = a.counts();
        b0 = b.counts();
        r.start(b, {"-s", "263"});
        ASSERT_TRUE(log.await("starting daemon on network TCP-IP")) << log.texts();
        for (int i = 0; i < 200 && links(b).size() < LISTENING * 13u; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The responder daemon stopped; nothing of the associations left.
    void TearDown() override {
        if (r.alive()) {
            kill(r.pid, SIGTERM);
            EXPECT_TRUE(r.ended());
        }
        std::vector<pid_t> left = responders(b);
        for (int i = 0; i < 100 && !left.empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            left = responders(b);
        }
        EXPECT_TRUE(left.empty()) << "responder process left";
        EXPECT_EQ(slotfiles(b), "");
        EXPECT_EQ(links(b), "");
        EXPECT_EQ(settled(a, a0), a0);
        EXPECT_EQ(settled(b, b0), b0);
    }
    // The initiator attached to daemon a, calling the responder daemon's
    // SAP on b; body runs after the attachment, then the initiator detaches
    // and says what it still holds.
    std::string initiator(const std::function<void()>& body) {
        return ftitest::initiator(a.root, a.dir, counted("ftam") + called(b), psap, body);
    }
    // F-INITIALIZE as the account, with a password, waited for; what the
    // initiator's record holds after the confirmation.
    static int initialize(const std::string& user, const std::string& password) {
        static ftipass pw{};
        pw.type = 0;
        pw.len = uint8_t(password.size());
        std::memcpy(pw.octets, password.data(), password.size());
        xfinirq(CID, ftmsap, nullptr, nullptr, psap, 0x70, FUNITS, 0xE0, CTLIST, user.c_str(),
                nullptr, &pw, 5, 0, 0);
        int w = fti_orwait(CID, FINICF, FINICN, 1);
        std::string types;
        for (int t = 1; t < 40; ++t)
            if (CID->acctab[t]) types += std::to_string(t) + ",";
        std::printf("%x %d %d class=%x fu=%02x%02x atg=%x window=%d types=%s ", w, fti_errno,
                    ftistat, CID->sclass, CID->funits[0], CID->funits[1], CID->atg, CID->ckwin,
                    types.c_str());
        return w;
    }
    static inline uint8_t psap[64];
    Daemon a, b;
    LogBox log;
    Respd r;
    std::unique_ptr<Account> u;
    std::string a0, b0;
};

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

} // namespace

namespace {

// The remote system of the database from the called presentation address:
// four counted strings, selectors and the network address.
RemoteSystemRecord peerrecord(const uint8_t* psap) {
    RemoteSystemRecord r{};
    std::strcpy(r.sysname, "peer");
    const uint8_t* p = psap;
    struct F {
        int32_t* len;
        uint8_t* v;
    } f[] = {
        {&r.psellen, r.psel}, {&r.ssellen, r.ssel}, {&r.tsellen, r.tsel}, {&r.naddlen, r.nadd}};
    for (F& x : f) {
        *x.len = *p;
        std::memcpy(x.v, p + 1, *p);
        p += 1 + *p;
    }
    r.subnet = 2;
    r.state = 1;
    return r;
}

} // namespace

// The main job: a file put to the responder as FTAM-3 and got back under
// another name through the file services, octet for octet.
TEST_F(FtamAssoc, FilePutAndGotBack) {
    std::string user = u->name, pass = u->password, home = "/home/" + u->name;
    std::string src = b.dir + "/src.bin", back = b.dir + "/back.bin";
    std::string data(1 << 20, '\0');
    for (size_t k = 0; k < data.size(); ++k)
        data[k] = char((k * 131 + k / 977) & 0xff);
    std::ofstream(src, std::ios::binary) << data;
    // The responder keeps its dockets as the logged-in account.
    fs::create_directories(b.root + "/ftam/doc");
    fs::permissions(b.root + "/ftam/doc", fs::perms(01777));
    fs::permissions(b.root + "/ftam", fs::perms(0755));
    std::string out = initiator([&] {
        fs::create_directories(RDBDIR);
        fs::create_directories(DOCKDIR);
        RemoteSystemRecord rs = peerrecord(psap);
        esr e{};
        if (fti_rdbput(&rs, 0, &e) != 0) return (void)std::printf("rdbput %d ", e.status);
        int aid = 1, rec = 0;
        static genparms g;
        g = genparms{};
        std::strcpy(g.c.host, "peer");
        std::snprintf(g.c.ident, sizeof g.c.ident, "%s", user.c_str());
        g.c.pass.len = uint8_t(pass.size());
        std::memcpy(g.c.pass.value, pass.data(), pass.size());
        if (fti_connect(&aid, &g, &rec, 0, &e) != 0)
            return (void)std::printf("connect %d %d ", e.status, e.detail);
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
