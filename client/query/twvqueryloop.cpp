/*
** The client query loop: runs the current query chain against the grid for
** one query kind, reads each answer (8809 rows, 8813 pending journals, 8810
** failed, 8806 accepted, 8807 stopped), hands the rows to the kind's
** handler, relays the journals and writes the end-of-statement notes; with
** the row services every handler uses (class-variable columns, row context)
** and the query loop's part of the procedure state. Called by the query
** drivers (statistics, preliminary values, the query run).
*/
#include <cmath>
#include <cstring>

#include "client/front/morvane.h"
#include "client/front/twvparse.h"
#include "client/front/twvpool.h"
#include "client/grid/twvgridcli.h"
#include "client/query/twvquery.h"
#include "client/query/twvqueryloop.h"
#include "client/tables/twvtables.h"
#include "methods/sefraneslots.h"

namespace {

constexpr int32_t kGroup = TWV_MSG_GROUP;
constexpr uint32_t kGenericFlag = 0x8u;

void closeNoNotes(RGRDStr* state, int32_t slot) { TwvCloseDSNoNotes(twvSlotHandle(state, slot)); }
void closeRegistered(RGRDStr* state, int32_t slot, int32_t, int32_t) { TwvCloseDataset(state, slot, 1, 1); }
void sortTable(RGRDStr* state, int32_t slot) {
    void** h = twvSlotHandle(state, slot);
    if (h != nullptr && *h != nullptr) TwvSortDataset(state, static_cast<XoTable*>(*h));
}
bool laidOut(RGRDStr* state, int32_t slot) {
    return twvSlotHasList(slot) && twvTableWork(state)->slots[slot].vars != nullptr;
}

/* The writers of the query loop's tables (a test puts its own set in their place). */
constexpr TwvQueryWriters buildWriters() {
    TwvQueryWriters w{};
    w.simStat = TwvSimStatDS;
    w.simStatTrans = TwvSimStatTransDS;
    w.expMeas = TwvExpMeasDS;
    w.summary = TwvSummaryDS;
    w.dvar = TwvDVaRDS;
    w.scen = TwvScenDS;
    w.simVal = TwvSimValDS;
    w.baseCells = TwvBaseCellsDS;
    w.instVals = TwvInstValDS;
    w.simDens = TwvSimDensDS;
    w.simRfim = TwvSimRfimDS;
    w.colInfo = TwvColInfoDS;
    w.details = TwvDetailsDS;
    w.quads = TwvQuadsDetailsDS;
    w.sens = TwvSensDS;
    w.laidOut = laidOut;
    w.close = closeRegistered;
    w.sort = sortTable;
    w.closeNoNotes = closeNoNotes;
    return w;
}
constexpr TwvQueryWriters kBuildWriters = buildWriters();

using Handler = int32_t (*)(RGRDStr*, CrossClass*, int32_t, double*);

/*
** The statistics pre-pass (kind 3) is the General's own first pass of a
** query with post-pricing variables: its rows stay on the grid, where the
** second pass reads them, and none of them is the client's to read. Kinds
** above the last one the client knows read nothing either.
*/
int32_t noClientRows(RGRDStr*, CrossClass*, int32_t, double*) { return 0; }

/* The handler of each query kind, in kind order. */
constexpr Handler kHandlers[] = {QueryLoopStat, QueryLoopValue,   QueryLoopDensity, noClientRows,
                                 QueryLoopRfim, QueryLoopDetails, QueryLoopSens,    QueryLoopColInfo};
static_assert(sizeof kHandlers / sizeof kHandlers[0] == TWV_QK_COLINFO + 1);

/* The table named in message 153 when the closing journal block fails. */
const char* closingTable(int32_t kind) {
    switch (kind) {
        case TWV_QK_STATISTICS: return "SIMSTAT";
        case TWV_QK_VALUES: return "SIMVAL";
        case TWV_QK_DENSITY: return "SIMDENS";
        case TWV_QK_RFIM: return "SIMRFIM";
        case TWV_QK_COLINFO: return "COLINFO";
        case TWV_QK_DETAILS: return "DETAILS";
        default: return nullptr;
    }
}

[[noreturn]] void failQuery(RGRDStr* state) {
    xpmlog(kGroup, 103, nullptr);
    HandleXexit(state, TWV_RC_IO, 0);
}

bool anyStatsTable(RGRDStr* state) {
    for (const int32_t slot : {TWV_OUT_SUMMARY, TWV_OUT_ALGAPS, TWV_OUT_SIMSTAT, TWV_OUT_SIMSTATTRANS,
                               TWV_OUT_EXPMEAS, TWV_OUT_DVAR})
        if (twvTableOpen(state, slot)) return true;
    return false;
}

/* The statistics tables a writer has declared already (their layout then cannot take a new query). */
bool statsTableLaidOut(RGRDStr* state) {
    const TwvQueryWriters* w = twvQueryWriters(state);
    if (w->laidOut == nullptr) return false;
    for (const int32_t slot : {TWV_OUT_SUMMARY, TWV_OUT_ALGAPS, TWV_OUT_SIMSTAT, TWV_OUT_SIMSTATTRANS,
                               TWV_OUT_EXPMEAS, TWV_OUT_DVAR})
        if (twvTableOpen(state, slot) && w->laidOut(state, slot)) return true;
    return false;
}

/* Tables the grid streams itself, after which an 8806 answer is valid. */
bool gridStreamsTables(RGRDStr* state) {
    return twvTableOpen(state, TWV_OUT_INSTVALS) || twvTableOpen(state, TWV_OUT_SCENTRANS) ||
           twvTableOpen(state, TWV_OUT_SIMVAL2);
}


/* The note after the only or last record of a statement's chain. */
void endOfStatementNote(RGRDStr* state, const CrossClass* rec, const TwvQueryLoopState& q) {
    const int32_t rows = q.groupRows;
    const double secs = q.groupSeconds;
    const int32_t p = static_cast<int32_t>(TwvQueryPositionCount(state));
    const int32_t s = state->runInfo.numReplications;
    const char* label = rec->stmtLabel;
    if (label != nullptr) {
        const int32_t n = static_cast<int32_t>(std::strlen(label));
        if (s > 0) {
            if (rows == 1) xpmlog(kGroup, 6, "%d %s %d %d %.2f", n, label, p, s, secs);
            else xpmlog(kGroup, 7, "%d %s %d %d %d %.2f", n, label, rows, p, s, secs);
        } else {
            if (rows == 1) xpmlog(kGroup, 646, "%d %s %d %.2f", n, label, p, secs);
            else xpmlog(kGroup, 647, "%d %s %d %d %.2f", n, label, rows, p, secs);
        }
        return;
    }
    if ((state->options.runFlags & kGenericFlag) != 0) return;
    if (rows == 1) xpmlog(kGroup, 8, "%d %d %.2f", p, s, secs);
    else xpmlog(kGroup, 9, "%d %d %d %.2f", rows, p, s, secs);
}

/*
** The statistics of the statement's chain that left out positions without a
** value or market states whose value is missing: a warning for each, and the
** step's return code at least 4, since those figures are not of the whole.
*/
void leftOutWarnings(RGRDStr* state, const CrossClass* rec, const TwvQueryLoopState& q) {
    if (q.shortRows == 0) return;
    const char* label = rec->stmtLabel != nullptr ? rec->stmtLabel : "";
    const int32_t n = static_cast<int32_t>(std::strlen(label));
    if (q.positionsLeftOut > 0) xpmlog(kGroup, 5070, "%d %s %d %.0f", n, label, q.shortRows, q.positionsLeftOut);
    if (q.statesLeftOut > 0)
        xpmlog(kGroup, 5071, "%d %s %d %.0f %.0f", n, label, q.shortRows, q.statesLeftOut, q.statesOfRow);
    TwvRaiseToWarning(state);
}

bool readWord(RGRDStr* state, int32_t* word) {
    QovGridChannel* ch = state->gridChannel;
    return ch != nullptr && ch->read(ch, word, 4, intmap) == QOV_OK;
}

/* One record: send it, read its answer to the end. */
void runRecord(RGRDStr* state, CrossClass* rec, int32_t kind, double* userStats) {
    TwvQueryLoopState& q = *state->queryLoop;
    rec->rec.queryKind = kind;
    TwvQueryCheckClassVars(state, rec);
    const double start = TwvCurrentTime(state->perfExt);
    if (rec->chainPos == TWV_CHAIN_ONLY || rec->chainPos == TWV_CHAIN_FIRST) {
        q.groupRows = 0;
        q.groupSeconds = 0;
        q.shortRows = 0;
        q.positionsLeftOut = q.statesLeftOut = q.statesOfRow = 0;
    }
    OSTREL_DENSINFO* density = kind == TWV_QK_DENSITY ? &state->querySession.density : nullptr;
    if (TwvSendQueryToGrid(state, rec, density) != QOV_OK) failQuery(state);
    int32_t word = 0;
    bool refused = false;
    for (;;) {
        if (!readWord(state, &word)) {
            xpmlog(kGroup, 191, nullptr);
            failQuery(state);
        }
        if (word != OSTREL_W_ROWS_JOURNAL) break;
        TwvReadJournalsFromGrid(state);
        TwvReadJournalsFromGrid(state);
        xpmlog(kGroup, 3931, nullptr);
    }
    switch (word) {
        case OSTREL_W_ROWS: {
            TwvReadJournalsFromGrid(state);
            q.groupSeconds += TwvCurrentTime(state->perfExt) - start;
            int32_t rows = 0;
            if (!readWord(state, &rows) || rows < 0) failQuery(state);
            if (rows == 0) {
                if (rec->chainPos == TWV_CHAIN_ONLY || rec->chainPos == TWV_CHAIN_FIRST) xpmlog(kGroup, 414, nullptr);
                if (q.valueTable == TWV_VALUES_BASECELL && twvTableOpen(state, TWV_OUT_BASECELL))
                    twvQueryWriters(state)->closeNoNotes(state, TWV_OUT_BASECELL);
                break;
            }
            checkMitigationVars(state);
            const Handler h = kind >= 0 && kind < static_cast<int32_t>(sizeof kHandlers / sizeof kHandlers[0])
                                  ? kHandlers[kind]
                                  : noClientRows;
            const int32_t handled = h(state, rec, rows, userStats);
            if (handled == TWV_ROWS_REFUSED) {
                /* the answer was read whole: its closing journals too, so that the grid ends the session in step */
                refused = true;
                break;
            }
            if (handled != 0) failQuery(state);
            q.groupRows += rows;
            if (rec->chainPos == TWV_CHAIN_ONLY || rec->chainPos == TWV_CHAIN_LAST) {
                endOfStatementNote(state, rec, q);
                leftOutWarnings(state, rec, q);
            }
            break;
        }
        case OSTREL_W_NOMEM: {
            int32_t detail = 0;
            if (!readWord(state, &detail)) failQuery(state);
            xpmlog(kGroup, 342, nullptr);
            if (detail != 0) xpmlog(kGroup, 343, "%d", detail);
            break;
        }
        case OSTREL_W_FAILED:
            xpmlog(kGroup, 222, nullptr);
            TwvReadJournalsFromGrid(state);
            failQuery(state);
        case OSTREL_W_OK:
            if (gridStreamsTables(state)) break;
            xpmlog(kGroup, 341, nullptr);
            failQuery(state);
        default:
            xpmlog(kGroup, 341, nullptr);
            failQuery(state);
    }
    if (TwvReadJournalsFromGrid(state) != 0) {
        const char* table = closingTable(kind);
        if (table != nullptr) {
            xpmlog(kGroup, 153, "%s", table);
            failQuery(state);
        }
    }
    /* the handler logged why it refused the answer: the step ends on that line alone */
    if (refused) HandleXexit(state, TWV_RC_IO, 0);
}

}  // namespace

