/*
** The layouts of the Captain's output data sets agreed with the General:
** ALLPRICE, INSTVALS, CASHFLOW, ALLMIT, OBJMSGDS, SIMVAL2 and SCENTRANS,
** their columns, line set-up records and thread contexts, laid out in order
** when the requests arrive. Called by the Captain's data-set steps.
*/
#include "grid/datasets/datasets.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "grid/datasets/ostrelcds_internal.h"
#include "grid/distribution/qovrmit.h"
#include "grid/distribution/qovrschema.h"
#include "grid/pricing-setup/ostrel_setup.h"
#include "grid/pricing-setup/ostrelgc.h"
#include "grid/query/qovrskq.h"
#include "grid/pricing/qovrskcap.h"
#include "methods/qovrskutil.h"
#include "qovjnl.h"

using namespace ostrelcds;

namespace {

/* A catalogue label code by message number. */
constexpr int32_t label(int32_t number) {
    return static_cast<int32_t>(QOV_FAMILY_CATALOGUE + static_cast<uint32_t>(number));
}

}  // namespace

namespace ostrelcds {

/* One fixed column: its record and its descriptor (default format, label). */
void setColAndFmt(NameInfo* v, OSTREL_DS_COLUMN* d, const char* name, bool numeric, int32_t length, const char* format,
                  int32_t width, int32_t decimals, int32_t labelCode) {
    *v = NameInfo{};
    *d = OSTREL_DS_COLUMN{};
    std::memcpy(v->name, name, std::min(std::strlen(name), sizeof v->name)); /* a fixed field, no terminator */
    v->kind = numeric ? 1 : 0;
    v->attr[0] = numeric ? 8 : length;
    std::strncpy(d->format, format, sizeof d->format - 1);
    d->formatWidth = width;
    d->formatDecimals = decimals;
    d->labelCode = labelCode;
}

/* Descriptors giving every column of a variable list the output-variable default format. */
OSTREL_DS_COLUMN* listFormats(NodeState* ns, int32_t count, const char* format, int32_t width, int32_t decimals) {
    if (count <= 0) return nullptr;
    auto* d = static_cast<OSTREL_DS_COLUMN*>(ostrelAlloc(ns, static_cast<uint64_t>(count) * sizeof(OSTREL_DS_COLUMN)));
    for (int32_t i = 0; d != nullptr && i < count; ++i) {
        std::strncpy(d[i].format, format, sizeof d[i].format - 1);
        d[i].formatWidth = width;
        d[i].formatDecimals = decimals;
    }
    return d;
}

}  // namespace ostrelcds

