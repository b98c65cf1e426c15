/*
** Tests of the UI defaults a cube keeps: the UIDEFAULTS statement checked
** against a small cube (horizons 1, 5, 10; class variables REGION and
** DESK; position columns NOTIONAL, InstSource and RATE) and made the
** state's record, and the look-ups of the GUI handlers over it.
*/
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "client/front/twvpool.h"
#include "client/front/twvrecords.h"
#include "client/front/twvstmtrec.h"
#include "client/grid/twvinputds.h"
#include "frontfixture.h"
#include "twvgui.h"
#include "worktable.h"

namespace {

// Runs the checker of UI defaults against a small cube and compares the notes it writes, the
// record it leaves in `state->cubeDesc.uiDefaults` and what the look-ups pick from that record. A
// test fills the statement record through `statement()`, calls `validate()`, then reads notes and
// record. The derived fixture adds a table of horizon labels, which is counted or loaded through
// the cube header. The state holds plain pointers into the fixture's vectors and into test locals,
// so these must stay in place while the state is in use.
class UiDefaultsCheck : public FrontTest {
  protected:
    std::vector<int32_t> horizons{1, 5, 10};
    std::vector<NameInfo> classInfo, posInfo;

    // The state borrows the buffers of `horizons`, `classInfo` and `posInfo`; growing one of these
    // vectors after this point would leave the state with a stale pointer and count. DESK carries
    // trailing blanks on purpose, so that matching and messages have to cope with padded names.
    void SetUp() override {
        FrontTest::SetUp();
        state->queryResults.horizons.values = horizons.data();
        state->queryResults.horizons.count = static_cast<int32_t>(horizons.size());
        classInfo = {info("REGION"), info("DESK    ")};
        state->classVars.keyNameInfo = classInfo.data();
        state->classVars.keyCount = 2;
        posInfo = {info("NOTIONAL"), info("InstSource"), info("RATE")};
        state->gridClient.positions.pos.info = posInfo.data();
        state->gridClient.positions.pos.count = 3;
    }
    static NameInfo info(const char* name) {
        NameInfo v{};
        // Copies no terminator: the zeroed struct supplies it for a name shorter than the field.
        // The name must fit the field, as nothing here checks its length.
        std::memcpy(v.name, name, std::strlen(name));
        return v;
    }
    // The count is passed apart from the list so that a test can give an empty list a count of -1,
    // with no names array behind it. The strings are copied into pool memory, so they outlive the
    // caller's temporary vector.
    TwvNameList names(const std::vector<std::string>& list, int32_t count) {
        TwvNameList l{count, nullptr};
        if (list.empty()) return l;
        l.names = twvPoolArray<char*>(state.get(), static_cast<int64_t>(list.size()));
        for (size_t i = 0; i < list.size(); ++i) {
            l.names[i] = twvPoolArray<char>(state.get(), static_cast<int64_t>(list[i].size() + 1));
            std::memcpy(l.names[i], list[i].c_str(), list[i].size() + 1);
        }
        return l;
    }
    TwvNameList names(const std::vector<std::string>& list) { return names(list, static_cast<int32_t>(list.size())); }
    /* The run's UIDEFAULTS statement record, made empty on first use. */
    TwvUiDefaults& statement() {
        // Reuses the item already in the list, so repeated calls within a test edit one and the
        // same record instead of appending a second statement.
        for (TwvStmtItem* i = state->stmtItemsHead; i != nullptr; i = i->next)
            if (i->kind == TWV_ITEM_UIDEFAULTS) return i->ui;
        auto* item = twvPoolArray<TwvStmtItem>(state.get(), 1);
        item->kind = TWV_ITEM_UIDEFAULTS;
        twvAppendStmtItem(state.get(), item);
        return item->ui;
    }
    // Replaces the horizons given before, both count and array, and keeps the order of `h`, which
    // the look-up results depend on.
    void givenHorizons(const std::vector<int32_t>& h) {
        TwvIntList& l = statement().horizons;
        l.count = static_cast<int32_t>(h.size());
        l.values = twvPoolArray<int32_t>(state.get(), l.count);
        for (int32_t i = 0; i < l.count; ++i) l.values[i] = h[static_cast<size_t>(i)];
    }
    // Gives -1 when the checker returned normally; another value means that it ended the
    // procedure. Tests assert -1 first, since the record says little after an early end.
    int32_t validate() {
        return step([&] { TwvValidateUIDefaults(state.get()); });
    }
    static std::vector<std::string> listed(const TwvUIDfltNameList& l) {
        std::vector<std::string> out;
        for (const TwvUIDfltName* n = l.first; n != nullptr; n = n->next) out.emplace_back(n->name);
        return out;
    }
    static std::vector<int32_t> picked(int32_t count, const int32_t* values) {
        // A null array gives an empty vector whatever the count says, so a look-up that allocates
        // nothing compares equal to an empty list.
        return values == nullptr ? std::vector<int32_t>{} : std::vector<int32_t>(values, values + count);
    }
};

TEST_F(UiDefaultsCheck, UnknownHorizonIsReportedWithTheValidOnesAndKept) {
    givenHorizons({5, 7});
    ASSERT_EQ(validate(), -1);
    // Three notes belong to one complaint: 865 carries the unknown value and 867 the list of valid
    // ones.
    EXPECT_EQ(notes(), (std::vector<int32_t>{865, 866, 867}));
    EXPECT_EQ(argsOf(865), "7");
    EXPECT_EQ(argsOf(867), "1, 5, 10");
    const UIDefaults* ui = state->cubeDesc.uiDefaults;
    ASSERT_NE(ui, nullptr);
    EXPECT_EQ(ui->horizons.count, 2);
    // The unknown 7 must stay in the record; it is left out only when the look-up turns horizons
    // into positions.
    ASSERT_NE(TwvFindUIDfltInt(ui->horizons.first, 7), nullptr);
    EXPECT_EQ(TwvFindUIDfltInt(ui->horizons.first, 1), nullptr);
    /* only 5 is a horizon of the cube: position 1 */
    int32_t n = -1;
    int32_t* at = nullptr;
    EXPECT_EQ(TwvGetUIDfltHorizons(state.get(), state->procPool, &n, &at), 0);
    EXPECT_EQ(picked(n, at), (std::vector<int32_t>{1}));
    // The count pointer may be null; the look-up still has to report success.
    EXPECT_EQ(TwvGetUIDfltHorizons(state.get(), state->procPool, nullptr, &at), 0);
}

TEST_F(UiDefaultsCheck, ValidListOfHorizonsIsSilent) {
    givenHorizons({10, 1});
    ASSERT_EQ(validate(), -1);
    EXPECT_TRUE(notes().empty());
    int32_t n = 0;
    int32_t* at = nullptr;
    EXPECT_EQ(TwvGetUIDfltHorizons(state.get(), state->procPool, &n, &at), 0);
    // Positions follow the order of the statement, not that of the cube: 10 is at position 2 and 1
    // at position 0, hence 2, 0 and not 0, 2.
    EXPECT_EQ(picked(n, at), (std::vector<int32_t>{2, 0}));
}

// Unlike horizons, class variables and statistics, an unknown position column does not reach the
// record. `instsource` passes because matching ignores case.
TEST_F(UiDefaultsCheck, UnknownPositionColumnIsDroppedAndPlaceholderKept) {
    statement().portColumns = names({"_TWV_QUADS_1_", "NOSUCH", "instsource"});
    ASSERT_EQ(validate(), -1);
    EXPECT_EQ(notes(), (std::vector<int32_t>{2163, 2164, 2165}));
    EXPECT_EQ(argsOf(2163), "NOSUCH");
    const std::string valid = argsOf(2165);
    for (const char* c : {"NOTIONAL", "InstSource", "RATE", "_TWV_QUADS_1_", "_TWV_QUADS_2_"})
        EXPECT_NE(valid.find(c), std::string::npos) << c << " in " << valid;
    // The checker shortens the statement's own list as well, from three names to two, so the
    // statement must not be read afterwards as if it held what was typed.
    EXPECT_EQ(statement().portColumns.count, 2);
    const UIDefaults* ui = state->cubeDesc.uiDefaults;
    ASSERT_NE(ui, nullptr);
    EXPECT_EQ(ui->portColumns.count, 2);
    // The spelling of the statement is kept: `instsource` is not replaced by the cube's
    // `InstSource`.
    EXPECT_EQ(listed(ui->portColumns), (std::vector<std::string>{"_TWV_QUADS_1_", "instsource"}));
}

TEST_F(UiDefaultsCheck, UnknownClassVariableAndStatisticAreReportedAndKept) {
    statement().classVars = names({"desk", "BOOK", "REGION"});
    statement().stats = names({"VAR", "NOSTAT"});
    ASSERT_EQ(validate(), -1);
    const std::vector<int32_t> got = notes();
    // Looks for each number separately, so neither the order of the two complaints nor a further
    // note matters here.
    for (int32_t n : {871, 872, 873, 805, 876}) EXPECT_NE(std::find(got.begin(), got.end(), n), got.end()) << n;
    EXPECT_EQ(argsOf(871), "BOOK");
    // The padding of DESK is gone, and DESK comes before REGION although the cube holds them the
    // other way round.
    EXPECT_EQ(argsOf(873), "DESK, REGION");
    EXPECT_EQ(argsOf(805), "NOSTAT");
    EXPECT_EQ(argsOf(876), "1");
    const UIDefaults* ui = state->cubeDesc.uiDefaults;
    ASSERT_NE(ui, nullptr);
    EXPECT_EQ(listed(ui->classVars), (std::vector<std::string>{"desk", "BOOK", "REGION"}));
    EXPECT_EQ(ui->stats.count, 2);
    EXPECT_NE(TwvFindUIDfltStr(ui->classVars.first, "Book"), nullptr);
    // The whole name has to match: case is ignored, but a leading part such as BOO finds nothing.
    EXPECT_EQ(TwvFindUIDfltStr(ui->classVars.first, "BOO"), nullptr);
    int32_t n = 0;
    int32_t* idx = nullptr;
    EXPECT_EQ(TwvGetUIDfltCCVars(state.get(), state->procPool, &n, &idx), 0);
    // `desk` is class variable 1 and REGION is 0; BOOK is in the record but has no index, so it is
    // skipped.
    EXPECT_EQ(picked(n, idx), (std::vector<int32_t>{1, 0}));
}

// A count of -1 tells a list given as empty from one that was not given, which has a count of 0.
// It must survive into the record but never come out of a look-up as a count.
TEST_F(UiDefaultsCheck, ExplicitlyEmptyListIsStoredAsMinusOne) {
    statement().stats = names({}, -1);
    ASSERT_EQ(validate(), -1);
    EXPECT_TRUE(notes().empty());
    const UIDefaults* ui = state->cubeDesc.uiDefaults;
    ASSERT_NE(ui, nullptr);
    EXPECT_EQ(ui->stats.count, -1);
    EXPECT_EQ(ui->stats.first, nullptr);
    // Starting the counts at 7 shows that the look-up sets both to 0 itself, even though VAR is on
    // offer.
    TwvUIDfltPicks b{7, nullptr, nullptr}, u{7, nullptr, nullptr};
    const char* offered[] = {"VAR"};
    const int32_t ids[] = {0};
    EXPECT_EQ(TwvGetUIDfltStats(ui, state->procPool, 1, offered, ids, &b, &u), 0);
    EXPECT_EQ(b.count, 0);
    EXPECT_EQ(u.count, 0);
}

TEST_F(UiDefaultsCheck, EmptyStatementLeavesAnEarlierRecordAndAFullOneReplacesIt) {
    UIDefaults earlier{};
    earlier.rfColumnCount = 4;
    earlier.hideMtmFlag = 1;
    auto* kept = static_cast<UIDefaults*>(state->procPool->alloc(state->procPool, sizeof(UIDefaults), QOV_ALLOC_ZERO));
    *kept = earlier;
    state->cubeDesc.uiDefaults = kept;
    // Makes an item with nothing set in it, so the checker does run over a statement but has
    // nothing to store.
    statement();
    ASSERT_EQ(validate(), -1);
    EXPECT_EQ(state->cubeDesc.uiDefaults, kept);
    EXPECT_EQ(kept->hideMtmFlag, 1);

    /* the number carries over when the statement gives none, is taken when positive and cleared when negative */
    struct Case {
        int32_t maxQuads;
        int32_t rfColumnCount;
    } cases[] = {{0, 4}, {6, 6}, {-1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maxQuads);
        // Set again in each pass, because the pass before has left its own number in the record.
        state->cubeDesc.uiDefaults->rfColumnCount = 4;
        givenHorizons({5});
        statement().maxQuads = c.maxQuads;
        ASSERT_EQ(validate(), -1);
        // Read the pointer again after each check: a statement with content replaces the record,
        // so `kept` is no longer the one to look at.
        const UIDefaults* ui = state->cubeDesc.uiDefaults;
        ASSERT_NE(ui, nullptr);
        // Only the number of columns is taken over from the earlier record; the flag, set to 1
        // above, is back to 0.
        EXPECT_EQ(ui->hideMtmFlag, 0);
        EXPECT_EQ(ui->rfColumnCount, c.rfColumnCount);
        // Still 1 on the third pass: horizons of the earlier record are not added to the new ones.
        EXPECT_EQ(ui->horizons.count, 1);
    }
}

TEST_F(UiDefaultsCheck, DefaultStatisticsAreRankedWithinTheirKind) {
    statement().stats = names({"es", "MYSTAT", "VAR", "ABSENT", "ES"});
    UIDefaults ui{};
    // Fills the list directly, without `validate()`, so the names need not be known to the cube
    // and no notes arise.
    TwvUpdateUIDfltNames(state->procPool, &ui.stats.count, &ui.stats.first, &ui.stats.last, 5, statement().stats.names,
                         804);
    const char* offered[] = {"VAR", "MYSTAT", "MEAN", "ES", "OTHER"};
    // The id decides the kind: 0, 1 and 2 count as built-in here, 38 and 39 as user entries. Ranks
    // count within a kind, positions over all that is offered.
    const int32_t ids[] = {0, 38, 1, 2, 39};
    TwvUIDfltPicks b{}, u{};
    ASSERT_EQ(TwvGetUIDfltStats(&ui, state->procPool, 5, offered, ids, &b, &u), 0);
    /* ES is the third built-in entry at position 3, VAR the first at 0; MYSTAT the first user entry at 1 */
    EXPECT_EQ(picked(b.count, b.ranks), (std::vector<int32_t>{2, 0, 2}));
    EXPECT_EQ(picked(b.count, b.positions), (std::vector<int32_t>{3, 0, 3}));
    EXPECT_EQ(picked(u.count, u.ranks), (std::vector<int32_t>{0}));
    EXPECT_EQ(picked(u.count, u.positions), (std::vector<int32_t>{1}));
}

}  // namespace

