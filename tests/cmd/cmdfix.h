// A private system root for the log daemon's units: the rule file, the log
// directory and the message tables, removed when the test ends.
#pragma once

#include "cmd/cmdlog.h"
#include "tests/common/inchild.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <unistd.h>

namespace cmdtest {

namespace fs = std::filesystem;

class SysRoot : public ::testing::Test {
  protected:
    void SetUp() override {
        char t[] = "/tmp/cmdtest.XXXXXX";
        ASSERT_NE(mkdtemp(t), nullptr);
        dir = t;
        fs::create_directories(dir + "/etc/HLVDconn/stknet");
        fs::create_directories(dir + "/etc/opt/HLVDconn/fsp");
        fs::create_directories(dir + "/var/HLVDconn/stknet");
        setenv("OSISYSROOT", dir.c_str(), 1);
        setenv("TZ", "UTC", 1);
        tzset();
        logs = dir + "/var/HLVDconn/stknet/";
    }
    void TearDown() override {
        stklog::closelogs();
        for (auto& c : stklog::task_tab1)
            stklog::freeentry(&c);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    void rules(const std::string& text) const {
        std::ofstream(dir + "/etc/HLVDconn/stknet/stklogd.conf") << text;
    }
    static std::string get(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // The file once it holds text, within two seconds.
    static std::string await(const std::string& path) {
        for (int i = 0; i < 200; ++i) {
            std::string s = get(path);
            if (!s.empty()) return s;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return {};
    }
    // The rule file read in a child: its exit status and what it printed.
    ositest::childres readinchild() const {
        return ositest::inchild([] {
            dup2(1, 2);
            stklog::readcfg();
        });
    }
    std::string dir, logs;
};

} // namespace cmdtest
