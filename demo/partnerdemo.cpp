// Two partners of a running stack daemon ($OSIROOT/mbx/kaltra): a user
// mailbox registers on a SAP, and an administration session asks for the
// SAP table and shows the binary records it gets back as text.
#include "gen/osibuf.h"
#include "gen/osirep.h"
#include "usr/usrpipe.h"
#include "usr/usrsub.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <string>

namespace {

struct Name {
    uint8_t b[NAMEAREA];
    explicit Name(const char* s) {
        b[0] = uint8_t(strlen(s));
        memcpy(b + 1, s, b[0]);
    }
};

struct In {
    uint16_t ev = 0;
    uint32_t id1 = 0, id2 = 0;
    uint8_t parm[128] = {};
    std::string p1;
};

// The next message within ms; false when none came.
bool receive(mbxhdl* h, In& m, int ms) {
    if (!stmbpnd(h->fd)) {
        pollfd pf{h->fd, POLLIN, 0};
        if (poll(&pf, 1, ms) <= 0) return false;
    }
    usrbuf* d1 = p_getusrbuf(0);
    d1->kind = UBKBUF;
    d1->data = nullptr;
    int parmlg = 0;
    m = In{};
    int rc = stmbur(nullptr, nullptr, h, &m.id1, &m.id2, &m.ev, &parmlg, m.parm, sizeof m.parm, &d1,
                    nullptr, 0);
    if (rc == 0 && d1->data) {
        auto* b = static_cast<bcb*>(d1->data);
        m.p1.resize(size_t(b->bufulg));
        osirdb(b, m.p1.data(), b->bufulg);
        d1->data = nullptr;
        osirelb(&b);
    }
    p_relusrbuf(d1);
    pkt_mem(0);
    return rc == 0;
}

// A registration's address: the counted selectors of its SAP's chain, its
// own first; printable ones as text, others in hexadecimal.
void selectors(const std::string& a) {
    printf("address (selectors, the SAP's own first):");
    for (size_t i = 0; i < a.size();) {
        size_t n = uint8_t(a[i++]);
        std::string s = a.substr(i, n);
        i += n;
        bool text =
            std::all_of(s.begin(), s.end(), [](char c) { return c > ' ' && c < 0x7f && c != '"'; });
        if (text) {
            printf(" \"%s\"", s.c_str());
        } else {
            printf(" 0x");
            for (unsigned char c : s)
                printf("%02x", c);
        }
    }
    printf("\n");
}

int show(char* text, int len) {
    int n = len;
    while (n > 0 && text[n - 1] == '\n')
        --n;
    printf("  %.*s\n", n, text);
    return len;
}

} // namespace

int main() {
    if (p_mbx_init(0) != 0) {
        fprintf(stderr, "partnerdemo: no mailbox package (is OSIROOT set?)\n");
        return 1;
    }
    static char text[512];
    osimes(text, sizeof text, nullptr, nullptr);
    operexit(show);
    Name daemon("kaltra"), user("demouser"), op("demoadm");
    mbxhdl d{}, mu{}, mo{};
    if (stmbow(daemon.b, &d) != 0 || stmbor(user.b, &mu) != 0 || stmbor(op.b, &mo) != 0) {
        fprintf(stderr, "partnerdemo: cannot reach the daemon's mailbox\n");
        return 1;
    }

    // Registration on the first user SAP of the presentation service.
    int32_t rq[5] = {0x31, 1, -1, 0, 28};
    stmbuw(1, user.b, &d, 0, 0x1234, 0xEF00, sizeof rq, rq, nullptr, nullptr);
    In m;
    uint32_t regid = 0;
    if (receive(&mu, m, 3000) && m.ev == 0xFF01) {
        int32_t sap;
        memcpy(&sap, m.parm, 4);
        regid = m.id2;
        printf("registration accepted: identifier 0x%08x, SAP %d\n  ", regid, sap);
        selectors(m.p1);
    } else {
        printf("registration refused (0x%04x)\n", m.ev);
    }

    // An administration session: open, one text line, close.
    uint8_t open[8] = {};
    stmbuw(0, op.b, &d, 0, 0x99, 0xEF10, sizeof open, open, nullptr, nullptr);
    if (!receive(&mo, m, 3000) || m.ev != 0xFF11) {
        printf("administration session refused (0x%04x)\n", m.ev);
        return 1;
    }
    uint32_t sess = m.id2;
    // One SAP: from 63 to 63 (without the second number the list runs to
    // the last SAP).
    const char line[] = "Show Sap 63 63";
    printf("administration session 0x%08x open; \"%s\" answers:\n", sess, line);
    stmbuw(0, op.b, &d, sess, 0x99, 0xEF15, int(sizeof line - 1), line, nullptr, nullptr);
    while (receive(&mo, m, 1000))
        if (m.ev == 0xFF1D) bintxt(reinterpret_cast<const uint8_t*>(m.p1.data()), int(m.p1.size()));
    stmbuw(0, op.b, &d, sess, 0x99, 0xEF13, 0, nullptr, nullptr, nullptr);
    while (receive(&mo, m, 1000))
        if (m.ev == 0xFF14) {
            printf("administration session closed\n");
            break;
        }

    if (regid) {
        uint8_t zero[20] = {};
        stmbuw(1, user.b, &d, regid, 0x1234, 0xEF02, sizeof zero, zero, nullptr, nullptr);
        printf("registration cancelled\n");
    }
    stmbcl(&d);
    stmbdl(user.b, &mu);
    stmbdl(op.b, &mo);
    return 0;
}