namespace {

/*
** The line set-up record of ALLPRICE or INSTVALS on instance 0: no
** instrument number yet, where the number and the InstID lie in a
** position row, no additive value, the base date. Null without memory or
** before the pricing program.
*/
DSPriceLineSetup* lineSetup(NodeState* ns, int32_t type, const QOVPosData* position) {
    const PricingProgram* p = ns->program;
    DSInstance* d = QovDSInstance(static_cast<DSController*>(ns->dsController), type, 0);
    auto* setup = p != nullptr && d != nullptr
                      ? static_cast<DSPriceLineSetup*>(ostrelAlloc(ns, sizeof(DSPriceLineSetup)))
                      : nullptr;
    if (setup == nullptr) return nullptr;
    setup->instNumber = -1;
    setup->instNumberOffset = QOVPosInstNumOffset(position);
    setup->position = position;
    setup->instIdOffset = p->instIdOffset;
    setup->instIdLength = p->instIdOffset >= 0 ? p->instIdLength : 0;
    setup->additiveIndex = -1;
    setup->baseDate = ns->options.baseDate;
    d->setup = setup;
    return setup;
}

/* The opening of a price-line layout's set-up: its line set-up record when the type is active and the record could be
** had; else null with *early what the set-up returns (QOV_OK for an inactive type, the failed sync's status else). */
DSPriceLineSetup* openLineLayout(CaptainNode* c, int32_t type, const QOVPosData* position, QovStatus* early) {
    NodeState* ns = c->node;
    *early = QOV_OK;
    if (!QovDSTypeIsActive(QovDSCtrlOf(ns), type, 0)) return nullptr;
    DSPriceLineSetup* setup = lineSetup(ns, type, position);
    if (setup == nullptr) *early = CpnSyncDSVarsFailed(c, type, 0, kBad);
    return setup;
}

/*
** The ALLPRICE layout: the fixed columns of a price line, the priced
** output variables, the class variables (InstID left out), the unpriced
** output variables and the native value, FX rate and yield; its line
** set-up record hangs on instance 0.
*/
QovStatus QOVInitAllpriceDS(CaptainNode* c, const QOVPosData* position) {
    QovStatus early = QOV_OK;
    DSPriceLineSetup* setup = openLineLayout(c, OSTREL_DS_ALLPRICE, position, &early);
    if (setup == nullptr) return early;
    NodeState* ns = c->node;
    const PricingProgram* p = ns->program;

    NameInfo first[7];
    OSTREL_DS_COLUMN firstFmt[7];
    const bool stress = ns->options.runType == OSTREL_TASK_STRESS;
    setColAndFmt(&first[0], &firstFmt[0], "InstNumber", true, 8, "F", 9, 0, label(503));
    setColAndFmt(&first[1], &firstFmt[1], "InstID", false, setup->instIdLength > 0 ? setup->instIdLength : 1, "", 0, 0,
                 0);
    setColAndFmt(&first[2], &firstFmt[2], "StateNumber", true, 8, "F", 8, 0, label(504));
    setColAndFmt(&first[3], &firstFmt[3], "AnalysisName", false, 32, "", 0, 0, label(521));
    setColAndFmt(&first[4], &firstFmt[4], "SimulationTime", true, 8, "F", 8, 0, label(506));
    setColAndFmt(&first[5], &firstFmt[5], "_date_", true, 8, "NLDATE", 0, 0, label(501));
    if (stress) setColAndFmt(&first[6], &firstFmt[6], "AnalysisVersion", false, 32, "", 0, 0, label(522));
    else setColAndFmt(&first[6], &firstFmt[6], "SimulationReplication", true, 8, "F", 8, 0, label(507));
    NameInfo last[3];
    OSTREL_DS_COLUMN lastFmt[3];
    setColAndFmt(&last[0], &lastFmt[0], "NativeValue", true, 8, "NLNUM", 16, 2, label(537));
    setColAndFmt(&last[1], &lastFmt[1], "FX_Rate", true, 8, "NLNUM", 12, 5, label(538));
    setColAndFmt(&last[2], &lastFmt[2], "_Yield_", true, 8, "NLNUM", 16, 2, label(539));
    OSTREL_DS_COLUMN* priced = listFormats(ns, p->outCount, "NLNUM", 16, 2);
    OSTREL_DS_COLUMN* unpriced = listFormats(ns, p->mtmCount, "NLNUM", 16, 2);
    /* class variables: numeric ones "NLNUM" 12.5, character ones without a format */
    OSTREL_DS_COLUMN* classFmt = listFormats(ns, p->classCount, "", 0, 0);
    for (int32_t i = 0; classFmt != nullptr && i < p->classCount; ++i)
        if (p->classVars[i].kind != 0) {
            std::strncpy(classFmt[i].format, "NLNUM", sizeof classFmt[i].format - 1);
            classFmt[i].formatWidth = 12;
            classFmt[i].formatDecimals = 5;
        }
    const DSColumnGroupIn groups[5] = {
        {7, first, firstFmt, 0, 0},
        {p->outCount, p->outVars, priced, 1, 0x19},
        {p->classCount, p->classVars, classFmt, 0, 0x04},
        {p->mtmCount, p->mtmVars, unpriced, 1, 0x09},
        {3, last, lastFmt, 0, 0},
    };
    const QovStatus st = CpnSyncDSVars(c, OSTREL_DS_ALLPRICE, 0, groups, 5);
    ostrelFree(ns, priced);
    ostrelFree(ns, unpriced);
    ostrelFree(ns, classFmt);
    return st == QOV_OK ? QOV_OK : TWVS1_CONTROLLED_STOP;
}

namespace {

/* The position variable named as fk's primary-key column (ignoring case), or -1. */
int32_t primaryKeyPosVar(const PricingProgram* p, const SchemaForeignKey* fk) {
    const char* name = fk->primaryVar.name;
    int32_t n = 0;
    while (n < 32 && name[n] != 0 && name[n] != ' ') ++n;
    for (int32_t j = 0; n > 0 && j < p->posCount; ++j) {
        const char* v = p->posVars[j].name;
        int32_t m = 0;
        while (m < 32 && v[m] != 0 && v[m] != ' ') ++m;
        if (m == n && strncasecmp(v, name, static_cast<size_t>(n)) == 0) return j;
    }
    return -1;
}

/*
** The foreign keys of the procedure schema variables on the set-up record:
** their value trees loaded (every Captain alike), each key's position
** variable, and a look-up node per key and pricing thread. 0, or the
** loading's failure, or 0x803FC002.
*/
QovStatus procSchemaLookups(CaptainNode* c, DSPriceLineSetup* setup) {
    NodeState* ns = c->node;
    const int32_t F = ns->procSchemaCount;
    if (F <= 0) return QOV_OK;
    QovStatus st = LoadProcSchemaVars(ns);
    if (st != QOV_OK) return st;
    const QovrskPrivate* q = computeOf(c);
    const int32_t T = q != nullptr && q->threadCount > 0 ? q->threadCount
                      : ns->options.threadsPerNode > 0   ? ns->options.threadsPerNode
                                                         : 1;
    setup->fkKeys = static_cast<SchemaForeignKey**>(ostrelAlloc(ns, sizeof(void*) * static_cast<uint64_t>(F)));
    setup->fkPosVars = static_cast<int32_t*>(ostrelAlloc(ns, 4 * static_cast<uint64_t>(F)));
    setup->fkNodes = static_cast<ForeignKeyNode**>(ostrelAlloc(ns, sizeof(void*) * static_cast<uint64_t>(F) * T));
    if (setup->fkKeys == nullptr || setup->fkPosVars == nullptr || setup->fkNodes == nullptr) return QOV_S_NOMEM;
    for (int32_t k = 0; k < F; ++k) {
        SchemaForeignKey* fk = procSchemaKey(ns, k);
        setup->fkKeys[k] = fk;
        setup->fkPosVars[k] = fk != nullptr ? primaryKeyPosVar(ns->program, fk) : -1;
        for (int32_t t = 0; t < T; ++t) {
            ForeignKeyNode* n = fk != nullptr ? SchemaGetFkNode(fk) : nullptr;
            if (fk != nullptr && n == nullptr) return QOV_S_NOMEM;
            setup->fkNodes[static_cast<int64_t>(k) * T + t] = n;
        }
    }
    setup->fkCount = F;
    setup->fkThreads = T;
    return QOV_OK;
}

}  // namespace

/*
** The INSTVALS layout: instrument number and base date, the position
** variables, the foreign keys the procedure asked for, the Captain output
** variables (kind 1 and the position-level flags left out), the unpriced
** output variables and, with the debug switch, the node and thread; its
** line set-up record hangs on instance 0, with the foreign keys' look-ups.
*/
QovStatus QOVInitInstValsDS(CaptainNode* c, const QOVPosData* position) {
    QovStatus early = QOV_OK;
    DSPriceLineSetup* setup = openLineLayout(c, OSTREL_DS_INSTVALS, position, &early);
    if (setup == nullptr) return early;
    NodeState* ns = c->node;
    const PricingProgram* p = ns->program;
    for (int32_t j = 0; j < p->outCount && setup->additiveIndex < 0; ++j)
        if ((p->outVars[j].attr[3] & 0xFF) == 11) setup->additiveIndex = j;
    NameInfo first[2], last[2];
    OSTREL_DS_COLUMN firstFmt[2], lastFmt[2];
    setColAndFmt(&first[0], &firstFmt[0], "InstNumber", true, 8, "F", 9, 0, label(503));
    setColAndFmt(&first[1], &firstFmt[1], "BaseDate", true, 8, "NLDATE", 0, 0, label(501));
    setColAndFmt(&last[0], &lastFmt[0], "NodeId", true, 8, "F", 9, 0, label(540));
    setColAndFmt(&last[1], &lastFmt[1], "ThreadId", true, 8, "F", 9, 0, label(542));
    OSTREL_DS_COLUMN* priced = listFormats(ns, p->outCount, "NLNUM", 16, 2);
    OSTREL_DS_COLUMN* unpriced = listFormats(ns, p->mtmCount, "NLNUM", 16, 2);
    const bool nodeColumns = (ns->options.modeFlags & OSTREL_MODE_DEBUG_INSTVALS) != 0;
    const DSColumnGroupIn groups[6] = {
        {2, first, firstFmt, 1, 0},
        {p->posCount, p->posVars, nullptr, 0, 0},
        {ns->procSchemaCount > 0 ? ns->procSchemaCount : 0, ns->procSchemaVars, nullptr, 0, 0},
        {p->outCount, p->outVars, priced, 1, 0x31},
        {p->mtmCount, p->mtmVars, unpriced, 1, 0x01},
        {2, last, lastFmt, 1, 0},
    };
    QovStatus st = CpnSyncDSVars(c, OSTREL_DS_INSTVALS, 0, groups, nodeColumns ? 6 : 5);
    ostrelFree(ns, priced);
    ostrelFree(ns, unpriced);
    if (st == QOV_OK) st = procSchemaLookups(c, setup);
    return st;
}

/* The selection of the requests' cash-flow items over G horizons; false without memory for the map. */
bool cashFlowSelection(NodeState* ns, const DSCashFlowRequest& r, int32_t G, DSCashFlowSetup* s) {
    QovCFSelection& sel = s->selection;
    sel.scenario = r.scenarioLength > 0 ? r.scenario : nullptr;
    sel.scenarioLength = r.scenarioLength;
    sel.base = r.flag != 0 ? 1 : 0;
    sel.start = r.start;
    sel.end = r.end;
    if (r.horizonCount <= 0 || r.horizons == nullptr || G <= 0) return true;
    s->horizonMap = static_cast<int32_t*>(ostrelAlloc(ns, static_cast<uint64_t>(G) * 4));
    if (s->horizonMap == nullptr) return false;
    s->horizonSlots = G;
    for (int32_t j = 0; j < G; ++j) s->horizonMap[j] = -1;
    int32_t listed = 0;
    for (int32_t i = 0; i < r.horizonCount; ++i) {
        const int32_t h = r.horizons[i]; /* horizon numbers from 1; others select nothing */
        if (h >= 1 && h <= G && s->horizonMap[h - 1] < 0) s->horizonMap[h - 1] = listed++;
    }
    sel.horizonMap = s->horizonMap;
    sel.horizonCount = listed > 0 ? listed : r.horizonCount;
    return true;
}

/* A leg column's name: up to room characters of the leg's name, then the suffix. */
void legColumnName(NameInfo* v, const CfLegEntry* le, const char* suffix, int32_t room) {
    const int32_t n = std::min(std::min(le->nameLen, room), 32);
    std::memcpy(v->name, le->legName, static_cast<size_t>(n > 0 ? n : 0));
    std::memcpy(v->name + n, suffix, std::strlen(suffix));
}

/*
** The CASHFLOW layout: the 14 fixed columns of a cash-flow line, then the
** date and amount of each user leg with an output column, in the order of
** the run's legs; the line set-up record hangs on instance 0. The lead
** Captain warns of each requested leg name that is no user leg. 0, the
** column sync's status, 0x803FC009 without the instance, 0x803FC002
** without memory for the legs' tables.
*/
QovStatus QOVInitCFDS(CaptainNode* c, const QOVPosData* position) {
    NodeState* ns = c->node;
    DSController* ctl = QovDSCtrlOf(ns);
    if (!QovDSTypeIsActive(ctl, OSTREL_DS_CASHFLOW, 0)) return QOV_OK;
    DSInstance* d = QovDSInstance(ctl, OSTREL_DS_CASHFLOW, 0);
    QovrskPrivate* q = computeOf(c);
    const PricingProgram* p = ns->program;
    auto* setup = p != nullptr ? static_cast<DSCashFlowSetup*>(ostrelAlloc(ns, sizeof(DSCashFlowSetup))) : nullptr;
    if (setup == nullptr) return CpnSyncDSVarsFailed(c, OSTREL_DS_CASHFLOW, 0, kBad);
    d->setup = setup;
    void** loader = q != nullptr ? q->loader : nullptr;
    const DSCashFlowRequest& request = ctl->cashFlow;
    QOVJournal* j = ns->taskJnl != nullptr ? ns->taskJnl : ns->errJnl;
    QovCFLineRecord& r = setup->record;
    r.instNumber = -1;
    r.instIdLength = p->instIdOffset >= 0 && p->instIdLength > 0 ? p->instIdLength : 1;
    setup->instIdOffset = p->instIdOffset >= 0 ? p->instIdOffset : -1;
    setup->instNumberOffset = QOVPosInstNumOffset(position);
    setup->position = position;
    if (ns->ownRank == ns->leadCaptain && request.legCount > 0)
        qovrsaCheckUserLegNamesForDSOutput(loader, j, request.legs, request.legCount);
    QOVPool* pool = ns->base.pool;
    if (qovrsaSetupUserLegOffsetForDSOutput(loader, &r, pool, request.legs, request.legCount) != QOV_OK) {
        if (j != nullptr) qovlStatusToJnl(j, QOV_LVL_ERROR, ostrelMsg(959));
        return CpnSyncDSVarsFailed(c, OSTREL_DS_CASHFLOW, 0, QOV_S_NOMEM);
    }
    if (!cashFlowSelection(ns, request, q != nullptr ? q->shape.horizons : 0, setup))
        return CpnSyncDSVarsFailed(c, OSTREL_DS_CASHFLOW, 0, QOV_S_NOMEM);

    const int32_t n = CF_FIXED_COLUMNS + 2 * r.outputLegs;
    std::vector<NameInfo> v(static_cast<size_t>(n));
    std::vector<OSTREL_DS_COLUMN> f(static_cast<size_t>(n));
    const bool stress = ns->options.runType == OSTREL_TASK_STRESS;
    struct Fixed {
        const char* name;
        bool numeric;
        const char* format;
        int32_t width, decimals, label;
    };
    const Fixed fixed[CF_FIXED_COLUMNS] = {
        {"InstNumber", true, "F", 9, 0, 503},
        {"InstID", false, "", 0, 0, 502},
        {stress ? "Scenario" : "AnalysisName", false, "", 0, 0, 821},
        {"StateNumber", true, "F", 8, 0, 504},
        {"_date_", true, "NLDATE", 0, 0, 501},
        {"CFNumber", true, "F", 8, 0, 524},
        {"Mat_Date", true, "NLDATE", 0, 0, 525},
        {"Ret_MatAmt", true, "NLNUM", 16, 2, 526},
        {"Mat_Amount", true, "NLNUM", 16, 2, 528},
        {"Rep_Date", true, "NLDATE", 0, 0, 529},
        {"Ret_RepAmt", true, "NLNUM", 16, 2, 530},
        {"Rep_Amount", true, "NLNUM", 16, 2, 531},
        {"CFNote", true, "NLNUM", 12, 5, 532},
        {"Disc_Amount", true, "NLNUM", 16, 2, 527},
    };
    for (int32_t k = 0; k < CF_FIXED_COLUMNS; ++k) {
        const Fixed& x = fixed[k];
        const int32_t length = k == CF_COL_INSTID ? r.instIdLength : k == CF_COL_SCENARIO ? CF_SCENARIO_BYTES : 8;
        setColAndFmt(&v[k], &f[k], x.name, x.numeric, length, x.format, x.width, x.decimals, label(x.label));
    }
    int32_t leg = 0;
    for (const CfLegEntry* le = qovrsaCFLegEntries(loader); le != nullptr; le = le->next) {
        if (qovrsaCFBuiltInLeg(le)) continue;
        const int32_t at = qovrsaGetUserLegIndexForDSOutput(&r, leg++);
        if (at < 0 || at + 1 >= n) continue;
        setColAndFmt(&v[at], &f[at], "", true, 8, "NLDATE", 0, 0, label(533));
        setColAndFmt(&v[at + 1], &f[at + 1], "", true, 8, "NLNUM", 16, 2, label(534));
        legColumnName(&v[at], le, "_Date", 27);
        legColumnName(&v[at + 1], le, "_Amt", 28);
        const int32_t argLength = std::min(le->nameLen, 32);
        for (int32_t k : {at, at + 1}) {
            std::memcpy(f[k].labelArg, le->legName, static_cast<size_t>(argLength));
            f[k].labelArgLength = argLength;
        }
    }
    const DSColumnGroupIn group{n, v.data(), f.data(), 0, 0};
    return CpnSyncDSVars(c, OSTREL_DS_CASHFLOW, 0, &group, 1);
}

}  // namespace

