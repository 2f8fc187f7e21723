// Path expansion: blanks, escapes, environment variables, home directories;
// the ".G" and ".P" forms.
#include "cfgtool/gio.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

// Sets and restores the variables a case uses.
struct env_guard {
    // The old value is copied into a string because changing the environment may invalidate the
    // pointer from getenv. had tells a variable that was unset from one that was empty. A null
    // value unsets the variable for the case.
    env_guard(const char* name, const char* value) : name(name) {
        if (const char* v = std::getenv(name)) old = v, had = true;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~env_guard() {
        if (had)
            setenv(name, old.c_str(), 1);
        else
            unsetenv(name);
    }
    // Kept as a pointer, so the name must outlive the guard; the callers pass literals.
    const char* name;
    std::string old;
    bool had = false;
};

// Takes a copy because expand_path trims its input in place.
std::string expanded(std::string in) {
    std::string out;
    expand_path(in, out);
    return out;
}

TEST(Gio, ExpandPath) {
    env_guard home("HOME", "/home/pat");
    env_guard v("GIO_T_DIR", "/srv/data");
    env_guard u("GIO_T_UNSET", nullptr);
    // What cannot be resolved stays as typed: an unset variable, a brace left open, an unknown
    // user. A backslash is removed and takes away the special meaning of what follows. Blanks are
    // trimmed first, so a tilde after them still counts as leading, whereas the one in "x~/y" does
    // not.
    const std::pair<const char*, const char*> cases[] = {
        {"~/systems", "/home/pat/systems"},
        {"~", "/home/pat/"},
        {"~/", "/home/pat/"},
        {"\\~/systems", "~/systems"},
        {"  \t~/a b\n", "/home/pat/a b"},
        {"$GIO_T_DIR/x", "/srv/data/x"},
        {"${GIO_T_DIR}x", "/srv/datax"},
        {"$GIO_T_UNSET/x", "$GIO_T_UNSET/x"},
        {"${GIO_T_DIR", "${GIO_T_DIR"},
        {"\\$GIO_T_DIR", "$GIO_T_DIR"},
        {"a\\ b", "a b"},
        {"/plain/path", "/plain/path"},
        {"~no_such_user_gio_t/x", "~no_such_user_gio_t/x"},
        {"x~/y", "x~/y"},
        {"", ""},
    };
    for (auto [in, out] : cases)
        EXPECT_EQ(expanded(in), out) << "'" << in << "'";
}

TEST(Gio, InputIsTrimmedInPlace) {
    std::string in = "  /a/b \n", out;
    expand_path(in, out);
    EXPECT_EQ(in, "/a/b");
    EXPECT_EQ(out, "/a/b");
}

TEST(Gio, TildeUserAndUnsetHome) {
    struct passwd* pw = getpwuid(getuid());
    ASSERT_NE(pw, nullptr);
    EXPECT_EQ(expanded(std::string("~") + pw->pw_name + "/f"), std::string(pw->pw_dir) + "/f");
    env_guard home("HOME", nullptr);
    // An unset HOME counts as empty, which leaves "/f".
    EXPECT_EQ(expanded("~/f"), "/f");
}

TEST(Gio, GilAndProjectPaths) {
    env_guard home("HOME", "/h");
    std::string p = "~/tool";
    EXPECT_EQ(gio_expand_gil_path(p), 0);
    EXPECT_EQ(p, "/h/tool.G");
    EXPECT_TRUE(gio_is_gil_path(p));
    EXPECT_FALSE(gio_is_proj_path(p));
    // A suffix already present is not added a second time.
    p = "x.P";
    EXPECT_EQ(gio_expand_proj_path(p), 0);
    EXPECT_EQ(p, "x.P");
    // The two characters of ".G" count towards the limit: 1021 + 2 = 1023 is accepted and 1022 + 2
    // = 1024 is refused.
    p = std::string(1021, 'a');
    EXPECT_EQ(gio_expand_gil_path(p), 0) << "1023 characters fit";
    p = std::string(1022, 'a');
    // Successful calls need not reset errno, so it is cleared to keep an old value from passing
    // the check.
    errno = 0;
    EXPECT_EQ(gio_expand_gil_path(p), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
}

} // namespace
