/*
** Cost of OUTV_ELEM inside a compiled query-stage method (executor kind 3),
** per call and thread on 1 and 4 threads (each on its own slot): the
** statistic of an output array's element, beside a method that reads the
** same statistic variable X.S itself, in the same run.
*/
#include <benchmark/benchmark.h>

#include <cstring>

#include "benchpair.h"
#include "slotbench.h"
#include "cmpexecfixture_test.h"

namespace {

constexpr int32_t kSlots = 4;

/* A kind-3 executor whose statistics vector binds A.VAR, B.VAR and C.VAR of the output array OV. */
struct Env : rskt::Executor {
    void TestBody() override {}
    using rskt::Executor::api;
    using rskt::Executor::x;
    bool ok = false;
    DvxMethod* elem = nullptr;
    DvxMethod* read = nullptr;
    double rows[kSlots][3] = {};
    Env() {
        SetUp();
        if (make(kSlots, CMPE_KIND_POSTVALUE) != QOV_OK) return;
        DvxPdv* stats = api->definePdv(x->compiler, 24, 3, "StatisticsData");
        const char* names[3] = {"A.VAR", "B.VAR", "C.VAR"};
        for (int32_t i = 0; stats != nullptr && i < 3; ++i)
            if (api->bindNumeric(stats, names[i], static_cast<int64_t>(strlen(names[i])), 8 * i) != QOV_OK) return;
        if (stats == nullptr || compile("array OV{3} A B C;\n"
                                        "method elem kind=postvar; r = OUTV_ELEM('VAR', 'OV', 2); endmethod;\n"
                                        "method read kind=postvar; r = B.VAR; endmethod;\n") != QOV_OK)
            return;
        for (int32_t s = 0; s < kSlots; ++s) {
            rows[s][1] = 20.0 + s;
            if (api->setPdvRow(exec(s), stats, rows[s]) != QOV_OK) return;
        }
        elem = api->methodByName(x->compiler, "elem", 4);
        read = api->methodByName(x->compiler, "read", 4);
        DvxSymbol* r = api->findSymbol(x->compiler, "r", 1, nullptr);
        ok = elem != nullptr && read != nullptr && r != nullptr && api->run(exec(1), elem, DVX_BLOCK_MAIN) == QOV_OK &&
             *api->numAddress(r, exec(1)) == 21.0;
    }
    ~Env() override { TearDown(); }
};

Env* g;

/* Runs method m on the thread's slot once per iteration. */
void runMethod(benchmark::State& state, DvxMethod* m) { rskt::runOnThreadSlot(state, g->ok, g->api, g->x->compiler, m); }

void BM_OutvElem(benchmark::State& s) { runMethod(s, g->elem); }
void BM_ReadStatisticVariable(benchmark::State& s) { runMethod(s, g->read); }
BENCHMARK(BM_OutvElem)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_ReadStatisticVariable)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    Env env;
    g = &env;
    return qovt::benchPairsMain(argc, argv,
                                {{"BM_OutvElem/real_time/threads:1", "BM_ReadStatisticVariable/real_time/threads:1"},
                                 {"BM_OutvElem/real_time/threads:4", "BM_ReadStatisticVariable/real_time/threads:4"}});
}
