// Decoded records of the FTAM codec: the structures the decoders fill in
// LPDUP, one per PDU, with the components in ASN.1 order and natural
// alignment. The decode tables take every output displacement from these
// declarations, so tables and records are one definition.
//
// Layout rules the engine relies on: an OPTIONAL component without DEFAULT
// is a presence word with its value 8 octets further on; a CHOICE is an
// alternative number and one place shared by its alternatives; a list is a
// count and one element slot 8 octets further on, which an exit empties
// after every element.
#pragma once

#include <cstddef>
#include <cstdint>

struct bcb;

template <class T> struct ftopt {
    std::int32_t present;
    std::int32_t pad;
    T value;
};
static_assert(offsetof(ftopt<std::int32_t>, value) == 8);
static_assert(offsetof(ftopt<bcb*>, value) == 8);

// Bounded BIT STRING: number of bit octets, unused-bit count, the octets.
// The same layout is the encoder's bit-string value record.
template <int N> struct ftbits {
    std::int32_t len;
    std::uint8_t unused;
    std::uint8_t data[N];
};
static_assert(offsetof(ftbits<2>, unused) == 4 && offsetof(ftbits<2>, data) == 5);

// A CHOICE whose alternatives are buffers.
struct ftalt {
    std::int32_t alt;
    std::int32_t pad;
    bcb* buf;
};
static_assert(sizeof(ftalt) == 16 && offsetof(ftalt, buf) == 8);

template <class E> struct ftlist {
    std::int32_t count;
    std::int32_t pad;
    E slot;
};
static_assert(offsetof(ftlist<bcb*>, slot) == 8 && offsetof(ftlist<ftalt>, slot) == 8);

// EXTERNAL (shared ASE information, node names); encoding 1 single-ASN1-type
// (the raw element), 2 octet-aligned (the octets), 3 arbitrary (the bits).
struct ftext {
    ftopt<bcb*> direct;
    ftopt<std::int32_t> indirect;
    ftopt<bcb*> descriptor;
    std::int32_t encoding;
    std::int32_t pad;
    bcb* value;
};
static_assert(sizeof(ftext) == 64);

// F-INITIALIZE-request.
struct ftinqrec {
    ftbits<1> protocol_version;
    ftopt<bcb*> implementation_information;
    std::uint8_t presentation_context_management;
    ftbits<1> service_class;
    ftbits<2> functional_units;
    ftbits<1> attribute_groups;
    ftopt<ftext> shared_ase_information;
    std::int32_t ftam_quality_of_service;
    ftopt<ftlist<ftalt>> contents_type_list;
    ftopt<bcb*> initiator_identity;
    ftopt<bcb*> account;
    ftopt<ftalt> filestore_password;
    std::int32_t checkpoint_window;
};

// F-INITIALIZE-response.
struct ftinsrec {
    std::int32_t state_result;
    std::int32_t action_result;
    ftbits<1> protocol_version;
    ftopt<bcb*> implementation_information;
    std::uint8_t presentation_context_management;
    ftbits<1> service_class;
    ftbits<2> functional_units;
    ftbits<1> attribute_groups;
    ftopt<ftext> shared_ase_information;
    std::int32_t ftam_quality_of_service;
    ftopt<ftlist<ftalt>> contents_type_list;
    ftopt<ftlist<bcb*>> diagnostic;
    std::int32_t checkpoint_window;
};

// F-TERMINATE-request.
struct fttrqrec {
    ftopt<ftext> shared_ase_information;
};

// F-TERMINATE-response.
struct fttrsrec {
    ftopt<ftext> shared_ase_information;
    ftopt<ftlist<bcb*>> charging;
};

// F-U-ABORT-request and F-P-ABORT-request.
struct ftuaqrec {
    std::int32_t action_result;
    std::int32_t pad;
    ftopt<ftlist<bcb*>> diagnostic;
};

// One decoded Diagnostic element, one decoded Charging element.
struct ftdiarec {
    std::int32_t type;
    std::int32_t identifier;
    std::int32_t observer;
    std::int32_t source;
    ftopt<std::int32_t> delay;
    ftopt<bcb*> details;
};
static_assert(sizeof(ftdiarec) == 48);

struct ftchgrec {
    bcb* resource;
    bcb* unit;
    std::int32_t value;
};
static_assert(sizeof(ftchgrec) == 24);
