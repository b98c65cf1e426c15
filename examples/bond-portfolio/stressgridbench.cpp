/*
** Benchmark of stress pricing's batches through the whole STRESS road: the
** bond example with generated bonds is priced into a cube with its
** positions kept, then a STRESS step on that cube shifts every curve point
** in a few scenarios and answers one query, with a fixed batch size and
** the grid's timing lines. The same two steps run in one process (one
** Captain) and on four ranks, each on a test host of its own (three
** Captains, each pricing its third of the bonds), in the same run. For
** both it prints the seconds of the stress pricing passes (the base case,
** then the scenarios) from the lead Captain's timing lines, the batches of
** those passes (BATCH positions per pricing thread; every batch ends with
** the feedback round: two all-reduces over the Captains and the count to
** the General), the time per batch, and positions x scenarios per second.
**
**   stress_grid_bench [BONDS [BATCH [SHIFTS [THREADS]]]]   (1200 5 3 2)
*/
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bond-portfolio/bondvalue_test.h"
#include "testgrid/netns.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

/* The seconds of every log line "...<what> took S seconds.", in order. */
std::vector<double> loggedSeconds(const std::string& log, const std::string& what) {
    std::vector<double> out;
    for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + what.size())) {
        const size_t took = log.find(" took ", at);
        if (took == std::string::npos) break;
        out.push_back(std::atof(log.c_str() + took + 6));
    }
    return out;
}

struct Settings {
    int32_t bonds = 1200, batch = 5, shifts = 3, threads = 2;
};

/* The example at work with the generated bonds, priced into a cube, then the STRESS step; the program's text. */
bool writeProgram(const fs::path& work, const Settings& s) {
    const fs::path example = fs::path(TAVREL_SOURCE_DIR) / "examples" / "bond-portfolio";
    fs::remove_all(work);
    fs::copy(example, work, fs::copy_options::recursive);
    bondex::writePositions((work / "data" / "positions.csv").string(), s.bonds);
    bondex::writeStates(example.string(), (work / "data" / "states.csv").string(), 16);
    std::string program = slurp(work / "bond-portfolio.qv");
    const std::string prefix = "FILESPREFIX='cube/files';", threadsWas = "NTHREADS=4;";
    const size_t queries = program.find("/* the queries of the cube");
    if (queries == std::string::npos) return false;
    program.erase(queries);
    const size_t at = program.find(prefix);
    const size_t t = program.find(threadsWas);
    if (at == std::string::npos || t == std::string::npos || t < at) return false;
    /* the later text first, so that the earlier one's place still holds */
    program.replace(t, threadsWas.size(), "NTHREADS=" + std::to_string(s.threads) + ";");
    program.replace(at, prefix.size(), "FILESPREFIX='cube/files' DISTRIBUTE_POSITIONS=YES;");
    /* every curve point of the states' header shifted by each scenario */
    const std::vector<std::vector<std::string>> states = bondex::rows((work / "data" / "states.csv").string());
    const size_t first = static_cast<size_t>(std::find(states[0].begin(), states[0].end(), "EUR_Z3M") - states[0].begin());
    if (first + 30 > states[0].size()) return false;
    std::string shifts = "scenario_name,_name_,_value_\n";
    for (int32_t k = 0; k < s.shifts; ++k)
        for (size_t c = first; c < first + 30; ++c)
            shifts += "SHIFT" + std::to_string(k + 1) + "," + states[0][c] + "," + std::to_string(0.0025 * (k + 1)) + "\n";
    std::ofstream(work / "data" / "shifts.csv", std::ios::binary | std::ios::trunc) << shifts;
    program += "IMPORT TABLE mkt.shifts FROM 'data/shifts.csv' COLUMNS=(scenario_name $ 12, _name_ $ 32);\n"
               "TAVREL TASK=STRESS CUBE='cube/bonds' PROGRESS_STEP=" +
               std::to_string(s.batch) +
               " DEBUG_TIMING;\n"
               "  OUTPUT SUMMARY=mkt.stresssum SCENARIOANALYSISDATA=mkt.shifts;\n"
               "  CROSSCLASSVARS InstType InstID;\n  QUERY 'Portfolio';\n"
               "RUN;\nQUIT;\n";
    std::ofstream(work / "bond-portfolio.qv", std::ios::binary | std::ios::trunc) << program;
    return true;
}

struct Figures {
    bool ok = false;
    double whole = 0;              /* seconds of the two steps */
    std::vector<double> passes;    /* the lead Captain's stress pricing passes */
};

