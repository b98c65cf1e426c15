/*
** The program data vectors of the Captain's programs on the method
** compiler: the position row's layout, the market states, the output
** values, the mitigation vectors, the statistics rows and the derivatives.
** BuildPricingProgram defines them; the query-stage program uses some.
*/
#include "grid/pricing-setup/ostrel_setup_internal.h"

#include <cstdio>
#include <cstring>

/* ============================================== Program data vectors */

namespace {

// As a double this pattern is a NaN, so it is kept as an integer and copied bytewise into the
// defaults; comparing such a default with == would not find it.
constexpr uint64_t kMissingBits = 0xFFFFFE0000000000ull;

}  // namespace

/* The elements of MarketStates from the market-data descriptions. */
QovStatus defineMarketStates(NodeState* ns, PricingProgram* p) {
    const DvxApi* api = p->api;
    // One element for each description, plus attr[4] more for each 8-byte one, because the binding
    // loop below gives those extra names of their own. A description wider than 8 bytes is bound
    // as a single array and counts once.
    int64_t elements = p->marketCount;
    for (int32_t i = 0; i < p->marketCount; ++i)
        if (p->marketVars[i].attr[0] == 8 && p->marketVars[i].attr[4] > 0) elements += p->marketVars[i].attr[4];
    // The block's width comes from the run's options and not from the offsets handed out below, so
    // the descriptions and marketRowWidth have to describe the same row. A negative width is taken
    // as 0.
    const int64_t width = ns->options.marketRowWidth > 0 ? ns->options.marketRowWidth : 0;
    p->pdv[PDVS_MARKET_STATES] = api->definePdv(p->executor->compiler, width * 8, elements, "MarketStates");
    DvxPdv* v = p->pdv[PDVS_MARKET_STATES];
    if (v == nullptr) return QOV_S_NOMEM;
    int64_t s = 0;
    for (int32_t i = 0; i < p->marketCount; ++i) {
        const NameInfo& d = p->marketVars[i];
        const int32_t n = nameLength(d.name);
        // An attr[0] above 8 means an array of attr[0] / 8 numbers. With attr[0] 24 it has 3
        // elements and the next variable starts 24 bytes on.
        if (d.attr[0] > 8) {
            api->bindArray(v, d.name, n, d.attr[0] / 8, s);
            s += d.attr[0];
            continue;
        }
        api->bindNumeric(v, d.name, n, s);
        s += 8;
        // The further values sit directly behind the variable's own and are named from _2 upward.
        // For a variable X at offset 16 with attr[4] of 2, X is at 16, X_2 at 24 and X_3 at 32,
        // and the next description starts at 40.
        for (int32_t h = 1; h <= d.attr[4]; ++h) {
            char name[48];
            const int k = snprintf(name, sizeof name, "%.*s_%d", n, d.name, h + 1);
            api->bindNumeric(v, name, k, s);
            s += 8;
        }
    }
    return QOV_OK;
}

/*
** "LoadVarVals": in a LOAD_VALUES run the value columns that feed no
** output variable, each at 8 x its distance from the first value column,
** over a block of the row's stored values (8 bytes per value of the VALUE
** width); every other run defines it empty.
*/
QovStatus defineLoadedValues(NodeState* ns, PricingProgram* p) {
    const DvxApi* api = p->api;
    DvxCompiler* cc = p->executor->compiler;
    const bool loads = ns->options.runType == OSTREL_TASK_LOAD_VALUES && p->valueVars != nullptr;
    int32_t first = -1, elements = 0;
    for (int32_t j = 0; loads && j < p->valueCount; ++j) {
        const int32_t column = p->valueVars[j].attr[4];
        // The base is the first entry whose attr[4] is not -1, and offsets count entries from
        // there, including those that get no binding. If attr[4] reads -1, 3, -1, 5, then first is
        // 1, elements is 2, and the two bound names lie at 0 and 16.
        if (column != -1 && first < 0) first = j;
        if (column >= 0) ++elements;
    }
    const int64_t bytes = loads && p->valueWidth > 0 ? 8 * static_cast<int64_t>(p->valueWidth) : 0;
    DvxPdv* v = api->definePdv(cc, bytes, elements, "LoadVarVals");
    p->pdv[PDVS_LOAD_VALUES] = v;
    if (v == nullptr) return QOV_S_NOMEM;
    // The elements test keeps this loop out of runs that load no values, where valueVars may be
    // null although valueCount is not 0.
    for (int32_t j = 0; j < p->valueCount && elements > 0; ++j) {
        const NameInfo& d = p->valueVars[j];
        if (d.attr[4] >= 0) api->bindNumeric(v, d.name, nameLength(d.name), 8 * static_cast<int64_t>(j - first));
    }
    return QOV_OK;
}

