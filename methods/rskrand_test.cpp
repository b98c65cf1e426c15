/*
** Tests of RSKRAND on the real method compiler: antithetic variates by
** replication (record, mirror, discard, the buffer's growth), the cases
** that draw plainly with their messages, the seeding of call sites, draws
** that depend on the position and state and not on the slot, and the
** compile-time refusals.
*/
#include <cmath>

#include "cmpexecfixture_test.h"

namespace rskt {
namespace {

// A test calls build once, then draws or runNamed for each replication. The draws a call site
// recorded stay with its slot between runs, so the order of the replications within a test
// matters.
class Rskrand : public Executor {
protected:
    /* An executor with the simulation variables, antithetic variates as asked, and a program. */
    QovStatus build(int32_t slots, int32_t anti, const std::string& text) {
        if (QovStatus st = make(slots, CMPE_KIND_PRICING); st != QOV_OK) return st;
        // The setting is read at the first call of each call site on a slot, so it has to be in
        // place before anything is drawn.
        testNodeSetAntithetic(node, anti);
        // RSKRAND reads both variables through sysVars. With the entry for the time left null it
        // would count as 0, and every call would draw plainly.
        x->sysVars[CMPE_SV_SIMTIME] = api->declareSymbol(x->compiler, "SimulationTime", 14, 'n', 'v');
        x->sysVars[CMPE_SV_MCSIMREP] = api->declareSymbol(x->compiler, "MCSimulationRep", 15, 'n', 'v');
        return compileAndInit(text);
    }
    void set(const char* name, int32_t slot, double v) {
        DvxSymbol* s = api->findSymbol(x->compiler, name, static_cast<int64_t>(strlen(name)), nullptr);
        // The assertion leaves only this function, not the test that called it; it guards the
        // write below against a null symbol.
        ASSERT_NE(s, nullptr) << name;
        *api->numAddress(s, exec(slot)) = v;
    }
    /* Runs method m at a time and replication; the values of a, b and c. */
    std::vector<double> draws(const char* m, double time, double rep, int32_t slot = 0, int32_t kind = 3) {
        set("SimulationTime", slot, time);
        set("MCSimulationRep", slot, rep);
        // Kind 3, the default, is one that admits antithetic variates; kind 2 is used below to
        // draw the warning.
        MethodSpec s = spec(m, kind);
        EXPECT_EQ(run(&s, DVX_BLOCK_MAIN, slot), QOV_OK) << m;
        // All three variables are read whatever the method does, so a method with a single draw
        // copies it to b and c.
        return {num("a", slot), num("b", slot), num("c", slot)};
    }
};

// Each rskrand in these texts is a call site with its own seed and, on each slot, its own draw
// buffer. One run of norm therefore records one draw at position 0 of three buffers, not three
// draws in one. The spellings of UNIFORM show that the literal is matched without regard to case
// and by its first letter.
const char* kThree =
    "method norm; a = rskrand('NORMAL', 0, 1); b = rskrand('NORMAL', 0, 1); c = rskrand('NORMAL', 0, 1); endmethod;"
    "method unif; a = rskrand('UNIFORM'); b = rskrand('uniform', 0, 1); c = rskrand('Unif'); endmethod;"
    "method tdist; a = rskrand('T', 5); b = rskrand('CAUCHY'); c = rskrand('T', 5); endmethod;"
    "method four; a = rskrand('NORMAL'); b = rskrand('NORMAL'); c = rskrand('NORMAL'); d = rskrand('NORMAL');"
    " endmethod;";

TEST_F(Rskrand, OddReplicationsRecordAndEvenOnesMirrorOnTwoSlotsAtOnce) {
    ASSERT_EQ(build(2, 1, kThree), QOV_OK);
    // Slot 1 runs on a second thread while slot 0 runs on this one; their records are separate, so
    // neither replays the other's draws.
    std::thread other([&] {
        std::vector<double> r1 = draws("norm", 1, 1, 1);
        std::vector<double> r2 = draws("norm", 1, 2, 1);
        for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(r2[size_t(i)], -r1[size_t(i)]) << i;
    });
    std::vector<double> d1 = draws("norm", 1, 1);
    std::vector<double> d2 = draws("norm", 1, 2);
    // The thread uses the fixture by reference and must end before the test goes on.
    other.join();
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(std::isfinite(d1[size_t(i)])) << i;
        EXPECT_EQ(d2[size_t(i)], -d1[size_t(i)]) << i;
    }
    EXPECT_NE(d1[0], d1[1]);
    /* Replication 3 records anew, 4 mirrors 3; an even replication first seen draws afresh. */
    std::vector<double> d3 = draws("norm", 1, 3);
    // Replication 3 is odd and new, so it sets the count back to 0 and overwrites the draws of 1;
    // replication 4 then starts at position 0 of the new ones.
    std::vector<double> d4 = draws("norm", 1, 4);
    EXPECT_NE(d3[0], d1[0]);
    for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(d4[size_t(i)], -d3[size_t(i)]) << i;
    std::vector<double> u1 = draws("unif", 1, 1);
    std::vector<double> u2 = draws("unif", 1, 2);
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_GT(u1[size_t(i)], 0.0);
        EXPECT_LT(u1[size_t(i)], 1.0);
        // Exact equality holds because the mirror is computed as the same 1 - d, from the stored
        // draw.
        EXPECT_EQ(u2[size_t(i)], 1.0 - u1[size_t(i)]) << i;
    }
    std::vector<double> t1 = draws("tdist", 1, 1);
    std::vector<double> t2 = draws("tdist", 1, 2);
    for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(t2[size_t(i)], -t1[size_t(i)]) << "T and CAUCHY mirror too";
    /* A fourth call of a replication beyond the recorded three draws afresh. */
    set("SimulationTime", 0, 1);
    set("MCSimulationRep", 0, 7);
    // The four sites record one draw each in replication 7, and replication 8 hands each site its
    // own draw negated.
    ASSERT_EQ(runNamed("four", 0), QOV_OK);
    const double f[] = {num("a", 0), num("b", 0), num("c", 0), num("d", 0)};
    set("MCSimulationRep", 0, 8);
    ASSERT_EQ(runNamed("four", 0), QOV_OK);
    EXPECT_EQ(num("a", 0), -f[0]);
    EXPECT_EQ(num("d", 0), -f[3]);
    EXPECT_TRUE(slotLines(0).empty());
}

