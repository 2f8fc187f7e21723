// Decoded records of the file-open, grouping and file-selection PDUs and of
// the attribute sets, laid out by the rules of ftm/ftmrec.h: a presence word
// 8 octets before an optional value, a CHOICE as its alternative number and
// one shared place, a list as a count and one slot that an exit empties.
#pragma once

#include "ftm/ftmrec.h"

#include <cstddef>
#include <cstdint>

// Contents-Type-Attribute: 1 document-type {name, parameter?}, 2
// constraint-set-and-abstract-syntax {constraint set, abstract syntax}.
struct ftctattr {
    std::int32_t alt;
    std::int32_t pad;
    bcb* name; // the document-type name, or the constraint-set name
    union {
        ftopt<bcb*> parameter;
        bcb* abstract;
    };
};
static_assert(offsetof(ftctattr, name) == 8 && offsetof(ftctattr, parameter) == 16);
static_assert(sizeof(ftctattr) == 32);

// The contents type of F-OPEN-request: 1 unknown, 2 proposed.
struct ftctopen {
    std::int32_t alt;
    std::int32_t pad;
    ftctattr proposed;
};

// Concurrency-Control: the Lock of each action, in the order read, insert,
// replace, extend, erase, read-attribute, change-attribute, delete-file.
struct ftconc {
    std::int32_t lock[8];
};

// Access-Passwords: the eight Password CHOICEs in action order.
struct ftpwds {
    ftalt pw[8];
};
static_assert(sizeof(ftpwds) == 128);

// FADU-Identity: 1 first-last, 2 relative, 3 begin-end, 6 fadu-number (an
// integer), 4 single-name (an EXTERNAL), 5 name-list (EXTERNAL elements).
struct ftfaduid {
    std::int32_t alt;
    std::int32_t pad;
    union {
        std::int32_t number;
        ftext single;
        ftlist<ftext> names;
    };
};
static_assert(offsetof(ftfaduid, number) == 8 && sizeof(ftfaduid) == 80);

// F-OPEN-request.
struct ftopqrec {
    ftbits<1> processing_mode;
    ftctopen contents_type;
    ftopt<ftconc> concurrency_control;
    ftopt<ftext> shared_ase_information;
    std::uint8_t enable_fadu_locking;
    ftopt<std::int32_t> activity_identifier;
    std::int32_t recovery_mode;
    ftopt<ftlist<bcb*>> remove_contexts;
    ftopt<ftlist<bcb*>> define_contexts;
};

// F-OPEN-response.
struct ftopsrec {
    std::int32_t state_result;
    std::int32_t action_result;
    ftctattr contents_type;
    ftopt<ftconc> concurrency_control;
    ftopt<ftext> shared_ase_information;
    ftopt<ftlist<bcb*>> diagnostic;
    std::int32_t recovery_mode;
    std::uint8_t presentation_action;
};

// F-CLOSE-request and F-CLOSE-response.
struct ftclqrec {
    std::int32_t action_result;
    std::int32_t pad;
    ftopt<ftext> shared_ase_information;
    ftopt<ftlist<bcb*>> diagnostic;
};

// F-BEGIN-GROUP-request; the other grouping PDUs hold one optional NULL.
struct ftbgqrec {
    std::int32_t threshold;
};
struct ftgrprec {
    std::int32_t present;
    std::int32_t pad;
    std::int32_t none;
};

// F-RECOVER-request.
struct ftrcqrec {
    std::int32_t activity_identifier;
    std::int32_t bulk_transfer_number;
    ftbits<1> requested_access;
    ftopt<ftpwds> access_passwords;
    std::int32_t recovery_point;
    ftopt<ftlist<bcb*>> remove_contexts;
    ftopt<ftlist<bcb*>> define_contexts;
};

// F-RECOVER-response.
struct ftrcsrec {
    std::int32_t state_result;
    std::int32_t action_result;
    ftctattr contents_type;
    std::int32_t recovery_point;
    ftopt<ftlist<bcb*>> diagnostic;
    std::uint8_t presentation_action;
};

// F-LOCATE-request, F-LOCATE-response, F-ERASE-request, F-ERASE-response.
struct ftlcqrec {
    ftfaduid fadu;
    ftopt<std::int32_t> fadu_lock;
};
struct ftlcsrec {
    std::int32_t action_result;
    std::int32_t pad;
    ftopt<ftfaduid> fadu;
    ftopt<ftlist<bcb*>> diagnostic;
};
struct ftrsqrec {
    ftfaduid fadu;
};
struct ftrssrec {
    std::int32_t action_result;
    std::int32_t pad;
    ftopt<ftlist<bcb*>> diagnostic;
};

// ---------------------------------------------------------------------------
// File-selection PDUs. The attribute sets arrive as raw elements.

// F-SELECT-request and F-SELECT-response.
struct ftslqrec {
    bcb* attributes;
    ftbits<1> requested_access;
    ftopt<ftpwds> access_passwords;
    ftopt<ftconc> concurrency_control;
    ftopt<ftext> shared_ase_information;
    ftopt<bcb*> account;
};
struct ftslsrec {
    std::int32_t state_result;
    std::int32_t action_result;
    bcb* attributes;
    ftopt<ftext> shared_ase_information;
    ftopt<ftlist<bcb*>> diagnostic;
};

