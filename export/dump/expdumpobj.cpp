/*
** Listings of single loaded objects for the readable dump: arrays, one
** analysis with its simulation or cash-flow specification, one project,
** one time grid, one market-data entry, output variables, and the texts
** of symbol role codes. Each gives 0, or 1 when a write that counts failed.
*/
#include <cmath>

#include "expdump.h"
#include "methods/qovrskutil.h"

namespace {

struct CodeText {
    int32_t code;
    const char* text;
};

const CodeText kRoles[] = {
    {10, "system_inst_info"},
    {20, "system_input_var"},
    {30, "system_output_var"},
    {40, "system_inst_value"},
    {50, "system_ret_value"},
    {60, "system_control"},
    {201, "inst_var"},
    {202, "inst_class_var"},
    {203, "inst_rf_name"},
    {204, "inst_out_var"},
    {221, "project_var"},
    {241, "state_var"},
    {301, "rf_var"},
    {321, "rf_ir"},
    {341, "rf_fx"},
    {361, "rf_surface"},
    {362, "rf_irsurface"},
    {363, "rf_fxsurface"},
    {411, "rf_ir_short"},
    {421, "rf_ir_spot_gov"},
    {422, "rf_ir_spot_ib"},
    {423, "rf_ir_spot_3"},
    {424, "rf_ir_spot_4"},
    {431, "rf_ir_for_gov"},
    {432, "rf_ir_for_ib"},
    {433, "rf_ir_for_3"},
    {434, "rf_ir_for_4"},
    {441, "rf_fx_spot"},
    {451, "rf_fx_forward"},
    {501, "rf_volatility"},
    {511, "rf_vol_short"},
    {521, "rf_vol_spot_gov"},
    {522, "rf_vol_spot_ib"},
    {523, "rf_vol_spot_3"},
    {524, "rf_vol_spot_4"},
    {531, "rf_vol_for_gov"},
    {532, "rf_vol_for_ib"},
    {533, "rf_vol_for_3"},
    {534, "rf_vol_for_4"},
    {541, "rf_vol_fx_spot"},
    {551, "rf_vol_fx_forward"},
    {701, "ref_rf_var"},
    {702, "ref_rf_array"},
    {711, "ref_ir_short"},
    {721, "ref_ir_spot_gov"},
    {722, "ref_ir_spot_ib"},
    {723, "ref_ir_spot_3"},
    {724, "ref_ir_spot_4"},
    {731, "ref_ir_for_gov"},
    {732, "ref_ir_for_ib"},
    {733, "ref_ir_for_3"},
    {734, "ref_ir_for_4"},
    {741, "ref_fx_spot"},
    {751, "ref_fx_forward"},
    {770, "ref_parameter"},
    {780, "ref_rf_lag"},
    {790, "ref_transmat"},
    {801, "ref_volatility"},
    {811, "ref_vol_short"},
    {821, "ref_vol_spot_gov"},
    {822, "ref_vol_spot_ib"},
    {823, "ref_vol_spot_3"},
    {824, "ref_vol_spot_4"},
    {831, "ref_vol_for_gov"},
    {832, "ref_vol_for_ib"},
    {833, "ref_vol_for_3"},
    {834, "ref_vol_for_4"},
    {841, "ref_vol_fx_spot"},
    {851, "ref_vol_fx_for"},
    {901, "cpty_var"},
    {902, "cpty_out_var"},
    {903, "cpty_name_var"},
    {910, "mit_var"},
    {911, "mit_out_var"},
    {912, "mit_name_var"},
};

const CodeText kSourceTypes[] = {
    {1, "TIME SERIES"}, {3, "CURRENT"},      {5, "COVARIANCE"}, {6, "SCENARIOS"},   {7, "CHANGES"},    {8, "LINTRANS"},
    {9, "PARAMETERS"},  {10, "CORRELATION"}, {11, "CHOLESKY"},  {14, "SCENARIOCF"}, {16, "VALUEDATA"},
};

template <size_t N>
const char* lookup(const CodeText (&t)[N], int32_t code, const char* other) {
    for (const CodeText& e : t)
        if (e.code == code) return e.text;
    return other;
}

/* Text of a value from a short list of indexed texts; other for any other value. */
const char* pick(int32_t v, const char* const* texts, int32_t n, const char* other) {
    return v >= 0 && v < n ? texts[v] : other;
}

const char* kInterp[] = {"interp_none",   "interp_linear", "interp_loglinear", "interp_cubic",
                         "interp_spline", "interp_step",   "interp_fwdrate"};
const char* kExtrap[] = {"extrap_none", "extrap_missing", "extrap_constant"};
const char* kEndpt[] = {"endpt_none", "endpt_notaknot", "endpt_slope", "endpt_curvature", "endpt_natural"};

bool missing(double d) { return std::isnan(d); }

/* Length of a field without trailing blanks and NULs, within cap bytes. */
int32_t stripped(const char* s, int32_t cap) {
    int32_t n = static_cast<int32_t>(strnlen(s, static_cast<size_t>(cap)));
    while (n > 0 && s[n - 1] == ' ') --n;
    return n;
}

const char* onOff(int32_t v) { return v == 1 ? "ON" : v == 0 ? "OFF" : v == -1 ? "AUTO" : "UNKNOWN"; }

/* Cash-flow specification of an analysis; a failed write ends it without failing the analysis. */
void cashFlowSpec(QovsExtFile* f, const CfSpec* s) {
    if (s == nullptr) return;
    int32_t st = 0;
    if (s->method == 0) st = dumpPut(f, "   Analysis: TRADITIONAL\n");
    else if (s->method == 1) st = dumpPut(f, "   Analysis: PARTIALDUR\n");
    else if (s->method == 2)
        st = DUMP_LINE(f, "   Analysis: %.*s\n", static_cast<int>(strnlen(s->analysisName, 40)), s->analysisName);
    else st = dumpWrite(f, "", 0);
    if (st != 0) return;
    const char* buckets[] = {"   Bucket Type: NONE\n", "   Bucket Type: SIMPLE\n", "   Bucket Type: CUMULATIVE\n",
                             "   Bucket Type: ALL\n"};
    if (dumpPut(f, pick(s->bucketType, buckets, 4, "")) != 0) return;
    const char* durations[] = {"   Duration: NONE\n", "   Duration: MACAULAY\n", "   Duration: MODIFIED\n"};
    if (dumpPut(f, pick(s->duration, durations, 3, "")) != 0) return;
    st = missing(s->evalDate) ? dumpPut(f, "   Evaldate: BASEDATE\n") : DUMP_LINE(f, "   Evaldate: %f\n", s->evalDate);
    if (st != 0) return;
    if (s->method == 1) {
        if (DUMP_LINE(f, "   nrates: %i\n", s->rateCount) != 0) return;
        for (int32_t i = 0; i < s->rateCount; ++i) {
            const char* r = s->riskFactors != nullptr && s->riskFactors[i] != nullptr ? s->riskFactors[i] : "";
            if (DUMP_LINE(f, "      RF: %.*s\n", static_cast<int>(std::strlen(r)), r) != 0) return;
        }
    }
    dumpPut(f, "\n");
}

}  // namespace

