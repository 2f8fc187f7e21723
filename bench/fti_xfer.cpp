// Whole-file transfer: a 256 MiB FTAM-3 file got and put through the
// initiator's file services, two stack daemons and the responder under its
// daemon, against the same file over a plain TCP socket on loopback (the
// file read in 64 KiB and written on the other side) and over FTP (vsftpd,
// started here on a free port with its own configuration, and curl, logged
// in anonymously as the same throwaway account). Every transfer lands in a local file.
// A smoke run (--benchmark_min_time below 0.1) moves 4 MiB.
#include "bench/ratio.h"
#include "bench/ftam_bench.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

namespace {

using namespace ftamtwod;

size_t FILESIZE = size_t(256) << 20;
constexpr size_t PIECE = 64 << 10;

std::string sh(const std::string& cmd) {
    return std::system(cmd.c_str()) == 0 ? "" : "failed: " + cmd;
}

struct Bench : ftambench::Base {
    std::string remote, got, sent, ftpdir;
    pid_t ftpd = -1;
    int ftpport = 0;
    Bench() {
        if (!why.empty()) return;
        remote = home + "/big";
        got = b.dir + "/got";
        sent = b.dir + "/sent";
        std::vector<char> piece(PIECE);
        int fd = ::open(remote.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        for (size_t at = 0; fd >= 0 && at < FILESIZE; at += PIECE) {
            for (size_t k = 0; k < PIECE; ++k)
                piece[k] = char(((at + k) * 131 + (at + k) / 977) & 0xff);
            if (write(fd, piece.data(), PIECE) != ssize_t(PIECE)) why = "file not written";
        }
        if (fd < 0 || close(fd) != 0) why = "file not written";
        why += sh("chown " + u->name + " " + remote + " && cp " + remote + " " + sent);
        if (why.empty()) why = startftp();
    }
    ~Bench() override {
        if (ftpd > 0) {
            kill(ftpd, SIGTERM);
            waitpid(ftpd, nullptr, 0);
        }
        if (!ftpdir.empty()) fs::remove_all(ftpdir);
    }
    // vsftpd in the foreground on a free port, anonymous with the account
    // as its user, so that no password is needed; its area a directory of
    // root's holding the file and a directory the account may write;
    // passive data connections on loopback.
    std::string startftp() {
        if (!trsnode::have("vsftpd") || !trsnode::have("curl"))
            return "vsftpd and curl are needed (scripts/deps)";
        char t[] = "/tmp/fti_xfer_ftpXXXXXX";
        if (!mkdtemp(t)) return "no directory";
        ftpdir = t;
        fs::create_directories(ftpdir + "/empty");
        fs::create_directories(ftpdir + "/area/up");
        fs::permissions(ftpdir, fs::perms(0755));
        std::error_code ec;
        fs::create_hard_link(remote, ftpdir + "/area/big", ec);
        if (ec) fs::copy_file(remote, ftpdir + "/area/big", ec);
        if (ec || !sh("chown " + u->name + " " + ftpdir + "/area/up").empty()) return "no FTP area";
        ftpport = ositest::free_port();
        int pasv = ositest::free_port();
        std::ofstream(ftpdir + "/vsftpd.conf")
            << "listen=YES\nlisten_address=127.0.0.1\nlisten_port=" << ftpport
            << "\nbackground=NO\nlocal_enable=NO\nanonymous_enable=YES\nno_anon_password=YES\n"
               "ftp_username="
            << u->name << "\nanon_root=" << ftpdir
            << "/area\nwrite_enable=YES\nanon_upload_enable=YES\n"
               "anon_other_write_enable=YES\nanon_world_readable_only=NO\n"
               "pasv_enable=YES\npasv_address=127.0.0.1\npasv_min_port="
            << pasv << "\npasv_max_port=" << pasv << "\nsecure_chroot_dir=" << ftpdir
            << "/empty\nseccomp_sandbox=NO\nxferlog_enable=NO\nvsftpd_log_file=" << ftpdir
            << "/log\n";
        ftpd = fork();
        if (ftpd == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            execlp("vsftpd", "vsftpd", (ftpdir + "/vsftpd.conf").c_str(), (char*)nullptr);
            _exit(127);
        }
        for (int i = 0; i < 200 && !trsnode::listening(ftpport); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return trsnode::listening(ftpport) ? "" : "vsftpd does not listen";
    }
    std::vector<pid_t> longlived() const { return {a.pid, b.pid, r.pid, ftpd}; }
    std::string url(const std::string& path) {
        return "ftp://127.0.0.1:" + std::to_string(ftpport) + path;
    }
    // One get or put through the file services in a fresh initiator.
    bool ftam(bool put) {
        std::string user = u->name, pass = u->password;
        // A put creates its file, as FTP's does.
        if (put) fs::remove(home + "/up");
        std::string out = initiator([&] {
            int aid = 1, rec = 0;
            if (connectPeer(&aid, user, pass, &rec, psap) != 0) return;
            static genparms g;
            esr e{};
            g = genparms{};
            g.t.doctype = 3;
            g.t.access = 32;
            std::snprintf(g.t.local, sizeof g.t.local, "%s", (put ? sent : got).c_str());
            std::snprintf(g.t.remote, sizeof g.t.remote, "%s",
                          (put ? home + "/up" : remote).c_str());
            int rc = put ? fti_put(&aid, &g, 0, &e) : fti_get(&aid, &g, 0, &e);
            std::printf("%d %lld ", rc, static_cast<long long>(g.t.octets));
            if (rc) std::printf("(%d %d) ", e.status, e.detail);
            fti_disconnect(&aid, &e);
        });
        if (out == "0 " + std::to_string(FILESIZE) + " | fds +0 buffers 0") return true;
        std::fprintf(stderr, "bench: %s: %s\n", put ? "put" : "get", out.c_str());
        return false;
    }
    bool ftp(bool put) {
        std::string cmd = "curl -s -S ";
        cmd += put ? "-T " + sent + " " + url("/up/file") : "-o " + got + " " + url("/big");
        return std::system(cmd.c_str()) == 0;
    }
    // The plain baseline: a child sends the file in 64 KiB reads and
    // writes; this side writes what arrives into the local file.
    bool tcp(const std::string& from, const std::string& to) {
        int ls = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t sl = sizeof sa;
        if (bind(ls, reinterpret_cast<sockaddr*>(&sa), sl) != 0 || listen(ls, 1) != 0 ||
            getsockname(ls, reinterpret_cast<sockaddr*>(&sa), &sl) != 0)
            return close(ls), false;
        pid_t c = fork();
        if (c == 0) {
            int s = socket(AF_INET, SOCK_STREAM, 0);
            int f = ::open(from.c_str(), O_RDONLY);
            if (f < 0 || connect(s, reinterpret_cast<sockaddr*>(&sa), sl) != 0) _exit(1);
            std::vector<char> piece(PIECE);
            for (ssize_t k; (k = read(f, piece.data(), PIECE)) > 0;)
                for (ssize_t w = 0; w < k;) {
                    ssize_t r = write(s, piece.data() + w, size_t(k - w));
                    if (r <= 0) _exit(1);
                    w += r;
                }
            _exit(close(s) == 0 ? 0 : 1);
        }
        int s = accept(ls, nullptr, nullptr);
        close(ls);
        int f = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<char> piece(PIECE);
        size_t total = 0;
        for (ssize_t k; s >= 0 && f >= 0 && (k = read(s, piece.data(), PIECE)) > 0;
             total += size_t(k))
            if (write(f, piece.data(), size_t(k)) != k) break;
        int st = 0;
        waitpid(c, &st, 0);
        bool ok = close(f) == 0 && total == FILESIZE && st == 0;
        close(s);
        return ok;
    }
};

Bench& bench() {
    static Bench b;
    return b;
}

// CPU seconds of the processes of both systems: [0] this one and the
// children it has reaped (initiators, the TCP sender, curl); then each
// long-lived child with the children it reaped: [1] stack daemon a, [2]
// stack daemon b, [3] the responder daemon, [4] vsftpd with its sessions.
// The responders the responder daemon starts are counted apart (Children).
std::array<double, 5> cpuseconds(const Bench& b) {
    rusage self{}, kids{};
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &kids);
    auto sec = [](const timeval& t) { return double(t.tv_sec) + t.tv_usec / 1e6; };
    std::array<double, 5> v{};
    v[0] = sec(self.ru_utime) + sec(self.ru_stime) + sec(kids.ru_utime) + sec(kids.ru_stime);
    int at = 1;
    for (pid_t p : b.longlived()) {
        std::ifstream f("/proc/" + std::to_string(p) + "/stat");
        std::string line;
        std::getline(f, line);
        std::istringstream in(line.substr(line.rfind(')') + 2));
        std::string field;
        double ticks = 0;
        for (int k = 3; k <= 17 && in >> field; ++k)
            if (k >= 14) ticks += std::stod(field);
        v[size_t(at++)] = ticks / double(sysconf(_SC_CLK_TCK));
    }
    return v;
}

using Ticks = std::map<std::pair<pid_t, unsigned long long>, double>;

// One process's parent, start time and CPU ticks so far (utime and stime)
// from its stat line; false once it is gone.
bool statof(pid_t pid, pid_t* parent, unsigned long long* start, double* ticks) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(f, line)) return false;
    auto close = line.rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream in(line.substr(close + 2));
    std::vector<std::string> v;
    for (std::string x; v.size() < 20 && in >> x;) v.push_back(x);
    // From the state on: ppid is the 2nd field, utime and stime the 12th
    // and 13th, the start time the 20th.
    if (v.size() < 20) return false;
    *parent = pid_t(std::stol(v[1]));
    *start = std::stoull(v[19]);
    *ticks = std::stod(v[11]) + std::stod(v[12]);
    return true;
}

