/*
** Scenario cash-flow rows of one key: the state each row belongs to, its
** value-type id, the sequential block of a key read in table order, and a
** position's rows read by row number and bucketed by state.
*/
#include <cctype>
#include <cmath>
#include <cstring>

#include "client/front/morvane.h"
#include "client/front/twvparse.h"
#include "client/grid/twvgrid.h"
#include "client/grid/twvgridcli.h"
#include "client/scenario/twvscencf.h"
#include "qov/sup.h"

namespace {

constexpr int32_t kGroup = TWV_MSG_GROUP;

bool isPrice(const RGRDStr* s) { return s->taskKind == TWV_TASK_PRICE; }

// Length is compared first, so a needs no terminator and a prefix never matches. The casts to
// unsigned char matter because toupper is undefined for negative char values.
bool sameFold(const char* a, int32_t an, const char* b) {
    if (an != static_cast<int32_t>(std::strlen(b))) return false;
    for (int32_t i = 0; i < an; ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

// The index is widened before the multiplication so that large blocks don't overflow 32 bits. The
// pointer holds only until storeRoom next grows the buffer, so fetch it again after each growth.
uint8_t* storedRow(const ScenCfObjReader* r, int32_t i) { return r->stored + static_cast<int64_t>(i) * r->rowBytes; }

/* Room for rows stored rows (grown, never shrunk). */
void storeRoom(RGRDStr* state, ScenCfObjReader* r, int32_t rows) {
    if (rows <= r->storedCap) return;
    ScenCfState* s = TwvScenCfState(state);
    // Capacity starts at 8 and doubles: a request for 9 rows with room for 8 gives 16. Doubling
    // keeps the copying small when advanceToNextKeyId asks for one more row at a time.
    int32_t cap = r->storedCap > 0 ? r->storedCap : 8;
    while (cap < rows) cap *= 2;
    auto* n = static_cast<uint8_t*>(s->pool->alloc(s->pool, static_cast<size_t>(cap) * r->rowBytes, 0));
    if (n == nullptr) HandleXexit(state, TWV_RC_RESOURCE, 0);
    if (r->stored != nullptr) {
        std::memcpy(n, r->stored, static_cast<size_t>(r->storedCap) * r->rowBytes);
        s->pool->free(s->pool, r->stored);
    }
    r->stored = n;
    r->storedCap = cap;
}

/* The run ends in the middle of an object's keys: the General is told first. */
[[noreturn]] void failMidObject(RGRDStr* state, int32_t code) {
    // The -2 is written before the journals and the status are read back. A failed journal read is
    // only logged, so the run still ends with the caller's code.
    TwvChannelWriter{state->gridChannel}.i32(-2);
    if (TwvReadJournalsFromGrid(state) != 0) xpmlog(kGroup, 2068, nullptr);
    TwvReadGridStatus(state);
    HandleXexit(state, code, 0);
}

/* Whether the row's key equals the key of the key's first row. */
bool sameKey(const ScenCfObjReader* r, const uint8_t* a, const uint8_t* b) {
    const char* x = reinterpret_cast<const char*>(a + r->offsets[SCENCF_COL_KEY]);
    const char* y = reinterpret_cast<const char*>(b + r->offsets[SCENCF_COL_KEY]);
    // Both branches compare the full fixed width of the key column, so padding counts as part of
    // the key.
    if (r->spec->caseRule == SCENCF_KEY_EXACT) return std::memcmp(x, y, static_cast<size_t>(r->keyWidth)) == 0;
    for (int32_t i = 0; i < r->keyWidth; ++i)
        if (std::toupper(static_cast<unsigned char>(x[i])) != std::toupper(static_cast<unsigned char>(y[i]))) return false;
    return true;
}

/* The value-type id of a row: 0 used, 1 skipped after a report. */
int32_t valTypeId(RGRDStr* state, ScenCfObjReader* r, const uint8_t* row, int64_t rowNumber, int32_t* id) {
    int32_t n = 0;
    const char* v = scenCfText(r, row, SCENCF_COL_VALTYPE, &n);
    if (r->objKind == SCENCF_OBJ_CASHFLOW) {
        // The comma expression stores the id and then returns 0. These three words get negative
        // ids in any letter case and are tested before the tree, so a listed type of the same name
        // isn't reached for cash flows.
        if (sameFold(v, n, "maturity")) return *id = -1, 0;
        if (sameFold(v, n, "repricing")) return *id = -2, 0;
        if (sameFold(v, n, "_VALUE_")) return *id = -3, 0;
    }
    // An empty text, or one wider than the tree's keys, can't match and goes straight to the
    // report.
    if (r->valTypes != nullptr && r->valTypeCount > 0 && n > 0 && n <= r->valTypeWidth) {
        alignas(8) char probe[sizeof(ScencfKeyNode) + 32] = {};
        auto* node = reinterpret_cast<ScencfKeyNode*>(probe);
        char key[32];
        // The probe is compared exactly, so the text is upper-cased and padded with blanks to the
        // key width. A lookup succeeds only if the tree's keys have the same form.
        std::memset(key, ' ', sizeof key);
        for (int32_t i = 0; i < n; ++i) key[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(v[i])));
        scencfKeyInit(node, SCENCF_KEY_EXACT, nullptr, key, r->valTypeWidth);
        auto* in = static_cast<ScencfKeyNode*>(TwvScenCfState(state)->avl->find(r->valTypes, node));
        if (in != nullptr) return *id = in->keyId, 0;
    }
    scenCfReport(r, rowNumber, r->objKind == SCENCF_OBJ_CASHFLOW ? 2228 : 2230, "%.*s", n, v);
    return 1;
}

/* The state of a row: 0 used (*out), 1 skipped. */
int32_t rowState(RGRDStr* state, ScenCfObjReader* r, const uint8_t* row, int64_t rowNumber, int32_t* out) {
    *out = 0;
    // The order decides which columns count: replication wins over scenario name, and the horizon
    // alone is used only when neither is there. A row that none of these applies to belongs to
    // state 0.
    if (r->hasRep) return getStateIdxSimRep(state, r, row, rowNumber, out);
    if (r->hasScen) return getStateIdxScenName(state, r, row, rowNumber, out);
    if (r->random && r->horizonKind != SCEN_HORIZ_NONE) {
        int32_t number = 0;
        double date = 0;
        // Without a usable horizon the row stays in state 0. getStateIdxScenName is stricter and
        // ends the run in that case.
        if (scenCfRowHorizon(r, row, &number, &date) != 0) return 0;
        const int32_t s = GetStateIdxByHoriz(r->lookup, 0, number, date);
        if (s < 0) HandleXexit(state, TWV_RC_IO, 0);
        *out = s + 1;
    }
    return 0;
}

/* The lookup learns the row's scenario and horizon during sequential reading: 0, or 1 failed. */
int32_t learnRow(RGRDStr* state, ScenCfObjReader* r) {
    if (r->spec->nameCount == 0) scenCfAddValType(state, r, r->row);
    if (r->hasScen) return UpdateScenHorizLkup(state, r);
    if (r->horizonKind == SCEN_HORIZ_NONE) return 0;
    int32_t number = 0;
    double date = 0;
    if (scenCfRowHorizon(r, r->row, &number, &date) != 0) return 0;
    if (r->horizonKind == SCEN_HORIZ_NUMBER && number < 0) {
        xpmlog(kGroup, 3028, "%s %s %s %.32s", scenCfKindWord(r), r->libref, r->member, r->spec->name);
        xpmlog(kGroup, 2528, nullptr);
        return 1;
    }
    // Only -2 is a failure. A result of 0 raises pairCount; any other leaves the count alone and
    // the row is still accepted.
    const int32_t rc = AddScenHorizonToLookup(r->lookup, 0, number, date);
    if (rc == -2) return 1;
    if (rc == 0) ++r->pairCount;
    return 0;
}

}  // namespace

int32_t getStateIdxSimRep(RGRDStr* state, ScenCfObjReader* r, const uint8_t* row, int64_t rowNumber, int32_t* out) {
    *out = 0;
    const double rep = scenCfNumber(r, row, SCENCF_COL_REPLICATION);
    const double t = scenCfNumber(r, row, SCENCF_COL_TIME);
    // Outside pricing, a row with a replication is skipped without a report, and one without it
    // goes to state 0.
    if (!isPrice(state)) return std::isnan(rep) ? 0 : 1;
    if (std::isnan(rep)) {
        if (r->hasTime && !std::isnan(t)) {
            scenCfReport(r, rowNumber, 2075, "%.17g", t);
            return 1;
        }
        return 0;
    }
    if (!r->hasTime) {
        scenCfReport(r, rowNumber, 2070, nullptr);
        return 1;
    }
    if (std::isnan(t)) {
        scenCfReport(r, rowNumber, 2064, nullptr);
        return 1;
    }
    const int32_t horizons = state->queryResults.horizons.count > 1 ? state->queryResults.horizons.count : 1;
    const int32_t reps = state->runInfo.numReplications;
    // Written as a negated range test, so that anything not provably inside 1 to reps is refused
    // before the cast to integer below.
    if (!(rep >= 1 && rep <= reps)) {
        scenCfReport(r, rowNumber, 2062, "%.17g", rep);
        return 1;
    }
    // States number the time points within a replication first, starting at 1 because 0 is taken
    // by rows without a replication. With 3 horizons, replication 2 at time 2 gives 2 + 3 * 1 = 5.
    if (!(t >= 1 && t <= horizons)) {
        scenCfReport(r, rowNumber, 2063, "%.17g", t);
        return 1;
    }
    *out = static_cast<int32_t>(t) + horizons * (static_cast<int32_t>(rep) - 1);
    return 0;
}

int32_t getStateIdxScenName(RGRDStr* state, ScenCfObjReader* r, const uint8_t* row, int64_t rowNumber,
                            int32_t* out) {
    *out = 0;
    int32_t n = 0;
    const char* name = scenCfText(r, row, SCENCF_COL_SCENARIO, &n);
    // A blank scenario name is no error: the row belongs to state 0, which is why named scenarios
    // are shifted up by one below.
    if (n == 0) return 0;
    const int32_t scen = GetScenIdx(r->lookup, name, n);
    if (scen < 0) {
        scenCfReport(r, rowNumber, 3027, "%.*s", n, name);
        return 1;
    }
    if (r->random && r->horizonKind != SCEN_HORIZ_NONE) {
        int32_t number = 0;
        double date = 0;
        // A horizon that can't be read is treated like one the lookup doesn't know, and both end
        // the run.
        const int32_t s = scenCfRowHorizon(r, row, &number, &date) == 0 ? GetStateIdxByHoriz(r->lookup, scen, number, date) : -1;
        if (s < 0) HandleXexit(state, TWV_RC_IO, 0);
        *out = s + 1;
        return 0;
    }
    *out = scen + 1;
    return 0;
}

// Collects one run of adjacent rows with equal keys and returns 0, -1 at the end of the table, or
// another nonzero code on a read error. The end of a run shows only when the next key's row has
// been fetched, so that row waits in ahead for the next call. With keys A, A, B and nextRow at 1,
// the first call stores two rows and leaves nextRow at 3, which becomes firstRow of B.
int32_t advanceToNextKeyId(RGRDStr* state, ScenCfObjReader* r) {
    r->keyRows = 0;
    if (!r->aheadValid) {
        const XoStatus st = xybyget(r->table);
        if (st == XO_S_EOF) return -1;
        if (st != XO_OK || xyvget(r->binding, r->ahead) != XO_OK) {
            xpmlog(kGroup, 2061, "%s %s %s %.32s", scenCfKindWord(r), r->libref, r->member, r->spec->name);
            return st != XO_OK && st < 0 ? st : -3;
        }
    }
    r->aheadValid = 0;
    r->firstRow = r->nextRow;
    for (;;) {
        // The row is copied out first because the next fetch overwrites ahead, and learnRow works
        // on r->row.
        std::memcpy(r->row, r->ahead, static_cast<size_t>(r->rowBytes));
        ++r->nextRow;
        if (learnRow(state, r) != 0) failMidObject(state, TWV_RC_IO);
        storeRoom(state, r, r->keyRows + 1);
        std::memcpy(storedRow(r, r->keyRows), r->row, static_cast<size_t>(r->rowBytes));
        ++r->keyRows;
        const XoStatus st = xybyget(r->table);
        if (st == XO_S_EOF) break;
        if (st != XO_OK || xyvget(r->binding, r->ahead) != XO_OK) {
            xpmlog(kGroup, 2061, "%s %s %s %.32s", scenCfKindWord(r), r->libref, r->member, r->spec->name);
            return st != XO_OK && st < 0 ? st : -3;
        }
        // aheadValid is set only here. When the table ends instead, it stays 0 and the next call
        // asks the table again.
        if (!sameKey(r, r->ahead, storedRow(r, 0))) {
            r->aheadValid = 1;
            break;
        }
    }
    if (r->keyRows > r->maxKeyRows) r->maxKeyRows = r->keyRows;
    if (r->keyRows > r->blockCap) {
        ScenCfState* s = TwvScenCfState(state);
        // The old block is dropped without copying, since readBlockRows fills it from the start
        // for each key.
        auto* b = static_cast<double*>(s->pool->alloc(s->pool, static_cast<size_t>(r->keyRows) * r->dblsPerRow * 8, 0));
        if (b == nullptr) failMidObject(state, TWV_RC_RESOURCE);
        if (r->block != nullptr) s->pool->free(s->pool, r->block);
        r->block = b;
        r->blockCap = r->keyRows;
    }
    return 0;
}

// Packs the stored rows into block as doubles. Skipped rows leave no gap, so blockRows may be
// below keyRows. The values written per row must agree with dblsPerRow, by which the block was
// sized: a cash flow in pricing with replication and horizon takes five, namely state, horizon,
// id, value date and amount.
void readBlockRows(RGRDStr* state, ScenCfObjReader* r) {
    r->blockRows = 0;
    double* out = r->block;
    for (int32_t i = 0; i < r->keyRows; ++i) {
        const uint8_t* row = storedRow(r, i);
        const int64_t rowNumber = r->firstRow + i;
        int32_t st = 0, id = 0;
        if (r->hasRep) {
            if (getStateIdxSimRep(state, r, row, rowNumber, &st) != 0) continue;
        } else if (r->hasScen) {
            if (getStateIdxScenName(state, r, row, rowNumber, &st) != 0) continue;
        }
        // Both checks come before the first write, so a skipped row never leaves half a record
        // behind.
        if (valTypeId(state, r, row, rowNumber, &id) != 0) continue;
        /* the columns the description announced: a state number in PRICE, a scenario's state elsewhere */
        if (isPrice(state) && r->hasRep) *out++ = st;
        if (r->hasScen && !isPrice(state)) *out++ = st;
        if (r->horizonKind != SCEN_HORIZ_NONE)
            *out++ = scenCfNumber(r, row, r->horizonKind == SCEN_HORIZ_NUMBER ? SCENCF_COL_HORIZON : SCENCF_COL_DATE);
        *out++ = id;
        if (r->objKind == SCENCF_OBJ_CASHFLOW) *out++ = scenCfNumber(r, row, SCENCF_COL_VALDATE);
        *out++ = scenCfNumber(r, row, SCENCF_COL_AMOUNT);
        ++r->blockRows;
    }
}

// Fetches the rows again by number, so firstRow and keyRows must already describe the key. If a
// row fails, keyRows is cut to those read before it, and the result is still 0.
int32_t readNextKeyId(RGRDStr* state, ScenCfObjReader* r) {
    storeRoom(state, r, r->keyRows);
    for (int32_t i = 0; i < r->keyRows; ++i) {
        XoRow at{};
        at.table = r->table;
        at.op = XO_OP_NUMBER;
        at.obs = r->firstRow + i;
        if (xopnt(r->table, &at) != XO_OK || xyvget(r->binding, storedRow(r, i)) != XO_OK) {
            xpmlog(kGroup, 2061, "%s %s %s %.32s", scenCfKindWord(r), r->libref, r->member, r->spec->name);
            r->keyRows = i;
            break;
        }
    }
    return 0;
}

// First pass of a counting sort: it notes each row's state and id and counts the rows per state.
// stateCounts must be zero on entry, because it is only incremented here.
void setScenCfOffsets(RGRDStr* state, ScenCfObjReader* r) {
    r->active = 1;
    for (int32_t i = 0; i < r->keyRows; ++i) {
        const uint8_t* row = storedRow(r, i);
        int32_t st = 0, id = 0;
        r->rowStates[i] = -1;
        if (rowState(state, r, row, r->firstRow + i, &st) != 0 || valTypeId(state, r, row, r->firstRow + i, &id) != 0)
            continue;
        // A state outside the table is dropped without a report; its rowStates entry stays -1,
        // which the second pass skips.
        if (st < 0 || st >= r->totalStates) continue;
        r->rowStates[i] = st;
        r->rowIds[i] = id;
        ++r->stateCounts[st];
    }
    int32_t at = 0;
    for (int32_t s = 0; s < r->totalStates; ++s) {
        // Counts become start positions: 2, 0, 3 gives offsets 0, 2, 2. The counts are then
        // cleared so that the second pass can use them as fill cursors.
        r->stateOffsets[s] = at;
        at += r->stateCounts[s];
        r->stateCounts[s] = 0;
    }
}

// Second pass, valid only after setScenCfOffsets has run on the same stored rows.
void readScenCfDataForOneKeyId(RGRDStr*, ScenCfObjReader* r) {
    r->active = 0;
    r->placed = 0;
    const bool cf = r->objKind == SCENCF_OBJ_CASHFLOW;
    for (int32_t i = 0; i < r->keyRows; ++i) {
        /* the first pass's state and id: the second reports nothing and looks nothing up again */
        const uint8_t* row = storedRow(r, i);
        const int32_t st = r->rowStates[i];
        if (st < 0) continue;
        const int32_t id = r->rowIds[i];
        // The cursor moves on with each row, so rows of one state end up adjacent and in table
        // order, and stateCounts holds the full counts again afterwards.
        const int32_t pos = r->stateOffsets[st] + r->stateCounts[st]++;
        r->ids[pos] = id;
        if (cf) {
            // Cash flows take two values per position, date then amount, so position 3 fills
            // values 6 and 7.
            r->values[2 * pos] = scenCfNumber(r, row, SCENCF_COL_VALDATE);
            r->values[2 * pos + 1] = scenCfNumber(r, row, SCENCF_COL_AMOUNT);
        } else {
            r->values[pos] = scenCfNumber(r, row, SCENCF_COL_AMOUNT);
        }
        ++r->placed;
    }
}
