/*
** The walk over a Captain's market states that a stored cube's states
** table takes: the base state, then every pricing thread's block, a row
** being the head of a whole state; and the size it announces.
*/
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "grid/datasets/datasets.h"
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

}  // namespace
