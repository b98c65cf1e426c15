/*
** Query records and their wire form: the client's query object, its
** preparation and the exact byte sequence of one query on the grid
** channel, the key part of a result header, and the "en_US" numeric
** conversions the key values go through. Called by the statement parser,
** the query loop and the interactive handlers.
*/
#include <bit>
#include <cstring>

#include "client/grid/twvgridcli.h"
#include "client/grid/twvposition.h"
#include "client/front/twvparse.h"
#include "client/front/twvpool.h"
#include "qovext.h"
#include "twvquery.h"

namespace {

/* Density modes 1 to 4 as the wire carries them in densMode. */
constexpr int32_t kDensModeWire[4] = {1, 2, -1, -2};
constexpr int32_t kMaxNumberText = 256;

bool numericVar(const NameInfo& v) { return v.kind == TWV_NAMEINFO_NUMERIC; }

/* Bytes a class variable takes in the key part of a result header. */
int64_t keyBytes(const NameInfo& v) {
    if (numericVar(v)) return 8;
    const int64_t len = v.attr[0] > 0 ? v.attr[0] : 0;
    return (len + 7) / 8 * 8;
}

QOVLangService* langService() {
    QOVHandle* h = Exported_QOVHandle;
    return h != nullptr ? h->languageService : nullptr;
}

/* The label text of a QUERY statement (list 1), or null. */
const char* stmtLabelOf(const QovpStmtNode* node) {
    const QovpSlot* s = node != nullptr ? qovp_node_slot(node, 1) : nullptr;
    if (s == nullptr || s->mark == 0 || s->kind != QOVP_SLOT_TEXTLIST || s->v.count < 1) return nullptr;
    return static_cast<const char*>(s->ptr);
}

}  // namespace

double twvQueryMissing() { return std::bit_cast<double>(TWV_MISSING_BITS); }

void TwvQuerySessionInit(TwvQuerySession* s) {
    *s = TwvQuerySession{};
    s->alpha = twvQueryMissing();
    s->evtCutoff = 5;
    s->density.value0 = 0.5;
    s->density.word8 = 32;
    s->batchByNote = -1;
}

QOVLocale* TwvQueryLocale(RGRDStr* state) {
    TwvQuerySession& q = state->querySession;
    QOVLangService* ls = langService();
    if (q.locale == nullptr && ls != nullptr && ls->localeCreate != nullptr) ls->localeCreate(ls, L"en_US", 5, &q.locale);
    return q.locale;
}

CrossClass* TwvInitCrossClass(RGRDStr* state, QovpStmtNode* stmt, CrossClass* record, const CrossClass* templ) {
    if (record == nullptr) {
        record = twvPoolArray<CrossClass>(state, 1);
        if (record == nullptr) return nullptr;
    } else {
        *record = CrossClass{};
    }
    if (stmt != nullptr) record->stmtLabel = stmtLabelOf(stmt);
    const int32_t n = state->classVars.keyCount;
    if (n <= 0 || state->classVars.keyNameInfo == nullptr) return nullptr;
    record->keyCopies = twvPoolArray<char*>(state, n);
    if (record->keyCopies == nullptr) return nullptr;
    record->keyTexts = twvPoolArray<const char*>(state, n);
    if (record->keyTexts == nullptr) return nullptr;
    record->keyNumbers = twvPoolArray<double>(state, n);
    if (record->keyNumbers == nullptr) return nullptr;
    record->keyFlags = twvPoolArray<int32_t>(state, n);
    if (record->keyFlags == nullptr) return nullptr;
    for (int32_t i = 0; i < n; ++i) record->keyFlags[i] = TWV_SEL_ABSENT;
    record->chainPos = TWV_CHAIN_ONLY;
    if (templ != nullptr) {
        static constexpr int32_t kCopied[] = {OSTREL_CQ_FIRST_SET,     OSTREL_CQ_NUM_SETS,      OSTREL_CQ_CUBE_NUM,
                                              OSTREL_CQ_ORDER_SETS,    OSTREL_CQ_ORDER_DIRECTION,
                                              OSTREL_CQ_ORDER_ABSOLUTE, OSTREL_CQ_ORDER_STAT,
                                              OSTREL_CQ_ORDER_HORIZON, OSTREL_CQ_ORDER_HORIZON_COL,
                                              OSTREL_CQ_ORDER_VAR,     OSTREL_CQ_ORDER_VAR_KIND,
                                              OSTREL_CQ_ORDER_KEY_COUNT};
        for (int32_t k : kCopied) record->rec.words32[k] = templ->rec.words32[k];
    } else {
        twvCq(record, OSTREL_CQ_FIRST_SET) = 1;
        twvCq(record, OSTREL_CQ_NUM_SETS) = -1;
    }
    return record;
}