// The children of a process, each as its pid and start time with its CPU
// ticks so far.
Ticks childticks(pid_t parent) {
    Ticks out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        pid_t pid = pid_t(std::stol(name)), up = 0;
        unsigned long long start = 0;
        double ticks = 0;
        if (statof(pid, &up, &start, &ticks) && up == parent) out[{pid, start}] = ticks;
    }
    return out;
}

// The responder daemon leaves its children to the system (SIGCHLD
// ignored), so their CPU never reaches its own counts: while the transfers
// run, every child's CPU is read from /proc, and the last reading of each
// counts (at most a few milliseconds of a responder's end are missed).
// A walk of all /proc costs about half a CPU at this pace, which would
// take a CPU from the processes measured: the children known are read
// every 5 ms, the walk that finds new ones is made every 50 ms (a late
// find loses nothing, the ticks count from the child's start).
class Children {
  public:
    explicit Children(pid_t parent) : parent_(parent), t_([this] {
        for (int n = 0; !stop_; ++n) {
            take(n % 10 == 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        rusage me{};
        getrusage(RUSAGE_THREAD, &me);
        own_ = double(me.ru_utime.tv_sec + me.ru_stime.tv_sec) +
               double(me.ru_utime.tv_usec + me.ru_stime.tv_usec) / 1e6;
    }) {}
    // The sampler's own CPU, which lands in this process's count: known
    // once seconds() has returned.
    double own() const { return own_; }
    // CPU seconds of every child seen, once they have all ended (3 s at most).
    double seconds() {
        for (int i = 0; i < 300 && !childticks(parent_).empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        stop_ = true;
        t_.join();
        take(true);
        std::lock_guard<std::mutex> g(m_);
        double ticks = 0;
        for (const auto& [k, v] : last_) ticks += v;
        return ticks / double(sysconf(_SC_CLK_TCK));
    }

  private:
    void take(bool walk) {
        std::lock_guard<std::mutex> g(m_);
        if (walk)
            for (const auto& [k, v] : childticks(parent_)) {
                last_[k] = v;
                live_.insert(k);
            }
        for (auto it = live_.begin(); it != live_.end();) {
            pid_t up = 0;
            unsigned long long start = 0;
            double ticks = 0;
            if (statof(it->first, &up, &start, &ticks) && up == parent_ && start == it->second) {
                last_[*it] = ticks;
                ++it;
            } else {
                it = live_.erase(it);
            }
        }
    }
    pid_t parent_;
    std::atomic<bool> stop_{false};
    double own_ = 0;
    std::mutex m_;
    Ticks last_;
    std::set<std::pair<pid_t, unsigned long long>> live_;
    std::thread t_;
};

template <class F> void run(benchmark::State& st, F once, const std::string& check) {
    Bench& b = bench();
    if (!b.why.empty()) {
        st.SkipWithError(b.why.c_str());
        return;
    }
    // Every system starts from the same state of the file system: its
    // destination absent, and nothing left dirty by the run before it.
    // Otherwise whichever runs after another rewrites a file whose 256 MiB
    // are still in the page cache and being written back, and pays for it.
    std::error_code ec;
    fs::remove(check, ec);
    sync();
    Children responders(b.longlived()[2]);
    std::array<double, 5> cpu0 = cpuseconds(b);
    for (auto _ : st)
        if (!once(b)) {
            responders.seconds();
            st.SkipWithError("a transfer failed");
            return;
        }
    double resp = responders.seconds();
    std::array<double, 5> cpu = cpuseconds(b);
    cpu[3] += resp;
    cpu[0] -= responders.own();
    double gib = double(st.iterations()) * double(FILESIZE) / double(1 << 30), all = 0;
    const char* names[5] = {"cpu_ini", "cpu_stka", "cpu_stkb", "cpu_resp", "cpu_ftpd"};
    for (size_t k = 0; k < cpu.size(); ++k) {
        all += cpu[k] - cpu0[k];
        st.counters[names[k]] = (cpu[k] - cpu0[k]) / gib;
    }
    st.counters["cpu_s_per_GiB"] = all / gib;
    if (std::system(("cmp -s " + b.remote + " " + check).c_str()) != 0) {
        std::error_code ec;
        static std::string why;
        why = "the copy differs: " + check + " of " + std::to_string(fs::file_size(check, ec)) +
              " octets";
        st.SkipWithError(why.c_str());
    }
    st.SetBytesProcessed(int64_t(st.iterations() * FILESIZE));
}

void FtiGet(benchmark::State& st) {
    run(
        st, [](Bench& b) { return b.ftam(false); }, bench().got);
}
void FtiGet_base(benchmark::State& st) {
    run(
        st, [](Bench& b) { return b.tcp(b.remote, b.got); }, bench().got);
}
void FtiGet_ftp(benchmark::State& st) {
    run(
        st, [](Bench& b) { return b.ftp(false); }, bench().got);
}
void FtiPut(benchmark::State& st) {
    run(
        st, [](Bench& b) { return b.ftam(true); }, bench().home + "/up");
}
void FtiPut_base(benchmark::State& st) {
    run(
        st, [](Bench& b) { return b.tcp(b.sent, b.got); }, bench().got);
}
void FtiPut_ftp(benchmark::State& st) {
    run(
        st, [](Bench& b) { return b.ftp(true); }, bench().ftpdir + "/area/up/file");
}

BENCHMARK(FtiGet_base)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(FtiGet_ftp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(FtiGet)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(FtiPut_base)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(FtiPut_ftp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(FtiPut)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The ratios against FTP beside those against plain TCP: "<name>_ftp" is
// the second baseline of "<name>".
class Reporter : public osibench::RatioReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs) {
            std::string name = r.run_name.str();
            bool mean = r.run_type == Run::RT_Aggregate && r.aggregate_name == "mean";
            if (mean || (r.run_type == Run::RT_Iteration && r.iterations > 0 && !means_[name])) {
                times_[name] = r.GetAdjustedRealTime();
                means_[name] = means_[name] || mean;
            }
        }
        osibench::RatioReporter::ReportRuns(runs);
    }
    void Finalize() override {
        osibench::RatioReporter::Finalize();
        for (const auto& [name, t] : times_) {
            auto at = name.find("_ftp");
            if (at == std::string::npos) continue;
            auto it = times_.find(name.substr(0, at) + name.substr(at + 4));
            if (it == times_.end() || it->second <= 0) continue;
            std::printf("RATIO %-50s %.3f (FTP time / system time)\n", it->first.c_str(),
                        t / it->second);
        }
    }

  private:
    std::map<std::string, double> times_;
    std::map<std::string, bool> means_;
};

} // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--benchmark_min_time=", 21) == 0 &&
            std::strtod(argv[i] + 21, nullptr) < 0.1)
            FILESIZE = size_t(4) << 20;
    benchmark::Initialize(&argc, argv);
    Reporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    benchmark::Shutdown();
    return 0;
}
