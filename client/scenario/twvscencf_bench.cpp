/*
** Benchmark of the per-position scenario cash-flow records of a PRICE
** run: 100,000 positions of 20 rows each, indexed once, each position's
** record found, read by row number, bucketed by state and written to a
** channel that drops it; beside the same rows read by row number with the
** host's table routines alone.
*/
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "benchpair.h"
#include "client/front/twvenv.h"
#include "client/front/twvparse.h"
#include "client/scenario/twvscen.h"
#include "client/scenario/twvscencf.h"
#include "hostsession.h"
#include "portfoliokit.h"
#include "qovext.h"
#include "qovimage.h"
#include "scriptgeneral.h"
#include "testkit.h"

namespace {

constexpr int32_t kPositions = 100000;
constexpr int32_t kRowsEach = 20;

std::string idOf(int32_t i) {
    char b[16];
    std::snprintf(b, sizeof b, "P%07d", i);
    return b;
}

twvrec::ScenCfDesc gSpec{};

int32_t getScenCf(void**, twvrec::ScenCfDesc** out) {
    *out = &gSpec;
    return 1;
}

struct Bench {
    qovt::Kernel k{qovt::scriptedKernelConfig()};
    QovsSession* session = nullptr;
    QOVPool* pool = nullptr;
    std::unique_ptr<RGRDStr> state{new RGRDStr{}};
    void* words[SEFRANE_INSTANCE_WORDS] = {};
    QovGridChannel sink{};
    int64_t written = 0;
    std::string member;
    char* names[5] = {};
    std::string typeNames[5] = {"CPN", "PRIN", "FEE", "TAX", "OTHER"};

    bool open() {
        QovsSessionConfig cfg{};
        cfg.quiet = 1;
        session = qovs_session_create(k.h, &cfg);
        if (session == nullptr) return false;
        Exported_QOVHandle = k.h;
        qovBindAnchors(qovt::globalAnchor(), nullptr);
        QOVPoolParams pp{};
        pool = k.h->qovPoolCreate(k.h, &pp, L"ScenCfBenchPool", nullptr);
        state->procPool = pool;
        state->procJournal = k.h->defaultJournal;
        state->taskKind = TWV_TASK_PRICE;
        state->options.baseDate = 23390;
        sink.tag = QOVG_CHANNEL_TAG;
        sink.host = this;
        sink.write = [](QovGridChannel* c, const void*, int64_t n) -> QovStatus {
            static_cast<Bench*>(c->host)->written += n;
            return QOV_OK;
        };
        sink.read = [](QovGridChannel*, void* buf, int64_t, const uint32_t*) -> QovStatus {
            const int32_t ok = 8806;
            std::memcpy(buf, &ok, 4);
            return QOV_OK;
        };
        state->gridChannel = &sink;
        std::string csv = "InstID:12,ValType:8,ValDate,ValAmount\n";
        csv.reserve(static_cast<size_t>(kPositions) * kRowsEach * 32);
        for (int32_t p = 0; p < kPositions; ++p)
            for (int32_t r = 0; r < kRowsEach; ++r)
                csv += idOf(p) + "," + typeNames[r % 5] + "," + std::to_string(23390 + 30 * r) + ",1.5\n";
        member = "SCENCFBENCH" + std::to_string(getpid());
        if (!qovt::writePortfolioTable("WORK", member, csv)) return false;
        std::strcpy(gSpec.name, "CFBENCH");
        gSpec.kind = 48;
        gSpec.caseRule = 73;
        for (int32_t i = 0; i < 5; ++i) names[i] = typeNames[i].data();
        gSpec.nameCount = 5;
        gSpec.names = names;
        gSpec.source.libraryName = const_cast<char*>("WORK");
        gSpec.source.memberName = member.data();
        gSpec.source.extraText = const_cast<char*>("InstID");
        words[SCEN_SLOT_SCENCF] = reinterpret_cast<void*>(&getScenCf);
        state->riskEnv = words;
        TwvSetupScenCfObjInfo(state.get());
        const ScenCfState* s = TwvScenCfState(state.get());
        return s != nullptr && s->count == 1 && s->readers[0].keyCount == kPositions;
    }
    ~Bench() {
        TwvDestroyScenCf(state.get());
        state->gridChannel = nullptr;
        if (pool != nullptr) pool->destroy(pool);
        qovBindAnchors(nullptr, nullptr);
        if (session != nullptr) qovs_session_destroy(session);
        Exported_QOVHandle = nullptr;
    }
};

Bench& bench() {
    static Bench b;
    static const bool ok = b.open();
    if (!ok) std::abort();
    return b;
}

void BM_ScenCfPositionRecords(benchmark::State& st) {
    Bench& b = bench();
    std::vector<std::string> ids;
    for (int32_t p = 0; p < kPositions; ++p) ids.push_back(idOf(p));
    for (auto _ : st) {
        int64_t rows = 0;
        for (const std::string& id : ids)
            rows += TwvSendScenCfDataForOnePos(b.state.get(), id.data(), static_cast<int32_t>(id.size()));
        if (rows != int64_t{kPositions} * kRowsEach) st.SkipWithError("rows lost");
    }
    st.SetItemsProcessed(st.iterations() * kPositions);
}

/* Each position's rows read by row number and bound, as the reader does, without the tree and the buckets. */
void BM_ScenCfRowsPlain(benchmark::State& st) {
    Bench& b = bench();
    const ScenCfObjReader& r = TwvScenCfState(b.state.get())->readers[0];
    std::vector<uint8_t> row(static_cast<size_t>(r.rowBytes));
    for (auto _ : st) {
        double sum = 0;
        for (int32_t p = 0; p < kPositions; ++p) {
            for (int32_t i = 0; i < kRowsEach; ++i) {
                XoRow at{};
                at.table = r.table;
                at.op = XO_OP_NUMBER;
                at.obs = int64_t{p} * kRowsEach + i + 1;
                xopnt(r.table, &at);
                xyvget(r.binding, row.data());
                double v;
                std::memcpy(&v, row.data() + r.offsets[SCENCF_COL_AMOUNT], 8);
                sum += v;
            }
            b.sink.write(&b.sink, row.data(), r.rowBytes);
        }
        benchmark::DoNotOptimize(sum);
    }
    st.SetItemsProcessed(st.iterations() * kPositions);
}

BENCHMARK(BM_ScenCfPositionRecords)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ScenCfRowsPlain)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    return qovt::benchPairsMain(argc, argv,
                                {{"BM_ScenCfPositionRecords/iterations:3", "BM_ScenCfRowsPlain/iterations:3"}});
}
