// What the link tests share: a user process of one daemon that runs the
// link code in a child of the test with a kernel of its own, driven step by
// step through pipes; buffer chains with their tag words; the daemon's
// partner-watch pass.
#pragma once

#include "ftc/ftcmbx.h"
#include "gen/osibuf.h"
#include "gen/osiker.h"
#include "tests/system/assoc_user.h"
#include "tests/system/twod.h"

#include <functional>
#include <string>

namespace ftctest {

using assoc::Buf;
using assoc::Chain;

inline void noent() {}
inline int nospec(int code, void*) {
    return code;
}

// The kernel of a user process: the link takes its interaction blocks and
// buffers from it.
inline void boot() {
    osireset();
    confftropa(noent, nullptr, nospec);
    osiinit(nullptr);
}

inline bcb* chainof(const Chain& c) {
    bcb* head = nullptr;
    bcb** tail = &head;
    for (const Buf& b : c) {
        bcb* n = nullptr;
        if (nosigetb(&n, int32_t(b.d.size()), 0) != 0) break;
        osiwrb(n, b.d.data(), int32_t(b.d.size()));
        n->bufcur = n->buffirst;
        n->bufclg = n->buffirst->bufdoff;
        n->bufpri1 = b.p1;
        n->bufpri2 = b.p2;
        *tail = n;
        tail = &n->bufnxt;
    }
    return head;
}

inline Chain chainback(const bcb* b) {
    Chain c;
    for (; b; b = b->bufnxt) {
        Buf x{std::string(), b->bufpri1, b->bufpri2};
        for (const fcb* f = b->buffirst; f; f = f->bufdnxt)
            x.d.append(reinterpret_cast<const char*>(f->bufddptr + f->bufdoff), size_t(f->bufdulg));
        c.push_back(x);
    }
    return c;
}

inline int buffersinuse() {
    int n = 0;
    for (bcb* b = edbbuff; b; b = b->bufedb.bnxt)
        ++n;
    return n;
}

// An interaction block for the link.
inline intcb* block(uint16_t ev, const std::string& parm, const Chain& c1 = {},
                    const Chain& c2 = {}) {
    intcb* i = osigetint();
    i->intevnt = ev;
    i->intlength = uint8_t(parm.size());
    std::memcpy(i->intparm, parm.data(), parm.size());
    i->intbf1p = chainof(c1);
    i->intbf2p = chainof(c2);
    return i;
}

// A user process of an installation: body runs in a child with the
// installation's environment and a fresh kernel; say and hear carry lines
// between the test and the body.
class UserProc {
  public:
    using Body = std::function<void(UserProc&)>;
    void start(const std::string& root, const std::string& sys, const Body& body,
               const std::function<void()>& pre = {}) {
        int a[2], b[2];
        if (pipe2(a, O_CLOEXEC) != 0 || pipe2(b, O_CLOEXEC) != 0) return;
        pid = partners::child([&] {
            close(a[1]);
            close(b[0]);
            in = a[0];
            out = b[1];
            setenv("OSIROOT", root.c_str(), 1);
            setenv("OSISYSROOT", sys.c_str(), 1);
            if (pre) pre();
            boot();
            body(*this);
        });
        close(a[0]);
        close(b[1]);
        out = a[1];
        in = b[0];
    }
    // One line each way.
    void say(const std::string& s) const {
        uint32_t n = uint32_t(s.size());
        (void)!write(out, &n, 4);
        (void)!write(out, s.data(), s.size());
    }
    std::string hear(int ms = 20000) const {
        uint32_t n = 0;
        if (!ositest::readn(in, &n, 4, ms)) return "(nothing)";
        std::string s(n, '\0');
        if (n && !ositest::readn(in, s.data(), n, ms)) return "(cut)";
        return s;
    }
    void kill9() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }
    // The body's end.
    int wait() {
        int st = -1;
        if (pid > 0) waitpid(pid, &st, 0);
        pid = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    ~UserProc() {
        kill9();
        if (in >= 0) close(in);
        if (out >= 0) close(out);
    }
    pid_t pid = -1;

  private:
    int in = -1, out = -1;
};

// One pass of a daemon's partner watch: it runs one before it mounts a SAP
// from its template, so the mount's answer comes after the pass; the
// mounted SAP is cancelled again.
inline void watchpass(const twod::Daemon& d, int n) {
    partners::Partner mnt(d.root, "mnt" + std::to_string(n));
    std::string addr = {char(3), 'm', 'n', char('0' + n)};
    int32_t q[5] = {0x231, 1, 62, 0, 28};
    ASSERT_TRUE(mnt.send(1, 0, 0x300 + uint32_t(n), 0xEF00, q, sizeof q, addr));
    partners::Msg m;
    ASSERT_TRUE(mnt.expect(m, 0xFF01)) << d.text();
    int32_t none[5] = {};
    EXPECT_TRUE(mnt.send(1, m.h.id2, 0x300 + uint32_t(n), 0xEF02, none, sizeof none));
    mnt.next(m, 300);
}

// The link mailboxes ("ftam...") in an installation's mailbox directory.
inline std::string boxes(const std::string& root) {
    std::string s;
    for (auto& e : std::filesystem::directory_iterator(root + "/mbx")) {
        std::string n = e.path().filename();
        if (n.rfind("ftam", 0) == 0) s += n + " ";
    }
    return s;
}

} // namespace ftctest
