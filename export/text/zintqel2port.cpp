/*
** Portable interval records of the export: zintqel2port turns a narrow
** interval descriptor into the 48-byte record of the item stores. Called
** by the market-data, analysis and Monte Carlo writers.
*/
#include "zintqel2port.h"

#include <cstring>

namespace {

/* Record unit of a descriptor's unit letter: dates for any letter not listed. */
int32_t unitOf(char kind) {
    switch (kind) {
    case 'o': return 2;
    case 's': return 0;
    case 'u': return -1;
    default: return 1;
    }
}

}  // namespace

extern "C" int32_t zintqel2port(const NarrowIntervalDesc* d, PortableIntervalExt* rec) {
    std::memset(rec, 0, sizeof *rec);
    if (d->code == ZINT_CUSTOM) return ZINT_S_UNKNOWN;
    rec->rec.domain = unitOf(d->kind);
    rec->rec.code = d->code;
    rec->rec.multiplier = d->multiplier;
    rec->rec.shift = d->shift;
    for (int32_t i = 0; i < 7; ++i) rec->rec.weekend[i] = d->weekend[i];
    return 0;
}
