/*
** The filter messages of the grid channel: a level filter (tag -8 for the
** identity filter, -10 for the secondary filter) and the where clause (tag
** -11), each answered by one int32, the positions that pass the filters or
** a negative status. The WHERE text travels as data: the grid evaluates it
** over the class variables.
*/
#include "client/front/morvane.h"
#include "client/grid/twvgridcli.h"
#include "client/query/twvccfilt.h"

namespace {

constexpr int32_t kGroup = TWV_MSG_GROUP;
/* The reply when the grid's answer cannot be read. */
constexpr int32_t kNoReply = -1;

int32_t readReply(RGRDStr* state) {
    QovGridChannel* ch = state->gridChannel;
    int32_t reply = 0;
    if (ch == nullptr || TwvSafeGridRead(ch, &reply, 4, intmap) != QOV_OK) {
        if (ch != nullptr) TwvReadJournalsFromGrid(state);
        return kNoReply;
    }
    return reply;
}

FilterSet* filterSet(RGRDStr* state) {
    auto* f = static_cast<TwvFilterState*>(state->filters.identity);
    return f != nullptr ? f->set : nullptr;
}

}  // namespace

int32_t twvSendLevelFilter(RGRDStr* state, int32_t tag, const CCFilter* filter) {
    const FilterSet& s = *filterSet(state);
    const TwvChannelWriter w{state->gridChannel};
    const int32_t n = filter != nullptr ? filter->count : 0;
    w.i32(tag);
    w.i32(n);
    w.i32(s.cube);
    w.i32(s.allCubes);
    int64_t values = 0;
    if (n > 0) {
        w.bytes(filter->vars, int64_t{4} * n);
        w.bytes(filter->counts, int64_t{4} * n);
        w.bytes(filter->bytes, int64_t{4} * n);
        w.bytes(filter->modes, int64_t{4} * n);
        for (int32_t i = 0; i < n; ++i) {
            w.bytes(filter->values[i], filter->values[i] != nullptr ? filter->bytes[i] : 0);
            values += filter->counts[i];
        }
    }
    const int32_t reply = readReply(state);
    if (state->debugFlag != 0)
        xpmlog(kGroup, 593, "%s %d %d %d %lld %d", tag == TWV_TAG_IDENTITY_FILTER ? "Identity" : "Secondary", tag, n,
               s.cube, static_cast<long long>(values), reply);
    return reply;
}

int32_t TwvSendSecondaryFilterToGrid(RGRDStr* state) {
    FilterSet* s = filterSet(state);
    if (s == nullptr || s->secondarySent != 0) return 0;
    s->secondarySent = 1;
    return twvSendLevelFilter(state, TWV_TAG_SECONDARY_FILTER, s->secondary);
}

int32_t TwvSendWhereClauseFilterToGrid(RGRDStr* state) {
    FilterSet* s = filterSet(state);
    if (s == nullptr || s->whereSent != 0) return 0;
    s->whereSent = 1;
    const TwvChannelWriter w{state->gridChannel};
    const int32_t L = s->where != nullptr && s->whereLength > 0 ? s->whereLength : 0;
    w.i32(TWV_TAG_WHERE_FILTER);
    w.i32(L);
    w.bytes(s->where, L);
    w.i32(s->cube);
    w.i32(s->allCubes);
    const int32_t reply = readReply(state);
    if (state->debugFlag != 0)
        xpmlog(kGroup, 594, "%s %d %d %d %d", "WhereClause", TWV_TAG_WHERE_FILTER, s->cube, L, reply);
    return reply;
}

int32_t TwvSendNonIdentityFiltersToGrid(RGRDStr* state) {
    if (filterSet(state) == nullptr) return 0;
    const int32_t secondary = TwvSendSecondaryFilterToGrid(state);
    const int32_t where = TwvSendWhereClauseFilterToGrid(state);
    return where < 0 ? where : secondary < 0 ? secondary : 0;
}
