/*
** A grid of threads for the tests of the Captain's query step: every rank
** a thread of this process, queues between every pair of ranks and
** communicator, collectives that wait for every member, and a transcript
** of every transfer the General's thread makes (its side of every table).
** Every wait is bounded; a wait that runs out breaks the grid, and every
** later wait fails at once, so a test that lost step ends instead of
** hanging.
*/
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "grid/node/gridslots_test.h"
#include "grid/node/ostrel.h"

namespace cqtest {

using namespace gridtest;
constexpr QovGridHandle kWorkers = 0x11;
constexpr QovGridHandle kMesh = 0x12;      /* a communicator of every Captain made from the Captains' */
constexpr QovGridHandle kOpSum = 0x21, kOpMax = 0x22, kOpMin = 0x23;
constexpr auto kWait = std::chrono::seconds(20);

inline thread_local int32_t tRank = -1;

inline int64_t sizeOf(QovGridHandle t) { return t == kInt32 ? 4 : t == kDouble || t == kInt64 || t == kUint64 ? 8 : 1; }

inline const char* typeName(QovGridHandle t) {
    return t == kInt32 ? "i32" : t == kDouble ? "f64" : t == kInt64 ? "i64" : t == kChar ? "char" : "byte";
}

struct Grid {
    GridFunctionSlots t{};
    int32_t captains = 1;
    std::mutex m;
    std::condition_variable cv;
    std::map<std::tuple<int32_t, int32_t, QovGridHandle>, std::deque<std::vector<char>>> q;
    bool broken = false;
    /* collectives: one round per communicator */
    struct Round {
        std::vector<std::vector<char>> parts;   /* by member */
        int32_t arrived = 0;
        uint64_t number = 0;
        std::vector<std::vector<char>> done;    /* the last completed round's parts */
    };
    std::map<QovGridHandle, Round> rounds;
    std::vector<std::string> transcript;        /* the General's transfers */

    int32_t members(QovGridHandle comm) const { return comm == kWorkers || comm == kMesh ? captains : captains + 1; }
    bool general() const { return tRank == captains; }

    /* A transcript line of the General's thread: the values of short int32 transfers, else the count. */
    void note(const char* op, int32_t peer, const void* buf, int64_t n, QovGridHandle type) {
        if (!general()) return;
        std::ostringstream s;
        s << op;
        if (peer >= 0) s << ' ' << peer;
        s << ' ' << typeName(type);
        if (type == kInt32 && n <= 4) {
            for (int64_t i = 0; i < n; ++i) s << ' ' << static_cast<const int32_t*>(buf)[i];
        } else {
            s << " x" << n;
        }
        std::lock_guard<std::mutex> l(m);
        transcript.push_back(s.str());
    }
    std::string text() {
        std::lock_guard<std::mutex> l(m);
        std::string out;
        for (const std::string& s : transcript) out += s + "\n";
        return out;
    }

