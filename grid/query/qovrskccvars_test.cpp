/*
** Class-variable levels: numbering by first appearance, look-ups both
** ways, +0.0 and -0.0 as one level with one stored value, packed value
** keys (left-out variables, texts rounded up to 8, keys too short), merged
** counts, levels from priced rows, the CC_REZU block of the levels,
** variables no table can hold, and allocation failures.
*/
#include "grid/query/qovrskccvars.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "grid/cube/cbfcube_test.h"
#include "grid/distribution/qovrlevkey.h"
#include "grid/distribution/qovrschema.h"
#include "grid/pricing/qovrsk_fixture_test.h"
#include "grid/pricing/qovrskposread.h"
#include "grid/query/qovrskq.h"
#include "boundhandle.h"
#include "qov/hostapi.h"
#include "skmem.h"
#include "testkit.h"

namespace {

NameInfo var(const char* name, int32_t numeric, int32_t length, int32_t offset) {
    NameInfo n{};
    memset(n.name, ' ', 32);
    memcpy(n.name, name, strlen(name));
    n.kind = static_cast<uint8_t>(numeric);
    n.attr[0] = length;
    n.attr[1] = offset;
    return n;
}

/* A kernel with a pool and a journal of its own, given up in that order. */
struct Journalled {
    qovt::Kernel k;
    QOVPool* pool = nullptr;
    QOVJournal* jnl = nullptr;
    Journalled() {
        QOVPoolParams pp{};
        pool = k.h->qovPoolCreate(k.h, &pp, L"test", nullptr);
        QOVJournalParams jp{};
        if (k.h->qovJnlCreate(k.h, &jp, L"test", &jnl) != QOV_OK) jnl = nullptr;
    }
    ~Journalled() {
        if (jnl != nullptr) jnl->destroy(jnl);
        if (pool != nullptr) pool->destroy(pool);
    }
};

/*
** A priced row refused as damaged, its journal's first line holding
** expected, or (expected null) taken without a line, its first level 0
** (read after the call).
*/
void expectRefusedOrTaken(QovStatus st, QOVJournal* jnl, const wchar_t* expected, const int32_t* firstLevel) {
    const std::wstring line = qovrsktest::journalLine(jnl, 0);
    if (expected != nullptr) {
        EXPECT_EQ(st, QOV_S_BADARG);
        EXPECT_NE(line.find(expected), std::wstring::npos) << std::string(line.begin(), line.end());
        EXPECT_NE(line.find(L"the cube is damaged"), std::wstring::npos);
    } else {
        EXPECT_EQ(st, QOV_OK);
        EXPECT_TRUE(line.empty()) << std::string(line.begin(), line.end());
        EXPECT_EQ(*firstLevel, 0);
    }
}

/* A state on a kernel over the given variables (the first positionK are position class variables). */
struct Levels {
    qovt::Kernel k;
    QOVPool* pool = nullptr;
    OSTREL_OPTIONS o{};
    std::vector<NameInfo> vars;
    CCVarLevels* s = nullptr;
    Levels(std::vector<NameInfo> v, int32_t positionK, int32_t runType = OSTREL_TASK_QUERY) : vars(std::move(v)) {
        QOVPoolParams pp{};
        pool = k.h->qovPoolCreate(k.h, &pp, L"test", nullptr);
        o.runType = runType;
        s = qovrskccInit(k.h, pool, positionK, static_cast<int32_t>(vars.size()) - positionK, vars.data(), nullptr, &o, 0,
                         nullptr);
    }
    ~Levels() {
        qovrskccClean(s);
        pool->destroy(pool);
    }
    int32_t add(int32_t v, double x) { return qovrskccMerge(s, v, &x, 0, 0); }
};

uint64_t bitsOf(const uint8_t* p) {
    uint64_t b = 0;
    if (p != nullptr) memcpy(&b, p, 8);
    return b;
}

TEST(ClassVarLevels, LevelsFollowFirstAppearanceAndLookUpBothWays) {
    Levels l({var("RATING", 1, 8, 0), var("instid", 0, 5, 8)}, 2);
    ASSERT_NE(l.s, nullptr);
    EXPECT_EQ(qovrskccGetInstIdIdx(l.s), 1) << "found ignoring case and trailing blanks";
    std::vector<int32_t> levels;
    for (double x : {7.0, 3.0, 7.0, 5.0}) levels.push_back(l.add(0, x));
    EXPECT_EQ(levels, (std::vector<int32_t>{0, 1, 0, 2}));
    EXPECT_EQ(qovrskccGetNumLevels(l.s, 0), 3);
    const double three = 3, nine = 9;
    EXPECT_EQ(qovrskccKey2Int(l.s, 0, &three), 1);
    EXPECT_EQ(qovrskccKey2Int(l.s, 0, &nine), CC_LEVEL_UNKNOWN);
    EXPECT_EQ(qovrskccKey2Int(l.s, 1, "ABCDE"), CC_LEVEL_UNKNOWN) << "a variable without a tree";
    EXPECT_EQ(qovrskccInt2Key(l.s, 0, 0), nullptr) << "no level index before the levels are done";
    ASSERT_EQ(qovrskccDoneNormalize(l.s), QOV_OK);
    double got = 0;
    memcpy(&got, qovrskccInt2Key(l.s, 0, 2), 8);
    EXPECT_EQ(got, 5.0);
    EXPECT_EQ(qovrskccInt2Key(l.s, 0, 3), nullptr);
    EXPECT_EQ(qovrskccInt2Key(l.s, 0, -1), nullptr);
    EXPECT_EQ(qovrskccInt2Key(l.s, 0, CC_LEVEL_ALL), nullptr) << "no all-levels value in a query run";
    l.add(0, 11.0);
    EXPECT_EQ(qovrskccInt2Key(l.s, 0, 0), nullptr) << "a new level drops the index";
    ASSERT_EQ(qovrskccMergeEnd(l.s), QOV_OK);
    memcpy(&got, qovrskccInt2Key(l.s, 0, 3), 8);
    EXPECT_EQ(got, 11.0);

    Levels price({var("RATING", 1, 8, 0), var("CCY", 0, 3, 8)}, 2, OSTREL_TASK_PRICE);
    ASSERT_NE(price.s, nullptr);
    EXPECT_EQ(price.s->treesAtStart, 1);
    const uint8_t* all = qovrskccInt2Key(price.s, 0, CC_LEVEL_ALL);
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(price.s->allLevelsBytes, 3) << "the buffer of the last position class variable";
    EXPECT_EQ(std::string(price.s->blanks, 3), "_#_");
    EXPECT_EQ(price.s->blankLength, 256);
}

TEST(ClassVarLevels, PlusAndMinusZeroAreOneLevelStoredAsPlusZeroInEitherOrder) {
    const double orders[2][2] = {{0.0, -0.0}, {-0.0, 0.0}};
    uint64_t stored[2] = {1, 1};
    for (int32_t i = 0; i < 2; ++i) {
        Levels l({var("X", 1, 8, 0)}, 1);
        ASSERT_NE(l.s, nullptr);
        EXPECT_EQ(l.add(0, orders[i][0]), 0);
        EXPECT_EQ(l.add(0, orders[i][1]), 0);
        EXPECT_EQ(qovrskccGetNumLevels(l.s, 0), 1);
        const double minus = -0.0;
        EXPECT_EQ(qovrskccKey2Int(l.s, 0, &minus), 0);
        ASSERT_EQ(qovrskccDoneNormalize(l.s), QOV_OK);
        stored[i] = bitsOf(qovrskccInt2Key(l.s, 0, 0));
    }
    EXPECT_EQ(stored[0], 0u);
    EXPECT_EQ(stored[1], 0u) << "the packed value of the level does not depend on which came first";

    Levels l({var("X", 1, 8, 0)}, 1);
    const uint64_t missingA = 0xFFFFFE0000000000ull, missingB = 0xFFFFFD0000000000ull;
    double a, b;
    memcpy(&a, &missingA, 8);
    memcpy(&b, &missingB, 8);
    EXPECT_EQ(l.add(0, a), 0);
    EXPECT_EQ(l.add(0, b), 1) << "two missing patterns are two values";
    ASSERT_EQ(qovrskccDoneNormalize(l.s), QOV_OK);
    EXPECT_EQ(bitsOf(qovrskccInt2Key(l.s, 0, 1)), missingB) << "kept bit for bit";
}

TEST(ClassVarLevels, PackedValueKeysSkipLeftOutVariablesAndRoundTextsUpToEight) {
    Levels l({var("A", 1, 8, 0), var("NAME", 0, 13, 8), var("B", 1, 8, 24)}, 3);
    ASSERT_NE(l.s, nullptr);
    std::vector<uint8_t> packed(24, 0);
    const double a = 4.5;
    memcpy(packed.data(), &a, 8);
    memcpy(packed.data() + 8, "thirteen-char", 13);
    int32_t key[3] = {9, 9, CC_LEVEL_NOT_IN_KEY};
    ASSERT_EQ(qovrskccNormalizeLevelKeys(l.s, key, packed.data(), 24), QOV_OK);
    EXPECT_EQ(key[0], 0);
    EXPECT_EQ(key[1], 0);
    EXPECT_EQ(key[2], CC_LEVEL_NOT_IN_KEY) << "left out, no value consumed";
    EXPECT_EQ(qovrskccGetNumLevels(l.s, 2), 0);
    EXPECT_EQ(l.s->v[1].width, 13);
    int32_t again[3] = {CC_LEVEL_NOT_IN_KEY, 0, 0};
    std::vector<uint8_t> second(24, 0);
    memcpy(second.data(), "other-name-13", 13);
    memcpy(second.data() + 16, &a, 8);
    ASSERT_EQ(qovrskccNormalizeLevelKeys(l.s, again, second.data(), 24), QOV_OK);
    EXPECT_EQ(again[1], 1) << "the text took 16 bytes";
    EXPECT_EQ(again[2], 0);
    int32_t shortKey[3] = {0, 0, 0};
    EXPECT_EQ(qovrskccNormalizeLevelKeys(l.s, shortKey, packed.data(), 24), 0x803FC009u) << "32 bytes needed";
}

TEST(ClassVarLevels, MergedCountsAndLevelsFromPricedRows) {
    Levels l({var("CCY", 0, 3, 0), var("V", 1, 8, 8)}, 2);
    ASSERT_NE(l.s, nullptr);
    EXPECT_EQ(qovrskccMerge(l.s, 0, "USD", 2, 5), 0);
    EXPECT_EQ(qovrskccMerge(l.s, 0, "EUR", 1, 1), 1);
    EXPECT_EQ(qovrskccMerge(l.s, 0, "USD", 1, 2), 0);
    EXPECT_EQ(l.s->v[0].first->selected, 3);
    EXPECT_EQ(l.s->v[0].first->rows, 7);

    uint8_t rows[2][16] = {};
    memcpy(rows[0], "GBP", 3);
    memcpy(rows[1], "USD", 3);
    const double v0 = 1.25, v1 = 1.25;
    memcpy(rows[0] + 8, &v0, 8);
    memcpy(rows[1] + 8, &v1, 8);
    int32_t scratch[2] = {-1, -1};
    LevKey keys{};
    LevKeyIterInit(&keys, 2, 2, scratch, nullptr, 0);
    ASSERT_EQ(qovrskccLevelPrice(l.s, rows[0], 16, &keys), QOV_OK);
    EXPECT_EQ(scratch[0], 2);
    EXPECT_EQ(scratch[1], 0);
    ASSERT_EQ(qovrskccLevelPrice(l.s, rows[1], 16, &keys), QOV_OK);
    EXPECT_EQ(scratch[0], 0);
    EXPECT_EQ(scratch[1], 0);
    ASSERT_EQ(qovrskccDonePricing(l.s), QOV_OK);
    EXPECT_EQ(l.s->levelsDone[0] + l.s->levelsDone[1], 2);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(qovrskccInt2Key(l.s, 0, 2)), 3), "GBP");
    qovrskccMarkLevelKeysPPert(l.s, -1);
    EXPECT_EQ(l.s->flags[0] & 0x40, 0x40);
    EXPECT_EQ(l.s->flags[1] & 0x40, 0x40);
}

