// Mounting SAP instances below templates, their refusals, unmounting and
// the return of unused instances to the SAP pool.
#include "gend_fixture.h"

using namespace gendtest;

namespace {

class GendSap : public Gend {};

TEST_F(GendSap, MountBuildsOneInstanceAboveTheBase) {
    saptable[62]->sapfeat[0] = 0x40;
    saptable[62]->sapfeat[3] = 0x01;
    int n = mount(62, 0, {"S1", "Prs", "FTAM", "X25"});
    ASSERT_GT(n, 1);
    sapent* s = saptable[n];
    EXPECT_EQ(s->sapnum, n);
    EXPECT_EQ(s->sapmount, SMMOUNT | 1);
    EXPECT_EQ(s->sapmap, 61);
    EXPECT_EQ(selector(n), "S1");
    EXPECT_EQ(s->saphigh, saptable[62]->saphigh);
    EXPECT_EQ(s->sapserv, 28);
    EXPECT_EQ(s->sapfeat[0], 0x40) << "features as the template's";
    EXPECT_EQ(s->sapfeat[3], 0x01);
    EXPECT_EQ(osibuild(61, s->sapsuf), n); // linked into 61's map chain

    // The same address again: the same instance, one more mount.
    EXPECT_EQ(mount(62, 0, {"S1", "Prs", "FTAM", "X25"}), n);
    EXPECT_EQ(s->sapmount, SMMOUNT | 2);
    // The own selector alone takes the base as it is.
    EXPECT_EQ(mount(62, 0, {"S1"}), n);
    EXPECT_EQ(s->sapmount, SMMOUNT | 3);
    // Another selector: another instance.
    int m = mount(62, 0, {"S2", "Prs", "FTAM", "60"});
    EXPECT_GT(m, 1);
    EXPECT_NE(m, n);
    EXPECT_EQ(saptable[m]->sapmap, 61);
    // RFC1006 network: its aliases are its own.
    EXPECT_EQ(saptable[mount(262, 0, {"S1", "Prs", "FTAM", "RFC1006"})]->sapmap, 261);
}

TEST_F(GendSap, ShareModes) {
    struct {
        int first, second, result;
    } cases[] = {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, -8}, {0, 2, -8}, {2, 0, -8}};
    for (auto& c : cases) {
        boot();
        int n = mount(62, c.first, {"S"});
        ASSERT_GT(n, 1);
        int r = mount(62, c.second, {"S"});
        EXPECT_EQ(r, c.result ? c.result : n) << c.first << " then " << c.second;
        EXPECT_EQ(saptable[n]->sapmount & SMCOUNT, c.result ? 1 : 2);
    }
}

TEST_F(GendSap, Refusals) {
    std::string longsel(33, 'x');
    struct rule {
        const char* what;
        std::function<void()> setup;
        int templ;
        std::vector<uint8_t> addr;
        int result;
    } rules[] = {
        {"no address", nullptr, 62, {}, -1},
        {"configured SAP as template", nullptr, 63, address({"S"}), -2},
        {"template over nothing", [] { saptable[162]->sapmap = 500; }, 162, address({"S"}), -2},
        {"upper entity not 80", [] { saptable[162]->saphigh = saptable[161]->saphigh; }, 162,
         address({"S"}), -3},
        {"base of nature 0x01", [] { saptable[162]->sapmap = 1023; }, 162, address({"S"}), -4},
        {"selector left over", nullptr, 62, address({"S", "Prs", "FTAM", "X25", "Z"}), -4},
        {"configured address", nullptr, 62, address({"ftam"}), -7},
        {"alias nowhere", nullptr, 62, address({"S", "Prs", "FTAM", "X26"}), -12},
        {"count past the length", nullptr, 62, {5, 'a', 'b'}, -10},
        {"eleven selectors", nullptr, 62,
         address({"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k"}), -10},
        {"selector over 32", nullptr, 62, address({longsel}), -10},
    };
    for (auto& r : rules) {
        boot();
        if (r.setup) r.setup();
        EXPECT_EQ(SapLMount(r.templ, 0, int(r.addr.size()), r.addr.data()), r.result) << r.what;
    }
    boot(false);
    EXPECT_EQ(mount(62, 0, {"S"}), -11);
    EXPECT_EQ(SapUmount(63, 0), -1);
}

