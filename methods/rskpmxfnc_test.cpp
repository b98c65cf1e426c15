/*
** Tests of PMXELEM and _LINTRANS on the real method compiler: a table of
** methods, one per case, each run on four execution slots over a few
** parameter matrices added as table rows, checking values, return codes
** and journal lines; the compile-time refusals; the warning limit counted
** per slot from two slots at once; the reference form and the cube rule.
*/
#include <cmath>
#include <cstring>

#include "cmpexecfixture_test.h"
#include "skmem.h"

namespace rskt {
namespace {

// Builds parameter matrices from in-memory table rows, compiles methods that call PMXELEM or
// _LINTRANS, and compares variables, array elements and journal lines with expected values. A test
// first makes the executor, then adds its matrices, then compiles; the order matters because
// _LINTRANS looks up its set while compiling, whereas PMXELEM resolves its set at run time. Slot
// journals and warning counters carry over from one run to the next, so checks either look only at
// new lines or expect accumulated totals.
typedef QovStatus (*AddPmxFn)(void**, const char*, const uint8_t*, int32_t, PmxColumnDesc* const*, int32_t,
                              const uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t);
// The arguments after the executor are the slot and then its physical cube.
typedef void (*SetCubeFn)(CmpExecutor*, int32_t, int32_t);

/* A table row: an 8-byte name, an 8-byte type and up to five values. */
struct Row {
    // The column offsets in Pmx::add rely on this layout: name at 0, type at 8, values from 16 on.
    // Names and types are blank-padded and carry no NUL when they fill all 8 bytes.
    char   name[8];
    char   type[8];
    double v[5];
};

class Pmx : public Executor {
protected:
    static constexpr int32_t kSlots = 4;

