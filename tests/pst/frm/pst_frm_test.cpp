// The presentation entity's frame on a daemon kernel: passing on, cancel,
// the address blocks and the show report.
#include "tests/pst/frm/pst_frm_fixture.h"

#include <cstring>
#include <string>

namespace {

using namespace pstfrm;

// Spaces are skipped one at a time and digits are taken in pairs, so "02 53" gives the octets 0x02
// and 0x53, and 66 digits without a space give 33 octets. The loop's bound drops a lone digit at
// the end.
bytes hx(const std::string& h) {
    bytes v;
    for (std::size_t i = 0; i + 1 < h.size();) {
        if (h[i] == ' ') {
            ++i;
            continue;
        }
        v.push_back(std::uint8_t(std::stoi(h.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return v;
}

// Walks the free list of the entity GLP points to, so atpst() has to come before each count.
int freecx() {
    int n = 0;
    for (conteXt* c = GLP->lecbcxf; c; c = c->dumnxt)
        ++n;
    return n;
}

// Each round opens a connection with one or both channels and cancels it through pserror. One
// abort must go to each side that has a channel and none to the other, with the context and the
// buffers returned.
TEST_F(Frm, CancelAbortsTheSidesThatExist) {
    struct {
        bool user, ses;
    } t[] = {{true, false}, {true, true}, {false, true}};
    for (const auto& e : t) {
        toses.clear();
        touser.clear();
        int held = inuse();
        atpst();
        int nfree = freecx();
        conn(e.user, e.ses);
        pserror();
        atpst();
        // Counted before run(): the context is back on the free list when pserror returns, while
        // the aborts are still waiting to be delivered.
        EXPECT_EQ(freecx(), nfree);
        run();
        ASSERT_EQ(touser.size(), e.user ? 1u : 0u);
        if (e.user) {
            EXPECT_EQ(touser[0].evt, PPABID);
            EXPECT_EQ(touser[0].parm, (bytes{255, 255}));
        }
        ASSERT_EQ(toses.size(), e.ses ? 1u : 0u);
        if (e.ses) {
            EXPECT_EQ(toses[0].evt, SUABRQ);
            EXPECT_EQ(toses[0].parm[0], 0); // no abort data
            EXPECT_TRUE(toses[0].b2.empty());
        }
        EXPECT_EQ(inuse(), held);
    }
}

// The parameters, both chains and the PX410 bit must arrive as they were sent, while the event
// changes from the presentation request PDATRQ to the session's SDATRQ.
TEST_F(Frm, PassesInteractionsOnUnchanged) {
    // The first round sends an ordinary block, which belongs to the receiver after ForwInt and
    // must not be touched again. The second marks the block static, so it stays with the test.
    for (std::uint8_t ctrl : {std::uint8_t(0), ICSTATIC}) {
        toses.clear();
        pscx* cx = conn(false, true);
        intcb* i = osigetint();
        i->intctrl = std::uint8_t(i->intctrl | ctrl);
        i->intevnt = PDATRQ | PX410;
        i->intlength = 3;
        std::memcpy(i->intparm, "\x01\x02\x03", 3);
        i->intbf1p = mkbuf({0xA1});
        i->intbf2p = mkbuf({0xB1, 0xB2});
        GIP = i;
        ForwInt(&GIP, cx->sesch);
        EXPECT_EQ(GIP, nullptr);
        if (ctrl == ICSTATIC) {
            // A kept block stays the caller's, emptied of its chains.
            EXPECT_EQ(i->magic, INTMAGIC);
            EXPECT_EQ(i->intbf1p, nullptr);
            // Takes the static mark off before relinter, so that the block goes back as a pooled
            // one.
            i->intctrl = ICPOOLED;
            relinter(i);
        }
        run();
        ASSERT_EQ(toses.size(), 1u);
        EXPECT_EQ(toses[0].evt, SDATRQ | PX410);
        EXPECT_EQ(toses[0].parm, (bytes{1, 2, 3}));
        EXPECT_EQ(toses[0].b1, bytes{0xA1});
        EXPECT_EQ(toses[0].b2, (bytes{0xB1, 0xB2}));
        // Ends this round's connection, and run() drains the abort it causes. The record of that
        // abort is cleared at the top of the next round.
        atpst(cx);
        pserror();
        run();
    }
}

// The connect parameters with the given selector triple.
bytes params(const bytes& trip, std::uint8_t list = 0) {
    // Everything is zero but the selector triple from octet 17 on and the list-presence octet at
    // 96, the places the test expects saveadd to read.
    bytes p(sizeof(passblk), 0);
    std::copy(trip.begin(), trip.end(), p.begin() + 17);
    p[96] = list;
    return p;
}

// The first octet counts those after it and is copied along, so a count of 0 gives a single octet.
bytes counted(const std::uint8_t* s) {
    return bytes(s, s + 1 + s[0]);
}

// saveadd joins the given P selector and the triple into the context's remote address and fills
// local from the entity's own address or from one given in the first chain. A return of 1 is a
// refusal, which must leave local as it was.
TEST_F(Frm, SavesTheAddressBlocks) {
    atpst();
    // The address without its leading length octet, as it stands behind a P selector in local.
    const bytes own = [] {
        const std::uint8_t* a = osiaddress(60);
        return bytes(a + 1, a + 1 + a[0]);
    }();
    const bytes psel = counted(osismap(61));
    // Two digits make an octet: 64 digits are a T selector of 32 octets, which is accepted, and 66
    // one of 33, which is refused.
    const std::string t32(64, 'A'), t33(66, 'A');
    struct {
        const char* name;
        bool ext;          // extended addressing on the SAP that governs
        bool called;       // called side (a called selector is given)
        std::uint8_t list; // list-presence octet
        // trip goes into the connect parameters; b1 and second become the buffers of the first
        // chain. Where a list comes first, the address header stands in second.
        std::string trip, b1, second;
        int rc;
        // In "extension, calling" the header 02 AA BB lengthens the T selector 54 to 54 AA BB in
        // remote. The address 05 01 51 01 53 00 behind it goes to local, and b1after shows it
        // without the P selector 01 51, its length down from 5 to 3. With a given called address
        // the selector 01 52 is put in instead, and the length grows from 4 to 6.
        std::string remote, local, b1after;
    } t[] = {
        {"calling", false, false, 0, "02 53 31 02 54 31 04 0A 00 00 01", "", "", 0,
         "01 50 02 53 31 02 54 31 04 0A 00 00 01", "", ""},
        {"tsel of 32", false, false, 0, "00 20 " + t32 + " 00", "", "", 0,
         "01 50 00 20 " + t32 + " 00", "", ""},
        {"tsel of 33", false, false, 0, "00 21 " + t33 + " 00", "", "", 1, "", "", ""},
        {"extension, calling", true, false, 0, "00 01 54 00", "02 AA BB 05 01 51 01 53 00 DD", "",
         0, "01 50 00 03 54 AA BB 00", "01 51 01 53 00 00 00", "02 AA BB 03 01 53 00 DD"},
        {"extension behind a list", true, false, PBSECOND, "00 01 54 00", "77", "00 03 00 00 00 EE",
         0, "01 50 00 01 54 00", "00 00 00", "00 02 00 00 EE"},
        {"extension to 33", true, false, 0, "00 20 " + t32 + " 00", "01 AA 00", "", 1, "", "", ""},
        {"header cut short", true, false, 0, "00 00 00", "03 AA", "", 1, "", "", ""},
        {"extension, called, own address", true, true, 0, "00 01 54 00", "01 CC 00 EE", "", 0,
         "01 50 00 02 54 CC 00", "", ""},
        {"extension, called, given address", true, true, 0, "00 01 54 00", "00 04 01 61 00 00 EE",
         "", 0, "01 50 00 01 54 00", "01 52 01 61 00 00", "00 06 01 52 01 61 00 00 EE"},
        {"triple past its field", false, false, 0, "10 " + std::string(32, '0') + " 20", "", "", 1,
         "", "", ""},
    };
    for (const auto& e : t) {
        SCOPED_TRACE(e.name);
        pscx* cx = conn(false, false);
        // A pattern no row expects at the start of local, so that a refused call can be seen to
        // have written nothing there.
        std::memset(cx->local, 0x5A, PS_ADDRLEN);
        for (int s : {60, 61})
            saptable[s]->sapfeat[3] = 0;
        // The called side is governed by SAP 60 and the calling side by SAP 61. Both flags are
        // cleared first, so a row's flag cannot reach the next row.
        if (e.ext) saptable[e.called ? 60 : 61]->sapfeat[3] = 1;
        intcb* i = osigetint();
        i->intbf1p = e.b1.empty() ? nullptr : mkbuf(hx(e.b1));
        if (!e.second.empty()) i->intbf1p->bufnxt = mkbuf(hx(e.second));
        GIP = i;
        bytes p = params(hx(e.trip), e.list);
        static const std::uint8_t rpsel[] = {1, 0x50}, cdsel[] = {1, 0x52};
        EXPECT_EQ(saveadd(p.data(), rpsel, e.called ? cdsel : nullptr, 61, 60), e.rc);
        if (e.rc == 0) {
            bytes rem = hx(e.remote);
            EXPECT_EQ(bytes(cx->remote, cx->remote + rem.size()), rem);
            bytes loc = hx(e.local);
            // A row without a local address expects the default: the called selector 01 52 or SAP
            // 61's own selector, followed by the entity's own address.
            if (loc.empty()) {
                loc = e.called ? bytes{1, 0x52} : psel;
                loc.insert(loc.end(), own.begin(), own.end());
            }
            EXPECT_EQ(bytes(cx->local, cx->local + loc.size()), loc);
            if (!e.b1after.empty()) {
                bcb* at = i->intbf1p;
                if (!e.second.empty()) at = at->bufnxt;
                // The rest of the chain is set aside so that the comparison covers the header's
                // buffer alone, and is linked back afterwards so that it is not lost.
                bcb* rest = at->bufnxt;
                at->bufnxt = nullptr;
                bytes want = hx(e.b1after);
                // Indexing an empty const string at 0 gives the null character, while a row with
                // an address starts with the digit '0', so this picks the rows with no local
                // address.
                if (e.called && e.local[0] == 0) {
                    // Own address: the header's octet is the block's length.
                    want = {0x01, 0xCC, std::uint8_t(2 + own.size()), 0x01, 0x52};
                    want.insert(want.end(), own.begin(), own.end());
                    want.push_back(0xEE);
                }
                EXPECT_EQ(octets(at), want);
                at->bufnxt = rest;
            }
        } else {
            EXPECT_EQ(cx->local[0], 0x5A); // unchanged
        }
        relinter(i);
        GIP = nullptr;
        pserror();
    }
    for (int s : {60, 61})
        saptable[s]->sapfeat[3] = 0;
}

// The items of a captured report: code and value octets.
std::vector<std::pair<int, bytes>> shown;
// Installed as bmrout, it receives the finished report. An item is a code of two octets, high
// octet first, a count and the value: 81 05 01 3C becomes code 33029 with the value 60. A break is
// a single octet without a count and has to be stepped over by itself.
void keep(std::uint8_t* msg, int len) {
    shown.clear();
    for (int p = BMRHDRL; p + 3 <= len && msg[p] != BMREND;) {
        if (msg[p] == BMRBREAK) {
            ++p;
            continue;
        }
        int n = msg[p + 2];
        shown.push_back({msg[p] << 8 | msg[p + 1], bytes(msg + p + 3, msg + p + 3 + n)});
        p += 3 + n;
    }
}

// The P selectors are reported local first, then remote. From the S selectors on the order turns:
// remote 00, local 01 53, remote 01 74, local 02 54 55, and then the network addresses. The last
// item is propreq followed by sreq.
TEST_F(Frm, ShowsTheConnection) {
    pscx* cx = conn(true, true);
    const bytes loc = hx("01 51 01 53 02 54 55 00"), rem = hx("02 61 62 00 01 74 03 0A 00 01");
    std::copy(loc.begin(), loc.end(), cx->local);
    std::copy(rem.begin(), rem.end(), cx->remote);
    cx->ndef = 2;
    cx->service = 29;
    cx->acsctx[1] = 3;
    cx->srv = 0x45;
    cx->state = PS_CONNECTED;
    cx->sreq[0] = 0x80;
    cx->sreq[1] = 0x02;
    cx->propreq[0] = 0x01;
    cx->propreq[1] = 0x03;
    cx->typed = 1;
    bmrout = keep;
    psshow();
    using I = std::pair<int, bytes>;
    const std::vector<I> want = {
        {33029, {60}},
        {33027, {std::uint8_t(cx->hdr.dumnum)}},
        {33028, {std::uint8_t(cx->usrch->chup.num)}},
        {33032, {61}},
        {34309, {1, 0x51}},
        {34309, {2, 0x61, 0x62}},
        {33032, {60}},
        {34308, {0}},
        {34308, {1, 0x53}},
        {34308, {1, 0x74}},
        {34308, {2, 0x54, 0x55}},
        {34308, {3, 0x0A, 0x00, 0x01}},
        {34308, {0}},
        {33028, {std::uint8_t(cx->sesch->chup.num)}},
        {256, {2}},
        {257, {3}},
        {258, {0x52, 0x00, 0x04, 0x43}},
        {258, {0x01, 0x03, 0x80, 0x02}},
    };
    // Stops the test here on a different count, since the loop below indexes shown by the
    // positions of want.
    ASSERT_EQ(shown.size(), want.size());
    for (std::size_t k = 0; k < want.size(); ++k) {
        EXPECT_EQ(shown[k].first, want[k].first) << k;
        if (k == 1 || k == 2 || k == 13) continue; // numbers of the kernel's choosing
        EXPECT_EQ(shown[k].second, want[k].second) << k;
    }
    // Puts back the fixture's own collector, as bmrout is a global that outlives the test.
    bmrout = gendtest::capture;
    pserror();
    run();
}

} // namespace
