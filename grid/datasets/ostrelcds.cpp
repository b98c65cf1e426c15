/*
** Captain side of the data sets: the host-name exchange of a grid start,
** the data-set requests the General broadcasts, the OBJMSGDS, INSTVALS and
** ALLPRICE layouts agreed with the General, their lines written by the
** pricing threads and their finishing after the position step; and the
** run's stored cubes opened at the start, this Captain's parts of them
** mapped. Called by the Captain's main, its data-set steps, the position
** pass and the pricing threads.
*/
#include "grid/datasets/datasets.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "grid/control/ostrelrows.h"
#include "grid/cube/qovrcontainer.h"
#include "grid/cube/qovrhadoop.h"
#include "grid/distribution/qovrcpty.h"
#include "grid/distribution/qovrmit.h"
#include "grid/pricing-setup/ostrel_setup.h"
#include "grid/pricing-setup/ostrelgc.h"
#include "grid/pricing/qovrsacf.h"
#include "grid/pricing/qovrsk.h"
#include "grid/query/qovrskq.h"
#include "grid/standin/standin.h"
#include "methods/cmpexecutor.h"
#include "methods/qovrskrec.h"
#include "methods/qovrskutil.h"
#include "qovext.h"
#include "qovjnl.h"
#include "skmem.h"

