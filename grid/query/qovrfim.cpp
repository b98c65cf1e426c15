/*
** Risk-factor importance: classes, measure, top lists, shares and the
** factors of a market-state layout (see qovrfim.h).
*/
#include "grid/query/qovrfim.h"

#include <cmath>
#include <cstring>

#include "grid/control/ostrelrows.h"

int32_t RfimClass(double z, double mean, double dev) {
    int32_t k = 0;
    // Each comparison is written as not-below, so a z equal to a boundary counts it, and a NaN z,
    // below nothing, ends in class 4.
    for (double p : RFIM_PROBIT_VALUES)
        if (!(z < mean + dev * p)) ++k;
    return k;
}

double RfimMeasure(const int32_t* cells) {
    // The total is 64-bit because 25 counts of 32 bits can add up past the 32-bit range.
    int64_t total = 0;
    for (int32_t i = 0; i < RFIM_CELLS; ++i) total += cells[i];
    if (total == 0) return 0.0;
    double sum = 0.0;
    for (int32_t i = 0; i < RFIM_CELLS; ++i) {
        const double p = static_cast<double>(cells[i]) / static_cast<double>(total);
        // An empty cell must be skipped, since 0 times ln 0 would make the whole sum NaN.
        if (p <= RFIM_TOLERANCE || std::fabs(p / RFIM_UNIFORM_CELL - 1.0) <= RFIM_TOLERANCE) continue;
        sum += p * std::log(p / RFIM_UNIFORM_CELL);
    }
    return sum / RFIM_LN5;
}

void RfimInsertMeasure(int32_t number, double* measures, int32_t* numbers, int32_t N, double x) {
    if (N <= 0 || measures[N - 1] > x) return;
    int32_t at = N - 1;
    // With {0.5, 0.2, 0} kept, an offered 0.5 moves all three down and gives {0.5, 0.5, 0.2}.
    while (at > 0 && !(measures[at - 1] > x)) {
        measures[at] = measures[at - 1];
        numbers[at] = numbers[at - 1];
        --at;
    }
    measures[at] = x;
    numbers[at] = number;
}

int32_t RfimShareOf(int32_t count, int32_t A, int32_t p, int32_t* first) {
    *first = 0;
    if (A <= 0 || p < 0 || p >= A || count <= 0) return 0;
    // For 10 items over 3 positions q is 3 and m is 1, so the blocks are 0 to 3, 4 to 6 and 7 to
    // 9.
    const int32_t q = count / A, m = count % A;
    if (p < m) {
        *first = p * (q + 1);
        return q + 1;
    }
    *first = m + p * q;
    return q;
}

int32_t RfimRiskFactors(const NameInfo* vars, int32_t varCount, int32_t columns, int32_t* numbers, int32_t* slots) {
    const int32_t end = vars == nullptr ? 0 : varCount < columns ? varCount : columns;
    int32_t R = 0;
    for (int32_t c = 2; c < end; ++c) {
        if (vars[c].kind > 8) break;
        if (numbers != nullptr) numbers[R] = c;
        if (slots != nullptr) slots[R] = vars[c].attr[1] / 8;
        ++R;
    }
    return R;
}

bool RfimMeanDev(int64_t n, double s, double q, double* mean, double* dev) {
    const uint64_t missingBits = OSTREL_MISSING_BITS;
    if (n < 2) {
        // The missing value is a bit pattern, so its bytes are copied; assigning the integer would
        // convert it to an ordinary number.
        memcpy(mean, &missingBits, 8);
        *dev = 0.0;
        return false;
    }
    const double c = static_cast<double>(n);
    *mean = s / c;
    // The values 1 and 3 give s = 4, q = 10, sq = 8 and a variance of 2. Rounding can leave the
    // variance slightly negative, and the comparison below then yields 0 before the square root is
    // taken.
    const double sq = s * s / c;
    const double var = (q - sq) / (c - 1.0);
    *dev = sq * RFIM_TOLERANCE > var ? 0.0 : std::sqrt(var);
    return *dev > 0.0;
}
