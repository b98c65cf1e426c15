/*
** Tests of copulas in the environment: copula objects of each kind of
** parameter written and loaded in a fresh risk session equal to what was
** written; where the degrees of freedom and the parameter are stored,
** mixture components in any row order, mixture indexes out of place, codes
** that do not fit and a type-1 copula whose fields fail.
*/
#include "rskeds.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "risktest.h"

namespace {

// The parameter reaches a stored row only for type 2 and types 4 to 6, so a spec of another type
// needs 0 here to compare equal after a load. Components are written only for type 1.
struct CopulaSpec {
    int32_t type;
    int32_t asymmetrical;
    int32_t covariance;
    const char* matrix;          /* null none */
    double parameter;
    std::vector<std::pair<double, double>> components;
};

class Copulas : public RiskEnvTest {
protected:
    Copulas() : RiskEnvTest("COPLIB") {}
    RiskObjectHeader* copula(const char* name, const CopulaSpec& spec) {
        RiskObjectHeader* o = object(43, 31, name);
        EXPECT_EQ(rskcopulad(rs, &o->payload, &o->usn, nullptr, nullptr, o), 0);
        auto* c = static_cast<RiskCopula*>(o->payload);
        c->type = spec.type;
        c->asymmetrical = spec.asymmetrical;
        c->covarianceType = spec.covariance;
        if (spec.matrix != nullptr) {
            c->hasCovarianceMatrix = 1;
            c->covarianceMatrix = nv(spec.matrix);
        }
        c->parameter = spec.parameter;
        if (!spec.components.empty()) {
            c->componentCount = static_cast<int32_t>(spec.components.size());
            // These arrays come from new[] rather than the session pool, so the fixture keeps them
            // in owned and releases them in TearDown.
            c->probabilities = new double[spec.components.size()];
            c->variances = new double[spec.components.size()];
            owned.push_back(c->probabilities);
            owned.push_back(c->variances);
            for (size_t i = 0; i < spec.components.size(); ++i) {
                c->probabilities[i] = spec.components[i].first;
                c->variances[i] = spec.components[i].second;
            }
        }
        return o;
    }
    void TearDown() override {
        for (double* p : owned) delete[] p;
        RiskEnvTest::TearDown();
    }
    // Flattens a copula into one line so that a written and a loaded one compare as strings. Type
    // 1 shows its components in slot order, other types their parameter. std::to_string keeps six
    // decimals, so 1.0 / 12 compares as 0.083333.
    static std::string dump(const RiskObjectHeader* o) {
        auto* c = o != nullptr ? static_cast<const RiskCopula*>(o->payload) : nullptr;
        if (c == nullptr) return "none";
        std::string s = "CT" + std::to_string(c->type) + " A" + std::to_string(c->asymmetrical) + " CV" +
                        std::to_string(c->covarianceType) + " M" + std::to_string(c->hasCovarianceMatrix) + ":" +
                        text(c->covarianceMatrix.text, c->hasCovarianceMatrix ? c->covarianceMatrix.length : 0);
        if (c->type == 1) {
            s += " N" + std::to_string(c->componentCount);
            for (int32_t i = 0; i < c->componentCount; ++i)
                s += " " + std::to_string(c->probabilities[i]) + "/" + std::to_string(c->variances[i]);
        } else {
            s += " P" + std::to_string(c->parameter);
        }
        return s;
    }
    /* DOF and PARAMETER_1 of the stored copula rows, "." for missing. */
    std::vector<std::string> numbers() {
        std::vector<std::string> out;
        KindTable* t = rskedsOpenDS(env.store, 31, KT_READONLY);
        if (t == nullptr) return out;
        // A missing number arrives as NaN, which never equals itself, so it is turned into "." to
        // be comparable.
        auto num = [](double v) { return std::isnan(v) ? std::string(".") : std::to_string(v); };
        while (rskedsReadDS(t) == 0) out.push_back(num(rskRowNum(t->row, 888)) + "|" + num(rskRowNum(t->row, 896)));
        rskedsCloseDS(t);
        return out;
    }
    /* The status of a complete load of o from the one stored copula row. */
    int32_t completeLoad(RiskObjectHeader* o) {
        KindTable* k = rskedsOpenDS(env.store, 31, KT_READONLY | KT_KEY_INDEX | KT_WITH_CHILDREN);
        if (k == nullptr || rskedsReadDS(k) != 0) {
            rskedsCloseDS(k);
            // Differs from the 0 and 8 that the tests expect, so a row that could not be read is
            // not taken for a load result.
            return -100;
        }
        const int32_t rc = loadFP_COPULA(k, o, 0);
        rskedsCloseDS(k);
        return rc;
    }
    std::vector<double*> owned;   /* component arrays of the copulas built here */
};

TEST_F(Copulas, EveryKindOfParameterRoundTripsEqual) {
    std::vector<std::pair<double, double>> twelve;
    // The probabilities are all equal, so only the variances, 0.5 to 11.5, reveal a component put
    // in the wrong slot.
    for (int32_t i = 0; i < 12; ++i) twelve.emplace_back(1.0 / 12, 0.5 + i);
    const CopulaSpec specs[] = {
        {1, 0, 2, nullptr, 0, {{0.5, 1.0}, {0.3, 2.0}, {0.2, 4.0}}},
        {1, 1, 0, "CORRS", 0, twelve},   /* rows of "10" and "11" are read before "2" */
        {2, 0, 1, nullptr, 4.5, {}},
        {5, 1, 3, "COVS", 0.25, {}},
        {3, 0, 9, nullptr, 0, {}},
    };
    std::vector<RiskObjectHeader*> built;
    std::vector<std::string> want;
    for (size_t i = 0; i < std::size(specs); ++i) {
        built.push_back(copula(("Cop" + std::to_string(i)).c_str(), specs[i]));
        want.push_back(dump(built.back()));
    }
    write(31, built);
    // Type 2 fills only the first column and type 5 only the second; types 1 and 3 leave both
    // missing.
    EXPECT_EQ(numbers(), (std::vector<std::string>{".|.", ".|.", "4.500000|.", ".|0.250000", ".|."}));
    fresh();
    RiskSymTable* t = load(43);
    for (size_t i = 0; i < std::size(specs); ++i) {
        SCOPED_TRACE(want[i]);
        EXPECT_EQ(dump(get(t, ("COP" + std::to_string(i)).c_str())), want[i]);
    }
}

TEST_F(Copulas, MixtureIndexesMustBeZeroToNMinusOneEachOnce) {
    struct Case {
        const char* what;
        double index[3];         /* NMIX_IDX of rows "0", "1", "2" */
        int32_t status;
        const char* loaded;
    };
    // With three rows the valid positions are 0 to 2. Reversed, row "0" (0.5/1.0) has index 2 and
    // so comes last. Index 3 is out of range, 0.5 is no whole position, and a second 1 finds its
    // slot taken. Each refusal leaves no components but keeps the copula's other fields.
    const Case cases[] = {
        {"reversed", {2, 1, 0}, 0, "CT1 A0 CV0 M0: N3 0.200000/3.000000 0.300000/2.000000 0.500000/1.000000"},
        {"gap", {0, 1, 3}, 8, "CT1 A0 CV0 M0: N0"},
        {"repeat", {0, 1, 1}, 8, "CT1 A0 CV0 M0: N0"},
        {"fraction", {0, 0.5, 2}, 8, "CT1 A0 CV0 M0: N0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rskedsDeleteEnv(rs, env.store);
        fresh();
        write(31, {copula("Mix", {1, 0, 0, nullptr, 0, {{0.5, 1.0}, {0.3, 2.0}, {0.2, 3.0}}})});
        // Byte 32 holds the row's name, a single digit here, which picks the index for that row:
        // in the reversed case row "2" gets 0. Names of two digits would break this lookup.
        patch(32, [&](uint8_t* r) { rskRowSetNum(r, 88, c.index[r[32] - '0']); });
        fresh();
        RiskObjectHeader* o = get(load(43), "MIX", false);
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(completeLoad(o), c.status);
        // The gathering must be released and cleared after a refused index as well as after
        // success.
        EXPECT_EQ(o->scratch, nullptr);
        EXPECT_EQ(dump(o), c.loaded);
        EXPECT_EQ(logged("The table JQX_COPULA_NMIX holds a row whose index"), c.status != 0);
    }
}

TEST_F(Copulas, CodesThatDoNotFitAreRefusedAndFailedFieldsStillLoadTheComponents) {
    KindTable* t = rskedsOpenDS(env.store, 31, KT_WITH_CHILDREN);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(rskedsWriteDS(t, copula("Wide", {10, 0, 0, nullptr, 0, {}})), 8);
    EXPECT_EQ(rskedsWriteDS(t, copula("WideCov", {2, 0, 12, nullptr, 1, {}})), 8);
    rskedsCloseDS(t);
    // The codes are checked before the row is added, so a refused copula leaves nothing behind.
    EXPECT_TRUE(numbers().empty());
    EXPECT_TRUE(logged("The code 12 of the JQX_COPULA column COVARIANCE_TYPE_CD does not fit"));

    /* A mixture copula whose covariance code is no digit answers 8 and keeps its components. */
    write(31, {copula("Mix", {1, 0, 4, nullptr, 0, {{0.6, 1.0}, {0.4, 2.0}}})});
    // The covariance code starts at 853 with "CV", so 855 is its digit: "CV4" becomes "CV?".
    patch(31, [](uint8_t* r) { r[855] = '?'; });
    fresh();
    RiskObjectHeader* o = get(load(43), "MIX", false);
    ASSERT_NE(o, nullptr);
    // The type is set before the covariance code is checked, so the loader still sees type 1 and
    // gathers the mixture rows, then returns the fields' 8 ahead of their status.
    EXPECT_EQ(completeLoad(o), 8);
    // CV0 rather than CV4, because the failed code is never assigned.
    EXPECT_EQ(dump(o), "CT1 A0 CV0 M0: N2 0.600000/1.000000 0.400000/2.000000");
}

}  // namespace
