// A get with checkpoints through the file services on the two
// installations: recovery negotiated and asked for, so the responder
// synchronizes every few elements and ends the data with F-DATA-END
// behind its last checkpoint. The get completes octet for octet and
// leaves no docket on either side.
#include "tests/fti/ftamtwod.h"

#include <algorithm>
#include <pwd.h>

using namespace ftamtwod;
using FtamCkpt = Installations;

TEST_F(FtamCkpt, GetWithCheckpointsCompletes) {
    std::string user = u->name, pass = u->password, home = "/home/" + u->name;
    std::string data(24 << 20, '\0');
    for (size_t k = 0; k < data.size(); ++k)
        data[k] = char((k * 131 + k / 977 + (k >> 16)) & 0xff);
    std::string src = home + "/big.bin", local = b.dir + "/got.bin";
    std::ofstream(src, std::ios::binary) << data;
    passwd* pw = getpwnam(user.c_str());
    ASSERT_NE(pw, nullptr);
    ASSERT_EQ(chown(src.c_str(), pw->pw_uid, pw->pw_gid), 0);
    openDockets(b);
    std::string out = initiator([&] {
        int aid = 1, rec = 0;
        if (connectPeer(&aid, user, pass, &rec, psap) != 0) return;
        std::printf("rec %d; ", rec);
        static genparms g;
        esr e{};
        g = genparms{};
        g.t.doctype = 3;
        g.t.restart = 1;
        std::snprintf(g.t.remote, sizeof g.t.remote, "big.bin");
        std::snprintf(g.t.local, sizeof g.t.local, "%s", local.c_str());
        int r = fti_get(&aid, &g, 0, &e);
        std::printf("get %d %d/%d %lld dock %d; ", r, e.status, e.detail,
                    static_cast<long long>(g.t.octets), dockets(DOCKDIR));
        fti_disconnect(&aid, &e);
    });
    std::string n = std::to_string(data.size());
    EXPECT_EQ(out, "rec 1; get 0 0/0 " + n + " dock 0; | fds +0 buffers 0") << log.texts();
    EXPECT_TRUE(ftitest::slurp(local) == data);
    EXPECT_EQ(dockets(b.root + "/ftam/doc"), 0);
}
