// Files of each document type put to the responder and got back through
// the file services on the two installations, each transfer small enough
// that a burst holds one file-contents element, or one record with its
// node descriptor: every element then travels alone in its PDV.
#include "tests/fti/ftamtwod.h"

using namespace ftamtwod;
using FtamDoctype = Installations;

namespace {

struct Kind {
    int doctype;
    std::string text;
    std::string back; // what the get writes locally
};

// The transfer parameters of a put (access 32) or a get (access 0).
genparms& transfer(int doctype, int access, const std::string& local, const std::string& remote) {
    static genparms g;
    g = genparms{};
    g.t.doctype = doctype;
    g.t.access = access;
    std::snprintf(g.t.local, sizeof g.t.local, "%s", local.c_str());
    std::snprintf(g.t.remote, sizeof g.t.remote, "%s", remote.c_str());
    return g;
}

} // namespace

TEST_F(FtamDoctype, PutAndGotBackAlone) {
    std::string user = u->name, pass = u->password, home = "/home/" + u->name;
    std::string big;
    for (int k = 1; k <= 40; ++k)
        big += "line " + std::to_string(k) + " of forty\n";
    const Kind kinds[] = {
        {1, "one line\n", "one line\n"},
        {1, big, big},
        {2, "record one\nrecord two\n", "record one\nrecord two\n"},
        {2, big, big},
        {3, std::string("\x00\x01\xfe\xff tail", 9), std::string("\x00\x01\xfe\xff tail", 9)},
        {3, std::string(1, 'x'), std::string(1, 'x')},
    };
    openDockets(b);
    std::string out = initiator([&] {
        int aid = 1, rec = 0;
        if (connectPeer(&aid, user, pass, &rec, psap) != 0) return;
        esr e{};
        int n = 0;
        for (const Kind& k : kinds) {
            std::string src = b.dir + "/src" + std::to_string(n);
            std::string remote = home + "/put" + std::to_string(n);
            std::ofstream(src, std::ios::binary) << k.text;
            int put = fti_put(&aid, &transfer(k.doctype, 32, src, remote), 0, &e);
            std::printf("%d put %d %d/%d ", n, put, e.status, e.detail);
            int get = fti_get(&aid, &transfer(k.doctype, 0, src + ".back", remote), 0, &e);
            std::printf("get %d %d/%d; ", get, e.status, e.detail);
            ++n;
        }
        fti_disconnect(&aid, &e);
    });
    EXPECT_EQ(out, "0 put 0 0/0 get 0 0/0; 1 put 0 0/0 get 0 0/0; 2 put 0 0/0 get 0 0/0; "
                   "3 put 0 0/0 get 0 0/0; 4 put 0 0/0 get 0 0/0; 5 put 0 0/0 get 0 0/0; "
                   "| fds +0 buffers 0")
        << log.texts();
    for (size_t n = 0; n < std::size(kinds); ++n) {
        EXPECT_TRUE(ftitest::slurp(home + "/put" + std::to_string(n)) == kinds[n].text) << n;
        EXPECT_TRUE(ftitest::slurp(b.dir + "/src" + std::to_string(n) + ".back") == kinds[n].back)
            << n;
    }
}

