/*
** Tests of the output-table framework: which slots name tables, carry
** declarations and are registered as pre-aggregated; closing slots that
** name no table or hold none; class-variable columns in selection order
** with the instrument identifier; a closed slot declared afresh; closing
** without notes.
*/
#include <cstring>

#include "client/tables/tabletest.h"

namespace {

class SlotTest : public TablesTest {};

// The two lists of has-list slots are disjoint and together cover the 30 slots that name a table
// (0 to 33 less 19, 20, 24 and 25), so a new slot has to be entered in exactly one of them as well
// as in the conditions of the loop.
TEST_F(SlotTest, SlotNumbersNameTablesListsAndPreAggregatedRegistration) {
    // Runs past both ends of the range, so -1, 34 and 35 must be refused like the gaps within it.
    for (int32_t slot = -1; slot <= 35; ++slot) {
        const bool names = slot >= 0 && slot <= 33 && slot != 19 && slot != 20 && slot != 24 && slot != 25;
        EXPECT_EQ(twvSlotNamesTable(slot), names) << slot;
        // A slot without a table yields a null handle, which a caller has to check before reading
        // through it.
        EXPECT_EQ(twvSlotHandle(state.get(), slot) != nullptr, names) << slot;
        const bool pre = slot == 0 || slot == 4 || slot == 5 || slot == 27 || slot == 29;
        EXPECT_EQ(twvSlotPreAggregated(slot), pre) << slot;
    }
    for (int32_t slot : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 14, 16, 17, 18, 23, 26, 27, 28, 29, 31})
        EXPECT_TRUE(twvSlotHasList(slot));
    for (int32_t slot : {10, 11, 13, 15, 21, 22, 30, 32, 33}) EXPECT_FALSE(twvSlotHasList(slot));
    /* the data sets the grid streams live in the grid client's output references */
    EXPECT_EQ(twvSlotHandle(state.get(), TWV_OUT_ALLPRICE), &state->gridClient.outputs[3].table);
    EXPECT_EQ(twvSlotHandle(state.get(), TWV_OUT_SIMSTAT), &state->openOutputTables[4]);
    qovt::clearHostRecords();
    // Three ways of having nothing to close: 19 is a gap, 34 lies past the end, 4 is a valid slot.
    // The records are cleared first so that a message found below can only come from these calls.
    for (int32_t slot : {19, 34, 4}) TwvCloseDataset(state.get(), slot, 1, 1);   /* 4 holds no table */
    EXPECT_TRUE(qovt::hostMessages().empty());
}

TEST_F(SlotTest, ClassVariableColumnsFollowTheSelectionWithTheInstrumentIdentifier) {
    // The selection holds zero-based indices into the class variables: 2, 0, 7, 1 gives Desk,
    // Rate, nothing, id. Length 0 marks Rate as numeric.
    setClassVars({{"Rate", 0, "Interest rate"}, {"id", 6, ""}, {"Desk", 4, "Trading desk"}}, {2, 0, 7, 1});
    openSlot(TWV_OUT_DETAILS, "classes");
    XoVarList* vars = twvBeginDeclaration(state.get(), TWV_OUT_DETAILS, 4);
    ASSERT_NE(vars, nullptr);
    int32_t counter = 0;
    classNumbers[0] = 0.25;
    addClassVarsToXV(state.get(), vars, classNumbers.data(), &counter);
    EXPECT_EQ(counter, 3);   /* index 7 lies outside the table */
    ASSERT_TRUE(twvEndDeclaration(state.get(), TWV_OUT_DETAILS, "DETAILS"));
    const TwvTableWork& w = *twvTableWork(state.get());
    char* text = twvClassValueText(state.get());
    // Places in the value text follow the order of the class variables, not of the selection: Rate
    // takes bytes 0 to 7, id 8 to 13, Desk 14 to 17, although Desk is the first column.
    EXPECT_EQ(w.instIdValue, text + 8);   /* after the 8 bytes of Rate */
    EXPECT_EQ(w.instIdLength, 6);
    // The texts are filled in only after the declaration: the columns are bound to these places,
    // and the row takes what they hold when it is written.
    std::memcpy(text + 8, "P00017", 6);
    std::memcpy(text + 14, "FX  ", 4);
    twvWriteRow(state.get(), TWV_OUT_DETAILS);
    closeSlot(TWV_OUT_DETAILS);
    // The declaration goes with the table, so the next one opened in this slot must be declared
    // again.
    EXPECT_EQ(twvTableWork(state.get())->slots[TWV_OUT_DETAILS].vars, nullptr);
    const TableDump d = dumpWork("classes");
    ASSERT_EQ(d.names(), (std::vector<std::string>{"Desk", "Rate", "id"}));
    EXPECT_EQ(d.columns[0].label, "Trading desk");
    // No format was given for Rate; a numeric class variable gets this one by default.
    EXPECT_EQ(d.columns[1].format, "NLNUM");
    EXPECT_EQ(d.columns[1].width, 12);
    EXPECT_EQ(d.columns[1].decimals, 5);
    EXPECT_EQ(d.columns[1].defaultFormat, 1);
    // The identifier was set up with an empty label and still receives one.
    EXPECT_EQ(d.columns[2].label, "Instrument identifier");
    EXPECT_EQ(d.columns[2].length, 6);
    ASSERT_EQ(d.rows.size(), 1u);
    EXPECT_EQ(d.number(0, "Rate"), 0.25);
    EXPECT_EQ(d.text(0, "id"), "P00017");
    EXPECT_EQ(d.text(0, "Desk"), "FX  ");
}

