// The request primitives as entity 62 receives them, and the confirmation
// handlers on blocks laid out as the machine hands them up. Each case runs
// in a child with a kernel of its own, entity 62 recording what reaches it.
#include "fti/fticnf.h"
#include "fti/ftireq.h"
#include "fti/ftiwait.h"
#include "ftc/ftcesr.h"
#include "ftm/ftm.h"
#include "ftm/ftmactx.h"
#include "gea/geaasn.h"
#include "gen/osibuf.h"
#include "gen/osiker.h"
#include "tests/common/inchild.h"
#include "tests/fti/ftifix.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// What reached entity 62: the code, the parameter area, chain 1 buffer by
// buffer.
struct got {
    uint16_t evt;
    std::vector<uint8_t> parm;
    std::vector<std::string> c1;
};
std::vector<got> seen;

std::string octets(const bcb* b) {
    std::string s;
    for (const fcb* f = b ? b->buffirst : nullptr; f; f = f->bufdnxt)
        s.append(reinterpret_cast<const char*>(f->bufddptr + f->bufdoff), size_t(f->bufdulg));
    return s;
}
std::string hex(const std::string& s) {
    std::string h;
    char t[4];
    for (unsigned char c : s) {
        std::snprintf(t, sizeof t, h.empty() ? "%02x" : " %02x", c);
        h += t;
    }
    return h;
}

void recorder() {
    got g{GIP->intevnt, {GIP->intparm, GIP->intparm + INTPARMLG}, {}};
    for (bcb* b = GIP->intbf1p; b; b = b->bufnxt)
        g.c1.push_back(octets(b));
    seen.push_back(g);
    relinter(GIP);
    GIP = nullptr;
}
int nospec(int code, void*) {
    return code;
}

// Runs body with a fresh kernel, the association's channel toward entity
// 62 open; its output, or the failure.
std::string run(const std::function<void()>& body, bool open = true) {
    auto r = ositest::inchild([&] {
        osireset();
        confftropa(recorder, nullptr, nospec);
        osiinit(nullptr);
        *CID = scid{};
        fti_errno = 0;
        static const uint8_t ctl[] = {0};
        if (open)
            xfinirq(CID, 3, nullptr, nullptr, nullptr, 0x40,
                    reinterpret_cast<const uint8_t*>("\7\0"), 0x80, ctl, nullptr, nullptr, nullptr,
                    0, 0, 0);
        osiact(nullptr, nullptr);
        seen.clear();
        body();
        while (osiact(nullptr, nullptr)) {
        }
        std::printf("| buffers %d", ftitest::buffersinuse());
    });
    return r.status == 0 ? r.out : "child failed " + std::to_string(r.status);
}

// The chain-1 buffers of the last block, and a parameter field of it.
std::string chain1() {
    std::string s;
    for (auto& b : seen.back().c1)
        s += "[" + hex(b) + "]";
    return s;
}
std::string field(int slot, int n, int len) {
    const uint8_t* p = seen.back().parm.data() + ftfieldoff(slot, false, n);
    return hex(std::string(reinterpret_cast<const char*>(p), size_t(len)));
}

TEST(Requests, InitializeBuffers) {
    // No contents types, no titles: the only buffer is the account.
    std::string out = run(
        [] {
            static const uint8_t none[] = {0};
            static const uint8_t two[] = {6, 0, 0, 1, 0, 0, 3};
            static const ftipass pw = {1, 3, {'p', 'w', 'd'}};
            xfinirq(CID, 3, nullptr, "", nullptr, 0x40, reinterpret_cast<const uint8_t*>("\7\0"),
                    0x80, none, "", "acct", nullptr, 5, 0, 0);
            osiact(nullptr, nullptr);
            std::printf("%x %s %s;", seen.back().evt, chain1().c_str(), field(0, 8, 6).c_str());
            xfinirq(CID, 3, "called", "calling", nullptr, 0x40,
                    reinterpret_cast<const uint8_t*>("\7\0"), 0x80, two, "me", nullptr, &pw, 5, 0,
                    0);
            osiact(nullptr, nullptr);
            std::printf("%s %s", chain1().c_str(), field(0, 8, 6).c_str());
        },
        false);
    EXPECT_EQ(out, "2100 [61 63 63 74] 00 00 00 00 01 00;"
                   "[63 61 6c 6c 65 64][63 61 6c 6c 69 6e 67][00 00 01 00 00 03][6d 65]"
                   "[01 70 77 64] 01 01 01 01 00 01| buffers 0");
}

