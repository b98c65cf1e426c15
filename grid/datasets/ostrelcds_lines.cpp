/*
** The lines of the Captain's output data sets: ALLPRICE, INSTVALS,
** CASHFLOW, ALLMIT, OBJMSGDS, SIMVAL2 and SCENTRANS lines written by the
** pricing threads, their finishing after the position step, and the
** ALLSCORE lines of the scored counterparties. Called by the position pass
** and the pricing threads.
*/
#include "grid/datasets/datasets.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "grid/control/ostrelrows.h"
#include "grid/datasets/ostrelcds_internal.h"
#include "grid/distribution/qovrcpty.h"
#include "grid/distribution/qovrschema.h"
#include "grid/pricing-setup/ostrel_setup.h"
#include "grid/pricing-setup/ostrelgc.h"
#include "grid/query/qovrskq.h"
#include "grid/pricing/qovrskcap.h"
#include "qovjnl.h"

using namespace ostrelcds;

namespace {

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
    // The task's own journal takes the messages when there is one; otherwise they go to the error
    // journal.
    QOVJournal* j = ns->taskJnl != nullptr ? ns->taskJnl : ns->errJnl;
    /* the pricing threads as the query step sees them (the same compute object as the pricing's) */
    QovrskPrivate* q =
        c->queryCubes != nullptr && c->queryCubes->compute != nullptr ? c->queryCubes->compute : computeOf(c);
    // Holds the first failing thread status. The loop does not stop on a failure, because the
    // later threads still have utility files to ship and remove.
    QovStatus first = QOV_OK;
    for (int32_t i = 0; q != nullptr && q->threads != nullptr && i < q->threadCount; ++i) {
        ThreadCtx* t = q->threads[i];
        DSLineCtx* lc = t != nullptr ? QovDSThreadCtx(t, type) : nullptr;
        // A thread without a context for this type has no file to finish, so it is passed over
        // without counting as a failure.
        if (lc == nullptr) continue;
        if (type == OSTREL_DS_INSTVALS && lc->failedWrites != 0)
            qovlMessageToJnl(j, QOV_LVL_ERROR, L"There was an error with worker %d writing to the utility file.", 0,
                             ns->ownRank);
        // A thread with failed writes has an incomplete file, so its lines are not finished and
        // its status becomes kBad. The file is still cleaned up on the next line, whatever the
        // status.
        const QovStatus st = lc->failedWrites != 0 ? kBad : QovDSTypeCtxFinish(ctl, lc, type, 0);
        QovDSTypeCtxCleanUtilityFile(t, lc);
        if (st != QOV_OK && first == QOV_OK) first = st;
    }
    // One message stands for all failing threads of this node, and the number in it is the node's
    // rank, not a thread index.
    if (first != QOV_OK)
        qovlMessageToJnl(j, QOV_LVL_ERROR,
                         L"There was an error with worker %d writing data set %.*hs to the utility file.", 0,
                         ns->ownRank, static_cast<int32_t>(std::strlen(name)), name);
    // The type is finished and cleaned up even when a thread failed. The threads' failure is
    // carried in first and reported through the sync point below.
    const QovStatus finished = QovDSTypeFinish(ctl, type, 0);
    QovDSTypeCleanup(ctl, type);
    if (type == OSTREL_DS_INSTVALS) journalToGeneral(c, JNL_NODE);
    // A failed end mark outranks a failed thread; the thread status is returned only when the end
    // mark went through.
    const QovStatus result = finished != QOV_OK ? finished : first;
    // Reached on success and on failure alike, since the node's own result is what it brings to
    // the sync point. Returning early on an error above would skip this call.
    if (capSyncPoint(result) != QOV_OK) {
        if (type != OSTREL_DS_INSTVALS) qovlStatusToJnl(j, QOV_LVL_ERROR, TWVS1_VEOSBR_WRITE_FAIL);
        return TWVS1_CONTROLLED_STOP;
    }
    // A passed sync point does not turn the result into success: the caller still gets this node's
    // own failure, if it had one.
    return result;
}

/* A line builder's status: a failure is journalled on the thread with the node's rank and the type's name. */
QovStatus builderStatus(ThreadCtx* t, QovStatus st, const char* type) {
    // The status comes back unchanged, so a builder can end with a return of this call. A thread
    // without a journal loses the message but not the status.
    if (st != QOV_OK && t->journal != nullptr)
        qovlMessageToJnl(t->journal, QOV_LVL_ERROR,
                         L"There was an error with worker %d writing data set %.*hs to the utility file.", 0,
                         t->owner->node->ownRank, static_cast<int32_t>(strlen(type)), type);
    return st;
}

constexpr QovStatus kNoDataSet = 0x80BFE80Eu; /* the thread has no context for the requested type */
constexpr int32_t kMsgField = 256;            /* bytes of an OBJMSGDS text value */

/* Adds one line to the thread's set and clears it: *line the cleared line when the status is QOV_OK. */
QovStatus addLine(DSLineCtx* lc, uint8_t** line) {
    // One line is added to the set, which the caller must close with QovDSTypeCtxCompleteSet. The
    // current pointer is read only after this call succeeded, so a failure leaves the caller's
    // pointer as it was.
    const QovStatus st = QovDSTypeCtxAddSet(lc, 1);
    if (st != QOV_OK) return st;
    *line = lc->current;
    // Clearing matters because the builders skip columns that are left out or have no source.
    // Those bytes are then zero instead of data from an earlier line.
    std::memset(*line, 0, static_cast<size_t>(lc->lineLength));
    return QOV_OK;
}

void putDouble(uint8_t* line, const OSTREL_DS_COLUMN& c, double v) {
    // A column of any other length is passed over and keeps what the line already holds. Callers
    // can therefore hand over left-out columns without testing them first. The copy by bytes puts
    // no alignment demand on the offset.
    if (c.length == 8) std::memcpy(line + c.offset, &v, 8);
}

/* Blank-filled text of the column's length, from n bytes. */
void putText(uint8_t* line, const OSTREL_DS_COLUMN& c, const void* bytes, int32_t n) {
    // A column with no length takes no room in the line, so nothing is written for it.
    if (c.length <= 0) return;
    // The blanks go in first, so a short value needs no padding of its own: 3 bytes in a column of
    // 8 are followed by 5 blanks, and 12 bytes are cut to the first 8. No terminator is written,
    // and a zero byte within the n bytes does not end the copy.
    std::memset(line + c.offset, ' ', static_cast<size_t>(c.length));
    if (bytes != nullptr && n > 0)
        std::memcpy(line + c.offset, bytes, static_cast<size_t>(n < c.length ? n : c.length));
}

