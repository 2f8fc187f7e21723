// F-CANCEL, F-LOCATE and F-ERASE through the two installations (the
// initiator on daemon a, the real responder under its daemon on daemon b,
// resynchronize agreed): the initiator cancels reads and writes in
// mid-transfer, the responder cancels a read and a write it cannot go on
// with; each cancel ends with both machines in their open states and the
// association carries the next transfer. Every case ends with both
// daemons' counts, the initiator's buffers and descriptors, and no
// responder left.
#include "tests/fti/ftamprim.h"

#include <map>

#include <sys/mount.h>

using namespace ftamprim;

namespace {

// The state of the initiator's machine on the association.
int machine() {
    Channel* k = CID->asc.chan;
    auto* x = k ? static_cast<ftctx*>(k->chdw.context) : nullptr;
    return x ? x->hdr.dumsta : -1;
}

// The initiator's F-CANCEL of the transfer in progress, its confirmation
// and the ready awaited; 1 when both came, else the event the wait ended on.
int cancel() {
    scid* c = CID;
    fti_errno = 0;
    xfcanrq(&c->asc, 1, nullptr);
    int r = fti_orwait(c, FCANCF, FRDYID, 1);
    if (r == FRDYID) r = fti_wait(c, FCANCF);
    return r == FCANCF ? 1 : r;
}

// A file system of 256 KiB in the responder's installation, which a write
// fills; unmounted when it goes.
struct FullDisk {
    std::string at;
    bool made;
    explicit FullDisk(const std::string& dir) : at(dir + "/full") {
        fs::create_directories(at);
        made = mount("tmpfs", at.c_str(), "tmpfs", 0, "size=256k,mode=0777") == 0;
    }
    ~FullDisk() {
        if (made) umount2(at.c_str(), MNT_DETACH);
    }
};

class FtamCancel : public FtamFiles {};

} // namespace

// Reads and writes cut by the initiator after one, two, ... receive or send
// confirmations, each cancel confirmed with the machine open again; then
// the whole file read and written on the same open files, both equal.
TEST_F(FtamCancel, InitiatorCancelsReadsAndWrites) {
    constexpr int ROUNDS = 25;
    // A receive confirmation may carry up to four 64 KiB units (the
    // responder joins them while it waits for its ready, and they go up as
    // one indication): the file read is long enough for every cut.
    std::string down = pattern(8u << 20, 9), up = pattern(1u << 20, 6);
    place("down.bin", down);
    std::string out = initiator([&] {
        userTimeout = 8;
        if (begin(user, pass, 4, psap) < 0) return;
        std::string got;
        if (!openfile(home + "/down.bin", false, false)) return;
        for (int n = 1; n <= ROUNDS; ++n) {
            Ckpts k;
            int cut = readall(&got, &k, n);
            int cancelled = cut == 0 ? cancel() : 0;
            std::printf("read %d cancel %d state %d ", cut, cancelled, machine());
        }
        got.clear();
        Ckpts k;
        int whole = readall(&got, &k);
        std::printf("read %d equal %d ", whole, got == down);
        std::printf("closed %d ", closefile());
        if (!openfile(home + "/up.bin", true, false)) return;
        for (int n = 1; n <= ROUNDS; ++n) {
            Ckpts k;
            int cut = writeall(up, 2, &k, size_t(n) * 3);
            int cancelled = cut == 0 ? cancel() : 0;
            std::printf("write %d cancel %d state %d ", cut, cancelled, machine());
        }
        Ckpts kw;
        std::printf("write %d ", writeall(up, 2, &kw));
        std::printf("closed %d ", closefile());
        end();
    });
    std::string round, want;
    for (int n = 1; n <= ROUNDS; ++n)
        round += "read 0 cancel 1 state " + std::to_string(TI_OPN) + " ";
    want = round + "read 1 equal 1 closed 1 ";
    round.clear();
    for (int n = 1; n <= ROUNDS; ++n)
        round += "write 0 cancel 1 state " + std::to_string(TI_OPN) + " ";
    want += round + "write 1 closed 1 end 1804| fds +0 buffers 0";
    EXPECT_EQ(out, want) << log.texts();
    EXPECT_TRUE(slurp(home + "/up.bin") == up);
}

