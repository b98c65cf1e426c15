/*
** Benchmark of the environment open: an environment of 10,000 variables
** and 1,000 instruments inheriting two environments of 500 filters each,
** opened into a fresh risk session (records, working copy, inheritance,
** every object of the three loaded). Counters: opens per second, pool
** allocations per open (every pool the session makes is counted), objects.
** Beside it, the checks that end the open, alone, over long chains.
*/
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "qov/hostapi.h"
#include "qov/sup.h"
#include "qovext.h"
#include "envbench.h"
#include "qovimage.h"
#include "rssenv.h"

namespace {

// Builds one set of stored environments, then times two things over it: whole opens, each in a
// fresh session, and the checks that end an open, repeated on one session that stays open. Both
// benchmarks reach the data through a function-local static, built on first use, which also saves
// the host's pool constructor. The open benchmark swaps that constructor for a counting one, so
// every pool made meanwhile routes its allocations through a shared counter and a map from pool to
// its real allocator.
constexpr int32_t kVariables = 10000;
constexpr int32_t kInstruments = 1000;
constexpr int32_t kFilters = 500;

/* Allocations counted for every pool made while counting is on. */
std::map<QOVPool*, void* (*)(QOVPool*, uint64_t, uint32_t)> gAllocs;
int64_t gCalls = 0;
// Null until World's constructor fills it, so the counting constructor must not be installed
// before world() has run.
QOVPool* (*gCreate)(QOVHandle*, const QOVPoolParams*, const QOVChar*, QOVJournal*) = nullptr;

// Finds the pool's real allocator by its address. A pool missing from the map would get a null
// entry and a call through it, so entries must outlive their pools.
void* countingAlloc(QOVPool* p, uint64_t n, uint32_t f) {
    ++gCalls;
    return gAllocs[p](p, n, f);
}

// Makes the pool with the saved constructor, then replaces its alloc pointer. Whatever the
// constructor allocates itself happens before the swap and is not counted; a null result is passed
// through unregistered.
QOVPool* countingCreate(QOVHandle* h, const QOVPoolParams* prm, const QOVChar* name, QOVJournal* j) {
    QOVPool* p = gCreate(h, prm, name, j);
    if (p != nullptr) {
        gAllocs[p] = p->alloc;
        p->alloc = countingAlloc;
    }
    return p;
}

// Writes a blank-padded field without a terminating zero. The text must not be longer than width,
// since the copy is not cut: "BENCHLIB" fills its field of 8 exactly.
void setText(uint8_t* row, int32_t off, int32_t width, const char* v) {
    std::memset(row + off, ' ', static_cast<size_t>(width));
    std::memcpy(row + off, v, std::strlen(v));
}

struct World : EnvBenchSessions {
    World() {
        library("BENCHLIB", "benchlib");
        library("_RISKCUR", "riskcur");
        RiskSession* rs = rsk_session_create(h, nullptr);
        for (const char* inherited : {"B", "C"}) {
            EDS* e = rskedsOpen(rs, "BENCHLIB", nullptr, inherited, 1, 1);
            KindTable* t = rskedsOpenDS(e, 2, 0);
            RiskObjectHeader o{};
            RiskFilter f{};
            f.text = "x = 1";
            // The length of "x = 1" without its terminator; it changes together with the text.
            f.textLen = 5;
            o.payload = &f;
            rsk_object_names(&o);
            for (int32_t i = 0; i < kFilters; ++i) {
                char name[32];
                // The environment's letter is part of the name, giving FB00000 and FC00000, so the
                // two sets of filters share no name.
                const int n = std::snprintf(name, sizeof name, "F%s%05d", inherited, i);
                rskname(rs, &o.name, name, n);
                rskname(rs, &o.usn, name, n);
                rskedsWriteDS(t, &o);
            }
            rskedsCloseDS(t);
            rskedsClose(e);
        }
        EDS* a = rskedsOpen(rs, "BENCHLIB", nullptr, "A", 1, 1);
        KindTable* it = rskedsOpenDS(a, 98, 0);
        for (int32_t i = 0; i < 2; ++i) {
            rskedsResetDS(it);
            const char* env = i == 0 ? "B" : "C";
            char ref[16];
            std::snprintf(ref, sizeof ref, "BENCHLIB.%s", env);
            setText(it->row, 0, 1024, ref);
            setText(it->row, 1024, 32, env);
            setText(it->row, 1056, 8, "BENCHLIB");
            // The entry's position, from 0, and below it the number of entries, repeated in each
            // row. The second row holds "BENCHLIB.C", "C", "BENCHLIB", 1 and 2; another inherited
            // environment means changing the loop bound and that 2 together.
            rskRowSetNum(it->row, 1064, i);
            rskRowSetNum(it->row, 1080, 2);
            rskedsWriteDS(it, nullptr);
        }
        rskedsCloseDS(it);
        KindTable* vt = rskedsOpenDS(a, 11, KT_WITH_CHILDREN);
        // One zeroed record serves all the variables: only its names change between writes, and
        // fields not set here reach the writer as zero.
        auto* v = static_cast<RiskVariable*>(rs->pool->alloc(rs->pool, sizeof(RiskVariable), QOV_ALLOC_ZERO));
        rsk_object_names(&v->h);
        v->dataType = 1;
        v->role = 1;
        for (int32_t i = 0; i < kVariables; ++i) {
            char name[32];
            const int n = std::snprintf(name, sizeof name, "VAR%06d", i);
            rskname(rs, &v->h.name, name, n);
            rskname(rs, &v->h.usn, name, n);
            rskedsWriteDS(vt, &v->h);
        }
        rskedsCloseDS(vt);
        /* instrument rows by name alone, written as bare rows rather than through the kind's writer */
        KindTable* ins = rskedsOpenDS(a, 21, 0);
        for (int32_t i = 0; i < kInstruments; ++i) {
            rskedsResetDS(ins);
            char name[32];
            std::snprintf(name, sizeof name, "INST%05d", i);
            setText(ins->row, 0, 32, name);
            setText(ins->row, 32, 32, name);
            rskedsDefAdd(ins, nullptr);
        }
        rskedsCloseDS(ins);
        rskedsClose(a);
        rsk_session_destroy(rs);
        gCreate = h->qovPoolCreate;
    }
};

World& world() {
    static World w;
    return w;
}

void BM_OpenEnvironmentWithTwoInherited(benchmark::State& state) {
    World& w = world();
    int64_t opens = 0, calls = 0, objects = 0;
    for (auto _ : state) {
        // Installed before the session is created, so that the session's own pools are counted
        // too.
        w.h->qovPoolCreate = countingCreate;
        gCalls = 0;
        RiskSession* s = rsk_session_create(w.h, nullptr);
        NameValue ref{10, 10, const_cast<char*>("BENCHLIB.A")};
        const int32_t rc = rssenvl(s, &ref, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, RSSENV_LEAVE);
        // Read before the close and destroy below, whose allocations still pass through the
        // counter.
        calls += gCalls;
        // Stops the hooking of new pools only; those already made keep the counting allocator
        // until they are destroyed.
        w.h->qovPoolCreate = gCreate;
        const int64_t n = rsksymCount(rsp_get_rsksymtbl(s, 12, 0)) + rsksymCount(rsp_get_rsksymtbl(s, 8, 0)) +
                          rsksymCount(rsp_get_rsksymtbl(s, 10, 0));
        if (rc != 0 || n != kVariables + kInstruments + 2 * kFilters) state.SkipWithError("open failed");
        objects += n;
        ++opens;
        // Closing and destroying run inside the timed loop, so the time and the opens/s rate
        // include them.
        rssenvx(s);
        rsk_session_destroy(s);
        // Must follow the destroy, because a hooked pool may allocate until then.
        gAllocs.clear();
    }
    state.counters["opens/s"] = benchmark::Counter(static_cast<double>(opens), benchmark::Counter::kIsRate);
    state.counters["allocs/open"] = static_cast<double>(calls) / static_cast<double>(opens);
    state.counters["objects"] = static_cast<double>(objects) / static_cast<double>(opens);
}
BENCHMARK(BM_OpenEnvironmentWithTwoInherited)->Unit(benchmark::kMillisecond);

/*
** The checks that end the open, alone, on the opened session: with every
** variable's base variable the one before it (one chain of 10,000) and
** every instrument's parent the one before it, the resolutions and the
** matrices' checks.
*/
void BM_ResolveAfterTheOpen(benchmark::State& state) {
    World& w = world();
    RiskSession* s = rsk_session_create(w.h, nullptr);
    NameValue ref{10, 10, const_cast<char*>("BENCHLIB.A")};
    if (rssenvl(s, &ref, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, RSSENV_LEAVE) != 0) {
        state.SkipWithError("open failed");
        rsk_session_destroy(s);
        return;
    }
    // Links each object to the one met before it in table order: a, b, c gives b to a and c to b,
    // and the first is left alone. The walk ends on a null cursor, not on a null object.
    auto chain = [&](int32_t type, auto link) {
        RiskSymTable* t = rsp_get_rsksymtbl(s, type, 0);
        const RiskObjectHeader* before = nullptr;
        const void* cursor = nullptr;
        for (RiskObjectHeader* o = rsksymNext(t, &cursor); cursor != nullptr; o = rsksymNext(t, &cursor)) {
            if (before != nullptr) link(o, before->name);
            before = o;
        }
    };
    chain(12, [&](RiskObjectHeader* o, const NameValue& n) {
        auto* v = reinterpret_cast<RiskVariable*>(o);
        // The name uses the variable's own buffer and starts at length 0, ready for rskname to
        // fill.
        v->baseVariable = NameValue{RSK_NAME_MAX, 0, v->baseBuf};
        rskname(s, &v->baseVariable, n.text, n.length);
    });
    chain(RSK_TYPE_INSTRUMENT, [&](RiskObjectHeader* o, const NameValue& n) {
        auto* in = reinterpret_cast<RiskInstrument*>(o);
        in->superName = NameValue{RSK_NAME_MAX, 0, in->superBuf};
        rskname(s, &in->superName, n.text, n.length);
    });
    int64_t rounds = 0;
    for (auto _ : state) {
        // Stops at the first check that fails. The session is not reopened between rounds, so
        // later rounds work on objects already resolved.
        if (rsk0(s) != 0 || rskclassResolveLoad(s) != 0 || rskpmx0(s) != 0 || rsktmx0(s) != 0)
            state.SkipWithError("a check failed");
        ++rounds;
    }
    // Three rounds count as 30,000 variables; the instruments are worked through as well but not
    // counted.
    state.counters["variables/s"] =
        benchmark::Counter(static_cast<double>(rounds) * kVariables, benchmark::Counter::kIsRate);
    rssenvx(s);
    rsk_session_destroy(s);
}
BENCHMARK(BM_ResolveAfterTheOpen)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