namespace {

constexpr QovStatus kBad = 0x803FC009u;
constexpr int32_t kClassFlag = 0x20000000;

/* A catalogue label code by message number. */
constexpr int32_t label(int32_t number) { return static_cast<int32_t>(QOV_FAMILY_CATALOGUE + static_cast<uint32_t>(number)); }

/* Receive count values of type broadcast by the General into a block of the pool (dropped when none can be had). */
QovStatus takeList(NodeState* ns, int32_t count, QovGridHandle type) {
    GridFunctionSlots* t = ostrelTable();
    if (count <= 0) return QOV_OK;
    void* block = ostrelAlloc(ns, static_cast<uint64_t>(count) * 8);
    QovStatus st = QOV_OK;
    qovrSendRecvBcast(block, count, type, t->generalRank, -1, t->commWorld, ns->ownRank, &st);
    ostrelFree(ns, block);
    return block != nullptr ? QOV_OK : QOV_S_NOMEM;
}

/* A counted text of at most 32 characters; a longer announced text still moves whole. */
void takeText(NodeState* ns, int32_t length) {
    GridFunctionSlots* t = ostrelTable();
    if (length <= 0) return;
    char text[33];
    if (length <= 32) {
        ostrel_MPI_Bcast(text, length, t->typeChar, t->generalRank, t->commWorld);
        return;
    }
    QovStatus st = QOV_OK;
    qovrSendRecvBcast(nullptr, length, t->typeChar, t->generalRank, -1, t->commWorld, ns->ownRank, &st);
}

/*
** Agree one type's columns with the General: the descriptors and line
** length built, the lead Captain's report, the vote over every node, then
** the buffers and the writer. 0, or 0x84BFF90E when any node failed.
*/
QovStatus CpnSyncDSVars(CaptainNode* c, int32_t type, int32_t index, const DSColumnGroupIn* groups, int32_t count) {
    NodeState* ns = c->node;
    GridFunctionSlots* t = ostrelTable();
    DSController* ctl = QovDSCtrlOf(ns);
    DSInstance* d = QovDSInstance(ctl, type, index);
    if (groups == nullptr || count <= 0 || !QovDSTypeIsActive(ctl, type, index) || d->synced != 0) return QOV_OK;
    const QovStatus s = QovDSTypeSetVariablesCfg(ctl, type, index, count, groups);
    if (ns->ownRank == ns->leadCaptain) {
        const int32_t K = s == QOV_OK ? d->groupCount : 0;
        ostrelSendInt(K, t->generalRank);
        for (int32_t g = 0; g < K; ++g) {
            ostrelSendInt(d->groups[g].count, t->generalRank);
            if (d->groups[g].count > 0)
                ostrel_MPI_Send(d->groups[g].columns, static_cast<int64_t>(d->groups[g].count) * sizeof(OSTREL_DS_COLUMN),
                                t->typeChar, t->generalRank, 0, t->commWorld);
        }
        const int64_t line = s == QOV_OK ? d->lineLength : 0;
        ostrel_MPI_Send(&line, 8, t->typeChar, t->generalRank, 0, t->commWorld);
    }
    if (ostrelCapAndGenSync(ns->ownRank, s == QOV_OK ? 0 : 1) != 0) return OSTREL_S_STOP;
    d->synced = 1;
    return QovDSTypeSetVars(ctl, type, index, 1) == QOV_OK ? QOV_OK : OSTREL_S_STOP;
}

/*
** A layout that failed before its columns were made still takes part in
** the column agreement, so that no node waits for it: the lead Captain
** reports no groups, the vote fails everywhere. The failure is returned.
*/
QovStatus CpnSyncDSVarsFailed(CaptainNode* c, int32_t type, int32_t index, QovStatus failure) {
    NodeState* ns = c->node;
    GridFunctionSlots* t = ostrelTable();
    DSController* ctl = QovDSCtrlOf(ns);
    DSInstance* d = QovDSInstance(ctl, type, index);
    if (!QovDSTypeIsActive(ctl, type, index) || d->synced != 0) return failure;
    if (ns->ownRank == ns->leadCaptain) {
        ostrelSendInt(0, t->generalRank);
        const int64_t line = 0;
        ostrel_MPI_Send(&line, 8, t->typeChar, t->generalRank, 0, t->commWorld);
    }
    ostrelCapAndGenSync(ns->ownRank, 1);
    return failure;
}

/* One fixed column: its record and its descriptor (default format, label). */
void fixedColumn(NameInfo* v, OSTREL_DS_COLUMN* d, const char* name, bool numeric, int32_t length, const char* format,
                 int32_t width, int32_t decimals, int32_t labelCode) {
    *v = NameInfo{};
    *d = OSTREL_DS_COLUMN{};
    std::memcpy(v->name, name, std::min(std::strlen(name), sizeof v->name));   /* a fixed field, no terminator */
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

/*
** The line set-up record of ALLPRICE or INSTVALS on instance 0: no
** instrument number yet, where the number and the InstID lie in a
** position row, no additive value, the base date. Null without memory or
** before the pricing program.
*/
DSPriceLineSetup* lineSetup(NodeState* ns, int32_t type, int32_t instNumberOffset) {
    const PricingProgram* p = ns->program;
    DSInstance* d = QovDSInstance(static_cast<DSController*>(ns->dsController), type, 0);
    auto* setup = p != nullptr && d != nullptr ? static_cast<DSPriceLineSetup*>(ostrelAlloc(ns, sizeof(DSPriceLineSetup))) : nullptr;
    if (setup == nullptr) return nullptr;
    setup->instNumber = -1;
    setup->instNumberOffset = instNumberOffset;
    setup->instIdOffset = p->instIdOffset;
    setup->instIdLength = p->instIdOffset >= 0 ? p->instIdLength : 0;
    setup->additiveIndex = -1;
    setup->baseDate = ns->options.baseDate;
    d->setup = setup;
    return setup;
}

/*
** The ALLPRICE layout: the fixed columns of a price line, the priced
** output variables, the class variables (InstID left out), the unpriced
** output variables and the native value, FX rate and yield; its line
** set-up record hangs on instance 0.
*/
QovStatus QOVInitAllpriceDS(CaptainNode* c, int32_t instNumberOffset) {
    NodeState* ns = c->node;
    DSController* ctl = QovDSCtrlOf(ns);
    if (!QovDSTypeIsActive(ctl, OSTREL_DS_ALLPRICE, 0)) return QOV_OK;
    const PricingProgram* p = ns->program;
    DSPriceLineSetup* setup = lineSetup(ns, OSTREL_DS_ALLPRICE, instNumberOffset);
    if (setup == nullptr) return CpnSyncDSVarsFailed(c, OSTREL_DS_ALLPRICE, 0, kBad);

    NameInfo first[7];
    OSTREL_DS_COLUMN firstFmt[7];
    const bool stress = ns->options.runType == OSTREL_TASK_STRESS;
    fixedColumn(&first[0], &firstFmt[0], "InstNumber", true, 8, "F", 9, 0, label(503));
    fixedColumn(&first[1], &firstFmt[1], "InstID", false, setup->instIdLength > 0 ? setup->instIdLength : 1, "", 0, 0, 0);
    fixedColumn(&first[2], &firstFmt[2], "StateNumber", true, 8, "F", 8, 0, label(504));
    fixedColumn(&first[3], &firstFmt[3], "AnalysisName", false, 32, "", 0, 0, label(521));
    fixedColumn(&first[4], &firstFmt[4], "SimulationTime", true, 8, "F", 8, 0, label(506));
    fixedColumn(&first[5], &firstFmt[5], "_date_", true, 8, "NLDATE", 0, 0, label(501));
    if (stress) fixedColumn(&first[6], &firstFmt[6], "AnalysisVersion", false, 32, "", 0, 0, label(522));
    else fixedColumn(&first[6], &firstFmt[6], "SimulationReplication", true, 8, "F", 8, 0, label(507));
    NameInfo last[3];
    OSTREL_DS_COLUMN lastFmt[3];
    fixedColumn(&last[0], &lastFmt[0], "NativeValue", true, 8, "NLNUM", 16, 2, label(537));
    fixedColumn(&last[1], &lastFmt[1], "FX_Rate", true, 8, "NLNUM", 12, 5, label(538));
    fixedColumn(&last[2], &lastFmt[2], "_Yield_", true, 8, "NLNUM", 16, 2, label(539));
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
    return st == QOV_OK ? QOV_OK : OSTREL_S_STOP;
}

/*
** The INSTVALS layout: instrument number and base date, the position
** variables, the Captain output variables (kind 1 and the position-level
** flags left out), the unpriced output variables and, with the debug
** switch, the node and thread; its line set-up record hangs on instance 0.
*/
QovStatus QOVInitInstValsDS(CaptainNode* c, int32_t instNumberOffset) {
    NodeState* ns = c->node;
    DSController* ctl = QovDSCtrlOf(ns);
    if (!QovDSTypeIsActive(ctl, OSTREL_DS_INSTVALS, 0)) return QOV_OK;
    const PricingProgram* p = ns->program;
    DSPriceLineSetup* setup = lineSetup(ns, OSTREL_DS_INSTVALS, instNumberOffset);
    if (setup == nullptr) return CpnSyncDSVarsFailed(c, OSTREL_DS_INSTVALS, 0, kBad);
    for (int32_t j = 0; j < p->outCount && setup->additiveIndex < 0; ++j)
        if ((p->outVars[j].attr[3] & 0xFF) == 11) setup->additiveIndex = j;
    NameInfo first[2], last[2];
    OSTREL_DS_COLUMN firstFmt[2], lastFmt[2];
    fixedColumn(&first[0], &firstFmt[0], "InstNumber", true, 8, "F", 9, 0, label(503));
    fixedColumn(&first[1], &firstFmt[1], "BaseDate", true, 8, "NLDATE", 0, 0, label(501));
    fixedColumn(&last[0], &lastFmt[0], "NodeId", true, 8, "F", 9, 0, label(540));
    fixedColumn(&last[1], &lastFmt[1], "ThreadId", true, 8, "F", 9, 0, label(542));
    OSTREL_DS_COLUMN* priced = listFormats(ns, p->outCount, "NLNUM", 16, 2);
    OSTREL_DS_COLUMN* unpriced = listFormats(ns, p->mtmCount, "NLNUM", 16, 2);
    const bool nodeColumns = (ns->options.modeFlags & OSTREL_MODE_DEBUG_INSTVALS) != 0;
    const DSColumnGroupIn groups[6] = {
        {2, first, firstFmt, 1, 0},
        {p->posCount, p->posVars, nullptr, 0, 0},
        {0, nullptr, nullptr, 0, 0},          /* procedure schema variables: none on this grid */
        {p->outCount, p->outVars, priced, 1, 0x31},
        {p->mtmCount, p->mtmVars, unpriced, 1, 0x01},
        {2, last, lastFmt, 1, 0},
    };
    const QovStatus st = CpnSyncDSVars(c, OSTREL_DS_INSTVALS, 0, groups, nodeColumns ? 6 : 5);
    ostrelFree(ns, priced);
    ostrelFree(ns, unpriced);
    return st;
}

/*
** The CASHFLOW line set-up record on instance 0: the line record every
** thread copies (the InstID width, the user legs' output columns), where
** the number and the InstID lie in a position row, and the selection of
** the requests (scenario name, horizon map, base case, date window).
*/
struct DSCashFlowSetup {
    QovCFLineRecord record;
    int32_t instIdOffset;
    int32_t instNumberOffset;
    QovCFSelection selection;
    int32_t* horizonMap;               /* per horizon of the run its place in the list, -1 not listed */
    int32_t horizonSlots;
};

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
        const int32_t h = r.horizons[i];   /* horizon numbers from 1; others select nothing */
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
QovStatus QOVInitCFDS(CaptainNode* c, int32_t instNumberOffset) {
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
    setup->instNumberOffset = instNumberOffset;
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
        {"InstNumber", true, "F", 9, 0, 503},       {"InstID", false, "", 0, 0, 502},
        {stress ? "Scenario" : "AnalysisName", false, "", 0, 0, 821},
        {"StateNumber", true, "F", 8, 0, 504},      {"_date_", true, "NLDATE", 0, 0, 501},
        {"CFNumber", true, "F", 8, 0, 524},         {"Mat_Date", true, "NLDATE", 0, 0, 525},
        {"Ret_MatAmt", true, "NLNUM", 16, 2, 526},  {"Mat_Amount", true, "NLNUM", 16, 2, 528},
        {"Rep_Date", true, "NLDATE", 0, 0, 529},    {"Ret_RepAmt", true, "NLNUM", 16, 2, 530},
        {"Rep_Amount", true, "NLNUM", 16, 2, 531},  {"CFNote", true, "NLNUM", 12, 5, 532},
        {"Disc_Amount", true, "NLNUM", 16, 2, 527},
    };
    for (int32_t k = 0; k < CF_FIXED_COLUMNS; ++k) {
        const Fixed& x = fixed[k];
        const int32_t length = k == CF_COL_INSTID ? r.instIdLength : k == CF_COL_SCENARIO ? CF_SCENARIO_BYTES : 8;
        fixedColumn(&v[k], &f[k], x.name, x.numeric, length, x.format, x.width, x.decimals, label(x.label));
    }
    int32_t leg = 0;
    for (const CfLegEntry* le = qovrsaCFLegEntries(loader); le != nullptr; le = le->next) {
        if (qovrsaCFBuiltInLeg(le)) continue;
        const int32_t at = qovrsaGetUserLegIndexForDSOutput(&r, leg++);
        if (at < 0 || at + 1 >= n) continue;
        fixedColumn(&v[at], &f[at], "", true, 8, "NLDATE", 0, 0, label(533));
        fixedColumn(&v[at + 1], &f[at + 1], "", true, 8, "NLNUM", 16, 2, label(534));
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
    if (q == nullptr || p == nullptr || m == nullptr || d == nullptr) return CpnSyncDSVarsFailed(c, OSTREL_DS_ALLMIT, 0, OSTREL_S_STOP);
    const int32_t X = m->exposureOffset >= 0 && m->exposureLength > 0 ? m->exposureLength : 1;
    const int32_t Y = m->mitigantOffset >= 0 && m->mitigantLength > 0 ? m->mitigantLength : 1;
    const int32_t N = p->outCount > 0 ? p->outCount : 0;
    /* the record, its two identifier buffers and the selection in one block, which goes with the type */
    const uint64_t bytes = sizeof(DSAllMitSetup) + 4 * static_cast<uint64_t>(N) + static_cast<uint64_t>(X) + Y;
    auto* block = static_cast<uint8_t*>(ostrelAlloc(ns, bytes));
    if (block == nullptr) return CpnSyncDSVarsFailed(c, OSTREL_DS_ALLMIT, 0, OSTREL_S_STOP);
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
    fixedColumn(&v[0], &f[0], "ExposureId", false, X, "", 0, 0, 0);
    fixedColumn(&v[1], &f[1], "MitigantId", false, Y, "", 0, 0, 0);
    fixedColumn(&v[2], &f[2], "StateNumber", true, 8, "F", 8, 0, 0);
    fixedColumn(&v[3], &f[3], "Exposure", true, 8, "BEST", 12, 0, 0);
    fixedColumn(&v[4], &f[4], "AdjExposure", true, 8, "BEST", 12, 0, 0);
    fixedColumn(&v[5], &f[5], "Mitigant_Val", true, 8, "BEST", 12, 0, 0);
    fixedColumn(&v[6], &f[6], "Mitigant_AdjVal", true, 8, "BEST", 12, 0, 0);
    fixedColumn(&v[7], &f[7], "SimulationReplication", true, 8, "BEST", 8, 0, 0);
    fixedColumn(&v[8], &f[8], "SimulationTime", true, 8, "F", 5, 0, 0);
    int32_t at = 9;
    for (int32_t j = 0; j < N; ++j) {
        if (setup->selected[j] == 0) continue;
        const NameInfo& o = p->outVars[j];
        fixedColumn(&v[at], &f[at], "", true, 8, "BEST", 12, 0, 0);
        std::memcpy(v[at].name, o.name, static_cast<size_t>(fieldLength(o)));
        ++at;
        if (setup->mitValues == 0) continue;
        fixedColumn(&v[at], &f[at], "MIT_", true, 8, "BEST", 12, 0, 0);
        std::memcpy(v[at].name + 4, o.name, static_cast<size_t>(std::min(fieldLength(o), 28)));
        ++at;
    }
    const DSColumnGroupIn group{at, v.data(), f.data(), 0, 0};
    return CpnSyncDSVars(c, OSTREL_DS_ALLMIT, 0, &group, 1) == QOV_OK ? QOV_OK : OSTREL_S_STOP;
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
    } ids[2] = {{s->exposureId, s->exposureIdLength, s->exposureIdOffset}, {s->mitigantId, s->mitigantIdLength, s->mitigantIdOffset}};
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
    fixedColumn(&v[0], &f[0], "RankId", true, 8, "BEST", 12, 0, label(541));
    fixedColumn(&v[1], &f[1], "ThreadId", true, 8, "BEST", 12, 0, label(542));
    fixedColumn(&v[2], &f[2], "RecordNumber", true, 8, "BEST", 12, 0, label(543));
    fixedColumn(&v[3], &f[3], "Parameter", false, 256, "", 0, 0, label(544));
    fixedColumn(&v[4], &f[4], "ParameterType", false, 1, "", 0, 0, label(545));
    fixedColumn(&v[5], &f[5], "CVal", false, 256, "", 0, 0, label(546));
    fixedColumn(&v[6], &f[6], "NVal", true, 8, "NLNUM", 16, 2, label(547));
    fixedColumn(&v[7], &f[7], "Message", false, 256, "", 0, 0, label(548));
    fixedColumn(&v[8], &f[8], "Extra", false, 256, "", 0, 0, label(549));
    const DSColumnGroupIn group{9, v, f, 0, 0};
    return CpnSyncDSVars(c, OSTREL_DS_OBJMSGDS, 0, &group, 1) == QOV_OK ? QOV_OK : OSTREL_S_STOP;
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

/*
** Finish one output type after the position step: every thread's utility
** file shipped and removed, the end mark, the type freed, for INSTVALS the
** journals to the General, then the sync point. 0 at once when the type
** is not requested; 0x84BFF90E when the sync point fails.
*/
QovStatus finishType(CaptainNode* c, int32_t type, const char* name) {
    NodeState* ns = c->node;
    DSController* ctl = static_cast<DSController*>(ns->dsController);
    if (!QovDSTypeIsActive(ctl, type, 0)) return QOV_OK;
    QOVJournal* j = ns->taskJnl != nullptr ? ns->taskJnl : ns->errJnl;
    /* the pricing threads as the query step sees them (the same compute object as the pricing's) */
    QovrskPrivate* q = c->queryCubes != nullptr && c->queryCubes->compute != nullptr ? c->queryCubes->compute : computeOf(c);
    QovStatus first = QOV_OK;
    for (int32_t i = 0; q != nullptr && q->threads != nullptr && i < q->threadCount; ++i) {
        ThreadCtx* t = q->threads[i];
        DSLineCtx* lc = t != nullptr ? QovDSThreadCtx(t, type) : nullptr;
        if (lc == nullptr) continue;
        if (type == OSTREL_DS_INSTVALS && lc->failedWrites != 0)
            qovlMessageToJnl(j, QOV_LVL_ERROR, L"There was an error with worker %d writing to the utility file.", 0,
                             ns->ownRank);
        const QovStatus st = lc->failedWrites != 0 ? kBad : QovDSTypeCtxFinish(ctl, lc, type, 0);
        QovDSTypeCtxCleanUtilityFile(t, lc);
        if (st != QOV_OK && first == QOV_OK) first = st;
    }
    if (first != QOV_OK)
        qovlMessageToJnl(j, QOV_LVL_ERROR, L"There was an error with worker %d writing data set %.*hs to the utility file.",
                         0, ns->ownRank, static_cast<int32_t>(std::strlen(name)), name);
    const QovStatus finished = QovDSTypeFinish(ctl, type, 0);
    QovDSTypeCleanup(ctl, type);
    if (type == OSTREL_DS_INSTVALS) journalToGeneral(c, JNL_NODE);
    const QovStatus result = finished != QOV_OK ? finished : first;
    if (capSyncPoint(result) != QOV_OK) {
        if (type != OSTREL_DS_INSTVALS)
            qovlMessageToJnl(j, QOV_LVL_ERROR, L"A failure occurred attempting to write data to the bridge for the Tavrel Engine.", 0);
        return OSTREL_S_STOP;
    }
    return result;
}

/* Double of the standard missing value. */
double missing() { return skMissVal('.'); }

/* A line builder's status: a failure is journalled on the thread with the node's rank and the type's name. */
QovStatus builderStatus(ThreadCtx* t, QovStatus st, const char* type) {
    if (st != QOV_OK && t->journal != nullptr)
        qovlMessageToJnl(t->journal, QOV_LVL_ERROR,
                         L"There was an error with worker %d writing data set %.*hs to the utility file.", 0,
                         t->owner->node->ownRank, static_cast<int32_t>(strlen(type)), type);
    return st;
}

constexpr QovStatus kNoDataSet = 0x80BFE80Eu;   /* the thread has no context for the requested type */
constexpr int32_t kMsgField = 256;              /* bytes of an OBJMSGDS text value */

void putDouble(uint8_t* line, const OSTREL_DS_COLUMN& c, double v) {
    if (c.length == 8) std::memcpy(line + c.offset, &v, 8);
}

/* Blank-filled text of the column's length, from n bytes. */
void putText(uint8_t* line, const OSTREL_DS_COLUMN& c, const void* bytes, int32_t n) {
    if (c.length <= 0) return;
    std::memset(line + c.offset, ' ', static_cast<size_t>(c.length));
    if (bytes != nullptr && n > 0) std::memcpy(line + c.offset, bytes, static_cast<size_t>(n < c.length ? n : c.length));
}

/* The cash-flow items of earlier requests given back to the node pool. */
void dropCashFlowRequest(NodeState* ns, DSCashFlowRequest* r) {
    ostrelFree(ns, r->legNames);
    ostrelFree(ns, r->legs);
    ostrelFree(ns, r->horizons);
    *r = DSCashFlowRequest{};
    r->start = r->end = missing();
}

/*
** The CASHFLOW_LEGS names of the requests: each counted text kept once
** (a second one of the same name, compared without case, is journalled
** and dropped). The names are kept only when all could be.
*/
QovStatus takeLegNames(NodeState* ns, DSCashFlowRequest* r, int32_t count) {
    GridFunctionSlots* t = ostrelTable();
    auto* names = count > 0 ? static_cast<char(*)[33]>(ostrelAlloc(ns, static_cast<uint64_t>(count) * 33)) : nullptr;
    auto* legs = count > 0 ? static_cast<const char**>(ostrelAlloc(ns, static_cast<uint64_t>(count) * sizeof(char*))) : nullptr;
    QovStatus st = count > 0 && (names == nullptr || legs == nullptr) ? QOV_S_NOMEM : QOV_OK;
    int32_t kept = 0;
    for (int32_t i = 0; i < count; ++i) {
        int32_t n = 0;
        ostrelBcastInt(&n, t->generalRank);
        char text[33] = {};
        if (n > 32) {
            takeText(ns, n);   /* the General never sends one: moved whole and dropped */
            st = kBad;
            continue;
        }
        if (n > 0) ostrel_MPI_Bcast(text, n, t->typeChar, t->generalRank, t->commWorld);
        if (names == nullptr || n <= 0) continue;
        bool duplicate = false;
        for (int32_t k = 0; k < kept && !duplicate; ++k)
            duplicate = static_cast<int32_t>(std::strlen(names[k])) == n && strncasecmp(names[k], text, static_cast<size_t>(n)) == 0;
        if (duplicate) {
            if (ns->taskJnl != nullptr) qovlStatusToJnl(ns->taskJnl, QOV_LVL_WARN, ostrelMsg(961), n, text);
            continue;
        }
        std::memcpy(names[kept], text, 33);
        legs[kept] = names[kept];
        ++kept;
    }
    if (st != QOV_OK || kept == 0) {
        ostrelFree(ns, names);
        ostrelFree(ns, legs);
        return st;
    }
    r->legNames = names;
    r->legs = legs;
    r->legCount = kept;
    return QOV_OK;
}

}  // namespace

QovStatus CpnReceiveDSReqs(CaptainNode* c) {
    NodeState* ns = c->node;
    GridFunctionSlots* t = ostrelTable();
    const int32_t G = t->generalRank;
    DSController* ctl = QovDSCtrlOf(ns);
    QovStatus result = ctl != nullptr ? QOV_OK : QOV_S_NOMEM;
    int32_t R = 0;
    ostrelBcastInt(&R, G);
    for (int32_t r = 0; r < R; ++r) {
        int32_t kind = 0, type = 0, flag = 0, hasList = 0, count = 0;
        for (int32_t* v : {&kind, &type, &flag, &hasList, &count}) ostrelBcastInt(v, G);
        for (int32_t k = 0; hasList != 0 && k < 2 * count; ++k) {
            int32_t pair = 0;
            ostrelBcastInt(&pair, G);
        }
        const QovStatus st = ctl != nullptr ? QovDSTypeSetActive(ctl, type, kind, flag, hasList, count, nullptr) : QOV_OK;
        if (st != QOV_OK && result == QOV_OK) result = st;
    }
    int32_t n = 0;
    ostrelBcastInt(&n, G);                 /* the class-variable index list, kept for the query types' layouts */
    if (ctl != nullptr) {
        ostrelFree(ns, ctl->classList);
        ctl->classList = nullptr;
        ctl->classListCount = 0;
    }
    if (n > 0 && ctl != nullptr) {
        ctl->classList = static_cast<int32_t*>(ostrelAlloc(ns, static_cast<uint64_t>(n) * 4));
        QovStatus moved = QOV_OK;
        qovrSendRecvBcast(ctl->classList, n, t->typeInt32, G, -1, t->commWorld, ns->ownRank, &moved);
        ctl->classListCount = ctl->classList != nullptr ? n : 0;
        if (ctl->classList == nullptr && result == QOV_OK) result = QOV_S_NOMEM;
    } else if (takeList(ns, n, ostrelTable()->typeInt32) != QOV_OK && result == QOV_OK) {
        result = QOV_S_NOMEM;
    }
    ostrelBcastInt(&n, G);                 /* the state selection, kept for the scenario-transfer lines */
    if (ctl != nullptr) {
        ostrelFree(ns, ctl->stateList);
        ctl->stateList = nullptr;
        ctl->stateListCount = 0;
    }
    if (n > 0 && ctl != nullptr) {
        ctl->stateList = static_cast<double*>(ostrelAlloc(ns, static_cast<uint64_t>(n) * 8));
        QovStatus moved = QOV_OK;
        qovrSendRecvBcast(ctl->stateList, n, t->typeDouble, G, -1, t->commWorld, ns->ownRank, &moved);
        ctl->stateListCount = ctl->stateList != nullptr ? n : 0;
        if (ctl->stateList == nullptr && result == QOV_OK) result = QOV_S_NOMEM;
    } else if (takeList(ns, n, ostrelTable()->typeDouble) != QOV_OK && result == QOV_OK) {
        result = QOV_S_NOMEM;
    }

    /* the cash-flow items: what the CASHFLOW lines select and which user legs get columns */
    DSCashFlowRequest scratch{};
    DSCashFlowRequest* cf = ctl != nullptr ? &ctl->cashFlow : &scratch;
    dropCashFlowRequest(ns, cf);
    int32_t legs = 0;
    ostrelBcastInt(&legs, G);
    QovStatus st = takeLegNames(ns, cf, legs);
    if (st != QOV_OK && result == QOV_OK) result = st;
    for (double* d : {&cf->start, &cf->end}) ostrel_MPI_Bcast(d, 1, t->typeDouble, G, t->commWorld);
    ostrelBcastInt(&n, G);                 /* the cash-flow scenario name */
    if (n > 0 && n <= 32) {
        ostrel_MPI_Bcast(cf->scenario, n, t->typeChar, G, t->commWorld);
        cf->scenarioLength = n;
    } else {
        takeText(ns, n);
    }
    ostrelBcastInt(&n, G);                 /* the cash-flow horizon list */
    if (n > 0) {
        cf->horizons = static_cast<int32_t*>(ostrelAlloc(ns, static_cast<uint64_t>(n) * 4));
        QovStatus moved = QOV_OK;
        qovrSendRecvBcast(cf->horizons, n, t->typeInt32, G, -1, t->commWorld, ns->ownRank, &moved);
        cf->horizonCount = cf->horizons != nullptr ? n : 0;
        if (cf->horizons == nullptr && result == QOV_OK) result = QOV_S_NOMEM;
    }
    ostrelBcastInt(&cf->flag, G);
    if (cf == &scratch) dropCashFlowRequest(ns, cf);
    return result;
}

QovStatus CpnSendDSDataToGen(DSController*, int32_t, int32_t, const void* bytes, int64_t length) {
    GridFunctionSlots* t = ostrelTable();
    /* a block is one int32 count: pieces of at most 2^31 - 8 bytes */
    const auto* p = static_cast<const uint8_t*>(bytes);
    do {
        const int64_t piece = length > INT32_MAX - 7 ? (INT32_MAX - 7) / 8 * 8 : length;
        ostrelSendInt(static_cast<int32_t>(piece), t->generalRank);
        if (piece > 0) ostrel_MPI_Send(p, piece, t->typeChar, t->generalRank, 0, t->commWorld);
        p += piece;
        length -= piece;
    } while (length > 0);
    return QOV_OK;
}

namespace {

/* The runs whose mitigation pass writes ALLMIT lines: PRICE and LOAD_VALUES, and STRESS over its stored rows. */
bool mitigationLines(const NodeState* ns) {
    const int32_t run = ns->options.runType;
    return run == OSTREL_TASK_PRICE || run == OSTREL_TASK_LOAD_VALUES || run == OSTREL_TASK_STRESS;
}

}  // namespace

QovStatus CpnInitDSReqs(CaptainNode* c, int32_t instNumberOffset, int32_t withQueryTypes, int32_t messageSetOnly) {
    NodeState* ns = c->node;
    QovStatus st = QOVInitObjMsgDsDS(c);
    if (st == QOV_OK && objMsgContexts(c) != QOV_OK) st = OSTREL_S_STOP;
    if (st != QOV_OK || messageSetOnly != 0) return st == QOV_OK ? QOV_OK : OSTREL_S_STOP;
    /* the CASHFLOW lines are written by the pricing pass of a PRICE run */
    if (st == QOV_OK) st = ns->options.runType == OSTREL_TASK_PRICE ? QOVInitCFDS(c, instNumberOffset)
                                                                   : QovDSRefuseUnbuilt(ns, OSTREL_DS_CASHFLOW);
    /* the mitigation lines are written by the mitigation pass of a PRICE, LOAD_VALUES or STRESS run */
    if (st == QOV_OK) st = mitigationLines(ns) ? QOVInitAllMitigationDS(c) : QovDSRefuseUnbuilt(ns, OSTREL_DS_ALLMIT);
    if (st == QOV_OK) st = QOVInitInstValsDS(c, instNumberOffset);
    if (st == QOV_OK) st = QOVInitAllpriceDS(c, instNumberOffset);
    if (st == QOV_OK && withQueryTypes != 0) st = QOVInitScenTransDS(c);
    if (st == QOV_OK && withQueryTypes != 0) st = QOVInitSimVal2DS(c);
    return st == QOV_OK ? QOV_OK : OSTREL_S_STOP;
}

const int32_t* QovDSRequestedClassVars(const NodeState* ns, int32_t* count) {
    const auto* ctl = static_cast<const DSController*>(ns->dsController);
    if (ctl != nullptr && ctl->classList != nullptr && ctl->classListCount > 0) {
        *count = ctl->classListCount;
        return ctl->classList;
    }
    *count = ns->nameInfo != nullptr && ns->classVars > 0 && ns->classVars <= ns->nameInfoCount ? ns->classVars : 0;
    return nullptr;
}

const double* QovDSRequestedStates(const NodeState* ns, int32_t* count) {
    const auto* ctl = static_cast<const DSController*>(ns->dsController);
    const bool any = ctl != nullptr && ctl->stateList != nullptr && ctl->stateListCount > 0;
    *count = any ? ctl->stateListCount : 0;
    return any ? ctl->stateList : nullptr;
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
            std::strncpy((*formats)[k].format, "NLNUM", sizeof (*formats)[k].format - 1);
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

/* The class-variable group of a line: each column from the block, which keeps each value at its width rounded up to 8. */
void putClassBlock(uint8_t* line, const DSColumnGroup& g, const uint8_t* classBlock) {
    int64_t at = 0;
    for (int32_t k = 0; k < g.count; ++k) {
        const OSTREL_DS_COLUMN& c = g.columns[k];
        if (c.length <= 0) continue;
        if (classBlock != nullptr) std::memcpy(line + c.offset, classBlock + at, static_cast<size_t>(c.length));
        at += (c.length + 7) / 8 * 8;
    }
}

}  // namespace

QovStatus QOVInitSimVal2DS(CaptainNode* c) {
    NodeState* ns = c->node;
    DSController* ctl = QovDSCtrlOf(ns);
    if (!QovDSTypeIsActive(ctl, OSTREL_DS_SIMVAL2, 0)) return QOV_OK;
    /* the requested class variables: copies of the listed ones, in list order */
    std::vector<NameInfo> vars;
    OSTREL_DS_COLUMN* classFmt = nullptr;
    if (!requestedClassColumns(ns, "SIMVAL2", &vars, &classFmt)) return CpnSyncDSVarsFailed(c, OSTREL_DS_SIMVAL2, 0, kBad);
    const int32_t n = static_cast<int32_t>(vars.size());
    /* several logical cubes (a comparison's sub-cubes): their number and the longest of their names */
    const int32_t cubes = ns->logicalCubes > 1 ? ns->logicalCubes : 1;
    const int32_t nameLength = logicalCubeNameWidth(ns, c, cubes);
    NameInfo fixed[8];
    OSTREL_DS_COLUMN fixedFmt[8];
    fixedColumn(&fixed[0], &fixedFmt[0], "NInst", true, 8, "F", 8, 0, label(817));
    fixedColumn(&fixed[1], &fixedFmt[1], "ResultNumber", true, 8, "F", 8, 0, label(822));
    fixedColumn(&fixed[2], &fixedFmt[2], "ResultName", false, 32, "", 0, 0, 0);
    fixedColumn(&fixed[3], &fixedFmt[3], "SimulationTime", true, 8, "F", 8, 0, label(506));
    fixedColumn(&fixed[4], &fixedFmt[4], "SimulationReplication", true, 8, "F", 8, 0, label(507));
    fixedColumn(&fixed[5], &fixedFmt[5], "_date_", true, 8, "NLDATE", 0, 0, label(829));
    fixedColumn(&fixed[6], &fixedFmt[6], "CubeNumber", true, 8, "F", 8, 0, label(833));
    fixedColumn(&fixed[7], &fixedFmt[7], "CubeName", false, std::min(nameLength, 256), "", 0, 0, 0);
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
    QovrskPrivate* q = c->queryCubes != nullptr && c->queryCubes->compute != nullptr ? c->queryCubes->compute : computeOf(c);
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
    /* the run's computed columns would form the fourth group, but the merged value rows hold none of their values */
    const ComputedColumns* computed = ns->computed;
    if (computed != nullptr && computed->count - computed->added > 0) {
        nodeError(ns, L"The data set SCENTRANS of a run with %d computed columns is not available on this grid yet.",
                  computed->count - computed->added);
        return CpnSyncDSVarsFailed(c, OSTREL_DS_SCENTRANS, 0, kBad);
    }
    std::vector<NameInfo> vars;
    OSTREL_DS_COLUMN* classFmt = nullptr;
    if (!requestedClassColumns(ns, "SCENTRANS", &vars, &classFmt)) return CpnSyncDSVarsFailed(c, OSTREL_DS_SCENTRANS, 0, kBad);
    /*
    ** several logical cubes (a comparison's sub-cubes; the sub-cubes of an
    ** aggregate sum into one): their number and the longest of their names
    */
    QovrskPrivate* q = c->queryCubes != nullptr && c->queryCubes->compute != nullptr ? c->queryCubes->compute : computeOf(c);
    const int32_t cubes = ns->logicalCubes > 1 ? ns->logicalCubes : 1;
    const int32_t nameLength = logicalCubeNameWidth(ns, c, cubes);
    NameInfo fixed[7];
    OSTREL_DS_COLUMN fixedFmt[7];
    fixedColumn(&fixed[0], &fixedFmt[0], "NInst", true, 8, "F", 8, 0, label(817));
    fixedColumn(&fixed[1], &fixedFmt[1], "NMissing", true, 8, "F", 8, 0, label(818));
    fixedColumn(&fixed[2], &fixedFmt[2], "Scenario", false, OSTREL_DS_SCENARIO_FIELD, "", 0, 0, 0);
    fixedColumn(&fixed[3], &fixedFmt[3], "Horizon", true, 8, "F", 8, 0, label(831));
    fixedColumn(&fixed[4], &fixedFmt[4], "EvalDate", true, 8, "NLDATE", 0, 0, label(829));
    fixedColumn(&fixed[5], &fixedFmt[5], "CubeNumber", true, 8, "F", 8, 0, label(833));
    fixedColumn(&fixed[6], &fixedFmt[6], "CubeName", false, std::min(nameLength, 256), "", 0, 0, 0);
    const int32_t outs = ns->outVars != nullptr && ns->outVarCount > 0 ? ns->outVarCount : 0;
    if (q != nullptr) layOutVars(q, ns->outVars, outs);
    OSTREL_DS_COLUMN* outFmt = listFormats(ns, outs, "NLNUM", 16, 2);
    const DSColumnGroupIn groups[4] = {
        {static_cast<int32_t>(vars.size()), vars.data(), classFmt, 0, 0},
        {cubes > 1 ? 7 : 5, fixed, fixedFmt, 0, 0},
        {outs, ns->outVars, outFmt, 1, 0x3E0},
        {0, nullptr, nullptr, 0, 0},
    };
    QovStatus st = CpnSyncDSVars(c, OSTREL_DS_SCENTRANS, 0, groups, 4);
    ostrelFree(ns, classFmt);
    ostrelFree(ns, outFmt);
    /* the merged sets' lines are written by the first pricing thread of the query's view */
    if (st == QOV_OK && q != nullptr && q->threads != nullptr && q->threadCount > 0 && q->threads[0] != nullptr)
        st = InitDataSetCtx(q->threads[0], OSTREL_DS_SCENTRANS, 0);
    return st;
}

namespace {

/* The loaded cube that leads a logical cube of a several-cube run, or null. */
const auto* leadCubeOf(const CaptainCubes* k, int32_t logical) {
    if (k == nullptr || k->multiCube == 0 || k->cubeOfFile == nullptr || logical < 0 || logical >= k->cubeOfFileCount)
        return static_cast<decltype(&k->cube[0])>(nullptr);
    const int32_t i = k->cubeOfFile[logical];
    return i >= 0 && i < k->cubes ? &k->cube[i] : nullptr;
}

const char* firstAnalysis(const NodeState* ns) { return ns != nullptr && ns->cubes != nullptr ? ns->cubes[0].analysisName : ""; }

}  // namespace

const char* QovDSLogicalCubeAnalysis(const NodeState* ns, const CaptainCubes* k, int32_t logical) {
    const auto* cube = leadCubeOf(k, logical);
    return cube != nullptr ? cube->name : firstAnalysis(ns);
}

const char* QovDSLogicalCubeName(const NodeState* ns, const CaptainCubes* k, int32_t logical) {
    const auto* cube = leadCubeOf(k, logical);
    return cube != nullptr && cube->text != nullptr ? cube->text : firstAnalysis(ns);
}

QovStatus SetScenTransDS(ThreadCtx* t, const uint8_t* classBlock, const char* scenario, int32_t instCount, int32_t missingCount,
                         double evalDate, int32_t horizon, const char* cubeName, int32_t cubeNumber, const double* values,
                         int32_t count, bool zeroMissing) {
    QovrskPrivate* q = t != nullptr ? t->owner : nullptr;
    NodeState* ns = q != nullptr ? q->node : nullptr;
    DSController* ctl = ns != nullptr ? static_cast<DSController*>(ns->dsController) : nullptr;
    if (!QovDSTypeIsActive(ctl, OSTREL_DS_SCENTRANS, 0) || values == nullptr || count <= 0) return QOV_OK;
    /* a row whose first value carries the skip pattern has no line */
    uint64_t bits = 0;
    std::memcpy(&bits, values, 8);
    if (bits == 0xFFFFEB0000000000ull) return QOV_OK;
    DSLineCtx* lc = QovDSThreadCtx(t, OSTREL_DS_SCENTRANS);
    const DSInstance* d = QovDSInstance(ctl, OSTREL_DS_SCENTRANS, 0);
    if (lc == nullptr) return kNoDataSet;
    if (d->groupCount < 3 || d->groups[1].count < 5) return QOV_OK;
    const DSColumnGroup* g = d->groups;
    QovStatus st = QovDSTypeCtxAddSet(lc, 1);
    if (st == QOV_OK) {
        uint8_t* line = lc->current;
        std::memset(line, 0, static_cast<size_t>(lc->lineLength));
        putClassBlock(line, g[0], classBlock);
        const OSTREL_DS_COLUMN* f = g[1].columns;
        putDouble(line, f[0], instCount);
        putDouble(line, f[1], missingCount);
        putText(line, f[2], scenario, scenario != nullptr ? static_cast<int32_t>(strnlen(scenario, OSTREL_DS_SCENARIO_FIELD)) : 0);
        putDouble(line, f[3], horizon < 0 ? missing() : horizon);
        putDouble(line, f[4], evalDate);
        if (g[1].count >= 7) {
            putDouble(line, f[5], cubeNumber);
            putText(line, f[6], cubeName, cubeName != nullptr ? static_cast<int32_t>(strnlen(cubeName, 256)) : 0);
        }
        for (int32_t j = 0; j < g[2].count && j < count; ++j) {
            const OSTREL_DS_COLUMN& c = g[2].columns[j];
            if (c.length <= 0) continue;
            const uint32_t kind = ns->outVars != nullptr && j < ns->outVarCount ? static_cast<uint32_t>(ns->outVars[j].attr[3]) : 0;
            /* an exposure shows the adjusted exposure where the run has one */
            const int32_t adjusted = q->outVarLayout.laidOut != 0 && (kind & 0xFF) == 6 ? q->outVarLayout.adjExposure : -1;
            double v = adjusted >= 0 && adjusted / 8 < count ? values[adjusted / 8] : values[j];
            if (zeroMissing && qovrskIsMissing(v) && (kind & (0x20000u | 0x1000u)) == 0) v = 0;
            putDouble(line, c, v);
        }
        st = QovDSTypeCtxCompleteSet(t, lc, OSTREL_DS_SCENTRANS, 0);
    }
    return builderStatus(t, st, "ScenTrans");
}

QovStatus SetSimVal2DS(ThreadCtx* t, const uint8_t* classBlock, const OSTREL_HEADERROW* const* rows,
                       const double* const* vectors, int32_t rowCount, int32_t resultIndex, const char* resultName,
                       double date, int32_t lines, int32_t cubeNumber, const char* cubeName) {
    QovrskPrivate* q = t != nullptr ? t->owner : nullptr;
    NodeState* ns = q != nullptr ? q->node : nullptr;
    DSController* ctl = ns != nullptr ? static_cast<DSController*>(ns->dsController) : nullptr;
    if (!QovDSTypeIsActive(ctl, OSTREL_DS_SIMVAL2, 0) || rows == nullptr || rowCount <= 0) return QOV_OK;
    DSLineCtx* lc = QovDSThreadCtx(t, OSTREL_DS_SIMVAL2);
    const DSInstance* d = QovDSInstance(ctl, OSTREL_DS_SIMVAL2, 0);
    if (lc == nullptr) return kNoDataSet;
    if (d->groupCount != 3 || d->groups[1].count < 6) return QOV_OK;
    const DSColumnGroup* g = d->groups;
    const OSTREL_HEADERROW& first = *rows[0];
    QovStatus st = QOV_OK;
    for (int32_t i = 0; i < lines && st == QOV_OK; ++i) {
        st = QovDSTypeCtxAddSet(lc, 1);
        if (st != QOV_OK) break;
        uint8_t* line = lc->current;
        std::memset(line, 0, static_cast<size_t>(lc->lineLength));
        putClassBlock(line, g[0], classBlock);
        const OSTREL_DS_COLUMN* f = g[1].columns;
        putDouble(line, f[0], first.instCount);
        putDouble(line, f[1], resultIndex + 1.0);
        putText(line, f[2], resultName, resultName != nullptr ? static_cast<int32_t>(strnlen(resultName, 32)) : 0);
        putDouble(line, f[3], resultIndex + 1.0);
        putDouble(line, f[4], i + 1.0);
        putDouble(line, f[5], date);
        if (g[1].count >= 8) {
            putDouble(line, f[6], cubeNumber);
            putText(line, f[7], cubeName, cubeName != nullptr ? static_cast<int32_t>(strnlen(cubeName, 256)) : 0);
        }
        for (int32_t j = 0; j < g[2].count; ++j) putDouble(line, g[2].columns[j], missing());
        for (int32_t k = 0; k < rowCount; ++k) {
            const OSTREL_HEADERROW& r = *rows[k];
            const int32_t j = r.outVar;
            if (j < 0 || j >= g[2].count || g[2].columns[j].length <= 0) continue;
            const bool lacking = r.missingCount > 0 && r.missingCount == r.instCount;
            putDouble(line, g[2].columns[j], lacking || vectors == nullptr || vectors[k] == nullptr ? missing() : vectors[k][i]);
        }
        st = QovDSTypeCtxCompleteSet(t, lc, OSTREL_DS_SIMVAL2, 0);
    }
    return builderStatus(t, st, "SimVals2");
}

QovStatus QovDSPositionStart(ThreadCtx* t) {
    QovrskPrivate* q = t->owner;
    DSController* ctl = q->node != nullptr ? static_cast<DSController*>(q->node->dsController) : nullptr;
    for (int32_t type : {OSTREL_DS_INSTVALS, OSTREL_DS_ALLPRICE}) {
        if (!QovDSTypeIsActive(ctl, type, 0)) continue;
        const QovStatus st = InitDataSetCtx(t, type, 0);
        DSLineCtx* lc = QovDSThreadCtx(t, type);
        if (st != QOV_OK) return st;
        if (lc == nullptr || lc->setup == nullptr) continue;
        DSPriceLineSetup& s = *lc->setup;
        s.instNumber = -1;
        if (t->positionRow != nullptr && s.instNumberOffset >= 0 && s.instNumberOffset + 4 <= t->positionRowLength)
            std::memcpy(&s.instNumber, t->positionRow + s.instNumberOffset, 4);
    }
    if (!QovDSTypeIsActive(ctl, OSTREL_DS_CASHFLOW, 0)) return QOV_OK;
    const QovStatus st = InitDataSetCtx(t, OSTREL_DS_CASHFLOW, 0);
    if (st != QOV_OK) return st;
    DSLineCtx* lc = QovDSThreadCtx(t, OSTREL_DS_CASHFLOW);
    const auto* setup = static_cast<const DSCashFlowSetup*>(QovDSInstance(ctl, OSTREL_DS_CASHFLOW, 0)->setup);
    QovCFDSCtx* cf = lc != nullptr ? lc->cashFlow : nullptr;
    if (cf == nullptr || setup == nullptr) return QOV_OK;
    QovCFLineRecord& r = cf->record;
    const uint8_t* row = t->positionRow;
    r.instNumber = -1;
    if (row != nullptr && setup->instNumberOffset >= 0 && setup->instNumberOffset + 4 <= t->positionRowLength)
        std::memcpy(&r.instNumber, row + setup->instNumberOffset, 4);
    /* the id over its column's width, blank-filled; blanks when the row has none */
    char* id = const_cast<char*>(r.instId);
    std::memset(id, ' ', static_cast<size_t>(r.instIdLength));
    const int32_t at = setup->instIdOffset;
    if (row != nullptr && at >= 0 && at + r.instIdLength <= t->positionRowLength && row[at] != 0)
        std::memcpy(id, row + at, static_cast<size_t>(r.instIdLength));
    r.stateNumber = 0;
    r.mitigant = 0;
    return QOV_OK;
}

QovStatus QovDSCashFlowCtxInit(DSLineCtx* lc, QOVPool* pool, const void* setupRecord) {
    const auto* setup = static_cast<const DSCashFlowSetup*>(setupRecord);
    if (lc == nullptr || setup == nullptr) return QOV_S_NOMEM;
    if (lc->cashFlow == nullptr) {
        /* the context and its id buffer in one block of the thread's pool */
        const uint64_t idBytes = static_cast<uint64_t>(setup->record.instIdLength > 0 ? setup->record.instIdLength : 1);
        auto* block = static_cast<uint8_t*>(pool->alloc(pool, sizeof(QovCFDSCtx) + idBytes, QOV_ALLOC_ZERO));
        if (block == nullptr) return QOV_S_NOMEM;
        auto* cf = new (block) QovCFDSCtx{};
        cf->record = setup->record;
        cf->record.instId = reinterpret_cast<const char*>(block + sizeof(QovCFDSCtx));
        lc->cashFlow = cf;
    }
    lc->cashFlow->lines = lc;
    lc->cashFlow->selection = &setup->selection;
    return QOV_OK;
}

QovCFDSCtx* QovDSCashFlowCtx(ThreadCtx* t) {
    QovrskPrivate* q = t != nullptr ? t->owner : nullptr;
    DSController* ctl = q != nullptr && q->node != nullptr ? static_cast<DSController*>(q->node->dsController) : nullptr;
    if (!QovDSTypeIsActive(ctl, OSTREL_DS_CASHFLOW, 0)) return nullptr;
    DSLineCtx* lc = QovDSThreadCtx(t, OSTREL_DS_CASHFLOW);
    return lc != nullptr ? lc->cashFlow : nullptr;
}

QovStatus QovDSCashFlowComplete(ThreadCtx* t) {
    QovCFDSCtx* cf = QovDSCashFlowCtx(t);
    if (cf == nullptr || cf->lines == nullptr || cf->lines->inSet <= 0) return QOV_OK;
    return builderStatus(t, QovDSTypeCtxCompleteSet(t, cf->lines, OSTREL_DS_CASHFLOW, 0), "CashFlow");
}

QovStatus SetInstValsDS(ThreadCtx* t, const double* values, const double* second) {
    DSLineCtx* lc = QovDSThreadCtx(t, OSTREL_DS_INSTVALS);
    if (lc == nullptr || lc->setup == nullptr || lc->setup->skip != 0) return QOV_OK;
    QovrskPrivate* q = t->owner;
    NodeState* ns = q->node;
    const DSInstance* d = QovDSInstance(static_cast<DSController*>(ns->dsController), OSTREL_DS_INSTVALS, 0);
    if (d == nullptr || d->groupCount < 5 || d->active == 0) return QOV_OK;
    QovStatus st = QovDSTypeCtxAddSet(lc, 1);
    if (st == QOV_OK) {
        uint8_t* line = lc->current;
        std::memset(line, 0, static_cast<size_t>(lc->lineLength));
        const DSPriceLineSetup& s = *lc->setup;
        const DSColumnGroup* g = d->groups;
        putDouble(line, g[0].columns[0], s.instNumber);
        putDouble(line, g[0].columns[1], s.baseDate);
        const PricingProgram* p = ns->program;
        const uint8_t* row = t->positionRow;
        for (int32_t j = 0; p != nullptr && row != nullptr && j < g[1].count && j < p->posCount; ++j) {
            const OSTREL_DS_COLUMN& c = g[1].columns[j];
            const NameInfo& v = p->posVars[j];
            if (c.length <= 0 || v.attr[1] < 0 || v.attr[1] + c.length > t->positionRowLength) continue;
            if (c.numeric == 0 && row[v.attr[1]] == 0) putText(line, c, nullptr, 0);
            else std::memcpy(line + c.offset, row + v.attr[1], static_cast<size_t>(c.length));
        }
        for (int32_t j = 0; values != nullptr && p != nullptr && j < g[3].count; ++j) {
            double v = values[j];
            /* a variable of kind 3 takes the additive value on top, when neither is missing */
            if ((p->outVars[j].attr[3] & 0xFF) == 3 && s.additiveIndex >= 0 && s.additiveIndex < g[3].count &&
                !qovrskIsMissing(v) && !qovrskIsMissing(values[s.additiveIndex]))
                v += values[s.additiveIndex];
            putDouble(line, g[3].columns[j], v);
        }
        for (int32_t j = 0; j < g[4].count; ++j) putDouble(line, g[4].columns[j], second != nullptr ? second[j] : missing());
        if (d->groupCount > 5) {
            putDouble(line, g[5].columns[0], ns->ownRank);
            putDouble(line, g[5].columns[1], t->threadIndex);
        }
        st = QovDSTypeCtxCompleteSet(t, lc, OSTREL_DS_INSTVALS, 0);
    }
    return builderStatus(t, st, "InstVals");
}

namespace {

/* What an ALLPRICE line says of its state: number, analysis name, time and replication (missing: -1), date. */
struct PriceLineState {
    bool        base;
    double      stateNumber;
    const char* name;
    int32_t     nameLength;
    double      time;
    double      replication;
    double      date;
};

QovStatus priceLine(ThreadCtx* t, const PriceLineState& at, const double* prices, const double* second,
                    double nativeValue, double fxRate, double yield) {
    DSLineCtx* lc = QovDSThreadCtx(t, OSTREL_DS_ALLPRICE);
    if (lc == nullptr || lc->setup == nullptr || lc->setup->skip != 0) return QOV_OK;
    QovrskPrivate* q = t->owner;
    NodeState* ns = q->node;
    DSController* ctl = static_cast<DSController*>(ns->dsController);
    const DSInstance* d = QovDSInstance(ctl, OSTREL_DS_ALLPRICE, 0);
    if (d == nullptr || d->groupCount != 5 || d->active == 0) return QOV_OK;
    QovStatus st = QovDSTypeCtxAddSet(lc, 1);
    if (st == QOV_OK) {
        uint8_t* line = lc->current;
        std::memset(line, 0, static_cast<size_t>(lc->lineLength));
        const DSPriceLineSetup& s = *lc->setup;
        const DSColumnGroup* g = d->groups;
        const OSTREL_DS_COLUMN* c1 = g[0].columns;
        putDouble(line, c1[0], s.instNumber);
        const uint8_t* row = t->positionRow;
        const bool id = row != nullptr && s.instIdOffset >= 0 && s.instIdOffset + s.instIdLength <= t->positionRowLength &&
                        row[s.instIdOffset] != 0;
        putText(line, c1[1], id ? row + s.instIdOffset : nullptr, id ? s.instIdLength : 0);
        putDouble(line, c1[2], at.stateNumber);
        putText(line, c1[3], at.name, at.nameLength);
        putDouble(line, c1[4], at.time);
        putDouble(line, c1[5], qovrskIsMissing(at.date) ? s.baseDate : at.date);
        if (g[0].count > 6 && c1[6].numeric != 0) putDouble(line, c1[6], at.replication);
        else if (g[0].count > 6) putText(line, c1[6], nullptr, 0);
        /* class variables from the position row, the instrument id's left out by the layout */
        const PricingProgram* p = ns->program;
        for (int32_t j = 0; p != nullptr && row != nullptr && j < g[2].count && j < p->classCount; ++j) {
            const OSTREL_DS_COLUMN& c = g[2].columns[j];
            const NameInfo& v = p->classVars[j];
            if (c.length > 0 && v.attr[1] >= 0 && v.attr[1] + c.length <= t->positionRowLength)
                std::memcpy(line + c.offset, row + v.attr[1], static_cast<size_t>(c.length));
        }
        for (int32_t j = 0; prices != nullptr && j < g[1].count; ++j) putDouble(line, g[1].columns[j], prices[j]);
        for (int32_t j = 0; j < g[3].count; ++j) putDouble(line, g[3].columns[j], second != nullptr ? second[j] : missing());
        putDouble(line, g[4].columns[0], nativeValue);
        putDouble(line, g[4].columns[1], fxRate);
        putDouble(line, g[4].columns[2], yield);
        st = QovDSTypeCtxCompleteSet(t, lc, OSTREL_DS_ALLPRICE, 0);
    }
    return builderStatus(t, st, "AllPrice");
}

}  // namespace

QovStatus SetAllPriceDS(ThreadCtx* t, int32_t state, int32_t horizon, const double* prices, const double* second,
                        double nativeValue, double fxRate, double yield) {
    DSLineCtx* lc = QovDSThreadCtx(t, OSTREL_DS_ALLPRICE);
    if (lc == nullptr || lc->setup == nullptr || lc->setup->skip != 0) return QOV_OK;
    QovrskPrivate* q = t->owner;
    NodeState* ns = q->node;
    const bool base = state < 0;
    const int32_t G = q->shape.horizons > 0 ? q->shape.horizons : 1;
    const int32_t replication = base ? -1 : t->absFirstState + state;   /* states are numbered from 1 */
    const char* name = base ? "BASECASE" : ns->cubes != nullptr ? ns->cubes[0].analysisName : "";
    double date = lc->setup->baseDate;
    if (!base && t->stateBlock != nullptr && t->stateWidth >= 2)
        date = t->stateBlock[(static_cast<int64_t>(horizon) * t->stateCount + state) * t->stateWidth + 1];
    /* loaded values without market states: a state's date is its horizon's */
    else if (!base && ns->options.runType == OSTREL_TASK_LOAD_VALUES && q->shape.horizonDates != nullptr && horizon < G)
        date = q->shape.horizonDates[horizon];
    PriceLineState at{};
    at.base = base;
    at.stateNumber = base ? 0.0 : static_cast<double>(G) * (replication - 1) + horizon + 1;
    at.name = name;
    at.nameLength = static_cast<int32_t>(strnlen(name, 32));
    at.time = base ? missing() : horizon + 1.0;
    at.replication = base ? missing() : replication;
    at.date = date;
    return priceLine(t, at, prices, second, nativeValue, fxRate, yield);
}

QovStatus SetScenarioPriceDS(ThreadCtx* t, const char* scenario, int32_t nameLength, const SimTimeRecord* r,
                             const double* prices, const double* second, double nativeValue, double fxRate,
                             double date) {
    if (r == nullptr) return QOV_OK;
    PriceLineState at{};
    /* the number the method saw, also for a step served from the price cache, whose state was never set */
    const bool timed = r->time != -2.0 && r->time >= 0;
    at.stateNumber = r->stateIndex < 0 ? r->stateNumber
                     : timed         ? r->stateIndex + std::trunc(r->time)
                                     : r->stateIndex + 1.0;
    at.name = scenario != nullptr ? scenario : "";
    at.nameLength = scenario != nullptr ? static_cast<int32_t>(strnlen(scenario, nameLength > 0 ? nameLength : 32)) : 0;
    if (at.nameLength > 32) at.nameLength = 32;
    at.time = r->time == -2 ? missing() : r->time;
    at.replication = r->replication == -1 || r->replication == -2 ? missing() : r->replication;
    at.date = date;
    return priceLine(t, at, prices, second, nativeValue, fxRate, missing());
}

QovStatus SetObjMsgDsDSLine(ThreadCtx* t, int32_t worker, int32_t slot, int64_t record, const char* parameter,
                            char parameterType, double nval, const char* cval, const char* message, const char* extra) {
    QovrskPrivate* q = t != nullptr ? t->owner : nullptr;
    NodeState* ns = q != nullptr ? q->node : nullptr;
    DSController* ctl = ns != nullptr ? static_cast<DSController*>(ns->dsController) : nullptr;
    if (!QovDSTypeIsActive(ctl, OSTREL_DS_OBJMSGDS, 0)) return QOV_OK;
    DSLineCtx* lc = QovDSThreadCtx(t, OSTREL_DS_OBJMSGDS);
    const DSInstance* d = QovDSInstance(ctl, OSTREL_DS_OBJMSGDS, 0);
    if (lc == nullptr || d == nullptr) return kNoDataSet;
    if (d->groupCount < 1 || d->groups[0].count < 9) return QOV_OK;
    QovStatus st = QovDSTypeCtxAddSet(lc, 1);
    if (st == QOV_OK) {
        uint8_t* line = lc->current;
        std::memset(line, 0, static_cast<size_t>(lc->lineLength));
        const OSTREL_DS_COLUMN* c = d->groups[0].columns;
        putDouble(line, c[0], worker);
        putDouble(line, c[1], slot);
        putDouble(line, c[2], static_cast<double>(record));
        putText(line, c[3], parameter, kMsgField);
        putText(line, c[4], &parameterType, 1);
        putText(line, c[5], cval, kMsgField);
        putDouble(line, c[6], nval);
        putText(line, c[7], message, kMsgField);
        putText(line, c[8], extra, kMsgField);
        st = QovDSTypeCtxCompleteSet(t, lc, OSTREL_DS_OBJMSGDS, 0);
    }
    return builderStatus(t, st, "ObjMsgDs");
}

QovStatus SetAllMitigantDSLine2(ThreadCtx* t, const double* exposure, const double* mitigant, const SimTimeRecord* sim,
                                const char* exposureId, const char* mitigantId) {
    QovrskPrivate* q = t != nullptr ? t->owner : nullptr;
    NodeState* ns = q != nullptr ? q->node : nullptr;
    DSController* ctl = ns != nullptr ? static_cast<DSController*>(ns->dsController) : nullptr;
    if (sim == nullptr || !QovDSTypeIsActive(ctl, OSTREL_DS_ALLMIT, 0)) return QOV_OK;
    DSLineCtx* lc = QovDSThreadCtx(t, OSTREL_DS_ALLMIT);
    const DSInstance* d = QovDSInstance(ctl, OSTREL_DS_ALLMIT, 0);
    const auto* s = static_cast<const DSAllMitSetup*>(d->setup);
    if (lc == nullptr || s == nullptr || d->groupCount < 1 || d->groups[0].count < 9) return QOV_OK;
    QovStatus st = QovDSTypeCtxAddSet(lc, 1);
    if (st == QOV_OK) {
        uint8_t* line = lc->current;
        std::memset(line, 0, static_cast<size_t>(lc->lineLength));
        const OSTREL_DS_COLUMN* c = d->groups[0].columns;
        const int32_t n = d->groups[0].count;
        const auto at = [](const double* values, int32_t k) { return values != nullptr && k >= 0 ? values[k] : missing(); };
        putText(line, c[0], exposureId != nullptr ? exposureId : s->exposureId, s->exposureIdLength);
        putText(line, c[1], mitigantId != nullptr ? mitigantId : s->mitigantId, s->mitigantIdLength);
        putDouble(line, c[2], sim->stateNumber);
        putDouble(line, c[3], at(exposure, s->exposureAt));
        putDouble(line, c[4], at(exposure, s->adjExposureAt));
        putDouble(line, c[5], at(mitigant, s->mitigantAt));
        putDouble(line, c[6], at(mitigant, s->adjMitigantAt));
        putDouble(line, c[7], sim->replication == -2 ? missing() : sim->replication);
        putDouble(line, c[8], sim->time == -2.0 ? missing() : sim->time);
        for (int32_t j = 0, k = 9; j < s->selectedCount && k < n; ++j) {
            if (s->selected[j] == 0) continue;
            putDouble(line, c[k++], at(exposure, j));
            if (s->mitValues != 0 && k < n) putDouble(line, c[k++], at(mitigant, j));
        }
        st = QovDSTypeCtxCompleteSet(t, lc, OSTREL_DS_ALLMIT, 0);
    }
    return builderStatus(t, st, "AllMitigation");
}

QovStatus SetAllMitigantDSLine(ThreadCtx* t, const double* exposure, const double* mitigant, const SimTimeRecord* sim) {
    return SetAllMitigantDSLine2(t, exposure, mitigant, sim, nullptr, nullptr);
}

QovStatus QOVSendAllMitigantToDS(CaptainNode* c) { return finishType(c, OSTREL_DS_ALLMIT, "AllMitigation"); }

QovStatus QOVCompleteCFToDS(CaptainNode* c) {
    NodeState* ns = c->node;
    DSController* ctl = static_cast<DSController*>(ns->dsController);
    if (!QovDSTypeIsActive(ctl, OSTREL_DS_CASHFLOW, 0)) return QOV_OK;
    /* the set-up record's own tables go with it; the threads read them no more */
    const auto* s = static_cast<const DSCashFlowSetup*>(QovDSInstance(ctl, OSTREL_DS_CASHFLOW, 0)->setup);
    int32_t* map = s != nullptr ? s->horizonMap : nullptr;
    int32_t* columns = s != nullptr ? s->record.userColumn : nullptr;
    uint8_t* unconverted = s != nullptr ? s->record.userUnconverted : nullptr;
    const QovStatus st = finishType(c, OSTREL_DS_CASHFLOW, "CashFlow");
    ostrelFree(ns, map);
    ostrelFree(ns, columns);
    ostrelFree(ns, unconverted);
    return st;
}

QovStatus QOVSendAllpriceToDS(CaptainNode* c) { return finishType(c, OSTREL_DS_ALLPRICE, "AllPrice"); }

QovStatus QOVSendInstValsDS(CaptainNode* c) { return finishType(c, OSTREL_DS_INSTVALS, "InstVals"); }

QovStatus QOVSendObjMsgDsToDS(CaptainNode* c) { return finishType(c, OSTREL_DS_OBJMSGDS, "ObjMsgDs"); }

QovStatus QOVSendScenTransDS(CaptainNode* c) { return finishType(c, OSTREL_DS_SCENTRANS, "ScenTrans"); }

QovStatus QOVSendSimVal2DS(CaptainNode* c) { return finishType(c, OSTREL_DS_SIMVAL2, "SimVals2"); }

namespace {

constexpr int32_t kNameMax = 32;

/* One score column: the record offset of its double. */
struct ScoreColumn {
    int32_t recordOffset;
};

/*
** The score columns of ALLSCORE: a variable of at most 8 bytes is one
** column; a longer one one column per double, "NAME_1", "NAME_2", ...,
** up to the first element name over 32 characters (a variable whose first
** element name is too long is one column under its own name).
*/
int32_t scoreColumns(const CptyStore* s, NameInfo* out, ScoreColumn* where, int32_t cap) {
    int32_t n = 0;
    for (int32_t v = 0; s != nullptr && v < s->scoreCount; ++v) {
        const NameInfo& r = s->scoreVars[v];
        const int32_t len = static_cast<int32_t>(strnlen(r.name, kNameMax));
        const int32_t elements = r.attr[0] > 8 ? r.attr[0] / 8 : 1;
        for (int32_t e = 0; e < elements && n < cap; ++e) {
            char name[48];
            const int32_t nl = elements == 1 ? len : std::snprintf(name, sizeof name, "%.*s_%d", len, r.name, e + 1);
            if (elements > 1 && nl > kNameMax) {
                if (e == 0) {   /* not even the first element fits: the variable under its own name */
                    out[n] = NameInfo{};
                    std::memcpy(out[n].name, r.name, static_cast<size_t>(len));
                    out[n].kind = 1;
                    out[n].attr[0] = 8;
                    where[n++].recordOffset = r.attr[1];
                }
                break;
            }
            out[n] = NameInfo{};
            std::memcpy(out[n].name, elements == 1 ? r.name : name, static_cast<size_t>(nl));
            out[n].kind = 1;
            out[n].attr[0] = 8;
            where[n++].recordOffset = r.attr[1] + 8 * e;
        }
    }
    return n;
}

/* The ALLSCORE fixed columns. */
void allscoreFixed(NameInfo* v, OSTREL_DS_COLUMN* d, int32_t idLength) {
    fixedColumn(&v[0], &d[0], "SimulationTime", true, 8, "F", 5, 0, 0);
    fixedColumn(&v[1], &d[1], "SimulationReplication", true, 8, "BEST", 8, 0, 0);
    fixedColumn(&v[2], &d[2], "CPTYID", false, idLength > 0 ? idLength : 1, "", 0, 0, 0);
    fixedColumn(&v[3], &d[3], "StateNumber", true, 8, "F", 8, 0, 0);
    fixedColumn(&v[4], &d[4], "AnalysisNumber", true, 8, "F", 8, 0, 0);
    fixedColumn(&v[5], &d[5], "AnalysisName", false, 32, "", 0, 0, 0);
}

/* The lines of every counterparty this Captain scored; the first failed send ends them. */
QovStatus allscoreLines(CaptainNode* c, DSController* ctl, const DSInstance* d, const ScoreColumn* where) {
    NodeState* ns = c->node;
    CptyStore* s = ns->cpty;
    QovrskPrivate* q = computeOf(c);
    if (c->isActive == 0 || s == nullptr || q == nullptr || q->threads == nullptr || d->groupCount != 2) return QOV_OK;
    int32_t count = 0;
    RowsContainer* rc = nullptr;
    RowIter** its = nullptr;
    QovStatus st = CreateCptyContainerWithScores(c, &count, &rc, &its);
    if (st != QOV_OK || count == 0) return st;
    auto* line = static_cast<uint8_t*>(ostrelAlloc(ns, static_cast<uint64_t>(d->lineLength > 0 ? d->lineLength : 1)));
    if (line == nullptr) st = QOV_S_NOMEM;
    const OSTREL_DS_COLUMN* scores = d->groups[0].columns;
    const int32_t nScores = d->groups[0].count;
    const OSTREL_DS_COLUMN* f = d->groups[1].columns;
    char analysis[32];
    std::memset(analysis, ' ', sizeof analysis);
    const char* an = ns->cubes != nullptr ? ns->cubes[0].analysisName : "";
    for (size_t i = 0; i < sizeof analysis && an[i] != '\0'; ++i)
        analysis[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(an[i])));
    char baseName[32];
    std::memset(baseName, ' ', sizeof baseName);
    std::memcpy(baseName, "BASECASE", 8);
    const int32_t T = q->shape.horizons > 0 ? q->shape.horizons : 1;
    const int32_t W = s->scoreWidth;
    const int32_t threads = s->scoringThreads < q->threadCount ? s->scoringThreads : q->threadCount;
    const bool leadBase = ns->ownRank == ns->leadCaptain || s->byCounterparty != 0 ||
                          (ns->options.modeFlags & 0x10u) != 0;
    auto send = [&](const uint8_t* row, const double* block, int64_t record, double time, double rep, double number,
                    double analysisNumber, const char* name) {
        std::memset(line, 0, static_cast<size_t>(d->lineLength));
        const auto* rec = reinterpret_cast<const uint8_t*>(block) + record * W;
        for (int32_t k = 0; k < nScores; ++k) {
            double v;
            std::memcpy(&v, rec + where[k].recordOffset, 8);
            putDouble(line, scores[k], v);
        }
        putDouble(line, f[0], time);
        putDouble(line, f[1], rep);
        putText(line, f[2], s->idOffset >= 0 ? row + s->idOffset : nullptr, s->idOffset >= 0 ? s->idWidth : 0);
        putDouble(line, f[3], number);
        putDouble(line, f[4], analysisNumber);
        putText(line, f[5], name, 32);
        return QovDSTypeSendPartLine(ctl, OSTREL_DS_ALLSCORE, 0, line, d->lineLength);
    };
    for (int32_t i = 0; st == QOV_OK && i < count; ++i) {
        const uint8_t* row = qovrriGetCptyBufferByIndex(its[0], i);
        bool base = leadBase;
        for (int32_t h = 1; st == QOV_OK && row != nullptr && h <= T; ++h)
            for (int32_t j = 0; st == QOV_OK && j < threads; ++j) {
                const double* block = qovrriGetCptyScoreRowByIndex(its[j], i);
                const int32_t r = s->scoring[j].stateCount;
                if (block == nullptr || q->threads[j] == nullptr) continue;
                if (j == 0 && base) {
                    st = send(row, block, int64_t{T} * r, missing(), missing(), 0.0, missing(), baseName);
                    base = false;
                }
                const int32_t first = q->threads[j]->absFirstState;
                for (int32_t k = 0; st == QOV_OK && k < r; ++k) {
                    const double rep = static_cast<double>(k + first);
                    st = send(row, block, int64_t{h - 1} * r + k, h, rep, static_cast<double>(T) * (rep - 1) + h, 1.0,
                              analysis);
                }
            }
    }
    ostrelFree(ns, line);
    ostrelFree(ns, its);
    qovrrcReleaseRowsContainer(&rc);
    return st;
}

}  // namespace

