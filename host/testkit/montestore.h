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

}  // namespace qovt
