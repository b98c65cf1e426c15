/*
** Test support for the statistics tables of the bond portfolio example's
** QUERY runs: an exported table read as rows of fields by column name, and
** the tail statistics of a profit and loss written from their definitions,
** independent of the statistics code, by the first percentile rule and by
** any rule. The query tests of the example call it.
*/
#pragma once

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "grid/stats/quantile_test.h"

namespace bondtail {

/* A CSV file of the run as rows of fields by column name (no field of these tables is quoted). */
inline std::vector<std::map<std::string, std::string>> csvRows(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::string line;
    std::vector<std::string> header;
    std::vector<std::map<std::string, std::string>> rows;
    auto split = [](const std::string& l) {
        std::vector<std::string> f;
        std::stringstream ss(l);
        for (std::string x; std::getline(ss, x, ',');) f.push_back(x);
        return f;
    };
    if (std::getline(in, line)) header = split(line);
    while (std::getline(in, line)) {
        const std::vector<std::string> f = split(line);
        std::map<std::string, std::string> row;
        for (size_t i = 0; i < header.size() && i < f.size(); ++i) row[header[i]] = f[i];
        rows.push_back(row);
    }
    return rows;
}

/*
** The statistics of the profit and loss x (one value per state) at tail
** probability alpha, as the statistics define them: VaR the quantile at
** alpha by the first percentile rule (the weighted average at n alpha of
** the order statistics floor(n alpha) and floor(n alpha) + 1); the
** expected shortfall the mean of the order statistics up to the
** quantile's lower one, the lower one itself included when the weight is
** not 0; both on the loss side with their sign turned, so that a loss is
** a positive VaR and ES. The mean, the standard deviation (n - 1), the
** smallest and largest value and the median (the quantile at 0.5) as the
** values stand.
*/
struct Tail {
    double var = 0, es = 0, mean = 0, std = 0, min = 0, median = 0, max = 0;
};
inline Tail tailOf(std::vector<double> x, double alpha) {
    std::sort(x.begin(), x.end());
    const double n = static_cast<double>(x.size());
    const stattest::Rule1At at = stattest::rule1At(x.size(), alpha);
    Tail t;
    t.var = -stattest::rule1Sorted(x, alpha);
    const size_t tail = at.weight != 0 ? at.lower + 1 : at.lower;
    double sum = 0;
    for (size_t k = 0; k < tail; ++k) sum += x[k];
    t.es = -(sum / static_cast<double>(tail));
    double s = 0, ss = 0;
    for (double v : x) {
        s += v;
        ss += v * v;
    }
    t.mean = s / n;
    t.std = std::sqrt((ss - s * s / n) / (n - 1));
    t.min = x.front();
    t.max = x.back();
    t.median = stattest::rule1Sorted(x, 0.5);
    return t;
}

inline bool near(double got, double want, double rel) { return std::fabs(got - want) <= rel * std::fabs(want); }

/*
** The statistics of a statistics row under any percentile rule, from
** their definitions: the quantiles by the rule, the 90 % bounds of the VaR
** from binomial tails (the loss side: the lower bound is the upper order
** statistic turned), the expected shortfall over the lower tail up to the
** rule's lower neighbour (that one included when its weight is not 0), and
** the moments with n - 1, skewness and kurtosis of the standardised values.
*/
struct RowStats {
    double var = 0, varL = 0, varU = 0, es = 0, mean = 0, std = 0, skewness = 0, kurtosis = 0, min = 0, median = 0, max = 0;
};
inline RowStats rowStatsOf(std::vector<double> x, int32_t rule, double alpha) {
    std::sort(x.begin(), x.end());
    const size_t count = x.size();
    const double n = static_cast<double>(count);
    RowStats r;
    r.var = -stattest::ruleQuantile(x, rule, alpha);
    const stattest::VarBoundRanks b = stattest::varBoundRanksAt(static_cast<int64_t>(count), alpha);
    r.varL = -x[static_cast<size_t>(b.upper - 1)];
    r.varU = -x[static_cast<size_t>(b.lower - 1)];
    const stattest::RuleAt at = stattest::ruleAt(count, rule, alpha);
    const size_t tail = at.weight != 0 ? at.lower + 1 : at.lower;
    double sum = 0;
    for (size_t k = 0; k < tail; ++k) sum += x[k];
    r.es = -(sum / static_cast<double>(tail));
    double s = 0, ss = 0;
    for (double v : x) {
        s += v;
        ss += v * v;
    }
    r.mean = s / n;
    r.std = std::sqrt((ss - s * s / n) / (n - 1));
    double z3 = 0, z4 = 0;
    for (double v : x) {
        const double z = (v - r.mean) / r.std;
        z3 += z * z * z;
        z4 += z * z * z * z;
    }
    r.skewness = n / ((n - 1) * (n - 2)) * z3;
    r.kurtosis = n * (n + 1) / ((n - 1) * (n - 2) * (n - 3)) * z4 - 3 * (n - 1) * (n - 1) / ((n - 2) * (n - 3));
    r.min = x.front();
    r.max = x.back();
    r.median = stattest::ruleQuantile(x, rule, 0.5);
    return r;
}

}  // namespace bondtail
