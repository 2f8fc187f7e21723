// The ACSE machine handed to the presentation entity at its start.
#include "acs/acsent.h"

#include "acs/acsmch.h"
#include "gen/osiker.h"
#include "pst/pstent.h"
#include "pst/pstin.h"
#include "pst/pstind.h"
#include "pst/pstout.h"

void acsinit() {
    psacse.aasrq = aasrq;
    psacse.aasrs = aasrs;
    psacse.arfrs = arfrs;
    // The abort builder always builds its ABRT: nothing to hand back.
    psacse.aabrq = [] { aabrq(); };
    psacsein.aasid = aasid;
    psacsein.aascf = aascf;
    psacsein.arfcf = arfcf;
    psacsein.arlid = arlid;
    psacsein.arlcf = arlcf;
    psacsein.aabid = aabid;
    psacsein.acssdab = acssdab;
    psacsein.arlrq = arlrq;
    psacsein.arlrs = arlrs;
    acsusaptest = pfusap;
}

int psacspec(int event, void* arg) {
    if (event == SPINIT) acsinit();
    return psspec(event, arg);
}
