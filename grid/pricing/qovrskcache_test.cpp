/*
** The price cache's comparison of two position rows: only the variables
** the method's argument list reads count, characters byte for byte,
** numbers by value with any two missing values alike; a method without an
** argument list is never served from the cache, and tries again; in a
** cash-flow project CURRENCY decides for a method with cash-flow legs.
*/
#include <gtest/gtest.h>

#include <strings.h>

#include <cstring>
#include <vector>

#include "grid/distribution/qovrcpty.h"
#include "grid/node/ostrel.h"
#include "grid/pricing/qovrsk.h"
#include "methods/qovrskrec.h"
#include "methods/qovrskutil.h"
#include "qovrskhash.h"
#include "skmem.h"
#include "testkit.h"

namespace {

/* The method's argument list: NOTIONAL and CODE read, TAG only written; null with none. */
QovRskHash* gArgs = nullptr;
QovRskHash* argHash(void**, const char*) { return gArgs; }

NameInfo var(const char* name, uint8_t kind, int32_t length, int32_t offset) {
    NameInfo v{};
    std::memcpy(v.name, name, std::strlen(name));
    v.kind = kind;
    v.attr[0] = length;
    v.attr[1] = offset;
    return v;
}

/* A row: NOTIONAL, RATE (not an argument), CODE (4 characters), TAG (written only). */
struct Row {
    double notional, rate;
    char code[8];
    double tag;
};

TEST(PriceCache, OnlyTheVariablesTheMethodReadsDecideAndMissingValuesAreAlike) {
    qovt::Kernel k;
    QOVPoolParams pp{};
    QOVPool* pool = k.h->qovPoolCreate(k.h, &pp, L"test", nullptr);
    QovRskHash* args = qovrsk_hashcreateIgnoreCase(pool, qovrsk_hashsize(8), 64, QOV_ENC_UTF8);
    MethodArg in[2] = {}, out{};
    std::memcpy(in[0].name, "notional", 8);
    std::memcpy(in[1].name, "CODE", 4);
    std::memcpy(out.name, "TAG", 3);
    in[0].input = in[1].input = 1;
    out.output = 1;
    ASSERT_EQ(qovrsk_hashinsert2(args, &in[0], in[0].name, nullptr), 0);
    ASSERT_EQ(qovrsk_hashinsert2(args, &in[1], in[1].name, nullptr), 0);
    ASSERT_EQ(qovrsk_hashinsert2(args, &out, out.name, nullptr), 0);
    void* loader[202] = {};
    loader[RSKU_GETPRICEARGHASH] = reinterpret_cast<void*>(&argHash);
    const NameInfo vars[4] = {var("NOTIONAL", 1, 8, 0), var("RATE    ", 1, 8, 8), var("CODE", 0, 4, 16),
                              var("TAG", 1, 8, 24)};
    const double missing = skMissVal('.'), special = skMissVal('S');
    const Row first{100, 0.05, "ABCD", 1};
    struct Case {
        const char* name;
        Row second;
        Row base;
        int32_t same;
    } cases[] = {
        {"differs in a variable the method does not read", {100, 0.07, "ABCD", 2}, first, 1},
        {"differs in a number it reads", {101, 0.05, "ABCD", 1}, first, 0},
        {"differs in a text it reads", {100, 0.05, "ABCE", 1}, first, 0},
        {"missing against 0 in a number it reads", {missing, 0.05, "ABCD", 1}, {0, 0.05, "ABCD", 1}, 0},
        {"two missing values of different kinds", {missing, 0.05, "ABCD", 1}, {special, 0.05, "ABCD", 1}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t flags[4] = {};
        uint8_t firstTime = 1;
        gArgs = args;
        EXPECT_EQ(same_position(flags, &firstTime, 4, vars, loader, 0, reinterpret_cast<const uint8_t*>(&c.second),
                                reinterpret_cast<const uint8_t*>(&c.base), sizeof(Row), nullptr, "PRICE"),
                  c.same);
        EXPECT_EQ(firstTime, 0);
        EXPECT_EQ(std::vector<uint8_t>(flags, flags + 4), (std::vector<uint8_t>{1, 0, 1, 0}));
    }
    /* without an argument list nothing is the same, and the flags are found at the next call */
    gArgs = nullptr;
    uint8_t flags[4] = {};
    uint8_t firstTime = 1;
    EXPECT_EQ(same_position(flags, &firstTime, 4, vars, loader, 0, reinterpret_cast<const uint8_t*>(&first),
                            reinterpret_cast<const uint8_t*>(&first), sizeof(Row), nullptr, "PRICE"),
              0);
    EXPECT_EQ(firstTime, 1);
    qovrsk_hashdelete(args);
    pool->destroy(pool);
}

/* The project and the legs of the pricing method as the loader gives them. */
Project* gProject = nullptr;
const char* gMethodLeg = nullptr;
int32_t projectOf(void**, Project** out) {
    *out = gProject;
    return 0;
}
int32_t methodContains(void**, const char*, const char* leg) {
    return gMethodLeg != nullptr && strcasecmp(gMethodLeg, leg) == 0 ? 1 : 0;
}

/*
** CURRENCY, which the method does not name as an argument, decides the
** prices of a cash-flow project's method with a cash-flow leg (its flows
** are converted by the position's currency): the built-in "maturity" leg
** or one of the project's own legs. In a project of another kind, or for
** a method without those legs, it does not.
*/
TEST(PriceCache, CurrencyDecidesForAMethodWithCashFlowLegsInACashFlowProject) {
    qovt::Kernel k;
    QOVPoolParams pp{};
    QOVPool* pool = k.h->qovPoolCreate(k.h, &pp, L"test", nullptr);
    QovRskHash* args = qovrsk_hashcreateIgnoreCase(pool, qovrsk_hashsize(8), 64, QOV_ENC_UTF8);
    MethodArg in{};
    std::memcpy(in.name, "notional", 8);
    in.input = 1;
    ASSERT_EQ(qovrsk_hashinsert2(args, &in, in.name, nullptr), 0);
    gArgs = args;
    void* loader[202] = {};
    loader[RSKU_GETPRICEARGHASH] = reinterpret_cast<void*>(&argHash);
    loader[RSKU_GETPROJECT] = reinterpret_cast<void*>(&projectOf);
    loader[CFMETHOD_CONTAINS] = reinterpret_cast<void*>(&methodContains);
    const NameInfo vars[2] = {var("NOTIONAL", 1, 8, 0), var("currency", 0, 3, 8)};
    struct CRow {
        double notional;
        char currency[8];
    };
    const CRow usd{100, "USD"}, eur{100, "EUR"};
    ProjectLeg legs[1] = {};
    std::memcpy(legs[0].name, "FUNDING", 7);
    struct Case {
        const char* name;
        int32_t analysisType;
        const char* leg;
        int32_t same;
    } cases[] = {
        {"cash-flow project, maturity leg", 2, "MATURITY", 0},
        {"cash-flow project, a leg of the project", 2, "funding", 0},
        {"cash-flow project, a leg the project does not list", 2, "OTHER", 1},
        {"cash-flow project, no leg", 2, nullptr, 1},
        {"simulation project, maturity leg", 1, "maturity", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Project project{};
        project.analysisType = c.analysisType;
        project.legCount = 1;
        project.legs = legs;
        gProject = &project;
        gMethodLeg = c.leg;
        uint8_t flags[2] = {};
        uint8_t firstTime = 1;
        EXPECT_EQ(same_position(flags, &firstTime, 2, vars, loader, 0, reinterpret_cast<const uint8_t*>(&eur),
                                reinterpret_cast<const uint8_t*>(&usd), sizeof(CRow), nullptr, "PRICE"),
                  c.same);
        EXPECT_EQ(flags[0], 1) << "NOTIONAL is an argument";
    }
    /* without a project nothing changes */
    gProject = nullptr;
    uint8_t flags[2] = {};
    uint8_t firstTime = 1;
    EXPECT_EQ(same_position(flags, &firstTime, 2, vars, loader, 0, reinterpret_cast<const uint8_t*>(&eur),
                            reinterpret_cast<const uint8_t*>(&usd), sizeof(CRow), nullptr, "PRICE"),
              1);
    gMethodLeg = nullptr;
    gArgs = nullptr;
    qovrsk_hashdelete(args);
    pool->destroy(pool);
}

/*
** The thread's decision before pricing a position under the same method:
** the previous position's prices serve when only CPTYID differs, unless
** the counterparties are scored, when their prices may differ; a change
** of method is never served and starts the comparison afresh; after a
** method marked never to be served nothing is served until the pass
** starts again.
*/
TEST(PriceCache, AScoredCounterpartyDecidesAndAChangeOfMethodIsNeverServed) {
    qovt::Kernel k;
    QOVPoolParams pp{};
    QOVPool* pool = k.h->qovPoolCreate(k.h, &pp, L"cache", nullptr);
    QovRskHash* args = qovrsk_hashcreateIgnoreCase(pool, qovrsk_hashsize(8), 64, QOV_ENC_UTF8);
    MethodArg in{};
    std::memcpy(in.name, "notional", 8);
    in.input = 1;
    ASSERT_EQ(qovrsk_hashinsert2(args, &in, in.name, nullptr), 0);
    gArgs = args;
    void* loader[202] = {};
    loader[RSKU_GETPRICEARGHASH] = reinterpret_cast<void*>(&argHash);
    NameInfo vars[2] = {var("NOTIONAL", 1, 8, 0), var("CPTYID", 0, 8, 8)};
    struct Case {
        const char* name;
        bool scored;
        int32_t hit;
    } cases[] = {{"not scored", false, 1}, {"scored", true, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CptyThreadScore score{};
        CptyStore cpty{};
        cpty.scoring = c.scored ? &score : nullptr;
        NodeState ns{};
        ns.posVars = vars;
        ns.posVarCount = 2;
        ns.cpty = &cpty;
        QovrskPrivate q{};
        q.node = &ns;
        q.loader = loader;
        q.priceCaching = 1;
        MethodSpec bond{}, swap{};
        std::memcpy(bond.name, "PRICE_BOND", 10);
        std::memcpy(swap.name, "PRICE_SWAP", 10);
        ThreadCtx t{};
        t.owner = &q;
        t.pool = pool;
        std::memcpy(t.methodName, "PRICE_BOND", 10);
        uint8_t rows[3][16] = {};
        for (int32_t r = 0; r < 3; ++r) {
            const double notional = 100;
            std::memcpy(rows[r], &notional, 8);
            std::memcpy(rows[r] + 8, r == 0 ? "CP1     " : "CP2     ", 8);
        }
        t.positionRowLength = 16;
        auto check = [&](MethodSpec* m, int32_t r) {
            t.method = m;
            t.positionRow = rows[r];
            EXPECT_EQ(CheckPriceCaching(&t), QOV_OK);
            return t.cacheHit;
        };
        EXPECT_EQ(check(&bond, 0), 0) << "the first position is stored";
        EXPECT_EQ(check(&bond, 1), c.hit) << "only CPTYID differs";
        EXPECT_EQ(check(&swap, 2), 0) << "another method";
        EXPECT_EQ(check(&swap, 2), 1) << "the same row again under the new method";
        /* a method that must never be served stops the cache for the thread until the pass starts again */
        MethodSpec fresh{};
        std::memcpy(fresh.name, "PRICE_FRESH", 11);
        fresh.flags = RSK_MFLAG_NOCACHE;
        EXPECT_EQ(check(&fresh, 2), 0);
        EXPECT_EQ(check(&fresh, 2), 0) << "the same row under it";
        EXPECT_EQ(check(&bond, 0), 0);
        EXPECT_EQ(check(&bond, 0), 0) << "nor under the methods after it";
        t.cachedMethod = nullptr;
        EXPECT_EQ(check(&bond, 0), 0) << "a new pass stores again";
        EXPECT_EQ(check(&bond, 0), 1);
    }
    gArgs = nullptr;
    qovrsk_hashdelete(args);
    pool->destroy(pool);
}

}  // namespace