namespace {

/* A name-info record's name without trailing blanks and NULs. */
int32_t fieldLength(const NameInfo& v) {
    int32_t n = static_cast<int32_t>(sizeof v.name);
    while (n > 0 && (v.name[n - 1] == ' ' || v.name[n - 1] == 0)) --n;
    return n;
}

/* The index of the output variable of that name (case-blind), -1 none. */
int32_t outVarIndex(const PricingProgram* p, const char* name) {
    const int32_t want = static_cast<int32_t>(std::strlen(name));
    for (int32_t j = 0; p != nullptr && j < p->outCount; ++j)
        if (fieldLength(p->outVars[j]) == want && strncasecmp(p->outVars[j].name, name, static_cast<size_t>(want)) == 0)
            return j;
    return -1;
}

typedef int32_t (*CheckMitOutVarFn)(void**, const char*, int32_t);

/* 1 when some mitigation method of the loader writes an argument of that name. */
bool mitigationWrites(void** loader, const NameInfo& v) {
    auto check = loader != nullptr ? reinterpret_cast<CheckMitOutVarFn>(loader[RSKU_CHECKMITOUTVAR]) : nullptr;
    return check != nullptr && check(loader, v.name, fieldLength(v)) != 0;
}

}  // namespace

QovStatus QOVInitAllMitigationDS(CaptainNode* c) {
    NodeState* ns = c->node;
    DSController* ctl = QovDSCtrlOf(ns);
    if (!QovDSTypeIsActive(ctl, OSTREL_DS_ALLMIT, 0)) return QOV_OK;
    DSInstance* d = QovDSInstance(ctl, OSTREL_DS_ALLMIT, 0);
    QovrskPrivate* q = computeOf(c);
    const PricingProgram* p = ns->program;
    const MitStore* m = ns->mit;
    if (m == nullptr) nodeError(ns, L"The mitigation lines were asked for in a run without mitigation rows.");
    if (q == nullptr || p == nullptr || m == nullptr || d == nullptr)
        return CpnSyncDSVarsFailed(c, OSTREL_DS_ALLMIT, 0, TWVS1_CONTROLLED_STOP);
    const int32_t X = m->exposureOffset >= 0 && m->exposureLength > 0 ? m->exposureLength : 1;
    const int32_t Y = m->mitigantOffset >= 0 && m->mitigantLength > 0 ? m->mitigantLength : 1;
    const int32_t N = p->outCount > 0 ? p->outCount : 0;
    /* the record, its two identifier buffers and the selection in one block, which goes with the type */
    const uint64_t bytes = sizeof(DSAllMitSetup) + 4 * static_cast<uint64_t>(N) + static_cast<uint64_t>(X) + Y;
    auto* block = static_cast<uint8_t*>(ostrelAlloc(ns, bytes));
    if (block == nullptr) return CpnSyncDSVarsFailed(c, OSTREL_DS_ALLMIT, 0, TWVS1_CONTROLLED_STOP);
    std::memset(block, 0, bytes);
    auto* setup = new (block) DSAllMitSetup{};
    setup->selected = reinterpret_cast<int32_t*>(block + sizeof(DSAllMitSetup));
    setup->selectedCount = N;
    setup->exposureId = reinterpret_cast<char*>(block + sizeof(DSAllMitSetup) + 4 * static_cast<uint64_t>(N));
    setup->exposureIdLength = X;
    setup->exposureIdOffset = m->exposureOffset >= 0 && m->exposureLength > 0 ? m->exposureOffset : -1;
    setup->mitigantId = setup->exposureId + X;
    setup->mitigantIdLength = Y;
    setup->mitigantIdOffset = m->mitigantOffset >= 0 && m->mitigantLength > 0 ? m->mitigantOffset : -1;
    std::memset(setup->exposureId, ' ', static_cast<size_t>(X + Y));
    setup->exposureAt = outVarIndex(p, "EXPOSURE");
    setup->adjExposureAt = outVarIndex(p, "_ADJEXPOSURE_");
    setup->mitigantAt = outVarIndex(p, "COLLATERALVALUE");
    setup->adjMitigantAt = outVarIndex(p, "_MITIGANT_ADJVAL_");
    setup->mitValues = q->executor != nullptr && qovrskIsSetMitvCalled(q->executor) != 0 ? 1 : 0;
    d->setup = setup;

    int32_t S = 0;
    for (int32_t j = 0; j < N; ++j) {
        const int32_t w = p->outVars[j].attr[3];
        const bool pick = (w & 0xFF) != 3 && (w & 0x8000) != 0 && (w & 0x8000000) == 0 && (w & 0x10000000) == 0 &&
                          mitigationWrites(q->loader, p->outVars[j]);
        setup->selected[j] = pick ? 1 : 0;
        if (pick) S += setup->mitValues != 0 ? 2 : 1;
    }
    std::vector<NameInfo> v(static_cast<size_t>(9 + S));
    std::vector<OSTREL_DS_COLUMN> f(static_cast<size_t>(9 + S));
    setColAndFmt(&v[0], &f[0], "ExposureId", false, X, "", 0, 0, 0);
    setColAndFmt(&v[1], &f[1], "MitigantId", false, Y, "", 0, 0, 0);
    setColAndFmt(&v[2], &f[2], "StateNumber", true, 8, "F", 8, 0, 0);
    setColAndFmt(&v[3], &f[3], "Exposure", true, 8, "BEST", 12, 0, 0);
    setColAndFmt(&v[4], &f[4], "AdjExposure", true, 8, "BEST", 12, 0, 0);
    setColAndFmt(&v[5], &f[5], "Mitigant_Val", true, 8, "BEST", 12, 0, 0);
    setColAndFmt(&v[6], &f[6], "Mitigant_AdjVal", true, 8, "BEST", 12, 0, 0);
    setColAndFmt(&v[7], &f[7], "SimulationReplication", true, 8, "BEST", 8, 0, 0);
    setColAndFmt(&v[8], &f[8], "SimulationTime", true, 8, "F", 5, 0, 0);
    int32_t at = 9;
    for (int32_t j = 0; j < N; ++j) {
        if (setup->selected[j] == 0) continue;
        const NameInfo& o = p->outVars[j];
        setColAndFmt(&v[at], &f[at], "", true, 8, "BEST", 12, 0, 0);
        std::memcpy(v[at].name, o.name, static_cast<size_t>(fieldLength(o)));
        ++at;
        if (setup->mitValues == 0) continue;
        setColAndFmt(&v[at], &f[at], "MIT_", true, 8, "BEST", 12, 0, 0);
        std::memcpy(v[at].name + 4, o.name, static_cast<size_t>(std::min(fieldLength(o), 28)));
        ++at;
    }
    const DSColumnGroupIn group{at, v.data(), f.data(), 0, 0};
    return CpnSyncDSVars(c, OSTREL_DS_ALLMIT, 0, &group, 1) == QOV_OK ? QOV_OK : TWVS1_CONTROLLED_STOP;
}