TEST_F(Rskrand, PlainDrawsTheirMessagesAndTheGrowingBuffer) {
    // Each added method has one call site, so its message can be counted by itself.
    ASSERT_EQ(build(2, 1,
                    std::string(kThree) +
                        "method mean1; a = rskrand('NORMAL', 1); b = a; c = a; endmethod;"
                        "method tri; a = rskrand('TRIANGLE', 0, 1, 0.5); b = a; c = a; endmethod;"
                        "method range; a = rskrand('UNIFORM', 0, 2); b = a; c = a; endmethod;"
                        "method many; do i = 1 to 400; v[i] = rskrand('NORMAL', 0, 1); end; endmethod;"
                        "array v[400];"),
              QOV_OK);
    /* Time 0 draws plainly: nothing is recorded to mirror. */
    std::vector<double> p1 = draws("norm", 0, 1);
    std::vector<double> p2 = draws("norm", 0, 2);
    // At time 0 the call returns before the replication is looked at, so an even replication is no
    // mirror.
    EXPECT_NE(p2[0], -p1[0]);
    /* An even replication first: fresh draws. */
    std::vector<double> e = draws("unif", 1, 2, 1);
    // Slot 1 has recorded nothing yet: position 0 is not below count 0, so RAND is called instead
    // of a replay.
    EXPECT_GT(e[0], 0.0);
    /* A mean other than 0, an asymmetric distribution, another interval: messages, plain draws. */
    for (int32_t k = 0; k < 2; ++k) {
        // The second round shows that the parameters are checked at the first call of a site only;
        // otherwise the counts below would be 2.
        draws("mean1", 1, 1);
        draws("tri", 1, 1);
        draws("range", 1, 1);
    }
    std::vector<std::wstring> lines = slotLines(0);
    EXPECT_EQ(count(lines, L"with the NORMAL distribution only when mean=0"), 1u);
    EXPECT_EQ(count(lines, L"only with the NORMAL, UNIFORM, CAUCHY, and T distributions"), 1u);
    EXPECT_EQ(count(lines, L"with the UNIFORM distribution only with interval (0,1)"), 1u);
    std::vector<double> m1 = draws("mean1", 1, 1);
    std::vector<double> m2 = draws("mean1", 1, 2);
    // Neither the mirror about the mean, 2 - x, nor the plain negation may appear, since the mean
    // of 1 switched the variates off for this site.
    EXPECT_NE(m2[0], 2 - m1[0]);
    EXPECT_NE(m2[0], -m1[0]);
    /* 400 draws: the buffer doubles at the 361st, and all 400 are mirrored. */
    set("SimulationTime", 0, 1);
    set("MCSimulationRep", 0, 1);
    // A single site draws 400 times here; the buffer starts at 360 and grows to 720, keeping the
    // first 360 draws.
    ASSERT_EQ(runNamed("many", 0), QOV_OK);
    std::vector<double> first;
    DvxSymbol* v = api->findSymbol(x->compiler, "v", 1, nullptr);
    // The values are copied out before replication 2 overwrites the array.
    for (int64_t i = 0; i < 400; ++i) first.push_back(*api->arrayElement(v, exec(0), i));
    set("MCSimulationRep", 0, 2);
    ASSERT_EQ(runNamed("many", 0), QOV_OK);
    for (int64_t i = 0; i < 400; ++i) ASSERT_EQ(*api->arrayElement(v, exec(0), i), -first[size_t(i)]) << i;
}

