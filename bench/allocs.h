// Every heap allocation of the benchmark's process is counted, so that a
// benchmark can report what its steady state allocates. Include it in one
// translation unit of the program only.
#pragma once

#include <cstddef>

extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void __libc_free(void*);

static unsigned long nallocs = 0;

extern "C" void* malloc(size_t n) {
    ++nallocs;
    return __libc_malloc(n);
}
extern "C" void* calloc(size_t a, size_t b) {
    ++nallocs;
    return __libc_calloc(a, b);
}
extern "C" void* realloc(void* p, size_t n) {
    ++nallocs;
    return __libc_realloc(p, n);
}
extern "C" void free(void* p) {
    __libc_free(p);
}
