/*
** Tests of qoveormp on problems with known minima: a quadratic with and
** without an active bound, the Rosenbrock valley, a box holding every
** variable, an iteration limit, a failing objective, a direction that
** cannot descend, and the refusals of bad problems and options.
*/
#include "qov/ext/qoveormp.h"

#include <cmath>
#include <cstdarg>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testkit.h"

namespace {

/* An objective with its evaluation count and the point it was last evaluated at. */
struct Problem {
    Problem(int32_t count, double (*fn)(const double*, double*)) : n(count), value(fn) {}
    int32_t n;
    double (*value)(const double* x, double* g);   /* g: null or n values */
    int32_t evaluations = 0;
    int32_t failAfter = -1;                          /* >= 0: evaluations beyond this many give no value */
    std::vector<double> last;
};

int32_t objective(void* user, const double* x, double* f, double* g) {
    auto* p = static_cast<Problem*>(user);
    if (p->failAfter >= 0 && p->evaluations >= p->failAfter) return 1;
    ++p->evaluations;
    p->last.assign(x, x + p->n);
    double v = p->value(x, g);
    if (f != nullptr) *f = v;
    return 0;
}

/* (x - 3)^2 + 10 (y + 1)^2 */
double quadratic(const double* x, double* g) {
    if (g != nullptr) {
        g[0] = 2 * (x[0] - 3);
        g[1] = 20 * (x[1] + 1);
    }
    return (x[0] - 3) * (x[0] - 3) + 10 * (x[1] + 1) * (x[1] + 1);
}

/* 100 (y - x^2)^2 + (1 - x)^2 */
double rosenbrock(const double* x, double* g) {
    const double a = x[1] - x[0] * x[0], b = 1 - x[0];
    if (g != nullptr) {
        g[0] = -400 * a * x[0] - 2 * b;
        g[1] = 200 * a;
    }
    return 100 * a * a + b * b;
}

/* A gradient that points the wrong way: no step along it decreases the value. */
double lying(const double* x, double* g) {
    if (g != nullptr) g[0] = -2 * x[0];
    return x[0] * x[0];
}

class Eormp : public ::testing::Test {
protected:
    qovt::Kernel k;
    QoveormpExt* x = nullptr;
    QovOrmpInst* inst = nullptr;

