/*
** Import speed of the loader: a RiskMetadata image of 50,000 variables,
** 5,000 arrays of 20 elements and 2,000 pricing methods imported into a
** fresh instance, and variable look-ups by name through slot 61.
*/
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "qovrskutil.h"
#include "riskstore.h"
#include "testkit.h"

namespace {

// The instance is a table of untyped slots; these two types give the import and find slots their
// signatures for the casts below.
typedef int32_t (*ImportImageFn)(void**, const void*, int32_t, const char*, int32_t);
typedef void* (*FindFn)(void**, const char*, int32_t);

/* The benchmark store: the required members plus the three big ones. */
qovt::StoreNode bigStore() {
    qovt::StoreNode root;
    root.item(L"VERSION_INFO", qovt::writeVersionInfo(qovt::VersionDesc{}));
    root.item(L"REFTYPES", qovt::writeRefTypes({{"RiskFactor", 1, 301}}));
    root.item(L"TIMEGRID", qovt::writeTimeGrids({{"G", {3, 6}, 45}}));
    std::vector<qovt::VarDesc> vars(50000);
    for (size_t i = 0; i < vars.size(); ++i) {
        vars[i].name = "RF_VARIABLE_" + std::to_string(i);
        // Even variables get type 2 and odd ones type 1. The arrays and method arguments below use
        // even numbers only, so they all refer to type 2 variables.
        vars[i].type = i % 2 == 0 ? 2 : 1;
        vars[i].label = "label of variable " + std::to_string(i);
    }
    root.item(L"RFVARS", qovt::writeVars(vars));
    std::vector<qovt::ArrayDesc> arrays(5000);
    for (size_t i = 0; i < arrays.size(); ++i) {
        // The 5,000 arrays go to every second variable, from RF_VARIABLE_0 to RF_VARIABLE_9998.
        arrays[i].name = "RF_VARIABLE_" + std::to_string(i * 2);
        for (int e = 0; e < 20; ++e) {
            arrays[i].elementNames.push_back(std::to_string(e + 1) + "Y");
            arrays[i].values.push_back(0.01 * e);
        }
    }
    root.item(L"ARRAY", qovt::writeArrays(arrays));
    root.item(L"INSTRUMENTS", qovt::writeInstruments({}, 131));
    root.item(L"MITIGANTS", qovt::writeMitigants({}));
    root.item(L"REFMAPS", qovt::writeRefMaps({}));
    qovt::AnalysisDesc mc;
    mc.name = "MC";
    root.item(L"ANALYSES", qovt::writeAnalyses({mc}, 131));
    qovt::ProjectDesc p;
    p.name = "P";
    p.analyses = {"MC"};
    qovt::addProject(root, 0, p, 131);
    std::vector<qovt::MethodDesc> methods(2000);
    for (size_t i = 0; i < methods.size(); ++i) {
        methods[i].name = "PRICE_" + std::to_string(i);
        methods[i].refs = {{"DISCOUNT.CURRENCY", -1, ""}};
        // The second argument names an existing variable: method 1999 uses RF_VARIABLE_3998, which
        // also has an array.
        methods[i].args = {{"NOTIONAL", 1, 0}, {"RF_VARIABLE_" + std::to_string(i * 2), 1, 0}, {"PV", 0, 1}};
        methods[i].text = "method " + methods[i].name + " kind=pricing; pv = notional; endmethod;";
    }
    root.item(L"PRICING_METHODS", qovt::writeMethods(qovt::MethodMember::PRICING, methods, 131));
    // Methods and their arguments are separate members written from the same vector, which keeps
    // them in step.
    root.item(L"PRICING_MARGS", qovt::writeMethodArgs(methods));
    for (auto k : {qovt::MethodMember::PV, qovt::MethodMember::COMP}) {
        root.item(qovt::methodsMemberName(k), qovt::writeMethods(k, {}, 131));
        root.item(qovt::argsMemberName(k), qovt::writeMethodArgs({}));
    }
    return root;
}

/* One kernel, the loaded extension and the image, shared by the benchmarks. */
struct Bench {
    // Declared first and therefore destroyed last: the destructor still needs a live kernel when
    // it releases the extension.
    qovt::Kernel k;
    ExtensionRec* rec = nullptr;
    std::vector<uint8_t> image;
    Bench() {
        rec = k.h->qovExtensionLoad(k.h, L"sefrane", 7, nullptr, nullptr);
        image = qovt::storeImage(k.h, bigStore());
    }
    ~Bench() {
        if (rec != nullptr) rec->release(rec);
    }
    // Words 1 and 2 of the extension are called as the functions that create and destroy an
    // instance.
    void** create() { return reinterpret_cast<void** (*)(ExtensionRec*, void*)>(qovExtWords(rec)[1])(rec, nullptr); }
    void destroy(void** inst) { reinterpret_cast<QovStatus (*)(ExtensionRec*, void*)>(qovExtWords(rec)[2])(rec, inst); }
    int32_t import(void** inst) {
        return reinterpret_cast<ImportImageFn>(inst[RSKU_IMPORTMETADATAFROMMEMORY])(
            inst, image.data(), static_cast<int32_t>(image.size()), nullptr, 0);
    }
};

Bench& bench() {
    // Built on the first call and then reused. Both benchmarks call this before their timed loop,
    // so making the image is not part of the measured time.
    static Bench b;
    return b;
}

void BM_ImportImage(benchmark::State& state) {
    Bench& b = bench();
    for (auto _ : state) {
        void** inst = b.create();
        if (inst == nullptr || b.import(inst) != 0) {
            state.SkipWithError("import failed");
            break;
        }
        // Destroying the instance is kept out of the timing; creating it is measured along with
        // the import.
        state.PauseTiming();
        b.destroy(inst);
        state.ResumeTiming();
    }
    state.counters["image_MB"] = static_cast<double>(b.image.size()) / 1e6;
}
BENCHMARK(BM_ImportImage)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_FindVariableSlot61(benchmark::State& state) {
    Bench& b = bench();
    void** inst = b.create();
    if (inst == nullptr || b.import(inst) != 0) {
        state.SkipWithError("import failed");
        return;
    }
    auto find = reinterpret_cast<FindFn>(inst[RSKU_FINDVAR]);
    std::vector<std::string> names;
    // The names are in lower case with three trailing blanks, while the store has upper case, so a
    // look-up has to bridge both differences. The largest number is 999 * 37 = 36963, below 50000,
    // so the 1,000 names are all different.
    for (int i = 0; i < 1000; ++i) names.push_back("rf_variable_" + std::to_string(i * 37 % 50000) + "   ");
    size_t at = 0, found = 0;
    for (auto _ : state) {
        const std::string& n = names[at++ % names.size()];
        found += find(inst, n.data(), static_cast<int32_t>(n.size())) != nullptr;
    }
    // Both counters rise together as long as each look-up finds its variable. Checking once after
    // the loop keeps the test out of the timed part.
    if (found != at) state.SkipWithError("a look-up failed");
    state.SetItemsProcessed(static_cast<int64_t>(at));
    b.destroy(inst);
}
BENCHMARK(BM_FindVariableSlot61);

}  // namespace

BENCHMARK_MAIN();
