/*
** The sensitivity request of a STRESS run and its query. SENS= of the
** OUTPUT statement keeps the SENS table and fills the procedure's request
** (TwvSensOutputStmt): the risk factors of VARS=, else of the sensitivity
** specification of the project's analysis, else every leading numeric
** market-state variable; the output variables of OUTVARS2=, else of the
** analysis, else the value; the theta and cross-gamma settings. The query
** (TwvSensQuery) sends the request with tag -13 and its step sizes, and
** runs the query loop of kind 6 into SENS. Called by the OUTPUT handler
** and by the query phase of the run.
*/
#include <algorithm>
#include <cstring>

#include "client/front/morvane.h"
#include "client/front/twvenv.h"
#include "client/front/twvparse.h"
#include "client/front/twvpool.h"
#include "client/front/twvslots.h"
#include "client/front/twvstmtrec.h"
#include "client/front/twvstore.h"
#include "client/grid/twvgridcli.h"
#include "client/grid/twvgridstate.h"
#include "client/gui/twvgui.h"
#include "client/query/twvqueryloop.h"
#include "client/query/twvquery.h"
#include "client/cube/twvcubestate.h"
#include "client/tables/twvtables.h"

namespace {

/* Slots of the OUTPUT statement's sensitivity options. */
enum : int32_t { kTable = 17, kFactors = 18, kOutVars = 19, kTheta = 20, kCrossGammas = 21 };

constexpr int32_t kNameMax = 32;
constexpr int32_t kFixedStateVars = 2;            /* the two leading market-state values are no risk factors */
constexpr uint32_t kNoSensitivities = 0x1000u | 0x2000u | 0x20000u;   /* output-variable kinds without derivatives */
constexpr double kDefaultStep = 0.0001;
constexpr double kDefaultLowerBound = 0.000001;
constexpr int32_t kNoMemory = static_cast<int32_t>(TWV_S_NOSTATE);
constexpr int32_t kBadRequest = static_cast<int32_t>(TWV_S_FAILED);
constexpr int32_t kWriteFailed = -98;

[[noreturn]] void noMemory(RGRDStr* state) {
    xpmlog(TWV_MSG_GROUP, 102, nullptr);
    HandleXexit(state, TWV_RC_RESOURCE, 0);
}

[[noreturn]] void refuseName(RGRDStr* state, int32_t note, const char* name) {
    xpmlog(TWV_MSG_GROUP, note, "%s", name);
    HandleXexit(state, TWV_RC_INVALID, 0);
}

/* The request's two factor arrays made afresh for n factors. */
void newFactorArrays(RGRDStr* state, TwvSensRequest& r, int32_t n) {
    twvPoolFree(state, r.valueIndexes);
    twvPoolFree(state, r.varNumbers);
    r.valueIndexes = twvPoolArray<int32_t>(state, n);
    r.varNumbers = twvPoolArray<int32_t>(state, n);
    if (r.valueIndexes == nullptr || r.varNumbers == nullptr) noMemory(state);
    r.factorCount = n;
}

/*
** The run's market-state variables as the risk-factor table: the market
** table once the run has made it, else the stored cube's descriptions,
** which the market table is made from in the same order.
*/
struct FactorTable {
    const NameInfo* vars = nullptr;
    const TwvMktVarDesc* descs = nullptr;
    int32_t count = 0;