void QOVSetAllMitigationIds(CaptainNode* c, const uint8_t* row) {
    NodeState* ns = c->node;
    DSController* ctl = static_cast<DSController*>(ns->dsController);
    if (row == nullptr || !QovDSTypeIsActive(ctl, OSTREL_DS_ALLMIT, 0)) return;
    auto* s = static_cast<DSAllMitSetup*>(QovDSInstance(ctl, OSTREL_DS_ALLMIT, 0)->setup);
    const MitStore* m = ns->mit;
    if (s == nullptr || m == nullptr) return;
    /* each identifier blank-filled, then the row's without its trailing blanks */
    const struct {
        char* to;
        int32_t length, offset;
    } ids[2] = {{s->exposureId, s->exposureIdLength, s->exposureIdOffset},
                {s->mitigantId, s->mitigantIdLength, s->mitigantIdOffset}};
    for (const auto& id : ids) {
        std::memset(id.to, ' ', static_cast<size_t>(id.length));
        if (id.offset < 0 || id.offset + id.length > m->rowLength) continue;
        int32_t n = id.length;
        while (n > 0 && (row[id.offset + n - 1] == ' ' || row[id.offset + n - 1] == 0)) --n;
        std::memcpy(id.to, row + id.offset, static_cast<size_t>(n));
    }
}

