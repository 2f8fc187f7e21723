// What the file chooser does with the file system, free of toolkit types:
// walking a typed path to its directory and name part, reading a directory
// into entries by kind, and the filter expression.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

// Kinds of entries; a list row's client data is row * 8 + kind.
enum gfm_kind {
    GFM_FOLDER = 0, // a directory, or the up-level entry
    GFM_EXEC = 1,
    GFM_BROKEN = 2, // a link to nothing
    GFM_DOC = 3,
    GFM_FILTERED = 4, // a document that passed the filter
    GFM_SYSDOC = 5,   // "core", FIFOs, devices, sockets
};

// The row that stands for "..".
extern const char* const gfm_up_level;

struct gfm_entry {
    std::string name;
    gfm_kind kind;
};

// Splits an expanded path into the directory it names (from "/" when it is
// absolute, else from current) and the name part that follows the first
// component that is no directory.
void gfm_walk(const std::string& path, const std::string& current, std::string& dir,
              std::string& name);

// The filter: a pattern (basic regular expression) and a routine over the
// entry's full path; either may be absent.
struct gfm_filter {
    bool has_pattern = false;
    std::function<bool(const std::string&)> routine;
};

// Compiles the one expression of the chooser; on failure prints
// "gfm: Error %d compiling regular expression (regexp)" and nothing matches
// until the next compile.
bool gfm_compile_regex(const char* pattern);
bool gfm_match_regex(const char* name);

// Reads the directory into entries: the up-level entry first, then the
// others sorted by name. False when it cannot be opened.
bool gfm_read_dir(const std::string& dir, const gfm_filter& filter, bool dots,
                  std::vector<gfm_entry>& out);
