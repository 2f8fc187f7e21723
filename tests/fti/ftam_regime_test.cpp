// The file regimes of an FTAM association between the initiator on daemon a
// (its request primitives and its file services) and the real responder
// under its daemon on daemon b, logged in as a throwaway account: grouped
// selection and open, bulk data both ways with checkpoints in the
// negotiated window, text and octet files, and the data PDUs of a capture
// read by tshark. Every case ends with both daemons' counts, the
// initiator's buffers and descriptors, and no responder left.
#include "tests/fti/ftamprim.h"

#include <algorithm>
#include <sstream>

using namespace ftamprim;

class FtamRegime : public FtamFiles {};

// 16 MiB put and 10 MiB got back through the file services with recovery
// negotiated, so that both transfers carry checkpoints in the window the
// responder agreed; both files equal.
TEST_F(FtamRegime, BulkBothWaysWithCheckpoints) {
    std::string up = pattern(16u << 20, 1), down = pattern(10u << 20, 7);
    std::string src = b.dir + "/up.bin", back = b.dir + "/down.bin";
    std::ofstream(src, std::ios::binary) << up;
    place("down.bin", down);
    std::string out = initiator([&] {
        int aid = 1, rec = 0;
        if (connectPeer(&aid, user, pass, &rec, psap) != 0) return;
        std::printf("recovery %d window %d ", rec, CID->ckwin);
        std::printf("%s", transfer(true, DT_FTAM3, src, home + "/up.bin").c_str());
        std::printf("%s", transfer(false, DT_FTAM3, back, home + "/down.bin").c_str());
        esr e{};
        fti_disconnect(&aid, &e);
    });
    EXPECT_EQ(out, "recovery 1 window 100 put 0 0 16777216 get 0 0 10485760 | fds +0 buffers 0")
        << log.texts();
    EXPECT_TRUE(slurp(home + "/up.bin") == up);
    EXPECT_TRUE(slurp(back) == down);
}

// The same through the request primitives: 16 MiB written in data units
// of 7000 octets, each one element alone in its P-DATA, and 10 MiB read;
// both files equal.
TEST_F(FtamRegime, PrimitivesStreamBothWays) {
    std::string up = pattern(16u << 20, 3), down = pattern(10u << 20, 5);
    place("down.bin", down);
    std::string out = initiator([&] {
        if (begin(user, pass, 4, psap) < 0) return;
        Ckpts kw, kr;
        std::string got;
        if (openfile(home + "/up.bin", true, false)) std::printf("write %d ", writeall(up, 8, &kw));
        std::printf("closed %d ", closefile());
        if (openfile(home + "/down.bin", false, false)) std::printf("read %d ", readall(&got, &kr));
        std::printf("closed %d equal %d ", closefile(), got == down);
        end();
    });
    EXPECT_EQ(out, "write 1 closed 1 read 1 closed 1 equal 1 end 1804| fds +0 buffers 0")
        << log.texts();
    EXPECT_TRUE(slurp(home + "/up.bin") == up);
}

// F-WRITE of 10 MiB with a checkpoint after every unit in a window of 2:
// the sender's F-SEND confirmation waits for the responder's
// acknowledgement, so never more than two checkpoints are outstanding,
// and every one of them is acknowledged by the end of the transfer.
TEST_F(FtamRegime, CheckpointWindowOfTwoHoldsTheSender) {
    std::string up = pattern(10u << 20, 11);
    std::string out = initiator([&] {
        if (begin(user, pass, 2, psap) < 0) return;
        Ckpts k;
        if (openfile(home + "/up.bin", true, false)) std::printf("write %d ", writeall(up, 1, &k));
        std::printf("closed %d most %lld acked %lld ", closefile(), static_cast<long long>(k.most),
                    static_cast<long long>(k.acked));
        end();
    });
    // 1498 units of 7000 octets, a checkpoint after each but the last,
    // whose end of data needs none.
    EXPECT_EQ(out, "write 1 closed 1 most 2 acked 1497 end 1804| fds +0 buffers 0") << log.texts();
    EXPECT_TRUE(slurp(home + "/up.bin") == up);
}

