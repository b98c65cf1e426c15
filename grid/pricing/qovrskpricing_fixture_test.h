/*
** Test fixture of position pricing: a compute object of T threads over S
** states and G horizons with a compiled program attached, the loader's
** method look-up, the runtime's method run on a slot, the market states'
** values and a cash-flow project.
*/
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <iterator>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "grid/cube/cbfread_test.h"
#include "grid/cube/qovrcontainer.h"
#include "grid/datasets/datasets.h"
#include "grid/datasets/ostrelcds_internal.h"
#include "grid/distribution/qovrlevkey.h"
#include "grid/pricing-setup/ostrel_setup.h"
#include "grid/pricing/qovrsaoutv.h"
#include "methods/qovrskinst.h"
#include "methods/qovrskrec.h"
#include "methods/qovrskutil.h"
#include "qov/hostapi.h"
#include "grid/pricing/qovrsk_fixture_test.h"
#include "grid/pricing/qovrsknodefile.h"
#include "grid/pricing/qovrskprogram_test.h"
#include "qovrskhash.h"

namespace pricingtest {

using progtest::Position;
using progtest::Program;

inline const double kMiss = qovrskMissing();
inline bool isMiss(double x) { return x != x; }

/* Instrument kinds the method look-up knows. */
enum Kind { PRICED = 0, NO_METHOD = 1, QUAD = 2, MONTE_CARLO = 3 };

inline Program* gProg = nullptr;
inline int32_t gReplications = 0;
inline std::atomic<int32_t> gRuns{0}; /* MAIN runs of runOnSlot (the pricing threads count at once) */

/* The loader's look-up: the "price" method by the position's kind. */
inline MethodSpec* findPrice(void**, CmpExecutor* x, int32_t slot, char* name, int32_t* mc, int32_t* reps) {
    const DvxApi* api = gProg->api;
    const double* kind =
        api->numAddress(api->findSymbol(x->compiler, "Kind", 4, nullptr), api->slotHandle(x->compiler, slot));
    const int32_t k = kind != nullptr ? static_cast<int32_t>(*kind) : 0;
    std::snprintf(name, 33, "%s", k == NO_METHOD ? "SWAPTION" : (k == QUAD ? "_QUAD_VALUE_" : "price"));
    *mc = k == MONTE_CARLO ? 1 : 0;
    *reps = k == MONTE_CARLO ? gReplications : 0;
    return k == NO_METHOD ? nullptr : gProg->price;
}

/* The runtime's method run as the pricing set-up installs it: the compiled block on the thread's slot. */
inline QovStatus runOnSlot(ThreadCtx* t, MethodSpec* m, int32_t block) {
    auto* dm = static_cast<DvxMethod*>(progtest::compiledOf(m));
    if (gProg->api->nativeCode(dm, block) < 0) return QOV_OK;
    if (block == DVX_BLOCK_MAIN) ++gRuns;
    return gProg->api->run(t->exec, dm, block);
}

/* Market-state values: risk factor 1 and 2 of global state g at horizon j, and of the base case. */
inline double rf1(int32_t j, int32_t g) { return 10.0 * (j + 1) + g; }
inline double rf2(int32_t j, int32_t g) { return 0.5 * g - j; }
inline double baseState[2] = {0.5, 0.25};

/* A cash-flow project whose analysis asks for Macaulay durations, valued on day 20000. */
inline CfSpec gCfMethod{};
inline Analysis gCfAnalysis{};
inline Project gCfProject{};
inline int32_t cashFlowProject(void**, Project** out) {
    gCfMethod = CfSpec{};
    gCfMethod.duration = 1;
    gCfAnalysis = Analysis{};
    gCfAnalysis.kind = 13;
    gCfAnalysis.spec = &gCfMethod;
    gCfProject = Project{};
    gCfProject.analysisType = 2;
    gCfProject.analysis = &gCfAnalysis;
    gCfProject.cfMax = 10;
    *out = &gCfProject;
    return 0;
}
inline double cashFlowRunDate(void**, int32_t) { return 20000; }

/* The loader's leg entries the CASHFLOW lines are made of: the maturity leg alone. */
inline CfLegEntry gMaturityLeg{};
inline int32_t maturityLeg(void**, CfLegEntry** out) {
    *out = &gMaturityLeg;
    return 0;
}

/* The program's settings beyond its text: the second price value, declared matrices, cash flows. */
struct ProgramShape {
    const char* second = "Delta";
    std::vector<std::string> matrices;
    int32_t cashFlows = 0;
    int32_t lineLegs = 0;  /* > 0 with cashFlows: the loader names the maturity leg for CASHFLOW lines */
    int32_t mtmValues = 0; /* > 0: the program has that many mark-to-market values and each thread keeps their rows */
    const char* nativeCode = nullptr; /* "0" or "1": the compiler's native-code setting (null: its default) */
};

/* Kernel h with the compiler's native-code setting of shape, for the program made on it next. */
inline QOVHandle* withNativeCode(QOVHandle* h, const ProgramShape& shape) {
    if (shape.nativeCode != nullptr) qovh_set_text(h, "OSENV.DORVEX_JIT", shape.nativeCode);
    return h;
}

/* A kind-3 task of one position: its row of the given bytes, its place among the node's positions, its program. */
inline ThreadTask positionTask(void* row, int32_t bytes, int32_t index, CmpExecutor* x) {
    ThreadTask task{};
    task.kind = TASK_PRICE_POSITION;
    task.data = row;
    task.length = bytes;
    task.index = index;
    task.executor = x;
    return task;
}

/* A compute object of T threads over S states and G horizons, V = 2, with the program attached. */
struct Pricing : qovrsktest::Core {
    Program prog;
    QovRsaOutV* outv = nullptr;
    QovrskMethodRun run;
    std::vector<Position> rows;
    std::vector<std::string> codes; /* the positions' currencies in turn (none: every one "USD") */
    std::vector<int32_t> numbers;   /* the positions' instrument numbers in turn (none: 0, a row without one) */
    Pricing(int32_t T, int32_t S, int32_t G, const char* text = "Value = rf1; Delta = rf2;",
            QovrskMethodRun r = runOnSlot, const ProgramShape& shape = {})
        : Core(T, 0, 2), prog(withNativeCode(k.h, shape), T, text, shape.second, shape.matrices), run(r) {
        gProg = &prog;
        ns.compiler = prog.dvx;
        q.shape.horizons = G;
        q.shape.valuesPerHorizon = 2;
        q.baseCaptain = 1;
        if (shape.mtmValues > 0) {
            q.shape.mtmValues = shape.mtmValues;
            q.mitigationCount = 1;
            q.keepMtmRows = 1;
        }
        EXPECT_TRUE(prog.ok);
        EXPECT_EQ(start(), QOV_OK);
        ValueSet(&q, CV_STATE_COUNT, &S);
        ThreadTask alloc{};
        alloc.kind = TASK_ALLOCATE_RFAC;
        EXPECT_EQ(PerformTask(&q, &alloc), QOV_OK);
        for (int32_t i = 0; i < T; ++i) {
            ThreadCtx* t = q.threads[i];
            t->baseState = baseState;
            for (int32_t j = 0; j < G; ++j)
                for (int32_t s = 0; s < t->stateCount; ++s) {
                    double* v = t->stateBlock + (static_cast<int64_t>(j) * t->stateCount + s) * 2;
                    v[0] = rf1(j, t->firstState + s);
                    v[1] = rf2(j, t->firstState + s);
                }
        }
        if (shape.cashFlows != 0) {
            prog.loader[RSKU_GETPROJECT] = reinterpret_cast<void*>(&cashFlowProject);
            prog.loader[RSKU_GETRUNDATE] = reinterpret_cast<void*>(&cashFlowRunDate);
            prog.describe({{shape.second, 0, 0, 0, 0, 0}});
            if (shape.lineLegs > 0) {
                auto symbol = [&](const char* name) {
                    return prog.api->findSymbol(prog.c, name, static_cast<int64_t>(std::strlen(name)), nullptr);
                };
                gMaturityLeg = CfLegEntry{};
                std::memcpy(gMaturityLeg.legName, "maturity", 8);
                gMaturityLeg.nameLen = 8;
                gMaturityLeg.dateSymbol = symbol("_cashflow_.MATDATE");
                gMaturityLeg.amountSymbol = symbol("_cashflow_.MATAMT");
                gMaturityLeg.countSymbol = symbol("_cashflow_.NUM");
                prog.loader[RSKU_GETCFLEGENTRY] = reinterpret_cast<void*>(&maturityLeg);
            }
        }
        outv = qovrsaOutvInit(prog.loader, &prog.x, &q, shape.cashFlows, 1, nullptr);
        EXPECT_NE(outv, nullptr);
        qovrsaOutvRegisterVar(outv, "Value", 5, 0, 0, 0);
        qovrsaOutvRegisterVar(outv, shape.second, static_cast<int32_t>(std::strlen(shape.second)), 8, 0, 0);
        EXPECT_EQ(qovrskPricingProgram(&q, prog.loader, &prog.x, outv, run), QOV_OK);
        prog.findMethod(findPrice);
    }
    ~Pricing() {
        Exported_QOVHandle = k.h;
        CleanQovrsk(&q);
        qovrsaOutvTerm(outv);
    }
    /* Positions 0 .. n-1 of the given kind with holding 1 + i mod 7; the first failing status. */
    QovStatus price(int32_t n, int32_t kind = PRICED, double holding = -1) {
        rows.assign(static_cast<size_t>(n), Position{});
        for (int32_t i = 0; i < n; ++i) {
            rows[static_cast<size_t>(i)].holding = holding >= 0 ? holding : 1 + i % 7;
            rows[static_cast<size_t>(i)].kind = kind;
            std::memcpy(rows[static_cast<size_t>(i)].code,
                        codes.empty() ? "USD" : codes[static_cast<size_t>(i) % codes.size()].c_str(), 3);
        }
        for (int32_t i = 0; i < n; ++i) {
            ThreadTask task = positionTask(&rows[static_cast<size_t>(i)], sizeof(Position), i, &prog.x);
            task.number = numbers.empty() ? 0 : numbers[static_cast<size_t>(i) % numbers.size()];
            rows[static_cast<size_t>(i)].currency.capacity = rows[static_cast<size_t>(i)].currency.length = 3;
            rows[static_cast<size_t>(i)].currency.text = rows[static_cast<size_t>(i)].code;
            const QovStatus st = PerformTask(&q, &task);
            if (st != QOV_OK) return st;
        }
        return QOV_OK;
    }
    /* Thread i's stored row of position p. */
    const double* row(int32_t i, int32_t p) const {
        const double* r = qovrskStoredRow(q.threads[i], p);
        EXPECT_NE(r, nullptr) << i << " " << p;
        static const double none[64] = {};
        return r != nullptr ? r : none;
    }
};

}  // namespace pricingtest
