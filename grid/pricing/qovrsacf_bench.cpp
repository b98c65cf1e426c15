/*
** Benchmark of cash-flow processing: one position of 20 semi-annual flows
** over ten years processed on a compiled program's slot per iteration
** (flow count, maturity dates and amounts read from the leg arrays, the
** yield solved, the flows discounted, Macaulay duration and convexity,
** the flows spread over ten yearly buckets), beside the same yield,
** discounting and duration computed by a plain loop over the flows.
** Prints positions per second and the ratio after the runs.
*/
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "benchpair.h"
#include "grid/pricing/qovrsacf.h"
#include "grid/pricing/qovrsaoutv.h"
#include "grid/pricing/qovrsk.h"
#include "grid/stats/rskzytm.h"
#include "methods/qovrskrec.h"
#include "methods/qovrskutil.h"
#include "qovext.h"
#include "testkit.h"

namespace {

// One static cash-flow project is handed to the pricing code through loader slots, and a compiled
// program's slot receives the flows once. Setup must fill the records, compile the program and
// create the output-variable processor in that order, because the processor looks up the program's
// symbols. The first benchmark then repeats the processing call on that unchanged slot. The second
// benchmark takes the same flows from flowsOf and works on local arrays, so the two yields and
// durations can be compared through the printed counters.
constexpr int32_t kFlows = 20;
constexpr int32_t kBuckets = 10;
constexpr double kRunDate = 20000;

// The records are globals because the loader's functions below are plain function pointers: they
// can hand out a record but carry no state of their own.
Project gProject{};
Analysis gAnalysis{};
CfSpec gMethod{};
TGSpec gGrid{};
TGElement gElements[kBuckets]{};
ProjectLeg gLeg{};
char gNames[kBuckets][33]{};

int32_t getProject(void**, Project** out) {
    *out = &gProject;
    return 0;
}
double runDate(void**, int32_t) { return kRunDate; }

/* The position's flows: a 4 % coupon twice a year, the notional of 100 at ten years. */
void flowsOf(double* days, double* amounts) {
    for (int32_t i = 0; i < kFlows; ++i) {
        // 182.625 is half of 365.25, so the flows fall at 0.5, 1.0 and so on up to 20 x 182.625 /
        // 365.25 = 10 years.
        days[i] = kRunDate + 182.625 * (i + 1);
        // Nineteen flows of 2 and a last one of 102 make 140 in total.
        amounts[i] = 2 + (i + 1 == kFlows ? 100 : 0);
    }
}

struct Setup {
    qovt::Kernel k;
    ExtensionRec* dvx = nullptr;
    const DvxApi* api = nullptr;
    DvxCompiler* c = nullptr;
    CmpExecutor x{};
    void* loader[202]{};
    void* runtime[174]{};
    NodeState ns{};
    QovrskPrivate q{};
    QovRsaOutV* o = nullptr;
    bool ok = false;