// Complete writes one after another in one open of a file opened for
// replacing and extending: each replacing write leaves only its own octets,
// an extending write adds to what is there. After each transfer end the
// responder's file is looked at.
TEST_F(FtamCancel, ReplacingWritesInOneOpen) {
    struct Step {
        uint8_t oper;
        size_t size;
        const char* want; // the file after the write, in steps' octets
    };
    constexpr uint8_t REPLACE = 1, EXTEND = 2;
    const Step steps[] = {
        {REPLACE, 300000, "0"}, {REPLACE, 70000, "1"}, {EXTEND, 200000, "12"}, {REPLACE, 9000, "3"},
        {REPLACE, 1, "4"},      {EXTEND, 5000, "45"},  {REPLACE, 150000, "6"},
    };
    std::vector<std::string> data;
    for (const Step& s : steps)
        data.push_back(pattern(s.size, unsigned(data.size()) + 3));
    std::string path = home + "/rep.bin";
    std::string out = initiator([&] {
        if (begin(user, pass, 4, psap) < 0) return;
        if (!openfile(path, true, false, DT_FTAM3, PM_REPLACE | 0x10)) return;
        for (size_t n = 0; n < std::size(steps); ++n) {
            Ckpts k;
            int done = writeall(data[n], 2, &k, 0, steps[n].oper);
            std::string want;
            for (const char* d = steps[n].want; *d; ++d)
                want += data[size_t(*d - '0')];
            std::printf("write %d %s ", done, slurp(path) == want ? "ok" : "wrong");
        }
        std::printf("closed %d ", closefile());
        end();
    });
    std::string want;
    for (size_t n = 0; n < std::size(steps); ++n)
        want += "write 1 ok ";
    EXPECT_EQ(out, want + "closed 1 end 1804| fds +0 buffers 0") << log.texts();
    EXPECT_TRUE(slurp(path) == data.back());
}

// The responder cancels a read of a text file whose line is longer than
// its document type allows, and a write into a file system that fills up;
// the initiator answers, and the next get and put go through on the same
// association.
TEST_F(FtamCancel, ResponderCancelsReadAndWrite) {
    std::string text;
    while (text.size() < (1u << 20))
        text += "a line of text of the usual length, number " + std::to_string(text.size()) + "\n";
    place("long.txt", text + std::string(600, 'x') + "\nthe end\n");
    place("good.txt", text);
    FullDisk disk(b.dir);
    ASSERT_TRUE(disk.made) << strerror(errno);
    const std::string& full = disk.at;
    std::string src = b.dir + "/src.bin", back = b.dir + "/back.txt";
    std::string up = pattern(2u << 20, 8);
    std::ofstream(src, std::ios::binary) << up;
    std::string out = initiator([&] {
        int aid = 1, rec = 0;
        if (connectPeer(&aid, user, pass, &rec, psap) != 0) return;
        std::printf("%s", transfer(false, DT_FTAM1, back, home + "/long.txt").c_str());
        std::printf("%s", transfer(false, DT_FTAM1, back, home + "/good.txt").c_str());
        std::printf("%s", transfer(true, DT_FTAM3, src, full + "/up.bin").c_str());
        std::printf("%s", transfer(true, DT_FTAM3, src, home + "/up.bin").c_str());
        esr e{};
        std::printf("disconnect %d ", fti_disconnect(&aid, &e));
    });
    size_t ends = size_t(std::count(text.begin(), text.end(), '\n'));
    EXPECT_EQ(out, "get -1 18 0 get 0 0 " + std::to_string(text.size() - ends) +
                       " put -1 17 0 put 0 0 " + std::to_string(up.size()) +
                       " disconnect 0 | fds +0 buffers 0")
        << log.texts();
    EXPECT_TRUE(slurp(back) == text);
    EXPECT_TRUE(slurp(home + "/up.bin") == up);
}

