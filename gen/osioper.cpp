// The operator text buffer of the user processes.
#include "gen/osirep.h"

#include "gen/osiker.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

char* operbuf;
int operf;
int operl;
int opero;
operfn exitoper;
char temp[2048];

namespace {

int opersz;    // size of the installed buffer
char* lastcur; // where opercur or ope2cur last sent text
// Discarded text and operconv's result get an area of their own: the
// encoders use `temp` as their scratch, and a trace written while a PDU is
// being built must not land in it.
char spill[2048];

bool inbuffer() {
    return !opero && operbuf && operf > OPERLOW;
}

// Notes a shortage, once, with its line when that fits.
void noteshort() {
    if (opero) return;
    opero = 1;
    if (!operbuf || operf <= 0) return;
    char* p = operbuf + operl;
    int n = snprintf(p, size_t(operf), "%.79s: ***text buffer shortage***\n", prefix);
    if (n > 0 && n < operf) {
        operl += n;
        operf -= n;
    } else {
        *p = 0;
    }
}

} // namespace

void osimes(char* buf, int size, char** oldbuf, int* oldlen) {
    if (oldbuf) *oldbuf = operbuf;
    if (oldlen) *oldlen = operl;
    operbuf = size > 0 ? buf : nullptr;
    opersz = operbuf ? size : 0;
    operf = opersz;
    operl = 0;
    opero = 0;
    lastcur = nullptr;
    if (operbuf) operbuf[0] = 0;
}

void operexit(operfn routine) {
    exitoper = routine;
}

char* opercur() {
    if (inbuffer()) return lastcur = operbuf + operl;
    noteshort();
    spill[0] = 0;
    return lastcur = spill;
}

char* ope2cur() {
    return lastcur = operbuf ? operbuf + operl : spill;
}

int opernok() {
    if (inbuffer()) return 0;
    noteshort();
    return 1;
}

int operupd(int) {
    char* p = lastcur;
    if (!p) return 0;
    if (p == spill) {
        if (strnlen(spill, sizeof spill) >= sizeof spill) osiexit(FELENGTH);
        return 0;
    }
    // Measured within the buffer only: text that ran into its last octet is
    // an overflow.
    int left = int(operbuf + opersz - p);
    int n = int(strnlen(p, size_t(left > 0 ? left : 0)));
    if (n >= operf) osiexit(FELENGTH);
    operl += n;
    operf -= n;
    lastcur = operbuf + operl;
    return n;
}

int operfmt(const char* fmt, ...) {
    char* p = opercur();
    int room = p == spill ? int(sizeof spill) : operf;
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(p, size_t(room), fmt, ap);
    va_end(ap);
    if (n < 0) {
        *p = 0;
        return 0;
    }
    if (n >= room) {
        *p = 0;
        if (p != spill) {
            noteshort();
            spill[0] = 0;
            lastcur = spill;
        }
        return 0;
    }
    return n;
}

void osigmes() {
    if (!exitoper) return;
    if (operl > 0) exitoper(operbuf, operl);
    operl = 0;
    operf = opersz;
    opero = 0;
    lastcur = nullptr;
    if (operbuf) operbuf[0] = 0;
}

void hconv(char* dst, int octet) {
    static const char hex[] = "0123456789abcdef";
    dst[0] = hex[(octet >> 4) & 15];
    dst[1] = hex[octet & 15];
}

char* operconv(const void* octets, int n) {
    if (n > 1023) osiexit(FELENGTH);
    const uint8_t* o = static_cast<const uint8_t*>(octets);
    int i = 0;
    for (; o && i < n; i++)
        hconv(spill + 2 * i, o[i]);
    spill[2 * i] = 0;
    return spill;
}