// INTAP-1 as the file services carry it: a local file of records behind
// their 3-octet lengths (no maximum set) is stored by the responder in the
// same form and got back equal; a plain text file, which is no such file,
// ends inside what would be its first record and fails locally (31,
// "Invalid Data Element size"), never reported as put.
TEST_F(FtamDoctype, Intap1RecordsPutAndGotBack) {
    std::string user = u->name, pass = u->password, home = "/home/" + u->name;
    auto record = [](const std::string& r) {
        return std::string{char(r.size() >> 16), char(r.size() >> 8), char(r.size())} + r;
    };
    const std::string records =
        record("first record") + record("") + record(std::string(3000, 'r')) + record("last");
    struct Case {
        std::string name, local;
    };
    const Case cases[] = {{"records", records}, {"text", "a line of text\nand another\n"}};
    openDockets(b);
    std::string out = initiator([&] {
        int aid = 1, rec = 0;
        if (connectPeer(&aid, user, pass, &rec, psap) != 0) return;
        esr e{};
        for (const Case& k : cases) {
            std::string src = b.dir + "/" + k.name, remote = home + "/" + k.name;
            std::ofstream(src, std::ios::binary) << k.local;
            int put = fti_put(&aid, &transfer(DT_INTAP1, 32, src, remote), 0, &e);
            std::printf("%s %d %d/%d/%u ", k.name.c_str(), put, e.status, e.detail, e.type);
            if (put != 0) continue;
            int get = fti_get(&aid, &transfer(DT_INTAP1, 0, src + ".back", remote), 0, &e);
            std::printf("get %d %d/%d; ", get, e.status, e.detail);
        }
        fti_disconnect(&aid, &e);
    });
    EXPECT_EQ(out, "records 0 0/0/0 get 0 0/0; text -1 31/13/1 | fds +0 buffers 0") << log.texts();
    EXPECT_TRUE(ftitest::slurp(home + "/records") == records);
    EXPECT_TRUE(ftitest::slurp(b.dir + "/records.back") == records);
}

// FTAM-2 files of many one-character records, put, and got back from a
// file the responder's filesystem holds already, every octet compared. A
// sender packs records into units of up to 64 KiB, each record a node
// descriptor and a contents element of its own.
// A unit of 2 048 records or more names more than 4 096 pool blocks in its
// P-DATA: the stack daemon once dropped such a message, the put reported
// done with an empty file, the get waiting for ever.
TEST_F(FtamDoctype, ManySmallRecordsPutAndGot) {
    std::string user = u->name, pass = u->password, home = "/home/" + u->name;
    const int counts[] = {2047, 2048, 5000, 60000};
    std::vector<std::string> texts;
    for (int n : counts) {
        std::string t;
        for (int k = 0; k < n; ++k)
            t += char('a' + k % 26), t += '\n';
        texts.push_back(t);
    }
    openDockets(b);
    for (size_t i = 0; i < texts.size(); ++i) {
        std::ofstream(b.dir + "/src" + std::to_string(i), std::ios::binary) << texts[i];
        std::ofstream(home + "/held" + std::to_string(i), std::ios::binary) << texts[i];
        fs::permissions(home + "/held" + std::to_string(i), fs::perms(0644));
    }
    std::string out = initiator([&] {
        int aid = 1, rec = 0;
        if (connectPeer(&aid, user, pass, &rec, psap) != 0) return;
        esr e{};
        for (size_t i = 0; i < texts.size(); ++i) {
            std::string n = std::to_string(i);
            int put = fti_put(&aid, &transfer(2, 32, b.dir + "/src" + n, home + "/put" + n), 0, &e);
            std::printf("%s put %d %d/%d ", n.c_str(), put, e.status, e.detail);
            int get = fti_get(&aid, &transfer(2, 0, b.dir + "/got" + n, home + "/held" + n), 0, &e);
            std::printf("get %d %d/%d; ", get, e.status, e.detail);
        }
        fti_disconnect(&aid, &e);
    });
    EXPECT_EQ(out, "0 put 0 0/0 get 0 0/0; 1 put 0 0/0 get 0 0/0; 2 put 0 0/0 get 0 0/0; "
                   "3 put 0 0/0 get 0 0/0; | fds +0 buffers 0")
        << log.texts();
    for (size_t i = 0; i < texts.size(); ++i) {
        std::string n = std::to_string(i);
        std::string put = ftitest::slurp(home + "/put" + n),
                    got = ftitest::slurp(b.dir + "/got" + n);
        EXPECT_TRUE(put == texts[i])
            << counts[i] << " records put: " << put.size() << " octets of " << texts[i].size();
        EXPECT_TRUE(got == texts[i])
            << counts[i] << " records got: " << got.size() << " octets of " << texts[i].size();
    }
}
