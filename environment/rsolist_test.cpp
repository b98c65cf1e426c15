/*
** Tests of the option-list accessors: defaults and notes on failure with
** the list printed, quiet reads, sorted insertion and the type check.
*/
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "risktest.h"
#include "rsolist.h"

namespace {

// These tests fill a small option list, call the accessors on it and check the return code, the
// output variable and the captured log together. The fixture makes a fresh list for each test and
// frees it before the base teardown. Log expectations go through a counter of matching lines, so a
// test that runs several cases empties the log before each call. Output variables are mostly
// preset to a value that the expected result differs from, which makes a missing write visible.
class OptionAccessors : public ProcTest {
protected:
    SlList* l = nullptr;
    void SetUp() override {
        ProcTest::SetUp();
        ASSERT_EQ(slnewl(&l), 0u);
    }
    void TearDown() override {
        sldel(l);
        ProcTest::TearDown();
    }
    // Counts the log lines that contain the text, not its occurrences: a line holding it twice
    // still adds one.
    size_t hits(const std::string& what) {
        size_t n = 0;
        for (const qovs::LogLine& x : s()->lines) n += x.text.find(what) != std::string::npos ? 1 : 0;
        return n;
    }
    // Reads the list back by item number, which starts at 1. The check inside is an EXPECT because
    // ASSERT needs a function returning void.
    std::vector<std::string> texts() {
        std::vector<std::string> out;
        for (int32_t i = 1; i <= slcount(l); ++i) {
            NameValue v{};
            EXPECT_EQ(rsoitmc(l, i, &v, "t", 1), 0);
            out.emplace_back(v.text, static_cast<size_t>(v.length));
        }
        return out;
    }
};

TEST_F(OptionAccessors, FailedReadsGiveTheirDefaultsANoteAndThePrintedList) {
    ASSERT_EQ(slinsd(l, 0, "MCREPS", -1, 250), 0u);
    ASSERT_EQ(slinsc(l, 0, "NAME", -1, "swap", 4), 0u);
    ASSERT_EQ(slinsc(l, 0, "EMPTY", -1, "", 0), 0u);
    int16_t sv = 0;
    // The key matches in lower case and with trailing blanks.
    EXPECT_EQ(rsogets(l, "mcreps  ", -1, &sv, "caller", 6), 0);
    EXPECT_EQ(sv, 250);
    EXPECT_EQ(rsogets(l, "ABSENT", -1, &sv, "caller", 6), 1);
    // The failed read replaces the 250 left by the read before it with 32767, the largest int16_t.
    EXPECT_EQ(sv, 32767);
    EXPECT_EQ(hits("The invalid list: "), 1u);
    EXPECT_EQ(hits("MCREPS=250"), 1u);
    double d = 0;
    EXPECT_EQ(rsogetd(l, "NAME", -1, &d, "caller", 6), 1);
    // Only a NaN differs from itself, so this proves the default of a failed numeric read.
    EXPECT_NE(d, d);
    NameValue t{};
    EXPECT_EQ(rsogetc(l, "NAME", -1, &t, "caller", 6), 0);
    EXPECT_EQ(std::string(t.text, static_cast<size_t>(t.length)), "swap");
    // Capacity is one more than the length: 4 characters of "swap" give 5.
    EXPECT_EQ(t.capacity, 5);
    EXPECT_EQ(rsogetc(l, "MCREPS", -1, &t, "caller", 6), 1);
    EXPECT_EQ(t.text, nullptr);
    EXPECT_EQ(t.length, 0);
    // Stale contents go in first: an empty item is a successful read, yet must reset both length
    // and text.
    t = NameValue{9, 9, const_cast<char*>("leftovers")};
    EXPECT_EQ(rsogetcq(l, "EMPTY", -1, &t), 0u);
    EXPECT_EQ(t.length, 0);
    EXPECT_EQ(t.text, nullptr);
    SlList* sub = l;
    EXPECT_EQ(rsogetl(l, "NAME", -1, &sub, "caller", 6), 1);
    EXPECT_EQ(sub, nullptr);
    EXPECT_EQ(rsogetlq(l, "GONE", -1, &sub), 1);
    EXPECT_EQ(rsoitmd(l, 9, &d, "caller", 6), 1);
    // Five failures name the caller: ABSENT, NAME as a number, MCREPS as text, NAME as a list, and
    // item 9 of a three-item list. Successful reads add no line.
    EXPECT_EQ(hits("caller"), 5u);   /* the quiet read writes nothing */
}

TEST_F(OptionAccessors, SortedInsertionKeepsOrderAndSkipsEqualValues) {
    for (const char* v : {"AA", "CC", "EE"}) {
        NameValue t{2, 2, const_cast<char*>(v)};
        ASSERT_EQ(rsoinsc(l, &t, "K", 1, "t", 1), 0);
    }
    NameValue cc{2, 2, const_cast<char*>("CC")};
    // An equal value is skipped but still reported as success, so the return code alone doesn't
    // tell whether the list grew.
    EXPECT_EQ(rsosric(l, &cc, "K", 1, "t", 1), 0);
    EXPECT_EQ(texts(), (std::vector<std::string>{"AA", "CC", "EE"}));
    NameValue dd{2, 2, const_cast<char*>("DD")};
    EXPECT_EQ(rsosric(l, &dd, "K", 1, "t", 1), 0);
    EXPECT_EQ(texts(), (std::vector<std::string>{"AA", "CC", "DD", "EE"}));
    SlList* nums = nullptr;
    ASSERT_EQ(slnewl(&nums), 0u);
    // The list grows as 5; 1 5; 1 3 5; the second 3 is dropped; then 1 3 5 9.
    for (double v : {5.0, 1.0, 3.0, 3.0, 9.0}) EXPECT_EQ(rsosrid(nums, "N", 1, "t", 1, v), 0);
    std::vector<double> got;
    for (int32_t i = 1; i <= slcount(nums); ++i) {
        double v = 0;
        EXPECT_EQ(rsoitmd(nums, i, &v, "t", 1), 0);
        got.push_back(v);
    }
    EXPECT_EQ(got, (std::vector<double>{1.0, 3.0, 5.0, 9.0}));
    sldel(nums);
}

TEST_F(OptionAccessors, TheTypeCheckNamesTheListItRefuses) {
    struct Case {
        bool withName;
        const char* type;
        int32_t result;
        const char* shown;
    };
    const Case cases[] = {
        {true, "VARIABLE", 0, nullptr},
        {true, "INSTRUMENT", 1, "swap is of type VARIABLE"},
        {false, "INSTRUMENT", 1, "*missing name* is of type VARIABLE"},
    };
    for (const Case& c : cases) {
        SlList* x = nullptr;
        ASSERT_EQ(slnewl(&x), 0u);
        ASSERT_EQ(slinsc(x, 0, "OBJTYPE", -1, "VARIABLE", 8), 0u);
        if (c.withName) {
            ASSERT_EQ(slinsc(x, 0, "NAME", -1, "swap", 4), 0u);
        }
        // Without this, the count of 1 below could include lines from an earlier case.
        s()->lines.clear();
        EXPECT_EQ(rsoltyp(x, c.type, -1, "check", 5, 0), c.result) << c.type;
        if (c.shown != nullptr) {
            EXPECT_EQ(hits(c.shown), 1u) << c.shown;
        }
        sldel(x);
    }
    EXPECT_EQ(rsoltyp(nullptr, "VARIABLE", -1, "check", 5, 7), 1);
}

/* The list an object carries and its pool; each missing part its own note and null outputs. */
TEST_F(OptionAccessors, AnObjectsListAndPoolAreHandedOutOrRefused) {
    // The address serves only as a distinct non-null value to compare; it must never be
    // dereferenced as a pool.
    QOVPool* pool = reinterpret_cast<QOVPool*>(&l);   /* only handed back */
    const RsoListObject full{l, pool}, noPool{l, nullptr}, noList{nullptr, pool};
    struct Case {
        const RsoListObject* object;
        bool askPool;
        int32_t result;
        const char* note;
    };
    // A list without a pool is refused only when the pool is asked for, and the list output is
    // then null as well.
    const Case cases[] = {
        {&full, true, 0, nullptr},
        {&noPool, false, 0, nullptr},
        {&noPool, true, 1, "The option list has no pool for me."},
        {&noList, false, 1, "The object has no option list for me."},
        {nullptr, false, 1, "No object was given for me."},
    };
    for (const Case& c : cases) {
        s()->lines.clear();
        // Starts as a pointer that is neither null nor the list, so both outcomes need a real
        // write.
        SlList* got = reinterpret_cast<SlList*>(&pool);
        QOVPool* gotPool = pool;
        EXPECT_EQ(rsoself(c.object, &got, c.askPool ? &gotPool : nullptr, "me", 2), c.result);
        EXPECT_EQ(got, c.result == 0 ? l : nullptr);
        if (c.askPool) {
            EXPECT_EQ(gotPool, c.result == 0 ? pool : nullptr);
        }
        if (c.note != nullptr) {
            EXPECT_EQ(hits(c.note), 1u) << c.note;
        }
    }
}

/* A pointer table for the host: flag 0 or no descriptor leaves everything as it was. */
TEST_F(OptionAccessors, PointerTablesAreBuiltInOrderOnlyWhenAsked) {
    int a = 0, b = 0;
    // Status 7 is a marker: it must survive the call with flag 0 and become 0 once a table is
    // built.
    RsoPointerTable d{7, 0, nullptr};
    EXPECT_EQ(rsofptr(0, &d, 2, &a, &b), 0);
    EXPECT_EQ(d.status, 7);
    EXPECT_EQ(d.table, nullptr);
    EXPECT_EQ(rsofptr(1, nullptr, 2, &a, &b), 0);
    // The null in the middle counts as an entry and keeps its place, so the count is 3 and the
    // last pointer lands in slot 2.
    ASSERT_EQ(rsofptr(1, &d, 3, &a, static_cast<void*>(nullptr), &b), 0);
    EXPECT_EQ(d.status, 0);
    ASSERT_EQ(d.count, 3);
    ASSERT_NE(d.table, nullptr);
    EXPECT_EQ(d.table[0], &a);
    EXPECT_EQ(d.table[1], nullptr);
    EXPECT_EQ(d.table[2], &b);
}

}  // namespace
