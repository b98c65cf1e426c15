/*
** The host risk engine's loading of transition-matrix values: the host
** table of the matrix's definition read row by row into the state columns,
** as one full matrix, or one matrix per horizon when the definition names
** a time variable (its character text, or its number written as an
** integer, keys the horizon). Called by the export's matrix writers.
*/
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "qov/risk.h"
#include "qov/tables.h"
#include "rskpool.h"

namespace {

/* A copy of n doubles in the session pool, or null. */
double* copied(RiskSession* s, const double* v, size_t n) {
    auto* out = static_cast<double*>(rskpool::zalloc(s, sizeof(double) * (n > 0 ? n : 1)));
    if (out != nullptr && n > 0) std::memcpy(out, v, sizeof(double) * n);
    return out;
}

/* The rows of one horizon while the table is read. */
struct Gathered {
    std::string key;
    std::vector<double> values;
    int32_t rows = 0;
};

/* The key text of a row's time variable: its characters stripped, or its number as an integer when whole. */
std::string keyOf(const uint8_t* row, const XoVarDesc& d) {
    if (d.type == XO_CHAR) {
        const char* t = reinterpret_cast<const char*>(row + d.offset);
        int32_t n = d.charLength > 0 ? d.charLength : d.length;
        while (n > 0 && (t[n - 1] == ' ' || t[n - 1] == '\0')) --n;
        return std::string(t, static_cast<size_t>(n));
    }
    double v = 0;
    std::memcpy(&v, row + d.offset, 8);
    char buf[40];
    if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e15) std::snprintf(buf, sizeof buf, "%.0f", v);
    else std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

}  // namespace

extern "C" {

int32_t tmxload(void*, RiskSession* s, RiskObjectHeader* matrix) {
    auto* m = matrix != nullptr ? static_cast<RiskTransMat*>(matrix->payload) : nullptr;
    RiskTmxDef* d = m != nullptr ? m->def : nullptr;
    if (s == nullptr || d == nullptr) return 1;
    if (d->loaded != 0 || d->tableLen <= 0 || d->table == nullptr) return 0;
    XoTable* t = nullptr;
    if (rskpool::openTable(d->table, d->tableLen, &t) != 0) return 2;
    std::vector<int32_t> offsets;
    XoVarDesc desc{};
    int32_t num = 0;
    for (const RiskTmxState* st = d->states; st != nullptr; st = st->next)
        if (xvfind(t, st->name->text, static_cast<int32_t>(st->name->length), &num, 0) == XO_OK &&
            xvname(t, num, &desc) == XO_OK && desc.type == XO_NUMERIC)
            offsets.push_back(desc.offset);
    XoVarDesc timeVar{};
    const bool byHorizon = d->timeVariable.length > 0 && d->timeVariable.text != nullptr;
    if (byHorizon && (xvfind(t, d->timeVariable.text, static_cast<int32_t>(d->timeVariable.length), &num, 0) != XO_OK ||
                      xvname(t, num, &timeVar) != XO_OK)) {
        xoclose(t, 0);
        return 2;
    }
    std::vector<Gathered> groups;
    int32_t rc = 0;
    for (;;) {
        XoRow r{};
        r.table = t;
        r.op = XO_OP_NEXT;
        const XoStatus st = t->read(&r);
        if (st == XO_S_EOF) break;
        if (st != XO_OK || r.buffer == nullptr) {
            rc = 2;
            break;
        }
        const std::string key = byHorizon ? keyOf(r.buffer, timeVar) : std::string();
        Gathered* g = nullptr;
        for (Gathered& e : groups)
            if (e.key == key) g = &e;
        if (g == nullptr) {
            groups.emplace_back();
            g = &groups.back();
            g->key = key;
        }
        for (int32_t off : offsets) {
            double v = 0;
            std::memcpy(&v, r.buffer + off, 8);
            g->values.push_back(v);
        }
        ++g->rows;
    }
    xoclose(t, 0);
    if (rc != 0) return rc;
    const int32_t columns = static_cast<int32_t>(offsets.size());
    if (!byHorizon) {
        if (!groups.empty()) {
            d->values = copied(s, groups[0].values.data(), groups[0].values.size());
            if (d->values == nullptr) return 3;
            d->rows = groups[0].rows;
            d->columns = columns;
        }
        d->loaded = 1;
        return 0;
    }
    RiskTmxHorizon** tail = &d->horizons;
    for (const Gathered& g : groups) {
        auto* h = static_cast<RiskTmxHorizon*>(rskpool::zalloc(s, sizeof(RiskTmxHorizon)));
        if (h == nullptr || (h->values = copied(s, g.values.data(), g.values.size())) == nullptr) return 3;
        h->keyLen = static_cast<int32_t>(g.key.size() > RSK_NAME_MAX ? RSK_NAME_MAX : g.key.size());
        std::memcpy(h->key, g.key.data(), static_cast<size_t>(h->keyLen));
        h->rows = g.rows;
        h->columns = columns;
        *tail = h;
        tail = &h->next;
        ++d->horizonCount;
    }
    d->loaded = 1;
    return 0;
}

}  // extern "C"
