// A program of a user's own linked with libxfr: it enters a remote system
// in the remote systems database, opens an FTAM association to it as an
// account (the password read from the first line of standard input), puts
// each file given with its document type into a remote directory, gets
// each one back beside its source as <file>.back, and closes the
// association. Every step is printed as it happens.
//
//   xfrcopy <system> <address>:<port> <account> <remote directory> <file>:<type>...
#include "fti/ftifs.h"
#include "fti/ftiinit.h"
#include "fti/ftirdb.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The selectors the responder daemon's installation answers on.
void setsel(int32_t* len, uint8_t* to, const char* sel) {
    *len = int32_t(std::strlen(sel));
    std::memcpy(to, sel, size_t(*len));
}

bool fail(const char* what, const esr& e) {
    std::printf("%s failed:\n", what);
    ftiesmsg(&e);
    std::fflush(stdout);
    return false;
}

// The system's record: the 6-octet RFC1006 network address (IPv4 and port).
bool enter(const char* name, const std::string& hostport, esr* e) {
    RemoteSystemRecord r{};
    size_t colon = hostport.rfind(':');
    in_addr ip{};
    long port =
        colon == std::string::npos ? 0 : std::strtol(hostport.c_str() + colon + 1, nullptr, 10);
    if (std::strlen(name) >= sizeof r.sysname || port <= 0 || port > 65535 ||
        inet_pton(AF_INET, hostport.substr(0, colon).c_str(), &ip) != 1) {
        std::printf("bad system name or address %s %s\n", name, hostport.c_str());
        return false;
    }
    std::strcpy(r.sysname, name);
    setsel(&r.psellen, r.psel, "ftam");
    setsel(&r.ssellen, r.ssel, "Ses");
    setsel(&r.tsellen, r.tsel, "FTAM");
    r.naddlen = 6;
    std::memcpy(r.nadd, &ip, 4);
    r.nadd[4] = uint8_t(port >> 8);
    r.nadd[5] = uint8_t(port);
    r.subnet = 2;
    r.state = 1;
    if (fti_rdbput(&r, 0, e) != 0) return fail("fti_rdbput", *e);
    std::printf("remote system %s entered: RFC1006 %s\n", name, hostport.c_str());
    return true;
}

bool transfer(bool put, int* aid, int doctype, const std::string& local, const std::string& remote,
              esr* e) {
    static genparms g;
    g = genparms{};
    g.t.doctype = doctype;
    g.t.access = put ? (doctype == 2 ? 64 : 32) : 0;
    std::snprintf(g.t.local, sizeof g.t.local, "%s", local.c_str());
    std::snprintf(g.t.remote, sizeof g.t.remote, "%s", remote.c_str());
    int rc = put ? fti_put(aid, &g, 0, e) : fti_get(aid, &g, 0, e);
    if (rc != 0) return fail(put ? "fti_put" : "fti_get", *e);
    std::printf("%s %-28s %s %-28s FTAM-%d %10lld octets %6.2f s %9.1f kB/s\n", put ? "put" : "get",
                local.substr(local.rfind('/') + 1).c_str(), put ? "->" : "<-", remote.c_str(),
                doctype, static_cast<long long>(g.t.octets), g.t.secs, g.t.rate);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 6) {
        std::fprintf(stderr,
                     "usage: %s <system> <address>:<port> <account> <remote directory> "
                     "<file>:<type>...\n",
                     argv[0]);
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    char pass[128] = {};
    if (!std::fgets(pass, sizeof pass, stdin)) pass[0] = '\0';
    pass[std::strcspn(pass, "\n")] = '\0';
    static ftidirs dirs{};
    esr e{};
    // Warnings about the installation's directories are not fatal.
    if (fti_init(&dirs, &e) != 0 && e.type != ESINIT) return fail("fti_init", e), 1;
    bool ok = enter(argv[1], argv[2], &e);
    int aid = 1, rec = 0;
    bool open = false;
    if (ok) {
        static genparms g;
        g = genparms{};
        std::snprintf(g.c.host, sizeof g.c.host, "%s", argv[1]);
        std::snprintf(g.c.ident, sizeof g.c.ident, "%s", argv[3]);
        g.c.pass.len = uint8_t(std::strlen(pass));
        std::memcpy(g.c.pass.value, pass, g.c.pass.len);
        ok = open = fti_connect(&aid, &g, &rec, 0, &e) == 0;
        std::memset(&g, 0, sizeof g);
        std::memset(pass, 0, sizeof pass);
        if (ok)
            std::printf("association open to %s as %s%s\n", argv[1], argv[3],
                        rec ? ", recovery agreed" : "");
        else
            fail("fti_connect", e);
    }
    struct File {
        std::string local, remote;
        int doctype;
    };
    std::vector<File> files;
    for (int n = 5; n < argc && ok; ++n) {
        std::string a = argv[n];
        size_t colon = a.rfind(':');
        int t = colon == std::string::npos ? 0 : std::atoi(a.c_str() + colon + 1);
        if (t < 1 || t > 3) {
            std::printf("%s: give the document type 1, 2 or 3 after a colon\n", a.c_str());
            ok = false;
            break;
        }
        std::string local = a.substr(0, colon);
        files.push_back(
            {local, std::string(argv[4]) + "/" + local.substr(local.rfind('/') + 1), t});
    }
    for (size_t n = 0; n < files.size() && ok; ++n)
        ok = transfer(true, &aid, files[n].doctype, files[n].local, files[n].remote, &e);
    for (size_t n = 0; n < files.size() && ok; ++n)
        ok = transfer(false, &aid, files[n].doctype, files[n].local + ".back", files[n].remote, &e);
    if (open) {
        if (fti_disconnect(&aid, &e) == 0)
            std::puts("association closed");
        else
            ok = fail("fti_disconnect", e);
    }
    fti_exit();
    return ok ? 0 : 1;
}