void TwvFreeCrossClass(RGRDStr* state, CrossClass* record) {
    if (record == nullptr || record->keyCopies == nullptr) return;
    if (record->ownsCopies != 0)
        for (int32_t i = 0; i < state->classVars.keyCount; ++i) twvPoolFree(state, record->keyCopies[i]);
    twvPoolFree(state, record->keyCopies);
    record->keyCopies = nullptr;
}

int32_t TwvQueryCheckClassVars(RGRDStr* state, CrossClass* record) {
    const int32_t n = state->classVars.keyCount;
    const NameInfo* vars = state->classVars.keyNameInfo;
    int32_t keys = 0, grouped = 0;
    bool given = false;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t f = record->keyFlags[i];
        if (f != TWV_SEL_ABSENT) ++keys;
        if (f == TWV_SEL_GROUPED) ++grouped;
        if (f != TWV_SEL_ABSENT && f != TWV_SEL_GROUPED) given = true;
    }
    record->rec.word0 = keys;
    record->rec.word4 = grouped;
    for (int32_t i = 0; given && i < n; ++i) {
        const int32_t f = record->keyFlags[i];
        if (f == TWV_SEL_ABSENT || f == TWV_SEL_GROUPED) continue;
        const char* copy = record->keyCopies[i];
        if (!numericVar(vars[i])) {
            record->keyTexts[i] = copy;
        } else {
            const auto len = copy != nullptr ? static_cast<int32_t>(std::strlen(copy)) : 0;
            TwvChar2Double(state, copy, len, &record->keyNumbers[i]);
        }
    }
    return 0;
}

QovStatus TwvSendQueryToGrid(RGRDStr* state, CrossClass* record, OSTREL_DENSINFO* density) {
    QovGridChannel* ch = state->gridChannel;
    const int32_t n = state->classVars.keyCount;
    const NameInfo* vars = state->classVars.keyNameInfo;
    QovStatus st = QOV_OK;
    auto put = [&](const void* p, int64_t bytes) {
        if (st == QOV_OK && bytes > 0) st = TwvSafeGridWrite(ch, p, bytes);
    };
    auto putInt = [&](int32_t v) { put(&v, 4); };
    putInt(static_cast<int32_t>(sizeof(OSTREL_CROSINFO)));
    put(&record->rec, sizeof(OSTREL_CROSINFO));
    putInt(n);
    put(record->keyFlags, 4 * static_cast<int64_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        if (numericVar(vars[i])) {
            putInt(-8);
            put(&record->keyNumbers[i], 8);
        } else {
            const char* text = record->keyTexts[i];
            const auto len = text != nullptr ? static_cast<int32_t>(std::strlen(text)) : 0;
            putInt(len);
            put(text, len);
        }
        record->keyTexts[i] = nullptr;
    }
    if (density != nullptr) {
        const OSTREL_DENSINFO kept = *density;
        const int32_t mode = state->querySession.densityMode;
        if (mode >= 1 && mode <= 4) {
            density->word8 = -1;
            density->word16 = kDensModeWire[mode - 1];
        }
        put(density, sizeof(OSTREL_DENSINFO));
        *density = kept;
    }
    const bool waits = state->querySession.firstQuerySent == 0 && state->taskKind == TWV_TASK_STRESS;
    state->querySession.firstQuerySent = 1;
    if (st != QOV_OK) return st;
    if (!waits) return QOV_OK;
    int32_t word = 0;
    const QovStatus rs = ch->read(ch, &word, 4, intmap);
    TwvReadJournalsFromGrid(state);
    return rs == QOV_OK && word == TWV_WORD_OK ? QOV_OK : TWV_S_FAILED;
}

