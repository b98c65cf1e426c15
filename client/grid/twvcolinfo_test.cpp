/*
** Column information of the grid client: the global position columns over
** the two variable lists, the column-information record set from a name
** list, and its list block as the query options carry it.
*/
#include "client/grid/twvcolinfo.h"

#include "client/front/morvane.h"
#include "client/grid/gridtest.h"
#include "client/grid/twvgridstate.h"

namespace {

NameInfo var(const char* name, int32_t numeric, int32_t length) {
    NameInfo v{};
    std::memset(v.name, ' ', 32);
    std::memcpy(v.name, name, std::strlen(name));
    v.kind = static_cast<uint8_t>(numeric);
    v.attr[0] = length;
    return v;
}

class ColumnInfoTest : public GridClientTest {
protected:
    /* position variables X, Y; quadratic position variables Y, Z */
    NameInfo pos[2] = {var("X", 1, 8), var("Y", 0, 12)};
    NameInfo quad[2] = {var("Y", 0, 12), var("Z", 0, 20)};
    void SetUp() override {
        GridClientTest::SetUp();
        TwvPositions& p = state->gridClient.positions;
        p.pos.info = pos;
        p.pos.count = 2;
        p.quad.info = quad;
        p.quad.count = 2;
    }
    static std::vector<int32_t> ints(const std::string& b) {
        std::vector<int32_t> v(b.size() / 4);
        std::memcpy(v.data(), b.data(), v.size() * 4);
        return v;
    }
    std::vector<int32_t> block() {
        WriteRecorder w;
        state->gridChannel = &w.rec;
        EXPECT_EQ(TwvSendColInfoListToGrid(state.get()), 0);
        state->gridChannel = nullptr;
        return ints(w.bytes());
    }
};

TEST_F(ColumnInfoTest, TheGlobalColumnsNumberThePositionVariablesThenTheQuadraticOnesNotAmongThem) {
    ASSERT_EQ(TwvInitGlbCols(state.get()), 0);
    const TwvGlobalColumns& g = state->gridClient.columns.global;
    ASSERT_EQ(g.count, 3);
    EXPECT_EQ(std::vector<int32_t>(g.listIndex[0], g.listIndex[0] + 3), (std::vector<int32_t>{0, 1, -1}));
    EXPECT_EQ(std::vector<int32_t>(g.listIndex[1], g.listIndex[1] + 3), (std::vector<int32_t>{-1, 0, 1}));
    EXPECT_EQ(g.info[1], &pos[1]) << "a name in both lists is the position variable's";
    EXPECT_EQ(g.info[2], &quad[1]);
    EXPECT_EQ(g.widest, 20);
}

TEST_F(ColumnInfoTest, TheBlockCarriesTheMapsTheSelectionAndTheSettings) {
    /* without a record: none selected and the settings 0, 0, -1, 0 */
    EXPECT_EQ(block(), (std::vector<int32_t>{3, 0, 1, -1, -1, 0, 1, 0, 0, 0, -1, 0}));
    /* names match whatever their case; a later empty list keeps the selection and changes the settings */
    const char* names[] = {"z", "x"};
    EXPECT_EQ(TwvInitColInfo(state.get(), names, 2, 5, 1, -1, 0), 0);
    EXPECT_EQ(block(), (std::vector<int32_t>{3, 0, 1, -1, -1, 0, 1, 2, 2, 0, 5, 1, -1, 0}));
    EXPECT_EQ(TwvInitColInfo(state.get(), nullptr, 0, 0, 0, -1, 0), 0);
    EXPECT_EQ(block(), (std::vector<int32_t>{3, 0, 1, -1, -1, 0, 1, 2, 2, 0, 0, 0, -1, 0}));
}

TEST_F(ColumnInfoTest, ANameThatIsNoColumnEndsTheRunNamingIt) {
    const char* names[] = {"Y", "YY"};
    qovt::clearHostRecords();
    EXPECT_EQ(qovt::runAsStep([&] { TwvInitColInfo(state.get(), names, 2, 0, 0, -1, 0); }), TWV_RC_INVALID);
    ASSERT_EQ(qovt::hostMessageNumbers(TWV_MSG_GROUP), std::vector<int32_t>{610});
    EXPECT_EQ(qovt::hostMessages().back().args, "YY");
}

}  // namespace
