/*
** The identity filter: IDENTITY= names held by the run's user, the
** IDENTITYDATA table read into one IN entry per class variable, the
** refusals of the procedure statement, and the -8 message that every grid
** connection gets once, a refusal of which ends the run before any query.
*/
#include <pwd.h>
#include <unistd.h>

#include <cstring>

#include "client/query/querytest.h"
#include "client/query/twvccfilt.h"
#include "worktable.h"

namespace {

using Rows = std::vector<std::vector<TableCell>>;

// Fixture with three class variables and the name of the user running the test. A test writes
// WORK.idtab, sets up the filters through init(), then computes or sends the filter and compares
// it as text.
class IdentityFilterTest : public QueryTest {
  protected:
    std::string user;

    void SetUp() override {
        QueryTest::SetUp();
        // Each entry gives a name, whether it is numeric, and a character width. The widths show
        // in the expected texts: Region values are padded to 8, Desk values to 4.
        classVars({{"Region", false, 8}, {"Desk", false, 4}, {"Rating", true, 0}});
        const passwd* pw = getpwuid(getuid());
        ASSERT_NE(pw, nullptr);
        user = pw->pw_name;
    }
    // The default column names mix upper and lower case on purpose, so the cases that use them
    // also check that columns are found without regard to case. A width of 0 makes a column
    // numeric.
    void table(const Rows& rows,
               const std::vector<TableCol>& cols = {{"Identity", 16}, {"DIMENSION", 12}, {"value", 10}}) {
        writeWorkTable("idtab", cols, rows);
    }
    /* The procedure statement with its options; the set-up's code (-1 when it returned 0). */
    int32_t init(const std::string& options) {
        std::vector<QovpStmtNode*> nodes = parse("TASK=QUERY " + options + ";");
        int32_t rc = -2;
        const int32_t code = step([&] { rc = TwvInitFilters(state.get(), nodes[0]); });
        return code != -1 ? code : rc == 0 ? -1 : rc;
    }
    FilterSet& set() { return *twvFilterState(state.get())->set; }
    /* The identity filter as "var:[v1,v2]" per entry (numbers as %g). */
    std::vector<std::string> shown() {
        // A null filter gives an empty list, whereas an entry without values gives text such as
        // "Desk:[]", so the two cases stay distinct.
        std::vector<std::string> out;
        const CCFilter* f = set().identity;
        for (int32_t e = 0; f != nullptr && e < f->count; ++e) {
            std::string s = std::string(keys[f->vars[e]].name) + (f->modes[e] == TWV_CCF_IN ? ":[" : ":NOTIN[");
            const bool numeric = keys[f->vars[e]].kind == 1;
            const int32_t width = numeric ? 8 : keys[f->vars[e]].attr[0];
            // Values lie back to back in slots of one width, so two Region values must take 16
            // bytes.
            EXPECT_EQ(f->bytes[e], f->counts[e] * width);
            for (int32_t v = 0; v < f->counts[e]; ++v) {
                const auto* slot = reinterpret_cast<const char*>(f->values[e]) + v * width;
                if (numeric) {
                    double x = 0;
                    // Copied out rather than read through a cast pointer, so the slot needs no
                    // particular alignment.
                    std::memcpy(&x, slot, 8);
                    char b[32];
                    std::snprintf(b, sizeof b, "%g", x);
                    s += std::string(v > 0 ? "," : "") + b;
                } else {
                    // The whole slot is shown, trailing blanks included, so wrong padding fails
                    // the comparison.
                    s += std::string(v > 0 ? "," : "") + "'" + std::string(slot, static_cast<size_t>(width)) + "'";
                }
            }
            out.push_back(s + "]");
        }
        return out;
    }
};

TEST_F(IdentityFilterTest, TheTableGrantsTheRunsIdentitiesOneInListPerClassVariable) {
    struct Case {
        const char* name;
        std::function<Rows(const std::string&)> rows;
        std::vector<std::string> filter;
        std::vector<int32_t> notes;
    };
    const Case cases[] = {
        {"own rows, star rows, other identities' rows",
         [](const std::string& u) {
             // The "*" row grants AA to the user, while FX belongs to someone else and stays out.
             // "region" joins the entry that "Region" opened, and the entries follow the order of
             // first appearance.
             return Rows{{u, "Region", "EU"}, {"someone", "Desk", "FX"}, {u, "region", "US"}, {"*", "Desk", "AA"}};
         },
         {"Region:['EU      ','US      ']", "Desk:['AA  ']"},
         {}},
        {"names compared without case, trailing blanks, an unknown dimension skipped",
         [](const std::string& u) {
             std::string upper = u;
             for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             // Both the identity and the dimension differ in case from the stored names and still
             // match. The unknown dimension costs a note, not the run.
             return Rows{{upper, "DESK", "FX"}, {u, "Nosuch", "x"}};
         },
         {"Desk:['FX  ']"},
         {292}},
        {"a dimension only other identities see gets an entry without values",
         [](const std::string& u) {
             // Desk is known to the table but not granted to the user, so its entry stays with an
             // empty list instead of vanishing, which would leave Desk unrestricted.
             return Rows{{u, "Region", "EU"}, {"someone", "Desk", "FX"}};
         },
         {"Region:['EU      ']", "Desk:[]"},
         {268}},
        {"nothing granted keeps the first entry, which admits no position",
         [](const std::string&) {
             // Desk comes first in the table, so its empty entry is the one kept; Region gets
             // none, and the note is 258 instead of 268.
             return Rows{{"someone", "Desk", "FX"}, {"else", "Region", "EU"}};
         },
         {"Desk:[]"},
         {258}},
        {"a numeric class variable's values are doubles",
         [](const std::string& u) {
             // The leading blank in " 1" is accepted, and the values keep table order instead of
             // being sorted.
             return Rows{{u, "Rating", "2.5"}, {u, "Rating", " 1"}};
         },
         {"Rating:[2.5,1]"},
         {}},
        {"an over-long value is cut to the width",
         [](const std::string& u) {
             // Five characters go into Desk's four, leaving "RATE" and a note.
             return Rows{{u, "Desk", "RATES"}};
         },
         {"Desk:['RATE']"},
         {415}},
    };
    for (const Case& c : cases) {
        // All cases share one state record; clearing the pointer makes init() build a new filter
        // state for this case's table.
        state->filters.identity = nullptr;
        table(c.rows(user));
        // An ASSERT, because the calls below use the filter state that a failed set-up would not
        // provide.
        ASSERT_EQ(init("IDENTITY='" + user + "' IDENTITYDATA=WORK.idtab"), -1) << c.name;
        int32_t rc = -2;
        // Two separate checks: step() must report that the run was not ended, and the function
        // itself must return 0.
        EXPECT_EQ(step([&] { rc = TwvComputeIdentityFilter(state.get()); }), -1) << c.name;
        EXPECT_EQ(rc, 0) << c.name;
        EXPECT_EQ(shown(), c.filter) << c.name;
        EXPECT_EQ(notes(), c.notes) << c.name;
        EXPECT_EQ(set().identityTable, nullptr) << "the table is read once";
    }
}

TEST_F(IdentityFilterTest, TheProcedureStatementIsRefusedWithItsMessage) {
    struct Case {
        const char* name;
        std::string options;
        std::vector<TableCol> cols;
        int32_t code;
        int32_t note;
    };
    const std::vector<TableCol> good = {{"IDENTITY", 8}, {"DIMENSION", 8}, {"VALUE", 8}};
    // One foreign name refuses the whole list even though the user's own name is in it. The next
    // two cases show that each option needs the other. In the last two the options are right but
    // the columns are not: VALUES does not stand in for VALUE, and width 0 makes DIMENSION
    // numeric.
    const Case cases[] = {
        {"another identity", "IDENTITY=('" + user + "' 'not-the-user-x') IDENTITYDATA=WORK.idtab", good, 1012, 259},
        {"identities without a table", "IDENTITY='" + user + "'", good, 3000, 255},
        {"a table without identities", "IDENTITYDATA=WORK.idtab", good, 3000, 254},
        {"a table without VALUE",
         "IDENTITY='" + user + "' IDENTITYDATA=WORK.idtab",
         {{"IDENTITY", 8}, {"DIMENSION", 8}, {"VALUES", 8}},
         1012,
         257},
        {"a numeric DIMENSION",
         "IDENTITY='" + user + "' IDENTITYDATA=WORK.idtab",
         {{"IDENTITY", 8}, {"DIMENSION", 0}, {"VALUE", 8}},
         1012,
         262},
    };
    for (const Case& c : cases) {
        state->filters.identity = nullptr;
        // Written without rows: these refusals depend on the options and the column layout, not on
        // data.
        writeWorkTable("idtab", c.cols, {});
        EXPECT_EQ(init(c.options), c.code) << c.name;
        EXPECT_EQ(notes(), std::vector<int32_t>{c.note}) << c.name;
    }
}

TEST_F(IdentityFilterTest, EveryGridConnectionGetsTheFilterOnceAndARefusalEndsTheRun) {
    table({{user, "Desk", "FX"}});
    // TwvComputeIdentityFilter is not called in this test, so the run call has to read the table
    // itself before it can send "FX".
    ASSERT_EQ(init("IDENTITY='" + user + "' IDENTITYDATA=WORK.idtab"), -1);
    Bytes msg;
    // The order and width of these items matter, since the script compares raw bytes. The text is
    // the Desk value padded to its 4 characters.
    msg.i32(-8).i32(1).i32(-1).i32(0).i32(1).i32(1).i32(4).i32(1).text("FX  ");
    const std::string read = "read bytes " + std::to_string(msg.s.size()) + " " + hexOf(msg.s) + "\n";
    // The script is the grid's side: it reads one message and answers 12, which counts as
    // acceptance. It has no second read, so the second call below must send nothing.
    start(read + "write i32 12\n");
    EXPECT_EQ(step([&] {
                  TwvIdentityFilterForRun(state.get());
                  TwvIdentityFilterForRun(state.get());
              }),
              -1);
    expectPlayed(finish());
    /* a new connection gets it again; a refusal ends the run before any query */
    state->runInfo.gridStartTime += 1;
    // The changed start time stands for a new connection, so the same bytes are expected again.
    // This time the answer is negative, and the run ends with 1012 and note 103.
    start(read + "write i32 -3\n");
    EXPECT_EQ(step([&] { TwvIdentityFilterForRun(state.get()); }), 1012);
    EXPECT_EQ(notes(), std::vector<int32_t>{103});
    expectPlayed(finish());
}

}  // namespace
