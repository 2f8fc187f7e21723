// The diagnostics of a group in which a primitive failed: every answer
// before the failure says why the group failed, or (the DR10 way) the first
// answer carries the diagnostics of all.
#include "ftr/ftrhnd.h"

#include <cstring>

namespace {

// The entries a group answers: those with a primitive code.
int entries(const grpstat* g) {
    int n = 0;
    while (n < GRPENTS && g->ent[n].code != 0)
        n++;
    return n;
}

// "No further details": the entry failed because the group did.
void nofurther(grpent* e, uint8_t dtype) {
    e->dtype = dtype;
    ftdiagrec& d = e->diag;
    ftdiagrec* next = d.next;
    d = ftdiagrec{};
    d.next = next;
    d.dtype = dtype == 1 ? 1 : 2;
    if (dtype == 1) {
        d.delayp = 1;
        d.delay = 5;
    }
    d.ident = 8;
    d.observer = 5;
    d.source = 1;
    std::strcpy(d.details, "No further details\n");
}

} // namespace

int ftr_sdia(scrd* ctx) {
    grpstat* g = ctx->grp;
    int n = entries(g);
    int failed = -1;
    for (int i = 0; i < n; i++)
        if (g->ent[i].result == 1 && g->ent[i].dtype != 0) failed = i;
    for (int i = 0; i < failed; i++)
        nofurther(&g->ent[i], g->ent[failed].dtype);
    return 0;
}

int ftr_sdia_DR10(scrd* ctx) {
    grpstat* g = ctx->grp;
    int n = entries(g);
    int found = 0;
    while (found < n && g->ent[found].result == 16)
        found++;
    if (found >= n) return -1;
    grpent& f = g->ent[found];
    // The tail of the found entry's chain; a group holds few records.
    ftdiagrec* tail = &f.diag;
    for (int k = 0; tail->next && k < GRPENTS; k++)
        tail = tail->next;
    for (int i = found + 1; i < n; i++) {
        grpent& e = g->ent[i];
        if (e.dtype > f.dtype) f.dtype = e.dtype;
        if (e.result != 16 && e.result > f.result) f.result = e.result;
        if (e.diag.ident != 0) {
            e.diag.next = nullptr;
            tail->next = &e.diag;
            tail = &e.diag;
        }
        e.code = 0;
        e.result = 0;
        e.dtype = 0;
    }
    // The first answer carries a diagnostic; one of its own is kept.
    if (g->ent[0].diag.ident == 0 && f.diag.ident == 0) {
        f.diag.ident = 8;
        f.diag.dtype = f.dtype == 1 ? 1 : 2;
        f.diag.observer = 5;
        f.diag.source = 1;
        std::strcpy(f.diag.details, "No further details\n");
    }
    return 0;
}
