// Remote file management, record reading, directory listings and moves
// through the file services of the initiator library, on two real stack
// daemons with the installation's responder logged in as a throwaway
// account. What the calls report is checked against the account's home
// directory, where the responder keeps the files. Every case ends with
// both daemons' counts, the initiator's buffers and descriptors, and no
// responder process, link mailbox or slot file left.
#include "fti/ftimgt.h"
#include "ftc/ftcshf.h"
#include "fti/ftiloop.h"
#include "fti/ftiutil.h"
#include "tests/fti/ftamtwod.h"

#include <pwd.h>
#include <unistd.h>

using namespace ftamtwod;
using FtamMgmt = Installations;

namespace {

mgtparms& block(const std::string& remote) {
    static mgtparms g;
    g = mgtparms{};
    std::snprintf(g.m.remote, sizeof g.m.remote, "%s", remote.c_str());
    return g;
}

mgtparms& createblock(const std::string& remote) {
    static mgtparms g;
    g = mgtparms{};
    std::snprintf(g.k.remote, sizeof g.k.remote, "%s", remote.c_str());
    return g;
}

// The outcome of a call: its result, status and detail, and whether the
// association is still there.
std::string said(int r, const esr& e) {
    return std::to_string(r) + "/" + std::to_string(e.status) + "/" + std::to_string(e.detail) +
           "/" + std::to_string(ftistat);
}

bool there(const std::string& p) {
    return access(p.c_str(), F_OK) == 0;
}

} // namespace

// Create, read attributes, rename and delete, each seen in the home
// directory; the failures each with their status, the association staying.
TEST_F(FtamMgmt, CreateRattRenameDelete) {
    std::string user = u->name, pass = u->password, home = "/home/" + u->name;
    openDockets(b);
    std::string out = initiator([&] {
        int aid = 1, rec = 0;
        if (connectPeer(&aid, user, pass, &rec, psap) != 0) return;
        esr e{};
        int r = fti_create(&aid, &createblock("made.bin"), 0, &e);
        std::printf("create %s %d; ", said(r, e).c_str(), there(home + "/made.bin"));
        mgtparms& g = block("made.bin");
        std::memcpy(g.m.anames, "\xff\xfe\x00", 3);
        static ras a;
        std::memset(&a, 0x5a, sizeof a);
        r = fti_ratt(&aid, &g, 0, &a, &e);
        char line[DATTRLG];
        fti_dattr2(0, &a, line);
        std::printf("ratt %s %d %02x%02x %llu %s [%d %d] ", said(r, e).c_str(), a.doctype,
                    a.perm[0], a.perm[1], static_cast<unsigned long long>(a.size), a.name,
                    a.dates[1][0] > 2, a.ids[0][0] > 1);
        std::printf("%s", line);
        mgtparms& n = block("made.bin");
        std::strcpy(n.m.newname, "ren.bin");
        r = fti_rename(&aid, &n, 0, &e);
        std::printf("rename %s %d %d; ", said(r, e).c_str(), there(home + "/made.bin"),
                    there(home + "/ren.bin"));
        r = fti_delete(&aid, &block("ren.bin"), 0, &e);
        std::printf("delete %s %d; ", said(r, e).c_str(), there(home + "/ren.bin"));
        struct {
            const char* what;
            std::function<int()> call;
        } bad[] = {{"rename to nothing", [&] { return fti_rename(&aid, &block("x"), 0, &e); }},
                   {"no remote name", [&] { return fti_delete(&aid, &block(""), 0, &e); }},
                   {"delete none", [&] { return fti_delete(&aid, &block("nosuch"), 0, &e); }},
                   {"ratt none", [&] { return fti_ratt(&aid, &block("nosuch"), 0, &a, &e); }},
                   {"no record", [&] { return fti_ratt(&aid, &block("nosuch"), 0, nullptr, &e); }},
                   {"rename none",
                    [&] {
                        mgtparms& x = block("nosuch");
                        std::strcpy(x.m.newname, "other");
                        return fti_rename(&aid, &x, 0, &e);
                    }},
                   {"create over", [&] {
                        fti_create(&aid, &createblock("twice"), 0, &e);
                        return fti_create(&aid, &createblock("twice"), 0, &e);
                    }}};
        for (auto& c : bad)
            std::printf("%s %s; ", c.what, said(c.call(), e).c_str());
        fti_disconnect(&aid, &e);
    });
    EXPECT_EQ(out, "create 0/0/0/1 1; "
                   "ratt 0/0/0/1 3 bf00 0 made.bin [1 1] "
                   " F3 r-pxetcd  4     0 n        0  made.bin\n"
                   "rename 0/0/0/1 0 1; delete 0/0/0/1 0; "
                   "rename to nothing -1/8/0/1; no remote name -1/8/0/1; "
                   "delete none -1/35/3004/1; ratt none -1/38/3004/1; no record -1/3/0/1; "
                   "rename none -1/37/3004/1; create over -1/36/3005/1; "
                   "| fds +0 buffers 0")
        << log.texts();
}
