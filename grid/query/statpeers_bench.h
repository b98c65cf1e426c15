/*
** The General's peers held in memory for the statistics benchmarks: each
** Captain's messages queued in the order it sends them, received by size
** and type, sends and collectives taken as done, and the client's bytes
** counted. Included by the benchmark programs only.
*/
#pragma once

#include <cstring>
#include <deque>
#include <vector>

#include "grid/node/gridslots_test.h"

namespace statbench {

using Bytes = std::vector<uint8_t>;

/* The Captains held in memory: per source the messages it sends, in order. */
struct MemoryPeers {
    GridFunctionSlots t{};
    std::vector<std::deque<Bytes>> from;
    int64_t clientBytes = 0;
};
inline MemoryPeers* gPeers = nullptr;

inline int64_t width(QovGridHandle type) {
    return type == gridtest::kInt32 ? 4 : type == gridtest::kDouble || type == gridtest::kInt64 ? 8 : 1;
}
inline QovStatus mSend(const void*, int32_t, QovGridHandle, int32_t, int32_t, QovGridHandle) { return QOV_OK; }
/* The next message of source, when it has the size asked for; else a failure. */
inline QovStatus mRecv(void* buf, int32_t n, QovGridHandle type, int32_t source, int32_t, QovGridHandle,
                       QovGridRecvStatus*) {
    if (source < 0 || static_cast<size_t>(source) >= gPeers->from.size()) return QOV_S_FAILED;
    auto& q = gPeers->from[static_cast<size_t>(source)];
    if (q.empty() || static_cast<int64_t>(q.front().size()) != n * width(type)) return QOV_S_FAILED;
    std::memcpy(buf, q.front().data(), q.front().size());
    q.pop_front();
    return QOV_OK;
}
inline QovStatus mBcast(void*, int32_t, QovGridHandle, int32_t, QovGridHandle) { return QOV_OK; }
inline QovStatus mAllreduce(const void*, void*, int32_t, QovGridHandle, QovGridHandle, QovGridHandle) { return QOV_OK; }
inline QovStatus mRead(QovGridChannel*, void* buf, int64_t bytes, const uint32_t*, GridFunctionSlots*) {
    std::memset(buf, 0, static_cast<size_t>(bytes));
    return QOV_OK;
}
inline QovStatus mWrite(QovGridChannel*, const void*, int64_t bytes) {
    gPeers->clientBytes += bytes;
    return QOV_OK;
}
inline QovStatus mEndSet(QovGridChannel*) { return QOV_OK; }

/* The grid's slots of a General of captains Captains talking to peers; gridstuff points at them. */
inline void installPeers(MemoryPeers& peers, int32_t captains) {
    gPeers = &peers;
    peers.from.resize(static_cast<size_t>(captains));
    gridtest::fillSlots(peers.t, captains, mSend, mRecv, mBcast, mAllreduce, mRead, mWrite);
    peers.t.clientWrite2 = mWrite;
    peers.t.clientEndSet = mEndSet;
    gridstuff = &peers.t;
}
inline void removePeers() {
    gridstuff = nullptr;
    gPeers = nullptr;
}

template <typename T>
Bytes bytesOf(const T* p, size_t n) {
    return Bytes(reinterpret_cast<const uint8_t*>(p), reinterpret_cast<const uint8_t*>(p + n));
}
inline Bytes intBytes(int32_t v) { return bytesOf(&v, 1); }

}  // namespace statbench
