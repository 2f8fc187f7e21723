// Management of local files: creation with each override, deletion and
// renaming with their shadow files, access tests and file types, the
// attribute records, directory listings, the error mapping, and files that
// another account may not read or write.
#include "ftr/ftrhnd.h"
#include "tests/ftr/ftrfix.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <pwd.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace ftrtest;

namespace {

shfrec shadow(int32_t doctype, uint8_t perm0) {
    shfrec r{};
    r.doctype = doctype;
    r.perm[0] = perm0;
    return r;
}

shfrec shadowat(const std::string& path) {
    shfrec r{};
    EXPECT_EQ(shfget(path.c_str(), &r), 0) << path;
    return r;
}

// A throwaway account, removed also when the test fails.
std::string name(const std::string& u) {
    return u + std::to_string(getpid());
}

TEST_F(Fs, CreateWithEachOverride) {
    std::string f = at("c");
    shfrec mine = shadow(1, 0xff);
    EXPECT_EQ(ftr_lcreate(f.c_str(), &mine, 0, 0x80), 0);
    EXPECT_EQ(CRD->created, 1);
    EXPECT_TRUE(exists(f));
    EXPECT_EQ(shadowat(f).doctype, 1);

    struct Case {
        int override;
        int rc;
        int err;
        std::string left;   // the file's contents after
        int32_t shadowtype; // the shadow's document type after
        uint8_t created;
    } cases[] = {
        {0, -1, EEXIST, "data", 1, 0}, {1, 1, 0, "data", 1, 0},      {2, 1, 0, "", 1, 1},
        {3, 0, 0, "", 2, 1},           {7, -1, 40022, "data", 1, 0},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(shfput(f.c_str(), &mine), 0);
        spit(f, "data");
        CRD->created = 0;
        ftr_errno = 0;
        shfrec next = shadow(2, 0xff);
        EXPECT_EQ(ftr_lcreate(f.c_str(), &next, c.override, 0x80), c.rc) << c.override;
        EXPECT_EQ(ftr_errno, c.err) << c.override;
        EXPECT_EQ(slurp(f), c.left) << c.override;
        EXPECT_EQ(shadowat(f).doctype, c.shadowtype) << c.override;
        EXPECT_EQ(CRD->created, c.created) << c.override;
    }
    EXPECT_EQ(ftr_loc2FTAM(CRD, EEXIST, 0, 0), 3005);
}

// A shadow record in its file form, the one the initiator writes too:
// type, permitted actions, and the parameters' class, length and
// significance, every integer big-endian. A record made by the responder
// reads back the same, and so does one the initiator wrote.
TEST_F(Fs, ShadowRecordInItsFileForm) {
    const uint8_t want[SHFRECLG] = {0, 0, 0, 2, 0xc4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 25,
                                    0, 0, 0, 0, 0,    0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    shfrec r = shadow(2, 0xc4);
    dtparm p{};
    p.uclass = 25;
    p.maxlen = 512;
    p.sig = 1;
    std::memcpy(r.dtparm, &p, sizeof p);
    std::string f = at("s");
    ASSERT_EQ(ftr_shfput(f.c_str(), &r), 0);
    std::string raw = slurp(f + ".shf");
    ASSERT_EQ(raw.size(), size_t(SHFRECLG));
    EXPECT_EQ(std::memcmp(raw.data(), want, SHFRECLG), 0);
    spit(f + ".shf", std::string(reinterpret_cast<const char*>(want), SHFRECLG));
    shfrec back{};
    ASSERT_EQ(ftr_shfget(f.c_str(), &back), 0);
    dtparm q;
    std::memcpy(&q, back.dtparm, sizeof q);
    EXPECT_EQ(back.doctype, 2);
    EXPECT_EQ(back.perm[0], 0xc4);
    EXPECT_EQ(q.uclass, 25);
    EXPECT_EQ(q.maxlen, 512);
    EXPECT_EQ(q.sig, 1);
}

TEST_F(Fs, CreateRefusedByThePermittedActions) {
    std::string f = at("c");
    spit(f, "data");
    // Without delete-file the file cannot be replaced with new attributes;
    // without read it cannot be selected for reading.
    shfrec old = shadow(3, 0xbe);
    ASSERT_EQ(shfput(f.c_str(), &old), 0);
    shfrec next = shadow(1, 0xff);
    EXPECT_EQ(ftr_lcreate(f.c_str(), &next, 3, 0x80), -1);
    EXPECT_EQ(ftr_errno, EACCES);
    EXPECT_EQ(slurp(f), "data");
    EXPECT_EQ(shadowat(f).doctype, 3);
    old.perm[0] = 0x3f;
    ASSERT_EQ(shfput(f.c_str(), &old), 0);
    EXPECT_EQ(ftr_lcreate(f.c_str(), &next, 1, 0x80), -1);
    EXPECT_EQ(ftr_errno, EACCES);
    EXPECT_EQ(ftr_lcreate(f.c_str(), &next, 2, 0x80), -1);
    EXPECT_EQ(slurp(f), "data");

    // No shadow: the default permitted actions (0xbf) allow all but 0x40.
    std::string g = at("g");
    spit(g, "x");
    EXPECT_EQ(ftr_lcreate(g.c_str(), &next, 1, 0x80), 1);
    EXPECT_EQ(ftr_lcreate(g.c_str(), &next, 1, 0x40), -1);

    ASSERT_EQ(mkdir(at("d").c_str(), 0755), 0);
    EXPECT_EQ(ftr_lcreate(at("d").c_str(), &next, 1, 0x80), -1);
    EXPECT_EQ(ftr_errno, 40024);
    EXPECT_EQ(ftr_lcreate(at("nodir/x").c_str(), &next, 0, 0x80), -1);
    EXPECT_EQ(ftr_errno, ENOENT);
}

TEST_F(Fs, CreateRemovesTheFileWhenItsShadowCannotBeWritten) {
    // The shadow directory is missing: the new file goes again.
    setenv("FTISHFD", at("noshadows").c_str(), 1);
    shfrec next = shadow(1, 0xff);
    EXPECT_EQ(ftr_lcreate(at("c").c_str(), &next, 0, 0x80), -1);
    EXPECT_EQ(ftr_errno, ENOENT);
    EXPECT_FALSE(exists(at("c")));
    unsetenv("FTISHFD");
}

TEST_F(Fs, DeleteTakesTheShadowWithIt) {
    std::string f = at("d");
    shfrec s = shadow(1, 0xff);
    ASSERT_EQ(ftr_lcreate(f.c_str(), &s, 0, 0), 0);
    ASSERT_TRUE(exists(f + ".shf"));
    EXPECT_EQ(ftr_ldelete(f.c_str()), 0);
    EXPECT_FALSE(exists(f));
    EXPECT_FALSE(exists(f + ".shf"));
    spit(f, "no shadow");
    EXPECT_EQ(ftr_ldelete(f.c_str()), 0);
    EXPECT_FALSE(exists(f));
    EXPECT_EQ(ftr_ldelete(f.c_str()), -1);
    EXPECT_EQ(ftr_errno, ENOENT);
    EXPECT_EQ(ftr_loc2FTAM(CRD, ftr_errno, 0, 0), 3004);
}

TEST_F(Fs, RenameMovesTheShadowAndNeverOverwrites) {
    std::string a = at("a"), b = at("b"), c = at("c");
    shfrec s = shadow(2, 0xff);
    ASSERT_EQ(ftr_lcreate(a.c_str(), &s, 0, 0), 0);
    spit(a, "contents");
    EXPECT_EQ(ftr_lcatt(a.c_str(), b.c_str()), 0);
    EXPECT_FALSE(exists(a));
    EXPECT_FALSE(exists(a + ".shf"));
    EXPECT_EQ(slurp(b), "contents");
    EXPECT_EQ(shadowat(b).doctype, 2);

    spit(c, "other");
    EXPECT_EQ(ftr_lcatt(b.c_str(), c.c_str()), -1);
    EXPECT_EQ(ftr_errno, EEXIST);
    EXPECT_EQ(slurp(b), "contents");
    EXPECT_EQ(slurp(c), "other");
    EXPECT_TRUE(exists(b + ".shf"));
    EXPECT_FALSE(exists(c + ".shf"));

    // Without a shadow the file alone moves.
    EXPECT_EQ(ftr_lcatt(c.c_str(), a.c_str()), 0);
    EXPECT_EQ(slurp(a), "other");
    EXPECT_EQ(ftr_lcatt(at("none").c_str(), at("x").c_str()), -1);
    EXPECT_EQ(ftr_errno, ENOENT);
    EXPECT_FALSE(exists(at("x")));
}

TEST_F(Fs, FileTypes) {
    spit(at("f"), "");
    ASSERT_EQ(mkdir(at("d").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo(at("p").c_str(), 0600), 0);
    EXPECT_EQ(ftr_ltype(at("f").c_str()), 0);
    EXPECT_EQ(ftr_ltype(at("d").c_str()), 1);
    EXPECT_EQ(ftr_ltype(at("p").c_str()), int(S_IFIFO));
    EXPECT_EQ(ftr_ltype(at("none").c_str()), -1);
    EXPECT_EQ(ftr_errno, ENOENT);
}

std::string digits(time_t t) {
    struct tm tm;
    localtime_r(&t, &tm);
    char d[32];
    strftime(d, sizeof d, "%Y%m%d%H%M%S", &tm);
    return d;
}

std::string bytes(const uint8_t* r) {
    return std::string(reinterpret_cast<const char*>(r), size_t(r[0]) + 1);
}

TEST_F(Fs, AttributesOfAFile) {
    std::string f = at("a");
    spit(f, std::string(300, 'x'));
    struct stat st;
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    const uint8_t all[3] = {0xff, 0xff, 0x80};
    shfrec s = shadow(2, 0xff);
    Grp_Status.index = 2;
    EXPECT_EQ(ftr_lratt(CRD, f.c_str(), all, &s), 0);
    // Root may read and write: delete, read and the FTAM-2 write actions.
    EXPECT_EQ(bytes(rcatt[2]), std::string("\x14"
                                           "\x04\x02\x00\x00\x02"
                                           "\x02\x02\x00"
                                           "\x03\x02\xff\x00"
                                           "\x03\x02\x01\x2c"
                                           "\x03\x02\x01\x2c",
                                           21));
    std::string d = std::string("\x32\x01\x00", 3);
    for (time_t t : {st.st_mtime, st.st_atime, st.st_ctime})
        d += "\x0f\x02" + digits(t);
    EXPECT_EQ(bytes(rdatt), d);
    EXPECT_EQ(bytes(riatt), std::string("\x0c\x05\x02root\x01\x00\x01\x00\x01\x00", 13));
    EXPECT_EQ(bytes(statt), std::string("\x02\x01\x00", 3));
    EXPECT_EQ(bytes(acctl), std::string("\x02\x01\x00", 3));
    EXPECT_EQ(bytes(lqatt), std::string("\x02\x01\x00", 3));

    // Nothing asked, nothing given; the shadow's actions mask the file's.
    const uint8_t few[3] = {0x40, 0x00, 0x00};
    s = shadow(3, 0x85);
    Grp_Status.index = 0;
    EXPECT_EQ(ftr_lratt(CRD, f.c_str(), few, &s), 0);
    EXPECT_EQ(bytes(rcatt[0]), std::string("\x08\x00\x00\x03\x02\x85\x00\x00\x00", 9));
    EXPECT_EQ(bytes(rdatt), std::string("\x04\x00\x00\x00\x00", 5));
    EXPECT_EQ(bytes(riatt), std::string("\x04\x00\x00\x00\x00", 5));
    EXPECT_EQ(bytes(statt), std::string("\x00", 1));

    // Sizes in as few octets as they need; no document type.
    spit(f, std::string(70000, 'y'));
    s = shadow(0, 0xff);
    const uint8_t sizes[3] = {0x20, 0x06, 0x00};
    EXPECT_EQ(ftr_lratt(CRD, f.c_str(), sizes, &s), 0);
    EXPECT_EQ(bytes(rcatt[0]),
              std::string("\x0e\x01\x00\x00\x00\x04\x02\x01\x11\x70\x04\x02\x01\x11\x70", 15));
}

TEST_F(Fs, AttributesOfAMissingFile) {
    const uint8_t all[3] = {0xff, 0xff, 0x80};
    EXPECT_EQ(ftr_lratt(CRD, at("none").c_str(), all, &rdefshadow), -1);
    EXPECT_EQ(ftr_errno, ENOENT);
    EXPECT_EQ(bytes(rcatt[0]), std::string("\x10\x04\x02\x00\x00\x03\x02\x02\x00\x03\x02\x00\x00"
                                           "\x01\x00\x01\x00",
                                           17));
    EXPECT_EQ(bytes(rdatt), std::string("\x08\x01\x00\x01\x00\x01\x00\x01\x00", 9));
    EXPECT_EQ(bytes(riatt), std::string("\x08\x01\x00\x01\x00\x01\x00\x01\x00", 9));
}

TEST_F(Fs, LongOwnerNamesCutToTheirRecord) {
    ASSERT_EQ(geteuid(), 0u) << "needs root for a throwaway account";
    Account a(name("ftrlongowner"));
    ASSERT_NE(a.uid, 0u);
    std::string f = at("o");
    spit(f, "");
    ASSERT_EQ(chown(f.c_str(), a.uid, a.gid), 0);
    const uint8_t names[3] = {0x00, 0xf0, 0x00};
    EXPECT_EQ(ftr_lratt(CRD, f.c_str(), names, &rdefshadow), 0);
    EXPECT_EQ(riatt[0], 19);
    EXPECT_EQ(riatt[1], 12);
    EXPECT_EQ(riatt[2], 2);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(riatt + 3), 11), a.name.substr(0, 11));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(riatt + 14), 6),
              std::string("\x01\x00\x01\x00\x01\x00", 6));
}

