// F-INITIALIZE-request and -response as the FTAM codec builds and reads
// them, for the association tests: each encode or decode runs in a child
// process with a user kernel of its own (the codec works on the kernel's
// buffers and decode area, which the test process and its mailbox users do
// not run), the PDU or the decoded values coming back on its output.
#pragma once

#include "ftm/ftm.h"
#include "ftm/ftmdflt.h"
#include "fuzz/ftmkern.h"
#include "gen/osibuf.h"
#include "gen/osiker.h"
#include "tests/common/inchild.h"

#include <cstdio>
#include <functional>
#include <string>

namespace ftminit {

// What the association tests propose and accept: the codec's default
// association values, nothing optional.
struct Init {
    std::uint8_t version = ftdflt::VERSION;
    std::uint8_t sclass = ftdflt::SCLASS;
    std::uint8_t funits[2] = {ftdflt::FUNITS[0], ftdflt::FUNITS[1]};
    std::uint8_t agroups = ftdflt::AGROUPS;
    std::int32_t qos = ftdflt::QOS;
};

namespace detail {

inline std::string octets(const bcb* b) {
    std::string s;
    for (const fcb* f = b ? b->buffirst : nullptr; f; f = f->bufdnxt)
        s.append(reinterpret_cast<const char*>(f->bufddptr + f->bufdoff), size_t(f->bufdulg));
    return s;
}

inline bcb* buffer(const std::string& s) {
    bcb* b = nullptr;
    if (s.empty() || nosigetb(&b, std::int32_t(s.size()), 0) != 0) return nullptr;
    osiwrb(b, reinterpret_cast<const std::uint8_t*>(s.data()), std::int32_t(s.size()));
    srdvbm(b, nullptr, 0);
    return b;
}

// A bit string as the numbers of its bits that are set: trailing zero bits
// carry nothing, so two encodings of one value read the same.
template <int N> std::string bits(const ftbits<N>& b) {
    std::string s;
    for (int k = 0; k < b.len && k < N; ++k)
        for (int i = 0; i < 8; ++i)
            if (b.data[k] & (0x80 >> i)) s += (s.empty() ? "" : ",") + std::to_string(8 * k + i);
    return "{" + s + "}";
}

// The values both PDUs share, then the optional items present.
template <class R> std::string common(const R& r) {
    std::string s = "version=" + bits(r.protocol_version) + " class=" + bits(r.service_class) +
                    " units=" + bits(r.functional_units) + " groups=" + bits(r.attribute_groups) +
                    " qos=" + std::to_string(r.ftam_quality_of_service) +
                    " window=" + std::to_string(r.checkpoint_window) + " present=";
    if (r.implementation_information.present) s += "impl,";
    if (r.shared_ase_information.present) s += "sai,";
    if (r.contents_type_list.present) s += "types,";
    return s;
}

// The child's output, or a text that names the failure.
inline std::string run(const std::function<void()>& job) {
    ositest::childres r = ositest::inchild([&] {
        // The kernel the codec's fuzz targets boot; the codec's entity current.
        GLP = ftmfuzz::boot();
        job();
    });
    return r.status == 0 ? r.out : "child failed " + std::to_string(r.status);
}

} // namespace detail

// The PDUs as the encoders build them.
namespace detail {
// identity and password: none when absent (the password's first octet
// chooses its form).
inline std::string inq(const Init& v, const std::string* identity, const std::string* password) {
    return run([&] {
        bcb* out = nullptr;
        bcb* id = identity ? buffer(*identity) : nullptr;
        bcb* pw = password ? buffer(std::string(1, '\0') + *password) : nullptr;
        if (ftbinq(&out, v.version, nullptr, 0, v.sclass, v.funits, v.agroups, 0, v.qos, nullptr,
                   id, nullptr, pw, 0) != 0)
            _exit(4);
        std::string s = octets(out);
        osirelb(&out);
        std::fwrite(s.data(), 1, s.size(), stdout);
    });
}
} // namespace detail
inline std::string request(const Init& v = {}) {
    return detail::inq(v, nullptr, nullptr);
}
// With an initiator identity and a filestore password (graphic form).
inline std::string request(const std::string& identity, const std::string& password,
                           const Init& v = {}) {
    return detail::inq(v, &identity, &password);
}
inline std::string response(std::int32_t state = 0, std::int32_t action = 0, const Init& v = {}) {
    return detail::run([&] {
        bcb* out = nullptr;
        if (ftbins(&out, state, action, v.version, nullptr, 0, v.sclass, v.funits, v.agroups, 0,
                   v.qos, nullptr, nullptr, 0) != 0)
            _exit(4);
        std::string s = detail::octets(out);
        osirelb(&out);
        std::fwrite(s.data(), 1, s.size(), stdout);
    });
}

// The values the decoders give for the octets, as a line of text; "refused"
// and the FTAM diagnostic when the decoder does not take them.
inline std::string readrq(const std::string& pdu) {
    return detail::run([&] {
        bcb* in = detail::buffer(pdu);
        bcb* ct = nullptr;
        if (ftdinq(&in, &ct) != 1) {
            std::printf("refused %d", int(ftride));
            return;
        }
        const auto& r = *reinterpret_cast<const ftinqrec*>(LPDUP);
        std::string s = detail::common(r);
        if (r.initiator_identity.present) s += "identity,";
        if (r.account.present) s += "account,";
        if (r.filestore_password.present) s += "password,";
        std::fputs(s.c_str(), stdout);
    });
}
inline std::string readrs(const std::string& pdu) {
    return detail::run([&] {
        bcb* in = detail::buffer(pdu);
        bcb *ct = nullptr, *diag = nullptr;
        if (ftdins(&in, &ct, &diag) != 1) {
            std::printf("refused %d", int(ftride));
            return;
        }
        const auto& r = *reinterpret_cast<const ftinsrec*>(LPDUP);
        std::string s = "state=" + std::to_string(r.state_result) +
                        " action=" + std::to_string(r.action_result) + " " + detail::common(r);
        if (r.diagnostic.present) s += "diagnostic,";
        std::fputs(s.c_str(), stdout);
    });
}

} // namespace ftminit