/* The class-variable group of a line: each column from the block, which keeps each value at its width rounded up to 8. */
void putClassBlock(uint8_t* line, const DSColumnGroup& g, const uint8_t* classBlock) {
    // Running offset in the block. Columns of length 8, 5 and 12 are read at 0, 8 and 16, and the
    // next one at 32. Any change to the rounding must be matched where the block is built.
    int64_t at = 0;
    for (int32_t k = 0; k < g.count; ++k) {
        const OSTREL_DS_COLUMN& c = g.columns[k];
        // A left-out column does not move the offset, so the block is read as having no room for
        // it.
        if (c.length <= 0) continue;
        // Without a block the columns stay as they are in the line, which is zero bytes after
        // addLine.
        if (classBlock != nullptr) std::memcpy(line + c.offset, classBlock + at, static_cast<size_t>(c.length));
        at += (c.length + 7) / 8 * 8;
    }
}

}  // namespace

namespace {

/* The loaded cube that leads a logical cube of a several-cube run, or null. */
const auto* leadCubeOf(const CaptainCubes* k, int32_t logical) {
    // Every way of having no usable entry ends here: a run with one cube, no table, or a number
    // outside the table. The cast gives this return the same type as the one below, which the
    // deduced return type needs; k is not read inside decltype, so it may be null.
    if (k == nullptr || k->multiCube == 0 || k->cubeOfFile == nullptr || logical < 0 || logical >= k->cubeOfFileCount)
        return static_cast<decltype(&k->cube[0])>(nullptr);
    const int32_t i = k->cubeOfFile[logical];
    // The table's entry is an index too and is checked against the number of loaded cubes, so an
    // entry such as -1 gives null instead of an address outside the array.
    return i >= 0 && i < k->cubes ? &k->cube[i] : nullptr;
}

// Fallback name for both lookups below: the first cube's analysis name, or empty text when the
// node has no cubes.
const char* firstAnalysis(const NodeState* ns) {
    return ns != nullptr && ns->cubes != nullptr ? ns->cubes[0].analysisName : "";
}

}  // namespace

// A run with one cube has no lead cube by the rule of leadCubeOf, so it gets the first analysis
// name here.
const char* QovDSLogicalCubeAnalysis(const NodeState* ns, const CaptainCubes* k, int32_t logical) {
    const auto* cube = leadCubeOf(k, logical);
    return cube != nullptr ? cube->name : firstAnalysis(ns);
}

// Works like the lookup above, but a lead cube without text also falls back to the first analysis
// name, not to the cube's own name.
const char* QovDSLogicalCubeName(const NodeState* ns, const CaptainCubes* k, int32_t logical) {
    const auto* cube = leadCubeOf(k, logical);
    return cube != nullptr && cube->text != nullptr ? cube->text : firstAnalysis(ns);
}

// Each column first gets a byte position in the computed row, or -1 when it has no value there,
// and is then written from that position. Every doubtful case is turned into -1, so the last step
// needs only one test to choose between a value and a missing or blank one.
void ostrelcds::putComputedColumns(uint8_t* line, const DSColumnGroup& g, const ComputedColumns* t, const uint8_t* row,
                                   int32_t scenario, bool baseCase) {
    for (int32_t k = 0; k < g.count; ++k) {
        const OSTREL_DS_COLUMN& c = g.columns[k];
        if (c.length <= 0) continue;
        // The table's description rules over the line's column for type and length. Columns past
        // the table's count use their own description, but then have no place in the row and end
        // up missing or blank.
        const bool known = t != nullptr && k < t->count && t->desc != nullptr;
        const bool numeric = known ? t->desc[k].kind == 1 : c.numeric != 0;
        const int32_t length = known ? t->desc[k].attr[0] : c.length;
        // Room for one value in the row: 8 bytes for a number, the length rounded up to 8 for
        // text, so text of length 12 takes 16. It is also the step from one scenario to the next.
        const int32_t width = numeric ? 8 : (length + 7) / 8 * 8;
        const bool perScenario = known && t->flags != nullptr && (t->flags[k] & COMPCOL_PER_SCENARIO) != 0;
        const int64_t place = known && t->rowOffsets != nullptr && k < t->rowOffsetCount ? t->rowOffsets[k] : -1;
        /* the column's extent ends where the next one starts: a scenario slice past it is none */
        const int64_t end = place < 0                                       ? -1
                            : k + 1 < t->count && k + 1 < t->rowOffsetCount ? t->rowOffsets[k + 1]
                                                                            : t->rowLength;
        int64_t at = place;
        // A per-scenario column has no value for the base case or without a scenario. Otherwise
        // its values lie side by side: a numeric column placed at 24 has scenario 3 at 24 + 8 * 3
        // = 48, which is used only if the column's extent reaches at least 56.
        if (perScenario) at = baseCase || scenario < 0 || at < 0 ? -1 : at + int64_t{width} * scenario;
        // The whole value must lie inside the column's extent and the extent inside the row.
        // Without the first test a scenario number that is too high would read the next column's
        // data.
        if (row == nullptr || at < 0 || at + width > end || end > t->rowLength) at = -1;
        if (numeric) {
            double v = missing();
            if (at >= 0) std::memcpy(&v, row + at, 8);
            putDouble(line, c, v);
        } else {
            // Only the text's true length is copied, not the rounded width, so the padding in the
            // row does not reach the line.
            putText(line, c, at >= 0 ? row + at : nullptr, at >= 0 ? length : 0);
        }
    }
}

