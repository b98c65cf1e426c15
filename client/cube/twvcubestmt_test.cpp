/*
** Tests of the four kinds a cube keeps for later runs beside its results:
** UIDEFAULTS, CFDATES, COMPVARS and ECONDATA. Each is written by the
** client at the current version and read in a fresh run into an equal
** state; the readers take every stored version through a table of cases
** made by the test kit's old-layout writer; damaged items are refused.
*/
#include <cmath>
#include <deque>
#include <optional>

#include "client/cube/twvcubekinds.h"
#include "client/front/twvhorizon.h"
#include "client/front/twvrecords.h"
#include "client/front/twvuidflt.h"
#include "client/grid/twvinputds.h"
#include "client/query/twvqloopstate.h"
#include "client/query/twvquery.h"
#include "cubetest.h"
#include "oldlayout.h"
#include "worktable.h"

namespace {

using namespace cubetest;

// Kind numbers passed to TwvReadWriteObject. Each must go with the item key the tests store under,
// such as 8 with UIDefaults and 21 with Compvars; a wrong pair would have the reader look for an
// item that was not written.
constexpr int32_t kUiDefaults = 8, kCfDates = 9, kCompvars = 21, kEconData = 26;

// A list given empty (count -1) and a plain empty one (count 0) both come out as an empty vector,
// so a test that cares about the difference has to look at count itself.
std::vector<std::string> namesOf(const TwvNameList& l) {
    std::vector<std::string> out;
    for (int32_t i = 0; l.names != nullptr && i < l.count; ++i) out.emplace_back(l.names[i]);
    return out;
}

/* Names as a statement handler keeps them: a pool array of pool copies. */
TwvNameList poolNames(RGRDStr& s, const std::vector<std::string>& names) {
    // An empty vector gives count 0 and a null array, the state of a list that was not given; the
    // -1 of a list given empty cannot be made here. The array must come from the pool because
    // mergeNames hands the run's old array to twvPoolFree once it has built the merged one.
    TwvNameList l{static_cast<int32_t>(names.size()), nullptr};
    if (names.empty()) return l;
    l.names = static_cast<char**>(s.procPool->alloc(s.procPool, sizeof(char*) * names.size(), QOV_ALLOC_ZERO));
    for (size_t i = 0; i < names.size(); ++i) {
        // One byte more than the name, zero-filled, so the copy below needs no terminator of its
        // own.
        l.names[i] = static_cast<char*>(s.procPool->alloc(s.procPool, names[i].size() + 1, QOV_ALLOC_ZERO));
        std::memcpy(l.names[i], names[i].data(), names[i].size());
    }
    return l;
}
TwvIntList poolInts(RGRDStr& s, const std::vector<int32_t>& v) {
    // A null array goes with count 0, as in poolNames. The values are copied, so the caller's
    // vector may go away afterwards.
    TwvIntList l{static_cast<int32_t>(v.size()), nullptr};
    if (v.empty()) return l;
    l.values = static_cast<int32_t*>(s.procPool->alloc(s.procPool, 4 * v.size(), QOV_ALLOC_ZERO));
    std::memcpy(l.values, v.data(), 4 * v.size());
    return l;
}

TwvStmtItem* itemOf(RGRDStr& s, uint8_t kind) {
    // Returns the first item of the kind, which is also the one the reader and writer pick. A null
    // result is a finding of its own: the damaged-item test uses it to show that a refused
    // COMPVARS read made no item.
    for (TwvStmtItem* i = s.stmtItemsHead; i != nullptr; i = i->next)
        if (i->kind == kind) return i;
    return nullptr;
}
/* The run's statement item of kind, made as the statement would. */
TwvStmtItem& givenItem(RGRDStr& s, uint8_t kind) {
    // Adds a new item even when the run has one of this kind already; a second one would stay
    // unseen behind the first. Zero fill leaves the next link null and the lists empty.
    auto* item = static_cast<TwvStmtItem*>(s.procPool->alloc(s.procPool, sizeof(TwvStmtItem), QOV_ALLOC_ZERO));
    item->kind = kind;
    // Head and tail are both kept up to date, since an item put at the head alone would be lost as
    // soon as something else is appended through the tail.
    if (s.stmtItemsTail != nullptr) s.stmtItemsTail->next = item;
    else s.stmtItemsHead = item;
    s.stmtItemsTail = item;
    return *item;
}

void setUi(RGRDStr& s, const qovt::OldUiDefaults& u) {
    // Sets up the statement item, not the record in cubeDesc. The record is made from it by
    // runRecord at the first write or read, so tests that go through here cover that conversion
    // too: mtm becomes hideMtmFlag and maxQuads becomes rfColumnCount.
    TwvUiDefaults& ui = givenItem(s, TWV_ITEM_UIDEFAULTS).ui;
    ui.horizons = poolInts(s, u.horizons);
    ui.outVars = poolNames(s, u.outVars);
    ui.classVars = poolNames(s, u.classVars);
    ui.stats = poolNames(s, u.stats);
    ui.portColumns = poolNames(s, u.columns);
    ui.mtm = static_cast<uint8_t>(u.flag);
    ui.maxQuads = u.number;
}
std::vector<std::string> namesOf(const TwvUIDfltNameList& l) {
    std::vector<std::string> out;
    for (const TwvUIDfltName* n = l.first; n != nullptr; n = n->next) out.emplace_back(n->name);
    // Merging appends entries one at a time and sets the count by hand, so chain and count could
    // drift apart. Walking the chain and comparing catches that; a negative count stands for an
    // empty chain.
    EXPECT_EQ(static_cast<int32_t>(out.size()), l.count > 0 ? l.count : 0);
    return out;
}
/* The run's UI-defaults record as the old-layout writer's values, or none. */
std::optional<qovt::OldUiDefaults> uiOf(RGRDStr& s) {
    // A run without a record gives no value, which differs from a record whose lists are empty: a
    // stored flag or number alone is enough to make a record.
    const UIDefaults* ui = s.cubeDesc.uiDefaults;
    if (ui == nullptr) return std::nullopt;
    std::vector<int32_t> h;
    for (const TwvUIDfltValue* v = ui->horizons.first; v != nullptr; v = v->next) h.push_back(v->value);
    EXPECT_EQ(static_cast<int32_t>(h.size()), ui->horizons.count > 0 ? ui->horizons.count : 0);
    // Positional, so the order must stay that of the test kit's struct: horizons, output
    // variables, class variables, statistics, columns, flag, number. Two name lists swapped here
    // would still compile.
    return qovt::OldUiDefaults{h,
                               namesOf(ui->outVars),
                               namesOf(ui->classVars),
                               namesOf(ui->stats),
                               namesOf(ui->portColumns),
                               ui->hideMtmFlag,
                               ui->rfColumnCount};
}
// Order and letter case count. Horizons 2, 1 differ from 1, 2, and VALUE differs from value, so a
// merge that reorders entries or replaces the run's spelling with the stored one fails the
// comparison.
bool operator==(const qovt::OldUiDefaults& a, const qovt::OldUiDefaults& b) {
    return a.horizons == b.horizons && a.outVars == b.outVars && a.classVars == b.classVars && a.stats == b.stats &&
           a.columns == b.columns && a.flag == b.flag && a.number == b.number;
}
// Text for failure messages. Horizons 2 and 1 with nothing else give "h 2 1 | | | | | flag 0
// number 0": one bar before each of the four name lists and one before the flag.
std::string shown(const qovt::OldUiDefaults& u) {
    std::string out = "h";
    for (int32_t h : u.horizons) out += " " + std::to_string(h);
    for (const auto* l : {&u.outVars, &u.classVars, &u.stats, &u.columns}) {
        out += " |";
        for (const std::string& n : *l) out += " " + n;
    }
    return out + " | flag " + std::to_string(u.flag) + " number " + std::to_string(u.number);
}

/* A cash-flow set of the run: legs of (name, buckets of (name, second name)) with dates per bucket. */
struct CfFixture {
    // The run's state gets only a pointer to set, and set points into these members, so the
    // fixture has to outlive the steps that use it. The tests declare it before the write or read
    // for that reason.
    std::vector<TwvCfLeg> legs;
    TwvCfDates set{};
    std::deque<std::vector<char>> bytes; /* a deque: the arrays stay where the legs point */
    std::deque<std::vector<double>> values;

