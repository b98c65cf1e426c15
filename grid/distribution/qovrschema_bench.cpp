/*
** Benchmark of the foreign-key look-ups of a schema: 100,000 primary keys
** ($8) with a foreign key ($8) each in one Captain's value tree, looked up
** in a shuffled order, through SchemaPk2Fk (a node from the free list
** under its lock) and SchemaPk2Fk2 (a node the caller holds), in look-ups
** per second; beside them the same keys in a hash map of strings, as a
** plain reference in the same run.
*/
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "grid/distribution/qovrschema.h"
#include "qovext.h"
#include "testkit.h"

namespace {

// Keys run from K0 to K99999 and foreign values from K100000 down to K1: seven characters at most,
// so each fits an 8-byte column uncut.
constexpr int32_t kKeys = 100000;

// The zeroed NameInfo supplies the terminator that memcpy leaves out. With numeric 0 the column
// holds characters, and length is then the width the key module uses.
NameInfo var(const char* name, int32_t numeric, int32_t length, int32_t offset) {
    NameInfo n{};
    memcpy(n.name, name, strlen(name));
    n.kind = static_cast<uint8_t>(numeric);
    n.attr[0] = length;
    n.attr[1] = offset;
    return n;
}

/* Key i as 8 characters, blank-padded. */
void key8(char* at, int32_t i) {
    char text[16];
    const int n = snprintf(text, sizeof text, "K%d", i);
    // The blanks go in first and only the n printed characters are copied, so the NUL from
    // snprintf never reaches the key: 7 becomes K7 and six blanks.
    memset(at, ' ', 8);
    memcpy(at, text, static_cast<size_t>(n < 8 ? n : 8));
}

// defining points into the object itself and the tree's nodes point into fks, so a Tree must stay
// where it was built and fks must not be resized after loading. ok is set last: an early return in
// the constructor leaves it false and order empty.
struct Tree {
    qovt::Kernel k;
    NodeState ns{};
    SchemaRecord rec{};
    SchemaRecord* defining[1] = {&rec};
    SchemaForeignKey fk{};
    std::vector<char> pks, fks;
    std::vector<int32_t> order;
    std::unordered_map<std::string, std::string> plain;
    bool ok = false;

    Tree() {
        // The key module takes its pool, lock and tree extension from this handle, so it must be
        // set before the load.
        Exported_QOVHandle = k.h;
        ns.base.cubeCount = 1;
        rec.cubeIndex = 0;
        fk.primaryVar = var("INSTID", 0, 8, 0);
        fk.foreignVar = var("ISSUER", 0, 8, 8);
        fk.defining = defining;
        fk.definingCount = 1;
        pks.resize(8u * kKeys);
        fks.resize(8u * kKeys);
        for (int32_t i = 0; i < kKeys; ++i) {
            key8(&pks[8u * static_cast<size_t>(i)], i);
            key8(&fks[8u * static_cast<size_t>(i)], kKeys - i);
        }
        // rec has no rows, so this call only sets up the pool, the lock and an empty tree; the
        // loop below adds the nodes.
        if (SchemaLoadKeyValues(&ns, &fk, nullptr) != QOV_OK) return;
        for (int32_t i = 0; i < kKeys; ++i) {
            const auto* pk = reinterpret_cast<const uint8_t*>(&pks[8u * static_cast<size_t>(i)]);
            const auto* v = reinterpret_cast<const uint8_t*>(&fks[8u * static_cast<size_t>(i)]);
            if (loadSingleForeignKey(&ns, &rec, 0, &fk, pk, v, nullptr) != QOV_OK) return;
            plain.emplace(std::string(&pks[8u * static_cast<size_t>(i)], 8), std::string(&fks[8u * static_cast<size_t>(i)], 8));
        }
        order.resize(kKeys);
        for (int32_t i = 0; i < kKeys; ++i) order[static_cast<size_t>(i)] = i;
        // The fixed seed gives the same order in every run of one build.
        std::shuffle(order.begin(), order.end(), std::mt19937(7));
        ok = true;
    }
    ~Tree() {
        // The nodes live in the pool and go with it. k is a member, so it is still alive while
        // this body runs.
        if (fk.fkPool != nullptr) fk.fkPool->destroy(fk.fkPool);
        if (fk.freeLock != nullptr) fk.freeLock->destroy(fk.freeLock);
    }
    const uint8_t* pk(int32_t i) const { return reinterpret_cast<const uint8_t*>(&pks[8u * static_cast<size_t>(i)]); }
};

Tree& tree() {
    // Built on the first call, which each benchmark makes ahead of its timed loop, so the loading
    // is not measured.
    static Tree t;
    return t;
}

void BM_SchemaPk2Fk(benchmark::State& state) {
    Tree& t = tree();
    if (!t.ok) {
        state.SkipWithError("the tree could not be built");
        return;
    }
    int64_t found = 0;
    for (auto _ : state)
        for (int32_t i : t.order) found += SchemaPk2Fk(&t.fk, t.pk(i), 0) != nullptr ? 1 : 0;
    // Counting hits also keeps the look-ups from being optimised away. Three iterations must give
    // 300,000.
    if (found != static_cast<int64_t>(state.iterations()) * kKeys) state.SkipWithError("a key was not found");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kKeys);
}
BENCHMARK(BM_SchemaPk2Fk)->Unit(benchmark::kMillisecond);

void BM_SchemaPk2Fk2HeldNode(benchmark::State& state) {
    Tree& t = tree();
    // One node serves the whole run, so the loop touches neither lock nor free list. It is not
    // handed back; its memory goes with the pool.
    ForeignKeyNode* key = t.ok ? SchemaGetFkNode(&t.fk) : nullptr;
    if (key == nullptr) {
        state.SkipWithError("no key node");
        return;
    }
    int64_t found = 0;
    for (auto _ : state)
        for (int32_t i : t.order) found += SchemaPk2Fk2(&t.fk, t.pk(i), 0, key) != nullptr ? 1 : 0;
    if (found != static_cast<int64_t>(state.iterations()) * kKeys) state.SkipWithError("a key was not found");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kKeys);
}
BENCHMARK(BM_SchemaPk2Fk2HeldNode)->Unit(benchmark::kMillisecond);

void BM_PlainHashMapReference(benchmark::State& state) {
    // ok is not tested here: an unbuilt tree leaves order empty, found stays 0 and the check after
    // the loop reports it.
    Tree& t = tree();
    int64_t found = 0;
    for (auto _ : state)
        for (int32_t i : t.order)
            found += t.plain.count(std::string(reinterpret_cast<const char*>(t.pk(i)), 8)) != 0 ? 1 : 0;
    if (found != static_cast<int64_t>(state.iterations()) * kKeys) state.SkipWithError("a key was not found");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kKeys);
}
BENCHMARK(BM_PlainHashMapReference)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
