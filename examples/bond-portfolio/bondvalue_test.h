/*
** Test support for the bond portfolio example: its CSV files read without a
** CSV reader of the system, generated portfolios and market states in the
** example's formats, and the value of a bond written directly as
** plain discounting (coupons every 1/frequency years back from maturity, the
** notional at maturity, zero rates interpolated linearly between the pillars
** and flat outside them, continuous compounding). The method compiler's test
** and the priced cube's test check the system's values against it.
*/
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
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

/*
** The FX spot of each currency of kCurrencies into the project's, EUR: the
** example's columns USDEUR and GBPEUR (EUR per unit), the same in its base
** case and every state.
*/
inline constexpr double kFxSpot[3] = {1.0, 0.92, 1.17};

/* The bond's value on the zero rates z (ten pillars of its currency), in its own currency. */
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

/* The bond's value on the zero rates z in the project's currency: its own value at the FX spot. */
inline double valueInEuro(const Bond& b, const double* z) { return value(b, z) * kFxSpot[currencyIndex(b.currency)]; }

/* A generated portfolio of n bonds: the example's two types over its three currencies, maturities 0.5 to 30 years. */
inline void writePositions(const std::string& path, int32_t n) {
    std::ofstream out(path);
    out << "INSTID,INSTTYPE,CURRENCY,NOTIONAL,COUPON_RATE,MATURITY,FREQUENCY\n";
    for (int32_t i = 0; i < n; ++i) {
        const bool semi = i % 2 == 1;
        char line[160];
        std::snprintf(line, sizeof line, "B%06d,%s,%s,%d,%.4f,%.2f,%d\n", i + 1, semi ? "FIXED_SEMI" : "FIXED_ANNUAL",
                      kCurrencies[i % 3], 1000000 * (1 + i % 9), 0.005 + 0.0025 * (i % 17), 0.5 + 0.25 * (i % 119),
                      semi ? 2 : 1);
        out << line;
    }
}

/*
** A generated states table: the header and base-case row of the example
** at exampleDir, then the states, state k shifting every rate by
** 0.01 sin(1.7k) + 0.005 cos(0.9k) (t - 5)/25 (the example's generated
** states), in shortest round-trip form, the FX spots those of the base
** case. With several horizons each state has a row per horizon h (its
** SIMULATIONTIME), h from 2 on shifting the rates by a further
** 0.002 (h - 1) (1 + sin(0.7k)) and dated h - 1 weeks after the base
** case, so that each horizon has a number of its own.
*/
inline double horizonShift(int32_t k, int32_t h) { return 0.002 * (h - 1) * (1 + std::sin(0.7 * k)); }
inline void writeStates(const std::string& exampleDir, const std::string& path, int32_t states, int32_t horizons = 1) {
    const std::vector<std::vector<std::string>> table = rows(exampleDir + "/data/states.csv");
    std::ofstream out(path);
    auto join = [](const std::vector<std::string>& r) {
        std::string s;
        for (size_t i = 0; i < r.size(); ++i) s += (i ? "," : "") + r[i];
        return s;
    };
    out << join(table[0]) << "\n" << join(table[1]) << "\n";
    const size_t first = static_cast<size_t>(std::find(table[0].begin(), table[0].end(), "EUR_Z3M") - table[0].begin());
    const size_t time = static_cast<size_t>(std::find(table[0].begin(), table[0].end(), "SIMULATIONTIME") - table[0].begin());
    const size_t date = static_cast<size_t>(std::find(table[0].begin(), table[0].end(), "_DATE_") - table[0].begin());
    for (int32_t k = 1; k <= states; ++k)
        for (int32_t h = 1; h <= horizons; ++h) {
            std::vector<std::string> r = table[1];
            r[0] = "BONDSTATES";
            r[1] = std::to_string(k + 1);
            r[time] = std::to_string(h);
            r[date] = std::to_string(std::stol(table[1][date]) + 7 * (h - 1));
            for (size_t c = 0; c < 30; ++c) {
                const double t = kTenor[c % 10];
                double z = std::stod(table[1][first + c]) + 0.01 * std::sin(1.7 * k) + 0.005 * std::cos(0.9 * k) * (t - 5) / 25;
                if (h > 1) z += horizonShift(k, h);
                char text[32];
                std::snprintf(text, sizeof text, "%.17g", z);
                r[first + c] = text;
            }
            out << join(r) << "\n";
        }
}

}  // namespace bondex