    void put(int32_t from, int32_t to, QovGridHandle comm, const void* buf, int64_t bytes) {
        std::lock_guard<std::mutex> l(m);
        q[{from, to, comm}].emplace_back(static_cast<const char*>(buf), static_cast<const char*>(buf) + bytes);
        cv.notify_all();
    }
    /* from negative: the first sender that has a transfer waiting, its rank in *source */
    QovStatus take(int32_t from, int32_t to, QovGridHandle comm, void* buf, int64_t bytes, int32_t* source = nullptr) {
        std::unique_lock<std::mutex> l(m);
        auto waiting = [&]() -> std::deque<std::vector<char>>* {
            for (int32_t r = 0; r <= captains; ++r) {
                if (from >= 0 && r != from) continue;
                auto& d = q[{r, to, comm}];
                if (!d.empty()) {
                    if (source != nullptr) *source = r;
                    return &d;
                }
            }
            return nullptr;
        };
        std::deque<std::vector<char>>* found = nullptr;
        if (!cv.wait_for(l, kWait, [&] { return broken || (found = waiting()) != nullptr; }) || broken) {
            broken = true;
            cv.notify_all();
            return QOVG_S_MISMATCH;
        }
        auto& d = *found;
        std::vector<char> v = std::move(d.front());
        d.pop_front();
        if (static_cast<int64_t>(v.size()) != bytes) {
            ADD_FAILURE() << "rank " << to << " expected " << bytes << " bytes from " << from << ", got " << v.size();
            broken = true;
            cv.notify_all();
            return QOVG_S_MISMATCH;
        }
        if (bytes > 0) memcpy(buf, v.data(), v.size());
        return QOV_OK;
    }
    /* Every member hands in its part; each gets all parts in member order. */
    QovStatus gather(QovGridHandle comm, const void* part, int64_t bytes, std::vector<std::vector<char>>* all) {
        std::unique_lock<std::mutex> l(m);
        if (broken) return QOVG_S_MISMATCH;
        Round& r = rounds[comm];
        const int32_t n = members(comm);
        if (r.parts.size() != static_cast<size_t>(n)) r.parts.assign(static_cast<size_t>(n), {});
        const uint64_t mine = r.number;
        r.parts[static_cast<size_t>(tRank)].assign(static_cast<const char*>(part), static_cast<const char*>(part) + bytes);
        if (++r.arrived == n) {
            for (const std::vector<char>& p : r.parts)
                if (p.size() != static_cast<size_t>(bytes)) {
                    /* members out of step: they met in different collectives */
                    ADD_FAILURE() << "rank " << tRank << " met a collective of " << p.size() << " bytes with " << bytes;
                    broken = true;
                    cv.notify_all();
                    return QOVG_S_MISMATCH;
                }
            r.done = r.parts;
            r.arrived = 0;
            ++r.number;
            cv.notify_all();
        } else if (!cv.wait_for(l, kWait, [&] { return broken || r.number != mine; }) || broken) {
            broken = true;
            cv.notify_all();
            return QOVG_S_MISMATCH;
        }
        *all = r.done;
        return QOV_OK;
    }
};

inline Grid* grid = nullptr;

/*
** Tag 111 has queues of its own (the split-row pieces of a table read
** cross beside the tag-0 traffic), and a thread that is no rank's own
** sends and receives it for Captain 0: the table reader's collector.
*/
inline constexpr int32_t kSplitTag = 111;
inline QovGridHandle laneOf(QovGridHandle comm, int32_t tag) {
    return tag == kSplitTag ? comm | (QovGridHandle{kSplitTag} << 40) : comm;
}
inline int32_t senderRank(int32_t tag) { return tRank < 0 && tag == kSplitTag ? 0 : tRank; }

inline QovStatus gSend(const void* buf, int32_t n, QovGridHandle type, int32_t dest, int32_t tag, QovGridHandle comm) {
    grid->note("send", dest, buf, n, type);
    grid->put(senderRank(tag), dest, laneOf(comm, tag), buf, n * sizeOf(type));
    return QOV_OK;
}
inline QovStatus gRecv(void* buf, int32_t n, QovGridHandle type, int32_t source, int32_t tag, QovGridHandle comm,
                       QovGridRecvStatus* status) {
    int32_t from = source;
    const QovStatus st = grid->take(source, senderRank(tag), laneOf(comm, tag), buf, n * sizeOf(type), &from);
    if (status != nullptr) *status = QovGridRecvStatus{from, 0, 0, 0, n * sizeOf(type)};
    grid->note("recv", source, buf, n, type);
    return st;
}
inline QovStatus gBcast(void* buf, int32_t n, QovGridHandle type, int32_t root, QovGridHandle comm) {
    if (tRank == root) {
        grid->note("bcast", -1, buf, n, type);
        for (int32_t r = 0; r < grid->members(comm); ++r)
            if (r != root) grid->put(root, r, comm, buf, n * sizeOf(type));
        return QOV_OK;
    }
    return grid->take(root, tRank, comm, buf, n * sizeOf(type));
}
/* Sums and maxima of int32, int64 and double elements. */
inline QovStatus gAllreduce(const void* s, void* r, int32_t n, QovGridHandle type, QovGridHandle op, QovGridHandle comm) {
    const int64_t bytes = n * sizeOf(type);
    std::vector<char> mine(static_cast<size_t>(bytes));
    memcpy(mine.data(), s == grid->t.inPlace ? r : s, static_cast<size_t>(bytes));
    std::vector<std::vector<char>> all;
    const QovStatus st = grid->gather(comm, mine.data(), bytes, &all);
    if (st != QOV_OK) return st;
    for (int32_t i = 0; i < n; ++i) {
        if (type == kDouble) {
            double acc = 0;
            for (size_t k = 0; k < all.size(); ++k) {
                double v = 0;
                memcpy(&v, all[k].data() + 8 * i, 8);
                acc = k == 0 ? v : op == kOpMax ? (v > acc ? v : acc) : op == kOpMin ? (v < acc ? v : acc) : acc + v;
            }
            memcpy(static_cast<char*>(r) + 8 * i, &acc, 8);
        } else if (type == kInt64 || type == kUint64) {
            int64_t acc = 0;
            for (size_t k = 0; k < all.size(); ++k) {
                int64_t v = 0;
                memcpy(&v, all[k].data() + 8 * i, 8);
                acc = k == 0 ? v : op == kOpMax ? (v > acc ? v : acc) : op == kOpMin ? (v < acc ? v : acc) : acc + v;
            }
            memcpy(static_cast<char*>(r) + 8 * i, &acc, 8);
        } else {
            int32_t acc = 0;
            for (size_t k = 0; k < all.size(); ++k) {
                int32_t v = 0;
                memcpy(&v, all[k].data() + 4 * i, 4);
                acc = k == 0 ? v : op == kOpMax ? (v > acc ? v : acc) : op == kOpMin ? (v < acc ? v : acc) : static_cast<int32_t>(static_cast<uint32_t>(acc) + static_cast<uint32_t>(v));
            }
            memcpy(static_cast<char*>(r) + 4 * i, &acc, 4);
        }
    }
    if (grid->general()) {
        std::ostringstream line;
        line << "sum";
        if (type == kInt32 && n <= 4)
            for (int32_t i = 0; i < n; ++i) line << ' ' << static_cast<int32_t*>(r)[i];
        std::lock_guard<std::mutex> l(grid->m);
        grid->transcript.push_back(line.str());
    }
    return QOV_OK;
}
inline QovStatus gAllgather(const void* s, int32_t sc, QovGridHandle st, void* r, int32_t, QovGridHandle, QovGridHandle comm) {
    const int64_t bytes = sc * sizeOf(st);
    std::vector<std::vector<char>> all;
    const QovStatus rc = grid->gather(comm, s, bytes, &all);
    if (rc != QOV_OK) return rc;
    for (size_t k = 0; k < all.size(); ++k) memcpy(static_cast<char*>(r) + static_cast<int64_t>(k) * bytes, all[k].data(), static_cast<size_t>(bytes));
    return QOV_OK;
}
/* A reduction to root: every member's elements summed (or the maximum) into root's buffer. */
inline QovStatus gReduce(const void* s, void* r, int32_t n, QovGridHandle type, QovGridHandle op, int32_t root, QovGridHandle comm) {
    std::vector<char> out(static_cast<size_t>(n * sizeOf(type)));
    const void* src = s == grid->t.inPlace ? r : s;
    const QovStatus st = gAllreduce(src, out.data(), n, type, op, comm);
    if (st == QOV_OK && tRank == root) memcpy(r, out.data(), out.size());
    return st;
}
inline QovStatus gCommRank(QovGridHandle, int32_t* rank) {
    *rank = tRank;
    return QOV_OK;
}
inline QovStatus gRead(QovGridChannel*, void*, int64_t, const uint32_t*, GridFunctionSlots*) { return QOVG_S_MISMATCH; }
inline QovStatus gWrite(QovGridChannel*, const void*, int64_t) { return QOV_OK; }
inline int64_t gClock() { return 0; }

/* Installs a grid of N Captains as the launcher's table. */
inline void install(Grid& g, int32_t N) {
    grid = &g;
    g.captains = N;
    fillSlots(g.t, N, gSend, gRecv, gBcast, gAllreduce, gRead, gWrite);
    g.t.allgather = gAllgather;
    g.t.reduce = gReduce;
    g.t.commRank = gCommRank;
    g.t.opSum = kOpSum;
    g.t.opMax = kOpMax;
    g.t.opMin = kOpMin;
    g.t.clockMs = gClock;
    gridstuff = &g.t;
}

/* Runs cap on every Captain rank and gen on the General rank, each on its own thread; their results. */
inline std::vector<QovStatus> run(Grid& g, const std::function<QovStatus(int32_t)>& cap, const std::function<QovStatus()>& gen) {
    const int32_t N = g.captains;
    std::vector<QovStatus> st(static_cast<size_t>(N) + 1, QOV_OK);
    std::vector<std::thread> th;
    for (int32_t r = 0; r < N; ++r)
        th.emplace_back([&, r] {
            tRank = r;
            st[static_cast<size_t>(r)] = cap(r);
        });
    th.emplace_back([&] {
        tRank = N;
        st[static_cast<size_t>(N)] = gen();
    });
    for (std::thread& x : th) x.join();
    EXPECT_FALSE(g.broken) << "a node waited for a transfer that never came\n" << g.text();
    return st;
}

}  // namespace cqtest