TEST(Requests, SelectOpenAndTransferEnd) {
    std::string out = run([] {
        static const uint8_t conc[9] = {};
        xfselrq(CID, "twelve_chars", 0x80, nullptr, "", conc);
        osiact(nullptr, nullptr);
        std::printf("%x %s;", seen.back().evt, chain1().c_str());
        xfselrq(CID, "f", 0x80, nullptr, "acc", conc);
        osiact(nullptr, nullptr);
        std::printf("%s;", chain1().c_str());
        std::string longname(256, 'n');
        std::printf("%d %zu;", xfselrq(CID, longname.c_str(), 0x80, nullptr, "", conc),
                    seen.size());
        for (int dt : {0, 3}) {
            xfopnrq(CID, 0x80, dt, 0, 7, 1, nullptr, 0, conc);
            osiact(nullptr, nullptr);
            std::printf("%x %s %s;", seen.back().evt, field(FSOPN, 3, 3).c_str(), chain1().c_str());
        }
        static const uint8_t parm[3] = {9, 8, 7};
        xfopnrq(CID, 0x80, 9, 0, 7, 1, parm, 3, conc);
        osiact(nullptr, nullptr);
        std::printf("%s;", chain1().c_str());
        CID->asc.ckack = 5;
        for (int k = 0; k < 2; ++k) {
            xfendrq(CID);
            osiact(nullptr, nullptr);
            int64_t ack;
            std::memcpy(&ack, seen.back().parm.data() + ftfieldoff(FSTRE, false, 0), 8);
            std::printf("%x %lld ", seen.back().evt, static_cast<long long>(ack));
        }
    });
    EXPECT_EQ(out, "2207 [00 00 0c 74 77 65 6c 76 65 5f 63 68 61 72 73];"
                   "[00 00 01 66][61 63 63];"
                   "-1 2;"
                   "2213 02 00 00 ;2213 00 00 03 ;"
                   "[00 00 00 00 09 08 07];"
                   "2223 5 2223 0 | buffers 0");
}

TEST(Requests, CreateAndBulkData) {
    std::string out = run([] {
        static const uint8_t conc[9] = {};
        uint8_t catt[20];
        for (int k = 0; k < 20; ++k)
            catt[k] = uint8_t(k);
        uint8_t doc[24] = {1};
        xfcrerq(CID, 1, "new", catt, nullptr, nullptr, nullptr, nullptr, 0x40, nullptr, nullptr,
                "ab", doc, conc);
        osiact(nullptr, nullptr);
        std::printf("%x %zu %s %s %s %s;", seen.back().evt, seen.back().c1.size(),
                    hex(seen.back().c1[0]).c_str(), hex(seen.back().c1[2]).c_str(),
                    hex(seen.back().c1[3]).c_str(), field(FSCRE, 3, 10).c_str());
        xfwrirq(CID, 2, 1, 44);
        osiact(nullptr, nullptr);
        std::printf("%x %s %s;", seen.back().evt, field(FSWR, 0, 4).c_str(),
                    field(FSWR, 2, 3).c_str());
        xfrearq(CID, 1, 45, 6);
        osiact(nullptr, nullptr);
        std::printf("%x %s %s", seen.back().evt, field(FSRD, 2, 4).c_str(),
                    field(FSRD, 5, 1).c_str());
    });
    EXPECT_EQ(out, "220b 5 00 00 03 6e 65 77 03 02 61 62 61 62 01 01 00 01 00 00 00 00 01 01;"
                   "222e 2c 00 00 00 02 01 00;"
                   "222c 03 01 00 06 06| buffers 0");
}

} // namespace

