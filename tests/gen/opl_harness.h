// Harness of the operator language tests: a small kernel configured like an
// FTAM user process (entities low 0, ftam 62, high 80 and a handful of
// SAPs), the 512-octet report, text and reply buffers, and a runner that
// feeds script lines to osicommand and returns what the operator sees.
#pragma once

#include "gen/osibuf.h"
#include "gen/osicmd.h"
#include "gen/osiker.h"
#include "gen/osirep.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace opltest {

inline std::string seen; // what the operator routine received

inline int capture(char* text, int len) {
    seen.append(text, size_t(len));
    return len;
}

inline std::vector<void*> poolmem;
inline void* poolget(size_t n) {
    void* p = std::malloc(n);
    poolmem.push_back(p);
    return p;
}
inline void poolrel(void* p) {
    for (auto& b : poolmem)
        if (b == p) {
            std::free(b);
            b = nullptr;
        }
}

// Entity 62's test double: it counts cancels and lets Find Ctx select the
// contexts whose state equals the criteria's quality value (-1: all).
inline int cancels;
inline void ftcan() {
    cancels++;
}
inline void ftdis() {
    osibcstr(0x8206, "ctx-data");
}
inline int ftspec(int code, void* p) {
    if (code != SPFIND) return 0;
    auto* cr = static_cast<const fctxcrit*>(p);
    auto* cx = static_cast<conteXt*>(GCCP);
    cx->dumctrl &= uint16_t(~CXTEST);
    if (cr->qos == -1 || cx->dumsta == cr->qos) cx->dumctrl |= CXSEL;
    return 0;
}
inline void noop() {}

// A counted buffer with its capacity in the octet before it.
template <size_t N> struct counted {
    uint8_t cap = N;
    uint8_t s[N + 1] = {};
    counted(const char* text = "") {
        s[0] = uint8_t(std::strlen(text));
        std::memcpy(s + 1, text, s[0]);
    }
};

struct config {
    dumprm prm[10];
    uint8_t flags62[4] = {3, 0x3f, 0x40, 0x00};
    uint8_t flags80[5] = {4, 0, 0, 0, 0};
    Def_ctx d0{}, d62{}, d80{};
    lecb low{}, ftam{}, high{};
    counted<16> suf0{"dummy"}, suf2{""};
    counted<19> suf3{"O1-3-9999-1-7"};
    counted<20> ali3{"O1-3-9999-1-7-I1"};
    counted<8> title62{"T62"};
    counted<4> suf4{"S4"}, suf5{"S5"};
    sapals alias3{};
    sapent s0{}, s2{}, s3{}, s4{}, s5{};
    sapent* table[6] = {};