TEST(ClassVarLevels, CcRezuBlockOfTwoNumericVariablesWithThreeAndOneLevels) {
    Levels l({var("A", 1, 8, 0), var("B", 1, 8, 8), var("SCHEMA", 1, 8, 16)}, 2);
    ASSERT_NE(l.s, nullptr);
    for (double x : {1.0, 2.0, 3.0}) l.add(0, x);
    l.add(1, -0.0);
    l.add(2, 42.0);
    const ClassVarMap* map = nullptr;
    ASSERT_EQ(qovrskccMapOf(l.s, &map), QOV_OK);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->K, 2) << "schema class variables are not written";
    cbftest::CubeCtxOn w(l.k.h, 1, 1);
    cbftest::MemFile f;
    ASSERT_EQ(qovrcbfInitSliceWrite(w.c, CBF_SLICE_LEVELS, f.file()), QOV_OK);
    ASSERT_EQ(qovrcbfSetLevKeyDetails(w.c, 0, 0, 0), QOV_OK);
    ASSERT_EQ(qovrcbfSetCcRezuDetails(w.c, map), QOV_OK);
    ASSERT_EQ(qovrcbfWriteCubeFile(w.c, CBF_SLICE_LEVELS), QOV_OK);
    EXPECT_EQ(qovrcbfGetDBlkSize(w.c, DBLK_CC_REZU), 56u);
    EXPECT_EQ(f.hex().substr(16), cbftest::hexOf("0000000000004840"                 /* 48.0 */
                                                 "03000000 03000000"
                                                 "000000000000f03f 0000000000000040 0000000000000840"
                                                 "01000000 01000000 0000000000000000"));
    ASSERT_EQ(qovrskccMapOf(l.s, &map), QOV_OK) << "made again";
    EXPECT_EQ(map->vars[0].count, 3);
}

