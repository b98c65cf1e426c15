/*
** Benchmark of the procedure grammar: a procedure program of a procedure
** statement with its options and a RUN group of typical statements, parsed
** over the tables tavrelg hands the host parser, clean and with errors to
** repair. Reports statements and bytes per second.
*/
#include <benchmark/benchmark.h>

#include <string>

#include "qov/parser.h"
#include "qovg_tavrel.h"

namespace {

const char kStatement[] =
    " TASK=PRICE DATA=mylib.states PROJECT=CREDITPROJ EXPPROJLIB=envlib CUBENAME='/cubes/credit1'"
    " FILESPREFIX='/gridfiles/credit1' SEED=12345 OUTALLPRICE=work.prices HORIZON_INDEXES=(BASECASE 1 2)"
    " TRACELOG=NO PORTFOLIO=(p1 p2 p3) CACHE=ALL MAXHORIZON=120;\n";
const char kGroup[] =
    "  OUTVARS ADD=(PL RETURN) CUMULATIVE=(CUMPL=PL);\n"
    "  CROSSCLASSVARS InstID CptyId Region-Desk;\n"
    "  PERFORMANCE NODES=4 NTHREADS=8;\n"
    "  QUERY (OBS=MAX ORDERSETBY=(HORIZON=1 STATISTIC='VAR' DESCENDING)) 'VaR by counterparty' CptyId;\n"
    "  OUTPUT SUMMARY=work.sum SIMSTAT=work.ss ALPHA=0.99 TRANSPOSE=(HORIZON_INDEXES=(1 2) STATISTICS=(VAR ES));\n"
    "  TRACE LEVEL=OPS METHODS=(m1 m2) START_HOR=0 STOP_HOR=10;\n";

/* Parse text (the step's statements behind the procedure keyword); returns the statement count. */
int64_t parse(const std::string& text) {
    alignas(16) uint8_t task[QOVP_TASK_BLOCK_SIZE]{};
    QovpSource src{};
    QovParseControl pcb{};
    QovParseParams params{};
    qovg_tavrelg_fill(&pcb);
    pcb.tokenCallback = xttk;
    pcb.semanticCallback = xsem;
    QovpParseTask* t = qovp_task(task);
    t->source = &src;
    src.text = text.data();
    src.length = static_cast<int64_t>(text.size());
    src.offset = 6;
    src.line = 1;
    src.column = 7;
    xsproc(&pcb, task, 0, &params, 0, 0);
    int64_t n = 0;
    for (const QovpStmtNode* s = t->head; s != nullptr; s = s->next) ++n;
    qovp_task_release(t);
    return n;
}

std::string program(int groups, bool withErrors) {
    std::string text = std::string("TAVREL") + kStatement;
    for (int g = 0; g < groups; ++g) {
        text += kGroup;
        if (withErrors) text += "  OUTPUT SUMMARY=work.s2 NOSUCH=3 ALPHA=;\n  QUERY (OBS=) x y=;\n";
    }
    return text;
}

void BM_ParseProgram(benchmark::State& state) {
    const std::string text = program(static_cast<int>(state.range(0)), state.range(1) != 0);
    int64_t statements = 0;
    for (auto _ : state) statements += parse(text);
    state.SetItemsProcessed(statements);
    state.SetBytesProcessed(static_cast<int64_t>(text.size()) * state.iterations());
}
BENCHMARK(BM_ParseProgram)->Args({1, 0})->Args({50, 0})->Args({50, 1});

}  // namespace

BENCHMARK_MAIN();