namespace {

/*
** The OBJMSGDS layout: rank, thread and record number, the parameter's
** name, type and two values, the message and its extra text, one group
** without the all-numeric flag or a filter.
*/
QovStatus QOVInitObjMsgDsDS(CaptainNode* c) {
    NodeState* ns = c->node;
    if (!QovDSTypeIsActive(QovDSCtrlOf(ns), OSTREL_DS_OBJMSGDS, 0)) return QOV_OK;
    NameInfo v[9];
    OSTREL_DS_COLUMN f[9];
    setColAndFmt(&v[0], &f[0], "RankId", true, 8, "BEST", 12, 0, label(541));
    setColAndFmt(&v[1], &f[1], "ThreadId", true, 8, "BEST", 12, 0, label(542));
    setColAndFmt(&v[2], &f[2], "RecordNumber", true, 8, "BEST", 12, 0, label(543));
    setColAndFmt(&v[3], &f[3], "Parameter", false, 256, "", 0, 0, label(544));
    setColAndFmt(&v[4], &f[4], "ParameterType", false, 1, "", 0, 0, label(545));
    setColAndFmt(&v[5], &f[5], "CVal", false, 256, "", 0, 0, label(546));
    setColAndFmt(&v[6], &f[6], "NVal", true, 8, "NLNUM", 16, 2, label(547));
    setColAndFmt(&v[7], &f[7], "Message", false, 256, "", 0, 0, label(548));
    setColAndFmt(&v[8], &f[8], "Extra", false, 256, "", 0, 0, label(549));
    const DSColumnGroupIn group{9, v, f, 0, 0};
    return CpnSyncDSVars(c, OSTREL_DS_OBJMSGDS, 0, &group, 1) == QOV_OK ? QOV_OK : TWVS1_CONTROLLED_STOP;
}

/*
** Every pricing thread's OBJMSGDS context, unless thread 0 has one: the
** methods may write messages in any phase of the run. 0 when the type is
** not requested or the Captain has no threads yet; the first failure.
*/
QovStatus objMsgContexts(CaptainNode* c) {
    QovrskPrivate* q = computeOf(c);
    if (q == nullptr || q->threads == nullptr || q->threadCount <= 0 || q->threads[0] == nullptr) return QOV_OK;
    if (!QovDSTypeIsActive(static_cast<DSController*>(c->node->dsController), OSTREL_DS_OBJMSGDS, 0)) return QOV_OK;
    if (QovDSThreadCtx(q->threads[0], OSTREL_DS_OBJMSGDS) != nullptr) return QOV_OK;
    QovStatus first = QOV_OK;
    for (int32_t i = 0; i < q->threadCount; ++i) {
        const QovStatus st = q->threads[i] != nullptr ? InitDataSetCtx(q->threads[i], OSTREL_DS_OBJMSGDS, 0) : QOV_OK;
        if (st != QOV_OK && first == QOV_OK) first = st;
    }
    return first;
}

/* The runs whose mitigation pass writes ALLMIT lines: PRICE and LOAD_VALUES, and STRESS over its stored rows. */
bool mitigationLines(const NodeState* ns) {
    const int32_t run = ns->options.runType;
    return run == OSTREL_TASK_PRICE || run == OSTREL_TASK_LOAD_VALUES || run == OSTREL_TASK_STRESS;
}

}  // namespace

