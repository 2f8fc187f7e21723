// Framing and running of the independent decoders the codec tests use:
// a temporary directory, a command's output, and a value framed as TPKT,
// COTP, session and presentation user data, as a capture shows it.
#pragma once

#include "tests/ftm/ftmfix.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace ftmwire {

using ftmtest::hex;
using ftmtest::tlv;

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

} // namespace ftmwire