    TwvCfDates* make(const qovt::OldCfSet& s) {
        legs.assign(s.legs.size(), TwvCfLeg{});
        for (size_t l = 0; l < s.legs.size(); ++l) {
            const qovt::OldCfLeg& in = s.legs[l];
            TwvCfLeg& leg = legs[l];
            // Cuts a name that is too long for the field and terminates it in either case.
            std::snprintf(leg.name, sizeof leg.name, "%s", in.name.c_str());
            leg.bucketCount = static_cast<int32_t>(in.buckets.size());
            // A leg without buckets keeps null arrays, the same form the reader gives back; the
            // next line also needs a first bucket to look at.
            if (in.buckets.empty()) continue;
            // The first bucket sets the number of dates for the whole leg. The inner loop takes
            // that many from each bucket, so no bucket of a leg may have fewer.
            const size_t points = in.buckets[0].dates.size();
            // The arrays are flat: 33 bytes per name, 11 per date label, one double per date, with
            // all the points of a bucket together. With three points, bucket 1 point 2 has its
            // label at byte (1 * 3 + 2) * 11 = 55 and its date at index 5. Zero fill terminates
            // names of up to 32 characters and labels of up to 10.
            auto& names = bytes.emplace_back(in.buckets.size() * 33, '\0');
            auto& names2 = bytes.emplace_back(in.buckets.size() * 33, '\0');
            auto& labels = bytes.emplace_back(in.buckets.size() * points * 11, '\0');
            auto& dates = values.emplace_back(in.buckets.size() * points, 0.0);
            for (size_t b = 0; b < in.buckets.size(); ++b) {
                std::memcpy(&names[b * 33], in.buckets[b].name.data(), in.buckets[b].name.size());
                std::memcpy(&names2[b * 33], in.buckets[b].second.data(), in.buckets[b].second.size());
                for (size_t p = 0; p < points; ++p) {
                    const auto& [label, value] = in.buckets[b].dates[p];
                    std::memcpy(&labels[(b * points + p) * 11], label.data(), label.size());
                    dates[b * points + p] = value;
                }
            }
            leg.bucketNames = names.data();
            // Second names are handed over for kind 3 alone. For another kind the pointer is null
            // even when the input has second names, which is what the test of the simple set
            // relies on.
            leg.bucketNames2 = s.kind == 3 ? names2.data() : nullptr;
            leg.labels = labels.data();
            leg.dates = dates.data();
        }
        set = TwvCfDates{static_cast<int32_t>(legs.size()), legs.data(), 1, s.kind};
        return &set;
    }
};

/* The run's set as the old-layout writer's values (points dates per bucket). */
qovt::OldCfSet cfOf(const TwvCfDates& cf, int32_t points) {
    // The set does not say how many dates a bucket has, so the caller passes it: the horizon count
    // plus one, for example 3 for a run of two horizons. A larger number would read past the
    // arrays.
    qovt::OldCfSet out;
    out.kind = cf.bucketType;
    for (int32_t l = 0; l < cf.legCount; ++l) {
        const TwvCfLeg& leg = cf.legs[l];
        qovt::OldCfLeg& o = out.legs.emplace_back();
        o.name = leg.name;
        for (int32_t b = 0; b < leg.bucketCount; ++b) {
            qovt::OldCfBucket& ob = o.buckets.emplace_back();
            ob.name = leg.bucketNames + b * 33;
            if (leg.bucketNames2 != nullptr) ob.second = leg.bucketNames2 + b * 33;
            for (int32_t p = 0; p < points; ++p)
                ob.dates.emplace_back(leg.labels + (b * points + p) * 11, leg.dates[b * points + p]);
        }
    }
    return out;
}

uint64_t bitsOf(double v) {
    // For comparing missing values. They are NaNs, which are unequal even to themselves, so a
    // comparison as doubles could not succeed.
    uint64_t b = 0;
    std::memcpy(&b, &v, 8);
    return b;
}

// Fixture for one kind at a time. writeKind stores the kind from a prepared run, readBack reads
// the cube now at cubePath into a fresh run, and readStored first replaces that cube with one made
// from given bytes and then goes through readBack. All return an exit code, and the tests look at
// the state, the notes and the stored item afterwards.
class CubeHeldKindsTest : public CubeStoreTest {
  protected:
    // Storage behind the horizon pointer of the state. It is a member so that it lives as long as
    // the steps do, and its four entries are the most that horizons may be asked for.
    int32_t values[4] = {1, 2, 3, 4};

