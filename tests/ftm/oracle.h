// Independent decoders of the PDUs the FTAM tests produce: tshark's FTAM
// dissector, each PDU framed as TPKT, COTP data, session data and
// presentation user data of a context bound to the FTAM abstract syntax;
// and pyasn1 against the ISO 8571-4 definitions of a script beside the
// tests. A missing decoder fails the test.
#pragma once

#include "tests/ftm/ftmfix.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace ftmtest {

struct tempdir {
    std::string path;
    tempdir() {
        char t[] = "/tmp/ftmoracleXXXXXX";
        if (mkdtemp(t)) path = t;
    }
    ~tempdir() {
        if (!path.empty()) std::system(("rm -rf '" + path + "'").c_str());
    }
};

inline std::string run(const std::string& cmd, int* rc) {
    std::string out;
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    if (!p) {
        *rc = -1;
        return out;
    }
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    int st = pclose(p);
    *rc = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

inline bool have(const char* prog) {
    int rc = 0;
    run(std::string("command -v ") + prog + " >/dev/null", &rc);
    return rc == 0;
}

inline std::vector<std::uint8_t> wrap(std::uint8_t id, const std::vector<std::uint8_t>& c) {
    return tlv(id, hex(c));
}

// TPKT, COTP DT, session give-tokens and data, presentation fully encoded
// data with the value as the single-ASN1-type of the context (3 the FTAM
// PDUs').
inline std::vector<std::uint8_t> frame(const std::vector<std::uint8_t>& pdu, std::uint8_t ctx = 3) {
    std::vector<std::uint8_t> pdv = {0x02, 0x01, ctx};
    std::vector<std::uint8_t> a0 = wrap(0xA0, pdu);
    pdv.insert(pdv.end(), a0.begin(), a0.end());
    std::vector<std::uint8_t> ppdu = wrap(0x61, wrap(0x30, pdv));
    std::vector<std::uint8_t> v = {0x03, 0x00, 0x00, 0x00, 0x02, 0xF0,
                                   0x80, 0x01, 0x00, 0x01, 0x00};
    v.insert(v.end(), ppdu.begin(), ppdu.end());
    v[2] = std::uint8_t(v.size() >> 8);
    v[3] = std::uint8_t(v.size());
    return v;
}

// The frames as text2pcap reads them.
inline std::string dump(const std::vector<std::vector<std::uint8_t>>& frames) {
    std::string s;
    for (const auto& fr : frames)
        for (std::size_t i = 0; i < fr.size(); i += 16) {
            char off[20];
            std::snprintf(off, sizeof off, "%06zx", i);
            s += off;
            for (std::size_t k = i; k < fr.size() && k < i + 16; ++k) {
                char b[4];
                std::snprintf(b, sizeof b, " %02x", fr[k]);
                s += b;
            }
            s += "\n";
        }
    return s;
}

struct encoded {
    std::string pdu; // the dissectors' name of the PDU
    std::vector<std::uint8_t> octets;
    // Components as pyasn1 must read them, each "name=value" (integers in
    // decimal, bit strings as 'bits'B, strings as hexadecimal, a SEQUENCE
    // as {its fields}, lists as [count] then their SEQUENCE elements, a
    // CHOICE as alternative:value), at the top or inside braces.
    std::vector<std::string> fields = {};
};

// Every PDU names itself in its frame's FTAM section, with no complaint.
inline void tsharkreads(const std::vector<encoded>& pdus) {
    ASSERT_TRUE(have("tshark") && have("text2pcap"))
        << "tshark and text2pcap are needed to check the PDUs (Debian package tshark)";
    tempdir dir;
    ASSERT_FALSE(dir.path.empty());
    {
        std::vector<std::vector<std::uint8_t>> frames;
        for (const encoded& e : pdus)
            frames.push_back(frame(e.octets));
        std::ofstream(dir.path + "/pdus.txt") << dump(frames);
    }
    int rc = 0;
    std::string out = run(
        "text2pcap -q -T 40000,102 '" + dir.path + "/pdus.txt' '" + dir.path + "/pdus.pcap'", &rc);
    ASSERT_EQ(rc, 0) << out;
    out = run("tshark -n -r '" + dir.path +
                  "/pdus.pcap' -o 'uat:pres_context_list:\"3\",\"1.0.8571.1.1\"' -V",
              &rc);
    ASSERT_EQ(rc, 0) << out;
    // One FTAM section per frame, each naming its PDU, and no complaint.
    std::vector<std::string> sections;
    for (std::size_t p = out.find("ISO 8571 FTAM"); p != std::string::npos;) {
        std::size_t q = out.find("ISO 8571 FTAM", p + 1);
        sections.push_back(out.substr(p, q == std::string::npos ? std::string::npos : q - p));
        p = q;
    }
    ASSERT_EQ(sections.size(), pdus.size()) << out;
    for (std::size_t i = 0; i < pdus.size(); ++i) {
        SCOPED_TRACE(hex(pdus[i].octets));
        EXPECT_NE(sections[i].find(pdus[i].pdu), std::string::npos) << sections[i];
    }
    for (const char* bad : {"Malformed", "BER Error", "Expert Info", "Unknown"})
        EXPECT_EQ(out.find(bad), std::string::npos) << bad << "\n" << out;
}

// The script decodes every PDU and prints its name and the values of its
// components, which hold the fields the test gave.
inline void pyasn1reads(const std::string& script, const std::vector<encoded>& pdus) {
    const char* src = std::getenv("OSI_TEST_SOURCE_DIR");
    ASSERT_NE(src, nullptr);
    int rc = 0;
    std::string probe = run("python3 -c 'import pyasn1'", &rc);
    ASSERT_EQ(rc, 0) << "python3-pyasn1 is needed to check the PDUs: " << probe;
    std::string cmd = std::string("python3 '") + src + "/tests/ftm/" + script + "'";
    for (const encoded& e : pdus) {
        std::string h;
        for (auto o : e.octets) {
            char b[3];
            std::snprintf(b, sizeof b, "%02x", o);
            h += b;
        }
        cmd += " " + h;
    }
    std::string out = run(cmd, &rc);
    EXPECT_EQ(rc, 0) << out;
    std::vector<std::string> lines;
    for (std::size_t p = 0, q; p < out.size(); p = q + 1) {
        q = out.find('\n', p);
        if (q == std::string::npos) q = out.size();
        lines.push_back(" " + out.substr(p, q - p) + " ");
    }
    ASSERT_EQ(lines.size(), pdus.size()) << out;
    for (std::size_t i = 0; i < pdus.size(); ++i) {
        SCOPED_TRACE(hex(pdus[i].octets));
        EXPECT_EQ(lines[i].rfind(" " + pdus[i].pdu + " ", 0), 0u) << lines[i];
        for (const std::string& f : pdus[i].fields) {
            // A field stands after a space or an opening brace and ends
            // its value.
            bool found = false;
            for (std::size_t at = lines[i].find(f); at != std::string::npos && !found;
                 at = lines[i].find(f, at + 1)) {
                char before = lines[i][at - 1], after = lines[i][at + f.size()];
                found = (before == ' ' || before == '{') &&
                        (after == ' ' || after == '{' || after == '}');
            }
            EXPECT_TRUE(found) << f << "\n" << lines[i];
        }
    }
}

} // namespace ftmtest
