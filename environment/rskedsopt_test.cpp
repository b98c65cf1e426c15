/*
** Tests of the environment's set-up tables: the options row and its four
** option item rows saved from the session's option block and read into a
** fresh session equal, format defaults, code columns that are no digit,
** owners without a block and a project's own block; the inherit table
** saved from the session's requests, located or by name, too long ones
** left out, and read back in order.
*/
#include "rskeds.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "risktest.h"

namespace {

// The tests share the session rs and the environment env. They usually set state in the session,
// save it to rows of env.store, sometimes patch the stored rows, call fresh() and load, then
// compare what came back.
class SetupTables : public RiskEnvTest {
protected:
    // Gives every value the option columns can hold unchanged, so that a save and a load can be
    // compared for equality.
    SetupTables() : RiskEnvTest("OPTLIB") {}
    /* Every option a row can hold, set on block b. */
    void setAll(RiskOptionBlock* b) {
        // A flag is stored as '1' for any nonzero value and loaded as 1, so 1 is the one nonzero
        // value that survives the trip.
        for (int32_t code : {295, 293, 294, 292, 291, 301, 303, 308, 115, 120, 200, 210, 338, 339, 209, 336})
            ASSERT_EQ(rskopts(rs, code, b, 1, nullptr, 0, 0), 0) << code;
        // These go to numeric columns that are loaded as integers, where a fraction or a number
        // outside int32 would be refused.
        for (auto [code, v] : {std::pair{326, 25}, {337, 400}, {105, 128}, {110, 1000}, {111, 7}})
            ASSERT_EQ(rskopts(rs, code, b, v, nullptr, 0, 0), 0) << code;
        for (auto [code, v] : {std::pair{118, 0.5}, {101, 0.01}, {102, 1e-9}, {103, -3.25}, {104, 2.0}, {114, 0.75}})
            ASSERT_EQ(rskopts(rs, code, b, 0, nullptr, 0, v), 0) << code;
        // A code column has room for one digit after its two letters, so the values stay within 0
        // to 9. Option 108 with 9 is stored as "PD9".
        for (auto [code, v] : {std::pair{116, 2}, {106, 4}, {107, 1}, {108, 9}, {205, 3}, {204, 6}})
            ASSERT_EQ(rskopts(rs, code, b, v, nullptr, 0, 0), 0) << code;
        // Option 229 takes an integer and a double in one call but fills two columns, the digit at
        // 1540 and the double at 1568. Loading holds the digit until it reaches the double and
        // then sets both together.
        ASSERT_EQ(rskopts(rs, 229, b, 5, nullptr, 0, 2500.0), 0);
        for (auto [code, text] : {std::pair{282, "olap.example"}, {241, "COMMA12.2"}, {285, "/data/out/risk"},
                                  {248, "WORK.RISKFMTS"}, {289, "RISKCUBE"}})
            ASSERT_EQ(rskopts(rs, code, b, 0, text, static_cast<int64_t>(std::strlen(text)), 0), 0) << code;
    }
    /* The options of block b as text, one entry per option a row holds. */
    static std::vector<std::string> values(const RiskOptionBlock* b) {
        std::vector<std::string> out;
        for (int32_t code = 0; code < RSK_OPTION_CODES; ++code) {
            int64_t n = 0;
            // Makes the same choice as the save: an option with a default format is read through
            // rskoptFormat. A format left unset before the save therefore compares equal to the
            // same default loaded back as text.
            const char* text = rskoptDefaultFormat(code) != nullptr ? rskoptFormat(b, code, &n) : rskoptText(b, code, &n);
            if (text != nullptr) out.push_back(std::to_string(code) + "=" + std::string(text, static_cast<size_t>(n)));
            else if (rskoptInt(b, code) != 0 || rskoptDouble(b, code) != 0)
                out.push_back(std::to_string(code) + "=" + std::to_string(rskoptInt(b, code)) + "/" +
                              std::to_string(rskoptDouble(b, code)));
        }
        // The archive libref belongs to the block but has no option code, so the loop cannot reach
        // it. It is taken as eight bytes, blanks included.
        out.push_back(std::string("archive=") + std::string(rskoptArchiveLib(b), 8));
        return out;
    }
    // Passes null for the outputs and hands back the result unasserted, because some tests expect
    // 0 and others 8.
    int32_t loadOptions() {
        return rskedsLoadEnvOptions(rs, env.store, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 1, 1);
    }
    /* Name nodes of the session's inherit requests. */
    void requests(std::vector<std::string> refs) {
        // The walk starts at the list head, so a call replaces the requests held before. It keeps
        // the given order and relies on a newly taken node having a null next to end the list.
        EnvNameNode** tail = reinterpret_cast<EnvNameNode**>(&rs->inheritRequests);
        for (const std::string& r : refs) {
            EnvNameNode* n = rskedsTakeNameNode(rs);
            ASSERT_NE(n, nullptr);
            // The text is copied without a terminator, so length alone tells where it ends.
            n->length = static_cast<int64_t>(r.size());
            std::memcpy(n->buf, r.data(), r.size());
            *tail = n;
            tail = &n->next;
        }
    }
};

TEST_F(SetupTables, OptionsRoundTripThroughTheirFourRowsAndFormatsTakeTheirDefaults) {
    RiskOptionBlock* b = rskoptb(rs);
    ASSERT_NE(b, nullptr);
    setAll(b);
    // The library must be known to the session before the save, since the archive key is written
    // only for a libref that can be found.
    keyedLibrary("ARCHV", "archive");
    rskoptSetArchiveLib(b, "ARCHV");
    const std::vector<std::string> want = values(b);
    env.sample = 1;
    ASSERT_EQ(rskedsSaveEnvOptions(rs), 0);
    EXPECT_EQ(column(99, 0, 32), (std::vector<std::string>{"OPTIONS"}));
    EXPECT_EQ(column(99, 296, 1), (std::vector<std::string>{"1"}));
    for (int32_t kind : {100, 101, 102, 103}) EXPECT_EQ(column(kind, 0, 32), (std::vector<std::string>{"OPTIONS"})) << kind;
    EXPECT_EQ(column(102, 192, 32), (std::vector<std::string>{"NLNUM12.5"}));   /* FMTNUMERIC: not set, its default */
    // Option 205 was set to 3 and its column has the letters "CO", hence "CO3". The digit of
    // option 229 below has no letters.
    EXPECT_EQ(column(102, 1521, 3), (std::vector<std::string>{"CO3"}));
    EXPECT_EQ(column(102, 1540, 1), (std::vector<std::string>{"5"}));
    EXPECT_EQ(column(103, 81, 3), (std::vector<std::string>{"PM2"}));
    fresh();
    ASSERT_EQ(loadOptions(), 0);
    EXPECT_EQ(values(rskoptb(rs)), want);
    EXPECT_EQ(rs->keepLib, 1);   /* the session's own block sets the session's system bytes */
}

TEST_F(SetupTables, ACodeColumnThatIsNoDigitStopsTheRowAndOtherRefusalsComeAfterAll) {
    RiskOptionBlock* b = rskoptb(rs);
    ASSERT_EQ(rskopts(rs, 205, b, 3, nullptr, 0, 0), 0);
    ASSERT_EQ(rskopts(rs, 200, b, 1, nullptr, 0, 0), 0);   /* OUTALL_FLG, after CUBE_CD */
    ASSERT_EQ(rskopts(rs, 282, b, 0, "HOST", 4, 0), 0);    /* OLAP_HOST, before it */
    ASSERT_EQ(rskopts(rs, 105, b, 64, nullptr, 0, 0), 0);
    ASSERT_EQ(rskedsSaveEnvOptions(rs), 0);
    // Byte 1523 is the digit of the code column at 1521. Columns load in table order, so option
    // 282 at 96 is set before the stop, while options 205 and 200, at 1521 and 1527, are not
    // reached.
    patch(102, [](uint8_t* r) { r[1523] = 'X'; });
    patch(103, [](uint8_t* r) { rskRowSetNum(r, 136, 2.5); });   /* NDENSITY_CNT no whole number */
    fresh();
    EXPECT_EQ(loadOptions(), 8);
    RiskOptionBlock* got = rskoptb(rs);
    int64_t n = 0;
    const char* host = rskoptText(got, 282, &n);
    EXPECT_EQ(std::string(host, static_cast<size_t>(n)), "HOST");
    EXPECT_EQ(rskoptInt(got, 205), 0);
    EXPECT_EQ(rskoptInt(got, 200), 0);
    /* With the code mended the analysis row answers 8 only after setting its later options. */
    patch(102, [](uint8_t* r) { r[1523] = '3'; });
    RiskOptionBlock* again = rskoptb(rs);
    ASSERT_EQ(rskopts(rs, 120, again, 0, nullptr, 0, 0), 0);
    // The output row now loads in full, and the 8 that remains comes from 2.5 in the analysis row,
    // which is refused as an integer without ending that row's loop.
    EXPECT_EQ(loadOptions(), 8);
    EXPECT_EQ(rskoptInt(again, 205), 3);
    EXPECT_EQ(rskoptInt(again, 200), 1);
}

TEST_F(SetupTables, AnOwnerWithoutABlockWritesADeletionRowAndAProjectUsesItsOwn) {
    // Type 11 is no project, so its block is looked for in the scratch slot, which is not set
    // here.
    RiskObjectHeader* bare = object(11, 99, "OPTIONS");
    KindTable* t = rskedsOpenDS(env.store, 99, KT_WITH_CHILDREN);
    ASSERT_NE(t, nullptr);
    // The add function answers -1 for an owner without a block. The child save turns that into a
    // "D" row and still answers 0.
    EXPECT_EQ(rskedsSaveChildTable(t, 100, bare), 0);
    rskedsCloseDS(t);
    EXPECT_EQ(column(100, 0, 32), (std::vector<std::string>{"D"}));

    RiskObjectHeader* prj = object(30, 66, "Proj");
    // The project must be defined first, because its payload carries the option block used below.
    ASSERT_EQ(rskprjd(rs, nullptr, &prj->usn, 0, 0, prj), 0);
    auto* p = static_cast<RiskProject*>(prj->payload);
    ASSERT_EQ(rskopts(rs, 291, p->options, 1, nullptr, 0, 0), 0);
    KindTable* opt = rskedsOpenDS(env.store, 80, 0);
    ASSERT_NE(opt, nullptr);
    EXPECT_EQ(addFP_OPTION_OPT(opt, prj), 0);
    rskedsCloseDS(opt);
    EXPECT_EQ(column(80, 0, 32), (std::vector<std::string>{"PROJ"}));
    EXPECT_EQ(column(80, 85, 1), (std::vector<std::string>{"1"}));   /* BYPASS_RF_TRANS_METHODS_FLG */
    EXPECT_EQ(rskoptInt(rskoptb(rs), 291), 0);                        /* the session's block is not the project's */
    // The name differs from the stored "PROJ" on purpose of no match: loading takes whichever row
    // was last read and does not compare owners.
    RiskObjectHeader* back = object(30, 66, "Proj2");
    ASSERT_EQ(rskprjd(rs, nullptr, &back->usn, 0, 0, back), 0);
    KindTable* rd = rskedsOpenDS(env.store, 80, KT_READONLY);
    ASSERT_NE(rd, nullptr);
    ASSERT_EQ(rskedsReadDS(rd), 0);
    EXPECT_EQ(loadFP_OPTION_OPT(rd, back, 0), 0);
    rskedsCloseDS(rd);
    EXPECT_EQ(rskoptInt(static_cast<RiskProject*>(back->payload)->options, 291), 1);
}

TEST_F(SetupTables, TheOptionsRowKeepsNonzeroLengthsAndABlankOutputLibraryEmptiesTheResult) {
    rs->idLength[0] = 20;
    rs->idLength[2] = 40;
    ASSERT_EQ(rskedsSaveEnvOptions(rs), 0);
    // Offset 296 is the sample flag. 'Y' is not '1', so the load must report 0.
    patch(99, [](uint8_t* r) { r[296] = 'Y'; });
    fresh();
    // A length that is already nonzero wins over the stored one: 12 stays although the row has 40,
    // while the first length is filled with the stored 20.
    rs->idLength[2] = 12;
    char label[256];
    // The outputs start at values the load must overwrite, so a result left untouched would fail
    // the checks.
    int16_t labelLen = -1;
    char out[64] = "stale";
    NameValue outlib{64, 5, out};
    uint8_t sample = 9;
    ASSERT_EQ(rskedsLoadEnvOptions(rs, env.store, nullptr, 0, nullptr, &labelLen, label, &outlib, &sample, 1, 0, 1), 0);
    EXPECT_EQ(rs->idLength[0], 20);
    EXPECT_EQ(rs->idLength[2], 12);
    EXPECT_EQ(outlib.length, 0);
    EXPECT_EQ(sample, 0);
    EXPECT_EQ(labelLen, 0);
}

TEST_F(SetupTables, TheInheritListIsSavedByPositionAndReadBackInOrder) {
    keyedLibrary("INHLIB", "inherited");
    {
        // Creates the environment that the first request names, so that it can be located and
        // saved with its libref and key.
        EnvironmentRecord other{};
        rskEnvRecordInit(&other, "INHLIB  ", "base", 4, nullptr, 0);
        EDS* e = rskedsOpen(rs, "INHLIB  ", &other, nullptr, 0, 1);
        ASSERT_NE(e, nullptr);
        rskedsClose(e);
    }
    // Forty characters exceed the 32 of the name column, and this reference cannot be located
    // either, so it gets no row.
    const std::string longRef(40, 'L');
    requests({"INHLIB.base", longRef, "NOWHERE"});
    ASSERT_EQ(rskedsSaveEnvInherit(rs), 0);
    EXPECT_TRUE(logged("is too long to keep by name"));
    EXPECT_EQ(column(98, 1024, 32), (std::vector<std::string>{"base", "NOWHERE"}));
    EXPECT_EQ(column(98, 1056, 8), (std::vector<std::string>{"INHLIB", ""}));
    std::vector<std::string> positions;
    KindTable* t = rskedsOpenDS(env.store, 98, KT_READONLY);
    ASSERT_NE(t, nullptr);
    while (rskedsReadDS(t) == 0)
        positions.push_back(std::to_string(static_cast<int>(rskRowNum(t->row, 1064))) + "/" +
                            std::to_string(static_cast<int>(rskRowNum(t->row, 1080))) + "/" +
                            (std::isnan(rskRowNum(t->row, 1072)) ? "nokey" : "key"));
    rskedsCloseDS(t);
    // The dropped request still uses up position 1 and counts in the total of 3, so the rows left
    // are 0 and 2. The missing key of "NOWHERE" is stored as NaN.
    EXPECT_EQ(positions, (std::vector<std::string>{"0/3/key", "2/3/nokey"}));
    fresh();
    EnvNameNode* list = nullptr;
    ASSERT_EQ(rskedsLoadEnvInherit(rs, env.store, nullptr, 0, nullptr, &list), 0);
    std::vector<std::string> got;
    for (EnvNameNode* n = list; n != nullptr; n = n->next) got.emplace_back(n->text, static_cast<size_t>(n->length));
    EXPECT_EQ(got, (std::vector<std::string>{"INHLIB.base", "NOWHERE"}));
}

TEST_F(SetupTables, InheritPositionsAndCountsThatAreNoWholeNumbersInRangeAreRefused) {
    const double missing = std::nan("");
    struct Case {
        double index, total;
        int32_t result;
    };
    const Case cases[] = {
        {1, 3, 0},           /* a gap is kept as a gap */
        {0, missing, 0},     /* an older row without a count */
        {2.5, 3, 8},  {-1, 3, 8},  {missing, 3, 8},
        {0, 70000, 8},       /* a count no list holds: no ordering array of that size */
        {65535, 1, 8},  {0, 0.5, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.index) + "/" + std::to_string(c.total));
        // Opening with delete on close and closing at once empties the table, so each case loads
        // exactly the one row written below.
        rskedsCloseDS(rskedsOpenDS(env.store, 98, KT_DELETE_ON_CLOSE));
        KindTable* t = rskedsOpenDS(env.store, 98, 0);
        ASSERT_NE(t, nullptr);
        rskedsResetDS(t);
        std::memcpy(t->row, "NOWHERE", 7);
        std::memcpy(t->row + 1024, "NOWHERE", 7);
        rskRowSetNum(t->row, 1064, c.index);
        rskRowSetNum(t->row, 1080, c.total);
        ASSERT_EQ(rskedsDefAdd(t, nullptr), 0);
        rskedsCloseDS(t);
        EnvNameNode* list = nullptr;
        EXPECT_EQ(rskedsLoadEnvInherit(rs, env.store, nullptr, 0, nullptr, &list), c.result);
        if (c.result != 0) {
            EXPECT_EQ(list, nullptr);
            EXPECT_TRUE(logged("JQX_ENVIRONMENT_INHERIT"));
        } else {
            ASSERT_NE(list, nullptr);
            EXPECT_EQ(std::string(list->text, static_cast<size_t>(list->length)), "NOWHERE");
            // With position 1 of 3 the places 0 and 2 have no row, yet the list has a single node:
            // gaps produce no empty entries.
            EXPECT_EQ(list->next, nullptr);
        }
    }
}