// F-LOCATE and F-ERASE in an open FTAM-2 file: a record found by its
// number is confirmed, and the erase from the beginning empties the
// responder's file; a locate of no record is refused in its own
// confirmation. The association goes on.
TEST_F(FtamCancel, LocateAndErase) {
    std::string records;
    for (int k = 0; k < 20; ++k)
        records += "record " + std::to_string(k) + "\n";
    place("recs.txt", records);
    std::string out = initiator([&] {
        if (begin(user, pass, 4, psap) < 0) return;
        scid* c = CID;
        std::printf("open %d ", openfile(home + "/recs.txt", false, false, DT_FTAM2, 0x88));
        fti_errno = 0;
        xflocrq(c, 0x50, 7);
        std::printf("locate %x %d ", fti_wait(c, FLOCCF), fti_errno);
        GLP = GCB.clecbih;
        ftxrsq(c->asc.chan, 0x20, 0, nullptr, FERARQ);
        std::printf("erase %x %d ", fti_wait(c, FERACF), fti_errno);
        std::printf("closed %d ", closefile());
        // A record number below 0 names no record: the locate is refused
        // in its confirmation and the file stays open.
        std::printf("open %d ", openfile(home + "/recs.txt", false, false, DT_FTAM2, 0x88));
        fti_errno = 0;
        xflocrq(c, 0x50, -1);
        int refused = fti_wait(c, FLOCCF);
        std::printf("locate %x %d ", refused, fti_errno > 10000 && fti_errno < 19999);
        std::printf("closed %d ", closefile());
        end();
    });
    EXPECT_EQ(out, "open 1 locate 121c 0 erase 121e 0 closed 1 open 1 locate 121c 1 closed 1 end "
                   "1804| fds +0 buffers 0")
        << log.texts();
    EXPECT_EQ(slurp(home + "/recs.txt"), "");
}