// F-DESELECT-request and F-DELETE-request.
struct ftdsqrec {
    ftopt<ftext> shared_ase_information;
};

// F-DESELECT-response.
struct ftdssrec {
    std::int32_t action_result;
    std::int32_t pad;
    ftopt<ftlist<bcb*>> charging;
    ftopt<ftext> shared_ase_information;
    ftopt<ftlist<bcb*>> diagnostic;
};

// F-CREATE-request and F-CREATE-response.
struct ftcrqrec {
    std::int32_t override_;
    std::int32_t pad;
    bcb* attributes;
    ftopt<ftalt> create_password;
    ftbits<1> requested_access;
    ftopt<ftpwds> access_passwords;
    ftopt<ftconc> concurrency_control;
    ftopt<ftext> shared_ase_information;
    ftopt<bcb*> account;
};
struct ftcrsrec {
    std::int32_t state_result;
    std::int32_t action_result;
    bcb* attributes;
    ftopt<ftext> shared_ase_information;
    ftopt<ftlist<bcb*>> diagnostic;
};

// F-DELETE-response.
struct ftdlsrec {
    std::int32_t action_result;
    std::int32_t pad;
    ftopt<ftext> shared_ase_information;
    ftopt<ftlist<bcb*>> charging;
    ftopt<ftlist<bcb*>> diagnostic;
};

// F-READ-ATTRIBUTE-request and -response, F-CHANGE-ATTRIBUTE-request and
// -response.
struct ftraqrec {
    ftbits<3> attribute_names;
};
struct ftrasrec {
    std::int32_t action_result;
    std::int32_t pad;
    ftopt<bcb*> attributes;
    ftopt<ftlist<bcb*>> diagnostic;
};
struct ftcaqrec {
    bcb* attributes;
};

// ---------------------------------------------------------------------------
// Attribute sets. An attribute CHOICE is 1 no-value-available, 2 the value.

struct ftattrs {
    std::int32_t alt;
    std::int32_t pad;
    bcb* value; // a string attribute
};
struct ftattri {
    std::int32_t alt;
    std::int32_t pad;
    std::int32_t value; // an integer attribute
};
// Private use: 1 no-value-available, 2 abstract-syntax-not-supported, 3 an
// EXTERNAL.
struct ftattrp {
    std::int32_t alt;
    std::int32_t pad;
    ftext value;
};

// Access-Control-Element: its location is 1 an AE title with a qualifier,
// 2 an AE title alone.
struct ftckeys {
    ftbits<1> key[8];
};
struct ftloc {
    std::int32_t alt;
    std::int32_t pad;
    bcb* title;
    std::int32_t qualifier;
    std::int32_t pad2;
};
struct ftace {
    ftbits<1> action_list;
    ftopt<ftckeys> concurrency_access;
    ftopt<bcb*> identity;
    ftopt<ftpwds> passwords;
    ftopt<ftloc> location;
};
static_assert(sizeof(ftace) == 264);

// Access control: 1 no-value-available, 2 the elements.
struct ftattra {
    std::int32_t alt;
    std::int32_t pad;
    ftlist<ftace> elements;
};

// Select-Attributes: the file name, one GraphicString per component.
struct ftslarec {
    ftlist<bcb*> filename;
};
static_assert(sizeof(ftslarec) == 16);

// Create-Attributes.
struct ftcrarec {
    ftlist<bcb*> filename;
    ftbits<2> permitted_actions;
    ftctattr contents_type;
    ftopt<ftattrs> storage_account;
    ftopt<ftattri> object_availability;
    ftopt<ftattri> future_object_size;
    ftopt<ftattra> access_control;
    ftopt<ftattrs> legal_qualification;
    ftopt<ftattrp> private_use;
};

// Read-Attributes: every attribute optional.
struct ftraarec {
    ftopt<ftlist<bcb*>> filename;
    ftopt<ftbits<2>> permitted_actions;
    ftopt<ftctattr> contents_type;
    ftopt<ftattrs> storage_account;
    ftopt<ftattrs> date[4];     // creation, modification, read access, attribute change
    ftopt<ftattrs> identity[4]; // creator, modifier, reader, attribute modifier
    ftopt<ftattri> object_availability;
    ftopt<ftattri> object_size;
    ftopt<ftattri> future_object_size;
    ftopt<ftattra> access_control;
    ftopt<ftattrs> legal_qualification;
    ftopt<ftattrp> private_use;
};

// Access control of Change-Attributes: 1 no-value-available, 2 the
// elements to insert and to delete.
struct ftattrc {
    std::int32_t alt;
    std::int32_t pad;
    ftopt<ftlist<ftace>> insert;
    ftopt<ftlist<ftace>> remove;
};

// Change-Attributes.
struct ftcaarec {
    ftopt<ftlist<bcb*>> filename;
    ftopt<ftattrs> storage_account;
    ftopt<ftattri> object_availability;
    ftopt<ftattri> future_object_size;
    ftopt<ftattrc> access_control;
    ftopt<ftattrs> legal_qualification;
    ftopt<ftattrp> private_use;
};
