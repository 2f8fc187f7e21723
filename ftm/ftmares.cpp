// The responder's actions of the FTAM regime: the A-RELEASE indication that
// carries the F-TERMINATE request, and the user's F-TERMINATE response.
#include "ftm/ftm.h"
#include "ftm/ftmactx.h"
#include "gen/osibuf.h"
#include "gen/osiprm.h"

void ftptrq() {
    ftctx* c = ftcx();
    bcb* in = ftrlin("F-TERMINATE-request");
    int ok = in && ftdtrq(&in);
    osirelb(&in);
    if (!ok) {
        ftrprt();
        return;
    }
    xfer(c->upchan, 0, FTRMID);
}

void ftftrs() {
    // The user's charging is chain 1; the response has nothing else.
    bcb* charging = GIP->intbf1p;
    GIP->intbf1p = nullptr;
    ftfdrp();
    bcb* pdu = nullptr;
    if (ftbtrs(&pdu, 0, charging)) {
        ftrusr();
        return;
    }
    ftrlpdu(pdu, "F-TERMINATE-response", ACRELRS);
}
