/*
** Benchmark of the grid table on MPI: round-trip latency between rank 0
** and the General, and broadcast bandwidth from the General, for 8 bytes
** and 1 MiB. Run under mpiexec with 2 or more ranks, for example
**   mpiexec -n 2 mpi_bench
** Iteration counts are fixed so every rank runs the same loops; rank 0 reports.
*/
#define OMPI_SKIP_MPICXX 1
#include <mpi.h>

#include <benchmark/benchmark.h>

#include <vector>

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
}
BENCHMARK(BM_MpiRoundTrip)->Arg(8)->Iterations(20000);
BENCHMARK(BM_MpiRoundTrip)->Arg(1 << 20)->Iterations(500);

/* The General broadcasts n bytes to every node. */
void BM_MpiBroadcast(benchmark::State& state) {
    const int32_t n = static_cast<int32_t>(state.range(0));
    std::vector<char> buf(static_cast<size_t>(n), 'y');
    GridFunctionSlots& t = gTable;
    MPI_Barrier(MPI_COMM_WORLD);
    for (auto _ : state) t.bcast(buf.data(), n, t.typeByte, t.generalRank, t.commWorld);
    MPI_Barrier(MPI_COMM_WORLD);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * n);
}
BENCHMARK(BM_MpiBroadcast)->Arg(8)->Iterations(20000);
BENCHMARK(BM_MpiBroadcast)->Arg(1 << 20)->Iterations(500);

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
        benchmark::RunSpecifiedBenchmarks();
    } else {
        Silent quiet;
        benchmark::RunSpecifiedBenchmarks(&quiet);
    }
    qovh_grid_mpi_teardown(&gTable);
    MPI_Finalize();
    qovh_kernel_destroy(h);
    return 0;
}
