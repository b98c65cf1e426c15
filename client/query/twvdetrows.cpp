/*
** Detail rows of a query answer (query kind 5): the row kinds and a block
** per position column, each after the General's ready flag and the
** client's answer, handed to the DETAILS writer; and column-information
** rows (query kind 7): the numeric and character column rows, the value
** counts and the value texts, read exactly as the General writes them,
** checked against the run's position columns and against each other, and
** handed once to the PORTCOLINFO writer. Called by the query loop.
*/
#include <cstring>

#include "client/front/morvane.h"
#include "client/front/twvpool.h"
#include "client/grid/twvgridcli.h"
#include "client/grid/twvgridstate.h"
#include "client/query/twvqueryloop.h"

namespace {

constexpr int32_t kNoMemory = static_cast<int32_t>(TWV_S_NOSTATE);
constexpr int32_t kBadAnswer = static_cast<int32_t>(TWV_S_FAILED);

QovStatus read(RGRDStr* state, void* buffer, int64_t bytes, const uint32_t* map) {
    if (bytes <= 0) return QOV_OK;
    QovGridChannel* ch = state->gridChannel;
    return ch != nullptr ? ch->read(ch, buffer, bytes, map) : TWV_S_FAILED;
}

/* The blocks of one answer, freed whatever happens. */
struct ColInfoBlocks {
    RGRDStr* state;
    OSTREL_COLINFO_DBL* dbl = nullptr;
    OSTREL_COLINFO_CHAR* chr = nullptr;
    int32_t* pairs = nullptr;
    uint8_t* texts = nullptr;
    ~ColInfoBlocks() {
        twvPoolFree(state, dbl);
        twvPoolFree(state, chr);
        twvPoolFree(state, pairs);
        twvPoolFree(state, texts);
    }
};

/* The global column c when it is one of the run's, with the kind asked; else null. */
const NameInfo* columnOf(const RGRDStr* state, int32_t c, bool numeric) {
    const TwvGlobalColumns& g = state->gridClient.columns.global;
    if (g.info == nullptr || c < 0 || c >= g.count) return nullptr;
    const NameInfo* v = g.info[c];
    return (v->kind != 0) == numeric ? v : nullptr;
}

/* The blocks of one details answer, freed whatever happens. */
struct DetailBlocks {
    RGRDStr* state;
    int32_t* kinds = nullptr;
    uint8_t** columns = nullptr;
    int32_t count = 0;
    ~DetailBlocks() {
        for (int32_t c = 0; columns != nullptr && c < count; ++c) twvPoolFree(state, columns[c]);
        twvPoolFree(state, columns);
        twvPoolFree(state, kinds);
    }
};

/* A block read in pieces of at most piece bytes; a failed piece does not stop the others, its status is kept. */
QovStatus readPieces(RGRDStr* state, uint8_t* to, int64_t bytes, int64_t piece, const uint32_t* map) {
    QovStatus kept = QOV_OK;
    for (int64_t at = 0; at < bytes; at += piece) {
        const QovStatus st = read(state, to + at, bytes - at < piece ? bytes - at : piece, map);
        if (st != QOV_OK && kept == QOV_OK) kept = st;
    }
    return kept;
}

void writeAnswer(RGRDStr* state, int32_t answer) { TwvChannelWriter{state->gridChannel}.i32(answer); }

/*
** The General's flag and the client's answer before a block of bytes: the
** block (zero-filled) or null. *result says why not: the General has no
** block (its journal was relayed) or the block cannot be had (5018).
*/
uint8_t* readyBlock(RGRDStr* state, int64_t bytes, int64_t* total, int32_t* result) {
    int32_t flag = 0;
    if (read(state, &flag, 4, intmap) != QOV_OK) flag = 0;
    uint8_t* block = nullptr;
    if (flag != 0) {
        *total += bytes;
        block = twvPoolArray<uint8_t>(state, bytes > 0 ? bytes : 1);
    }
    writeAnswer(state, block != nullptr ? flag : 0);
    if (block != nullptr) return block;
    if (flag != 0) {
        xpmlog(TWV_MSG_GROUP, 5018, "%lld", static_cast<long long>(*total));
    } else {
        TwvReadJournalsFromGrid(state);
    }
    *result = kNoMemory;
    return nullptr;
}

}  // namespace

