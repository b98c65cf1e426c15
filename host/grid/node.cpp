/*
** quvirel-node: the node launcher that mpiexec runs on every rank of a grid
** job. It loads the grid extension by name, hands it the MPI grid table and
** runs the General (last rank, connected back to the client) or a Captain.
** Usage: quvirel-node SOURCE_HOST SOURCE_PORT EXTENSION JOB_ID
*/
#define OMPI_SKIP_MPICXX 1   /* the C interface only */
#include <mpi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <string>

#include "mpiconnect.h"
#include "mpigrid.h"
#include "qov/blasthread.h"
#include "qov/hostapi.h"

namespace {

constexpr int64_t kConnectMs = 60000;       /* the General's bound on reaching the client */
constexpr int32_t kDefaultEndWaitMs = 30000; /* bound on the other ranks reaching the end */
constexpr int32_t kDefaultPeerTimeoutSec = 180; /* a peer silent this long is taken for a stopped machine */

typedef ExtensionRec* (*FactoryFn)(QOVHandle* h, QOVJournal* j, void* callerData);

/* The entries of the loaded grid extension. */
struct GridExtension {
    void*         lib;        /* dlopen handle */
    ExtensionRec* rec;        /* what the factory returned */
    QovgGridEntries entries;  /* gridsetup, gridinit, gridmain */
};

void fail(const char* text) { std::fprintf(stderr, "quvirel-node: %s\n", text); }

/*
** Load the extension: lib<name>.so from the search path, qovextver (or
** qovextent), the factory named like the file, and the three grid entries.
*/
bool loadExtension(QOVHandle* h, const char* name, GridExtension* x) {
    x->lib = qovh_library_open(h, name);
    if (x->lib == nullptr) {
        fail("the grid extension cannot be loaded");
        return false;
    }
    auto ver = reinterpret_cast<QovExtVerFn>(qovh_library_symbol(x->lib, "qovextver"));
    auto ent = reinterpret_cast<QovExtEntFn>(qovh_library_symbol(x->lib, "qovextent"));
    auto factory = reinterpret_cast<FactoryFn>(qovh_library_symbol(x->lib, name));
    x->entries.gridsetup =
        reinterpret_cast<void** (*)(void*)>(qovh_library_symbol(x->lib, "gridsetup"));
    x->entries.gridinit =
        reinterpret_cast<int32_t (*)(void*, int32_t)>(qovh_library_symbol(x->lib, "gridinit"));
    x->entries.gridmain =
        reinterpret_cast<int32_t (*)(void*, int32_t)>(qovh_library_symbol(x->lib, "gridmain"));
    if ((ver == nullptr && ent == nullptr) || factory == nullptr ||
        x->entries.gridsetup == nullptr || x->entries.gridinit == nullptr ||
        x->entries.gridmain == nullptr) {
        fail("the grid extension lacks qovextver, its factory or a grid entry");
        return false;
    }
    int64_t major = 0, minor = 0;
    QovStatus st = ver != nullptr ? ver(h, &major, &minor) : ent(h);
    if (st != QOV_OK) {
        fail("the grid extension refused the kernel");
        return false;
    }
    x->rec = factory(h, h->defaultJournal, nullptr);
    if (x->rec == nullptr) {
        fail("the grid extension's factory failed");
        return false;
    }
    return true;
}

/*
** Run the General: connect back to the client, prove the run's secret,
** and run gridinit on the channel. A General that cannot reach the client
** ends the whole job, since the Captains wait for it.
*/
int32_t runGeneral(QOVHandle* h, GridFunctionSlots* table, const GridExtension& x,
                   const char* host, int32_t port) {
    const char* secretPath = std::getenv(QOVH_GRID_SECRET_ENV);
    QovGridDataRep local{}, client{};
    qovg_local_rep(h, &local);
    int fd = -1;
    if (secretPath == nullptr ||
        qovh_grid_connect_back(host, port, secretPath, &local, kConnectMs, h->defaultJournal, &fd,
                               &client) != QOV_OK) {
        fail("the General cannot connect back to the client; ending the job");
        MPI_Abort(MPI_COMM_WORLD, 1);
        return 1;
    }
    QovgTransport t{};
    QovGridChannel* ch = nullptr;
    if (qovh_grid_fd_transport(fd, &t) == QOV_OK) ch = qovg_channel_over(h, &t, &client);
    if (ch == nullptr) {
        fail("no memory for the client channel; ending the job");
        MPI_Abort(MPI_COMM_WORLD, 1);
        return 1;
    }
    /* the General waits for the client no longer than the job may run */
    const char* limit = std::getenv("QOVMPI_MAXRUNTIME");
    if (limit != nullptr) ch->setOption(ch, QOVG_OPT_TIME_LIMIT, std::atoll(limit));
    qovh_grid_mpi_attach_channel(table, ch);
    int32_t result = x.entries.gridinit(ch, table->generalRank);
    qovh_grid_mpi_attach_channel(table, nullptr);
    qovg_channel_close(ch);
    ch->destroy(ch);
    return result;
}

/*
** Wait at most waitMs for every rank to reach the end. False when some rank
** does not come (it gave up without aborting, or hangs): the caller then
** ends the job, so no rank is left waiting for it.
*/
bool allReachedEnd(int32_t waitMs) {
    MPI_Request req;
    if (MPI_Ibarrier(MPI_COMM_WORLD, &req) != MPI_SUCCESS) return false;
    double deadline = MPI_Wtime() + waitMs / 1000.0;
    for (;;) {
        int done = 0;
        if (MPI_Test(&req, &done, MPI_STATUS_IGNORE) != MPI_SUCCESS) return false;
        if (done) return true;
        if (MPI_Wtime() >= deadline) return false;
        struct timespec ts {0, 1000000};
        nanosleep(&ts, nullptr);
    }
}

/*
** Watch the peers: a node silent for "OSENV.QOVMPI_PEER_TIMEOUT" seconds
** (180 when not set; 0 watches none) ends the job, and its line goes into
** the run's private directory beside the secret, where the client finds it.
*/
bool watchPeers(QOVHandle* h, GridFunctionSlots* table) {
    char own[256] = {};
    if (table->hostName(own, sizeof own) != QOV_OK) own[0] = '\0';
    std::string report;
    const char* secretPath = std::getenv(QOVH_GRID_SECRET_ENV);
    const char* slash = secretPath != nullptr ? std::strrchr(secretPath, '/') : nullptr;
    if (slash != nullptr)
        report = std::string(secretPath, static_cast<size_t>(slash - secretPath)) + "/" + QOVH_GRID_SILENT_FILE;
    const int32_t seconds = qovh_grid_mpi_int_setting(h, L"OSENV.QOVMPI_PEER_TIMEOUT", kDefaultPeerTimeoutSec);
    return qovh_grid_mpi_watch_start(own, seconds, report.empty() ? nullptr : report.c_str()) == QOV_OK;
}

/*
** Tests of allocation failures: QUVIREL_TEST_POOL_FAIL="rank,pool,n" makes
** the n-th allocation of the pool of that name fail on that rank.
*/
void armPoolFailure(QOVHandle* h, int rank) {
    const char* spec = std::getenv("QUVIREL_TEST_POOL_FAIL");
    if (spec == nullptr) return;
    int r = -1;
    long n = 0;
    char name[64] = {};
    if (std::sscanf(spec, "%d,%63[^,],%ld", &r, name, &n) != 3 || r != rank || n <= 0) return;
    wchar_t wide[64] = {};
    for (int i = 0; i < 63 && name[i] != 0; ++i) wide[i] = static_cast<unsigned char>(name[i]);
    qovh_pool_fail_named(h, wide, n);
}

}  // namespace

