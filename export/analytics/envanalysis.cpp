/*
** The project's rows of the analytics-server export: computed-method
** lists, the ANALYSIS row (simulations, delta-normal, or the default
** mark-to-market analysis), the built-in output variables the analysis
** needs, and the market data sources with the tables of their values.
*/
#include "envanalysis.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "envdoc.h"
#include "envdates.h"
#include "envtables.h"
#include "envvars.h"
#include "expwriters.h"
#include "qovrskhash.h"
#include "rskeds.h"

namespace {

constexpr int32_t kMethodListFailed = 197;
// The length of this name, 9, is written out by hand in exportProjectAnalyses, so a change here
// needs the same change there.
constexpr char kDefaultName[] = "_default_";
constexpr int32_t kScenarioSimulation = 9;
constexpr int32_t kDeltaNormal = 10;
constexpr int32_t kChanges = 7;
constexpr int32_t kOptEpsilon = 102, kOptHLowerBound = 103; /* query options after alpha */
// The copula, derivative and restriction codes below are numbers of messages that are only logged:
// the row is still written after them.
constexpr int32_t kCopulaCovariance = 288;
constexpr int32_t kSensitivity = 2;
constexpr int32_t kCashFlow = 13;
constexpr int32_t kNumericDerivatives = 252, kInstrumentRestriction = 253;
constexpr int32_t kRftSetType = 38;

// A failed lookup passes straight through as null, so a lookup can be nested inside this call and
// one null test on the result covers both steps.
RiskObjectHeader* loaded(RiskSession* s, RiskObjectHeader* o) { return o != nullptr ? rssofiq(s, o) : nullptr; }

// The match ignores case but needs the full length: "pl" matches "PL", while "PL" with a trailing
// blank does not, because the lengths 3 and 2 differ.
bool sameName(const NameValue& n, const char* word) {
    const size_t len = std::strlen(word);
    return n.text != nullptr && static_cast<size_t>(n.length) == len && strncasecmp(n.text, word, len) == 0;
}

// A missing number is a NaN, the one value that is not equal to itself. This test needs IEEE
// comparison, so building with options that assume there are no NaNs would make every value look
// present.
bool present(double v) { return v == v; }

/* 1 when the method declares a character symbol of its own name (its result variable), else 0. */
int32_t isComputedVarChar(ExportContext*, const RiskObjectHeader* o) {
    if (o == nullptr) return 0;
    const auto* m = static_cast<const RiskMethod*>(o->payload);
    const NameValue& name = o->name;
    // The null tests sit in the loop condition, so an object without a payload or without a
    // variable table falls through to 0.
    for (int32_t i = 0; m != nullptr && i < m->varCount && m->vars != nullptr; ++i) {
        const RiskMethodVar& v = m->vars[i];
        // The lengths are compared first because strncasecmp looks at no more than the given
        // count: without this test a method named PRICE would also match a variable named PRICE2.
        if (v.name.length == name.length &&
            strncasecmp(v.name.text, name.text, static_cast<size_t>(name.length)) == 0 && v.typeCode == 2)
            return 1;
    }
    return 0;
}

/* ---- the ANALYSIS row ---- */

const char* typeWord(int32_t code) {
    // Code 0, which exportProjectAnalyses passes when there is no usable analysis, lands in the
    // default and gives MTM.
    switch (code) {
        case 6:
        case 7:
        case 15: return "GENSIM";
        case 8: return "HISTSIM";
        case kScenarioSimulation: return "SCENSIM";
        case kDeltaNormal: return "DNORM";
        default: return "MTM";
    }
}

// Codes outside 1 to 6 give null, and simulationMembers then leaves the generator member out.
const char* generatorWord(int32_t code) {
    if (code == 1) return "FAURE";
    if (code == 2) return "SOBOL";
    /* the server's own generator stands for the other four */
    return code >= 3 && code <= 6 ? "TWISTER" : nullptr;
}

// A missing date writes no member at all, whatever the caller's "all" setting, since that setting
// is not passed in.
void dateMember(ExportContext* c, EnvDoc& d, const char* label, double v) {
    if (!present(v)) return;
    char text[11];
    int32_t len = 0;
    if (d.st == QOV_OK) d.st = fmtYxuDate2Str(c, &v, text, &len);
    if (d.st == QOV_OK) d.str(label, text, len);
}

// A type outside 1 to 6 is written as NONE. Only some types have parameters: 1 writes weights and
// variances, 2 its degrees of freedom, 4 to 6 a theta, while 0 and 3 write the type word alone. A
// missing theta is written only when all is set.
void copulaMember(EnvDoc& d, const RiskCopula& k, uint8_t all) {
    static const char* const kWords[] = {"NONE", "NORMALMIX", "T", "NORMAL", "CLAYTON", "GUMBEL", "FRANK"};
    const int32_t t = k.type >= 1 && k.type <= 6 ? k.type : 0;
    d.label("copula");
    d.open();
    d.word("type", kWords[t]);
    if (t == 1) {
        for (const char* l : {"weights", "variances"}) {
            // The label also selects the data: its first letter 'w' takes the probabilities,
            // anything else the variances. Renaming a label must keep that test true. A null
            // vector still gives its label with an empty array.
            const double* v = l[0] == 'w' ? k.probabilities : k.variances;
            d.label(l);
            d.array();
            for (int32_t i = 0; i < k.componentCount && v != nullptr; ++i) {
                const double x = v[i];
                if (d.st == QOV_OK) d.st = JsnEnvWriteDouble(&d.w, &x);
            }
            d.close();
        }
    } else if (t == 2) {
        d.real("degreesOfFreedom", k.parameter);
    } else if (t >= 4 && (present(k.parameter) || all)) {
        d.real("theta", k.parameter);
    }
    d.close();
}

// The settings are taken by non-const reference because the alignment may be filled in below; a
// caller that holds a const analysis has to cast.
void horizonMember(EnvDoc& d, RiskSimSettings& sim, int32_t code, uint8_t all) {
    d.label("horAttr");
    d.open();
    // An interval without a length never reaches envFieldLen; it counts as empty and is written
    // only when all is set.
    const int64_t n = sim.intervalLen > 0 ? envFieldLen(sim.interval, sim.intervalLen) : 0;
    if (n > 0 || all) d.str("interval", sim.interval, n);
    // This changes the caller's settings, not a copy: an unset alignment becomes a blank, so that
    // the one byte written next is a blank and not a zero byte.
    if (all && sim.align == '\0') sim.align = ' ';
    if ((sim.align != '\0' && sim.align != ' ') || all) d.str("align", &sim.align, 1);
    // Every other code gets the array even when there are no horizons, so a default analysis,
    // passed as code 0 with blank settings, writes an empty one.
    if (code != kDeltaNormal) {
        d.label("horizonNumbers");
        d.array();
        for (int32_t i = 0; i < sim.horizonCount && sim.horizons != nullptr; ++i) d.integer(sim.horizons[i]);
        d.close();
    }
    d.close();
}

/* The members of a simulation (codes 6 to 9; 15 is written as 7). */
void simulationMembers(ExportContext* c, EnvDoc& d, RiskAnalysis& a, uint8_t all) {
    const RiskSimSettings& s = a.sim;
    // The counts are kept as doubles that may be missing. Converting a NaN to an integer is
    // undefined, so it is replaced by 0 first; 1000.0 becomes 1000, and a fraction would be cut
    // off.
    d.integer("nDraws", present(s.draws) ? static_cast<int64_t>(s.draws) : 0);
    d.integer("seed", present(s.seed) ? static_cast<int64_t>(s.seed) : 0);
    if (const char* g = generatorWord(s.generator)) d.word("generator", g);
    // Generator codes 4 and 6 share the word TWISTER with 3 and 5, so this flag is what tells the
    // two pairs apart in the output.
    if (s.generator == 4 || s.generator == 6) d.boolean("useAntithetic", true);
    if (s.historicalOverlap != 0) d.boolean("useOverlappingData", true);
    // Type 15 is covered too, because exportProjectAnalyses has already turned it into 7 in the
    // analysis itself.
    if (a.type == 7) d.boolean("generateAllHorizons", true);
    // A historical simulation ends with its date range: the pivoting, shrinkage, lambda and copula
    // members below are not written for it.
    if (a.type == 8) {
        dateMember(c, d, "startDate", s.startDate);
        dateMember(c, d, "endDate", s.endDate);
        return;
    }
    if (a.pivot != 0) d.boolean("usePivoting", true);
    if (a.shrinkage != 0) d.boolean("useShrinkage", true);
    /* the engine keeps no PSD method, principal components or compression of a project */
    if (all) d.str("PSDMethod", "", 0);
    if (present(s.lambda)) d.real("lambda", s.lambda);
    // Either a lambda or shrinkage gives N. With a missing lambda and shrinkage set, varDef is N
    // although no lambda member was written; with neither, DF appears only when all is set.
    if (present(s.lambda) || a.shrinkage != 0) d.word("varDef", "N");
    else if (all) d.word("varDef", "DF");
    const RiskCopula* k = a.copula;
    // The copula held by the analysis wins; the name is looked up only when there is none. A name
    // that cannot be resolved leaves k null, and the copula member is left out without a message.
    if (k == nullptr && a.copulaName.text != nullptr && a.copulaName.length > 0) {
        RiskObjectHeader* o = loaded(c->session, rskcopula(c->session, &a.copulaName));
        k = o != nullptr ? static_cast<const RiskCopula*>(o->payload) : nullptr;
    }
    if (k != nullptr) {
        // The message does not replace the copula: its members are still written below.
        if (k->covarianceType == 1 || k->covarianceType == 2) xpmlog(EXP_MSG_GROUP, kCopulaCovariance, nullptr);
        copulaMember(d, *k, all);
    }
}

/* The query options' epsilon and h-lower-bound of the session. */
void deltaMembers(ExportContext* c, EnvDoc& d, bool epsilonFirst) {
    // Both values come from the session's options, not from the analysis. A sensitivity analysis
    // writes epsilon first, a delta-normal one writes it last; the flag changes nothing but that
    // order.
    const RiskOptionBlock* b = rskoptb(c->session);
    const double eps = rskoptDouble(b, kOptEpsilon), h = rskoptDouble(b, kOptHLowerBound);
    if (epsilonFirst) d.real("epsilon", eps);
    d.real("hlowerbound", h);
    if (!epsilonFirst) d.real("epsilon", eps);
}

/* The members of a sensitivity analysis: the bounds, cross gammas and the factors (with "_date_" for theta). */
void sensitivityMembers(ExportContext* c, EnvDoc& d, const RiskAnalysis& a) {
    deltaMembers(c, d, true);
    if (a.secondDeriv != 0) d.boolean("crossGammas", true);
    d.label("factors");
    d.array();
    // The array is written even without risk factors, and the theta entry comes after them, so an
    // analysis with theta alone gives an array holding just "_date_".
    for (const RiskNameNode* n = a.riskFactors; n != nullptr; n = n->next) d.text(n->name.text, n->name.length);
    if (a.theta != 0) d.text("_date_", 6);
    d.close();
    // Numeric derivatives and a restriction to certain instruments have no member in the document;
    // they leave only a message, and the export goes on.
    if (a.numericDeriv != 0) xpmlog(EXP_MSG_GROUP, kNumericDerivatives, nullptr);
    if (a.instType.length > 0 || a.instId.length > 0) xpmlog(EXP_MSG_GROUP, kInstrumentRestriction, nullptr);
}

/* One output-variable row of a built-in variable (PL, Exposure, NegExp, Return). */
int32_t outputRow(ExportContext* c, const char* name, int32_t option, uint8_t all) {
    // The variable lives on the stack for this one call, and the braces set to zero every field
    // that is not assigned below. Its name must fit nameBuf, as the four fixed names passed by
    // outputRows do.
    RiskVariable v{};
    rsk_object_names(&v.h);
    const int64_t n = static_cast<int64_t>(std::strlen(name));
    std::memcpy(v.h.nameBuf, name, static_cast<size_t>(n));
    // The name points into the variable's own buffer, so it stays valid only while v itself does.
    v.h.name = NameValue{RSK_NAME_MAX, n, v.h.nameBuf};
    v.h.type = 12;
    v.kind = 7;
    v.role = 30;
    v.dataType = 1;
    v.outputOption = option;
    std::memset(v.currency, ' ', 3);
    std::memset(v.currencyFrom, ' ', 3);
    if (exportOneOutputVariable(c, &v, "PRICE", 1, all) != 0) {
        xpmlog(EXP_MSG_GROUP, ENV_M_ROWFAILED, "%s", "ANALYSIS");
        return 1;
    }
    return 0;
}

/* The built-in output variables the analysis needs, in the order PL, Exposure, NegExp, Return. */
int32_t outputRows(ExportContext* c, const RiskAnalysis* a, uint8_t all) {
    // Only types 6 to 10, the simulations and delta-normal, have flags of their own for these
    // variables; for others all four start off.
    const bool own = a != nullptr && a->type >= 6 && a->type <= kDeltaNormal;
    bool on[4] = {own && a->sim.pl != 0, own && a->sim.exp != 0, own && a->negExp != 0, own && a->sim.ret != 0};
    static const char* const kNames[4] = {"PL", "Exposure", "NegExp", "Return"};
    RiskSession* s = c->session;
    if (a != nullptr && (a->type == 2 || own)) {
        for (const RiskNameNode* n = a->outVars; n != nullptr; n = n->next) {
            const RiskVariable* v = rskvar(s, &n->name);
            // A requested name that resolves to a session variable of kind 7 does not switch on
            // the built-in row of the same name.
            if (v != nullptr && v->kind == 7) continue;
            for (int32_t i = 0; i < 4; ++i)
                if (sameName(n->name, kNames[i])) on[i] = true;
        }
    }
    // This scan covers the whole session and runs even when there is no analysis, so one variable
    // of kind 7 with weight 2 is enough to add the Exposure row. The cast relies on the header
    // being the first part of a RiskVariable.
    for (RiskObjectHeader* o = s->variables.head; o != nullptr; o = o->next) {
        const auto* v = reinterpret_cast<const RiskVariable*>(o);
        if (o->type == 12 && v->kind == 7 && v->weight == 2) on[1] = true;
    }
    // The options line up by position with kNames: Exposure and NegExp get 3, PL and Return get 0.
    // Keep both arrays and the flags in the same order.
    static const int32_t kOptions[4] = {0, 3, 3, 0};
    // Since each name has one flag, a variable asked for in several ways still gives one row. The
    // first failure stops the rest.
    for (int32_t i = 0; i < 4; ++i)
        if (on[i] && outputRow(c, kNames[i], kOptions[i], all) != 0) return 1;
    return 0;
}

/* ---- the rows of a cash-flow analysis ---- */

/* A blank numeric output variable of role 204 named name, for the cash-flow rows. */
RiskVariable blankOutput(const char* name, int32_t option) {
    RiskVariable v{};
    rsk_object_names(&v.h);
    const int64_t n = static_cast<int64_t>(std::strlen(name));
    std::memcpy(v.h.nameBuf, name, static_cast<size_t>(n));
    v.h.name = NameValue{RSK_NAME_MAX, n, v.h.nameBuf};
    v.h.type = 12;
    v.kind = 7;
    v.role = 204;
    v.dataType = 1;
    v.outputOption = option;
    std::memset(v.currency, ' ', 3);
    std::memset(v.currencyFrom, ' ', 3);
    return v;
}

// One set of buckets, ready to be written as a row. The names and words are borrowed from the
// project or from literals, so a value must not outlive them. The prefix and bucketType are left
// empty by the loops in cashFlowRows and filled in by its lambda for each row.
struct CfArray {
    NameValue leg;
    NameValue grid;
    int32_t startType;
    double startDate;
    const char* prefix;
    const char* bucketType;
    double ratio;
    const char* distribution;
    // When set, the row is named after the prefix alone, as in CFBUCKET; otherwise the leg is
    // appended, as in CFmaturity.
    bool bucket;
};

/*
** Closes the document's object and puts its text into the row, then writes
** the row; the writer is ended in every case. 0, or the failing status
** without a message (the cash-flow rows do not stop the export).
*/
int32_t putQuiet(ExportContext* c, EnvDoc& d) {
    d.close();
    const char* text = nullptr;
    int64_t len = 0;
    if (d.st == QOV_OK) d.st = JsnEnvWriteGetJsonStr(&d.w, &text, &len);
    // The writer is ended whether or not the steps before succeeded, and its status counts only
    // when nothing failed earlier, so the first failure is the one returned.
    const QovStatus ended = JsnEnvWriteEnd(&d.w);
    if (d.st == QOV_OK) d.st = ended;
    // A failure here or in the next step returns before EnvRowPut, so the row that was begun is
    // not put.
    if (d.st != QOV_OK) return static_cast<int32_t>(d.st);
    if (const int32_t rc = envRowText(c, ENV_ATTRIBUTES, text, len); rc != 0) return rc;
    EnvRowPut(c);
    return 0;
}

/*
** One ARRAY / PRICE row of cash-flow buckets; an environment array of its
** name is left out of the ARRAY rows. 0 or the failing status.
*/
int32_t writeSingleCFArray(ExportContext* c, const CfArray& a, uint8_t all) {
    char name[ENV_NAME_BYTES + 1] = {};
    const int n =
        a.bucket ? std::snprintf(name, sizeof name, "%sBUCKET", a.prefix)
                 : std::snprintf(name, sizeof name, "%s%.*s", a.prefix, static_cast<int>(a.leg.length), a.leg.text);
    if (n <= 0) return 1;
    if (const int32_t rc = EnvRowBegin(c, "ARRAY", "PRICE", name, n); rc != 0) return rc;
    const NameValue key{RSK_NAME_MAX, n, name};
    // This clears the value length in the session's own variable, not in a copy, so the effect
    // lasts beyond this row.
    if (RiskVariable* same = rskvar(c->session, &key)) same->valueLength = 0;
    EnvDoc d;
    envDocStartFlat(c, d);
    d.label("cfArraySpec");
    d.open();
    d.word("cfVarType", "BUCKETS");
    d.str("legName", a.leg.text, a.leg.length);
    d.str("timeGridName", a.grid.text, a.grid.length);
    d.word("startType", a.startType == 1 ? "REL" : "ABS");
    if (present(a.startDate) || all) d.real("startDate", a.startDate);
    d.word("bucketType", a.bucketType);
    // The first letter alone identifies FORWARD, the only distribution word that starts with F.
    // FORWARD is thus left out unless all is set.
    if (a.distribution[0] != 'F' || all) {
        d.word("distributionType", a.distribution);
        // cashFlowRows keeps a number here only for RATIO and makes it missing for the other
        // words, so the ratio normally accompanies RATIO alone.
        if (present(a.ratio) || all) d.real("distributionRatio", a.ratio);
    }
    d.close();
    RiskVariable v = blankOutput(name, 4);
    if (d.st == QOV_OK) d.st = writeVariableAttr(&d.w, &v, "PRICE", all);
    if (d.st == QOV_OK) d.st = writeVariableOutputOpts(&d.w, &v, 0, all);
    return putQuiet(c, d);
}

/* One VARIABLE / PRICE row of a cash-flow variable (DURATION, CONVEXITY or INTINCOME): 0 or the failing status. */
int32_t writeSingleCFVar(ExportContext* c, const char* word, int32_t duration, uint8_t all) {
    // The name is built from the kind and the word: 1 with DURATION gives MacaulayDur, 2 with
    // CONVEXITY gives ModifiedCnvx. INTINCOME ignores the duration kind and is always IntIncome.
    const char* prefix = duration == 1 ? "Macaulay" : duration == 2 ? "Modified" : "";
    char name[ENV_NAME_BYTES + 1] = {};
    const bool income = std::strcmp(word, "INTINCOME") == 0;
    const int n = income ? std::snprintf(name, sizeof name, "IntIncome")
                         : std::snprintf(name, sizeof name, "%s%s", prefix, word[0] == 'D' ? "Dur" : "Cnvx");
    if (const int32_t rc = EnvRowBegin(c, "VARIABLE", "PRICE", name, n); rc != 0) return rc;
    EnvDoc d;
    envDocStartFlat(c, d);
    d.label("cfVarSpec");
    d.open();
    d.word("cfVarType", word);
    if (!income) d.word("durationType", duration == 1 ? "MACAULAY" : duration == 2 ? "MODIFIED" : "");
    d.close();
    RiskVariable v = blankOutput(name, income ? 0 : 4);
    if (!income) {
        v.holding = 1;
        v.fx = 1;
        v.weight = 1;
    }
    if (d.st == QOV_OK) d.st = writeVariableAttr(&d.w, &v, "PRICE", all);
    if (d.st == QOV_OK) d.st = writeVariableOutputOpts(&d.w, &v, 0, all);
    return putQuiet(c, d);
}

/* The bucket arrays and cash-flow variables of a cash-flow analysis; their failures do not stop the export. */
void cashFlowRows(ExportContext* c, const RiskProject* p, const RiskAnalysis& cf, uint8_t all) {
    // The ratio decides the distribution word. A missing ratio gives REVPRO when cfDistribution is
    // 5 and PRORATE otherwise; 0 gives BACKWARD, 1 gives FORWARD, and a value such as 0.4 stays
    // RATIO.
    double ratio = p->cfRatio;
    const char* distribution = "RATIO";
    if (!present(ratio)) distribution = p->cfDistribution == 5 ? "REVPRO" : "PRORATE";
    else if (ratio == 0 || ratio == 1) {
        distribution = ratio == 0 ? "BACKWARD" : "FORWARD";
        // The word already says what 0 or 1 meant, so the number is made missing to keep
        // distributionRatio out of the row, unless all is set.
        ratio = __builtin_nan("");
    }
    const int32_t kind = cf.cfKind;
    // The bucket set is taken by value, so the prefix and type set here never reach the caller's
    // copy. Kind 0 writes no array, 2 only the cumulative one, 3 the simple and then the
    // cumulative one, and other kinds only the simple one. The returned statuses are dropped on
    // purpose, as a failed row must not stop the export.
    auto arrays = [&](CfArray a) {
        if (kind == 0) return;
        if (kind == 2) {
            a.prefix = "CUM", a.bucketType = "CUM";
            writeSingleCFArray(c, a, all);
            return;
        }
        a.prefix = "CF", a.bucketType = "SIMPLE";
        writeSingleCFArray(c, a, all);
        if (kind == 3) {
            a.prefix = "CUM", a.bucketType = "CUM";
            writeSingleCFArray(c, a, all);
        }
    };
    bool named = false;
    for (const RiskBucket* b = p->buckets; b != nullptr; b = b->next) {
        // Once one bucket set goes by maturity or repricing this stays true and blocks the
        // project-wide bucket below. Sets with other names are written too but do not block it.
        named = named || sameName(b->byMethod, "maturity") || sameName(b->byMethod, "repricing");
        arrays(CfArray{b->byMethod, b->timeGrid, b->relative != 0 ? 1 : 2, b->startDay, "", "", ratio, distribution,
                       false});
    }
    if (!named && p->bucketName.length > 0 && kind != 0) {
        const char* leg = p->repricing == 1 ? "repricing" : "maturity";
        // The cast only satisfies the type of the field: the text is a literal and must never be
        // written through this name.
        const NameValue legName{0, static_cast<int64_t>(std::strlen(leg)), const_cast<char*>(leg)};
        arrays(CfArray{legName, p->bucketName, p->relativeBucketStart, p->bucketStartDay, "", "", ratio, distribution,
                       true});
    }
    if (cf.durationType == 1 || cf.durationType == 2) {
        writeSingleCFVar(c, "DURATION", cf.durationType, all);
        writeSingleCFVar(c, "CONVEXITY", cf.durationType, all);
    }
    // This row does not depend on the bucket kind or the duration type; a cash-flow analysis with
    // neither still gets it.
    writeSingleCFVar(c, "INTINCOME", 0, all);
}

/* ---- market sources ---- */

const char* sourceWord(int32_t kind) {
    switch (kind) {
        case 1: return "HISTORY";
        case 3: return "CURRENT";
        case 5: return "COVARIANCE";
        case 6: return "SCENARIOS";
        case kChanges: return "CHANGES";
        case 8: return "LINTRANS";
        case 10: return "CORRELATION";
        case 11: return "CHOLESKY";
        case 13: return "EVENTPROBS";
        // Null means that a kind has no word, as with 4. exportSingleMktSource then makes no row
        // and still reports success.
        default: return nullptr;
    }
}

// The state shared by the source helpers during one call of envMarketSources, which creates the
// table of written names and deletes it at the end. The other pointers are borrowed.
struct Sources {
    ExportContext* c;
    RiskObjectHeader* project;
    const EnvAnalysis* chosen;
    uint8_t all;
    QovRskHash* written;
};

bool listedByAnalysis(const Sources& r, const RiskObjectHeader* source) {
    const RiskAnalysis* a = r.chosen->analysis;
    // Sources are compared as loaded objects and not by name, so a different spelling that
    // resolves to the same object still counts as listed.
    for (const RiskNameNode* n = a != nullptr ? a->inputData : nullptr; n != nullptr; n = n->next)
        if (loaded(r.c->session, rskids(r.c->session, &n->name)) == source) return true;
    return false;
}

/* One source's row, once per source: 0, or 1 when the row cannot be made. */
int32_t exportSingleMktSource(Sources& r, RiskObjectHeader* o) {
    const auto* md = static_cast<const RiskMarketData*>(o->payload);
    const char* word = md != nullptr ? sourceWord(md->type) : nullptr;
    char key[RSK_NAME_MAX + 1] = {};
    // The copy is cut at RSK_NAME_MAX; the buffer has one byte more and starts as zeros, so the
    // key is always terminated.
    std::memcpy(key, o->name.text, static_cast<size_t>(o->name.length < RSK_NAME_MAX ? o->name.length : RSK_NAME_MAX));
    // Having no word or having been written already is a normal outcome, so it returns 0 and the
    // caller logs nothing.
    if (word == nullptr || qovrsk_hashfind(r.written, key) != nullptr) return 0;
    // The key handed to the table comes from the context's pool, because the local buffer is gone
    // when this call returns while the table is used for further sources.
    char* copy = static_cast<char*>(r.c->pool->alloc(r.c->pool, sizeof key, QOV_ALLOC_ZERO));
    if (copy == nullptr) return 1;
    std::memcpy(copy, key, sizeof key);
    if (qovrsk_hashinsert2(r.written, copy, copy, nullptr) != 0) return 1;
    const RiskAnalysis* a = r.chosen->analysis;
    // A source becomes a table of states only under a scenario simulation that lists it, and never
    // when it holds changes. A source reached only through the project's market data stays a
    // TABLE_REF even under such a simulation.
    const bool states =
        a != nullptr && a->type == kScenarioSimulation && md->type != kChanges && listedByAnalysis(r, o);
    if (EnvRowBegin(r.c, states ? "STATES_TABLE" : "TABLE_REF", states ? "SIMULATION" : "MARKET", o->name.text,
                    o->name.length) != 0)
        return 1;
    EnvDoc d;
    if (states) {
        const auto* p = static_cast<const RiskProject*>(r.project->payload);
        envDocStart(r.c, d, "valuesAttr");
        d.integer("nDraws", present(a->sim.draws) ? static_cast<int64_t>(a->sim.draws) : 0);
        const double missing = __builtin_nan("");
        // A run date that is not positive counts as unset and is passed to the writer as a missing
        // number, so the member is still there.
        d.real("asOfDate", p->runDate > 0 ? p->runDate : missing);
        if (p->currency[0] != '\0' && p->currency[0] != ' ') d.str("numeraire", p->currency, 3);
        else if (r.all) d.str("numeraire", "USD", 3);
        d.label("analysis");
        d.open();
        d.str("name", r.chosen->object->name.text, r.chosen->object->name.length);
        // The cast is needed because horizonMember may fill in a blank alignment. The analysis is
        // the one already described in the ANALYSIS row, so both rows show the same horizon
        // members.
        horizonMember(d, const_cast<RiskAnalysis*>(a)->sim, a->type, r.all);
        d.close();
    } else {
        envDocStart(r.c, d, "mktAttr");
        d.word("type", word);
        const bool verified = (md->flags & RSK_MD_VERIFIED) != 0;
        if (verified || r.all) d.boolean("psdVerified", verified);
        if (md->type == 1 || md->type == 5 || md->type == 10) {
            // A tolerance of 0 means the standard 1e-8. Both are left out unless all is set, and
            // are then written as 1e-8; a value such as 1e-6 is always written as it is.
            const bool standard = md->tolerance == 0 || md->tolerance == 1e-8;
            if (!standard || r.all) d.real("choleskyTolerance", standard ? 1e-8 : md->tolerance);
        }
        if (md->type == 13 && (md->seed != 0 || r.all)) d.integer("seed", md->seed);
    }
    if (envDocFinish(r.c, d) != 0) return 1;
    // The table reference is added to the same row after its document, so it has to come before
    // EnvRowPut.
    if (md->table != nullptr && md->tableLen > 0) {
        const NameValue ref{md->tableLen, md->tableLen, md->table};
        InsertTableRefUkx(r.c, &ref, nullptr, nullptr);
    }
    EnvRowPut(r.c);
    return 0;
}

/* A source by name: its row, or 1 after 976/147 when it cannot be resolved or written. */
int32_t namedSource(Sources& r, const NameValue& name, RiskObjectHeader** found) {
    RiskObjectHeader* o = loaded(r.c->session, rskids(r.c->session, &name));
    // The result is handed out before the checks, so a caller that passes found gets the object
    // even when its row fails, and null when the name did not resolve.
    if (found != nullptr) *found = o;
    if (o == nullptr || exportSingleMktSource(r, o) != 0) {
        xpmlog(EXP_MSG_GROUP, ENV_M_MARKET, "%.*s", static_cast<int32_t>(name.length), name.text);
        return 1;
    }
    return 0;
}

}  // namespace

