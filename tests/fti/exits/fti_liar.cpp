// A responder that lies in its PDUs during a read: when the F-READ arrives
// for a file whose name ends in one of the suffixes below, it sends the
// octets of that case straight to the stack before its own data, bypassing
// its protocol machine. A file whose name ends in ".grow" grows by 64 KiB
// after its selection, so it is bigger than the size the select gave. The
// other exits are the defaults.
#include "ftm/ftmactx.h"
#include "ftr/ftrctx.h"
#include "ftr/ftrext.h"
#include "gea/geaasn.h"
#include "gen/osibuf.h"
#include "gen/osiker.h"
#include "gen/osiprm.h"
#include "gen/osix.h"

#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

bool ends(const char* s) {
    size_t n = std::strlen(rlocname), m = std::strlen(s);
    return n >= m && std::memcmp(rlocname + n - m, s, m) == 0;
}

// One whole presentation data value, of the FTAM PDUs or of the file
// contents, as the machine sends a lone one.
void send(bool pci, const std::string& octets) {
    // The machine below the responder, reached through the responder's
    // channel to it: the exits run outside the machine.
    Channel* k = CRD->asc.chan;
    ftctx* c = k ? static_cast<ftctx*>(k->chdw.context) : nullptr;
    if (!c || !c->dnchan) return;
    bcb* b = nullptr;
    if (nosigetb(&b, int32_t(octets.size()), 0) != 0 || !b) return;
    osiwrb(b, octets.data(), int32_t(octets.size()));
    srdvbm(b, nullptr, 0);
    b->bufpri1 = pci ? 0x79 : 0x7a;
    b->bufpri2 = pci ? c->fpci : c->dtid;
    xpdta(c->dnchan, b, 0, PDATRQ);
}

const std::string DATAEND("\xbf\x22\x03\x45\x01\x00", 6);
const std::string TRANSFEREND("\xbf\x24\x03\x45\x01\x00", 6);

} // namespace

int ftr_read(ftrtrfrec*) {
    if (ends(".grow")) {
        int fd = open(rlocname, O_WRONLY | O_APPEND);
        std::string more(65536, 'g');
        if (fd >= 0 && write(fd, more.data(), more.size()) < 0) more.clear();
        if (fd >= 0) close(fd);
    }
    // An octet string claiming two gigaoctets, and one claiming more than
    // its data value holds.
    if (ends(".ber")) send(false, std::string("\x04\x84\x7f\xff\xff\xff\x41\x42", 8));
    if (ends(".len")) send(false, std::string("\x04\x10\x41\x42\x43", 5));
    // An F-DATA-END whose length runs past its data value.
    if (ends(".pci")) send(true, std::string("\xbf\x22\x85\xff", 4));
    // The data ended, then data after it.
    if (ends(".after")) {
        send(false, std::string("\x04\x03\x41\x42\x43", 5));
        send(true, DATAEND);
        send(false, std::string("\x04\x03\x44\x45\x46", 5));
    }
    // The transfer confirmed ended before any data or request for it.
    if (ends(".tend")) send(true, TRANSFEREND);
    return 0;
}
