/*
** Tests of qovmonte's simulation: a store image with its models compiled
** and solved over rows of replications, with recording callbacks; the
** draws (supplied and the instance's own), the solve dates, and images
** that must fail initialisation.
*/
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "montestore.h"
#include "qov/ext/qovmonte.h"
#include "qovmonte_internal.h"
#include "testkit.h"

namespace {

// A NaN is the one value that differs from itself.
bool isMissing(double v) { return v != v; }

/* One solve seen by the recording callbacks. */
struct Seen {
    // The replication counts from 1 within its row, as the solve record gives it; byReplication
    // turns it into a position in the run.
    int32_t row, time, replication;
    // The value is -1 when the watched variable could not be found.
    double horizon, date, value;
};

// The fixture passes itself as the driver, so the static callbacks get back to it through self.
// They run on the solve rows' threads, while the test body reads the recordings after run has
// joined them.
struct MonteSim : ::testing::Test {
    qovt::Kernel k;
    QovmonteExt* x = nullptr;
    QovmonteInst* m = nullptr;
    std::string dir, image;
    // Holds pointers into image and horizons, so neither may change between start_ and the end of
    // the run; randoms still reads horizonValues while rows are being solved.
    QovmonteModel rec{};
    std::vector<double> horizons;
    // Guards seen and preIters, the two vectors that several rows append to.
    std::mutex lock;
    std::vector<Seen> seen;
    std::vector<int32_t> preIters;
    const char* watched = "S1";     /* the variable postsolve records */
    double start = 100;             /* preIter sets the watched variable to it */
    std::vector<double> draws;      /* supplied draws, when not empty */
    std::vector<std::string> owned; /* the owner's variables addvars declares, when not empty */
    int32_t historyRows = 0;        /* the history rows the model is made for */