void* TwvReceiveHeaderKeys(RGRDStr* state, CrossClass* record, void* buffer, QovStatus* status) {
    QovGridChannel* ch = state->gridChannel;
    *status = QOV_OK;
    int32_t k = 0;
    QovStatus st = ch->read(ch, &k, 4, intmap);
    if (st != QOV_OK) {
        *status = st;
        return nullptr;
    }
    if (k <= 0) return buffer;
    const int32_t n = state->classVars.keyCount;
    const NameInfo* vars = state->classVars.keyNameInfo;
    int64_t expected = 0;
    for (int32_t i = 0; i < n; ++i)
        if (record->keyFlags[i] != TWV_SEL_ABSENT) expected += keyBytes(vars[i]);
    const uint32_t* cmap = state->gridClient.charMap != nullptr ? state->gridClient.charMap : chrmap;
    if (expected != k) {
        /* a key part that is not the record's: drained, never laid over the caller's buffer */
        char scratch[512];
        for (int64_t left = k; left > 0 && st == QOV_OK;) {
            const int64_t piece = left < static_cast<int64_t>(sizeof scratch) ? left : sizeof scratch;
            st = ch->read(ch, scratch, piece, cmap);
            left -= piece;
        }
        *status = st != QOV_OK ? st : TWV_S_FAILED;
        return nullptr;
    }
    if (buffer == nullptr) {
        buffer = state->procPool->alloc(state->procPool, static_cast<uint64_t>(k), 0);
        if (buffer == nullptr) {
            /* no room for the key values: drained, so the answer's next part comes next */
            char scratch[512];
            for (int64_t left = k; left > 0 && st == QOV_OK;) {
                const int64_t piece = left < static_cast<int64_t>(sizeof scratch) ? left : sizeof scratch;
                st = ch->read(ch, scratch, piece, cmap);
                left -= piece;
            }
            *status = st != QOV_OK ? st : TWV_S_NOSTATE;
            return nullptr;
        }
    }
    st = ch->read(ch, buffer, k, cmap);
    int64_t at = 0;
    for (int32_t i = 0; i < n && st == QOV_OK; ++i) {
        if (record->keyFlags[i] == TWV_SEL_ABSENT) continue;
        if (numericVar(vars[i])) st = ch->read(ch, static_cast<char*>(buffer) + at, 8, dblmap);
        at += keyBytes(vars[i]);
    }
    if (st != QOV_OK) {
        *status = st;
        return nullptr;
    }
    return buffer;
}

int32_t TwvChar2Double(RGRDStr* state, const char* text, int32_t length, double* out) {
    *out = twvQueryMissing();
    if (text == nullptr || length < 0 || length > kMaxNumberText) return 0;
    QOVLangService* ls = langService();
    QOVLocale* loc = TwvQueryLocale(state);
    double v = 0;
    if (ls != nullptr && loc != nullptr && ls->numberParse != nullptr && ls->numberParse(ls, loc, text, length, &v) == QOV_OK)
        *out = v;
    return 0;
}

int32_t TwvDouble2Char(RGRDStr* state, char* buffer, int32_t width, double value) {
    if (buffer == nullptr || width <= 0) return 0;
    std::memset(buffer, ' ', static_cast<size_t>(width));
    QOVLangService* ls = langService();
    QOVLocale* loc = TwvQueryLocale(state);
    int64_t used = 0;
    /* the locale's form of width 8: a wider field keeps only its blanks and "." */
    const bool done = width <= 8 && ls != nullptr && loc != nullptr && ls->numberFormat != nullptr &&
                      ls->numberFormat(ls, loc, value, width, 0, buffer, &used) == QOV_OK;
    if (!done) {
        std::memset(buffer, ' ', static_cast<size_t>(width));
        buffer[width - 1] = '.';
    }
    return 0;
}

int32_t TwvQuerySafeStrLen(const char* text, int32_t maximum, int32_t* terminated) {
    if (terminated != nullptr) *terminated = 1;
    if (text == nullptr || maximum <= 0) return 0;
    for (int32_t i = 0; i < maximum; ++i)
        if (text[i] == '\0') return i;
    if (terminated != nullptr) *terminated = 0;
    return maximum - 1;
}
