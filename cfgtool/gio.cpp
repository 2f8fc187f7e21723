/*
 * Expands paths typed by the user and gives them the ".G" or ".P" ending. The public calls lead to
 * expand_path, which trims, then replaces escapes and variables in one pass, and resolves a
 * leading tilde last, on the result of that pass.
 */
#include "cfgtool/gio.h"

#include <pwd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace {

constexpr std::size_t path_max = 1024;

bool name_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n';
}

// The home directory of a user from the password database.
bool home_of(const std::string& user, std::string& home) {
    struct passwd pw, *res = nullptr;
    char buf[4096];
    // An unknown user gives 0 with a null res, so both are tested. pw_dir points into buf and must
    // be copied before the return.
    if (getpwnam_r(user.c_str(), &pw, buf, sizeof buf, &res) != 0 || !res) return false;
    home = res->pw_dir;
    return true;
}

bool ends_with(const std::string& s, const char* tail) {
    std::string t(tail);
    return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

int expand_with(std::string& path, const char* tail) {
    // The ending is tested after the expansion, since a variable may supply it. On -1 the path has
    // already been changed.
    gio_expand_path(path);
    if (!ends_with(path, tail)) path += tail;
    if (path.size() >= path_max) {
        errno = ENAMETOOLONG;
        return -1;
    }
    return 0;
}

} // namespace

void expand_path(std::string& input, std::string& output) {
    std::size_t b = 0, e = input.size();
    while (b < e && is_blank(input[b]))
        ++b;
    while (e > b && is_blank(input[e - 1]))
        --e;
    input = input.substr(b, e - b);

    std::string out;
    const std::string& in = input;
    for (std::size_t i = 0; i < in.size(); ++i) {
        char c = in[i];
        // A backslash at the very end escapes nothing and is kept as an ordinary character.
        if (c == '\\' && i + 1 < in.size()) {
            out += in[++i];
            continue;
        }
        if (c == '$' && i + 1 < in.size()) {
            bool braced = in[i + 1] == '{';
            std::size_t s = i + (braced ? 2 : 1), j = s;
            while (j < in.size() && name_char(in[j]))
                ++j;
            bool closed = !braced || (j < in.size() && in[j] == '}');
            if (j > s && closed) {
                std::string name = in.substr(s, j - s);
                // An unset variable stays as typed: the "$" is copied below and its name follows
                // as plain text.
                if (const char* v = std::getenv(name.c_str())) {
                    out += v;
                    // i stops on the last character used, because the loop adds one: the closing
                    // brace, or the end of the name.
                    i = braced ? j : j - 1;
                    continue;
                }
            }
        }
        out += c;
    }

    if (!out.empty() && out[0] == '~' && !(in.size() > 1 && in[0] == '\\' && in[1] == '~')) {
        std::size_t slash = out.find('/');
        // For "~bob/x" the slash is at 4, so user is "bob" and rest is "x". An unknown user leaves
        // the text unchanged.
        std::string user =
            out.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
        std::string rest = slash == std::string::npos ? "" : out.substr(slash + 1);
        std::string home;
        if (user.empty()) {
            const char* h = std::getenv("HOME");
            home = h ? h : "";
            out = home + "/" + rest;
        } else if (home_of(user, home)) {
            out = home + "/" + rest;
        }
    }
    output = out;
}

void gio_expand_path(std::string& path) {
    std::string in = path;
    expand_path(in, path);
}

int gio_expand_gil_path(std::string& path) {
    return expand_with(path, ".G");
}

int gio_expand_proj_path(std::string& path) {
    return expand_with(path, ".P");
}

bool gio_is_gil_path(const std::string& path) {
    return ends_with(path, ".G");
}

bool gio_is_proj_path(const std::string& path) {
    return ends_with(path, ".P");
}
