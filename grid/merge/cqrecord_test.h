/*
** A recording grid table for the query-step tests: it wraps another table
** (the grid of threads, or the MPI back end) and writes one line per
** transfer of each node, with its content byte-pinned: short integer and
** double transfers by value, short byte transfers in hex, longer ones by
** length and an FNV-1a digest of their bytes. Collective lines are the
** same on every member but for the member's own part, so that
** pairedTranscripts() can check that every send met its receive with the
** same bytes and that every member of a communicator met the same
** collectives in the same order. The clock reads 0, so that timing lines
** are the same on every run.
*/
#pragma once

#include <cinttypes>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "qov/grid.h"

namespace cqrec {

struct Recorder {
    GridFunctionSlots inner{};                 /* the table the recording one calls */
    GridFunctionSlots outer{};                 /* the recording table */
    int32_t (*rankOf)() = nullptr;             /* the calling node's rank */
    std::mutex m;
    std::map<int32_t, std::vector<std::string>> lines;

    void add(const std::string& s) {
        const int32_t r = rankOf();
        std::lock_guard<std::mutex> l(m);
        lines[r].push_back(s);
    }
    std::string text(int32_t rank) {
        std::lock_guard<std::mutex> l(m);
        std::string out;
        for (const std::string& s : lines[rank]) out += s + "\n";
        return out;
    }
};

inline Recorder* rec = nullptr;

inline uint64_t fnv1a(const void* p, int64_t n) {
    uint64_t h = 0xcbf29ce484222325ull;
    const auto* b = static_cast<const unsigned char*>(p);
    for (int64_t i = 0; i < n; ++i) h = (h ^ b[i]) * 0x100000001b3ull;
    return h;
}

inline int64_t elementSize(QovGridHandle t) {
    const GridFunctionSlots& g = rec->inner;
    return t == g.typeInt32 ? 4 : t == g.typeDouble || t == g.typeInt64 || t == g.typeUint64 ? 8 : 1;
}

/* A transfer's type and content: values when short, else its length and digest. */
inline std::string content(const void* buf, int64_t n, QovGridHandle t) {
    const GridFunctionSlots& g = rec->inner;
    std::ostringstream s;
    char x[40];
    if (t == g.typeInt32 && n <= 8) {
        s << "i32";
        for (int64_t i = 0; i < n; ++i) {
            int32_t v = 0;
            memcpy(&v, static_cast<const char*>(buf) + 4 * i, 4);
            s << ' ' << v;
        }
    } else if (t == g.typeDouble && n <= 4) {
        s << "f64";
        for (int64_t i = 0; i < n; ++i) {
            double v = 0;
            memcpy(&v, static_cast<const char*>(buf) + 8 * i, 8);
            snprintf(x, sizeof x, " %.17g", v);
            s << x;
        }
    } else if ((t == g.typeInt64 || t == g.typeUint64) && n <= 4) {
        s << "i64";
        for (int64_t i = 0; i < n; ++i) {
            int64_t v = 0;
            memcpy(&v, static_cast<const char*>(buf) + 8 * i, 8);
            s << ' ' << v;
        }
    } else if (elementSize(t) == 1 && n <= 16) {
        s << (t == g.typeChar ? "char" : "byte") << " ";
        for (int64_t i = 0; i < n; ++i) {
            snprintf(x, sizeof x, "%02x", static_cast<const unsigned char*>(buf)[i]);
            s << x;
        }
        if (n == 0) s << "-";
    } else {
        const char* name = t == g.typeInt32 ? "i32" : t == g.typeDouble ? "f64" : elementSize(t) == 8 ? "i64" : t == g.typeChar ? "char" : "byte";
        snprintf(x, sizeof x, "%016" PRIx64, fnv1a(buf, n * elementSize(t)));
        s << name << " x" << n << " #" << x;
    }
    return s.str();
}

inline const char* commName(QovGridHandle c) { return c == rec->inner.commWorld ? "all" : "captains"; }
inline const char* opName(QovGridHandle op) {
    const GridFunctionSlots& g = rec->inner;
    return op == g.opSum ? "sum" : op == g.opMax ? "max" : op == g.opMin ? "min" : "op?";
}

inline QovStatus rSend(const void* buf, int32_t n, QovGridHandle type, int32_t dest, int32_t tag, QovGridHandle comm) {
    rec->add("send " + std::to_string(dest) + " " + content(buf, n, type));
    return rec->inner.send(buf, n, type, dest, tag, comm);
}
inline QovStatus rRecv(void* buf, int32_t n, QovGridHandle type, int32_t source, int32_t tag, QovGridHandle comm, QovGridRecvStatus* st) {
    const QovStatus rc = rec->inner.recv(buf, n, type, source, tag, comm, st);
    rec->add("recv " + std::to_string(source) + " " + (rc == 0 ? content(buf, n, type) : std::string("failed")));
    return rc;
}
inline QovStatus rBcast(void* buf, int32_t n, QovGridHandle type, int32_t root, QovGridHandle comm) {
    const QovStatus rc = rec->inner.bcast(buf, n, type, root, comm);
    rec->add(std::string("bcast ") + commName(comm) + " from " + std::to_string(root) + " " +
             (rc == 0 ? content(buf, n, type) : std::string("failed")));
    return rc;
}
inline QovStatus rAllreduce(const void* s, void* r, int32_t n, QovGridHandle type, QovGridHandle op, QovGridHandle comm) {
    const std::string mine = content(s == rec->inner.inPlace ? r : s, n, type);
    const QovStatus rc = rec->inner.allreduce(s, r, n, type, op, comm);
    rec->add(std::string(opName(op)) + " " + commName(comm) + " -> " + (rc == 0 ? content(r, n, type) : std::string("failed")) + " | " + mine);
    return rc;
}
inline QovStatus rReduce(const void* s, void* r, int32_t n, QovGridHandle type, QovGridHandle op, int32_t root, QovGridHandle comm) {
    const std::string mine = content(s == rec->inner.inPlace ? r : s, n, type);
    const QovStatus rc = rec->inner.reduce(s, r, n, type, op, root, comm);
    int32_t me = -1;
    rec->inner.commRank(comm, &me);
    rec->add(std::string(opName(op)) + " to " + std::to_string(root) + " " + commName(comm) + " | " + mine +
             (rc != 0 ? " failed" : me == root ? " -> " + content(r, n, type) : std::string()));
    return rc;
}
inline QovStatus rAllgather(const void* s, int32_t sc, QovGridHandle st, void* r, int32_t rc0, QovGridHandle rt, QovGridHandle comm) {
    const std::string mine = content(s, sc, st);
    const QovStatus rc = rec->inner.allgather(s, sc, st, r, rc0, rt, comm);
    /* every member's part: the Captains, and the General on the all-nodes communicator */
    const int32_t members = rec->inner.generalRank + (comm == rec->inner.commWorld ? 1 : 0);
    rec->add(std::string("gather ") + commName(comm) + " -> " + (rc == 0 ? content(r, static_cast<int64_t>(sc) * members, st) : std::string("failed")) +
             " | " + mine);
    return rc;
}
inline QovStatus rBarrier(QovGridHandle comm) {
    rec->add(std::string("barrier ") + commName(comm));
    return rec->inner.barrier(comm);
}
inline QovStatus rClientWrite(QovGridChannel* ch, const void* buf, int64_t bytes) {
    rec->add("client " + content(buf, bytes, rec->inner.typeByte));
    return rec->inner.clientWrite(ch, buf, bytes);
}
inline int64_t rClock() { return 0; }

/* The recording table over t; install it as the nodes' table. */
inline GridFunctionSlots* wrap(Recorder& r, const GridFunctionSlots& t, int32_t (*rankOf)()) {
    rec = &r;
    r.inner = t;
    r.outer = t;
    r.rankOf = rankOf;
    r.outer.send = rSend;
    r.outer.recv = rRecv;
    r.outer.bcast = rBcast;
    r.outer.allreduce = rAllreduce;
    if (t.reduce != nullptr) r.outer.reduce = rReduce;
    if (t.allgather != nullptr) r.outer.allgather = rAllgather;
    if (t.barrier != nullptr) r.outer.barrier = rBarrier;
    if (t.clientWrite != nullptr) r.outer.clientWrite = rClientWrite;
    if (t.clientWrite2 != nullptr) r.outer.clientWrite2 = rClientWrite;
    r.outer.clockMs = rClock;
    return &r.outer;
}

/*
** The transcripts of nodes 0..n-1 checked against each other: every send
** from a to b is met, in order, by b's receive from a with the same
** content, and every member of a communicator met the same collectives in
** the same order with the same result. "" when they pair, else the first
** break.
*/
inline std::string pairedTranscripts(const std::vector<std::vector<std::string>>& t) {
    const int32_t n = static_cast<int32_t>(t.size());
    std::map<std::pair<int32_t, int32_t>, std::vector<std::string>> sent, got;
    std::map<std::string, std::vector<std::vector<std::string>>> coll;   /* per communicator, per member */
    for (int32_t r = 0; r < n; ++r)
        for (const std::string& l : t[static_cast<size_t>(r)]) {
            std::istringstream in(l);
            std::string op, who;
            in >> op >> who;
            std::string rest;
            std::getline(in, rest);
            if (op == "send") sent[{r, std::stoi(who)}].push_back(rest);
            else if (op == "recv") got[{std::stoi(who), r}].push_back(rest);
            else if (op == "client") continue;
            else {
                /* a collective: what follows " | " is the member's own part */
                const std::string common = l.substr(0, l.find(" | "));
                const std::string comm = l.find(" all") != std::string::npos ? "all" : "captains";
                auto& v = coll[comm];
                v.resize(static_cast<size_t>(n));
                v[static_cast<size_t>(r)].push_back(common);
            }
        }
    for (const auto& [k, v] : sent) {
        const auto& w = got[k];
        for (size_t i = 0; i < v.size() || i < w.size(); ++i)
            if (i >= v.size() || i >= w.size() || v[i] != w[i])
                return "transfer " + std::to_string(i) + " from " + std::to_string(k.first) + " to " + std::to_string(k.second) + ": sent '" +
                       (i < v.size() ? v[i] : "nothing") + "', received '" + (i < w.size() ? w[i] : "nothing") + "'";
    }
    for (const auto& [k, w] : got)
        if (sent.count(k) == 0 && !w.empty())
            return "a receive from " + std::to_string(k.first) + " by " + std::to_string(k.second) + " that was never sent";
    for (const auto& [comm, members] : coll) {
        const std::vector<std::string>* first = nullptr;
        for (int32_t r = 0; r < n; ++r) {
            const auto& m = members[static_cast<size_t>(r)];
            if (comm == "captains" && r == n - 1) continue;   /* the General is no member */
            if (first == nullptr) {
                first = &m;
                continue;
            }
            if (m != *first) {
                for (size_t i = 0; i < m.size() || i < first->size(); ++i)
                    if (i >= m.size() || i >= first->size() || m[i] != (*first)[i])
                        return "collective " + std::to_string(i) + " on " + comm + ": node " + std::to_string(r) + " met '" +
                               (i < m.size() ? m[i] : "nothing") + "', another '" + (i < first->size() ? (*first)[i] : "nothing") + "'";
            }
        }
    }
    return "";
}

/* The golden file of a case: compared, or written when TAVREL_WRITE_GOLDEN is set. */
inline std::string readGolden(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace cqrec

namespace cqrec {

/* The golden text of a run: each node's transcript under its heading, the General last. */
inline std::string goldenText(const std::vector<std::string>& nodes) {
    std::string out;
    for (size_t r = 0; r < nodes.size(); ++r)
        out += "# node " + std::to_string(r) + (r + 1 == nodes.size() ? " (the General)" : "") + "\n" + nodes[r];
    return out;
}

/*
** A run's text against the golden file at path: "" when equal, else the
** first line that differs. With TAVREL_WRITE_GOLDEN set the file is
** written instead (to renew it after a deliberate change of the exchanges).
*/
inline std::string compareGolden(const std::string& path, const std::string& text) {
    if (getenv("TAVREL_WRITE_GOLDEN") != nullptr) {
        std::ofstream(path, std::ios::binary) << text;
        return "";
    }
    const std::string want = readGolden(path);
    if (want == text) return "";
    std::istringstream a(want), b(text);
    std::string x, y;
    for (int32_t line = 1;; ++line) {
        const bool more = static_cast<bool>(std::getline(a, x)), got = static_cast<bool>(std::getline(b, y));
        if (!more && !got) break;
        if (!more || !got || x != y)
            return path + " line " + std::to_string(line) + ": golden '" + (more ? x : "(end)") + "', run '" + (got ? y : "(end)") + "'";
    }
    return path + ": differs";
}

}  // namespace cqrec
