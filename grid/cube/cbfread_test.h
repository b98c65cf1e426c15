/*
** Test reader of written slices: the POSITIONS slice split into its header,
** rows, byte map and per-thread integers, and the PRICES slice of the
** per-position layout into its counts, maps and each thread's values.
*/
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace cbftest {

inline int32_t intAt(const std::string& s, size_t at) {
    int32_t v = 0;
    if (at + 4 <= s.size()) memcpy(&v, s.data() + at, 4);
    return v;
}

struct PositionsSlice {
    bool ok = false;                /* the sizes add up to the slice's length */
    int32_t A = 0, Z = 0, R = 0, L = 0;
    std::string rows;               /* R x Z bytes */
    std::vector<int32_t> counts;    /* T row counts */
    std::vector<int32_t> firsts;    /* T first rows */
    int32_t scenCfObjects = -1;     /* O of the SCEN_CF block after them */
};

/* A POSITIONS slice written for T pricing threads. */
inline PositionsSlice positionsOf(const std::string& s, int32_t T) {
    PositionsSlice p;
    if (s.size() < 16) return p;
    p.A = intAt(s, 0);
    p.Z = intAt(s, 4);
    p.R = intAt(s, 8);
    size_t at = 16 + static_cast<size_t>(p.R) * static_cast<size_t>(p.Z);
    if (p.R < 0 || p.Z < 0 || at + 8 > s.size()) return p;
    p.rows = s.substr(16, at - 16);
    p.L = intAt(s, at);
    at += 8 + (p.L > 0 ? (static_cast<size_t>(p.L) + 7) / 8 * 8 : 0);
    for (int32_t t = 0; t < T; ++t) p.counts.push_back(intAt(s, at + 4 * static_cast<size_t>(t)));
    for (int32_t t = 0; t < T; ++t) p.firsts.push_back(intAt(s, at + 4 * static_cast<size_t>(T + t)));
    /* the SCEN_CF block: its length field (the bytes after it, as a double), then O */
    at += 8 * static_cast<size_t>(T);
    if (at + 12 > s.size()) return p;
    double length = 0;
    memcpy(&length, s.data() + at, 8);
    p.scenCfObjects = intAt(s, at + 8);
    p.ok = length >= 4 && at + 8 + static_cast<size_t>(length) == s.size();
    return p;
}

struct PricesSlice {
    bool ok = false;                /* the sizes add up to the slice's length */
    int32_t N = 0;
    std::string map, second;        /* the two byte maps, N bytes each */
    std::vector<std::vector<double>> threads;   /* N x L(i) values of each thread */
};

/* A per-position PRICES slice with the given row length of each thread. */
inline PricesSlice pricesOf(const std::string& s, const std::vector<int64_t>& L) {
    PricesSlice p;
    if (s.size() < 8) return p;
    p.N = intAt(s, 0);
    const size_t N = p.N > 0 ? static_cast<size_t>(p.N) : 0, c = (N + 7) / 8 * 8;
    size_t at = 8;
    if (at + 2 * c > s.size()) return p;
    p.map = s.substr(at, N);
    at += c;
    if (N > 0) {
        p.second = s.substr(at, N);
        at += c;
    }
    for (int64_t l : L) {
        const size_t bytes = N * static_cast<size_t>(l) * 8;
        if (at + bytes > s.size()) return p;
        std::vector<double> v(bytes / 8);
        if (bytes > 0) memcpy(v.data(), s.data() + at, bytes);
        p.threads.push_back(v);
        at += bytes;
    }
    p.ok = at == s.size();
    return p;
}

}  // namespace cbftest
