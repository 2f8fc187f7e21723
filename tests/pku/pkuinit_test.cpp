#include "pku/pkuinit.h"

#include "tests/pku/pkufix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

std::string script(const CmipConf& c, int provider) {
    char* buf = nullptr;
    size_t n = 0;
    FILE* f = open_memstream(&buf, &n);
    EXPECT_EQ(WriteOsiDaemonInit(f, c, provider), 0);
    fclose(f);
    std::string s(buf, n);
    free(buf);
    return s;
}

const char VERSION[] = "macro define \"version\" \"V530092-11\"\n";
const std::string POOL = "def pool 100 4096 64\n";

} // namespace

TEST(PkuInit, SelectorText) {
    struct Case {
        std::string oct, text;
    } cases[] = {
        {"", "C#"},
        {"Prs", "CPrs"},
        {"a-b", "H/a2d/b"},
        {std::string("A\x01"
                     "b",
                     3),
         "H/A01/b"},
        {std::string("\x7f\0\0\x01", 4), "H7f000001"},
    };
    for (const auto& c : cases) {
        std::string line = "x ";
        AppendSelectorText(line, c.oct.data(), int(c.oct.size()));
        EXPECT_EQ(line, "x " + c.text);
    }
    CmipConf conf;
    std::string a = BuildAliasAddress(conf.mCommonSesSel, conf.mCommonTrsSel, "X25");
    EXPECT_EQ(a, "\x03Prs\x04"
                 "FTAM\x03X25");
}

// The pool statement keeps the octets of the element quantum whatever the
// element size.
TEST(PkuInit, DataElementPool) {
    struct Case {
        int desize;
        std::string stmt;
    } cases[] = {
        {PKU_DESIZE, POOL},
        {128, "def pool 100 128 2048\n"},
        {100, "def pool 100 100 2520\n"}, // 104-octet areas
        {8, "def pool 100 8 4096\n"},     // the quantum's bound
    };
    for (const auto& k : cases)
        EXPECT_EQ(PoolStatement(k.desize), k.stmt) << k.desize;
}

TEST(PkuInit, FactoryScriptPerProvider) {
    CmipConf c;
    c.SetRfc1006SubnetSel("\x7f\0\0\x01", 4);
    const std::string head = std::string(VERSION) + "def suf 268 H7f000001\n";
    const std::string tail = "def alias 261 H03/P/r/s04/F/T/A/M00 1\n" + POOL + "start\n";
    struct Case {
        int provider;
        std::string mid;
    } cases[] = {
        {PKU_PROV_OSI, "def suf 68 C#\ndef suf 168 C#\n"},
        {PKU_PROV_RFC1006, "vary sap 60 off\nvary sap 160 off\n"},
        {PKU_PROV_NONE, "vary sap 60 off\nvary sap 160 off\nvary sap 260 off\n"},
    };
    for (const auto& k : cases)
        EXPECT_EQ(script(c, k.provider), head + k.mid + tail);

    c.mSubnetCONSSel.SetText("X25");
    c.mSubnetCLNPSel.Set("\x49\x00", 2);
    EXPECT_EQ(script(c, PKU_PROV_OSI), head + "def suf 68 CX25\ndef suf 168 H/I00\n" + tail);
}

