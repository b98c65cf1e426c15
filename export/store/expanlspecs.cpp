/*
** The kind blocks of simulation, delta-normal and sensitivity analyses in
** the ANALYSES item, and the checks that decide beforehand whether such an
** analysis can be exported (repairing its evaluation date on the way).
** Called by the ANALYSES writer.
*/
#include <cmath>
#include <cstring>

#include "expwriters.h"
#include "qov/sup.h"
#include "rskeds.h"
#include "rskintvl.h"
#include "zintqel2port.h"

namespace {

// Handles an analysis in two steps per kind: a check returns 0 to accept it or 1 to refuse it, and
// an exporter appends its fields to an already open leaf. The exporters write the evaluation date
// as it stands, so the check has to run first for a date of -1 to be replaced. Fields go out
// untagged in a fixed order, which makes the order of the calls the format itself. Writes are
// chained with &&, so the first failure stops the rest and the exporter returns 1. An exporter
// given an analysis of another kind writes nothing and returns 0.
constexpr int32_t kWeekdayCode = 27;
constexpr uint64_t kMissingBits = 0xFFFFFE0000000000ull;

// The pattern is a NaN with a particular payload, so its bits are copied in rather than produced
// by arithmetic. Being a NaN it equals nothing, itself included; test for it with isMissing, which
// accepts any NaN.
double missing() {
    double d;
    std::memcpy(&d, &kMissingBits, 8);
    return d;
}

bool isMissing(double v) { return std::isnan(v); }

// A null text counts as empty whatever its length field says.
int32_t len(const NameValue& n) { return n.text != nullptr ? static_cast<int32_t>(n.length) : 0; }

/* 976/235 or 251: a market-data name the engine cannot resolve, with the analysis' name. */
void unresolved(int32_t message, const NameValue& md, const RiskObjectHeader* o) {
    // Both names are printed by length, so neither has to end in a zero byte.
    xpmlog(EXP_MSG_GROUP, message, "%.*s %.*s", len(md), md.text, static_cast<int32_t>(o->name.length), o->name.text);
}

/* The first input market data the engine cannot resolve, or null. */
const RiskNameNode* firstUnresolved(RiskSession* s, const RiskAnalysis* a) {
    for (const RiskNameNode* n = a->inputData; n != nullptr; n = n->next)
        if (rskids(s, &n->name) == nullptr) return n;
    return nullptr;
}

/* Rules 1 to 3 of the simulation check; the message of the first that fails when report is set. */
bool simulationSettingsRefused(const RiskAnalysis* a, bool report) {
    int32_t message = 0;
    if (a->sim.errorModel == 2) message = EXP_M_ANLERRMODEL;
    else if (!isMissing(a->sim.wishart)) message = EXP_M_ANLWISHART;
    else if (!isMissing(a->sim.stressParm)) message = EXP_M_ANLSTRESSPARM;
    if (message == 0) return false;
    if (report) xpmlog(EXP_MSG_GROUP, message, nullptr);
    return true;
}

/* An evaluation date of -1 becomes to (976/223). */
void repairDate(RiskAnalysis* a, double to) {
    // A missing date is a NaN and compares unequal to -1, so it is left alone. This also makes a
    // second call harmless: once replaced by 0 or by missing, the date is neither changed nor
    // logged again.
    if (a->evaluationDate != -1.0) return;
    a->evaluationDate = to;
    xpmlog(EXP_MSG_GROUP, EXP_M_ANLEVALDATE, nullptr);
}

/*
** The 48-byte interval of a block: the analysis' own (name and alignment
** from the simulation settings), else WEEKDAY with its type code 27; the
** portable record's eleven words and four zero bytes.
*/
bool writeInterval(ExpLeaf* leaf, const RiskAnalysis* a) {
    NarrowIntervalDesc d{};
    // The length test comes first, so an empty interval name goes straight to the WEEKDAY fallback
    // without a lookup.
    if (a->sim.intervalLen <= 0 || get_interval_str(a->sim.interval, a->sim.intervalLen, &d) != 0) {
        // Start again from zeros so that nothing a failed lookup left in the descriptor reaches
        // the record.
        d = NarrowIntervalDesc{};
        get_interval_str("WEEKDAY", 7, &d);
        d.code = kWeekdayCode;
    }
    PortableIntervalExt rec{};
    zintqel2port(&d, &rec);
    rec.extra = 0;
    return expLeafWrite(leaf, &rec, sizeof rec);
}

double firstAlpha(const RiskAnalysis* a) {
    // Only the first alpha has a place in the block; without one the missing value keeps the
    // field's eight bytes filled.
    return a->sim.alphaCount > 0 && a->sim.alphas != nullptr ? a->sim.alphas[0] : missing();
}

/* The copula a simulation uses: its inline copula, else the named copula object's, else none. */
const RiskCopula* copulaOf(RiskSession* s, const RiskAnalysis* a) {
    // An inline copula wins even when a name is set as well. The result points into the analysis
    // or the named object's payload, so the caller must not free it.
    if (a->copula != nullptr) return a->copula;
    if (len(a->copulaName) == 0) return nullptr;
    RiskObjectHeader* o = rskcopula(s, &a->copulaName);
    o = o != nullptr ? rssofiq(s, o) : nullptr;
    return o != nullptr ? static_cast<const RiskCopula*>(o->payload) : nullptr;
}

bool writeCopula(ExpLeaf* leaf, const RiskCopula* c) {
    // Five int32 values, the same shape as a copula whose type is neither 1 nor 2: the type, the
    // asymmetry flag and three covariance flags.
    if (c == nullptr) return expLeafI32(leaf, -1) && expLeafI32(leaf, 0) && expLeafI32(leaf, 0) &&
                             expLeafI32(leaf, 0) && expLeafI32(leaf, 0);
    bool ok = expLeafI32(leaf, c->type);
    if (c->type == 1) {
        const int32_t k = c->componentCount > 0 ? c->componentCount : 0;
        // Type 1 carries its component count, then all probabilities, then all variances. With 3
        // components the copula takes 4 + 4 + 24 + 24 + 16 = 72 bytes.
        ok = ok && expLeafI32(leaf, k);
        if (k > 0) {
            if (c->probabilities == nullptr || c->variances == nullptr) return false;
            ok = ok && expLeafWrite(leaf, c->probabilities, 8LL * k) && expLeafWrite(leaf, c->variances, 8LL * k);
        }
    } else if (c->type == 2) {
        ok = ok && expLeafF64(leaf, c->parameter);
    }
    // The covariance type is spread over three flags in the order 2, 1, 0: type 1 gives 0, 1, 0,
    // and a value outside 0 to 2 gives three zeros.
    return ok && expLeafI32(leaf, c->asymmetrical) && expLeafI32(leaf, c->covarianceType == 2 ? 1 : 0) &&
           expLeafI32(leaf, c->covarianceType == 1 ? 1 : 0) && expLeafI32(leaf, c->covarianceType == 0 ? 1 : 0);
}

/* The generator a covariance or Monte Carlo simulation writes, with 976/181 for a substitution. */
int32_t generatorCode(const RiskAnalysis* a) {
    if (a->type != 6 && a->type != 7 && a->type != 15) return 0;
    static constexpr const char* kAsked[] = {"UNKKNOWN", "FAURE", "SOBOL", nullptr, "LECUYERANTI", nullptr,
                                             "TWISTERANTI"};
    const int32_t g = a->sim.generator;
    if (g < 0 || g > 6) return 3;   /* does not occur: the default generator */
    // Generators 0 to 4 are written as 3, and 5 and 6 as 5. Entries 3 and 5 of the name table are
    // null because they are written unchanged and need no message; 4 logs "LECUYERANTI LECUYER", 6
    // logs "TWISTERANTI TWISTER".
    const int32_t used = g >= 5 ? 5 : 3;
    if (kAsked[g] != nullptr)
        xpmlog(EXP_MSG_GROUP, EXP_M_ANLGENERATOR, "%s %s", kAsked[g], used == 5 ? "TWISTER" : "LECUYER");
    return used;
}

/* The count and the entries of market data by name; 976/251 and false for one that does not resolve. */
bool writeMarketData(RiskSession* s, ExpLeaf* leaf, const RiskObjectHeader* o, const RiskNameNode* names,
                     int32_t count, int32_t* rc) {
    // A false return means that the count could not be written. A name that does not resolve, or
    // an entry that fails to export, returns true with *rc set to 1, so callers must look at both.
    // Entries written before the failure stay in the leaf.
    if (!expLeafI32(leaf, count)) return false;
    for (const RiskNameNode* n = names; n != nullptr; n = n->next) {
        RiskObjectHeader* md = rskids(s, &n->name);
        if (md == nullptr) {
            unresolved(EXP_M_ANLMDWRITE, n->name, o);
            *rc = 1;
            return true;
        }
        if (exportOneMarketData(s, md, leaf) != 0) {
            *rc = 1;
            return true;
        }
    }
    return true;
}

}  // namespace