QovStatus QOVSendAllscoreToDS(CaptainNode* c) {
    NodeState* ns = c->node;
    DSController* ctl = QovDSCtrlOf(ns);
    if (!QovDSTypeIsActive(ctl, OSTREL_DS_ALLSCORE, 0)) return QOV_OK;
    const CptyStore* s = ns->cpty;
    int32_t cap = 0;
    for (int32_t v = 0; s != nullptr && v < s->scoreCount; ++v) cap += s->scoreVars[v].attr[0] > 8 ? s->scoreVars[v].attr[0] / 8 : 1;
    std::vector<NameInfo> cols(static_cast<size_t>(cap > 0 ? cap : 1));
    std::vector<ScoreColumn> where(cols.size());
    const int32_t n = scoreColumns(s, cols.data(), where.data(), cap);
    OSTREL_DS_COLUMN* fmts = listFormats(ns, n, "NLNUM", 16, 2);
    NameInfo fixed[6];
    OSTREL_DS_COLUMN fixedFmt[6];
    allscoreFixed(fixed, fixedFmt, s != nullptr ? s->idWidth : 1);
    const DSColumnGroupIn groups[2] = {{n, cols.data(), fmts, 1, 0}, {6, fixed, fixedFmt, 0, 0}};
    /* the column agreement and the first sync point: a failure leaves the General at the same place */
    const QovStatus synced = CpnSyncDSVars(c, OSTREL_DS_ALLSCORE, 0, groups, 2);
    ostrelFree(ns, fmts);
    if (synced != QOV_OK || capSyncPoint(QOV_OK) != QOV_OK) return OSTREL_S_STOP;
    const DSInstance* d = QovDSInstance(ctl, OSTREL_DS_ALLSCORE, 0);
    QovStatus st = allscoreLines(c, ctl, d, where.data());
    if (st == QOV_OK) st = QovDSTypeFinish(ctl, OSTREL_DS_ALLSCORE, 0);
    if (st == QOV_OK) QovDSTypeCleanup(ctl, OSTREL_DS_ALLSCORE);
    if (capSyncPoint(st) != QOV_OK || st != QOV_OK) return OSTREL_S_STOP;
    return QOV_OK;
}