TEST_F(SlotTest, AnEmptySelectionGivesNoClassColumnsAndAClosedSlotIsDeclaredAfresh) {
    setClassVars({{"Desk", 4, "Trading desk"}}, {});
    // The second pass reuses the slot, so it succeeds only if closing dropped the first pass's
    // declaration.
    for (const char* member : {"first", "second"}) {
        openSlot(TWV_OUT_DETAILS, member);
        XoVarList* vars = twvBeginDeclaration(state.get(), TWV_OUT_DETAILS, 1);
        ASSERT_NE(vars, nullptr);
        int32_t counter = 0;
        addClassVarsToXV(state.get(), vars, classNumbers.data(), &counter);
        EXPECT_EQ(counter, 0);
        XoVarDesc d;
        static double value = 7;
        setupNamestr(state.get(), state->procPool, &d, 1, 1006, "NInst", 5, "F", 1, 8, 0, XO_NUMERIC, 8, 0, 1);
        xvputd(vars, &d, 0, &value, 0, 0, 0);
        ASSERT_TRUE(twvEndDeclaration(state.get(), TWV_OUT_DETAILS, "DETAILS"));
        twvWriteRow(state.get(), TWV_OUT_DETAILS);
        closeSlot(TWV_OUT_DETAILS);
        EXPECT_EQ(state->openOutputTables[TWV_OUT_DETAILS], nullptr);
        const TableDump t = dumpWork(member);
        EXPECT_EQ(t.names(), std::vector<std::string>{"NInst"});
        EXPECT_EQ(t.columns[0].label, "Number of instruments");
        EXPECT_EQ(t.rows.size(), 1u);
    }
}

TEST_F(SlotTest, ClosingWithoutNotesRestoresTheNotesOption) {
    void* table = openWorkOutput("quiet");
    ASSERT_NE(table, nullptr);
    // Switched on beforehand, because a close that left the option off would otherwise go
    // unnoticed.
    ASSERT_EQ(xoptbst("NOTES", 5, 1), QOV_OK);
    // Takes the address of the handle and nulls it, which makes the repeated call below harmless.
    TwvCloseDSNoNotes(&table);
    EXPECT_EQ(table, nullptr);
    int32_t on = 0;
    ASSERT_EQ(xoptbgt("NOTES", 5, &on), QOV_OK);
    EXPECT_EQ(on, 1);
    TwvCloseDSNoNotes(&table);   /* nothing open: nothing happens */
    TwvCloseDSNoNotes(nullptr);
    EXPECT_TRUE(dumpWork("quiet").exists);
}

}  // namespace
