/*
** qovgror, the host's solver extension: an arc set of qovegraph solved as a
** minimum-cost assignment of its source nodes (Hungarian method), the ties
** broken towards the earliest arcs of the earliest sources. Registered as a
** built-in extension by the loader; layout in qov/ext/qovegraph.h.
*/
#include "qov/ext/qovegraph.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <new>
#include <vector>

#include "hostutil.h"

namespace {

constexpr double kMissing = 1e18;   /* no arc between a source and a target */

struct Solver {
    QovgrSolver pub;
    QOVJournal* journal = nullptr;
    std::vector<int64_t> solution;
};

/*
** The least total cost of giving each row its own column (rows <= columns)
** over cost[r][c]; kMissing or more when some row cannot be placed.
*/
double hungarian(const std::vector<std::vector<double>>& cost) {
    const size_t n = cost.size();
    if (n == 0) return 0;
    const size_t m = cost[0].size();
    if (m < n) return kMissing;
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> u(n + 1, 0), v(m + 1, 0);
    std::vector<size_t> p(m + 1, 0), way(m + 1, 0);
    for (size_t i = 1; i <= n; ++i) {
        p[0] = i;
        size_t j0 = 0;
        std::vector<double> minv(m + 1, inf);
        std::vector<char> used(m + 1, 0);
        do {
            used[j0] = 1;
            const size_t i0 = p[j0];
            double delta = inf;
            size_t j1 = 0;
            for (size_t j = 1; j <= m; ++j) {
                if (used[j]) continue;
                const double cur = cost[i0 - 1][j - 1] - u[i0] - v[j];
                if (cur < minv[j]) {
                    minv[j] = cur;
                    way[j] = j0;
                }
                if (minv[j] < delta) {
                    delta = minv[j];
                    j1 = j;
                }
            }
            for (size_t j = 0; j <= m; ++j) {
                if (used[j]) {
                    u[p[j]] += delta;
                    v[j] -= delta;
                } else {
                    minv[j] -= delta;
                }
            }
            j0 = j1;
        } while (p[j0] != 0);
        do {
            const size_t j1 = way[j0];
            p[j0] = p[j1];
            j0 = j1;
        } while (j0 != 0);
    }
    double total = 0;
    for (size_t j = 1; j <= m; ++j)
        if (p[j] != 0) total += cost[p[j] - 1][j - 1];
    return total;
}

bool sameCost(double a, double b) { return std::fabs(a - b) <= 1e-9 * std::max(1.0, std::fabs(b)); }

QovStatus solve(QovgrSolver* s, QovegArcSet* a) {
    Solver* sv = reinterpret_cast<Solver*>(s);
    if (sv == nullptr || a == nullptr) return QOV_S_BADARG;
    sv->solution.clear();
    const int64_t count = a->arcCount(a);
    std::vector<int64_t> from(static_cast<size_t>(count)), to(static_cast<size_t>(count));
    std::vector<double> cost(static_cast<size_t>(count));
    std::map<int64_t, size_t> rowOf, colOf;
    for (int64_t k = 0; k < count; ++k) {
        a->arcEnds(a, k, &from[static_cast<size_t>(k)], &to[static_cast<size_t>(k)]);
        a->arcProperty(a, k, QOVEG_PROP_COST, &cost[static_cast<size_t>(k)]);
        rowOf.emplace(from[static_cast<size_t>(k)], 0);
        colOf.emplace(to[static_cast<size_t>(k)], 0);
    }
    size_t r = 0, c = 0;
    for (auto& e : rowOf) e.second = r++;
    for (auto& e : colOf) e.second = c++;
    /* the cheapest arc of each (source, target) pair, and every source's arcs in insertion order */
    std::vector<std::vector<double>> best(r, std::vector<double>(c, kMissing));
    std::vector<std::vector<int64_t>> arcsOf(r);
    for (int64_t k = 0; k < count; ++k) {
        const size_t i = rowOf[from[static_cast<size_t>(k)]], j = colOf[to[static_cast<size_t>(k)]];
        best[i][j] = std::min(best[i][j], cost[static_cast<size_t>(k)]);
        arcsOf[i].push_back(k);
    }
    const double optimum = hungarian(best);
    if (optimum >= kMissing) return QOV_S_FAILED;
    /* fix the sources in order, each to its first arc that still allows the optimum */
    std::vector<char> taken(c, 0);
    double fixed = 0;
    for (size_t i = 0; i < r; ++i) {
        bool placed = false;
        for (int64_t k : arcsOf[i]) {
            const size_t j = colOf[to[static_cast<size_t>(k)]];
            if (taken[j]) continue;
            std::vector<std::vector<double>> rest;
            for (size_t i2 = i + 1; i2 < r; ++i2) {
                std::vector<double> row;
                for (size_t j2 = 0; j2 < c; ++j2)
                    if (!taken[j2] && j2 != j) row.push_back(best[i2][j2]);
                rest.push_back(std::move(row));
            }
            const double total = fixed + cost[static_cast<size_t>(k)] + hungarian(rest);
            if (total < kMissing && sameCost(total, optimum)) {
                taken[j] = 1;
                fixed += cost[static_cast<size_t>(k)];
                sv->solution.push_back(k);
                placed = true;
                break;
            }
        }
        if (!placed) {
            sv->solution.clear();
            return QOV_S_FAILED;
        }
    }
    return QOV_OK;
}

QovStatus result(QovgrSolver* s, int32_t kind, int64_t* count, const int64_t** arcs) {
    if (s == nullptr || count == nullptr || arcs == nullptr || kind != QOVGR_RESULT_ARCS) return QOV_S_BADARG;
    const Solver* sv = reinterpret_cast<Solver*>(s);
    *count = static_cast<int64_t>(sv->solution.size());
    *arcs = sv->solution.data();
    return QOV_OK;
}

QovStatus setOption(QovgrSolver* s, int32_t, int64_t) { return s == nullptr ? QOV_S_BADARG : QOV_OK; }

void setJournal(QovgrSolver* s, QOVJournal* j) {
    if (s != nullptr) reinterpret_cast<Solver*>(s)->journal = j;
}

void destroySolver(QovgrSolver* s) { delete reinterpret_cast<Solver*>(s); }

QovgrSolver* createSolver(QovgrorExt*, int32_t kind) {
    if (kind != 1) return nullptr;
    Solver* s = new (std::nothrow) Solver{};
    if (s == nullptr) return nullptr;
    s->pub.tag = QOVGR_SOLVER_TAG;
    s->pub.setJournal = setJournal;
    s->pub.setOption = setOption;
    s->pub.solve = solve;
    s->pub.result = result;
    s->pub.destroy = destroySolver;
    return &s->pub;
}

}  // namespace

/* The factory of the built-in "qovgror": (handle, journal, caller data, not used). */
extern "C" ExtensionRec* qovh_qovgror_factory(QOVHandle* h, QOVJournal* j, void* /*callerData*/) {
    auto* x = reinterpret_cast<QovgrorExt*>(qovh_ext_record_new(h, j, L"QovGror Pool", sizeof(QovgrorExt)));
    if (x == nullptr) return nullptr;
    x->createSolver = createSolver;
    return &x->base;
}
