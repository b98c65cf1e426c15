/*
** Tests of the FX-spot store: the first rate of a currency stays, the
** stored list across lookups newest first, lookups not made and indexes
** outside the lookups.
*/
#include "rskfixture_test.h"

namespace rskt {
namespace {

// Each helper casts an entry of the runtime table to a hand-written signature, so the index (49 to
// 53) and the parameter list must be changed together with the table; the compiler cannot check
// either.
class FxStore : public Loader {
protected:
    template <typename F>
    F rt(int32_t n) {
        return reinterpret_cast<F>(runtime()[n]);
    }
    QovStatus init(int32_t n) { return rt<QovStatus (*)(void**, int32_t)>(49)(runtime(), n); }
    QovStatus store(const char* c, double r) { return rt<QovStatus (*)(void**, const char*, double)>(50)(runtime(), c, r); }
    QovStatus value(int32_t i, const char* c, double* r) {
        return rt<QovStatus (*)(void**, int32_t, const char*, double*)>(52)(runtime(), i, c, r);
    }
    QovStatus set(int32_t i, int32_t n, const char* codes, const double* rates) {
        return rt<QovStatus (*)(void**, int32_t, int32_t, const char*, const double*)>(53)(runtime(), i, n, codes, rates);
    }
    // The count starts at -1, which becomes a huge size_t, so a call that leaves it untouched
    // fails the size check.
    std::vector<std::string> stored() {
        int32_t n = -1;
        StoredFxSpot* list = nullptr;
        rt<void (*)(void**, int32_t*, StoredFxSpot**)>(51)(runtime(), &n, &list);
        std::vector<std::string> out;
        for (StoredFxSpot* s = list; s != nullptr; s = s->next) out.push_back(std::string(s->currency, 3));
        EXPECT_EQ(static_cast<size_t>(n), out.size());
        return out;
    }
};

TEST_F(FxStore, FirstRatesStayAndTheListHoldsEveryLookupNewestFirst) {
    EXPECT_TRUE(stored().empty());
    ASSERT_EQ(init(2), QOV_OK);
    ASSERT_EQ(store("USD", 1.1), QOV_OK);
    ASSERT_EQ(store("USD", 1.3), QOV_OK);
    ASSERT_EQ(store("GBP", 0.85), QOV_OK);
    const double rates[] = {1.2, 110.0, 0.9};
    // The codes are packed three letters each: CHF 1.2, JPY 110, CHF again 0.9. The second CHF
    // must neither replace 1.2 nor add a list entry.
    ASSERT_EQ(set(1, 3, "CHFJPYCHF", rates), QOV_OK);
    // USD is already in lookup 0, so its rate of 1.2 is dropped and the list stays at four
    // entries.
    ASSERT_EQ(set(0, 1, "USD", rates), QOV_OK);
    EXPECT_EQ(stored(), (std::vector<std::string>{"JPY", "CHF", "GBP", "USD"}));
    double r = 0;
    ASSERT_EQ(value(0, "USD", &r), QOV_OK);
    EXPECT_EQ(r, 1.1);
    ASSERT_EQ(value(1, "CHF", &r), QOV_OK);
    EXPECT_EQ(r, 1.2) << "a code already in the lookup keeps its rate";
    EXPECT_EQ(value(1, "USD", &r), QOV_S_BADARG);
    // Holds for a NaN alone, so the failed read must have overwritten the 1.2 left in r.
    EXPECT_TRUE(r != r);
    EXPECT_EQ(value(2, "USD", &r), QOV_S_BADARG) << "an index outside the lookups";
    EXPECT_TRUE(r != r);
    EXPECT_EQ(value(-1, "USD", &r), QOV_S_BADARG);
}

TEST_F(FxStore, ALookupNotMadeReadsOneAndStoringNeedsALookup) {
    EXPECT_EQ(store("USD", 1.1), QOV_S_BADARG);
    ASSERT_EQ(init(2), QOV_OK);
    auto** t = static_cast<QoveaaTable**>(runtime()[QRI_W_FXLOOKUPS]);
    t[1]->destroy(t[1]);
    // Cleared after the destroy so that the entry reads as a lookup not made, not as a dangling
    // table.
    t[1] = nullptr;
    double r = 0;
    EXPECT_EQ(value(1, "EUR", &r), QOV_OK);
    EXPECT_EQ(r, 1.0);
}

}  // namespace
}  // namespace rskt