QovStatus CpnSyncHostNames(CaptainNode*) {
    GridFunctionSlots* t = ostrelTable();
    char name[OSTREL_HOSTNAME_BYTES];
    memset(name, 0, sizeof name);
    t->hostName(name, 256);
    int32_t verdict = OSTREL_W_FAILED;
    ostrelBcastInt(&verdict, t->generalRank);
    if (verdict != OSTREL_W_OK) return OSTREL_S_STOP;
    ostrel_MPI_Send(name, sizeof name, t->typeChar, t->generalRank, 0, t->commWorld);
    verdict = OSTREL_W_FAILED;
    ostrelBcastInt(&verdict, t->generalRank);
    return verdict == OSTREL_W_OK ? QOV_OK : OSTREL_S_STOP;
}

/* ---------------------------------------- Market-state rows for storing */

namespace {

/* Doubles of one state of thread 0, the width every thread shares; 0 without threads. */
int32_t stateDoubles(const QovrskPrivate* q) {
    return q != nullptr && q->threadCount > 0 && q->threads != nullptr && q->threads[0] != nullptr
               ? q->threads[0]->stateWidth
               : 0;
}

/* Whether rows of R bytes can be taken from q's states. */
bool rowsFit(const QovrskPrivate* q, int32_t R) {
    return R > 0 && R % 8 == 0 && R / 8 <= stateDoubles(q) && q->threads[0]->baseState != nullptr;
}

/* States in thread j's block, or -1 when the thread or its states are missing. */
int64_t blockStates(const QovrskPrivate* q, int32_t j) {
    const ThreadCtx* t = q->threads[j];
    if (t == nullptr) return -1;
    const int64_t n = static_cast<int64_t>(q->shape.horizons) * t->stateCount;
    return n > 0 && t->stateBlock == nullptr ? -1 : n;
}

}  // namespace