/* An unnamed empty data vector in slot k. */
void emptyPdv(PricingProgram* p, int32_t k) { p->pdv[k] = p->api->definePdv(p->executor->compiler, 0, 0, nullptr); }

/*
** The delta-normal derivatives of a PRICE run whose first cube is priced
** by the delta-normal method: one element per risk factor, named by its
** market-data description (the third on) and ".DER"; any other run has an
** unnamed empty vector.
*/
QovStatus defineDerivatives(NodeState* ns, PricingProgram* p) {
    const int32_t type = ns->options.runType;
    const CubeRecord* first = ns->cubes;
    // Only the first cube decides, even when others use another method. A null cube list or a risk
    // factor count of 0 or less also leads to the empty vector.
    const int32_t n = type != OSTREL_TASK_LOAD_VALUES && type != OSTREL_TASK_STRESS && first != nullptr &&
                              first->StateGenMethod == 10 && first->riskFactors > 0
                          ? first->riskFactors
                          : 0;
    if (n == 0) {
        emptyPdv(p, PDVS_DERIVATIVES);
        return QOV_OK;
    }
    DvxPdv* v = p->api->definePdv(p->executor->compiler, 8 * static_cast<int64_t>(n), n, "Derivatives");
    p->pdv[PDVS_DERIVATIVES] = v;
    if (v == nullptr) return QOV_S_NOMEM;
    // The vector keeps its n elements even if there are fewer descriptions than risk factors; the
    // elements past the last description simply get no name. Element j belongs to description j +
    // 2, so with 5 descriptions at most j = 0 to 2 are named.
    for (int32_t j = 0; j < n && j + 2 < p->marketCount; ++j) {
        const NameInfo& d = p->marketVars[j + 2];
        char name[48];
        const int k = snprintf(name, sizeof name, "%.*s.DER", nameLength(d.name), d.name);
        p->api->bindNumeric(v, name, k, 8 * static_cast<int64_t>(j));
    }
    return QOV_OK;
}

// Lays out the position row ahead of BuildPricingProgram, which walks the same variables with the
// same rounding to bind the numbers. The two walks must stay in step, or bound offsets and the
// recorded text offsets would describe different rows. Entry k of charOffsets and charLengths
// belongs to the k-th text variable, the one BuildPricingProgram binds to the descriptor at 56 *
// k.
QovStatus SetupPositionStrings(NodeState* ns, PricingProgram* p) {
    int32_t count = 0;
    const NameInfo* vars = rowVariables(p, &count);
    int32_t chars = 0;
    for (int32_t i = 0; i < count; ++i) chars += vars[i].kind == 0;
    p->charCount = chars;
    if (chars > 0) {
        p->charOffsets = static_cast<int32_t*>(ostrelAlloc(ns, static_cast<uint64_t>(chars) * 4));
        p->charLengths = static_cast<int32_t*>(ostrelAlloc(ns, static_cast<uint64_t>(chars) * 4));
        if (p->charOffsets == nullptr || p->charLengths == nullptr) return QOV_S_NOMEM;
    }
    int64_t u = 0;
    int32_t k = 0;
    for (int32_t i = 0; i < count; ++i) {
        const NameInfo& v = vars[i];
        const int64_t len = v.attr[0] > 0 ? v.attr[0] : 0;
        if (v.kind == 0) {
            p->charOffsets[k] = static_cast<int32_t>(u);
            p->charLengths[k] = static_cast<int32_t>(len);
            ++k;
            // The end of a text is rounded up to 8 bytes so that what follows stays aligned; the
            // recorded length remains the unrounded one. A number of 8 bytes, then texts of 5 and
            // 10, give text offsets 8 and 16 and a row of 32 bytes.
            u = (u + len + 7) / 8 * 8;
        } else {
            u += len;
        }
        // Checked after each variable, so the narrowing casts of the next text offset and of the
        // final row length always receive a value that fits.
        if (u > INT32_MAX) return QOV_S_BADARG;
    }
    p->rowLength = static_cast<int32_t>(u);
    return QOV_OK;
}

