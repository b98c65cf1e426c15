/*
** Dump sections of the data store and of the environment data: parameter
** matrices, transition matrices, scenario cash flows and value data, lag
** data, portfolios, market-data sources, drivers, filters, distortion
** measures, user-defined statistics and the format XML. Each gives 0, or
** 1 when a write that counts (or a list the section needs) failed.
*/
#include <cmath>

#include "expdump.h"
#include "methods/qovrskinst.h"
#include "methods/qovrskutil.h"
#include "qov/tables.h"

namespace {

void** runtimeOf(void** inst) { return dumpSlot<void**>(inst, RSKU_GETQOVRSKINSTHDL); }

template <typename T>
T* runtimeList(void** inst, int32_t slot) {
    void** rt = runtimeOf(inst);
    void* out = nullptr;
    if (rt == nullptr || rt[slot] == nullptr) return nullptr;
    if (dumpSlot<int32_t>(rt, slot, &out) != 0) return nullptr;
    return static_cast<T*>(out);
}

const char* text(const char* s) { return s != nullptr ? s : ""; }

/* One data set of a portfolio: its four lines and its renames. */
int32_t dataSet(QovsExtFile* f, const PortSource* s, const char* kind) {
    if (DUMP_LINE(f, "     %s Outpath name: %s\n", kind, text(s->outputPath)) != 0) return 1;
    if (DUMP_LINE(f, "     %s Libname: %s\n", kind, s->libraryName) != 0) return 1;
    if (DUMP_LINE(f, "     %s Member name: %s\n", kind, s->memberName) != 0) return 1;
    if (DUMP_LINE(f, "     %s Type name: %s\n", kind, s->typeName[0] != '\0' ? s->typeName : "<none>") != 0) return 1;
    for (const RenamePair* r = s->renames; r != nullptr; r = r->next)
        if (DUMP_LINE(f, "     yxuname: %.*s / rename: %.*s\n", r->sourceLen, text(r->sourceName), r->newLen,
                      text(r->newName)) != 0)
            return 1;
    return 0;
}

}  // namespace

