/*
** Portfolio perturbations in stress pricing through the real engine: the
** base perturbations on a copy of each stored row, class-variable
** perturbations that replace the rows once, and a scenario's own
** perturbations on top of the base ones.
*/
#include <gtest/gtest.h>

#include "grid/pricing-setup/ostrelstress_fixture_test.h"

namespace {

using namespace gridtest;
using namespace ostrelstress;

/*
** Base portfolio perturbations in a stress pass: every position is priced
** from a perturbed copy of its stored row, in the base case and in every
** scenario step alike (a relative change applied once, not once per
** scenario), a rule picks only its positions even with price caching on,
** and the stored rows keep their bytes.
*/
TEST(StressPricingRun, BasePortfolioPerturbationsPriceAPerturbedCopyOfEachStoredRow) {
    struct Case {
        const char* name;
        int32_t ruleType;
        const char* rule;
    };
    const Case cases[] = {{"every position", PPERT_RULE_NONE, nullptr}, {"swaps only", PPERT_RULE_INSTTYPE, "SWAP"}};
    /* the methods name their arguments, so the price cache compares what they read */
    qovt::Kernel store(ostrelt::extConfig());
    const qovt::StoreNode env = ostrelt::environmentStore(
        store.h, {ostrelt::instType("BOND", "PRICE_BOND"), ostrelt::instType("SWAP", "PRICE_SWAP")},
        {{"PRICE_BOND",
          std::vector<std::string>(std::begin(ostrelt::kBondMethod), std::end(ostrelt::kBondMethod)),
          {"NOTIONAL"}},
         {"PRICE_SWAP",
          std::vector<std::string>(std::begin(ostrelt::kSwapMethod), std::end(ostrelt::kSwapMethod)),
          {"NOTIONAL", "FIXED"}}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Priced p(2, 12, false, &env);
        ASSERT_TRUE(p.ok) << p.cap.taskLines();
        QovrskPrivate* q = computeOf(&p.cap.c);
        q->priceCaching = 1;
        p.cap.ns.stressBatch = 2;
        const std::vector<Row> stored = p.rows;
        PortPertSet* set = ppertReset(nullptr, 0, p.cap.ns.base.pool, p.cap.ns.taskJnl, p.cap.ns.posVars,
                                      p.cap.ns.posVarCount, q->threadCount, 1);
        ASSERT_NE(set, nullptr);
        const int32_t ruleLength = c.rule != nullptr ? static_cast<int32_t>(std::strlen(c.rule)) : 0;
        ASSERT_EQ(ppertSetBasePerturb(0, nullptr, set, 1, PPERT_KIND_BASE, 0, 1.0, std::nan(""), std::nan(""), nullptr,
                                      PPERT_CHANGE_REL, c.ruleType, ruleLength, c.rule),
                  0);
        ASSERT_EQ(ppertGenerate(set, 0, 0), QOV_OK) << p.cap.taskLines();
        q->portfolioPerturbs = set;
        double upStates[4] = {0.07, 2.0, 0.09, 1.5}, downStates[4] = {0.01, 4.0, -0.02, 5.0};
        int32_t horizons[2] = {1, 2};
        CpnScenario down{};
        down.steps = 2;
        down.states = downStates;
        down.horizons = horizons;
        down.active = 1;
        CpnScenario up = down;
        up.states = upStates;
        up.next = &down;
        auto perturbed = [&](Row r) {
            if (c.rule == nullptr || r.type[0] == 'S') r.notional *= 2;
            return r;
        };
        int32_t wrong = 0;
        for (const bool scenarios : {false, true}) {
            q->addedScenarios = scenarios ? &up : nullptr;
            q->stressPricesDone = 0;
            ASSERT_EQ(RunStressPricing(&p.cap.c, 0), QOV_OK) << p.cap.taskLines();
            p.eachRow([&](const ThreadCtx* t, int32_t r, const Row& row) {
                const Row now = perturbed(row);
                if (!scenarios && t->stressBase[0][r] != priceOf(now, p.base)) ++wrong;
                for (const CpnScenario* sc = scenarios ? &up : nullptr; sc != nullptr; sc = sc->next)
                    for (int32_t k = 0; k < 2; ++k)
                        if (sc->contexts[t->threadIndex].priceRows[0][r * 2 + k] != priceOf(now, sc->states + 2 * k))
                            ++wrong;
            });
        }
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(std::memcmp(stored.data(), p.rows.data(), stored.size() * sizeof(Row)), 0) << "the stored rows";
        q->addedScenarios = nullptr;
        q->portfolioPerturbs = nullptr;
        ppertClean(set);
    }
}

/*
** Base perturbations of a class variable (NOTIONAL doubled) are applied
** once to the stored rows: the cube's position rows are replaced by
** perturbed copies, the base case and every scenario step price the
** changed rows once (not once more per scenario), the by-position levels
** of the class variable come from the changed values, and a second call
** leaves the rows as they are. The fixture's own rows keep their bytes.
*/
TEST(StressPricingRun, ClassVariablePerturbationsReplaceTheRowsOnceAndTheLevelsFollowThem) {
    Priced p(2, 12);
    ASSERT_TRUE(p.ok) << p.cap.taskLines();
    QovrskPrivate* q = computeOf(&p.cap.c);
    const std::vector<Row> stored = p.rows;
    const NameInfo* vars = p.cap.ns.posVars;
    PortPertSet* set =
        ppertReset(nullptr, 0, p.cap.ns.base.pool, p.cap.ns.taskJnl, vars, p.cap.ns.posVarCount, q->threadCount, 1);
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(ppertSetBasePerturb(1, &vars[1], set, 1, PPERT_KIND_BASE, 0, 1.0, std::nan(""), std::nan(""), nullptr,
                                  PPERT_CHANGE_REL, PPERT_RULE_NONE, 0, nullptr),
              0);
    ASSERT_EQ(ppertGenerate(set, 0, 0), QOV_OK) << p.cap.taskLines();
    ASSERT_NE(ppertBasePerturbsCCVar(set), 0);
    q->portfolioPerturbs = set;
    q->ccvars = qovrskccInit(p.cap.k.h, p.cap.ns.base.pool, 1, 0, &vars[1], q, &p.cap.ns.options, 0, nullptr);
    ASSERT_NE(q->ccvars, nullptr);
    q->ccvars->posKeysDone[0] = 1; /* keys made before the perturbations are made again */

    ASSERT_EQ(RunPortPertsForStress(&p.cap.c), QOV_OK) << p.cap.taskLines();
    EXPECT_EQ(q->perturbsApplied, 1);
    RowsContainer* rc = q->cubes[0].positionRows;
    ASSERT_EQ(qovrrcGetNumRows(rc), 12);
    auto rowsNow = [&] {
        std::vector<Row> out;
        RowIter* it = nullptr;
        int32_t end = 1;
        EXPECT_EQ(qovrrcInitRowIter(rc, p.cap.ns.base.pool, -1, &end, &it), QOV_OK);
        while (end == 0) {
            Row r{};
            std::memcpy(&r, qovrriGetData(it), sizeof r);
            out.push_back(r);
            qovrriIncrementRowIter(it, &end);
        }
        qovrrcReleaseRowIter(&it);
        return out;
    };
    const std::vector<Row> first = rowsNow();
    ASSERT_EQ(first.size(), 12u);
    for (size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(first[i].notional, 2 * stored[i].notional) << i;
        EXPECT_EQ(first[i].fixed, stored[i].fixed) << i;
        EXPECT_EQ(std::memcmp(first[i].type, stored[i].type, 5), 0) << i;
    }
    EXPECT_EQ(std::memcmp(stored.data(), p.rows.data(), stored.size() * sizeof(Row)), 0) << "the fixture's rows";

    /* the levels of NOTIONAL by position are the doubled values, each row's own */
    ASSERT_EQ(qovrskccCreateLevelKeys(q, 0, CC_KEYS_BY_POSITION), QOV_OK) << p.cap.taskLines();
    const int32_t* col = q->cubes[0].levelKeys->posCols[0];
    ASSERT_NE(col, nullptr);
    EXPECT_EQ(qovrskccGetNumLevels(q->ccvars, 0), 12);
    for (int32_t r = 0; r < 12; ++r) {
        const uint8_t* v = qovrskccInt2Key(q->ccvars, 0, col[r]);
        ASSERT_NE(v, nullptr) << r;
        double x = 0;
        std::memcpy(&x, v, 8);
        EXPECT_EQ(x, 2 * stored[static_cast<size_t>(r)].notional) << r;
    }

    /* priced from the changed rows, once: the scenario steps do not double again */
    double upStates[4] = {0.07, 2.0, 0.09, 1.5};
    int32_t horizons[2] = {1, 2};
    CpnScenario up{};
    up.steps = 2;
    up.states = upStates;
    up.horizons = horizons;
    up.active = 1;
    int32_t wrong = 0;
    for (const bool scenarios : {false, true}) {
        q->addedScenarios = scenarios ? &up : nullptr;
        q->stressPricesDone = 0;
        ASSERT_EQ(RunStressPricing(&p.cap.c, 0), QOV_OK) << p.cap.taskLines();
        p.eachRow([&](const ThreadCtx* t, int32_t r, const Row& row) {
            Row now = row;
            now.notional *= 2;
            if (!scenarios && t->stressBase[0][r] != priceOf(now, p.base)) ++wrong;
            for (int32_t k = 0; scenarios && k < 2; ++k)
                if (up.contexts[t->threadIndex].priceRows[0][r * 2 + k] != priceOf(now, upStates + 2 * k)) ++wrong;
        });
    }
    EXPECT_EQ(wrong, 0);
    q->addedScenarios = nullptr;

    /* a second call changes nothing */
    ASSERT_EQ(RunPortPertsForStress(&p.cap.c), QOV_OK);
    EXPECT_EQ(q->cubes[0].positionRows, rc);
    const std::vector<Row> second = rowsNow();
    ASSERT_EQ(second.size(), first.size());
    EXPECT_EQ(std::memcmp(second.data(), first.data(), first.size() * sizeof(Row)), 0);
    q->portfolioPerturbs = nullptr;
    ppertClean(set);
}

/*
** A scenario's own perturbations (NOTIONAL + 50 under UP) price only that
** scenario's steps, on top of the base perturbations when there are any
** (NOTIONAL doubled: on a copy, or already in the rows for a class
** variable): DOWN and the base case keep the base rows, nothing piles up
** over positions and scenarios, and the stored rows keep their bytes.
*/
TEST(StressPricingRun, AScenariosOwnPerturbationsPriceOnlyItsStepsOnTopOfTheBaseOnes) {
    struct Case {
        const char* name;
        bool base, classVariable;
    } cases[] = {{"scenario perturbations alone", false, false},
                 {"with base perturbations on a copy", true, false},
                 {"with base perturbations of a class variable in the rows", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Priced p(2, 12);
        ASSERT_TRUE(p.ok) << p.cap.taskLines();
        QovrskPrivate* q = computeOf(&p.cap.c);
        const std::vector<Row> stored = p.rows;
        const NameInfo* vars = p.cap.ns.posVars;
        PortPertSet* set =
            ppertReset(nullptr, 0, p.cap.ns.base.pool, p.cap.ns.taskJnl, vars, p.cap.ns.posVarCount, q->threadCount, 1);
        ASSERT_NE(set, nullptr);
        if (c.base) {
            ASSERT_EQ(ppertSetBasePerturb(c.classVariable ? 1 : 0, c.classVariable ? &vars[1] : nullptr, set, 1,
                                          PPERT_KIND_BASE, 0, 1.0, std::nan(""), std::nan(""), nullptr,
                                          PPERT_CHANGE_REL, PPERT_RULE_NONE, 0, nullptr),
                      0);
        }
        ASSERT_EQ(ppertSetNumScenarios(set, 1), QOV_OK);
        ASSERT_EQ(ppertSetScenario(set, 0, 1, "UP", "V1"), 0);
        ASSERT_EQ(ppertSetScenarioPerturb(set, 0, 0, 1, 0, 0, 50.0, std::nan(""), std::nan(""), nullptr,
                                          PPERT_RULE_NONE, 0, nullptr, PPERT_CHANGE_ADD),
                  0);
        ASSERT_EQ(ppertGenerate(set, 0, 0), QOV_OK) << p.cap.taskLines();
        q->portfolioPerturbs = set;
        if (c.classVariable) {
            q->ccvars = qovrskccInit(p.cap.k.h, p.cap.ns.base.pool, 1, 0, &vars[1], q, &p.cap.ns.options, 0, nullptr);
            ASSERT_EQ(RunPortPertsForStress(&p.cap.c), QOV_OK) << p.cap.taskLines();
        }
        double upStates[4] = {0.07, 2.0, 0.09, 1.5}, downStates[4] = {0.01, 4.0, -0.02, 5.0};
        int32_t horizons[2] = {1, 2};
        CpnScenario up{};
        up.steps = 2;
        up.states = upStates;
        up.horizons = horizons;
        up.active = 1;
        up.perturbations = ppertGetPpertMethPos(set, "UP", "V1");
        ASSERT_NE(up.perturbations, nullptr);
        /* DOWN first: every position's last call is UP's, after which its row is the base row again */
        CpnScenario down = up;
        down.states = downStates;
        down.perturbations = nullptr;
        down.next = &up;
        auto baseRow = [&](Row r) {
            if (c.base) r.notional *= 2;
            return r;
        };
        int32_t wrong = 0;
        for (const bool scenarios : {false, true}) {
            q->addedScenarios = scenarios ? &down : nullptr;
            q->stressPricesDone = 0;
            ASSERT_EQ(RunStressPricing(&p.cap.c, 0), QOV_OK) << p.cap.taskLines();
            /* the working copy of each thread's last position, restored byte for byte after UP's perturbations */
            for (int32_t i = 0; scenarios && i < q->threadCount; ++i) {
                const ThreadCtx* t = q->threads[i];
                const int32_t n = t->cubeRowCount[0];
                if (n <= 0) continue;
                const Row last = baseRow(p.rows[static_cast<size_t>(t->cubeFirstRow[0] + n - 1)]);
                ASSERT_NE(t->posWorkRow, nullptr);
                EXPECT_EQ(std::memcmp(t->posWorkRow, &last, sizeof last), 0) << "thread " << i;
            }
            p.eachRow([&](const ThreadCtx* t, int32_t r, const Row& row) {
                const Row b = baseRow(row);
                Row shocked = b;
                shocked.notional += 50;
                if (!scenarios && t->stressBase[0][r] != priceOf(b, p.base)) ++wrong;
                for (int32_t k = 0; scenarios && k < 2; ++k) {
                    if (up.contexts[t->threadIndex].priceRows[0][r * 2 + k] != priceOf(shocked, upStates + 2 * k))
                        ++wrong;
                    if (down.contexts[t->threadIndex].priceRows[0][r * 2 + k] != priceOf(b, downStates + 2 * k))
                        ++wrong;
                }
            });
        }
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(std::memcmp(stored.data(), p.rows.data(), stored.size() * sizeof(Row)), 0) << "the stored rows";
        q->addedScenarios = nullptr;
        q->portfolioPerturbs = nullptr;
        ppertClean(set);
    }
}

}  // namespace
