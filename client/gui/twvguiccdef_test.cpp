/*
** DEFAULTCCFILTER through a served session: the procedure's default
** cross-class filter as the GUI shows it, for old and new clients.
*/
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/grid/twvgridcli.h"
#include "client/query/twvccfilt.h"
#include "twvguitest.h"

namespace {

using namespace guitest;
using qovt::GuiBytes;

NameInfo classVar(const char* name, bool numeric, int32_t length) {
    NameInfo v{};
    std::memcpy(v.name, name, std::strlen(name));
    v.kind = numeric ? TWV_NAMEINFO_NUMERIC : 0;
    v.attr[0] = numeric ? 8 : length;
    return v;
}

/* Class variables REGION (4 bytes) and RATE (numeric). */
class GuiDefaultFilter : public GuiSession {
  protected:
    NameInfo keys[2] = {classVar("REGION", false, 4), classVar("RATE", true, 8)};
    void SetUp() override {
        GuiSession::SetUp();
        state->classVars.keyCount = 2;
        state->classVars.keyNameInfo = keys;
    }
    void TearDown() override {
        TwvSetCCFilterData(state.get(), nullptr);
        state->classVars.keyCount = 0;
        state->classVars.keyNameInfo = nullptr;
        GuiSession::TearDown();
    }
    char* copy(const std::string& t) {
        auto* p = static_cast<char*>(pool->alloc(pool, t.size() + 1, QOV_ALLOC_ZERO));
        std::memcpy(p, t.data(), t.size());
        return p;
    }
    /* The default filter: per name its mode and values, and a WHERE text (empty: none), for cube. */
    void define(const std::vector<std::pair<std::string, std::vector<std::string>>>& names,
                const std::vector<int32_t>& modes, const std::string& where, int32_t cube) {
        int32_t values = 0;
        for (const auto& n : names) values += static_cast<int32_t>(n.second.size());
        CCFilterData* d = nullptr;
        ASSERT_EQ(TwvAllocateCCFilterData(state.get(), static_cast<int32_t>(names.size()), values, &d), QOV_OK);
        int32_t at = 0;
        for (size_t i = 0; i < names.size(); ++i) {
            d->names[i] = copy(names[i].first);
            d->modes[i] = modes[i];
            d->perName[i] = static_cast<int32_t>(names[i].second.size());
            d->first[i] = at;
            for (const std::string& v : names[i].second) d->values[at++] = copy(v);
        }
        if (!where.empty()) {
            d->where = copy(where);
            d->whereLength = static_cast<int32_t>(where.size());
        }
        d->cube = cube;
        TwvSetCCFilterData(state.get(), d);
    }
    std::string ask(int32_t api) { return serve(GuiBytes().command("DEFAULTCCFILTER").command("GOODBYE").s, api); }
};

/* Without a definition API 600 hears that there is none, API 500 only the ack. */
TEST_F(GuiDefaultFilter, NoDefinitionIsAZeroFlagOrNothing) {
    EXPECT_EQ(ask(600), greeted(GuiBytes().i16(0).i32(0)));
    EXPECT_EQ(ask(500), greeted(GuiBytes().i16(0)));
}

/* A WHERE text alone: the flag and cube from API 600, the text and no conditions at every version. */
TEST_F(GuiDefaultFilter, AWhereTextAloneGoesWithNoConditions) {
    define({}, {}, "RATE > 1", 2);
    EXPECT_EQ(ask(600), greeted(GuiBytes().i16(0).i32(1).i32(2).text("RATE > 1").i32(0)));
    EXPECT_EQ(ask(500), greeted(GuiBytes().i16(0).text("RATE > 1").i32(0)));
}

/*
** Value lists: per condition its class variable, mode and values; texts
** lose their trailing blanks and an all-blank one goes out empty, numbers
** as doubles. A name that is no class variable is left out.
*/
TEST_F(GuiDefaultFilter, ValueListsGoOutPerConditionInTheirVariablesForm) {
    define({{"rate", {"1.5", "2"}}, {"NOPE", {"X"}}, {"Region", {"EU", " "}}}, {TWV_CCF_NOTIN, TWV_CCF_IN, TWV_CCF_IN},
           "", 0);
    GuiBytes want;
    want.i16(0).i32(1).i32(0).i16(0).i32(2);
    want.i32(1).i32(TWV_CCF_NOTIN).i32(2).f64(1.5).f64(2.0);
    want.i32(0).i32(TWV_CCF_IN).i32(2).i16(2).raw("EU", 2).i16(0);
    EXPECT_EQ(ask(600), greeted(want));
    EXPECT_TRUE(noted(284));
}

}  // namespace