TwvQueryLoopState* twvQueryLoopState(RGRDStr* state) {
    if (state->queryLoop != nullptr) return state->queryLoop;
    state->queryLoop = twvPoolArray<TwvQueryLoopState>(state, 1);
    if (state->queryLoop == nullptr) {
        xpmlog(kGroup, 102, nullptr);
        HandleXexit(state, TWV_RC_RESOURCE, 0);
    }
    return state->queryLoop;
}

/* The stored cube's positions on a run that queries one, else the run's own. */
int64_t TwvQueryPositionCount(const RGRDStr* state) {
    return state->priceSetup.positionCount > 0 ? state->priceSetup.positionCount : state->gridClient.positions.positionCount;
}

const TwvQueryWriters* twvQueryWriters(RGRDStr* state) {
    const TwvQueryWriters* w = twvQueryLoopState(state)->writers;
    return w != nullptr ? w : &kBuildWriters;
}

bool twvTableOpen(RGRDStr* state, int32_t slot) {
    void** h = twvSlotHandle(state, slot);
    return h != nullptr && *h != nullptr;
}

int32_t TwvStressCubeCount(const RGRDStr* state) {
    const int32_t n = TwvComparedCubes(state);
    return n > 1 ? n : 1;
}

QovStatus TwvReadStressExtras(RGRDStr* state) {
    TwvQueryLoopState& q = *twvQueryLoopState(state);
    QovGridChannel* ch = state->gridChannel;
    int32_t s = 0;
    if (const QovStatus st = ch->read(ch, &s, 4, intmap); st != QOV_OK) return st;
    if (s < 0) return TWV_S_FAILED;
    const int64_t cubes = TwvStressCubeCount(state);
    if (const QovStatus st = ch->read(ch, q.cubeIndicators, 4 * cubes, intmap); st != QOV_OK) return st;
    if (s == 0) return QOV_OK;
    if (s > q.scenCapacity) {
        for (int32_t*& a : q.scenIndexes) {
            twvPoolFree(state, a);
            a = twvPoolArray<int32_t>(state, s);
            if (a == nullptr) return TWV_S_NOSTATE;
        }
        q.scenCapacity = s;
    }
    for (int32_t* a : q.scenIndexes)
        if (const QovStatus st = ch->read(ch, a, 4 * static_cast<int64_t>(s), intmap); st != QOV_OK) return st;
    return QOV_OK;
}