int64_t CpnStatesGetSize(const QovrskPrivate* q, int32_t R) {
    if (!rowsFit(q, R)) return 0;
    int64_t rows = 1;
    for (int32_t j = 0; j < q->threadCount; ++j) {
        const int64_t n = blockStates(q, j);
        if (n < 0) break;
        rows += n;
    }
    return rows * R;
}

const double* CpnStatesIterInit(CpnStatesIter* it, QovrskPrivate* q, int32_t R) {
    *it = CpnStatesIter{};
    it->q = q;
    if (!rowsFit(q, R)) return nullptr;
    it->doubles = R / 8;
    it->atBase = 1;
    it->thread = -1;
    it->current = q->threads[0]->baseState;
    return it->current;
}

const double* CpnStatesIterStep(CpnStatesIter* it) {
    if (it->current == nullptr) return nullptr;
    QovrskPrivate* q = it->q;
    it->atBase = 0;
    if (it->thread >= 0 && it->row + 1 < it->rowsInBlock) {
        ++it->row;
        it->current += q->threads[it->thread]->stateWidth;
        return it->current;
    }
    /* the next thread whose block holds states; a missing one ends the walk */
    for (int32_t j = it->thread + 1; j < q->threadCount; ++j) {
        const int64_t n = blockStates(q, j);
        if (n < 0) break;
        if (n == 0) continue;
        it->thread = j;
        it->row = 0;
        it->rowsInBlock = static_cast<int32_t>(n);
        it->current = q->threads[j]->stateBlock;
        return it->current;
    }
    it->thread = q->threadCount;
    it->current = nullptr;
    return nullptr;
}