QovStatus SetScenTransDS(ThreadCtx* t, const uint8_t* classBlock, const char* scenario, int32_t instCount,
                         int32_t missingCount, double evalDate, int32_t horizon, const char* cubeName,
                         int32_t cubeNumber, const double* values, int32_t count, bool zeroMissing,
                         const uint8_t* computedRow, int32_t scenarioIndex) {
    QovrskPrivate* q = t != nullptr ? t->owner : nullptr;
    NodeState* ns = q != nullptr ? q->node : nullptr;
    DSController* ctl = ns != nullptr ? static_cast<DSController*>(ns->dsController) : nullptr;
    // Nothing to write counts as success, so callers need not ask whether the data set was
    // requested. The active test also comes before any use of ctl or d.
    if (!QovDSTypeIsActive(ctl, OSTREL_DS_SCENTRANS, 0) || values == nullptr || count <= 0) return QOV_OK;
    /* a row whose first value carries the skip pattern has no line */
    uint64_t bits = 0;
    // The value is compared by its bits because this pattern is a NaN, and a NaN compared as a
    // double is unequal even to itself.
    std::memcpy(&bits, values, 8);
    if (bits == 0xFFFFEB0000000000ull) return QOV_OK;
    DSLineCtx* lc = QovDSThreadCtx(t, OSTREL_DS_SCENTRANS);
    const DSInstance* d = QovDSInstance(ctl, OSTREL_DS_SCENTRANS, 0);
    // Returned directly, without builderStatus, so no message is journalled for it here.
    if (lc == nullptr) return kNoDataSet;
    // The code relies on the group order: class variables, fixed columns, output variables and,
    // when present, computed columns. A layout with too few groups or fixed columns yields no line
    // and no error.
    if (d->groupCount < 3 || d->groups[1].count < 5) return QOV_OK;
    const DSColumnGroup* g = d->groups;
    uint8_t* line = nullptr;
    QovStatus st = addLine(lc, &line);
    if (st == QOV_OK) {
        putClassBlock(line, g[0], classBlock);
        const OSTREL_DS_COLUMN* f = g[1].columns;
        putDouble(line, f[0], instCount);
        putDouble(line, f[1], missingCount);
        putText(line, f[2], scenario,
                scenario != nullptr ? static_cast<int32_t>(strnlen(scenario, OSTREL_DS_SCENARIO_FIELD)) : 0);
        // A negative horizon means none and shows as missing.
        putDouble(line, f[3], horizon < 0 ? missing() : horizon);
        putDouble(line, f[4], evalDate);
        // The two cube columns are in the layout only when the fixed group has seven or more, so
        // f[5] and f[6] must not be touched before this test.
        if (g[1].count >= 7) {
            putDouble(line, f[5], cubeNumber);
            putText(line, f[6], cubeName, cubeName != nullptr ? static_cast<int32_t>(strnlen(cubeName, 256)) : 0);
        }
        // Column j, values[j] and output variable j belong together, so the three must keep the
        // same order.
        for (int32_t j = 0; j < g[2].count && j < count; ++j) {
            const OSTREL_DS_COLUMN& c = g[2].columns[j];
            if (c.length <= 0) continue;
            // The low byte of attr[3] is compared as the variable's kind and the higher bits are
            // tested as flags. A variable without a description counts as 0 and gets no special
            // treatment.
            const uint32_t kind =
                ns->outVars != nullptr && j < ns->outVarCount ? static_cast<uint32_t>(ns->outVars[j].attr[3]) : 0;
            /* an exposure shows the adjusted exposure where the run has one */
            const int32_t adjusted =
                q->outVarLayout.laidOut != 0 && (kind & 0xFF) == 6 ? q->outVarLayout.adjExposure : -1;
            // adjExposure is a byte offset into a row of doubles, so it is divided by 8 to get an
            // index: 24 means values[3]. When that index lies past count, the variable shows its
            // own value.
            double v = adjusted >= 0 && adjusted / 8 < count ? values[adjusted / 8] : values[j];
            // With zeroMissing a missing value is written as 0, except for variables that carry
            // either of the two flag bits, which stay missing. The test follows the swap to the
            // adjusted exposure, so it applies to the value that is really shown.
            if (zeroMissing && qovrskIsMissing(v) && (kind & (0x20000u | 0x1000u)) == 0) v = 0;
            putDouble(line, c, v);
        }
        // zeroMissing also serves as the base case flag here, so with it set the per-scenario
        // computed columns come out missing or blank. The fourth group is optional.
        if (d->groupCount >= 4) putComputedColumns(line, g[3], ns->computed, computedRow, scenarioIndex, zeroMissing);
        st = QovDSTypeCtxCompleteSet(t, lc, OSTREL_DS_SCENTRANS, 0);
    }
    return builderStatus(t, st, "ScenTrans");
}

// Writes one line per value position: line i takes element i of each row's vector, and each row
// fills the column of its own output variable. Every vector that is given must therefore hold at
// least as many values as there are lines.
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
    // Exactly three groups are expected here: class variables, fixed columns and output variables.
    if (d->groupCount != 3 || d->groups[1].count < 6) return QOV_OK;
    const DSColumnGroup* g = d->groups;
    // The first row alone supplies the instrument count for all the lines.
    const OSTREL_HEADERROW& first = *rows[0];
    QovStatus st = QOV_OK;
    for (int32_t i = 0; i < lines && st == QOV_OK; ++i) {
        uint8_t* line = nullptr;
        st = addLine(lc, &line);
        if (st != QOV_OK) break;
        putClassBlock(line, g[0], classBlock);
        const OSTREL_DS_COLUMN* f = g[1].columns;
        putDouble(line, f[0], first.instCount);
        // Numbers shown in the data set start at 1, the indexes at 0: result index 0 at i = 4
        // gives 1 here and in f[3], and 5 in f[4].
        putDouble(line, f[1], resultIndex + 1.0);
        putText(line, f[2], resultName, resultName != nullptr ? static_cast<int32_t>(strnlen(resultName, 32)) : 0);
        putDouble(line, f[3], resultIndex + 1.0);
        putDouble(line, f[4], i + 1.0);
        putDouble(line, f[5], date);
        if (g[1].count >= 8) {
            putDouble(line, f[6], cubeNumber);
            putText(line, f[7], cubeName, cubeName != nullptr ? static_cast<int32_t>(strnlen(cubeName, 256)) : 0);
        }
        // An output variable that no row covers must read as missing. Without this pass it would
        // keep the zeros from addLine and look like a real value of 0.
        for (int32_t j = 0; j < g[2].count; ++j) putDouble(line, g[2].columns[j], missing());
        for (int32_t k = 0; k < rowCount; ++k) {
            const OSTREL_HEADERROW& r = *rows[k];
            // The row names its own column, so the rows may come in any order and may leave
            // variables out. If two rows name the same variable, the later one stands.
            const int32_t j = r.outVar;
            if (j < 0 || j >= g[2].count || g[2].columns[j].length <= 0) continue;
            // A row counts as lacking only when all of its instruments are missing. The first test
            // keeps a row with 0 missing of 0 instruments from being treated that way.
            const bool lacking = r.missingCount > 0 && r.missingCount == r.instCount;
            putDouble(line, g[2].columns[j],
                      lacking || vectors == nullptr || vectors[k] == nullptr ? missing() : vectors[k][i]);
        }
        // Each line is completed as a set of its own, and a failure here ends the loop through its
        // condition, so the lines before it stay written.
        st = QovDSTypeCtxCompleteSet(t, lc, OSTREL_DS_SIMVAL2, 0);
    }
    return builderStatus(t, st, "SimVals2");
}

namespace {

/* Whether the thread's current position row is quadratic; false without a row or a flag inside it. */
bool isQuadratic(const ThreadCtx* t, const QOVPosData* position) {
    // The flag's offset is checked against the row's length before QOVPosIsQuadratic is called
    // with the row, so the order of these tests must be kept.
    const int32_t at = position != nullptr ? position->quadraticOffset : -1;
    return t->positionRow != nullptr && at >= 0 && at < t->positionRowLength &&
           QOVPosIsQuadratic(position, t->positionRow);
}

/* The instrument number of the thread's current position row; -1 without one or when the row is shorter than the descriptor's. */
int32_t numberOf(const ThreadCtx* t, const QOVPosData* position) {
    const int32_t at = QOVPosInstNumOffset(position);
    // The number takes 8 bytes in table form and 4 otherwise. At offset 16 a row of 20 bytes is
    // long enough for the short form only.
    const int32_t width = position != nullptr && position->tableForm != 0 ? 8 : 4;
    if (t->positionRow == nullptr || at < 0 || at + width > t->positionRowLength) return -1;
    return QOVPosInstNum(position, t->positionRow);
}

}  // namespace