TEST_F(PkuSysroot, ScriptFromFtamConf) {
    const std::string head = std::string(VERSION) + "def suf 268 CRFC1006\n"
                                                    "vary sap 60 off\nvary sap 160 off\n";
    const std::string sesonly = "def alias 261 H03/S/e/s04/F/T/A/M00 1\n"
                                "def suf 260 CFTAM\n"
                                "def suf 261 CSes\n"
                                "def alias 261 H03/S/e/s04/F/T/A/M07/R/F/C/1/0/0/6 2\n"
                                "def alias 261 H03/S/e/s04/F/T/A/M03/2/6/0 3\n"
                                "def suf 160 CFTAM\n"
                                "def suf 161 CSes\n"
                                "def alias 161 H03/S/e/s04/F/T/A/M04/C/L/N/S 1\n"
                                "def alias 161 H03/S/e/s04/F/T/A/M03/1/6/0 2\n"
                                "def suf 60 CFTAM\n"
                                "def suf 61 CSes\n"
                                "def alias 61 H03/S/e/s04/F/T/A/M03/X/2/5 1\n"
                                "def alias 61 H03/S/e/s04/F/T/A/M02/6/0 2\n";
    struct Case {
        const char* conf;
        std::string body; // between the provider lines and "start"
    } cases[] = {
        {"SESSION_SEL Ses\n", sesonly},
        // The factory values spelt out change nothing.
        {"SESSION_SEL Prs\nTRANSPORT_SEL 0x4654414d\nINITIATOR_PRESENTATION_SEL ftam\n"
         "RESPONDER_PRESENTATION_SEL ftr\n",
         "def alias 261 H03/P/r/s04/F/T/A/M00 1\n"},
        {"TRANSPORT_SEL\nSESSION_SEL Prs\n",
         "def alias 261 H03/P/r/s0000 1\n"
         "def suf 260 C#\ndef suf 261 CPrs\n"
         "def alias 261 H03/P/r/s0007/R/F/C/1/0/0/6 2\ndef alias 261 H03/P/r/s0003/2/6/0 3\n"
         "def suf 160 C#\ndef suf 161 CPrs\n"
         "def alias 161 H03/P/r/s0004/C/L/N/S 1\ndef alias 161 H03/P/r/s0003/1/6/0 2\n"
         "def suf 60 C#\ndef suf 61 CPrs\n"
         "def alias 61 H03/P/r/s0003/X/2/5 1\ndef alias 61 H03/P/r/s0002/6/0 2\n"},
        {"INITIATOR_PRESENTATION_SEL 0x0102\nRESPONDER_PRESENTATION_SEL r1\n",
         "def alias 261 H03/P/r/s04/F/T/A/M00 1\n"
         "def suf 263 H0102\ndef suf 63 H0102\ndef suf 163 H0102\n"
         "def suf 264 Cr1\ndef suf 64 Cr1\ndef suf 164 Cr1\n"},
    };
    for (const auto& k : cases) {
        put(ftamconf(), k.conf);
        CmipConf c;
        ASSERT_EQ(c.LoadFromConfFile(), CMIP_OK) << k.conf;
        EXPECT_EQ(script(c, PKU_PROV_RFC1006), head + k.body + POOL + "start\n") << k.conf;
    }
}

TEST_F(PkuSysroot, MakeInitScript) {
    // A root of n characters below the test directory, in directories of at
    // most 200 characters.
    auto longroot = [&](size_t n) {
        std::string r = dir;
        while (r.size() < n) {
            size_t rem = n - r.size(), k = std::min<size_t>(200, rem - 1);
            if (rem - 1 - k == 1) k--; // leave room for "/" and a character
            r += "/" + std::string(k, 'p');
        }
        return r;
    };
    struct Case {
        const char* what;
        std::string root; // OSIROOT, empty: unset
        bool confdir;
        int rc;
        std::string err;
    } cases[] = {
        {"written", dir + "/r", true, 0,
         "*** Error : can't find ftam.conf !\n*** Using default settings !\n"},
        // A root past the "<" statement's 64 characters is no concern of the
        // script, which is not named through that parameter.
        {"root of 48 characters", longroot(48), true, 0,
         "*** Error : can't find ftam.conf !\n*** Using default settings !\n"},
        {"longest path", longroot(PKU_FNAMEMAX - 17), true, 0,
         "*** Error : can't find ftam.conf !\n*** Using default settings !\n"},
        {"path too long", longroot(PKU_FNAMEMAX - 16), true, 1,
         "*** Error : path of kaltra.init longer than 1023 characters !\n"},
        {"no conf directory", dir + "/r", false, 1,
         "*** Error : can't find ftam.conf !\n*** Using default settings !\n"
         "*** Error : can't create kaltra.init file !\n"},
        {"no OSIROOT", "", true, 1, "*** Error : OSIROOT must be defined !\n"},
    };
    for (const auto& c : cases) {
        gConf = CmipConf();
        gConfLoaded = 0;
        if (c.root.empty()) {
            unsetenv("OSIROOT");
        } else {
            setenv("OSIROOT", c.root.c_str(), 1);
            if (c.confdir) fs::create_directories(c.root + "/conf");
        }
        char path[PKU_FNAMEMAX + 1] = "x";
        int prov = -1;
        CaptureStderr();
        EXPECT_EQ(pkumkinit(path, prov), c.rc) << c.what;
        EXPECT_EQ(GetCapturedStderr(), c.err) << c.what;
        if (c.rc != 0) {
            EXPECT_FALSE(!c.root.empty() && fs::exists(c.root + "/conf/kaltra.init")) << c.what;
            continue;
        }
        EXPECT_EQ(std::string(path), c.root + "/conf/kaltra.init");
        EXPECT_EQ(prov, PKU_PROV_RFC1006);
        // The file holds the statements of the configuration it was made from.
        EXPECT_EQ(get(path), script(gConf, prov)) << c.what;
        EXPECT_EQ(get(path).rfind(VERSION, 0), 0u);
        fs::remove_all(c.root);
    }
}
