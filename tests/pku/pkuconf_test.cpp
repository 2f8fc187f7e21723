#include "pku/pkuconf.h"

#include "tests/pku/pkufix.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

std::string hex(std::string s) {
    int n = int(s.size());
    s.resize(2 * s.size() + 1);
    ConvertToHex(s.data(), n);
    s.resize(size_t(n));
    return s;
}
std::string xhex(std::string s) {
    int n = int(s.size());
    s.resize(2 * s.size() + 1);
    ConvertToExtendedHex(s.data(), n);
    s.resize(size_t(n));
    return s;
}
std::string ascii(std::string s) {
    int n = int(s.size());
    s.push_back('\0');
    ConvertToAscii(s.data(), n);
    EXPECT_EQ(s[size_t(n)], '\0');
    s.resize(size_t(n));
    return s;
}

} // namespace

TEST(PkuConf, Conversions) {
    struct Case {
        std::string oct, hex, xhex;
    } cases[] = {
        {"", "", ""},
        {std::string("A\x01"
                     "b",
                     3),
         "410162", "/A01/b"},
        {"FTAM", "4654414d", "/F/T/A/M"},
        {std::string("\xff\x80 -\0", 5), "ff80202d00", "ff80202d00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hex(c.oct), c.hex);
        EXPECT_EQ(xhex(c.oct), c.xhex);
        EXPECT_EQ(ascii(c.hex), c.oct);
        EXPECT_EQ(ascii(c.xhex), c.oct);
    }
    // Either case of hexadecimal letters; an odd last character is dropped.
    EXPECT_EQ(ascii("4A4b"), "JK");
    EXPECT_EQ(ascii("41/"), "A");
}

TEST(PkuConf, Predicates) {
    struct Case {
        std::string s;
        int print, alnum, hex, num;
    } cases[] = {
        {"", 1, 1, 1, 1},     {"09", 1, 1, 1, 1}, {"0F", 1, 1, 1, 0},    {"aZ9", 1, 1, 0, 0},
        {"a b~", 1, 0, 0, 0}, {"\t", 0, 0, 0, 0}, {"a\x80", 0, 0, 0, 0}, {"1\xb9", 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        int n = int(c.s.size());
        EXPECT_EQ(IsPrintableString(c.s.data(), n), c.print) << c.s;
        EXPECT_EQ(IsAlphaNumString(c.s.data(), n), c.alnum) << c.s;
        EXPECT_EQ(IsHexString(c.s.data(), n), c.hex) << c.s;
        EXPECT_EQ(IsNumString(c.s.data(), n), c.num) << c.s;
    }
}

TEST(PkuConf, ParseKeywordValue) {
    struct Case {
        const char* kw;
        const char* val;
        CmipConfErrorT rc;
        int32_t pool;    // mMemoryPoolSize afterwards
        const char* trs; // mCommonTrsSel afterwards
        std::string ses; // mCommonSesSel afterwards
    } cases[] = {
        {"MEMORY_POOL_SIZE", "300", CMIP_OK, 300, "FTAM", "Prs"},
        {"MEMORY_POOL_SIZE", "512 units", CMIP_OK, 512, "FTAM", "Prs"},
        {"MEMORY_POOL_SIZE", "50", CMIP_INVALID, 100, "FTAM", "Prs"},
        {"MEMORY_POOL_SIZE", "-7", CMIP_INVALID, 100, "FTAM", "Prs"},
        {"MEMORY_POOL_SIZE", "99999999999999999999", CMIP_INVALID, 10240, "FTAM", "Prs"},
        {"MEMORY_POOL_SIZE", "x12", CMIP_INVALID, 200, "FTAM", "Prs"},
        {"MEMORY_POOL_SIZE", "", CMIP_INVALID, 200, "FTAM", "Prs"},
        {"TRANSPORT_SEL", "0x4654414d", CMIP_OK, 200, "FTAM", "Prs"},
        {"TRANSPORT_SEL", "0x54455", CMIP_OK, 200, "TE", "Prs"},
        {"TRANSPORT_SEL", "0x46G4", CMIP_INVALID, 200, "FTAM", "Prs"},
        {"TRANSPORT_SEL", "0x", CMIP_OK, 200, "", "Prs"},
        {"TRANSPORT_SEL", "my sel", CMIP_OK, 200, "my sel", "Prs"},
        {"TRANSPORT_SEL", "caf\xe9", CMIP_INVALID, 200, "FTAM", "Prs"},
        {"SESSION_SEL", "", CMIP_OK, 200, "FTAM", ""},
        {"SESSION_SEL", "0x0001", CMIP_OK, 200, "FTAM", std::string("\0\x01", 2)},
        {"session_sel", "Abc", CMIP_INVALID, 200, "FTAM", "Prs"},
        {"SECTION", "\x01 anything", CMIP_OK, 200, "FTAM", "Prs"},
        {"CHANGED_BY", "", CMIP_OK, 200, "FTAM", "Prs"},
        {"LOOPBACK", "ON", CMIP_INVALID, 200, "FTAM", "Prs"},
    };
    for (const auto& c : cases) {
        CmipConf conf;
        EXPECT_EQ(conf.ParseKeywordValue(c.kw, c.val), c.rc) << c.kw << " " << c.val;
        EXPECT_EQ(conf.mMemoryPoolSize, c.pool) << c.kw << " " << c.val;
        EXPECT_EQ(bstr(conf.mCommonTrsSel), c.trs) << c.kw << " " << c.val;
        EXPECT_EQ(bstr(conf.mCommonSesSel), c.ses) << c.kw << " " << c.val;
        EXPECT_EQ(conf.mCommonTrsSel.text[conf.mCommonTrsSel.len], '\0');
    }
    CmipConf conf;
    const std::pair<const char*, BString*> others[] = {
        {"PRESENTATION_SEL", &conf.mPresSel},
        {"INITIATOR_PRESENTATION_SEL", &conf.mCommonIniPrsSel},
        {"RESPONDER_PRESENTATION_SEL", &conf.mCommonRspPrsSel},
    };
    for (auto [kw, field] : others) {
        EXPECT_EQ(conf.ParseKeywordValue(kw, "0x4142"), CMIP_OK);
        EXPECT_EQ(bstr(*field), "AB") << kw;
    }
}

TEST_F(PkuSysroot, LoadFromConfFile) {
    const std::string longhead = "PRODUCT_NAME " + std::string(CMIP_LINEMAX - 13, 'x');
    struct Case {
        const char* what;
        std::string text;
        CmipConfErrorT rc;
        std::string err;
        int32_t pool;
        std::string ses, trs;
    } cases[] = {
        {"pool below its bound", "MEMORY_POOL_SIZE 50\n", CMIP_INVALID,
         "line 1: MEMORY_POOL_SIZE 50\n", 100, "Prs", "FTAM"},
        {"blanks, comments, sections",
         "\n  \n# SESSION_SEL No\n#\n\t SESSION_SEL \t A b  \n"
         "SECTION X\nMEMORY_POOL_SIZE\t4096\n",
         CMIP_OK, "", 4096, "A b", "FTAM"},
        {"bad lines counted", "\n\nFOO bar\nTRANSPORT_SEL 0x4654414d\nTRANSPORT_SEL\t0x46G1\n",
         CMIP_INVALID, "line 3: FOO bar\nline 5: TRANSPORT_SEL\t0x46G1\n", 200, "Prs", "FTAM"},
        {"keyword alone", "SESSION_SEL\n", CMIP_OK, "", 200, "", "FTAM"},
        {"last line without newline", "TRANSPORT_SEL Z", CMIP_OK, "", 200, "Prs", "Z"},
        {"over-long line: tail not a statement", longhead + "SESSION_SEL Bad\nTRANSPORT_SEL T\n",
         CMIP_INVALID, "line 1: line too long (max=1023)\n", 200, "Prs", "T"},
        {"longest line", "SESSION_SEL " + std::string(CMIP_LINEMAX - 12, 'y') + "\n", CMIP_OK, "",
         200, std::string(CMIP_LINEMAX - 12, 'y'), "FTAM"},
        {"over-long comment", "#" + std::string(3000, 'c') + "\nTRANSPORT_SEL T\n", CMIP_OK, "",
         200, "Prs", "T"},
        {"NUL inside a line", std::string("SESSION_SEL ab\0cd\n", 18), CMIP_INVALID,
         "line 1: SESSION_SEL ab\n", 200, "Prs", "FTAM"},
    };
    for (const auto& c : cases) {
        put(ftamconf(), c.text);
        CmipConf conf;
        CaptureStderr();
        EXPECT_EQ(conf.LoadFromConfFile(), c.rc) << c.what;
        EXPECT_EQ(GetCapturedStderr(), c.err) << c.what;
        EXPECT_EQ(conf.mMemoryPoolSize, c.pool) << c.what;
        EXPECT_EQ(bstr(conf.mCommonSesSel), c.ses) << c.what;
        EXPECT_EQ(bstr(conf.mCommonTrsSel), c.trs) << c.what;
    }

    fs::remove(ftamconf());
    CmipConf conf;
    EXPECT_EQ(conf.LoadFromConfFile(), CMIP_MISSING);
    // A directory opens but cannot be read: an unexpected read error.
    fs::create_directory(ftamconf());
    CaptureStderr();
    EXPECT_EQ(conf.LoadFromConfFile(), CMIP_SYSERR);
    EXPECT_EQ(GetCapturedStderr(), "*** line 1: \n");
}

TEST_F(PkuSysroot, LoadCmipConfCodes) {
    int32_t pool = -1;
    EXPECT_EQ(XMC_GetMemPoolSize(&pool), 3);
    EXPECT_EQ(pool, -1);

    // Invalid data: the pool size is not taken, and the next call reads the
    // file again.
    put(ftamconf(), "MEMORY_POOL_SIZE 50\n");
    CaptureStderr();
    EXPECT_EQ(XMC_GetMemPoolSize(&pool), 2);
    EXPECT_EQ(GetCapturedStderr(), "line 1: MEMORY_POOL_SIZE 50\n");
    EXPECT_EQ(pool, -1);
    EXPECT_EQ(gConfLoaded, 0);

    put(ftamconf(), "MEMORY_POOL_SIZE 300\nPRESENTATION_SEL 0x0102\n");
    EXPECT_EQ(XMC_GetMemPoolSize(&pool), 0);
    EXPECT_EQ(pool, 300);
    fs::remove(ftamconf());
    int32_t out = 0;
    EXPECT_EQ(XMC_GetMaxOutRequest(&out), 0);
    EXPECT_EQ(out, FACT_OUT_REQ_MAX);

    unsigned char pres[256], ses[256], trs[256], net[256];
    ASSERT_EQ(XMC_GetXmpDefaultAddr(pres, ses, trs, net), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(pres), 3), "\x02\x01\x02");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(ses), 4), "\x03Prs");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(trs), 5), "\x04"
                                                            "FTAM");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(net), 8), "\x07RFC1006");
    // More than a counted string holds is refused, not wrapped.
    gConf.mCommonSesSel.SetText(std::string(300, 's').c_str());
    EXPECT_EQ(XMC_GetXmpDefaultAddr(pres, ses, trs, net), 2);
}

