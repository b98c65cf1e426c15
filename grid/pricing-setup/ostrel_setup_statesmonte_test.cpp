/*
** The Monte Carlo driver with the project's transformation methods, on the
** real loader, runtime and compiler of a states-only run: the method sees
** the simulation's system variables on every state (its state number, time,
** time index and the base date), and the base case is transformed once
** with BaseCase set.
*/
#include <gtest/gtest.h>

#include <unistd.h>

#include "grid/distribution/ostrelmkt.h"
#include "grid/pricing-setup/pricingsetup_fixture_test.h"
#include "grid/pricing/qovrsamont.h"
#include "montestore.h"

namespace {

using pricingsetup::Captain;
using pricingsetup::var;

// The method copies the system variables into state columns, so the checks can read back from the
// stored states what the method saw. The model itself has no random term, which lets every
// expected value be worked out by hand.
TEST(MonteTransformations, EveryStateCarriesItsStateNumberAndTheModelsPath) {
    constexpr int32_t T = 2, S = 6, H = 4;
    Captain cap(T);
    cap.ns.options.userStates = 0;
    cap.ns.options.marketRowWidth = 7;
    cap.ns.options.runFlags = OSTREL_RUN_STATES_ONLY | OSTREL_RUN_GENERIC;
    // StatesOnlyTransformSetUp returns QOV_OK without building anything when a program is already
    // set, so the pointer must be null here.
    cap.ns.program = nullptr;
    /* SPOT is no variable of the model: the method's value stays in the state */
    const std::vector<std::string> stateNumber = {"method RFT1 kind=trans;", "  SPOT = StateNumber + 100 * BaseCase;",
                                                  "  TM = SimulationTime; HZ = SimulationHorizon; BD = BASEDATE;",
                                                  "endmethod;"};
    const qovt::StoreNode store = ostrelt::environmentStore(
        cap.k.h, {ostrelt::instType("BOND", "PRICE_BOND")},
        {{"PRICE_BOND", std::vector<std::string>(std::begin(ostrelt::kBondMethod), std::end(ostrelt::kBondMethod))}},
        {}, {}, {}, {}, {}, {}, {}, {{"RFT1", stateNumber}});
    ASSERT_EQ(GenLoadQovrskUtil(&cap.ns), QOV_OK);
    ASSERT_EQ(CaptainComputeCreate(&cap.c), QOV_OK);
    cap.image = qovt::storeImage(cap.k.h, store);
    ASSERT_EQ(rsku_importMetadataFromMemory(&cap.c, reinterpret_cast<const char*>(cap.image.data()),
                                            static_cast<int32_t>(cap.image.size()), 0),
              QOV_OK);
    // The last argument grows by 8 per variable, one double each, so offset 24 puts SPOT at
    // element 3 of base, out and every state record read below.
    NameInfo vars[7] = {var("_DATE_", 1, 8, 0), var("_HORIZON_", 1, 8, 8), var("RATE", 1, 8, 16), var("SPOT", 1, 8, 24),
                        var("TM", 1, 8, 32),    var("HZ", 1, 8, 40),       var("BD", 1, 8, 48)};
    cap.c.stateVars = vars;
    cap.c.stateVarCount = 7;
    // TM, HZ and BD start at -1, a value the method never gives them here, so a 0 found there
    // later was written by the method.
    double base[7] = {23000, 0, 0.02, 1.5, -1, -1, -1};
    double* b = base;
    QovrskPrivate* q = computeOf(&cap.c);
    ValueSet(q, CV_BASE_STATE, &b);
    ASSERT_EQ(StatesOnlyTransformSetUp(&cap.c), QOV_OK) << cap.taskLines();
    // The set-up also returns QOV_OK when it finds no transformation methods or an inactive
    // Captain; only the program pointer shows that it built one.
    ASSERT_NE(cap.ns.program, nullptr);
    /* six states on two threads at four horizons */
    std::vector<double> horizons = {1, 2, 3, 4};
    cap.ns.horizons = H;
    cap.ns.horizonValues = horizons.data();
    q->shape.horizons = H;
    int32_t n = S;
    ASSERT_EQ(ValueSet(q, CV_STATE_COUNT, &n), QOV_OK);
    for (int32_t t = 0; t < T; ++t) {
        q->threads[t]->stateWidth = 7;
        ASSERT_EQ(AllocateRFac(q->threads[t]), QOV_OK);
    }
    /* the model moves RATE by 0.01 a step */
    char tmpl[] = "/tmp/ostrel_statesmonte.XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    qovt::MonteModelSpec spec;
    // RATE is the model's only variable; the other columns get their values from the base row or
    // from the transformation method.
    spec.names = {"RATE"};
    spec.means = {0};
    spec.cov = {1};
    spec.code = 0;
    spec.unit = -1;
    spec.texts = {"method STEP; RATE = RATE + 0.01; endmethod;"};
    ASSERT_EQ(qovt::writeMonteModel(cap.k.h, dir + "/m.qoveitem", spec), 0);
    const std::string image = qovt::fileBytes(dir + "/m.qoveitem");
    (void)!system(("rm -rf " + dir).c_str());
    MonteSettings s{};
    s.flags = 0x2;
    s.textLength = static_cast<int32_t>(image.size());
    // The settings point into image rather than own the text, so image has to stay alive and
    // unchanged while they are in use.
    s.text = image.data();
    s.threads = T;
    s.replications = S;
    s.horizons = H;
    s.horizonValues = horizons.data();
    auto* table = static_cast<MonteVariable*>(ostrelAlloc(&cap.ns, sizeof(MonteVariable)));
    MonteDriver* d = qovrsamontInit(&cap.c, &s, table, base, 7, nullptr, 0);
    ASSERT_NE(d, nullptr) << cap.taskLines();
    double out[7] = {-1, -1, -1, -1, -1, -1, -1};
    // SPOT becomes 0 + 100 * 1 = 100 here, while RATE keeps its base 0.02 because the model's step
    // is not applied to the base case.
    ASSERT_EQ(qovrsamontRunBasecase(d, out), QOV_OK) << cap.taskLines();
    EXPECT_EQ(out[3], 100) << "the base case: state number 0 with BaseCase set";
    EXPECT_EQ(out[2], 0.02);
    EXPECT_EQ(out[4], 0) << "time 0";
    EXPECT_EQ(out[5], 0) << "time index 0";
    EXPECT_EQ(out[6], 23000) << "the base date is the first base value";
    ASSERT_EQ(qovrsamontRun(d, nullptr, 0), QOV_OK) << cap.taskLines();
    for (int32_t st = 0; st < S; ++st)
        for (int32_t h = 0; h < H; ++h) {
            SCOPED_TRACE("state " + std::to_string(st) + " horizon " + std::to_string(h + 1));
            const double* rec = GetMarketState(q, 0, st, h);
            ASSERT_NE(rec, nullptr);
            /* replications are counted within their row: three a row */
            const int32_t rep = st % 3 + 1;
            // State 4 is replication 2 of its row, so at h = 0 it expects 4 * 1 + 0 + 1 = 5. A
            // BaseCase still set during the run would add 100.
            EXPECT_EQ(rec[3], H * (rep - 1) + h + 1);
            // Each replication starts again from the base rate: state 1 at h = 0 expects 0.03, not
            // a continuation of state 0's 0.06. The tolerance absorbs the rounding of repeated
            // additions of 0.01.
            EXPECT_NEAR(rec[2], 0.02 + 0.01 * (h + 1), 1e-12);
            EXPECT_EQ(rec[4], h + 1) << "the time is the horizon";
            EXPECT_EQ(rec[5], h + 1) << "the time index of a horizon of one step each";
            EXPECT_EQ(rec[6], 23000) << "every row sees the base date";
        }
    EXPECT_EQ(GetMarketState(q, 0, 2, 1)[3], 10) << "replication 3 at horizon 2 of 4";
    qovrsamontTerm(d);
}

}  // namespace
