/*
** Driver values over a stored cube's positions: the key a value is
** collected under, and a Captain's driver-expansion step on the real
** loader, runtime and compiler, whose pricing threads read the cube's
** rows back and whose distinct values go to the General in pieces; and
** the computed roll-up units of a stored cube's positions on the threads.
*/
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "grid/cube/qovrcontainer.h"
#include "grid/node/gridslots_test.h"
#include "grid/pricing-setup/ostrel_setup.h"
#include "grid/pricing-setup/ostrelgc.h"
#include "grid/pricing/qovrsk.h"
#include "grid/pricing-setup/pricingsetup_fixture_test.h"
#include "grid/query/qovrskcru.h"
#include "methods/qovrskinst.h"
#include "methods/qovrskutil.h"
#include "methods/rskqscen.h"
#include "qovrskhash.h"

namespace {

using namespace gridtest;

TEST(DriverKey, AValueCountsByItsFirst32CharactersUnlessItIsBlankOrTheNoValueMark) {
    const std::string forty = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789WXYZ";
    struct Case {
        std::string value;
        std::string key;   /* empty: not collected */
    } const cases[] = {
        {"USD", "USD"},
        {"USD   ", "USD"},
        {" USD", ""},
        {"      ", ""},
        {"", ""},
        {"_#_", ""},
        {"_#_  ", ""},
        {"_#_X", "_#_X"},
        {forty, forty.substr(0, 32)},
        {forty.substr(0, 32), forty.substr(0, 32)},
    };
    for (const Case& c : cases) {
        char out[QOVRSK_DRIVER_KEY];
        const int32_t n = qovrskDriverKey(c.value.data(), static_cast<int64_t>(c.value.size()), out);
        EXPECT_EQ(std::string(out, static_cast<size_t>(n)), c.key) << "[" << c.value << "]";
        EXPECT_EQ(out[n], 0) << "[" << c.value << "]";
    }
}

/* One position row of the fixture's program: INSTTYPE (5), NOTIONAL, FIXED. */
struct Row {
    char type[8];
    double notional, fixed;
};
static_assert(sizeof(Row) == 24);

/* The General as the Captain under test meets it: what it broadcasts, and every transfer it is sent. */
struct General {
    GridFunctionSlots t{};
    std::deque<std::string> bcasts;          /* the General's broadcasts, in order */
    std::vector<int32_t> counts;             /* the int32 values sent to the General */
    std::vector<std::vector<std::string>> pieces; /* the name pieces sent, each split in 33-byte slots */
    int32_t answer = 0;                      /* 0: the General takes every count; else it answers this */
    int32_t last = 0;
};
General* gGeneral = nullptr;

QovStatus fSend(const void* buf, int32_t n, QovGridHandle type, int32_t, int32_t, QovGridHandle) {
    if (type == kInt32 && n == 1) {
        std::memcpy(&gGeneral->last, buf, 4);
        gGeneral->counts.push_back(gGeneral->last);
    } else if (type == kChar) {
        if (n % 33 != 0) ADD_FAILURE() << "a piece of " << n << " bytes";
        std::vector<std::string> slots;
        for (int32_t i = 0; i < n / 33; ++i) {
            const char* slot = static_cast<const char*>(buf) + 33 * i;
            if (slot[32] != 0) ADD_FAILURE() << "an unterminated slot";
            slots.emplace_back(slot);
        }
        gGeneral->pieces.push_back(slots);
    }
    return QOV_OK;
}
QovStatus fRecv(void* buf, int32_t n, QovGridHandle type, int32_t, int32_t, QovGridHandle, QovGridRecvStatus*) {
    if (type != kInt32 || n != 1) return QOVG_S_MISMATCH;
    const int32_t v = gGeneral->answer != 0 ? gGeneral->answer : gGeneral->last;
    std::memcpy(buf, &v, 4);
    return QOV_OK;
}
QovStatus fBcast(void* buf, int32_t n, QovGridHandle type, int32_t, QovGridHandle) {
    if (gGeneral->bcasts.empty()) return QOVG_S_MISMATCH;
    const std::string b = gGeneral->bcasts.front();
    gGeneral->bcasts.pop_front();
    const int64_t bytes = type == kInt32 ? 4 * int64_t{n} : n;
    if (static_cast<int64_t>(b.size()) != bytes) return QOVG_S_MISMATCH;
    std::memcpy(buf, b.data(), b.size());
    return QOV_OK;
}
QovStatus fAllreduce(const void*, void*, int32_t, QovGridHandle, QovGridHandle, QovGridHandle) { return QOVG_S_MISMATCH; }

std::string word(int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
std::string name32(const std::string& s) { return (s + std::string(32, ' ')).substr(0, 32); }

/*
** A Captain whose pricing program is built on the real loader, runtime and
** compiler, holding one stored cube of the given rows on T pricing threads.
*/
struct Holder {
    General g;
    pricingsetup::Captain cap;
    CaptainCubes cubes{};
    NodeCube cube[1] = {};
    CubeQueryData data[1] = {};
    std::vector<Row> rows;
    bool ok = false;

    /* alternateLast: the last row's kind byte (the first of its last four bytes) is set */
    Holder(int32_t threads, const std::vector<std::string>& types, bool alternateLast = false) : cap(threads) {
        gGeneral = &g;
        fillSlots(g.t, 1, fSend, fRecv, fBcast, fAllreduce, nullptr, nullptr);
        gridstuff = &g.t;
        cap.ns.generalRank = 1;
        cap.ns.captains = 1;
        if (cap.build() != QOV_OK) return;
        cap.ns.options.runType = OSTREL_TASK_STRESS;
        cap.ns.posVars = cap.p.posVars;
        cap.ns.posVarCount = cap.p.posCount;
        const int32_t n = static_cast<int32_t>(types.size());
        for (int32_t i = 0; i < n; ++i) {
            Row r{};
            std::memset(r.type, ' ', sizeof r.type);
            std::memcpy(r.type, types[static_cast<size_t>(i)].data(), std::min<size_t>(5, types[static_cast<size_t>(i)].size()));
            r.notional = 100.0 + i;
            rows.push_back(r);
        }
        if (alternateLast && n > 0) reinterpret_cast<uint8_t*>(&rows.back())[20] = 1;
        QovrskPrivate* q = computeOf(&cap.c);
        CubeCtx& k = q->cubes[0];
        k.positions = n;
        k.storedRowLength = 24;
        q->rowsStoredWhole = 1;
        q->idClassIndex = -1;
        if (qovrrcInitRowsContainer(cap.k.h, cap.ns.taskJnl, RC_REQ_POSITIONS, 1, 0, &k.positionRows) != QOV_OK ||
            qovrrcLoadFromPositions(k.positionRows, n, reinterpret_cast<const uint8_t*>(rows.data()), 24, 24, nullptr,
                                    nullptr) != QOV_OK)
            return;
        cubes.cubes = 1;
        cubes.cube = cube;
        cubes.data = data;
        data[0].positionCount = n;
        cube[0].maxRowLength = 24;
        cap.c.cubeInfo = &cubes;
        cap.c.holdsPositions = 1;
        ok = true;
    }
    ~Holder() {
        cap.c.cubeInfo = nullptr;
        if (QovrskPrivate* q = computeOf(&cap.c)) qovrrcReleaseRowsContainer(&q->cubes[0].positionRows);
        gridstuff = nullptr;
        gGeneral = nullptr;
    }
    /* The General's side of the step: d, the names, the end word. */
    QovStatus step(const std::vector<std::string>& drivers, int32_t end = 0) {
        g.bcasts.push_back(word(static_cast<int32_t>(drivers.size())));
        for (const std::string& d : drivers) g.bcasts.push_back(name32(d));
        g.bcasts.push_back(word(end));
        return CaptainTask(&cap.c, 26);
    }
    std::set<std::string> sent() const {
        std::set<std::string> out;
        for (const auto& p : g.pieces) out.insert(p.begin(), p.end());
        return out;
    }
};

/*
** The real engine: kind 18 reads every row back on its thread and takes
** each value of the driver variable once, in any letter case, leaving out
** blank, blank-led and no-value ("_#_") values and rows whose kind byte is
** set; the threads' tables are merged, so each value goes to the General
** once. A driver that names no variable of the program has no values.
*/
TEST(DriverExpansion, TheRealEngineSendsEachDriversDistinctValuesOverTheCubesPositions) {
    const std::vector<std::string> types = {"BOND", "SWAP", "bond", " LEAD", "     ", "_#_", "Swap", "FRA", "BOND", "CAP"};
    for (const int32_t threads : {1, 3}) {
        SCOPED_TRACE(threads);
        Holder h(threads, types, true);   /* "CAP" is an alternate row */
        ASSERT_TRUE(h.ok) << h.cap.taskLines();
        QovrskPrivate* q = computeOf(&h.cap.c);
        ASSERT_EQ(h.step({"INSTTYPE", "NOSUCH"}), QOV_OK) << h.cap.taskLines();
        ASSERT_EQ(h.g.counts.size(), 2u);
        EXPECT_EQ(h.g.counts[0], 3);
        EXPECT_EQ(h.g.counts[1], 0) << "no variable, no values";
        std::set<std::string> upper;
        for (std::string s : h.sent()) {
            for (char& ch : s) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
            upper.insert(s);
        }
        EXPECT_EQ(upper, (std::set<std::string>{"BOND", "SWAP", "FRA"}));
        EXPECT_EQ(h.sent().size(), 3u) << "one spelling of each";
        EXPECT_TRUE(h.g.bcasts.empty()) << "the end word is taken";
        EXPECT_EQ(q->driverCount, 0) << "the step releases its tables";
        for (int32_t i = 0; i < q->threadCount; ++i) EXPECT_EQ(q->threads[i]->driverTables, nullptr);
    }
}

/*
** A stress Captain on the real loader, runtime and compiler whose stored
** cube holds positions of the fixture's rows, with computed roll-up units
** RU1 (NOTIONAL twice, three times for a SWAP: a character variable
** read) and RU2 (NOTIONAL, one more under UP, one less under DOWN), RU2's
** flag byte given, and the method runtime's scenarios named.
*/
struct UnitHolder {
    pricingsetup::Captain cap;
    std::vector<Row> rows;
    std::vector<NameInfo> desc;
    std::vector<uint8_t> flags;
    bool ok = false;
    static NameInfo unit(const char* name, int32_t place) {
        NameInfo d{};
        memcpy(d.name, name, strlen(name));
        d.kind = 1;
        d.attr[0] = 8;
        d.attr[1] = place;
        return d;
    }
    static std::vector<ostrelt::StoreMethod> plainUnits() {
        return {
            {"RU1", {"method RU1 kind=computed;", "  RU1 = NOTIONAL * 2;", "  if INSTTYPE = 'SWAP' then RU1 = NOTIONAL * 3;", "endmethod;"}},
            {"RU2", {"method RU2 kind=computed;", "  RU2 = NOTIONAL;", "  if _ScenarioName_ = 'UP' then RU2 = NOTIONAL + 1;",
                     "  if _ScenarioName_ = 'DOWN' then RU2 = NOTIONAL - 1;", "endmethod;"}},
        };
    }
    /* units: the methods of RU1 and RU2; rollupVars, when given, are the Captain's priced variables */
    UnitHolder(int32_t threads, int32_t positions, uint8_t second, const std::vector<std::string>& scenarios,
               const std::vector<ostrelt::StoreMethod>& units = plainUnits(), std::vector<NameInfo>* rollupVars = nullptr)
        : cap(threads) {
        const qovt::StoreNode store = ostrelt::environmentStore(
            cap.k.h, {ostrelt::instType("BOND", "PRICE_BOND"), ostrelt::instType("SWAP", "PRICE_SWAP")},
            {{"PRICE_BOND", std::vector<std::string>(std::begin(ostrelt::kBondMethod), std::end(ostrelt::kBondMethod))},
             {"PRICE_SWAP", std::vector<std::string>(std::begin(ostrelt::kSwapMethod), std::end(ostrelt::kSwapMethod))}},
            units);
        if (cap.build(&store, [](int32_t) {}) != QOV_OK) return;
        NodeState& ns = cap.ns;
        ns.options.runType = OSTREL_TASK_STRESS;
        ns.posVars = cap.p.posVars;
        ns.posVarCount = cap.p.posCount;
        ns.base.cubeCount = 1;
        for (int32_t i = 0; i < positions; ++i) {
            Row r{};
            std::memset(r.type, ' ', sizeof r.type);
            std::memcpy(r.type, i % 3 == 1 ? "SWAP" : "BOND", 4);
            r.notional = 100.0 + i;
            rows.push_back(r);
        }
        QovrskPrivate* q = computeOf(&cap.c);
        CubeCtx& k = q->cubes[0];
        k.positions = positions;
        k.storedRowLength = 24;
        q->rowsStoredWhole = 1;
        q->idClassIndex = -1;
        if (qovrrcInitRowsContainer(cap.k.h, ns.taskJnl, RC_REQ_POSITIONS, 1, 0, &k.positionRows) != QOV_OK ||
            qovrrcLoadFromPositions(k.positionRows, positions, reinterpret_cast<const uint8_t*>(rows.data()), 24, 24, nullptr,
                                    nullptr) != QOV_OK)
            return;
        ComputedColumns* t = computedColumnsOf(&ns);
        if (t == nullptr) return;
        desc = {unit("RU1", 0), unit("RU2", 8)};
        flags = {0, second};
        t->desc = desc.data();
        t->flags = flags.data();
        t->count = 2;
        qovrskSetNumCrus(&ns, 2);
        auto** runtime = reinterpret_cast<void** (*)(void**)>(ns.methodInstance[RSKU_GETQOVRSKINSTHDL])(ns.methodInstance);
        QueryScenario* first = nullptr;
        if (!scenarios.empty() &&
            reinterpret_cast<QovStatus (*)(void**, int32_t, QueryScenario**)>(runtime[119])(
                runtime, static_cast<int32_t>(scenarios.size()), &first) != QOV_OK)
            return;
        size_t i = 0;
        for (QueryScenario* s = first; s != nullptr && i < scenarios.size(); s = s->next) strcpy(s->name, scenarios[i++].c_str());
        if (CalcCruSizeStress(&ns, static_cast<int32_t>(scenarios.size())) != QOV_OK) return;
        if (rollupVars != nullptr) {
            ns.statCols = rollupVars->data();
            ns.statColCount = static_cast<int32_t>(rollupVars->size());
        }
        ok = GenerateComputeRUProgram(&ns) == QOV_OK;
    }
    ~UnitHolder() {
        cap.ns.statCols = nullptr;
        cap.ns.statColCount = 0;
        cap.ns.query.rollupVars = nullptr;
        cap.ns.query.rollupVarCount = 0;
        if (ComputedColumns* t = cap.ns.computed) {
            t->desc = nullptr;
            t->flags = nullptr;
            t->count = 0;
        }
        if (QovrskPrivate* q = computeOf(&cap.c)) qovrrcReleaseRowsContainer(&q->cubes[0].positionRows);
        CruProgramRelease(&cap.ns);
        ComputedColumnsRelease(&cap.ns);
    }
    QovStatus run() {
        QovrskPrivate* q = computeOf(&cap.c);
        ThreadTask task{};
        task.kind = TASK_CUBE_QUERY;
        task.cube = 0;
        task.length = 24;
        return PerformTask(q, &task);
    }
    /* Position p's block, found through the thread that holds its row. */
    const double* values(int32_t p) {
        QovrskPrivate* q = computeOf(&cap.c);
        for (int32_t i = 0; i < q->threadCount; ++i) {
            const ThreadCtx* t = q->threads[i];
            const int32_t first = t->cubeFirstRow[0], n = t->cubeRowCount[0];
            if (p >= first && p < first + n) return qovrskCruValues(&cap.ns, 0, i, p - first);
        }
        return nullptr;
    }
};

/*
** Kind 22 over every thread's share: one value a position for a plain unit,
** one per scenario in list order for a per-scenario unit; the character
** variable is the position's own. Without per-scenario units the block is
** the units' group itself. A second pass reuses the buffers.
*/
TEST(CruPass, EveryPositionsUnitsGoToItsThreadsRollupBuffer) {
    const std::vector<std::string> names = {"UP", "DOWN", "SIDEWAYS"};
    struct Case {
        int32_t threads, positions;
        uint8_t second;
        std::vector<std::string> scenarios;
        int32_t size;
    } const cases[] = {
        {1, 5, CRU_PER_SCENARIO, names, 4},
        {3, 7, CRU_PER_SCENARIO, names, 4},
        {3, 7, 0, names, 2},
        {2, 2, CRU_PER_SCENARIO, {"DOWN"}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.threads << " threads, flag " << int{c.second} << ", " << c.scenarios.size() << " scenarios");
        UnitHolder h(c.threads, c.positions, c.second, c.scenarios);
        ASSERT_TRUE(h.ok) << h.cap.taskLines();
        ASSERT_EQ(qovrskGetCruSize(&h.cap.ns), c.size);
        for (int32_t pass = 0; pass < 2; ++pass) {
            ASSERT_EQ(h.run(), QOV_OK) << h.cap.taskLines();
            for (int32_t p = 0; p < c.positions; ++p) {
                const double* v = h.values(p);
                ASSERT_NE(v, nullptr) << p;
                const double notional = 100.0 + p;
                EXPECT_EQ(v[0], notional * (p % 3 == 1 ? 3 : 2)) << "position " << p;
                if (c.second == 0) {
                    EXPECT_EQ(v[1], notional) << "no scenario: no name";
                    continue;
                }
                for (size_t u = 0; u < c.scenarios.size(); ++u) {
                    const double shift = c.scenarios[u] == "UP" ? 1 : c.scenarios[u] == "DOWN" ? -1 : 0;
                    EXPECT_EQ(v[1 + u], notional + shift) << "position " << p << ", " << c.scenarios[u];
                }
            }
        }
    }
}

/* A pass without the units' program, or with a size that does not fit the units, fails instead of writing. */
TEST(CruPass, APassWithoutItsProgramOrWithAForeignSizeFails) {
    UnitHolder h(2, 4, CRU_PER_SCENARIO, {"UP", "DOWN"});
    ASSERT_TRUE(h.ok) << h.cap.taskLines();
    qovrskSetCruSize(&h.cap.ns, 1);   /* fewer values than units */
    EXPECT_NE(h.run(), QOV_OK);
    qovrskSetCruSize(&h.cap.ns, 3);
    CruProgramRelease(&h.cap.ns);
    EXPECT_NE(h.run(), QOV_OK);
}

/*
** Units that read the prices of the position they roll up, on 1 and 3
** threads: a QueryValue object P0's base value, a per-scenario unit with
** its object the bound scenario's first state of P1, GET_QUERYVAL_SCEN the
** second state of P1 under UP. The base rows hold V + M values a position
** (M's value is never read) and an inactive scenario has no prices.
** Before, the slots had no prices bound and every read answered missing.
*/
TEST(CruPass, UnitsReadThePositionsPricesUnderEachScenarioAndInTheBaseCase) {
    const std::vector<ostrelt::StoreMethod> units = {
        {"RU1", {"method RU1 kind=computed;", "  declare QueryValue q;", "  q.setOutputVar('P0'); q.setStatistic('MtM');",
                 "  RU1 = q.getScenValue();", "endmethod;"}},
        {"RU2", {"method RU2 kind=computed;", "  declare QueryValue s;", "  s.setOutputVar('p1'); s.setStatistic('VALUE'); s.setHorizon(1);",
                 "  RU2 = s.getScenValue();", "endmethod;"}},
        {"RU3", {"method RU3 kind=computed;", "  RU3 = GET_QUERYVAL_SCEN('P1', 'VALUE', 2, 'UP');", "endmethod;"}},
    };
    auto named = [](const char* n) {
        NameInfo v{};
        memcpy(v.name, n, strlen(n));
        return v;
    };
    const std::vector<std::string> names = {"UP", "DOWN"};
    constexpr int32_t V = 2, M = 1, steps = 2, positions = 7;
    /* position p's value v at step j of scenario u, and its base value v */
    auto price = [](int32_t p, int32_t u, int32_t j, int32_t v) { return 1000.0 * p + 100.0 * u + 10.0 * j + v; };
    auto base = [](int32_t p, int32_t v) { return -(1000.0 * p + v); };
    for (const int32_t threads : {1, 3}) {
        SCOPED_TRACE(threads);
        std::vector<NameInfo> priced = {named("P0"), named("P1")};
        UnitHolder h(threads, positions, CRU_PER_SCENARIO, names, units, &priced);
        ASSERT_TRUE(h.ok) << h.cap.taskLines();
        h.desc.push_back(UnitHolder::unit("RU3", 8 * 2));
        h.flags.push_back(0);
        ComputedColumns* t = h.cap.ns.computed;
        t->desc = h.desc.data();
        t->flags = h.flags.data();
        t->count = 3;
        qovrskSetNumCrus(&h.cap.ns, 3);
        ASSERT_EQ(CalcCruSizeStress(&h.cap.ns, 2), QOV_OK);
        CruProgramRelease(&h.cap.ns);
        ASSERT_EQ(GenerateComputeRUProgram(&h.cap.ns), QOV_OK) << h.cap.taskLines();
        ASSERT_EQ(SetupQovRskInst(&h.cap.c), QOV_OK) << "the runtime reads this compute object";
        QovrskPrivate* q = computeOf(&h.cap.c);
        q->cubes[0].valuesPerHorizon = V;
        q->cubes[0].mtmValues = M;
        /* the scenarios' prices and the base rows of every thread's share */
        std::vector<StressScenario> runtimes(2);
        std::vector<std::vector<void*>> entries(2, std::vector<void*>(static_cast<size_t>(threads)));
        std::vector<CpnScenario> added(2);
        std::vector<std::vector<ScenPricingCtx>> contexts(2, std::vector<ScenPricingCtx>(static_cast<size_t>(threads)));
        std::vector<std::vector<double>> rows(2 * static_cast<size_t>(threads)), bases(static_cast<size_t>(threads));
        std::vector<double*> rowPtrs(2 * static_cast<size_t>(threads)), basePtrs(static_cast<size_t>(threads));
        auto** rt = reinterpret_cast<void** (*)(void**)>(h.cap.ns.methodInstance[RSKU_GETQOVRSKINSTHDL])(h.cap.ns.methodInstance);
        QueryScenario* record = static_cast<QueryScenario*>(rt[QRI_W_SCENLIST]);
        for (int32_t u = 0; u < 2; ++u, record = record->next) {
            added[u].steps = steps;
            added[u].active = u == 0 || threads == 1 ? 1 : 0;   /* DOWN is inactive on three threads */
            added[u].runtime = &runtimes[u];
            added[u].contexts = contexts[u].data();
            added[u].next = u == 0 ? &added[1] : nullptr;
            runtimes[u].slotEntries = entries[u].data();
            record->stress = &runtimes[u];
            record->columns = steps;
            record->perSet[0] = steps;
        }
        uint8_t rebuilt = 0;
        ASSERT_EQ(reinterpret_cast<QovStatus (*)(void**, int32_t, uint8_t*)>(rt[118])(rt, 1, &rebuilt), QOV_OK);
        q->addedScenarios = &added[0];
        for (int32_t i = 0; i < threads; ++i) {
            ThreadCtx* th = q->threads[i];
            ASSERT_EQ(InitCtxNumPriceRows(th), QOV_OK);
            const int32_t first = th->cubeFirstRow[0], n = th->cubeRowCount[0];
            std::vector<double>& b = bases[static_cast<size_t>(i)];
            for (int32_t r = 0; r < n; ++r)
                for (int32_t v = 0; v < V + M; ++v) b.push_back(v < V ? base(first + r, v) : 99999.0);
            basePtrs[static_cast<size_t>(i)] = b.data();
            th->stressBase = &basePtrs[static_cast<size_t>(i)];
            for (int32_t u = 0; u < 2; ++u) {
                std::vector<double>& w = rows[static_cast<size_t>(2 * i + u)];
                for (int32_t r = 0; r < n; ++r)
                    for (int32_t j = 0; j < steps; ++j)
                        for (int32_t v = 0; v < V; ++v) w.push_back(price(first + r, u, j, v));
                rowPtrs[static_cast<size_t>(2 * i + u)] = w.data();
                contexts[u][static_cast<size_t>(i)].priceRows = &rowPtrs[static_cast<size_t>(2 * i + u)];
            }
        }
        const QovStatus st = h.run();
        for (int32_t i = 0; i < threads; ++i) {
            q->threads[i]->stressBase = nullptr;
            EXPECT_EQ(q->threads[i]->cubeBaseValues, nullptr) << "unbound after the pass";
        }
        q->addedScenarios = nullptr;
        for (const auto& e : entries)
            for (void* p : e) EXPECT_EQ(p, nullptr) << "every slot unbound after the pass";
        ASSERT_EQ(st, QOV_OK) << h.cap.taskLines();
        for (int32_t p = 0; p < positions; ++p) {
            const double* v = h.values(p);
            ASSERT_NE(v, nullptr) << p;
            EXPECT_EQ(v[0], base(p, 0)) << "position " << p;
            EXPECT_EQ(v[1], price(p, 0, 0, 1)) << "position " << p << " under UP";
            if (threads == 1) EXPECT_EQ(v[2], price(p, 1, 0, 1)) << "position " << p << " under DOWN";
            else EXPECT_TRUE(v[2] != v[2]) << "position " << p << ": DOWN is not priced";
            EXPECT_EQ(v[3], price(p, 0, 1, 1)) << "position " << p;
        }
    }
}

}  // namespace

