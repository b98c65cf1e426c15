/*
** Tests of the UI-defaults list primitives: appending values and names in
** order after what a list holds, the count taken as given, releasing a
** list whole and leaving an empty or explicitly empty one alone, and the
** caller's message with exit 1016 when a node cannot be allocated.
*/
#include "client/front/twvuidflt.h"

#include <string>
#include <vector>

#include "qov/hostapi.h"
#include "testlib/frontfixture.h"

namespace {

class UIDfltTest : public FrontTest {
protected:
    UIDefaults ui{};
    QOVPool* pool() { return state->procPool; }
    static std::vector<int32_t> values(const TwvUIDfltValueList& l) {
        std::vector<int32_t> out;
        for (const TwvUIDfltValue* n = l.first; n != nullptr; n = n->next) {
            EXPECT_EQ(n->kind, 'v');
            out.push_back(n->value);
            if (n->next == nullptr) {
                EXPECT_EQ(n, l.last);
            }
        }
        return out;
    }
    static std::vector<std::string> names(const TwvUIDfltNameList& l) {
        std::vector<std::string> out;
        for (const TwvUIDfltName* n = l.first; n != nullptr; n = n->next) {
            EXPECT_EQ(n->kind, 'n');
            out.emplace_back(n->name);
            if (n->next == nullptr) {
                EXPECT_EQ(n, l.last);
            }
        }
        return out;
    }
};

TEST_F(UIDfltTest, UpdatesAppendInArrayOrderAfterWhatTheListHoldsAndTakeTheCountAsGiven) {
    TwvUIDfltValueList& h = ui.horizons;
    const int32_t three[3] = {4, 1, 9};
    TwvUpdateUIDfltValues(pool(), &h.count, &h.first, &h.last, 3, three, 806);
    EXPECT_EQ(h.count, 3);
    EXPECT_EQ(values(h), (std::vector<int32_t>{4, 1, 9}));
    /* a count of 0 sets the count and adds nothing; a further update appends without freeing */
    TwvUpdateUIDfltValues(pool(), &h.count, &h.first, &h.last, 0, three, 806);
    EXPECT_EQ(h.count, 0);
    EXPECT_EQ(values(h).size(), 3u);
    TwvUpdateUIDfltValues(pool(), &h.count, &h.first, &h.last, 1, three + 2, 806);
    EXPECT_EQ(h.count, 1);
    EXPECT_EQ(values(h), (std::vector<int32_t>{4, 1, 9, 9}));
    TwvUpdateUIDfltValues(pool(), &h.count, &h.first, &h.last, 2, nullptr, 806);
    EXPECT_EQ(h.count, 2);
    EXPECT_EQ(values(h).size(), 4u);

    /* names are copied: the caller's texts may go; a null entry is an empty name */
    TwvUIDfltNameList& s = ui.stats;
    std::string var = "VaR", es = "ES";
    const char* list[3] = {var.c_str(), nullptr, es.c_str()};
    TwvUpdateUIDfltNames(pool(), &s.count, &s.first, &s.last, 3, list, 804);
    var = "xxx";
    es = "yy";
    EXPECT_EQ(s.count, 3);
    EXPECT_EQ(names(s), (std::vector<std::string>{"VaR", "", "ES"}));
}

TEST_F(UIDfltTest, ReleaseFreesAListWholeAndLeavesAnEmptyOrExplicitlyEmptyOneAlone) {
    TwvUIDfltNameList& c = ui.classVars;
    const char* list[2] = {"Desk", "Region"};
    TwvUpdateUIDfltNames(pool(), &c.count, &c.first, &c.last, 2, list, 808);
    TwvUIDfltName* first = c.first;
    /* count 0 or -1: the nodes stay where they are */
    for (int32_t count : {0, -1}) {
        c.count = count;
        TwvReleaseUIDfltNames(pool(), &c.count, &c.first, &c.last);
        EXPECT_EQ(c.count, count);
        EXPECT_EQ(c.first, first);
    }
    c.count = 2;
    TwvReleaseUIDfltNames(pool(), &c.count, &c.first, &c.last);
    EXPECT_EQ(c.count, 0);
    EXPECT_EQ(c.first, nullptr);
    EXPECT_EQ(c.last, nullptr);
    TwvUIDfltValueList& h = ui.horizons;
    const int32_t two[2] = {1, 2};
    TwvUpdateUIDfltValues(pool(), &h.count, &h.first, &h.last, 2, two, 806);
    TwvReleaseUIDfltValues(pool(), &h.count, &h.first, &h.last);
    EXPECT_EQ(h.count, 0);
    EXPECT_EQ(h.first, nullptr);
    EXPECT_EQ(h.last, nullptr);
    /* the list is built afresh after a release */
    TwvUpdateUIDfltValues(pool(), &h.count, &h.first, &h.last, 1, two + 1, 806);
    EXPECT_EQ(values(h), std::vector<int32_t>{2});
}

TEST_F(UIDfltTest, ANodeThatCannotBeAllocatedEndsTheProcedureWithTheCallersMessage) {
    struct Case {
        const char* what;
        int64_t failAt;          /* the allocation that fails */
        int32_t message;
    } cases[] = {{"first value node", 1, 806}, {"second name node", 3, 5015}, {"a name's copy", 2, 807}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        qovt::clearHostRecords();
        TwvUIDfltNameList l{};
        TwvUIDfltValueList v{};
        const char* list[2] = {"A", "B"};
        const int32_t nums[2] = {1, 2};
        qovh_pool_fail_after(pool(), k.failAt);
        const int32_t code = qovt::runAsStep([&] {
            if (k.message == 806) TwvUpdateUIDfltValues(pool(), &v.count, &v.first, &v.last, 2, nums, k.message);
            else TwvUpdateUIDfltNames(pool(), &l.count, &l.first, &l.last, 2, list, k.message);
        });
        qovh_pool_fail_after(pool(), 0);
        EXPECT_EQ(code, 1016);
        EXPECT_EQ(notes(), std::vector<int32_t>{k.message});
        /* what was appended before the failure is a whole list */
        if (k.message == 5015) {
            EXPECT_EQ(names(l), std::vector<std::string>{"A"});
        }
        if (k.message == 807) {
            EXPECT_EQ(l.first, nullptr);
        }
    }
}

}  // namespace