namespace {

// A block as the machine hands it up: fields set through put, chains from
// octet strings.
struct upblk {
    intcb* i;
    int slot;
    upblk(uint16_t code) : i(osigetint()), slot(code & 0x7f) {
        i->intevnt = code;
        std::memset(i->intparm, 0, INTPARMLG);
    }
    uint8_t* at(int n) { return i->intparm + ftfieldoff(slot, true, n); }
    void chain(bcb** slot, const std::vector<std::string>& bufs) {
        bcb** tail = slot;
        for (const std::string& s : bufs) {
            nosigetb(tail, int32_t(s.size()), 0);
            osiwrb(*tail, s.data(), int32_t(s.size()));
            srdvbm(*tail, nullptr, 0);
            tail = &(*tail)->bufnxt;
        }
    }
    // Runs the handler on the block as the event loop does, then releases it.
    void handle() {
        GIP = i;
        fti_funct[slot](CID);
        GIP = nullptr;
        relinter(i);
    }
};

// An FTAM diagnostic in the machine's internal form: one entry, permanent,
// the identifier in two octets, observer and source 1, no delay, no text.
std::string diag(int id) {
    return std::string{0, 1, 2, 2, char(id >> 8), char(id & 0xff), 1, 1, 0, 0};
}

void expecting(std::initializer_list<int> e, std::initializer_list<int> alt = {}) {
    int k = 0;
    for (int& x : expevent)
        x = k < int(e.size()) ? e.begin()[k] : 0, ++k;
    k = 0;
    for (int& x : altevent)
        x = k < int(alt.size()) ? alt.begin()[k] : 0, ++k;
    event_index = 0;
}
std::string lists() {
    std::string s;
    char t[12];
    for (int x : expevent)
        std::snprintf(t, sizeof t, "%x,", x), s += t;
    s += "/";
    for (int x : altevent)
        std::snprintf(t, sizeof t, "%x,", x), s += t;
    return s;
}

TEST(Confirmations, InitializeAccepted) {
    std::string out = run(
        [] {
            for (uint8_t fu1 : {0x00, 0x40}) {
                upblk b(0x1201);
                std::memcpy(b.at(0), "\x05\0\0\0", 4);
                *b.at(2) = 0x40;
                b.at(3)[0] = 0x07;
                b.at(3)[1] = fu1;
                *b.at(4) = 0x80;
                *b.at(5) = 1;
                b.chain(&b.i->intbf1p, {std::string{0, 0, 2, 0, 0, 9, 1, 0, 3, 0, 0, 40}});
                b.handle();
                std::printf("%d %d %x %x%x %x %d %d%d%d%d;", ftistat, CID->ckwin, CID->sclass,
                            CID->funits[0], CID->funits[1], CID->atg, CID->fqos, CID->acctab[2],
                            CID->acctab[9], CID->acctab[3], CID->acctab[1]);
            }
            upblk b(0x1201);
            b.handle();
            std::printf("%d", CID->acctab[2] + CID->acctab[9]);
        },
        false);
    // Without the recovery unit no quality of service is kept; entries of
    // another form, or of a document type past the table, mark nothing.
    EXPECT_EQ(out, "1 5 40 70 80 0 1100;1 5 40 740 80 1 1100;0| buffers 0");
}

TEST(Confirmations, FailuresAndWhatTheWaitStillExpects) {
    std::string out = run(
        [] {
            // Ungrouped F-CREATE refused: the wait ends after it.
            expecting({0x120c});
            upblk c(0x120c);
            *c.at(0) = 1;
            *c.at(1) = 1;
            c.chain(&c.i->intbf2p, {diag(3013)});
            c.handle();
            std::printf("%d %d %s;", fti_errno, CID->lastres, lists().c_str());
            // Grouped F-SELECT refused: only F-END-GROUP is still to come.
            IGrpflag = 1;
            expecting({0x1218, 0x1208, 0x1214, 0x121a});
            event_index = 1;
            upblk s(0x1208);
            *s.at(0) = 1;
            *s.at(1) = 1;
            s.handle();
            std::printf("%d %s;", fti_errno, lists().c_str());
            IGrpflag = 0;
            // A provider abort while an F-OPEN is awaited.
            fti_errno = 0;
            CID->asc.chan = reinterpret_cast<Channel*>(1);
            ftistat = 1;
            expecting({0x1214});
            upblk p(0x1406);
            *p.at(0) = 1;
            p.chain(&p.i->intbf2p, {diag(1011)});
            p.handle();
            std::printf("%d %d %d %s;", fti_errno, ftistat, CID->asc.chan == nullptr,
                        lists().c_str());
            // A user abort the wait expects, without diagnostic.
            fti_errno = 0;
            expecting({0x1405}, {0x1406});
            upblk u(0x1405);
            u.handle();
            std::printf("%d %s", fti_errno, lists().c_str());
        },
        false);
    EXPECT_EQ(out, "13013 1 0,0,0,0,0,0,/0,0,0,0,0,0,;"
                   "19999 1218,1208,121a,0,0,0,/0,0,121a,0,0,0,;"
                   "21011 2 1 0,0,0,0,0,0,/0,0,0,0,0,0,;"
                   "39999 1405,0,0,0,0,0,/1406,0,0,0,0,0,| buffers 0");
}

TEST(Confirmations, AttributesAndDocumentParameters) {
    std::string out = run(
        [] {
            upblk r(0x1210);
            uint8_t* present = r.at(1);
            present[0] = 1;
            present[5] = 1;
            r.chain(&r.i->intbf1p, {"remote.txt", "stor"});
            fti_errno = 5; // left from an earlier failure
            r.handle();
            for (const char* a : CID->attr)
                std::printf("%s,", a ? a : "-");
            upblk big(0x1210);
            big.at(1)[0] = 1;
            big.chain(&big.i->intbf1p, {std::string(255, 'x')});
            big.handle();
            std::printf(" %d;", CID->attr[0] == nullptr);
            for (auto [dt, rm] : {std::pair{9, 3}, std::pair{1, 2}}) {
                upblk o(0x1214);
                o.at(2)[2] = uint8_t(dt);
                *o.at(3) = uint8_t(rm);
                std::string parm{0, 0, 0, 0};
                for (int k = 1; k <= 24; ++k)
                    parm += char(k);
                o.chain(&o.i->intbf1p, {parm});
                CID->rcmode = 1;
                o.handle();
                const auto* p = reinterpret_cast<const uint8_t*>(CID->docparm);
                std::printf("%d %d %d %d %d %d;", CID->doctype, CID->rcmode, p[0], p[2], p[3],
                            p[23]);
            }
        },
        false);
    EXPECT_EQ(out, "remote.txt,-,-,-,-,stor,-,-,-, 1;9 1 1 3 0 0;1 2 1 3 4 24;| buffers 0");
}

} // namespace