TEST_F(PkuSysroot, SubnetSelectors) {
    // An over-long line whose tail, read as a line, would set the SAP 30 one.
    std::string over = "sendoper \"def suf 130 C";
    over += std::string(CMIP_LINEMAX - over.size(), 'z') + "sendoper \"def suf 30 Cz\"\n";
    over += "sendoper \"def suf 130 Cy\"\n";
    struct Case {
        const char* what;
        const char* text; // nullptr: no file
        CmipConfErrorT rc;
        std::string clnp, cons;
    } cases[] = {
        {"both lines",
         "# net\nsendoper \"def suf 130 CABC\" on opdv\n"
         "sendoper   \"def  suf 30 X12\" on opdv\n",
         CMIP_OK, "ABC", "12"},
        {"hexadecimal and empty",
         "sendoper \"def suf 30 C#\" on opdv\nsendoper \"def suf 130 H/A01/b\" on opdv\n", CMIP_OK,
         "A\x01"
         "b",
         ""},
        {"last match counts",
         "sendoper \"def suf 130 Cone\"\nsendoper \"def suf 130 Ctwo\"\n"
         "sendoper \"def suf 30 Cx\"\nsendoper \"def suf 130 Clate\"\n",
         CMIP_OK, "two", "x"},
        {"only SAP 130", "sendoper \"def suf 130 CABC\" on opdv\n", CMIP_OK, "CLNS", "X25"},
        {"near misses",
         " sendoper \"def suf 130 Ca\"\nsendoper \"def suf 1300 Cb\"\n"
         "sendoper def suf 30 Cc\nSendoper \"def suf 30 Cd\"\n"
         "sendoper \"def suf 30\"\n",
         CMIP_OK, "CLNS", "X25"},
        {nullptr, nullptr, CMIP_MISSING, "X25", "CLNS"},
    };
    const char addr[] = {127, 0, 0, 1};
    for (const auto& c : cases) {
        fs::remove(stknetconf());
        if (c.text) put(stknetconf(), c.text);
        CmipConf conf;
        EXPECT_EQ(conf.LoadSubnetSelFromOsi(addr, 4), c.rc) << c.what;
        EXPECT_EQ(bstr(conf.mSubnetTCPSel), std::string(addr, 4)) << c.what;
        if (!c.text) { // no file: nothing cleared, nothing read
            EXPECT_EQ(bstr(conf.mSubnetCONSSel), "X25");
            EXPECT_EQ(bstr(conf.mSubnetCLNPSel), "CLNS");
            continue;
        }
        EXPECT_EQ(bstr(conf.mSubnetCLNPSel), c.clnp) << c.what;
        EXPECT_EQ(bstr(conf.mSubnetCONSSel), c.cons) << c.what;
    }

    put(stknetconf(), over);
    CmipConf conf;
    EXPECT_EQ(conf.LoadSubnetSelFromOsi("host", -1), CMIP_INVALID);
    EXPECT_EQ(bstr(conf.mSubnetTCPSel), "host");
    EXPECT_EQ(bstr(conf.mSubnetCLNPSel), "CLNS");
    EXPECT_EQ(bstr(conf.mSubnetCONSSel), "X25");

    conf.SetRfc1006SubnetSel("ab", 2);
    EXPECT_EQ(bstr(conf.mSubnetTCPSel), "ab");
    EXPECT_EQ(conf.mSubnetCLNPSel.len, 0);
    EXPECT_EQ(conf.mSubnetCONSSel.len, 0);
}