// Every row of the table; system errors by their names.
TEST_F(Fs, LocalErrorsMappedOntoDiagnostics) {
    struct Row {
        int code, ident, type;
    } rows[] = {
        {EPERM, 11, 2},   {ENOENT, 3004, 2},       {EACCES, 3028, 2},
        {EBUSY, 3012, 1}, {EEXIST, 3005, 2},       {EXDEV, 4005, 2},
        {40006, 4005, 2}, {ENOTDIR, 3000, 2},      {EISDIR, 3000, 2},
        {ENFILE, 9, 1},   {EMFILE, 9, 1},          {EFBIG, 9, 1},
        {ENOSPC, 9, 1},   {ENAMETOOLONG, 3006, 2}, {40020, 3006, 2},
        {40024, 3006, 2}, {40001, 3001, 2},        {40004, 3001, 2},
        {40003, 8, 1},    {40005, 4002, 2},        {40007, 2000, 2},
        {40008, 2015, 2}, {40009, 2002, 2},        {40010, 2020, 2},
        {40011, 5014, 2}, {40012, 5036, 2},        {40025, 5036, 2},
        {40013, 5001, 2}, {40014, 1013, 2},        {40016, 5004, 2},
        {40018, 5004, 2}, {40019, 5031, 2},        {40026, 6000, 2},
        {40027, 6006, 2}, {40028, 6005, 2},        {40029, 6009, 2},
        {40030, 6016, 2}, {40031, 5, 2},           {40002, 1, 2},
        {40015, 1, 2},    {40017, 1, 2},           {40021, 1, 2},
        {40022, 1, 2},    {40023, 1, 2},           {EIO, 1, 2},
        {78, 1, 2},
    };
    for (const Row& r : rows) {
        Grp_Status.ent[3].dtype = 0;
        EXPECT_EQ(ftr_loc2FTAM(CRD, r.code, 0, 3), r.ident) << r.code;
        EXPECT_EQ(Grp_Status.ent[3].dtype, r.type) << r.code;
    }
    // An identifier kept as it is; permanent unless its type was set.
    Grp_Status.ent[0].dtype = 0;
    EXPECT_EQ(ftr_loc2FTAM(CRD, 3012, 1, 0), 3012);
    EXPECT_EQ(Grp_Status.ent[0].dtype, 2);
    Grp_Status.ent[0].dtype = 1;
    EXPECT_EQ(ftr_loc2FTAM(CRD, 5000, 1, 0), 5000);
    EXPECT_EQ(Grp_Status.ent[0].dtype, 1);
    EXPECT_EQ(ftr_loc2FTAM(CRD, EBUSY, 0, GRPENTS), 3012);
}

