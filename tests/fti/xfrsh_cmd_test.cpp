// The interactive initiator's "shf" command: the shadow record it writes
// from the options, the line it prints, and every refusal, which writes
// nothing.
#include "fti/ftifs.h"
#include "fti/ftiinit.h"
#include "fti/ftish.h"
#include "fti/ftiutil.h"
#include "tests/fti/ftifix.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

std::string printed;
void dpl(const char* t) {
    printed += t;
}
void dpln(const char* t) {
    printed += std::string(t) + "\n";
}

class Shf : public ftitest::TempDir {
  protected:
    void SetUp() override {
        TempDir::SetUp();
        fti_dpl = dpl;
        fti_dpln = dpln;
        dt_val = 7;
    }
    void TearDown() override {
        dt_val = 7;
        TempDir::TearDown();
    }
    // The command on the file f1 of the test's directory: what it printed.
    std::string shf(const std::string& options) {
        set_var();
        std::snprintf(line, sizeof line, "shf %s %s", path("f1").c_str(), options.c_str());
        EXPECT_EQ(setfield(line), 1) << options;
        printed.clear();
        ftish_shf();
        return printed;
    }
    char line[CMDLINELG];
};

TEST_F(Shf, WrittenFromTheOptions) {
    struct Case {
        const char* options;
        int doctype;
        uint8_t perm0;
        int uclass;
        int64_t maxlen, signif;
        const char* line; // as read back
    } cases[] = {
        {"-d f2 -t f", 2, 0xcf, 25, 134, 1, " F2 ri--etcd 25   134 f"},
        {"-d f1 -t F", 1, 0xbf, 25, 134, 1, " F1 r-pxetcd 25   134 f"},
        {"-d f3 -t f", 3, 0xbf, 4, 512, 1, " F3 r-pxetcd  4   512 f"},
        {"-d i1 -t f", 10, 0xbf, 0, 512, 1, " I1 r-pxetcd  0   512 f"},
        {"-d f3 -t n", 3, 0xbf, 4, 0, 2, " F3 r-pxetcd  4     0 n"},
        {"-d f1 -m rd -z 80 -t v -u 19", 1, 0x81, 19, 80, 0, " F1 r------d 19    80 v"},
        {"-d f1 -u 27 -z 123456 -t v", 1, 0xbf, 27, 123456, 0, " F1 r-pxetcd 27     ? v"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        std::string out = shf(c.options);
        EXPECT_EQ(out, "shadow file updated\n" + std::string(c.line) + "\n\n");
        shfrec r{};
        esr e{};
        ASSERT_EQ(fti_shfget(path("f1").c_str(), &r, &e), 0);
        EXPECT_EQ(r.doctype, c.doctype);
        EXPECT_EQ(r.perm[0], c.perm0);
        EXPECT_EQ(r.perm[1], 0);
        ftidocp d{};
        std::memcpy(&d, r.dtparm, sizeof d);
        EXPECT_EQ(d.uclass, c.uclass);
        EXPECT_EQ(d.maxlen, c.maxlen);
        EXPECT_EQ(d.signif, c.signif);
        EXPECT_EQ(shf(""), std::string(c.line) + "\n\n"); // shown again without options
    }
}

TEST_F(Shf, RefusedWritesNothing) {
    struct Case {
        const char* options;
        int16_t dt;
        const char* says;
    } cases[] = {
        {"-d i1 -t n", 7, "Invalid string significance n\n"},
        {"-d f1 -t x", 7, "Invalid string significance x\n"},
        {"-t v", 7, "Document type required\n"},
        {"-z 5", 7, "Document type required\n"},
        {"-d n9 -t v", 7, "Invalid document type\n"},
        {"-d f2 -t v", 6, "Invalid document type\n"},
        {"-d i1 -t v", 3, "Invalid document type\n"},
        {"-d f1 -u 30 -t v", 7, "Invalid universal class number\n"},
        {"-d f1 -m rq -t v", 7, "Permissions are: ripxetcd\n"},
        {"-d f1 -m ripxetcdr -t v", 7, "Permissions are: ripxetcd\n"},
        {"-d f1", 7, "String significance required\n"},
        {"-d f1 -t", 7, "String significance required\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        dt_val = c.dt;
        EXPECT_EQ(shf(c.options), c.says);
        shfrec r{};
        esr e{};
        EXPECT_NE(fti_shfget(path("f1").c_str(), &r, &e), 0) << "written";
    }
    set_var();
    std::snprintf(line, sizeof line, "shf");
    ASSERT_EQ(setfield(line), 1);
    printed.clear();
    ftish_shf();
    EXPECT_EQ(printed, "Local file name required\n");
    EXPECT_EQ(shf("").substr(0, 25), "Error reading shadow file");
}

} // namespace