TEST_F(Rskrand, OtherMethodKindsWarnOnce) {
    ASSERT_EQ(build(1, 1, kThree), QOV_OK);
    // Methods of this kind draw plainly: each of the three sites warns at its first call, and the
    // second run adds nothing.
    draws("norm", 1, 1, 0, 2);
    draws("norm", 1, 2, 0, 2);
    EXPECT_EQ(count(slotLines(0), L"only in pricing and model methods"), 3u) << "once per call site";
}

TEST_F(Rskrand, CallSitesDrawApartAndDrawsFollowThePositionAndStateNotTheSlot) {
    const char* text = "method two; a = rskrand('UNIFORM'); b = rskrand('UNIFORM'); c = rskrand('NORMAL', 0, 1); endmethod;";
    /* Sixteen positions over two states dealt round robin to 1, 2 and 8 slots give the same draws. */
    std::vector<double> reference;
    for (int32_t slots : {1, 2, 8}) {
        // A fresh fixture starts the numbering of call sites over, so each pass compiles the sites
        // with the same seeds.
        TearDown();
        SetUp();
        ASSERT_EQ(build(slots, 0, text), QOV_OK);
        // 16 positions, 2 states and 3 values make 96 entries; position 5, state 1, value 2 lands
        // at (5 * 2 + 1) * 3 + 2 = 35. No two threads write the same entry, so no lock is needed.
        std::vector<double> got(16 * 2 * 3);
        std::vector<std::thread> threads;
        for (int32_t s = 0; s < slots; ++s) {
            threads.emplace_back([&, s] {
                // With 8 slots, slot 3 takes positions 3 and 11; with one slot it walks all
                // sixteen.
                for (int32_t p = s; p < 16; p += slots) {
                    for (int32_t state = 0; state < 2; ++state) {
                        // The key must be set before the draws, as it and the site's seed decide
                        // them, whatever slot is running.
                        api->setDrawKey(exec(s), static_cast<uint64_t>(p), static_cast<uint64_t>(state));
                        std::vector<double> d = draws("two", 1, 1, s);
                        for (int32_t i = 0; i < 3; ++i) got[size_t((p * 2 + state) * 3 + i)] = d[size_t(i)];
                    }
                }
            });
        }
        for (std::thread& t : threads) t.join();
        if (reference.empty()) {
            reference = got;
        } else {
            EXPECT_EQ(got, reference) << slots << " slots";
        }
    }
    // Entries 0 and 1 are two sites of one run, entry 3 is the first site in state 1, and entry 6
    // the first site at position 1.
    EXPECT_NE(reference[0], reference[1]) << "two call sites draw apart";
    EXPECT_NE(reference[0], reference[3]) << "another state draws apart";
    EXPECT_NE(reference[0], reference[6]) << "another position draws apart";
}

TEST_F(Rskrand, CompileTimeChecksRefuseBadCallSites) {
    struct Case { const char* body; const wchar_t* line; bool accepted; };
    // The character argument in third place draws its message and still compiles; the others with
    // a message are refused.
    const Case cases[] = {
        {"a = rskrand();", L"The number of arguments to the function RSKRAND is not correct.", false},
        {"length nm $ 8; nm = 'NORMAL'; a = rskrand(nm);",
         L"The first argument 'nm' to the routine RSKRAND must be a literal string", false},
        {"a = rskrand('NORMAL', 'x');", L"Argument 2 of the function RSKRAND must be numeric.", true},
        {"a = rskrand('REWIND'); b = rskrand('RESETSEED', 7);", nullptr, true},
    };
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        ASSERT_EQ(make(1, CMPE_KIND_PRICING), QOV_OK);
        // Lines already in the journal are counted first, so that only those of this compilation
        // are searched.
        size_t before = journalLines(api->compileJournal(x->compiler)).size();
        QovStatus st = compile(std::string("method m; ") + c.body + " endmethod;");
        EXPECT_EQ(st == QOV_OK, c.accepted) << c.body;
        std::vector<std::wstring> all = journalLines(api->compileJournal(x->compiler));
        std::vector<std::wstring> lines(all.begin() + static_cast<long>(before), all.end());
        if (c.line != nullptr) {
            EXPECT_EQ(count(lines, c.line), 1u) << c.body;
        }
        if (c.accepted && c.line == nullptr) {
            // Only the last case is run: REWIND alone and RESETSEED with one seed each get an
            // extra 0 argument from RSKRAND, and the run must stay silent.
            ASSERT_EQ(api->runInit(x->compiler, nullptr), QOV_OK);
            ASSERT_EQ(runNamed("m", 0), QOV_OK);
            EXPECT_TRUE(slotLines(0).empty()) << "REWIND and RESETSEED take their trailing 0";
        }
    }
}

}  // namespace
}  // namespace rskt
