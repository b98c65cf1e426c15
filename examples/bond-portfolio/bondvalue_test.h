/*
** Test support for the bond portfolio example: its CSV files read without a
** CSV reader of the system, and the value of a bond written directly as
** plain discounting (coupons every 1/frequency years back from maturity, the
** notional at maturity, zero rates interpolated linearly between the pillars
** and flat outside them, continuous compounding). The method compiler's test
** and the priced cube's test check the system's values against it.
*/
#pragma once

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace bondex {

inline constexpr double kTenor[10] = {0.25, 0.5, 1, 2, 3, 5, 7, 10, 20, 30};
inline const char* const kCurrencies[3] = {"EUR", "USD", "GBP"};
inline const char* const kPillars[10] = {"3M", "6M", "1Y", "2Y", "3Y", "5Y", "7Y", "10Y", "20Y", "30Y"};

/* Rows of a CSV file without quoted fields, the header first. */
inline std::vector<std::vector<std::string>> rows(const std::string& path) {
    std::vector<std::vector<std::string>> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::stringstream cells(line);
        std::string f;
        while (std::getline(cells, f, ',')) fields.push_back(f);
        out.push_back(fields);
    }
    return out;
}

struct Bond {
    std::string currency;
    double notional, coupon, maturity, frequency;
};

/* The bonds of data/positions.csv in row order. */
inline std::vector<Bond> bonds(const std::vector<std::vector<std::string>>& positions) {
    std::vector<Bond> out;
    for (size_t p = 1; p < positions.size(); ++p) {
        const std::vector<std::string>& r = positions[p];
        out.push_back(Bond{r[2], std::stod(r[3]), std::stod(r[4]), std::stod(r[5]), std::stod(r[6])});
    }
    return out;
}

/* The index of a currency in kCurrencies. */
inline int currencyIndex(const std::string& c) { return c == "EUR" ? 0 : c == "USD" ? 1 : 2; }

/* The bond's value on the zero rates z (ten pillars of its currency). */
inline double value(const Bond& b, const double* z) {
    auto rate = [z](double t) {
        if (t <= kTenor[0]) return z[0];
        if (t >= kTenor[9]) return z[9];
        int i = 0;
        while (kTenor[i + 1] < t) ++i;
        return z[i] + (z[i + 1] - z[i]) * (t - kTenor[i]) / (kTenor[i + 1] - kTenor[i]);
    };
    const int periods = static_cast<int>(std::ceil(b.maturity * b.frequency - 1e-9));
    double pv = 0;
    for (int j = 0; j < periods; ++j) {
        const double t = b.maturity - j / b.frequency;
        const double cash = b.notional * b.coupon / b.frequency + (j == 0 ? b.notional : 0.0);
        pv += cash * std::exp(-rate(t) * t);
    }
    return pv;
}

}  // namespace bondex