Figures runIn(const fs::path& work, const Settings& s, const std::string& env) {
    Figures f;
    if (!writeProgram(work, s)) {
        std::fprintf(stderr, "stress_grid_bench: the example's program no longer reads as expected\n");
        return f;
    }
    const std::string command = "cd '" + work.string() + "' && " + env + " timeout 900 '" + QUVIREL_PROGRAM +
                                "' --log run.log bond-portfolio.qv > run.out 2>&1";
    const Clock::time_point t0 = Clock::now();
    const int rc = std::system(command.c_str());
    f.whole = std::chrono::duration<double>(Clock::now() - t0).count();
    const std::string log = slurp(work / "run.log");
    f.passes = loggedSeconds(log, "RSKTIMER-Captain: Time to run pricing for scenarios");
    f.ok = rc == 0 && f.passes.size() == 2;
    if (!f.ok)
        std::fprintf(stderr, "stress_grid_bench: the run in %s failed (status %d, %zu pricing passes); its log:\n%s\n%s",
                     work.c_str(), rc, f.passes.size(), log.c_str(), slurp(work / "run.out").c_str());
    return f;
}

/*
** The batches of a pass on captains Captains: each Captain's threads price
** their shares of its bonds, BATCH positions per thread and batch; the
** rounds are those of the largest share.
*/
int32_t batchesOf(const Settings& s, int32_t captains) {
    const int32_t share = (s.bonds + captains - 1) / captains;
    const int32_t perThread = (share + s.threads - 1) / s.threads;
    return (perThread + s.batch - 1) / s.batch;
}

void report(const char* mode, const Figures& f, const Settings& s, int32_t captains) {
    const int32_t batches = batchesOf(s, captains);
    const double base = f.passes[0], scen = f.passes[1];
    std::printf("  %-22s base-case pass %.3f s, scenario pass %.3f s, %d batches of %d positions per thread\n", mode, base, scen,
                batches, s.batch);
    std::printf("  %-22s per batch: %.3f ms (base case), %.3f ms (%d scenarios); %.3e positions x scenarios/s; whole run %.1f s\n",
                "", 1e3 * base / batches, 1e3 * scen / batches, s.shifts, scen > 0 ? static_cast<double>(s.bonds) * s.shifts / scen : 0.0,
                f.whole);
}

}  // namespace

int main(int argc, char** argv) {
    Settings s;
    if (argc > 1) s.bonds = std::atoi(argv[1]);
    if (argc > 2) s.batch = std::atoi(argv[2]);
    if (argc > 3) s.shifts = std::atoi(argv[3]);
    if (argc > 4) s.threads = std::atoi(argv[4]);
    if (s.bonds <= 0 || s.batch <= 0 || s.shifts <= 0 || s.threads <= 0) {
        std::fprintf(stderr, "stress_grid_bench: BONDS, BATCH, SHIFTS and THREADS must be positive\n");
        return 2;
    }
    const std::string mpiexec = TAVREL_BENCH_MPIEXEC;
    if (mpiexec.empty() || access(mpiexec.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "stress_grid_bench: no mpiexec\n");
        return 1;
    }
    const fs::path tmp = fs::temp_directory_path();
    const std::string pid = std::to_string(getpid());
    const Figures one = runIn(tmp / ("stressbench-one-" + pid), s, "");
    if (!one.ok) return 1;

    /* four ranks on four test hosts: mpiexec's daemons started in the hosts' namespaces */
    qovgt::TestHosts net;
    std::string why;
    if (!net.up(4, &why)) {
        std::fprintf(stderr, "stress_grid_bench: no test hosts: %s\n", why.c_str());
        return 1;
    }
    std::string list;
    for (size_t i = 0; i < 4; ++i) list += (i > 0 ? " " : "") + net.address(i);
    std::string env = "GRIDINSTALLLOC=/opt/grid GRIDHOST='" + list + "' PATH='" + fs::path(mpiexec).parent_path().string() +
                      ":'\"$PATH\"";
    for (const std::string& e : net.env(TAVREL_BENCH_NETNS_AGENT)) {
        const size_t eq = e.find('=');
        env += " " + e.substr(0, eq + 1) + "'" + e.substr(eq + 1) + "'";
    }
    if (geteuid() == 0) env += " OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1";
    const Figures four = runIn(tmp / ("stressbench-four-" + pid), s, env);
    if (!four.ok) return 1;

    std::printf("stress batch benchmark (%s build): %d bonds, %d curve shifts, batch size %d, %d pricing threads per node\n",
                TAVREL_BUILD_TYPE, s.bonds, s.shifts, s.batch, s.threads);
    report("one process (1 Cpt):", one, s, 1);
    report("4 ranks (3 Cpts):", four, s, 3);
    const double b1 = batchesOf(s, 1), b3 = batchesOf(s, 3);
    std::printf("  ratio per batch, 4 ranks / one process: %.2f (base case), %.2f (scenarios)\n",
                (four.passes[0] / b3) / (one.passes[0] / b1), (four.passes[1] / b3) / (one.passes[1] / b1));
    fs::remove_all(tmp / ("stressbench-one-" + pid));
    fs::remove_all(tmp / ("stressbench-four-" + pid));
    return 0;
}
