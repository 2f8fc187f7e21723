// stklogd: the log and alarm collector of the installation.
#include "cmd/cmdlog.h"

int main() {
    return stklog::stklogd_main();
}