// Begin group, select, open, end group: four confirmations, the file open.
// A group whose select names no file is answered at its end: the open does
// nothing and only the select's failure comes between the group's two
// confirmations; the association goes on.
TEST_F(FtamRegime, GroupedSelectAndOpen) {
    place("g.bin", pattern(5000, 3));
    std::string out = initiator([&] {
        if (begin(user, pass, 2, psap) < 0) return;
        std::printf("group %d ", openfile(home + "/g.bin", false, true));
        std::printf("closed %d ", closefile());
        IGrpflag = 1;
        xfbgrrq(CID, 2);
        xfselrq(CID, (home + "/none.bin").c_str(), PM_READ, nullptr, nullptr, NOCONC);
        xfopnrq(CID, PM_READ, DT_FTAM3, 0, 0, 0, nullptr, 0, NOCONC);
        xfegrrq(CID);
        // The open does nothing; only the select is answered.
        const int codes[3] = {FBGRCF, FSELCF, FEGRCF};
        fti_errno = 0;
        int n = fti_mwait(CID, codes, 3);
        std::printf("refused %d %d %d ", n, fti_errno, CID->lastres);
        IGrpflag = 0;
        std::printf("then %d ", openfile(home + "/g.bin", false, false));
        std::printf("closed %d ", closefile());
        end();
    });
    EXPECT_EQ(out, "group 1 closed 1 refused 3 13004 2 then 1 closed 1 end 1804| fds +0 buffers 0")
        << log.texts();
}

// FTAM-1 text, FTAM-2 records and FTAM-3 octets put through the file
// services and got back under another name, equal; the responder's copy
// too.
TEST_F(FtamRegime, DocumentTypesStoredAndReadBack) {
    std::string lines;
    for (int k = 0; k < 3000; ++k)
        lines += "line " + std::to_string(k) + std::string(size_t(k % 90), 'x') + "\n";
    struct {
        int type;
        std::string data;
    } cases[] = {
        {DT_FTAM1, lines},
        {DT_FTAM2, lines},
        {DT_FTAM3, pattern(300000, 11)},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.type);
        std::string src = b.dir + "/src" + std::to_string(c.type);
        std::string back = b.dir + "/back" + std::to_string(c.type);
        std::string remote = home + "/doc" + std::to_string(c.type);
        std::ofstream(src, std::ios::binary) << c.data;
        std::string out = initiator([&] {
            int aid = 1, rec = 0;
            if (connectPeer(&aid, user, pass, &rec, psap) != 0) return;
            std::printf("%s", transfer(true, c.type, src, remote).substr(0, 8).c_str());
            std::printf("%s", transfer(false, c.type, back, remote).c_str());
            esr e{};
            fti_disconnect(&aid, &e);
        });
        // Text counts its characters, not the line ends.
        size_t ends =
            c.type != DT_FTAM3 ? size_t(std::count(c.data.begin(), c.data.end(), '\n')) : 0;
        std::string n = std::to_string(c.data.size() - ends);
        EXPECT_EQ(out, "put 0 0 get 0 0 " + n + " | fds +0 buffers 0") << log.texts();
        EXPECT_TRUE(slurp(back) == c.data) << slurp(back).size();
        EXPECT_TRUE(slurp(remote) == c.data) << slurp(remote).size();
    }
}