void TwvFillClassColumns(RGRDStr* state, const CrossClass* rec, const uint8_t* keys) {
    RgrdClassVars& cv = state->classVars;
    const int32_t n = cv.keyNameInfo != nullptr ? cv.keyCount : 0;
    if (n == 0) return;
    /* a text made for an earlier set of class variables is made again at the size of this one */
    if (cv.valueText != nullptr && cv.valueTextLength < twvClassValueOffset(state, n)) {
        twvPoolFree(state, cv.valueText);
        cv.valueText = nullptr;
    }
    char* text = twvClassValueText(state);
    std::memset(text, ' ', static_cast<size_t>(cv.valueTextLength));
    int64_t column = 0;
    int64_t cursor = 0;
    const bool overall = rec->rec.word0 == 0;
    for (int32_t k = 0; k < n; ++k) {
        const bool numeric = cv.keyNameInfo[k].kind == TWV_NAMEINFO_NUMERIC;
        const int32_t len = twvClassValueLength(state, k);
        if (overall || rec->keyFlags[k] == TWV_SEL_ABSENT) {
            text[column] = '+';
            if (numeric) cv.valueArray[k] = twvQueryMissing();
        } else if (keys != nullptr) {
            if (numeric) {
                std::memcpy(&cv.valueArray[k], keys + cursor, 8);
                cursor += 8;
            } else {
                std::memcpy(text + column, keys + cursor, static_cast<size_t>(len));
                cursor += (len + 7) / 8 * 8;
            }
        }
        column += len;
    }
}

