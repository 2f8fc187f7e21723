// A program linked with nothing but libxfr.a and the default configuration
// object: it attaches in an empty installation and detaches.
#include "fti/ftiinit.h"

#include <cstdio>

int main() {
    static ftidirs d{};
    esr e{};
    int r = fti_init(&d, &e);
    std::printf("%d %u %x\n", r, e.type, unsigned(e.detail));
    return fti_exit();
}
