// A customer's user exits: the association is refused with identifier 2010
// once the login has passed; the other exits are the defaults.
#include "ftr/ftrext.h"

int ftr_connect(ftrinirec*, ftrreply* reply) {
    reply->ident = 2010;
    return 1;
}
