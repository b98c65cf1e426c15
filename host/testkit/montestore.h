/*
** Test writer of Monte Carlo stores in the layout that qovmonte reads
** (qov/ext/qovmonte.h), through the kernel's item-store extension.
*/
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qov/hostapi.h"

namespace qovt {

/*
** Write a Monte Carlo store at path with the information value info (the
** control record's variable count) and the variables names (each written
** with its own length, so a test may write one out of range). 0, or the item store's status.
*/
int32_t writeMonteStore(QOVHandle* h, const std::string& path, int32_t info, const std::vector<std::string>& names);

/* A whole Monte Carlo model store, item by item (docs/monte-carlo-store.md). */
struct MonteModelSpec {
    std::vector<std::string> names;  /* VARS, in order */
    std::vector<double> means;       /* per variable */
    std::vector<double> cov;         /* packed lower triangle, n(n+1)/2 */
    std::vector<int32_t> modelSizes; /* variables per model (empty: one model of all) */
    std::vector<std::string> texts;  /* per model: its method text, "" for none */
    int32_t unit = 1;                /* the interval: 1 days */
    int32_t code = 45;               /* MONTH */
    int32_t multiplier = 1;
    int32_t shift = 0;
    std::vector<int64_t> seeds = {12345};
};

/* Write the store of spec at path: 0, or the item store's status. */
int32_t writeMonteModel(QOVHandle* h, const std::string& path, const MonteModelSpec& spec);

/* The bytes of a file ("" when it cannot be read). */
std::string fileBytes(const std::string& path);

}  // namespace qovt