TEST_F(SetupTables, TheOutputLibraryIsStoredWithItsKeyAndResolvedOnLoad) {
    const std::string out = dir("results");
    // The name value points into its own buffer and is bounded by length, as no terminator is
    // copied.
    env.outputDir.text = env.outputDir.buf;
    env.outputDir.capacity = 1024;
    std::memcpy(env.outputDir.buf, out.data(), out.size());
    env.outputDir.length = static_cast<int64_t>(out.size());
    env.outputGiven = 1;
    ASSERT_EQ(rskedsSaveEnvOptions(rs), 0);
    // No libref was given, only a directory, so a nonempty column shows that the save found or
    // assigned one.
    const std::vector<std::string> lib = column(99, 288, 8);
    ASSERT_EQ(lib.size(), 1u);
    EXPECT_FALSE(lib[0].empty());
    KindTable* t = rskedsOpenDS(env.store, 99, KT_READONLY);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(rskedsReadDS(t), 0);
    EXPECT_FALSE(std::isnan(rskRowNum(t->row, 304)));   /* OUTLIB_LIBREF_KEY */
    rskedsCloseDS(t);
    char path[1024];
    NameValue outlib{1024, 0, path};
    // There is no fresh() before this load, so the stored libref is resolved in the session that
    // saved it, and the result must be the original directory path.
    ASSERT_EQ(rskedsLoadEnvOptions(rs, env.store, nullptr, 0, nullptr, nullptr, nullptr, &outlib, nullptr, 0, 0, 1), 0);
    EXPECT_EQ(text(outlib.text, outlib.length), out);
}

}  // namespace