// A put and a get with checkpoints captured on loopback: tshark decodes the
// FTAM PDUs of the bulk data (F-WRITE, F-READ, F-DATA-END, F-TRANSFER-END),
// the file contents and the minor synchronizations carrying the
// checkpoints, with no malformed item in the capture, units joined in one
// P-DATA among them; its one limit, the grouped PDUs, is named below, and
// their octets are read by pyasn1.
TEST_F(FtamRegime, DataPdusReadByTshark) {
    ASSERT_TRUE(trsnode::have("dumpcap") && trsnode::have("tshark"))
        << "dumpcap and tshark are needed (scripts/deps)";
    std::string up = pattern(300000, 2), down = pattern(200000, 4);
    std::string src = b.dir + "/t.bin", back = b.dir + "/back.bin";
    std::ofstream(src, std::ios::binary) << up;
    place("t.bin", down);
    trsnode::Capture cap("tcp port " + std::to_string(a.port) + " or tcp port " +
                         std::to_string(b.port));
    ASSERT_GT(cap.pid, 0) << "dumpcap does not capture on lo";
    std::string out = initiator([&] {
        int aid = 1, rec = 0;
        if (connectPeer(&aid, user, pass, &rec, psap) != 0) return;
        std::printf("%s", transfer(true, DT_FTAM3, src, home + "/u.bin").c_str());
        std::printf("%s", transfer(false, DT_FTAM3, back, home + "/t.bin").c_str());
        esr e{};
        fti_disconnect(&aid, &e);
    });
    cap.stop();
    EXPECT_EQ(out, "put 0 0 300000 get 0 0 200000 | fds +0 buffers 0") << log.texts();
    EXPECT_TRUE(slurp(back) == down);
    std::string cmd = "tshark -n -r " + cap.file + " -d tcp.port==" + std::to_string(a.port) +
                      ",tpkt -d tcp.port==" + std::to_string(b.port) + ",tpkt ";
    std::string all = trsnode::run(cmd + "-V 2>/dev/null");
    for (const char* name :
         {"f-write-request", "f-read-request", "f-data-end-request", "f-transfer-end-request",
          "f-transfer-end-response", "MINOR SYNC POINT", "MINOR SYNC ACK", "DATA TRANSFER (DT)"})
        EXPECT_NE(all.find(name), std::string::npos) << name;
    EXPECT_EQ(trsnode::run(cmd + "-Y _ws.malformed 2>/dev/null"), "");
    // Units joined while the sender waited for its ready went as one P-DATA:
    // TSDUs longer than one 64 KiB unit, reassembled and decoded whole.
    std::string lens = trsnode::run(cmd + "-T fields -e cotp.reassembled.length 2>/dev/null");
    std::istringstream in(lens);
    long longest = 0;
    for (long n; in >> n;)
        longest = std::max(longest, n);
    EXPECT_GT(longest, 2 * 65536) << lens;
    // The dissector takes the PDUs of a group, which share one
    // presentation data value, for an empty PDU: the four groups each way
    // (begin, create or select, open, end; close and deselect), nothing else.
    const std::string zero = "_ws.expert.message == \"Internal error, zero-byte FTAM PDU\"";
    EXPECT_EQ(
        trsnode::run(cmd + "-Y '_ws.expert.severity >= \"Error\" && !(" + zero + ")' 2>/dev/null"),
        "");
    EXPECT_EQ(trsnode::run(cmd + "-Y '" + zero + "' 2>/dev/null | wc -l"), "8\n");
    // Those frames' octets read by pyasn1 with the definitions of ISO
    // 8571-4: each group's PDUs one after the other, nothing left over.
    const char* tree = std::getenv("OSI_TEST_SOURCE_DIR");
    ASSERT_NE(tree, nullptr);
    std::string groups = trsnode::run(cmd + "-Y '" + zero + "' -T pdml 2>/dev/null | python3 '" +
                                      tree + "/tests/fti/ftam_group_pyasn1.py' 2>&1; echo rc $?");
    const std::string close = "f-begin-group-request f-close-request f-deselect-request "
                              "f-end-group-request\n"
                              "f-begin-group-response f-close-response f-deselect-response "
                              "f-end-group-response\n";
    EXPECT_EQ(groups, "f-begin-group-request f-create-request f-open-request f-end-group-request\n"
                      "f-begin-group-response f-create-response f-open-response "
                      "f-end-group-response\n" +
                          close +
                          "f-begin-group-request f-select-request f-open-request "
                          "f-end-group-request\n"
                          "f-begin-group-response f-select-response f-open-response "
                          "f-end-group-response\n" +
                          close + "rc 0\n");
    unlink(cap.file.c_str());
}
