// What the F-INITIALIZE handler decides without the system's accounts: the
// password check against stored hashes of each kind, the service class
// chosen from those offered, the contents-type list kept from a proposal.
#include "ftr/ftrhdl.h"

#include "ftm/ftmactx.h"
#include "gen/osiker.h"

#include <gtest/gtest.h>

#include <crypt.h>

#include <string>
#include <vector>

namespace {

std::string hashof(const char* prefix, const char* pw) {
    crypt_data cd{};
    const char* salt = crypt_gensalt_rn(prefix, 0, nullptr, 0, cd.setting, sizeof cd.setting);
    if (!salt) return "";
    std::string s = salt;
    const char* h = crypt_r(pw, s.c_str(), &cd);
    return h ? h : "";
}

TEST(Login, PasswordsByTable) {
    const std::string yes = hashof("$y$", "Secret-1"), sha = hashof("$6$", "Secret-1");
    ASSERT_EQ(yes.rfind("$y$", 0), 0u);
    struct row {
        const char* what;
        std::string hash;
        const char* given;
        bool ok;
    } rows[] = {
        {"yescrypt, right", yes, "Secret-1", true},
        {"yescrypt, wrong", yes, "Secret-2", false},
        {"yescrypt, empty given", yes, "", false},
        {"sha-512, right", sha, "Secret-1", true},
        {"no password, none given", "", "", true},
        {"no password, one given", "", "x", false},
        {"locked", "!" + yes, "Secret-1", false},
        {"disabled", "*", "", false},
        {"disabled, given", "*", "*", false},
        {"unusable salt", "$9$nonsense", "Secret-1", false},
    };
    for (const row& r : rows)
        EXPECT_EQ(ftr_passwordok(r.hash.c_str(), r.given), r.ok) << r.what;
}

TEST(Login, ServiceClassByPreference) {
    struct row {
        uint8_t offered, chosen;
    } rows[] = {
        {0x30, 0x10}, {0x60, 0x40}, {0x78, 0x08}, {0x20, 0x20}, {0x80 & 0x78, 0}, {0x00, 0},
    };
    for (const row& r : rows)
        EXPECT_EQ(ftr_sclass(r.offered), r.chosen) << std::hex << int(r.offered);
}

void noent() {}
int nospec(int code, void*) {
    return code;
}

TEST(Login, ContentsTypesKeptInTheProposedOrder) {
    osireset();
    confftropa(noent, nullptr, nospec);
    osiinit(nullptr);
    scrd ctx{};
    // FTAM-3, FTAM-1, type 5, NBS-9, an abstract-syntax entry.
    bcb* b = ftbufof({0, 0, 3, 0, 0, 1, 0, 0, 5, 0, 0, 9, 1, 2, 0});
    ftr_ctlist(&ctx, b);
    EXPECT_EQ(std::vector<uint8_t>(ctx.ctl, ctx.ctl + 10),
              (std::vector<uint8_t>{9, 0, 0, 3, 0, 0, 1, 0, 0, 9}));
    EXPECT_EQ(ctx.nbs9, 0);
    osirelb(&b);
    // Thirty types proposed: the list holds thirteen, the rest is left.
    std::vector<uint8_t> many;
    for (int k = 0; k < 30; ++k)
        many.insert(many.end(), {0, 0, uint8_t(k % 2 ? 13 : 2)});
    b = ftbufof(many);
    ctx.ctl[40] = 3;
    ftr_ctlist(&ctx, b);
    EXPECT_EQ(ctx.ctl[0], 39);
    EXPECT_EQ(ctx.ctl[39], 2);
    EXPECT_EQ(ctx.ctl[40], 3); // the quality of service after the list is untouched
    EXPECT_EQ(ctx.nbs9, 1);
    osirelb(&b);
    ftr_ctlist(&ctx, nullptr);
    EXPECT_EQ(ctx.ctl[0], 0);
    osireset();
}

} // namespace