/*
** Variables no table can hold, as a damaged cube would describe them, make
** no levels: the state is refused and the journal names the variable, the
** field and its value. A text of the longest width is still taken.
*/
/*
** A priced row shorter than a class variable's offset and width (a damaged
** offset the table's bounds still take) is refused naming the variable, its
** place and the row's length, never read past; a row that holds it is taken.
*/
TEST(ClassVarLevels, AVariablePastThePricedRowIsRefusedNamingItsPlace) {
    const struct Case {
        NameInfo second;
        int64_t rowLength;
        const wchar_t* line; /* null: the row is taken */
    } cases[] = {
        {var("V", 1, 8, 8), 16, nullptr},
        {var("V", 1, 8, 8), 15, L"Class variable 2 (V"},
        {var("T", 0, 32, 8388608), 136, L"its 32 bytes at offset 8388608 pass the position row of 136 bytes"},
        {var("T", 0, 32, 120), 136, L"its 32 bytes at offset 120"},
        {var("T", 0, 32, 104), 136, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rowLength);
        Journalled t;
        ASSERT_NE(t.jnl, nullptr);
        qovt::Kernel& k = t.k;
        QOVPool* pool = t.pool;
        QOVJournal* jnl = t.jnl;
        const NameInfo vars[2] = {var("CCY", 0, 3, 0), c.second};
        OSTREL_OPTIONS o{};
        o.runType = OSTREL_TASK_QUERY;
        CCVarLevels* s = qovrskccInit(k.h, pool, 2, 0, vars, nullptr, &o, 0, jnl);
        ASSERT_NE(s, nullptr);
        std::vector<uint8_t> row(static_cast<size_t>(c.rowLength), 0);
        memcpy(row.data(), "GBP", 3);
        int32_t scratch[2] = {-1, -1};
        LevKey keys{};
        LevKeyIterInit(&keys, 2, 1, scratch, nullptr, 0);
        expectRefusedOrTaken(qovrskccLevelPrice(s, row.data(), c.rowLength, &keys), jnl, c.line, &scratch[0]);
        qovrskccClean(s);
    }
}