    explicit FactorTable(const RGRDStr* state) {
        const TwvMarket& m = state->gridClient.market;
        const TwvCubeDesc& d = state->cubeDesc;
        if (m.vars != nullptr) {
            vars = m.vars;
            count = std::min(state->options.marketVarCount, m.varCapacity);
        } else if (d.mktDescs != nullptr) {
            descs = d.mktDescs;
            count = d.mktDescCount;
        }
    }
    int32_t nameLength(int32_t i) const {
        const char* n = vars != nullptr ? vars[i].name : descs[i].name;
        int32_t len = static_cast<int32_t>(strnlen(n, kNameMax));
        while (len > 0 && n[len - 1] == ' ') --len;
        return len;
    }
    const char* name(int32_t i) const { return vars != nullptr ? vars[i].name : descs[i].name; }
    int32_t width(int32_t i) const { return vars != nullptr ? vars[i].attr[0] : descs[i].width; }
    int32_t offset(int32_t i) const { return vars != nullptr ? vars[i].attr[1] : descs[i].offset; }
    int32_t find(const char* text, int32_t len) const {
        for (int32_t i = 0; i < count; ++i)
            if (twvSameNameFold(name(i), nameLength(i), text, len)) return i;
        return -1;
    }
};

/* The risk factors named, in order; a name too long, unknown or of the two leading values ends the run. */
void factorsByName(RGRDStr* state, TwvSensRequest& r, const char* const* names, int32_t n) {
    newFactorArrays(state, r, n);
    const FactorTable table(state);
    for (int32_t i = 0; i < n; ++i) {
        const char* name = names[i];
        const size_t len = std::strlen(name);
        if (len == 0 || len > static_cast<size_t>(kNameMax)) refuseName(state, 393, name);
        const int32_t index = table.find(name, static_cast<int32_t>(len));
        if (index < 0) refuseName(state, 393, name);
        const int32_t value = table.offset(index) / 8;
        if (value < kFixedStateVars) refuseName(state, 393, name);
        r.valueIndexes[i] = value;
        r.varNumbers[i] = index;
    }
}

/* Every market-state variable from the third on while it is at most 8 bytes wide. */
void defaultFactors(RGRDStr* state, TwvSensRequest& r) {
    const FactorTable table(state);
    int32_t n = 0;
    while (kFixedStateVars + n < table.count && table.width(kFixedStateVars + n) <= 8) ++n;
    newFactorArrays(state, r, n);
    for (int32_t k = 0; k < n; ++k) {
        r.varNumbers[k] = kFixedStateVars + k;
        r.valueIndexes[k] = table.offset(kFixedStateVars + k) / 8;
    }
}

/*
** The run's output variable of name: 0 for PL and _VALUE_; -1 when the
** kind carries no sensitivities (note 394); an unknown name ends the run.
*/
int32_t outputVariable(RGRDStr* state, const char* name, int32_t len) {
    if (twvSameNameFold(name, len, "PL", 2) || twvSameNameFold(name, len, "_VALUE_", 7)) return 0;
    const TwvOutVarSet& set = state->outVars;
    for (int32_t i = 0; i < set.outVarCount; ++i) {
        if (!twvSameNameFold(set.outVarStrings[i], set.outVarLengths[i], name, len)) continue;
        if ((set.outVarTypes[i] & kNoSensitivities) != 0) {
            xpmlog(TWV_MSG_GROUP, 394, "%.*s", static_cast<int>(len), name);
            return -1;
        }
        return i;
    }
    xpmlog(TWV_MSG_GROUP, 395, "%.*s", static_cast<int>(len), name);
    HandleXexit(state, TWV_RC_INVALID, 0);
}

/* The output variables: the statement's list, else the analysis's, else the value alone. */
void outputVariables(RGRDStr* state, TwvSensRequest& r, const TwvNameList& given) {
    int32_t n = given.count > 0 ? given.count : 0;
    const OutVarSpec* listed = n == 0 ? twvenv::outVars(state) : nullptr;
    for (const OutVarSpec* v = listed; v != nullptr; v = v->next) ++n;
    twvPoolFree(state, r.outVars);
    r.outVars = twvPoolArray<int32_t>(state, n > 0 ? n : 1);
    if (r.outVars == nullptr) noMemory(state);
    int32_t kept = 0;
    auto take = [&](const char* name, int32_t len) {
        const int32_t k = outputVariable(state, name, len);
        if (k >= 0) r.outVars[kept++] = k;
    };
    if (given.count > 0) {
        for (int32_t i = 0; i < given.count; ++i) take(given.names[i], static_cast<int32_t>(std::strlen(given.names[i])));
    } else {
        for (const OutVarSpec* v = listed; v != nullptr; v = v->next) take(v->name, static_cast<int32_t>(strnlen(v->name, kNameMax)));
    }
    if (kept == 0) r.outVars[kept++] = 0;
    r.outVarCount = kept;
}

}  // namespace