namespace {

// The cube header is pointed at `ref` and `reader` of this fixture, so both live as members rather
// than as locals of `read()`.
class HorizonLabels : public UiDefaultsCheck {
  protected:
    QovpTableRef ref{};
    TwvHorizonLabelReader reader{};

    /* Read WORK.member as the cube's label table (load as given); the procedure's exit code, -1 when it returned. */
    int32_t read(const char* member, int32_t load) {
        std::strcpy(ref.libref, "WORK");
        std::snprintf(ref.member, sizeof ref.member, "%s", member);
        // Starts each read from an empty reader, so that count and entries can only come from this
        // read and not from an earlier one in the same test.
        reader = TwvHorizonLabelReader{};
        reader.table.stmtRef = &ref;
        EXPECT_EQ(TwvProcessInputDataset(state.get(), &reader), 0);
        state->cubeHeader.horizonLabelsTable.ref = &ref;
        state->cubeHeader.horizonLabelsTable.table = &reader;
        return step([&] { TwvReadHorizonLabelsDS(state.get(), &state->cubeHeader, load); });
    }
    std::vector<std::pair<int32_t, std::string>> labels() const {
        std::vector<std::pair<int32_t, std::string>> out;
        for (int32_t i = 0; reader.entries != nullptr && i < reader.count; ++i) {
            // The label is a fixed-width field padded with blanks, so it is taken by its size and
            // not up to a terminator.
            std::string text(reader.entries[i].label, sizeof reader.entries[i].label);
            // For a label of blanks only, the search gives `npos`, and `npos + 1` wraps to 0, so
            // the whole text is erased.
            text.erase(text.find_last_not_of(' ') + 1);
            out.emplace_back(reader.entries[i].horizon, text);
        }
        return out;
    }
};

TEST_F(HorizonLabels, RowsAreCountedAndLoadedInOrder) {
    const std::string longLabel(80, 'L');
    writeWorkTable("HL1", {{"Horizon", 0}, {"Label", 80}},
                   {{1.0, std::string("One day")}, {10.9, std::string("Ten days  ")}, {5.0, longLabel}});
    // With load 0 the rows are only counted: no entries are made, and the reader holds no table
    // afterwards.
    ASSERT_EQ(read("HL1", 0), -1);
    EXPECT_TRUE(notes().empty());
    EXPECT_EQ(reader.count, 3);
    EXPECT_EQ(reader.entries, nullptr);
    EXPECT_EQ(reader.table.table, nullptr);
    ASSERT_EQ(read("HL1", 1), -1);
    const auto got = labels();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], (std::pair<int32_t, std::string>{1, "One day"}));
    // The fraction is cut off, not rounded: 10.9 becomes 10.
    EXPECT_EQ(got[1], (std::pair<int32_t, std::string>{10, "Ten days"}));
    // A label longer than the field is cut: 64 of the 80 characters remain.
    EXPECT_EQ(got[2], (std::pair<int32_t, std::string>{5, std::string(64, 'L')}));
}