    void install() {
        static const char* const names[10] = {"Dec diag & charg=",   "Service classes=",
                                              "Connection timer=",   "Inactivity timer=",
                                              "Directory services=", "Management services=",
                                              "FTAM debug=",         "Direct call=",
                                              "Grouping DR10=",      "FTAM Upward Compatibility="};
        for (int i = 0; i < 10; i++)
            prm[i] = {i < 9 ? &prm[i + 1] : nullptr, names[i], 0, 255, 0};
        prm[2].mult = 10; // tenths: the timers count whole seconds
        prm[3].mult = 10 | DPPREV;
        d0.dumsta = d62.dumsta = d80.dumsta = ENTACTIVE;
        d62.dumflag = flags62;
        d62.dumnxt = &prm[0];
        d62.parm[0] = 0;
        d62.parm[1] = 0xf8;
        d62.parm[2] = 10;
        d62.parm[3] = 30;
        d80.dumflag = flags80;
        auto entity = [](lecb& e, lecb* next, Def_ctx* d, int id, int comp, int ch, int cx,
                         const char* name) {
            e.lecbnxt = next;
            e.lecbcdp = d;
            e.lecblid = uint16_t(id);
            e.lecbname = uint8_t(comp);
            e.lecbchn = uint16_t(ch);
            e.lecbcxn = uint16_t(cx);
            e.lecbmaxn = uint16_t(cx);
            e.lecbcxmi = uint16_t(cx);
            e.lecbchmi = uint16_t(ch);
            e.lecbmaxh = uint16_t(ch);
            e.lecbsize = 32;
            e.lecbnlm = noop;
            std::strncpy(e.lecbextn, name, sizeof e.lecbextn - 1);
        };
        entity(low, &ftam, &d0, 0, 0, 2, 2, "low");
        entity(ftam, &high, &d62, 62, 41, 2, 2, "ftam");
        entity(high, nullptr, &d80, 80, 80, 2, 2, "high");
        high.lecbmaxh = 0;
        ftam.lecbcan = ftcan;
        ftam.lecbdis = ftdis;
        ftam.lecbspec = ftspec;
        ftam.lecbsize = 448;
        ftam.lecbtitle = reinterpret_cast<const char*>(title62.s);
        auto sap = [](sapent& s, lecb* hi, lecb* lo, int map, int stop, int num, int serv,
                      uint8_t* suf) {
            s.saphigh = hi;
            s.saplow = lo;
            s.sapmap = int16_t(map);
            s.sapstop = int16_t(stop);
            s.sapnum = uint16_t(num);
            s.sapserv = uint8_t(serv);
            s.sapsuf = suf;
            s.sapbuild = s.sapnext = -1;
        };
        sap(s0, &high, &low, -1, 2, 0, 0, suf0.s);
        sap(s2, &ftam, &low, 0, 0, 2, 28, suf2.s);
        sap(s3, &high, &ftam, 2, 0, 3, 16, suf3.s);
        sap(s4, &high, &ftam, 2, 0, 4, 16, suf4.s);
        sap(s5, &high, &ftam, 2, 1, 5, 16, suf5.s);
        alias3.addr = ali3.s;
        s3.sapalias = &alias3;
        table[0] = &s0;
        table[2] = &s2;
        table[3] = &s3;
        table[4] = &s4;
        table[5] = &s5;
        saptable = table;
        sapnb = 5;
        GCB.clecbch = &low;
        GCB.clecbih = &high;
        GCB.memp = &GCBM;
        GCB.memf = 1;
        GCB.poolina = 20;
        GCB.tracel = 1;
        settic(4);
        pdusize = 1024;
        GCBM = gcbm{};
        GCBM.alce = 100;
        GCBM.alde = 200;
        GCBM.sizede = 128;
        GCBM.lowcethresh = 25;
        GCBM.lowdethresh = 50;
        GCBM.highcethresh = 50;
        GCBM.highdethresh = 100;
        edbbuff = edbbufl = nullptr;
    }
};

class Opl : public ::testing::Test {
  protected:
    config cfg;
    std::vector<uint8_t> msg = std::vector<uint8_t>(512);
    std::vector<char> text = std::vector<char>(512);
    char* oldbuf = nullptr;
    int oldlen = 0;

    void SetUp() override {
        osireset();
        osicmdreset();
        osibufmem = poolget;
        osibufrel = poolrel;
        cfg.install();
        bmrbuf = msg.data();
        bmrblg = 512;
        bmrnb = 0;
        bmrmsk = BMRMSKOUT;
        bmrout = osibtxt;
        std::strcpy(prefix, "FTR");
        osimes(text.data(), 512, &oldbuf, &oldlen);
        operexit(capture);
        seen.clear();
        cancels = 0;
    }

    void TearDown() override {
        bmrnb = 0;
        osimes(oldbuf, oldlen, nullptr, nullptr);
        operexit(nullptr);
        osireset();
        osicmdreset();
        GCBM = gcbm{};
        edbbuff = edbbufl = nullptr;
        for (void* p : poolmem)
            std::free(p);
        poolmem.clear();
        osibufmem = Xgetmem;
        osibufrel = Xrelmem;
        saptable = nullptr;
        sapnb = -1;
    }

    // Runs one line as the command hook of a user process does: the reply
    // text goes to the operator when the line does not parse.
    int line(const std::string& l, cafcmd* extra = nullptr, int only = 0) {
        std::vector<char> buf(l.begin(), l.end());
        buf.push_back(0);
        char reply[CAFBUFL], token[CAFBUFL];
        std::memset(reply, 0x55, sizeof reply);
        int r = osicommand(buf.data(), int(l.size()), reply, token, extra, only);
        EXPECT_NE(std::memchr(reply, 0, sizeof reply), nullptr) << "reply not terminated";
        if (!r) seen += reply;
        return r;
    }

    // Runs script lines and returns the transcript: each line after "> ",
    // then what the operator saw.
    std::string run(const std::string& script, cafcmd* extra = nullptr) {
        std::string out;
        size_t at = 0;
        while (at < script.size()) {
            size_t nl = script.find('\n', at);
            if (nl == std::string::npos) nl = script.size();
            std::string l = script.substr(at, nl - at);
            at = nl + 1;
            seen.clear();
            line(l, extra);
            out += "> " + l + "\n" + seen;
        }
        return out;
    }
};

} // namespace opltest