    void SetUp() override {
        char tmpl[] = "/tmp/qovmonte_sim.XXXXXX";
        // mkdtemp replaces the X characters in tmpl itself, which is why it is a writable array.
        dir = mkdtemp(tmpl);
        x = reinterpret_cast<QovmonteExt*>(k.h->qovExtensionLoad(k.h, L"qovmonte", 8, nullptr, nullptr));
        ASSERT_NE(x, nullptr);
    }
    void TearDown() override {
        // The instance goes first, because its destroy is reached through the extension record
        // released next.
        if (m != nullptr) x->destroy(m);
        if (x != nullptr) x->base.release(&x->base);
        std::string cmd = "rm -rf " + dir;
        (void)!system(cmd.c_str());
    }
    // The model is written to a file and read back as bytes, since init takes an image in memory.
    // Tests may then damage image without touching the file.
    void store(const qovt::MonteModelSpec& spec) {
        ASSERT_EQ(qovt::writeMonteModel(k.h, dir + "/m.qoveitem", spec), 0);
        image = qovt::fileBytes(dir + "/m.qoveitem");
        ASSERT_FALSE(image.empty());
    }
    // Looks the name up in the shared compiler but takes the address in the given row's slot, so
    // each row gets its own variable. An unknown name gives null.
    double* var(int32_t row, const char* name) {
        QovmonteProgram p{};
        if (x->program(m, row, &p) != 0) return nullptr;
        DvxSymbol* s = p.api->findSymbol(p.compiler, name, static_cast<int64_t>(std::strlen(name)), nullptr);
        return s != nullptr ? p.api->numAddress(s, p.slot) : nullptr;
    }
    static MonteSim* self(void* d) { return static_cast<MonteSim*>(d); }
    static int32_t preIter(void* d, int32_t row) {
        MonteSim* s = self(d);
        double* v = s->var(row, s->watched);
        // A nonzero status makes run fail, so a misspelt watched name shows up as a failed test.
        if (v == nullptr) return 7;
        *v = s->start;
        // The variable above belongs to the row's slot and needs no lock; the shared vector does.
        std::lock_guard<std::mutex> g(s->lock);
        s->preIters.push_back(row);
        return 0;
    }
    static int32_t postsolve(void* d, int32_t row, const QovmonteSolve* r) {
        MonteSim* s = self(d);
        double* v = s->var(row, s->watched);
        std::lock_guard<std::mutex> g(s->lock);
        s->seen.push_back({row, r->time, r->replication, r->horizon, r->date, v != nullptr ? *v : -1});
        return 0;
    }
    static const double* randoms(void* d, int32_t index) {
        MonteSim* s = self(d);
        // Skips whole replications of (last horizon * draws per step) values: index 2 with 3 times
        // and 2 draws starts at 12. The last horizon counts, not the number of horizons, because
        // every time between them draws too.
        const size_t at = static_cast<size_t>(index) * static_cast<size_t>(s->rec.horizonValues[s->rec.horizons - 1]) *
                          static_cast<size_t>(x_n(s));
        // Past the end the answer is null, which solveRow turns into a failed row.
        return at < s->draws.size() ? s->draws.data() + at : nullptr;
    }
    static int32_t x_n(MonteSim* s) { return s->x->drawCount(s->m); }
    static int32_t addvars(void* d, QovmonteInst* m, QovmonteDeclare declare) {
        // Each name becomes a numeric scalar. A refused declaration makes init give
        // QOVMONTE_S_COMPILE.
        for (const std::string& v : self(d)->owned)
            if (declare(m, v.data(), static_cast<int32_t>(v.size()), QOVMONTE_KIND_NUM, 8, 0) != 0) return -1;
        return 0;
    }
    // Builds a new instance on every call, since one that has compiled a model cannot be
    // initialised again, and returns init's status for the test to judge.
    int32_t start_(int32_t rows, int32_t reps, std::vector<double> hv, int32_t firstRep = 0, int32_t align = 'B') {
        horizons = std::move(hv);
        rec = {};
        rec.flags = 0x6;
        rec.textLength = static_cast<int32_t>(image.size());
        rec.text = image.data();
        rec.rows = rows;
        rec.replications = reps;
        rec.horizons = static_cast<int32_t>(horizons.size());
        rec.horizonValues = horizons.data();
        rec.driver = this;
        rec.align = align;
        rec.firstReplication = firstRep;
        rec.historyRows = historyRows;
        rec.historyColumns = 2;
        // The old instance is destroyed only now, so after a run a test can still ask it for its
        // row shares.
        if (m != nullptr) x->destroy(m);
        m = x->create(x, k.h->defaultJournal);
        if (m == nullptr) return -1;
        // The callbacks have to be set before init, which itself calls addvars.
        QovmonteCallbacks* cb = x->callbacks(m);
        cb->preIter = preIter;
        cb->postsolve = postsolve;
        // With no draws set the callback stays null, and the instance makes its own.
        cb->getRandoms = draws.empty() ? nullptr : randoms;
        cb->addvars = owned.empty() ? nullptr : addvars;
        seen.clear();
        preIters.clear();
        return x->init(m, &rec, 0, nullptr);
    }
    /* the watched value per (global replication, time), from what postsolve saw */
    std::vector<double> byReplication(int32_t firstRep, int32_t T) {
        std::vector<double> out(static_cast<size_t>(rec.replications * T), -1);
        for (const Seen& s : seen) {
            // Rows append to seen in whatever order their threads run, so each value is placed by
            // its number instead. With 5 replications on 2 rows and T = 4, row 1 starts at 3 and
            // its first solve goes to 3 * 4 + 0 = 12. The shares come from the current instance,
            // so call this before the next start_.
            int32_t first = 0;
            x->rowReplications(m, s.row, &first);
            out[static_cast<size_t>((first + s.replication - 1) * T + s.time - 1)] = s.value;
            (void)firstRep;
        }
        return out;
    }
};

// Drift and volatility per year, to match _DT_, which is in years.
const double kMu = 0.05, kSigma = 0.2;

std::string gbmText(const char* name, double mu, double sigma, const char* draw) {
    char t[400];
    // 17 significant digits bring a double back unchanged when the text is read, which the
    // bit-for-bit test needs. The drift term here is 0.05 - 0.5 * 0.04 = 0.03 for kMu and kSigma.
    std::snprintf(t, sizeof t, "method STEP;\n  %s = %s * exp(%.17g * _DT_ + %.17g * sqrt(_DT_) * %s);\nendmethod;\n",
                  name, name, mu - 0.5 * sigma * sigma, sigma, draw);
    return t;
}

qovt::MonteModelSpec gbm2(double rho) {
    qovt::MonteModelSpec spec;
    spec.names = {"S1", "S2"};
    spec.means = {0, 0};
    // The covariance is given as its lower triangle row by row: the variance of S1, the
    // covariance, the variance of S2.
    spec.cov = {1, rho, 1};
    spec.texts = {gbmText("S1", kMu, kSigma, "_E_[1]") + gbmText("S2", kMu, kSigma, "_E_[2]")};
    /* one STEP: join the two bodies */
    std::string& t = spec.texts[0];
    const std::string end = "endmethod;\nmethod STEP;\n";
    // Cutting out the first method's end and the second one's heading leaves one STEP with both
    // assignments.
    t.replace(t.find(end), end.size(), "");
    return spec;
}

TEST_F(MonteSim, RowsTakeEvenSharesAndEverySolveCarriesItsRecord) {
    store(gbm2(0.0));
    // The align of 'E' asks for the end of each month, and the base date left at 0 is 1 January
    // 1960.
    ASSERT_EQ(start_(2, 5, {2, 4}, 0, 'E'), 0);
    EXPECT_EQ(x->drawCount(m), 2);
    EXPECT_EQ(x->rowCount(m), 2);
    EXPECT_EQ(x->horizonCount(m), 2);
    int32_t count = 0;
    const QovmonteName* names = x->stochastic(m, 1, &count);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(std::string(names[1].name, static_cast<size_t>(names[1].len)), "S2");
    EXPECT_DOUBLE_EQ(x->stepYears(m), 1.0 / 12);
    int32_t first = -1;
    EXPECT_EQ(x->rowReplications(m, 0, &first), 3);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(x->rowReplications(m, 1, &first), 2);
    EXPECT_EQ(first, 3);
    ASSERT_EQ(x->run(m, nullptr, 0), 0);
    EXPECT_EQ(x->finish(m), 0);
    // Postsolve is called at each of the 4 times, not only at the 2 horizons.
    ASSERT_EQ(seen.size(), 5u * 4u);
    EXPECT_EQ(preIters.size(), 5u);
    /* per row: replications 1.. in order, times 1..4 within each; the month ends of 1960 as dates */
    const double monthEnd[5] = {0, 59, 90, 120, 151}; /* 29 Feb, 31 Mar, 30 Apr, 31 May 1960 */
    for (int32_t row = 0; row < 2; ++row) {
        int32_t expectRep = 1, expectT = 1;
        // The two rows may be interleaved in seen, but the solves of one row keep their order, so
        // each row is followed on its own.
        for (const Seen& s : seen) {
            if (s.row != row) continue;
            EXPECT_EQ(s.replication, expectRep);
            EXPECT_EQ(s.time, expectT);
            EXPECT_EQ(s.date, monthEnd[s.time]);
            // Horizons 2 and 4 are numbers 1 and 2, which is the time halved; times 1 and 3 carry
            // a missing value.
            if (s.time == 2 || s.time == 4) EXPECT_EQ(s.horizon, s.time / 2);
            else EXPECT_TRUE(isMissing(s.horizon));
            EXPECT_GT(s.value, 0);
            if (++expectT == 5) {
                expectT = 1;
                ++expectRep;
            }
        }
        // The counter ends one past the row's share: 3 replications on row 0 and 2 on row 1.
        EXPECT_EQ(expectRep, row == 0 ? 4 : 3);
    }
}

TEST_F(MonteSim, OwnDrawsDependOnTheReplicationOverAllNodesOnly) {
    store(gbm2(0.3));
    ASSERT_EQ(start_(1, 6, {1, 3}), 0);
    ASSERT_EQ(x->run(m, nullptr, 0), 0);
    const std::vector<double> one = byReplication(0, 3);
    // The same 6 replications over 4 rows, now shared as 2, 2, 1 and 1. The results are compared
    // exactly, as the same draws and the same arithmetic must give the same bits.
    ASSERT_EQ(start_(4, 6, {1, 3}), 0);
    ASSERT_EQ(x->run(m, nullptr, 0), 0);
    EXPECT_EQ(byReplication(0, 3), one);
    /* a node holding replications 3 to 6 of the same run */
    ASSERT_EQ(start_(3, 4, {1, 3}, 2), 0);
    ASSERT_EQ(x->run(m, nullptr, 0), 0);
    const std::vector<double> tail = byReplication(2, 3);
    // The first 2 replications at 3 times each are 6 values, so what follows is replications 3 to
    // 6.
    EXPECT_EQ(tail, std::vector<double>(one.begin() + 6, one.end()));
    // Time 1 of the first two replications: equal values would mean that the key ignores the
    // replication, which the comparisons above would not notice.
    EXPECT_NE(one[0], one[3]);
}

TEST_F(MonteSim, SuppliedDrawsReproduceTheGeometricBrownianPathBitForBit) {
    qovt::MonteModelSpec spec = gbm2(0.0);
    // Uses _Z_, the draw as supplied, so that the factor of the covariance does not enter the
    // arithmetic.
    spec.texts = {gbmText("S1", kMu, kSigma, "_Z_[1]")};
    spec.modelSizes = {2};
    store(spec);
    const int32_t reps = 4, T = 3, n = 2;
    std::mt19937_64 gen(99);
    std::normal_distribution<double> nd;
    for (int32_t i = 0; i < reps * T * n; ++i) draws.push_back(nd(gen));
    ASSERT_EQ(start_(2, reps, {1, 2, 3}), 0);
    ASSERT_EQ(x->run(m, nullptr, 0), 0);
    const std::vector<double> got = byReplication(0, T);
    const double dt = 1.0 / 12, c1 = kMu - 0.5 * kSigma * kSigma;
    for (int32_t r = 0; r < reps; ++r) {
        double s = start;
        for (int32_t t = 1; t <= T; ++t) {
            // Each time has n = 2 draws and the model uses the first: replication index 1 at time
            // 2 reads (3 + 1) * 2 = 8.
            const double z = draws[static_cast<size_t>((r * T + t - 1) * n)];
            // The operations have to follow the order of the text from gbmText; regrouping the
            // terms could change the last bit and fail the exact comparison.
            s = s * std::exp(c1 * dt + kSigma * std::sqrt(dt) * z);
            EXPECT_EQ(got[static_cast<size_t>(r * T + t - 1)], s) << "replication " << r + 1 << " time " << t;
        }
    }
}

/* Sample moments of the watched variable's log return at one horizon. */
struct Moments {
    double mean = 0, var = 0;
};

TEST_F(MonteSim, OwnDrawsHaveTheModelsMomentsAndCorrelation) {
    const int32_t N = 20000;
    const double rho = 0.6, dt = 1.0 / 12;
    store(gbm2(rho));
    /* both variables recorded: S2 through a second pass with S2 watched */
    std::vector<double> r1, r2;
    // Both passes use the same replications and hence the same draws, so r1[i] and r2[i] belong to
    // one replication although they come from different runs. Only the watched variable is given
    // its start value in each pass.
    for (const char* name : {"S1", "S2"}) {
        watched = name;
        ASSERT_EQ(start_(4, N, {1}), 0);
        ASSERT_EQ(x->run(m, nullptr, 0), 0);
        std::vector<double> v = byReplication(0, 1);
        for (double& s : v) s = std::log(s / start);
        (name[1] == '1' ? r1 : r2) = v;
    }
    auto moments = [](const std::vector<double>& v) {
        Moments o;
        for (double a : v) o.mean += a;
        o.mean /= static_cast<double>(v.size());
        for (double a : v) o.var += (a - o.mean) * (a - o.mean);
        o.var /= static_cast<double>(v.size() - 1);
        return o;
    };
    // The log return over one month is normal with mean 0.03 / 12 = 0.0025 and variance 0.04 / 12,
    // about 0.00333.
    const double m0 = (kMu - 0.5 * kSigma * kSigma) * dt, v0 = kSigma * kSigma * dt;
    for (const std::vector<double>* r : {&r1, &r2}) {
        const Moments o = moments(*r);
        // Allows four standard errors of a sample mean, here about 0.0016.
        EXPECT_NEAR(o.mean, m0, 4 * std::sqrt(v0 / N));
        // The sample variance of normal values has a standard error of v0 * sqrt(2 / (N - 1)),
        // about one percent of v0 here, and four of them are allowed.
        EXPECT_NEAR(o.var, v0, 4 * v0 * std::sqrt(2.0 / (N - 1)));
    }
    const Moments a = moments(r1), b = moments(r2);
    double cov = 0;
    for (size_t i = 0; i < r1.size(); ++i) cov += (r1[i] - a.mean) * (r2[i] - b.mean);
    cov /= static_cast<double>(r1.size() - 1);
    // The standard error of the correlation is about (1 - 0.36) / sqrt(20000) = 0.0045, so 0.02
    // leaves more than four of them.
    EXPECT_NEAR(cov / std::sqrt(a.var * b.var), rho, 0.02);
}

TEST_F(MonteSim, MeanReversionReachesItsDiscreteMomentsAtTheHorizon) {
    const int32_t N = 20000, T = 6;
    const double kappa = 2.0, theta = 0.03, sigma = 0.01, x0 = 0.08, dt = 1.0 / 12;
    qovt::MonteModelSpec spec;
    spec.names = {"R"};
    spec.means = {0};
    spec.cov = {1};
    char t[300];
    std::snprintf(t, sizeof t,
                  "method STEP;\n  R = R + %.17g * (%.17g - R) * _DT_ + %.17g * sqrt(_DT_) * _E_[1];\nendmethod;\n",
                  kappa, theta, sigma);
    spec.texts = {t};
    store(spec);
    watched = "R";
    start = x0;
    ASSERT_EQ(start_(3, N, {static_cast<double>(T)}), 0);
    ASSERT_EQ(x->run(m, nullptr, 0), 0);
    std::vector<double> v;
    // Postsolve records all 6 times of each path, and only the last is wanted. The order of the
    // values does not matter for the moments, so seen is used directly.
    for (const Seen& s : seen)
        if (s.time == T) v.push_back(s.value);
    ASSERT_EQ(v.size(), static_cast<size_t>(N));
    /* X_t = a X_{t-1} + b + c Z: mean and variance after T steps */
    const double a = 1 - kappa * dt, b = kappa * theta * dt, c2 = sigma * sigma * dt;
    // The start is a fixed value, so the variance begins at 0. With a = 1 - 2 / 12, the distance
    // to theta shrinks from 0.05 to 0.05 * a^6, about 0.0167, giving a mean near 0.0467.
    double mean = x0, var = 0;
    for (int32_t i = 0; i < T; ++i) {
        mean = a * mean + b;
        var = a * a * var + c2;
    }
    double sm = 0, sv = 0;
    for (double e : v) sm += e;
    sm /= N;
    for (double e : v) sv += (e - sm) * (e - sm);
    sv /= N - 1;
    EXPECT_NEAR(sm, mean, 4 * std::sqrt(var / N));
    EXPECT_NEAR(sv, var, 4 * var * std::sqrt(2.0 / (N - 1)));
}

TEST_F(MonteSim, TheGeneratedStepIsTheMeanPlusTheCorrelatedDraw) {
    qovt::MonteModelSpec spec;
    // No text is given, so STEP is generated from the means and the covariance. The zero variance
    // of B also puts a zero on the factor's diagonal, which must not be taken for an indefinite
    // matrix.
    spec.names = {"A", "B"};
    spec.means = {1.5, -2};
    spec.cov = {4, 0, 0}; /* B has no variance: always its mean */
    store(spec);
    watched = "B";
    ASSERT_EQ(start_(1, 3, {1}), 0);
    ASSERT_EQ(x->run(m, nullptr, 0), 0);
    ASSERT_EQ(seen.size(), 3u);
    // The start value of 100 set by preIter must not show through: the generated step assigns the
    // mean plus the draw and does not add to the old value.
    for (const Seen& s : seen) EXPECT_EQ(s.value, -2);
}

/*
** A model of the history: each path starts from the last observed value
** and reverts to the history's mean. _HIST_ holds a row per date of the
** model record's doubles (the date, then S1); its values are the history
** given to the run, the same on every row, and no model writes it.
*/
TEST_F(MonteSim, TheHistoryIsReadByTheModelAndCannotBeWritten) {
    qovt::MonteModelSpec spec;
    spec.names = {"S1"};
    spec.means = {0};
    spec.cov = {1};
    spec.texts = {
        "method STEP;\n"
        "  n = dim(_HIST_, 1);\n"
        "  if _T_ = 1 then S1 = _HIST_[n, 2];\n"
        "  avg = 0;\n"
        "  do i = 1 to n; avg = avg + _HIST_[i, 2]; end;\n"
        "  avg = avg / n;\n"
        "  S1 = S1 + 0.5 * (avg - S1) + 0.1 * _Z_[1];\n"
        "endmethod;\n"};
    store(spec);
    // S1 is declared by the owner and is also a variable of the model, so init has to keep the
    // first declaration.
    owned = {"DATE", "S1"};
    const std::vector<double> history = {1, 10, 2, 20, 3, 60}; /* (date, S1) per row */
    historyRows = 3;
    const int32_t reps = 5, T = 2;
    // One draw per time, repeating from -0.75 to 0.75.
    for (int32_t i = 0; i < reps * T; ++i) draws.push_back(0.25 * (i % 7) - 0.75);
    ASSERT_EQ(start_(2, reps, {1, 2}), 0);
    ASSERT_EQ(x->run(m, history.data(), 3), 0);
    const std::vector<double> got = byReplication(0, T);
    for (int32_t r = 0; r < reps; ++r) {
        // The path starts at 60, the last S1 of the history, and reverts to (10 + 20 + 60) / 3 =
        // 30. The first step gives 60 - 15 - 0.075 = 44.925.
        double s = 60;
        for (int32_t t = 1; t <= T; ++t) {
            s = s + 0.5 * (30 - s) + 0.1 * draws[static_cast<size_t>(r * T + t - 1)];
            EXPECT_DOUBLE_EQ(got[static_cast<size_t>(r * T + t - 1)], s) << "replication " << r + 1 << " time " << t;
        }
    }
    // The row count must equal the one init sized _HIST_ for. Both refusals come before any row is
    // solved.
    EXPECT_EQ(x->run(m, history.data(), 2), QOVMONTE_S_MODEL) << "another history than the model's";
    EXPECT_EQ(x->run(m, nullptr, 3), QOVMONTE_S_MODEL);

    const struct {
        const char* what;
        const char* text;
        int32_t rows;
    } refused[] = {
        {"a model writing the history", "method STEP; _HIST_[1, 2] = 0; S1 = _HIST_[1, 2]; endmethod;\n", 3},
        {"a model reading a history the run has not", "method STEP; S1 = _HIST_[1, 2]; endmethod;\n", 0},
    };
    // Both texts fail in init, before a run: one assigns to a read-only symbol, the other names an
    // array that is not declared when there are no history rows.
    for (const auto& k : refused) {
        SCOPED_TRACE(k.what);
        spec.texts = {k.text};
        store(spec);
        historyRows = k.rows;
        EXPECT_EQ(start_(1, 1, {1}), QOVMONTE_S_COMPILE);
    }
}

TEST_F(MonteSim, DamagedOrInconsistentModelsFailInitialisation) {
    struct Case {
        const char* what;
        // Each case changes one thing in a model that is otherwise valid, so the status can be put
        // down to that change.
        void (*change)(qovt::MonteModelSpec*);
        int32_t status;
    } cases[] = {
        {"covariance not positive semi-definite",
         [](qovt::MonteModelSpec* s) {
             // The determinant is 1 * 1 - 2 * 2 = -3, so no real factor exists.
             s->cov = {1, 2, 1};
         },
         QOVMONTE_S_MODEL},
        {"a negative variance",
         [](qovt::MonteModelSpec* s) {
             s->cov = {-1, 0, 1};
         },
         QOVMONTE_S_MODEL},
        {"a short covariance",
         [](qovt::MonteModelSpec* s) {
             // Two variables need three entries of the triangle.
             s->cov = {1, 0};
         },
         QOVMONTE_S_MODEL},
        {"names fewer than the count", [](qovt::MonteModelSpec* s) { s->modelSizes = {1}; }, QOVMONTE_S_MODEL},
        {"models overrunning the variables",
         [](qovt::MonteModelSpec* s) {
             // The two models claim 2 + 1 = 3 variables where there are 2 names.
             s->modelSizes = {2, 1};
         },
         QOVMONTE_S_MODEL},
        {"a name that is no variable", [](qovt::MonteModelSpec* s) { s->names[0] = "1X"; }, QOVMONTE_S_MODEL},
        {"a custom interval", [](qovt::MonteModelSpec* s) { s->code = 65; }, QOVMONTE_S_MODEL},
        {"no STEP", [](qovt::MonteModelSpec* s) { s->texts = {"method OTHER; S1 = 1; endmethod;"}; },
         QOVMONTE_S_COMPILE},
        {"a text that does not parse", [](qovt::MonteModelSpec* s) { s->texts = {"method STEP; S1 = ; endmethod;"}; },
         QOVMONTE_S_COMPILE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qovt::MonteModelSpec spec = gbm2(0);
        c.change(&spec);
        store(spec);
        EXPECT_EQ(start_(1, 2, {1}), c.status);
        // An instance whose init failed must still answer run with a status rather than solve.
        EXPECT_EQ(x->run(m, nullptr, 0), QOVMONTE_S_ORDER);
    }
    /* the record's own counts */
    store(gbm2(0));
    EXPECT_EQ(start_(0, 2, {1}), QOVMONTE_S_MODEL);
    EXPECT_EQ(start_(1, 2, {2, 1}), QOVMONTE_S_MODEL);
    EXPECT_EQ(start_(1, 2, {1.5}), QOVMONTE_S_MODEL);
    // Kept so that the last case can show that the damaged images, and nothing left behind by
    // them, caused the failures.
    const std::string good = image;
    image = good.substr(0, good.size() / 2);
    EXPECT_EQ(start_(1, 2, {1}), QOVMONTE_S_MODEL);
    image = "not a store";
    EXPECT_EQ(start_(1, 2, {1}), QOVMONTE_S_MODEL);
    image = good;
    EXPECT_EQ(start_(1, 2, {1}), 0);
    // The instance was just made ready, so a second init has to be refused.
    EXPECT_EQ(x->init(m, &rec, 0, nullptr), QOVMONTE_S_ORDER);
}

TEST_F(MonteSim, MutatedImagesNeverCrashInitialisation) {
    store(gbm2(0.2));
    const std::string good = image;
    // A fixed seed gives the same mutations on each run, so a failure can be repeated.
    std::mt19937 gen(4711);
    int32_t failed = 0;
    for (int32_t i = 0; i < 300; ++i) {
        image = good;
        // In turn a flipped bit, a cut at a random length, which may be 0, and a byte replaced by
        // a random one, which may equal the old one and leave the image valid.
        const int32_t kind = i % 3;
        const size_t at = gen() % image.size();
        if (kind == 0) image[at] = static_cast<char>(image[at] ^ (1 << (gen() % 8)));
        else if (kind == 1) image.resize(at);
        else image[at] = static_cast<char>(gen());
        const int32_t st = start_(2, 2, {1});
        // A mutated image may still be valid, but any other status, such as one for lack of
        // memory, counts as a failure.
        EXPECT_TRUE(st == 0 || st == QOVMONTE_S_MODEL || st == QOVMONTE_S_COMPILE) << st;
        if (st == 0) EXPECT_EQ(x->run(m, nullptr, 0), 0);
        else ++failed;
    }
    // Most damage has to be noticed; without this bound a reader that accepts nearly everything
    // would pass.
    EXPECT_GT(failed, 250);
}

TEST(MonteDates, StepsEveryIntervalFromItsBeginningEndOrMiddle) {
    using qovmonte::Interval;
    const Interval month{1, 45, 1, 0, {1, 0, 0, 0, 0, 0, 1}};
    const Interval quarter{1, 50, 1, 0, {1, 0, 0, 0, 0, 0, 1}};
    const Interval week{1, 30, 1, 0, {1, 0, 0, 0, 0, 0, 1}};
    const Interval weekday{1, 27, 1, 0, {1, 0, 0, 0, 0, 0, 1}};
    const Interval day3{1, 25, 3, 0, {1, 0, 0, 0, 0, 0, 1}};
    const Interval year{1, 60, 1, 0, {1, 0, 0, 0, 0, 0, 1}};
    const Interval hour{0, 20, 1, 0, {}};
    // Two-month periods shifted by one month begin in February, so day 0 lies in the period from
    // December and the next one starts on 1 February, day 31.
    const Interval month2s{1, 45, 2, 1, {1, 0, 0, 0, 0, 0, 1}};
    struct Case {
        const char* what;
        Interval iv;
        // Days from 1 January 1960 for date intervals, seconds for the hour: 100 seconds lies in
        // hour 0, and two hours on begins at 7200.
        double base;
        int64_t t;
        int32_t align;
        // Worked by hand from the calendar: February 1960 covers days 31 to 59, so its middle is
        // 45, and 31 March 1961 is 366 + 89 = 455, the end of the fourth quarter after the first.
        double want;
    } cases[] = {
        {"month", month, 0, 1, 'B', 31},
        {"month end", month, 0, 1, 'E', 59},
        {"month middle", month, 0, 1, 'M', 45},
        {"quarter", quarter, 10, 1, 'B', 91},
        {"quarter end", quarter, 10, 4, 'E', 455},
        {"week (Sunday)", week, 0, 1, 'B', 2},
        {"weekday over the weekend", weekday, 0, 1, 'B', 3},
        {"three days", day3, 0, 1, 'B', 3},
        {"year", year, 100, 2, 'B', 731},
        {"hour", hour, 100, 2, 'B', 7200},
        {"two months from February", month2s, 0, 1, 'B', 31},
        /* 1960-01-01, a Friday, lies in ISO week 53 of 1959: the next ISO week and retail month begin on 4 January */
        {"ISO week (Monday)", Interval{1, 31, 1, 0, {}}, 0, 1, 'B', 3},
        {"retail month from the last ISO week", Interval{1, 46, 1, 0, {}}, 0, 1, 'B', 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(qovmonte::advance(c.iv, c.base, c.t, c.align), c.want);
    }
    // A NaN equals nothing, itself included, so this case cannot go through the table's
    // comparison.
    EXPECT_TRUE(std::isnan(qovmonte::advance(Interval{1, 65, 1, 0, {}}, 0, 1, 'B'))) << "a custom interval";
}

}  // namespace
