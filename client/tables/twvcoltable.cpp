/*
** The column-information table PORTCOLINFO: per numeric position column
** its bounds over the query's positions and over all, per character
** column one row per distinct value with its two counts, numeric columns
** first. The query loop calls TwvColInfoDS once with every row.
*/
#include <cstring>

#include "client/front/morvane.h"
#include "client/front/twvpool.h"
#include "client/grid/twvgridstate.h"
#include "client/query/twvquery.h"
#include "client/tables/twvtables.h"

namespace {

/* The row the columns are bound to; the Value text follows it in the slot's bytes. */
struct ColInfoFields {
    char   name[32];
    double count;
    double total;
    double min;
    double max;
    double overallMin;
    double overallMax;
};
// The name's 32 bytes and six doubles of 8 make 80 with no padding, so the Value text starts at
// byte 80 of the slot's buffer.
static_assert(sizeof(ColInfoFields) == 80);

/* The longest character column of the run: the length of Value. */
int32_t longestText(const RGRDStr* state) {
    // Kind 0 marks a character column and attr[0] holds its length. Lengths 3 and 6 give 6; a run
    // without character columns gives 0, which the buffer size and the blanking raise to one byte.
    const TwvGlobalColumns& g = state->gridClient.columns.global;
    int32_t n = 0;
    for (int32_t j = 0; g.info != nullptr && j < g.count; ++j)
        if (g.info[j]->kind == 0 && g.info[j]->attr[0] > n) n = g.info[j]->attr[0];
    return n;
}

// Binds the columns to addresses inside slot.bytes, so a row is written by refilling that buffer
// and calling twvWriteRow. The buffer therefore has to exist before the columns are declared and
// stay in place while they are in use.
bool declare(RGRDStr* state, int32_t valueLength) {
    TwvTableWork& w = *twvTableWork(state);
    TwvSlotDecl& slot = w.slots[TWV_OUT_PORTCOLINFO];
    twvPoolFree(state, slot.bytes);
    slot.bytes = twvPoolArray<uint8_t>(state, static_cast<int64_t>(sizeof(ColInfoFields)) + (valueLength > 0 ? valueLength : 1));
    if (slot.bytes == nullptr) HandleXexit(state, TWV_RC_RESOURCE, 0);
    auto* f = reinterpret_cast<ColInfoFields*>(slot.bytes);
    char* value = reinterpret_cast<char*>(slot.bytes + sizeof(ColInfoFields));
    XoVarList* vars = twvBeginDeclaration(state, TWV_OUT_PORTCOLINFO, 8);
    if (vars == nullptr) return false;
    int32_t n = 0;
    twvTextColumn(state, vars, "Name", 0, f->name, 32, false, &n);
    twvTextColumn(state, vars, "Value", 0, value, valueLength, false, &n);
    twvNumberColumn(state, vars, "Count", 0, "F", 8, 0, 1, &f->count, &n);
    twvNumberColumn(state, vars, "TotalCount", 0, "F", 8, 0, 1, &f->total, &n);
    twvNumberColumn(state, vars, "Min", 0, nullptr, -1, -1, 0, &f->min, &n);
    twvNumberColumn(state, vars, "Max", 0, nullptr, -1, -1, 0, &f->max, &n);
    twvNumberColumn(state, vars, "OverallMin", 0, nullptr, -1, -1, 0, &f->overallMin, &n);
    twvNumberColumn(state, vars, "OverallMax", 0, nullptr, -1, -1, 0, &f->overallMax, &n);
    return twvEndDeclaration(state, TWV_OUT_PORTCOLINFO, "COLINFO");
}

/* The column's name, blank-padded to 32; blanks for a number that is no column. */
void nameOf(const RGRDStr* state, int32_t column, char* out) {
    // Blanks go in first, so an early return still leaves a valid name and not the one of the
    // previous row.
    std::memset(out, ' ', 32);
    const TwvGlobalColumns& g = state->gridClient.columns.global;
    if (g.info == nullptr || column < 0 || column >= g.count) return;
    const NameInfo& v = *g.info[column];
    // The length is bounded because a name that fills its field has no terminator.
    size_t n = strnlen(v.name, sizeof v.name);
    while (n > 0 && v.name[n - 1] == ' ') --n;
    std::memcpy(out, v.name, n);
}

}  // namespace

// texts holds the character values end to end without separators, each at its own column's length,
// and counts holds two numbers per value. Both must follow the order of chr, since one running
// position walks through each of them.
void TwvColInfoDS(RGRDStr* state, int32_t characters, int32_t numerics, const OSTREL_COLINFO_CHAR* chr,
                  const OSTREL_COLINFO_DBL* dbl, const uint8_t* texts, const int32_t* counts) {
    void** handle = twvSlotHandle(state, TWV_OUT_PORTCOLINFO);
    if (handle == nullptr || *handle == nullptr) return;
    TwvTableWork& w = *twvTableWork(state);
    TwvSlotDecl& slot = w.slots[TWV_OUT_PORTCOLINFO];
    const int32_t valueLength = longestText(state);
    // A slot that already has its columns keeps them; only the first call declares.
    if (slot.vars == nullptr && !declare(state, valueLength)) return;
    if (*handle == nullptr) return;
    auto* f = reinterpret_cast<ColInfoFields*>(slot.bytes);
    char* value = reinterpret_cast<char*>(slot.bytes + sizeof(ColInfoFields));
    const double miss = twvQueryMissing();
    for (int32_t i = 0; i < numerics; ++i) {
        nameOf(state, dbl[i].column, f->name);
        std::memset(value, ' ', static_cast<size_t>(valueLength > 0 ? valueLength : 1));
        f->count = f->total = miss;
        f->min = dbl[i].instMin;
        f->max = dbl[i].instMax;
        f->overallMin = dbl[i].overallMin;
        f->overallMax = dbl[i].overallMax;
        twvWriteRow(state, TWV_OUT_PORTCOLINFO);
    }
    const TwvGlobalColumns& g = state->gridClient.columns.global;
    // Neither position restarts with a new column. After two values of length 3, the next column
    // reads its text from byte 6 (at) and its counts from counts[4] and counts[5] (pair 2).
    int64_t at = 0, pair = 0;
    for (int32_t i = 0; i < characters; ++i) {
        nameOf(state, chr[i].column, f->name);
        f->min = f->max = f->overallMin = f->overallMax = miss;
        const int32_t c = chr[i].column;
        // A number that is no column gets length 0: its rows keep their counts but have a blank
        // name and Value, and no text is consumed.
        const int32_t len = g.info != nullptr && c >= 0 && c < g.count ? g.info[c]->attr[0] : 0;
        for (int32_t k = 0; k < chr[i].valueCount; ++k, ++pair) {
            f->count = counts[2 * pair];
            f->total = counts[2 * pair + 1];
            // Blanking before each copy pads short values and removes what a longer value before
            // them left behind.
            std::memset(value, ' ', static_cast<size_t>(valueLength > 0 ? valueLength : 1));
            const int32_t shown = len < valueLength ? len : valueLength;
            if (shown > 0) std::memcpy(value, texts + at, static_cast<size_t>(shown));
            // Advances by the column's full length, not by the bytes shown, to stay aligned with
            // the next value.
            at += len;
            twvWriteRow(state, TWV_OUT_PORTCOLINFO);
        }
    }
}
