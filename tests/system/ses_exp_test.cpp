// Expedited data between two real stack daemons on loopback: a session
// connection proposing the expedited unit gets the transport's expedited
// flow (the CR proposes it, the CC accepts it) and is set up; S-EXP-Req of
// 14 octets reaches the other user with its octets, 15 octets are a local
// error; an S-EXP-Req between the segments of one SSDU goes as an ED between
// the DTs of its TSDU and both arrive whole; a transport peer that does not
// accept the flow ends the connection before its CN; faulty EDs from an
// outside peer are the transport's protocol errors and the daemon goes on.
// tshark reads the CR's option, the EDs and the EX SPDUs they carry.
#include "plat/xtiwire.h"
#include "tests/system/twod.h"

#include <poll.h>

namespace {

using namespace twod;

constexpr uint8_t FUDUPLEX = 0x02, FUEXP = 0x04; // functional units, low octet

// The next primitive of u but the readiness of its own flows (S-RDY-Ind,
// the expedited one), as ev.
bool expect(SesUser& u, Msg& m, uint16_t ev) {
    while (u.next(m))
        if (m.h.evnt != SRDYID && m.h.evnt != SEXPRDYID) return m.h.evnt == ev;
    return false;
}

class SesExp : public CapturedPair {
  public:
    // The connection with the expedited unit: both users see it agreed.
    void established() {
        Msg m = p.connect(conblk(0, 0x80, FUDUPLEX | FUEXP, 0, 0, called(p.b, "SesB")));
        ASSERT_EQ(m.h.evnt, SCONID);
        EXPECT_TRUE(m.parm.at(16) & FUEXP);
        sconblk rs = conblk(0, 0x80, FUDUPLEX | FUEXP, 0, 0);
        ASSERT_TRUE(p.ub->send(SCONRS, &rs, sizeof rs, "", "ok"));
        ASSERT_TRUE(p.ua->expect(m, SCONCF)) << p.a.text();
        EXPECT_TRUE(m.parm.at(16) & FUEXP);
    }
    // The user abort of ua ends the connection; both daemons settle.
    void end() {
        suabblk ab{};
        ASSERT_TRUE(p.ua->send(SUABRQ, &ab, sizeof ab));
        Msg m;
        EXPECT_TRUE(expect(*p.ub, m, SUABID));
        p.settled();
    }
    // The capture, with the class-0 EDs shown and their user data handed to
    // tshark's session dissector.
    Shark shark() {
        cap->stop();
        Shark sh(*cap, p.a, p.b);
        sh.cmd += "-X lua_script:" RFC1006_ED_LUA " ";
        return sh;
    }
};

// What a raw peer receives until TCP closes (or nothing comes for 3 s).
std::string until_close(int s) {
    std::string got;
    char b[512];
    while (ositest::readable(s, 3000)) {
        ssize_t k = recv(s, b, sizeof b, 0);
        if (k <= 0) break;
        got.append(b, size_t(k));
    }
    return got;
}

std::string oneline(std::string v) {
    std::replace(v.begin(), v.end(), ',', ' ');
    std::replace(v.begin(), v.end(), '\n', ' ');
    return v;
}

TEST_F(SesExp, FourteenOctetsPassFifteenAreALocalError) {
    established();
    if (HasFatalFailure()) return;
    const std::string fourteen = "expedited14oct";
    ASSERT_EQ(fourteen.size(), 14u);
    Msg m;
    ASSERT_TRUE(p.ua->send(SEXPRQ, nullptr, 0, "", fourteen));
    ASSERT_TRUE(expect(*p.ub, m, SEXPID)) << p.b.text();
    EXPECT_EQ(m.p2, fourteen);
    ASSERT_TRUE(p.ub->ready(m));
    // The other way, one octet.
    ASSERT_TRUE(p.ub->send(SEXPRQ, nullptr, 0, "", "!"));
    ASSERT_TRUE(expect(*p.ua, m, SEXPID)) << p.a.text();
    EXPECT_EQ(m.p2, "!");
    ASSERT_TRUE(p.ua->ready(m));
    // A second one of 14 once the first was taken.
    ASSERT_TRUE(p.ua->send(SEXPRQ, nullptr, 0, "", fourteen));
    ASSERT_TRUE(expect(*p.ub, m, SEXPID)) << p.b.text();
    EXPECT_EQ(m.p2, fourteen);
    ASSERT_TRUE(p.ub->ready(m));
    // 15 octets: the session refuses it, and the connection ends with a
    // local error at ua and the peer's abort at ub.
    ASSERT_TRUE(p.ua->send(SEXPRQ, nullptr, 0, "", fourteen + "+"));
    ASSERT_TRUE(expect(*p.ua, m, SPABID));
    EXPECT_EQ(m.parm.at(0), SPABLOCAL);
    ASSERT_TRUE(expect(*p.ub, m, SPABID));
    EXPECT_EQ(m.parm.at(0), SPABPEER);
    p.settled();

    Shark sh = shark();
    // The CR proposes expedited data and the CC accepts it.
    EXPECT_EQ(oneline(sh.fields("cotp.type", "cotp.transport_expedited_data_transfer == 1")),
              "0x0e 0x0d ");
    // Four EDs: EX with 14 octets (16 in all, the most an ED holds), EX
    // with one, EX with 14; nothing of the 15, but the AB of the local
    // error, which a connection with the expedited flow sends on it.
    EXPECT_EQ(oneline(sh.fields("rfc1006ed.len", "rfc1006ed")), "16 3 16 5 ");
    EXPECT_EQ(oneline(sh.fields("rfc1006ed.eot", "rfc1006ed")), "1 1 1 1 ");
    EXPECT_EQ(oneline(sh.fields("ses.type", "rfc1006ed")), "5 5 5 25 ");
    holds(sh, {13, 14, 5, 25}); // CN, AC, EX, AB
    EXPECT_EQ(sh.faults(), "");
}

// S-EXP-Req between the first and the second segment of a 20000-octet SSDU:
// its ED goes out between the DTs of the TSDU, and the receiving user gets
// the expedited octets and the SSDU whole.
TEST_F(SesExp, ExpeditedDataCrossesAnSsduInFlight) {
    established();
    if (HasFatalFailure()) return;
    std::string all(20000, '\0');
    for (size_t k = 0; k < all.size(); ++k)
        all[k] = char(0x21 + k * 11 % 91);
    const std::string urgent = "urgent octets!";
    std::string sent = inpool(p.a, [&] {
        return segments(*p.ua, all, {8000, 8000, 4000}, [&](size_t at) {
            return at > 8000 || p.ua->send(SEXPRQ, nullptr, 0, "", urgent) ? "" : "no EX";
        });
    });
    ASSERT_EQ(sent, "sent");
    std::string got = inpool(p.b, [&] {
        std::string exp, data;
        Msg m;
        while ((data.size() < all.size() || exp.empty()) && p.ub->next(m)) {
            if (m.h.evnt == SRDYID || m.h.evnt == SEXPRDYID) continue;
            if (m.h.evnt == SEXPID)
                exp += m.p2;
            else if (m.h.evnt == SDATID)
                data += m.p2;
            else
                return "event " + std::to_string(m.h.evnt);
            p.ub->ready(m);
        }
        return exp + "|" + data;
    });
    EXPECT_EQ(got.substr(0, got.find('|')), urgent);
    EXPECT_TRUE(got.ends_with("|" + all)) << got.size();
    end();

    Shark sh = shark();
    // The TPDUs from a to b in order, read off the TCP payloads tshark
    // gives: the CR, the CN's DT, DTs of the TSDU without their end, the ED
    // of the EX, the rest of the TSDU ending with the mark, the ED of the AB.
    std::string hex =
        sh.fields("tcp.payload", "tcp.dstport == " + std::to_string(p.b.port) + " && tcp.len > 0");
    std::string wire;
    for (size_t k = 0; k + 1 < hex.size();) {
        if (!isxdigit(uint8_t(hex[k]))) {
            ++k;
            continue;
        }
        wire += char(std::stoi(hex.substr(k, 2), nullptr, 16));
        k += 2;
    }
    std::string order;
    for (size_t k = 0; k + 7 <= wire.size();) {
        size_t len = size_t(uint8_t(wire[k + 2])) << 8 | uint8_t(wire[k + 3]);
        uint8_t code = uint8_t(wire[k + 5]), eot = uint8_t(wire[k + 6]) >> 7;
        order += code == 0xF0   ? "DT" + std::to_string(eot) + " "
                 : code == 0x10 ? "ED "
                 : code == 0xE0 ? "CR "
                                : "? ";
        k += std::max<size_t>(len, 7);
    }
    // DTs of 2045 octets: the first segment in four, the rest in six.
    EXPECT_EQ(order, "CR DT1 DT0 DT0 DT0 DT0 ED DT0 DT0 DT0 DT0 DT0 DT1 ED ");
    // The EX, then the user abort's AB, also on the expedited flow.
    EXPECT_EQ(oneline(sh.fields("ses.type", "rfc1006ed")), "5 25 ");
    EXPECT_EQ(sh.faults(), "");
}

// A transport peer that does not accept expedited data: the CC comes
// without the option, and the session connection that proposed the unit
// ends there, before its CN, with the transport-disconnect abort.
TEST_F(SesExp, PeerWithoutTheFlowEndsItBeforeTheCn) {
    uint16_t port = 0;
    int ls = ositest::tcp_listener(1, port);
    ASSERT_GE(ls, 0);
    std::string there = std::string("\x7f\x00\x00\x01", 4) + char(port >> 8) + char(port & 0xff);
    sconblk rq = conblk(0, 0x80, FUDUPLEX | FUEXP, 0, 0, cnt("SesB") + cnt("FTAM") + cnt(there));
    ASSERT_TRUE(p.ua->send(SCONRQ, &rq, sizeof rq, "", "hi"));
    ASSERT_TRUE(ositest::readable(ls, 5000));
    int peer = accept4(ls, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(peer, 0);
    uint8_t cr[256];
    ASSERT_TRUE(ositest::readable(peer, 5000));
    ssize_t n = recv(peer, cr, sizeof cr, 0);
    plat::xw::Tpdu t;
    ASSERT_GT(n, 0);
    ASSERT_EQ(plat::xw::decode(cr, size_t(n), t), plat::xw::Bad::none);
    EXPECT_EQ(t.code, plat::xw::CR);
    EXPECT_TRUE(t.expedited);
    uint8_t cc[64];
    size_t ccn = plat::xw::put_cc(cc, t.src, 0x0101, 2048, false);
    ASSERT_EQ(send(peer, cc, ccn, MSG_NOSIGNAL), ssize_t(ccn));
    Msg m;
    ASSERT_TRUE(expect(*p.ua, m, SPABID)) << p.a.text();
    EXPECT_EQ(m.parm.at(0), SPABTDISC);
    // Nothing but the close comes: no CN.
    EXPECT_EQ(until_close(peer), "");
    close(peer);
    close(ls);
    EXPECT_FALSE(p.ub->next(m, 300));
    p.settled();
    cap->stop();
}

// Faulty EDs from an outside peer after its CR (with or without the
// expedited option) was accepted: each is a protocol error of the
// transport, answered with ER and the close; the daemon goes on, and a
// connection with the expedited unit works after them.
TEST_F(SesExp, HostileEdsFromAnOutsidePeer) {
    struct Case {
        const char* what;
        bool proposes;
        std::string tpdu; // after the TPKT header
    };
    const Case cases[] = {
        {"ED without expedited data selected", false, std::string("\x02\x10\x80x", 4)},
        {"ED of 17 octets", true, std::string("\x02\x10\x80", 3) + std::string(17, 'x')},
        {"ED with LI 3", true, std::string("\x03\x10\x80\x00x", 5)},
        {"ED without EOT", true, std::string("\x02\x10\x00x", 4)},
        {"ED with no data", true, std::string("\x02\x10\x80", 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(uint16_t(p.b.port));
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
        plat::xw::Tsel calling, called;
        called.n = 4;
        memcpy(called.b, "FTAM", 4);
        uint8_t cr[128];
        size_t n = plat::xw::put_cr(cr, 0x0102, calling, called, c.proposes);
        ASSERT_EQ(send(s, cr, n, MSG_NOSIGNAL), ssize_t(n));
        ASSERT_TRUE(ositest::readable(s, 5000));
        uint8_t cc[64];
        ASSERT_GT(recv(s, cc, sizeof cc, 0), 5);
        EXPECT_EQ(cc[5], plat::xw::CC);
        std::string ed = std::string("\x03\x00\x00", 3) + char(c.tpdu.size() + 4) + c.tpdu;
        ASSERT_EQ(send(s, ed.data(), ed.size(), MSG_NOSIGNAL), ssize_t(ed.size()));
        std::string back = until_close(s);
        EXPECT_TRUE(back.size() >= 6 && uint8_t(back[5]) == plat::xw::ER) << back.size();
        close(s);
    }
    established();
    if (HasFatalFailure()) return;
    Msg m;
    ASSERT_TRUE(p.ua->send(SEXPRQ, nullptr, 0, "", "still here"));
    ASSERT_TRUE(expect(*p.ub, m, SEXPID)) << p.b.text();
    EXPECT_EQ(m.p2, "still here");
    ASSERT_TRUE(p.ub->ready(m));
    end();
    cap->stop();
}

} // namespace
