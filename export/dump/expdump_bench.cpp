/*
** Benchmark of the readable dump: 50,000 variables and 5,000 pricing
** methods of 200 enciphered lines in a project store, every section
** written to a buffered file, beside a plain buffered write of the same
** text in the same pieces (the baseline). Counters: bytes per second, and
** the dump pool's allocations per written line (none per line: the line
** buffers are reused).
*/
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "benchpair.h"
#include "expdump.h"
#include "expdumpmeth.h"
#include "methods/qovrskutil.h"
#include "qov/hostapi.h"
#include "qovcmpline.h"
#include "qovext.h"

namespace {

// The store gets one item per method with kLines lines in it, so 5,000 methods of 200 lines make
// 1,000,000 enciphered lines. The method text therefore weighs far more in the run than the 50,000
// variable records.
constexpr int32_t kVariables = 50000;
constexpr int32_t kMethods = 5000;
constexpr int32_t kLines = 200;

/* The records the loader table hands out. */
struct Records {
    std::vector<RfVarSpec> vars;
    std::vector<MethodSpec> methods;
};
// The table operations below are plain functions with no object of their own, so this pointer is
// how they reach the records. World sets it before the first dump, and the records must outlive
// each dump because only addresses are handed out.
Records* gRecords = nullptr;

int32_t giveVars(void**, RfVarSpec** out) {
    *out = gRecords->vars.data();
    return 0;
}
int32_t givePricing(void**, MethodSpec** out) {
    *out = gRecords->methods.data();
    return 0;
}
// The default for the whole table. It writes a null through its second argument, so a slot whose
// operation takes no such output argument, or returns a pointer, must be given a function of its
// own after the table is filled.
int32_t emptyList(void**, void** out) {
    *out = nullptr;
    return 0;
}
int32_t emptyArrays(void**, void** out, int32_t*) {
    *out = nullptr;
    return 0;
}
void* none(void**) { return nullptr; }
void* noneByName(void**, const char*, int32_t) { return nullptr; }
int32_t version(void**) { return 131; }
int32_t zero(void**) { return 0; }
int32_t noImport(void**, const QOVChar*, int32_t) { return 0; }
int32_t noScenCf(void**, void** out) {
    *out = nullptr;
    return 0;
}
// Gives 1 together with a null list. The fake loader of the tests answers the same way, and there
// dumpMarketSources still gives 0 after writing its header alone, so the 1 does not end the dump.
int32_t noMarketData(void**, void** out, int32_t) {
    *out = nullptr;
    return 1;
}
int32_t noXml(void**, int32_t* len, char** text) {
    *len = 0;
    *text = nullptr;
    return 0;
}

/* A pool that counts the allocations made through it. */
struct CountingPool {
    // Must stay the first member: the dump is handed the address of pub, and alloc and release
    // cast that address back to the CountingPool. It starts as a copy of the inner pool's record,
    // of which only the two counted operations are replaced.
    QOVPool pub;
    QOVPool* inner;
    int64_t allocs = 0;
    static void* alloc(QOVPool* p, uint64_t size, uint32_t flags) {
        auto* c = reinterpret_cast<CountingPool*>(p);
        ++c->allocs;
        // The inner pool's function is called with the inner pool itself, not with p, since p is
        // the wrapper's address and the blocks belong to the inner pool.
        return c->inner->alloc(c->inner, size, flags);
    }
    static QovStatus release(QOVPool* p, void* block) {
        auto* c = reinterpret_cast<CountingPool*>(p);
        return c->inner->free(c->inner, block);
    }
    explicit CountingPool(QOVPool* in) : pub(*in), inner(in) {
        pub.alloc = alloc;
        pub.free = release;
    }
};

/* The writer form of a dump file appending to a buffered stream. */
int32_t streamWrite(void* object, const char* text, int64_t len, int32_t) {
    return std::fwrite(text, 1, static_cast<size_t>(len), static_cast<std::FILE*>(object)) == static_cast<size_t>(len)
               ? 0
               : 1;
}

/* The text of every write, kept once for the baseline. */
int32_t keepWrite(void* object, const char* text, int64_t len, int32_t) {
    // Copies the bytes, because the line macros of expdump.h format into a local buffer that is
    // gone after the write. Each write stays a piece of its own, so the baseline repeats the same
    // number of calls with the same sizes.
    static_cast<std::vector<std::string>*>(object)->emplace_back(text, static_cast<size_t>(len));
    return 0;
}

struct World {
    QOVHandle* h = nullptr;
    QovsSession* session = nullptr;
    QOVPool* pool = nullptr;
    void* table[SEFRANE_WORDS] = {};
    Records records;
    std::string path = "/tmp/expdump_bench." + std::to_string(getpid()) + ".qoveitem";
    // Members are initialised in the order they are declared, so path must stay above wide, which
    // is built from it. Each byte becomes one wide character, which fits the ASCII path used here.
    std::wstring wide{path.begin(), path.end()};
    std::vector<std::string> pieces;
    int64_t bytes = 0;

