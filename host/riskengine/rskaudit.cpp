/*
** The risk engine's audit trail: one line per entry, the host message of
** table and number formatted with the entry's values, written to the host
** log. Callers: the environment lifecycle (opens, saves, save-as).
*/
#include <cstdarg>

#include "qov/risk.h"
#include "qov/sup.h"

extern "C" {

void rskadtp(RiskSession* s, int32_t table, int32_t number, ...) {
    if (s == nullptr) return;
    char line[QOVS_LINE_BUFFER];
    int64_t len = 0;
    va_list ap;
    va_start(ap, number);
    const QovStatus st = xpmpstr(line, static_cast<int32_t>(sizeof line), &len, table, number, ap);
    va_end(ap);
    if (st != QOV_OK || len <= 0) return;
    xpslog("%.*s", static_cast<int32_t>(len), line);
}

}  // extern "C"