extern "C" {

int32_t checkSimulationSpecs(RiskSession* s, RiskObjectHeader* o, int32_t report) {
    RiskAnalysis* a = expAnalysisOf(o);
    if (a == nullptr) return 1;
    // The date is repaired last, so a refused analysis keeps its -1. A report of 0 silences the
    // refusal messages only; the date repair is logged either way.
    if (simulationSettingsRefused(a, report != 0)) return 1;
    if (const RiskNameNode* n = firstUnresolved(s, a)) {
        if (report != 0) unresolved(EXP_M_ANLMDREF, n->name, o);
        return 1;
    }
    repairDate(a, 0);
    return 0;
}

int32_t checkDeltanormalSpecs(RiskSession* s, RiskObjectHeader* o, int32_t report) {
    RiskAnalysis* a = expAnalysisOf(o);
    if (a == nullptr) return 1;
    // An empty input name is accepted; the exporter then writes a market-data count of 0.
    if (len(a->deltaInput) > 0 && rskids(s, &a->deltaInput) == nullptr) {
        if (report != 0) unresolved(EXP_M_ANLMDREF, a->deltaInput, o);
        return 1;
    }
    // Here the replacement is the missing value, where the other two checks use 0.
    repairDate(a, missing());
    return 0;
}

int32_t checkSensitivitySpecs(RiskSession*, RiskObjectHeader* o, int32_t) {
    // This check refuses nothing: even an object without an analysis gives 0.
    if (RiskAnalysis* a = expAnalysisOf(o)) repairDate(a, 0);
    return 0;
}

int32_t exportSimulationSpecs(RiskSession* s, ExpLeaf* leaf, RiskObjectHeader* o) {
    RiskAnalysis* a = expAnalysisOf(o);
    if (a == nullptr || !expIsSimulation(a->type)) return 0;
    if (a->sim.alphaCount > 1) xpmlog(EXP_MSG_GROUP, EXP_M_ANLALPHAS, nullptr);
    if (a->type == 9 && a->sim.matchType != 0) xpmlog(EXP_MSG_GROUP, EXP_M_ANLMATCH, nullptr);
    // Tested again before the first write, so a refused analysis adds no bytes to the leaf. The
    // reason is logged here even if the earlier check ran silently.
    if (simulationSettingsRefused(a, true)) return 0;
    const RiskSimSettings& m = a->sim;
    const RiskCopula* c = copulaOf(s, a);
    bool ok = expLeafI32(leaf, static_cast<int32_t>(m.draws)) && expLeafI32(leaf, m.horizonCount) &&
              writeInterval(leaf, a) && expLeafWrite(leaf, &m.align, 1) && expLeafF64(leaf, m.startDate) &&
              expLeafF64(leaf, m.endDate) && expLeafI32(leaf, m.historicalOverlap) && expLeafF64(leaf, m.wishart) &&
              expLeafI32(leaf, m.stressParmOn) && expLeafI32(leaf, a->pivot) && expLeafI32(leaf, m.errorModel) &&
              expLeafI32(leaf, m.degreesOfFreedom) && writeCopula(leaf, c);
    // generatorCode logs its substitution while the chain is evaluated, so no such message appears
    // once an earlier write has failed.
    ok = ok && expLeafI32(leaf, generatorCode(a)) && expLeafI64(leaf, static_cast<int64_t>(m.seed)) &&
         expLeafF64(leaf, m.stressValue) && expLeafF64(leaf, m.lambda) && expLeafF64(leaf, a->evaluationDate) &&
         expLeafF64(leaf, firstAlpha(a));
    const int32_t horizons = m.horizons != nullptr && m.horizonCount > 0 ? m.horizonCount : 0;
    // Four bytes per horizon, without a count of their own: the count went out near the start of
    // the block, right after the draws.
    if (ok && horizons > 0) ok = expLeafWrite(leaf, m.horizons, 4LL * horizons);
    int32_t rc = 0;
    if (ok) ok = writeMarketData(s, leaf, o, a->inputData, a->inputDataCount, &rc);
    // A failed write gives 1; otherwise the market-data result decides.
    return ok ? rc : 1;
}

int32_t exportDeltanormalSpecs(RiskSession* s, ExpLeaf* leaf, RiskObjectHeader* o) {
    RiskAnalysis* a = expAnalysisOf(o);
    if (a == nullptr || a->type != 10) return 0;
    RiskOptionBlock* opts = rskoptb(s);
    bool ok = writeInterval(leaf, a) && expLeafWrite(leaf, &a->sim.align, 1) && expLeafF64(leaf, a->evaluationDate) &&
              expLeafF64(leaf, a->moreDate) && expLeafF64(leaf, firstAlpha(a)) &&
              expLeafF64(leaf, rskoptDouble(opts, EXP_OPT_EPSILON)) &&
              expLeafF64(leaf, rskoptDouble(opts, EXP_OPT_HLOWERBOUND));
    int32_t rc = 0;
    if (ok) {
        // writeMarketData walks a list, so the single input name is wrapped in a one-node list on
        // the stack. The name points into the node's own buffer, and the node must outlive the
        // call.
        RiskNameNode one{};
        const bool named = len(a->deltaInput) > 0;
        if (named) {
            std::memcpy(one.buf, a->deltaInput.text, static_cast<size_t>(len(a->deltaInput)));
            one.name = NameValue{RSK_NAME_MAX, a->deltaInput.length, one.buf};
        }
        ok = writeMarketData(s, leaf, o, named ? &one : nullptr, named ? 1 : 0, &rc);
    }
    return ok ? rc : 1;
}

int32_t exportSensitivitySpecs(RiskSession* s, ExpLeaf* leaf, RiskObjectHeader* o) {
    RiskAnalysis* a = expAnalysisOf(o);
    if (a == nullptr || a->type != 2) return 0;
    RiskOptionBlock* opts = rskoptb(s);
    bool ok = expLeafF64(leaf, a->evaluationDate) && expLeafF64(leaf, rskoptDouble(opts, EXP_OPT_EPSILON)) &&
              expLeafF64(leaf, rskoptDouble(opts, EXP_OPT_HLOWERBOUND)) && expLeafI32(leaf, a->theta) &&
              expLeafI32(leaf, a->secondDeriv) && expLeafI32(leaf, a->riskFactorCount);
    // All lengths come first, then all texts with no separators, so a reader needs the lengths to
    // cut them apart: "USD" and "RATE" go out as 3, 4, "USDRATE".
    for (const RiskNameNode* n = a->riskFactors; ok && n != nullptr; n = n->next) ok = expLeafI32(leaf, len(n->name));
    for (const RiskNameNode* n = a->riskFactors; ok && n != nullptr; n = n->next)
        ok = expLeafWrite(leaf, n->name.text, len(n->name));
    if (!ok) return 1;
    // These settings have no field in the block; they are logged once the block is written and do
    // not make the export fail.
    if (a->numericDeriv != 0) xpmlog(EXP_MSG_GROUP, EXP_M_ANLNUMDERIV, nullptr);
    if (len(a->instType) > 0 || len(a->instId) > 0) xpmlog(EXP_MSG_GROUP, EXP_M_ANLINSTONLY, nullptr);
    return 0;
}

}  // extern "C"