TEST_F(PkuSysroot, WriteAndReadBack) {
    put(ftamconf(), "old\n");
    CmipConf w;
    w.mMemoryPoolSize = 4096;
    w.mPresSel.SetText("0x12"); // text that would read back as hexadecimal
    w.mCommonSesSel.Set("\x01\x02", 2);
    w.mCommonTrsSel.SetText(" T ");
    w.mCommonIniPrsSel.SetText("ini"); // not written
    ASSERT_EQ(w.WriteToConfFile(), CMIP_OK);
    EXPECT_EQ(get(ftamconf() + ".bak"), "old\n");

    CmipConf r;
    CaptureStderr();
    // Only the pool size, the selectors and the sections read back.
    EXPECT_EQ(r.LoadFromConfFile(), CMIP_INVALID);
    std::string err = GetCapturedStderr();
    for (const char* k : {"MAX_CONFIRMED_REQS", "INACTIVITY_TIMER", "LOOPBACK", "SUBNET"})
        EXPECT_NE(err.find(k), std::string::npos) << k;
    EXPECT_EQ(err.find("MEMORY_POOL_SIZE"), std::string::npos);
    EXPECT_EQ(err.find("_SEL"), std::string::npos);
    EXPECT_EQ(bstr(r.mCommonIniPrsSel), "ftam");
    r.mCommonIniPrsSel = w.mCommonIniPrsSel;
    EXPECT_EQ(r.Equal(w), 1);

    CmipConf c;
    c.CopyFrom(w);
    EXPECT_EQ(c.Equal(w), 1);
    c.mActivityTimer++;
    EXPECT_EQ(c.StkmcsEqual(w), 0);
    EXPECT_EQ(c.XmpEqual(w), 1);
    c.CopyFrom(w);
    c.mSubnet = 0;
    EXPECT_EQ(c.StkmcsEqual(w), 1);
    EXPECT_EQ(c.XmpEqual(w), 0);
    EXPECT_EQ(c.Equal(w), 0);
}