namespace {

// Lines of text up to about n octets, then one longer than the document
// type allows: a read of it is cancelled by the responder once it gets
// there.
std::string badtext(size_t n) {
    std::string t;
    while (t.size() < n)
        t += "a line of text of the usual length, number " + std::to_string(t.size()) + "\n";
    return t + std::string(600, 'x') + "\nthe end\n";
}

// The responder's cancel reached the initiator's user first: answered,
// and the ready that opens the association again awaited.
std::string theirs() {
    fti_errno = 0;
    xfcanrs(&CID->asc, 0);
    int r = fti_wait(CID, FRDYID);
    return r == FRDYID ? std::string("theirs") : "ready " + std::to_string(fti_errno);
}

// The initiator's cancel of a transfer the responder cancels too. What the
// initiator saw: "crossed" when its cancel was confirmed with the
// responder's own diagnostic (the two requests met on the way), "mine"
// when the responder answered its cancel, "theirs" when the responder's
// cancel came first and was answered; anything else names the event that
// went wrong.
std::string bothcancel() {
    scid* c = CID;
    fti_errno = 0;
    xfcanrq(&c->asc, 1, nullptr);
    int r = fti_orwait(c, FCANCF, FCANID, 1);
    // A sender may hear the F-READY of the stack's last ready first.
    if (r == -1 && fti_errno == FRDYID) {
        fti_errno = 0;
        r = fti_orwait(c, FCANCF, FCANID, 1);
    }
    if (r == FCANID) {
        // Our request reached the machine after the peer's: it answered
        // the peer's, and the ready follows.
        r = fti_wait(c, FRDYID);
        return r == FRDYID ? std::string("theirs") : "ready " + std::to_string(fti_errno);
    }
    if (r != FCANCF) return "confirm " + std::to_string(fti_errno);
    // A cancel counts as a failure: 19999 when the answer has no diagnostic.
    if (fti_errno == 19999) return "mine";
    return fti_errno > 10000 && fti_errno < 19999 ? "crossed"
                                                  : "diagnostic " + std::to_string(fti_errno);
}

// A read that both ends cancel: the responder when it meets the over-long
// line, the initiator after `cut` receive confirmations.
std::string crossread(int cut) {
    scid* c = CID;
    fti_errno = 0;
    xfrearq(c, 0, 1, 5);
    if (fti_wait(c, FREADCF) != FREADCF || fti_errno) return "read " + std::to_string(fti_errno);
    std::string got;
    for (int n = 1;; ++n) {
        xfrecrq(&c->asc);
        int r = fti_orwait(c, FRCVCF, FCANID, 1);
        if (r == FCANID) return theirs();
        if (r != FRCVCF) return "receive " + std::to_string(fti_errno);
        takedata(c, &got);
        c->rckpt = 0;
        if (c->eod) return "whole";
        if (n == cut) break;
    }
    return bothcancel();
}

// A write that both ends cancel: the responder when its file system is
// full, the initiator after `units` sends.
std::string crosswrite(const std::string& data, size_t units) {
    Ckpts k;
    int r = writeall(data, 2, &k, units);
    if (r == -1 && machine() == TR_CAN_PD) return theirs();
    if (r != 0) return "write " + std::to_string(r) + " " + std::to_string(fti_errno);
    return bothcancel();
}

// Each round's "how open closed," as counts of how the cancels met; a
// round that did not end open and closed fails.
std::map<std::string, int> outcomes(const std::string& rounds, int want) {
    std::map<std::string, int> seen;
    int n = 0;
    for (size_t at = 0; at < rounds.size();) {
        size_t comma = rounds.find(',', at);
        std::string one = rounds.substr(at, comma - at);
        at = comma == std::string::npos ? rounds.size() : comma + 1;
        std::string how = one.substr(0, one.find(' '));
        ++seen[how];
        ++n;
        EXPECT_TRUE(one.ends_with(" 1 1")) << "round " << n << ": " << one;
        EXPECT_TRUE(how == "crossed" || how == "mine" || how == "theirs") << one;
    }
    EXPECT_EQ(n, want) << rounds;
    std::string summary;
    for (auto& [how, k] : seen)
        summary += how + "=" + std::to_string(k) + " ";
    std::fprintf(stderr, "cancels: %s\n", summary.c_str());
    EXPECT_GT(seen["crossed"], 0) << summary;
    return seen;
}

} // namespace

// Reads cancelled by both ends at about the same instant: files whose
// over-long line lies a little further on each time, the initiator cutting
// after one to three receive confirmations. However the two cancels meet,
// each read ends with the initiator's machine open, and the next read of
// the association goes through whole. Some of the rounds must have
// crossed on the way.
TEST_F(FtamCancel, BothEndsCancelAReadAtOnce) {
    constexpr int ROUNDS = 24;
    for (int r = 0; r < ROUNDS; ++r)
        place("bad" + std::to_string(r) + ".txt", badtext(size_t(r % 8 + 1) * 24000));
    std::string good = pattern(1u << 20, 4);
    place("good.bin", good);
    std::string out = initiator([&] {
        userTimeout = 8;
        if (begin(user, pass, 4, psap) < 0) return;
        for (int r = 0; r < ROUNDS; ++r) {
            if (!openfile(home + "/bad" + std::to_string(r) + ".txt", false, false, DT_FTAM1)) {
                std::printf("open %d failed %d ", r, fti_errno);
                return;
            }
            std::string how = crossread(r / 8 + 1);
            int state = machine();
            bool closed = closefile();
            std::printf("%s %d %d,", how.c_str(), state == TI_OPN, closed);
        }
        std::printf("| ");
        if (!openfile(home + "/good.bin", false, false)) return;
        std::string got;
        Ckpts k;
        int whole = readall(&got, &k);
        std::printf("read %d equal %d closed %d ", whole, got == good, closefile());
        end();
    });
    size_t bar = out.find("| ");
    ASSERT_NE(bar, std::string::npos) << out << log.texts();
    outcomes(out.substr(0, bar), ROUNDS);
    EXPECT_EQ(out.substr(bar + 2), "read 1 equal 1 closed 1 end 1804| fds +0 buffers 0")
        << out << log.texts();
}

