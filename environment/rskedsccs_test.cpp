/*
** Tests of cross-classifications and statistic sets in the environment:
** built in the engine, written with their item kinds and loaded in a fresh
** risk session equal to what was written; stored item rows, hierarchies
** without variables, rows in any order, item rows the loader refuses and
** statistic types that do not fit their column.
*/
#include "rskeds.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "risktest.h"

namespace {

using Hierarchies = std::vector<std::vector<std::string>>;   /* per hierarchy: names, "*" marks a crossed one */

// Fixture that turns a short list of names into engine objects and back, so a test compares plain
// vectors. Tests write objects, call fresh and then load, so what dump and rows see comes from the
// store and not from the objects built earlier; pointers from before fresh are not used after it.
class ClassKinds : public RiskEnvTest {
protected:
    ClassKinds() : RiskEnvTest("CCSLIB") {}
    // Builds through rskccsd, rskccsa and rskhier, the calls the loader uses too. An empty inner
    // list gives a hierarchy without variables, and an empty outer list a cross-classification
    // without hierarchies.
    RiskObjectHeader* crossClass(const char* name, const Hierarchies& hs) {
        RiskObjectHeader* o = object(37, 84, name);
        EXPECT_EQ(rskccsd(rs, &o->payload, &o->usn, nullptr, nullptr, o), 0);
        auto* cc = static_cast<RiskCrossClass*>(o->payload);
        for (const auto& h : hs) {
            RiskHierarchy* y = nullptr;
            EXPECT_EQ(rskccsa(rs, cc, &y), 0);
            for (const std::string& v : h) {
                // The marker is cut off before the name reaches the engine: "*COUNTRY" has 8
                // characters, so the name starts at the second one with length 7 and the cross
                // flag is 1.
                const bool cross = v[0] == '*';
                NameValue n{32, static_cast<int64_t>(v.size()) - (cross ? 1 : 0), const_cast<char*>(v.c_str()) + (cross ? 1 : 0)};
                EXPECT_EQ(rskhier(rs, cc, y, &n, cross ? 1 : 0), 0);
            }
        }
        return o;
    }
    // Reverse of crossClass, following the engine's own lists so that order counts in a
    // comparison. A null object and one without hierarchies both give an empty result, so a test
    // that expects emptiness must check the pointer first.
    static Hierarchies dump(const RiskObjectHeader* o) {
        Hierarchies out;
        auto* cc = o != nullptr ? static_cast<const RiskCrossClass*>(o->payload) : nullptr;
        for (const RiskHierarchy* y = cc != nullptr ? cc->head : nullptr; y != nullptr; y = y->next) {
            out.emplace_back();
            for (const RiskHierVar* v = y->vars; v != nullptr; v = v->next)
                out.back().push_back((v->cross ? "*" : "") + text(v->name.text, v->name.length));
        }
        return out;
    }
    /* The stored item rows of a kind as texts of the columns at offs (numbers as integers). */
    std::vector<std::string> rows(int32_t li, std::vector<std::pair<int32_t, int32_t>> cols) {
        std::vector<std::string> out;
        KindTable* t = rskedsOpenDS(env.store, li, KT_READONLY);
        if (t == nullptr) return out;
        while (rskedsReadDS(t) == 0) {
            std::string r;
            for (auto [off, width] : cols) {
                if (!r.empty()) r += "|";
                // Width 0 marks a numeric column, any other width a blank-padded text column.
                if (width == 0) {
                    const double v = rskRowNum(t->row, off);
                    // A missing number is NaN, which has no defined conversion to an integer, so
                    // it becomes "." before the cast.
                    r += std::isnan(v) ? std::string(".") : std::to_string(static_cast<int64_t>(v));
                } else {
                    std::string c(reinterpret_cast<const char*>(t->row + off), static_cast<size_t>(width));
                    // For an all-blank column find_last_not_of gives npos, and npos + 1 wraps to
                    // 0, which leaves an empty text.
                    r += c.substr(0, c.find_last_not_of(' ') + 1);
                }
            }
            out.push_back(r);
        }
        rskedsCloseDS(t);
        return out;
    }
    /* Save, reopen in a fresh session and load the cross-classification back completely. */
    RiskObjectHeader* roundTrip(RiskObjectHeader* o, const char* name) {
        write(84, {o});
        fresh();
        return get(load(37), name);
    }
};

TEST_F(ClassKinds, CrossClassificationsRoundTripTheirHierarchiesInOrder) {
    struct Case {
        const char* what;
        Hierarchies written;
        Hierarchies loaded;
    };
    // Written and loaded differ where a hierarchy is empty: rows exist per variable, so {A, B},
    // {}, {*C} is stored under indexes 0 and 2 and comes back as two adjacent hierarchies. The
    // twelve-hierarchy case needs a numeric sort, since as text "10" and "11" would come before
    // "2".
    const Case cases[] = {
        {"three and one", {{"REGION", "*COUNTRY", "CITY"}, {"DESK"}}, {{"REGION", "*COUNTRY", "CITY"}, {"DESK"}}},
        {"empty in the middle", {{"A", "B"}, {}, {"*C"}}, {{"A", "B"}, {"*C"}}},
        {"empty at the end", {{"A"}, {}}, {{"A"}}},
        {"twelve hierarchies",
         {{"H0"}, {"H1"}, {"H2"}, {"H3"}, {"H4"}, {"H5"}, {"H6"}, {"H7"}, {"H8"}, {"H9"}, {"H10"}, {"*H11", "X"}},
         {{"H0"}, {"H1"}, {"H2"}, {"H3"}, {"H4"}, {"H5"}, {"H6"}, {"H7"}, {"H8"}, {"H9"}, {"H10"}, {"*H11", "X"}}},
    };
    int32_t n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one store that is not emptied between them, so each needs its own name,
        // BOOK0 to BOOK3, for get to find the right object.
        const std::string name = "BOOK" + std::to_string(n++);
        RiskObjectHeader* o = roundTrip(crossClass(name.c_str(), c.written), name.c_str());
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(dump(o), c.loaded);
    }
}

