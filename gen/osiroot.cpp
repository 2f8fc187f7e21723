#include "gen/osiroot.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

std::string osisyspath(const char* fixed) {
    const char* sys = getenv("OSISYSROOT");
    std::string p;
    if (sys && *sys) {
        p = sys;
        while (p.size() > 1 && p.back() == '/')
            p.pop_back();
        if (p == "/") p.clear();
    }
    p += fixed;
    return p;
}

int osisyspath(const char* fixed, char* out, size_t outlen) {
    std::string p = osisyspath(fixed);
    if (p.size() + 1 > outlen) {
        if (outlen) out[0] = '\0';
        return -1;
    }
    memcpy(out, p.c_str(), p.size() + 1);
    return int(p.size());
}

int osiputenv() {
    if (getenv("OSIROOT")) return 0;
    FILE* f = fopen(osisyspath(OSI_PATH_ROOTFILE).c_str(), "r");
    if (f) {
        char line[1024];
        errno = 0;
        if (!fgets(line, sizeof line, f)) {
            int err = errno;
            fclose(f);
            return err ? err : -2;
        }
        size_t n = strlen(line);
        if (n && line[n - 1] == '\n') line[--n] = '\0';
        // The environment keeps pointing at the entry, so it is allocated once
        // and reused by later calls; it is sized for the whole line, so that a
        // root of 1023 characters is not cut short.
        static char* entry;
        if (!entry) entry = static_cast<char*>(malloc(sizeof "OSIROOT=" + sizeof line));
        if (!entry) {
            fclose(f);
            return -1;
        }
        memcpy(entry, "OSIROOT=", 8);
        memcpy(entry + 8, line, n + 1);
        putenv(entry);
        fclose(f);
    }
    return getenv("OSIROOT") ? 0 : -2;
}
