// The initiator's file-service functions: the progress callback, the
// escape request and the results of a transfer.
#include "fti/ftifs.h"

#include "fti/ftiloop.h"

#include <cstdio>
#include <ctime>

fticallback usercallback = nullptr;
long interval = 0;

int64_t fti_ticks() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 100 + ts.tv_nsec / 10000000;
}

void fti_results(ftiprmt* t, int64_t octets, int64_t start, int64_t end) {
    int64_t ticks = end - start;
    if (ticks < 1) ticks = 1;
    t->octets = octets;
    t->secs = double(ticks) / 100.0;
    t->rate = double(octets) / (double(ticks) * 10.0);
}

int fti_escape(int flag) {
    InsertEscape = flag != 0;
    return 0;
}

int testCallback(long octets, long units, long secs, long state) {
    // Counts of 64 bits: a transfer goes past 2 GiB.
    printf("In Callback with bytes = %ld, records= %ld, actual elapsed time = %ld, state=%ld \n",
           octets, units, secs, state);
    return 0;
}
