/*
** Two pricing methods with their data and the same valuation in plain C++,
** shared by the native back end's tests and by dorvex_bench: a cash-flow
** discounting (20 flows, linear rate-curve lookup, exp per flow) and a
** 10-year semi-annual bond (21 flows, a 10-pillar zero curve, log-linear
** discount interpolation), each over a set of market states.
*/
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "qov/dorvex.h"

namespace dvxp {

inline constexpr int kPillars = 10;
inline constexpr int kMaxFlows = 21;

/* One market state: the curve's rates (zero rates at the pillars) and a parallel shift. */
struct MarketState {
    double curve[kPillars];
    double shift;
};
/* The position: flow times (years) and amounts. */
struct Position {
    double time[kMaxFlows];
    double amount[kMaxFlows];
};

/* One pricing case: its method, its pillars, its position and its valuation in C++. */
struct Case {
    const char* name;
    const char* method;           /* the method text; the method is named "price" */
    int         flows;
    const double* pillar;
    Position    pos;
    double (*price)(const Case& k, const MarketState& m);
};

inline const double kCashTenor[kPillars] = {0.25, 0.5, 1, 2, 3, 5, 7, 10, 20, 30};
inline const double kBondPillar[kPillars] = {0.5, 1, 2, 3, 4, 5, 6, 7, 8, 10};

/* The pillar segment [j, j + 1] of time t (the first or last one beyond the pillars). */
inline int segmentOf(const double* pillar, double t) {
    int j = 0;
    while (j < kPillars - 2 && pillar[j + 1] < t) ++j;
    return j;
}

inline double priceCashFlows(const Case& k, const MarketState& m) {
    double pv = 0;
    for (int f = 0; f < k.flows; ++f) {
        double t = k.pos.time[f];
        int j = segmentOf(k.pillar, t);
        double w = (t - k.pillar[j]) / (k.pillar[j + 1] - k.pillar[j]);
        double r = m.curve[j] + w * (m.curve[j + 1] - m.curve[j]) + m.shift;
        pv += k.pos.amount[f] * std::exp(-r * t);
    }
    return pv;
}

inline double priceBond(const Case& k, const MarketState& m) {
    double pv = 0;
    for (int f = 0; f < k.flows; ++f) {
        double t = k.pos.time[f];
        int j = segmentOf(k.pillar, t);
        double w = (t - k.pillar[j]) / (k.pillar[j + 1] - k.pillar[j]);
        double lo = -m.curve[j] * k.pillar[j];
        double hi = -m.curve[j + 1] * k.pillar[j + 1];
        pv += k.pos.amount[f] * std::exp(lo + w * (hi - lo));
    }
    return pv;
}

inline const char* const kCashMethod =
    "array tenor[10] (0.25, 0.5, 1, 2, 3, 5, 7, 10, 20, 30);\n"
    "method price kind=pricing;\n"
    "  pv = 0;\n"
    "  do k = 1 to 20;\n"
    "    t = flowtime[k];\n"
    "    j = 1;\n"
    "    do while (j < 9 and tenor[j + 1] < t); j = j + 1; end;\n"
    "    w = (t - tenor[j]) / (tenor[j + 1] - tenor[j]);\n"
    "    r = curve[j] + w * (curve[j + 1] - curve[j]) + shift;\n"
    "    pv = pv + flowamt[k] * exp(-r * t);\n"
    "  end;\n"
    "endmethod;\n";

inline const char* const kBondMethod =
    "array pillar[10] (0.5, 1, 2, 3, 4, 5, 6, 7, 8, 10);\n"
    "method price kind=pricing;\n"
    "  pv = 0;\n"
    "  do k = 1 to 21;\n"
    "    t = flowtime[k];\n"
    "    j = 1;\n"
    "    do while (j < 9 and pillar[j + 1] < t); j = j + 1; end;\n"
    "    w = (t - pillar[j]) / (pillar[j + 1] - pillar[j]);\n"
    "    lo = -curve[j] * pillar[j];\n"
    "    hi = -curve[j + 1] * pillar[j + 1];\n"
    "    pv = pv + flowamt[k] * exp(lo + w * (hi - lo));\n"
    "  end;\n"
    "endmethod;\n";

/* The cash-flow case: 20 flows of 5, the last 105, from 0.4 years every 1.3 years. */
inline Case cashFlowCase() {
    Case k{"cash-flow discounting", kCashMethod, 20, kCashTenor, {}, priceCashFlows};
    for (int f = 0; f < k.flows; ++f) {
        k.pos.time[f] = 0.4 + 1.3 * f;
        k.pos.amount[f] = f == k.flows - 1 ? 105 : 5;
    }
    return k;
}

/* The bond: a 4% semi-annual coupon on 100 for 10 years, the principal as a flow of its own. */
inline Case bondCase() {
    Case k{"10-year semi-annual bond", kBondMethod, 21, kBondPillar, {}, priceBond};
    for (int f = 0; f < 20; ++f) {
        k.pos.time[f] = 0.5 * (f + 1);
        k.pos.amount[f] = 2;
    }
    k.pos.time[20] = 10;
    k.pos.amount[20] = 100;
    return k;
}

/* n market states drawn from a fixed seed: curve levels 1% to 4%, upward sloping. */
inline std::vector<MarketState> marketStates(int n) {
    std::vector<MarketState> out(static_cast<size_t>(n));
    uint64_t s = 42;
    for (MarketState& m : out) {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        double lvl = 0.01 + 0.03 * double(s >> 11) / 9007199254740992.0;
        for (int j = 0; j < kPillars; ++j) m.curve[j] = lvl + 0.001 * j;
        m.shift = 0.0001 * double(s % 7);
    }
    return out;
}

/* Data vectors of a compiler for a case: the position's flows and the market state's curve. */
struct Vectors {
    DvxPdv* pos = nullptr;
    DvxPdv* mkt = nullptr;
};
inline Vectors defineVectors(const DvxApi* api, DvxCompiler* c) {
    Vectors v;
    v.pos = api->definePdv(c, sizeof(Position), 2 * kMaxFlows, "PositionData");
    v.mkt = api->definePdv(c, sizeof(MarketState), kPillars + 1, "MarketStates");
    api->bindArray(v.pos, "flowtime", 8, kMaxFlows, offsetof(Position, time));
    api->bindArray(v.pos, "flowamt", 7, kMaxFlows, offsetof(Position, amount));
    api->bindArray(v.mkt, "curve", 5, kPillars, offsetof(MarketState, curve));
    api->bindNumeric(v.mkt, "shift", 5, offsetof(MarketState, shift));
    return v;
}

/* push, parse, allocate, generate: the first failing status */
inline QovStatus compileText(const DvxApi* api, DvxCompiler* c, const char* text) {
    QovStatus st = api->pushText(c, text, int64_t(std::strlen(text)));
    if (st == QOV_OK) st = api->parse(c);
    if (st == QOV_OK) st = api->allocate(c);
    if (st == QOV_OK) st = api->generate(c, nullptr, 0, 0);
    return st;
}

}  // namespace dvxp