namespace {

/* Declare name (length n) numeric and make it an alias of target; nothing when target is null. */
void aliasNumeric(const PricingProgram* p, const char* name, int32_t n, DvxSymbol* target) {
    if (target == nullptr) return;
    DvxSymbol* a = p->api->declareSymbol(p->executor->compiler, name, n, 'n', 'v');
    if (a != nullptr) p->api->aliasSymbol(a, target);
}

}  // namespace

/* name.suffix declared numeric as an alias of the symbol of target (declared numeric when it is not there). */
void aliasDotted(const PricingProgram* p, const char* name, int32_t n, const char* suffix, int32_t sn,
                 const char* target, int32_t tn) {
    DvxCompiler* cc = p->executor->compiler;
    DvxSymbol* t = p->api->findSymbol(cc, target, tn, nullptr);
    // The alias needs a symbol to point at, so a target not yet known is declared here. A caller
    // that wants the alias to reach a bound element has to bind that element first.
    if (t == nullptr) t = p->api->declareSymbol(cc, target, tn, 'n', 'v');
    char dotted[96];
    const int k = snprintf(dotted, sizeof dotted, "%.*s.%.*s", n, name, sn, suffix);
    // snprintf returns the length the whole name would need, so a k of 96 or more means it was
    // cut. No alias is made then, since a shortened name could stand for another variable.
    if (k > 0 && k < static_cast<int>(sizeof dotted)) aliasNumeric(p, dotted, k, t);
}

// Defines one 8-byte element for each output variable under the names the program of this mode
// uses. Variable j keeps offset 8 * j whether or not it gets a name, so skipped variables leave a
// gap and offsets can be computed from the index alone. Mode 0 is the pricing program; any other
// mode binds for the query stage.
QovStatus DefineOutVarsPDV(NodeState* ns, PricingProgram* p, int32_t mode) {
    const DvxApi* api = p->api;
    DvxCompiler* cc = p->executor->compiler;
    const int32_t n = p->outCount;
    p->pdv[PDVS_OUTVARS] = api->definePdv(cc, 8 * static_cast<int64_t>(n), n, mode == 0 ? "OutVars" : "OutVarValues");
    if (n > 0) {
        p->outDefaults = static_cast<double*>(ostrelAlloc(ns, 8 * static_cast<uint64_t>(n)));
        if (p->outDefaults == nullptr) return QOV_S_NOMEM;
        for (int32_t j = 0; j < n; ++j) memcpy(&p->outDefaults[j], &kMissingBits, 8);
    }
    for (int32_t j = 0; p->pdv[PDVS_OUTVARS] != nullptr && j < n; ++j) {
        const NameInfo& v = p->outVars[j];
        const int32_t type = v.attr[3] & 0xFF;
        const char* name = v.name;
        int32_t len = nameLength(v.name);
        if (mode != 0) {
            /* the query stage reads the values of X as X and X.VALUE */
            if ((v.attr[3] & 0x200000) != 0 || type == 1 || type == 4 || type == 5 || type == 12) continue;
            if (type == 3) {
                name = "_VALUE_";
                len = 7;
            }
            api->bindNumeric(p->pdv[PDVS_OUTVARS], name, len, 8 * static_cast<int64_t>(j));
            if ((v.attr[3] & 0x20000) == 0) aliasDotted(p, name, len, "VALUE", 5, name, len);
            // This follows the bindNumeric call because it looks up the symbol _VALUE_ by name;
            // aliasNumeric does nothing when the lookup returns null.
            if (type == 3) aliasNumeric(p, "Value", 5, api->findSymbol(cc, "_VALUE_", 7, nullptr));
            continue;
        }
        // Type 3 is tested before the flags, so it is bound even when one of them is set. For the
        // other types either bit of 0x2200000 leaves the element unnamed here; those with 0x200000
        // get their name in the MitOutVars vector instead.
        if (type == 3) {
            name = "_VALUE_.VALUE";
            len = 13;
        } else if ((v.attr[3] & 0x2200000) != 0) {
            continue;
        } else if (type == 6) {
            name = "_exposure_";
            len = 10;
        } else if (type == 13) {
            name = "_negexp_";
            len = 8;
        }
        api->bindNumeric(p->pdv[PDVS_OUTVARS], name, len, 8 * static_cast<int64_t>(j));
    }
    return QOV_OK;
}

