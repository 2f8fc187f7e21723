// Binary commands through an administration session of the real stack
// daemon: the SAP listing answers as its text statement does, also past SAP
// 255, the dynamic mount mounts and refuses, and malformed records are
// answered without harm to the session.
#include "tests/system/partners.h"

#include <set>

namespace {

using namespace partners;

class AdmBcom : public Installation {
  protected:
    void SetUp() override {
        makeroot("/tmp/xsdbcom.XXXXXX");
        if (HasFatalFailure()) return;
        startdaemon();
    }
    // Closes the session; the daemon confirms the close.
    static void endsession(Partner& op, uint32_t s) {
        uint8_t none[8] = {};
        ASSERT_TRUE(op.send(0, s, 0x77, 0xEF13, none, 0));
        Msg c;
        EXPECT_TRUE(op.expect(c, 0xFF14));
    }
    // Once the partners have gone, the daemon holds the shared blocks and
    // descriptors it held before them.
    void countsback(int used, int fds) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(shmused(), used);
        EXPECT_EQ(fdsof(pid), fds);
    }
};

constexpr int I_SAP = 33032;

// The values of one integer item in a record.
std::vector<int32_t> ints(const std::string& rec, int item) {
    std::vector<int32_t> v;
    for (size_t i = BMRHDRL; i + 3 <= rec.size();) {
        auto b = uint8_t(rec[i]);
        if (b == BMREND) break;
        if (b == BMRBREAK) {
            ++i;
            continue;
        }
        size_t n = uint8_t(rec[i + 2]);
        if (i + 3 + n > rec.size()) break;
        if ((b << 8 | uint8_t(rec[i + 1])) == item && n >= 1 && n <= 4) {
            int32_t x = int8_t(rec[i + 3]);
            for (size_t k = 1; k < n; ++k)
                x = x * 256 + uint8_t(rec[i + 3 + k]);
            v.push_back(x);
        }
        i += 3 + n;
    }
    return v;
}

std::set<int32_t> saps(const std::vector<std::string>& rs) {
    std::set<int32_t> s;
    for (auto& r : rs)
        if (r.size() > 8 && uint8_t(r[6]) == 7)
            for (int32_t n : ints(r, I_SAP))
                s.insert(n);
    return s;
}

// A binary command: key 99, the slot, reply class 1, integers and strings.
std::string bcom(int slot, std::initializer_list<int32_t> n, const std::string& str = "",
                 bool withstr = false) {
    std::string r = {char(99), char(slot), 0, 1};
    for (int32_t v : n) {
        int l = 1;
        while (l < 4 && !(v >= -(int64_t(1) << (8 * l - 1)) && v < (int64_t(1) << (8 * l - 1))))
            ++l;
        r += char(1);
        r += char(l);
        for (int k = l - 1; k >= 0; --k)
            r += char(uint32_t(v) >> (8 * k));
    }
    if (withstr) {
        r += char(2);
        r += char(str.size());
        r += str;
    }
    r += char(0);
    return r;
}

