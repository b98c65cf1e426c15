/*
** Test helpers of the risk engine: a risk session on a kernel, and risk
** objects with their names set.
*/
#pragma once

#include <cstring>
#include <string>

#include "qov/risk.h"

namespace qovt {

/* A risk session for one test; destroyed with its pools. */
struct RiskKit {
    RiskSession* s = nullptr;
    explicit RiskKit(QOVHandle* h, const int64_t* objectSizes = nullptr);
    ~RiskKit();
    RiskKit(const RiskKit&) = delete;
    RiskKit& operator=(const RiskKit&) = delete;
    /* A named object of type from the session pool (upper-case name, user spelling as given). */
    RiskObjectHeader* object(int32_t type, const std::string& usn);
    /* Mark o changed: registered under its name in its type's table and noted on that table's deltas chain. */
    void changed(RiskObjectHeader* o);
    /* Mark o deleted: its flag set, removed from its type's table and noted on the deltas chain. */
    void deleted(RiskObjectHeader* o);
};

}  // namespace qovt
