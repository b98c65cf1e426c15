/*
** The Captain's pricing program on the real loader, runtime and method
** compiler: the layout of the position row, the program built from a
** store with two instrument types, and the run of a position's method on
** every slot, also from two threads at once.
*/
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>

#include "grid/node/scripted_store.h"
#include "grid/pricing-setup/ostrel.h"
#include "methods/qovrskrec.h"
#include "methods/sefraneslots.h"
#include "qovext.h"

namespace {

NameInfo var(const char* name, uint8_t kind, int32_t length, int32_t offset, int32_t flags = 0) {
    NameInfo v{};
    strncpy(v.name, name, 32);
    v.kind = kind;
    v.attr[0] = length;
    v.attr[1] = offset;
    v.attr[3] = flags;
    return v;
}

/* A Captain's node state with the loader, a store imported and an empty program record. */
struct Captain {
    qovt::Kernel k{ostrelt::extConfig()};
    QOVHandle* previous = Exported_QOVHandle;
    NodeState ns{};
    CaptainNode c{};
    PricingProgram p{};
    std::vector<uint8_t> image;
    NameInfo posVars[3] = {var("INSTTYPE", 0, 5, 0), var("NOTIONAL", 1, 8, 8), var("FIXED", 1, 8, 16)};
    NameInfo marketVars[2] = {var("RATE", 1, 8, 0), var("SPOT", 1, 8, 8)};
    NameInfo outVars[1] = {var("_VALUE_", 1, 8, 0, 0x8000003)};
    char types[2][33] = {"BOND", "SWAP"};