    void horizons(RGRDStr& s, int32_t n) {
        // The tests count on n horizons giving n + 1 points per cash-flow bucket, so 2 here goes
        // with three dates.
        s.queryResults.horizons.count = n;
        s.queryResults.horizons.values = values;
    }

    /* Write one kind of a PRICE run set up by given, commit the descriptor; the step's exit code. */
    int32_t writeKind(int32_t kind, const std::function<void(RGRDStr&)>& given) {
        // The reset comes before given, or it would wipe what given sets up, and both come before
        // the write, which takes its values from the state.
        reset(*state, TWV_TASK_PRICE);
        given(*state);
        create(*state);
        // The xexit at the end gives an ordinary return the code 0, so that any other result, such
        // as 1012, means the object call ended the run from inside.
        const int32_t rc = step([&] {
            EXPECT_EQ(TwvReadWriteObject(state.get(), kind, 8), 0);
            xexit(0, 0);
        });
        // Also done when the step ended early: items it left open are released by the close.
        TwvCloseCubeDesc(state.get(), 1, 1);
        return rc;
    }
    /*
    ** A fresh run of task on a descriptor of the given version holding one
    ** item (key, bytes), set up by given, that reads kind; the step's exit
    ** code. The version is what VERSION read gives the readers.
    */
    int32_t readStored(int32_t version, int32_t kind, const std::string& key, const std::string& bytes,
                       const std::function<void(RGRDStr&)>& given, int32_t task = TWV_TASK_QUERY) {
        // The store of an earlier round uses the same path, so it is closed before the file is
        // removed and written anew. The new store holds the version and the one item, which keeps
        // the other kinds out of the result.
        closeStore(*state);
        std::filesystem::remove(cubePath);
        writeStore(cubePath, {{"Version", qovt::oldVersionItem(version, 1)}, {key, bytes}});
        return readBack(version, kind, given, task);
    }
    int32_t readBack(int32_t version, int32_t kind, const std::function<void(RGRDStr&)>& given,
                     int32_t task = TWV_TASK_QUERY) {
        reset(*state, task);
        given(*state);
        // Here -2 stands for a cube that could not be opened. It is neither 0 nor 1012, so no test
        // here can take it for a normal end or a refusal.
        if (TwvOpenCubeDesc(state.get()) != 0) return -2;
        // Set directly because the step reads a single kind and not VERSION. The UIDEFAULTS
        // reader, for one, compares this field with 59 and 132 to decide whether the flag, the
        // columns and the number are in the item.
        state->cubeDesc.version = version;
        return step([&] {
            EXPECT_EQ(TwvReadWriteObject(state.get(), kind, 1), 0);
            xexit(0, 0);
        });
    }
};

TEST_F(CubeHeldKindsTest, UiDefaultsWrittenAtTheCurrentVersionReadBackIntoAnEqualRecord) {
    // The horizons are out of numeric order, and each name occurs in one list only, so sorting or
    // mixing up two lists would show in the comparison.
    const qovt::OldUiDefaults ui{{3, 1}, {"VALUE", "PL"}, {"Region"}, {"VaR", "ES"}, {"Holding"}, 1, 6};
    ASSERT_EQ(writeKind(kUiDefaults, [&](RGRDStr& s) { setUi(s, ui); }), 0) << ::testing::PrintToString(notes());
    // Checks the bytes as well as the round trip, because a writer and a reader with the same
    // mistake would still agree with each other. It also ties the test kit's writer to the client
    // before the version cases depend on it.
    EXPECT_EQ(item(cubePath, "UIDefaults"), qovt::oldUiDefaultsItem(175, ui))
        << "the test kit writes the client's layout";
    // The reading run has no defaults of its own, so the merged record must be exactly what was
    // stored.
    ASSERT_EQ(readBack(175, kUiDefaults, [](RGRDStr&) {}), 0) << ::testing::PrintToString(notes());
    const auto got = uiOf(*state);
    ASSERT_TRUE(got.has_value());
    EXPECT_TRUE(*got == ui) << shown(*got);
    closeStore(*state);
    std::filesystem::remove(cubePath);

    /* a record whose chain of output variables is shorter than its count ends the run with 1012 after 696 */
    closeStore(*state);
    std::filesystem::remove(cubePath);
    UIDefaults shortChain{};
    TwvUIDfltName only{const_cast<char*>("VALUE"), 'n', nullptr};
    // Count 2 with a single entry: writeList stores VALUE, finds a null link for the second entry,
    // closes the item and ends the run. The record goes straight into cubeDesc, so runRecord
    // returns it as it is, and the write path only reads it, which is why it may live on the
    // stack.
    shortChain.outVars = {2, &only, &only};
    EXPECT_EQ(writeKind(kUiDefaults, [&](RGRDStr& s) { s.cubeDesc.uiDefaults = &shortChain; }), 1012);
    EXPECT_TRUE(noted(696)) << ::testing::PrintToString(notes());
    std::filesystem::remove(cubePath);

    /* a record of empty lists and no flag writes no item, even with a number */
    ASSERT_EQ(writeKind(kUiDefaults, [&](RGRDStr& s) { setUi(s, qovt::OldUiDefaults{{}, {}, {}, {}, {}, 0, 4}); }), 0);
    // The writer's test for emptiness looks at the five lists and the flag but not at the number.
    // Reading is different: a stored number by itself makes a record.
    EXPECT_EQ(members(cubePath), std::vector<std::string>({"Version"}));
}

TEST_F(CubeHeldKindsTest, StoredUiDefaultsMergeIntoTheRunsRecordAsEachVersionStoresThem) {
    using UI = qovt::OldUiDefaults;
    const UI full{{1, 2}, {"VALUE"}, {"Region"}, {"VaR"}, {"Holding"}, 1, 5};
    // The cases stand on both sides of the two layout changes, 58 and 59 for the flag, 131 and 132
    // for the columns and the number. What a version does not hold is dropped when stored is
    // turned into bytes, so full at 131 arrives without Holding and without its 5, and the run's
    // Own and 7 remain.
    struct Case {
        const char* name;
        int32_t version;
        UI stored;
        std::optional<UI> run; /* the run's record before the read, or none */
        int32_t task;
        std::optional<UI> want;
    } cases[] = {
        {"into a run without a record", 175, full, std::nullopt, TWV_TASK_QUERY, full},
        {"horizons 1, 2 into a run holding 2 give 2, 1", 175, UI{{1, 2}, {}, {}, {}, {}, 0, 0},
         UI{{2}, {}, {}, {}, {}, 0, 0}, TWV_TASK_QUERY, UI{{2, 1}, {}, {}, {}, {}, 0, 0}},
        {"names already held, whatever their case, stay once", 175,
         UI{{}, {"value", "PL"}, {}, {"var"}, {"HOLDING"}, 1, 0}, UI{{}, {"VALUE"}, {}, {"VaR"}, {"Holding"}, 1, 0},
         TWV_TASK_QUERY, UI{{}, {"VALUE", "PL"}, {}, {"VaR"}, {"Holding"}, 1, 0}},
        {"58 stores no flag: the run's stays", 58, UI{{1}, {}, {}, {}, {}, 0, 0}, UI{{}, {"A"}, {}, {}, {}, 1, 0},
         TWV_TASK_QUERY, UI{{1}, {"A"}, {}, {}, {}, 1, 0}},
        {"59 stores a flag of 0: it clears the run's", 59, UI{{1}, {}, {}, {}, {}, 0, 0},
         UI{{}, {"A"}, {}, {}, {}, 1, 0}, TWV_TASK_QUERY, UI{{1}, {"A"}, {}, {}, {}, 0, 0}},
        {"60 in a JOIN: a stored 0 leaves the run's flag", 60, UI{{1}, {}, {}, {}, {}, 0, 0},
         UI{{}, {"A"}, {}, {}, {}, 1, 0}, TWV_TASK_JOIN, UI{{1}, {"A"}, {}, {}, {}, 1, 0}},
        {"59: a stored flag makes the record of a run without one", 59, UI{{}, {}, {}, {}, {}, 1, 0}, std::nullopt,
         TWV_TASK_QUERY, UI{{}, {}, {}, {}, {}, 1, 0}},
        {"59: a stored flag leaves an existing record's own", 59, UI{{}, {}, {}, {}, {}, 1, 0},
         UI{{}, {"A"}, {}, {}, {}, 0, 0}, TWV_TASK_QUERY, UI{{}, {"A"}, {}, {}, {}, 0, 0}},
        {"131 stores neither columns nor number", 131, full, UI{{}, {}, {}, {}, {"Own"}, 1, 7}, TWV_TASK_QUERY,
         UI{{1, 2}, {"VALUE"}, {"Region"}, {"VaR"}, {"Own"}, 1, 7}},
        {"132: a stored 5 into a record of 7 leaves 7", 132, full, UI{{}, {}, {}, {}, {}, 1, 7}, TWV_TASK_QUERY,
         UI{{1, 2}, {"VALUE"}, {"Region"}, {"VaR"}, {"Holding"}, 1, 7}},
        {"133: a stored 9 into a record of 7 gives 9", 133, UI{{}, {}, {}, {}, {"C"}, 1, 9},
         UI{{}, {}, {}, {}, {"B"}, 1, 7}, TWV_TASK_QUERY, UI{{}, {}, {}, {}, {"B", "C"}, 1, 9}},
        {"132: a number alone makes the record", 132, UI{{}, {}, {}, {}, {}, 0, 3}, std::nullopt, TWV_TASK_QUERY,
         UI{{}, {}, {}, {}, {}, 0, 3}},
        {"nothing stored makes no record", 175, UI{}, std::nullopt, TWV_TASK_QUERY, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t rc = readStored(
            c.version, kUiDefaults, "UIDefaults", qovt::oldUiDefaultsItem(c.version, c.stored),
            [&](RGRDStr& s) {
                // With a run value the statement is given and runRecord makes the record during
                // the read, before anything is merged. Without one there is no record beforehand,
                // the one situation in which a stored flag other than 0 is taken over.
                if (c.run) setUi(s, *c.run);
            },
            c.task);
        ASSERT_EQ(rc, 0) << ::testing::PrintToString(notes());
        const auto got = uiOf(*state);
        // Presence is compared first, since a read with nothing to merge must leave the pointer
        // null and not make an empty record.
        ASSERT_EQ(got.has_value(), c.want.has_value());
        if (got) {
            EXPECT_TRUE(*got == *c.want) << shown(*got);
        }
    }
}

TEST_F(CubeHeldKindsTest, CompvarsListsAreStoredAndMergedIntoTheRunsSelection) {
    /* three KEEP names and two DROP names are stored as the three names and an empty second list */
    ASSERT_EQ(writeKind(kCompvars,
                        [](RGRDStr& s) {
                            // Both lists are filled although the writer stores only one: with KEEP
                            // names present it puts a bare count of 0 in place of the DROP list.
                            TwvKeepDrop& kd = givenItem(s, TWV_ITEM_COMPVARS).keepDrop;
                            kd.keep = poolNames(s, {"Delta", "Gamma", "Vega"});
                            kd.drop = poolNames(s, {"Rho", "Theta"});
                        }),
              0);
    EXPECT_EQ(item(cubePath, "Compvars"), qovt::oldCompvarsItem(175, 3, {"Delta", "Gamma", "Vega"}, 0, {}));
    // The same bytes spelled out by hand, so that this check does not depend on the old-layout
    // writer.
    EXPECT_EQ(item(cubePath, "Compvars"), i32(3) + text("Delta") + text("Gamma") + text("Vega") + i32(0));

    struct Case {
        const char* name;
        // The stored counts are given apart from the names because a list given empty is stored as
        // -1 with no names after it.
        int32_t c1;
        std::vector<std::string> first;
        int32_t c2;
        std::vector<std::string> second;
        std::optional<std::pair<std::vector<std::string>, std::vector<std::string>>> run;
        // Needed beside keep, which is empty for a count of 0 and of -1 alike, while the selection
        // treats them differently: 0 with no DROP names sets no limit, -1 admits nothing.
        int32_t keepCount;
        std::vector<std::string> keep, drop;
        std::vector<std::pair<const char*, bool>> admits;
    } cases[] = {
        {"into a run without COMPVARS",
         2,
         {"Delta", "Gamma"},
         0,
         {},
         std::nullopt,
         2,
         {"Delta", "Gamma"},
         {},
         {{"Delta", true}, {"Vega", false}}},
        {"a name the run's statement holds stays once",
         2,
         {"DELTA", "Gamma"},
         0,
         {},
         std::pair{std::vector<std::string>{"Delta"}, std::vector<std::string>{}},
         2,
         {"Delta", "Gamma"},
         {},
         {{"gamma", true}}},
        {"a DROP name the KEEP list holds is skipped",
         0,
         {},
         2,
         {"Delta", "Rho"},
         std::pair{std::vector<std::string>{"Delta"}, std::vector<std::string>{"Theta"}},
         1,
         {"Delta"},
         {"Theta", "Rho"},
         {{"Delta", true}}},
        {"DROP names alone leave those names out",
         0,
         {},
         2,
         {"Delta", "Rho"},
         std::nullopt,
         0,
         {},
         {"Delta", "Rho"},
         {{"Delta", false}, {"Vega", true}}},
        {"a KEEP list given empty selects none", -1, {}, 0, {}, std::nullopt, -1, {}, {}, {{"Delta", false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(readStored(175, kCompvars, "Compvars", qovt::oldCompvarsItem(175, c.c1, c.first, c.c2, c.second),
                             [&](RGRDStr& s) {
                                 if (!c.run) return;
                                 TwvKeepDrop& kd = givenItem(s, TWV_ITEM_COMPVARS).keepDrop;
                                 kd.keep = poolNames(s, c.run->first);
                                 kd.drop = poolNames(s, c.run->second);
                             }),
                  0)
            << ::testing::PrintToString(notes());
        const TwvStmtItem* it = itemOf(*state, TWV_ITEM_COMPVARS);
        // The reader has to make the item for a run that had no COMPVARS statement, or the names
        // would be missing when that run writes a cube itself.
        ASSERT_NE(it, nullptr);
        EXPECT_EQ(it->keepDrop.keep.count, c.keepCount);
        EXPECT_EQ(namesOf(it->keepDrop.keep), c.keep);
        // The run's own names stay in front and new ones follow. With KEEP Delta and DROP Theta, a
        // stored DROP list of Delta and Rho gives Theta, Rho: Delta is skipped because KEEP holds
        // it, and Rho is appended.
        EXPECT_EQ(namesOf(it->keepDrop.drop), c.drop);
        const TwvCompvarsSelection* sel = twvQueryLoopState(state.get())->computed.compvars;
        ASSERT_NE(sel, nullptr);
        // Empty lists have a null array on both sides, which would compare equal, so the pointers
        // are compared only when the KEEP list has an array. Were it shared, the next selection
        // would free names the statement item still uses.
        if (it->keepDrop.keep.names != nullptr) {
            EXPECT_NE(sel->first.names, it->keepDrop.keep.names) << "the selection has lists of its own";
        }
        // Goes through the selection and not the item, so it covers the step that hands the merged
        // lists to the queries. The name gamma, admitted by a KEEP list holding Gamma, shows that
        // letter case does not matter.
        for (const auto& [name, admitted] : c.admits) EXPECT_EQ(TwvCompvarsAdmits(sel, name), admitted) << name;
    }
}

TEST_F(CubeHeldKindsTest, CashFlowBucketsWrittenAtTheCurrentVersionReadBackIntoAnEqualSet) {
    using B = qovt::OldCfBucket;
    const qovt::OldCfSet set{
        {{"FIXED",
          {B{"CF_1", {{"01JAN2026", 23742}, {"01FEB2026", 23773}, {"01MAR2026", 23801}}, "CUM_1"},
           B{"CF_2", {{"01JAN2027", 24107}, {"01FEB2027", 24138}, {"01MAR2027", 24166}}, "CUM_2"}}},
         {"EMPTY", {}}},
        3};
    // One fixture for each set, declared outside the lambda because the state keeps a pointer into
    // it until the write is done.
    CfFixture fx;
    ASSERT_EQ(writeKind(kCfDates,
                        [&](RGRDStr& s) {
                            horizons(s, 2);
                            s.cfDates = fx.make(set);
                        }),
              0)
        << ::testing::PrintToString(notes());
    EXPECT_EQ(item(cubePath, "CFDates"), qovt::oldCfDatesItem(175, {set}));
    // Two horizons again, as on the write side, so that the reader works with three points per
    // bucket.
    ASSERT_EQ(readBack(175, kCfDates, [&](RGRDStr& s) { horizons(s, 2); }), 0) << ::testing::PrintToString(notes());
    const auto* cf = static_cast<const TwvCfDates*>(state->cfDates);
    ASSERT_NE(cf, nullptr);
    EXPECT_EQ(cf->valid, 1);
    ASSERT_EQ(cf->legCount, 2);
    EXPECT_EQ(cf->legs[1].bucketCount, 0);
    EXPECT_EQ(cf->legs[1].dates, nullptr) << "a leg without buckets has no arrays";
    const qovt::OldCfSet got = cfOf(*cf, 3);
    // Both sets are turned into item bytes and compared that way, as no comparison of cash-flow
    // sets is defined here.
    EXPECT_EQ(qovt::oldCfDatesItem(175, {got}), qovt::oldCfDatesItem(175, {set}));

    /* a set of another kind stores no second names; a run without legs writes nothing */
    qovt::OldCfSet simple = set;
    // Only the kind changes. The second names are still in the input, so their absence from the
    // item comes from the kind and not from missing data.
    simple.kind = 1;
    closeStore(*state);
    std::filesystem::remove(cubePath);
    CfFixture other;
    ASSERT_EQ(writeKind(kCfDates,
                        [&](RGRDStr& s) {
                            horizons(s, 2);
                            s.cfDates = other.make(simple);
                        }),
              0);
    EXPECT_EQ(item(cubePath, "CFDates"), qovt::oldCfDatesItem(175, {simple}));
    EXPECT_EQ(item(cubePath, "CFDates").find("CUM_1"), std::string::npos);
    std::filesystem::remove(cubePath);
    CfFixture none;
    // The state holds a pointer to a set with no legs, not a null pointer, so the writer has to
    // look at the leg count to find that there is nothing to store.
    ASSERT_EQ(writeKind(kCfDates, [&](RGRDStr& s) { s.cfDates = none.make(qovt::OldCfSet{}); }), 0);
    EXPECT_EQ(item(cubePath, "CFDates"), "");
}

TEST_F(CubeHeldKindsTest, StoredCashFlowBucketsAreReadAsEachVersionStoresThem) {
    using B = qovt::OldCfBucket;
    // Makes labels and dates that can be worked out from the index: bucket(3) holds D0 with 23742,
    // D1 with 23743 and D2 with 23744.
    const auto bucket = [](int32_t dates) {
        B b{"CF_1", {}, ""};
        for (int32_t d = 0; d < dates; ++d) b.dates.emplace_back("D" + std::to_string(d), 23742 + d);
        return b;
    };
    struct Case {
        const char* name;
        int32_t version, task, horizons, dates;
        bool read;
    } cases[] = {
        {"137: three dates for four horizons, the rest missing", 137, TWV_TASK_QUERY, 4, 3, true},
        {"137: as many dates as points", 137, TWV_TASK_QUERY, 2, 3, true},
        {"138: the points implied by the horizons", 138, TWV_TASK_QUERY, 2, 3, true},
        {"139", 139, TWV_TASK_QUERY, 1, 2, true},
        {"a STRESS run reads nothing", 175, TWV_TASK_STRESS, 2, 3, false},
        {"a CUBEINFO run reads nothing", 175, TWV_TASK_CUBEINFO, 2, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const qovt::OldCfSet set{{{"LEG", {bucket(c.dates)}}}, 0};
        ASSERT_EQ(readStored(
                      c.version, kCfDates, "CFDates", qovt::oldCfDatesItem(c.version, {set}),
                      [&](RGRDStr& s) { horizons(s, c.horizons); }, c.task),
                  0)
            << ::testing::PrintToString(notes());
        const auto* cf = static_cast<const TwvCfDates*>(state->cfDates);
        // The stored item is sound here, so a null pointer shows that the task kind alone kept it
        // from being read.
        if (!c.read) {
            EXPECT_EQ(cf, nullptr);
            continue;
        }
        ASSERT_NE(cf, nullptr);
        ASSERT_EQ(cf->legCount, 1);
        const TwvCfLeg& leg = cf->legs[0];
        ASSERT_EQ(leg.bucketCount, 1);
        // The bound is inclusive because there is one point more than there are horizons. With
        // four horizons and three stored dates, points 0 to 2 hold D0 to D2, and points 3 and 4
        // must be missing.
        for (int32_t p = 0; p <= c.horizons; ++p) {
            if (p < c.dates) {
                EXPECT_EQ(leg.dates[p], 23742 + p);
                EXPECT_EQ(std::string(leg.labels + p * 11), "D" + std::to_string(p));
            } else {
                EXPECT_EQ(bitsOf(leg.dates[p]), 0xFFFFFE0000000000ull) << "point " << p;
            }
        }
    }

    /* a set the run holds already is kept */
    CfFixture own;
    const qovt::OldCfSet stored{{{"LEG", {bucket(3)}}}, 0};
    TwvCfDates* held = nullptr;
    ASSERT_EQ(readStored(175, kCfDates, "CFDates", qovt::oldCfDatesItem(175, {stored}),
                         [&](RGRDStr& s) {
                             horizons(s, 2);
                             held = own.make(qovt::OldCfSet{{{"OWN", {}}}, 1});
                             s.cfDates = held;
                         }),
              0);
    // Compares addresses, so a set that was replaced by an equal one would fail as well.
    EXPECT_EQ(state->cfDates, held);
    EXPECT_STREQ(held->legs[0].name, "OWN");
}

TEST_F(CubeHeldKindsTest, EconomicDataIsStoredWithoutItsCredentialAndTakenByARunWithoutATableOfItsOwn) {
    // The table must really exist, because the QUERY round below opens it through the stored
    // reference.
    writeWorkTable("hist", {{"DATE", 0}, {"RATE", 0}}, {{23742.0, 0.5}});
    char options[] = "USER=risk PWD=s3cret";
    char path[] = "/data/econ";
    ASSERT_EQ(writeKind(kEconData,
                        [&](RGRDStr& s) {
                            InputTableRef& r = s.inputTable.ref;
                            r.present = 1;
                            // The library and engine names are eight bytes, blank-padded and
                            // without a terminator, so they are copied and later compared by
                            // length; the member name is an ordinary terminated string.
                            std::memcpy(r.libref, "WORK    ", 8);
                            std::memcpy(r.engine, "BASE    ", 8);
                            std::strcpy(r.member, "hist");
                            r.options = options;
                            r.path = path;
                        }),
              0);
    // The expected item has the user option but not the password one: credentials are removed
    // before the options are stored, and the other options stay.
    EXPECT_EQ(item(cubePath, "EconomicData"),
              qovt::oldEconDataItem(175, {1, "WORK", "BASE", "hist", "USER=risk", "/data/econ"}));

    /* a REPAIR takes the reference without opening it; a QUERY opens it again */
    for (const int32_t task : {TWV_TASK_REPAIR, TWV_TASK_QUERY}) {
        SCOPED_TRACE(task);
        // Both rounds read the same stored cube, since readBack does not write the file again.
        ASSERT_EQ(readBack(
                      175, kEconData, [](RGRDStr&) {}, task),
                  0)
            << ::testing::PrintToString(notes());
        InputTableRef& r = state->inputTable.ref;
        EXPECT_STREQ(r.member, "hist");
        EXPECT_EQ(std::string(r.libref, 8), "WORK    ");
        EXPECT_STREQ(r.options, "USER=risk");
        EXPECT_STREQ(r.path, "/data/econ");
        if (task == TWV_TASK_REPAIR) {
            EXPECT_EQ(r.table, nullptr);
            EXPECT_EQ(r.present, 1);
        } else {
            EXPECT_NE(r.table, nullptr) << ::testing::PrintToString(notes());
        }
        // The table a QUERY opened is closed before the reference is cleared; the other order
        // would lose the handle.
        TwvCloseInputDataset(&r);
        r = InputTableRef{};
    }

    /* a run's own table stays, and the item is not read */
    ASSERT_EQ(readStored(175, kEconData, "EconomicData", "damaged",
                         [](RGRDStr& s) { std::strcpy(s.inputTable.ref.member, "own"); }),
              0);
    // The item's bytes are unusable, so a reader that tried to take them would have ended with
    // 1012. A normal end with the member unchanged shows that the name set beforehand kept the
    // item out.
    EXPECT_STREQ(state->inputTable.ref.member, "own");
    EXPECT_EQ(state->inputTable.ref.options, nullptr);
}

/*
** A damaged item of each kind (short, a count past the item, a name past
** its field, more dates than points) ends the step with 432 naming the kind
** and the descriptor, and the run's state is not changed.
*/
TEST_F(CubeHeldKindsTest, DamagedItemsOfEachKindAreRefusedNamingTheKindAndTheDescriptor) {
    using B = qovt::OldCfBucket;
    // A name of 33 characters fills the 33-byte field and leaves no room for the terminator, so it
    // is the shortest one that has to be refused.
    const std::string leg33 = qovt::oldCfDatesItem(175, {{{{std::string(33, 'L'), {}}}, 0}});
    // The same limit for a date label: 11 characters in an 11-byte field.
    const std::string date11 =
        qovt::oldCfDatesItem(175, {{{{"LEG", {B{"CF", {{std::string(11, '1'), 1.0}}, ""}}}}, 0}});
    // Counts are checked before entries are read. A horizon count of 1000 needs at least 1000 * 4
    // = 4000 bytes and none follow it, so storedCount refuses at once; -2 is refused because -1 is
    // the lowest count with a meaning.
    struct Case {
        const char* name;
        int32_t version, kind;
        const char* key;
        std::string bytes;
        const char* what;
    } cases[] = {
        {"UI defaults cut inside a name", 175, kUiDefaults, "UIDefaults",
         qovt::oldUiDefaultsItem(175, {{}, {"VALUE"}, {}, {}, {}, 0, 0}).substr(0, 10), "UIDEFAULTS"},
        {"UI defaults without their number", 175, kUiDefaults, "UIDefaults",
         qovt::oldUiDefaultsItem(131, {{1}, {}, {}, {}, {}, 1, 0}), "UIDEFAULTS"},
        {"a horizon count past the item", 175, kUiDefaults, "UIDefaults", i32(1000), "UIDEFAULTS"},
        {"a leg name past its field", 175, kCfDates, "CFDates", leg33, "CFDATES"},
        {"a date text past its field", 175, kCfDates, "CFDates", date11, "CFDATES"},
        {"more stored dates than points", 137, kCfDates, "CFDates", i32(3) + i32(0) + i32(0), "CFDATES"},
        {"a bucket count past the item", 175, kCfDates, "CFDates", i32(1) + text("LEG") + i32(50000), "CFDATES"},
        {"a COMPVARS count past the item", 175, kCompvars, "Compvars", i32(2) + text("A"), "COMPVARS"},
        {"a COMPVARS count below -1", 175, kCompvars, "Compvars", i32(-2) + i32(0), "COMPVARS"},
        {"economic data cut in its engine", 175, kEconData, "EconomicData", i32(1) + "WORK    BA", "ECONDATA"},
        {"a table name past its field", 175, kEconData, "EconomicData",
         qovt::oldEconDataItem(175, {1, "WORK", "BASE", std::string(40, 'T'), "", ""}), "ECONDATA"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readStored(c.version, c.kind, c.key, c.bytes, [](RGRDStr& s) { s.queryResults.horizons.count = 1; }),
                  1012);
        EXPECT_EQ(argsOf(432), std::string(c.what) + " " + cubePath);
        // Some items are readable up to the damage. The one without its number yields horizon 1
        // and flag 1 before the columns are found missing, and still no record may exist: the
        // reader collects everything apart from the run and merges only after the last field.
        EXPECT_EQ(state->cubeDesc.uiDefaults, nullptr);
        EXPECT_EQ(itemOf(*state, TWV_ITEM_COMPVARS), nullptr);
        EXPECT_EQ(state->cfDates, nullptr);
        EXPECT_EQ(state->inputTable.ref.member[0], '\0');
    }
}

}  // namespace

namespace {

/*
** Damaged copies of a sound item of each kind: cut short, a byte changed, a
** count or length replaced by an extreme value, bytes put in. Each read ends
** the step normally or with 1012 after 432, never otherwise (run under the
** sanitizers, never a read past an item or a field).
*/
TEST_F(CubeHeldKindsTest, MutatedItemsOfEachKindEndWithAMessageAndACodeNeverACrash) {
    using B = qovt::OldCfBucket;
    // Three dates in the bucket match the two horizons set for each read below, so the unmutated
    // item would be accepted and a refusal comes from the mutation.
    const qovt::OldCfSet set{
        {{"FIXED", {B{"CF_1", {{"01JAN2026", 23742}, {"01FEB2026", 23773}, {"01MAR2026", 23801}}, "CUM_1"}}},
         {"EMPTY", {}}},
        3};
    struct Kind {
        int32_t kind;
        const char* key;
        std::string sound;
        int32_t task;
        const char* what;
    } kinds[] = {
        {kUiDefaults, "UIDefaults",
         qovt::oldUiDefaultsItem(175, {{3, 1}, {"VALUE", "PL"}, {"Region"}, {"VaR"}, {"Holding"}, 1, 6}),
         TWV_TASK_QUERY, "UIDEFAULTS"},
        {kCfDates, "CFDates", qovt::oldCfDatesItem(175, {set}), TWV_TASK_QUERY, "CFDATES"},
        {kCompvars, "Compvars", qovt::oldCompvarsItem(175, 2, {"Delta", "Gamma"}, 1, {"Rho"}), TWV_TASK_QUERY,
         "COMPVARS"},
        /* a REPAIR takes the reference without opening whatever table a damaged one names */
        {kEconData, "EconomicData", qovt::oldEconDataItem(175, {1, "WORK", "BASE", "hist", "USER=a", "/data"}),
         TWV_TASK_REPAIR, "ECONDATA"},
    };
    constexpr int kMutations = 250;
    // Values around the limits of counts and lengths. -1 is a legal count and -2 the first illegal
    // one, 33 is one more than a 33-byte name field can take, and 0x7FFFFFFF times 4 bytes is
    // 8589934588, which fits only because storedCount multiplies in 64 bits.
    const int32_t extremes[] = {-1, -2, 0, 1, 33, 65535, 0x7FFFFFFF, static_cast<int32_t>(0x80000000u), 1 << 20};
    // A fixed seed repeats the same mutations in each run, so a reported mutation number can be
    // found again. It must not be zero, as shifts and exclusive-ors would keep it there. The
    // sequence runs on across the kinds, so changing one item alters the mutations of those after
    // it.
    uint64_t seed = 0x9E3779B97F4A7C15ull;
    auto next = [&seed](uint64_t bound) {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        // Gives 0 to bound - 1, and 0 for an empty range in place of a division by zero.
        return bound > 0 ? seed % bound : 0;
    };
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.key);
        int refused = 0;
        for (int m = 0; m < kMutations; ++m) {
            std::string bytes = k.sound;
            switch (next(4)) {
                // The new length is always below the old one, so at least one byte goes, and
                // possibly all.
                case 0: bytes.resize(next(bytes.size())); break;
                // The mask is 1 to 255, never 0, so the byte is certain to change.
                case 1: bytes[next(bytes.size())] ^= static_cast<char>(1 + next(255)); break;
                case 2: {
                    // The last offset this allows is the size minus 4, which keeps the four bytes
                    // written below inside the string. It needs an item longer than three bytes.
                    // Offsets are not aligned to fields, so a value may also straddle two of them.
                    const size_t at = next(bytes.size() - 3);
                    const int32_t v = extremes[next(std::size(extremes))];
                    std::memcpy(bytes.data() + at, &v, 4);
                    break;
                }
                default:
                    // Puts in one to six copies of one byte, which moves what follows so that
                    // later counts and lengths are read from the wrong place.
                    bytes.insert(next(bytes.size()), std::string(1 + next(6), static_cast<char>(next(256))));
                    break;
            }
            const int32_t rc = readStored(
                175, k.kind, k.key, bytes, [](RGRDStr& s) { s.queryResults.horizons.count = 2; }, k.task);
            // A normal end is allowed because some mutations leave a readable item, such as one
            // letter changed in a name. The -2 of a cube that did not open fails here too, and the
            // message gives the mutation to repeat.
            ASSERT_TRUE(rc == 0 || rc == 1012) << "mutation " << m << " ended with " << rc;
            if (rc == 1012) {
                ++refused;
                EXPECT_EQ(argsOf(432), std::string(k.what) + " " + cubePath)
                    << "mutation " << m << ": " << ::testing::PrintToString(notes());
            }
            closeStore(*state);
        }
        // More than 25 of the 250 mutations must be refused. Without this, a reader that skipped
        // the item altogether would pass every check above.
        EXPECT_GT(refused, kMutations / 10) << "most damage is seen";
    }
}

}  // namespace
