// The syntax look-ups the codec asks of the FTAM entity: abstract syntaxes
// that may name a contents type, document types and their names.
#include "ftm/ftm.h"

#include <cstring>

namespace {

// Abstract syntaxes by position 1..7 (position 0 names none).
constexpr const char* abstracts[8] = {
    nullptr,          "1.0.8571.2.3",   "1.0.8571.2.4", "1.3.9999.1.2.1",
    "1.3.9999.1.2.2", "1.3.9990.1.3.6", "1.3.14.5.2.2", "1.2.392.10.3.1",
};

// Document-type names by position 1..14.
constexpr const char* names[15] = {
    nullptr,          "1.0.8571.5.1", "1.0.8571.5.3",   "1.3.9990.1.2.5", "1.3.9999.1.5.9",
    "1.0.8571.5.2",   "1.0.8571.5.4", "1.0.8571.5.5",   "1.3.9999.1.5.6", "1.3.9999.1.5.7",
    "1.3.9999.1.5.8", "1.0.8571.5.6", "1.3.16.2.2.5.1", "1.3.14.5.5.9",   "1.2.392.10.2.1",
};

// Document types by code: name position, abstract-syntax position,
// transfer-syntax list (0: none). Codes 0 and 5 have no descriptor.
struct doctype {
    int name, abstract, tsl;
};
constexpr doctype doctypes[15] = {
    {0, 0, 0},  {1, 1, 1}, {5, 1, 1}, {2, 2, 1},  {6, 2, 1},  {0, 0, 0},  {8, 3, 1},  {9, 3, 1},
    {10, 3, 1}, {4, 4, 1}, {3, 5, 2}, {11, 2, 0}, {12, 2, 0}, {13, 6, 1}, {14, 7, 3},
};

struct oids {
    std::uint8_t abs[8][32];   // 0x80 | length, then contents
    std::uint8_t name[15][32]; // length, then contents
    oids() : abs{}, name{} {
        for (int i = 1; i < 8; ++i)
            abs[i][0] =
                static_cast<std::uint8_t>(0x80 | OMPencodeOID(abs[i] + 1, 31, abstracts[i]));
        for (int i = 1; i < 15; ++i)
            name[i][0] = static_cast<std::uint8_t>(OMPencodeOID(name[i] + 1, 31, names[i]));
    }
};

const oids& table() {
    static const oids t;
    return t;
}

bool same(const std::uint8_t* a, const std::uint8_t* counted) {
    int n = a[0] & 0x7F;
    return n == counted[0] && std::memcmp(a + 1, counted + 1, static_cast<std::size_t>(n)) == 0;
}

} // namespace

const std::uint8_t* ftgasn(const std::uint8_t** out, int index) {
    *out = index >= 1 && index < 8 ? table().abs[index] : nullptr;
    return *out;
}

const std::uint8_t* ftgdtn(const std::uint8_t** out, int code) {
    *out =
        code >= 1 && code < 15 && doctypes[code].name ? table().name[doctypes[code].name] : nullptr;
    return *out;
}

int ftgdti(int* index, const std::uint8_t* oid) {
    if (!oid || oid[0] == 0) {
        *index = 0;
        return 1;
    }
    for (int i = 1; i < 15; ++i)
        if (same(table().name[i], oid)) {
            *index = i;
            return 1;
        }
    return 0;
}

int ftgcti(int start, int value, int* doctype) {
    if (start == 0) {
        for (int c = 1; c < 15; ++c)
            if (doctypes[c].name && doctypes[c].name == value) {
                *doctype = c;
                return 1;
            }
        return 0;
    }
    if (value < 1 || value >= 8) return 0;
    for (int c = start; c < 15; ++c)
        if (doctypes[c].name && doctypes[c].abstract == value) {
            *doctype = c;
            return 1;
        }
    return 0;
}

int ftgtsn(int code) {
    return code >= 1 && code < 15 ? doctypes[code].tsl : 0;
}

int ftgasi(int* index, const std::uint8_t* oid) {
    for (int i = 1; i < 8; ++i)
        if (same(table().abs[i], oid)) {
            *index = i;
            return 1;
        }
    return 0;
}