// Prepares the thread's contexts for its current position row. The line builders take the
// instrument number from what is stored here and do not look it up again, so this must run after
// positionRow is set and before the first line of that position.
QovStatus QovDSPositionStart(ThreadCtx* t) {
    QovrskPrivate* q = t->owner;
    DSController* ctl = q->node != nullptr ? static_cast<DSController*>(q->node->dsController) : nullptr;
    for (int32_t type : {OSTREL_DS_INSTVALS, OSTREL_DS_ALLPRICE}) {
        if (!QovDSTypeIsActive(ctl, type, 0)) continue;
        const QovStatus st = InitDataSetCtx(t, type, 0);
        DSLineCtx* lc = QovDSThreadCtx(t, type);
        if (st != QOV_OK) return st;
        // An active type without a price set-up has nowhere to keep the number and is passed over.
        if (lc == nullptr || lc->setup == nullptr) continue;
        DSPriceLineSetup& s = *lc->setup;
        s.instNumber = numberOf(t, s.position);
    }
    // Cash flow lines keep their position data in a record of their own, so they are prepared
    // apart from the two types above.
    if (!QovDSTypeIsActive(ctl, OSTREL_DS_CASHFLOW, 0)) return QOV_OK;
    const QovStatus st = InitDataSetCtx(t, OSTREL_DS_CASHFLOW, 0);
    if (st != QOV_OK) return st;
    DSLineCtx* lc = QovDSThreadCtx(t, OSTREL_DS_CASHFLOW);
    const auto* setup = static_cast<const DSCashFlowSetup*>(QovDSInstance(ctl, OSTREL_DS_CASHFLOW, 0)->setup);
    QovCFDSCtx* cf = lc != nullptr ? lc->cashFlow : nullptr;
    if (cf == nullptr || setup == nullptr) return QOV_OK;
    QovCFLineRecord& r = cf->record;
    const uint8_t* row = t->positionRow;
    r.instNumber = numberOf(t, setup->position);
    /* the id over its column's width, blank-filled; blanks when the row has none */
    char* id = const_cast<char*>(r.instId);
    // The buffer is the thread's own, laid behind the context by QovDSCashFlowCtxInit, which is
    // why writing through the const pointer is allowed here.
    std::memset(id, ' ', static_cast<size_t>(r.instIdLength));
    const int32_t at = setup->instIdOffset;
    // A first byte of zero means the row has no id. The full column width must lie within the row,
    // because the copy takes that many bytes whatever the id's own length is.
    if (row != nullptr && at >= 0 && at + r.instIdLength <= t->positionRowLength && row[at] != 0)
        std::memcpy(id, row + at, static_cast<size_t>(r.instIdLength));
    // State and mitigant start again at 0, so the new position does not carry on with the numbers
    // of the one before.
    r.stateNumber = 0;
    r.mitigant = 0;
    return QOV_OK;
}

// Can be called repeatedly for the same context: the record is built on the first call, and later
// calls only renew the two links at the end. A null context or set-up is reported with the same
// status as a failed allocation.
QovStatus QovDSCashFlowCtxInit(DSLineCtx* lc, QOVPool* pool, const void* setupRecord) {
    const auto* setup = static_cast<const DSCashFlowSetup*>(setupRecord);
    if (lc == nullptr || setup == nullptr) return QOV_S_NOMEM;
    // At least one byte is asked for, so instId has a byte of its own to point at even when the id
    // column has no length.
    if (lc->cashFlow == nullptr) {
        /* the context and its id buffer in one block of the thread's pool */
        const uint64_t idBytes = static_cast<uint64_t>(setup->record.instIdLength > 0 ? setup->record.instIdLength : 1);
        auto* block = static_cast<uint8_t*>(pool->alloc(pool, sizeof(QovCFDSCtx) + idBytes, QOV_ALLOC_ZERO));
        if (block == nullptr) return QOV_S_NOMEM;
        auto* cf = new (block) QovCFDSCtx{};
        // Each thread works on its own copy of the record. The copied id pointer has to be
        // replaced at once, since otherwise QovDSPositionStart would write the ids through the
        // pointer kept in the shared set-up.
        cf->record = setup->record;
        cf->record.instId = reinterpret_cast<const char*>(block + sizeof(QovCFDSCtx));
        lc->cashFlow = cf;
    }
    lc->cashFlow->lines = lc;
    // This points into the set-up record, so that record must stay in place for as long as the
    // context is used.
    lc->cashFlow->selection = &setup->selection;
    return QOV_OK;
}

// Null means there are no cash flow lines to write: the type is not active, the thread has no
// context, or the record was never built.
QovCFDSCtx* QovDSCashFlowCtx(ThreadCtx* t) {
    QovrskPrivate* q = t != nullptr ? t->owner : nullptr;
    DSController* ctl =
        q != nullptr && q->node != nullptr ? static_cast<DSController*>(q->node->dsController) : nullptr;
    if (!QovDSTypeIsActive(ctl, OSTREL_DS_CASHFLOW, 0)) return nullptr;
    DSLineCtx* lc = QovDSThreadCtx(t, OSTREL_DS_CASHFLOW);
    return lc != nullptr ? lc->cashFlow : nullptr;
}

QovStatus QovDSCashFlowComplete(ThreadCtx* t) {
    QovCFDSCtx* cf = QovDSCashFlowCtx(t);
    // With no line in the current set there is nothing to complete, so the call is harmless for a
    // position without cash flows.
    if (cf == nullptr || cf->lines == nullptr || cf->lines->inSet <= 0) return QOV_OK;
    return builderStatus(t, QovDSTypeCtxCompleteSet(t, cf->lines, OSTREL_DS_CASHFLOW, 0), "CashFlow");
}

