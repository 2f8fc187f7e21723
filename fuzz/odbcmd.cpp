// Debugger command lines from outside: every line of the input runs through
// osicommand on a started kernel, after "@g", "@e", "@l", "@b", "@c", "@x"
// and "@s" are replaced by the hexadecimal address of GCB, EDB, LPDUP, a
// buffer in use, a channel, a context and the SAP table, so that addresses
// on, inside and just beside the kernel's objects are tried. Reading
// commands are trusted; the patching ones, whose whole point is to change
// the kernel, are not.
#include "fuzz/cmdlines.h"
#include "fuzz/kerfresh.h"
#include "gen/osibuf.h"
#include "gen/osicmd.h"
#include "gen/osiker.h"
#include "gen/osiodb.h"
#include "gen/osirep.h"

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

// Whether the command line names one of the patching commands, as the
// parser reads it (quotes, abbreviations), on a copy: the parser rewrites
// its line. A line that does not parse runs nothing.
bool patching(const std::string& l) {
    static cafparm sub = pkey(&odbcmds);
    static cafcmd odb = {"Odb", nullptr, nullptr, {&sub}, 0};
    std::string copy = l;
    char reply[CAFBUFL], token[CAFBUFL];
    cafctl c{};
    c.line = copy.data();
    c.length = int(copy.size());
    c.token = token;
    c.tokl = CAFBUFL;
    c.reply = reply;
    c.replyl = CAFBUFL;
    c.table = &odb;
    c.mode = control.mode;
    const cafcmd* e = get_command(&c);
    return !e || std::strcmp(e->name, "Pad") == 0 || std::strcmp(e->name, "Putbuf") == 0;
}

std::string hex(const void* p) {
    char t[24];
    std::snprintf(t, sizeof t, "%lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)));
    return t;
}

void boot() {
    kerfresh::reset();
    held = nullptr;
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
    boot();
    cmdlines::each(data, size, [](const uint8_t* p, size_t n) {
        std::string l = "Odb " + expand(p, n);
        patch = patching(l);
        char reply[CAFBUFL], token[CAFBUFL];
        osicommand(l.data(), int(l.size()), reply, token, nullptr, 0);
    });
    return 0;
}