    /* Adds a matrix of named rows (and types) with the value columns named cols, to cubes (null: cube 0). */
    void add(const char* set, const std::vector<std::string>& cols, const std::vector<Row>& rows,
             int32_t rowNumbers = 1, int32_t meanStd = 0, const std::vector<uint8_t>& cubes = {}) {
        std::vector<PmxColumnDesc> desc;
        std::vector<PmxColumnDesc*> ptrs;
        auto column = [&](const std::string& name, uint8_t numeric, int32_t offset) {
            PmxColumnDesc d{};
            // The descriptor is zeroed first, so copying at most size - 1 characters leaves the
            // name terminated.
            strncpy(d.name, name.c_str(), sizeof d.name - 1);
            d.numeric = numeric;
            d.length = 8;
            d.offset = offset;
            desc.push_back(d);
        };
        column("NAME", 0, 0);
        column("_TYPE_", 0, 8);
        // Value column c starts at 16 + 8 * c, so the third is at 32; a Row has room for five.
        for (size_t c = 0; c < cols.size(); ++c) column(cols[c], 1, static_cast<int32_t>(16 + 8 * c));
        // Pointers are taken only once desc is complete, because a push_back may move the elements
        // and leave earlier pointers dangling.
        for (PmxColumnDesc& d : desc) ptrs.push_back(&d);
        ASSERT_EQ(rt<AddPmxFn>(QRI_ADDPMXTABLE)(runtime(), set, cubes.empty() ? nullptr : cubes.data(),
                                                static_cast<int32_t>(cubes.size()), ptrs.data(),
                                                static_cast<int32_t>(ptrs.size()),
                                                reinterpret_cast<const uint8_t*>(rows.data()),
                                                static_cast<int32_t>(rows.size()), sizeof(Row), 8, rowNumbers,
                                                meanStd, 0, 1),
                  QOV_OK);
    }
    // Name and type may have up to 8 characters and v up to five numbers; values not given stay 0.
    static Row row(const char* name, std::initializer_list<double> v, const char* type = "") {
        Row r{};
        memset(r.name, ' ', 8);
        memset(r.type, ' ', 8);
        memcpy(r.name, name, strlen(name));
        memcpy(r.type, type, strlen(type));
        size_t i = 0;
        for (double d : v) r.v[i++] = d;
        return r;
    }
    void fixtures() {
        add("M", {"A", "B", "C"}, {row("r1", {1, 2, 3}), row("r2", {4, 5, 6}), row("r3", {7, 8, 9})});
        // Five columns, so that a whole row can be read into arrays that are too short (3) and too
        // long (7).
        add("W", {"C1", "C2", "C3", "C4", "C5"}, {row("w", {10, 20, 30, 40, 50})});
        // The 0 turns row numbers off: readKey then refuses a numeric row, while the names N1 and
        // N2 still work.
        add("NR", {"A", "B"}, {row("n1", {7, 8}), row("n2", {9, 10})}, 0);
        // The unnamed std and MEAN rows supply scale {2, 1} and shift {1, 0.5}. With x1 = 1 and x2
        // = 2, y1 is (1*1 + 2*1) * 2 + 1 = 7 and y2 is (1*10 + 2*20) * 1 + 0.5 = 50.5.
        add("LT", {"Y1", "Y2"},
            {row("X1", {1, 10}), row("X2", {1, 20}), row("", {2, 1}, "std"), row("", {1, 0.5}, "MEAN")}, 1, 1);
    }
    // The index is 0-based. The fallback -1 is not an expected value in the case table, so a
    // symbol or element that isn't found fails the comparison.
    double element(const char* name, int64_t i, int32_t slot) {
        DvxSymbol* s = api->findSymbol(x->compiler, name, static_cast<int64_t>(strlen(name)), nullptr);
        EXPECT_NE(s, nullptr) << name;
        double* p = s != nullptr ? api->arrayElement(s, exec(slot), i) : nullptr;
        return p != nullptr ? *p : -1;
    }
    std::vector<std::wstring> compileLines() { return journalLines(api->compileJournal(x->compiler)); }
};

constexpr double kMiss = -777;  /* the expected value "missing" */

// A missing value is a NaN, which compares unequal even to itself, so got != got is the test for
// it.
bool same(double got, double want) { return want == kMiss ? got != got : got == want; }

TEST_F(Pmx, ElementsRowsColumnsAndTheirFailuresOnFourSlots) {
    ASSERT_EQ(make(kSlots, CMPE_KIND_PRICING), QOV_OK);
    fixtures();
    struct Case {
        const char* name;
        const char* body;
        std::vector<std::pair<const char*, double>> values;  /* scalars; "a[i]" for array elements */
        // A count of 0 asserts that the text is absent.
        std::vector<std::pair<std::wstring, size_t>> lines;  /* journal parts and their counts per run */
    };
    // Row 2.7 becomes position 1 because v - 1 is truncated, hence the 5 of r2. In "both", the two
    // numbers fail in readKey and give 2 + 1 = 3. In "rowfirst", row 9 already fails there, so 'Q'
    // is never looked up and the code stays 2. In "badkeys", both texts are read and then fail in
    // position, so two warnings appear. "rowall" presets d[1] to show that a failed call
    // overwrites old contents.
    const std::vector<Case> cases = {
        {"elem", "call pmxelem('M', 2.7, 'B', x, rc);", {{"x", 5}, {"rc", 0}}, {}},
        {"byname", "call pmxelem('m', 'r1', 'c', x);", {{"x", 3}}, {}},
        {"padded", "length nm $ 12; nm = 'M'; call pmxelem(nm, 2, 1, x, rc);", {{"x", 4}, {"rc", 0}}, {}},
        {"half", "call pmxelem('M', 0.5, 'B', x);", {{"x", kMiss}},
         {{L"The second (row) argument to the PMXELEM function (0.500000) is invalid for the parameter matrix 'M'.", 1}}},
        {"above", "call pmxelem('M', 4, 'B', x, rc);", {{"x", kMiss}, {"rc", 2}}, {{L"PMXELEM", 0}}},
        {"rowmiss", "r = .; call pmxelem('M', r, 'B', x);", {{"x", kMiss}},
         {{L"The row argument (second) to the PMXELEM function for the parameter matrix 'M' is missing.", 1}}},
        {"both", "call pmxelem('M', 9, 9, x, rc);", {{"x", kMiss}, {"rc", 3}}, {}},
        {"rowfirst", "call pmxelem('M', 9, 'Q', x, rc);", {{"x", kMiss}, {"rc", 2}}, {}},
        {"bothwarn", "call pmxelem('M', 9, 9, x);", {{"x", kMiss}},
         {{L"The second (row) argument", 1}, {L"The third (column) argument to the PMXELEM function (9.000000)", 1}}},
        {"badkeys", "call pmxelem('M', 'r9', 'Z', x);", {{"x", kMiss}},
         {{L"('R9') is invalid for the parameter matrix 'M'", 1}, {L"('Z') is invalid", 1}}},
        {"unknown", "call pmxelem('NOPE', 1, 1, x, rc);", {{"x", kMiss}, {"rc", 5}},
         {{L"The parameter matrix cannot be found for 'NOPE' when 'NOPE' is NOPE.", 1}}},
        {"short", "array a[3]; call pmxelem('W', 1, ., a);", {{"a[0]", 10}, {"a[2]", 30}},
         {{L"The array passed as the resultant argument to the PMXELEM call has length 3, while the resultant "
           L"vector requires length 5.",
           1}}},
        {"long", "array b[7]; call pmxelem('W', 'w', ., b);", {{"b[0]", 10}, {"b[4]", 50}, {"b[5]", kMiss}, {"b[6]", kMiss}},
         {{L"resultant", 0}}},
        {"column", "array c[3]; call pmxelem('M', ., 'C', c);", {{"c[0]", 3}, {"c[1]", 6}, {"c[2]", 9}}, {}},
        {"rowall", "array d[3]; d[1] = 1; call pmxelem('M', 'nothere', ., d, rc);",
         {{"d[0]", kMiss}, {"d[1]", kMiss}, {"d[2]", kMiss}, {"rc", 2}}, {}},
        {"norows", "call pmxelem('NR', 1, 'B', x, rc); call pmxelem('NR', 'N2', 1, y, rc2);",
         {{"x", kMiss}, {"rc", 2}, {"y", 9}, {"rc2", 0}}, {}},
        {"lin", "x1 = 1; x2 = 2; y1 = 0; y2 = 0; call _lintrans('LT');", {{"y1", 7}, {"y2", 50.5}}, {}},
        {"linmiss", "x1 = .; x2 = 2; call _lintrans('LT');", {{"y1", kMiss}, {"y2", kMiss}}, {}},
    };
    std::string program;
    for (const Case& c : cases) program += std::string("method ") + c.name + "; " + c.body + " endmethod;";
    ASSERT_EQ(compile(program), QOV_OK);
    for (int32_t slot = 0; slot < kSlots; ++slot) {
        for (const Case& c : cases) {
            // The slot's journal keeps the lines of earlier cases, so only those after this mark
            // belong to the current run.
            size_t before = slotLines(slot).size();
            ASSERT_EQ(runNamed(c.name, slot), QOV_OK) << c.name;
            // Many cases store into the same x and rc, so the values are checked before the next
            // method runs.
            for (const auto& [name, want] : c.values) {
                std::string n = name;
                // "b[5]" is split into array b and index 5; a name without a bracket is read as a
                // scalar.
                size_t br = n.find('[');
                double got = br == std::string::npos
                                 ? num(name, slot)
                                 : element(n.substr(0, br).c_str(), std::stoll(n.substr(br + 1)), slot);
                EXPECT_TRUE(same(got, want)) << c.name << " " << name << " on slot " << slot << ": " << got;
            }
            std::vector<std::wstring> all = slotLines(slot);
            std::vector<std::wstring> mine(all.begin() + static_cast<long>(before), all.end());
            for (const auto& [part, n] : c.lines) EXPECT_EQ(count(mine, part), n) << c.name << " on slot " << slot;
        }
    }
}

TEST_F(Pmx, CompileTimeChecksRefuseBadCallSites) {
    struct Case { const char* body; const wchar_t* line; };
    // The first case is refused before its result argument is looked at. The scalar x = 0 set
    // ahead of the call is what keeps x from becoming an array in the fifth. LT exists, but s is a
    // variable and not a literal. For 'M' no row name is a method variable; bind goes on after the
    // first unknown name, and the case counts the R1 line alone.
    const Case cases[] = {
        {"call pmxelem('M', ., ., a);", L"Both row (second) and column (third) arguments"},
        {"call pmxelem('M', 1, 1);", L"The PMXELEM function requires 4 or 5 arguments."},
        {"call pmxelem('M', 1, 1, x, 3);", L"The return argument 3 for the PMXELEM function must be NUMERIC."},
        {"length t $ 4; call pmxelem('M', 1, 1, t);", L"The return argument t for the PMXELEM function"},
        {"call pmxelem('M', 1, ., x);", L"The array return argument x cannot be created for the PMXELEM function."},
        {"length s $ 4; s = 'LT'; call _lintrans(s);", L"The argument to _LINTRANS must be a character literal value."},
        {"call _lintrans('NOPE');", L"The parameter matrix cannot be found for NOPE when the function is qovrskpmxLINTRANS_init."},
        {"call _lintrans('M');", L"The 'R1' risk factor referenced in the parameter matrix 'M' cannot be found."},
    };
    for (const Case& c : cases) {
        // A fresh fixture for each case keeps compile lines of earlier cases out of the exact
        // count of 1.
        TearDown();
        SetUp();
        ASSERT_EQ(make(1, CMPE_KIND_PRICING), QOV_OK);
        fixtures();
        EXPECT_NE(compile(std::string("method q; x = 0; ") + c.body + " endmethod;"), QOV_OK) << c.body;
        EXPECT_EQ(count(compileLines(), c.line), 1u) << c.body;
    }
}

TEST_F(Pmx, WarningsStopAtTwentyPerSlotAndTheReturnCodeSilencesThem) {
    ASSERT_EQ(make(2, CMPE_KIND_PRICING), QOV_OK);
    fixtures();
    // Row 0 is below 1, so each of the 25 calls warns: the first 20 write their message, the 21st
    // writes the limit message, and the rest write nothing.
    ASSERT_EQ(compile("method many; do i = 1 to 25; call pmxelem('M', 0, 'B', x); end; endmethod;"
                      "method quiet; call pmxelem('M', 0, 'B', x, rc); endmethod;"),
              QOV_OK);
    expectLimitPerSlot("many", L"is invalid for the parameter matrix 'M'",
                       L"The maximum number of warnings for invalid parameter matrix access");
    // The counter goes on past the limit, so it shows all 25 calls and not the 21 lines written.
    for (int32_t slot = 0; slot < 2; ++slot) EXPECT_EQ(ctx(slot)->pmxWarnings, 25);
    ASSERT_EQ(runNamed("quiet", 0), QOV_OK);
    // With a return-code variable the Warner has no journal and returns before it counts; the
    // refused row still yields code 2.
    EXPECT_EQ(ctx(0)->pmxWarnings, 25) << "a return-code argument neither writes nor counts";
    EXPECT_EQ(num("rc", 0), 2.0);
}

TEST_F(Pmx, ReferenceArgumentsAndTheCubeOfStatisticsExecutors) {
    ASSERT_EQ(make(2, CMPE_KIND_STATISTICS), QOV_OK);
    // The cube list has one byte per cube: {1, 0} puts the value 1 in cube 0, and {0, 1} below
    // puts the value 2 in cube 1 of the same set.
    add("CUBES", {"A"}, {row("r", {1})}, 1, 0, {1, 0});
    add("CUBES", {"A"}, {row("r", {2})}, 1, 0, {0, 1});
    auto* set = reinterpret_cast<PmxSet* (*)(void**, const char*)>(runtime()[QRI_FINDPMXSETBYNAME])(runtime(), "CUBES");
    ASSERT_NE(set, nullptr);
    DvxSymbol* good = api->declareSymbol(x->compiler, "PM_GOOD", 7, 'n', 'm');
    DvxSymbol* other = api->declareSymbol(x->compiler, "PM_OTHER", 8, 'n', 'm');
    ASSERT_NE(good, nullptr);
    ASSERT_NE(other, nullptr);
    // Both links name the same set and differ only in subkind; resolveSet accepts 'p' and answers
    // 5 for 't'.
    DvxLink lp{set, 'd', 'p', {}};
    DvxLink lt{set, 'd', 't', {}};
    ASSERT_EQ(api->setLink(good, &lp), QOV_OK);
    ASSERT_EQ(api->setLink(other, &lt), QOV_OK);
    // The compile check does not look at argument 1, so the wrongly linked symbol and the number
    // 42 compile and are refused at run time.
    ASSERT_EQ(compile("method q; call pmxelem(pm_good, 1, 1, x, rc); call pmxelem(pm_other, 1, 1, y, rc2);"
                      " call pmxelem(42, 1, 1, z, rc3); endmethod;"),
              QOV_OK);
    struct Case { int32_t cube; double x; };
    // The set holds two matrices, so cubes 2 and 99 are beyond its count and matrixFor falls back
    // to entry 0, which gives 1 again.
    const Case cubes[] = {{0, 1}, {1, 2}, {2, 1}, {99, 1}};
    for (const Case& c : cubes) {
        rt<SetCubeFn>(63)(x, 1, c.cube);
        ASSERT_EQ(runNamed("q", 1), QOV_OK);
        EXPECT_EQ(num("x", 1), c.x) << "physical cube " << c.cube;
        EXPECT_EQ(num("rc", 1), 0.0);
        EXPECT_EQ(num("rc2", 1), 5.0);
        EXPECT_EQ(num("rc3", 1), 5.0);
    }
    std::vector<std::wstring> lines = slotLines(1);
    // One line per run over four cubes makes 4. resolveSet writes to the journal directly, so the
    // return-code arguments do not silence these messages.
    EXPECT_EQ(count(lines, L"The first argument (pm_other) to the PMXELEM function is not defined as a parameter matrix."), 4u);
    EXPECT_EQ(count(lines, L"The first argument (42) to the PMXELEM function must be a parameter matrix"), 4u);
}

}  // namespace
}  // namespace rskt