// A column width of 0 makes a numeric column, any other a character column of that width. A
// refused table writes a note but does not end the procedure.
TEST_F(HorizonLabels, WrongOrMissingColumnsAreRefused) {
    struct Case {
        const char* member;
        std::vector<TableCol> cols;
        std::vector<TableCell> row;
        int32_t note;
        const char* column;
    } cases[] = {
        {"HLCHAR", {{"HORIZON", 8}, {"LABEL", 8}}, {std::string("1"), std::string("a")}, 2076, "HORIZON"},
        {"HLNUM", {{"HORIZON", 0}, {"LABEL", 0}}, {1.0, 2.0}, 2077, "LABEL"},
        {"HLNOLAB", {{"HORIZON", 0}}, {1.0}, 964, "LABEL"},
        {"HLNOHOR", {{"LABEL", 8}}, {std::string("a")}, 964, "HORIZON"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.member);
        writeWorkTable(c.member, c.cols, {c.row});
        ASSERT_EQ(read(c.member, 1), -1);
        EXPECT_EQ(notes(), std::vector<int32_t>{c.note});
        // Note 964 serves for either missing column, so only its arguments tell which one it was.
        const std::string args = argsOf(c.note);
        EXPECT_NE(args.find(c.column), std::string::npos) << args;
        EXPECT_NE(args.find(c.member), std::string::npos) << args;
        EXPECT_EQ(reader.entries, nullptr);
        EXPECT_EQ(reader.table.table, nullptr);
    }
}