/*
** A row whose class variables share bytes (a damaged offset still inside
** the row) is refused naming two of them and the first shared byte, row
** after row; variables that only touch are taken, schema variables are not
** placed in the position row.
*/
TEST(ClassVarLevels, VariablesSharingBytesOfTheRowAreRefusedNamingBoth) {
    const struct Case {
        std::vector<NameInfo> vars;
        int32_t positionK;
        const wchar_t* line; /* null: the variables are taken */
    } cases[] = {
        {{var("TYPE", 0, 32, 32), var("ID", 0, 32, 0), var("CCY", 0, 3, 63)},
         3,
         L"Class variables 1 (TYPE" /* the damaged currency's offset reaches into the type's last byte */},
        {{var("TYPE", 0, 32, 32), var("ID", 0, 32, 0), var("CCY", 0, 3, 64)}, 3, nullptr},
        {{var("X", 1, 8, 0), var("T", 0, 4, 7)}, 2, L"share byte 7 of the position row"},
        {{var("A", 0, 3, 8), var("B", 0, 3, 8)}, 2, L"Class variables 1 (A"},
        {{var("X", 1, 8, 0), var("T", 0, 4, 8)}, 2, nullptr},
        {{var("X", 1, 8, 0), var("S", 1, 8, 0)}, 1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vars.back().attr[1]);
        Journalled t;
        ASSERT_NE(t.jnl, nullptr);
        qovt::Kernel& k = t.k;
        QOVPool* pool = t.pool;
        QOVJournal* jnl = t.jnl;
        OSTREL_OPTIONS o{};
        o.runType = OSTREL_TASK_QUERY;
        const auto K = static_cast<int32_t>(c.vars.size());
        CCVarLevels* s = qovrskccInit(k.h, pool, c.positionK, K - c.positionK, c.vars.data(), nullptr, &o, 0, jnl);
        ASSERT_NE(s, nullptr);
        std::vector<uint8_t> row(136, 0);
        int32_t scratch[3] = {-1, -1, -1};
        LevKey keys{};
        LevKeyIterInit(&keys, c.positionK, 1, scratch, nullptr, 0);
        for (int pass = 0; pass < 2; ++pass) { /* the second row is refused as the first */
            expectRefusedOrTaken(qovrskccLevelPrice(s, row.data(), 136, &keys), jnl, c.line, &scratch[0]);
        }
        qovrskccClean(s);
    }
}

