/*
** Dealing of position rows over the active Captains: block dealing with
** its block parameters, the slot range, and the group-by rule with and
** without pricing threads; a Captain receiving, pricing and keeping rows
** on a scripted chain; the key capacity of the pricing pass.
*/
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "grid/cube/cbfmemfile_test.h"
#include "grid/cube/qovrcontainer.h"
#include "grid/distribution/qovrmit.h"
#include "grid/distribution/qovrpos.h"
#include "grid/pricing-setup/ostrel_setup.h"
#include "grid/pricing/qovrsk_fixture_test.h"
#include "grid/pricing/qovrskprogram_test.h"
#include "methods/qovrskrec.h"
#include "methods/qovrskutil.h"
#include "qovext.h"
#include "qovtwvutil.h"
#include "testkit.h"

namespace {

/* A General of V active Captains (ranks 10, 11, ... so that slots and ranks differ). */
struct Dealer {
    NodeState ns{};
    GeneralNode g{};
    std::vector<int32_t> list;
    Dealer(int32_t V, int32_t S, int32_t F, int32_t E, bool byPosition = true) : list(static_cast<size_t>(V)) {
        for (int32_t i = 0; i < V; ++i) list[static_cast<size_t>(i)] = 10 + i;
        ns.activeCount = V;
        ns.options.positionGroup = S;
        ns.options.threadsPerNode = 1;
        ns.options.runFlags = OSTREL_RUN_GENERIC;
        ns.slotFirst = F;
        ns.slotLast = E;
        ns.allStates = byPosition ? 1 : 0;
        g.node = &ns;
        g.activeList = list.data();
        ns.groupOffset = -1;
    }
    /* Slots of rows 1..T by the block rule. */
    std::vector<int32_t> deal(int32_t T) {
        const PosBlockParams b = posBlockParams(&ns, T);
        PosDealCursor cur{};
        PosGroupCounters cnt{0, 0, -1};
        std::vector<int32_t> out;
        for (int32_t k = 1; k <= T; ++k) {
            int32_t thread = 99;
            out.push_back(gen_get_next_cap_for_dist(&g, k, b, nullptr, &cur, &cnt, &thread) - 10);
            EXPECT_EQ(thread, -1);
        }
        return out;
    }
};

TEST(PosDealing, BlockParametersAndBlocksOfFive) {
    Dealer d(2, 5, 0, -1);
    const PosBlockParams b = posBlockParams(&d.ns, 23);
    EXPECT_EQ(b.P, 20);
    EXPECT_EQ(b.Q, 1);
    EXPECT_EQ(b.lastRow, 22);
    /* rows 1-4 slot 0, 5-9 slot 1, 10-14 slot 0, 15-19 slot 1, then 20..23 each advance */
    const std::vector<int32_t> want = {0, 0, 0, 0, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 0, 1, 0, 1};
    EXPECT_EQ(d.deal(23), want);
}

TEST(PosDealing, BlockParametersTable) {
    struct Case {
        int32_t V, S, F, E, T;
        bool byPosition;
        PosBlockParams want;
    } cases[] = {
        {2, 5, 0, -1, 23, true, {20, 22, 1}},
        {4, 3, 1, 2, 20, true, {18, 20, 1}},    /* V' = 2 from the slot range */
        {3, 1, -1, -1, 23, true, {0, 0, 0}},    /* single rows */
        {3, 0, -1, -1, 23, true, {0, 0, 0}},
        {2, 5, 0, -1, 23, false, {0, 0, 0}},    /* by state: no blocks */
        {2, 5, 0, -1, 0, true, {0, 0, 0}},      /* empty stream */
        {3, 4, 0, -1, 13, true, {12, 12, 0}},   /* R = 1 below V': no remainder blocks */
    };
    for (const Case& c : cases) {
        Dealer d(c.V, c.S, c.F, c.E, c.byPosition);
        const PosBlockParams b = posBlockParams(&d.ns, c.T);
        EXPECT_EQ(b.P, c.want.P) << c.V << " " << c.S << " " << c.T;
        EXPECT_EQ(b.lastRow, c.want.lastRow) << c.V << " " << c.S << " " << c.T;
        EXPECT_EQ(b.Q, c.want.Q) << c.V << " " << c.S << " " << c.T;
    }
}

TEST(PosDealing, SlotRangesAndWrapping) {
    /* F = 2 without a last slot starts at 2 and wraps to slot 0 */
    EXPECT_EQ(Dealer(4, 1, 2, -1).deal(6), (std::vector<int32_t>{2, 3, 0, 1, 2, 3}));
    /* F..E keeps the rows inside the range */
    EXPECT_EQ(Dealer(4, 1, 1, 2).deal(5), (std::vector<int32_t>{1, 2, 1, 2, 1}));
    /* no first slot: the start is drawn, then the rows go round all slots */
    const std::vector<int32_t> drawn = Dealer(3, 1, -1, -1).deal(7);
    for (size_t i = 1; i < drawn.size(); ++i) EXPECT_EQ(drawn[i], (drawn[i - 1] + 1) % 3);
    /* a started cursor goes back to its low slot at the next row 1 */
    Dealer d(3, 1, 1, -1);
    PosDealCursor cur{};
    PosGroupCounters cnt{0, 0, -1};
    const PosBlockParams b{};
    EXPECT_EQ(gen_get_next_cap_for_dist(&d.g, 1, b, nullptr, &cur, &cnt, nullptr), 11);
    EXPECT_EQ(gen_get_next_cap_for_dist(&d.g, 2, b, nullptr, &cur, &cnt, nullptr), 12);
    EXPECT_EQ(gen_get_next_cap_for_dist(&d.g, 1, b, nullptr, &cur, &cnt, nullptr), 10);
}

TEST(PosDealing, SlotRangeChecks) {
    struct Case {
        int32_t V, F, E;
        QovStatus want;
    } cases[] = {
        {2, -1, -1, QOV_OK}, {2, 0, 1, QOV_OK},         {2, 1, -1, QOV_OK},
        {2, 2, -1, QOV_S_BADARG}, {2, 0, 2, QOV_S_BADARG}, {2, 1, 0, QOV_S_BADARG},
        {2, -3, -1, QOV_S_BADARG}, {0, -1, -1, QOV_S_BADARG},
    };
    for (const Case& c : cases) {
        Dealer d(c.V, 1, c.F, c.E);
        EXPECT_EQ(posCheckDealing(&d.ns), c.want) << c.V << " " << c.F << " " << c.E;
    }
}

/* Rows of one 8-byte group-by field at offset 8. */
struct Row {
    uint8_t b[16];
    explicit Row(const char* text) {
        memset(b, ' ', sizeof b);
        memcpy(b + 8, text, strlen(text));
    }
    explicit Row(double v) {
        memset(b, 0, sizeof b);
        memcpy(b + 8, &v, sizeof v);
    }
};

TEST(PosDealing, GroupByCharacterKeys) {
    Dealer d(3, 5, -1, -1);
    d.ns.groupOffset = 8;
    d.ns.groupLength = 8;
    PosGroupCounters cnt{0, 0, -1};
    int32_t thread = 0;
    EXPECT_EQ(GenGetGroupbyNode(&d.g, Row("").b, -1, 8, &cnt, &thread), -1);  /* no field */
    /* a key goes where its hash says, the same for every row of the key, blanks ignored */
    const int32_t slot = static_cast<int32_t>(namehash_murmur3("BOOK7", 5, 3));
    EXPECT_EQ(GenGetGroupbyNode(&d.g, Row("BOOK7").b, 8, 8, &cnt, &thread), 10 + slot);
    EXPECT_EQ(thread, -1);
    EXPECT_EQ(GenGetGroupbyNode(&d.g, Row("  BOOK7").b, 8, 8, &cnt, &thread), 10 + slot);
    /* blank keys: the counter is advanced before use, so the first goes to slot 1 */
    const int32_t want[] = {11, 12, 10, 11};
    for (int32_t w : want) EXPECT_EQ(GenGetGroupbyNode(&d.g, Row("").b, 8, 8, &cnt, &thread), w);
    /* the dealing rule defers to the group-by field */
    PosDealCursor cur{};
    EXPECT_EQ(gen_get_next_cap_for_dist(&d.g, 1, PosBlockParams{}, Row("BOOK7").b, &cur, &cnt, &thread), 10 + slot);
    EXPECT_EQ(cur.started, 0);
    /* one slot: blank keys stay on it */
    Dealer one(1, 1, -1, -1);
    PosGroupCounters c1{0, 0, -1};
    EXPECT_EQ(GenGetGroupbyNode(&one.g, Row("").b, 8, 8, &c1, nullptr), 10);
    EXPECT_EQ(GenGetGroupbyNode(&one.g, Row("").b, 8, 8, &c1, nullptr), 10);
}

TEST(PosDealing, GroupByNumericKeysAndThreads) {
    Dealer d(4, 1, 1, 2);  /* slots 1..2: V' = 2 */
    d.ns.groupNumeric = 1;
    PosGroupCounters cnt{-5, -5, -1};
    int32_t thread = 0;
    EXPECT_EQ(GenGetGroupbyNode(&d.g, Row(7.9).b, 8, 8, &cnt, &thread), 12);  /* 7 mod 2 = 1 -> slot 1 + 1 */
    EXPECT_EQ(GenGetGroupbyNode(&d.g, Row(4294967295.0).b, 8, 8, &cnt, &thread), 12);
    /* -1, NaN and values past 32 bits are dealt as blank keys (negative counters count as 0) */
    EXPECT_EQ(GenGetGroupbyNode(&d.g, Row(-1.0).b, 8, 8, &cnt, &thread), 12);
    EXPECT_EQ(GenGetGroupbyNode(&d.g, Row(std::nan("")).b, 8, 8, &cnt, &thread), 11);
    EXPECT_EQ(GenGetGroupbyNode(&d.g, Row(4294967296.0).b, 8, 8, &cnt, &thread), 12);
    /* group-by-thread: h over slots times threads, thread h mod threads, slot h / threads */
    d.ns.options.threadsPerNode = 3;
    d.ns.groupByThread = 1;
    EXPECT_EQ(GenGetGroupbyNode(&d.g, Row(11.0).b, 8, 8, &cnt, &thread), 12);  /* 11 mod 6 = 5: slot 1, thread 2 */
    EXPECT_EQ(thread, 2);
    EXPECT_EQ(GenGetGroupbyNode(&d.g, Row(13.0).b, 8, 8, &cnt, &thread), 10 + 1);  /* 1: slot 0, thread 1 */
    EXPECT_EQ(thread, 1);
    /* blank keys: a lap over the slots moves the thread counter, which wraps at 3 */
    PosGroupCounters c{0, 0, -1};
    const int32_t ranks[] = {12, 11, 12, 11, 12, 11};
    const int32_t threads[] = {0, 1, 1, 2, 2, 0};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(GenGetGroupbyNode(&d.g, Row(-1.0).b, 8, 8, &c, &thread), ranks[i]) << i;
        EXPECT_EQ(thread, threads[i]) << i;
    }
}

/*
** The General's index of the position ids dealt: trailing blanks do not
** count; a repeated id goes to the Captain of its first row, whose counter
** numbers the new entry, and is found as the newest; a blank id is a key of
** one byte; the index grows far past its first size and finds every id.
*/
TEST(PosIdIndex, RepeatedIdsFollowTheirFirstRowAndTheIndexGrowsAsItFills) {
    qovt::Kernel k;
    Dealer d(2, 0, -1, -1);
    QOVPoolParams pp{};
    d.ns.base.pool = k.h->qovPoolCreate(k.h, &pp, L"GeneralPool", nullptr);
    d.ns.captains = 12;
    d.ns.positionTotal = 10;
    struct Row {
        const char* id;
        int32_t dealt, want, ordinal;   /* the rule's Captain, the Captain the row goes to, its ordinal there */
    } rows[] = {{"A       ", 10, 10, 0}, {"B", 11, 11, 0}, {"A  ", 11, 10, 1}, {"C", 11, 11, 1}, {"        ", 10, 10, 2},
                {"B ", 10, 11, 2}};
    for (const Row& r : rows) {
        int32_t dest = r.dealt;
        ASSERT_EQ(posIndexAdd(&d.g, reinterpret_cast<const uint8_t*>(r.id), static_cast<int32_t>(strlen(r.id)), &dest), QOV_OK);
        EXPECT_EQ(dest, r.want) << r.id;
        const PosIdEntry* e = posIndexFind(d.g.posIndex, reinterpret_cast<const uint8_t*>(r.id), static_cast<int32_t>(strlen(r.id)));
        ASSERT_NE(e, nullptr) << r.id;
        EXPECT_EQ(e->captain, r.want) << r.id;
        EXPECT_EQ(e->ordinal, r.ordinal) << r.id;
    }
    EXPECT_EQ(posIndexFind(d.g.posIndex, reinterpret_cast<const uint8_t*>("D"), 1), nullptr);
    EXPECT_NE(posIndexFind(d.g.posIndex, reinterpret_cast<const uint8_t*>(" "), 1), nullptr) << "a blank id is one blank";
    const uint32_t first = d.g.posIndex->bucketCount;
    for (int32_t i = 0; i < 5000; ++i) {
        const std::string id = "P" + std::to_string(i);
        int32_t dest = 10 + i % 2;
        ASSERT_EQ(posIndexAdd(&d.g, reinterpret_cast<const uint8_t*>(id.data()), static_cast<int32_t>(id.size()), &dest), QOV_OK);
    }
    EXPECT_GT(d.g.posIndex->bucketCount, 4 * first);
    for (int32_t i = 0; i < 5000; ++i) {
        const std::string id = "P" + std::to_string(i);
        const PosIdEntry* e = posIndexFind(d.g.posIndex, reinterpret_cast<const uint8_t*>(id.data()), static_cast<int32_t>(id.size()));
        ASSERT_NE(e, nullptr) << id;
        EXPECT_EQ(e->captain, 10 + i % 2) << id;
        /* after the six rows above, Captain 10 had 3 rows and Captain 11 had 3 */
        EXPECT_EQ(e->ordinal, 3 + i / 2) << id;
    }
    const PosIdEntry* a = posIndexFind(d.g.posIndex, reinterpret_cast<const uint8_t*>("A"), 1);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->ordinal, 1) << "the newest entry of a repeated id stays ahead of the older one as the index grows";
    d.ns.base.pool->destroy(d.ns.base.pool);
}

}  // namespace

/* ================================================ Receiving on a Captain */