    World() {
        QovhKernelConfig cfg{};
        cfg.noCatalogue = 1;
        h = qovh_kernel_create(&cfg);
        Exported_QOVHandle = h;
        QovsSessionConfig sc{};
        sc.quiet = 1;
        session = qovs_session_create(h, &sc);
        QOVPoolParams pp{};
        pool = h->qovPoolCreate(h, &pp, L"dump bench", nullptr);
        // Both vectors get their full size before the first next pointer is taken. Growing them
        // later could move the records and leave the links and gRecords' lists pointing at freed
        // memory.
        records.vars.resize(kVariables);
        for (int32_t i = 0; i < kVariables; ++i) {
            RfVarSpec& v = records.vars[static_cast<size_t>(i)];
            std::snprintf(v.name, sizeof v.name, "RF_%d", i);
            std::memcpy(v.currency, "EUR", 3);
            v.roleCode = 321;
            // Runs from 1 to 30 and starts over: i = 29 gives 30, i = 30 gives 1.
            v.maturity = i % 30 + 1;
            v.next = i + 1 < kVariables ? &records.vars[static_cast<size_t>(i) + 1] : nullptr;
        }
        records.methods.resize(kMethods);
        for (int32_t i = 0; i < kMethods; ++i) {
            MethodSpec& m = records.methods[static_cast<size_t>(i)];
            std::snprintf(m.name, sizeof m.name, "PRICE_%d", i);
            m.kind = 3;
            m.next = i + 1 < kMethods ? &records.methods[static_cast<size_t>(i) + 1] : nullptr;
        }
        gRecords = &records;
        writeStore();
        // The order matters: the default goes into each slot first and the special operations
        // replace it afterwards. Filling last would wipe them out.
        for (int32_t s = 0; s < SEFRANE_WORDS; ++s) table[s] = reinterpret_cast<void*>(emptyList);
        table[RSKU_GETVARS] = reinterpret_cast<void*>(giveVars);
        table[RSKU_GETPRCMETHODS] = reinterpret_cast<void*>(givePricing);
        table[RSKU_GETARRAYS] = reinterpret_cast<void*>(emptyArrays);
        for (int32_t s : {RSKU_GETREFREZU, RSKU_GETREFAUTOREZU, RSKU_GETREFVARTYPES, RSKU_GETDMSRFUNCHASH,
                          RSKU_GETUSERSTATFUNCHASH, RSKU_GETQOVRSKINSTHDL})
            table[s] = reinterpret_cast<void*>(none);
        table[RSKU_GETDYNVOL] = reinterpret_cast<void*>(noneByName);
        table[RSKU_FINDVAR] = reinterpret_cast<void*>(noneByName);
        table[RSKU_GETEXPORTVERSION] = reinterpret_cast<void*>(version);
        table[RSKU_GETNUMUSEROUTVARS] = reinterpret_cast<void*>(zero);
        table[RSKU_IMPORTVARFMTS] = reinterpret_cast<void*>(noImport);
        table[RSKU_IMPORTFMTCATEGORIES] = reinterpret_cast<void*>(noImport);
        table[RSKU_GETSCENCF] = reinterpret_cast<void*>(noScenCf);
        table[RSKU_GETMARKETDATA] = reinterpret_cast<void*>(noMarketData);
        table[RSKU_GETFORMATXML] = reinterpret_cast<void*>(noXml);
        // One untimed dump records the pieces for the baseline and the byte total that both
        // benchmarks report. It has to follow the store and the table, from which it reads.
        QovsExtFile keep{nullptr, keepWrite, &pieces};
        if (dump(&keep, pool) != 0) std::fprintf(stderr, "the dump failed\n");
        for (const std::string& p : pieces) bytes += static_cast<int64_t>(p.size());
    }
    ~World() {
        std::remove(path.c_str());
        pool->destroy(pool);
        qovs_session_destroy(session);
        qovh_kernel_destroy(h);
    }
    int32_t dump(QovsExtFile* f, QOVPool* p) {
        return dumpAllSections(f, reinterpret_cast<void**>(table), p, path.c_str(), wide.c_str(),
                               static_cast<int32_t>(wide.size()));
    }
    /* The project store: one item of kLines enciphered lines per method. */
    void writeStore() {
        auto* x = reinterpret_cast<QoveitemExt*>(h->qovExtensionLoad(h, L"qoveitem", 8, nullptr, nullptr));
        int32_t st = 0;
        QoveitemStore* s = x->openStore(x, nullptr, wide.c_str(), static_cast<int32_t>(wide.size()), 14, &st);
        ZscodeKeySet keys{};
        qovcmpMethodKeys(&keys);
        CipherLineBuffer b{};
        b.pool = pool;
        for (const MethodSpec& m : records.methods) {
            std::wstring name = L"METHOD_";
            for (const char* c = m.name; *c != '\0'; ++c) name += static_cast<wchar_t>(*c);
            QoveitemItem* it = x->openItem(x, s, name.c_str(), static_cast<int32_t>(name.size()), 6, &st);
            for (int32_t l = 0; l < kLines; ++l) {
                char line[96];
                // The longest line, for l = 199, has 47 characters, so the 96-byte buffer never
                // cuts it and n is the true length.
                const int n = std::snprintf(line, sizeof line, "value_%d = rate * notional / (1 + spread_%d);", l, l);
                qovcmpObfuscateLine(&b, &keys, reinterpret_cast<const uint8_t*>(line), n);
                // The length is taken after enciphering, as it need not equal n, and goes before
                // the data as eight bytes. The listing needs this prefix to find where one line
                // ends and the next begins. The one buffer b serves each line and is freed once at
                // the end.
                const int64_t len = b.length;
                it->write(it, &len, 8, &st);
                it->write(it, b.data, static_cast<int32_t>(len), &st);
            }
            it->close(it);
        }
        qovcmpLineBufferFree(&b);
        x->closeStore(x, s);
        x->unload(x);
    }
};

World& world() {
    // Built by the first benchmark that asks for it and shared with the other. The call comes
    // before the timed loop, so the set-up is not measured.
    static World w;
    return w;
}

void BM_Dump(benchmark::State& state) {
    World& w = world();
    CountingPool counting(w.pool);
    int64_t lines = 0;
    for (auto _ : state) {
        std::FILE* out = std::fopen("/dev/null", "wb");
        QovsExtFile f{nullptr, streamWrite, out};
        if (w.dump(&f, &counting.pub) != 0) state.SkipWithError("the dump failed");
        std::fclose(out);
        // The recorded run's number of writes stands for this run's, since both list the same
        // stores. Two iterations of 1,000 writes with 50 allocations each give 100 / 2,000 = 0.05
        // allocations per write.
        lines += static_cast<int64_t>(w.pieces.size());
    }
    state.SetBytesProcessed(w.bytes * static_cast<int64_t>(state.iterations()));
    state.SetItemsProcessed(w.bytes * static_cast<int64_t>(state.iterations()));
    state.counters["pool_allocs"] = static_cast<double>(counting.allocs) / static_cast<double>(state.iterations());
    state.counters["allocs_per_write"] = static_cast<double>(counting.allocs) / static_cast<double>(lines);
}

void BM_PlainBufferedWrite(benchmark::State& state) {
    World& w = world();
    for (auto _ : state) {
        std::FILE* out = std::fopen("/dev/null", "wb");
        for (const std::string& p : w.pieces) std::fwrite(p.data(), 1, p.size(), out);
        std::fclose(out);
    }
    state.SetBytesProcessed(w.bytes * static_cast<int64_t>(state.iterations()));
    state.SetItemsProcessed(w.bytes * static_cast<int64_t>(state.iterations()));
}

BENCHMARK(BM_Dump)->Unit(benchmark::kSecond);
BENCHMARK(BM_PlainBufferedWrite)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) { return qovt::benchPairsMain(argc, argv, {{"BM_Dump", "BM_PlainBufferedWrite"}}); }
