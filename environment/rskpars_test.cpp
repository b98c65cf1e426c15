/*
** Tests of the method-compile grammar: the block and its tables (terminal
** list, byte order, costs), the prediction entries and insertion strings,
** the cheapest strings of the method statements, and fresh blocks per call.
*/
#include "rskpars.h"

#include <cstring>
#include <string>
#include <vector>

#include "support/zproc_test.h"

namespace {

// Builds one block per test through the public getter and reads its tables the way a parser would:
// terminals numbered from 1, nonterminals from 0.
class Rskpars : public ProcTest {
protected:
    const QovParseControl* c = nullptr;
    void SetUp() override {
        ProcTest::SetUp();
        c = rskpars();
    }
    std::string term(int32_t t) const {
        // Terminal numbers start at 1 but the index starts at 0, hence t - 1. The entry is a
        // length byte followed by the text without a NUL.
        const uint8_t* at = c->symbolTable + c->symbolIndex[t - 1];
        return std::string(reinterpret_cast<const char*>(at + 1), at[0]);
    }
    int32_t number(const char* text) const {
        for (int32_t t = 1; t <= c->terminalCount; ++t)
            if (term(t) == text) return t;
        // No terminal has number 0, so it can stand for an unknown text.
        return 0;
    }
    /* The cheapest insertion string of nonterminal n and its cost from the terminal costs. */
    std::vector<int32_t> cheapest(int32_t n, int32_t* cost) const {
        // An entry is a count followed by that many terminal numbers: 2, a, b gives the string {a,
        // b}.
        const uint16_t* at = c->insertionTable + c->insertionIndex[n];
        std::vector<int32_t> out(at + 1, at + 1 + at[0]);
        *cost = 0;
        for (int32_t t : out) *cost += c->insertionCosts[t - 1];
        return out;
    }
    /* The nonterminal whose cheapest string starts with terminal kw and has length n. */
    int32_t costOfStatement(const char* kw, size_t n) const {
        for (uint32_t k = 0; k < c->extent.nonterminals; ++k) {
            int32_t cost = 0;
            std::vector<int32_t> s = cheapest(static_cast<int32_t>(k), &cost);
            // The length is compared first, so with n of at least 1 an empty string is not
            // indexed. The first nonterminal that matches decides the cost.
            if (s.size() == n && s[0] == number(kw)) return cost;
        }
        return -1;
    }
};

TEST_F(Rskpars, BlockHeaderAndTerminalList) {
    EXPECT_EQ(c->format, 1);
    EXPECT_EQ(c->terminalCount, 305);
    EXPECT_EQ(c->firstNonterminal, 306);
    EXPECT_EQ(c->neverCost, 127);
    EXPECT_EQ(c->repairSpan, 63);
    EXPECT_EQ(c->tokenClassCount, 19);
    EXPECT_EQ(c->extent.symbolBytes, 2069u);
    EXPECT_EQ(term(1), "ENDJB");
    EXPECT_EQ(term(19), "RESERVED5");
    EXPECT_EQ(term(20), "!");
    EXPECT_EQ(term(305), "$$$");
    for (int32_t t = 1; t <= 305; ++t) EXPECT_EQ(c->symbolMap[t - 1], t);
    // Starts at 21 because the 19 token classes before "!" are not sorted, and stops before "$$$",
    // which closes the list out of order.
    for (int32_t t = 21; t < 305; ++t) EXPECT_LT(term(t - 1), term(t)) << t;   /* byte order */
    for (const char* kw : {"METHOD", "STARTMETHOD", "ENDMETHOD", "BEGINBLOCK", "ENDB", "CMP$", "TYPE$",
                           "DELETEMETHOD", "COPYMETHOD", "CONVERTMETHOD", "RSKMTRX", "__PROCINSERT__", "~>"})
        EXPECT_NE(number(kw), 0) << kw;
}

TEST_F(Rskpars, DeletionAndInsertionCostsOfTheTerminals) {
    const uint8_t* del = c->deletionCosts;
    const uint8_t* ins = c->insertionCosts;
    EXPECT_EQ(del[0], 10);
    for (int32_t t = 2; t <= 11; ++t) EXPECT_EQ(del[t - 1], 50) << t;
    for (int32_t t = 12; t < 305; ++t) EXPECT_EQ(del[t - 1], 10) << t;
    // The end marker "$$$" carries neverCost, for deletion here and for insertion below.
    EXPECT_EQ(del[304], 127);
    const int32_t expect[] = {10, 1, 2, 2, 4, 5, 3, 50, 50, 50, 50};
    for (int32_t t = 1; t <= 11; ++t) EXPECT_EQ(ins[t - 1], expect[t - 1]) << t;
    for (int32_t t = 12; t < 305; ++t) EXPECT_EQ(ins[t - 1], 10) << t;
    EXPECT_EQ(ins[304], 127);
}

TEST_F(Rskpars, EveryPredictionNamesAProductionOfItsRowAndInsertionStringsCostTheirCost) {
    const uint32_t nts = c->extent.nonterminals;
    int32_t valid = 0;
    for (uint32_t n = 0; n < nts; ++n)
        for (int32_t t = 1; t <= c->terminalCount; ++t) {
            // A row's base plus the terminal can fall outside the shared list, so the sum is made
            // in 64 bits and checked before it is used as an index.
            int64_t at = static_cast<int64_t>(c->parseIndex[n]) + t;
            if (at < 0 || at >= c->parseListCount) continue;
            int16_t v = c->parseList[at];
            if (v == 0) continue;
            // The magnitude is the production number plus one, since 0 means no entry: both 5 and
            // -5 name production 4.
            int32_t p = (v > 0 ? v : -v) - 1;
            ASSERT_LT(static_cast<uint32_t>(p), c->extent.productions);
            // The list is shared by the rows, so an entry may belong to another nonterminal; only
            // one whose left side is n counts.
            if (c->lhs[p] == n) ++valid;
        }
    EXPECT_GT(valid, 0);
    for (uint32_t n = 0; n < nts; ++n) {
        int32_t cost = 0;
        cheapest(static_cast<int32_t>(n), &cost);
        // The costs of the nonterminals follow those of the terminals in the same array, so
        // nonterminal 0 is at index 305.
        int32_t own = c->insertionCosts[c->terminalCount + n];
        // 127 marks a cost that is not to be compared with a sum.
        if (own < 127) {
            EXPECT_EQ(cost, own) << n;
        }
    }
}

TEST_F(Rskpars, CheapestStringsOfTheMethodStatements) {
    // Two terminals costing 10 and 1 make 11; DELETEMETHOD below is three at 10 and one at 1, so
    // 31.
    EXPECT_EQ(costOfStatement("STARTMETHOD", 2), 11);
    EXPECT_EQ(costOfStatement("ENDB", 1), 10);
    EXPECT_EQ(costOfStatement("DELETEMETHOD", 4), 31);
    EXPECT_EQ(costOfStatement("COPYMETHOD", 7), 52);
    EXPECT_EQ(costOfStatement("CONVERTMETHOD", 7), 52);
}

TEST_F(Rskpars, EachCallBuildsAFreshBlockWithTheSameContent) {
    QovParseControl* a = rskpars();
    QovParseControl* b = rsksmpg();
    ASSERT_NE(a, b);
    // The comparison covers the pointers too, so it holds while the blocks share their tables. A
    // block with translated symbols has a symbolTable of its own and would differ.
    EXPECT_EQ(std::memcmp(a, b, sizeof *a), 0);
    EXPECT_EQ(std::memcmp(c, b, sizeof *b), 0);
}

}  // namespace