int main(int argc, char** argv) {
    qov::oneBlasThread();
    if (argc != 5 && argc != 6) {
        std::fprintf(stderr, "usage: quvirel-node SOURCE_HOST SOURCE_PORT EXTENSION JOB_ID [NODE_HOST]\n");
        return 2;
    }
    if (argc == 6 && !qovh_grid_plain_host(argv[5])) {
        fail("NODE_HOST must be a plain host name");
        return 2;
    }
    char* end = nullptr;
    long port = std::strtol(argv[2], &end, 10);
    if (end == argv[2] || *end != '\0' || port <= 0 || port > 65535) {
        fail("SOURCE_PORT must be a port number");
        return 2;
    }
    int provided = 0;
    if (MPI_Init_thread(&argc, &argv, MPI_THREAD_MULTIPLE, &provided) != MPI_SUCCESS) {
        fail("MPI cannot be initialised");
        return 1;
    }
    int rank = 0, size = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    if (provided < MPI_THREAD_FUNNELED || size < 2) {
        fail(size < 2 ? "a grid job needs at least one Captain and the General"
                      : "MPI offers no thread support");
        MPI_Abort(MPI_COMM_WORLD, 1);
        return 1;
    }

    QovhKernelConfig cfg{};
    cfg.extensionPath = std::getenv("QUVIREL_EXTPATH");
    QOVHandle* h = qovh_kernel_create(&cfg);
    GridExtension x{};
    GridFunctionSlots table;
    if (h == nullptr || !loadExtension(h, argv[3], &x) ||
        qovh_grid_mpi_setup(h, &table) != QOV_OK) {
        if (h == nullptr) fail("the kernel cannot be created");
        MPI_Abort(MPI_COMM_WORLD, 1);
        return 1;
    }
    if (argc == 6) qovh_grid_mpi_node_host(argv[5]);
    if (!watchPeers(h, &table)) {
        fail("the watch of the other nodes cannot be started");
        MPI_Abort(MPI_COMM_WORLD, 1);
        return 1;
    }
    x.entries.gridsetup(&table);
    armPoolFailure(h, rank);

    int32_t result = rank == size - 1
                         ? runGeneral(h, &table, x, argv[1], static_cast<int32_t>(port))
                         : x.entries.gridmain(nullptr, rank);
    result = result == 0 ? 0 : 1;

    int32_t waitMs = qovh_grid_mpi_int_setting(h, L"OSENV.QOVMPI_END_WAIT_MS", kDefaultEndWaitMs);
    if (!allReachedEnd(waitMs)) {
        fail("other nodes did not reach the end in time; ending the job");
        MPI_Abort(MPI_COMM_WORLD, 1);
        return 1;
    }
    qovh_grid_mpi_watch_stop();
    qovh_grid_mpi_teardown(&table);
    MPI_Finalize();
    if (x.rec != nullptr && x.rec->destroy != nullptr) x.rec->destroy(x.rec);
    qovh_library_close(x.lib);
    qovh_kernel_destroy(h);
    return result;
}