TEST_F(ClassKinds, ItemRowsNameTheHierarchyByPositionAndTheLevelByIndex) {
    write(84, {crossClass("Book", {{"REGION", "*COUNTRY", "CITY"}, {"DESK"}}), crossClass("Bare", {})});
    /* HIERARCHY_NM, VARIABLE_IDX, HIERARCHY_IDX, VARIABLE_NM, CROSS_FLG; the bare one has a deletion row. */
    std::vector<std::string> got = rows(85, {{0, 32}, {32, 32}, {88, 0}, {96, 0}, {104, 32}, {136, 1}, {72, 1}});
    // In "BOOK|1|0|1|DESK|0|U" the second hierarchy has position 1 both as text and as number, and
    // DESK is its level 0. Without hierarchies the item writer returns -1 before adding a row, and
    // the row found for BARE has blank texts, missing numbers and the mark D.
    EXPECT_EQ(got, (std::vector<std::string>{"BOOK|0|0|0|REGION|0|U", "BOOK|0|1|0|COUNTRY|1|U", "BOOK|0|2|0|CITY|0|U",
                                             "BOOK|1|0|1|DESK|0|U", "BARE||.|.|||D"}));
    fresh();
    RiskObjectHeader* bare = get(load(37), "BARE");
    // dump would also be empty for a null pointer, so the object's presence is checked first.
    ASSERT_NE(bare, nullptr);
    EXPECT_TRUE(dump(bare).empty());
}

TEST_F(ClassKinds, LevelsAndHierarchiesArePlacedByTheirStoredIndexesWhateverTheRowOrder) {
    write(84, {crossClass("Book", {{"A", "B", "C"}, {"D", "E"}})});
    /* Reverse the levels within each hierarchy and swap the hierarchies' indexes. */
    patch(85, [](uint8_t* r) {
        const double lvl = rskRowNum(r, 88), h = rskRowNum(r, 96);
        // The first hierarchy has levels 0 to 2 and the second 0 to 1, so the mirror is 2 - level
        // or 1 - level; both stay without gaps, as the loader demands.
        rskRowSetNum(r, 88, (h == 0 ? 2 : 1) - lvl);
        rskRowSetNum(r, 96, 7 - 6 * h);   /* 0 -> 7, 1 -> 1 */
    });
    fresh();
    // D and E now carry index 1 and A, B and C index 7, so the ascending sort puts D and E first,
    // and the gap between 1 and 7 leaves no empty hierarchy.
    EXPECT_EQ(dump(get(load(37), "BOOK")), (Hierarchies{{"E", "D"}, {"C", "B", "A"}}));
}

