// The operator language of the real stack daemon, as an administration
// partner types it: abbreviations of the top-level keywords and of the
// statements that only session lines know, the prefix of the parser's
// replies, the flag groups of the vary command, and an installation root
// longer than the "<" statement's file names.
#include "tests/system/partners.h"

#include <memory>

namespace {

using namespace partners;

class AdmLang : public Installation {
  protected:
    void SetUp() override {
        // The root is longer than the 48 characters at which the init
        // script's path would pass the 64 characters of a "<" file name.
        makeroot(("/tmp/xsdlang." + std::string(60, 'l') + ".XXXXXX").c_str());
        if (HasFatalFailure()) return;
        ASSERT_GT(root.size(), 64u);
        // The daemon is started with its prefix option: the preparation
        // runs the program itself, with its arguments.
        spawn(XSTACKD_PATH, [] {
            setenv("OSI_BUILTIN_RFC1006", "1", 1);
            unsetenv("DIR_KALTRA_CORE");
            execl(XSTACKD_PATH, XSTACKD_PATH, "-p", "AdmLang", nullptr);
        });
        ASSERT_TRUE(await("Process xstackd started\n")) << get(out);
        int st = 0;
        key_get();
        ASSERT_GE(user_shm(1, 1, &st), 0);
    }
    // What the daemon answers to one line: its records, or the texts.
    std::vector<std::string> ask(const std::string& l) {
        line(*op, sess, 0x61, l);
        return records(*op, 500);
    }
    std::string said(const std::string& l) {
        std::string t;
        for (const std::string& r : ask(l))
            t += texts(r);
        return t;
    }
    void TearDown() override {
        op.reset();
        Installation::TearDown();
    }
    std::unique_ptr<Partner> op;
    uint32_t sess = 0;
};

TEST_F(AdmLang, AbbreviationsPrefixAndFlagGroups) {
    op = std::make_unique<Partner>(root, "op");
    sess = open(*op, 0x61, 0, 0);
    ASSERT_NE(sess, 0u);

    // "s" is "Show" and "St" is "Start": neither stops the daemon.
    auto rs = ask("s sap* 63 63");
    EXPECT_TRUE(std::any_of(rs.begin(), rs.end(), [](const std::string& r) {
        return carries(r, 33032, 63) && !carries(r, 33032, 64);
    }));
    ask("St");
    ask("S");
    Msg m;
    EXPECT_FALSE(op->expect(m, 0xFF13, 300)) << "an abbreviation stopped the daemon";

    // The parser's replies start with the -p prefix, lower-cased.
    EXPECT_NE(said("Shwo").find("admlang: Unknown keyword: Shwo"), std::string::npos);
    // "Log" is reached by its abbreviation, behind "Start".
    std::string log = said("L");
    EXPECT_NE(log.find("admlang: Missing keyword"), std::string::npos) << log;
    EXPECT_NE(log.find("Reset"), std::string::npos) << log;

    // Flag group 0 is the first flag octet of the high entity; past its
    // last octet the group is refused.
    auto code = [](const std::vector<std::string>& rs, int c) {
        return std::any_of(rs.begin(), rs.end(), [c](const std::string& r) {
            return r.size() > 8 && uint8_t(r[3]) == 99 && uint8_t(r[6]) == c;
        });
    };
    EXPECT_TRUE(code(ask("Vary Entity 80 Flag 0 3 Off"), 45));
    EXPECT_TRUE(code(ask("Vary Entity 80 Flag 15 3 Off"), 46));

    // Only the whole word, or enough of it, stops the daemon.
    line(*op, sess, 0x61, "Sto");
    EXPECT_TRUE(op->expect(m, 0xFF13));
    EXPECT_EQ(finish(), 0);
}

} // namespace