extern "C" {

int32_t dumpParameterMatrices(QovsExtFile* f, void** inst) {
    dumpPut(f, "\nList of all parameter matrices read from store\n");
    for (const PmxMatrix* m = runtimeList<PmxMatrix>(inst, QRI_GETPMXLIST); m != nullptr; m = m->next) {
        if (dumpPut(f, text(m->name)) != 0) return 1;
        dumpPut(f, "\n");
        for (int32_t i = 0; i < m->rows && m->rowNames != nullptr; ++i)
            if (DUMP_LINE(f, "   row[%i]: %s\n", i, text(m->rowNames[i])) != 0) return 1;
        for (int32_t i = 0; i < m->columns && m->colNames != nullptr; ++i)
            if (DUMP_LINE(f, "   col[%i]: %s\n", i, text(m->colNames[i])) != 0) return 1;
    }
    return 0;
}

int32_t dumpTransitionMatrices(QovsExtFile* f, void** inst) {
    dumpPut(f, "\nList of all transition matrices read from store\n");
    for (const TmxSet* t = runtimeList<TmxSet>(inst, QRI_GETTMXLIST); t != nullptr; t = t->next) {
        if (dumpPut(f, text(t->name)) != 0) return 1;
        dumpPut(f, "\n");
        if (DUMP_LINE(f, "   timeVar: %s\n", t->text1) != 0 || DUMP_LINE(f, "   cdf: %s\n", t->cdfName) != 0 ||
            DUMP_LINE(f, "   invCdf: %s\n", t->invcdfName) != 0 || DUMP_LINE(f, "   matType: %i\n", t->type) != 0 ||
            DUMP_LINE(f, "   numRating: %i\n", t->states) != 0 ||
            DUMP_LINE(f, "   numHorizon: %i\n", t->horizonCount) != 0)
            return 1;
        const int32_t n = t->states;
        for (int32_t i = 0; i < n && t->stateNames != nullptr; ++i)
            if (DUMP_LINE(f, "   rating[%i]: %s\n", i, text(t->stateNames[i])) != 0) return 1;
        const int64_t nn = static_cast<int64_t>(n) * n;
        if (t->matrix != nullptr)
            for (int64_t i = 0; i < nn; ++i)
                if (DUMP_LINE(f, "   initData[%i]: %f\n", static_cast<int>(i), t->matrix[i]) != 0) return 1;
        for (const TmxHorizon* h = t->horizons; h != nullptr; h = h->next) {
            char line[128] = {};
            std::memcpy(line, "   key: ", 8);
            int32_t len = 8;
            for (int32_t i = 0; i < 33 && h->name[i] != 0 && len < 126; ++i)
                line[len++] = static_cast<char>(h->name[i] & 0xFF);
            line[len++] = '\n';
            if (dumpWrite(f, line, len) != 0) return 1;
            if (DUMP_LINE(f, "   horizon: %d\n", static_cast<int>(h->value)) != 0) return 1;
            const double* data = h->probabilities != nullptr ? h->probabilities : h->thresholds;
            if (data != nullptr)
                for (int64_t i = 0; i < nn; ++i)
                    if (DUMP_LINE(f, "   hznData[%i]: %f\n", static_cast<int>(i), data[i]) != 0) return 1;
        }
    }
    return 0;
}

int32_t dumpScenarioCashFlows(QovsExtFile* f, void** inst) {
    if (dumpPut(f, "List of all scenariocf objects\n") != 0) return 1;
    ScenCfDesc* list = nullptr;
    const int32_t count = dumpSlot<int32_t>(inst, RSKU_GETSCENCF, &list);
    if (count <= 0 || list == nullptr) return 0;
    for (int32_t i = 0; i < count; ++i) {
        const ScenCfDesc& e = list[i];
        if (e.kind == '2') continue;
        if (dumpPut(f, e.name) != 0 || dumpPut(f, "\n") != 0) return 1;
        if (DUMP_LINE(f, "      VALUE flag=%d\n", e.kind == '1' ? 1 : 0) != 0) return 1;
        if (e.nameCount > 0) {
            dumpPut(f, "      Legs:\n");
            for (int32_t k = 0; k < e.nameCount; ++k)
                if (DUMP_LINE(f, "        %s\n", text(e.names[k])) != 0) return 1;
        }
        dumpSingleMarketData(f, &e.source);
    }
    if (dumpPut(f, "List of all ValueData objects\n") != 0) return 1;
    for (int32_t i = 0; i < count; ++i) {
        const ScenCfDesc& e = list[i];
        if (e.kind != '2') continue;
        if (dumpPut(f, e.name) != 0 || dumpPut(f, "\n") != 0) return 1;
        if (e.nameCount > 0) {
            dumpPut(f, "      ValNames:\n");
            for (int32_t k = 0; k < e.nameCount; ++k)
                if (DUMP_LINE(f, "        %s\n", text(e.names[k])) != 0) return 1;
        }
        dumpSingleMarketData(f, &e.source);
    }
    return 0;
}

int32_t dumpLagData(QovsExtFile* f, void** inst) {
    XoFormatInfo fmt{};
    const bool haveFormat = xfrname("NLDATES", 7, 'F', &fmt) == XO_OK;
    dumpPut(f, "\nList of LAG DATA read from store\n");
    const LagData* lag = runtimeList<LagData>(inst, QRI_GETLAGDATA);
    if (lag == nullptr || lag->data == nullptr) return 0;
    for (int32_t s = 0; s < lag->series; ++s) {
        const LagSeries& v = lag->data[s];
        if (dumpWrite(f, v.name, static_cast<int64_t>(strnlen(v.name, sizeof v.name))) != 0) return 1;
        dumpPut(f, "\n");
        for (int32_t i = 0; i < lag->points; ++i) {
            char date[10];
            std::memset(date, ' ', sizeof date);
            if (haveFormat) xpfs(&fmt, 10, lag->grid[i], date);
            int32_t n = 10;
            while (n > 0 && (date[n - 1] == ' ' || date[n - 1] == '\0')) --n;
            if (DUMP_LINE(f, " Date: %.*s Value: %.10g\n", n, date, v.values != nullptr ? v.values[i] : 0.0) != 0)
                return 1;
        }
    }
    return 0;
}

int32_t dumpPortfolios(QovsExtFile* f, void** inst) {
    const int32_t generic = dumpGeneric();
    char header[128] = {};
    int64_t len = 0;
    xpsstr(header, sizeof header, &len, "\nPortfolio information read from store\n");
    if (dumpWrite(f, header, 39) != 0) return 1;
    Portfolio* list = nullptr;
    if (dumpSlot<int32_t>(inst, RSKU_GETPORTFOLIOSPEC, &list) != 0 || list == nullptr) return 0;
    for (const Portfolio* p = list; p != nullptr; p = p->next) {
        if (DUMP_LINE(f, "  Portfolio name: %s\n", p->name) != 0) return 1;
        const int32_t st = generic ? DUMP_LINE(f, "     Outpath name: '<system-specific-path>'")
                                   : DUMP_LINE(f, "     Outpath name: '%s'", text(p->outputPath));
        if (st != 0 || dumpPut(f, "\n") != 0) return 1;
        for (const PortSource* s = p->mitHead; s != nullptr; s = s->next)
            if (dataSet(f, s, "MITDS") != 0) return 1;
        for (const PortSource* s = p->cptyHead; s != nullptr; s = s->next)
            if (dataSet(f, s, "CPTYDS") != 0) return 1;
    }
    return 0;
}

/* The header, then the first project's history and current sources when it has them. */
int32_t dumpMarketSources(QovsExtFile* f, void** inst) {
    char header[128] = {};
    int64_t len = 0;
    xpsstr(header, sizeof header, &len, "\nMarket data source information read from store\n");
    if (dumpWrite(f, header, 48) != 0) return 1;
    const struct {
        int32_t type;
        const char* title;
    } kinds[] = {{1, " Historical Data:\n"}, {3, " Current Data:\n"}};
    for (const auto& k : kinds) {
        MarketDataSource* md = nullptr;
        if (dumpSlot<int32_t>(inst, RSKU_GETMARKETDATA, &md, k.type) != 0 || md == nullptr) continue;
        if (dumpPut(f, k.title) != 0 || dumpSingleMarketData(f, md) != 0) return 1;
    }
    return 0;
}

int32_t dumpDrivers(QovsExtFile* f, void** inst) {
    dumpPut(f, "\nList of DRIVER DATA read from store\n");
    DriverSpec* list = nullptr;
    if (dumpSlot<int32_t>(inst, RSKU_GETDRIVERS, &list) != 0) return 0;
    for (const DriverSpec* d = list; d != nullptr; d = d->next) {
        if (dumpPut(f, d->name) != 0) return 1;
        dumpPut(f, "\n");
        if (dumpPut(f, " driver label: ") != 0 || DUMP_LINE(f, "%s\n", text(d->label)) != 0 ||
            DUMP_LINE(f, " level: %i\n", d->level) != 0)
            return 1;
        for (int32_t i = 0; i < d->ivCount && d->entries != nullptr; ++i) {
            const DriverEntry& e = d->entries[i];
            if (DUMP_LINE(f, " instvar[%i]: %.*s\n", i, static_cast<int>(strnlen(e.ivName, 40)), e.ivName) != 0)
                return 1;
            if (e.ref1 != nullptr &&
                DUMP_LINE(f, "    ref1var: %.*s\n", static_cast<int>(std::strlen(e.ref1)), e.ref1) != 0)
                return 1;
            if (e.ref2 != nullptr &&
                DUMP_LINE(f, "    ref2var: %.*s\n", static_cast<int>(std::strlen(e.ref2)), e.ref2) != 0)
                return 1;
        }
        for (int32_t i = 0; i < d->rfCount && d->rfNames != nullptr; ++i)
            if (DUMP_LINE(f, " riskfactor[%i]: %.*s\n", i, static_cast<int>(strnlen(d->rfNames[i], 33)),
                          d->rfNames[i]) != 0)
                return 1;
        for (int32_t i = 0; i < d->driverCount && d->driverNames != nullptr; ++i)
            if (DUMP_LINE(f, " driver[%i]: %.*s\n", i, static_cast<int>(strnlen(d->driverNames[i], 33)),
                          d->driverNames[i]) != 0)
                return 1;
    }
    return 0;
}

int32_t dumpFilters(QovsExtFile* f, void** inst) {
    dumpPut(f, "\nList of FILTER DATA read from store\n");
    FilterSpec* list = nullptr;
    if (dumpSlot<int32_t>(inst, RSKU_GETFILTERS, &list) != 0) return 1;
    for (const FilterSpec* x = list; x != nullptr; x = x->next) {
        if (dumpPut(f, x->name) != 0) return 1;
        dumpPut(f, "\n");
        if (dumpPut(f, " string: ") != 0) return 1;
        for (int32_t at = 0; at < x->textLen && x->text != nullptr; at += 127) {
            const int32_t piece = x->textLen - at < 127 ? x->textLen - at : 127;
            if (DUMP_LINE(f, "%.*s", piece, x->text + at) != 0) return 1;
        }
        if (dumpPut(f, "\n") != 0) return 1;
    }
    return 0;
}

int32_t dumpDistortionMeasures(QovsExtFile* f, void** inst) {
    DistortionMeasure* list = nullptr;
    if (dumpSlot<int32_t>(inst, RSKU_GETDISTORTIONMEASURES, &list) != 0) return 1;
    if (list == nullptr) return 0;
    if (dumpPut(f, "\nList of DISTMEASURE DATA read from store\n") != 0) return 1;
    const char* dists[] = {" dist: unknown", " dist: standard", " dist: without", " dist: contrib", " dist: alldist"};
    for (const DistortionMeasure* m = list; m != nullptr; m = m->next) {
        if (dumpPut(f, " measure: ") != 0 || dumpPut(f, m->name) != 0 || dumpPut(f, "\n") != 0 ||
            dumpPut(f, " function: ") != 0 || dumpPut(f, m->funcName) != 0 || dumpPut(f, "\n") != 0)
            return 1;
        if (DUMP_LINE(f, " nparms: %d\n", m->paramCount) != 0) return 1;
        for (int32_t k = 1; k <= m->paramCount && m->params != nullptr; ++k) {
            const double v = m->params[k - 1];
            const int32_t st = std::isnan(v) ? DUMP_LINE(f, " parm %d: .\n", k) : DUMP_LINE(f, " parm %d: %f\n", k, v);
            if (st != 0) return 1;
        }
        if (dumpPut(f, m->distribution <= 4 ? dists[m->distribution] : dists[0]) != 0 || dumpPut(f, "\n") != 0)
            return 1;
        if (DUMP_LINE(f, " profit_type: %d\n", m->profitType) != 0) return 1;
        const int32_t st = std::isnan(m->minReplications)
                               ? dumpPut(f, " minreps: .\n")
                               : DUMP_LINE(f, " minreps: %d\n", static_cast<int>(m->minReplications));
        if (st != 0 || dumpPut(f, "\n") != 0) return 1;
    }
    return 0;
}

int32_t dumpUserStatistics(QovsExtFile* f, void** inst) {
    UserStatistic* list = nullptr;
    if (dumpSlot<int32_t>(inst, RSKU_GETUSERSTATISTICS, &list) != 0) return 1;
    if (list == nullptr) return 0;
    if (dumpPut(f, "\nList of USER-DEFINED STATISTICS DATA read from store\n") != 0) return 1;
    const char* dists[] = {" dist: unknown", " dist: standard", " dist: without", " dist: contrib"};
    for (const UserStatistic* s = list; s != nullptr; s = s->next) {
        if (dumpPut(f, " statistic name: ") != 0 || dumpPut(f, s->name) != 0 || dumpPut(f, "\n") != 0 ||
            dumpPut(f, " function: ") != 0 || dumpPut(f, s->funcName) != 0 || dumpPut(f, "\n") != 0)
            return 1;
        if (dumpPut(f, s->distribution <= 3 ? dists[s->distribution] : dists[0]) != 0 || dumpPut(f, "\n") != 0)
            return 1;
    }
    return 0;
}

int32_t dumpFormatXml(QovsExtFile* f, void** inst) {
    int32_t len = 0;
    char* xml = nullptr;
    dumpSlot<int32_t>(inst, RSKU_GETFORMATXML, &len, &xml);
    if (len <= 0) return 0;
    dumpPut(f, "\nFormat XML info from store\n");
    return DUMP_LINE(f, "      XML length: %d.\n\n", len) != 0 ? 1 : 0;
}

}  // extern "C"