// Defines the vector of the mitigation output variables, using the same 8 * j offsets as OutVars,
// and then the two vectors of the mitigation row. Numbers are bound straight into the row, while
// texts are bound to 56-byte descriptors whose place in the row is kept in mitStringVars.
QovStatus DefineMitVarsPDV(const NodeState* ns, PricingProgram* p) {
    const DvxApi* api = p->api;
    DvxCompiler* cc = p->executor->compiler;
    const int32_t n = p->outCount;
    p->pdv[PDVS_MIT_OUTVARS] = api->definePdv(cc, 8 * static_cast<int64_t>(n), n, "MitOutVars");
    for (int32_t j = 0; p->pdv[PDVS_MIT_OUTVARS] != nullptr && j < n; ++j) {
        const NameInfo& v = p->outVars[j];
        if ((v.attr[3] & 0x200000) == 0) continue;
        if ((v.attr[3] & 0xFF) == 9)
            api->bindNumeric(p->pdv[PDVS_MIT_OUTVARS], "_mitigant_val_", 14, 8 * static_cast<int64_t>(j));
        else api->bindNumeric(p->pdv[PDVS_MIT_OUTVARS], v.name, nameLength(v.name), 8 * static_cast<int64_t>(j));
    }
    /* the mitigation row's variables: numbers at their offsets, texts through their descriptors */
    const MitStore* m = ns != nullptr && ns->options.mitCount != 0 ? ns->mit : nullptr;
    int32_t chars = 0;
    for (int32_t i = 0; m != nullptr && i < m->varCount; ++i) chars += m->vars[i].kind == 1 ? 0 : 1;
    const int32_t numbers = m != nullptr ? m->varCount - chars : 0;
    // Without a usable mitigation row both vectors are still defined, each with room for one
    // unnamed element, and the function ends before it touches mitStringVars.
    if (m == nullptr || m->varCount == 0 || m->rowLength < 1) {
        p->pdv[PDVS_MITIGATION] = api->definePdv(cc, 8, 1, "MitigationData");
        p->pdv[PDVS_MITIGATION_STRINGS] = api->definePdv(cc, 56, 1, "MitigationDataStrings");
        return QOV_OK;
    }
    p->pdv[PDVS_MITIGATION] = api->definePdv(cc, m->rowLength, numbers > 0 ? numbers : 1, "MitigationData");
    p->pdv[PDVS_MITIGATION_STRINGS] = api->definePdv(cc, 56 * static_cast<int64_t>(chars > 0 ? chars : 1),
                                                     chars > 0 ? chars : 1, "MitigationDataStrings");
    if (p->pdv[PDVS_MITIGATION] == nullptr || p->pdv[PDVS_MITIGATION_STRINGS] == nullptr) return QOV_S_NOMEM;
    p->mitStringVars = chars > 0 ? static_cast<XStringVar*>(ostrelAlloc(
                                       const_cast<NodeState*>(ns), sizeof(XStringVar) * static_cast<uint64_t>(chars)))
                                 : nullptr;
    if (chars > 0 && p->mitStringVars == nullptr) return QOV_S_NOMEM;
    p->mitCharCount = 0;
    for (int32_t i = 0; i < m->varCount; ++i) {
        const NameInfo& v = m->vars[i];
        const int32_t len = nameLength(v.name);
        // A variable that does not lie wholly inside the row is left unbound. The sum is made in
        // 64 bits so that large values cannot wrap. In a row of 24 bytes, offset 16 with length 8
        // fits, and length 9 does not.
        if (v.attr[1] < 0 || v.attr[0] < 1 || static_cast<int64_t>(v.attr[1]) + v.attr[0] > m->rowLength) continue;
        if (v.kind == 1) {
            api->bindNumeric(p->pdv[PDVS_MITIGATION], v.name, len, v.attr[1]);
        } else {
            api->bindCharacter(p->pdv[PDVS_MITIGATION_STRINGS], v.name, len, v.attr[0],
                               56 * static_cast<int64_t>(p->mitCharCount));
            // The count advances only for texts that are bound, so descriptor and mitStringVars
            // entry share one index even after a skipped variable. The array was sized for every
            // text, hence mitCharCount can end below its capacity.
            p->mitStringVars[p->mitCharCount++] = XStringVar{v.attr[1], v.attr[0]};
        }
    }
    return QOV_OK;
}

