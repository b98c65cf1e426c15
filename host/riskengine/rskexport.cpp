/*
** What the export reads of a risk session beyond its objects: the symbol
** kinds and their counts, market data by name, market-data sources read
** row by row into the value elements bound to variables (mode 5), and a
** project's transformation sets resolved into the session's list.
** Called by the store writers.
*/
#include <strings.h>

#include <cstring>

#include "qov/risk.h"
#include "qov/tables.h"
#include "rskpool.h"

namespace {

/* Object type of each symbol kind. */
struct KindType {
    // Kind is the number callers pass in and type the one the symbol tables are kept under; the
    // two must not be mixed up.
    int32_t kind;
    int32_t type;
};
constexpr KindType kKindTypes[] = {
    {RSK_KIND_VARIABLES, 12},  {RSK_KIND_PROJECTS, 30},      {RSK_KIND_FILTERS, 10},
    {RSK_KIND_MARKETDATA, 40}, {RSK_KIND_PARAMMATRICES, 21}, {RSK_KIND_TIMEGRIDS, 18},
    {RSK_KIND_TRANSMATRICES, 28}, {RSK_KIND_PORTFOLIOS, 39}, {RSK_KIND_CPTYTYPES, 26},
    {RSK_KIND_MITIGANTS, 27},  {RSK_KIND_DISTMEASURES, 44},  {RSK_KIND_SCENCFS, 45},
    {RSK_KIND_DRIVERS, 46},
};

constexpr uint64_t kMissingBits = 0xFFFFFE0000000000ull;
constexpr int32_t kRftSetType = 38;          /* object type of transformation sets */
constexpr int32_t kParamMatrixType = 21;     /* object type of parameter matrices */

/* Two names equal without regard to case. */
bool sameName(const NameValue& a, const NameValue& b) {
    // The lengths are compared first, so a name never equals a longer one that starts with it. Two
    // empty names are equal without their text pointers being touched.
    return a.length == b.length && (a.length == 0 || strncasecmp(a.text, b.text, static_cast<size_t>(a.length)) == 0);
}
constexpr char kTypeColumn[] = "_TYPE_";

// The bits are copied, not converted: a cast would turn the integer into a large ordinary number.
// The pattern is a NaN, so comparing the result with == never succeeds, not even with itself.
double missing() {
    double d;
    std::memcpy(&d, &kMissingBits, 8);
    return d;
}

}  // namespace

/* A bound variable of an open source: its element and its column's place (-1 none). */
struct RiskMdsBound {
    // This is the address held by the variable when the source was opened, so it has to stay valid
    // until the cursor is closed.
    double* element;
    int32_t offset;
};

struct RiskMdsCursor {
    XoTable* table;              /* the source's table, open for reading */
    int32_t  typeOffset;         /* the type column's place, -1 none */
    int32_t  typeWidth;          /* its width */
    RiskMdsBound* bound;         /* the bound variables */
    int64_t  boundCount;
    // Kept so that rskmdsc can free the cursor without being given the session.
    QOVPool* pool;               /* where the cursor lives */
};

// Splits at the first dot. For LIB.RATES, length 9, the library part is 3 long and the member 9 -
// (3 + 1) = 5. Without a dot the library stays blank and the whole text is the member. An empty
// member, as in LIB. with nothing after the dot, or a part that is too long gives 2, the same
// result as a failed open.
int32_t rskpool::openTable(const char* text, int32_t len, XoTable** out) {
    *out = nullptr;
    const char* dot = static_cast<const char*>(std::memchr(text, '.', static_cast<size_t>(len)));
    const int32_t libLen = dot != nullptr ? static_cast<int32_t>(dot - text) : 0;
    const char* member = dot != nullptr ? dot + 1 : text;
    const int32_t memberLen = len - (dot != nullptr ? libLen + 1 : 0);
    if (libLen > XO_LIBREF_MAX || memberLen <= 0 || memberLen > XO_MEMBER_MAX) return 2;
    XoOpenBlock b{};
    // The library reference and member type are blank-padded fields without terminators, so they
    // are blanked before the shorter texts are laid over them. The member name carries its length
    // instead.
    std::memset(b.libref, ' ', sizeof b.libref);
    std::memset(b.memtype, ' ', sizeof b.memtype);
    std::memcpy(b.memtype, "DATA", 4);
    std::memcpy(b.libref, text, static_cast<size_t>(libLen));
    b.memberLen = static_cast<int16_t>(memberLen);
    std::memcpy(b.member, member, static_cast<size_t>(memberLen));
    b.mode = 0x4000001;
    b.limit = -1;
    b.one = 1;
    return xoopen(out, &b) == XO_OK && *out != nullptr ? 0 : 2;
}