// A number that is missing or too large for an `int32_t` becomes 0, while the row itself is kept.
// Negative numbers pass, cut towards zero: -3.5 gives -3.
TEST_F(HorizonLabels, MissingOrHugeHorizonNumberGivesNoHorizon) {
    writeWorkTable("HLODD", {{"HORIZON", 0}, {"LABEL", 4}},
                   {{std::nan(""), std::string("none")}, {1e12, std::string("big")}, {-3.5, std::string("neg")}});
    ASSERT_EQ(read("HLODD", 1), -1);
    const auto got = labels();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].first, 0);
    EXPECT_EQ(got[1].first, 0);
    EXPECT_EQ(got[2].first, -3);
}

// Leaves out `read()`, so the header has no label table; a null header has to be accepted just as
// quietly.
TEST_F(HorizonLabels, NoTableIsNothingToDo) {
    ASSERT_EQ(step([&] { TwvReadHorizonLabelsDS(state.get(), &state->cubeHeader, 1); }), -1);
    ASSERT_EQ(step([&] { TwvReadHorizonLabelsDS(state.get(), nullptr, 1); }), -1);
    EXPECT_TRUE(notes().empty());
}

}  // namespace

namespace {

/* The statement names the label table: it is checked and its rows counted, and a later load reads them. */
TEST_F(HorizonLabels, StatementChecksTheNamedTableAndALaterLoadReadsIt) {
    char cube[] = "/c/cube1";
    state->stmtTexts.cubeName = cube;
    writeWorkTable("HLSTMT", {{"HORIZON", 0}, {"LABEL", 8}}, {{1.0, std::string("day")}, {5.0, std::string("week")}});
    std::vector<QovpStmtNode*> n = parse("TASK=PRICE; UIDEFAULTS HORIZONLABELS=WORK.HLSTMT;");
    ASSERT_EQ(n.size(), 2u);
    // Takes the second node, as the first is the TASK statement.
    ASSERT_EQ(step([&] { TwvUiDefaultsStmt(state.get(), n[1]); }), -1);
    EXPECT_TRUE(notes().empty());
    // This reader was set up by the statement handler; the fixture's own `reader` plays no part
    // here.
    auto* r = static_cast<TwvHorizonLabelReader*>(state->cubeHeader.horizonLabelsTable.table);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->count, 2);
    EXPECT_EQ(r->entries, nullptr);
    EXPECT_EQ(r->table.table, nullptr);
    // The load fills the reader that the statement left in the header, so `r` stays valid and
    // gains its entries.
    ASSERT_EQ(step([&] { TwvReadHorizonLabelsDS(state.get(), &state->cubeHeader, 1); }), -1);
    ASSERT_NE(r->entries, nullptr);
    EXPECT_EQ(r->entries[1].horizon, 5);
    // The fifth character shows the blank padding after the four of "week".
    EXPECT_EQ(std::string(r->entries[1].label, 5), "week ");
    EXPECT_EQ(r->table.table, nullptr);
}

}  // namespace

