/*
** Tests of the project's item collectors: every ordered item kind hands
** its rows to the project's collector with capacity 32, in INDEX order
** after ordering, and refuses without a collector.
*/
#include "rskeds.h"

#include <cstring>
#include <string>
#include <vector>

#include "risktest.h"

namespace {

class ProjectItems : public RiskEnvTest {
protected:
    ProjectItems() : RiskEnvTest("PRJLIB") {}
};

// Turns an item into "text/capacity", so one comparison checks names, capacity and order together.
// The text is copied because rskedsOrderCollected frees the names after handing them over. A
// nonzero return would end the hand-over and become its result.
int32_t keepName(RiskSession*, void* arg, void* item) {
    auto* nv = static_cast<NameValue*>(item);
    // The length is passed because a name of 32 characters fills its buffer and leaves no
    // terminator.
    static_cast<std::vector<std::string>*>(arg)->push_back(std::string(nv->text, static_cast<size_t>(nv->length)) + "/" +
                                                           std::to_string(nv->capacity));
    return 0;
}

TEST_F(ProjectItems, EveryOrderedKindCollectsItsRowsInIndexOrder) {
    const struct {
        int32_t kind;
        RskLoadFn collect;
    } kinds[] = {
        {68, loadFP_PROJECT_ITEM_INPUTDS},         {70, loadFP_PROJECT_ITEM_METHOD_PRJ},
        {71, loadFP_PROJECT_ITEM_METHOD_TRADE},    {72, loadFP_PROJECT_ITEM_METHOD_POSTV},
        {73, loadFP_PROJECT_ITEM_METHOD_POSTP},    {74, loadFP_PROJECT_ITEM_ANALYSIS},
        {106, loadFP_PROJECT_ITEM_SEQUENCE},       {115, loadFP_PROJECT_ITEM_METHOD_COMP},
        {117, loadFP_PROJECT_ITEM_METHOD_PQUERY},  {118, loadFP_PROJECT_ITEM_METHOD_ROLLUP},
        {119, loadFP_PROJECT_ITEM_METHOD_INPUT},   {120, loadFP_PROJECT_ITEM_METHOD_CINPUT},
    };
    RiskObjectHeader* project = object(30, 69, "Daily");
    for (const auto& k : kinds) {
        EXPECT_EQ(rskedsGetDSInfo(k.kind)->load, k.collect) << k.kind;
        KindTable* w = rskedsOpenDS(env.store, k.kind, 0);
        ASSERT_NE(w, nullptr) << k.kind;
        // Written as MIKE, ZULU, ALPHA with INDEX 2, 0, 1, so the expected ZULU, ALPHA, MIKE
        // matches neither the order of writing nor the alphabet.
        for (const auto& [name, index] : std::vector<std::pair<const char*, double>>{{"MIKE", 2}, {"ZULU", 0}, {"ALPHA", 1}}) {
            rskedsResetDS(w);
            std::memcpy(w->row, "DAILY", 5);
            std::memcpy(w->row + 32, name, std::strlen(name));
            rskRowSetNum(w->row, 88, index);
            ASSERT_EQ(rskedsDefAdd(w, nullptr), 0);
        }
        rskedsCloseDS(w);
        KindTable* t = rskedsOpenDS(env.store, k.kind, KT_READONLY);
        ASSERT_NE(t, nullptr);
        RskCollector c{};
        project->scratch = nullptr;
        ASSERT_EQ(rskedsReadDS(t), 0);
        // The refused call keeps nothing, and the row just read stays current for the loop below.
        EXPECT_EQ(k.collect(t, project, 0), 1) << k.kind;   /* no collector hung on the project */
        project->scratch = &c;
        // The first row has already been read, so each pass collects before it reads; a plain
        // while loop would lose that row.
        do EXPECT_EQ(k.collect(t, project, 0), 0) << k.kind;
        while (rskedsReadDS(t) == 0);
        rskedsCloseDS(t);
        // The collector is local to this pass while the project outlives it, so the pointer must
        // not stay behind.
        project->scratch = nullptr;
        std::vector<std::string> got;
        EXPECT_EQ(rskedsOrderCollected(rs, &c, rskedsGetDSInfo(k.kind)->tableName, keepName, &got, rskedsFreeCollectedName), 0);
        EXPECT_EQ(got, (std::vector<std::string>{"ZULU/32", "ALPHA/32", "MIKE/32"})) << k.kind;
    }
}

}  // namespace
