/*
** Column-information rows of a query answer (query kind 7): the numeric
** and character column rows, the value counts and the value texts, read
** exactly as the General writes them, checked against the run's position
** columns and against each other, and handed once to the PORTCOLINFO
** writer. Called by the query loop.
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

}  // namespace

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