    // A failed step returns with ok still false, so the benchmark is skipped, and the destructor
    // then meets whichever handles were already made.
    Setup() {
        gMethod = CfSpec{};
        gMethod.evalDate = std::nan("");
        gMethod.duration = 1;
        gMethod.bucketType = 1;
        gAnalysis = Analysis{};
        gAnalysis.kind = 13;
        gAnalysis.spec = &gMethod;
        for (int32_t i = 0; i < kBuckets; ++i) {
            gElements[i] = TGElement{365.0 * (i + 1), 25, 0};
            // The names B0 to B9 are also declared as program variables further down; the leg's
            // buckets find their variables by these names.
            std::snprintf(gNames[i], sizeof gNames[i], "B%d", i);
        }
        gGrid.elementCount = kBuckets;
        gGrid.elements = gElements;
        std::snprintf(gLeg.name, sizeof gLeg.name, "maturity");
        gLeg.grid = &gGrid;
        gLeg.startDate = std::nan("");
        gLeg.outVarCount = kBuckets;
        gLeg.outVarNames = gNames;
        gProject.analysisType = 2;
        gProject.analysis = &gAnalysis;
        // The same limit of 50 is given to the date and amount matrices below, which leaves room
        // for the 20 flows.
        gProject.cfMax = 50;
        gProject.cfRatio = std::nan("");
        gProject.legCount = 1;
        gProject.legs = &gLeg;
        loader[RSKU_GETPROJECT] = reinterpret_cast<void*>(&getProject);
        loader[RSKU_GETRUNDATE] = reinterpret_cast<void*>(&runDate);
        dvx = k.h->qovExtensionLoad(k.h, L"dorvex", 6, nullptr, nullptr);
        if (dvx == nullptr) return;
        api = reinterpret_cast<DorvexExt*>(dvx)->api;
        DvxCreateParams p{};
        p.slotCount = 1;
        c = api->create(dvx, &p, nullptr);
        if (c == nullptr) return;
        for (const char* m : {"_cashflow_.MATDATE", "_cashflow_.MATAMT"}) {
            DvxSymbol* s = api->declareSymbol(c, m, static_cast<int64_t>(std::strlen(m)), 'n', 'm');
            if (s == nullptr || api->setMatrixCount(s, 50) != QOV_OK) return;
        }
        // The variables must be declared before the text is parsed and storage is allocated; their
        // addresses are asked for afterwards.
        for (const char* v : {"_cashflow_.NUM", "_value_", "MacaulayDur", "MacaulayCnvx", "_date_", "SimulationTime"})
            if (api->declareSymbol(c, v, static_cast<int64_t>(std::strlen(v)), 'n', 'v') == nullptr) return;
        for (auto& n : gNames)
            if (api->declareSymbol(c, n, static_cast<int64_t>(std::strlen(n)), 'n', 'v') == nullptr) return;
        // The method body leaves the value as it is; this code does not run it, since the flows
        // and the value are written into the slot directly.
        const std::string text = "method price kind=pricing;\n_value_ = _value_;\nendmethod;\n";
        QovStatus st = api->pushText(c, text.data(), static_cast<int64_t>(text.size()));
        // Each step runs only when the one before succeeded, so the single check after the chain
        // catches a failure of any of them.
        if (st == QOV_OK) st = api->parse(c);
        if (st == QOV_OK) st = api->allocate(c);
        if (st == QOV_OK) st = api->generate(c, nullptr, 0, 0);
        if (st != QOV_OK) return;
        x.compiler = c;
        x.instance = runtime;
        ns.compiler = dvx;
        q.node = &ns;
        q.host = k.h;
        // The fourth argument, 1, asks for cash-flow processing; without it the processor has no
        // cash-flow state, which is why cashFlows is tested as well.
        o = qovrsaOutvInit(loader, &x, &q, 1, 0, nullptr);
        if (o == nullptr || o->cashFlows == nullptr) return;
        DvxExec* e = api->slotHandle(c, 0);
        int64_t n = 0;
        double* d = api->matrixValue(api->findSymbol(c, "_cashflow_.MATDATE", 18, nullptr), e, &n);
        double* a = api->matrixValue(api->findSymbol(c, "_cashflow_.MATAMT", 17, nullptr), e, &n);
        // The flows are written once. Processing reads them from the slot, so each iteration meets
        // the same input.
        flowsOf(d, a);
        *api->numAddress(api->findSymbol(c, "_cashflow_.NUM", 14, nullptr), e) = kFlows;
        *api->numAddress(api->findSymbol(c, "_date_", 6, nullptr), e) = kRunDate;
        *api->numAddress(api->findSymbol(c, "SimulationTime", 14, nullptr), e) = 0;
        *api->numAddress(api->findSymbol(c, "_value_", 7, nullptr), e) = 104.5;
        ok = true;
    }
    // The processor goes first because its state holds symbols of the compiler, and the compiler
    // goes before the extension that created it.
    ~Setup() {
        qovrsaOutvTerm(o);
        if (c != nullptr) api->destroy(c);
        if (dvx != nullptr) k.h->qovExtensionRelease(k.h, dvx);
    }
};

void BM_CashFlowProcessing20Flows(benchmark::State& state) {
    Setup s;
    if (!s.ok) {
        state.SkipWithError("the program or the cash-flow state could not be made");
        return;
    }
    DvxExec* e = s.api->slotHandle(s.c, 0);
    double* dur = s.api->numAddress(s.api->findSymbol(s.c, "MacaulayDur", 11, nullptr), e);
    double y = 0;
    for (auto _ : state) {
        // The price row and the lines are null, so no CASHFLOW lines are made; the call is for
        // slot 0, horizon 0 of 1, base case, with the yield returned in y.
        qovrsaCFProcess(s.o->cashFlows, "price", 0, nullptr, nullptr, &y, 0, 0, 1, 1, nullptr, 0);
        benchmark::DoNotOptimize(y);
    }
    state.counters["duration"] = *dur;
    state.counters["yield"] = y;
    // One iteration is one position, so the reported item rate is positions per second.
    state.SetItemsProcessed(state.iterations());
}

/* The baseline: the same flows' yield, discounting and Macaulay duration in a plain loop. */
void BM_PlainYieldAndDuration20Flows(benchmark::State& state) {
    double days[kFlows], amounts[kFlows], t[kFlows], pv[kFlows];
    flowsOf(days, amounts);
    // The price equals the value written to the slot. Being above the notional of 100, it puts the
    // annual yield below 1.02 x 1.02 - 1 = 4.04 %.
    const double P = 104.5;
    double y = 0, duration = 0;
    for (auto _ : state) {
        for (int32_t i = 0; i < kFlows; ++i) t[i] = (days[i] - kRunDate) / 365.25;
        int32_t status = 0;
        rskzytm(&y, RSKZYTM_ANNUAL, kFlows, t, amounts, &P, &status);
        double s1 = 0;
        for (int32_t i = 0; i < kFlows; ++i) {
            pv[i] = amounts[i] * std::pow(1 + y, -t[i]);
            s1 += pv[i] * t[i];
        }
        // The sum of present value times years is divided by the price, which gives the Macaulay
        // duration in years.
        duration = s1 / P;
        benchmark::DoNotOptimize(duration);
    }
    state.counters["duration"] = duration;
    state.counters["yield"] = y;
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_CashFlowProcessing20Flows);
BENCHMARK(BM_PlainYieldAndDuration20Flows);

}  // namespace

int main(int argc, char** argv) {
    // The pair is matched by name, so the strings must be the names of the registered benchmark
    // functions.
    return qovt::benchPairsMain(argc, argv, {{"BM_CashFlowProcessing20Flows", "BM_PlainYieldAndDuration20Flows"}});
}
