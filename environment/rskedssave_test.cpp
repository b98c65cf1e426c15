/*
** Tests of saving environments: the working-copy stamp, the deltas and the
** commit through the host's save macros, a commit that fails part way and
** is repeated, save-as, copy, merge and delete with their refusals, and
** one object of every kind saved and reloaded whole in a fresh session.
*/
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <algorithm>
#include <map>

#include "risktest.h"
#include "rskeds.h"
#include "zlibpath.h"

namespace {

// A byte offset into the row, as rskRowNum takes it, not a column number; it has to follow the
// column if the layout of kind 0 changes, and so does kProcessed.
constexpr int32_t kCounter = 120;     /* ENVIRONMENT_VERSION in the environment row */
constexpr int32_t kProcessed = 40;    /* PROCESSED_DTTM */
// A fixed time instead of the clock's for the objects built here, so that byte comparisons of rows
// do not depend on when the test runs.
constexpr double kStamp = 2000000000.0;

// Opens a permanent and a working environment, both called "risk", in two directories and makes
// them the session's own. Tests build objects on the deltas chain, write them into the working
// copy with saveDeltas and commit them with rskedsSave; the row readers then look at the tables
// through handles of their own.
class Saving : public RiskSessionTest {
protected:
    EnvironmentRecord perm{}, work{};
    std::string permDir, workDir;
    void SetUp() override {
        RiskSessionTest::SetUp();
        permDir = library("PERMLIB", "perm");
        workDir = library("WORKLIB", "work");
        library("SCRATCH", "scratch");
        openBoth();
        // The working copy gets the permanent counter plus one here. The permanent environment
        // starts at 1, so the first commit brings it to 2.
        ASSERT_EQ(rskedsBeginWorkingCopy(rs, &perm, &work, 1), 0);
    }
    void TearDown() override {
        // The stores were opened on the session, so they are closed before the base class takes
        // the session down.
        closeBoth();
        RiskSessionTest::TearDown();
    }
    std::string library(const char* libref, const char* name) {
        std::string d = dir(name);
        char lr[9];
        // Host librefs are eight bytes padded with blanks: "PERMLIB" becomes "PERMLIB " and the
        // ninth byte holds the NUL.
        std::snprintf(lr, sizeof lr, "%-8s", libref);
        EXPECT_GE(xhlasn2(lr, nullptr, d.c_str(), static_cast<int32_t>(d.size()), 0, nullptr), 0);
        return d;
    }
    // Resets the record before opening, so a store still held in it must have been closed first.
    // The session is a parameter because freshPermanent replaces the fixture's one.
    static void openRecord(RiskSession* s, EnvironmentRecord* r, const char* libref) {
        *r = EnvironmentRecord{};
        rskEnvRecordInit(r, libref, "risk", 4, nullptr, 0);
        char lr[9];
        std::snprintf(lr, sizeof lr, "%-8s", libref);
        r->store = rskedsOpen(s, lr, r, nullptr, 0, 1);
        ASSERT_NE(r->store, nullptr);
    }
    void openBoth() {
        openRecord(rs, &perm, "PERMLIB");
        openRecord(rs, &work, "WORKLIB");
        // commitKinds compares this record's store with its target. On a match it skips the kinds
        // that the working copy has no table for, which is how a save touches the changed kinds
        // alone.
        rs->permanent = &perm;
        rs->working = &work;
    }
    // Can be called twice: a closed store is set to null and skipped next time. That is needed
    // because freshPermanent closes both and TearDown comes through here again.
    void closeBoth() {
        for (EnvironmentRecord* r : {&perm, &work}) {
            if (r->store != nullptr) rskedsClose(r->store);
            r->store = nullptr;
        }
        rs->permanent = rs->working = nullptr;
    }
    /* A fresh risk session with the permanent environment alone open as its working one. */
    void freshPermanent() {
        // The old stores have to be closed while their session still exists; newSession then puts
        // another one into rs.
        closeBoth();
        newSession();
        openRecord(rs, &perm, "PERMLIB");
        // The working record stays closed and rs->permanent unset, so what a test finds after this
        // was loaded from the permanent tables and not from objects in memory.
        rs->working = &perm;
    }
    double counter(EDS* e) {
        KindTable* t = rskedsOpenDS(e, 0, KT_READONLY);
        // Stays -1 when the table does not open or has no row, a value that no real counter in
        // these tests takes.
        double v = -1;
        if (t != nullptr && rskedsReadDS(t) == 0) v = rskRowNum(t->row, kCounter);
        rskedsCloseDS(t);
        return v;
    }
    /* Every row of a kind's table as bytes, in table order. */
    std::vector<std::string> rowsOf(EDS* e, int32_t li) {
        std::vector<std::string> out;
        KindTable* t = rskedsOpenDS(e, li, KT_READONLY);
        const RskKindInfo* k = rskedsGetDSInfo(li);
        // A table that does not open gives an empty list, the same as a table without rows. Each
        // row is taken by its length, so NUL bytes inside numeric columns are kept.
        while (t != nullptr && rskedsReadDS(t) == 0)
            out.emplace_back(reinterpret_cast<const char*>(t->row), static_cast<size_t>(k->rowLength));
        rskedsCloseDS(t);
        return out;
    }
    /* The name column of every row of a kind, with its status. */
    std::vector<std::string> namesOf(EDS* e, int32_t li) {
        // Works for kinds that have both a name and a status column, as it indexes the columns
        // with both numbers unchecked.
        std::vector<std::string> out;
        const RskKindInfo* k = rskedsGetDSInfo(li);
        for (const std::string& r : rowsOf(e, li)) {
            const RskColumn& c = k->columns[k->nameColumn];
            std::string n = r.substr(static_cast<size_t>(c.offset), static_cast<size_t>(c.length));
            // Cuts the blank padding: "LIQUID" padded to the column width becomes LIQUID, and with
            // status U the entry reads "LIQUID/U". For an all-blank name find_last_not_of gives
            // npos, npos + 1 wraps to 0 and the name is empty.
            n = n.substr(0, n.find_last_not_of(' ') + 1);
            out.push_back(n + "/" + r[static_cast<size_t>(k->columns[k->statusColumn].offset)]);
        }
        return out;
    }
    /* A filter (type 10, kind 2) from the general free list, registered as changed. */
    RiskObjectHeader* filter(const char* name, const char* text) {
        // Builds the object by hand instead of through the language. The name is kept as given in
        // usn and upper-cased in name and name2, so "Liquid" is found and stored as LIQUID.
        RiskObjectHeader* o = rskedsTakeObject(rs, RSK_FREE_OTHERS);
        rsk_object_names(o);
        std::string up(name);
        for (char& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        rskname(rs, &o->usn, name, static_cast<int64_t>(std::strlen(name)));
        rskname(rs, &o->name, up.data(), static_cast<int64_t>(up.size()));
        rskname(rs, &o->name2, up.data(), static_cast<int64_t>(up.size()));
        // The type selects the symbol table whose chain is saved and listIndex the table the rows
        // go to; saveKind reads the index from the first object of the chain.
        o->type = 10;
        o->listIndex = 2;
        o->env = rs->working;
        auto* f = static_cast<RiskFilter*>(rs->pool->alloc(rs->pool, sizeof(RiskFilter), QOV_ALLOC_ZERO));
        // The pointer is stored, not the characters, so the text must outlive the object; the
        // tests pass string literals.
        f->text = const_cast<char*>(text);
        f->textLen = static_cast<int32_t>(std::strlen(text));
        o->payload = f;
        o->props.flags = RSK_PROP_PROCESSED;
        o->props.processed = kStamp;
        // Last, when the object is complete: it puts the object on the deltas chain, from which
        // the next saveDeltas writes it.
        kit->changed(o);
        return o;
    }
    void saveDeltas() { ASSERT_EQ(rskedsSaveDeltas(rs, work.store, nullptr), 0); }
    /* Deltas, commit and the next working version, as the save service drives them. */
    void save() {
        // Three steps that depend on their order: the commit reads what the deltas wrote, and the
        // new stamp is taken from the counter that the commit raised. The rows of the working copy
        // stay in place, so later saves add to them.
        saveDeltas();
        ASSERT_EQ(rskedsSave(rs, perm.store, work.store), 0);
        ASSERT_EQ(rskedsBeginWorkingCopy(rs, &perm, &work, 1), 0);
    }
    /* Overwrite the permanent environment's table of a kind with bytes that are no table. */
    void breakTable(const std::string& dir, int32_t li) {
        std::string name = rskedsGetDSInfo(li)->tableName;
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // The environment is the directory "risk" under the library, and its files have lower-case
        // names. Truncating keeps a file in place, so the table still seems to be there but cannot
        // be used, which makes the commit or copy of this kind fail.
        std::ofstream(dir + "/risk/" + name + ".yxu7bdat", std::ios::trunc) << "not a table";
    }
    void writeEnvRow(EDS* e, double count, double processed) {
        KindTable* t = rskedsOpenDS(e, 0, KT_KEY_INDEX);
        ASSERT_NE(t, nullptr);
        // The row is read first so that the columns other than the two set below keep their
        // values. The environment row must therefore exist already; SetUp sees to that.
        ASSERT_EQ(rskedsReadDS(t), 0);
        rskRowSetNum(t->row, kCounter, count);
        rskRowSetNum(t->row, kProcessed, processed);
        ASSERT_EQ(addFP_ENVIRONMENT(t, nullptr), 0);
        rskedsCloseDS(t);
    }
    double processedOf(EDS* e) {
        KindTable* t = rskedsOpenDS(e, 0, KT_READONLY);
        double v = -1;
        if (t != nullptr && rskedsReadDS(t) == 0) v = rskRowNum(t->row, kProcessed);
        rskedsCloseDS(t);
        return v;
    }
};

TEST_F(Saving, TheWorkingCopyStampFollowsTheCountersAndProcessedTimes) {
    struct Case {
        double work, permanent, workTime, permTime;
        int32_t check, result;
        double counterAfter;
        bool restamped;
    };
    const Case cases[] = {
        {6, 5, 100, 200, 1, 0, 6, false},    /* already permanent + 1: left as it is */
        {5, 5, 100, 200, 1, 7, 5, false},    /* permanent processed later: conflict */
        {5, 5, 100, 200, 0, 0, 6, true},     /* no change check: a copy with counter 6 */
        {5, 5, 200, 100, 1, 0, 6, true},     /* permanent processed earlier: re-stamped */
    };
    for (const Case& c : cases) {
        // The cases trace as 61, 51, 50 and 51. The second and fourth share a number and are told
        // apart by the expected result, 7 against 0.
        SCOPED_TRACE(c.work * 10 + c.check);
        // Both rows are planted again for each case, because an earlier case may have re-stamped
        // the working copy.
        writeEnvRow(work.store, c.work, c.workTime);
        writeEnvRow(perm.store, c.permanent, c.permTime);
        rs->changeCheck = c.check;
        // The last argument is 0 here, unlike the 1 in SetUp, so that the counters and times
        // decide the outcome. With work 5, permanent 5 and times 100 and 200, the result is 7 if
        // changes are checked and a new stamp if not.
        EXPECT_EQ(rskedsBeginWorkingCopy(rs, &perm, &work, 0), c.result);
        EXPECT_EQ(counter(work.store), c.counterAfter);
        if (c.restamped) {
            // A new stamp must lie far above the planted 100 and 200, so this cannot pass on a
            // time that was left in place.
            EXPECT_GT(processedOf(work.store), 1e9);
        } else {
            EXPECT_EQ(processedOf(work.store), c.workTime);
        }
    }
}

TEST_F(Saving, TheCallTextNamesTheMacroKeysAndStatusColumnOfEachKind) {
    char text[1024];
    struct Case {
        int32_t li;
        int32_t doDelete;
        const char* expect;
    };
    const Case cases[] = {
        {0, 0,
         "%jqx_eds_save_env(JQXEDS_DS_WORKING=WORKLIB.JQX_ENVIRONMENT, JQXEDS_DS_PERM=PERMLIB.JQX_ENVIRONMENT, "
         "JQXEDS_DS_KEYS=\"'VERSION_TXT'\", JQXEDS_UPDATE_DELETE_COL=UPDATE_DELETE_STATUS_CD, JQXEDS_DO_DELETE=0);"},
        {4, 1,
         "%jqx_eds_save_env_child(JQXEDS_DS_WORKING=WORKLIB.JQX_RFTRANS_SET_ITEM, JQXEDS_DS_PERM=PERMLIB.JQX_RFTRANS_SET_ITEM, "
         "JQXEDS_DS_KEYS=\"'PARENT_NM'\", JQXEDS_UPDATE_DELETE_COL=UPDATE_DELETE_STATUS_CD, JQXEDS_DO_DELETE=1);"},
    };
    // Copies of the handles, so the librefs can be changed freely without touching the open
    // stores. They are set by hand because the expected text must not depend on what rskedsOpen
    // put there.
    EDS w = *work.store, p = *perm.store;
    std::memcpy(w.libref, "WORKLIB ", 8);
    std::memcpy(p.libref, "PERMLIB ", 8);
    for (const Case& c : cases) {
        // Kind 0 takes the plain macro and its key columns; kind 4 is a child table and takes the
        // child macro with its parent-key columns. The blank in "WORKLIB " must not appear before
        // the dot.
        const int32_t n = rskedsFormatSaveCall(rskedsGetDSInfo(c.li), &w, &p, c.doDelete, text);
        ASSERT_GT(n, 0);
        // The string is cut at the returned length, so the comparison checks that number as well
        // as the text.
        EXPECT_EQ(std::string(text, static_cast<size_t>(n)), c.expect);
    }
    /* two key columns, each quoted, joined by ':' */
    RskColumn cols[] = {{"A", 4, CMPDSX_CHAR, 0, 1, 0, 0, 0, nullptr, 0}, {"B", 8, CMPDSX_NUMERIC, 8, 1, 0, 0, 0, nullptr, 0}};
    // The braces leave child at 0, so the formatter collects the key columns and not the parent
    // keys.
    RskKindInfo two{};
    two.tableName = "JQX_TWO";
    two.columns = cols;
    two.columnCount = 2;
    // Has to be set: the 0 from the braces would name column A as the status column. With -1 the
    // macro argument stays empty, as the check below expects.
    two.statusColumn = -1;
    ASSERT_GT(rskedsFormatSaveCall(&two, &w, &p, 1, text), 0);
    EXPECT_NE(std::strstr(text, "JQXEDS_DS_KEYS=\"'A':'B'\", JQXEDS_UPDATE_DELETE_COL=, "), nullptr);
    /* librefs that are no names are refused before anything is formatted */
    for (const char* bad : {"WOR;K   ", "WO'RK   ", "1WORK   ", "        "}) {
        // Only the source libref is bad, the target stays PERMLIB. A semicolon and a quote are not
        // name characters, 1WORK starts with a digit, and eight blanks leave a length of 0; the
        // formatter returns -1 for each.
        std::memcpy(w.libref, bad, 8);
        EXPECT_EQ(rskedsFormatSaveCall(rskedsGetDSInfo(2), &w, &p, 1, text), -1) << bad;
    }
}

TEST_F(Saving, DeltasAndTheCommitCarryChangesAndDeletionsIntoThePermanentTables) {
    filter("Liquid", "rating='AAA'");
    RiskObjectHeader* gone = filter("Old", "1=1");
    filter("Keep", "x>0");
    save();
    // The working table holds the rows in the order of the deltas, Liquid, Old, Keep; after the
    // macro the permanent one is in name order.
    EXPECT_EQ(namesOf(perm.store, 2), (std::vector<std::string>{"KEEP/U", "LIQUID/U", "OLD/U"}));
    EXPECT_EQ(counter(perm.store), 2);
    /* a deleted object: a 'D' row in the working copy, then recycled onto the general free list */
    kit->deleted(gone);
    saveDeltas();
    // The row of OLD was removed by its key and written again at the end with status D; LIQUID and
    // KEEP were not on the chain and stay where they were.
    EXPECT_EQ(namesOf(work.store, 2), (std::vector<std::string>{"LIQUID/U", "KEEP/U", "OLD/D"}));
    // Just the address is compared: recycling clears the object's header, so its names and payload
    // must not be read through this pointer any more.
    EXPECT_EQ(rs->freeObjects[RSK_FREE_OTHERS], gone);
    // The chain is cleared after the rows are written and the table is closed without error; had a
    // write failed, the changes would still be on it.
    EXPECT_EQ(rsksymDeltasChain(rsp_get_rsksymtbl(rs, 10, 0)), nullptr);
    ASSERT_EQ(rskedsSave(rs, perm.store, work.store), 0);
    // The D row is not copied across. The commit runs the macro for this kind with
    // JQXEDS_DO_DELETE=1, which takes the matching OLD row out of the permanent table.
    EXPECT_EQ(namesOf(perm.store, 2), (std::vector<std::string>{"KEEP/U", "LIQUID/U"}));
    EXPECT_EQ(counter(perm.store), 3);
    /* a deleted variable goes onto the variable list */
    auto* v = reinterpret_cast<RiskVariable*>(rskedsTakeObject(rs, RSK_FREE_VARIABLES));
    rsk_object_names(&v->h);
    rskname(rs, &v->h.usn, "Spot", 4);
    rskname(rs, &v->h.name, "SPOT", 4);
    rskname(rs, &v->h.name2, "SPOT", 4);
    // recycle picks the free list by type: 12 goes to the variables, 8 to the instruments, and the
    // rest, like the filter above, to the general list.
    v->h.type = 12;
    v->h.listIndex = 11;
    v->h.env = &work;
    v->cptySlot = -1;
    kit->changed(&v->h);
    // Changed and deleted before any save, so the object reaches saveKind already marked and is
    // written and recycled in the same pass.
    kit->deleted(&v->h);
    saveDeltas();
    EXPECT_EQ(rs->freeObjects[RSK_FREE_VARIABLES], &v->h);
}

TEST_F(Saving, ACommitWhoseThirdKindFailsLeavesTheCounterAndCanBeRepeated) {
    filter("A", "a=1");
    // A set with one item fills two tables, the set's own and the child table of its items, which
    // together with the filter gives the commit enough kinds for a third one to fail.
    RiskObjectHeader* set = kit->object(38, "Shifts");
    set->listIndex = 3;
    set->env = &work;
    ASSERT_EQ(rskprsd(rs, &set->payload, &set->usn, 0, 0, set), 0);
    NameValue item{32, 6, const_cast<char*>("rateUp")};
    ASSERT_EQ(rskprsa(rs, static_cast<RiskRftSet*>(set->payload), 3, &item, 0), 0);
    kit->changed(set);
    saveDeltas();
    // Lists the kinds in the order in which the commit takes them. Kinds without a working table
    // are skipped there as well, so present[2] is the third kind to be committed.
    std::vector<int32_t> present;
    for (int32_t li = 1; li < RSKEDS_COUNT; ++li)
        if (rskedsExistsDS(work.store, li)) present.push_back(li);
    ASSERT_GE(present.size(), 3u);
    const double before = counter(perm.store);
    breakTable(permDir, present[2]);
    // The loop goes on after the broken kind, so the others are merged, and the result is 4
    // because one failed.
    EXPECT_EQ(rskedsSave(rs, perm.store, work.store), 4);
    // The environment row comes last and is left out once a kind has failed, so the permanent
    // counter does not show a version that was saved in part.
    EXPECT_EQ(counter(perm.store), before);
    EXPECT_EQ(rskedsIsEnvChangedOnDisk(rs, &perm), 14);   /* the handle still matches: the save may be repeated */
    std::string name = rskedsGetDSInfo(present[2])->tableName;
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The file is removed so that the repeated commit can create the table anew.
    ASSERT_EQ(::unlink((permDir + "/risk/" + name + ".yxu7bdat").c_str()), 0);
    // A second run is possible because the commit only reads the working copy. The kinds merged
    // the first time are merged again by key, which replaces their rows and does not double them.
    EXPECT_EQ(rskedsSave(rs, perm.store, work.store), 0);
    EXPECT_EQ(counter(perm.store), before + 1);
    // The permanent table was deleted just before, so its rows can have come from this commit
    // alone.
    EXPECT_EQ(rowsOf(perm.store, present[2]), rowsOf(work.store, present[2]));
}

TEST_F(Saving, SaveAsCopyMergeAndDeleteRefuseWhatWouldDestroyAndReportFailures) {
    filter("Base", "b=1");
    filter("Both", "old");
    save();
    /* save-as: base rows, then the working changes without the deleted rows */
    EnvironmentRecord target{};
    openRecord(rs, &target, "SCRATCH");
    // A second object with the name of a saved one: the deltas step deletes the old BOTH row by
    // its key before it writes the new one.
    RiskObjectHeader* both = filter("Both", "new");
    (void)both;
    saveDeltas();
    // Two passes over the target: first the base rows without deletion, then the working rows with
    // it. Neither writes the environment row.
    ASSERT_EQ(rskedsSaveAs(rs, target.store, perm.store, work.store), 0);
    // One BOTH row shows that the second pass merged by key and did not append.
    EXPECT_EQ(namesOf(target.store, 2), (std::vector<std::string>{"BASE/U", "BOTH/U"}));
    breakTable(permDir, 2);
    // The target's filter table is removed because the second pass would create it again from the
    // working copy; its absence below proves that this pass did not run.
    ASSERT_EQ(::unlink((std::string(dir("scratch")) + "/risk/jqx_filter.yxu7bdat").c_str()), 0);
    EXPECT_EQ(rskedsSaveAs(rs, target.store, perm.store, work.store), 4);   /* the first pass failed: no second */
    EXPECT_FALSE(rskedsExistsDS(target.store, 2));
    // From here on the permanent environment has no filter table at all, which the copy and merge
    // checks below build on.
    ASSERT_EQ(::unlink((permDir + "/risk/jqx_filter.yxu7bdat").c_str()), 0);

    /* copy onto the same physical library or without a handle: refused, nothing touched */
    const std::vector<std::string> workRows = rowsOf(work.store, 2);
    // A second handle on the same tables. sameLibrary first compares the librefs and then the
    // resolved directories, so the copy of a store onto itself is caught by the first test and
    // this alias by the second.
    EDS alias = *work.store;
    char lr[9] = "ALIAS   ";
    // The tables lie in the "risk" directory below the library, so the alias has to point there;
    // the 5 added to the length is for "/risk".
    ASSERT_GE(xhlasn2(lr, nullptr, (workDir + "/risk").c_str(), static_cast<int32_t>(workDir.size() + 5), 0, nullptr), 0);
    std::memcpy(alias.libref, lr, 8);
    EXPECT_EQ(rskedsCopy(work.store, work.store, 0), 1);
    EXPECT_EQ(rskedsCopy(&alias, work.store, 0), 1);
    // The null tests come first in rskedsCopy, before it takes the session from the target, and
    // have separate results: 3 for the target and 4 for the source.
    EXPECT_EQ(rskedsCopy(nullptr, work.store, 0), 3);
    EXPECT_EQ(rskedsCopy(target.store, nullptr, 0), 4);
    EXPECT_EQ(rskedsDeleteEnv(rs, nullptr), 1);
    // The refusal has to come before the target's tables are removed: when both handles mean one
    // library, that step would destroy the source too.
    EXPECT_EQ(rowsOf(work.store, 2), workRows);

    /* a blank libref is the WORK library, for the copy and for the delete */
    const char* filterTable = rskedsGetDSInfo(2)->tableName;
    const int32_t filterLen = static_cast<int32_t>(std::strlen(filterTable));
    // The copied handle differs from the working store in its libref alone. tableLib turns eight
    // blanks into WORK, which is not WORKLIB, so the two are different libraries.
    EDS blank = *work.store;
    std::memset(blank.libref, ' ', 8);
    ASSERT_EQ(rskedsCopy(&blank, work.store, 0), 0);
    EXPECT_EQ(zdfxst("WORK    ", filterTable, filterLen, "DATA    "), 0);
    EXPECT_EQ(rowsOf(&blank, 2), workRows);
    // The removal must go through the same mapping as the copy; the checks below show the table
    // gone from WORK and the working copy untouched.
    EXPECT_EQ(rskedsDeleteEnv(rs, &blank), 0);
    EXPECT_NE(zdfxst("WORK    ", filterTable, filterLen, "DATA    "), 0);
    EXPECT_EQ(rowsOf(work.store, 2), workRows);

    /* a copy leaves the target without the kinds the source lacks; newer targets kept or refused */
    filter("Extra", "e");
    // Kind 5 serves as a marker: after this save the working copy has a time grid table and the
    // permanent environment has none.
    RiskObjectHeader* grid = kit->object(18, "Monthly");
    grid->listIndex = 5;
    grid->env = &work;
    ASSERT_EQ(rsktgdd(rs, &grid->payload, &grid->usn, 0, 0, grid), 0);
    ASSERT_EQ(rsktgda(rs, static_cast<RiskTimeGrid*>(grid->payload), 2, 0, nullptr, 1), 0);
    kit->changed(grid);
    saveDeltas();
    ASSERT_EQ(rskedsCopy(target.store, work.store, 0), 0);
    EXPECT_TRUE(rskedsExistsDS(target.store, 5));
    ASSERT_EQ(rskedsCopy(target.store, perm.store, 0), 0);
    // The copy removes all kind tables of the target before it copies, so the grid of the previous
    // copy does not remain beside the new rows.
    EXPECT_FALSE(rskedsExistsDS(target.store, 5));
    // Both sides are empty, since the permanent filter table was unlinked above; what is checked
    // is that the target's earlier filters are gone.
    EXPECT_EQ(rowsOf(target.store, 2), rowsOf(perm.store, 2));
    // Changed in the open handle, not on disk, because rskedsCopy compares the handles. Equal
    // processed times and a counter higher by one make the target count as newer.
    target.store->processed = work.store->processed;
    target.store->changeCounter = work.store->changeCounter + 1;
    // With flag 0x1 a newer target counts as success and is kept; with 0x2, two lines on, it is
    // refused with 1.
    EXPECT_EQ(rskedsCopy(target.store, work.store, 0x1), 0);
    EXPECT_FALSE(rskedsExistsDS(target.store, 5));   /* nothing copied */
    EXPECT_EQ(rskedsCopy(target.store, work.store, 0x2), 1);

    /* merge: the base copied, the merge environment's rows over it */
    ASSERT_EQ(rskedsMerge(rs, "SCRATCH ", "merged", 6, "PERMLIB ", "risk", 4, "WORKLIB ", "risk", 4), 0);
    // Opened again because the merge works on handles of its own and closes them before it
    // returns.
    EDS* merged = rskedsOpen(rs, "SCRATCH ", nullptr, "merged", 6, 0);
    ASSERT_NE(merged, nullptr);
    std::vector<std::string> names = namesOf(merged, 2);
    // Sorted first, because the merge appends its rows and the order in the table is not what is
    // being tested.
    std::sort(names.begin(), names.end());
    // The base has no filter table any more, so all three rows come from the working environment,
    // which kept BASE and BOTH from the earlier saves.
    EXPECT_EQ(names, (std::vector<std::string>{"BASE/U", "BOTH/U", "EXTRA/U"}));
    EXPECT_TRUE(rskedsExistsDS(merged, 5));
    EXPECT_EQ(rskedsDeleteEnv(rs, merged), 0);
    EXPECT_FALSE(rskedsExistsDS(merged, 2));
    rskedsClose(merged);

    /* each kind that cannot be copied counts: two unreadable source tables give 2 */
    breakTable(workDir, 2);
    breakTable(workDir, 5);
    // Flags 0 skip the test for a newer target, though the handle still claims to be one. The copy
    // goes on after the failure of kind 2 and counts kind 5 too; a failure of kind 0 would have
    // stopped it.
    EXPECT_EQ(rskedsCopy(target.store, work.store, 0), 2);
    // The fixture closes just its own two stores, so a test closes each further one itself.
    rskedsClose(target.store);
}

/* The commit copies a changed method from the working copy's method catalogue into the permanent one. */
TEST_F(Saving, ACommitCopiesChangedMethodsIntoThePermanentCatalogue) {
    const std::vector<std::string> lines = {"method BondPV kind=price;", "  _value_ = 2;", "endmethod;"};
    // Written straight into the working catalogue, so the commit has a source to copy from; the
    // object made below merely names the method.
    ASSERT_EQ(writeCatalogueMethod("WORKLIB", "risk", "BondPV", 'P', lines), 0);

    NameValue name{32, 6, const_cast<char*>("BondPV")};
    RiskObjectHeader* o = rsktrn(rs, &name);   /* made by name in the working environment */
    ASSERT_NE(o, nullptr);
    kit->changed(o);
    RiskSymTable* methods = rsp_get_rsksymtbl(rs, RSK_TYPE_METHOD, 0);
    ASSERT_NE(rsksymDeltasChain(methods), nullptr);
    saveDeltas();
    // The methods are copied after all tables have been committed; a failed kind would return 4
    // before that step.
    ASSERT_EQ(rskedsSave(rs, perm.store, work.store), 0);
    // rskedsSaveMethods walks the chain without clearing it, so the method counts as changed at
    // the next commit as well.
    EXPECT_NE(rsksymDeltasChain(methods), nullptr) << "the commit keeps the method chain";
    /* a method of the permanent environment itself is already where it belongs */
    o->env = &perm;
    // With its environment set to the target of the copy there is nothing to do, and the call
    // reports success; a null object is accepted in the same way.
    EXPECT_EQ(rsstrng(rs, o), 0);
    EXPECT_EQ(rsstrng(rs, nullptr), 0);

    EXPECT_EQ(catalogueMethodLines(rs, &perm, "BondPV"), lines) << "the permanent catalogue holds the method";
    freshPermanent();
    // The new session has neither the old object nor its chain, so the kind P can come only from
    // the permanent catalogue.
    RiskObjectHeader* copied = rssofiq(rs, rsktrn(rs, &name));
    ASSERT_NE(copied, nullptr) << "a fresh session reads it from there";
    EXPECT_EQ(static_cast<const RiskMethod*>(copied->payload)->kind, 'P');
}

/*
** One object of every object kind of the store, built in the engine; the
** round trip below checks that no object kind is missing. Each builder
** gives its object the payload the row names it by.
*/
struct KindCase {
    // Labels failures and is the key under which the expected rows are stored, so it must differ
    // from case to case.
    const char* what;
    int32_t listIndex;
    int32_t type;
    const char* name;                                   /* upper-cased name of the object */
    // Runs after make has set names, type, index and environment, which the builders rely on. Most
    // of them fill o->payload; the variable and the instrument type keep their data in a larger
    // struct that begins with the header. The void result is what allows ASSERT inside.
    std::function<void(RiskSession*, RiskObjectHeader*)> build;   /* the payload */
};

// Wraps the literal without copying it: the length is counted, the capacity is a fixed 41, and the
// characters must not be written to.
NameValue text(const char* t) { return NameValue{41, static_cast<int64_t>(std::strlen(t)), const_cast<char*>(t)}; }

const std::vector<KindCase>& kindCases() {
    static const std::vector<KindCase> cases = {
        {"filter", 2, 10, "LIQUID",
         [](RiskSession* s, RiskObjectHeader* o) {
             auto* f = static_cast<RiskFilter*>(s->pool->alloc(s->pool, sizeof(RiskFilter), QOV_ALLOC_ZERO));
             f->text = const_cast<char*>("rating in ('AAA','AA') and maturity > 2");
             f->textLen = static_cast<int32_t>(std::strlen(f->text));
             o->payload = f;
         }},
        {"transformation set", 3, 38, "SHIFTS",
         [](RiskSession* s, RiskObjectHeader* o) {
             ASSERT_EQ(rskprsd(s, &o->payload, &o->usn, 0, 0, o), 0);
             NameValue a = text("rateUp"), b = text("fxDown");
             ASSERT_EQ(rskprsa(s, static_cast<RiskRftSet*>(o->payload), 3, &a, 0), 0);
             ASSERT_EQ(rskprsa(s, static_cast<RiskRftSet*>(o->payload), 7, &b, 0), 0);
         }},
        {"time grid", 5, 18, "MONTHLY",
         [](RiskSession* s, RiskObjectHeader* o) {
             ASSERT_EQ(rsktgdd(s, &o->payload, &o->usn, 0, 0, o), 0);
             auto* g = static_cast<RiskTimeGrid*>(o->payload);
             for (int32_t i = 0; i < 3; ++i) ASSERT_EQ(rsktgda(s, g, 2, 0, nullptr, i + 1), 0);
             ASSERT_EQ(rsktgda(s, g, 6, 8, "FISCALQ1", 2.5), 0);
         }},
        {"parameter matrix", 7, 21, "CURVEPARMS",
         [](RiskSession* s, RiskObjectHeader* o) {
             NameValue md = text("Quotes");
             ASSERT_EQ(rskpmxd(s, &o->payload, &o->usn, nullptr, nullptr, &md, 1, 12, o), 0);
             auto* m = static_cast<RiskParamMatrix*>(o->payload);
             ASSERT_EQ(rskpidm(s, &m->rows, 2, 0), 0);
             ASSERT_EQ(rskpida(s, &m->rows, "alpha", 5, rskpidc(s, &m->rows)), 0);
             ASSERT_EQ(rskpida(s, &m->rows, "beta", 4, rskpidc(s, &m->rows)), 0);
             ASSERT_EQ(rskpidm(s, &m->columns, 1, 0), 0);
             ASSERT_EQ(rskpida(s, &m->columns, "value", 5, rskpidc(s, &m->columns)), 0);
         }},
        {"variable", 11, 12, "SPOTRATE",
         [](RiskSession* s, RiskObjectHeader* o) {
             auto* v = reinterpret_cast<RiskVariable*>(o);
             // No payload is allocated: make took the object from the variable free list, so the
             // fields behind the header belong to it.
             v->cptySlot = -1;
             v->kind = 3, v->role = 5, v->dataType = 1, v->valueLength = 8, v->rollup = 2, v->computation = 1;
             // Values other than zero, and fractions that a double holds exactly: a column lost on
             // the way would come back different, and rounding cannot blur the comparison.
             v->lowerValue = -1.5, v->upperValue = 99.25, v->volTimescale = 252;
             std::memcpy(v->currency, "USD", 3);
             ASSERT_EQ(rskvar_get_format(s, "BEST12.", 7, v), 0);
             ASSERT_EQ(allocate_point(s, &v->point), 0);
             ASSERT_EQ(insert_dimension_into_point(s, v->point, "Maturity", 8, 3, &o->name, 10), 0);
             NameValue e1{32, 3, const_cast<char*>("low")};
             ASSERT_EQ(rskarya(s, v, &e1), 0);
         }},
        {"instrument data", 17, 13, "POSITIONS",
         [](RiskSession* s, RiskObjectHeader* o) {
             NameValue type = text("Bonds"), table = text("DATALIB.POS"), v1 = text("notional"), c1 = text("NOTL");
             ASSERT_EQ(rskdatd(s, &o->payload, &o->usn, nullptr, nullptr, 3, &type, &table, 0), 0);
             ASSERT_EQ(rskdata(s, static_cast<RiskInstData*>(o->payload), &v1, &c1), 0);
         }},
        {"market data", 19, 40, "QUOTES",
         [](RiskSession* s, RiskObjectHeader* o) {
             RiskIntervalName month{5, "MONTH"};
             NameValue mt = text("DATALIB.QUOTES"), row = text("DATE"), key = text("ID"), cur = text("EUR");
             ASSERT_EQ(rskidsd(s, &o->payload, &o->usn, nullptr, nullptr, 12, 0.001, &month, 'E', &mt, &row, o, 777, &key,
                               &cur, RSK_MD_VERIFIED | RSK_MD_FX, 0),
                       0);
             NameValue v2 = text("spot"), c2 = text("PX");
             ASSERT_EQ(rskidsa(s, static_cast<RiskMarketData*>(o->payload), &v2, &c2), 0);
         }},
        {"instrument type", 21, RSK_TYPE_INSTRUMENT, "BOND",
         [](RiskSession* s, RiskObjectHeader* o) {
             auto* in = reinterpret_cast<RiskInstrument*>(o);
             // The group name is a 32-byte field padded with blanks and without a NUL, so it is
             // blanked before the seven characters are put in.
             std::memset(in->modelGroup, ' ', 32);
             std::memcpy(in->modelGroup, "GROUP A", 7);
             rskname(s, &in->superName, "FIXEDINCOME", 11);
             in->mcType = 1;
             in->mcReps = 250;
             NameValue coupon = text("COUPON"), pv = text("BONDPV");
             // The variable is added before the next call gives it a default value by name.
             ASSERT_EQ(rskclsv(s, in, &coupon), 0);
             ASSERT_EQ(rskdflt(s, in, &coupon, nullptr, 0, 1, 0.05), 0);
             ASSERT_EQ(rskactd(s, in, RSK_INST_ACTION_PRICE, &pv, 0, nullptr), 0);
         }},
        {"project", 66, 30, "NIGHTLY",
         [](RiskSession* s, RiskObjectHeader* o) {
             // The local pointer just satisfies the call; the project is read from o->payload
             // afterwards, which the call fills through the object passed last.
             void* local = nullptr;
             ASSERT_EQ(rskprjd(s, &local, &o->usn, 0, 0, o), 0);
             auto* p = static_cast<RiskProject*>(o->payload);
             p->cfMaxCount = 500;
             p->runDate = 23000;
             NameValue filter = text("LIQUID"), analysis = text("VAR");
             ASSERT_EQ(rskprja(s, p, RSK_PRJ_FILTER, &filter, nullptr, 0), 0);
             ASSERT_EQ(rskprja(s, p, RSK_PRJ_ANALYSIS, &analysis, nullptr, 0), 0);
         }},
        {"source", 64, 9, "BOOK",
         [](RiskSession* s, RiskObjectHeader* o) {
             ASSERT_EQ(rskposd(s, &o->payload, &o->usn, 0, 0, o), 0);
             NameValue positions = text("Positions");
             ASSERT_EQ(rskpdsd(s, static_cast<RiskSource*>(o->payload), &positions), 0);
         }},
        {"transition matrix", 25, 28, "RATINGS",
         [](RiskSession* s, RiskObjectHeader* o) { transitionMatrix(s, o, 3, "DATALIB.TRANS", "AAA\0BB\0default", 3); }},
        {"counterparty type", 27, RSK_TYPE_CPTY_TYPE, "LOANS",
         [](RiskSession* s, RiskObjectHeader* o) {
             NameValue model = text("MERTON"), fn = text("PD_CALC");
             ASSERT_EQ(rskcptytyped(s, &o->payload, &o->usn, nullptr, nullptr, nullptr, &model, &fn, o->env, 1), 0);
         }},
        {"counterparty data", 29, RSK_TYPE_CPTY_DATA, "OBLIGORS",
         [](RiskSession* s, RiskObjectHeader* o) {
             NameValue type = text("Corporate"), table = text("DATALIB.OBLIGORS"), item = text("rating"), c = text("RTG");
             ASSERT_EQ(rskcptydatasetd(s, &o->payload, &o->usn, nullptr, nullptr, &type, &table, 1, o->env), 0);
             ASSERT_EQ(rskcptydatasetv(s, static_cast<RiskCptyData*>(o->payload), &item, &c), 0);
         }},
        {"mitigation type", 60, RSK_TYPE_MIT_TYPE, "COLLATERAL",
         [](RiskSession* s, RiskObjectHeader* o) {
             ASSERT_EQ(rskmittyped(s, &o->payload, &o->usn, nullptr, nullptr, nullptr, o->env), 0);
         }},
        {"mitigation data", 62, RSK_TYPE_MIT_DATA, "PLEDGES",
         [](RiskSession* s, RiskObjectHeader* o) {
             NameValue type = text("Collateral"), table = text("DATALIB.PLEDGES"), item = text("haircut"), c = text("HC");
             ASSERT_EQ(rskmitdatasetd(s, &o->payload, &o->usn, nullptr, nullptr, &type, &table, 1, 0, o->env), 0);
             ASSERT_EQ(rskmitdatasetv(s, static_cast<RiskCptyData*>(o->payload), &item, &c), 0);
         }},
        {"copula", 31, 43, "STUDENT",
         [](RiskSession* s, RiskObjectHeader* o) {
             ASSERT_EQ(rskcopulad(s, &o->payload, &o->usn, nullptr, nullptr, o), 0);
             auto* c = static_cast<RiskCopula*>(o->payload);
             c->type = 2, c->covarianceType = 1, c->parameter = 4.5;
         }},
        {"analysis", 33, RSK_TYPE_ANALYSIS, "SENS",
         [](RiskSession* s, RiskObjectHeader* o) {
             ASSERT_EQ(rskanld(s, 0, &o->name, 0, 0, o), 0);
             auto* a = static_cast<RiskAnalysis*>(o->payload);
             a->type = 1;
             a->evaluationDate = 22001;
             a->moreDate = 23001;
         }},
        {"cross-classification", 84, 37, "BYDESK",
         [](RiskSession* s, RiskObjectHeader* o) {
             ASSERT_EQ(rskccsd(s, &o->payload, &o->usn, nullptr, nullptr, o), 0);
             auto* cc = static_cast<RiskCrossClass*>(o->payload);
             // The hierarchy is created empty by the next call and then receives its two levels in
             // order, REGION above DESK.
             RiskHierarchy* h = nullptr;
             ASSERT_EQ(rskccsa(s, cc, &h), 0);
             for (const char* v : {"REGION", "DESK"}) {
                 NameValue n = text(v);
                 ASSERT_EQ(rskhier(s, cc, h, &n, 0), 0);
             }
         }},
        {"statistic set", 86, 23, "STATS",
         [](RiskSession* s, RiskObjectHeader* o) {
             ASSERT_EQ(rsktsgd(s, &o->payload, &o->usn, nullptr, nullptr, o), 0);
             NameValue pnl = text("Pnl"), mean = text("MeanPnl");
             ASSERT_EQ(rsktsga(s, static_cast<RiskStatSet*>(o->payload), 3, &pnl, &mean), 0);
         }},
        {"portfolio", 88, RSK_TYPE_PORTFOLIO, "BOOKS",
         [](RiskSession* s, RiskObjectHeader* o) {
             NameValue pos = text("BOOK"), cc = text("BYDESK");
             ASSERT_EQ(rsktdfd(s, &o->payload, &o->usn, &pos, nullptr, nullptr, &cc, "WORKLIB ", o), 0);
             auto* p = static_cast<RiskPortfolio*>(o->payload);
             p->instrumentCount = 36;
             p->typeCount = 1;
             p->maxIdLen = 16;
             NameValue bond = text("BOND");
             ASSERT_EQ(rsktdft(s, p, &bond), 0);
         }},
        {"output", 90, 41, "NIGHTLYOUT",
         [](RiskSession* s, RiskObjectHeader* o) {
             NameValue sub = text("nightly");
             ASSERT_EQ(rskoutd(s, &o->payload, &o->usn, nullptr, nullptr, &sub, "        ", 0, o, 1, 0), 0);
             auto* out = static_cast<RiskOutput*>(o->payload);
             rskname(s, &out->project, "NIGHTLY", 7);
             rskname(s, &out->run, "RUN7", 4);
             out->runTime = 1.5e9;
             NameValue table = text("RESULTS"), about = text("Values by desk");
             ASSERT_EQ(rskoutad(s, out, &table, &about), 0);
         }},
        {"report", 93, 17, "DAILY",
         [](RiskSession* s, RiskObjectHeader* o) {
             NameValue file = text("/reports/daily.html"), type = text("HTML");
             ASSERT_EQ(rskrepd(s, &o->payload, &o->usn, nullptr, nullptr, &file, &type, o), 0);
         }},
        {"aggregation", 94, 35, "ROLLUP",
         [](RiskSession* s, RiskObjectHeader* o) {
             NameValue in = text("WORKLIB.POSITIONS"), member = text("TOTALS"), lib = text("WORKLIB");
             ASSERT_EQ(rskagmd(s, s->pool, s->pool2, &o->payload, &o->usn, nullptr, nullptr, &in, &member, &lib, 0, o), 0);
         }},
        {"securitization", 95, 36, "POOL",
         [](RiskSession* s, RiskObjectHeader* o) {
             NameValue project = text("NIGHTLY"), allocation = text("PRORATA"), data = text("WORKLIB.POOL"), ext = text("");
             NameValue orders[] = {text("SENIOR"), text("JUNIOR")}, vars[] = {text("NOTIONAL")};
             ASSERT_EQ(rsksecurd(s, &o->payload, &o->usn, &project, nullptr, nullptr, &allocation, &data, &ext, orders, 2,
                                 vars, 1, o),
                       0);
         }},
        {"distortion measure", 107, 44, "WANG",
         [](RiskSession* s, RiskObjectHeader* o) {
             NameValue f = text("wangTransform");
             ASSERT_EQ(rskdmsrd(s, &o->payload, &o->usn, nullptr, nullptr, &f, 200, nullptr, 0, 3, 1, o), 0);
             auto* d = static_cast<RiskDistortion*>(o->payload);
             // Sixteen bytes are room for two doubles, in line with parameterCount = 2; both are
             // set because the memory is not asked for as zeroed.
             d->parameters = static_cast<double*>(s->pool->alloc(s->pool, 16, 0));
             d->parameters[0] = 0.5, d->parameters[1] = 2.5;
             d->parameterCount = 2;
         }},
        {"scenario cash flows", 109, 45, "FLOWS",
         [](RiskSession* s, RiskObjectHeader* o) {
             NameValue md = text("QUOTES");
             ASSERT_EQ(rskscencfd(s, &o->payload, &o->usn, nullptr, nullptr, &md, 'V', 0, nullptr, 'I', nullptr), 0);
             auto* c = static_cast<RiskScenarioCf*>(o->payload);
             RiskNameNode* leg = rskedsTakeKindName(s);
             ASSERT_NE(leg, nullptr);
             rskname(s, &leg->name, "Fixed leg", 9);
             // A list of one node, so the head and the tail are the same; the driver below sets up
             // its risk factors likewise.
             c->legs = c->legsTail = leg;
         }},
        {"driver", 111, 46, "RATES",
         [](RiskSession* s, RiskObjectHeader* o) {
             ASSERT_EQ(rskdriverd(s, &o->payload, &o->usn, nullptr, nullptr, nullptr, 3, nullptr, 0, nullptr, 0, nullptr, o, 0), 0);
             auto* d = static_cast<RiskDriver*>(o->payload);
             RiskNameNode* rf = rskedsTakeKindName(s);
             ASSERT_NE(rf, nullptr);
             rskname(s, &rf->name, "EUR3M", 5);
             d->riskFactors = d->riskFactorsTail = rf;
         }},
    };
    return cases;
}

// Adds the means for a round trip of every object kind: make builds an object from its case,
// canonical turns an object into the rows the engine writes for it, and permanentTables takes a
// snapshot that two saves can be compared by.
class SavingKinds : public Saving {
protected:
    /* The rows a kind's own writer makes of o (its table and child tables), written into a scratch environment. */
    std::vector<std::string> canonical(int32_t li, RiskObjectHeader* o) {
        EnvironmentRecord canon{};
        openRecord(rs, &canon, "SCRATCH");
        // Emptied first, so rows of the object handled before cannot mix with these; the helper is
        // called once or more for each kind on the same scratch library.
        EXPECT_EQ(rskedsDeleteEnv(rs, canon.store), 0);
        KindTable* t = rskedsOpenDS(canon.store, li, KT_CREATE | KT_WITH_CHILDREN);
        EXPECT_NE(t, nullptr);
        if (t != nullptr) {
            EXPECT_EQ(rskedsWriteDS(t, o), 0) << li;
        }
        // Closed before the rows are read, as rowsOf opens the tables again through its own
        // handle.
        rskedsCloseDS(t);
        std::vector<std::string> out = rowsOf(canon.store, li);
        for (int32_t c : rskedsGetDSInfo(li)->children) {
            // The child list ends at the first -1, or at the end of the array when it is full.
            if (c == -1) break;
            // The index in front, such as "4:" for a row of kind 4, keeps rows of different child
            // tables apart even if their bytes are equal.
            for (const std::string& r : rowsOf(canon.store, c)) out.push_back(std::to_string(c) + ":" + r);
        }
        rskedsClose(canon.store);
        return out;
    }
    RiskObjectHeader* make(const KindCase& k) {
        // The same choice that recycle makes when it puts an object back: variables and
        // instruments need more room than a plain header and have their own lists.
        const int32_t group = k.type == 12 ? RSK_FREE_VARIABLES : k.type == 8 ? RSK_FREE_INSTRUMENTS : RSK_FREE_OTHERS;
        RiskObjectHeader* o = rskedsTakeObject(rs, group);
        rsk_object_names(o);
        rskname(rs, &o->usn, k.name, static_cast<int64_t>(std::strlen(k.name)));
        rskname(rs, &o->name, k.name, static_cast<int64_t>(std::strlen(k.name)));
        rskname(rs, &o->name2, k.name, static_cast<int64_t>(std::strlen(k.name)));
        o->type = k.type;
        o->listIndex = k.listIndex;
        o->env = &work;
        NameValue label = text("a label");
        EXPECT_EQ(rssptyd(rs, &o->props, &label, nullptr, nullptr), 0);
        o->props.flags = RSK_PROP_PROCESSED;
        // A fixed time, so the rows written before the save and those written after the reload can
        // agree byte for byte.
        o->props.processed = kStamp;
        k.build(rs, o);
        kit->changed(o);
        return o;
    }
    /*
    ** Every kind table of the permanent environment but the ones listed, as
    ** rows. The option item rows are written anew at every save, so their
    ** processed times are left out; every other byte must stay.
    */
    std::map<int32_t, std::vector<std::string>> permanentTables(std::vector<int32_t> except) {
        std::map<int32_t, std::vector<std::string>> out;
        for (int32_t li = 0; li < RSKEDS_COUNT; ++li) {
            // A missing table gets no entry at all, so a table that appears or vanishes between
            // two snapshots makes the maps unequal.
            if (std::find(except.begin(), except.end(), li) != except.end() || !rskedsExistsDS(perm.store, li)) continue;
            out[li] = rowsOf(perm.store, li);
            if (li < 100 || li > 103) continue;
            const RskColumn& stamp = rskedsGetDSInfo(li)->columns[rskedsGetDSInfo(li)->timeColumn];
            // Overwrites the eight bytes of the processed time with NULs in place; the row keeps
            // its length and the other columns their offsets.
            for (std::string& r : out[li]) r.replace(static_cast<size_t>(stamp.offset), 8, 8, '\0');
        }
        return out;
    }
};

TEST_F(SavingKinds, OneObjectOfEveryKindIsSavedAndReloadedWholeInAFreshSession) {
    std::vector<int32_t> objectKinds, covered;
    for (int32_t li = 0; li < RSKEDS_COUNT; ++li)
        if (rskedsGetObjtype(li) >= 0) objectKinds.push_back(li);
    for (const KindCase& k : kindCases()) covered.push_back(k.listIndex);
    std::sort(covered.begin(), covered.end());
    // Compares sorted indexes with those the engine itself reports. An object kind added to the
    // engine fails here until it has a case, and so does an index listed twice.
    ASSERT_EQ(covered, objectKinds) << "one case per object kind";
    std::map<std::string, std::vector<std::string>> before;
    RiskObjectHeader* changed = nullptr;
    for (const KindCase& k : kindCases()) {
        RiskObjectHeader* o = make(k);
        // Taken at once, before any save, so the expected rows come from the object as built and
        // not from tables that the save has written.
        before[k.what] = canonical(k.listIndex, o);
        ASSERT_FALSE(before[k.what].empty()) << k.what;
        if (k.listIndex == 2) changed = o;
    }
    /* the session's options are saved with the objects */
    ASSERT_EQ(rskopts(rs, 326, rskoptb(rs), 250, nullptr, 0, 0), 0);
    // Commits all the objects together, along with option 326 set to 250 just above, which the
    // reload below looks for.
    save();
    const double first = counter(perm.store);
    /* a second save after one change: the counter rises by one, every other table stays byte for byte */
    const auto kept = permanentTables({0, 1, 2});
    static_cast<RiskFilter*>(changed->payload)->text = const_cast<char*>("rating = 'AAA'");
    // The length is kept apart from the text and must match it: rating = 'AAA' has 14 characters.
    static_cast<RiskFilter*>(changed->payload)->textLen = 14;
    kit->changed(changed);
    // The expected rows of the filter are renewed, since the reload at the end must find the
    // second text and not the first.
    before["filter"] = canonical(2, changed);
    save();
    EXPECT_EQ(counter(perm.store), first + 1);
    // Kind 0 is left out because its row carries the counter, and kind 2 because the filter did
    // change.
    EXPECT_EQ(permanentTables({0, 1, 2}), kept);

    freshPermanent();
    // Makes sure that a new session does not already have 250, or the check after the load would
    // prove nothing.
    ASSERT_NE(rskoptInt(rskoptb(rs), 326), 250);
    ASSERT_EQ(rskedsLoadEnvOptions(rs, perm.store, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 1, 1), 0);
    EXPECT_EQ(rskoptInt(rskoptb(rs), 326), 250);
    for (const KindCase& k : kindCases()) {
        SCOPED_TRACE(k.what);
        RiskSymTable* t = rsp_get_rsksymtbl(rs, k.type, 0);
        // Loads the objects of one type from the permanent environment into the new session's
        // symbol table, where the name then has to find the object.
        ASSERT_EQ(rskedsLoadAllRiskObjects(rs, &perm, 1, t, k.type, 1), 0);
        NameValue n = text(k.name);
        RiskObjectHeader* o = rsksym(rs, t, &n);
        ASSERT_NE(o, nullptr);
        // The object itself must come back, not a null and not another object in its place.
        ASSERT_EQ(rssofiq(rs, o), o);
        // The reloaded object goes through the same writer as the original one, child tables
        // included, so a value lost or altered by save, commit or load shows up as a differing
        // row.
        EXPECT_EQ(canonical(k.listIndex, o), before[k.what]);
    }
}

}  // namespace
