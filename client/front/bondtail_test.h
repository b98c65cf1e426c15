/*
** Test support for the statistics tables of the bond portfolio example's
** QUERY runs: an exported table read as rows of fields by column name, and
** the tail statistics of a profit and loss written from their definitions,
** independent of the statistics code. The query tests of the example call it.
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

}  // namespace bondtail
