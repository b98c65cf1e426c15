/*
** Tests of the registration of output tables against a seeded metadata
** store: the object graph with its formats and class variables, a second
** registration replacing the first, the server option, a table outside an
** in-memory library, closing an output slot registering its table (with
** the pre-aggregated handler for the summary slots only), and a table name
** holding a quote kept as one value.
*/
#include "client/front/twvvzq.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "client/front/twvstore.h"
#include "client/tables/twvtables.h"
#include "metaseed.h"
#include "qov/rskpds.h"
#include "qov/sup.h"
#include "testlib/frontfixture.h"
#include "worktable.h"

namespace {

// Fixture that gives each test a metadata store holding one seeded library, an empty folder
// assigned as MEMLIB, and a state with two class variables selected. The helpers split the work:
// table() makes the table to register, registerOnce() registers it, and ids() and attr() read the
// result back over the fixture's own connection c, so checks look at the store and not at the
// registration record.
class RegisterTest : public FrontTest {
protected:
    // The process id keeps the stores of test processes running at the same time apart.
    std::string store = "/tmp/twvvzq_test_" + std::to_string(::getpid()) + ".store";
    std::string dir;
    qovt::MetaSeed seed{};
    // The two names are spelled DESK and region while the tests' columns are Desk and Region, so a
    // class variable must be matched to its column without regard to case.
    TwvCrossClassVar desk{4, 0, 20, "DESK", "", 2, {}}, region{6, 0, 8, "region", "", 2, {}};
    TwvCrossClassVar* cross[2] = {&desk, &region};
    int32_t selection[2] = {0, 1};
    VzqConnection* c = nullptr;

    void SetUp() override {
        FrontTest::SetUp();
        // A file left by an earlier process with the same id would otherwise bring its objects
        // into the counts the tests make over the whole store.
        std::remove(store.c_str());
        char tmpl[64];
        std::snprintf(tmpl, sizeof tmpl, "/tmp/twvvzq_lib_%d_XXXXXX", static_cast<int>(::getpid()));
        // mkdtemp writes the final name over the X's, which is why the template is a local array
        // and is copied to dir only afterwards.
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir = tmpl;
        ASSERT_EQ(xhlasn2("MEMLIB  ", "YXUIOLA ", dir.c_str(), static_cast<int32_t>(dir.size()), 0, nullptr), XO_OK);
        ASSERT_EQ(wiinstl(VZQ_MODULE_ID, VZQ_MODULE_NAME, 2), 0);
        VzqConfig cfg{store.c_str(), "user@host", "Platform"};
        ASSERT_EQ(vzqConfigure(&cfg), 0);
        ASSERT_EQ(qovt::seedMetadataLibrary("Foundation", "MEMLIB", &seed), 0);
        // The connection is opened after the library is seeded, and TearDown releases it.
        ASSERT_EQ(vzqdefc(&c), 0);
        ASSERT_EQ(xoptbst("METASERVER", -1, 1), QOV_OK);
        ASSERT_EQ(xoptcst("METAREPOSITORY", -1, "Foundation", 10), QOV_OK);
        // The state borrows these arrays from the fixture and does not own them; they must stay in
        // place until FrontTest::TearDown has run.
        state->classVars.crossVars = cross;
        state->classVars.crossCount = 2;
        state->classVars.selection = selection;
        state->classVars.selectedCount = 2;
        state->taskKind = TWV_TASK_QUERY;
    }
    void TearDown() override {
        // TearDown also runs when an assertion stopped SetUp early, so c may still be null. The
        // connection goes first, before the configuration is withdrawn and the store file deleted.
        if (c != nullptr) c->ops->release(c);
        xoptbst("METASERVER", -1, 0);
        xoptcst("METAREPOSITORY", -1, "", 0);
        vzqConfigure(nullptr);
        std::remove(store.c_str());
        xhldas2("MEMLIB  ");
        std::string rm = "rm -rf '" + dir + "'";
        EXPECT_EQ(std::system(rm.c_str()), 0);
        FrontTest::TearDown();
    }

