// F-CANCEL, F-LOCATE and F-ERASE through the two installations (the
// initiator on daemon a, the real responder under its daemon on daemon b,
// resynchronize agreed): the initiator cancels reads and writes in
// mid-transfer, the responder cancels a read and a write it cannot go on
// with; each cancel ends with both machines in their open states and the
// association carries the next transfer. Every case ends with both
// daemons' counts, the initiator's buffers and descriptors, and no
// responder left.
#include "tests/fti/ftamprim.h"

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

class FtamCancel : public FtamFiles {};

} // namespace

// Reads and writes cut by the initiator after one, two, ... receive or send
// confirmations, each cancel confirmed with the machine open again; then
// the whole file read and written on the same open files, both equal.
TEST_F(FtamCancel, InitiatorCancelsReadsAndWrites) {
    constexpr int ROUNDS = 25;
    std::string down = pattern(4u << 20, 9), up = pattern(1u << 20, 6);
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
    std::string full = b.dir + "/full";
    fs::create_directories(full);
    ASSERT_EQ(mount("tmpfs", full.c_str(), "tmpfs", 0, "size=256k,mode=0777"), 0)
        << strerror(errno);
    struct Unmount {
        std::string at;
        ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
    } unmount{full};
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
// responder's file; the association goes on.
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
        end();
    });
    EXPECT_EQ(out, "open 1 locate 121c 0 erase 121e 0 closed 1 end 1804| fds +0 buffers 0")
        << log.texts();
    EXPECT_EQ(slurp(home + "/recs.txt"), "");
}
