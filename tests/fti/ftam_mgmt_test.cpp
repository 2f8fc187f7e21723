// Remote file management, record reading, directory listings and moves
// through the file services of the initiator library, on two real stack
// daemons with the installation's responder logged in as a throwaway
// account. What the calls report is checked against the account's home
// directory, where the responder keeps the files. Every case ends with
// both daemons' counts, the initiator's buffers and descriptors, and no
// responder process, link mailbox or slot file left.
#include "fti/ftimgt.h"
#include "fti/ftirec.h"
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

genparms& transfer(const std::string& remote, const std::string& local, int doctype) {
    static genparms g;
    g = genparms{};
    g.t.doctype = doctype;
    std::snprintf(g.t.remote, sizeof g.t.remote, "%s", remote.c_str());
    std::snprintf(g.t.local, sizeof g.t.local, "%s", local.c_str());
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

// A file of the account's, as if the account had made it.
void ownfile(const std::string& path, const std::string& data, const std::string& user) {
    std::ofstream(path, std::ios::binary) << data;
    passwd* pw = getpwnam(user.c_str());
    ASSERT_NE(pw, nullptr);
    ASSERT_EQ(chown(path.c_str(), pw->pw_uid, pw->pw_gid), 0);
}

// An FTAM-2 file of the account's: its text and its shadow record.
void ftam2file(const std::string& path, const std::string& text, const std::string& user) {
    ownfile(path, text, user);
    shfrec s{};
    s.doctype = DT_FTAM2;
    std::memcpy(s.perm, defperact1, 2);
    // The parameters in the record's file form, as either side writes them.
    fti_docput(&defparmdoc[DT_FTAM2 - 1], s.dtparm);
    ASSERT_EQ(shfput(shfname(path.c_str()), &s), 0);
    passwd* pw = getpwnam(user.c_str());
    ASSERT_EQ(chown(shfname(path.c_str()), pw->pw_uid, pw->pw_gid), 0);
}

std::string lines30(int from, int to) {
    std::string s;
    for (int k = from; k <= to; ++k)
        s += "record " + std::to_string(k) + " of thirty\n";
    return s;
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

// A record range whose last record lies below the first reads nothing and
// succeeds; a file that is not FTAM-2 is not read by records, and a read
// needs a remote name. The association stays.
TEST_F(FtamMgmt, ReadRecordsNothingOrRefused) {
    std::string user = u->name, pass = u->password, home = "/home/" + u->name;
    ftam2file(home + "/thirty.txt", lines30(1, 30), user);
    ownfile(home + "/octets.bin", "0123456789", user);
    std::string dst = b.dir + "/part.txt";
    openDockets(b);
    std::string out = initiator([&] {
        int aid = 1, rec = 0;
        if (connectPeer(&aid, user, pass, &rec, psap) != 0) return;
        esr e{};
        struct {
            const char* remote;
            int first, last;
        } cases[] = {{"thirty.txt", 9, 3}, {"octets.bin", 1, 2}, {"", 1, 2}};
        for (auto& c : cases) {
            genparms& g = transfer(c.remote, dst + c.remote, 0);
            g.t.first = c.first;
            g.t.last = c.last;
            int r = fti_read(&aid, &g, 0, &e);
            std::printf("%s %s %lld; ", c.remote, said(r, e).c_str(),
                        static_cast<long long>(g.t.octets));
        }
        fti_disconnect(&aid, &e);
    });
    EXPECT_EQ(out, "thirty.txt 0/0/0/1 0; octets.bin -1/40/0/1 0;  -1/8/0/1 0; "
                   "| fds +0 buffers 0")
        << log.texts();
    EXPECT_EQ(ftitest::slurp(dst + "thirty.txt"), "");
    EXPECT_FALSE(there(dst + "octets.bin")) << "no local file for a refused read";
    for (auto& f : fs::directory_iterator(a.root + "/ftam/doc"))
        EXPECT_NE(f.path().extension(), ".dock") << "docket left: " << f.path();
}

// Records 5 to 24 of an FTAM-2 file of 30 records, into a local file and
// to the standard output; a read to the end from record 28 stops at the
// end of the file without an error; first 0 begins at record 1; a range
// ending before it begins reads nothing. The count is of the records'
// octets as they travel, without the line ends written locally.
TEST_F(FtamMgmt, ReadRecordRanges) {
    std::string user = u->name, pass = u->password, home = "/home/" + u->name;
    std::string dst = b.dir + "/part.txt";
    ftam2file(home + "/thirty.txt", lines30(1, 30), user);
    openDockets(b);
    std::string out = initiator([&] {
        int aid = 1, rec = 0;
        if (connectPeer(&aid, user, pass, &rec, psap) != 0) return;
        esr e{};
        struct {
            int first, last;
            std::string local;
        } cases[] = {
            {5, 24, dst}, {28, -1, dst + ".end"}, {0, 2, dst + ".one"}, {9, 3, dst + ".none"}};
        for (auto& c : cases) {
            genparms& g = transfer("thirty.txt", c.local, 0);
            g.t.first = c.first;
            g.t.last = c.last;
            int r = fti_read(&aid, &g, 0, &e);
            std::printf("read %d..%d %s %lld; ", c.first, c.last, said(r, e).c_str(),
                        static_cast<long long>(g.t.octets));
        }
        std::fflush(stdout);
        genparms& g = transfer("thirty.txt", "", 0);
        g.t.first = 30;
        g.t.last = 30;
        int r = fti_read(&aid, &g, 0, &e);
        std::fflush(stdout);
        std::printf("stdout %s; ", said(r, e).c_str());
        fti_disconnect(&aid, &e);
    });
    EXPECT_EQ(out, "read 5..24 0/0/0/1 375; read 28..-1 0/0/0/1 57; "
                   "read 0..2 0/0/0/1 36; read 9..3 0/0/0/1 0; "
                   "record 30 of thirty\nstdout 0/0/0/1; | fds +0 buffers 0")
        << log.texts();
    EXPECT_EQ(ftitest::slurp(dst), lines30(5, 24));
    EXPECT_EQ(ftitest::slurp(dst + ".end"), lines30(28, 30));
    EXPECT_EQ(ftitest::slurp(dst + ".one"), lines30(1, 2));
    EXPECT_TRUE(there(dst + ".shf")) << "a shadow record for the new local file";
}

// A directory of the account's listed in the short and the long form,
// into a file and to the standard output: one line per entry ("." and ".."
// are entries of the responder's listing), each ending in the entry's
// name, its size in the short form's column, its creator in the long one.
TEST_F(FtamMgmt, DirectoryListings) {
    std::string user = u->name, pass = u->password, home = "/home/" + u->name;
    fs::create_directories(home + "/lst");
    std::vector<std::pair<std::string, size_t>> files = {
        {"alpha.bin", 1}, {"beta.txt", 4096}, {"gamma.dat", 70000}, {".", 0}, {"..", 0}};
    for (auto& [n, size] : files)
        if (n[0] != '.') ownfile(home + "/lst/" + n, std::string(size, 'x'), user);
    std::string listing = b.dir + "/listing";
    openDockets(b);
    std::string out = initiator([&] {
        int aid = 1, rec = 0;
        if (connectPeer(&aid, user, pass, &rec, psap) != 0) return;
        esr e{};
        for (int form : {0, 1}) {
            genparms& g = transfer("lst", listing + std::to_string(form), 9);
            std::memcpy(g.t.dattr, form ? "\xff\xfe\x00" : "\xe0\x04\x00", 3);
            g.t.dform = uint8_t(form);
            std::printf("dir %d %s; ", form, said(fti_dir(&aid, &g, 0, &e), e).c_str());
        }
        genparms& g = transfer("lst", "", 9);
        std::memcpy(g.t.dattr, "\xe0\x04\x00", 3);
        g.t.dform = 3;
        std::printf("form 3 %s; ", said(fti_dir(&aid, &g, 0, &e), e).c_str());
        std::fflush(stdout);
        g = transfer("lst", "", 9);
        std::memcpy(g.t.dattr, "\xe0\x04\x00", 3);
        std::printf("<");
        std::fflush(stdout);
        int r = fti_dir(&aid, &g, 0, &e);
        std::fflush(stdout);
        std::printf("> stdout %s; ", said(r, e).c_str());
        fti_disconnect(&aid, &e);
    });
    std::string shortform = ftitest::slurp(listing + "0"), longform = ftitest::slurp(listing + "1");
    EXPECT_NE(out.find("dir 0 0/0/0/1; dir 1 0/0/0/1; form 3 -1/3/0/1; <"), std::string::npos)
        << out << log.texts();
    EXPECT_NE(out.find(">"), std::string::npos);
    std::string printed = out.substr(out.find('<') + 1, out.find('>') - out.find('<') - 1);
    EXPECT_EQ(printed, shortform);
    EXPECT_EQ(out.substr(out.find('>')), "> stdout 0/0/0/1; | fds +0 buffers 0");
    for (const std::string* l : {&shortform, &longform}) {
        std::istringstream in(*l);
        std::vector<std::string> lines;
        for (std::string s; std::getline(in, s);)
            lines.push_back(s);
        EXPECT_EQ(lines.size(), files.size()) << *l;
        for (auto& [n, size] : files) {
            auto hit = std::find_if(lines.begin(), lines.end(), [&](const std::string& s) {
                return s.size() > n.size() &&
                       s.compare(s.size() - n.size() - 1, n.size() + 1, " " + n) == 0;
            });
            ASSERT_NE(hit, lines.end()) << n << "\n" << *l;
            if (n[0] == '.') {
                EXPECT_EQ(hit->substr(0, 3), " N9") << *hit;
            } else if (l == &shortform) {
                char col[16];
                std::snprintf(col, sizeof col, " %8zu  ", size);
                EXPECT_NE(hit->find(col), std::string::npos) << *hit;
            } else {
                EXPECT_NE(hit->find(user.substr(0, 8)), std::string::npos) << *hit;
            }
        }
    }
}

// A move leaves no remote file and a local copy equal to the original;
// with the local disk full the transfer fails and the remote file stays,
// and so does it when the local file cannot be made.
TEST_F(FtamMgmt, MoveKeepsRemoteUntilLocalCopyIsSafe) {
    std::string user = u->name, pass = u->password, home = "/home/" + u->name;
    std::string data(300000, '\0');
    for (size_t k = 0; k < data.size(); ++k)
        data[k] = char((k * 7 + k / 251) & 0xff);
    ownfile(home + "/mv.bin", data, user);
    std::string local = b.dir + "/moved.bin";
    openDockets(b);
    std::string out = initiator([&] {
        int aid = 1, rec = 0;
        if (connectPeer(&aid, user, pass, &rec, psap) != 0) return;
        esr e{};
        struct {
            const char* what;
            std::string local;
        } cases[] = {{"full", "/dev/full"}, {"no dir", b.dir + "/nodir/x"}, {"moved", local}};
        for (auto& c : cases) {
            genparms& g = transfer("mv.bin", c.local, 3);
            fti_getid(&aid, &g.t.trfno, &e);
            int r = fti_move(&aid, &g, 0, &e);
            // A transient failure keeps the docket for a recovery.
            esr d{};
            int kept = fti_trf_del(g.t.trfno, &d) == 0;
            std::printf("%s %s %d %d; ", c.what, said(r, e).c_str(), there(home + "/mv.bin"), kept);
        }
        fti_disconnect(&aid, &e);
    });
    EXPECT_EQ(out, "full -1/32/28/1 1 1; no dir -1/12/2/1 1 0; moved 0/0/0/1 0 0; "
                   "| fds +0 buffers 0")
        << log.texts();
    EXPECT_TRUE(ftitest::slurp(local) == data);
    for (auto& f : fs::directory_iterator(a.root + "/ftam/doc"))
        EXPECT_NE(f.path().extension(), ".dock") << "docket left: " << f.path();
}

// The attribute values a peer sends are counted by octets it chooses: each
// copy into the attribute record stops at its field and at the value's
// slot, whatever the counts claim, and the octets past the record stay.
TEST(FtiSattr, PeerCountsCutToTheirFields) {
    struct {
        const char* what;
        int value; // 1 to 9
        std::vector<uint8_t> octets;
    } cases[] = {
        {"dates longer than their fields",
         4,
         {0xff, 2, '2', '0', '2', '6', 0xff, 2, '1', 0xff, 2, '2', 0xff, 2, '3'}},
        {"identities longer than theirs", 5, std::vector<uint8_t>(254, 200)},
        {"access control", 3, std::vector<uint8_t>(254, 250)},
        {"legal qualification", 7, std::vector<uint8_t>(254, 254)},
        {"a name without its header", 1, {1}},
        {"kernel attributes counting past the value", 2, {4, 0, 0, 0}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        scid s{};
        std::memset(tmpmem, 0x41, sizeof tmpmem);
        std::memcpy(tmpmem[c.value], c.octets.data(), c.octets.size());
        tmpmem[c.value][std::min<size_t>(c.octets.size(), TMPLG - 1)] = 0;
        s.attr[c.value - 1] = tmpmem[c.value];
        struct {
            ras r;
            uint8_t guard[64];
        } out;
        std::memset(&out, 0xa5, sizeof out);
        fti_sattr(&s, &out.r);
        for (uint8_t g : out.guard)
            ASSERT_EQ(g, 0xa5);
        for (auto& d : out.r.dates)
            EXPECT_LT(d[0], sizeof d);
        for (auto& i : out.r.ids)
            EXPECT_LT(i[0], sizeof i);
        EXPECT_LT(strnlen(reinterpret_cast<char*>(out.r.acctrl), sizeof out.r.acctrl),
                  sizeof out.r.acctrl);
        EXPECT_LT(strnlen(reinterpret_cast<char*>(out.r.legal), sizeof out.r.legal),
                  sizeof out.r.legal);
        EXPECT_LT(strnlen(out.r.name, sizeof out.r.name), sizeof out.r.name);
        char line[DATTRLG];
        EXPECT_LT(fti_dattr2(2, &out.r, line), int(DATTRLG));
    }
}
