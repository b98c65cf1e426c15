/*
** Benchmark of the grid table on MPI: round-trip latency between rank 0
** and the General, and broadcast bandwidth from the General, for 8 bytes
** and 1 MiB. Run under mpiexec with 2 or more ranks, for example
**   mpiexec -n 2 mpi_bench
** Iteration counts are fixed so every rank runs the same loops; rank 0 reports.
** Each figure runs beside the same exchange written with plain MPI_Send,
** MPI_Recv and MPI_Bcast, and rank 0 prints both rates and their ratio.
** Rates are of wall time: a rank that waits in the kernel uses little CPU.
*/
#define OMPI_SKIP_MPICXX 1
#include <mpi.h>

#include <benchmark/benchmark.h>

#include <vector>

#include "benchpair.h"
#include "mpigrid.h"
#include "qov/hostapi.h"

namespace {

GridFunctionSlots gTable;
int gRank = 0;

/* Rank 0 sends n bytes to the General, which sends them back. */
void BM_MpiRoundTrip(benchmark::State& state) {
    const int32_t n = static_cast<int32_t>(state.range(0));
    std::vector<char> buf(static_cast<size_t>(n), 'x');
    GridFunctionSlots& t = gTable;
    const int32_t g = t.generalRank;
    MPI_Barrier(MPI_COMM_WORLD);
    for (auto _ : state) {
        if (gRank == 0) {
            t.send(buf.data(), n, t.typeByte, g, 0, t.commWorld);
            t.recv(buf.data(), n, t.typeByte, g, 0, t.commWorld, nullptr);
        } else if (gRank == g) {
            t.recv(buf.data(), n, t.typeByte, 0, 0, t.commWorld, nullptr);
            t.send(buf.data(), n, t.typeByte, 0, 0, t.commWorld);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * n);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

/* Baseline: the same round trip in plain MPI calls on the world communicator. */
void BM_RawMpiRoundTrip(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::vector<char> buf(static_cast<size_t>(n), 'x');
    const int g = gTable.generalRank;
    MPI_Barrier(MPI_COMM_WORLD);
    for (auto _ : state) {
        if (gRank == 0) {
            MPI_Send(buf.data(), n, MPI_BYTE, g, 0, MPI_COMM_WORLD);
            MPI_Recv(buf.data(), n, MPI_BYTE, g, 0, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
        } else if (gRank == g) {
            MPI_Recv(buf.data(), n, MPI_BYTE, 0, 0, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
            MPI_Send(buf.data(), n, MPI_BYTE, 0, 0, MPI_COMM_WORLD);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * n);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_MpiRoundTrip)->Arg(8)->Iterations(20000)->UseRealTime();
BENCHMARK(BM_RawMpiRoundTrip)->Arg(8)->Iterations(20000)->UseRealTime();
BENCHMARK(BM_MpiRoundTrip)->Arg(1 << 20)->Iterations(500)->UseRealTime();
BENCHMARK(BM_RawMpiRoundTrip)->Arg(1 << 20)->Iterations(500)->UseRealTime();

/* The General broadcasts n bytes to every node. */
void BM_MpiBroadcast(benchmark::State& state) {
    const int32_t n = static_cast<int32_t>(state.range(0));
    std::vector<char> buf(static_cast<size_t>(n), 'y');
    GridFunctionSlots& t = gTable;
    MPI_Barrier(MPI_COMM_WORLD);
    for (auto _ : state) t.bcast(buf.data(), n, t.typeByte, t.generalRank, t.commWorld);
    MPI_Barrier(MPI_COMM_WORLD);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * n);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

/* Baseline: the same broadcast as a plain MPI_Bcast from the General's rank. */
void BM_RawMpiBroadcast(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::vector<char> buf(static_cast<size_t>(n), 'y');
    MPI_Barrier(MPI_COMM_WORLD);
    for (auto _ : state) MPI_Bcast(buf.data(), n, MPI_BYTE, gTable.generalRank, MPI_COMM_WORLD);
    MPI_Barrier(MPI_COMM_WORLD);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * n);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_MpiBroadcast)->Arg(8)->Iterations(20000)->UseRealTime();
BENCHMARK(BM_RawMpiBroadcast)->Arg(8)->Iterations(20000)->UseRealTime();
BENCHMARK(BM_MpiBroadcast)->Arg(1 << 20)->Iterations(500)->UseRealTime();
BENCHMARK(BM_RawMpiBroadcast)->Arg(1 << 20)->Iterations(500)->UseRealTime();

/* Discards the results of the ranks that do not report. */
class Silent : public benchmark::BenchmarkReporter {
public:
    bool ReportContext(const Context&) override { return true; }
    void ReportRuns(const std::vector<Run>&) override {}
};

}  // namespace

int main(int argc, char** argv) {
    int provided = 0;
    MPI_Init_thread(&argc, &argv, MPI_THREAD_MULTIPLE, &provided);
    MPI_Comm_rank(MPI_COMM_WORLD, &gRank);
    QovhKernelConfig cfg{};
    QOVHandle* h = qovh_kernel_create(&cfg);
    if (h == nullptr || qovh_grid_mpi_setup(h, &gTable) != QOV_OK || gTable.generalRank < 1) {
        MPI_Abort(MPI_COMM_WORLD, 1);
        return 1;
    }
    benchmark::AddCustomContext("build type", TAVREL_BUILD_TYPE);
    benchmark::Initialize(&argc, argv);
    if (gRank == 0) {
        qovt::PairReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        qovt::printBenchPairs(
            reporter.rates,
            {{"BM_MpiRoundTrip/8/iterations:20000/real_time", "BM_RawMpiRoundTrip/8/iterations:20000/real_time"},
             {"BM_MpiRoundTrip/1048576/iterations:500/real_time",
              "BM_RawMpiRoundTrip/1048576/iterations:500/real_time"},
             {"BM_MpiBroadcast/8/iterations:20000/real_time", "BM_RawMpiBroadcast/8/iterations:20000/real_time"},
             {"BM_MpiBroadcast/1048576/iterations:500/real_time",
              "BM_RawMpiBroadcast/1048576/iterations:500/real_time"}});
    } else {
        Silent quiet;
        benchmark::RunSpecifiedBenchmarks(&quiet);
    }
    qovh_grid_mpi_teardown(&gTable);
    MPI_Finalize();
    qovh_kernel_destroy(h);
    return 0;
}