    void SetUp() override {
        ASSERT_NE(k.h, nullptr);
        x = reinterpret_cast<QoveormpExt*>(k.h->qovExtensionLoad(k.h, L"qoveormp", 0, nullptr, nullptr));
        ASSERT_NE(x, nullptr);
        int32_t error = 1;
        ASSERT_EQ(x->create(x, "NLPOPT", 1, 3, &inst, &error), QOV_OK);
        EXPECT_EQ(error, 0);
    }
    void TearDown() override {
        if (inst != nullptr) {
            EXPECT_EQ(x->freeInst(inst), QOV_OK);
        }
        if (x != nullptr) k.h->qovExtensionRelease(k.h, &x->base);
    }
    /* Solves p from start within the bounds (null: none); the final status. */
    int64_t solve(Problem& p, std::vector<double> start, const double* lower, const double* upper, double tol = 1e-10,
                  int64_t maxIter = 200) {
        EXPECT_EQ(x->defineProblem(inst, p.n, 1, 3, lower, upper, 0, 0), QOV_OK);
        EXPECT_EQ(x->setIntOption(inst, QOVORMP_OPT_MAXITER, maxIter), QOV_OK);
        EXPECT_EQ(x->setRealOption(inst, QOVORMP_OPT_TOLERANCE, tol), QOV_OK);
        for (int32_t id : {160, 250, 5060, 7000}) EXPECT_EQ(x->setIntOption(inst, id, 1), QOV_OK) << "kept";
        EXPECT_EQ(x->setObjective(inst, &p, objective), QOV_OK);
        EXPECT_EQ(x->setPoint(inst, QOVORMP_POINT_INITIAL, p.n, start.data()), QOV_OK);
        EXPECT_EQ(x->solve(inst), QOV_OK);
        int64_t status = -1;
        EXPECT_EQ(x->intResult(inst, QOVORMP_RESULT_STATUS, &status), QOV_OK);
        return status;
    }
};

TEST_F(Eormp, KnownMinimaWithAndWithoutActiveBounds) {
    const double inf = HUGE_VAL, nan = std::nan("");
    struct Case {
        const char* name;
        double (*value)(const double*, double*);
        std::vector<double> start, lower, upper;   /* empty: no bounds on that side */
        double x0, x1;                             /* the minimum */
    };
    const Case cases[] = {
        {"quadratic", quadratic, {0, 0}, {}, {}, 3, -1},
        {"one active bound", quadratic, {0, 0}, {}, {2, inf}, 2, -1},
        {"lower bound holds y", quadratic, {5, 5}, {-inf, 0}, {}, 3, 0},
        {"open sides by missing", quadratic, {9, 9}, {nan, nan}, {nan, nan}, 3, -1},
        {"start outside the box", quadratic, {-50, 40}, {1, -5}, {2.5, 5}, 2.5, -1},
        {"rosenbrock", rosenbrock, {-1.2, 1}, {}, {}, 1, 1},
        {"rosenbrock boxed", rosenbrock, {0, 0}, {-2, -2}, {0.5, 2}, 0.5, 0.25},
    };
    for (const Case& c : cases) {
        Problem p{2, c.value};
        const int64_t status = solve(p, c.start, c.lower.empty() ? nullptr : c.lower.data(),
                                     c.upper.empty() ? nullptr : c.upper.data());
        EXPECT_EQ(status, QOVORMP_CONVERGED) << c.name;
        ASSERT_EQ(p.last.size(), 2u);
        EXPECT_NEAR(p.last[0], c.x0, 1e-6) << c.name << ": the last evaluation is at the minimum";
        EXPECT_NEAR(p.last[1], c.x1, 1e-6) << c.name;
        EXPECT_LT(p.evaluations, 200) << c.name;
    }
}

TEST_F(Eormp, IterationLimitFailingObjectiveAndStalledSearch) {
    Problem r{2, rosenbrock};
    EXPECT_EQ(solve(r, {-1.2, 1}, nullptr, nullptr, 1e-10, 3), QOVORMP_ITERATIONS);
    EXPECT_GT(std::fabs(r.last[0] - 1), 1e-3) << "three iterations do not reach the minimum";

    Problem failing{2, quadratic};
    failing.failAfter = 2;
    EXPECT_EQ(solve(failing, {0, 0}, nullptr, nullptr), QOVORMP_EVALFAILED);
    failing.failAfter = 0;
    failing.evaluations = 0;
    EXPECT_EQ(solve(failing, {0, 0}, nullptr, nullptr), QOVORMP_EVALFAILED) << "the first evaluation already fails";

    Problem liar{1, lying};
    EXPECT_EQ(solve(liar, {1}, nullptr, nullptr), QOVORMP_STALLED);
    EXPECT_EQ(liar.last[0], 1) << "the last evaluation is back at the best point";

    /* a point that already satisfies the tolerance converges without a step */
    Problem q{2, quadratic};
    EXPECT_EQ(solve(q, {3, -1}, nullptr, nullptr), QOVORMP_CONVERGED);
    EXPECT_EQ(q.evaluations, 1);

    const char* t = x->statusText(QOVORMP_EVALFAILED);
    EXPECT_STREQ(t, "The objective function gave no value.");
    EXPECT_STREQ(x->statusText(11), "Unknown final status.");
}

TEST_F(Eormp, BadProblemsAndOptionsAreRefused) {
    const double lo[2] = {1, 0}, hi[2] = {0, 1};
    EXPECT_EQ(x->defineProblem(inst, 0, 1, 3, nullptr, nullptr, 0, 0), QOV_S_BADARG);
    EXPECT_EQ(x->defineProblem(inst, 2, 1, 3, lo, hi, 0, 0), QOV_S_BADARG) << "a lower bound above its upper bound";
    EXPECT_EQ(x->solve(inst), QOV_S_BADARG) << "no problem yet";
    ASSERT_EQ(x->defineProblem(inst, 2, 1, 3, nullptr, nullptr, 0, 0), QOV_OK);
    const double p[2] = {0, 0};
    EXPECT_EQ(x->setPoint(inst, 3181, 2, p), QOV_S_BADARG);
    EXPECT_EQ(x->setPoint(inst, QOVORMP_POINT_INITIAL, 3, p), QOV_S_BADARG);
    EXPECT_EQ(x->setIntOption(inst, QOVORMP_OPT_MAXITER, 0), QOV_S_BADARG);
    EXPECT_EQ(x->setRealOption(inst, QOVORMP_OPT_TOLERANCE, -1), QOV_S_BADARG);
    EXPECT_EQ(x->setObjective(inst, nullptr, nullptr), QOV_S_BADARG);
    EXPECT_EQ(x->solve(inst), QOV_S_BADARG) << "no objective or point";
    int64_t v = -1;
    EXPECT_EQ(x->intResult(inst, QOVORMP_RESULT_STATUS, &v), QOV_OK);
    EXPECT_EQ(v, QOVORMP_NOTSOLVED);
    EXPECT_EQ(x->intResult(inst, 131, &v), QOV_S_BADARG);
}

std::wstring statusText(QOVHandle* h, QovStatus st, ...) {
    QOVChar buf[512];
    int64_t len = 0;
    va_list ap;
    va_start(ap, st);
    h->statusBuff(h, nullptr, st, buf, 512, &len, ap);
    va_end(ap);
    return std::wstring(buf, static_cast<size_t>(len < 512 ? len : 511));
}

/* The kernel's texts of the statuses NLPOPT writes take their arguments. */
TEST(EormpTexts, TheOptimiserStatusesTakeTheirArguments) {
    qovt::Kernel k;
    ASSERT_NE(k.h, nullptr);
    EXPECT_EQ(statusText(k.h, 0x823FC034u, "NLPOPT"), L"The NLPOPT function requires at least five arguments.");
    EXPECT_EQ(statusText(k.h, 0x823FC036u, 4, "OBJX"), L"The objective function OBJX was not found among the compiled functions.");
    EXPECT_EQ(statusText(k.h, 0x823FC03Fu, 3, 2, "lb", 5LL, 2),
              L"Argument 3 of NLPOPT, lb, has 5 elements; the bounds need one per decision variable, 2.");
    EXPECT_EQ(statusText(k.h, 0x823FC040u, 0.0), L"The maximum number of iterations 0 is below 1; 100 is used.");
    EXPECT_EQ(statusText(k.h, 0x823FC03Cu), L"Optimisation status 0x823FC03C.");
}

}  // namespace