TEST(ClassVarLevels, AVariableNoTableCanHoldIsRefusedNamingItsField) {
    const struct Case {
        NameInfo bad;
        const wchar_t* line; /* null: the variable is taken */
    } cases[] = {
        {var("K", 9, 8, 8), L"Class variable 2 (K"},
        {var("W", 0, 32768, 8), L"its width is 32768"},
        {var("O", 0, 4, -8), L"its offset is -8"},
        {var("L", 0, 32767, 8), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bad.name[0]);
        Journalled t;
        ASSERT_NE(t.jnl, nullptr);
        qovt::Kernel& k = t.k;
        QOVPool* pool = t.pool;
        QOVJournal* jnl = t.jnl;
        const NameInfo vars[2] = {var("A", 1, 8, 0), c.bad};
        OSTREL_OPTIONS o{};
        CCVarLevels* s = qovrskccInit(k.h, pool, 2, 0, vars, nullptr, &o, 0, jnl);
        EXPECT_EQ(s == nullptr, c.line != nullptr);
        const std::wstring line = qovrsktest::journalLine(jnl, 0);
        if (c.line != nullptr) {
            EXPECT_NE(line.find(c.line), std::wstring::npos) << std::string(line.begin(), line.end());
            EXPECT_NE(line.find(L"the cube is damaged"), std::wstring::npos);
        } else {
            EXPECT_TRUE(line.empty());
        }
        if (s != nullptr) qovrskccClean(s);
    }
}

TEST(ClassVarLevels, EveryAllocationFailureGivesNullOrAStatusAndLeavesNoPool) {
    for (int64_t n = 1; n < 30; ++n) {
        qovt::Kernel k;
        QOVPoolParams pp{};
        QOVPool* pool = k.h->qovPoolCreate(k.h, &pp, L"test", nullptr);
        const NameInfo vars[2] = {var("A", 1, 8, 0), var("C", 0, 20, 8)};
        OSTREL_OPTIONS o{};
        const int64_t pools = qovh_pool_count(k.h);
        qovh_pool_fail_named(k.h, L"qovrskccvars", n);
        CCVarLevels* s = qovrskccInit(k.h, pool, 2, 0, vars, nullptr, &o, 0, nullptr);
        bool failed = s == nullptr;
        for (int32_t i = 0; s != nullptr && i < 25 && !failed; ++i) {
            const double x = i;
            failed = qovrskccMerge(s, 0, &x, 0, 0) < 0 || qovrskccMerge(s, 1, "a text of twenty....", 0, 0) != 0;
        }
        if (!failed) failed = qovrskccDoneNormalize(s) != QOV_OK;
        const ClassVarMap* map = nullptr;
        if (!failed) failed = qovrskccMapOf(s, &map) != QOV_OK;
        qovh_pool_fail_named(k.h, L"qovrskccvars", 0);
        if (s != nullptr) {
            EXPECT_LE(qovrskccGetNumLevels(s, 0), 25);
            qovrskccClean(s);
        }
        EXPECT_EQ(qovh_pool_count(k.h), pools) << n;
        pool->destroy(pool);
        if (!failed) break;
    }
}

}  // namespace

namespace {

/*
** The level-key work's memory is read after it grows: each reading is
** kept as the last, and only a higher one becomes the peak with its step.
*/
TEST(CCVarLevels, ThePeakMemoryCheckKeepsTheHighestReadingWithItsStep) {
    Journalled t;
    const NameInfo vars[1] = {var("CCY", 0, 3, 0)};
    OSTREL_OPTIONS o{};
    o.runType = OSTREL_TASK_QUERY;
    CCVarLevels* s = qovrskccInit(t.k.h, t.pool, 1, 0, vars, nullptr, &o, 0, t.jnl);
    ASSERT_NE(s, nullptr);
    uint64_t peak = 0, last = 0;
    int32_t tag = -1;
    qovrskccPeakMemoryCheck(s, &o, &peak, &tag, &last, 7);
    const uint64_t first = last;
    EXPECT_EQ(first, s->pool->size(s->pool));
    EXPECT_EQ(peak, first);
    EXPECT_EQ(tag, 7);
    for (const char* c : {"USD", "EUR", "GBP", "CHF", "JPY"}) qovrskccMerge(s, 0, c, 0, 0);
    qovrskccDoneNormalize(s);
    qovrskccPeakMemoryCheck(s, &o, &peak, &tag, &last, 9);
    EXPECT_GT(last, first) << "the levels took memory";
    EXPECT_EQ(peak, last);
    EXPECT_EQ(tag, 9);
    peak = last + 1;
    qovrskccPeakMemoryCheck(s, &o, &peak, &tag, &last, 11);
    EXPECT_EQ(peak, last + 1) << "a lower reading leaves the peak";
    EXPECT_EQ(tag, 9);
    qovrskccPeakMemoryCheck(nullptr, &o, &peak, &tag, &last, 12);
    EXPECT_EQ(tag, 9) << "no level-key state: nothing";
    qovrskccClean(s);
}

/*
** A Captain's levels of two position class variables, ISSUER (6
** characters) and CCY, and two schema class variables derived from
** ISSUER: SECTOR (4 characters, its schema keyed by an 8-character
** ISSUER column) and RATING (a number). The schema maps ACME to TECH and
** 2.0, BOLT to UTIL and 3.5; ZETA is not in it. ISSUER's levels are
** ACME 0, ZETA 1, BOLT 2; CCY's EUR 0.
*/
struct SchemaLevels {
    qovt::Kernel k;
    qovt::BoundHandle bound{k.h};
    QOVPool* pool = nullptr;
    OSTREL_OPTIONS o{};
    NodeState ns{};
    QovrskPrivate q{};
    SchemaRecord rec{};
    SchemaRecord* defining[1] = {&rec};
    SchemaForeignKey keys[2]{};
    NameInfo vars[4] = {var("ISSUER", 0, 6, 0), var("CCY", 0, 3, 8), var("SECTOR", 0, 4, 16), var("RATING", 1, 8, 24)};
    const double ratings[2] = {2.0, 3.5}; /* the schema's rows: the value trees point into them */
    CCVarLevels* s = nullptr;
    bool ok = false;