namespace {

enum : QovGridHandle { kInt32 = 2, kChar = 4 };
constexpr QovGridHandle kWorld = 0x10;

/* A scripted grid around one Captain: the words and rows it receives, what it sends. */
struct Chain {
    GridFunctionSlots t{};
    std::deque<int32_t> words;               /* int32 received, in order */
    std::deque<std::vector<uint8_t>> rows;   /* rows received, in order */
    std::vector<std::string> sends;          /* "peer:count:type" of every send */
    std::vector<int32_t> intsOut;            /* the value of every int32 sent, in order */
    int32_t acksIn = 0;                      /* one-byte receives (acknowledgements, go bytes) */
    void reset() {
        words.clear();
        rows.clear();
        sends.clear();
        intsOut.clear();
        acksIn = 0;
    }
};
Chain* chain = nullptr;

QovStatus cSend(const void* buf, int32_t n, QovGridHandle type, int32_t dest, int32_t, QovGridHandle) {
    if (type == kInt32 && n == 1) chain->intsOut.push_back(*static_cast<const int32_t*>(buf));
    chain->sends.push_back(std::to_string(dest) + ":" + std::to_string(n) + ":" + std::to_string(type));
    return QOV_OK;
}

QovStatus cRecv(void* buf, int32_t n, QovGridHandle type, int32_t, int32_t, QovGridHandle, QovGridRecvStatus*) {
    if (type == kInt32 && n == 1) {
        *static_cast<int32_t*>(buf) = chain->words.empty() ? 0 : chain->words.front();
        if (!chain->words.empty()) chain->words.pop_front();
    } else if (type == kChar && n == 1) {
        ++chain->acksIn;
    } else if (!chain->rows.empty()) {
        /* the scripted block is exactly what the receive takes */
        memcpy(buf, chain->rows.front().data(), chain->rows.front().size());
        chain->rows.pop_front();
    }
    return QOV_OK;
}

/* Broadcasts of int32 take the next word; a reduction over this one node is a copy. */
QovStatus cBcast(void* buf, int32_t n, QovGridHandle type, int32_t, QovGridHandle) {
    if (type == kInt32 && n == 1 && !chain->words.empty()) {
        *static_cast<int32_t*>(buf) = chain->words.front();
        chain->words.pop_front();
    }
    return QOV_OK;
}
QovStatus cAllreduce(const void* s, void* r, int32_t n, QovGridHandle, QovGridHandle, QovGridHandle) {
    if (s != ostrelTable()->inPlace) memcpy(r, s, static_cast<size_t>(n) * 4);
    return QOV_OK;
}
QovStatus cReduce(const void* s, void* r, int32_t n, QovGridHandle, QovGridHandle, int32_t, QovGridHandle) {
    if (s != ostrelTable()->inPlace) memcpy(r, s, static_cast<size_t>(n) * 4);
    return QOV_OK;
}
const char kInPlace = 0;

/* The pricing program of the pass's tests: "Value = Holding" from the row's first 8 bytes. */
progtest::Program* gPosProgram = nullptr;
double gFailHolding = -1;   /* the main block of a row of this holding fails */

MethodSpec* findPrice(void**, CmpExecutor*, int32_t, char* name, int32_t* mc, int32_t* reps) {
    std::snprintf(name, 33, "%s", "price");
    *mc = *reps = 0;
    return gPosProgram->price;
}

/* The runtime's method run on the thread's slot, failing for the row of gFailHolding. */
QovStatus runOnSlot(ThreadCtx* t, MethodSpec* m, int32_t block) {
    auto* dm = static_cast<DvxMethod*>(progtest::compiledOf(m));
    if (gPosProgram->api->nativeCode(dm, block) < 0) return QOV_OK;
    double holding = 0;
    memcpy(&holding, t->positionRow, 8);
    if (block == DVX_BLOCK_MAIN && holding == gFailHolding) return QOV_S_FAILED;
    return gPosProgram->api->run(t->exec, dm, block);
}

/* One Captain of three (ranks 0..2, the General 3), two pricing threads, five states from 10. */
struct PosReceive : ::testing::Test {
    qovt::Kernel k;
    std::unique_ptr<progtest::Program> program;
    Chain ch;
    NodeState ns{};
    CaptainNode c{};
    int32_t active[3] = {1, 1, 1};
    std::unique_ptr<cbftest::MemFile> posFile;   /* the POSITIONS slice of the last receive */
    QOVHandle* savedHandle = nullptr;            /* the process's handle before this kernel's */
    void SetUp() override {
        chain = &ch;
        savedHandle = Exported_QOVHandle;
        Exported_QOVHandle = k.h;
        ch.t.generalRank = 3;
        ch.t.typeInt32 = kInt32;
        ch.t.typeChar = kChar;
        ch.t.commWorld = kWorld;
        ch.t.send = cSend;
        ch.t.recv = cRecv;
        ch.t.bcast = cBcast;
        ch.t.allreduce = cAllreduce;
        ch.t.reduce = cReduce;
        ch.t.inPlace = &kInPlace;
        ch.t.backEnd = QOVG_BACKEND_MPI;
        gridstuff = &ch.t;
        QOVPoolParams pp{};
        ns.base.pool = k.h->qovPoolCreate(k.h, &pp, L"CaptainPool", nullptr);
        ns.captains = 3;
        ns.activeCount = 3;
        ns.generalRank = 3;
        ns.groupOffset = -1;
        ns.options.threadsPerNode = 2;
        ns.options.positionGroup = 3;
        ns.options.runType = OSTREL_TASK_PRICE;
        c.node = &ns;
        c.isActive = 1;
        c.activeMap = active;
        program = std::make_unique<progtest::Program>(k.h, 2, "Value = Holding;");
        ASSERT_TRUE(program->ok);
        gPosProgram = program.get();
        gFailHolding = -1;
        program->findMethod(findPrice);
        ns.compiler = program->dvx;
    }
    void TearDown() override {
        closeWorkFiles(&ns, false);
        CaptainComputeDestroy(&c);
        ns.compiler = nullptr;
        program.reset();
        gPosProgram = nullptr;
        ns.base.pool->destroy(ns.base.pool);
        gridstuff = nullptr;
        chain = nullptr;
        Exported_QOVHandle = savedHandle;
    }
    /* The pass's compute object over states from first, with the pricing program attached. */
    QovStatus compute(int32_t states, int32_t first) {
        QovStatus st = CaptainPassCompute(&c, states, first);
        if (st == QOV_OK) st = qovrskPricingProgram(computeOf(&c), program->loader, &program->x, nullptr, runOnSlot);
        return st;
    }
    /* n rows of 16 bytes as they arrive: the holding 100 + k, row number k at byte 8, the section byte at 12. */
    void script(int32_t n) {
        for (int32_t k = 1; k <= n; ++k) {
            std::vector<uint8_t> row(16, 0);
            const double data = 100 + k;
            memcpy(row.data(), &data, 8);
            memcpy(row.data() + 8, &k, 4);
            ch.words.push_back(16);
            ch.rows.push_back(row);
        }
        ch.words.push_back(0);
    }
    QovStatus receive(int32_t rank, bool byPosition, int32_t* count, int32_t* kept, bool withProgram = true,
                      bool baseCells = false, int32_t states = 5, int32_t first = 10) {
        ns.ownRank = rank;
        ns.allStates = byPosition ? 1 : 0;
        EXPECT_EQ(withProgram ? compute(states, first) : CaptainPassCompute(&c, states, first), QOV_OK);
        if (baseCells) computeOf(&c)->shape.baseCells = 1;
        EXPECT_EQ(InitCubeFile(computeOf(&c), 0, 1), QOV_OK);
        posFile = std::make_unique<cbftest::MemFile>();
        EXPECT_EQ(qovrcbfInitSliceWrite(cube(), CBF_SLICE_POSITIONS, posFile->file()), QOV_OK);
        LevKey keys{};
        int32_t scratch[1] = {0};
        /* into base cells through one scratch key, whose positions are priced one task each */
        if (baseCells) LevKeyIterInit(&keys, 1, 1, scratch, nullptr, 0);
        else LevKeyIterInit(&keys, 0, 0, nullptr, &c.pricer->keys, 0);
        return ReceiveNormalPositions(&c, 24, count, cube(), &keys, kept);
    }
    CubeFileContext* cube() { return cubeFileOf(computeOf(&c), 0); }
    /* The POSITIONS block: header A, Z, R; R rows of Z bytes; L twice; T counts; T first rows. */
    const uint8_t* positionRows(int32_t* rows, int32_t* rowLength) const {
        const uint8_t* b = posFile->bytes.data();
        memcpy(rowLength, b + 4, 4);
        memcpy(rows, b + 8, 4);
        return b + 16;
    }
    int32_t sendsTo(int32_t peer, int32_t n, QovGridHandle type) const {
        const std::string key = std::to_string(peer) + ":" + std::to_string(n) + ":" + std::to_string(type);
        return static_cast<int32_t>(std::count(ch.sends.begin(), ch.sends.end(), key));
    }
};

/*
** A delta-normal run by position: after the pass has priced three rows in
** the up and down states of two factors (states 1 to 4 over two threads),
** each position's rows hold one delta per factor, (up - down) x 0.5 over
** the factor's shift size, its trailing values after them; each thread
** keeps one of the two deltas and the node counts two states. Without the
** shift sizes the transform stops with message 6; another method, or no
** positions, is left alone.
*/
TEST_F(PosReceive, ADeltaNormalPassTurnsEachFactorsUpAndDownPricesIntoItsDelta) {
    CubeRecord cubes[1]{};
    cubes[0].StateGenMethod = 10;
    cubes[0].riskFactors = 2;
    ns.cubes = cubes;
    ns.stateCount = 4;
    script(3);
    int32_t count = -1, kept = -1;
    ASSERT_EQ(receive(1, true, &count, &kept, true, false, 4, 1), QOV_OK);
    ASSERT_EQ(count, 3);
    QovrskPrivate* q = computeOf(&c);
    ASSERT_EQ(q->threadCount, 2);
    const int32_t V = q->shape.valuesPerHorizon;
    /* price p(k, a) = 100 k + a^2 in absolute state a; the trailing values kept to compare */
    std::vector<std::vector<double>> trailing(2);
    for (int32_t i = 0; i < 2; ++i) {
        ThreadCtx* t = q->threads[i];
        const int64_t L = t->priceRowLength[0];
        for (int32_t k = 0; k < 3; ++k) {
            auto* row = const_cast<double*>(qovrskStoredRow(t, k));
            ASSERT_NE(row, nullptr);
            for (int32_t s = 0; s < t->stateCount; ++s) {
                const int32_t a = t->absFirstState + s;
                row[static_cast<int64_t>(s) * V] = 100.0 * k + a * a;
            }
            trailing[static_cast<size_t>(i)].insert(trailing[static_cast<size_t>(i)].end(), row + t->stateCount * V, row + L);
        }
    }
    EXPECT_EQ(computeDeltasFromPrices(&c, 0, 3), 0x803FC009u) << "no shift sizes";
    auto* bumps = static_cast<double*>(q->pool->alloc(q->pool, 2 * sizeof(double), 0));
    ASSERT_NE(bumps, nullptr);
    bumps[0] = 0.5;
    bumps[1] = 2.0;
    q->cubes[0].dnScales = bumps;
    cubes[0].StateGenMethod = 6;
    EXPECT_EQ(computeDeltasFromPrices(&c, 0, 3), QOV_OK);
    cubes[0].StateGenMethod = 10;
    EXPECT_EQ(computeDeltasFromPrices(&c, 0, 0), QOV_OK);
    EXPECT_EQ(q->threads[0]->stateCount + q->threads[1]->stateCount, 4) << "left alone";

    ASSERT_EQ(computeDeltasFromPrices(&c, 0, 3), QOV_OK);
    EXPECT_EQ(ns.stateCount, 2);
    EXPECT_EQ(q->stateCount, 2);
    const double want[2] = {(1.0 - 4.0) * 0.5 / 0.5, (9.0 - 16.0) * 0.5 / 2.0};
    for (int32_t i = 0; i < 2; ++i) {
        const ThreadCtx* t = q->threads[i];
        EXPECT_EQ(t->absFirstState, 1 + i);
        EXPECT_EQ(t->stateCount, 1);
        EXPECT_EQ(t->endState - t->firstState, 1);
        std::vector<double> after;
        for (int32_t k = 0; k < 3; ++k) {
            double v = 0;
            ASSERT_TRUE(qovrsktest::storedPrice(*q, k, t->firstState, 0, &v)) << k;
            EXPECT_DOUBLE_EQ(v, want[i]) << "position " << k << " factor " << i;
            const double* row = qovrskStoredRow(t, k);
            after.insert(after.end(), row + V, row + t->priceRowLength[0]);
        }
        EXPECT_EQ(after, trailing[static_cast<size_t>(i)]) << "thread " << i << ": the trailing values follow the delta";
    }
}

TEST_F(PosReceive, DownTheChainEveryRowIsPricedPassedOnAndKeptByTheCaptainOfItsBlock) {
    struct Case {
        int32_t rank;
        std::vector<int32_t> keptRows;   /* row numbers this Captain stores (S = 3) */
        bool forwards;
    } cases[] = {{1, {4, 5, 6}, true}, {2, {7, 8, 9}, false}};
    for (const Case& x : cases) {
        ch.reset();
        script(9);
        int32_t count = -1, kept = -1;
        ASSERT_EQ(receive(x.rank, false, &count, &kept), QOV_OK) << x.rank;
        EXPECT_EQ(count, 9);
        EXPECT_EQ(kept, 3);
        /* every row priced by the program for each of the Captain's five states, over both threads' shares */
        for (int32_t pos = 0; pos < 9; ++pos)
            for (int32_t s = 0; s < 5; ++s) {
                double v = 0;
                ASSERT_TRUE(qovrsktest::storedPrice(*computeOf(&c), pos, s, 0, &v)) << pos << " " << s;
                EXPECT_EQ(v, 100.0 + pos + 1) << pos << " " << s;
            }
        double none = 0;
        EXPECT_FALSE(qovrsktest::storedPrice(*computeOf(&c), 0, 5, 0, &none)) << "a state of another Captain";
        /* the kept rows, B bytes each with the trailer moved to the end */
        int32_t rows = 0, Z = 0;
        const uint8_t* b = positionRows(&rows, &Z);
        ASSERT_EQ(rows, 3);
        ASSERT_EQ(Z, 24);
        ASSERT_EQ(posFile->bytes.size(), 16u + 3 * 24 + 8 + 2 * 2 * 4 + 16)
            << "two threads' counts and first rows, then the SCEN_CF block";
        {
            /* the block readers take after POSITIONS: 8 bytes follow its length field, O = 0 and the padding */
            const uint8_t* block = posFile->bytes.data() + posFile->bytes.size() - 16;
            double length = 0;
            int32_t objects = -1;
            memcpy(&length, block, 8);
            memcpy(&objects, block + 8, 4);
            EXPECT_EQ(length, 8.0);
            EXPECT_EQ(objects, 0);
        }
        for (int32_t i = 0; i < 3; ++i) {
            double data = 0;
            int32_t number = 0;
            memcpy(&data, b + 24 * i, 8);
            memcpy(&number, b + 24 * i + 16, 4);
            EXPECT_EQ(number, x.keptRows[static_cast<size_t>(i)]);
            EXPECT_EQ(data, 100 + number);
            for (int32_t z = 8; z < 16; ++z) EXPECT_EQ(b[24 * i + z], 0) << "the old trailer is cleared";
        }
        /* the next Captain gets every length and row; the last one only acknowledges its source */
        const int32_t next = x.rank + 1, source = x.rank - 1;
        EXPECT_EQ(sendsTo(next, 1, kInt32), x.forwards ? 10 : 0);
        EXPECT_EQ(sendsTo(next, 16, kChar), x.forwards ? 9 : 0);
        EXPECT_EQ(sendsTo(source, 1, kChar), 9);
        EXPECT_EQ(ch.acksIn, x.forwards ? 9 : 0);
        CaptainComputeDestroy(&c);
    }
}

/*
** LOAD_VALUES down the chain: a middle Captain passes every length and
** row on, acknowledges its source, and loads each row's own states into
** its price rows through the column map; a row longer than the buffer is
** still passed on and fails the pass after the stream.
*/
TEST_F(PosReceive, ValueRowsDownTheChainArePassedOnAcknowledgedAndLoadedForTheCaptainsStates) {
    constexpr int32_t P = 2, Ns = 15, K = 8;
    constexpr int32_t B = K + 8 * P * (1 + Ns);
    ns.options.runType = OSTREL_TASK_LOAD_VALUES;
    ns.stateCount = Ns;
    int32_t map[1] = {1};
    PricingProgram prog{};
    prog.valueMap = map;
    prog.valueWidth = P;
    ns.program = &prog;
    auto value = [](int32_t r, int32_t b, int32_t col) { return 1000.0 * r + 10.0 * b + col; };
    for (const bool tooLong : {false, true}) {
        SCOPED_TRACE(tooLong ? "a row longer than the buffer" : "rows that fit");
        ch.reset();
        ns.ownRank = 1;
        ns.allStates = 0;
        ASSERT_EQ(compute(5, 10), QOV_OK);
        ch.words.push_back(B);
        ch.words.push_back(K);
        for (int32_t r = 1; r <= 3; ++r) {
            const int32_t n = tooLong && r == 2 ? B + 8 : B;
            std::vector<uint8_t> row(static_cast<size_t>(n), ' ');
            for (int32_t b = 0; b <= Ns; ++b)
                for (int32_t col = 0; col < P; ++col) {
                    const double v = value(r, b, col);
                    memcpy(row.data() + K + 8 * (b * P + col), &v, 8);
                }
            ch.words.push_back(n);
            ch.rows.push_back(row);
        }
        ch.words.push_back(0);
        int32_t count = -1;
        const QovStatus st = captainValueRows(&c, &count);
        EXPECT_EQ(sendsTo(2, 1, kInt32), 4) << "every length and the end word go on";
        EXPECT_EQ(sendsTo(2, B, kChar) + sendsTo(2, B + 8, kChar), 3);
        EXPECT_EQ(sendsTo(0, 1, kChar), 3) << "each row is acknowledged to the source";
        EXPECT_EQ(ch.acksIn, 3) << "the next Captain's acknowledgement comes before each later word";
        if (tooLong) {
            EXPECT_NE(st, QOV_OK);
            EXPECT_EQ(count, 1);
        } else {
            ASSERT_EQ(st, QOV_OK);
            EXPECT_EQ(count, 3);
            for (int32_t pos = 0; pos < 3; ++pos)
                for (int32_t s = 0; s < 5; ++s) {
                    double v = 0;
                    ASSERT_TRUE(qovrsktest::storedPrice(*computeOf(&c), pos, s, 0, &v)) << pos << " " << s;
                    /* states 10 to 14 of the run (numbered from 1, as the General deals them) */
                    EXPECT_EQ(v, value(pos + 1, 10 + s, 1)) << pos << " " << s;
                }
        }
        CaptainComputeDestroy(&c);
    }
    ns.program = nullptr;
}

TEST_F(PosReceive, ByPositionEveryRowIsKeptAndAFailedRowStopsTheWorkButNotTheStream) {
    script(4);
    int32_t count = 0, kept = 0;
    ASSERT_EQ(receive(0, true, &count, &kept), QOV_OK);
    EXPECT_EQ(kept, 4);
    EXPECT_TRUE(ch.sends.empty()) << "straight from the General: nothing passed on or acknowledged";
    CaptainComputeDestroy(&c);

    gFailHolding = 102;   /* the method of the second row fails */
    ch.reset();
    script(5);
    EXPECT_EQ(receive(1, false, &count, &kept), 0x803FC009u);
    EXPECT_EQ(count, 5) << "the rows after the failure are still received";
    EXPECT_EQ(sendsTo(2, 16, kChar), 5) << "and passed on";
    EXPECT_EQ(sendsTo(0, 1, kChar), 5) << "and acknowledged";
    EXPECT_EQ(CaptainPricedCount(&c), 1) << "but not priced";
    CaptainComputeDestroy(&c);

    /* into base cells a position's task gives the cell's status: the failed thread's flag still fails the pass */
    ch.reset();
    script(5);
    EXPECT_EQ(receive(1, false, &count, &kept, true, true), 0x803FC009u);
    EXPECT_EQ(count, 5);
    EXPECT_EQ(CaptainThreadFailure(&c), 2);
}

TEST_F(PosReceive, ACaptainWithoutAPricingProgramRefusesToPriceAndSaysWhy) {
    QOVJournal* j = nullptr;
    QOVJournalParams jp{};
    ASSERT_EQ(k.h->qovJnlCreate(k.h, &jp, L"task", &j), QOV_OK);
    ns.taskJnl = j;
    script(3);
    int32_t count = 0, kept = 0;
    EXPECT_EQ(receive(0, true, &count, &kept, false), 0x803FC009u);
    EXPECT_EQ(count, 3) << "the stream is still read to its end";
    EXPECT_EQ(CaptainPricedCount(&c), 0);
    std::wstring text;
    for (int64_t i = 0; i < j->lineCount(j); ++i) text += qovrsktest::journalLine(j, i) + L"\n";
    EXPECT_NE(text.find(L"no pricing program"), std::wstring::npos) << std::string(text.begin(), text.end());
    CaptainComputeDestroy(&c);   /* the compute object's pools journal into j: they go first */
    ns.taskJnl = nullptr;
    j->destroy(j);
}

namespace {

/* The method store of the mitigation tests: mitigant type "COLL" has the method "MIT_COLL". */
MethodSpec gMitMethod{};
int32_t mitigantMethodOf(void**, void*, void*, const char* type, int32_t n, char* out) {
    memset(out, 0, 33);
    if (n == 4 && memcmp(type, "COLL", 4) == 0) memcpy(out, "MIT_COLL", 8);
    return 0;
}
int32_t mitMethodOf(void**, const char* name, MethodSpec** m) {
    *m = strcmp(name, "MIT_COLL") == 0 ? &gMitMethod : nullptr;
    return *m != nullptr ? 0 : -1;
}

/* A mitigation row as it comes: exposure, mitigant and mitigant type, 8 bytes each. */
std::vector<uint8_t> mitRow(const char* exposure, const char* mitigant, const char* type) {
    std::vector<uint8_t> row(24, ' ');
    memcpy(row.data(), exposure, strlen(exposure));
    memcpy(row.data() + 8, mitigant, strlen(mitigant));
    memcpy(row.data() + 16, type, strlen(type));
    return row;
}

}  // namespace

/*
** The mitigation rows after three priced positions, on a Captain of the
** chain: each row (its exposure's and collateral's rows, its bucket, the
** row) is passed on to the next Captain with the terminator, whatever
** happens. A row naming a position this Captain did not price is not
** mitigated here; one whose mitigant type has no method is named, one
** whose type has a method is mitigated and counted. With netting sets
** every row is kept with its bucket and collateral row; a row beyond the
** buffer, or a failed mitigation task, fails the pass while the rows still
** move.
*/
TEST_F(PosReceive, MitigationRowsArePassedOnKeptAndMitigatedOrNamedAndAFailureStillTakesEveryRow) {
    struct Case {
        const char* what;
        int32_t rank;
        bool netsets;
        int32_t capacity;
        const char* type;             /* of rows 0 and 3 (the others "SWAP") */
        QovStatus want;
        int32_t counted;
        int32_t unnamed;              /* "No mitigation method" lines */
        int32_t failed;               /* "The mitigation of positions failed." lines */
        bool failTask = false;        /* the threads' kind-11 work fails */
    } cases[] = {
        {"no method for the type", 1, false, 1, "SWAP", QOV_OK, 0, 2, 0},
        {"the last Captain", 2, false, 1, "SWAP", QOV_OK, 0, 2, 0},
        {"netting sets keep every row", 1, true, 4, "SWAP", QOV_OK, 4, 0, 0},
        {"a row beyond the buffer", 1, true, 3, "SWAP", QOV_S_BADARG, 3, 0, 0},
        {"a method for the type", 1, false, 1, "COLL", QOV_OK, 2, 0, 0},
        {"a failed mitigation task", 1, false, 1, "COLL", 0x803FC009u, 0, 0, 1, true},
    };
    void* table[RSKU_GETMITMETHOD + 1] = {};
    table[RSKU_GETMITIGANTMETHOD] = reinterpret_cast<void*>(&mitigantMethodOf);
    table[RSKU_GETMITMETHOD] = reinterpret_cast<void*>(&mitMethodOf);
    const int32_t words[4][3] = {{0, 1, 7}, {-1, 2, -1}, {2, 5, 3}, {1, 2, 4}};
    for (const Case& x : cases) {
        SCOPED_TRACE(x.what);
        QOVJournal* j = nullptr;
        QOVJournalParams jp{};
        ASSERT_EQ(k.h->qovJnlCreate(k.h, &jp, L"task", &j), QOV_OK);
        ns.taskJnl = j;
        ch.reset();
        script(3);
        int32_t count = 0, kept = 0;
        ASSERT_EQ(receive(x.rank, false, &count, &kept), QOV_OK);
        ASSERT_EQ(count, 3);
        if (x.failTask) computeOf(&c)->taskBodies[TASK_MITIGANT_LINES] = [](ThreadCtx*) -> QovStatus { return QOVRSK_S_FAILED; };
        ch.reset();
        ns.methodInstance = table;
        ns.postPricingItem = x.netsets ? 1 : 0;
        ns.options.mitCount = 4;
        ns.mit = nullptr;
        MitStore* m = mitStoreOf(&ns);
        ASSERT_NE(m, nullptr);
        m->rowLength = 24;
        m->exposureOffset = 0;
        m->mitigantOffset = 8;
        m->typeOffset = 16;
        m->exposureLength = m->mitigantLength = m->typeLength = 8;
        m->capacity = x.capacity;
        m->rows = static_cast<uint8_t*>(ostrelAlloc(&ns, 24ull * static_cast<uint64_t>(x.capacity)));
        std::vector<std::vector<uint8_t>> rows;
        for (int32_t i = 0; i < 4; ++i) {
            std::vector<uint8_t> w(12);
            memcpy(w.data(), words[i], 12);
            ch.rows.push_back(w);
            const std::string e = "E" + std::to_string(i), n = "M" + std::to_string(i);
            rows.push_back(mitRow(e.c_str(), n.c_str(), i == 0 || i == 3 ? x.type : "SWAP"));
            ch.rows.push_back(rows.back());
        }
        const int32_t end[3] = {-2, -2, -2};
        ch.rows.push_back(std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(end), reinterpret_cast<const uint8_t*>(end) + 12));
        int32_t counted = -1;
        EXPECT_EQ(captainMitigations(&c, count, &counted), x.want);
        EXPECT_EQ(counted, x.counted);
        EXPECT_TRUE(ch.rows.empty()) << "every row and the terminator are taken";
        /* down the chain every row and the terminator go on; the last Captain keeps them */
        EXPECT_EQ(sendsTo(x.rank + 1, 3, kInt32), x.rank == 1 ? 5 : 0);
        EXPECT_EQ(sendsTo(x.rank + 1, 24, kChar), x.rank == 1 ? 4 : 0);
        std::wstring text;
        for (int64_t i = 0; i < j->lineCount(j); ++i) text += qovrsktest::journalLine(j, i) + L"\n";
        const std::string told(text.begin(), text.end());
        auto lines = [&](const std::string& what) {
            int32_t n = 0;
            for (size_t at = told.find(what); at != std::string::npos; at = told.find(what, at + 1)) ++n;
            return n;
        };
        EXPECT_EQ(lines("No mitigation method was found for the exposure 'E"), x.unnamed) << told;
        EXPECT_EQ(lines("No mitigation method was found for the exposure 'E0'"), x.unnamed > 0 ? 1 : 0) << told;
        EXPECT_EQ(lines("The mitigation of positions failed."), x.failed) << told;
        if (x.netsets) {
            const int32_t n = std::min(x.capacity, 4);
            for (int32_t i = 0; i < n; ++i) {
                EXPECT_EQ(m->rowNumbers[i], words[i][2]) << i;
                EXPECT_EQ(m->collateralRows[i], words[i][1]) << i;
                EXPECT_EQ(memcmp(m->rows + 24 * i, rows[static_cast<size_t>(i)].data(), 24), 0) << i;
            }
        }
        ns.methodInstance = nullptr;
        CaptainComputeDestroy(&c);
        ns.taskJnl = nullptr;
        j->destroy(j);
    }
    ns.options.mitCount = 0;
    ns.postPricingItem = 0;
}