namespace {

/*
** The procedure schema variables of a line: each foreign key's value for
** the primary key the position holds (its position variable, blank-padded
** or cut to the key's length), missing or blanks when it has none.
*/
void putForeignKeys(uint8_t* line, const DSColumnGroup& g, const DSPriceLineSetup& s, const ThreadCtx* t,
                    const PricingProgram* p, const uint8_t* row) {
    // Finds each value in two steps: the position's variable is shaped into a primary key, and the
    // key is looked up. A step that cannot be done leaves value null, which the end of the loop
    // turns into missing or blanks.
    for (int32_t k = 0; k < g.count; ++k) {
        const OSTREL_DS_COLUMN& c = g.columns[k];
        const uint8_t* value = nullptr;
        SchemaForeignKey* fk = k < s.fkCount ? s.fkKeys[k] : nullptr;
        const int32_t v = fk != nullptr ? s.fkPosVars[k] : -1;
        // The lookup nodes are laid out for fkThreads threads, so a thread with a higher index has
        // none and gets no value.
        if (v >= 0 && p != nullptr && row != nullptr && t->threadIndex < s.fkThreads) {
            const NameInfo& var = p->posVars[v];
            const int32_t have = var.kind != 0 ? 8 : var.attr[0];
            const int32_t want = fk->primaryVar.kind != 0 ? 8 : fk->primaryVar.attr[0];
            uint8_t pk[256];
            // The variable must lie within the row, the key must fit the local buffer, and both
            // must be numbers or both text. A text key is never compared with a number's bytes.
            if (var.attr[1] >= 0 && var.attr[1] + have <= t->positionRowLength && want > 0 && want <= 256 &&
                (var.kind != 0) == (fk->primaryVar.kind != 0)) {
                // A variable of 5 bytes for a key of 8 becomes those 5 bytes and 3 blanks; one of
                // 12 bytes is cut to 8. For numbers both widths are 8, so no blank is left in the
                // key.
                std::memset(pk, ' ', static_cast<size_t>(want));
                std::memcpy(pk, row + var.attr[1], static_cast<size_t>(have < want ? have : want));
                // Each key has a run of one node per thread: key 2 of a set-up with 4 threads uses
                // node 2 * 4 + 1 = 9 for thread 1. Threads thus look up with separate nodes.
                value = SchemaPk2Fk2(fk, pk, 0, s.fkNodes[static_cast<int64_t>(k) * s.fkThreads + t->threadIndex]);
            }
        }
        if (c.numeric != 0) {
            double x = missing();
            if (value != nullptr) std::memcpy(&x, value, 8);
            putDouble(line, c, x);
        } else {
            // A foreign variable described with length 0 is taken as one byte long.
            const int32_t n = fk != nullptr ? (fk->foreignVar.attr[0] > 0 ? fk->foreignVar.attr[0] : 1) : 0;
            putText(line, c, value, value != nullptr ? n : 0);
        }
    }
}

}  // namespace

// Builds the line from several sources: the numbers prepared by QovDSPositionStart, the position
// row, the foreign keys and the two arrays passed in. The arrays carry no length, so values must
// cover the fourth group and second the fifth.
QovStatus SetInstValsDS(ThreadCtx* t, const double* values, const double* second) {
    DSLineCtx* lc = QovDSThreadCtx(t, OSTREL_DS_INSTVALS);
    // The set-up's skip mark suppresses the line without an error.
    if (lc == nullptr || lc->setup == nullptr || lc->setup->skip != 0) return QOV_OK;
    QovrskPrivate* q = t->owner;
    NodeState* ns = q->node;
    const DSInstance* d = QovDSInstance(static_cast<DSController*>(ns->dsController), OSTREL_DS_INSTVALS, 0);
    if (d == nullptr || d->groupCount < 5 || d->active == 0) return QOV_OK;
    uint8_t* line = nullptr;
    QovStatus st = addLine(lc, &line);
    if (st == QOV_OK) {
        const DSPriceLineSetup& s = *lc->setup;
        const DSColumnGroup* g = d->groups;
        putDouble(line, g[0].columns[0], s.instNumber);
        putDouble(line, g[0].columns[1], s.baseDate);
        const PricingProgram* p = ns->program;
        const uint8_t* row = t->positionRow;
        /* a quadratic position has no values of its own in the delta-gamma columns: missing or blank from the first on */
        int32_t firstQuad = -1;
        // isQuadratic tests the row before firstQuad is asked for. While firstQuad stays at -1, no
        // column is held back in the loop below.
        if (row != nullptr && isQuadratic(t, s.position)) getMinQuadOffset(q, &firstQuad);
        for (int32_t j = 0; p != nullptr && row != nullptr && j < g[1].count && j < p->posCount; ++j) {
            const OSTREL_DS_COLUMN& c = g[1].columns[j];
            const NameInfo& v = p->posVars[j];
            // The cut is by position in the variable list: with firstQuad 4, variables 0 to 3 come
            // from the row and all from 4 on are missing or blank.
            if (firstQuad >= 0 && j >= firstQuad) {
                if (c.numeric != 0) putDouble(line, c, missing());
                else putText(line, c, nullptr, 0);
                continue;
            }
            // attr[1] is the variable's offset in the row. A value that would reach past the end
            // of the row is left out, and its column stays zero bytes.
            if (c.length <= 0 || v.attr[1] < 0 || v.attr[1] + c.length > t->positionRowLength) continue;
            // Text beginning with a zero byte is empty and becomes blanks. Everything else,
            // numbers included, is copied byte for byte.
            if (c.numeric == 0 && row[v.attr[1]] == 0) putText(line, c, nullptr, 0);
            else std::memcpy(line + c.offset, row + v.attr[1], static_cast<size_t>(c.length));
        }
        for (int32_t j = 0; values != nullptr && p != nullptr && j < g[3].count; ++j) {
            // The addition is made on a local copy, so the caller's array is unchanged and each
            // variable of kind 3 gets the same additive value: 100 with an additive 7 is written
            // as 107.
            double v = values[j];
            /* a variable of kind 3 takes the additive value on top, when neither is missing */
            if ((p->outVars[j].attr[3] & 0xFF) == 3 && s.additiveIndex >= 0 && s.additiveIndex < g[3].count &&
                !qovrskIsMissing(v) && !qovrskIsMissing(values[s.additiveIndex]))
                v += values[s.additiveIndex];
            putDouble(line, g[3].columns[j], v);
        }
        for (int32_t j = 0; j < g[4].count; ++j)
            putDouble(line, g[4].columns[j], second != nullptr ? second[j] : missing());
        putForeignKeys(line, g[2], s, t, p, row);
        // The sixth group is optional and tells which node and which thread wrote the line.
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
    bool base;
    double stateNumber;
    const char* name;
    // Bytes of name to copy. The name is not required to end in a zero byte, so the length must be
    // set along with it.
    int32_t nameLength;
    double time;
    double replication;
    double date;
};

// Common end of SetAllPriceDS and SetScenarioPriceDS: they work out the state's description, and
// this writes it with the position's data and the prices. The prices and second arrays must cover
// the second and fourth group.
QovStatus priceLine(ThreadCtx* t, const PriceLineState& at, const double* prices, const double* second,
                    double nativeValue, double fxRate, double yield) {
    DSLineCtx* lc = QovDSThreadCtx(t, OSTREL_DS_ALLPRICE);
    if (lc == nullptr || lc->setup == nullptr || lc->setup->skip != 0) return QOV_OK;
    QovrskPrivate* q = t->owner;
    NodeState* ns = q->node;
    DSController* ctl = static_cast<DSController*>(ns->dsController);
    const DSInstance* d = QovDSInstance(ctl, OSTREL_DS_ALLPRICE, 0);
    // The layout must have exactly five groups: fixed columns, prices, class variables, second
    // values, and the three closing amounts.
    if (d == nullptr || d->groupCount != 5 || d->active == 0) return QOV_OK;
    uint8_t* line = nullptr;
    QovStatus st = addLine(lc, &line);
    if (st == QOV_OK) {
        const DSPriceLineSetup& s = *lc->setup;
        const DSColumnGroup* g = d->groups;
        const OSTREL_DS_COLUMN* c1 = g[0].columns;
        putDouble(line, c1[0], s.instNumber);
        const uint8_t* row = t->positionRow;
        // The id is used only when its whole width lies in the row and it does not start with a
        // zero byte. Otherwise the column is blank.
        const bool id = row != nullptr && s.instIdOffset >= 0 &&
                        s.instIdOffset + s.instIdLength <= t->positionRowLength && row[s.instIdOffset] != 0;
        putText(line, c1[1], id ? row + s.instIdOffset : nullptr, id ? s.instIdLength : 0);
        putDouble(line, c1[2], at.stateNumber);
        putText(line, c1[3], at.name, at.nameLength);
        putDouble(line, c1[4], at.time);
        // A state without a date of its own shows the base date of the set-up.
        putDouble(line, c1[5], qovrskIsMissing(at.date) ? s.baseDate : at.date);
        // The seventh fixed column is optional. When it is laid out as text it is blanked, because
        // a replication number has no place in it.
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
        for (int32_t j = 0; j < g[3].count; ++j)
            putDouble(line, g[3].columns[j], second != nullptr ? second[j] : missing());
        putDouble(line, g[4].columns[0], nativeValue);
        putDouble(line, g[4].columns[1], fxRate);
        putDouble(line, g[4].columns[2], yield);
        st = QovDSTypeCtxCompleteSet(t, lc, OSTREL_DS_ALLPRICE, 0);
    }
    return builderStatus(t, st, "AllPrice");
}

}  // namespace