namespace {

/* The statistic names of a statistics row, in their order, with their place among the built-in statistics. */
struct StatName {
    const char* name;
    int32_t index; /* built-in index; -1: in the header (MTM); -2: no element of its own */
};
// The order here does not set the layout: offsets come from the index through
// getStatOffsetByIndex. The table serves both the row bindings and the Exposure aliases in
// DefineOutStatsPDV, so a new entry takes part in both.
constexpr StatName kStatNames[] = {
    {"MTM", -1},      {"MEAN", 7},      {"MIN", 6},      {"MAX", 9},       {"VAR", 4},       {"VALUE", -2},
    {"VAR_L", 19},    {"VAR_U", 20},    {"STD", 12},     {"MEDIAN", 8},    {"MARGVAR", -2},  {"COMPVAR", -2},
    {"SKEWNESS", 10}, {"KURTOSIS", 11}, {"ES", 13},      {"Q1", 14},       {"Q3", 15},       {"TAILINDEX", 16},
    {"VAREVT", 17},   {"CONDEL", 18},   {"CONTVAR", 21}, {"CONTES", 22},   {"INCVAR", 23},   {"VARWO", 24},
    {"ESWO", 25},     {"INCES", 26},    {"VARPCT", 27},  {"VARPCT_L", 28}, {"VARPCT_U", 29}, {"CE", 32},
    {"PFE", 33},      {"EE", 34},       {"EPE", 35},     {"EEE", 36},      {"EEPE", 37},     {"PE", -2},
};
// One more than the highest index in the table, 37. The distortion measures and user statistics
// start at this index, so a new built-in statistic has to raise it or it would share an element
// with them.
constexpr int32_t kBuiltInStats = 38;
constexpr int32_t kStatsHeader = 80;
constexpr int32_t kStatsMtm = 40; /* the MTM value inside the header */

}  // namespace

/* Bind prefix.suffix to v at offset. */
void bindDotted(const PricingProgram* p, DvxPdv* v, const char* prefix, int32_t n, const char* suffix, int32_t sn,
                int64_t offset) {
    char name[112];
    const int k = snprintf(name, sizeof name, "%.*s.%.*s", n, prefix, sn, suffix);
    if (k > 0 && k < static_cast<int>(sizeof name)) p->api->bindNumeric(v, name, k, offset);
}

