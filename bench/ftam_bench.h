// The two FTAM installations of the benches through real daemons: the
// scenarios' fixture, set up when a bench first needs it and torn down with
// its count checks when the bench program ends; the responder's dockets
// open to the account, and the account's home.
#pragma once

#include "tests/fti/ftamtwod.h"

#include <pwd.h>

namespace ftambench {

struct Base : ftamtwod::Installations {
    void TestBody() override {}
    std::string why, home; // why empty: the installations run
    Base() {
        SetUp();
        if (HasFailure() || !u || !u->made) {
            why = "daemons or the account do not start";
            return;
        }
        ftamtwod::openDockets(b);
        home = "/home/" + u->name;
    }
    ~Base() override { TearDown(); }
    // The file made the account's own; false when it could not be.
    bool own(const std::string& path) const {
        passwd* pw = getpwnam(u->name.c_str());
        return pw && chown(path.c_str(), pw->pw_uid, pw->pw_gid) == 0;
    }
};

} // namespace ftambench
