// Arbitrary fti.init contents through the configuration tool's reader, then
// an Apply over them: the tool's block with the lines it carries must read
// back as the values applied, and a second Apply must change nothing.
#include "cfgtool/cfgconf.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

std::string dir;

std::string slurp(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char t[] = "/tmp/fuzzcfgXXXXXX";
    if (!mkdtemp(t)) abort();
    dir = t;
    atexit([] {
        unlink((dir + "/fti.init").c_str());
        rmdir(dir.c_str());
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    FILE* f = fmemopen(text.data(), text.size(), "r");
    if (!f) return 0;
    LocalConfig read;
    scan_file(f, &read);
    fclose(f);

    // The first octet chooses what is applied.
    LocalConfig sel;
    uint8_t k = size ? data[0] : 0;
    sel.units = uint16_t(63 & ~(k & 0x14));
    sel.recovery = k & 1 ? 0 : 1;
    sel.trace = k >> 5 & 1;
    sel.dr10 = k >> 6 & 1;
    sel.doc_types = uint16_t(k >> 1 & 7);
    sel.new_oid = k >> 7;
    std::ofstream(dir + "/fti.init", std::ios::binary) << text;
    if (conf_write(dir, "fti.init", sel, true, false, nullptr) != 0) abort();
    std::string once = slurp(dir + "/fti.init");
    LocalConfig back;
    f = fopen((dir + "/fti.init").c_str(), "r");
    if (!f) abort();
    scan_file(f, &back);
    fclose(f);
    if (back.units != sel.units || back.recovery != sel.recovery || back.trace != sel.trace ||
        back.dr10 != sel.dr10 || back.doc_types != sel.doc_types || back.new_oid != sel.new_oid)
        abort();
    if (conf_write(dir, "fti.init", sel, true, false, nullptr) != 0) abort();
    if (slurp(dir + "/fti.init") != once) abort();
    return 0;
}
