// Every FTAM-regime PDU the encoders produce, read by independent decoders:
// tshark's FTAM dissector (each PDU framed as TPKT, COTP data, session data
// and presentation user data of a context bound to the FTAM abstract
// syntax), and pyasn1 against the ISO 8571-4 definitions of the script
// beside this test. A missing decoder fails the test.
#include "tests/ftm/ftmfix.h"
#include "tests/ftm/ftmwire.h"

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace ftmtest;
using namespace ftmwire;

struct encoded {
    std::string pdu; // the dissectors' name of the PDU
    std::vector<std::uint8_t> octets;
};

// The group-1 PDUs with most components present, and the edge forms.
std::vector<encoded> everypdu() {
    const char* names[] = {"f-initialize-request", "f-initialize-response", "f-terminate-request",
                           "f-terminate-response", "f-u-abort-request",     "f-p-abort-request"};
    std::vector<encoded> v;
    for (int i = 0; i < 6; ++i)
        v.push_back({names[i], group1[i].make()});
    bcb* out = nullptr;
    EXPECT_EQ(ftbinq(&out, 0x80, nullptr, 0, 0x20, fu2, 0, 0, 0, nullptr, nullptr, nullptr,
                     bufof("01 FF 00"), 0),
              0);
    v.push_back({names[0], take(out)});
    EXPECT_EQ(ftbins(&out, 1, 2, 0x80, nullptr, 0, 0x20, fu2, 0, 0, 0, nullptr, nullptr, 1), 0);
    v.push_back({names[1], take(out)});
    ftparm[0] = 1;
    EXPECT_EQ(ftbpaq(&out, 2, bufof("00 01 02 04 00 00 03 E9 03 04 04 00 00 00 0A 02 68 69")), 0);
    v.push_back({names[5], take(out)});
    EXPECT_EQ(ftbtrs(&out, 0, bufof("00 01 02 63 70 01 75 04 00 00 01 02")), 0);
    v.push_back({names[3], take(out)});
    ftparm[0] = 0;
    EXPECT_EQ(ftbuaq(&out, 0, nullptr), 0);
    v.push_back({names[4], take(out)});
    EXPECT_EQ(ftbtrq(&out, 0), 0);
    v.push_back({names[2], take(out)});
    return v;
}

TEST_F(Codec, TsharkDecodesEveryPdu) {
    ASSERT_TRUE(have("tshark") && have("text2pcap"))
        << "tshark and text2pcap are needed to check the PDUs (Debian package tshark)";
    tempdir dir;
    ASSERT_FALSE(dir.path.empty());
    std::vector<encoded> pdus = everypdu();
    {
        std::ofstream f(dir.path + "/pdus.txt");
        for (const encoded& e : pdus) {
            std::vector<std::uint8_t> fr = frame(e.octets);
            for (std::size_t i = 0; i < fr.size(); i += 16) {
                char off[20];
                std::snprintf(off, sizeof off, "%06zx", i);
                f << off;
                for (std::size_t k = i; k < fr.size() && k < i + 16; ++k) {
                    char b[4];
                    std::snprintf(b, sizeof b, " %02x", fr[k]);
                    f << b;
                }
                f << "\n";
            }
        }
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

TEST_F(Codec, Pyasn1DecodesEveryPdu) {
    const char* src = std::getenv("OSI_TEST_SOURCE_DIR");
    ASSERT_NE(src, nullptr);
    int rc = 0;
    std::string probe = run("python3 -c 'import pyasn1'", &rc);
    ASSERT_EQ(rc, 0) << "python3-pyasn1 is needed to check the PDUs: " << probe;
    std::vector<encoded> pdus = everypdu();
    std::string cmd = std::string("python3 '") + src + "/tests/ftm/ftm_pyasn1.py'";
    std::string want;
    for (const encoded& e : pdus) {
        std::string h;
        for (auto o : e.octets) {
            char b[3];
            std::snprintf(b, sizeof b, "%02x", o);
            h += b;
        }
        cmd += " " + h;
        want += e.pdu + "\n";
    }
    std::string out = run(cmd, &rc);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_EQ(out, want);
}

} // namespace
