// The default runtime configuration of an initiator program: the FTAM
// machine as entity 62 between the boundary entities, and the four SAP
// entries 0 (not usable), 1 (empty), 2 (toward the provider, association
// control service) and 3 (the FTAM SAP, whose address is the calling AE
// title of every F-INITIALIZE).
#include "fti/ftiinit.h"

#include "ftm/ftmactx.h"
#include "gen/osiker.h"

void fti_conf() {
    confftropa(ftautom, ftshow, ftspec);
}