void TwvSensOutputStmt(RGRDStr* state, QovpStmtNode* node) {
    const QovpTableRef* table = twvSlotTable(node, kTable);
    if (table == nullptr) return;
    if (state->taskKind != TWV_TASK_STRESS) {
        xpmlog(TWV_MSG_GROUP, 2079, nullptr);
        HandleXexit(state, TWV_RC_IO, 0);
    }
    if (twvTableOpen(state, TWV_OUT_SENS)) {
        xpmlog(TWV_MSG_GROUP, 397, "%s", "SENS");
        HandleXexit(state, TWV_RC_IO, 0);
    }
    if (state->options.baseCell != 0) {
        xpmlog(TWV_MSG_GROUP, 2547, nullptr);
        return;
    }
    if (twvComparisonJoin(state)) {
        xpmlog(TWV_MSG_GROUP, 2553, nullptr);
        return;
    }
    TwvKeepOutputTable(state, table, TWV_OUT_SENS);
    RgrdOutputRequest& allPrice = state->outputRequests.allPrice;
    if (allPrice.ref != nullptr) {
        xpmlog(TWV_MSG_GROUP, 2225, nullptr);
        allPrice.ref = nullptr;
        TwvCloseDSNoNotes(twvSlotHandle(state, TWV_OUT_ALLPRICE));
    }
    TwvQueryLoopState& q = *twvQueryLoopState(state);
    if (q.sens == nullptr) {
        q.sens = twvPoolArray<TwvSensRequest>(state, 1);
        if (q.sens == nullptr) noMemory(state);
    }
    TwvSensRequest& r = *q.sens;
    const SensSpec* spec = twvenv::sensSpec(state);
    if (twvSlotGiven(node, kTheta)) r.theta = twvSlotInt(node, kTheta, 0);
    else if (spec != nullptr) r.theta = spec->dateFactor;
    if (twvSlotGiven(node, kCrossGammas)) r.crossGammas = twvSlotInt(node, kCrossGammas, 0);
    else if (spec != nullptr) r.crossGammas = spec->crossGammas;

    TwvNameList factors{}, outs{};
    if (!twvReadNameList(state, node, kFactors, &factors) || !twvReadNameList(state, node, kOutVars, &outs)) noMemory(state);
    if (factors.count > 0) {
        factorsByName(state, r, factors.names, factors.count);
    } else if (spec != nullptr && spec->factorCount > 0 && spec->factors != nullptr) {
        auto** names = twvPoolArray<const char*>(state, spec->factorCount);
        if (names == nullptr) noMemory(state);
        for (int32_t i = 0; i < spec->factorCount; ++i) names[i] = spec->factors[i].name != nullptr ? spec->factors[i].name : "";
        factorsByName(state, r, names, spec->factorCount);
        twvPoolFree(state, names);
    } else {
        defaultFactors(state, r);
    }
    outputVariables(state, r, outs);
}

int32_t TwvSensQuery(RGRDStr* state) {
    TwvQueryLoopState& q = *twvQueryLoopState(state);
    TwvSensRequest* r = q.sens;
    if (r == nullptr) return kBadRequest;
    const SensSpec* spec = twvenv::sensSpec(state);
    r->epsilon = spec != nullptr ? spec->epsilon : kDefaultStep;
    r->lowerBound = spec != nullptr ? spec->horizonLower : kDefaultLowerBound;
    /* the request, each field through a checked write */
    QovGridChannel* ch = state->gridChannel;
    auto write = [ch](const void* p, int64_t n) { return n <= 0 || (ch != nullptr && ch->write(ch, p, n) == QOV_OK); };
    const int32_t head[2] = {-13, r->factorCount};
    const bool ok = write(head, 8) && write(r->valueIndexes, 4 * static_cast<int64_t>(r->factorCount)) &&
                    write(&r->outVarCount, 4) && write(r->outVars, 4 * static_cast<int64_t>(r->outVarCount)) &&
                    write(&r->theta, 4) && write(&r->crossGammas, 4) && write(&r->epsilon, 8) &&
                    write(&r->lowerBound, 8);
    if (!ok) return kWriteFailed;
    twvPoolFree(state, q.sensRow.values);
    const int32_t n = r->factorCount + (r->theta != 0 ? 1 : 0);
    q.sensRow.values = twvPoolArray<double>(state, n + 1);
    if (q.sensRow.values == nullptr) return kNoMemory;
    const int32_t rc = TwvQueryLoop(state, TWV_QK_SENS);
    if (rc == 0 && twvTableOpen(state, TWV_OUT_SENS)) twvQueryWriters(state)->close(state, TWV_OUT_SENS, 1, 1);
    twvPoolFree(state, q.sensRow.values);
    q.sensRow.values = nullptr;
    return rc != 0 ? 1 : 0;
}
