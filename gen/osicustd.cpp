// The stack daemon's dump hook and boundary entities: a fatal error is
// reported in binary form only, and the boundary entities hand show,
// cancel and the start and stop passes to the access methods.
#include "gen/osiker.h"

osiamhook osiamhk = {};

void Xosidump(int, const char*) {}

void inlshow() {
    if (osiamhk.show) osiamhk.show();
}
void inhshow() {
    if (osiamhk.show) osiamhk.show();
}
void inlerr() {
    if (osiamhk.lerr) osiamhk.lerr();
}

int inlspec(int code, void* p) {
    if (code == SPINIT && osiamhk.lon) osiamhk.lon();
    if (code == SPSTOP && osiamhk.loff) osiamhk.loff(p);
    return code;
}

int inhspec(int code, void* p) {
    if (code == SPINIT && osiamhk.hon) osiamhk.hon();
    if (code == SPSTOP && osiamhk.hoff) osiamhk.hoff(p);
    return code;
}
