// A stand-in for the host OSI stack's end of the STREAMS device: a process
// that listens on the device's socket and relays, for the test, every packet
// of every connection it accepted (prefixed with the connection's number)
// and every packet the test gives it back to that connection.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace strmtest {

// One message as it travels: control and data parts, -1 length when absent.
struct pkt {
    int conn = 0;
    std::vector<uint8_t> ctl, data;
    bool hasctl = true, hasdata = false;
    uint16_t w16(int off) const {
        uint16_t v = 0;
        if (off + 2 <= int(ctl.size())) std::memcpy(&v, ctl.data() + off, 2);
        return v;
    }
    uint32_t w32(int off) const {
        uint32_t v = 0;
        if (off + 4 <= int(ctl.size())) std::memcpy(&v, ctl.data() + off, 4);
        return v;
    }
};

inline std::vector<uint8_t> ctlpart(std::initializer_list<uint16_t> w16, int len = 24) {
    std::vector<uint8_t> c(size_t(len), 0);
    int off = 0;
    for (uint16_t w : w16) {
        std::memcpy(c.data() + off, &w, 2);
        off += 2;
    }
    return c;
}
inline void put32(std::vector<uint8_t>& c, int off, uint32_t v) {
    std::memcpy(c.data() + off, &v, 4);
}

inline int openfds() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (dirent* e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

class Host {
  public:
    std::string dir, path;
    Host() {
        char t[] = "/tmp/osistrmXXXXXX";
        dir = mkdtemp(t);
        path = dir + "/oopi";
        int l = socket(AF_UNIX, SOCK_SEQPACKET, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strcpy(a.sun_path, path.c_str());
        bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(l, 16);
        int sp[2];
        socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sp);
        pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            close(sp[0]);
            relay(l, sp[1]);
            _exit(0);
        }
        close(l);
        close(sp[1]);
        ctl = sp[0];
    }
    ~Host() {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        close(ctl);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    // The next packet any connection sent, within ms.
    bool got(pkt& p, int ms = 2000) const {
        pollfd f{ctl, POLLIN, 0};
        if (poll(&f, 1, ms) <= 0) return false;
        static uint8_t b[70000];
        ssize_t n = recv(ctl, b, sizeof b, 0);
        if (n < 9) return false;
        p = pkt{};
        p.conn = b[0];
        int32_t cl, dl;
        std::memcpy(&cl, b + 1, 4);
        std::memcpy(&dl, b + 5, 4);
        p.hasctl = cl >= 0;
        p.hasdata = dl >= 0;
        if (cl > 0) p.ctl.assign(b + 9, b + 9 + cl);
        if (dl > 0) p.data.assign(b + 9 + (cl > 0 ? cl : 0), b + n);
        return true;
    }
    // Sends a packet to connection conn; raw: the packet as it stands.
    void send(int conn, const std::vector<uint8_t>& c,
              const std::vector<uint8_t>* d = nullptr) const {
        std::vector<uint8_t> out{uint8_t(conn)};
        int32_t hd[2] = {int32_t(c.size()), d ? int32_t(d->size()) : -1};
        out.insert(out.end(), reinterpret_cast<uint8_t*>(hd), reinterpret_cast<uint8_t*>(hd) + 8);
        out.insert(out.end(), c.begin(), c.end());
        if (d) out.insert(out.end(), d->begin(), d->end());
        (void)!::send(ctl, out.data(), out.size(), 0);
    }
    void sendraw(int conn, const std::vector<uint8_t>& raw) const {
        std::vector<uint8_t> out{uint8_t(conn)};
        out.insert(out.end(), raw.begin(), raw.end());
        (void)!::send(ctl, out.data(), out.size(), 0);
    }

  private:
    pid_t pid = -1;
    int ctl = -1;
    [[noreturn]] static void relay(int l, int up) {
        std::vector<int> conns;
        static uint8_t b[70000];
        for (;;) {
            std::vector<pollfd> fs{{l, POLLIN, 0}, {up, POLLIN, 0}};
            for (int c : conns)
                fs.push_back({c, POLLIN, 0});
            if (poll(fs.data(), fs.size(), -1) < 0) continue;
            // Every waiting connection is taken before the test's packets,
            // which may be meant for it.
            if (fs[0].revents & POLLIN) {
                conns.push_back(accept(l, nullptr, nullptr));
                continue;
            }
            if (fs[1].revents & POLLIN) {
                ssize_t n = recv(up, b, sizeof b, 0);
                if (n <= 0) _exit(0);
                if (b[0] < conns.size())
                    (void)!::send(conns[b[0]], b + 1, size_t(n - 1), MSG_NOSIGNAL);
            }
            for (size_t i = 2; i < fs.size(); ++i) {
                if (!(fs[i].revents & (POLLIN | POLLHUP))) continue;
                ssize_t n = recv(fs[i].fd, b + 1, sizeof b - 1, 0);
                if (n <= 0) {
                    close(fs[i].fd);
                    conns[i - 2] = -1;
                    continue;
                }
                b[0] = uint8_t(i - 2);
                (void)!::send(up, b, size_t(n + 1), 0);
            }
        }
    }
};

} // namespace strmtest