TEST_F(PkuSysroot, Lock) {
    CmipConf a;
    ASSERT_EQ(a.Lock(), CMIP_OK);
    pid_t pid = fork();
    if (pid == 0) {
        CmipConf b;
        _exit(b.Lock());
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_EQ(WEXITSTATUS(st), CMIP_LOCKED);
    EXPECT_EQ(a.Unlock(), CMIP_OK);
    EXPECT_FALSE(fs::exists(a.mLockPath));
    EXPECT_EQ(a.Unlock(), CMIP_SYSERR);

    // A link planted at the fixed name is not followed.
    std::string target = dir + "/victim";
    put(target, "keep");
    fs::create_symlink(target, a.mLockPath);
    EXPECT_EQ(a.Lock(), CMIP_SYSERR);
    EXPECT_EQ(get(target), "keep");
}

TEST_F(PkuSysroot, ScanProcDir) {
    std::string proc = dir + "/proc";
    auto comm = [&](const char* pid, const char* name) {
        fs::create_directories(proc + "/" + pid);
        if (name) put(proc + "/" + pid + "/comm", name);
    };
    comm("12", "other\n");
    comm("30", nullptr); // ended while the scan ran
    comm("31", "");
    comm("self", "stknetd\n");
    comm("40", "stknetd\n");
    comm("41", "stknetd-long\n");
    EXPECT_EQ(ScanProcDir(proc.c_str(), "stknetd"), 40);
    EXPECT_EQ(ScanProcDir(proc.c_str(), "rfcxd"), -1);
    EXPECT_EQ(ScanProcDir((dir + "/none").c_str(), "rfcxd"), -2);

    char self[64] = {};
    FILE* f = fopen("/proc/self/comm", "r");
    ASSERT_NE(f, nullptr);
    ASSERT_NE(fgets(self, sizeof self, f), nullptr);
    fclose(f);
    self[strcspn(self, "\n")] = '\0';
    EXPECT_GT(ScanProcFs(self), 0);
    EXPECT_EQ(ScanProcFs("no-such-comm"), -1);
}

TEST_F(PkuSysroot, FindProvider) {
    struct Case {
        std::vector<const char*> procs;
        const char* builtin; // OSI_BUILTIN_RFC1006, nullptr: unset
        int provider;
    } cases[] = {
        {{}, nullptr, PKU_PROV_RFC1006},
        {{}, "1", PKU_PROV_RFC1006},
        {{}, "0", PKU_PROV_NONE},
        {{"rfcxd"}, "0", PKU_PROV_RFC1006},
        {{"stknetd"}, nullptr, PKU_PROV_OSI},
        {{"rfcxd", "stknetd"}, "0", PKU_PROV_OSI},
    };
    std::string proc = dir + "/proc";
    for (const auto& c : cases) {
        fs::remove_all(proc);
        fs::create_directories(proc + "/1");
        put(proc + "/1/comm", "init\n");
        int pid = 100;
        for (const char* n : c.procs) {
            std::string d = proc + "/" + std::to_string(pid++);
            fs::create_directories(d);
            put(d + "/comm", std::string(n) + "\n");
        }
        if (c.builtin)
            setenv("OSI_BUILTIN_RFC1006", c.builtin, 1);
        else
            unsetenv("OSI_BUILTIN_RFC1006");
        int prov = -1;
        EXPECT_EQ(pkufindprov(proc.c_str(), &prov), 0);
        EXPECT_EQ(prov, c.provider) << c.procs.size() << " " << (c.builtin ? c.builtin : "-");
    }
    int prov = -1;
    EXPECT_EQ(pkufindprov((dir + "/none").c_str(), &prov), 1);
    EXPECT_EQ(prov, -1);
}