    explicit SchemaLevels(int32_t cubes = 1, int32_t schemaCube = -1) {
        QOVPoolParams pp{};
        pool = k.h->qovPoolCreate(k.h, &pp, L"test", nullptr);
        o.runType = OSTREL_TASK_QUERY;
        ns.base.cubeCount = cubes;
        ns.cubeKeyed = schemaCube >= 0 ? 1 : 0;
        rec.cubeIndex = schemaCube;
        for (int32_t f = 0; f < 2; ++f) {
            keys[f].primaryKey = 0;
            keys[f].variable = 2 + f;
            keys[f].primaryVar = var("ISSUER", 0, f == 0 ? 8 : 6, 0);
            keys[f].foreignVar = vars[2 + f];
            keys[f].defining = defining;
            keys[f].definingCount = 1;
        }
        ns.foreignKeys = keys;
        ns.foreignKeyCount = 2;
        q.node = &ns;
        q.options = &o;
        q.shape.cubeCount = cubes;
        for (int32_t f = 0; f < 2; ++f) {
            if (SchemaLoadKeyValues(&ns, &keys[f], nullptr) != QOV_OK) return;
            const char* pks[2] = {f == 0 ? "ACME    " : "ACME  ", f == 0 ? "BOLT    " : "BOLT  "};
            const char* sectors[2] = {"TECH", "UTIL"};
            for (int32_t r = 0; r < 2; ++r) {
                const auto* value = f == 0 ? reinterpret_cast<const uint8_t*>(sectors[r])
                                           : reinterpret_cast<const uint8_t*>(&ratings[r]);
                if (loadSingleForeignKey(&ns, &rec, 0, &keys[f], reinterpret_cast<const uint8_t*>(pks[r]), value,
                                         nullptr) != QOV_OK)
                    return;
            }
        }
        s = qovrskccInit(k.h, pool, 2, 2, vars, &q, &o, 0, nullptr);
        q.ccvars = s;
        if (s == nullptr) return;
        for (const char* issuer : {"ACME  ", "ZETA  ", "BOLT  "}) qovrskccMerge(s, 0, issuer, 0, 0);
        qovrskccMerge(s, 1, "EUR", 0, 0);
        ok = qovrskccDoneNormalize(s) == QOV_OK;
    }
    ~SchemaLevels() {
        qovrskccClean(s);
        for (SchemaForeignKey& f : keys) {
            if (f.tree != nullptr) f.avl->destroy(f.tree);
            if (f.avl != nullptr) f.avl->base.release(&f.avl->base);
            if (f.fkPool != nullptr) f.fkPool->destroy(f.fkPool);
            if (f.freeLock != nullptr) f.freeLock->destroy(f.freeLock);
        }
        pool->destroy(pool);
    }
    std::string text(const uint8_t* p, size_t n) const {
        return p != nullptr ? std::string(reinterpret_cast<const char*>(p), n) : std::string("(none)");
    }
    double number(const uint8_t* p) const {
        double d = -1;
        if (p != nullptr) memcpy(&d, p, 8);
        return d;
    }
};

/*
** A schema class variable takes its schema's value for the level of its
** key variable: from a level key, from a level-key iterator's current key
** or from a position row's value; a key the schema lacks, a negative
** level, a position class variable or a variable past the list answer
** none.
*/
TEST(SchemaClassVars, TheForeignKeyValueComesFromTheKeyVariablesLevelOrValue) {
    SchemaLevels l;
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(l.s->schemaKeys[2], &l.keys[0]);
    EXPECT_EQ(l.s->schemaKeys[3], &l.keys[1]);
    EXPECT_EQ(l.s->schemaKeys[0], nullptr);
    struct Case {
        int32_t issuerLevel;
        const char* sector;
        double rating;
    } cases[] = {
        {0, "TECH", 2.0}, {2, "UTIL", 3.5}, {1, "(none)", -1}, {-1, "(none)", -1}, {CC_LEVEL_NOT_IN_KEY, "(none)", -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.issuerLevel);
        const int32_t key[4] = {c.issuerLevel, 0, -1, -1};
        EXPECT_EQ(l.text(qovrskccGetFkValueFromPrimary(&l.q, 2, key, nullptr, 0), 4), c.sector);
        EXPECT_EQ(l.number(qovrskccGetFkValueFromPrimary(&l.q, 3, key, nullptr, 0)), c.rating);
        /* the same key as the current key of a level-key table's column */
        LevKeyTable table{};
        ASSERT_EQ(LevKeyAlloc(4, l.pool, &table, 3, 0, &l.o, nullptr, 0), QOV_OK);
        table.posCols[0][2] = c.issuerLevel;
        LevKey it{};
        LevKeyIterInit(&it, 4, 4, nullptr, &table, 0);
        LevKeyIterFastForwardTo(&it, 2);
        EXPECT_EQ(l.text(qovrskccGetFkValueFromPrimary(&l.q, 2, nullptr, &it, 0), 4), c.sector);
    }
    const int32_t acme[4] = {0, 0, -1, -1};
    for (int32_t v : {0, 1, 4, -1}) EXPECT_EQ(qovrskccGetFkValueFromPrimary(&l.q, v, acme, nullptr, 0), nullptr) << v;
    uint8_t row[16] = {};
    memcpy(row, "BOLT  EUR", 9);
    EXPECT_EQ(l.text(qovrskccGetFkValueFromPrimeValue(&l.q, 2, row, 16, 0), 4), "UTIL");
    EXPECT_EQ(l.number(qovrskccGetFkValueFromPrimeValue(&l.q, 3, row, 16, 0)), 3.5);
    EXPECT_EQ(qovrskccGetFkValueFromPrimeValue(&l.q, 2, row, 5, 0), nullptr) << "a row too short for the key";
    memcpy(row, "ZETA  ", 6);
    EXPECT_EQ(qovrskccGetFkValueFromPrimeValue(&l.q, 2, row, 16, 0), nullptr);

    /* schemas kept per cube: the value of the cube the schema belongs to only */
    SchemaLevels perCube(2, 1);
    ASSERT_TRUE(perCube.ok);
    EXPECT_EQ(perCube.text(qovrskccGetFkValueFromPrimary(&perCube.q, 2, acme, nullptr, 1), 4), "TECH");
    EXPECT_EQ(qovrskccGetFkValueFromPrimary(&perCube.q, 2, acme, nullptr, 0), nullptr);
}

/*
** The class values of a key: a schema class variable without a level of
** its own is derived from its key variable's level, from given levels or
** from an addend whose keys hold no column of it; a key the schema lacks
** gives the missing value or "+" and blanks; the primary ones alone leave
** the derived slots untouched.
*/
TEST(SchemaClassVars, DerivedClassValuesOfAKeyComeFromTheirPrimaryKey) {
    SchemaLevels l;
    ASSERT_TRUE(l.ok);
    auto slotText = [&](const uint8_t* out) { return std::string(reinterpret_cast<const char*>(out) + 16, 4); };
    auto slotNumber = [&](const uint8_t* out) { return l.number(out + 24); };
    uint8_t out[32];
    const int32_t acme[4] = {0, 0, -1, -1}, zeta[4] = {1, 0, -1, -1};
    SetCCValuesPVL(&l.q, acme, nullptr, out, 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out), 6), "ACME  ");
    EXPECT_EQ(slotText(out), "TECH");
    EXPECT_EQ(slotNumber(out), 2.0);
    SetCCValuesPVL(&l.q, zeta, nullptr, out, 0);
    EXPECT_EQ(slotText(out), "+   ");
    uint64_t missing = 0, want = 0;
    memcpy(&missing, out + 24, 8);
    const double m = skMissVal('_');
    memcpy(&want, &m, 8);
    EXPECT_EQ(missing, want);
    memset(out, 'z', sizeof out);
    SetCCValuesPVL(&l.q, acme, nullptr, out, 1);
    EXPECT_EQ(slotText(out), "zzzz") << "the primary class variables alone";

    /* an addend's keys: columns of the position class variables only */
    LevKeyTable table{};
    ASSERT_EQ(LevKeyAlloc(4, l.pool, &table, 2, 0, &l.o, nullptr, 0), QOV_OK);
    ASSERT_EQ(LevKeyAlloc(4, l.pool, &table, 2, 0, &l.o, nullptr, 1), QOV_OK);
    table.posCols[0][0] = 2;
    table.posCols[0][1] = 1;
    table.posCols[1][0] = table.posCols[1][1] = 0;
    AddendIter addend{};
    LevKeyIterInit(&addend.keys, 4, 4, nullptr, &table, 0);
    ASSERT_EQ(table.posCols[2], nullptr) << "no column of the schema class variables";
    SetCCValuesPVL(&l.q, nullptr, &addend, out, 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out), 6), "BOLT  ");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out) + 8, 3), "EUR");
    EXPECT_EQ(slotText(out), "UTIL");
    EXPECT_EQ(slotNumber(out), 3.5);
    LevKeyIterNext(&addend.keys);
    SetCCValuesPVL(&l.q, nullptr, &addend, out, 0);
    EXPECT_EQ(slotText(out), "+   ") << "ZETA has no sector";
}

