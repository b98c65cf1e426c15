/*
** Test support for the statistics tables of the bond portfolio example's
** QUERY runs: an exported table read as rows of fields by column name, and
** the tail statistics of a profit and loss written from their definitions,
** independent of the statistics code, by the first percentile rule and by
** any rule, and the example's two computed variables. The query tests of
** the example call it.
*/
#pragma once

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "client/front/bondcomputed_test.h"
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

/* The first rule's statistics of x at alpha, as the tail tests read them. */
inline Tail tailOf(const std::vector<double>& x, double alpha) {
    const RowStats r = rowStatsOf(x, 1, alpha);
    return Tail{r.var, r.es, r.mean, r.std, r.min, r.median, r.max};
}

/*
** The profit and loss of every group of an exported prices table ("" the
** whole portfolio, else the instrument type), one value per state in state
** order: the state's sum of VALUE less the base state's, added in the
** table's row order. A state in which a price of the group is missing has
** no value and is left out.
*/
struct GroupProfits {
    double base = 0;
    std::vector<double> pl;
};
inline std::map<std::string, GroupProfits> profitsByGroup(const std::filesystem::path& prices) {
    std::map<std::string, std::map<int, double>> totals;
    std::map<std::string, std::map<int, bool>> missing;
    for (const auto& r : csvRows(prices)) {
        const int state = std::stoi(r.at("StateNumber"));
        const std::string& v = r.at("VALUE");
        for (const std::string& group : {std::string(), r.at("InstType")}) {
            if (v == ".") missing[group][state] = true;
            else totals[group][state] += std::stod(v);
        }
    }
    std::map<std::string, GroupProfits> out;
    for (const auto& [group, t] : totals) {
        GroupProfits& g = out[group];
        g.base = t.at(0);
        for (const auto& [state, value] : t)
            if (state > 0 && !missing[group][state]) g.pl.push_back(value - g.base);
    }
    return out;
}

/*
** The RUN groups of a QUERY step that asks SIMSTAT for every percentile
** rule the OUTPUT statement takes (1 to 5) at ALPHA 0.05, 0.01 and not
** given. Not given, the level is the default 0.05 in the first group and
** the previous group's after it, as every OUTPUT setting carries over.
*/
struct RuleCase {
    int32_t rule;
    double alpha;   /* 0: not given */
    double used;    /* the level the run then uses */
};
inline std::vector<RuleCase> ruleCases() {
    std::vector<RuleCase> cases = {{1, 0, 0.05}};
    for (int32_t rule = 1; rule <= 5; ++rule)
        for (double alpha : {0.05, 0.01, 0.0}) cases.push_back({rule, alpha, alpha > 0 ? alpha : 0.01});
    return cases;
}
/* The statements of those groups, table lib.s<k> each, the last without its RUN; and their exports to dir/s<k>.csv. */
inline std::string ruleGroups(const std::string& lib) {
    std::string s;
    const std::vector<RuleCase> cases = ruleCases();
    for (size_t k = 0; k < cases.size(); ++k) {
        if (k > 0) s += "RUN;\n";
        s += "  OUTPUT SIMSTAT=" + lib + ".s" + std::to_string(k) + " PCTLDEF=" + std::to_string(cases[k].rule) +
             (cases[k].alpha > 0 ? " ALPHA=" + std::to_string(cases[k].alpha) : std::string()) +
             ";\n  CROSSCLASSVARS InstType;\n  QUERY 'Portfolio';\n  QUERY 'By instrument type' InstType;\n";
    }
    return s;
}
inline std::string ruleExports(const std::string& lib, const std::string& dir) {
    std::string s;
    for (size_t k = 0; k < ruleCases().size(); ++k)
        s += "EXPORT TABLE " + lib + ".s" + std::to_string(k) + " TO '" + dir + "/s" + std::to_string(k) + ".csv';\n";
    return s;
}

