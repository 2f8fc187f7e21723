// Debugger command lines from outside: every line of the input runs through
// osicommand on a started kernel, after "@g", "@e", "@l", "@b", "@c", "@x"
// and "@s" are replaced by the hexadecimal address of GCB, EDB, LPDUP, a
// buffer in use, a channel, a context and the SAP table, so that addresses
// on, inside and just beside the kernel's objects are tried. Reading
// commands are trusted; the patching ones, whose whole point is to change
// the kernel, are not.
#include "gen/osibuf.h"
#include "gen/osicmd.h"
#include "gen/osiker.h"
#include "gen/osiodb.h"
#include "gen/osirep.h"

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void none() {}
int spec(int, void*) {
    return 0;
}
void quiet(uint8_t*, int) {}
uint8_t bmr[512];
bcb* held = nullptr;
bool patch = false; // the line being run patches

// Whether the keyword after "Odb" is one of the patching commands.
bool patching(const char* p) {
    while (*p == ' ' || *p == '\t')
        ++p;
    while (*p && *p != ' ' && *p != '\t')
        ++p;
    while (*p == ' ' || *p == '\t')
        ++p;
    return std::tolower(static_cast<unsigned char>(*p)) == 'p';
}

std::string hex(const void* p) {
    char t[24];
    std::snprintf(t, sizeof t, "%lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)));
    return t;
}

void boot() {
    bmrbuf = bmr;
    bmrblg = sizeof bmr;
    bmrout = quiet;
    confftropa(none, nullptr, spec);
    osiinit(nullptr);
    odbtrust = [] { return !patch; };
    if (nosigetb(&held, 300, 0) != 0) std::abort();
    for (lecb* e = GCB.clecbch; e; e = e->lecbnxt)
        if (e->lecblid == 62) {
            GLP = e;
            osigxcb();
        }
}

std::string expand(const uint8_t* p, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        if (p[i] != '@' || i + 1 == n) {
            out += char(p[i]);
            continue;
        }
        const lecb* e62 = GCB.clecbch ? GCB.clecbch->lecbnxt : nullptr;
        switch (p[++i]) {
        case 'g':
            out += hex(&GCB);
            break;
        case 'e':
            out += hex(&EDB);
            break;
        case 'l':
            out += hex(LPDUP);
            break;
        case 'b':
            out += hex(held);
            break;
        case 'c':
            out += hex(e62 ? e62->lecbhff : nullptr);
            break;
        case 'x':
            out += hex(e62 ? e62->lecbcxff : nullptr);
            break;
        case 's':
            out += hex(saptable);
            break;
        default:
            out += char(p[i]);
            break;
        }
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool booted = false;
    if (!booted) {
        boot();
        booted = true;
    }
    size_t at = 0;
    while (at <= size) {
        const uint8_t* nl = static_cast<const uint8_t*>(std::memchr(data + at, '\n', size - at));
        size_t end = nl ? size_t(nl - data) : size;
        std::string l = "Odb " + expand(data + at, end - at);
        // The parser rewrites the line in place: its keyword is looked at
        // first.
        patch = patching(l.c_str());
        char reply[CAFBUFL], token[CAFBUFL];
        osicommand(l.data(), int(l.size()), reply, token, nullptr, 0);
        at = end + 1;
    }
    // A test buffer built by one input goes with it: the pools must not
    // fill up over a run.
    odbreset();
    return 0;
}
