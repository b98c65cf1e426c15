/*
** Tests of the descriptor item "UIExtLinks": the links written value by
** value, read back into an equal list, a stored link replacing the run's
** link of the same name in other letter case, no links writing nothing and
** a stored count of 0 reading nothing.
*/
#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include "client/front/twvlink.h"
#include "client/front/twvpool.h"
#include "cubetest.h"

namespace {

using namespace cubetest;

class LinksItemTest : public CubeStoreTest {
protected:
    /* A link of the run with parameters (target, source, required). */
    TwvLink* add(const char* name, const char* url, const std::vector<std::tuple<const char*, const char*, int32_t>>& ps) {
        auto* l = twvPoolArray<TwvLink>(state.get(), 1);
        l->name = const_cast<char*>(name);
        l->url = const_cast<char*>(url);
        TwvLinkParam* prev = nullptr;
        for (const auto& [t, s, r] : ps) {
            auto* p = twvPoolArray<TwvLinkParam>(state.get(), 1);
            p->target = const_cast<char*>(t);
            p->source = const_cast<char*>(s);
            p->targetLength = static_cast<int32_t>(std::strlen(t));
            p->sourceLength = static_cast<int32_t>(std::strlen(s));
            p->required = r;
            (prev != nullptr ? prev->next : l->params) = p;
            prev = p;
            ++l->paramCount;
        }
        EXPECT_EQ(TwvLinkSetHash(state.get(), l), QOV_OK);
        EXPECT_EQ(TwvLinkAdd(state.get(), l), QOV_OK);
        return l;
    }
    static std::string link(const std::string& name, const std::string& url, int32_t params) {
        return i32(static_cast<int32_t>(name.size())) + i32(static_cast<int32_t>(url.size())) + name + url + i32(params);
    }
    static std::string param(const std::string& t, const std::string& s, int32_t required) {
        return i32(static_cast<int32_t>(t.size())) + i32(static_cast<int32_t>(s.size())) + t + s + i32(required);
    }
    /* The run's links as text, one per link: name url [target<-source!]... */
    std::string dump() const {
        std::string out;
        for (const TwvLink* l = state->runOptions.links; l != nullptr; l = l->next) {
            out += std::string(l->name) + " " + l->url;
            int32_t n = 0;
            for (const TwvLinkParam* p = l->params; p != nullptr; p = p->next, ++n)
                out += " " + std::string(p->target, p->targetLength) + "<-" + std::string(p->source, p->sourceLength) +
                       (p->required ? "!" : "");
            out += n == l->paramCount ? ";" : "(count differs);";
        }
        return out;
    }
    void openForQuery() {
        reset(*state, TWV_TASK_QUERY);
        ASSERT_EQ(TwvOpenCubeDesc(state.get()), 0);
    }
};

TEST_F(LinksItemTest, LinksAreWrittenValueByValueAndReadBackEqual) {
    reset(*state, TWV_TASK_PRICE);
    create(*state);
    add("Desk report", "http://r/desk?d={d}", {{"{d}", "Desk", 1}, {"{s}", "_SCENARIO_", 0}});
    add("Plain", "http://r/", {});
    ASSERT_EQ(TwvLinkReadWrite(state.get(), TWV_CUBEOBJ_WRITE), 0);
    TwvCloseCubeDesc(state.get(), 1, 1);
    const std::string want = i32(2) + link("Desk report", "http://r/desk?d={d}", 2) + param("{d}", "Desk", 1) +
                             param("{s}", "_SCENARIO_", 0) + link("Plain", "http://r/", 0);
    EXPECT_EQ(item(cubePath, "UIExtLinks"), want);

    /* read back into a run that has a link of the same name in other letter case: its contents are replaced */
    openForQuery();
    add("DESK REPORT", "http://old/", {{"{x}", "Region", 0}});
    add("Own", "http://own/", {});
    ASSERT_EQ(step([&] { EXPECT_EQ(TwvLinkReadWrite(state.get(), TWV_CUBEOBJ_READ), 0); }), -1);
    EXPECT_EQ(dump(), "Desk report http://r/desk?d={d} {d}<-Desk! {s}<-_SCENARIO_;Own http://own/;Plain http://r/;");
    EXPECT_EQ(state->runOptions.links->linkCount, 3);
}

TEST_F(LinksItemTest, NoLinksWriteNothingAndAStoredCountOfZeroReadsNothing) {
    reset(*state, TWV_TASK_PRICE);
    create(*state);
    ASSERT_EQ(TwvLinkReadWrite(state.get(), TWV_CUBEOBJ_WRITE), 0);
    TwvCloseCubeDesc(state.get(), 1, 1);
    for (const std::string& m : members(cubePath)) EXPECT_NE(m, "UIExtLinks");

    std::filesystem::remove(cubePath);
    writeStore(cubePath, {{"Version", i32(175) + i32(502) + i32(128) + i32(1) + i32(0)}, {"UIExtLinks", i32(0)}});
    openForQuery();
    EXPECT_EQ(TwvLinkReadWrite(state.get(), TWV_CUBEOBJ_READ), 0);
    EXPECT_EQ(state->runOptions.links, nullptr);
    /* a stored length past the item's end refuses the descriptor */
    closeStore(*state);
    std::filesystem::remove(cubePath);
    writeStore(cubePath, {{"Version", i32(175) + i32(502) + i32(128) + i32(1) + i32(0)},
                          {"UIExtLinks", i32(1) + i32(4000) + i32(1) + "ab" + i32(0)}});
    openForQuery();
    EXPECT_EQ(step([&] { TwvLinkReadWrite(state.get(), TWV_CUBEOBJ_READ); }), 1012);
    EXPECT_TRUE(noted(432));
}

}  // namespace