TEST_F(PosReceive, WithGroupByThreadTheRowsGoThroughOneUtilityFilePerThreadIntoTheBlockThreadByThread) {
    char tmpl[] = "/tmp/ostrel-util-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    const std::string prefix = dir + "/";
    memcpy(ns.options.filesPrefix, prefix.data(), prefix.size());
    ns.options.filesPrefixLength = static_cast<int32_t>(prefix.size());
    ns.ioe = reinterpret_cast<QovIoeExt*>(k.h->qovExtensionLoad(k.h, L"qovioe", 6, nullptr, nullptr));
    ASSERT_NE(ns.ioe, nullptr);
    ns.groupByThread = 1;
    /* five rows by position, each followed by its thread: 1, 0, 1, -1 (the next in turn: 0), 1 */
    const int32_t threads[5] = {1, 0, 1, -1, 1};
    for (int32_t k = 1; k <= 5; ++k) {
        std::vector<uint8_t> row(16, 0);
        const double data = 100 + k;
        memcpy(row.data(), &data, 8);
        memcpy(row.data() + 8, &k, 4);
        ch.words.push_back(16);
        ch.rows.push_back(row);
        ch.words.push_back(threads[k - 1]);
    }
    ch.words.push_back(0);
    int32_t count = 0, kept = 0;
    ns.ownRank = 0;
    ns.allStates = 1;
    ASSERT_EQ(compute(2, 0), QOV_OK);
    ASSERT_EQ(InitCubeFile(computeOf(&c), 0, 1), QOV_OK);
    posFile = std::make_unique<cbftest::MemFile>();
    ASSERT_EQ(qovrcbfInitSliceWrite(cube(), CBF_SLICE_POSITIONS, posFile->file()), QOV_OK);
    c.pricer->posThread = static_cast<int32_t*>(ns.base.pool->alloc(ns.base.pool, 8 * 4, QOV_ALLOC_ZERO));
    c.pricer->keyCapacity = 8;
    LevKey keys{};
    LevKeyIterInit(&keys, 0, 0, nullptr, &c.pricer->keys, 0);
    ASSERT_EQ(ReceiveNormalPositions(&c, 24, &count, cube(), &keys, &kept), QOV_OK);
    EXPECT_EQ(kept, 5);
    /* thread 0's file (rows 2 and 4), then thread 1's (rows 1, 3 and 5), and their counts and first rows */
    int32_t rows = 0, Z = 0;
    const uint8_t* b = positionRows(&rows, &Z);
    ASSERT_EQ(rows, 5);
    ASSERT_EQ(posFile->bytes.size(), 16u + 5 * 24 + 8 + 16 + 16);   /* rows, L, thread counts, SCEN_CF */
    int32_t threadInts[4] = {};
    memcpy(threadInts, b + 5 * 24 + 8, 16);
    EXPECT_EQ(std::vector<int32_t>(threadInts, threadInts + 4), (std::vector<int32_t>{2, 3, 0, 2}));
    const int32_t order[5] = {2, 4, 1, 3, 5};
    for (int32_t i = 0; i < 5; ++i) {
        int32_t number = 0;
        memcpy(&number, b + 24 * i + 16, 4);
        EXPECT_EQ(number, order[i]) << i;
    }
    const int32_t expectThread[5] = {1, 0, 1, 0, 1};
    for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(c.pricer->posThread[i], expectThread[i]) << i;
    /* the utility files are gone */
    DIR* d = opendir(dir.c_str());
    ASSERT_NE(d, nullptr);
    int32_t left = 0;
    while (dirent* e = readdir(d)) left += e->d_name[0] != '.' ? 1 : 0;
    closedir(d);
    EXPECT_EQ(left, 0);
    rmdir(dir.c_str());
}

