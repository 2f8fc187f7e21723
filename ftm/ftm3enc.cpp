// Data elements of the bulk-data phase as the sender builds them: the
// framing of file contents per document type, the run-length compression of
// INTAP-1 records, the FADU structure elements and the default document-type
// parameters. Framing only puts a header in front of the caller's buffer:
// the file's octets are never copied.
#include "ftm/ftmblk.h"
#include "gen/osibuf.h"

#include <cstring>

namespace {

std::int32_t lengthof(bcb* b) {
    return b ? b->bufulg : 0;
}

// A new buffer holding the octets.
int fresh(bcb** out, const std::uint8_t* o, std::int32_t n) {
    bcb* b = nullptr;
    if (nosigetb(&b, n, 0) != 0 || !b) return 1;
    osiwrb(b, o, n);
    srdvbm(b, nullptr, 0);
    *out = b;
    return 0;
}

} // namespace

int ftifcq(bcb** slot, std::uint8_t id) {
    std::int32_t n = lengthof(*slot);
    if (asnchl(id, 0, n, slot) < 0) return 1;
    srdvbm(*slot, nullptr, 0);
    (*slot)->bufpri1 = 1;
    return 0;
}

int ftcfcq(bcb** slot) {
    bcb* in = *slot;
    std::int32_t n = lengthof(in);
    if (n <= 0) return 1;
    bcb* out = nullptr;
    if (nosigetb(&out, 2 * n, 0) != 0 || !out) return 1;
    srdvbm(in, nullptr, 0);
    std::uint8_t chunk[63];
    std::uint8_t code[64 * 2];
    std::int32_t written = 0;
    for (std::int32_t left = n; left > 0;) {
        std::int32_t k = left < 63 ? left : 63;
        osirdb(in, chunk, k);
        left -= k;
        // Codes never span two chunks.
        std::int32_t w = 0;
        for (std::int32_t i = 0; i < k;) {
            std::uint8_t a = chunk[i];
            if (i + 1 < k && chunk[i + 1] == a) {
                std::int32_t j = i + 1;
                while (j < k && chunk[j] == a)
                    ++j;
                code[w++] = static_cast<std::uint8_t>(0xC0 | (j - i));
                code[w++] = a;
                i = j;
            } else {
                std::int32_t j = i + 1;
                while (j < k && !(j + 1 < k && chunk[j] == chunk[j + 1]))
                    ++j;
                code[w++] = static_cast<std::uint8_t>(j - i);
                std::memcpy(code + w, chunk + i, std::size_t(j - i));
                w += j - i;
                i = j;
            }
        }
        osiwrb(out, code, w);
        written += w;
    }
    // The buffer was sized for the worst case; only what was written counts.
    if (written < 2 * n) {
        bcb *head = nullptr, *tail = nullptr;
        srdvbm(out, nullptr, 0);
        if (osifrgb(&head, &tail, &out, written) != 0) {
            osirelb(&out);
            return 1;
        }
        osirelb(&tail);
        out = head;
    }
    srdvbm(out, nullptr, 0);
    out->bufpri1 = 2;
    osirelb(&in);
    *slot = out;
    return 0;
}

void ftbfcq(int doctype, bcb** slot, std::uint8_t flags, std::uint8_t strtype) {
    std::uint8_t id = 0;
    switch (doctype) {
    case 1:
    case 2:
    case 10:
    case 14:
        id = strtype;
        break;
    case 3:
    case 4:
        id = 0x04;
        break;
    case 6:
    case 7:
    case 8:
        id = strtype;
        if (strtype == 23 || strtype == 24) id = (flags & 0x08) ? strtype : 0x1A;
        break;
    case 9:
    case 13:
        id = ASN_PRIVATE | ASN_CONSTRUCTED | 2;
        break;
    default:
        if (*slot) srdvbm(*slot, nullptr, 0);
        return;
    }
    std::int32_t n = lengthof(*slot);
    if (asnchl(id, 0, n, slot) < 0) return;
    if (ftcur && (doctype == 10 || doctype == 14) && (ftcur->compmode == 2 || ftcur->compmode == 3))
        ftcfcq(slot);
    srdvbm(*slot, nullptr, 0);
}

int ftbnsq(bcb** out) {
    static const std::uint8_t enter[2] = {0x41, 0x00};
    return fresh(out, enter, 2);
}

int ftbxsq(bcb** slot) {
    if (asnchl(0x42, 0, 0, slot) < 0) return 1;
    srdvbm(*slot, nullptr, 0);
    return 0;
}

int ftbdtd(bcb** out, int doctype) {
    static const std::uint8_t names[6] = {0x80, 0x04, 0x05, 0x00, 0x00, 0x00};
    static const std::uint8_t empty[2] = {0x30, 0x00};
    if (doctype == 9 || doctype == 13) return fresh(out, names, 6);
    return fresh(out, empty, 2);
}