/*
** The levels and keys of a schema class variable made from its key
** variable's keys of a cube's four price rows (ACME, ZETA, BOLT, ACME):
** each row takes the level of its schema value, ZETA the blank text or
** the missing value, and one warning counts the rows without a value.
*/
TEST(SchemaClassVars, LevelKeysOfASchemaClassVariableFollowItsKeyVariablesKeys) {
    SchemaLevels l;
    ASSERT_TRUE(l.ok);
    QOVJournal* jnl = nullptr;
    QOVJournalParams jp{};
    ASSERT_EQ(l.k.h->qovJnlCreate(l.k.h, &jp, L"task", &jnl), QOV_OK);
    l.s->journal = jnl;
    std::vector<double> values = {1, 2, 3, 4};
    std::vector<uint8_t> collateral(4, 0);
    RowsContainer* rc = nullptr;
    ASSERT_EQ(qovrrcInitRowsContainer(l.k.h, nullptr, 0, 1, 0, &rc), QOV_OK);
    const CbfPriceSource src{1, 0, nullptr, values.data(), nullptr, -1};
    const ThreadRowLayout lay{0, 1, 0, 0, 0};
    ASSERT_EQ(qovrrcLoadFromPrices(rc, 4, &src, &lay, nullptr, collateral.data(), nullptr, 0, 0), QOV_OK);
    CubeCtx cube{};
    cube.prices = rc;
    l.q.cubes = &cube;
    l.q.pool = l.pool; /* the level-key tables' pool */
    ASSERT_EQ(LevKeyAlloc(4, l.pool,
                          cube.levelKeys =
                              static_cast<LevKeyTable*>(l.pool->alloc(l.pool, sizeof(LevKeyTable), QOV_ALLOC_ZERO)),
                          4, 1, &l.o, nullptr, 0),
              QOV_OK);
    const int32_t issuers[4] = {0, 1, 2, 0};
    memcpy(cube.levelKeys->rowCols[0], issuers, sizeof issuers);
    l.s->levelsDone[0] = 1; /* the key variable's keys are the cube's */
    ASSERT_EQ(qovrskccCreateLevelKeys(&l.q, 2, CC_KEYS_BY_LEVEL_KEY), QOV_OK);
    ASSERT_EQ(qovrskccCreateLevelKeysForQuery(&l.q, std::vector<int32_t>{-2, -2, -2, -1}.data(), 0, 0), QOV_OK);
    std::vector<std::string> sectors;
    std::vector<double> ratings;
    for (int32_t r = 0; r < 4; ++r) {
        sectors.push_back(l.text(qovrskccInt2Key(l.s, 2, cube.levelKeys->rowCols[2][r]), 4));
        ratings.push_back(l.number(qovrskccInt2Key(l.s, 3, cube.levelKeys->rowCols[3][r])));
    }
    EXPECT_EQ(sectors, (std::vector<std::string>{"TECH", "_#_ ", "UTIL", "TECH"}));
    EXPECT_EQ(qovrskccGetNumLevels(l.s, 2), 3);
    EXPECT_EQ(ratings[0], 2.0);
    EXPECT_EQ(ratings[2], 3.5);
    uint64_t bits = 0;
    memcpy(&bits, qovrskccInt2Key(l.s, 3, cube.levelKeys->rowCols[3][1]), 8);
    EXPECT_EQ(bits, 0xFFFFFE0000000000ull) << "the standard missing value";
    EXPECT_EQ(jnl->lineCount(jnl), 2) << "one warning per variable and cube";
    const std::wstring line = qovrsktest::journalLine(jnl, 0);
    EXPECT_NE(line.find(L"1 of 4 positions were not mapped to any foreign key value for 'SECTOR'"), std::wstring::npos)
        << std::string(line.begin(), line.end());
    l.s->journal = nullptr;
    l.q.cubes = nullptr;
    qovrrcReleaseRowsContainer(&rc);
    jnl->destroy(jnl);
}

}  // namespace