// Writes cancelled by both ends at about the same instant: the responder
// when its file system fills up, the initiator after a few units more or
// fewer than fit. Each write ends with the initiator's machine open (the
// file is taken away before the next), and a whole write follows.
TEST_F(FtamCancel, BothEndsCancelAWriteAtOnce) {
    constexpr int ROUNDS = 16;
    FullDisk disk(b.dir);
    ASSERT_TRUE(disk.made) << strerror(errno);
    const std::string& full = disk.at;
    std::string up = pattern(1u << 20, 5);
    std::string out = initiator([&] {
        userTimeout = 8;
        if (begin(user, pass, 4, psap) < 0) return;
        for (int r = 0; r < ROUNDS; ++r) {
            if (!openfile(full + "/w.bin", true, false)) {
                std::printf("open %d failed %d ", r, fti_errno);
                return;
            }
            std::string how = crosswrite(up, size_t(36 + 2 * r));
            int state = machine();
            bool closed = closefile();
            fs::remove(full + "/w.bin");
            std::printf("%s %d %d,", how.c_str(), state == TI_OPN, closed);
        }
        std::printf("| ");
        if (!openfile(home + "/good.bin", true, false)) return;
        Ckpts k;
        int whole = writeall(up, 2, &k);
        std::printf("write %d ", whole);
        if (whole != 1) std::printf("(%d in %d) ", fti_errno, machine());
        std::printf("closed %d ", closefile());
        end();
    });
    size_t bar = out.find("| ");
    ASSERT_NE(bar, std::string::npos) << out << log.texts();
    outcomes(out.substr(0, bar), ROUNDS);
    EXPECT_EQ(out.substr(bar + 2), "write 1 closed 1 end 1804| fds +0 buffers 0") << out;
    EXPECT_TRUE(slurp(home + "/good.bin") == up);
}

// A write in units of 7000 octets, which the responder writes to the file
// only after its request for more has gone, into a file system that fills
// up: the failed write cancels the transfer with the full file system's
// diagnostic (identifier 9) while the initiator is still sending, not only
// at the end of the data (the initiator stops one unit short of the end of
// far more than the stack buffers), what fitted stays in the file, and the
// next write on the association goes through whole.
TEST_F(FtamCancel, HeldBackWriteIntoAFullFileSystem) {
    FullDisk disk(b.dir);
    ASSERT_TRUE(disk.made) << strerror(errno);
    std::string file = disk.at + "/w.bin";
    std::string big = pattern(32u << 20, 7), up = big.substr(0, 1u << 20);
    size_t units = (big.size() + 6999) / 7000;
    std::string out = initiator([&] {
        userTimeout = 8;
        if (begin(user, pass, 4, psap) < 0) return;
        if (!openfile(file, true, false)) return;
        Ckpts k;
        // No checkpoint: nothing makes the responder write before it asks
        // for more.
        int r = writeall(big, 1 << 20, &k, units - 1);
        std::printf("write %d %s %d ", r, machine() == TR_CAN_PD ? "cancelled" : "open", fti_errno);
        std::string how = r == -1 ? theirs() : bothcancel();
        std::printf("%s closed %d ", how.c_str(), closefile());
        if (!openfile(home + "/good.bin", true, false)) return;
        int whole = writeall(up, 2, &k);
        std::printf("write %d ", whole);
        std::printf("closed %d ", closefile());
        end();
    });
    EXPECT_EQ(out, "write -1 cancelled 10009 theirs closed 1 write 1 closed 1 end 1804| fds +0 "
                   "buffers 0")
        << log.texts();
    std::string kept = slurp(file);
    EXPECT_GT(kept.size(), 0u);
    EXPECT_LT(kept.size(), size_t(256) << 10);
    EXPECT_TRUE(big.compare(0, kept.size(), kept) == 0) << kept.size();
    EXPECT_TRUE(slurp(home + "/good.bin") == up);
}