int32_t QueryLoopDetails(RGRDStr* state, CrossClass*, int32_t rows, double*) {
    constexpr int64_t kIntPiece = 2147483644, kDoublePiece = 2147483640, kTextPiece = 2147483647;
    const TwvQueryWriters* w = twvQueryWriters(state);
    DetailBlocks b{state};
    TwvInitGlbCols(state);
    const TwvGlobalColumns& g = state->gridClient.columns.global;
    int32_t result = kBadAnswer;
    int64_t total = 0;
    /* the row kinds */
    b.kinds = reinterpret_cast<int32_t*>(readyBlock(state, 4 * int64_t{rows}, &total, &result));
    if (b.kinds == nullptr) return result;
    if (readPieces(state, reinterpret_cast<uint8_t*>(b.kinds), 4 * int64_t{rows}, kIntPiece, intmap) != QOV_OK) {
        xpmlog(TWV_MSG_GROUP, 5019, nullptr);
        return kBadAnswer;
    }
    /* the column array, answered without a flag */
    total += 8 * int64_t{g.count};
    b.columns = twvPoolArray<uint8_t*>(state, g.count > 0 ? g.count : 1);
    b.count = b.columns != nullptr ? g.count : 0;
    writeAnswer(state, b.columns != nullptr ? 1 : 0);
    if (b.columns == nullptr) {
        xpmlog(TWV_MSG_GROUP, 5018, "%lld", static_cast<long long>(total));
        return kNoMemory;
    }
    for (int32_t c = 0; c < g.count; ++c) {
        const NameInfo& v = *g.info[c];
        const bool numeric = v.kind != 0;
        const int64_t width = numeric ? 8 : (v.attr[0] > 0 ? v.attr[0] : 1);
        const int64_t bytes = width * rows;
        uint8_t* block = readyBlock(state, bytes, &total, &result);
        if (block == nullptr) return result;
        b.columns[c] = block;
        const QovStatus st = numeric ? readPieces(state, block, bytes, kDoublePiece, dblmap)
                                     : readPieces(state, block, bytes, kTextPiece, state->gridClient.charMap);
        if (st != QOV_OK) {
            xpmlog(TWV_MSG_GROUP, 5019, nullptr);
            return kBadAnswer;
        }
    }
    if (w->details != nullptr) w->details(state, rows, b.columns, b.kinds);
    if (w->quads != nullptr) w->quads(state, rows, b.columns, b.kinds);
    return 0;
}

int32_t QueryLoopColInfo(RGRDStr* state, CrossClass*, int32_t, double*) {
    const TwvQueryWriters* w = twvQueryWriters(state);
    ColInfoBlocks b{state};
    TwvInitGlbCols(state);
    const int32_t G = state->gridClient.columns.global.count;
    int32_t Nd = 0, Nc = 0;
    if (QovStatus st = read(state, &Nd, 4, intmap); st != QOV_OK) return static_cast<int32_t>(st);
    if (QovStatus st = read(state, &Nc, 4, intmap); st != QOV_OK) return static_cast<int32_t>(st);
    /* no more rows than the run has columns: the writer names each row by its column */
    if (Nd < 0 || Nc < 0 || Nd > G || Nc > G) return kBadAnswer;
    if (Nd > 0) {
        if ((b.dbl = twvPoolArray<OSTREL_COLINFO_DBL>(state, Nd)) == nullptr) return kNoMemory;
        if (QovStatus st = read(state, b.dbl, int64_t{Nd} * sizeof(OSTREL_COLINFO_DBL), OSTREL_COLINFO_DBL_map); st != QOV_OK)
            return static_cast<int32_t>(st);
        for (int32_t i = 0; i < Nd; ++i)
            if (columnOf(state, b.dbl[i].column, true) == nullptr) return kBadAnswer;
    }
    int32_t Np = 0, Nb = 0;
    if (Nc > 0) {
        if ((b.chr = twvPoolArray<OSTREL_COLINFO_CHAR>(state, Nc)) == nullptr) return kNoMemory;
        if (QovStatus st = read(state, b.chr, int64_t{Nc} * sizeof(OSTREL_COLINFO_CHAR), OSTREL_COLINFO_CHAR_map); st != QOV_OK)
            return static_cast<int32_t>(st);
        if (QovStatus st = read(state, &Np, 4, intmap); st != QOV_OK) return static_cast<int32_t>(st);
        if (Np > 0) {
            if (QovStatus st = read(state, &Nb, 4, intmap); st != QOV_OK) return static_cast<int32_t>(st);
            /* the values and texts must be the rows' values at their columns' lengths */
            int64_t values = 0, bytes = 0;
            for (int32_t i = 0; i < Nc; ++i) {
                const NameInfo* v = columnOf(state, b.chr[i].column, false);
                if (v == nullptr || b.chr[i].valueCount < 0) return kBadAnswer;
                values += b.chr[i].valueCount;
                bytes += int64_t{b.chr[i].valueCount} * (v->attr[0] > 0 ? v->attr[0] : 0);
            }
            if (values != Np || bytes != Nb || Nb < 0) return kBadAnswer;
            b.pairs = twvPoolArray<int32_t>(state, 2 * int64_t{Np});
            b.texts = twvPoolArray<uint8_t>(state, Nb > 0 ? Nb : 1);
            if (b.pairs == nullptr || b.texts == nullptr) return kNoMemory;
            if (QovStatus st = read(state, b.pairs, 8 * int64_t{Np}, intmap); st != QOV_OK) return static_cast<int32_t>(st);
            if (QovStatus st = read(state, b.texts, Nb, state->gridClient.charMap); st != QOV_OK) return static_cast<int32_t>(st);
        } else {
            for (int32_t i = 0; i < Nc; ++i)
                if (columnOf(state, b.chr[i].column, false) == nullptr || b.chr[i].valueCount != 0) return kBadAnswer;
        }
    }
    if (w->colInfo != nullptr) w->colInfo(state, Nc, Nd, b.chr, b.dbl, b.texts, b.pairs);
    return 0;
}