QovStatus CpnInitDSReqs(CaptainNode* c, const QOVPosData* position, int32_t withQueryTypes, int32_t messageSetOnly) {
    NodeState* ns = c->node;
    QovStatus st = QOVInitObjMsgDsDS(c);
    if (st == QOV_OK && objMsgContexts(c) != QOV_OK) st = TWVS1_CONTROLLED_STOP;
    if (st != QOV_OK || messageSetOnly != 0) return st == QOV_OK ? QOV_OK : TWVS1_CONTROLLED_STOP;
    /* the CASHFLOW lines are written by the pricing pass of a PRICE run and the stress pricing of a STRESS run */
    const int32_t run = ns->options.runType;
    if (st == QOV_OK)
        st = run == OSTREL_TASK_PRICE || run == OSTREL_TASK_STRESS ? QOVInitCFDS(c, position)
                                                                   : QovDSRefuseForRun(ns, OSTREL_DS_CASHFLOW);
    /* the mitigation lines are written by the mitigation pass of a PRICE, LOAD_VALUES or STRESS run */
    if (st == QOV_OK) st = mitigationLines(ns) ? QOVInitAllMitigationDS(c) : QovDSRefuseForRun(ns, OSTREL_DS_ALLMIT);
    if (st == QOV_OK) st = QOVInitInstValsDS(c, position);
    if (st == QOV_OK) st = QOVInitAllpriceDS(c, position);
    if (st == QOV_OK && withQueryTypes != 0) st = QOVInitScenTransDS(c);
    if (st == QOV_OK && withQueryTypes != 0) st = QOVInitSimVal2DS(c);
    return st == QOV_OK ? QOV_OK : TWVS1_CONTROLLED_STOP;
}