void TwvSetRowContext(RGRDStr* state, const OSTREL_HEADERROW& row) {
    TwvRowContext& c = twvQueryLoopState(state)->context;
    TwvTableWork& w = *twvTableWork(state);
    w.cubeNumber = row.cube + 1.0;
    /* a comparison's row belongs to one of its cubes: that cube's name, horizons and replications */
    const TwvCubeRecord* own = TwvComparisonCube(state, row.cube);
    const char* name = own != nullptr && own->cubeName != nullptr ? own->cubeName
                       : state->cubeHeader.shortName != nullptr   ? state->cubeHeader.shortName
                                                                  : state->stmtTexts.cubeName;
    const size_t n = name != nullptr ? strnlen(name, sizeof w.cubeName) : 0;
    std::memset(w.cubeName, ' ', sizeof w.cubeName);
    if (n > 0) std::memcpy(w.cubeName, name, n);
    /*
    ** the row's horizon; a comparison counts its simulation times from its
    ** cube's first row and finds the date and number among the joined
    ** horizons from the cube's stored first index: a cube without horizons
    ** has one row, of the base date
    */
    const int32_t h = row.horizon;
    const int32_t first = own != nullptr ? TwvComparisonFirstHorizon(state, row.cube) : 0;
    const int32_t stored = h >= 0 ? TwvComparisonStoredHorizon(state, row.cube, h - first) : -1;
    const RgrdHorizons& hz = state->queryResults.horizons;
    if (h < 0 || (own != nullptr && own->horizonCount <= 0)) {
        c.rowDate = state->options.baseDate;
        c.horizonOffset = 0;
        c.simTime = 1;
        c.replications = h < 0 ? 0 : own->replications;
        return;
    }
    if (stored >= 0 && stored < hz.count) {
        auto f = state->riskEnv != nullptr
                     ? reinterpret_cast<double (*)(void**)>(static_cast<void**>(state->riskEnv)[SEFRANE_GET_EVAL_DATE])
                     : nullptr;
        const double eval = f != nullptr ? f(static_cast<void**>(state->riskEnv)) : twvQueryMissing();
        c.rowDate = !std::isnan(eval) && eval > 0 ? eval : hz.dates != nullptr ? hz.dates[stored] : twvQueryMissing();
        c.horizonOffset = hz.values != nullptr ? hz.values[stored] : 0;
    }
    c.simTime = h - first + 1.0;
    c.replications = own != nullptr ? own->replications : state->runInfo.numReplications;
}

