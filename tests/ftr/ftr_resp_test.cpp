// The responder process between two real stack daemons: a launcher hands it
// a listening link the way the responder daemon does (slot file, inherited
// read mailbox, its lock let go), an ACSE user of the other daemon plays the
// initiator with F-INITIALIZE requests the FTAM codec builds. Logins with a
// throwaway account: accepted (identity, groups and home directory as the
// process shows them), refused for each reason with its diagnostic, refused
// by a customer's ftr_connect; each time the responder ends and leaves
// nothing behind in either daemon.
#include "tests/ftr/respfix.h"

namespace {

using namespace ftrresp;
using assoc::Prim;

TEST_F(Responder, LoginAcceptedRunsAsTheUserInItsHome) {
    EXPECT_EQ(login.hash().rfind("$y$", 0), 0u) << "a yescrypt hash";
    std::ofstream(b->dir + "/conf/ftr.init") << "# logging on\n  Log On\n# after\nDebug On\n";
    UserProc l;
    launch(l, XFRRESP_PATH);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(request(finirq(login.user.c_str(), login.password.c_str())));
    pid_t pid = responder(l);
    Prim c;
    ASSERT_TRUE(ua->expect(c, 0x1201)) << std::hex << c.h.evnt << "\n" << b->text();
    EXPECT_EQ(finirs(c), "action=0 diag=0");
    std::string u = std::to_string(login.uid), g = std::to_string(login.gid);
    EXPECT_EQ(status(pid, "Uid"), u + "\t" + u + "\t" + u + "\t" + u);
    EXPECT_EQ(status(pid, "Gid"), g + "\t" + g + "\t" + g + "\t" + g);
    std::string groups = " " + status(pid, "Groups");
    EXPECT_NE(groups.find(" " + std::to_string(login.igid)), std::string::npos) << groups;
    EXPECT_EQ(groups.find(" 0 "), std::string::npos) << groups;
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/cwd").string(), login.home);
    // F-TERMINATE in the release: the responder answers and ends.
    ASSERT_TRUE(ua->send(0x2205, std::string(1, char(255)),
                         {{assoc::bytes({0xA2, 0x00}), assoc::PDVWHOLE, assoc::FTAMCTX}}));
    Prim r;
    ASSERT_TRUE(ua->expect(r, 0x1806)) << std::hex << r.h.evnt << "\n" << b->text();
    EXPECT_EQ(l.hear(), "exit 0");
    // Logged from ftr.init on, and the password nowhere in the log.
    std::string log = slurp(b->dir + "/log/ftr" + std::to_string(pid) + ".log");
    EXPECT_NE(log.find("after"), std::string::npos) << log;
    EXPECT_EQ(log.find(login.password), std::string::npos);
    struct stat st {};
    ASSERT_EQ(stat((b->dir + "/log/ftr" + std::to_string(pid) + ".log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    settled();
}

// Each refusal: the diagnostic reaches the initiator, the responder ends.
struct refusal {
    const char* what;
    enum { PASSWORD, UNKNOWN, NOIDENT, LOCKED, EXIT } kind;
    int diag;
};
const refusal refusals[] = {
    {"wrong password", refusal::PASSWORD, 2020}, {"unknown user", refusal::UNKNOWN, 2000},
    {"no identity", refusal::NOIDENT, 2015},     {"ftr_connect refuses", refusal::EXIT, 2010},
    {"locked account", refusal::LOCKED, 2020}, // the last: the account stays locked
};

TEST_F(Responder, RefusalsByTable) {
    for (const refusal& r : refusals) {
        SCOPED_TRACE(r.what);
        if (r.kind == refusal::LOCKED) {
            ASSERT_TRUE(sh("usermod -L " + login.user));
        }
        UserProc l;
        launch(l, r.kind == refusal::EXIT ? XFRRESP_REFUSE : XFRRESP_PATH);
        if (HasFatalFailure()) return;
        std::string user = r.kind == refusal::UNKNOWN ? "xfrnobody" + login.user : login.user;
        std::string pw = r.kind == refusal::PASSWORD ? login.password + "x" : login.password;
        ASSERT_TRUE(
            request(finirq(r.kind == refusal::NOIDENT ? nullptr : user.c_str(), pw.c_str())));
        responder(l);
        Prim c;
        ASSERT_TRUE(ua->next(c)) << b->text();
        EXPECT_EQ(c.h.evnt, 0x1804) << std::hex << c.h.evnt;
        EXPECT_EQ(finirs(c), "action=2 diag=" + std::to_string(r.diag));
        EXPECT_EQ(l.hear(), "exit 0");
        settled();
    }
}

} // namespace
