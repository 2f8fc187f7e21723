#include "tests/gea/testmod.h"

// Components are listed from the last one back: csmson names the last,
// csmlink the previous sibling.
csm tm_csm[TM_END + 1] = {
    /* 0 */ {0, 0, 0, ASN_MODE_COUNTED, 0},
    /* TM_PDU */ {ASN_SEQ, ASN_APPLICATION, 1, TM_BLOB, 0},
    /* TM_NUMBER */ {ASN_INTEGER, ASN_UNIVERSAL, 2, 0, 0},
    /* TM_LABEL */ {ASN_OCTETS, ASN_UNIVERSAL, 4, 0, TM_NUMBER},
    /* TM_FLAGS */ {ASN_SEQOF, ASN_UNIVERSAL, 16, TM_FLAG, TM_LABEL},
    /* TM_FLAG */ {ASN_BOOLEAN, ASN_UNIVERSAL, 1, 0, 0},
    /* TM_PICK */ {ASN_CHOICE, ASN_UNTAGGED, 0, TM_NONE, TM_FLAGS},
    /* TM_SMALL */ {ASN_INTEGER, ASN_CONTEXT, 0, 0, 0},
    /* TM_TEXT */ {ASN_OCTETS_BUF, ASN_CONTEXT, 1, 0, TM_SMALL},
    /* TM_NONE */ {ASN_NULL, ASN_UNIVERSAL, 5, 0, TM_TEXT},
    /* TM_APP */ {ASN_OCTETS, ASN_APPLICATION, 200, 0, TM_PICK},
    /* TM_OID */ {ASN_OID, ASN_UNIVERSAL, 6, 0, TM_APP},
    /* TM_RATIO */ {ASN_REAL, ASN_UNIVERSAL, 9, 0, TM_OID},
    /* TM_WRAP */ {ASN_EXPLICIT, ASN_CONTEXT, 2, TM_WRAPPED, TM_RATIO},
    /* TM_WRAPPED */ {ASN_INTEGER, ASN_UNIVERSAL, 2, 0, 0},
    /* TM_BLOB */ {ASN_OCTETS_BUF, ASN_UNIVERSAL, 4, 0, TM_WRAP},
    /* TM_END */ {ASN_END, 0, 0, 0, 0},
};
