// The test module of the BER engine: one node numbering shared by its encode
// table (testmod_enc.cpp) and its decode table (testmod_dec.cpp).
//
//   Pdu ::= [APPLICATION 1] IMPLICIT SEQUENCE {
//       number  INTEGER,
//       label   OCTET STRING OPTIONAL,              -- held in memory
//       flags   SEQUENCE OF BOOLEAN,
//       pick    CHOICE {
//                   small [0] IMPLICIT INTEGER,
//                   text  [1] IMPLICIT OCTET STRING,  -- carried in a buffer
//                   none  NULL },
//       app     [APPLICATION 200] IMPLICIT OCTET STRING,  -- held in memory
//       oid     OBJECT IDENTIFIER,                  -- held in memory
//       ratio   REAL,
//       wrap    [2] EXPLICIT INTEGER OPTIONAL,
//       blob    OCTET STRING OPTIONAL }             -- carried in a buffer
#pragma once

#include "gea/geaasn.h"

enum tmrow : int {
    TM_PDU = 1,
    TM_NUMBER = 2,
    TM_LABEL = 3,
    TM_FLAGS = 4,
    TM_FLAG = 5,
    TM_PICK = 6,
    TM_SMALL = 7,
    TM_TEXT = 8,
    TM_NONE = 9,
    TM_APP = 10,
    TM_OID = 11,
    TM_RATIO = 12,
    TM_WRAP = 13,
    TM_WRAPPED = 14,
    TM_BLOB = 15,
    TM_END = 16, // end-of-table row
};

// Encode table, counted-vector mode (row 0).
extern csm tm_csm[TM_END + 1];