// A negative state stands for the base case: state number 0, the name BASECASE, missing time and
// replication, and the base date.
QovStatus SetAllPriceDS(ThreadCtx* t, int32_t state, int32_t horizon, const double* prices, const double* second,
                        double nativeValue, double fxRate, double yield) {
    DSLineCtx* lc = QovDSThreadCtx(t, OSTREL_DS_ALLPRICE);
    // priceLine makes the same test again, but the set-up is already read below for the base date,
    // so it has to be tested here too.
    if (lc == nullptr || lc->setup == nullptr || lc->setup->skip != 0) return QOV_OK;
    QovrskPrivate* q = t->owner;
    NodeState* ns = q->node;
    const bool base = state < 0;
    // At least one horizon is assumed, so the state numbers still count up when the run has none.
    const int32_t G = q->shape.horizons > 0 ? q->shape.horizons : 1;
    const int32_t replication = base ? -1 : t->absFirstState + state; /* states are numbered from 1 */
    const char* name = base ? "BASECASE" : ns->cubes != nullptr ? ns->cubes[0].analysisName : "";
    double date = lc->setup->baseDate;
    if (!base && t->stateBlock != nullptr && t->stateWidth >= 2)
        date = t->stateBlock[(static_cast<int64_t>(horizon) * t->stateCount + state) * t->stateWidth + 1];
    /* loaded values without market states: a state's date is its horizon's */
    else if (!base && ns->options.runType == OSTREL_TASK_LOAD_VALUES && q->shape.horizonDates != nullptr && horizon < G)
        date = q->shape.horizonDates[horizon];
    PriceLineState at{};
    at.base = base;
    // Counts through the horizons of one replication before going on to the next: with 3 horizons,
    // replication 2 at horizon 0 is 3 * 1 + 0 + 1 = 4. allscoreLines numbers its lines by the same
    // scheme.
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
    // A negative state index means the record's own number is used. Otherwise state index 4 with
    // time 2 gives 6, and without a usable time the number is just the index plus one, 5.
    at.stateNumber = r->stateIndex < 0 ? r->stateNumber
                     : timed           ? r->stateIndex + std::trunc(r->time)
                                       : r->stateIndex + 1.0;
    at.name = scenario != nullptr ? scenario : "";
    // A name length of 0 or less stands for 32, and the scan also ends at the first zero byte.
    at.nameLength = scenario != nullptr ? static_cast<int32_t>(strnlen(scenario, nameLength > 0 ? nameLength : 32)) : 0;
    if (at.nameLength > 32) at.nameLength = 32;
    // -2 is the mark for no time, and -1 or -2 for no replication. Both must show as missing and
    // not as negative numbers.
    at.time = r->time == -2 ? missing() : r->time;
    at.replication = r->replication == -1 || r->replication == -2 ? missing() : r->replication;
    at.date = date;
    // These lines have no yield to give, so that column is missing.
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
    // All nine columns are addressed by fixed position below, so a shorter layout yields no line.
    if (d->groupCount < 1 || d->groups[0].count < 9) return QOV_OK;
    uint8_t* line = nullptr;
    QovStatus st = addLine(lc, &line);
    if (st == QOV_OK) {
        const OSTREL_DS_COLUMN* c = d->groups[0].columns;
        putDouble(line, c[0], worker);
        putDouble(line, c[1], slot);
        putDouble(line, c[2], static_cast<double>(record));
        putText(line, c[3], parameter, kMsgField);
        putText(line, c[4], &parameterType, 1);
        // The type is a single character; putText fills any rest of its column with blanks.
        putText(line, c[5], cval, kMsgField);
        putDouble(line, c[6], nval);
        putText(line, c[7], message, kMsgField);
        putText(line, c[8], extra, kMsgField);
        st = QovDSTypeCtxCompleteSet(t, lc, OSTREL_DS_OBJMSGDS, 0);
    }
    return builderStatus(t, st, "ObjMsgDs");
}