QovStatus DefineOutStatsPDV(NodeState* ns, PricingProgram* p, int32_t mode) {
    const DvxApi* api = p->api;
    DvxCompiler* cc = p->executor->compiler;
    if (mode == 0) {
        p->pdv[PDVS_STATISTICS] = api->definePdv(cc, 8, 1, "StatisticsData");
        p->statsBytes = 8;
        p->statsRowBytes = 0;
        return p->pdv[PDVS_STATISTICS] != nullptr ? QOV_OK : QOV_S_NOMEM;
    }
    const int32_t n = p->outCount;
    int32_t f = 0;
    bool exposures = false;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t type = p->outVars[i].attr[3] & 0xFF;
        f += type != 1 && type != 4 && type != 5 && type != 12;
        exposures = exposures || type == 16;
    }
    typedef int32_t (*DmListFn)(void**, DistortionMeasure**);
    typedef int32_t (*UsListFn)(void**, UserStatistic**);
    DistortionMeasure* dm = nullptr;
    UserStatistic* us = nullptr;
    auto dmList = loaderOp<DmListFn>(ns, RSKU_GETDISTORTIONMEASURES);
    if (dmList == nullptr || dmList(ns->methodInstance, &dm) != 0) {
        taskMsg(ns, QOV_LVL_ERROR, 585);
        return 0x803FC009u;
    }
    auto usList = loaderOp<UsListFn>(ns, RSKU_GETUSERSTATISTICS);
    if (usList == nullptr || usList(ns->methodInstance, &us) != 0) {
        taskMsg(ns, QOV_LVL_ERROR, 614);
        return 0x803FC009u;
    }
    int32_t u = 0;
    for (const DistortionMeasure* d = dm; d != nullptr; d = d->next) ++u;
    for (const UserStatistic* d = us; d != nullptr; d = d->next) ++u;
    // With 2 further statistics a row has 80 + 8 * (38 + 2) = 400 bytes, and 3 output variables
    // need 1200.
    const int64_t R = kStatsHeader + 8 * static_cast<int64_t>(kBuiltInStats + u);
    DvxPdv* v = api->definePdv(cc, n * R, static_cast<int64_t>(f) * (u + 35), "StatisticsData");
    p->pdv[PDVS_STATISTICS] = v;
    p->statsBytes = n * R;
    p->statsRowBytes = R;
    if (v == nullptr) return QOV_S_NOMEM;
    for (int32_t i = 0; i < n; ++i) {
        const NameInfo& d = p->outVars[i];
        const int32_t type = d.attr[3] & 0xFF;
        // Skipped variables still occupy their row, since rows are addressed by R * i. Type 6
        // gives way as soon as any variable has type 16.
        if (type == 1 || type == 4 || type == 5 || type == 12 || (type == 6 && exposures)) continue;
        const char* prefix = d.name;
        int32_t pn = nameLength(d.name);
        const bool peRule = type == 16 || type == 6;
        if (type == 3) {
            prefix = "_value_";
            pn = 7;
        } else if (type == 9) {
            prefix = "_mitigant_val_";
            pn = 14;
        }
        if (type != 9 && !peRule) aliasDotted(p, prefix, pn, "VALUE", 5, prefix, pn);
        const int64_t row = R * i;
        for (const StatName& s : kStatNames)
            if (s.index >= 0)
                bindDotted(p, v, prefix, pn, s.name, static_cast<int32_t>(strlen(s.name)),
                           row + kStatsHeader + getStatOffsetByIndex(s.index));
        bindDotted(p, v, prefix, pn, "MTM", 3, row + kStatsMtm);
        // PE has no element of its own and becomes another name for PFE. This must come after the
        // loop above, which binds PFE, so that the lookup finds the bound symbol.
        if (peRule) {
            char pfe[48];
            const int k = snprintf(pfe, sizeof pfe, "%.*s.PFE", pn, prefix);
            if (k > 0 && k < static_cast<int>(sizeof pfe)) aliasDotted(p, prefix, pn, "PE", 2, pfe, k);
        }
        // The offset runs on from the first list into the second, so user statistics follow the
        // distortion measures directly. Code that reads these rows has to count both lists in this
        // order.
        int64_t at = row + kStatsHeader + getStatOffsetByIndex(kBuiltInStats);
        for (const DistortionMeasure* m = dm; m != nullptr; m = m->next, at += 8)
            bindDotted(p, v, prefix, pn, m->name, m->nameLen, at);
        for (const UserStatistic* m = us; m != nullptr; m = m->next, at += 8)
            bindDotted(p, v, prefix, pn, m->name, m->nameLen, at);
    }
    // With a type 16 variable present, each statistic can also be read as Exposure.NAME, an alias
    // of _adjexposure_.NAME; for example Exposure.ES stands for _adjexposure_.ES. MARGVAR and
    // COMPVAR get no such alias.
    if (!exposures) return QOV_OK;
    auto exposure = [p](const char* name, int32_t len) {
        char target[64];
        const int k = snprintf(target, sizeof target, "_adjexposure_.%.*s", len, name);
        if (k > 0 && k < static_cast<int>(sizeof target)) aliasDotted(p, "Exposure", 8, name, len, target, k);
    };
    for (const StatName& s : kStatNames)
        if (strcmp(s.name, "MARGVAR") != 0 && strcmp(s.name, "COMPVAR") != 0)
            exposure(s.name, static_cast<int32_t>(strlen(s.name)));
    for (const DistortionMeasure* m = dm; m != nullptr; m = m->next) exposure(m->name, m->nameLen);
    for (const UserStatistic* m = us; m != nullptr; m = m->next) exposure(m->name, m->nameLen);
    return QOV_OK;
}