/* ============================================================ Stored cubes */

namespace {

/* A task journal this load made for itself, destroyed when the load ends unless the node keeps it. */
struct LoadJournal {
    NodeState* ns;
    bool created = false;
    explicit LoadJournal(NodeState* n) : ns(n) {
        if (ns->taskJnl != nullptr) return;
        QOVHandle* h = Exported_QOVHandle;
        QOVJournalParams jp{};
        jp.pool = ns->base.pool;
        created = h->qovJnlCreate(h, &jp, L"CaptainTaskJnl", &ns->taskJnl) == QOV_OK && ns->taskJnl != nullptr;
    }
    /* A message, unless the journal is this load's own (it is destroyed unread). */
    QOVJournal* own() const { return created ? nullptr : ns->taskJnl; }
    void drop() {
        if (!created) return;
        ns->taskJnl->destroy(ns->taskJnl);
        ns->taskJnl = nullptr;
        created = false;
    }
};

/* Leave after a failure that every node saw: the load's journal goes, the journals are shipped. */
QovStatus leaveFailed(CaptainNode* c, LoadJournal* jnl) {
    jnl->drop();
    journalToGeneral(c, JNL_NODE);
    return OSTREL_S_STOP;
}

/* The active-Captain flags of M entries as the General sent them: the map, the list, this Captain's slot. */
void takeActiveFlags(CaptainNode* c, const int32_t* flags, int32_t M) {
    NodeState* ns = c->node;
    int32_t slot = 0;
    ns->firstActive = ns->captains;
    c->slot = -1;
    for (int32_t r = 0; r < M; ++r) {
        c->activeMap[r] = flags[r] != 0 ? 1 : 0;
        c->activeList[r] = -1;
    }
    for (int32_t r = 0; r < M; ++r) {
        if (flags[r] == 0) continue;
        if (r == ns->ownRank) c->slot = slot;
        if (ns->firstActive == ns->captains) ns->firstActive = r;
        c->activeList[slot++] = r;
    }
    c->isActive = c->slot >= 0 ? 1 : 0;
    ns->activeCount = slot;
}

/* Fresh map and list arrays of M entries in place of the options' ones: 0, or 0x803FC002. */
QovStatus newActiveArrays(CaptainNode* c, int32_t M) {
    NodeState* ns = c->node;
    if (M <= 0) return QOV_S_BADARG;
    int32_t* map = static_cast<int32_t*>(ostrelAlloc(ns, static_cast<uint64_t>(M) * 4));
    int32_t* list = static_cast<int32_t*>(ostrelAlloc(ns, static_cast<uint64_t>(M) * 4));
    if (map == nullptr || list == nullptr) {
        ostrelFree(ns, map);
        ostrelFree(ns, list);
        return QOV_S_NOMEM;
    }
    ostrelFree(ns, c->activeMap);
    ostrelFree(ns, c->activeList);
    c->activeMap = map;
    c->activeList = list;
    return QOV_OK;
}

}  // namespace

