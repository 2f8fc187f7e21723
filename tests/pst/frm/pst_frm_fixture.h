// The presentation entity on a fresh daemon kernel: entity 60 is the
// presentation entity's show, cancel and special functions, entity 50 a
// stub session that records what reaches it, and what leaves entity "high"
// is collected by the run loop as the user side's.
#pragma once

#include "gen/osiprm.h"
#include "pst/pstent.h"
#include "tests/gend/gend_fixture.h"
#include "tests/ses/ses_fixture.h"

#include <gtest/gtest.h>

namespace pstfrm {

using sestest::bytes;
using sestest::mkbuf;
using sestest::octets;
using sestest::record;
using sestest::seenint;

inline std::vector<seenint> toses; // reached the stub session

// The ses fixture's run loop collects what leaves either boundary: here
// what leaves entity "high".
using sestest::run;
inline std::vector<seenint>& touser = sestest::down;

inline void stubses() {
    toses.push_back(record(GIP));
    osirelb(&GIP->intbf1p);
    osirelb(&GIP->intbf2p);
}

// Interactions addressed to the presentation entity go to pstnext when a
// test sets it; otherwise they are recorded like the session's.
inline void (*pstnext)() = nullptr;
inline void pstevent() {
    if (pstnext)
        pstnext();
    else
        stubses();
}

inline void boot() {
    gendtest::boot(false);
    toses.clear();
    sestest::up.clear();
    touser.clear();
    GBP = nullptr;
    pstnext = nullptr;
    confkaltra({stubses, nullptr, nullptr, nullptr}, {pstevent, psshow, pserror, psspec});
    // The daemon's configuration sizes the entity's contexts for narrower
    // pointers than this build's.
    lecb* p = sestest::entity(60);
    if (p && p->lecbsize < sizeof(pscx)) p->lecbsize = sizeof(pscx);
    osiboot(nullptr);
    gendtest::quietstart();
}

inline void atpst(void* ctx = nullptr) {
    GLP = sestest::entity(60);
    GDCP = GLP->lecbcdp;
    GCCP = ctx ? ctx : static_cast<void*>(GDCP);
}

// A connection context of the presentation entity (SAP 61 above the
// session SAP 60, user SAP 62), with the channels asked for.
inline pscx* conn(bool user, bool ses) {
    atpst();
    auto* cx = reinterpret_cast<pscx*>(osigxcb());
    cx->psap = 61;
    cx->ssap = 60;
    cx->usap = 62;
    if (ses) {
        cx->sesch = getchcb(0, 61);
        cx->sesch->chup.context = cx;
        cx->sesch->chup.state = CHACTIVE;
    }
    if (user) {
        cx->usrch = getchcb(1, 62);
        cx->usrch->chdw.context = cx;
        cx->usrch->chup.state = CHACTIVE;
    }
    GCCP = cx;
    return cx;
}

using sestest::inuse;

class Frm : public sestest::Ses {
  protected:
    void SetUp() override { boot(); }
    void TearDown() override {
        while (void* r = psrecpool.pool.free) {
            psrecpool.pool.free = *static_cast<void**>(r);
            std::free(r);
        }
        psrecpool = psrecs{};
        osirelb(&GBP);
        Ses::TearDown();
    }
};

} // namespace pstfrm
