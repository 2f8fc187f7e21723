// The user processes' dump hook and boundary entities: the mailbox link
// takes what leaves the entity chain.
#include "gen/osiker.h"

#include <cstdio>

void Xosidump(int code, const char* text) {
    std::printf("Fatal error %d, %s\n\n", code, text);
    std::fflush(stdout);
}

void inlshow() {}
void inhshow() {}
void inlerr() {}
int inlspec(int code, void*) {
    return code;
}
int inhspec(int code, void*) {
    return code;
}