namespace {

/* Default output variables over the offered ones, array variables by their elements. */
TEST_F(UiDefaultsCheck, DefaultOutputVariablesSelectOfferedPositionsOnce) {
    env.array("CURVE", 3);
    // These elements have names of their own, so RATES stands for R1M and R1Y and not for RATES_1
    // and RATES_2.
    env.array("RATES", 2, {"R1M", "R1Y"});
    /* the method-level set: CURVE, RATES and GHOST are arrays (GHOST the loader does not find) */
    std::vector<char*> method = {const_cast<char*>("CURVE"), const_cast<char*>("RATES"), const_cast<char*>("GHOST"),
                                 const_cast<char*>("PL")};
    std::vector<int32_t> methodLen = {5, 5, 5, 2};
    std::vector<uint8_t> isArray = {1, 1, 1, 0};
    TwvOutVarSet& m = state->methodOutVars;
    m.outVarCount = 4;
    m.outVarStrings = method.data();
    m.outVarLengths = methodLen.data();
    m.isArray = isArray.data();
    std::vector<char*> set = {const_cast<char*>("PL"),     const_cast<char*>("CURVE_3"), const_cast<char*>("CURVE_1"),
                              const_cast<char*>("R1Y"),    const_cast<char*>("GHOST"),   const_cast<char*>("CURVE_2"),
                              const_cast<char*>("RATES_1")};
    // The lengths run parallel to `set`; an entry changed there needs its length changed here.
    std::vector<int32_t> setLen = {2, 7, 7, 3, 5, 7, 7};
    TwvOutVarSet& s = state->outVars;
    s.outVarCount = 7;
    s.outVarStrings = set.data();
    s.outVarLengths = setLen.data();
    /* GUI positions 0..5 show set entries 0, 1, 2, 3, 4, 6 (CURVE_2 is not offered) */
    const std::vector<int32_t> at = {0, 1, 2, 3, 4, 6};
    const TwvNameList defaults = names({"curve", "pl", "Rates", "GHOST", "CURVE", "NOSUCH"});
    UIDefaults ui{};
    TwvUpdateUIDfltNames(state->procPool, &ui.outVars.count, &ui.outVars.first, &ui.outVars.last, defaults.count,
                         defaults.names, 807);
    state->cubeDesc.uiDefaults = &ui;
    int32_t n = 0;
    int32_t* got = nullptr;
    // Starts at 1 so that a 0 can only come from a look-up that ran to its end.
    int32_t rc = 1;
    ASSERT_EQ(step([&] {
                  rc = TwvGetUIDfltOutVars(state.get(), state->procPool, static_cast<int32_t>(at.size()), at.data(), &n,
                                           &got);
              }),
              -1);
    EXPECT_EQ(rc, 0);
    /* CURVE_1, CURVE_3 (CURVE_2 not offered), PL, then R1Y by its element name; RATES_1 is no element name of
       a named array, GHOST selects nothing, the second CURVE nothing new */
    EXPECT_EQ(picked(n, got), (std::vector<int32_t>{2, 1, 0, 3}));
    // The state outlives this body, while these sets and the record point to its locals; they are
    // cleared so that nothing run later follows them.
    m = TwvOutVarSet{};
    s = TwvOutVarSet{};
    state->cubeDesc.uiDefaults = nullptr;
}

}  // namespace