// What the reader gives of each entry of a directory, by kind.
struct Entry {
    std::map<int, std::string> el;
};

std::map<std::string, Entry> listing(int room, const uint8_t names[3], int* fulls = nullptr) {
    std::memcpy(CRD->rattn, names, 3);
    std::map<std::string, Entry> out;
    std::vector<uint8_t> buf(static_cast<size_t>(room));
    Entry cur;
    for (int i = 0; i < 10000; i++) {
        int end = 0, idx = -1;
        int n = f_readDirE(CRD, buf.data(), room, 0, &end, &idx);
        if (n == -2) break;
        if (n == -3) {
            if (fulls) ++*fulls;
            buf.resize(buf.size() * 4);
            room *= 4;
            continue;
        }
        EXPECT_GE(n, 0);
        if (n < 0) break;
        if (n > 0) cur.el[idx] = std::string(reinterpret_cast<char*>(buf.data()), size_t(n));
        if (end) {
            std::string nm = cur.el.count(0) ? cur.el[0].substr(3) : std::to_string(out.size());
            out[nm] = cur;
            cur = Entry{};
        }
    }
    return out;
}

TEST_F(Fs, DirectoryListedByKind) {
    std::string d = at("list");
    ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
    spit(d + "/text", "abc\n");
    shfrec s = shadow(1, 0xff);
    std::memcpy(s.dtparm, &defparmdoc[0], sizeof s.dtparm);
    ASSERT_EQ(ftr_shfput((d + "/text").c_str(), &s), 0);
    spit(d + "/plain", std::string(5000, 'z'));
    ASSERT_EQ(mkdir((d + "/sub").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo((d + "/pipe").c_str(), 0600), 0);
    ASSERT_EQ(symlink("plain", (d + "/link").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", (d + "/dangling").c_str()), 0);
    snprintf(rlocname, sizeof rlocname, "%s", d.c_str());
    ASSERT_TRUE(open("list", 9, 0, 0, 0));
    EXPECT_EQ(ftype, 4);

    const uint8_t names[3] = {0xe0, 0x04, 0x00};
    int fulls = 0;
    auto l = listing(4, names, &fulls);
    EXPECT_GT(fulls, 0);
    std::vector<std::string> got;
    for (auto& [n, e] : l)
        got.push_back(n);
    EXPECT_EQ(got,
              (std::vector<std::string>{".", "..", "link", "plain", "sub", "text", "text.shf"}));
    // The name element: two octets, the length, the name.
    EXPECT_EQ(l["text"].el[0], std::string("\x00\x00\x04text", 7));
    // Contents: type, actions and size, without the count octet.
    EXPECT_EQ(l["text"].el[1], std::string("\x04\x02\x00\x00\x01\x00\x03\x02\xbf\x00\x02\x02\x04"
                                           "\x00",
                                           14));
    EXPECT_EQ(l["plain"].el[1].substr(0, 6), std::string("\x04\x02\x00\x00\x03\x00", 6));
    EXPECT_EQ(l["plain"].el[1].substr(10), std::string("\x03\x02\x13\x88\x00", 5));
    EXPECT_EQ(l["sub"].el[1].substr(0, 10),
              std::string("\x04\x02\x00\x00\x09\x00\x03\x02\x80\x00", 10));
    EXPECT_EQ(l["link"].el[1], l["plain"].el[1]);
    // Document parameters for files only, in the machine's record form.
    auto wire = [](const dtparm& p) {
        return std::string(reinterpret_cast<const char*>(ftr_dtpwire(&p, 0)), 24);
    };
    ASSERT_EQ(l["text"].el[8].size(), 28u);
    EXPECT_EQ(l["text"].el[8].substr(4), wire(defparmdoc[0]));
    EXPECT_EQ(l["plain"].el[8].substr(4), wire(defparmdoc[2]));
    EXPECT_EQ(l["sub"].el.count(8), 0u);
    // Dates and identities not asked for, item by item; nothing for an
    // empty storage record and for the three unused positions.
    for (auto& [n, e] : l) {
        EXPECT_EQ(e.el[3], std::string(4, '\0')) << n;
        EXPECT_EQ(e.el[4], std::string(4, '\0')) << n;
        for (int i : {2, 5, 6, 7})
            EXPECT_EQ(e.el.count(i), 0u) << n << " " << i;
    }

    // The NBS-9 flavour of type 13.
    CRD->nbs9 = 1;
    ASSERT_TRUE(open("list", 13, 0, 0, 0));
    auto l13 = listing(256, names);
    EXPECT_EQ(uint8_t(l13["sub"].el[1][4]), 13);
}

TEST_F(Fs, DirectoryElementRestarted) {
    std::string d = at("r");
    ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
    spit(d + "/only", "x");
    snprintf(rlocname, sizeof rlocname, "%s", d.c_str());
    ASSERT_TRUE(open("r", 9, 0, 0, 0));
    const uint8_t names[3] = {0xe0, 0x00, 0x00};
    std::memcpy(CRD->rattn, names, 3);
    uint8_t buf[64];
    int end, idx;
    std::string first;
    // Up to the entry named "only": its name, then back one element and
    // again, then the whole entry again from its start.
    for (;;) {
        int n = f_readDirE(CRD, buf, 64, 0, &end, &idx);
        ASSERT_GE(n, 0);
        if (idx == 0 && std::string(reinterpret_cast<char*>(buf) + 3, size_t(n) - 3) == "only")
            break;
    }
    int n1 = f_readDirE(CRD, buf, 64, 0, &end, &idx);
    EXPECT_EQ(idx, 1);
    std::string contents(reinterpret_cast<char*>(buf), size_t(n1));
    EXPECT_EQ(f_readDirE(CRD, buf, 64, -1, &end, &idx), n1);
    EXPECT_EQ(idx, 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), size_t(n1)), contents);
    EXPECT_EQ(f_readDirE(CRD, buf, 64, 1, &end, &idx), 7);
    EXPECT_EQ(idx, 0);
    EXPECT_EQ(f_readDirE(CRD, buf, 2, 0, &end, &idx), -3);
    EXPECT_EQ(f_readDirE(CRD, buf, 64, 0, &end, &idx), n1);
    EXPECT_EQ(idx, 1);
}

// A file this account may not read or write, examined and opened as
// another account: refused with the mapped diagnostic.
TEST_F(Fs, AnotherAccountRefused) {
    ASSERT_EQ(geteuid(), 0u) << "needs root for a throwaway account";
    Account a(name("ftrno"));
    ASSERT_NE(a.uid, 0u);
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    std::string f = at("secret");
    spit(f, "private\n");
    ASSERT_EQ(chmod(f.c_str(), 0600), 0);
    std::string closed = at("closed");
    ASSERT_EQ(mkdir(closed.c_str(), 0700), 0);
    spit(closed + "/inside", "x");

    int rc = asuser(a, [&]() {
        int step = 1;
        uint8_t perm[2] = {0xff, 0};
        if (ftr_ltest(f.c_str(), 0x80, perm) != -1 || ftr_errno != EACCES) return step;
        step++;
        if (ftr_loc2FTAM(CRD, ftr_errno, 0, 0) != 3028 || Grp_Status.ent[0].dtype != 2) return step;
        step++;
        if (ftr_ltest(f.c_str(), 0x02, perm) != -1 || ftr_errno != EACCES) return step;
        step++;
        rdoctyp = 1;
        if (ftr_lopen(f.c_str(), 1, PM_READ, 0) != 0 || ftr_errno != EACCES) return step;
        step++;
        if (ftr_lopen(f.c_str(), 3, PM_REPLACE, 2) != 0 || ftr_errno != EACCES) return step;
        step++;
        if (CRD->created || CRD->truncated) return step;
        step++;
        const uint8_t names[3] = {0x40, 0x00, 0x00};
        if (ftr_lratt(CRD, f.c_str(), names, &rdefshadow) != 0 || rcatt[0][5] != 0x01) return step;
        step++;
        if (ftr_ltype((closed + "/inside").c_str()) != -1 || ftr_errno != EACCES) return step;
        step++;
        shfrec s{};
        s.doctype = 3;
        s.perm[0] = 0xff;
        if (ftr_lcreate(f.c_str(), &s, 2, 0x20) != -1 || ftr_errno != EACCES) return step;
        step++;
        if (ftr_ldelete(f.c_str()) != -1 || ftr_errno != EACCES) return step;
        return 0;
    });
    EXPECT_EQ(rc, 0) << "failed at step " << rc;
    EXPECT_EQ(slurp(f), "private\n");
}

} // namespace
