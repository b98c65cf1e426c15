/*
** The note of the positions without a base-case value: each thread keeps
** its five lowest-numbered positions, a repeat once; the note of all
** threads names the five lowest of them all in order with the inputs the
** lowest one lacked (its missing numeric position variables, not the
** holding variables whose missing value has a meaning, and the market
** variables the base case leaves missing), and every call counts.
*/
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "grid/pricing/qovrsk_fixture_test.h"

namespace {

using qovrsktest::Core;

/* Position rows of an 8-byte id and two numbers, Holding and NOTIONAL. */
struct Rows {
    NameInfo vars[3]{};
    std::vector<uint8_t> rows[10];
    Rows() {
        std::strcpy(vars[0].name, "InstID");
        vars[0].kind = 0;
        vars[0].attr[0] = 8;
        vars[0].attr[1] = 0;
        std::strcpy(vars[1].name, "Holding");
        vars[1].kind = 1;
        vars[1].attr[0] = 8;
        vars[1].attr[1] = 8;
        std::strcpy(vars[2].name, "NOTIONAL");
        vars[2].kind = 1;
        vars[2].attr[0] = 8;
        vars[2].attr[1] = 16;
        for (int32_t p = 0; p < 10; ++p) {
            std::vector<uint8_t>& r = rows[p];
            r.assign(24, ' ');
            const std::string id = "P" + std::to_string(p);
            std::memcpy(r.data(), id.data(), id.size());
            /* every Holding is missing; position 3 alone has no NOTIONAL */
            const double holding = qovrskMissing(), notional = p == 3 ? qovrskMissing() : 1000.0;
            std::memcpy(r.data() + 8, &holding, 8);
            std::memcpy(r.data() + 16, &notional, 8);
        }
    }
};

TEST(MissingBaseNote, NamesTheLowestNumberedPositionsOfAllThreadsAndWhatTheFirstLacks) {
    Core core(2);
    ASSERT_EQ(core.start(), QOV_OK);
    Rows r;
    core.ns.posVars = r.vars;
    core.ns.posVarCount = 3;
    core.q.instIdIndex = 0;
    /* the market variables: two leading records, then X (offset 16) and Y (offset 24) */
    NameInfo market[4]{};
    std::strcpy(market[2].name, "X");
    market[2].attr[1] = 16;
    std::strcpy(market[3].name, "Y");
    market[3].attr[1] = 24;
    core.q.marketVarInfo = market;
    core.q.marketVarCount = 4;
    double base[4] = {0, 0, 0.01, qovrskMissing()};
    for (int32_t i = 0; i < 2; ++i) core.q.threads[i]->stateWidth = 4;

    struct Case {
        const char* what;
        std::vector<std::pair<int32_t, int32_t>> calls; /* thread, position number */
        const char* ids;
        const char* inputs;
    } cases[] = {
        {"none", {}, "", ""},
        {"one thread", {{0, 7}, {0, 5}}, "P5 P7", "market variable Y"},
        {"two threads, interleaved, with a repeat",
         {{0, 9}, {1, 3}, {0, 4}, {1, 8}, {0, 6}, {1, 3}, {0, 2}, {1, 1}},
         "P1 P2 P3 P4 P6",
         "market variable Y"},
        {"the lowest lacks a position variable",
         {{1, 6}, {0, 3}},
         "P3 P6",
         "position variable NOTIONAL, market variable Y"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (int32_t i = 0; i < 2; ++i) core.q.threads[i]->missingNote = MissingBaseNote{};
        core.q.missingBaseCount.store(0);
        for (const auto& [thread, number] : c.calls) {
            ThreadCtx* t = core.q.threads[thread];
            t->positionRow = r.rows[number].data();
            t->positionRowLength = static_cast<int32_t>(r.rows[number].size());
            qovrskNoteMissingBase(t, number, nullptr, 0, base);
        }
        EXPECT_EQ(core.q.missingBaseCount.load(), static_cast<int32_t>(c.calls.size()));
        char ids[64], inputs[QOVRSK_MISSING_TEXT + 1];
        const int32_t n = qovrskMissingBaseIds(&core.q, ids, sizeof ids, inputs, sizeof inputs);
        EXPECT_STREQ(ids, c.ids);
        EXPECT_STREQ(inputs, c.inputs);
        EXPECT_EQ(n, static_cast<int32_t>(std::count(c.ids, c.ids + std::strlen(c.ids), ' ') + (c.ids[0] != 0)));
    }
}

}  // namespace
