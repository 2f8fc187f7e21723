// A private system root for the configuration tests: OSISYSROOT points at a
// fresh directory that holds the fixed configuration directories, and the
// global configuration object is rebuilt under it.
#pragma once

#include "pku/pkuconf.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

class PkuSysroot : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/pkutest.XXXXXX";
        dir = mkdtemp(tmpl);
        setenv("OSISYSROOT", dir.c_str(), 1);
        unsetenv("OSIROOT");
        unsetenv("OSI_BUILTIN_RFC1006");
        std::filesystem::create_directories(dir + "/etc/opt/HLVDconn/ftam");
        std::filesystem::create_directories(dir + "/etc/HLVDconn/stknet");
        std::filesystem::create_directories(dir + "/tmp");
        gConf = CmipConf();
        gConfLoaded = 0;
    }
    void TearDown() override {
        unsetenv("OSISYSROOT");
        unsetenv("OSIROOT");
        unsetenv("OSI_BUILTIN_RFC1006");
        std::filesystem::remove_all(dir);
        gConf = CmipConf();
        gConfLoaded = 0;
    }
    static void put(const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    }
    static std::string get(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    std::string ftamconf() const { return dir + OSI_PATH_FTAMCONF; }
    std::string stknetconf() const { return dir + "/etc/HLVDconn/stknet/stknetd.conf"; }
    std::string dir;
};

inline std::string bstr(const BString& b) {
    return std::string(b.text, size_t(b.len));
}