    // One column for table(). Width and decimals are used only when a format is given.
    struct Col {
        const char* name;
        int32_t length;       /* 0: numeric */
        const char* format;   /* or null */
        int32_t width;
        int32_t decimals;
    };
    /* MEMLIB.member written with the columns given (no rows) and opened again for reading. */
    XoTable* table(const char* member, const std::vector<Col>& cols) {
        // The helper returns a value, and gtest's ASSERT macros need a void function, so failures
        // here are only recorded and the result may be null. The caller closes the table.
        XoOpenBlock ob = libOpenBlock("MEMLIB", member, XO_MODE_OUTPUT);
        XoTable* t = nullptr;
        EXPECT_EQ(xoopen(&t, &ob), XO_OK);
        XoVarList* l = nullptr;
        EXPECT_EQ(xvputi(t, static_cast<int32_t>(cols.size()), 33, &l), XO_OK);
        // Sized before the loop so the strings never move: the address given to xvputd for one
        // column stays good while later columns are added.
        std::vector<std::string> buf(cols.size());
        for (size_t i = 0; i < cols.size(); ++i) {
            const Col& col = cols[i];
            // A numeric column, given with length 0, gets 8 bytes; a character column gets its own
            // length. The descriptor below follows the same rule.
            buf[i].assign(col.length > 0 ? static_cast<size_t>(col.length) : 8, '\0');
            XoVarDesc d;
            xvnamei(&d);
            d.name = col.name;
            d.nameLen = static_cast<int32_t>(std::strlen(col.name));
            d.type = col.length > 0 ? XO_CHAR : XO_NUMERIC;
            d.length = col.length > 0 ? col.length : 8;
            if (col.format != nullptr) {
                d.format = col.format;
                d.formatLen = static_cast<int32_t>(std::strlen(col.format));
                d.formatWidth = col.width;
                d.formatDecimals = col.decimals;
            }
            EXPECT_EQ(xvputd(l, &d, 0, buf[i].data(), 0, 0, 0), XO_OK);
        }
        EXPECT_EQ(xvpute(l), XO_OK);
        xvputt(l);
        EXPECT_EQ(xoclose(t, 0), XO_OK);
        // The same open block serves both opens; only its mode changes.
        ob.mode = XO_MODE_READ;
        t = nullptr;
        EXPECT_EQ(xoopen(&t, &ob), XO_OK);
        return t;
    }
    /* The identifiers a query selects. */
    std::vector<std::string> ids(const std::string& q) {
        VzqResultList* l = nullptr;
        std::vector<std::string> out;
        // A failed query gives the same empty vector as a query that matches nothing.
        if (c->ops->getObjects(c, seed.repo, q.data(), static_cast<int32_t>(q.size()), VZQ_MAX_OBJECTS, &l) != 0)
            return out;
        // The identifiers are copied out because the list is freed before returning.
        for (int32_t i = 0; i < l->count; ++i) out.emplace_back(l->ids[i]);
        c->ops->freeList(c, l);
        return out;
    }
    std::string attr(const std::string& id, const char* name) {
        char text[256];
        int32_t n = 0;
        // The marker separates a failed read from an attribute that is there but empty, which
        // reads as "".
        if (c->ops->getAttribute(c, id.c_str(), name, text, sizeof text, &n) != 0) return "<none>";
        return std::string(text, static_cast<size_t>(n));
    }
    /* Register open table t with a fresh record (extensions as given); the status, the record released. */
    QovStatus registerOnce(XoTable* t, int32_t extensions) {
        TwvVzqReg* reg = nullptr;
        EXPECT_EQ(TwvVzqInitialize(pool, &reg), 0u);
        const QovStatus st = TwvRegisterTable(state.get(), &reg, t, extensions);
        // A refused registration may already have released the record and set reg to null, so it
        // is released here only if it is still held.
        if (reg != nullptr) {
            EXPECT_EQ(TwvVzqRelease(&reg), 0u);
        }
        return st;
    }
};

TEST_F(RegisterTest, TheTableGraphCarriesColumnsFormatsAndClassVariablesAndASecondRegistrationReplacesIt) {
    XoTable* t = table("Trades", {{"Desk", 20, nullptr, 0, 0},
                                  {"Region", 8, "$", 8, 0},
                                  {"Price", 0, "F", 8, 2},
                                  {"Qty", 0, "F", 8, 0},
                                  {"Value", 0, nullptr, 0, 0},
                                  {"Day", 0, "NLDATE", 20, 0},
                                  {"Amount", 0, "NLNUM", 12, 3},
                                  {"Score", 0, "BEST", 10, 0},
                                  {"Due", 0, "D", 9, 0},
                                  {"Odd", 0, "COMMA", 10, 2}});
    ASSERT_NE(t, nullptr);
    // Forgets what writing the table recorded, so the notes checked next come from the
    // registration alone.
    qovt::clearHostRecords();
    ASSERT_EQ(registerOnce(t, 1), 0u);
    EXPECT_EQ(notes(), (std::vector<int32_t>{746, 750}));
    // The member was written as Trades in MEMLIB; both names are reported in lower case.
    EXPECT_EQ(argsOf(750), "trades memlib");

    const std::string inLib = "[TablePackage/DatabaseSchema/UsedByPackages/YXULibrary[@Libref='memlib']]";
    std::vector<std::string> tables = ids("vzqobj:PhysicalTable?*[@Name='trades']" + inLib);
    ASSERT_EQ(tables.size(), 1u);
    const std::string& tab = tables[0];
    EXPECT_EQ(attr(tab, "UsageVersion"), "1000000");
    // Present and empty: a failed read would give the marker text instead.
    EXPECT_EQ(attr(tab, "IsDBMSView"), "");
    EXPECT_EQ(attr(tab, "PublicType"), "Table");
    EXPECT_EQ(attr(tab, "YXUTableName"), "trades");
    EXPECT_EQ(attr(tab, "TableName"), "trades");
    // Reaches the table a second way, through the tree that has the library among its members.
    EXPECT_EQ(ids("vzqobj:PhysicalTable?*[Trees/Tree[Members/YXULibrary[@Libref='MEMLIB']]]").size(), 1u);

    std::map<std::string, std::string> format, role, type, length;
    for (const std::string& id : ids("vzqobj:Column[^Columns:PhysicalTable[@Name='trades']]")) {
        const std::string name = attr(id, "ColumnName");
        EXPECT_EQ(attr(id, "Desc"), name);
        EXPECT_EQ(attr(id, "YXUColumnName"), name);
        EXPECT_EQ(attr(id, "PublicType"), "Column");
        EXPECT_EQ(attr(id, "YXUColumnLength"), attr(id, "ColumnLength"));
        format[name] = attr(id, "YXUFormat");
        role[name] = attr(id, "SummaryRole");
        type[name] = attr(id, "YXUColumnType");
        length[name] = attr(id, "ColumnLength");
    }
    const std::map<std::string, std::string> formats = {
        {"Desk", "$20."},   {"Region", "$8."},    {"Price", "F8.2"},     {"Qty", "F8."},  {"Value", "BEST12."},
        {"Day", "NLDATE."}, {"Amount", "F12.3"}, {"Score", "BEST10."}, {"Due", "D9."}, {"Odd", "COMMA"}};
    // Comparing whole maps also proves that there are exactly these ten columns. A width and
    // decimals join the name (F with 8 and 2 gives F8.2), zero decimals leave a bare point (F8.),
    // and a column without a format gets $20. from its length or BEST12. if numeric. NLNUM 12.3
    // becomes F12.3, while NLDATE and COMMA lose their widths.
    EXPECT_EQ(format, formats);
    EXPECT_EQ(role["Desk"], "CLASS");
    EXPECT_EQ(role["Region"], "CLASS");
    EXPECT_EQ(role["Price"], "_DEFAULT_");
    EXPECT_EQ(type["Desk"], "C");
    EXPECT_EQ(type["Price"], "N");
    EXPECT_EQ(length["Desk"], "20");
    EXPECT_EQ(length["Price"], "8");

    const std::vector<std::string> handler =
        ids(std::string("vzqobj:Extension[@Name='") + TWV_VZQ_ACTION_HANDLER + "',^Extensions:PhysicalTable[]]");
    ASSERT_EQ(handler.size(), 1u);
    EXPECT_EQ(attr(handler[0], "Value"), TWV_VZQ_PREAGG_HANDLER);
    const std::vector<std::string> classvars = ids("vzqobj:Extension[@Name='classvars']");
    ASSERT_EQ(classvars.size(), 1u);
    EXPECT_EQ(attr(classvars[0], "Value"), "Desk Region");   /* as the table spells them */
    EXPECT_EQ(attr(classvars[0], "UsageVersion"), "1000000");

    /* again, without extensions: the first registration is gone with its columns and extensions */
    ASSERT_EQ(registerOnce(t, 0), 0u);
    EXPECT_EQ(ids("vzqobj:PhysicalTable?*").size(), 1u);
    // Ten and not twenty: the first registration's columns went with its table.
    EXPECT_EQ(ids("vzqobj:Column?*").size(), 10u);
    EXPECT_TRUE(ids("vzqobj:Extension?*").empty());
    xoclose(t, 0);
}

TEST_F(RegisterTest, ClosingAnOutputSlotRegistersItsTablePreAggregatedOnlyForTheSummarySlots) {
    // One record kept in the state serves all eight closings below.
    ASSERT_EQ(TwvVzqInitialize(pool, &state->vzqConnection), 0u);
    for (int32_t slot : {0, 1, 4, 5, 6, 27, 29, 32}) {
        SCOPED_TRACE(slot);
        const std::string member = "t" + std::to_string(slot);
        // The address of the slot's handle, so the test can put its own open table there and later
        // see it cleared.
        void** handle = twvSlotHandle(state.get(), slot);
        ASSERT_NE(handle, nullptr);
        *handle = table(member.c_str(), {{"Desk", 20, nullptr, 0, 0}, {"Value", 0, nullptr, 0, 0}});
        ASSERT_NE(*handle, nullptr);
        qovt::clearHostRecords();
        TwvCloseDataset(state.get(), slot, 1, 1);
        EXPECT_EQ(*handle, nullptr);
        // Closing a slot leaves the record in place for the next one.
        ASSERT_NE(state->vzqConnection, nullptr);
        // Tables of the earlier slots stay in the store, so each check names its own member.
        EXPECT_EQ(ids("vzqobj:PhysicalTable?*[@Name='" + member + "']").size(), 1u);
        const std::vector<std::string> handler = ids(std::string("vzqobj:Extension[@Name='") + TWV_VZQ_ACTION_HANDLER +
                                                     "',^Extensions:PhysicalTable[@Name='" + member + "']]");
        // True for five of the eight slots; 1, 6 and 32 register their tables without the handler.
        const bool pre = slot == 0 || slot == 4 || slot == 5 || slot == 27 || slot == 29;
        EXPECT_EQ(handler.size(), pre ? 1u : 0u);
        EXPECT_EQ(argsOf(750), member + " memlib");
    }
    EXPECT_EQ(TwvVzqRelease(&state->vzqConnection), 0u);
}

TEST_F(RegisterTest, WithoutClassVariablesThereIsNoClassvarsExtension) {
    // The variables stay defined and only the selection is emptied, so one extension is left where
    // the first test found two.
    state->classVars.selectedCount = 0;
    XoTable* t = table("plain", {{"Desk", 20, nullptr, 0, 0}});
    ASSERT_EQ(registerOnce(t, 1), 0u);
    EXPECT_EQ(ids("vzqobj:Extension?*").size(), 1u);
    EXPECT_TRUE(ids("vzqobj:Extension?@Name='classvars'").empty());
    xoclose(t, 0);
}

TEST_F(RegisterTest, RefusalsLeaveTheStoreAlone) {
    XoTable* t = table("trades", {{"Desk", 20, nullptr, 0, 0}});
    /* no server: 749, the record released, nothing connected */
    ASSERT_EQ(xoptbst("METASERVER", -1, 0), QOV_OK);
    TwvVzqReg* reg = nullptr;
    ASSERT_EQ(TwvVzqInitialize(pool, &reg), 0u);
    // Initialize wants a null pointer and refuses one that already holds a record.
    EXPECT_EQ(TwvVzqInitialize(pool, &reg), QOV_S_BADARG);
    qovt::clearHostRecords();
    EXPECT_EQ(TwvRegisterTable(state.get(), &reg, t, 0), QOV_S_BADARG);
    EXPECT_EQ(reg, nullptr);
    EXPECT_EQ(notes(), std::vector<int32_t>{749});
    /* a repository the store does not know: 734 twice */
    ASSERT_EQ(xoptbst("METASERVER", -1, 1), QOV_OK);
    ASSERT_EQ(xoptcst("METAREPOSITORY", -1, "Elsewhere", 9), QOV_OK);
    // Works with the same variable because the refused registration set it back to null.
    ASSERT_EQ(TwvVzqInitialize(pool, &reg), 0u);
    qovt::clearHostRecords();
    EXPECT_EQ(TwvRegisterTable(state.get(), &reg, t, 0), QOV_S_BADARG);
    EXPECT_EQ(notes(), (std::vector<int32_t>{734, 734}));
    EXPECT_EQ(reg, nullptr);
    // Neither refusal left a table behind.
    EXPECT_TRUE(ids("vzqobj:PhysicalTable?*").empty());
    xoclose(t, 0);

    /* a table of the base engine is not registered, without a note */
    ASSERT_EQ(xoptcst("METAREPOSITORY", -1, "Foundation", 10), QOV_OK);
    // The server and repository options are valid again, so this refusal comes from the table's
    // own library.
    const XoOpenBlock ob = workOpenBlock("w", XO_MODE_OUTPUT);
    XoTable* w = nullptr;
    ASSERT_EQ(xoopen(&w, &ob), XO_OK);
    qovt::clearHostRecords();
    EXPECT_EQ(registerOnce(w, 0), QOV_S_BADARG);
    EXPECT_TRUE(notes().empty());
    xoclose(w, 0);
}

// Were the quote to end the value, the lookup would read [@Name='o'] or [@name='o'] and match the
// other table, named o, which the replacement would then delete.
TEST_F(RegisterTest, ANameHoldingAQuoteStaysOneValue) {
    XoTable* t = table("trades", {{"Desk", 20, nullptr, 0, 0}});
    char other[VZQ_ID_MAX];
    ASSERT_EQ(c->ops->createRoot(c, seed.repo, "PhysicalTable", "o", 1, other), 0);
    // Puts the other table in the seeded schema, where a lookup limited to the library would find
    // it.
    ASSERT_EQ(c->ops->associate(c, other, "TablePackage", seed.schema), 0);
    // The second pass has a table of the same name to replace, so the lookup and the deletion both
    // run with the quoted name.
    for (int pass = 0; pass < 2; ++pass) {
        TwvVzqReg* reg = nullptr;
        ASSERT_EQ(TwvVzqInitialize(pool, &reg), 0u);
        // The steps are called one by one, in this order, so that the name can be exchanged
        // between reading it from the table and registering it.
        ASSERT_EQ(TwvVzqSetupLibraryAndTable(reg, t), 0u);
        EXPECT_STREQ(reg->libref, "MEMLIB");
        EXPECT_STREQ(reg->tableName, "trades");
        static char quoted[] = "O'] or [@Name='o";
        reg->tableName = quoted;
        reg->tableNameLen = static_cast<int32_t>(std::strlen(quoted));
        ASSERT_EQ(TwvVzqGetRepository(reg), 0u);
        ASSERT_EQ(TwvVzqGetLibrary(reg), 0u);
        ASSERT_EQ(TwvVzqSetupVariableList(state.get(), reg, t), 0u);
        ASSERT_EQ(TwvVzqRegisterTable(reg, 0), 0u);
        EXPECT_STREQ(reg->tableName, "o'] or [@name='o");
        reg->tableName = nullptr;   /* not the pool's */
        EXPECT_EQ(TwvVzqRelease(&reg), 0u);
    }
    const std::vector<std::string> all = ids("vzqobj:PhysicalTable?*");
    // The other table and one quoted table: the second pass replaced the first pass's table
    // instead of adding a third.
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0], other);   /* the other table survived both registrations */
    EXPECT_EQ(attr(all[1], "Name"), "o'] or [@name='o");
    xoclose(t, 0);
}

}  // namespace