    explicit Captain(int32_t threads) {
        Exported_QOVHandle = k.h;
        QOVPoolParams pp{};
        ns.base.pool = k.h->qovPoolCreate(k.h, &pp, L"CaptainPool", nullptr);
        QOVJournalParams jp{};
        k.h->qovJnlCreate(k.h, &jp, L"CaptainTaskJnl", &ns.taskJnl);
        k.h->qovJnlCreate(k.h, &jp, L"CaptainTaskCmpJnl", &c.compilerJnl);
        ns.options.runType = OSTREL_TASK_PRICE;
        ns.options.threadsPerNode = threads;
        ns.options.marketRowWidth = 2;
        ns.options.userStates = 1;
        ns.options.maxHorizon = 360;
        c.node = &ns;
        c.isActive = 1;
        p.slots = threads;
        p.posVars = posVars;
        p.posCount = 3;
        p.marketVars = marketVars;
        p.marketCount = 2;
        p.outVars = outVars;
        p.outCount = 1;
        p.typeNames = types[0];
        p.typeCount = 2;
        static MethodSpec* used[2];
        p.used = used;
        ns.program = &p;
    }
    /* Import the pricing store and build, generate and link the program: the first failing status. */
    QovStatus build() {
        if (GenLoadQovrskUtil(&ns) != QOV_OK) return QOV_S_FAILED;
        image = qovt::storeImage(k.h, ostrelt::pricingStore(k.h));
        QovStatus st = rsku_importMetadataFromMemory(&c, reinterpret_cast<const char*>(image.data()),
                                                     static_cast<int32_t>(image.size()), 0);
        if (st == QOV_OK && setupCMP(&c, &p) != 0) st = QOV_S_FAILED;
        if (st == QOV_OK) st = SetupPositionStrings(&ns, &p);
        if (st == QOV_OK) st = PricingInstrumentTypes(&c, &p);
        const PricingBuildParams b{0, p.rowLength, 0, 0, 1};
        if (st == QOV_OK) st = BuildPricingProgram(&c, &p, &b);
        if (st == QOV_OK) st = LinkPricingProgram(&c, &p, 0);
        return st;
    }
    std::string taskLines() {
        std::string out;
        for (int64_t i = 0; i < ns.taskJnl->lineCount(ns.taskJnl); ++i) {
            int32_t level = 0;
            const QOVChar* t = nullptr;
            int64_t len = 0;
            ns.taskJnl->lineAt(ns.taskJnl, i, &level, &t, &len);
            for (int64_t j = 0; j < len; ++j) out += static_cast<char>(t[j]);
            out += "\n";
        }
        return out;
    }
    ~Captain() {
        Exported_QOVHandle = k.h;
        PricingProgramDestroy(&ns);
        if (ns.methodInstance != nullptr) {
            auto* rec = reinterpret_cast<SefraneExtRec*>(ns.methodExtension);
            rec->DestroyInstance(ns.methodExtension, ns.methodInstance);
        }
        if (ns.methodExtension != nullptr) k.h->qovExtensionRelease(k.h, ns.methodExtension);
        if (ns.compiler != nullptr) k.h->qovExtensionRelease(k.h, ns.compiler);
        if (c.compilerJnl != nullptr) c.compilerJnl->destroy(c.compilerJnl);
        if (ns.taskJnl != nullptr) ns.taskJnl->destroy(ns.taskJnl);
        ns.base.pool->destroy(ns.base.pool);
        Exported_QOVHandle = previous;
    }
};

/* A position row of the layout above: type (5 bytes, blank-padded), notional, fixed. */
struct Row {
    char type[8];
    double notional;
    double fixed;
};
static_assert(sizeof(Row) == 24);

Row row(const char* type, double notional, double fixed) {
    Row r{};
    memset(r.type, ' ', sizeof r.type);
    memcpy(r.type, type, strlen(type));
    r.notional = notional;
    r.fixed = fixed;
    return r;
}

/* The price of row r in state (rate, spot) on slot s through the method-run functions. */
double price(Captain& cap, int32_t s, const Row& r, double rate, double spot, QovStatus* st) {
    *st = ostrelBindPosition(&cap.ns, s, reinterpret_cast<const uint8_t*>(&r), sizeof r);
    MethodSpec* m = *st == QOV_OK ? ostrelPositionMethod(&cap.ns, s, nullptr, nullptr, nullptr) : nullptr;
    if (*st == QOV_OK && m == nullptr) *st = QOV_S_FAILED;
    if (*st == QOV_OK) *st = ostrelInitPosition(&cap.ns, s, m);
    double state[2] = {rate, spot};
    double values[1] = {0};
    MethodRunArgs a{};
    a.state = state;
    a.values = values;
    a.stateInit = 1;
    a.time = 1;
    a.horizonCount = 1;
    a.stateNumber = -1;
    if (*st == QOV_OK) *st = ostrelRunPositionMethod(&cap.ns, s, m, DVX_BLOCK_MAIN, &a);
    return ostrelValueOf(&cap.ns, s);
}

TEST(PricingLayout, CharacterVariablesAreRoundedToEightAndArraysKeepTheirCountSlot) {
    struct Case {
        std::vector<NameInfo> vars;
        int32_t length;
        std::vector<std::pair<int32_t, int32_t>> chars;   /* (offset, length) */
    } cases[] = {
        {{var("A", 1, 8, 0), var("C", 0, 5, 8), var("B", 1, 8, 16)}, 24, {{8, 5}}},
        {{var("C3", 0, 3, 0), var("C9", 0, 9, 8)}, 24, {{0, 3}, {8, 9}}},
        {{var("ARR", 2, 32, 0), var("X", 1, 8, 32)}, 40, {}},
    };
    for (const Case& k : cases) {
        Captain cap(1);
        cap.p.posVars = const_cast<NameInfo*>(k.vars.data());
        cap.p.posCount = static_cast<int32_t>(k.vars.size());
        ASSERT_EQ(SetupPositionStrings(&cap.ns, &cap.p), QOV_OK);
        EXPECT_EQ(cap.p.rowLength, k.length);
        ASSERT_EQ(cap.p.charCount, static_cast<int32_t>(k.chars.size()));
        for (size_t i = 0; i < k.chars.size(); ++i) {
            EXPECT_EQ(cap.p.charOffsets[i], k.chars[i].first);
            EXPECT_EQ(cap.p.charLengths[i], k.chars[i].second);
        }
    }
}

TEST(PricingProgramBuild, TwoInstrumentTypesPriceByTheirMethodsOnEverySlot) {
    Captain cap(2);
    ASSERT_EQ(cap.build(), QOV_OK) << cap.taskLines();
    ASSERT_EQ(cap.p.usedCount, 2) << "each type's method once";
    EXPECT_EQ(cap.p.rowLength, 24);
    for (int32_t s = 0; s < 2; ++s) {
        QovStatus st = QOV_OK;
        EXPECT_DOUBLE_EQ(price(cap, s, row("BOND", 100, 0), 0.05, 2.0, &st), ostrelt::bondPrice(100, 0.05, 2.0)) << s;
        EXPECT_EQ(st, QOV_OK);
        EXPECT_DOUBLE_EQ(price(cap, s, row("SWAP", 200, 3), 0.1, 4.0, &st), ostrelt::swapPrice(200, 3, 0.1, 4.0)) << s;
        EXPECT_EQ(st, QOV_OK);
    }
    /* a type the store does not know has no method */
    const Row other = row("CAP", 1, 1);
    ASSERT_EQ(ostrelBindPosition(&cap.ns, 0, reinterpret_cast<const uint8_t*>(&other), sizeof other), QOV_OK);
    EXPECT_EQ(ostrelPositionMethod(&cap.ns, 0, nullptr, nullptr, nullptr), nullptr);
    /* refusals of the run functions */
    const Row bond = row("BOND", 1, 1);
    EXPECT_EQ(ostrelBindPosition(&cap.ns, 2, reinterpret_cast<const uint8_t*>(&bond), sizeof bond), QOV_S_BADARG);
    EXPECT_EQ(ostrelBindPosition(&cap.ns, 0, reinterpret_cast<const uint8_t*>(&bond), 16), QOV_S_BADARG);
    MethodRunArgs a{};
    EXPECT_EQ(ostrelRunPositionMethod(&cap.ns, 0, nullptr, DVX_BLOCK_MAIN, &a), QOV_S_BADARG);
}

TEST(PricingProgramBuild, TwoThreadsPriceOnTheirOwnSlotsAtOnce) {
    Captain cap(2);
    ASSERT_EQ(cap.build(), QOV_OK) << cap.taskLines();
    int32_t wrong[2] = {0, 0};
    auto work = [&cap, &wrong](int32_t s) {
        for (int32_t i = 0; i < 2000; ++i) {
            QovStatus st = QOV_OK;
            const double n = 10.0 * (i + 1) + s;
            const bool bond = (i + s) % 2 == 0;
            const double want = bond ? ostrelt::bondPrice(n, 0.01 * s, i) : ostrelt::swapPrice(n, 2, 0.01 * s, i);
            const double got = price(cap, s, bond ? row("BOND", n, 0) : row("SWAP", n, 2), 0.01 * s, i, &st);
            if (st != QOV_OK || got != want) ++wrong[s];
        }
    };
    std::thread a(work, 0), b(work, 1);
    a.join();
    b.join();
    EXPECT_EQ(wrong[0], 0);
    EXPECT_EQ(wrong[1], 0);
}

TEST(PricingProgramBuild, ATypeWithoutAMethodRecordIsWarnedAndAnInactiveCaptainBuildsNothing) {
    {
        Captain cap(1);
        strcpy(cap.types[1], "NOSUCH");
        ASSERT_EQ(cap.build(), QOV_OK) << cap.taskLines();
        EXPECT_EQ(cap.p.usedCount, 1);
        EXPECT_NE(cap.taskLines().find("Unable to find pricing method for instrument type NOSUCH."), std::string::npos)
            << cap.taskLines();
    }
    {
        Captain cap(1);
        cap.c.isActive = 0;
        ASSERT_EQ(GenLoadQovrskUtil(&cap.ns), QOV_OK);
        ASSERT_EQ(setupCMP(&cap.c, &cap.p), 0);
        const PricingBuildParams b{0, 24, 0, 0, 1};
        EXPECT_EQ(BuildPricingProgram(&cap.c, &cap.p, &b), QOV_OK);
        EXPECT_EQ(cap.p.pdv[PDV_POSITION], nullptr) << "nothing is defined";
    }
}

}  // namespace
