/*
** A scripted General for a Captain of the stress tests' fixture (Priced)
** in its QUERY run's option loop: the words the General broadcasts, in
** order, written by option (-1 added scenarios, -18 active scenarios,
** -33 persisted results); the votes over the world, in which the General
** and the other Captain add nothing; the Captains' own all-reduces go to
** the fixture's peer, and one in place keeps the Captain's own value.
*/
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>

#include "grid/merge/ostrelcq_internal.h"
#include "grid/pricing-setup/ostrelstress_fixture_test.h"

namespace cqscript {

/* One added scenario as -1 describes it: its name, steps, horizon per step and steps x W state values. */
struct Scenario {
    const char* name;
    int32_t steps;
    const int32_t* horizons;
    const double* states;
};

inline size_t sizeOf(QovGridHandle type) {
    return type == gridtest::kInt32 ? 4 : type == gridtest::kDouble || type == gridtest::kInt64 ? 8 : 1;
}

struct Script;
inline Script* gScript = nullptr;

struct Script {
    std::string stream;
    size_t at = 0;
    QovGridBcastFn savedBcast = nullptr;
    QovGridAllreduceFn savedAllreduce = nullptr;
    GridFunctionSlots* slots = nullptr;

    void i32(int32_t v) { stream.append(reinterpret_cast<const char*>(&v), 4); }
    void f64(double v) { stream.append(reinterpret_cast<const char*>(&v), 8); }
    void bytes(const void* p, size_t n) { stream.append(static_cast<const char*>(p), n); }
    /* a text in a field of n bytes, zero-filled, its last byte zero */
    void text(const char* t, size_t n) {
        std::string b(n, '\0');
        memcpy(b.data(), t, strnlen(t, n - 1));
        stream += b;
    }
    /* -1: the count, each state count, their total, then each scenario's description */
    void addScenarios(const Scenario* s, int32_t n, int32_t W) {
        i32(-1);
        i32(n);
        int32_t total = 0;
        for (int32_t a = 0; a < n; ++a) {
            i32(s[a].steps);
            total += s[a].steps;
        }
        i32(total);
        for (int32_t a = 0; a < n; ++a) {
            i32(s[a].steps);
            for (int32_t k = 0; k < s[a].steps; ++k) i32(s[a].horizons[k]);
            text("", ostrelcq::kIntervalBytes);
            i32(0); /* its baseline's base-horizon flag */
            i32(0); /* not its own baseline */
            for (int32_t v = 0; v < s[a].steps * W; ++v) f64(s[a].states[v]);
            for (int32_t t = 0; t < ostrelcq::kTexts; ++t) text(t == 0 ? s[a].name : "", ostrelcq::kTextBytes);
            stream.append(static_cast<size_t>(W), '\0'); /* no state value is set by the scenario */
        }
    }
    /* -18: the numbers (0-based, in list order) of the scenarios made active */
    void activeScenarios(std::initializer_list<int32_t> numbers) {
        i32(-18);
        i32(static_cast<int32_t>(numbers.size()));
        for (int32_t x : numbers) i32(x);
    }
    /* -33: the results path prefix and the results name */
    void persist(const std::string& path, const std::string& name) {
        i32(-33);
        i32(static_cast<int32_t>(path.size()));
        bytes(path.data(), path.size());
        i32(static_cast<int32_t>(name.size()));
        bytes(name.data(), name.size());
    }
    /* The script takes the fixture's broadcasts and all-reduces until uninstall. */
    void install(GridFunctionSlots& t);
    void uninstall() {
        if (slots != nullptr) {
            slots->bcast = savedBcast;
            slots->allreduce = savedAllreduce;
        }
        slots = nullptr;
        gScript = nullptr;
    }
    ~Script() { uninstall(); }
};

inline QovStatus bcast(void* buf, int32_t n, QovGridHandle type, int32_t, QovGridHandle) {
    const size_t bytes = static_cast<size_t>(n) * sizeOf(type);
    if (gScript == nullptr || gScript->at + bytes > gScript->stream.size()) return QOVG_S_MISMATCH;
    if (buf != nullptr) memcpy(buf, gScript->stream.data() + gScript->at, bytes);
    gScript->at += bytes;
    return QOV_OK;
}

inline QovStatus allreduce(const void* send, void* recv, int32_t n, QovGridHandle type, QovGridHandle op,
                           QovGridHandle comm) {
    if (send == &gridtest::kInPlace) return QOV_OK;
    if (comm == ostrelstress::kWorkers) return ostrelstress::fAllreduce(send, recv, n, type, op, comm);
    memcpy(recv, send, static_cast<size_t>(n) * sizeOf(type));
    return QOV_OK;
}

inline void Script::install(GridFunctionSlots& t) {
    slots = &t;
    savedBcast = t.bcast;
    savedAllreduce = t.allreduce;
    t.bcast = bcast;
    t.allreduce = allreduce;
    gScript = this;
}

}  // namespace cqscript