int32_t TwvQueryLoop(RGRDStr* state, int32_t kind) {
    TwvQueryLoopState& q = *twvQueryLoopState(state);
    const TwvOutVarSet& o = state->outVars;
    TwvOutVarBuffer& b = q.outVarBuffer;
    b.on = o.nameBuffer != nullptr && o.labelBuffer != nullptr ? 1 : 0;
    b.nameWidth = o.maxNameLength;
    b.nameField = o.nameBuffer;
    b.labelWidth = o.maxLabelLength;
    b.labelField = o.labelBuffer;
    b.nameLengths = o.outVarLengths;
    b.names = o.outVarStrings;
    b.types = o.outVarTypes;
    RgrdClassVars& cv = state->classVars;
    const int32_t classCount = cv.keyNameInfo != nullptr ? cv.keyCount : 0;
    if (kind == TWV_QK_STATISTICS && anyStatsTable(state) && statsTableLaidOut(state) &&
        (classCount > 0 || state->outVars.outVarCount > 0))
        failQuery(state);
    if (classCount > 0 && cv.valueArray == nullptr) {
        cv.valueArray = twvPoolArray<double>(state, classCount);
        if (cv.valueArray == nullptr) HandleXexit(state, TWV_RC_RESOURCE, 0);
    }
    double* userStats = nullptr;
    const int32_t users = TwvGetNumUserStats(state);
    if ((twvTableOpen(state, TWV_OUT_SIMSTAT) || twvTableOpen(state, TWV_OUT_SIMSTATTRANS)) && users > 0) {
        userStats = twvPoolArray<double>(state, users);
        if (userStats == nullptr) {
            xpmlog(kGroup, 102, nullptr);
            return static_cast<int32_t>(TWV_S_NOSTATE);
        }
        for (int32_t i = 0; i < users; ++i) userStats[i] = twvQueryMissing();
    }
    for (auto* rec = static_cast<CrossClass*>(state->queryChainHead); rec != nullptr; rec = rec->next)
        runRecord(state, rec, kind, userStats);
    twvPoolFree(state, q.varByOutVar);
    q.varByOutVar = nullptr;
    twvPoolFree(state, userStats);
    return 0;
}