// Writes the nine fixed columns, then a varying number of selected variables. The two arrays are
// read through indexes from the set-up, so they must follow the variable order the set-up was made
// for.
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
    uint8_t* line = nullptr;
    QovStatus st = addLine(lc, &line);
    if (st == QOV_OK) {
        const OSTREL_DS_COLUMN* c = d->groups[0].columns;
        const int32_t n = d->groups[0].count;
        // One rule for all amounts: no array, or a negative index for a variable the run does not
        // have, gives missing.
        const auto at = [](const double* values, int32_t k) {
            return values != nullptr && k >= 0 ? values[k] : missing();
        };
        // An id passed in replaces the set-up's, but the set-up's length still applies, so the
        // passed id must hold that many bytes.
        putText(line, c[0], exposureId != nullptr ? exposureId : s->exposureId, s->exposureIdLength);
        putText(line, c[1], mitigantId != nullptr ? mitigantId : s->mitigantId, s->mitigantIdLength);
        putDouble(line, c[2], sim->stateNumber);
        putDouble(line, c[3], at(exposure, s->exposureAt));
        putDouble(line, c[4], at(exposure, s->adjExposureAt));
        putDouble(line, c[5], at(mitigant, s->mitigantAt));
        putDouble(line, c[6], at(mitigant, s->adjMitigantAt));
        putDouble(line, c[7], sim->replication == -2 ? missing() : sim->replication);
        putDouble(line, c[8], sim->time == -2.0 ? missing() : sim->time);
        // j walks the variables and k the columns after the nine fixed ones. With variables 0 and
        // 2 selected and mitigant values wanted, columns 9 and 10 hold variable 0 and columns 11
        // and 12 variable 2. The second test on k keeps the pair from running past the layout.
        for (int32_t j = 0, k = 9; j < s->selectedCount && k < n; ++j) {
            if (s->selected[j] == 0) continue;
            putDouble(line, c[k++], at(exposure, j));
            if (s->mitValues != 0 && k < n) putDouble(line, c[k++], at(mitigant, j));
        }
        st = QovDSTypeCtxCompleteSet(t, lc, OSTREL_DS_ALLMIT, 0);
    }
    return builderStatus(t, st, "AllMitigation");
}

// Writes the same line with both ids taken from the set-up.
QovStatus SetAllMitigantDSLine(ThreadCtx* t, const double* exposure, const double* mitigant, const SimTimeRecord* sim) {
    return SetAllMitigantDSLine2(t, exposure, mitigant, sim, nullptr, nullptr);
}

// The type constant and the name must go together: the first selects the files to ship, the second
// appears only in the journal message.
QovStatus QOVSendAllMitigantToDS(CaptainNode* c) { return finishType(c, OSTREL_DS_ALLMIT, "AllMitigation"); }

QovStatus QOVCompleteCFToDS(CaptainNode* c) {
    NodeState* ns = c->node;
    DSController* ctl = static_cast<DSController*>(ns->dsController);
    if (!QovDSTypeIsActive(ctl, OSTREL_DS_CASHFLOW, 0)) return QOV_OK;
    /* the set-up record's own tables go with it; the threads read them no more */
    const auto* s = static_cast<const DSCashFlowSetup*>(QovDSInstance(ctl, OSTREL_DS_CASHFLOW, 0)->setup);
    // The pointers are taken out before finishType runs, because it cleans up the type and s must
    // not be read afterwards.
    int32_t* map = s != nullptr ? s->horizonMap : nullptr;
    int32_t* columns = s != nullptr ? s->record.userColumn : nullptr;
    uint8_t* unconverted = s != nullptr ? s->record.userUnconverted : nullptr;
    const QovStatus st = finishType(c, OSTREL_DS_CASHFLOW, "CashFlow");
    // Freed whatever the status is, so a failed finish does not keep the tables.
    ostrelFree(ns, map);
    ostrelFree(ns, columns);
    ostrelFree(ns, unconverted);
    return st;
}

QovStatus QOVSendAllpriceToDS(CaptainNode* c) { return finishType(c, OSTREL_DS_ALLPRICE, "AllPrice"); }

// finishType treats this type specially: failed writes get an extra message for each thread, and
// the journals go to the General before the sync point.
QovStatus QOVSendInstValsDS(CaptainNode* c) { return finishType(c, OSTREL_DS_INSTVALS, "InstVals"); }

QovStatus QOVSendObjMsgDsToDS(CaptainNode* c) { return finishType(c, OSTREL_DS_OBJMSGDS, "ObjMsgDs"); }

QovStatus QOVSendScenTransDS(CaptainNode* c) { return finishType(c, OSTREL_DS_SCENTRANS, "ScenTrans"); }

QovStatus QOVSendSimVal2DS(CaptainNode* c) { return finishType(c, OSTREL_DS_SIMVAL2, "SimVals2"); }

namespace {

// Longest column name, in characters, that the score columns may get.
constexpr int32_t kNameMax = 32;

/* One score column: the record offset of its double. */
struct ScoreColumn {
    // Counted in bytes from the start of one score record.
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
        // Only whole doubles count: 24 bytes give 3 columns, 20 bytes give 2.
        const int32_t elements = r.attr[0] > 8 ? r.attr[0] / 8 : 1;
        for (int32_t e = 0; e < elements && n < cap; ++e) {
            char name[48];
            const int32_t nl = elements == 1 ? len : std::snprintf(name, sizeof name, "%.*s_%d", len, r.name, e + 1);
            // A name of 31 characters is already too long with "_1" and becomes one column under
            // its own name. One of 30 characters fits up to "_9"; "_10" makes 33 and ends the list
            // there.
            if (elements > 1 && nl > kNameMax) {
                if (e == 0) { /* not even the first element fits: the variable under its own name */
                    out[n] = NameInfo{};
                    std::memcpy(out[n].name, r.name, static_cast<size_t>(len));
                    out[n].kind = 1;
                    out[n].attr[0] = 8;
                    where[n++].recordOffset = r.attr[1];
                }
                // Later element numbers are never shorter, so no further name could fit.
                break;
            }
            out[n] = NameInfo{};
            std::memcpy(out[n].name, elements == 1 ? r.name : name, static_cast<size_t>(nl));
            out[n].kind = 1;
            out[n].attr[0] = 8;
            where[n++].recordOffset = r.attr[1] + 8 * e;
        }
    }
    // Can be less than cap when long names ended a variable early, so callers must use this count
    // and not cap.
    return n;
}

/* The ALLSCORE fixed columns. */
void allscoreFixed(NameInfo* v, OSTREL_DS_COLUMN* d, int32_t idLength) {
    // The order here is the order in which allscoreLines fills f[0] to f[5]; the two must be
    // changed together.
    setColAndFmt(&v[0], &d[0], "SimulationTime", true, 8, "F", 5, 0, 0);
    setColAndFmt(&v[1], &d[1], "SimulationReplication", true, 8, "BEST", 8, 0, 0);
    setColAndFmt(&v[2], &d[2], "CPTYID", false, idLength > 0 ? idLength : 1, "", 0, 0, 0);
    setColAndFmt(&v[3], &d[3], "StateNumber", true, 8, "F", 8, 0, 0);
    setColAndFmt(&v[4], &d[4], "AnalysisNumber", true, 8, "F", 8, 0, 0);
    setColAndFmt(&v[5], &d[5], "AnalysisName", false, 32, "", 0, 0, 0);
}