TEST_F(AdmBcom, ShowSapMountAndRefusals) {
    int used = shmused();
    int fds = fdsof(pid);
    {
        Partner op(root, "bop");
        uint32_t s = open(op, 0x77, 0, 0);
        ASSERT_NE(s, 0u);

        line(op, s, 0x77, "Show Sap* 0 1023");
        std::set<int32_t> text = saps(records(op, 800));
        ASSERT_FALSE(text.empty());
        ASSERT_GT(*text.rbegin(), 255) << "the daemon's table runs past 255";

        std::string b = bcom(5, {99, 's', 'C', 0 + 256 * 1023});
        ASSERT_TRUE(op.send(0, s, 0x77, 0xEF1C, b.data(), int(b.size())));
        auto rs = records(op, 800);
        EXPECT_EQ(saps(rs), text);
        // Answers are solicited with the reply class, and end with the
        // end marker.
        ASSERT_FALSE(rs.empty());
        EXPECT_EQ(uint8_t(rs.front()[5]), 0x41);

        // A mount below template 62, then a mount that the share mode refuses.
        std::string a = "\x02S1";
        std::string m = bcom(22, {62, 0}, a, true);
        ASSERT_TRUE(op.send(0, s, 0x77, 0xEF1C, m.data(), int(m.size())));
        rs = records(op, 800);
        int mounted = -1;
        for (auto& r : rs)
            if (r.size() > 8 && uint8_t(r[6]) == 55 && !ints(r, I_SAP).empty())
                mounted = ints(r, I_SAP)[0];
        std::string seen;
        for (auto& r : rs)
            if (r.size() > 8)
                for (int32_t v : ints(r, 33024))
                    seen += std::to_string(uint8_t(r[6])) + ":" + std::to_string(v) + " ";
        ASSERT_GT(mounted, 1) << seen;
        EXPECT_TRUE(saps(rs).count(mounted));
        m = bcom(22, {62, 2}, a, true);
        ASSERT_TRUE(op.send(0, s, 0x77, 0xEF1C, m.data(), int(m.size())));
        EXPECT_TRUE(any(records(op), 1, 56, 33024, -8));
        m = bcom(22, {0, 0}, "\x01S", true);
        ASSERT_TRUE(op.send(0, s, 0x77, 0xEF1C, m.data(), int(m.size())));
        EXPECT_TRUE(any(records(op), 1, 17, 33024, 0));

        // A record cut inside its parameter and one with a bad header: the
        // session answers and goes on.
        std::string cut = bcom(6, {62});
        cut.pop_back();
        for (const std::string& r : {cut, std::string("\x63\x1a\x00\x01\x00", 5)}) {
            ASSERT_TRUE(op.send(0, s, 0x77, 0xEF1C, r.data(), int(r.size())));
            rs = records(op, 800);
            EXPECT_TRUE(std::any_of(rs.begin(), rs.end(),
                                    [](const std::string& x) { return uint8_t(x[6]) == 18; }));
        }
        // A wrong partner's word runs nothing.
        ASSERT_TRUE(op.send(0, s, 0x78, 0xEF1C, b.data(), int(b.size())));
        EXPECT_TRUE(saps(records(op, 600)).empty());

        line(op, s, 0x77, "Show Sap* 0 1023");
        EXPECT_TRUE(saps(records(op, 800)).count(mounted)) << "the daemon still serves";

        // The same statements in text form.
        line(op, s, 0x77, "DSap Mount 62 0 CS7");
        rs = records(op, 800);
        EXPECT_TRUE(std::any_of(rs.begin(), rs.end(), [](const std::string& r) {
            return r.size() > 8 && uint8_t(r[6]) == 55 && uint8_t(r[5]) == 0x80;
        }));
        line(op, s, 0x77, "DSap Mount 62 3 CS7");
        rs = records(op, 800);
        EXPECT_TRUE(std::any_of(rs.begin(), rs.end(), [](const std::string& r) {
            return r.size() > 8 && uint8_t(r[6]) == 14;
        })) << "share mode out of range";
        line(op, s, 0x77, "Define Feature 62 0A0B0C0D");
        rs = records(op, 800);
        EXPECT_TRUE(saps(rs).count(62));
        endsession(op, s);
    }
    countsback(used, fds);
}

// The daemon's selectors take 71 octets, in text and in binary form alike;
// Define Suffix stays available after the start.
TEST_F(AdmBcom, SelectorsTakeSeventyOneOctets) {
    int used = shmused();
    int fds = fdsof(pid);
    {
        Partner op(root, "bsuf");
        uint32_t s = open(op, 0x77, 0, 0);
        ASSERT_NE(s, 0u);
        auto joined = [](const std::vector<std::string>& rs) {
            std::string all;
            for (auto& r : rs)
                all += r;
            return all;
        };
        auto coded = [](const std::vector<std::string>& rs, int code) {
            return std::any_of(rs.begin(), rs.end(), [code](const std::string& r) {
                return r.size() > 8 && uint8_t(r[6]) == code;
            });
        };
        for (bool binary : {false, true}) {
            for (int n : {70, 71, 72}) {
                std::string v(size_t(n), char((binary ? 'A' : 'a') + n % 26));
                std::string what = (binary ? "binary " : "text ") + std::to_string(n);
                if (binary) {
                    std::string b = bcom(13, {63}, v, true);
                    ASSERT_TRUE(op.send(0, s, 0x77, 0xEF1C, b.data(), int(b.size())));
                } else {
                    line(op, s, 0x77, "Define Suffix 63 C" + v);
                }
                auto rs = records(op, 800);
                bool fits = n <= 71;
                EXPECT_EQ(saps(rs).count(63), fits ? 1u : 0u) << what;
                EXPECT_EQ(joined(rs).find(char(n) + v) != std::string::npos, fits) << what;
                // Refused by the parser (its text in message 14), or by the
                // interpreter as "Invalid TLV sequence" (message 18).
                if (!fits) {
                    EXPECT_TRUE(coded(rs, binary ? 18 : 14)) << what;
                }
            }
        }
        // The last selector that fitted is the SAP's.
        line(op, s, 0x77, "Show Sap* 63 63");
        std::string last(71, char('A' + 71 % 26));
        EXPECT_NE(joined(records(op, 800)).find(char(71) + last), std::string::npos);
        endsession(op, s);
    }
    countsback(used, fds);
}

} // namespace
