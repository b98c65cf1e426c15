/*
** The walk over a Captain's market states that a stored cube's states
** table takes: the base state, then every pricing thread's block, a row
** being the head of a whole state; and the size it announces.
*/
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "grid/datasets/datasets.h"
#include "grid/datasets/ostrelcds_internal.h"
#include "grid/pricing-setup/ostrelgc.h"
#include "grid/pricing/qovrsk.h"

namespace {

constexpr int32_t kHorizons = 3;
constexpr int32_t kWidth = 6;   /* doubles of one state: more than the table's row takes */

/* A compute object with two pricing threads of two replications each. */
struct States {
    std::vector<ThreadCtx> threads = std::vector<ThreadCtx>(2);
    std::vector<ThreadCtx*> list;
    std::vector<std::vector<double>> blocks;
    std::vector<double> base = std::vector<double>(kWidth, -1.0);
    QovrskPrivate q{};

    States() {
        for (size_t j = 0; j < threads.size(); ++j) {
            blocks.emplace_back(static_cast<size_t>(kHorizons * 2 * kWidth));
            for (size_t k = 0; k < blocks[j].size(); ++k) blocks[j][k] = 100.0 * static_cast<double>(j + 1) + static_cast<double>(k);
            threads[j].stateWidth = kWidth;
            threads[j].stateCount = 2;
            threads[j].stateBlock = blocks[j].data();
            list.push_back(&threads[j]);
        }
        threads[0].baseState = base.data();
        q.threadCount = 2;
        q.threads = list.data();
        q.shape.horizons = kHorizons;
    }

    /* The rows the walk gives, each as the address of its first double. */
    std::vector<const double*> walk(int32_t R) {
        std::vector<const double*> rows;
        CpnStatesIter it;
        for (const double* r = CpnStatesIterInit(&it, &q, R); r != nullptr; r = CpnStatesIterStep(&it)) rows.push_back(r);
        return rows;
    }

    /* The states of thread j's block, whole states apart. */
    std::vector<const double*> block(size_t j) const {
        std::vector<const double*> rows;
        for (int32_t k = 0; k < kHorizons * threads[j].stateCount; ++k) rows.push_back(blocks[j].data() + k * kWidth);
        return rows;
    }
};

TEST(StatesRows, TheBaseStateThenEveryThreadsBlockAWholeStateApart) {
    struct Case {
        const char* what;
        int32_t R;
        void (*change)(States&);
        std::vector<size_t> threads;   /* the blocks walked after the base state; no base row at all when R is refused */
        bool refused;
    };
    const Case cases[] = {
        {"rows narrower than a state", 32, [](States&) {}, {0, 1}, false},
        {"rows as wide as a state", 8 * kWidth, [](States&) {}, {0, 1}, false},
        {"rows wider than a state", 8 * kWidth + 8, [](States&) {}, {}, true},
        {"a row that is no whole number of doubles", 12, [](States&) {}, {}, true},
        {"no base state", 32, [](States& s) { s.threads[0].baseState = nullptr; }, {}, true},
        {"an empty block is passed over", 32, [](States& s) { s.threads[0].stateCount = 0; }, {1}, false},
        {"a missing thread ends the walk", 32, [](States& s) { s.list[1] = nullptr; }, {0}, false},
        {"a thread without its states ends the walk", 32, [](States& s) { s.threads[0].stateBlock = nullptr; }, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        States s;
        c.change(s);
        std::vector<const double*> want;
        if (!c.refused) want.push_back(s.base.data());
        for (size_t j : c.threads) {
            const std::vector<const double*> b = s.block(j);
            want.insert(want.end(), b.begin(), b.end());
        }
        EXPECT_EQ(s.walk(c.R), want);
        EXPECT_EQ(CpnStatesGetSize(&s.q, c.R), static_cast<int64_t>(want.size()) * c.R)
            << "the size announced is the rows given";
    }
    /* T = 3 and two threads of two replications: 1 + 6 + 6 rows */
    States s;
    EXPECT_EQ(s.walk(32).size(), 13u);
    CpnStatesIter it;
    ASSERT_NE(CpnStatesIterInit(&it, &s.q, 32), nullptr);
    while (CpnStatesIterStep(&it) != nullptr) {
    }
    EXPECT_EQ(CpnStatesIterStep(&it), nullptr) << "the end stays the end";
}

/*
** The computed columns of a SCENTRANS line from a set's computed row:
** a numeric column, a column of one value per scenario (three scenarios)
** and a character column of 5 bytes (8 in the row), laid out as the row
** keeps them. A scenario takes its slice; the base case, a scenario past
** the row and a line without a row find none.
*/
TEST(ScenTransComputed, EachColumnFromItsPlaceAndAScenarioFromItsSlice) {
    NameInfo desc[3]{};
    desc[0].kind = 1;
    desc[0].attr[0] = 8;
    desc[1].kind = 1;
    desc[1].attr[0] = 8;
    desc[2].kind = 0;
    desc[2].attr[0] = 5;
    uint8_t flags[3] = {0, COMPCOL_PER_SCENARIO, 0};
    int32_t offsets[3] = {0, 8, 32};
    ComputedColumns t{};
    t.count = 3;
    t.desc = desc;
    t.flags = flags;
    t.rowOffsets = offsets;
    t.rowOffsetCount = 3;
    t.rowLength = 40;
    uint8_t row[40] = {};
    const double own = 7, perScenario[3] = {10, 20, 30};
    std::memcpy(row, &own, 8);
    std::memcpy(row + 8, perScenario, sizeof perScenario);
    std::memcpy(row + 32, "ABCDE", 5);
    OSTREL_DS_COLUMN columns[3]{};
    for (int k = 0; k < 3; ++k) {
        columns[k].numeric = k < 2 ? 1 : 0;
        columns[k].length = k < 2 ? 8 : 5;
        columns[k].offset = 16 * k;
    }
    DSColumnGroup g{};
    g.count = 3;
    g.columns = columns;
    struct Case {
        const char* name;
        bool withRow;
        int32_t scenario;
        bool baseCase;
        double own, perScenario; /* NaN: missing */
        const char* text;
    } cases[] = {
        {"the first scenario", true, 0, false, 7, 10, "ABCDE"},
        {"the last scenario", true, 2, false, 7, 30, "ABCDE"},
        {"the base case", true, -1, true, 7, NAN, "ABCDE"},
        {"a scenario past the row", true, 3, false, 7, NAN, "ABCDE"},
        {"no row", false, 0, false, NAN, NAN, "     "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t line[48];
        std::memset(line, 0x55, sizeof line);
        ostrelcds::putComputedColumns(line, g, &t, c.withRow ? row : nullptr, c.scenario, c.baseCase);
        double got[2];
        std::memcpy(got, line, 8);
        std::memcpy(got + 1, line + 16, 8);
        const double want[2] = {c.own, c.perScenario};
        for (int k = 0; k < 2; ++k) {
            if (std::isnan(want[k])) EXPECT_TRUE(std::isnan(got[k])) << k << " " << got[k];
            else EXPECT_EQ(got[k], want[k]) << k;
        }
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(line + 32), 5), c.text);
        EXPECT_EQ(line[37], 0x55) << "nothing past the column";
    }
}

}  // namespace