namespace {

/*
** Copies of the data sets' requested class variables (QovDSRequestedClassVars), and their descriptors
** with the class-variable defaults; false, with a journal line naming the type, for a listed index
** outside the class variables.
*/
bool requestedClassColumns(NodeState* ns, const char* type, std::vector<NameInfo>* vars, OSTREL_DS_COLUMN** formats) {
    int32_t n = 0;
    const int32_t* listed = QovDSRequestedClassVars(ns, &n);
    const int32_t classes = ns->nameInfo != nullptr && ns->classVars <= ns->nameInfoCount ? ns->classVars : 0;
    vars->assign(static_cast<size_t>(n), NameInfo{});
    for (int32_t k = 0; k < n; ++k) {
        const int32_t v = listed != nullptr ? listed[k] : k;
        if (v < 0 || v >= classes) {
            nodeError(ns, L"The data set %hs names class variable %d of %d.", type, v, classes);
            return false;
        }
        (*vars)[static_cast<size_t>(k)] = ns->nameInfo[v];
    }
    *formats = listFormats(ns, n, "", 0, 0);
    for (int32_t k = 0; *formats != nullptr && k < n; ++k)
        if ((*vars)[static_cast<size_t>(k)].kind != 0) {
            std::strncpy((*formats)[k].format, "NLNUM", sizeof(*formats)[k].format - 1);
            (*formats)[k].formatWidth = 12;
            (*formats)[k].formatDecimals = 5;
        }
    return true;
}

/* The CubeName column's width: the longest of the logical cubes' names (at most 256), 1 for a single cube. */
int32_t logicalCubeNameWidth(const NodeState* ns, const CaptainNode* c, int32_t cubes) {
    int32_t width = 1;
    for (int32_t j = 0; cubes > 1 && j < cubes; ++j)
        width = std::max(width, static_cast<int32_t>(strnlen(QovDSLogicalCubeName(ns, c->cubeInfo, j), 256)));
    return width;
}

}  // namespace

QovStatus QOVInitSimVal2DS(CaptainNode* c) {
    NodeState* ns = c->node;
    DSController* ctl = QovDSCtrlOf(ns);
    if (!QovDSTypeIsActive(ctl, OSTREL_DS_SIMVAL2, 0)) return QOV_OK;
    /* the requested class variables: copies of the listed ones, in list order */
    std::vector<NameInfo> vars;
    OSTREL_DS_COLUMN* classFmt = nullptr;
    if (!requestedClassColumns(ns, "SIMVAL2", &vars, &classFmt))
        return CpnSyncDSVarsFailed(c, OSTREL_DS_SIMVAL2, 0, kBad);
    const int32_t n = static_cast<int32_t>(vars.size());
    /* several logical cubes (a comparison's sub-cubes): their number and the longest of their names */
    const int32_t cubes = ns->logicalCubes > 1 ? ns->logicalCubes : 1;
    const int32_t nameLength = logicalCubeNameWidth(ns, c, cubes);
    NameInfo fixed[8];
    OSTREL_DS_COLUMN fixedFmt[8];
    setColAndFmt(&fixed[0], &fixedFmt[0], "NInst", true, 8, "F", 8, 0, label(817));
    setColAndFmt(&fixed[1], &fixedFmt[1], "ResultNumber", true, 8, "F", 8, 0, label(822));
    setColAndFmt(&fixed[2], &fixedFmt[2], "ResultName", false, 32, "", 0, 0, 0);
    setColAndFmt(&fixed[3], &fixedFmt[3], "SimulationTime", true, 8, "F", 8, 0, label(506));
    setColAndFmt(&fixed[4], &fixedFmt[4], "SimulationReplication", true, 8, "F", 8, 0, label(507));
    setColAndFmt(&fixed[5], &fixedFmt[5], "_date_", true, 8, "NLDATE", 0, 0, label(829));
    setColAndFmt(&fixed[6], &fixedFmt[6], "CubeNumber", true, 8, "F", 8, 0, label(833));
    setColAndFmt(&fixed[7], &fixedFmt[7], "CubeName", false, std::min(nameLength, 256), "", 0, 0, 0);
    const int32_t outs = ns->outVars != nullptr && ns->outVarCount > 0 ? ns->outVarCount : 0;
    OSTREL_DS_COLUMN* outFmt = listFormats(ns, outs, "NLNUM", 16, 2);
    const DSColumnGroupIn groups[3] = {
        {n, vars.data(), classFmt, 0, 0},
        {cubes > 1 ? 8 : 6, fixed, fixedFmt, 0, 0},
        {outs, ns->outVars, outFmt, 1, 0x1E0},
    };
    QovStatus st = CpnSyncDSVars(c, OSTREL_DS_SIMVAL2, 0, groups, 3);
    ostrelFree(ns, classFmt);
    ostrelFree(ns, outFmt);
    /* the merged sets' lines are written by the first pricing thread of the query's view */
    QovrskPrivate* q =
        c->queryCubes != nullptr && c->queryCubes->compute != nullptr ? c->queryCubes->compute : computeOf(c);
    if (st == QOV_OK && q != nullptr && q->threads != nullptr && q->threadCount > 0 && q->threads[0] != nullptr)
        st = InitDataSetCtx(q->threads[0], OSTREL_DS_SIMVAL2, 0);
    return st;
}

