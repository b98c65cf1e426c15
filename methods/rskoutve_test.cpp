/*
** OUTV_ELEM on the real method compiler in a query-stage executor (kind
** 3): a statistic of an output array's element read from the X.S variables
** the program binds, on four slots at once; the elements and statistic
** names that answer missing; the refused call sites.
*/
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "cmpexecfixture_test.h"

namespace rskt {
namespace {

// Compiles short method texts that call OUTV_ELEM, then checks either the values left in the
// method variables or the journal of a refused compile. build defines the statistics vector and
// binds its names before it compiles. The value test then hands a separate row to each slot, runs
// the slots on parallel threads and reads the results after joining them. The refusal test runs no
// method and works on the compile journal alone.
class OutvElem : public Executor {
protected:
    static constexpr int32_t kSlots = 4;
    DvxPdv* stats = nullptr;
    /* A kind-3 executor whose statistics vector binds A.VAR, B.VAR, C.VAR and A.MEAN. */
    void build(const std::string& text, QovStatus expected = QOV_OK) {
        ASSERT_EQ(make(kSlots, CMPE_KIND_POSTVALUE), QOV_OK);
        stats = api->definePdv(x->compiler, 32, 4, "StatisticsData");
        ASSERT_NE(stats, nullptr);
        const char* names[4] = {"A.VAR", "B.VAR", "C.VAR", "A.MEAN"};
        // Offsets step by one double: A.VAR is at 0 and A.MEAN at 24 of the 32 bytes, so rows must
        // list their values in this order.
        for (int32_t i = 0; i < 4; ++i)
            ASSERT_EQ(api->bindNumeric(stats, names[i], static_cast<int64_t>(strlen(names[i])), 8 * i), QOV_OK);
        ASSERT_EQ(compile(text), expected);
    }
    std::vector<std::wstring> compileLines() { return journalLines(api->compileJournal(x->compiler)); }
};

constexpr double kMiss = -777;   /* the expected value "missing" */

TEST_F(OutvElem, EachSlotReadsItsOwnStatisticOfTheElementAndOtherElementsAnswerMissing) {
    // MEAN is bound for A alone, so r7 finds a value and r8 does not. The literal . in r3 is
    // expected to read element 1, whereas m, a variable that holds missing, makes r6 missing.
    // Indexes 0 and 4 lie just outside the three elements.
    build("array OV{3} A B C;\n"
          "method T kind=pricing;\n"
          "  m = .;\n"
          "  r1 = OUTV_ELEM('VAR', 'OV', 1); r2 = OUTV_ELEM('var', 'OV', 2); r3 = OUTV_ELEM('VAR', 'OV', .);\n"
          "  r4 = OUTV_ELEM('VAR', 'OV', 0); r5 = OUTV_ELEM('VAR', 'OV', 4); r6 = OUTV_ELEM('VAR', 'OV', m);\n"
          "  r7 = OUTV_ELEM('Mean', 'OV', 1); r8 = OUTV_ELEM('MEAN', 'OV', 2); r9 = OUTV_ELEM('NOSUCH', 'OV', 1);\n"
          "  r10 = OUTV_ELEM('CE', 'OV', 3);\n"
          "endmethod;\n");
    std::vector<std::vector<double>> rows(kSlots);
    for (int32_t s = 0; s < kSlots; ++s) {
        // Slot 2 gets 12, 22, 32, 42, so a value read from another slot's row shows up as a wrong
        // number.
        rows[static_cast<size_t>(s)] = {10.0 + s, 20.0 + s, 30.0 + s, 40.0 + s};
        ASSERT_EQ(api->setPdvRow(exec(s), stats, rows[static_cast<size_t>(s)].data()), QOV_OK);
    }
    MethodSpec m = spec("T", 3);
    ASSERT_NE(m.compiled, nullptr);
    std::vector<std::thread> threads;
    std::vector<QovStatus> st(kSlots, QOV_S_FAILED);
    for (int32_t s = 0; s < kSlots; ++s)
        threads.emplace_back([&, s] {
            // st starts as failed, so i == 0 lets the first run through; later runs stop at the
            // first failure, which keeps its status for the check.
            for (int32_t i = 0; i < 200 && (i == 0 || st[static_cast<size_t>(s)] == QOV_OK); ++i)
                st[static_cast<size_t>(s)] = run(&m, DVX_BLOCK_MAIN, s);
        });
    for (std::thread& t : threads) t.join();
    const struct {
        const char* name;
        double base;   /* value on slot 0; slot s adds s */
    } cases[] = {{"r1", 10}, {"r2", 20}, {"r3", 10}, {"r4", kMiss}, {"r5", kMiss}, {"r6", kMiss},
                 {"r7", 40}, {"r8", kMiss}, {"r9", kMiss}, {"r10", kMiss}};
    for (int32_t s = 0; s < kSlots; ++s) {
        EXPECT_EQ(st[static_cast<size_t>(s)], QOV_OK) << s;
        for (const auto& c : cases) {
            const double got = num(c.name, s);
            if (c.base == kMiss) EXPECT_TRUE(std::isnan(got)) << c.name << " slot " << s;
            else EXPECT_EQ(got, c.base + s) << c.name << " slot " << s;
        }
    }
}

TEST_F(OutvElem, CallSitesThatCannotBeResolvedAreRefusedWithTheirMessages) {
    const struct {
        const char* call;
        const wchar_t* line;
    } cases[] = {
        {"OUTV_ELEM('VAR', 'OV')", L"requires 3 arguments"},
        {"OUTV_ELEM(v, 'OV', 1)", L"must specify a valid risk statistic"},
        {"OUTV_ELEM('VAR', v, 1)", L"must name an array"},
        {"OUTV_ELEM('VAR', 'A', 1)", L"does not name an array or a matrix"},
        {"OUTV_ELEM('VAR', 'OV', 'x')", L"must be numeric"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        if (x != nullptr) rt<DestroyFn>(QRI_DESTROYCMPEXECUTOR)(x);
        x = nullptr;
        // v is a character variable and A a scalar member of OV, which lets the cases pass a
        // non-literal statistic, a non-literal array and a name that is no array.
        build(std::string("array OV{3} A B C;\nmethod T kind=pricing; length v $ 8; v = 'VAR'; r = ") + c.call +
                  "; endmethod;\n",
              DVX_S_REFUSED);
        bool found = false;
        for (const std::wstring& l : compileLines()) found = found || l.find(c.line) != std::wstring::npos;
        EXPECT_TRUE(found);
    }
}

}  // namespace
}  // namespace rskt
