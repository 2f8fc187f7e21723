// tshark's session dissector as the independent reader of built SPDUs: each
// SPDU framed in a TPKT and a COTP DT, written as text2pcap reads it.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdlib.h>
#include <string>
#include <vector>

namespace sestest {

inline std::string frames(const std::vector<std::vector<uint8_t>>& spdus) {
    std::ostringstream o;
    for (const auto& s : spdus) {
        std::vector<uint8_t> f = {0x03, 0x00, 0, 0, 0x02, 0xf0, 0x80};
        f.insert(f.end(), s.begin(), s.end());
        f[2] = uint8_t(f.size() >> 8);
        f[3] = uint8_t(f.size());
        for (size_t k = 0; k < f.size(); ++k) {
            if (k % 16 == 0) {
                char off[32];
                std::snprintf(off, sizeof off, "%s%06zx ", k ? "\n" : "", k);
                o << off;
            }
            char h[4];
            std::snprintf(h, sizeof h, " %02x", f[k]);
            o << h;
        }
        o << "\n";
    }
    return o.str();
}

inline std::string runcmd(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

// Decodes the SPDUs; fails the test when the tools are missing, when a frame
// does not reach the session dissector, or when anything is malformed.
inline void sharkreads(const std::vector<std::vector<uint8_t>>& spdus) {
    ASSERT_EQ(
        std::system("command -v tshark >/dev/null 2>&1 && command -v text2pcap >/dev/null 2>&1"), 0)
        << "tshark and text2pcap are needed to check the SPDUs independently";
    char dir[] = "/tmp/sesttXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string d = dir;
    std::ofstream(d + "/in.txt") << frames(spdus);
    // T.125's heuristic claims some short SPDUs (a PR) before the session
    // dissector sees them; the presentation dissector would read user data.
    const std::string off = " --disable-protocol pres --disable-protocol t125";
    std::string out = runcmd("text2pcap -q -T 40000,102 " + d + "/in.txt " + d +
                             "/s.pcap 2>&1 && tshark -n -r " + d + "/s.pcap" + off + " -V 2>&1");
    std::string exp = runcmd("tshark -n -r " + d + "/s.pcap" + off + " -q -z expert,error 2>&1");
    std::system(("rm -rf " + d).c_str());
    size_t sessions = 0;
    std::istringstream lines(out);
    for (std::string l; std::getline(lines, l);)
        if (l.find("[Protocols in frame:") != std::string::npos &&
            l.find(":ses") != std::string::npos)
            ++sessions;
    EXPECT_EQ(sessions, spdus.size()) << out;
    EXPECT_EQ(out.find("Malformed"), std::string::npos) << out;
    EXPECT_EQ(exp.find("Error"), std::string::npos) << exp;
}

} // namespace sestest
