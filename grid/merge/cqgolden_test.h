/*
** The General's scripts of the query step's golden transcripts that the
** grid of threads (ostrelcq_test.cpp) and the mpiexec runs
** (ostrelcq_mpi_test.cpp) share: option words and kept results, option
** payloads, a level filter, a batch by state, a by-position query without
** rows, a sensitivity query whose key no Captain holds, and the added
** scenarios of a STRESS query step. Each checks what it reads and returns
** the status the General's side ends with.
*/
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "grid/merge/cqfixture_test.h"
#include "grid/query/ostrelgq.h"
#include "grid/query/qovrqbatch.h"

namespace cqfix {

/* Option words, a request answered from kept results (the tags only), a follow-up -666 and word 0. */
inline QovStatus keptResultsSession(GenFixture& g) {
    if (!g.setup()) return kStop;
    g.bi(-4);
    g.bi(3);
    if (ostrelCapAndGenSync(g.ns.ownRank, 0) != 0) return kStop;
    g.bi(-5);
    g.bd(0.01);
    if (ostrelCapAndGenSync(g.ns.ownRank, 0) != 0) return kStop;
    EXPECT_EQ(g.word(-9), 0);
    g.bi(0);
    EXPECT_EQ(g.word(CQ_FOLLOW_UP), 0);
    g.bi(0);
    return g.word(0) == 0 ? QOV_OK : kStop;
}

/*
** Option tags with their payloads (-40 with 0 clears every output
** exclusion), then -13 without output variables: its sum fails on every
** Captain once the whole request is in, and every node stops after the
** journals (kStop, which every node ends with).
*/
inline QovStatus optionsSession(GenFixture& g) {
    if (!g.setup()) return QOV_S_NOMEM;   /* not the stop the case expects */
    auto tag = [&](int32_t w, const std::function<void()>& payload) {
        g.bi(w);
        payload();
        return ostrelCapAndGenSync(g.ns.ownRank, 0);
    };
    int32_t sum = 0;
    sum += tag(-3, [&] { g.bi(1); });
    sum += tag(-4, [&] { g.bi(4); });
    sum += tag(-5, [&] { g.bd(0.01); });
    sum += tag(-6, [&] { g.bi(1); g.bi(9); });
    sum += tag(-7, [&] { g.bi(1); });
    sum += tag(-12, [&] { g.bi(20); });
    sum += tag(-37, [&] { g.bi(1); });
    for (int32_t w : {-15, -35, -36, -38, -41, -42}) sum += tag(w, [] {});
    sum += tag(-40, [&] { g.bi(0); });
    EXPECT_EQ(sum, 0);
    const int32_t failed = tag(-13, [&] {
        g.bi(2);
        int32_t factors[2] = {4, 7};
        ostrel_MPI_Bcast(factors, 2, ostrelTable()->typeInt32, g.ns.ownRank, ostrelTable()->commWorld);
        g.bi(0);   /* no output variables */
        g.bi(1);
        g.bi(2);
        double d[2] = {1e-4, 1e-6};
        ostrel_MPI_Bcast(d, 2, ostrelTable()->typeDouble, g.ns.ownRank, ostrelTable()->commWorld);
    });
    EXPECT_EQ(failed, g.ns.captains) << "the sum of every Captain's failure";
    journalsToClient(&g.g, 0);
    return kStop;
}

/*
** A level filter of every level of B ("*", kept), an output data set of
** type 2 (journals only), a word below -42 that ends the options, then a
** values query by A over every position.
*/
inline QovStatus optionsLevelsSession(GenFixture& g, const std::vector<int32_t>& states) {
    if (!g.setup()) return kStop;
    g.bi(-8);
    for (int32_t v : {1, -1, 1}) g.bi(v);      /* one variable, every cube */
    for (int32_t v : {1, 1, 5, 1}) g.bi(v);    /* B, one value of 5 bytes, kept */
    char star[] = "*    ";
    ostrel_MPI_Bcast(star, 5, ostrelTable()->typeChar, g.ns.ownRank, ostrelTable()->commWorld);
    for (int32_t r = 0; r < g.ns.captains; ++r) {
        int32_t passed = 0;
        ostrelRecvInt(&passed, r);
        EXPECT_EQ(passed, kPositions) << "every level of B keeps every position";
    }
    EXPECT_EQ(ostrelCapAndGenSync(g.ns.ownRank, 0), 0);
    g.bi(-21);
    g.bi(2);
    g.bi(0);
    journalsToClient(&g.g, 0);
    EXPECT_EQ(ostrelCapAndGenSync(g.ns.ownRank, 0), 0);
    EXPECT_EQ(g.word(-43), 0);
    g.bi(0);   /* no record: the Captains read the options again */
    EXPECT_EQ(g.word(-9), 0);
    g.announce(1, 1, {-1, -2}, 0, "");
    const Answer a = byStateAnswer(g, states, 88, 1);
    EXPECT_EQ(a.rows, 3 * kV);
    int32_t frequency = 0;
    for (const QueryHeader& h : a.headers) frequency += h.frequency;
    EXPECT_EQ(frequency, kV * kPositions);
    journalsToClient(&g.g, 0);
    return g.word(0) == 0 ? a.status : kStop;
}

/*
** The Captain of the mask-length case: its level count of B says 1 while
** its levels hold XX and YY, so the mask a level filter makes of B is one
** byte and YY's level lies beyond it.
*/
inline void armShortLevelCount(CpnFixture& f) {
    if (f.cc != nullptr && f.cc->K > 1) f.cc->v[1].levels = 1;
}

/*
** An identity filter keeping YY of B, whose level lies beyond the mask of
** B's counted levels: each Captain writes message 965 (level 1, mask
** length 1, variable 1, its rank) and touches only the mask, which keeps
** no level, so no position passes; an output data set of type 2 brings
** the journals to the General; then word 0.
*/
inline QovStatus beyondMaskSession(GenFixture& g) {
    if (!g.setup()) return kStop;
    g.bi(-8);
    for (int32_t v : {1, -1, 1}) g.bi(v);      /* one variable, every cube */
    for (int32_t v : {1, 1, 5, 1}) g.bi(v);    /* B, one value of 5 bytes, kept */
    char yy[] = "YY   ";
    ostrel_MPI_Bcast(yy, 5, ostrelTable()->typeChar, g.ns.ownRank, ostrelTable()->commWorld);
    for (int32_t r = 0; r < g.ns.captains; ++r) {
        int32_t passed = -1;
        ostrelRecvInt(&passed, r);
        EXPECT_EQ(passed, 0) << "the mask of B keeps none of its levels";
    }
    EXPECT_EQ(ostrelCapAndGenSync(g.ns.ownRank, 0), 0) << "the message leaves the option as it was";
    g.bi(-21);
    g.bi(2);
    g.bi(0);
    journalsToClient(&g.g, 0);
    EXPECT_EQ(ostrelCapAndGenSync(g.ns.ownRank, 0), 0);
    return g.word(0) == 0 ? QOV_OK : kStop;
}

/*
** A batch values query by A over Captains sharing the states, one
** sub-portfolio a Captain a batch: the kind-8 record, the gathering,
** three batches of one level each (-34, the batch, -9, the record and the
** query), the close and the kind-9 record, then the journals.
*/
inline QovStatus batchByStateSession(GenFixture& g, const std::vector<int32_t>& states) {
    if (!g.setup()) return kStop;
    EXPECT_EQ(g.word(-9), 0);
    g.announce(CQK_BATCH, 1, {-1, -2}, 0, "");
    std::vector<int32_t> classIndex{-1, -2}, order;
    for (int32_t r = 0; r < g.ns.captains; ++r) order.push_back(r);
    OSTREL_CROSINFO record{};
    record.word0 = record.word4 = 1;
    record.queryKind = OSTREL_QK_VALUES;
    record.field8 = reinterpret_cast<uint64_t>(classIndex.data());
    QueryState qs{};
    qs.query = &record;
    GqClassVar vars[2] = {{1, 8, 8}, {0, 5, 8}};
    GenStepContext ctx{};
    ctx.gen = &g.g;
    ctx.qs = &qs;
    ctx.classCount = 2;
    ctx.classVars = vars;
    ctx.batchSize = -1;
    g.ns.activeCount = g.ns.captains;
    g.g.activeList = order.data();
    EXPECT_EQ(QOVRQB_DetermineSubportsGen(&ctx), 0);
    EXPECT_EQ(ctx.batchRemaining, 3) << "three levels of A, each on every Captain";
    QovStatus st = QOV_OK;
    int32_t frequency = 0;
    for (int32_t r = 0, batches = 0; r == 0 && batches < 4; ++batches) {
        g.bi(-34);
        r = QOVRQB_SetSubportsGen(&ctx, OSTREL_QK_VALUES);
        EXPECT_EQ(ostrelCapAndGenSync(g.ns.ownRank, r < -1 || r > 1 ? 1 : 0), 0);
        EXPECT_EQ(r, batches < 2 ? 0 : 1);
        EXPECT_EQ(g.word(-9), 0);
        g.announce(OSTREL_QK_VALUES, 1, {-1, -2}, 0, "");
        const Answer a = byStateAnswer(g, states, 88, 1);
        EXPECT_EQ(a.rows, kV) << "one level of A in the batch";
        for (const QueryHeader& h : a.headers) frequency += h.frequency;
        if (a.status != QOV_OK) st = a.status;
    }
    EXPECT_EQ(frequency, kV * kPositions) << "every position in one batch";
    EXPECT_EQ(g.word(-9), 0);
    g.announce(CQK_BATCH_END, 1, {-1, -2}, 0, "");
    QOVRQB_ClearSubportsGen(&ctx);
    if (ctx.avl != nullptr) Exported_QOVHandle->qovExtensionRelease(Exported_QOVHandle, &ctx.avl->base);
    journalsToClient(&g.g, 0);
    const int32_t end = g.word(0);
    g.g.activeList = nullptr;   /* the order list is this script's */
    return end == 0 ? st : kStop;
}

/* By position, a key value no Captain holds: the all-reduce, the total 0 and nothing else. */
inline QovStatus byPositionNoRowsSession(GenFixture& g) {
    if (!g.setup()) return kStop;
    EXPECT_EQ(g.word(-9), 0);
    g.announce(1, 1, {0, -2}, 99.0, "");
    const PosAnswer a = byPositionAnswer(g, 88, 1, false, kStates + 1);
    EXPECT_EQ(a.total, 0);
    journalsToClient(&g.g, 0);
    return g.word(0) == 0 ? a.status : kStop;
}

/* The base Captain's base-case market state of the sensitivity case: factors 1 and 2 are asked for. */
inline constexpr double kSensBaseState[3] = {0.25, 0.0425, 103.5};

/* The sensitivity case's base Captain: its first pricing thread's base-case state (the test keeps the array). */
inline void armSensitivityBase(CpnFixture& f, double* state) {
    if (f.ns.ownRank != f.ns.baseCaptain) return;
    memcpy(state, kSensBaseState, sizeof kSensBaseState);
    f.compute.threads[0]->baseState = state;
    f.compute.threads[0]->stateWidth = 3;
}

/*
** By position, the sensitivity request (-13: factors 1 and 2 of the
** state, output variable 0, no time slot, no cross gammas, the two step
** sizes) and a sensitivity query whose key value of A no Captain holds:
** no Captain runs it, and each meets the sync point, the base Captain
** sends the base values of the two factors, and each then sends its
** header count 0 after the General's word; then word 0.
*/
inline QovStatus sensUnknownKeySession(GenFixture& g) {
    if (!g.setup()) return kStop;
    g.bi(-13);
    g.bi(2);
    int32_t factors[2] = {1, 2};
    ostrel_MPI_Bcast(factors, 2, ostrelTable()->typeInt32, g.ns.ownRank, ostrelTable()->commWorld);
    g.bi(1);
    g.bi(0);   /* the id of output variable V0 */
    g.bi(0);
    g.bi(0);
    double sizes[2] = {1e-4, 1e-6};
    ostrel_MPI_Bcast(sizes, 2, ostrelTable()->typeDouble, g.ns.ownRank, ostrelTable()->commWorld);
    EXPECT_EQ(ostrelCapAndGenSync(g.ns.ownRank, 0), 0) << "the request on every Captain";
    EXPECT_EQ(g.word(-9), 0);
    g.announce(OSTREL_QK_SENS, 1, {0, -2}, 99.0, "");
    QovStatus st = genSyncPoint(&g.g, QOV_OK);
    if (st != QOV_OK) return st;
    double base[2] = {0, 0};
    ostrel_MPI_Recv(base, 2, ostrelTable()->typeDouble, g.ns.baseCaptain, 0, ostrelTable()->commWorld, nullptr);
    EXPECT_EQ(base[0], kSensBaseState[1]);
    EXPECT_EQ(base[1], kSensBaseState[2]);
    for (int32_t c = 0; c < g.ns.captains; ++c) {
        ostrelSendInt(OSTREL_W_OK, c);
        int32_t count = -1;
        ostrelRecvInt(&count, c);
        EXPECT_EQ(count, 0) << "Captain " << c << " holds no set of the key";
    }
    journalsToClient(&g.g, 0);
    return g.word(0) == 0 ? st : kStop;
}

/* Market-state values per scenario step of the added-scenarios case. */
inline constexpr int32_t kScenarioWidth = 3;

/* The General's side of one added scenario as -1 relays it: k horizons, the interval, settings, states, texts, flags. */
struct SentScenario {
    std::vector<int32_t> horizons;
    int32_t baseHorizon = 0, ownBaseline = -1;
    std::vector<double> states;   /* k x W */
    const char* name;
    std::vector<uint8_t> flags;   /* W */
};

inline void relayScenario(GenFixture& g, const SentScenario& x, int32_t k) {
    const GridFunctionSlots* t = ostrelTable();
    g.bi(k);
    for (int32_t h : x.horizons) g.bi(h);
    int32_t interval[12] = {1, 2, 3};
    ostrel_MPI_Bcast(interval, 48, t->typeByte, g.ns.ownRank, t->commWorld);
    g.bi(x.baseHorizon);
    g.bi(x.ownBaseline);
    std::vector<double> v = x.states;
    if (!v.empty()) ostrel_MPI_Bcast(v.data(), static_cast<int64_t>(v.size()), t->typeDouble, g.ns.ownRank, t->commWorld);
    for (int32_t i = 0; i < 7; ++i) {
        char text[33] = {};
        snprintf(text, sizeof text, "%s", i == 0 ? x.name : i == 1 ? "V1" : i == 6 ? "SET" : "");
        ostrel_MPI_Bcast(text, 33, t->typeChar, g.ns.ownRank, t->commWorld);
    }
    std::vector<uint8_t> f = x.flags;
    ostrel_MPI_Bcast(f.data(), static_cast<int64_t>(f.size()), t->typeByte, g.ns.ownRank, t->commWorld);
}

/* The two scenarios of the case: UP over horizons 1 and 2 with its own baseline, DATED given by dates. */
inline SentScenario upScenario() { return {{1, 2}, 0, -1, {0.07, 22001, 5, 0.09, 22002, 6}, "UP", {1, 0, 1}}; }
/* horizons given by their dates: day offsets from the base date, a date before it counting 0 */
inline SentScenario datedScenario() { return {{-1, 7}, 1, 0, {0.01, 22010, 0, 0.02, 21990, 0}, "DATED", {0, 1, 0}}; }

/* A Captain of the added-scenarios case: a STRESS query step whose market states are kScenarioWidth wide. */
inline void armScenarioCaptain(CpnFixture& f) {
    f.ns.options.runType = OSTREL_TASK_STRESS;
    f.ns.options.marketRowWidth = kScenarioWidth;
    f.ns.options.baseDate = 22000;
}

/*
** The General's side of the added scenarios on the Captains' option loop:
** -1 adds UP and DATED; -18 activates the first, then all twice (each
** time the base Captain's pricing progress goes into progress); -24
** deletes the first and then names more than there are; -1 announces one
** state and sends two, which fails the option everywhere. midway(0) runs
** after the activations and midway(1) after the first deletion, while
** every Captain waits for the next word.
*/
inline QovStatus scenariosSession(GenFixture& g, std::vector<std::vector<int32_t>>* progress,
                                  const std::function<void(int32_t)>& midway) {
    auto activate = [&](int32_t count, const std::vector<int32_t>& list) {
        g.bi(-18);
        g.bi(count);
        for (int32_t v : list) g.bi(v);
        std::vector<int32_t> got;
        for (int32_t S = 0; S != -2 && got.size() < 16;) {
            ostrelRecvInt(&S, g.ns.baseCaptain);
            got.push_back(S);
        }
        progress->push_back(got);
        const int32_t priced = ostrelCapAndGenSync(g.ns.ownRank, 0);
        return priced + ostrelCapAndGenSync(g.ns.ownRank, 0);
    };
    const SentScenario up = upScenario(), dated = datedScenario();
    g.bi(-1);
    g.bi(2);
    EXPECT_EQ(ostrelCapAndGenSync(g.ns.ownRank, 0), 0);
    g.bi(2);
    g.bi(2);
    g.bi(4);
    EXPECT_EQ(ostrelCapAndGenSync(g.ns.ownRank, 0), 0) << "the runtime's records";
    relayScenario(g, up, 2);
    relayScenario(g, dated, 2);
    EXPECT_EQ(ostrelCapAndGenSync(g.ns.ownRank, 0), 0);
    EXPECT_EQ(activate(1, {1}), 0);
    EXPECT_EQ(activate(-1, {}), 0);
    EXPECT_EQ(activate(-1, {}), 0);
    if (midway) midway(0);
    /* deleting the first leaves the second, numbered 0; deleting as many as there are deletes all */
    g.bi(-24);
    g.bi(1);
    g.bi(0);
    EXPECT_EQ(ostrelCapAndGenSync(g.ns.ownRank, 0), 0);
    if (midway) midway(1);
    g.bi(-24);
    g.bi(1);
    g.bi(7);
    EXPECT_EQ(ostrelCapAndGenSync(g.ns.ownRank, 0), 0);
    /* one scenario announced with 1 state sends 2: drained whole, the option fails */
    g.bi(-1);
    g.bi(1);
    EXPECT_EQ(ostrelCapAndGenSync(g.ns.ownRank, 0), 0);
    g.bi(1);
    g.bi(6);
    EXPECT_EQ(ostrelCapAndGenSync(g.ns.ownRank, 0), 0);
    relayScenario(g, up, 2);
    EXPECT_NE(ostrelCapAndGenSync(g.ns.ownRank, 0), 0);
    return QOV_OK;
}

/* The pricing progress the base Captain reports: the base case and the first scenario; then only the other; then nothing. */
inline const std::vector<std::vector<int32_t>>& scenarioProgress() {
    static const std::vector<std::vector<int32_t>> p{{0, -1, 0, -2}, {-1, 0, -2}, {-1, -2}};
    return p;
}

}  // namespace cqfix