TEST_F(GendSap, ExistingInstancesMustFitTheTemplate) {
    struct {
        const char* what;
        void (*spoil)(sapent* s);
        int result;
    } cases[] = {
        {"other upper entity", [](sapent* s) { s->saphigh = saptable[61]->saphigh; }, -5},
        {"other high access method", [](sapent* s) { s->saphiam = 9; }, -6},
        {"255 mounts", [](sapent* s) { s->sapmount = SMMOUNT | 255; }, -9},
    };
    for (auto& c : cases) {
        boot();
        int n = mount(62, 0, {"S"});
        ASSERT_GT(n, 1);
        c.spoil(saptable[n]);
        EXPECT_EQ(mount(62, 0, {"S"}), c.result) << c.what;
    }
}

TEST_F(GendSap, NoFreeIndexLeft) {
    // Fill every free index but one with configured SAPs.
    static sapent filler;
    filler = *saptable[63];
    int left = -1;
    for (int i = 2; i <= sapnb; ++i) {
        if (saptable[i]) continue;
        if (left < 0) {
            left = i;
            continue;
        }
        saptable[i] = &filler;
    }
    int n = mount(62, 0, {"A"});
    EXPECT_EQ(n, left);
    EXPECT_EQ(mount(62, 0, {"B"}), -9);
    for (int i = 2; i <= sapnb; ++i)
        if (saptable[i] == &filler) saptable[i] = nullptr;
}

TEST_F(GendSap, UnmountRules) {
    EXPECT_EQ(SapUmount(63, 0), 0);
    EXPECT_EQ(saptable[63]->sapmount, 0);
    EXPECT_EQ(SapUmount(62, 0), -2);
    EXPECT_EQ(SapUmount(61, 0), -2); // upper entity not 80
    EXPECT_EQ(SapUmount(500, 0), -2);
    EXPECT_EQ(SapUmount(5000, 0), -2);

    int n = mount(62, 1, {"S"});
    ASSERT_EQ(mount(62, 0, {"S"}), n);
    EXPECT_EQ(SapUmount(n, 1), 0);
    EXPECT_EQ(saptable[n]->sapmount, SMMOUNT | 1); // mode cleared, one mount left
    EXPECT_EQ(SapUmount(n, 0), 0);
    EXPECT_EQ(saptable[n], nullptr); // no channel: freed at once
    EXPECT_EQ(osibuild(61, address({"S"}).data()), -1);
    // The record went back to the pool: the next mount takes it again.
    EXPECT_EQ(mount(62, 0, {"T"}), n);
}

TEST_F(GendSap, InstanceWithAChannelLivesUntilTheChannelEndsAndTheDispatcherIsIdle) {
    int n = mount(62, 0, {"S"});
    ASSERT_GT(n, 1);
    Channel* k = nullptr;
    ASSERT_EQ(osicreate(nullptr, &k, 0, n), 0);
    EXPECT_EQ(saptable[n]->sapchn, 1);
    EXPECT_EQ(SapUmount(n, 0), 0);
    ASSERT_NE(saptable[n], nullptr);

    // An abort from above ends the channel when entity 60 gets it.
    GLP = GCB.clecbih;
    xfer(k, 0, 0x2403);
    ASSERT_NE(saptable[n], nullptr);
    EXPECT_EQ(run(), 0);
    ASSERT_EQ(seenlog.size(), 1u);
    EXPECT_EQ(seenlog[0].ent, 60);
    EXPECT_EQ(seenlog[0].sap, n);
    EXPECT_EQ(saptable[n], nullptr);
    EXPECT_EQ(mount(62, 0, {"T"}), n);
}

TEST_F(GendSap, ChannelsComingAndGoingInOneRunReapOnce) {
    int n = mount(62, 0, {"S"});
    ASSERT_EQ(SapUmount(n, 0) == 0 && saptable[n] == nullptr, true);
    n = mount(62, 0, {"S"});
    // Many channels end before the dispatcher runs dry: the reap list holds
    // the instance once, however often its count reaches 0.
    for (int r = 0; r < 3000; ++r) {
        Channel* k = nullptr;
        ASSERT_EQ(osicreate(nullptr, &k, 0, n), 0);
        GLP = GCB.clecbih;
        xfer(k, 0, 0x2403);
        osiact(nullptr, nullptr);
    }
    EXPECT_NE(saptable[n], nullptr); // still mounted
    EXPECT_EQ(SapUmount(n, 0), 0);
    EXPECT_EQ(saptable[n], nullptr);
}

TEST_F(GendSap, PathReports) {
    saptable[62]->saphigh->lecbcdp->dumflag[1] = 0x01;
    int n = mount(62, 0, {"S"});
    ASSERT_GT(n, 1);
    EXPECT_EQ(count(KRLINE), 1); // "Cloned path:"
    SapUmount(n, 0);
    EXPECT_EQ(count(KRUMOUNT), 1);
    EXPECT_EQ(count(KRLINE), 2); // "SapFree:"
}

} // namespace