QovStatus CpnLoadHdfsCubeFiles(CaptainNode* c) {
    NodeState* ns = c->node;
    GridFunctionSlots* t = ostrelTable();
    int32_t cubes = 0;
    ostrelBcastInt(&cubes, t->generalRank);
    if (cubes <= 0) return QOV_OK;
    const int32_t rt = ns->options.runType;
    if (rt == OSTREL_TASK_CLEAN) {
        journalToGeneral(c, JNL_NODE);
        return QOV_OK;
    }
    LoadJournal jnl(ns);
    std::vector<HdfsCubeInfo*> opened(static_cast<size_t>(cubes), nullptr);
    bool any = false;
    for (int32_t i = 0; i < cubes; ++i) {
        HdfsCubeEntry scratch{};
        HdfsCubeEntry* e = HdfsRunCubeEntry(ns, i);
        QovStatus own = QOV_OK;
        if (e == nullptr) {
            own = QOV_S_BADARG;
            e = &scratch;
        }
        ReleaseHdfsCube(&e->info);
        int32_t parts = 0;
        ostrel_MPI_Bcast(&e->names[0][0], 2 * HDFS_NAME_BYTES - 1, t->typeChar, t->generalRank, t->commWorld);
        e->names[0][HDFS_NAME_BYTES - 1] = 0;
        e->names[1][HDFS_NAME_BYTES - 1] = 0;
        ostrelBcastInt(&parts, t->generalRank);
        ostrel_MPI_Bcast(e->statesName, HDFS_NAME_BYTES, t->typeChar, t->generalRank, t->commWorld);
        e->statesName[HDFS_NAME_BYTES - 1] = 0;
        e->formatVersion = CBF_FORMAT_VERSION;
        e->current = 0;
        QovStatus read = own;
        if (parts > 0) read = OpenRunCubeFromHdfs(ns, e, own, ns->taskJnl);
        const bool failed = ostrelCapAndGenSync(ns->ownRank, read != QOV_OK ? 1 : 0) != 0;
        if (e == &scratch) ReleaseHdfsCube(&scratch.info);
        if (failed) {
            if (QOVJournal* j = jnl.own()) qovlStatusToJnl(j, QOV_LVL_ERROR, TWVS1_HCUBE_LOAD);
            return leaveFailed(c, &jnl);
        }
        opened[static_cast<size_t>(i)] = e != &scratch ? e->info : nullptr;
        if (opened[static_cast<size_t>(i)] != nullptr) any = true;
    }
    if (!any) {
        jnl.drop();
        journalToGeneral(c, JNL_NODE);
        return QOV_OK;
    }
    if (rt == OSTREL_TASK_REBALANCE) {
        /* every Captain takes part in the plans and maps nothing; all of them are active */
        for (int32_t i = 0; i < cubes; ++i) CaptainSelectHdfsCubeFileParts(c, nullptr, nullptr);
        QovStatus st = newActiveArrays(c, ns->captains);
        if (st == QOV_OK) {
            std::vector<int32_t> all(static_cast<size_t>(ns->captains), 1);
            takeActiveFlags(c, all.data(), ns->captains);
        }
        if (ns->ownRank != ns->leadCaptain) jnl.drop();
        journalToGeneral(c, JNL_NODE);
        return st == QOV_OK ? QOV_OK : OSTREL_S_STOP;
    }
    /* this Captain's parts of every cube, mapped in plan order */
    QovStatus first = QOV_OK;
    int32_t held = 0;
    for (int32_t i = 0; i < cubes; ++i) {
        HdfsCubeInfo* info = opened[static_cast<size_t>(i)];
        std::vector<int32_t> parts;
        const QovStatus sel = CaptainSelectHdfsCubeFileParts(c, info, &parts);
        if (sel != QOV_OK) {
            if (first == QOV_OK) {
                first = sel;
                if (QOVJournal* j = jnl.own()) qovlStatusToJnl(j, QOV_LVL_ERROR, sel);
            }
            continue;
        }
        for (size_t l = 0; l < parts.size() && first == QOV_OK; ++l) {
            const QovStatus m = MapCubeFileFromHdfs(info, parts[l], static_cast<int32_t>(l));
            if (m != QOV_OK) {
                first = m;
                if (QOVJournal* j = jnl.own()) qovlStatusToJnl(j, QOV_LVL_ERROR, TWVS1_HCUBE_LOAD);
            }
        }
        for (size_t l = 0; l < parts.size(); ++l)
            if (HasHdfsCubeFile(info, static_cast<int32_t>(l))) ++held;
    }
    if (ostrelCapAndGenSync(ns->ownRank, first != QOV_OK ? 1 : 0) != 0) return leaveFailed(c, &jnl);
    ostrelSendInt(held, t->generalRank);
    c->isActive = held > 0 ? 1 : 0;
    int32_t lead = 0;
    ostrelBcastInt(&lead, t->generalRank);
    ns->leadCaptain = lead;
    /* the journal this load made stays only with the lead Captain */
    if (ns->ownRank != lead) jnl.drop();
    int32_t M = 0;
    ostrelBcastInt(&M, t->generalRank);
    const QovStatus mine = M == ns->captains ? newActiveArrays(c, M) : QOV_S_BADARG;
    if (ostrelCapAndGenSync(ns->ownRank, mine != QOV_OK ? 1 : 0) != 0) return leaveFailed(c, &jnl);
    std::vector<int32_t> flags(static_cast<size_t>(M), 0);
    ostrel_MPI_Bcast(flags.data(), M, t->typeInt32, t->generalRank, t->commWorld);
    takeActiveFlags(c, flags.data(), M);
    journalToGeneral(c, JNL_NODE);
    return QOV_OK;
}