extern "C" {

char* roleCodeToString(int32_t role, char* buf) {
    std::memset(buf, 0, 32);
    const char* t = lookup(kRoles, role, "role_undef");
    std::memcpy(buf, t, std::strlen(t));
    return buf;
}

int32_t dumpArrays(QovsExtFile* f, void** inst) {
    if (dumpPut(f, "List of all arrays/elements/maturities\n") != 0) return 1;
    ArraySpec* list = nullptr;
    if (dumpSlot<int32_t>(inst, RSKU_GETARRAYS, &list, static_cast<int32_t*>(nullptr)) != 0) return 1;
    for (const ArraySpec* a = list; a != nullptr; a = a->next) {
        char role[32];
        if (dumpPut(f, a->name) != 0 || dumpPut(f, "\n") != 0) return 1;
        if (DUMP_LINE(f, "   Implicit with %d elements.\n", a->elementCount) != 0) return 1;
        if (a->elements != nullptr)
            for (int32_t i = 0; i < a->elementCount; ++i)
                if (DUMP_LINE(f, "   %s, maturity=%f\n", a->elements[i].name, a->elements[i].value) != 0) return 1;
        if (DUMP_LINE(f, "   role_code=%s\n", roleCodeToString(a->roleCode, role)) != 0) return 1;
        const ArrayInterp* ip = a->interp;
        const int32_t type = ip != nullptr ? ip->method : 0;
        if (DUMP_LINE(f, "   interp_type=%s, extrap_type=%s\n", pick(type, kInterp, 7, "UNKNOWN"),
                      pick(ip != nullptr ? ip->extrapolation : 0, kExtrap, 3, "UNKNOWN")) != 0)
            return 1;
        if (type == 4) {
            if (DUMP_LINE(f, "   lower_endpt_type=%s, lower_endpt_value=%f\n",
                          pick(ip->lowerCondition, kEndpt, 5, "UNKNOWN"), ip->lowerValue) != 0 ||
                DUMP_LINE(f, "   upper_endpt_type=%s, upper_endpt_value=%f\n",
                          pick(ip->upperCondition, kEndpt, 5, "UNKNOWN"), ip->upperValue) != 0)
                return 1;
        }
        if (a->surface != nullptr) {
            if (DUMP_LINE(f, "   surface dimensions=%d\n", a->surface->count) != 0) return 1;
            int32_t i = 0;
            for (const SurfaceDim* d = a->surface->dims; d != nullptr; d = d->next, ++i)
                if (DUMP_LINE(f, "   surface dimension name %d =%s\n", i, d->name) != 0) return 1;
        }
        if (dumpPut(f, "\n") != 0) return 1;
    }
    return 0;
}

int32_t dumpSingleAnalysis(QovsExtFile* f, void** inst, const Analysis* a) {
    dumpPut(f, "\nANALYSIS NAME:");
    dumpPut(f, a->name);
    dumpPut(f, "\n");
    if (dumpPut(f, "   analysis label: ") != 0) return 1;
    if (DUMP_LINE(f, "%s\n", a->label != nullptr ? a->label : "") != 0) return 1;
    const char* type = "   analysis type: OTHER\n";
    switch (a->kind) {
        case 5: type = "   analysis type: SCENARIO\n"; break;
        case 6: type = "   analysis type: COVARIANCE SIMLATION\n"; break;
        case 7: type = "   analysis type: MONTE CARLO SIMULATION\n"; break;
        case 8: type = "   analysis type: HISTORICAL SIMULATION\n"; break;
        case 9: type = "   analysis type: SCENARIO SIMULATION\n"; break;
        case 10: type = "   analysis type: DELTANORMAL\n"; break;
        case 13: type = "   analysis type: CASHFLOW\n"; break;
        default: break;
    }
    if (dumpPut(f, type) != 0) return 1;
    if ((a->kind >= 6 && a->kind <= 9) || a->kind == 15) dumpSingleSIMSpec(f, inst, a);
    else if (a->kind == 13) cashFlowSpec(f, static_cast<const CfSpec*>(a->spec));
    else dumpPut(f, "\n");
    if (a->outVars != nullptr) {
        dumpPut(f, "ANALYSIS OUTVARS:");
        dumpOutVars(f, inst, a->outVars, 0);
        dumpPut(f, "\n");
    }
    return 0;
}

int32_t dumpSingleSIMSpec(QovsExtFile* f, void**, const Analysis* a) {
    if (!((a->kind >= 6 && a->kind <= 9) || a->kind == 15)) return 0;
    const SimSpec* s = static_cast<const SimSpec*>(a->spec);
    if (s == nullptr) return 0;
#define LINE_OR_FAIL(...) \
    if (DUMP_LINE(f, __VA_ARGS__) != 0) return 1
    LINE_OR_FAIL("   evaldate: %f\n", s->evalDate);
    LINE_OR_FAIL("   interval: %i\n", s->interval[1]);
    LINE_OR_FAIL("   nrep: %i\n", s->replications);
    LINE_OR_FAIL("   nhorizons: %i\n", s->horizonCount);
    if (s->horizons != nullptr)
        for (int32_t i = 0; i < s->horizonCount; ++i) LINE_OR_FAIL("      horizon %i: %i\n", i, s->horizons[i]);
    LINE_OR_FAIL("   align: %c\n", s->alignment);
    LINE_OR_FAIL("   start date: %f\n", s->startDate);
    LINE_OR_FAIL("   end date: %f\n", s->endDate);
    LINE_OR_FAIL("   overlap: %d\n", s->overlap);
    LINE_OR_FAIL("   wishart: %f\n", s->wishart);
    LINE_OR_FAIL("   shock parms: %d\n", s->shockParameters);
    LINE_OR_FAIL("   pivot: %d\n", s->pivot);
    LINE_OR_FAIL("   error model: %d\n", s->errorModel);
    LINE_OR_FAIL("   DF for T tails: %d\n", s->tDegrees);
    LINE_OR_FAIL("   copula:  type = %d \n", s->copulaType);
    if (s->copulaType == 1) {
        LINE_OR_FAIL("            nargs = %d\n", s->mixCount);
        for (int32_t j = 0; j < s->mixCount && s->mixProbabilities != nullptr && s->mixVariances != nullptr; ++j)
            LINE_OR_FAIL("            mix.p = %f, mix.v = %f\n", s->mixProbabilities[j], s->mixVariances[j]);
    } else if (s->copulaType == 2) {
        LINE_OR_FAIL("            t_df = %f\n", s->copulaDegrees);
    }
    LINE_OR_FAIL("            useasym = %d\n", s->useAsymmetry);
    DUMP_LINE(f, "            cov_type = %d\n", s->covarianceType);
    LINE_OR_FAIL("   kind of random: %s\n", s->randomKind == 3 ? "LECUYER" : s->randomKind == 5 ? "TWISTER" : "NONE");
    LINE_OR_FAIL("   seed: %lld\n", static_cast<long long>(s->seed));
    LINE_OR_FAIL("   alpha: %f\n", s->alpha);
    LINE_OR_FAIL("   stress for random: %f\n", s->stressRandom);
    LINE_OR_FAIL("   lambda: %f\n", s->lambda);
#undef LINE_OR_FAIL
    if (dumpPut(f, "   Market Data:\n") != 0) return 1;
    for (int32_t i = 0; i < s->marketDataCount && s->marketData != nullptr; ++i)
        dumpSingleMarketData(f, &s->marketData[i]);
    return 0;
}

int32_t dumpProject(QovsExtFile* f, void**, const Project* p) {
#define LINE_OR_FAIL(...) \
    if (DUMP_LINE(f, __VA_ARGS__) != 0) return 1
    LINE_OR_FAIL("\nList of project '%.*s' information read from store \n", static_cast<int>(strnlen(p->name, 33)),
                 p->name);
    LINE_OR_FAIL("   numeraire: %.3s\n", p->numeraire);
    LINE_OR_FAIL("   cfmax: %i\n", p->cfMax);
    const char* dist = p->cfDistribution == 1   ? "Backward"
                       : p->cfDistribution == 3 ? "Prorate"
                       : p->cfDistribution == 4 ? "Ratio"
                       : p->cfDistribution == 5 ? "Reverse Prorate"
                                                : "Forward";
    LINE_OR_FAIL("   cfd_value: %s\n   cfd_ratio: %f\n", dist, p->cfRatio);
    LINE_OR_FAIL("   rundate: %f\n", p->runDate);
    if (p->analysisType != 0) LINE_OR_FAIL("\n   analysis name: %s\n", p->analysisName);
    const char* types[] = {"   analysis type: NONE\n", "   analysis type: SIMULATION\n", "   analysis type: CASHFLOW\n",
                           "   analysis type: DELTA-NORMAL\n", "   analysis type: SENSITIVITY\n"};
    if (dumpPut(f, pick(p->analysisType, types, 5, "")) != 0) return 1;
    LINE_OR_FAIL("   nlegs: %i\n", p->legCount);
    for (int32_t i = 0; i < p->legCount && p->legs != nullptr; ++i) {
        const ProjectLeg& l = p->legs[i];
        LINE_OR_FAIL("\n   leg name: %.*s\n", static_cast<int>(strnlen(l.name, 33)), l.name);
        LINE_OR_FAIL("   grid name: %.*s\n", static_cast<int>(strnlen(l.gridName, 39)), l.gridName);
        if (missing(l.startDate)) {
            if (l.startType == 0 && dumpPut(f, "   startType: ABS\n") != 0) return 1;
            if (l.startType == 1 && dumpPut(f, "   startType: REL\n") != 0) return 1;
        } else {
            LINE_OR_FAIL("   startDate: %f\n", l.startDate);
        }
        if (dumpPut(f, "   cf leg out var names:\n") != 0) return 1;
        for (int32_t k = 0; k < l.outVarCount && l.outVarNames != nullptr; ++k)
            LINE_OR_FAIL("   %.*s\n", stripped(l.outVarNames[k], 32), l.outVarNames[k]);
    }
    if (dumpPut(f, "\n  Options for this project:\n") != 0) return 1;
    const ProjectOptions none{};
    const ProjectOptions& o = p->options != nullptr ? *p->options : none;
    LINE_OR_FAIL("    fix: %d\n", o.fix);
    LINE_OR_FAIL("    pca: %d\n", o.pca);
    LINE_OR_FAIL("    compress: %f\n", o.compress);
    LINE_OR_FAIL("    alpha: %f\n", o.alpha);
    LINE_OR_FAIL("    bandwidth: %f\n", o.bandwidth);
    LINE_OR_FAIL("    ndens: %d\n", o.ndens);
    LINE_OR_FAIL("    kernel: %d\n", o.kernel);
    LINE_OR_FAIL("    pctldef: %d\n", o.pctldef);
    const struct {
        int32_t list;
        const char* header;
    } lists[] = {{RSK_PL_RFT, "\nList of project RFT Method Names read from store \n"},
                 {RSK_PL_COMP, "\nList of project Computed Method Names read from store \n"},
                 {RSK_PL_PQRY, "\nList of project PreQuery Method Names read from store \n"}};
    for (const auto& l : lists) {
        const MethodName* n = p->listHead[l.list];
        if (n == nullptr) continue;
        if (dumpPut(f, l.header) != 0) return 1;
        for (; n != nullptr; n = n->next) LINE_OR_FAIL("    %.*s\n", static_cast<int>(strnlen(n->name, 33)), n->name);
    }
#undef LINE_OR_FAIL
    return 0;
}

int32_t dumpSingleTGSpec(QovsExtFile* f, void**, const TGSpec* tg) {
    if (dumpPut(f, tg->name) != 0) return 1;
    if (DUMP_LINE(f, "\nnelements: %i\n", tg->elementCount) != 0) return 1;
    for (int32_t i = 0; i < tg->elementCount && tg->elements != nullptr; ++i) {
        const TGElement& e = tg->elements[i];
        if (DUMP_LINE(f, "\n   number: %f\n", e.number) != 0) return 1;
        const char* unit = e.unit == 0    ? "   Unit: NONE\n"
                           : e.unit == 20 ? "   Unit: HOUR\n"
                           : e.unit == 25 ? "   Unit: DAY\n"
                           : e.unit == 30 ? "   Unit: WEEK\n"
                           : e.unit == 45 ? "   Unit: MONTH\n"
                           : e.unit == 60 ? "   Unit: YEAR\n"
                                          : "";
        if (dumpPut(f, unit) != 0) return 1;
        if (DUMP_LINE(f, "   years: %8.4f\n", e.years) != 0) return 1;
    }
    return 0;
}

int32_t dumpSingleMarketData(QovsExtFile* f, const MarketDataSource* md) {
    auto text = [](const char* s) { return s != nullptr ? s : ""; };
    if (DUMP_LINE(f, "      MARKETDATA name: %s\n", text(md->name)) != 0) return 1;
    const int32_t st = dumpGeneric() ? dumpPut(f, "      Libpath: <system-specific-path>\n")
                                     : DUMP_LINE(f, "      Libpath: %s\n", text(md->libraryPath));
    if (st != 0) return 1;
    if (DUMP_LINE(f, "      Libname: %s\n", text(md->libraryName)) != 0) return 1;
    if (DUMP_LINE(f, "      Member name: %s\n", text(md->memberName)) != 0) return 1;
    if (DUMP_LINE(f, "      Data Source Type: %s\n", lookup(kSourceTypes, md->type, "UNKNOWN")) != 0) return 1;
    if (DUMP_LINE(f, "      Interval code: %d\n", md->interval[1]) != 0) return 1;
    dumpPut(f, "\n");
    return 0;
}

int32_t dumpOutVars(QovsExtFile* f, void** inst, const OutVarSpec* first, int32_t details) {
    for (const OutVarSpec* v = first; v != nullptr; v = v->next) {
        dumpPut(f, "\n");
        if (dumpPut(f, v->name) != 0) return 1;
        const RfVarSpec* var = dumpSlot<RfVarSpec*>(inst, RSKU_FINDVAR, static_cast<const char*>(v->name),
                                                    static_cast<int32_t>(strnlen(v->name, 33)));
        if (var != nullptr && var->labelLen > 0 && var->label != nullptr) {
            if (dumpPut(f, "\n   label: ") != 0 || dumpWrite(f, var->label, var->labelLen) != 0) return 1;
        }
        const char* include = (v->typeFlags & 0x10000u)  ? "\n   includeType: ov_cashflow"
                              : (v->typeFlags & 0x4000u) ? "\n   includeType: ov_declstatement"
                              : (v->typeFlags & 0x8000u) ? "\n   includeType: ov_simstatement"
                                                         : nullptr;
        if (include != nullptr && dumpPut(f, include) != 0) return 1;
        if (details == 0 && (v->typeFlags & 0x4000u)) continue;
        const struct {
            const char* format;
            int32_t option;
        } opts[] = {{"\n   holding: %s", 0}, {"\n   shortpos: %s", 1}, {"\n   alpos: %s", 3},   {"\n   fx: %s", 2},
                    {"\n   subMtM: %s", 4},  {"\n   varFlip: %s", 5},  {"\n   varRight: %s", 6}};
        for (const auto& o : opts)
            if (DUMP_LINE(f, o.format, onOff(v->options[o.option])) != 0) return 1;
        const int32_t r = v->options[8];
        const char* rollup = r == 0   ? "SIMPLE"
                             : r == 1 ? "VALUE WEIGHTED"
                             : r == 2 ? "EXOSURE WEIGHTED"
                             : r == 3 ? "MTM WEIGHTED"
                                      : "NONE";
        if (DUMP_LINE(f, "\n   rollup: %s", rollup) != 0) return 1;
    }
    return 0;
}

}  // extern "C"
