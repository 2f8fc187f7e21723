// The user processes' part of Define Sap: they mount no SAPs, so no nature
// letter beyond S, C, F and G means anything and the mount word is left
// alone; their selectors are the shorter ones.
#include "gen/osicmd.h"

const int32_t ostsufmax = SUFMAXU;

int ostsapopt(const sapent*, const uint8_t*) {
    return OSTKEEP;
}