TEST_F(ClassKinds, ItemRowsWithLevelsOutOfPlaceAreRefused) {
    struct Case {
        const char* what;
        double level[2];         /* VARIABLE_IDX of the two rows */
        double hierarchy;        /* HIERARCHY_IDX of both */
        bool loads;              /* the rows are in place */
    };
    const double missing = std::nan("");
    // Negative, fractional and missing values fail the whole-number check while rows are being
    // gathered; NaN fails since its comparisons are false. A gap or a repeat passes that check and
    // is refused when levels are placed: two rows allow just 0 and 1, each once. A lone hierarchy
    // index of 5 is fine, as indexes are merely ranked.
    const Case cases[] = {
        {"swapped", {1, 0}, 5, true}, {"gap", {0, 2}, 0, false}, {"repeat", {1, 1}, 0, false},
        {"negative", {-1, 0}, 0, false}, {"fraction", {0, 0.5}, 0, false}, {"missing level", {missing, 0}, 0, false},
        {"missing hierarchy", {0, 1}, missing, false}, {"negative hierarchy", {0, 1}, -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The store is cleared for each case so that the patch below meets just this case's two
        // rows.
        rskedsDeleteEnv(rs, env.store);
        fresh();
        write(84, {crossClass("Book", {{"A", "B"}})});
        patch(85, [&](uint8_t* r) {
            // The level as written, 0 for A and 1 for B, selects the replacement, so it is read
            // before being overwritten. For "swapped" A gets 1 and B gets 0, hence the loaded
            // order B, A.
            rskRowSetNum(r, 88, c.level[rskRowNum(r, 88) == 0 ? 0 : 1]);
            rskRowSetNum(r, 96, c.hierarchy);
        });
        fresh();
        RiskObjectHeader* o = get(load(37), "BOOK", false);
        ASSERT_NE(o, nullptr);
        // The object is found even when its item rows are bad; rssofiq returns that same object
        // just when they load.
        EXPECT_EQ(rssofiq(rs, o) == o, c.loads);
        if (c.loads) {
            EXPECT_EQ(dump(o), (Hierarchies{{"B", "A"}}));
        }
    }
}

TEST_F(ClassKinds, StatisticSetsRoundTripAndTypesThatDoNotFitAreNeverCut) {
    RiskObjectHeader* o = object(23, 86, "Stats");
    ASSERT_EQ(rsktsgd(rs, &o->payload, &o->usn, nullptr, nullptr, o), 0);
    auto* set = static_cast<RiskStatSet*>(o->payload);
    NameValue pnl = nv("Pnl"), mean = nv("MeanPnl"), value = nv("VALUE"), q = nv("Q99");
    ASSERT_EQ(rsktsga(rs, set, 3, &pnl, &mean), 0);
    ASSERT_EQ(rsktsga(rs, set, 7, &value, &q), 0);
    write(86, {o});
    // The variable is stored in upper case while the output name keeps its case. The type takes
    // three characters, "ST" and one digit.
    EXPECT_EQ(rows(87, {{32, 32}, {81, 32}, {113, 3}}), (std::vector<std::string>{"PNL|MeanPnl|ST3", "VALUE|Q99|ST7"}));
    fresh();
    auto* got = static_cast<RiskStatSet*>(get(load(23), "STATS")->payload);
    ASSERT_NE(got, nullptr);
    std::vector<std::string> stats;
    for (const RiskStatistic* st = got->head; st != nullptr; st = st->next)
        stats.push_back(std::to_string(st->type) + ":" + text(st->variable.text, st->variable.length) + ":" +
                        text(st->output.text, st->output.length));
    EXPECT_EQ(stats, (std::vector<std::string>{"3:PNL:MeanPnl", "7:VALUE:Q99"}));

    /* A type of 10 is refused with 8 and writes none of the set's rows; a stored type that is no digit gives 8. */
    RiskObjectHeader* wide = object(23, 86, "Wide");
    ASSERT_EQ(rsktsgd(rs, &wide->payload, &wide->usn, nullptr, nullptr, wide), 0);
    ASSERT_EQ(rsktsga(rs, static_cast<RiskStatSet*>(wide->payload), 1, &pnl, &mean), 0);
    // Type 1 alone would fit. The item writer checks the types of the whole set before adding a
    // row, so the 10 keeps the first statistic out as well.
    ASSERT_EQ(rsktsga(rs, static_cast<RiskStatSet*>(wide->payload), 10, &value, &q), 0);
    KindTable* t = rskedsOpenDS(env.store, 86, KT_WITH_CHILDREN);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(rskedsWriteDS(t, wide), 8);
    rskedsCloseDS(t);
    EXPECT_TRUE(logged("The code 10 of the JQX_STATISTIC_ITEM column STATISTIC_TYPE_CD does not fit"));
    // Both rows belong to the set saved earlier; none carries the name WIDE.
    EXPECT_EQ(rows(87, {{0, 32}}), (std::vector<std::string>{"STATS", "STATS"}));
    // Offset 115 is the digit after "ST" at 113, the one character the item loader reads as the
    // type.
    patch(87, [](uint8_t* r) { r[115] = 'X'; });
    fresh();
    RiskObjectHeader* bad = get(load(23), "STATS", false);
    ASSERT_NE(bad, nullptr);
    EXPECT_NE(rssofiq(rs, bad), bad);
}

}  // namespace
