/*
** Tests of the transposition options: the variable list built from the
** output variables (hidden and value-copy variables left out, only the
** names filled counted), a given list matched without regard to case, an
** unknown name refused with the valid names listed, and the default
** horizons.
*/
#include <array>
#include <cstring>

#include "client/tables/tabletest.h"

namespace {

class TransposeTest : public TablesTest {
protected:
    std::vector<std::string> names = {"VALUE", "HIDDEN", "COPY", "PL"};
    std::vector<char*> strings;
    std::vector<int32_t> lengths;
    std::vector<uint32_t> types = {3, 3 | 0x10000, 1, 5};
    std::array<char, 33> given[2] = {};

    void SetUp() override {
        TablesTest::SetUp();
        for (std::string& n : names) strings.push_back(n.data());
        for (const std::string& n : names) lengths.push_back(static_cast<int32_t>(n.size()));
        TwvOutVarSet& ov = state->outVars;
        ov.outVarCount = 4;
        ov.outVarStrings = strings.data();
        ov.outVarLengths = lengths.data();
        ov.outVarTypes = types.data();
        ov.hasValueCopy = 1;
        state->queryResults.horizons.count = 3;
    }
};

TEST_F(TransposeTest, WithoutAListEveryTableVariableIsListedAndOnlyTheFilledNamesCounted) {
    const RgrdSimStatOptions& o = state->simStatOptions;
    EXPECT_EQ(TwvHandleTransposeOptions(state.get()), 0);
    ASSERT_EQ(o.transposeVarCount, 2);
    EXPECT_STREQ(o.transposeVarNames[0], "VALUE");
    EXPECT_STREQ(o.transposeVarNames[1], "PL");
    const int32_t want[4] = {1, 0, 0, 2};
    for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(o.transposeVarPos[i], want[i]) << i;
    ASSERT_EQ(o.transposeHorizonCount, 3);
    for (int32_t h = 1; h <= 3; ++h) {
        EXPECT_EQ(o.transposeHorizons[h - 1], h);
        EXPECT_EQ(o.transposeHorizonPos[h], h);
    }
}

TEST_F(TransposeTest, AGivenListMatchesWithoutRegardToCaseAndAnUnknownNameIsRefused) {
    RgrdSimStatOptions& o = state->simStatOptions;
    std::memcpy(given[0].data(), "pl", 2);
    std::memcpy(given[1].data(), "value", 5);
    o.transposeVarNames = reinterpret_cast<char (*)[33]>(given);
    o.transposeVarCount = 2;
    EXPECT_EQ(TwvHandleTransposeOptions(state.get()), 0);
    EXPECT_EQ(o.transposeVarPos[0], 2);
    EXPECT_EQ(o.transposeVarPos[3], 1);
    std::memcpy(given[1].data(), "copy\0", 6);   /* a value-copy variable is no column */
    qovt::clearHostRecords();
    EXPECT_EQ(TwvHandleTransposeOptions(state.get()), 1);
    const std::vector<qovt::HostMessage> m = qovt::hostMessages();
    ASSERT_FALSE(m.empty());
    EXPECT_EQ(m.back().number, 713);
    EXPECT_EQ(m.back().args, "copy");
    int32_t listed = 0;
    for (const qovt::LogLine& l : qovt::logLines())
        if (l.text == "VALUE" || l.text == "HIDDEN" || l.text == "PL") ++listed;
    EXPECT_EQ(listed, 3);
}

}  // namespace