extern "C" {

// Null comes back for an unknown kind, a missing session or a table the session does not have. The
// lookups below lean on this and do not test the session themselves.
RiskSymTable* rsksymKindTable(RiskSession* s, int32_t kind) {
    for (const KindType& k : kKindTypes)
        if (k.kind == kind) return s != nullptr ? rsp_get_rsksymtbl(s, k.type, 0) : nullptr;
    return nullptr;
}

int64_t rsksymNumSymbols(RiskSession* s, int32_t kind) {
    if (s == nullptr) return 0;
    // Variables are counted from the session's own list, the same list rskmdso walks, and not from
    // a symbol table.
    if (kind == RSK_KIND_VARIABLES) return s->variables.count;
    return rsksymCount(rsksymKindTable(s, kind));
}

RiskObjectHeader* rskids(RiskSession* s, const NameValue* name) {
    RiskSymTable* t = rsksymKindTable(s, RSK_KIND_MARKETDATA);
    return t != nullptr && name != nullptr ? rsksym(s, t, name) : nullptr;
}

RiskObjectHeader* rskprj(RiskSession* s, const NameValue* name) {
    RiskSymTable* t = rsksymKindTable(s, RSK_KIND_PROJECTS);
    return t != nullptr && name != nullptr ? rsksym(s, t, name) : nullptr;
}

// Opens the source's table and works out once where each bound variable finds its value, so that
// reading a row is mere copying. Returns 1 for unusable arguments or a source without a table, 2
// when the table does not open and 3 without memory. On success the caller owns the cursor and
// must close it with rskmdsc.
int32_t rskmdso(RiskSession* s, RiskObjectHeader* source, int32_t mode, RiskMdsCursor** out) {
    *out = nullptr;
    const auto* md = source != nullptr ? static_cast<const RiskMarketData*>(source->payload) : nullptr;
    if (s == nullptr || mode != RSK_MDS_READ || md == nullptr || md->table == nullptr || md->tableLen <= 0) return 1;
    XoTable* t = nullptr;
    if (rskpool::openTable(md->table, md->tableLen, &t) != 0) return 2;

    // This pass sizes the array that the later loop fills without a bounds check. Both must
    // therefore accept the same variables: type 12 with an element to write to.
    int64_t n = 0;
    for (const RiskObjectHeader* o = s->variables.head; o != nullptr; o = o->next)
        if (o->type == 12 && reinterpret_cast<const RiskVariable*>(o)->mdValue != nullptr) ++n;
    auto* c = static_cast<RiskMdsCursor*>(s->pool->alloc(s->pool, sizeof(RiskMdsCursor), QOV_ALLOC_ZERO));
    auto* bound = n > 0 ? static_cast<RiskMdsBound*>(
                              s->pool->alloc(s->pool, sizeof(RiskMdsBound) * static_cast<uint64_t>(n), QOV_ALLOC_ZERO))
                        : nullptr;
    if (c == nullptr || (n > 0 && bound == nullptr)) {
        // The table is already open here, so this way out must close it as well as give back the
        // memory.
        s->pool->free(s->pool, bound);
        s->pool->free(s->pool, c);
        xoclose(t, 0);
        return 3;
    }
    c->table = t;
    c->pool = s->pool;
    c->bound = bound;
    // The zeroed cursor would say offset 0, which is a real place in the row, so "none" has to be
    // set explicitly. It stays -1 when the type column is absent or numeric.
    c->typeOffset = -1;
    int32_t num = 0;
    XoVarDesc d{};
    if (xvfind(t, kTypeColumn, sizeof kTypeColumn - 1, &num, 0) == XO_OK && xvname(t, num, &d) == XO_OK &&
        d.type == XO_CHAR) {
        c->typeOffset = d.offset;
        c->typeWidth = d.charLength > 0 ? d.charLength : d.length;
    }
    for (RiskObjectHeader* o = s->variables.head; o != nullptr; o = o->next) {
        auto* v = reinterpret_cast<RiskVariable*>(o);
        if (o->type != 12 || v->mdValue == nullptr) continue;
        // The variable's own name is the column unless a pair says otherwise. With a pair from
        // RATE to R1M, variable RATE reads column R1M; without it, column RATE. Case does not
        // matter in the match.
        const char* column = o->name.text;
        int32_t columnLen = static_cast<int32_t>(o->name.length);
        for (const RiskColumnPair* p = md->pairs; p != nullptr; p = p->next) {
            if (p->variable.length == o->name.length &&
                strncasecmp(p->variable.text, o->name.text, static_cast<size_t>(o->name.length)) == 0) {
                column = p->column;
                columnLen = p->columnLen;
                break;
            }
        }
        // A column that is absent or not numeric does not stop the open; the variable keeps -1 and
        // gets a missing value on each row.
        int32_t offset = -1;
        if (xvfind(t, column, columnLen, &num, 0) == XO_OK && xvname(t, num, &d) == XO_OK && d.type == XO_NUMERIC)
            offset = d.offset;
        c->bound[c->boundCount++] = RiskMdsBound{v->mdValue, offset};
    }
    *out = c;
    return 0;
}

// Returns 0 with a row delivered, 1 at the end of the table and 2 on a failure. On 1 and 2 the
// elements are not touched, so they still hold the values of the last good row.
int32_t rskmdsr(RiskMdsCursor* c, const char** type, int32_t* typeLen) {
    *type = nullptr;
    *typeLen = 0;
    if (c == nullptr) return 2;
    XoRow r{};
    r.table = c->table;
    r.op = XO_OP_NEXT;
    const XoStatus st = c->table->read(&r);
    if (st == XO_S_EOF) return 1;
    if (st != XO_OK || r.buffer == nullptr) return 2;
    for (int64_t i = 0; i < c->boundCount; ++i) {
        const RiskMdsBound& b = c->bound[i];
        // Copied bytewise because a numeric column may lie at an offset that is not aligned for a
        // double.
        if (b.offset >= 0) std::memcpy(b.element, r.buffer + b.offset, 8);
        else *b.element = missing();
    }
    if (c->typeOffset >= 0) {
        // The type handed out points into the row buffer and is not a terminated copy, so use it
        // with its length. Trailing blanks and zero bytes are not counted: RATE in a column of
        // width 8 gives length 4, and a blank value gives 0.
        const char* t = reinterpret_cast<const char*>(r.buffer + c->typeOffset);
        int32_t n = c->typeWidth;
        while (n > 0 && (t[n - 1] == ' ' || t[n - 1] == '\0')) --n;
        *type = t;
        *typeLen = n;
    }
    return 0;
}

// The cursor goes last, since the table, the bound array and the pool are all reached through it.
void rskmdsc(RiskMdsCursor* c) {
    if (c == nullptr) return;
    xoclose(c->table, 0);
    c->pool->free(c->pool, c->bound);
    c->pool->free(c->pool, c);
}

// Rebuilds the session's list from the project's sets. The old list is dropped first, so a failure
// leaves the session with an empty list, not a stale one. A project without sets, or no project at
// all, is a success with no entries.
int32_t rskresveorft(RiskSession* s, const RiskObjectHeader* project) {
    if (s == nullptr) return 1;
    if (s->rftEntries != nullptr) s->pool->free(s->pool, s->rftEntries);
    s->rftEntries = nullptr;
    s->rftCount = 0;
    const auto* p = project != nullptr ? static_cast<const RiskProject*>(project->payload) : nullptr;
    if (p == nullptr || p->rftSets.count == 0) return 0;
    RiskSymTable* sets = rsp_get_rsksymtbl(s, kRftSetType, 0);
    // The first pass adds up the item counts for an upper limit and makes sure that each set
    // exists and has a payload. The second pass relies on that check when it uses the lookup
    // result directly.
    int64_t items = 0;
    for (const RiskNameNode* n = p->rftSets.head; n != nullptr; n = n->next) {
        RiskObjectHeader* o = sets != nullptr ? rsksym(s, sets, &n->name) : nullptr;
        if (o == nullptr || o->payload == nullptr) return 1;
        items += static_cast<const RiskRftSet*>(o->payload)->count;
    }
    // One entry more than needed is requested, so that sets without items do not ask for a block
    // of zero bytes.
    auto* entries = static_cast<RiskRftEntry*>(rskpool::zalloc(s, sizeof(RiskRftEntry) * static_cast<uint64_t>(items + 1)));
    if (entries == nullptr) return 2;
    int32_t count = 0;
    for (const RiskNameNode* n = p->rftSets.head; n != nullptr; n = n->next) {
        const auto* set = static_cast<const RiskRftSet*>(rsksym(s, sets, &n->name)->payload);
        for (const RiskRftItem* it = set->items; it != nullptr && count < items; it = it->next) {
            // An item counts as a repeat only if both type and name agree. Sets with method X and
            // linear M, then method x, give 3 items and room for 4 entries, but only 2 are kept
            // and the first one stands.
            bool seen = false;
            for (int32_t i = 0; !seen && i < count; ++i)
                seen = entries[i].type == it->type && sameName(entries[i].name, it->name);
            if (seen) continue;
            RiskRftEntry e{it->type, nullptr, it->name};
            if (it->type == RSK_RFT_METHOD) e.object = rsktrn(s, &it->name);
            else if (it->type == RSK_RFT_LINEAR) e.object = rsksym(s, rsp_get_rsksymtbl(s, kParamMatrixType, 0), &it->name);
            // Only methods and linear transformations must resolve to an object; other types are
            // kept with a null object. A missing method gives 2 and a missing matrix gives 1.
            if ((it->type == RSK_RFT_METHOD || it->type == RSK_RFT_LINEAR) && e.object == nullptr)
                return it->type == RSK_RFT_METHOD ? 2 : 1;
            // The entry takes over the object's own name, so its spelling and storage are those of
            // the object and not of the set's item.
            if (e.object != nullptr) e.name = e.object->name;
            entries[count++] = e;
        }
    }
    // The session sees the new list only once it is complete.
    s->rftEntries = entries;
    s->rftCount = count;
    return 0;
}

}  // extern "C"