TEST_F(PosReceive, TheTimingLinesOfThePassComeOnlyWithTheTimingFlagOutsideAnInteractiveSession) {
    ns.taskJnl = k.h->defaultJournal;
    ns.ownRank = 0;
    ns.allStates = 1;
    ns.stateCount = 2;
    ns.positionTotal = 2;
    struct Case {
        uint32_t runFlags;
        uint32_t modeFlags;
        int32_t interactive;
        size_t lines;
    } cases[] = {
        {OSTREL_RUN_TIMING, 0, 0, 11},
        {OSTREL_RUN_TIMING, OSTREL_MODE_STORE_BY_POS, 0, 12},   /* with "Pricing store-by-pos" */
        {OSTREL_RUN_TIMING, 0, 1, 0},
        {0, 0, 0, 0},
    };
    for (const Case& x : cases) {
        ns.options.runFlags = x.runFlags | OSTREL_RUN_GENERIC;
        ns.options.modeFlags = x.modeFlags;
        ns.options.interactiveMode = x.interactive;
        ch.reset();
        k.captured.lines.clear();
        ch.words = {OSTREL_W_OK, 24};
        for (int32_t r = 1; r <= 2; ++r) {
            std::vector<uint8_t> row(16, 0);
            memcpy(row.data() + 8, &r, 4);
            ch.words.push_back(16);
            ch.rows.push_back(row);
            if ((x.modeFlags & OSTREL_MODE_STORE_BY_POS) != 0) ch.words.push_back(0);   /* the owner word */
        }
        ch.words.insert(ch.words.end(), {0, OSTREL_W_OK, OSTREL_W_OK});
        ASSERT_EQ(compute(2, 0), QOV_OK);
        ASSERT_EQ(PricePositions(&c), QOV_OK);
        std::vector<std::wstring> timing;
        for (const auto& l : k.captured.lines)
            if (l.text.find(L"RSKTIMER-Captain: ") != std::wstring::npos) timing.push_back(l.text);
        EXPECT_EQ(timing.size(), x.lines) << x.runFlags << " " << x.modeFlags << " " << x.interactive;
        if (!timing.empty()) {
            EXPECT_NE(timing.front().find(L"Pricing setup took "), std::wstring::npos);
            EXPECT_NE(timing.back().find(L"Pricing complete took "), std::wstring::npos);
        }
        if (x.modeFlags != 0) {
            EXPECT_EQ(c.pricer->owned[0], 2) << "both rows owned by Captain 0";
        }
        CaptainComputeDestroy(&c);
    }
}

TEST(PosKeyCapacity, ByTheExpectedCountTheBlockSizeAndTheEstimate) {
    struct Case {
        int32_t n, unknown, byPosition, mit, S, V, H, group;
        int32_t capacity, estimate;
        int32_t host = 0;
    } cases[] = {
        {1000, 0, 1, 0, 0, 4, 0, 0, 252, 252},
        {1000, 0, 1, 0, 0, 4, 0, 1, 252, 277},
        {1000, 0, 1, 0, 0, 4, 0, 0, 85, 85, 1006},    /* a third of each, plus 1 */
        {1000, 0, 1, 0, 0, 4, 0, 1, 85, 93, 1006},
        {1000, 0, 1, 0, 0, 4, 0, 0, 252, 252, 1005},
        {1000, 0, 1, 0, 5, 4, 0, 0, 255, 5},     /* 5 ((200 + 1) / 4 + 1) */
        {1000, 0, 1, 50, 5, 4, 0, 0, 252, 252},  /* mitigation rows: the plain rule */
        {1000, 0, 0, 0, 0, 4, 9, 0, 1000, 9},    /* down the chain: every row, the estimate kept */
        {-1, 1, 1, 0, 0, 4, 0, 0, 2000, 0},
        {-1, 1, 1, 0, 0, 4, 7000, 0, 7000, 7000},
        {0, 0, 1, 0, 0, 4, 3, 0, 0, 3},
    };
    for (const Case& x : cases) {
        const PosKeyCapacity k = posKeyCapacity(x.n, x.unknown, x.byPosition, x.mit, x.S, x.V, x.H, x.group, x.host);
        EXPECT_EQ(k.capacity, x.capacity) << x.n << " S " << x.S << " group " << x.group << " host " << x.host;
        EXPECT_EQ(k.estimate, x.estimate) << x.n << " S " << x.S << " group " << x.group << " host " << x.host;
    }
}

