// Decoded records of the bulk-data group: the bulk-data PDUs, the FADU
// structure elements, node names and document-type parameters, laid out by
// the rules of ftmrec.h.
#pragma once

#include "ftm/ftmrec.h"

// FADU-Identity: first-last, relative, begin-end, fadu-number (integers),
// single-name (an EXTERNAL), name-list (a list of EXTERNALs).
struct ftfadu {
    std::int32_t alt;
    std::int32_t pad;
    union {
        std::int32_t num;
        ftext ext;
        ftlist<ftext> list;
    } u;
};
static_assert(offsetof(ftfadu, u) == 8 && sizeof(ftlist<ftext>) == 72);

struct ftaccrec {
    std::int32_t context;
    std::int32_t pad;
    ftopt<std::int32_t> level;
};

// F-READ-request.
struct ftrdqrec {
    ftfadu identity;
    ftaccrec access;
    ftopt<std::int32_t> lock;
};

// F-WRITE-request.
struct ftwrqrec {
    std::int32_t operation;
    std::int32_t pad;
    ftfadu identity;
    ftopt<std::int32_t> lock;
};

// F-DATA-END-request.
struct ftdeqrec {
    std::int32_t action_result;
    std::int32_t pad;
    ftopt<ftlist<bcb*>> diagnostic;
};

// F-TRANSFER-END-request.
struct ftteqrec {
    ftopt<ftext> shared_ase_information;
};

// F-TRANSFER-END-response, F-CANCEL-request, F-CANCEL-response.
struct fttesrec {
    std::int32_t action_result;
    std::int32_t pad;
    ftopt<ftext> shared_ase_information;
    ftopt<ftlist<bcb*>> diagnostic;
};

// Node-Name value: [0] GraphicString or EXTERNAL.
struct ftnname {
    std::int32_t alt;
    std::int32_t pad;
    union {
        bcb* str;
        ftext ext;
    } u;
};
static_assert(offsetof(ftnname, u) == 8);

// Node-Descriptor-Data-Element.
struct ftndqrec {
    ftopt<ftnname> name;
    std::int32_t arc_length;
    std::uint8_t data_exists;
};

// Enter-Subtree and Exit-Subtree: a NULL.
struct ftnulrec {
    std::uint8_t none;
};

// Document-type parameter SEQUENCEs: the components in order.
struct ftdtprec {
    std::int32_t v[3];
};

// One element of an NBS-6/NBS-7 parameter list: the alternative, then one
// to three integers.
struct ftdtpelem {
    std::int32_t alt;
    std::int32_t pad;
    std::int32_t v[3];
};
static_assert(sizeof(ftdtpelem) == 20);
struct ftdtplist {
    ftlist<ftdtpelem> list;
};
