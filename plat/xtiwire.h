// RFC1006 on the wire: TPKT framing, the class-0 TPDUs (CR, CC, DT, ED, DR,
// ER) and the network-address forms of the built-in provider. No I/O here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace plat::xw {

constexpr size_t TPKT_HDR = 4;
constexpr size_t TPKT_MIN = 7; // the header and the smallest TPDU, a DT
constexpr size_t TPKT_MAX = 65535;
constexpr size_t DT_HDR = TPKT_HDR + 3;
constexpr size_t ED_HDR = TPKT_HDR + 3; // laid out as a DT, with its own code

constexpr uint8_t CR = 0xE0, CC = 0xD0, DR = 0x80, DT = 0xF0, ED = 0x10, ER = 0x70;
constexpr uint8_t EOT = 0x80;

// An ED carries one whole expedited TSDU of 1 to 16 octets, its EOT always
// set; RFC1006 adds it to class 0 when the CR and CC both select the
// additional option "use of transport expedited data transfer".
constexpr size_t ETSDU_MAX = 16;
constexpr uint8_t OPT_SEL = 0xC6, OPT_EXPEDITED = 0x01;

constexpr size_t TSEL_MAX = 32;
constexpr unsigned TPDU_OURS = 2048;   // what we propose and accept at most
constexpr unsigned TPDU_DEFAULT = 128; // when a CR or CC names no size

// ER reject causes.
constexpr uint8_t ER_UNSPECIFIED = 0, ER_BAD_PARAM_CODE = 1, ER_BAD_TYPE = 2, ER_BAD_PARAM = 3;

constexpr uint16_t RFC1006_PORT = 102;

// Length of the TPKT whose header starts at h (4 octets), or 0 when the
// header is not one of a TPKT that can hold a TPDU.
size_t tpkt_len(const uint8_t* h);

// How many octets of a received stream prefix the provider takes in one read:
// whole TPKTs of one TSDU up to its end, or up to the first TPDU that is not a
// DT, so that nothing of a later TSDU waits unseen in the provider; a TPKT cut
// short is taken only when it is the first one (its rest comes with the next
// read); an invalid header is taken so that its error is found.
size_t scan(const uint8_t* p, size_t n);

struct Tsel {
    uint8_t n = 0;
    uint8_t b[TSEL_MAX] = {};
    bool operator==(const Tsel& o) const;
};

struct Tpdu {
    uint8_t code = 0;          // CR, CC, DR, DT, ED or ER
    uint16_t dst = 0, src = 0; // references
    uint8_t cls = 0;           // class and options octet (CR, CC)
    uint8_t reason = 0;        // DR reason or ER reject cause
    unsigned tpdu_size = 0;    // CR, CC: the size named, 0 when absent
    Tsel calling, called;      // CR, CC
    bool expedited = false;    // CR, CC: the expedited option selected
    bool alt0 = false;         // CR: class 0 among the alternative classes
    bool eot = false;          // DT (an ED's is always set)
    const uint8_t* data = nullptr;
    size_t ndata = 0;
};

// Result of decode: 0, or the ER reject cause that the fault calls for.
enum class Bad { none, header, type, param_code, param };

// Decodes one whole TPKT of len octets.
Bad decode(const uint8_t* tpkt, size_t len, Tpdu& t);

// Builders: each writes one whole TPKT into out (room for 128 octets is
// always enough) and returns its length.
// The CR proposes, and the CC accepts, the expedited option when expedited
// is set; without it neither names the option (not used).
size_t put_cr(uint8_t* out, uint16_t src, const Tsel& calling, const Tsel& called,
              bool expedited = false);
size_t put_cc(uint8_t* out, uint16_t dst, uint16_t src, unsigned tpdu_size, bool expedited = false);
size_t put_dr(uint8_t* out, uint16_t dst, uint8_t reason);
size_t put_er(uint8_t* out, uint16_t dst, uint8_t cause);
void put_dt_header(uint8_t* out, size_t ndata, bool eot);
// An ED of n octets (1 to ETSDU_MAX): ED_HDR + n octets.
size_t put_ed(uint8_t* out, const uint8_t* data, size_t n);

// An IPv4 address and port, host order.
struct Inet {
    uint32_t ip = 0;
    uint16_t port = 0;
};

// Reads a network address: 4 octets (IPv4, port 102), 6 octets (IPv4 and
// port, big-endian) or the RFC1006 NSAP (0x54 0x00 0x72 0x87 0x22, then the
// decimal digits "03", twelve of the address and five of the port, packed two
// to an octet, an odd count padded with 0xF). False when it is none of them.
bool read_nsap(std::span<const uint8_t> n, Inet& a);

// The 6-octet form, in which calling addresses are reported.
void put_nsap6(const Inet& a, uint8_t out[6]);

} // namespace plat::xw