extern "C" {

int32_t exportCompMethList(ExportContext* c, const RiskProject* p, const char* kind) {
    // Every word other than COMPUTED selects the methods of kind K.
    const char letter = std::strcmp(kind, "COMPUTED") == 0 ? 'C' : 'K';
    RiskSession* s = c->session;
    bool any = false;
    // This first pass only looks for one method of the wanted kind, so that a project without any
    // returns success before a row is begun.
    for (const RiskNameNode* n = p->computedMethods.head; n != nullptr && !any; n = n->next) {
        RiskObjectHeader* o = loaded(s, rsktrn(s, &n->name));
        const auto* m = o != nullptr ? static_cast<const RiskMethod*>(o->payload) : nullptr;
        any = m != nullptr && m->kind == letter;
    }
    if (!any) return 0;
    int32_t rc = EnvRowBegin(c, "COMP_METHOD_LIST", kind, nullptr, 0);
    const char* lib = c->server.methodLib;
    const char* member = c->server.methodMember;
    // The reference needs both parts, as in lib.member; with either one missing the row is written
    // without it.
    if (rc == 0 && lib != nullptr && member != nullptr && lib[0] != '\0' && member[0] != '\0') {
        char ref[ENV_TABLEREF_BYTES + 1];
        const int n = std::snprintf(ref, sizeof ref, "%s.%s", lib, member);
        rc = envRowText(c, ENV_TABLEREF, ref, n > 0 ? n : 0);
    }
    if (rc == 0) {
        EnvDoc d;
        envDocStartFlat(c, d);
        d.label("compMethList");
        d.array();
        for (const RiskNameNode* n = p->computedMethods.head; n != nullptr; n = n->next) {
            RiskObjectHeader* o = loaded(s, rsktrn(s, &n->name));
            const auto* m = o != nullptr ? static_cast<const RiskMethod*>(o->payload) : nullptr;
            // Names that do not resolve and methods of the other kind are skipped silently; the
            // first pass has shown that at least one remains.
            if (m == nullptr || m->kind != letter) continue;
            rskrsvt(s, o, nullptr);
            d.open();
            d.str("method", o->name.text, o->name.length);
            d.str("var", o->name.text, o->name.length);
            /* the engine keeps no by-scenario flag of a method: every method runs per state */
            d.boolean("byScenario", false);
            d.boolean("string", isComputedVarChar(c, o) != 0);
            d.close();
        }
        rc = envDocEnd(c, d, 2);
    }
    if (rc != 0) {
        xpmlog(EXP_MSG_GROUP, kMethodListFailed, "%s", kind);
        return 1;
    }
    EnvRowPut(c);
    return 0;
}

QovStatus addRSKPRSEtoJson(const RiskRftItem* item, JsnEnvWriter* w) {
    // A missing writer and a set without a method item both count as success and add nothing to
    // the array.
    if (w == nullptr) return QOV_OK;
    /* a linear transformation names no method: the first method item is the set's */
    while (item != nullptr && item->type != RSK_RFT_METHOD) item = item->next;
    return item != nullptr ? JsnEnvWriteStr(w, item->name.text, item->name.length) : QOV_OK;
}

int32_t exportTransMethRow(ExportContext* c, const RiskProject* p) {
    if (p->rftSets.head == nullptr) return 0;
    RiskSession* s = c->session;
    int32_t rc = EnvRowBegin(c, "METHOD_LIST", "TRANS", nullptr, 0);
    const char* lib = c->server.methodLib;
    const char* member = c->server.methodMember;
    if (rc == 0 && lib != nullptr && member != nullptr && lib[0] != '\0' && member[0] != '\0') {
        char ref[ENV_TABLEREF_BYTES + 1];
        const int n = std::snprintf(ref, sizeof ref, "%s.%s", lib, member);
        rc = envRowText(c, ENV_TABLEREF, ref, n > 0 ? n : 0);
    }
    if (rc == 0) {
        EnvDoc d;
        envDocStart(c, d, "methList");
        d.label("methods");
        d.array();
        RiskSymTable* sets = rsp_get_rsksymtbl(s, kRftSetType, 0);
        for (const RiskNameNode* n = p->rftSets.head; n != nullptr; n = n->next) {
            RiskObjectHeader* o = loaded(s, rsksym(s, sets, &n->name));
            const auto* set = o != nullptr ? static_cast<const RiskRftSet*>(o->payload) : nullptr;
            // A set that does not resolve is passed as an empty list and adds no entry. After a
            // failed write the remaining sets are looked up but not written, and the error
            // surfaces when the document is finished.
            if (d.st == QOV_OK) d.st = addRSKPRSEtoJson(set != nullptr ? set->items : nullptr, &d.w);
        }
        d.close();
        rc = envDocFinish(c, d);
    }
    if (rc != 0) {
        xpmlog(EXP_MSG_GROUP, kMethodListFailed, "%s", "TRANS");
        return 1;
    }
    EnvRowPut(c);
    return 0;
}

// The analysis goes through three steps: a cash-flow wrapper is taken off, a sensitivity analysis
// is set aside, and what remains must pass its own check. The result is left in chosen, which
// envMarketSources reads, so this call has to come first.
int32_t exportProjectAnalyses(ExportContext* c, RiskObjectHeader* project, uint8_t all, EnvAnalysis* chosen) {
    RiskSession* s = c->session;
    const auto* p = static_cast<const RiskProject*>(project->payload);
    *chosen = EnvAnalysis{"MTM", nullptr, nullptr};
    // Only the first analysis of the project is considered. A name that cannot be loaded gives the
    // default analysis and no error.
    RiskObjectHeader* o =
        p != nullptr && p->analyses.head != nullptr ? loaded(s, rskanl(s, &p->analyses.head->name)) : nullptr;
    auto* a = o != nullptr ? static_cast<RiskAnalysis*>(o->payload) : nullptr;
    /* a cash-flow analysis names the analysis it wraps, which is the one described */
    RiskObjectHeader* cfObject = nullptr;
    const RiskAnalysis* cf = nullptr;
    if (a != nullptr && a->type == kCashFlow) {
        cfObject = o;
        cf = a;
        o = a->cfAnalysis.length > 0 ? loaded(s, rskanl(s, &a->cfAnalysis)) : nullptr;
        a = o != nullptr ? static_cast<RiskAnalysis*>(o->payload) : nullptr;
        // Only one wrapper is taken off: a cash-flow analysis inside another is dropped, and the
        // default analysis is described while the outer one still names the row.
        if (a != nullptr && a->type == kCashFlow) o = nullptr, a = nullptr;
    }
    /* a sensitivity analysis is described by its own members, under a blank analysis of its name unless wrapped */
    const RiskAnalysis* sensitivity = nullptr;
    RiskObjectHeader* sensitivityObject = nullptr;
    if (a != nullptr && a->type == kSensitivity) {
        checkSensitivitySpecs(s, o, 0);
        sensitivity = a;
        sensitivityObject = o;
        // With these cleared, the row gets the type MTM and a blank horizon, and the sensitivity
        // members are added from the pointer kept above.
        o = nullptr;
        a = nullptr;
    }
    // This changes the loaded analysis in the session, so everything that reads it later sees 7.
    if (a != nullptr && a->type == 15) a->type = 7;
    bool usable = a != nullptr && ((a->type >= 6 && a->type <= kScenarioSimulation) || a->type == kDeltaNormal);
    // The check depends on the type, and a failed one does not fail the export: the analysis is
    // dropped and the default takes its place.
    if (usable && a->type == kDeltaNormal) usable = checkDeltanormalSpecs(s, o, 1) == 0;
    else if (usable) usable = checkSimulationSpecs(s, o, 0) == 0;
    if (!usable) {
        o = nullptr;
        a = nullptr;
    }
    chosen->word = typeWord(a != nullptr ? a->type : 0);
    chosen->object = o;
    chosen->analysis = a;
    // The row is named by the outermost analysis. If a cash-flow analysis CF1 wraps a simulation
    // SIM1, the row is named CF1 but carries the label of SIM1; with no analysis at all the
    // default name is used.
    const RiskObjectHeader* named = cfObject != nullptr ? cfObject : o != nullptr ? o : sensitivityObject;
    /* the label of the analysis described; a sensitivity analysis that a cash-flow analysis wraps is itself described */
    const RiskObjectHeader* labelled = o != nullptr ? o : cf != nullptr ? sensitivityObject : nullptr;
    const char* name = named != nullptr ? named->name.text : kDefaultName;
    const int64_t nameLen = named != nullptr ? named->name.length : 9;
    int32_t rc = EnvRowBegin(c, "ANALYSIS", nullptr, name, nameLen);
    if (rc == 0) {
        EnvDoc d;
        envDocStart(c, d, "analysisAttr");
        if (labelled != nullptr && labelled->props.label.length > 0)
            d.str("label", labelled->props.label.text, labelled->props.label.length);
        d.word("type", chosen->word);
        // Zeroed settings stand in when there is no analysis, so that the horizon member can be
        // written in the same way for every type.
        RiskSimSettings blank{};
        if (a != nullptr && a->type == kDeltaNormal) deltaMembers(c, d, false);
        else if (a != nullptr) simulationMembers(c, d, *a, all);
        if (sensitivity != nullptr) sensitivityMembers(c, d, *sensitivity);
        horizonMember(d, a != nullptr ? a->sim : blank, a != nullptr ? a->type : 0, all);
        rc = envDocFinish(c, d);
    }
    if (rc == 0) EnvRowPut(c);
    // The ANALYSIS row has to be put before this point, because the cash-flow and output helpers
    // begin rows of their own on the same context. Only the output rows can still turn the result
    // into a failure.
    if (rc == 0 && cf != nullptr && p != nullptr) cashFlowRows(c, p, *cf, all);
    if (rc == 0) rc = outputRows(c, a, all);
    if (rc != 0) {
        xpmlog(EXP_MSG_GROUP, ENV_M_ROWFAILED, "%s", "ANALYSIS");
        xpmlog(EXP_MSG_GROUP, ENV_M_ANALYSES, nullptr);
        return 1;
    }
    return 0;
}

int32_t envMarketSources(ExportContext* c, RiskObjectHeader* project, const EnvAnalysis* chosen, uint8_t all) {
    // The table of names ignores case, so a source named once by the analysis and again by the
    // project in other letters is written once.
    QovRskHash* written = qovrsk_hashcreateIgnoreCase(c->pool, qovrsk_hashsize(20), 0, c->encoding);
    if (written == nullptr) {
        xpmlog(EXP_MSG_GROUP, ENV_M_NONAMETABLE, nullptr);
        return EXP_RC_RESOURCE;
    }
    Sources r{c, project, chosen, all, written};
    const RiskAnalysis* a = chosen->analysis;
    int32_t rc = 0;
    // The project's sources fall into three slots, each used at most once: kind 3, kind 4, and
    // everything else.
    bool otherDone = false;
    if (a != nullptr && a->type == kDeltaNormal) {
        // A delta-normal analysis has one input and leaves otherDone unset, so one further source
        // of the project can still follow it.
        if (a->deltaInput.length > 0) rc = namedSource(r, a->deltaInput, nullptr);
    } else if (a != nullptr) {
        for (const RiskNameNode* n = a->inputData; n != nullptr && rc == 0; n = n->next)
            rc = namedSource(r, n->name, nullptr);
        // The inputs of a simulation fill the third slot. If it lists any, a HISTORY source of the
        // project is skipped, while a CURRENT one is still written.
        otherDone = a->inputData != nullptr;
    }
    const auto* p = static_cast<const RiskProject*>(project->payload);
    bool current = false, four = false;
    for (const RiskDataSetRef* d = p != nullptr ? p->marketData : nullptr; d != nullptr && rc == 0; d = d->next) {
        RiskObjectHeader* o = loaded(c->session, rskids(c->session, &d->name));
        /* the project's inputs also name its position data, described with the portfolio */
        if (o == nullptr &&
            (rskdat(c->session, &d->name) != nullptr || rskcptydataset(c->session, &d->name) != nullptr ||
             rskmitdataset(c->session, &d->name) != nullptr))
            continue;
        if (o == nullptr) {
            xpmlog(EXP_MSG_GROUP, ENV_M_MARKET, "%.*s", static_cast<int32_t>(d->name.length), d->name.text);
            rc = 1;
            break;
        }
        const auto* md = static_cast<const RiskMarketData*>(o->payload);
        // A source without a payload counts as kind 0 and so uses up the third slot, although no
        // row comes from it.
        const int32_t kind = md != nullptr ? md->type : 0;
        bool* seen = kind == 3 ? &current : kind == 4 ? &four : &otherDone;
        if (*seen) continue;
        *seen = true;
        if (exportSingleMktSource(r, o) != 0) {
            xpmlog(EXP_MSG_GROUP, ENV_M_MARKET, "%.*s", static_cast<int32_t>(d->name.length), d->name.text);
            rc = 1;
        }
    }
    // Failures inside the loops only set rc and end them, so every path after the table is created
    // comes through here and deletes it.
    qovrsk_hashdelete(written);
    return rc;
}

}  // extern "C"