namespace {

// The waits without a link: draining only, an event nobody expects, and a
// wait that would have to read a link the association does not have.
TEST(Waits, WithoutALink) {
    std::string out = run([] {
        std::printf("%x ", fti_wait(CID, EVDRAIN));
        // A confirmation coming up from entity 62 while only draining.
        for (lecb* e = GCB.clecbch; e; e = e->lecbnxt)
            if (e->lecblid == 62) GLP = e;
        Channel* k = CID->asc.chan;
        for (Channel* c = GLP->lecbch1; c; c = c->chnxa)
            k = c;
        xfer(k, 0, 0x1208);
        fti_errno = 0;
        int r = fti_wait(CID, EVDRAIN);
        std::printf("%d %x %x ", r, event_inval, fti_errno);
        fti_errno = 0;
        r = fti_orwait(CID, 0x1208, 0, 1);
        std::printf("%d %d %d ", r, fti_errno == ENOTCONN, CID->link);
        std::printf("%d", fti_orwait(CID, 0x1208, 0, 2));
    });
    EXPECT_EQ(out, "ffff -1 1208 1208 -1 1 -1 0| buffers 0");
}

} // namespace

namespace {

// After a provider abort the association has no channel: every request is
// refused with ENOTCONN and nothing reaches the machine.
TEST(Requests, WithoutAChannel) {
    std::string out = run(
        [] {
            const std::pair<const char*, std::function<int()>> rows[] = {
                {"close", [] { return xfclorq(CID); }},
                {"deselect", [] { return xfdesrq(CID); }},
                {"terminate", [] { return xftrmrq(CID); }},
                {"select", [] { return xfselrq(CID, "f", 1, nullptr, nullptr, nullptr); }},
                {"create",
                 [] {
                     static const uint8_t catt[20] = {};
                     return xfcrerq(CID, 0, "f", catt, nullptr, nullptr, nullptr, nullptr, 1,
                                    nullptr, nullptr, "acct", nullptr, nullptr);
                 }},
                {"open", [] { return xfopnrq(CID, 1, 3, 0, 0, 0, nullptr, 0, nullptr); }},
                {"read", [] { return xfrearq(CID, 0, 0, 0); }},
                {"end", [] { return xfendrq(CID); }},
            };
            for (auto& [name, call] : rows) {
                fti_errno = 0;
                int r = call();
                std::printf("%s %d %d;", name, r, fti_errno == ENOTCONN);
            }
            osiact(nullptr, nullptr);
            std::printf("%zu", seen.size());
        },
        false);
    EXPECT_EQ(out, "close -1 1;deselect -1 1;terminate -1 1;select -1 1;create -1 1;open -1 1;"
                   "read -1 1;end -1 1;0| buffers 0");
}

} // namespace