/* The pass on a Captain by position with a work path: its files, its rows, and none left after a failure. */
TEST_F(PosReceive, ThePassKeepsItsRowsInItsWorkFilesAndAFailedPassRemovesThem) {
    char tmpl[] = "/tmp/ostrel-pass-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    const std::string prefix = dir + "/";
    memcpy(ns.options.filesPrefix, prefix.data(), prefix.size());
    ns.options.filesPrefixLength = static_cast<int32_t>(prefix.size());
    ns.options.runFlags = OSTREL_RUN_DISTRIBUTE_POS | OSTREL_RUN_GENERIC;
    ns.ownRank = 0;
    ns.allStates = 1;
    ns.stateCount = 4;
    ns.baseCaptain = 2;
    ns.positionTotal = 3;
    auto files = [&dir]() {
        std::vector<std::string> out;
        if (DIR* d = opendir(dir.c_str())) {
            while (dirent* e = readdir(d))
                if (e->d_name[0] != '.') out.push_back(dir + "/" + e->d_name);
            closedir(d);
        }
        std::sort(out.begin(), out.end());
        return out;
    };
    /* the opening verdict, the buffer size, three rows and the end word, the two closing verdicts */
    ch.words = {OSTREL_W_OK, 24};
    script(3);
    ch.words.push_back(OSTREL_W_OK);
    ch.words.push_back(OSTREL_W_OK);
    ASSERT_EQ(compute(4, 0), QOV_OK);
    ASSERT_EQ(PricePositions(&c), QOV_OK);
    EXPECT_TRUE(ch.words.empty());
    EXPECT_EQ(CaptainPricedCount(&c), 3);
    EXPECT_EQ(c.pricer->keys.filled, 3);
    EXPECT_EQ(qovrcbfGetDBlkSize(cube(), DBLK_POSITIONS), 16u + 3 * 24 + 8 + 16) << "the whole POSITIONS slice";
    EXPECT_EQ(qovrcbfGetDBlkSize(cube(), DBLK_LEVEL_KEYS), 8u) << "no class variables: the two counts";
    const std::vector<std::string> made = files();
    ASSERT_EQ(made.size(), 3u);
    EXPECT_NE(made[0].find("_C000000_"), std::string::npos);
    EXPECT_NE(made[0].find("_levmap"), std::string::npos);
    EXPECT_NE(made[1].find("_pos"), std::string::npos);
    EXPECT_NE(made[2].find("_price"), std::string::npos) << "the node price file joins the work files";
    EXPECT_EQ(static_cast<QovIoeFile**>(ns.fileRecord)[1] != nullptr, true);
    struct stat sb{};
    ASSERT_EQ(stat(made[2].c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(made[1].c_str(), &sb), 0);
    EXPECT_EQ(sb.st_size, 16 + 3 * 24 + 8 + 16 + 16) << "every row kept in a buffer of 24 bytes, then the SCEN_CF block";
    EXPECT_EQ(sb.st_mode & 0777, 0600u);
    /* step 13: the record names both files with their sizes, then the General takes it */
    ch.sends.clear();
    ASSERT_EQ(CaptainSendFileNames(&c), QOV_OK);
    EXPECT_EQ(sendsTo(3, 512, kChar), 1 + 9 + 3) << "host name, nine names, three cube texts";
    closeWorkFiles(&ns, false);
    CaptainComputeDestroy(&c);
    for (const std::string& f : made) unlink(f.c_str());

    /* the second row's pricing fails: the vote fails and the files are gone */
    gFailHolding = 102;   /* the second row's method fails */
    ch.reset();
    ch.words = {OSTREL_W_OK, 24};
    script(3);
    ASSERT_EQ(compute(4, 0), QOV_OK);
    EXPECT_EQ(PricePositions(&c), OSTREL_S_STOP);
    EXPECT_TRUE(files().empty());
    rmdir(dir.c_str());
}

/*
** The rows container a PRICE pass leaves with its first cube, through
** which the session's queries read its prices: one row per position on
** every thread, the row the thread keeps (in one buffer, in blocks or in
** its utility file), with and without work files, by state and by
** position; in base-cell mode the cube's cells in creation order, each
** thread's states of the cell summed over its positions.
*/
TEST_F(PosReceive, AfterThePassTheFirstCubesRowsContainerReadsTheThreadsRowsOrTheCells) {
    char tmpl[] = "/tmp/ostrel-rows-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    const std::string prefix = dir + "/";
    ns.ioe = reinterpret_cast<QovIoeExt*>(k.h->qovExtensionLoad(k.h, L"qovioe", 6, nullptr, nullptr));
    ASSERT_NE(ns.ioe, nullptr);
    struct Case {
        const char* what;
        bool byPosition, workFiles;
        uint32_t runFlags;
        int32_t expected;       /* the positions the compute object expects (-1: not known) */
        bool baseCells;
        int32_t storeMode;      /* what every thread keeps its rows in */
        int32_t blockHint;      /* 0: the default block size */
    } cases[] = {
        {"by state, blocks", false, false, 0, -1, false, STORE_BLOCKS, 0},
        {"by state, blocks of one row", false, false, 0, -1, false, STORE_BLOCKS, 2},
        {"by position, blocks", true, false, 0, -1, false, STORE_BLOCKS, 0},
        {"by position, one buffer, work files", true, true, OSTREL_RUN_DISTRIBUTE_POS, 3, false, STORE_WHOLE, 0},
        {"by state, one buffer, work files", false, true, 0, 3, false, STORE_WHOLE, 0},
        {"by state, utility files, work files", false, true, 0x20000u, -1, false, STORE_FILE, 0},
        {"by position, base cells", true, false, 0, -1, true, STORE_SINGLE, 0},
        {"by state, base cells, work files", false, true, 0, -1, true, STORE_SINGLE, 0},
    };
    for (const Case& x : cases) {
        SCOPED_TRACE(x.what);
        ch.reset();
        memset(ns.options.filesPrefix, 0, sizeof ns.options.filesPrefix);
        if (x.workFiles) memcpy(ns.options.filesPrefix, prefix.data(), prefix.size());
        ns.options.filesPrefixLength = x.workFiles ? static_cast<int32_t>(prefix.size()) : 0;
        ns.options.runFlags = x.runFlags | OSTREL_RUN_GENERIC;
        ns.ownRank = 0;
        ns.allStates = x.byPosition ? 1 : 0;
        ns.stateCount = 4;
        ns.positionTotal = 3;
        ch.words = {OSTREL_W_OK, 24};
        script(3);
        ch.words.push_back(OSTREL_W_OK);
        ch.words.push_back(OSTREL_W_OK);
        ASSERT_EQ(compute(4, 0), QOV_OK);
        QovrskPrivate* q = computeOf(&c);
        q->shape.expectedPositions = x.expected;
        if (x.baseCells) q->shape.baseCells = 1;
        q->shape.blockHint = x.blockHint;
        ASSERT_EQ(PricePositions(&c), QOV_OK);
        EXPECT_EQ(ch.intsOut.back(), OSTREL_W_OK) << "the Captain's word at the last sync";
        for (int32_t i = 0; i < q->threadCount; ++i) EXPECT_EQ(q->threads[i]->storeMode, x.storeMode) << i;
        /* a list of several blocks in memory is indexed row by row; nothing else is */
        for (int32_t i = 0; i < q->threadCount; ++i) {
            const ThreadCtx* t = q->threads[i];
            const bool many = t->priceFile == nullptr && t->priceBlocks != nullptr && t->priceBlocks->next != nullptr;
            EXPECT_EQ(many, x.blockHint != 0) << "thread " << i;
            ASSERT_EQ(t->rowPointers != nullptr, many) << "thread " << i;
            if (!many) continue;
            ASSERT_EQ(t->rowPointerCount, 3) << "thread " << i;
            for (int32_t r = 0; r < 3; ++r) EXPECT_EQ(qovrskStoredRow(t, r), t->rowPointers[r]) << "thread " << i << " row " << r;
        }
        RowsContainer* rc = q->cubes[0].prices;
        ASSERT_NE(rc, nullptr);
        const int32_t V = q->valuesPerState;
        /* "Value = Holding": row k (from 0) holds 101 + k in every state; the cells add their positions */
        const int32_t rows = x.baseCells ? q->cubes[0].cellCount : 3;
        ASSERT_EQ(qovrrcGetNumRows(rc), rows);
        if (x.baseCells) {
            ASSERT_EQ(rows, 1) << "no class variable: one cell";
        }
        for (int32_t i = 0; i < q->threadCount; ++i) {
            const ThreadCtx* t = q->threads[i];
            RowIter* it = nullptr;
            int32_t end = 1;
            ASSERT_EQ(qovrrcInitRowIter(rc, q->pool, i, &end, &it), QOV_OK);
            const BaseCell* cell = q->cubes[0].cellHead;
            for (int32_t r = 0; r < rows; ++r) {
                ASSERT_EQ(end, 0) << "thread " << i << " row " << r;
                const auto* got = static_cast<const double*>(qovrriGetData(it));
                ASSERT_NE(got, nullptr);
                const double want = x.baseCells ? 101 + 102 + 103 : 101 + r;
                for (int32_t st = 0; st < t->stateCount; ++st)
                    EXPECT_EQ(got[static_cast<int64_t>(st) * V], want) << "thread " << i << " row " << r << " state " << st;
                if (x.baseCells) {
                    EXPECT_EQ(qovrriGetBasecell(it), cell) << "the cells in creation order";
                    cell = cell != nullptr ? cell->next : nullptr;
                } else if (const double* kept = qovrskStoredRow(t, r); kept != nullptr) {
                    const std::vector<double> a(got, got + t->priceRowLength[0]), b(kept, kept + t->priceRowLength[0]);
                    EXPECT_EQ(a, b) << "thread " << i << " row " << r << ": the thread's own row";
                }
                ASSERT_EQ(qovrriIncrementRowIter(it, &end), QOV_OK);
            }
            EXPECT_EQ(end, 1) << "thread " << i << ": no row beyond the positions";
            qovrrcReleaseRowIter(&it);
        }
        closeWorkFiles(&ns, false);
        CaptainComputeDestroy(&c);
        if (DIR* d = opendir(dir.c_str())) {
            while (dirent* e = readdir(d))
                if (e->d_name[0] != '.') unlink((dir + "/" + e->d_name).c_str());
            closedir(d);
        }
    }
    rmdir(dir.c_str());
    memset(ns.options.filesPrefix, 0, sizeof ns.options.filesPrefix);
    ns.options.filesPrefixLength = 0;
}

/*
** The rows container of the pass reads, row by row, the compute object's
** missing-count bytes, the cube's collateral bytes and the position keys
** of the pass. Each array may hold fewer entries than there are rows (a
** count that grew, a key table filled short): the rows past its end read
** 0 and nothing beyond it is read. The levels are read through a cube
** without a class-variable map, which gives the stored level as it is.
*/
TEST_F(PosReceive, ThePricesContainerReadsEachRowsMissingCountCollateralFlagAndKey) {
    ns.options.runFlags = OSTREL_RUN_GENERIC;
    ns.ownRank = 0;
    ns.allStates = 1;
    ns.stateCount = 4;
    ns.positionTotal = 3;
    ch.words = {OSTREL_W_OK, 24};
    script(3);
    ch.words.push_back(OSTREL_W_OK);
    ch.words.push_back(OSTREL_W_OK);
    ASSERT_EQ(compute(4, 0), QOV_OK);
    QovrskPrivate* q = computeOf(&c);
    ASSERT_EQ(PricePositions(&c), QOV_OK);
    ASSERT_EQ(InitCubeFile(q, 0, 1), QOV_OK);
    ASSERT_NE(cube(), nullptr);
    CubeCtx& cc = q->cubes[0];
    /* what the pass left, put back after each case */
    uint8_t* const flags = q->positionFlags;
    const int64_t flagsSize = q->positionFlagsSize;
    uint8_t* const second = cc.secondFlags;
    const int64_t secondSize = cc.secondFlagsSize;
    const LevKeyTable keys = c.pricer->keys;
    const int32_t classVars = ns.classVars;
    using Bytes3 = std::vector<uint8_t>;
    using Ints = std::vector<int32_t>;
    struct Case {
        const char* what;
        Bytes3 missing;         /* the compute object's bytes (empty: none) */
        Bytes3 collateral;      /* the cube's second bytes (empty: none) */
        Ints level0, level1;    /* two key columns (empty: no key table) */
        int32_t filled;         /* keys filled */
        Ints wantMissing, wantCollateral, wantLevel0, wantLevel1;
    } cases[] = {
        {"none of them", {}, {}, {}, {}, 0, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
        {"missing counts for every row", {1, 0, 2}, {}, {}, {}, 0, {1, 0, 2}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
        {"missing counts for two rows of three", {3, 1}, {}, {}, {}, 0, {3, 1, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
        {"collateral flags", {}, {0, 1, 1}, {}, {}, 0, {0, 0, 0}, {0, 1, 1}, {0, 0, 0}, {0, 0, 0}},
        {"collateral flags for one row", {}, {1}, {}, {}, 0, {0, 0, 0}, {1, 0, 0}, {0, 0, 0}, {0, 0, 0}},
        {"every key", {}, {}, {4, 5, 6}, {7, 8, 9}, 3, {0, 0, 0}, {0, 0, 0}, {4, 5, 6}, {7, 8, 9}},
        {"two keys filled of three rows", {}, {}, {4, 5}, {7, 8}, 2, {0, 0, 0}, {0, 0, 0}, {4, 5, 0}, {7, 8, 0}},
        {"all three", {2, 0}, {0, 0, 1}, {1, 2, 3}, {3, 2, 1}, 3, {2, 0, 0}, {0, 0, 1}, {1, 2, 3}, {3, 2, 1}},
    };
    for (const Case& x : cases) {
        SCOPED_TRACE(x.what);
        /* each array exactly as long as it is said to be, so that a read past it is a fault */
        Bytes3 missing = x.missing, collateral = x.collateral;
        Ints level0 = x.level0, level1 = x.level1;
        int32_t* cols[2] = {level0.data(), level1.data()};
        q->positionFlags = missing.empty() ? nullptr : missing.data();
        q->positionFlagsSize = static_cast<int64_t>(missing.size());
        cc.secondFlags = collateral.empty() ? nullptr : collateral.data();
        cc.secondFlagsSize = static_cast<int64_t>(collateral.size());
        if (!level0.empty()) {
            c.pricer->keys.posCols = cols;
            c.pricer->keys.posCap = static_cast<int32_t>(level0.size());
            c.pricer->keys.filled = x.filled;
            ns.classVars = 2;
        }
        RowsContainer* rc = nullptr;
        ASSERT_EQ(createPricesRowsContainer(&c, &rc, 0), QOV_OK);
        ASSERT_EQ(qovrrcGetNumRows(rc), 3);
        rc->cube = cube();
        RowIter* it = nullptr;
        int32_t end = 1;
        ASSERT_EQ(qovrrcInitRowIter(rc, q->pool, 0, &end, &it), QOV_OK);
        Ints gotMissing, gotCollateral, gotLevel0, gotLevel1;
        for (int32_t r = 0; r < 3 && end == 0; ++r) {
            gotMissing.push_back(qovrriGetMissingCount(it));
            gotCollateral.push_back(qovrriGetCollateralFlag(it));
            gotLevel0.push_back(qovrriGetLevelKeyByVari(it, 0));
            gotLevel1.push_back(qovrriGetLevelKeyByVari(it, 1));
            ASSERT_EQ(qovrriIncrementRowIter(it, &end), QOV_OK);
        }
        EXPECT_EQ(end, 1);
        EXPECT_EQ(gotMissing, x.wantMissing);
        EXPECT_EQ(gotCollateral, x.wantCollateral);
        EXPECT_EQ(gotLevel0, x.wantLevel0);
        EXPECT_EQ(gotLevel1, x.wantLevel1);
        EXPECT_EQ(qovrriGetLevelKeyByVari(it, 2), 0) << "no third key column";
        qovrrcReleaseRowIter(&it);
        qovrrcReleaseRowsContainer(&rc);
        q->positionFlags = flags;
        q->positionFlagsSize = flagsSize;
        cc.secondFlags = second;
        cc.secondFlagsSize = secondSize;
        c.pricer->keys = keys;
        ns.classVars = classVars;
    }
}

/*
** A Captain that takes no positions still meets the General at the pass's
** three sync points and takes the row-buffer broadcast (by position it
** also adds its 0 to the missing-base-case count), and leaves the step
** with 0 having made nothing: no key table, work file, note or rows
** container.
*/
TEST_F(PosReceive, AnInactiveCaptainTakesPartInEverySyncAndLeavesWithNothingMade) {
    char tmpl[] = "/tmp/ostrel-idle-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    const std::string prefix = dir + "/";
    memcpy(ns.options.filesPrefix, prefix.data(), prefix.size());
    ns.options.filesPrefixLength = static_cast<int32_t>(prefix.size());
    ns.options.runFlags = OSTREL_RUN_DISTRIBUTE_POS;   /* not GENERIC: an active Captain would write its notes */
    ns.taskJnl = k.h->defaultJournal;
    ns.ownRank = 1;
    ns.baseCaptain = 1;
    ns.stateCount = 4;
    ns.positionTotal = 3;
    c.isActive = 0;
    for (const int32_t byPosition : {1, 0}) {
        SCOPED_TRACE(byPosition != 0 ? "by position" : "by state");
        ch.reset();
        k.captured.lines.clear();
        ns.allStates = byPosition;
        ch.words = {OSTREL_W_OK, 24, OSTREL_W_OK, OSTREL_W_OK};
        ASSERT_EQ(compute(4, 0), QOV_OK);
        EXPECT_EQ(PricePositions(&c), QOV_OK);
        EXPECT_TRUE(ch.words.empty()) << "both verdicts and the buffer size taken";
        EXPECT_EQ(ch.intsOut, (std::vector<int32_t>{OSTREL_W_OK, OSTREL_W_OK, OSTREL_W_OK})) << "its word at each sync";
        EXPECT_EQ(ch.acksIn, 0);
        EXPECT_EQ(c.pricer->keys.posCols, nullptr);
        EXPECT_EQ(computeOf(&c)->cubes[0].prices, nullptr);
        EXPECT_TRUE(k.captured.lines.empty()) << (k.captured.lines.empty() ? std::wstring() : k.captured.lines[0].text);
        DIR* d = opendir(dir.c_str());
        ASSERT_NE(d, nullptr);
        int32_t files = 0;
        while (dirent* e = readdir(d)) files += e->d_name[0] != '.' ? 1 : 0;
        closedir(d);
        EXPECT_EQ(files, 0);
        CaptainComputeDestroy(&c);
    }
    rmdir(dir.c_str());
    memset(ns.options.filesPrefix, 0, sizeof ns.options.filesPrefix);
    ns.options.filesPrefixLength = 0;
}

/*
** The key tables of the pass by the positions announced: with none only
** the scratch key is made and the note of the key tables' bytes (247) is
** not written; with three the tables and the note are there.
*/
TEST_F(PosReceive, WithNoPositionsAnnouncedOnlyTheScratchKeyIsMadeAndItsNoteIsNotWritten) {
    ns.taskJnl = k.h->defaultJournal;
    ns.options.runFlags = 0;   /* not GENERIC: the notes are written */
    ns.ownRank = 0;
    ns.allStates = 1;
    ns.stateCount = 4;
    for (const int32_t n : {0, 3}) {
        SCOPED_TRACE(n);
        ch.reset();
        k.captured.lines.clear();
        ns.positionTotal = n;
        ch.words = {OSTREL_W_OK, 24};
        script(n);
        ch.words.push_back(OSTREL_W_OK);
        ch.words.push_back(OSTREL_W_OK);
        ASSERT_EQ(compute(4, 0), QOV_OK);
        EXPECT_EQ(PricePositions(&c), QOV_OK);
        EXPECT_NE(c.pricer->keys.scratch, nullptr);
        EXPECT_EQ(c.pricer->keys.posCols != nullptr, n > 0);
        size_t notes = 0;
        for (const auto& l : k.captured.lines)
            if (l.text.find(L"Pricing level keys memory allocated on worker 0") != std::wstring::npos) ++notes;
        EXPECT_EQ(notes, n > 0 ? 1u : 0u);
        CaptainComputeDestroy(&c);
    }
}

/*
** Every allocation of the rows container failing in turn: the Captain
** journals why, gives the General a failed word at the pass's last sync
** (after it has sent its data sets) and leaves the step with the cube
** holding no container; the first allocation left alone gives the cube
** its container. No pool outlives the compute object.
*/
TEST_F(PosReceive, ARowsContainerThatCannotBeMadeFailsThePassAtItsLastSyncAndLeavesNone) {
    ns.taskJnl = k.h->defaultJournal;
    ns.options.runFlags = OSTREL_RUN_GENERIC;
    ns.ownRank = 0;
    ns.allStates = 1;
    ns.stateCount = 4;
    ns.positionTotal = 3;
    /* the pass with the n-th allocation of the container failing (0: none); true when the Captain's last word was 8806 */
    bool warm = false;   /* the node's own pools are made by its first pass */
    auto pass = [&](int64_t n) {
        ch.reset();
        k.captured.lines.clear();
        ch.words = {OSTREL_W_OK, 24};
        script(3);
        ch.words.push_back(OSTREL_W_OK);
        ch.words.push_back(OSTREL_W_FAILED);   /* the General's verdict on a failed word */
        const int64_t had = qovh_pool_count(k.h);
        EXPECT_EQ(compute(4, 0), QOV_OK);
        qovh_pool_fail_named(k.h, L"RowsContainerPool", n);
        EXPECT_EQ(PricePositions(&c), OSTREL_S_STOP);
        qovh_pool_fail_named(k.h, L"RowsContainerPool", 0);
        EXPECT_TRUE(ch.words.empty()) << "the pass took every word, the last verdict included";
        size_t told = 0;
        for (const auto& l : k.captured.lines)
            if (l.text.find(L"Worker 0 cannot make the rows container of its prices") != std::wstring::npos) ++told;
        const bool made = !ch.intsOut.empty() && ch.intsOut.back() == OSTREL_W_OK;
        EXPECT_EQ(computeOf(&c)->cubes[0].prices != nullptr, made) << "the cube holds a container only when it was made";
        EXPECT_EQ(told, made ? 0u : 1u);
        CaptainComputeDestroy(&c);
        if (warm) {
            EXPECT_EQ(qovh_pool_count(k.h), had) << "no pool left behind";
        }
        return made;
    };
    EXPECT_TRUE(pass(0));
    warm = true;
    int32_t failures = 0;
    bool made = false;
    for (int64_t n = 1; n <= 40 && !made; ++n) {
        SCOPED_TRACE(n);
        made = pass(n);
        if (!made) {
            ++failures;
            EXPECT_NE(ch.intsOut.back(), OSTREL_W_OK) << "the Captain's word at the last sync";
        }
    }
    EXPECT_TRUE(made);
    EXPECT_GE(failures, 3) << "the container record, its part and its thread tables";
}

/* The pool whose next allocation fails at the first all-node vote once every scripted row is taken. */
QOVPool* gFailAfterReceive = nullptr;
QovStatus armingAllreduce(const void* s, void* r, int32_t n, QovGridHandle type, QovGridHandle op, QovGridHandle comm) {
    if (gFailAfterReceive != nullptr && chain->rows.empty()) {
        qovh_pool_fail_after(gFailAfterReceive, 1);
        gFailAfterReceive = nullptr;
    }
    return cAllreduce(s, r, n, type, op, comm);
}

/*
** Rows kept in several blocks per thread get a flat row index after the
** receive; when it cannot be allocated the Captain still takes the
** mitigation rows, says 8810 at the Captains' next sync and leaves the
** step with 0x803FC002, the thread without an index and the cube without
** a rows container.
*/
TEST_F(PosReceive, ARowIndexThatCannotBeAllocatedFailsThePassAtTheNextSyncWithNoMemory) {
    ns.taskJnl = k.h->defaultJournal;
    ns.options.runFlags = OSTREL_RUN_GENERIC;
    ns.ownRank = 0;
    ns.allStates = 0;
    ns.stateCount = 4;
    ns.positionTotal = 3;
    ch.words = {OSTREL_W_OK, 24};
    script(3);
    ch.words.push_back(OSTREL_W_FAILED);   /* the General's verdict on the failed word */
    ASSERT_EQ(compute(4, 0), QOV_OK);
    QovrskPrivate* q = computeOf(&c);
    q->shape.expectedPositions = -1;
    q->shape.blockHint = 2;                /* one row per block */
    ch.t.allreduce = armingAllreduce;
    gFailAfterReceive = q->threads[0]->pool;
    const QovStatus st = PricePositions(&c);
    ch.t.allreduce = cAllreduce;
    EXPECT_EQ(gFailAfterReceive, nullptr) << "the vote after the receive came";
    gFailAfterReceive = nullptr;
    qovh_pool_fail_after(q->threads[0]->pool, 0);
    EXPECT_EQ(st, 0x803FC002u);
    EXPECT_TRUE(ch.words.empty()) << "every row and the verdict of the sync taken";
    ASSERT_FALSE(ch.intsOut.empty());
    EXPECT_EQ(ch.intsOut.back(), OSTREL_W_NOMEM) << "the Captain's word at the sync";
    EXPECT_EQ(std::count(ch.intsOut.begin(), ch.intsOut.end(), OSTREL_W_NOMEM), 1);
    ASSERT_NE(q->threads[0]->priceBlocks, nullptr);
    EXPECT_NE(q->threads[0]->priceBlocks->next, nullptr) << "the rows are in several blocks";
    EXPECT_EQ(q->threads[0]->rowPointers, nullptr);
    EXPECT_EQ(q->cubes[0].prices, nullptr);
}

/*
** Positions whose base-case value comes out missing are counted by the
** pricing threads; the last active Captain (by position: with the sum over
** the Captains) writes warning 251 once with the count, no other Captain
** writes it, and nobody does when none is missing.
*/
TEST_F(PosReceive, TheLastActiveCaptainAloneWarnsOnceOfPositionsWithoutABaseCaseValue) {
    ns.taskJnl = k.h->defaultJournal;
    ns.options.runFlags = OSTREL_RUN_GENERIC;
    ns.stateCount = 4;
    ns.baseCaptain = 2;
    struct Case {
        const char* what;
        bool byPosition;
        int32_t rank;
        int32_t missing;        /* rows of four whose holding is missing */
        int32_t warnings;
    } cases[] = {
        {"by position, the last active Captain", true, 2, 2, 1},
        {"by position, another Captain", true, 0, 2, 0},
        {"by state, the last active Captain", false, 2, 3, 1},
        {"by state, another Captain", false, 1, 3, 0},
        {"by position, none missing", true, 2, 0, 0},
    };
    for (const Case& x : cases) {
        SCOPED_TRACE(x.what);
        ch.reset();
        k.captured.lines.clear();
        ns.ownRank = x.rank;
        ns.allStates = x.byPosition ? 1 : 0;
        ns.positionTotal = 4;
        ch.words = {OSTREL_W_OK, 24};
        for (int32_t r = 1; r <= 4; ++r) {
            std::vector<uint8_t> row(16, 0);
            const double holding = r <= x.missing ? qovrskMissing() : 100.0 + r;
            memcpy(row.data(), &holding, 8);
            memcpy(row.data() + 8, &r, 4);
            ch.words.push_back(16);
            ch.rows.push_back(row);
        }
        ch.words.push_back(0);
        ch.words.push_back(OSTREL_W_OK);
        ch.words.push_back(OSTREL_W_OK);
        ASSERT_EQ(compute(4, 0), QOV_OK);
        ASSERT_EQ(PricePositions(&c), QOV_OK);
        int32_t warnings = 0;
        std::wstring line;
        for (const auto& l : k.captured.lines)
            if (l.text.find(L"could not be priced because their basecase value is missing") != std::wstring::npos) {
                ++warnings;
                line = l.text;
            }
        EXPECT_EQ(warnings, x.warnings);
        if (warnings > 0) {
            EXPECT_NE(line.find(std::to_wstring(x.missing) + L" positions"), std::wstring::npos) << line;
        }
        CaptainComputeDestroy(&c);
    }
}

/* ============================================================ Deltas */

double bitsOf(uint64_t b) {
    double d = 0;
    memcpy(&d, &b, 8);
    return d;
}

bool isMissing(double d) {
    uint64_t b = 0;
    memcpy(&b, &d, 8);
    return b == 0xFFFFFE0000000000ull;
}

TEST(Deltas, UpAndDownStatesBecomeOneDeltaPerFactorAndTheRulesForMissingValues) {
    /* one thread, one value per state, one trailing value: states 1..4 are factor 0 and 1 up and down */
    struct Case {
        double up0, down0, bump0;
        uint8_t kind;
        double reference;
        bool missing;
        double delta;
    } cases[] = {
        {10.5, 9.5, 0.5, 0, 0, false, 1.0},
        {10.5, 9.5, 0.0, 0, 0, true, 0},
        {10.5, 9.5, bitsOf(0x3CA0000000000001ull), 0, 0, true, 0},       /* just below the floor */
        {10.5, 9.5, bitsOf(0x3CA0000000000002ull), 0, 0, false, 1.0 / bitsOf(0x3CA0000000000002ull) * 0.5},
        {std::nan(""), 9.5, 0.5, 0, 0, true, 0},
        {10.5, std::nan(""), 0.5, 0, 0, true, 0},
        {10.5, 9.5, 0.5, 3, 7.0, false, 7.0},                             /* kind 3: the reference */
        {10.5, 9.5, 0.5, 3, bitsOf(0xFFFFE9FFFFFFFFFFull), false, 1.0},   /* marked missing: from the prices */
    };
    for (const Case& x : cases) {
        double rows[5] = {x.up0, x.down0, 4.0, 2.0, 99.0};
        DeltaThreadRows t{1, 4, 5, rows};
        const double bumps[2] = {x.bump0, 1.0};
        const double reference[2] = {x.reference, x.reference};
        const uint8_t kinds[1] = {x.kind};
        const DeltaSpec spec{10, 2, 4, 1, bumps, kinds, reference, 1};
        ASSERT_EQ(deltasFromPriceRows(&t, 1, 1, spec, nullptr), QOV_OK);
        EXPECT_EQ(t.first, 1);
        EXPECT_EQ(t.count, 2);
        EXPECT_EQ(t.rowLength, 3);
        if (x.missing) {
            EXPECT_TRUE(isMissing(rows[0])) << x.up0 << " " << x.down0 << " " << x.bump0;
        } else {
            EXPECT_DOUBLE_EQ(rows[0], x.delta) << x.up0 << " " << x.down0 << " " << x.bump0;
        }
        EXPECT_EQ(rows[1], x.kind == 3 && x.reference == 7.0 ? 7.0 : 1.0) << "factor 1: (4 - 2) / 2";
        EXPECT_EQ(rows[2], 99.0) << "the trailing value follows the new states";
    }
    /* another method, no factors or no positions: nothing is touched */
    double rows[4] = {1, 2, 3, 4};
    DeltaThreadRows t{1, 4, 4, rows};
    const double bumps[2] = {1, 1};
    for (const DeltaSpec& spec : {DeltaSpec{6, 2, 4, 1, bumps, nullptr, nullptr, 1}, DeltaSpec{10, 0, 4, 1, bumps, nullptr, nullptr, 1}}) {
        ASSERT_EQ(deltasFromPriceRows(&t, 1, 1, spec, nullptr), QOV_OK);
        EXPECT_EQ(t.count, 4);
        EXPECT_EQ(rows[0], 1);
    }
    ASSERT_EQ(deltasFromPriceRows(&t, 1, 0, DeltaSpec{10, 2, 4, 1, bumps, nullptr, nullptr, 1}, nullptr), QOV_OK);
    EXPECT_EQ(t.count, 4);
    EXPECT_EQ(deltasFromPriceRows(&t, 1, 1, DeltaSpec{10, 2, 4, 1, nullptr, nullptr, nullptr, 1}, nullptr), 0x803FC009u)
        << "no bump sizes";
}

TEST(Deltas, FiveFactorsOverTwoThreadsBecomeBlocksOfThreeAndTwoInPlaceForEveryPosition) {
    /* ten states, two values each, one trailing value: thread 0 holds states 1-5, thread 1 states 6-10 */
    constexpr int32_t n = 3, w = 2;
    std::vector<double> a(static_cast<size_t>(n) * 11), b(static_cast<size_t>(n) * 11);
    auto price = [](int32_t pos, int32_t state, int32_t y) { return state * state * 1.0 + y * 100.0 + pos * 1000.0; };
    for (int32_t pos = 0; pos < n; ++pos) {
        for (int32_t s = 0; s < 5; ++s)
            for (int32_t y = 0; y < w; ++y) {
                a[static_cast<size_t>(pos * 11 + s * w + y)] = price(pos, 1 + s, y);
                b[static_cast<size_t>(pos * 11 + s * w + y)] = price(pos, 6 + s, y);
            }
        a[static_cast<size_t>(pos * 11 + 10)] = -1.0 - pos;
        b[static_cast<size_t>(pos * 11 + 10)] = -10.0 - pos;
    }
    DeltaThreadRows t[2] = {{1, 5, 11, a.data()}, {6, 5, 11, b.data()}};
    const double bumps[5] = {0.5, 1, 2, 4, 8};
    ASSERT_EQ(deltasFromPriceRows(t, 2, n, DeltaSpec{10, 5, 10, w, bumps, nullptr, nullptr, 1}, nullptr), QOV_OK);
    EXPECT_EQ(t[0].first, 1);
    EXPECT_EQ(t[0].count, 3);
    EXPECT_EQ(t[1].first, 4);
    EXPECT_EQ(t[1].count, 2);
    EXPECT_EQ(t[0].rowLength, 7);
    EXPECT_EQ(t[1].rowLength, 5);
    for (int32_t pos = 0; pos < n; ++pos)
        for (int32_t q = 0; q < 5; ++q)
            for (int32_t y = 0; y < w; ++y) {
                const DeltaThreadRows& holder = q < 3 ? t[0] : t[1];
                const double got = holder.rows[pos * holder.rowLength + (q + 1 - holder.first) * w + y];
                const double want = (price(pos, 2 * q + 1, y) - price(pos, 2 * q + 2, y)) * 0.5 / bumps[q];
                EXPECT_DOUBLE_EQ(got, want) << "position " << pos << " factor " << q << " value " << y;
            }
    for (int32_t pos = 0; pos < n; ++pos) {
        EXPECT_EQ(a[static_cast<size_t>(pos * 7 + 6)], -1.0 - pos);
        EXPECT_EQ(b[static_cast<size_t>(pos * 5 + 4)], -10.0 - pos);
    }
}

/*
** Rows of several horizons hold their state values horizon by horizon.
** Five factors (ten states) over three threads, three horizons, two
** values per state and one trailing value, four positions: every delta
** at every horizon is its own horizon's up and down prices, and the
** trailing values follow the new states.
*/
TEST(Deltas, EachHorizonOfARowGetsTheDeltasOfItsOwnPrices) {
    constexpr int32_t n = 4, w = 2, G = 3, T = 3, F = 5;
    auto price = [](int32_t pos, int32_t state, int32_t h, int32_t y) {
        return state * state * (h + 1.0) + 7.0 * pos * state + 0.25 * y * h - 5.0 * h;
    };
    const int32_t first[T] = {1, 5, 8}, count[T] = {4, 3, 3};
    std::vector<double> rows[T];
    DeltaThreadRows t[T];
    for (int32_t i = 0; i < T; ++i) {
        const int32_t L = G * count[i] * w + 1;
        rows[i].resize(static_cast<size_t>(n * L));
        for (int32_t pos = 0; pos < n; ++pos) {
            double* r = rows[i].data() + pos * L;
            for (int32_t h = 0; h < G; ++h)
                for (int32_t s = 0; s < count[i]; ++s)
                    for (int32_t y = 0; y < w; ++y) r[(h * count[i] + s) * w + y] = price(pos, first[i] + s, h, y);
            r[L - 1] = -1000.0 * (i + 1) - pos;
        }
        t[i] = DeltaThreadRows{first[i], count[i], L, rows[i].data()};
    }
    const double bumps[F] = {0.5, 1, 2, 4, 8};
    ASSERT_EQ(deltasFromPriceRows(t, T, n, DeltaSpec{10, F, 10, w, bumps, nullptr, nullptr, G}, nullptr), QOV_OK);
    /* five deltas over three threads: states 1-2, 3-4 and 5 */
    const int32_t newFirst[T] = {1, 3, 5}, newCount[T] = {2, 2, 1};
    for (int32_t i = 0; i < T; ++i) {
        EXPECT_EQ(t[i].first, newFirst[i]) << i;
        EXPECT_EQ(t[i].count, newCount[i]) << i;
        EXPECT_EQ(t[i].rowLength, G * newCount[i] * w + 1) << i;
    }
    for (int32_t pos = 0; pos < n; ++pos)
        for (int32_t q = 0; q < F; ++q) {
            const int32_t i = q < 2 ? 0 : q < 4 ? 1 : 2;
            const double* r = t[i].rows + pos * t[i].rowLength;
            for (int32_t h = 0; h < G; ++h)
                for (int32_t y = 0; y < w; ++y) {
                    const double want = (price(pos, 2 * q + 1, h, y) - price(pos, 2 * q + 2, h, y)) * 0.5 / bumps[q];
                    EXPECT_DOUBLE_EQ(r[(h * t[i].count + (q + 1 - t[i].first)) * w + y], want)
                        << "position " << pos << " factor " << q << " horizon " << h << " value " << y;
                }
        }
    for (int32_t i = 0; i < T; ++i)
        for (int32_t pos = 0; pos < n; ++pos)
            EXPECT_EQ(t[i].rows[pos * t[i].rowLength + t[i].rowLength - 1], -1000.0 * (i + 1) - pos) << i << " " << pos;
}

/*
** The pricing pass's deltas on a Captain: two threads over two factors
** (states 1-2 on thread 0, 3-4 on thread 1), one value per state at each
** of G horizons and two trailing values, three positions kept in whole
** buffers, in lists of blocks of two rows or in utility files, each
** thread its own way.
*/
enum class DeltaStoreKind { Whole, Blocks, File };

struct DeltaPass {
    NodeState ns{};
    CaptainNode c{};
    CubeRecord cubes[2]{};
    std::unique_ptr<CaptainCompute> pricer = std::make_unique<CaptainCompute>();
    std::unique_ptr<ThreadCtx> t[2] = {std::make_unique<ThreadCtx>(), std::make_unique<ThreadCtx>()};
    ThreadCtx* threads[2] = {t[0].get(), t[1].get()};
    CubeCtx cc{};
    int32_t G;
    double scales[2] = {0.5, 2.0};
    int64_t lengths[2];
    std::vector<double> whole[2];
    std::vector<double> blockRows[2][2];
    PriceBlock blocks[2][2]{};
    cbftest::MemFile files[2];
    std::vector<double> fileBuffer[2];
    static double price(int32_t pos, int32_t state, int32_t h) { return state * state * (h + 1.0) + 3.0 * pos * state; }
    static double trailing(int32_t thread, int32_t pos, int32_t k) { return -100.0 * (thread + 1) - 10.0 * pos - k; }
    DeltaPass(DeltaStoreKind first, DeltaStoreKind second, int32_t horizons = 1) : G(horizons) {
        ns.cubes = cubes;
        ns.stateCount = 4;
        cubes[0].StateGenMethod = 10;
        cubes[0].riskFactors = 2;
        c.node = &ns;
        c.pricer = pricer.get();
        QovrskPrivate& q = pricer->compute;
        q.threadCount = 2;
        q.threads = threads;
        q.stateCount = 4;
        q.valuesPerState = G;
        q.shape.valuesPerHorizon = 1;
        q.shape.horizons = G;
        q.shape.riskFactors = 2;
        q.shape.cubeCount = 1;
        cc.dnScales = scales;
        q.cubes = &cc;
        const DeltaStoreKind kinds[2] = {first, second};
        const int32_t L = 2 * G + 2;
        for (int32_t i = 0; i < 2; ++i) {
            ThreadCtx& x = *t[i];
            x.stateCount = 2;
            x.firstState = 2 * i;
            x.absFirstState = 2 * i + 1;
            x.endState = 2 * i + 2;
            lengths[i] = L;
            x.priceRowLength = &lengths[i];
            x.rowsPriced = 3;
            whole[i].resize(static_cast<size_t>(3 * L));
            for (int32_t pos = 0; pos < 3; ++pos) {
                double* row = whole[i].data() + pos * L;
                for (int32_t h = 0; h < G; ++h) {
                    row[2 * h] = price(pos, x.absFirstState, h);
                    row[2 * h + 1] = price(pos, x.absFirstState + 1, h);
                }
                row[2 * G] = trailing(i, pos, 0);
                row[2 * G + 1] = trailing(i, pos, 1);
            }
            if (kinds[i] == DeltaStoreKind::Whole) {
                x.storeMode = STORE_WHOLE;
                x.priceBuf = whole[i].data();
            } else if (kinds[i] == DeltaStoreKind::Blocks) {
                x.storeMode = STORE_BLOCKS;
                blockRows[i][0].assign(whole[i].begin(), whole[i].begin() + 2 * L);
                blockRows[i][1].assign(whole[i].begin() + 2 * L, whole[i].end());
                blockRows[i][1].resize(static_cast<size_t>(2 * L));
                blocks[i][0] = PriceBlock{blockRows[i][0].data(), 2, 2, &blocks[i][1]};
                blocks[i][1] = PriceBlock{blockRows[i][1].data(), 2, 1, nullptr};
                x.priceBlocks = &blocks[i][0];
                x.priceBuf = blockRows[i][1].data();
            } else {
                x.storeMode = STORE_FILE;
                files[i].put(0, whole[i].data(), static_cast<int64_t>(whole[i].size() * sizeof(double)));
                x.priceFile = files[i].file();
                fileBuffer[i].assign(static_cast<size_t>(2 * L), 0.0);
                x.priceBuf = x.curPriceRow = fileBuffer[i].data();
            }
        }
    }
    /* thread i's row of a position, as the rows stand now */
    std::vector<double> row(int32_t i, int32_t pos) const {
        const int64_t L = lengths[i];
        std::vector<double> r(static_cast<size_t>(L));
        const double* from = nullptr;
        if (t[i]->storeMode == STORE_WHOLE) from = whole[i].data() + pos * L;
        else if (t[i]->storeMode == STORE_BLOCKS) from = blockRows[i][pos / 2].data() + (pos % 2) * L;
        else if (static_cast<int64_t>(files[i].bytes.size()) >= (pos + 1) * L * 8)
            from = reinterpret_cast<const double*>(files[i].bytes.data()) + pos * L;
        if (from != nullptr) r.assign(from, from + L);
        return r;
    }
};

TEST(Deltas, ThePricingPassTurnsEachThreadsPricesIntoOneDeltaPerFactorAtEveryHorizon) {
    using K = DeltaStoreKind;
    struct Case {
        const char* name;
        K first, second;
        int32_t G;
    } cases[] = {{"whole buffers", K::Whole, K::Whole, 1},     {"lists of blocks", K::Blocks, K::Blocks, 1},
                 {"utility files", K::File, K::File, 1},       {"three horizons in buffers", K::Whole, K::Whole, 3},
                 {"three horizons in files", K::File, K::File, 3}, {"blocks and a file", K::Blocks, K::File, 2}};
    for (const Case& x : cases) {
        SCOPED_TRACE(x.name);
        DeltaPass f(x.first, x.second, x.G);
        const double* bump = f.scales;
        ASSERT_EQ(computeDeltasFromPrices(&f.c, 0, 3), QOV_OK);
        EXPECT_EQ(f.pricer->compute.stateCount, 2);
        EXPECT_EQ(f.ns.stateCount, 2);
        for (int32_t i = 0; i < 2; ++i) {
            EXPECT_EQ(f.t[i]->stateCount, 1);
            EXPECT_EQ(f.t[i]->absFirstState, i + 1);
            EXPECT_EQ(f.t[i]->firstState, i);
            EXPECT_EQ(f.t[i]->endState, i + 1);
            ASSERT_EQ(f.lengths[i], x.G + 2);
            for (int32_t pos = 0; pos < 3; ++pos) {
                const std::vector<double> r = f.row(i, pos);
                for (int32_t h = 0; h < x.G; ++h) {
                    const double want = (DeltaPass::price(pos, 2 * i + 1, h) - DeltaPass::price(pos, 2 * i + 2, h)) * 0.5 / bump[i];
                    EXPECT_DOUBLE_EQ(r[static_cast<size_t>(h)], want) << "thread " << i << " position " << pos << " horizon " << h;
                }
                EXPECT_EQ(r[static_cast<size_t>(x.G)], DeltaPass::trailing(i, pos, 0)) << "thread " << i << " position " << pos;
                EXPECT_EQ(r[static_cast<size_t>(x.G + 1)], DeltaPass::trailing(i, pos, 1)) << "thread " << i << " position " << pos;
            }
        }
    }
}

/*
** Rows kept in lists of blocks are found through the threads' row indexes;
** the transform shortens them in place, so an index built before it must
** point at the rows' new places afterwards, not at the old stride.
*/
TEST(Deltas, AThreadsRowIndexFollowsItsRowsWhenThePassShortensThem) {
    qovt::Kernel k;
    QOVPoolParams pp{};
    QOVPool* pool = k.h->qovPoolCreate(k.h, &pp, L"CtxPool", nullptr);
    ASSERT_NE(pool, nullptr);
    for (const int32_t G : {1, 2}) {
        SCOPED_TRACE(G);
        DeltaPass f(DeltaStoreKind::Blocks, DeltaStoreKind::Blocks, G);
        for (int32_t i = 0; i < 2; ++i) {
            f.t[i]->pool = pool;
            ASSERT_EQ(qovrskBuildRowIndex(f.t[i].get()), QOV_OK);
            ASSERT_EQ(f.t[i]->rowPointerCount, 3);
        }
        double** before = f.t[0]->rowPointers;
        ASSERT_EQ(computeDeltasFromPrices(&f.c, 0, 3), QOV_OK);
        for (int32_t i = 0; i < 2; ++i) {
            ThreadCtx* t = f.t[i].get();
            ASSERT_EQ(f.lengths[i], G + 2);
            ASSERT_EQ(t->rowPointerCount, 3);
            for (int32_t pos = 0; pos < 3; ++pos) {
                EXPECT_EQ(t->rowPointers[pos], f.blockRows[i][pos / 2].data() + (pos % 2) * f.lengths[i]) << i << " " << pos;
                const std::vector<double> want = f.row(i, pos);
                const double* got = qovrskStoredRow(t, pos);
                ASSERT_NE(got, nullptr);
                for (size_t e = 0; e < want.size(); ++e) EXPECT_EQ(got[e], want[e]) << "thread " << i << " position " << pos;
            }
        }
        /* the same rows at new places keep the array */
        EXPECT_EQ(f.t[0]->rowPointers, before);
        for (int32_t i = 0; i < 2; ++i) qovrskFreeRowIndex(f.t[i].get());
    }
    pool->destroy(pool);
}

TEST(Deltas, ThePricingPassLeavesOtherRunsAloneAndRefusesWhatItCannotTransform) {
    using K = DeltaStoreKind;
    /* no change: another method, no positions, base cells without mitigation */
    for (int32_t variant = 0; variant < 3; ++variant) {
        DeltaPass f(K::Whole, K::Whole);
        int32_t n = 3;
        if (variant == 0) f.cubes[0].StateGenMethod = 6;
        if (variant == 1) n = 0;
        if (variant == 2) f.pricer->compute.shape.baseCells = 1;
        ASSERT_EQ(computeDeltasFromPrices(&f.c, 0, n), QOV_OK) << variant;
        EXPECT_EQ(f.pricer->compute.stateCount, 4) << variant;
        EXPECT_EQ(f.lengths[0], 4) << variant;
        EXPECT_EQ(f.whole[0][0], DeltaPass::price(0, 1, 0)) << variant;
    }
    /*
    ** Refused before a row moves: no bump sizes, blocks that hold too few
    ** rows, no buffer, a utility file that is not open. Then the files
    ** that fail: a row that cannot be read back, one that cannot be
    ** written. Counts and lengths stay as they were.
    */
    struct Case {
        const char* name;
        K second;
        QovStatus want;
    } cases[] = {{"no bump sizes", K::Whole, 0x803FC009u},  {"blocks too short", K::Blocks, 0x803FC009u},
                 {"no buffer", K::Whole, 0x803FC009u},      {"no file", K::File, 0x803FC009u},
                 {"a failed read", K::File, 0x803FC009u},   {"a failed write", K::File, 0x803FC009u}};
    for (int32_t variant = 0; variant < 6; ++variant) {
        const Case& x = cases[variant];
        SCOPED_TRACE(x.name);
        DeltaPass f(K::Whole, x.second);
        if (variant == 0) f.cc.dnScales = nullptr;
        if (variant == 1) f.blocks[1][1].used = 0;
        if (variant == 2) f.t[1]->priceBuf = nullptr;
        if (variant == 3) f.t[1]->priceFile = nullptr;
        if (variant == 4) f.files[1].readsBeforeShort = 1;
        if (variant == 5) f.files[1].failWrite = 2;
        EXPECT_EQ(computeDeltasFromPrices(&f.c, 0, 3), x.want);
        EXPECT_EQ(f.pricer->compute.stateCount, 4);
        EXPECT_EQ(f.ns.stateCount, 4);
        EXPECT_EQ(f.lengths[0], 4);
        EXPECT_EQ(f.lengths[1], 4);
        EXPECT_EQ(f.t[1]->stateCount, 2);
    }
}

/*
** A reader's transform from rows of its own into new ones: the rows given
** are left as they were, each thread gets new rows with its deltas and
** trailing values and its place among the threads' rows; the threads'
** blocks and the state counts move on only with the method's last cube,
** so a first cube followed by one of the same method leaves them for it.
** Without input rows the transform stops with message 6.
*/
TEST(Deltas, AReaderTransformsRowsOfItsOwnIntoNewRowsAndMovesTheCountsWithTheMethodsLastCube) {
    qovt::Kernel k;
    QOVPoolParams pp{};
    QOVPool* pool = k.h->qovPoolCreate(k.h, &pp, L"CtxPool", nullptr);
    ASSERT_NE(pool, nullptr);
    for (const bool last : {true, false}) {
        SCOPED_TRACE(last ? "the method's last cube" : "a cube of the same method follows");
        DeltaPass f(DeltaStoreKind::Whole, DeltaStoreKind::Whole, 2);
        for (auto& t : f.t) t->pool = pool;
        if (!last) {
            f.cubes[1] = f.cubes[0];
            f.pricer->compute.shape.cubeCount = 2;
        }
        const std::vector<double> given[2] = {f.whole[0], f.whole[1]};
        const double* in[2] = {given[0].data(), given[1].data()};
        double* out[2] = {nullptr, nullptr};
        DeltaOutLayout layout[2]{};
        ASSERT_EQ(computeDeltasFromPrices(&f.c, 0, 3, nullptr, layout, in, out), QOV_OK);
        for (int32_t i = 0; i < 2; ++i) {
            ASSERT_NE(out[i], nullptr);
            EXPECT_EQ(layout[i].rowLength, 4) << "two horizons, then two trailing values";
            EXPECT_EQ(layout[i].rowOffset, 4 * i);
            EXPECT_EQ(f.lengths[i], 6) << "the threads' own rows are not the reader's";
            for (int32_t pos = 0; pos < 3; ++pos) {
                const double* r = out[i] + pos * 4;
                for (int32_t h = 0; h < 2; ++h)
                    EXPECT_DOUBLE_EQ(r[h], (DeltaPass::price(pos, 2 * i + 1, h) - DeltaPass::price(pos, 2 * i + 2, h)) * 0.5 /
                                               f.scales[i])
                        << "thread " << i << " position " << pos << " horizon " << h;
                EXPECT_EQ(r[2], DeltaPass::trailing(i, pos, 0));
                EXPECT_EQ(r[3], DeltaPass::trailing(i, pos, 1));
            }
            EXPECT_EQ(f.whole[i], given[i]) << "the rows given are left alone";
            EXPECT_EQ(f.t[i]->stateCount, last ? 1 : 2);
            EXPECT_EQ(f.t[i]->absFirstState, last ? i + 1 : 2 * i + 1);
            pool->free(pool, out[i]);
        }
        EXPECT_EQ(f.ns.stateCount, last ? 2 : 4);
        EXPECT_EQ(f.pricer->compute.stateCount, last ? 2 : 4);
        const double* none[2] = {nullptr, in[1]};
        EXPECT_EQ(computeDeltasFromPrices(&f.c, 0, 3, nullptr, layout, none, out), 0x803FC009u) << "no input rows";
        EXPECT_EQ(out[0], nullptr);
    }
    pool->destroy(pool);
}

TEST(PosDealing, ARowMustFitTheTypeMapOfItsSection) {
    const uint32_t doubles[] = {qovgMapWord(QOVG_KIND_DOUBLE, 0, 0), 0};
    const uint32_t record[] = {qovgMapWord(QOVG_KIND_BEGIN, 0, 0), qovgMapWord(QOVG_KIND_CHAR, QOVG_FLAG_CHARS, 5),
                               qovgMapWord(QOVG_KIND_DOUBLE, 0, 1), qovgMapWord(QOVG_KIND_END, 0, 0), 0};
    const uint32_t sequence[] = {qovgMapWord(QOVG_KIND_INT32, 0, 2), qovgMapWord(QOVG_KIND_DOUBLE, 0, 1), 0};
    const uint32_t unknown[] = {qovgMapWord(77, 0, 0), 0};
    const uint32_t empty[] = {0};
    /* the client's column map: a numeric column is one double of count 0, a character column its padded width */
    const uint32_t columns[] = {qovgMapWord(QOVG_KIND_CHAR, 0, 8), qovgMapWord(QOVG_KIND_DOUBLE, 0, 0),
                                qovgMapWord(QOVG_KIND_DOUBLE, 0, 0), 0};
    struct Case {
        const uint32_t* map;
        int64_t L;
        int32_t fits;
    } cases[] = {
        {nullptr, 24, 1}, {doubles, 24, 1}, {doubles, 20, 0},
        {record, 16, 1}, {record, 32, 1}, {record, 24, 0},   /* 5 characters, padding to 8, one double: 16 */
        {sequence, 16, 1}, {sequence, 24, 1}, {sequence, 8, 0},
        {unknown, 8, 0}, {empty, 8, 0},
        {columns, 24, 1}, {columns, 16, 0},
    };
    for (const Case& x : cases) EXPECT_EQ(posMapFits(x.map, x.L), x.fits) << x.L;
}

/* ============================================= Step 13 on the General */

std::string clientBytes;
std::deque<int32_t> clientInts;

QovStatus cClientWrite(QovGridChannel*, const void* buf, int64_t bytes) {
    clientBytes.append(static_cast<const char*>(buf), static_cast<size_t>(bytes));
    return QOV_OK;
}
QovStatus cClientRead(QovGridChannel*, void* buf, int64_t bytes, const uint32_t*, GridFunctionSlots*) {
    memset(buf, 0, static_cast<size_t>(bytes));
    if (bytes == 4 && !clientInts.empty()) {
        memcpy(buf, &clientInts.front(), 4);
        clientInts.pop_front();
    }
    return QOV_OK;
}
QovStatus cHostName(char* buf, int32_t cap) {
    snprintf(buf, static_cast<size_t>(cap), "generalhost");
    return QOV_OK;
}

struct GeneralStep13 : PosReceive {
    GeneralNode g{};
    void SetUp() override {
        PosReceive::SetUp();
        ch.t.clientWrite = cClientWrite;
        ch.t.clientRead = cClientRead;
        ch.t.hostName = cHostName;
        ns.captains = 2;
        ns.ownRank = 3;
        ns.isGeneral = 1;
        ns.client = reinterpret_cast<QovGridChannel*>(0x1);
        ns.options.filesPrefixLength = 5;
        g.node = &ns;
        clientBytes.clear();
        clientInts.clear();
    }
    /* One Captain's record as it arrives: text fields named by their number, sizes k, errors 0, level keys. */
    void captainRecord(int32_t rank, int32_t levelKeys) {
        auto text = [&](const std::string& t) {
            std::vector<uint8_t> b(512, 0);
            memcpy(b.data(), t.data(), t.size());
            ch.rows.push_back(b);
        };
        text("host" + std::to_string(rank));
        for (int32_t k = 0; k < 9; ++k) text("c" + std::to_string(rank) + "file" + std::to_string(k));
        std::vector<uint8_t> sizes(72, 0);
        for (int32_t k = 0; k < 9; ++k) sizes[static_cast<size_t>(8 * k)] = static_cast<uint8_t>(k + 10 * rank);
        ch.rows.push_back(sizes);
        ch.rows.push_back(std::vector<uint8_t>(72, 0));
        ch.words.push_back(levelKeys);
        text("cube");
        text("second");
        ch.words.push_back(0);
        text("states");
    }
};

/* The levels the General returns: per cross-class variable, in class order, its distinct values among the positions. */
TEST_F(GeneralStep13, TheClassLevelsAreTheDistinctValuesOfEachCrossClassVariableInClassOrder) {
    NameInfo vars[4] = {};
    auto var = [&](int32_t i, const char* name, uint8_t kind, int32_t length, int32_t offset, int32_t cls) {
        snprintf(vars[i].name, sizeof vars[i].name, "%s", name);
        vars[i].kind = kind;
        vars[i].attr[0] = length;
        vars[i].attr[1] = offset;
        vars[i].attr[2] = cls;
        vars[i].attr[3] = cls >= 0 ? 0x20000000 : 0;
    };
    var(0, "CURRENCY", 0, 3, 0, 1);    /* character, second class variable */
    var(1, "INSTID", 0, 8, 8, 0);      /* character, first */
    var(2, "NOTIONAL", 1, 8, 16, -1);  /* no class variable */
    var(3, "RATING", 1, 8, 24, 2);     /* numeric, third */
    ns.posVars = vars;
    ns.posVarCount = 4;
    ns.classVars = 3;
    struct Row {
        const char* ccy;
        const char* id;
        double notional, rating;
    } rows[] = {{"EUR", "B1", 1, 1.0}, {"USD", "B2", 2, 2.0}, {"EUR", "B3", 3, 0.0}, {"EUR", "B1", 4, -0.0}};
    for (const Row& r : rows) {
        uint8_t row[32];
        memset(row, ' ', sizeof row);
        memcpy(row, r.ccy, 3);
        memcpy(row + 8, r.id, strlen(r.id));
        memcpy(row + 16, &r.notional, 8);
        memcpy(row + 24, &r.rating, 8);
        ASSERT_EQ(genClassLevelsAdd(&g, row, sizeof row), QOV_OK);
    }
    clientBytes.clear();
    ASSERT_EQ(GeneralSendClassInfo(&g), QOV_OK);
    ASSERT_EQ(clientBytes.size(), 12u);
    int32_t levels[3] = {};
    memcpy(levels, clientBytes.data(), 12);
    EXPECT_EQ(levels[0], 3) << "INSTID: B1, B2, B3";
    EXPECT_EQ(levels[1], 2) << "CURRENCY: EUR, USD";
    EXPECT_EQ(levels[2], 3) << "RATING: 1, 2 and 0, which -0.0 is too";
    genClassLevelsFree(&g);

    /* without positions every variable has no level */
    clientBytes.clear();
    ASSERT_EQ(GeneralSendClassInfo(&g), QOV_OK);
    ASSERT_EQ(clientBytes.size(), 12u);
    memcpy(levels, clientBytes.data(), 12);
    EXPECT_EQ(levels[0] + levels[1] + levels[2], 0);
    ns.posVars = nullptr;
    ns.posVarCount = 0;
    ns.classVars = 0;
}

TEST_F(GeneralStep13, EveryCaptainsRecordGoesToTheClientInRankOrderAndTheGeneralsOwnLast) {
    captainRecord(0, 7);
    captainRecord(1, 9);
    ASSERT_EQ(GeneralSendFileNames(&g), QOV_OK);
    constexpr size_t kRecord = 512 * 13 + 72 * 2 + 8;
    ASSERT_EQ(clientBytes.size(), 3 * kRecord);
    for (int32_t r = 0; r < 2; ++r) {
        const char* rec = clientBytes.data() + r * kRecord;
        EXPECT_STREQ(rec, ("host" + std::to_string(r)).c_str());
        EXPECT_STREQ(rec + 512 * 6, ("c" + std::to_string(r) + "file5").c_str());
        EXPECT_EQ(static_cast<uint8_t>(rec[512 * 10 + 8 * 5]), 5 + 10 * r) << "the size of kind 5";
        int32_t keys = 0;
        memcpy(&keys, rec + 512 * 10 + 144, 4);
        EXPECT_EQ(keys, r == 0 ? 7 : 9);
        EXPECT_STREQ(rec + 512 * 10 + 148 + 512 * 2 + 4, "states");
    }
    const char* own = clientBytes.data() + 2 * kRecord;
    EXPECT_STREQ(own, "generalhost");
    for (int32_t k = 0; k < 9; ++k) EXPECT_EQ(own[512 * (1 + k)], 0) << "the General has no work file open here";

    /* without a work path nothing is exchanged */
    clientBytes.clear();
    ns.options.filesPrefixLength = 0;
    EXPECT_EQ(GeneralSendFileNames(&g), QOV_OK);
    EXPECT_EQ(GeneralSendFxSpots(&g), QOV_OK);
    EXPECT_TRUE(clientBytes.empty());
}

TEST_F(GeneralStep13, FxSpotsFromEveryCaptainByPositionAreMergedAndTheFirstRateOfACodeIsKept) {
    ns.allStates = 1;
    ch.words = {0, 2};   /* Captain 0 has none, Captain 1 two */
    ch.rows.push_back(std::vector<uint8_t>{'E', 'U', 'R', 'E', 'U', 'R'});
    std::vector<uint8_t> rates(16);
    const double r[2] = {1.25, 9.0};
    memcpy(rates.data(), r, 16);
    ch.rows.push_back(rates);
    clientInts = {0};   /* the client takes the spots */
    ASSERT_EQ(GeneralSendFxSpots(&g), QOV_OK);
    ASSERT_EQ(clientBytes.size(), 4u + 3 + 8);
    int32_t n = 0;
    double rate = 0;
    memcpy(&n, clientBytes.data(), 4);
    memcpy(&rate, clientBytes.data() + 7, 8);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(clientBytes.substr(4, 3), "EUR");
    EXPECT_EQ(rate, 1.25);
    EXPECT_EQ(sendsTo(1, 1, kInt32), 1) << "the answer to the Captain with spots";
    EXPECT_EQ(sendsTo(0, 1, kInt32), 0) << "none to the Captain without";

    /* down the chain only the last active Captain is heard; a client that declines gets no spots */
    clientBytes.clear();
    ch.reset();
    ns.allStates = 0;
    ns.baseCaptain = 1;
    ch.words = {1};
    ch.rows.push_back(std::vector<uint8_t>{'U', 'S', 'D'});
    ch.rows.push_back(std::vector<uint8_t>(8, 0));
    clientInts = {1};
    ASSERT_EQ(GeneralSendFxSpots(&g), QOV_OK);
    EXPECT_EQ(clientBytes.size(), 4u);
    EXPECT_EQ(sendsTo(1, 1, kInt32), 1);
}

}  // namespace

namespace {

/*
** The position ids of LOAD_VALUES with kept positions: an id is entered
** blank-stripped once (a repeat keeps the first ordinal), a value row finds
** it through its name field with trailing blanks, and a blank id is
** entered with length 1 but never found.
*/
TEST_F(PosReceive, ValueRowsFindTheirKeptPositionsByTheBlankStrippedId) {
    PricingProgram prog{};
    prog.valueInstIdOffset = 8;
    prog.valueInstIdLength = 8;
    ns.program = &prog;
    int32_t buckets = 0;
    PosIdEntryLV** table = createPosTableLV(&c, 0, 3, &buckets);
    ASSERT_NE(table, nullptr);
    EXPECT_GE(buckets, 3) << "sized by the fallback when the count is not known";
    struct Entered {
        const char* id;
        int32_t length;
        int32_t ordinal;
    };
    /* the repeat is the same id in a shorter field: stripped, both are "B1" */
    for (const Entered& e :
         {Entered{"B1      ", 8, 0}, Entered{"LONGER12", 8, 1}, Entered{"B1  ", 4, 2}, Entered{"        ", 8, 3}})
        ASSERT_EQ(posTableInsertLV(&c, table, buckets, e.id, e.length, e.ordinal, e.ordinal + 1), QOV_OK) << e.id;
    /* a value row: 8 leading bytes, then the name field at 8 */
    auto row = [](const char* name) {
        std::vector<uint8_t> r(24, 0);
        memcpy(r.data() + 8, name, 8);
        return r;
    };
    const struct {
        const char* name;
        int32_t ordinal;
    } looks[] = {{"B1      ", 0}, {"LONGER12", 1}, {"B1 x    ", -1}, {"        ", -1}, {"B2      ", -1}};
    for (const auto& l : looks) {
        const std::vector<uint8_t> r = row(l.name);
        EXPECT_EQ(findPosNumLV(&c, table, buckets, r.data(), static_cast<int32_t>(r.size())), l.ordinal) << l.name;
    }
    const std::vector<uint8_t> r = row("B1      ");
    EXPECT_EQ(findPosEntryLV(&c, table, buckets, r.data(), static_cast<int32_t>(r.size()))->number, 1);
    EXPECT_EQ(findPosNumLV(&c, table, buckets, r.data(), 12), -1) << "a row too short for its name field";
    releasePosTableLV(&c, table, buckets);
    ns.program = nullptr;
}

}  // namespace