/* The lines of every counterparty this Captain scored; the first failed send ends them. */
QovStatus allscoreLines(CaptainNode* c, DSController* ctl, const DSInstance* d, const ScoreColumn* where) {
    NodeState* ns = c->node;
    CptyStore* s = ns->cpty;
    QovrskPrivate* q = computeOf(c);
    // A node with nothing scored sends no lines and reports success, so its caller still goes on
    // to the finish and the sync point.
    if (c->isActive == 0 || s == nullptr || q == nullptr || q->threads == nullptr || d->groupCount != 2) return QOV_OK;
    int32_t count = 0;
    RowsContainer* rc = nullptr;
    RowIter** its = nullptr;
    QovStatus st = CreateCptyContainerWithScores(c, &count, &rc, &its);
    if (st != QOV_OK || count == 0) return st;
    auto* line = static_cast<uint8_t*>(ostrelAlloc(ns, static_cast<uint64_t>(d->lineLength > 0 ? d->lineLength : 1)));
    // No return here: the status keeps the loops from running, and control goes on to the releases
    // at the end.
    if (line == nullptr) st = QOV_S_NOMEM;
    const OSTREL_DS_COLUMN* scores = d->groups[0].columns;
    const int32_t nScores = d->groups[0].count;
    const OSTREL_DS_COLUMN* f = d->groups[1].columns;
    char analysis[32];
    // Blank-filled to the full 32 characters without a terminator, which fits the fixed length
    // that send passes on.
    std::memset(analysis, ' ', sizeof analysis);
    const char* an = ns->cubes != nullptr ? ns->cubes[0].analysisName : "";
    for (size_t i = 0; i < sizeof analysis && an[i] != '\0'; ++i)
        analysis[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(an[i])));
    char baseName[32];
    std::memset(baseName, ' ', sizeof baseName);
    std::memcpy(baseName, "BASECASE", 8);
    const int32_t T = q->shape.horizons > 0 ? q->shape.horizons : 1;
    const int32_t W = s->scoreWidth;
    // Both tables are indexed by thread below, so the smaller count limits the loop.
    const int32_t threads = s->scoringThreads < q->threadCount ? s->scoringThreads : q->threadCount;
    // Decides whether this node sends base case lines: the lead Captain does, and with either of
    // the other two conditions every Captain does.
    const bool leadBase =
        ns->ownRank == ns->leadCaptain || s->byCounterparty != 0 || (ns->options.modeFlags & 0x10u) != 0;
    // Fills the shared line buffer and sends it at once, so no utility file is involved here. W is
    // the record width in bytes, hence the step through a byte pointer to reach a record.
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
        return QovDSTypeSendLine(ctl, OSTREL_DS_ALLSCORE, 0, line);
    };
    for (int32_t i = 0; st == QOV_OK && i < count; ++i) {
        const uint8_t* row = qovrriGetCptyBufferByIndex(its[0], i);
        // Set again for each counterparty, so each one gets its own base case line.
        bool base = leadBase;
        for (int32_t h = 1; st == QOV_OK && row != nullptr && h <= T; ++h)
            for (int32_t j = 0; st == QOV_OK && j < threads; ++j) {
                // Every thread scored its own share of the states, so the same counterparty index
                // is looked up in each thread's iterator.
                const double* block = qovrriGetCptyScoreRowByIndex(its[j], i);
                const int32_t r = s->scoring[j].stateCount;
                if (block == nullptr || q->threads[j] == nullptr) continue;
                // The base case is taken from the first thread alone. Its record follows all the
                // simulated ones: with 3 horizons and 100 states it is record 300. Clearing the
                // flag keeps it from being sent again at the later horizons.
                if (j == 0 && base) {
                    st = send(row, block, int64_t{T} * r, missing(), missing(), 0.0, missing(), baseName);
                    base = false;
                }
                const int32_t first = q->threads[j]->absFirstState;
                for (int32_t k = 0; st == QOV_OK && k < r; ++k) {
                    // k counts within the thread, and adding the thread's first state gives the
                    // number over all threads. The record is found with k, the shown state number
                    // with rep: for 3 horizons, rep 2 at h = 1 is number 3 * 1 + 1 = 4.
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
    // Upper bound for the number of columns, counted by the same rule as in scoreColumns. If one
    // of the two changes, the other must follow, or columns would be cut off at cap.
    int32_t cap = 0;
    for (int32_t v = 0; s != nullptr && v < s->scoreCount; ++v)
        cap += s->scoreVars[v].attr[0] > 8 ? s->scoreVars[v].attr[0] / 8 : 1;
    // At least one element, so the arrays exist even when there are no score variables.
    std::vector<NameInfo> cols(static_cast<size_t>(cap > 0 ? cap : 1));
    std::vector<ScoreColumn> where(cols.size());
    const int32_t n = scoreColumns(s, cols.data(), where.data(), cap);
    OSTREL_DS_COLUMN* fmts = listFormats(ns, n, "NLNUM", 16, 2);
    NameInfo fixed[6];
    OSTREL_DS_COLUMN fixedFmt[6];
    allscoreFixed(fixed, fixedFmt, s != nullptr ? s->idWidth : 1);
    // The score columns come first and the fixed ones second, which is how allscoreLines reads
    // d->groups.
    const DSColumnGroupIn groups[2] = {{n, cols.data(), fmts, 1, 0}, {6, fixed, fixedFmt, 0, 0}};
    /* the column agreement and the first sync point: a failure leaves the General at the same place */
    const QovStatus synced = CpnSyncDSVars(c, OSTREL_DS_ALLSCORE, 0, groups, 2);
    ostrelFree(ns, fmts);
    if (synced != QOV_OK || capSyncPoint(QOV_OK) != QOV_OK) return TWVS1_CONTROLLED_STOP;
    // Fetched only after the column agreement, since the line length and the offsets used from
    // here on belong to the agreed layout.
    const DSInstance* d = QovDSInstance(ctl, OSTREL_DS_ALLSCORE, 0);
    QovStatus st = allscoreLines(c, ctl, d, where.data());
    // Each step runs only if the one before succeeded, so after a failed send no end mark goes
    // out.
    if (st == QOV_OK) st = QovDSTypeFinish(ctl, OSTREL_DS_ALLSCORE, 0);
    if (st == QOV_OK) QovDSTypeCleanup(ctl, OSTREL_DS_ALLSCORE);
    // The sync point is called first in this test so that it is reached with this node's failure
    // too. With the operands swapped, a failed node would return without calling it.
    if (capSyncPoint(st) != QOV_OK || st != QOV_OK) return TWVS1_CONTROLLED_STOP;
    return QOV_OK;
}
