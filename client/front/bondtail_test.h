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
** The quantile at p of the sorted values x: the weighted average at n p of
** the order statistics floor(n p) and floor(n p) + 1 (from 1, kept within
** 1 .. n); *lower gets the 0-based index of the lower one, *weight the
** weight of the upper one.
*/
inline double quantileOf(const std::vector<double>& x, double p, size_t* lower = nullptr, double* weight = nullptr) {
    const double n = static_cast<double>(x.size());
    const double eps = std::min(1e-06, n * 1.110223024625157e-13);
    const double np = n * p;
    const double f = std::floor(np + eps);
    double g = np - f;
    if (g <= eps) g = 0;
    const auto at = [&](double k) { return static_cast<size_t>(std::max(std::min(k, n) - 1, 0.0)); };
    const double lo = x[at(f)], hi = x[at(f + 1)];
    if (lower != nullptr) *lower = at(f);
    if (weight != nullptr) *weight = g;
    return lo == hi ? lo : (1 - g) * lo + g * hi;
}

/*
** The statistics of the profit and loss x (one value per state) at tail
** probability alpha, as the statistics define them: VaR the quantile at
** alpha; the expected shortfall the mean of the order statistics up to
** the quantile's lower one, the lower one itself included when the weight
** is not 0; both on the loss side with their sign turned, so that a loss
** is a positive VaR and ES. The mean, the standard deviation (n - 1), the
** smallest and largest value and the median (the quantile at 0.5) as the
** values stand.
*/
struct Tail {
    double var = 0, es = 0, mean = 0, std = 0, min = 0, median = 0, max = 0;
};
inline Tail tailOf(std::vector<double> x, double alpha) {
    std::sort(x.begin(), x.end());
    const double n = static_cast<double>(x.size());
    size_t lower = 0;
    double weight = 0;
    Tail t;
    t.var = -quantileOf(x, alpha, &lower, &weight);
    const size_t tail = weight != 0 ? lower + 1 : lower;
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
    t.median = quantileOf(x, 0.5);
    return t;
}

inline bool near(double got, double want, double rel) { return std::fabs(got - want) <= rel * std::fabs(want); }

}  // namespace bondtail