/* ================================================= Input data sets from the client */

QovStatus CpnReceiveDSVarsFromGen(NodeState* ns, DSController* ctl, DSReadData* r) {
    GridFunctionSlots* t = ostrelTable();
    int32_t n = 0;
    ostrelBcastInt(&n, t->generalRank);
    if (n <= 0) return QOV_OK;
    auto* recs = static_cast<NameInfo*>(ostrelAlloc(ns, sizeof(NameInfo) * static_cast<uint64_t>(n)));
    if (recs == nullptr) {
        for (int32_t i = 0; i < n; ++i) {
            NameInfo one{};
            ostrel_bcastNameInfo(ctl->pool, &one, 1, t->generalRank, t->commWorld, ns->ownRank);
            ostrelFree(ns, one.text);
        }
        return QOV_S_NOMEM;
    }
    const QovStatus st = ostrel_bcastNameInfo(ctl->pool, recs, n, t->generalRank, t->commWorld, ns->ownRank);
    r->columns = recs;
    r->columnCount = n;
    return st;
}

QovStatus CpnReceiveDSDataFromGen(NodeState* ns, DSController* ctl, DSReadData* r) {
    GridFunctionSlots* t = ostrelTable();
    const int32_t G = t->generalRank;
    int32_t R = 0;
    ostrelRecvInt(&R, G);
    if (R <= 0) return QOV_OK;
    QovStatus st = QOV_OK;
    uint8_t* rows = nullptr;
    uint8_t* scratch = nullptr;
    int32_t length = 0;
    int32_t got = 0;
    for (;;) {
        int32_t B = 0;
        ostrelRecvInt(&B, G);
        if (B <= 0) break;
        if (length == 0) {
            length = B;
            rows = static_cast<uint8_t*>(ostrelAlloc(ns, static_cast<uint64_t>(R) * static_cast<uint64_t>(B)));
            if (rows == nullptr) st = QOV_S_NOMEM;
        }
        uint8_t* into = rows != nullptr && B == length && got < R ? rows + static_cast<int64_t>(got) * B : nullptr;
        if (into == nullptr) {
            /* a row that cannot be kept still moves */
            if (st == QOV_OK) st = 0x803FC009u;
            ostrelFree(ns, scratch);
            scratch = static_cast<uint8_t*>(ostrelAlloc(ns, static_cast<uint64_t>(B)));
            if (scratch == nullptr) ostrel_MPI_Abort(t->commWorld, -1);
            into = scratch;
        }
        ostrel_MPI_Recv(into, B, t->typeByte, G, 0, t->commWorld, nullptr);
        if (into != scratch) ++got;
    }
    ostrelFree(ns, scratch);
    if (rows != nullptr && got > 0) {
        r->owned = rows;
        r->rowLength = length;
        r->blocks = static_cast<DSReadBlock*>(ostrelAlloc(ns, sizeof(DSReadBlock)));
        if (r->blocks == nullptr) return QOV_S_NOMEM;
        r->blocks[0] = DSReadBlock{rows, static_cast<int64_t>(got) * length};
        r->blockCount = r->blockRoom = 1;
    } else {
        ostrelFree(ns, rows);
    }
    (void)ctl;
    return st;
}
