/*
 * Turns a typed path into a directory and a name part, and lists a directory as entries sorted by
 * kind. gfm_walk checks each component against the file system, and gfm_read_dir classes each
 * entry by its mode and by the filter. Both build full paths with join. The pattern lives in one
 * static buffer, so gfm_compile_regex has to succeed before a filter with has_pattern is used for
 * reading.
 */
#include "cfgtool/gfmdir.h"

#include "plat/regx.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>

const char* const gfm_up_level = ".. (Go up a level)";

namespace {

char expbuf[regx_size * 4];

bool is_dir(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string join(const std::string& dir, const std::string& name) {
    std::string r = dir;
    if (r.empty() || r.back() != '/') r.push_back('/');
    r.append(name);
    return r;
}

} // namespace

// With current "/home/u" and path "sub/new/x.G", where sub exists and new does not, dir becomes
// "/home/u/sub" and name "new/x.G". The name keeps everything from the first component that is no
// directory.
void gfm_walk(const std::string& path, const std::string& current, std::string& dir,
              std::string& name) {
    dir = !path.empty() && path[0] == '/' ? "/" : current;
    name.clear();
    std::size_t i = 0;
    while (i <= path.size()) {
        std::size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        std::string comp = path.substr(i, j - i);
        if (comp == "..") {
            // The last component is cut from the text of dir, without asking the file system; at
            // the top, dir stays "/".
            std::size_t k = dir.rfind('/');
            dir = k == std::string::npos || k == 0 ? "/" : dir.substr(0, k);
        } else if (!comp.empty() && comp != ".") {
            std::string next = join(dir, comp);
            if (!is_dir(next)) {
                name = path.substr(i);
                break;
            }
            dir = next;
        }
        i = j + 1;
    }
    if (dir.empty()) dir.assign(1, '/');
}

bool gfm_compile_regex(const char* pattern) {
    if (compile(pattern, expbuf, expbuf + sizeof expbuf)) return true;
    std::fprintf(stderr, "gfm: Error %d compiling regular expression (regexp)\n", regerrno);
    return false;
}

bool gfm_match_regex(const char* name) {
    return step(name, expbuf) != 0;
}

bool gfm_read_dir(const std::string& dir, const gfm_filter& filter, bool dots,
                  std::vector<gfm_entry>& out) {
    out.clear();
    std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.c_str()), closedir);
    if (!d) return false;
    bool up = false;
    while (dirent* e = readdir(d.get())) {
        std::string n = e->d_name;
        if (n == "..") {
            up = true;
            continue;
        }
        if (n == "." || (n[0] == '.' && !dots)) continue;
        std::string full = join(dir, n);
        struct stat st;
        // stat follows links, so ENOENT here marks a link whose target is gone. Entries that fail
        // for another reason are left out.
        if (stat(full.c_str(), &st) != 0) {
            if (errno == ENOENT) out.push_back({n, GFM_BROKEN});
            continue;
        }
        // Folders are tested before the filter, so a pattern never hides them.
        if (S_ISDIR(st.st_mode)) {
            out.push_back({n, GFM_FOLDER});
        } else if (filter.routine) {
            if (filter.routine(full) && (!filter.has_pattern || gfm_match_regex(n.c_str())))
                out.push_back({n, GFM_FILTERED});
        } else if (filter.has_pattern) {
            // Once a filter is set, the kinds below are not tried: what fails the filter is
            // dropped.
            if (gfm_match_regex(n.c_str())) out.push_back({n, GFM_FILTERED});
        } else if (n == "core") {
            out.push_back({n, GFM_SYSDOC});
        } else if (st.st_mode & S_IXUSR) {
            out.push_back({n, GFM_EXEC});
        } else if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ||
                   S_ISSOCK(st.st_mode)) {
            out.push_back({n, GFM_SYSDOC});
        } else if (S_ISREG(st.st_mode)) {
            out.push_back({n, GFM_DOC});
        }
    }
    std::sort(out.begin(), out.end(),
              [](const gfm_entry& a, const gfm_entry& b) { return a.name < b.name; });
    // The way up stays on top, whatever order the directory gives.
    if (up) out.insert(out.begin(), {gfm_up_level, GFM_FOLDER});
    return true;
}