/*
** A SIMSTAT row against the statistics of its profit and loss under a
** percentile rule and level: the count, the VaR, its bounds, the median,
** the smallest and largest value bit for bit; the expected shortfall, the
** moments and the VaR against the base value to 1e-12.
*/
inline void expectRowStats(const std::map<std::string, std::string>& r, const std::vector<double>& pl, int32_t rule,
                           double alpha, double base) {
    const RowStats want = rowStatsOf(pl, rule, alpha);
    EXPECT_EQ(std::stod(r.at("Alpha")), alpha);
    EXPECT_EQ(std::stoul(r.at("N")), pl.size());
    EXPECT_EQ(std::stod(r.at("VaR")), want.var);
    EXPECT_EQ(std::stod(r.at("VaR_L")), want.varL);
    EXPECT_EQ(std::stod(r.at("VaR_U")), want.varU);
    EXPECT_EQ(std::stod(r.at("Median")), want.median);
    EXPECT_EQ(std::stod(r.at("Min")), want.min);
    EXPECT_EQ(std::stod(r.at("Max")), want.max);
    EXPECT_TRUE(near(std::stod(r.at("ES")), want.es, 1e-12)) << r.at("ES") << " " << want.es;
    EXPECT_TRUE(near(std::stod(r.at("Mean")), want.mean, 1e-12)) << r.at("Mean") << " " << want.mean;
    EXPECT_TRUE(near(std::stod(r.at("Std")), want.std, 1e-12)) << r.at("Std") << " " << want.std;
    EXPECT_TRUE(near(std::stod(r.at("Skewness")), want.skewness, 1e-12)) << r.at("Skewness") << " " << want.skewness;
    EXPECT_TRUE(near(std::stod(r.at("Kurtosis")), want.kurtosis, 1e-12)) << r.at("Kurtosis") << " " << want.kurtosis;
    EXPECT_TRUE(near(std::stod(r.at("VaRPct")), 100 * want.var / std::fabs(base), 1e-12)) << r.at("VaRPct");
}

/* Every table dir/s<k>.csv of the rule groups, row by row, against the groups' profits; states: the values each has. */
inline void expectRuleTables(const std::filesystem::path& dir, const std::map<std::string, GroupProfits>& profits,
                             size_t states) {
    const std::vector<RuleCase> cases = ruleCases();
    for (size_t k = 0; k < cases.size(); ++k) {
        const RuleCase& c = cases[k];
        const auto rows = csvRows(dir / ("s" + std::to_string(k) + ".csv"));
        ASSERT_EQ(rows.size(), profits.size()) << "rule " << c.rule << " ALPHA " << c.alpha;
        for (const auto& r : rows) {
            const std::string group = r.at("InstType") == "+" ? "" : r.at("InstType");
            SCOPED_TRACE("rule " + std::to_string(c.rule) + " ALPHA " + std::to_string(c.alpha) + " group '" + group + "'");
            ASSERT_TRUE(profits.count(group));
            const GroupProfits& g = profits.at(group);
            ASSERT_EQ(g.pl.size(), states);
            EXPECT_EQ(std::stod(r.at("BaseCaseValue")), g.base);
            expectRowStats(r, g.pl, c.rule, c.used, g.base);
        }
    }
}

/*
** Two COMPUTED methods added to the example's copy at dir and listed by its
** project: VARTWICE (twice the VaR of the profit and loss) and ESMEAN (its
** ES plus its mean).
*/
inline void addComputedMethods(const std::filesystem::path& dir) {
    std::ofstream(dir / "bond.mth", std::ios::binary | std::ios::app) << bondcomputed::kVarTwiceAndEsMean;
    std::ofstream(dir / "environment" / "JQX_PROJECT_ITEM_METHOD_COMP.csv", std::ios::binary)
        << "PARENT_NM,METHOD_COMP_NM,INDEX\n"
        << bondcomputed::kVarTwiceAndEsMeanList;
}

/* Mean and sample deviation (the importance tests' classes). */
inline std::pair<double, double> meanDev(const std::vector<double>& x) {
    double s = 0;
    for (double v : x) s += v;
    const double m = s / static_cast<double>(x.size());
    double q = 0;
    for (double v : x) q += (v - m) * (v - m);
    return {m, std::sqrt(q / static_cast<double>(x.size() - 1))};
}

/* The class of z among five equal-probability classes of the normal with mean m and deviation d. */
inline int classOf(double z, double m, double d) {
    static const double q[4] = {-0.8416212335729142, -0.2533471031940074, 0.2533471031940074, 0.8416212335729142};
    int k = 0;
    for (double x : q) k += z >= m + d * x ? 1 : 0;
    return k;
}

}  // namespace bondtail
