// What the filestore tests share: a fresh temporary directory and a clean
// open-file state for each test, files written and read whole, the reader
// run to the end of a file.
#pragma once

#include "ftr/ftrfs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/wait.h>
#include <pwd.h>
#include <grp.h>
#include <vector>

namespace ftrtest {

// A throwaway account, removed with the object.
struct Account {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
    explicit Account(const std::string& n) : name(n) {
        if (std::system(("useradd -M -s /usr/sbin/nologin " + name).c_str()) != 0) return;
        if (passwd* pw = getpwnam(name.c_str())) uid = pw->pw_uid, gid = pw->pw_gid;
    }
    ~Account() { (void)!std::system(("userdel " + name + " 2>/dev/null").c_str()); }
};

// Runs f in a child as the account; the child's exit code is f's result.
template <class F> int asuser(const Account& a, F f) {
    pid_t c = fork();
    if (c == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(a.gid) != 0 || setuid(a.uid) != 0) _exit(99);
        _exit(f());
    }
    int st = -1;
    waitpid(c, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 100;
}

inline std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

inline void spit(const std::string& path, const std::string& data) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << data;
}

inline bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// A piece of a string as a reader gave it.
struct Piece {
    std::string data;
    int end;
    bool operator==(const Piece&) const = default;
};

inline std::ostream& operator<<(std::ostream& o, const Piece& p) {
    o << '"';
    for (unsigned char c : p.data) {
        if (c >= 0x20 && c < 0x7f)
            o << c;
        else
            o << "\\x" << std::hex << int(c) << std::dec;
    }
    return o << "\"/" << p.end;
}

// Runs a reader to the end of the file; a failure ends the list with the
// error code as a piece of end -1.
template <class F> std::vector<Piece> readall(F reader, int room) {
    std::vector<Piece> out;
    std::vector<uint8_t> buf(size_t(room) + 16);
    for (int i = 0; i < 100000; i++) {
        int end = 0;
        int n = reader(buf.data(), room, &end);
        if (n == -2) break;
        if (n < 0) {
            out.push_back({std::to_string(n == -1 ? ftr_errno : n), -1});
            break;
        }
        out.push_back({std::string(reinterpret_cast<char*>(buf.data()), size_t(n)), end});
    }
    return out;
}

class Fs : public ::testing::Test {
  protected:
    std::string dir;
    dtparm parm{};

    void SetUp() override {
        char t[] = "/tmp/ftrtestXXXXXX";
        ASSERT_NE(mkdtemp(t), nullptr);
        dir = t;
        unsetenv("FTISHFD");
        ftr_lclose();
        *CRD = scrd{};
        CRD->grp = &Grp_Status;
        CRD->recno = -1;
        CRD->nxtent = 1;
        Grp_Status = grpstat{};
        EscStFlag = 0;
        rdoctyp = 0;
        rparmdoc = &parm;
        ftr_errno = 0;
    }
    void TearDown() override {
        ftr_lclose();
        std::system(("rm -rf " + dir).c_str());
    }
    std::string at(const std::string& name) const { return dir + "/" + name; }

    // Opens a file of document type t with the given parameters.
    bool open(const std::string& name, int t, int mode, int sig, int64_t maxlen,
              int16_t uclass = 25) {
        rdoctyp = t;
        parm.uclass = uclass;
        parm.maxlen = maxlen;
        parm.sig = sig;
        CRD->maxstr = maxlen;
        return ftr_lopen(at(name).c_str(), t, mode, sig) == 1;
    }
};

} // namespace ftrtest
