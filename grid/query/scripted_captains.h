/*
** A scripted grid for the tests of the General's query service: the
** General runs on the test's thread against a table whose Captains answer
** from scripts (what each Captain sends, in order, and its votes) and whose
** client answers from a script too. Every transfer the General makes is
** logged; a receive the script does not hold, or one of another length,
** fails at once, so a test never waits.
*/
#pragma once

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "grid/node/gridslots_test.h"
#include "grid/node/ostrel.h"
#include "qov/grid.h"

namespace gqt {

using namespace gridtest;

/* One transfer of the General: op (send, recv, bcast, vote), peer, the bytes moved. */
struct Transfer {
    std::string op;
    int32_t peer;
    std::string bytes;
    int32_t asInt() const {
        int32_t v = 0;
        if (bytes.size() >= 4) memcpy(&v, bytes.data(), 4);
        return v;
    }
};

/* An output-variable entry of the General's list: its name and flags word. */
inline NameInfo outVar(const char* name, uint32_t flags) {
    NameInfo v{};
    strncpy(v.name, name, sizeof v.name);
    v.attr[3] = static_cast<int32_t>(flags);
    return v;
}

inline std::string intBytes(int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
inline std::string doubleBytes(const std::vector<double>& v) {
    return std::string(reinterpret_cast<const char*>(v.data()), v.size() * 8);
}

struct ScriptedGrid {
    GridFunctionSlots t{};
    std::vector<std::deque<std::string>> fromCaptain;  /* per rank: what the General receives, in order */
    std::deque<int32_t> votes;                         /* the Captains' part of each vote (default 0) */
    std::string clientIn;                              /* what the client sends */
    size_t clientAt = 0;
    std::string clientOut;                             /* what the General wrote to the client */
    std::vector<size_t> setEnds;                       /* clientOut's length at each end of a set's writes */
    std::vector<Transfer> log;
    int32_t failures = 0;                              /* receives the script could not serve */
    bool logBytes = true;                              /* false: transfers above 64 bytes are logged by size only */

    static ScriptedGrid*& current() {
        static ScriptedGrid* g = nullptr;
        return g;
    }

    explicit ScriptedGrid(int32_t captains) : fromCaptain(static_cast<size_t>(captains)) {
        fillSlots(t, captains, send, recv, bcast, allreduce, read, write);
        t.clientWrite2 = write;
        t.clientEndSet = endSet;
        t.clockMs = [] { return int64_t{0}; };
        current() = this;
        gridstuff = &t;
    }
    ~ScriptedGrid() {
        gridstuff = nullptr;
        current() = nullptr;
    }
    ScriptedGrid(const ScriptedGrid&) = delete;
    ScriptedGrid& operator=(const ScriptedGrid&) = delete;

    /* ------------------------------------------------------------ Script */
    void captainInt(int32_t rank, int32_t v) { fromCaptain[static_cast<size_t>(rank)].push_back(intBytes(v)); }
    void captainInts(int32_t rank, const std::vector<int32_t>& v) {
        fromCaptain[static_cast<size_t>(rank)].push_back(std::string(reinterpret_cast<const char*>(v.data()), v.size() * 4));
    }
    void captainDoubles(int32_t rank, const std::vector<double>& v) { fromCaptain[static_cast<size_t>(rank)].push_back(doubleBytes(v)); }
    void captainBytes(int32_t rank, const std::string& b) { fromCaptain[static_cast<size_t>(rank)].push_back(b); }
    /* Every Captain's word of a sync point. */
    void syncWords(int32_t word = OSTREL_W_OK) {
        for (size_t r = 0; r < fromCaptain.size(); ++r) captainInt(static_cast<int32_t>(r), word);
    }
    /* Every Captain's side of one journal relay (no lines). */
    void journalRelay() {
        for (size_t r = 0; r < fromCaptain.size(); ++r) {
            captainInt(static_cast<int32_t>(r), OSTREL_W_JOURNAL);
            captainInt(static_cast<int32_t>(r), 0);
        }
    }
    void clientInt(int32_t v) { clientIn += intBytes(v); }
    void clientDouble(double v) { clientIn += std::string(reinterpret_cast<const char*>(&v), 8); }
    void clientBytes(const void* p, size_t n) { clientIn.append(static_cast<const char*>(p), n); }

    /* ------------------------------------------------------------ Reading */
    /* The int32 values of one-int32 transfers of an op, in order. */
    std::vector<int32_t> ints(const std::string& op, int32_t peer = -99) const {
        std::vector<int32_t> v;
        for (const Transfer& x : log)
            if (x.op == op && x.bytes.size() == 4 && (peer == -99 || x.peer == peer)) v.push_back(x.asInt());
        return v;
    }
    bool scriptUsed() const {
        for (const auto& q : fromCaptain)
            if (!q.empty()) return false;
        return failures == 0;
    }

private:
    /* What the log keeps of a transfer's bytes. */
    static std::string kept(const void* p, int64_t n) {
        if (!current()->logBytes && n > 64) return std::string();
        return std::string(static_cast<const char*>(p), static_cast<size_t>(n));
    }
    static int64_t bytesOf(int32_t n, QovGridHandle type) {
        switch (type) {
        case kByte:
        case kChar: return n;
        case kInt32: return 4LL * n;
        default: return 8LL * n;
        }
    }
    static QovStatus send(const void* buf, int32_t n, QovGridHandle type, int32_t dest, int32_t, QovGridHandle) {
        current()->log.push_back({"send", dest, kept(buf, bytesOf(n, type))});
        return QOV_OK;
    }
    static QovStatus recv(void* buf, int32_t n, QovGridHandle type, int32_t source, int32_t, QovGridHandle, QovGridRecvStatus*) {
        ScriptedGrid* g = current();
        const int64_t want = bytesOf(n, type);
        auto& q = g->fromCaptain.at(static_cast<size_t>(source));
        if (q.empty() || static_cast<int64_t>(q.front().size()) != want) {
            ++g->failures;
            g->log.push_back({"recv-unscripted", source, std::string(static_cast<size_t>(want), '\0')});
            if (buf != nullptr) memset(buf, 0, static_cast<size_t>(want));
            return QOVG_S_MISMATCH;
        }
        if (buf != nullptr) memcpy(buf, q.front().data(), static_cast<size_t>(want));
        g->log.push_back({"recv", source, kept(q.front().data(), want)});
        q.pop_front();
        return QOV_OK;
    }
    static QovStatus bcast(void* buf, int32_t n, QovGridHandle type, int32_t root, QovGridHandle) {
        current()->log.push_back({"bcast", root, kept(buf, bytesOf(n, type))});
        return QOV_OK;
    }
    static QovStatus allreduce(const void* s, void* r, int32_t, QovGridHandle, QovGridHandle, QovGridHandle) {
        ScriptedGrid* g = current();
        int32_t own = 0;
        memcpy(&own, s == g->t.inPlace ? r : s, 4);
        int32_t add = 0;
        if (!g->votes.empty()) {
            add = g->votes.front();
            g->votes.pop_front();
        }
        g->log.push_back({"vote", own, intBytes(own)});
        const int32_t sum = own + add;
        memcpy(r, &sum, 4);
        return QOV_OK;
    }
    static QovStatus read(QovGridChannel*, void* buf, int64_t bytes, const uint32_t*, GridFunctionSlots*) {
        ScriptedGrid* g = current();
        if (g->clientAt + static_cast<size_t>(bytes) > g->clientIn.size()) {
            ++g->failures;
            return QOVG_S_MISMATCH;
        }
        memcpy(buf, g->clientIn.data() + g->clientAt, static_cast<size_t>(bytes));
        g->clientAt += static_cast<size_t>(bytes);
        return QOV_OK;
    }
    static QovStatus write(QovGridChannel*, const void* buf, int64_t bytes) {
        current()->clientOut.append(static_cast<const char*>(buf), static_cast<size_t>(bytes));
        return QOV_OK;
    }
    static QovStatus endSet(QovGridChannel*) {
        current()->setEnds.push_back(current()->clientOut.size());
        return QOV_OK;
    }
};

}  // namespace gqt
