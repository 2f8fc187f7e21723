// A responder that lies during a get (tests/fti/exits/fti_liar.cpp): a
// damaged octet string, a length past its data value, a damaged FTAM PDU,
// data after the data end, the transfer end before any data, and a file
// that grows past the size its selection gave. The initiator reports every
// damaged transfer as failed at once, leaves nothing of it behind, writes
// only the local file it was asked for, and ends holding nothing.
#include "tests/fti/ftamtwod.h"

using namespace ftamtwod;
using FtamHostile = Installations;

namespace {

struct Lie {
    const char* name;   // the remote file's suffix picks the lie
    const char* result; // rc, type, status, detail, recoverable, octets, association
};

} // namespace

TEST_F(FtamHostile, LyingPdusDuringAGet) {
    fs::remove(b.root + "/bin/xfrresp");
    fs::create_symlink(XFRRESP_LIAR, b.root + "/bin/xfrresp");
    std::string user = u->name, pass = u->password, home = "/home/" + u->name;
    std::string data(20000, '\0');
    for (size_t k = 0; k < data.size(); ++k)
        data[k] = char(k * 13 + 5);
    const Lie lies[] = {
        {"x.ber", "-1 3 18 1010 0 0 down"},  {"x.len", "-1 3 18 1003 0 0 down"},
        {"x.pci", "-1 3 18 1010 0 0 down"},  {"x.after", "-1 3 18 1007 0 0 down"},
        {"x.tend", "-1 3 18 1007 0 0 down"}, {"x.grow", "0 0 0 0 0 85536 up"},
    };
    for (const Lie& l : lies) {
        std::ofstream(home + "/" + l.name, std::ios::binary) << data;
        (void)!std::system(("chown " + u->name + " '" + home + "/" + l.name + "'").c_str());
    }
    std::string land = b.dir + "/land";
    fs::create_directories(land);
    openDockets(b);
    for (const Lie& l : lies) {
        SCOPED_TRACE(l.name);
        std::string local = land + "/" + l.name;
        std::string out = initiator([&] {
            int aid = 1, rec = 0;
            if (connectPeer(&aid, user, pass, &rec, psap) != 0) return;
            static genparms g;
            g = genparms{};
            g.t.doctype = 3;
            std::snprintf(g.t.local, sizeof g.t.local, "%s", local.c_str());
            std::snprintf(g.t.remote, sizeof g.t.remote, "%s/%s", home.c_str(), l.name);
            esr e{};
            int rc = fti_getid(&aid, &g.t.trfno, &e);
            if (rc == 0) rc = fti_get(&aid, &g, 0, &e);
            std::printf("%d %u %u %d %u %lld %s ", rc, e.type, e.status, e.detail, e.recoverable,
                        static_cast<long long>(g.t.octets), ftistat == 1 ? "up" : "down");
            if (ftistat == 1) fti_disconnect(&aid, &e);
        });
        EXPECT_EQ(out, std::string(l.result) + " | fds +0 buffers 0") << log.texts();
    }
    EXPECT_TRUE(ftitest::slurp(land + "/x.grow") == ftitest::slurp(home + "/x.grow"));
    EXPECT_EQ(fs::file_size(land + "/x.grow"), data.size() + 65536);
    std::vector<std::string> left;
    for (auto& p : fs::recursive_directory_iterator(land))
        left.push_back(p.path().lexically_relative(land));
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"x.grow", "x.grow.shf"}));
}