namespace {

/* The adjusted exposure's place among the client output variables in a merged values row, kept with the compute object. */
void layOutVars(QovrskPrivate* q, const NameInfo* vars, int32_t count) {
    auto& l = q->outVarLayout;
    l.adjExposure = -1;
    for (int32_t j = 0; vars != nullptr && j < count && l.adjExposure < 0; ++j)
        if ((vars[j].attr[3] & 0xFF) == 16) l.adjExposure = 8 * j;
    l.laidOut = 1;
}

}  // namespace

QovStatus QOVInitScenTransDS(CaptainNode* c) {
    NodeState* ns = c->node;
    DSController* ctl = QovDSCtrlOf(ns);
    if (!QovDSTypeIsActive(ctl, OSTREL_DS_SCENTRANS, 0)) return QOV_OK;
    /* the run's own computed columns (the queries' added ones follow them) form the fourth group */
    const ComputedColumns* computed = HasComputedColumns(ns) ? computedColumnsOf(ns) : nullptr;
    const int32_t own = computed != nullptr && computed->desc != nullptr ? computed->count - computed->added : 0;
    std::vector<NameInfo> vars;
    OSTREL_DS_COLUMN* classFmt = nullptr;
    if (!requestedClassColumns(ns, "SCENTRANS", &vars, &classFmt))
        return CpnSyncDSVarsFailed(c, OSTREL_DS_SCENTRANS, 0, kBad);
    /*
    ** several logical cubes (a comparison's sub-cubes; the sub-cubes of an
    ** aggregate sum into one): their number and the longest of their names
    */
    QovrskPrivate* q =
        c->queryCubes != nullptr && c->queryCubes->compute != nullptr ? c->queryCubes->compute : computeOf(c);
    const int32_t cubes = ns->logicalCubes > 1 ? ns->logicalCubes : 1;
    const int32_t nameLength = logicalCubeNameWidth(ns, c, cubes);
    NameInfo fixed[7];
    OSTREL_DS_COLUMN fixedFmt[7];
    setColAndFmt(&fixed[0], &fixedFmt[0], "NInst", true, 8, "F", 8, 0, label(817));
    setColAndFmt(&fixed[1], &fixedFmt[1], "NMissing", true, 8, "F", 8, 0, label(818));
    setColAndFmt(&fixed[2], &fixedFmt[2], "Scenario", false, OSTREL_DS_SCENARIO_FIELD, "", 0, 0, 0);
    setColAndFmt(&fixed[3], &fixedFmt[3], "Horizon", true, 8, "F", 8, 0, label(831));
    setColAndFmt(&fixed[4], &fixedFmt[4], "EvalDate", true, 8, "NLDATE", 0, 0, label(829));
    setColAndFmt(&fixed[5], &fixedFmt[5], "CubeNumber", true, 8, "F", 8, 0, label(833));
    setColAndFmt(&fixed[6], &fixedFmt[6], "CubeName", false, std::min(nameLength, 256), "", 0, 0, 0);
    const int32_t outs = ns->outVars != nullptr && ns->outVarCount > 0 ? ns->outVarCount : 0;
    if (q != nullptr) layOutVars(q, ns->outVars, outs);
    OSTREL_DS_COLUMN* outFmt = listFormats(ns, outs, "NLNUM", 16, 2);
    const DSColumnGroupIn groups[4] = {
        {static_cast<int32_t>(vars.size()), vars.data(), classFmt, 0, 0},
        {cubes > 1 ? 7 : 5, fixed, fixedFmt, 0, 0},
        {outs, ns->outVars, outFmt, 1, 0x3E0},
        {own > 0 ? own : 0, own > 0 ? computed->desc : nullptr, nullptr, 0, 0},
    };
    QovStatus st = CpnSyncDSVars(c, OSTREL_DS_SCENTRANS, 0, groups, 4);
    ostrelFree(ns, classFmt);
    ostrelFree(ns, outFmt);
    /* the merged sets' lines are written by the first pricing thread of the query's view */
    if (st == QOV_OK && q != nullptr && q->threads != nullptr && q->threadCount > 0 && q->threads[0] != nullptr)
        st = InitDataSetCtx(q->threads[0], OSTREL_DS_SCENTRANS, 0);
    return st;
}
