/*
** The host risk engine's data objects: instrument data and market data
** with their host tables and variable-to-column maps, sources with their
** ordered data sets, and transition matrices with their definitions. Callers: the environment store's loaders and
** the procedures that define these objects.
*/
#include <cstring>

#include "qov/risk.h"
#include "rskpool.h"

namespace {

// Only rskdat looks things up with this number; the other two lookups below take their type
// numbers from the shared header.
constexpr int32_t kInstDataType = 13;

using rskpool::zalloc;

/* Copy nv into a counted name with its own 32-byte storage. */
void setName(NameValue* out, char* buf, const NameValue* nv) {
    // A null name or null text counts as length 0, so the result is an empty name that still
    // points at buf. The bytes after the length are neither cleared nor terminated, so readers
    // must go by the length. Since out points into buf, the two have to live and move together.
    int64_t n = nv != nullptr && nv->text != nullptr ? nv->length : 0;
    if (n > RSK_NAME_MAX) n = RSK_NAME_MAX;
    if (n > 0) std::memcpy(buf, nv->text, static_cast<size_t>(n));
    *out = NameValue{RSK_NAME_MAX, n, buf};
}

/* The host table text (at most library.member) into buf; its length. */
int32_t setTable(char* buf, const NameValue* table) {
    // The buffer needs RSK_TABLE_TEXT_MAX + 1 bytes, because a text cut to the maximum still gets
    // its terminator behind it. No table gives the empty text and length 0, which rskmdso later
    // refuses to open.
    int64_t n = table != nullptr && table->text != nullptr ? table->length : 0;
    if (n > RSK_TABLE_TEXT_MAX) n = RSK_TABLE_TEXT_MAX;
    if (n > 0) std::memcpy(buf, table->text, static_cast<size_t>(n));
    buf[n] = '\0';
    return static_cast<int32_t>(n);
}

/* Append a pair to a map; 0, or 2 without memory. */
int32_t addPair(RiskSession* s, RiskColumnPair** head, int32_t* count, const NameValue* variable, const NameValue* column) {
    // The link to the next pair is not set here, so the block must come zeroed for the list to end
    // at it. Pairs go to the tail and a repeated variable is not refused; rskmdso stops at the
    // first match, so with two pairs for one variable the earlier one wins.
    auto* p = static_cast<RiskColumnPair*>(zalloc(s, sizeof(RiskColumnPair)));
    if (p == nullptr) return 2;
    setName(&p->variable, p->variableBuf, variable);
    int64_t n = column != nullptr && column->text != nullptr ? column->length : 0;
    if (n > RSK_NAME_MAX) n = RSK_NAME_MAX;
    if (n > 0) std::memcpy(p->column, column->text, static_cast<size_t>(n));
    // The cut to RSK_NAME_MAX above has to come first, so that the narrowing to 16 bits cannot
    // change the length.
    p->columnLen = static_cast<int16_t>(n);
    while (*head != nullptr) head = &(*head)->next;
    *head = p;
    ++*count;
    return 0;
}

// The list number indexes lists and count directly and is not range-checked; the three callers at
// the end of this block pass the constants 0, 1 and 2. Names keep the order in which they were
// added, and a name added twice is listed twice. Unlike addPair, a null name is refused with 1
// instead of being stored empty.
int32_t addRef(RiskSession* s, RiskSource* src, int32_t list, const NameValue* name) {
    if (s == nullptr || src == nullptr || name == nullptr) return 1;
    auto* r = static_cast<RiskDataSetRef*>(zalloc(s, sizeof(RiskDataSetRef)));
    if (r == nullptr) return 2;
    setName(&r->name, r->nameBuf, name);
    RiskDataSetRef** p = &src->lists[list];
    while (*p != nullptr) p = &(*p)->next;
    *p = r;
    ++src->count[list];
    return 0;
}

// Null means either that the session has no table for the type or that the name is not in it;
// callers cannot tell the two apart.
RiskObjectHeader* lookup(RiskSession* s, int32_t type, const NameValue* name) {
    if (s == nullptr || name == nullptr) return nullptr;
    RiskSymTable* t = rsp_get_rsksymtbl(s, type, 0);
    return t != nullptr ? rsksym(s, t, name) : nullptr;
}

}  // namespace

extern "C" {

// An existing payload is filled again in place, so its address stays the same for whoever holds
// it; otherwise a new one is made. Returns 1 for a missing session or payload pointer and 2
// without memory, in which case *payload is left as it was. The unnamed parameters are ignored.
int32_t rskdatd(RiskSession* s, void** payload, const NameValue*, const NameValue*, const NameValue*, int32_t layout,
                const NameValue* typeName, const NameValue* table, int32_t) {
    if (s == nullptr || payload == nullptr) return 1;
    auto* d = static_cast<RiskInstData*>(*payload);
    if (d == nullptr) d = static_cast<RiskInstData*>(zalloc(s, sizeof(RiskInstData)));
    if (d == nullptr) return 2;
    d->layout = layout;
    setName(&d->typeName, d->typeBuf, typeName);
    // The table pointer leads into the object itself, so a bytewise copy of the object would still
    // point at the first one's buffer.
    d->table = d->tableBuf;
    d->tableLen = setTable(d->tableBuf, table);
    d->pairs = nullptr;
    d->pairCount = 0;
    *payload = d;
    return 0;
}

int32_t rskdata(RiskSession* s, RiskInstData* d, const NameValue* variable, const NameValue* column) {
    if (s == nullptr || d == nullptr) return 1;
    return addPair(s, &d->pairs, &d->pairCount, variable, column);
}

// Works like rskdatd: reuse in place or allocate, then set the fields one by one. Because a reused
// object still holds its former values, optional texts need their lengths set to 0 before the new
// value is looked at.
int32_t rskidsd(RiskSession* s, void** payload, const NameValue*, const NameValue*, const NameValue*, int32_t type,
                double tolerance, const RiskIntervalName* interval, char align, const NameValue* table,
                const NameValue* rowColumn, RiskObjectHeader*, int64_t seed, const NameValue* lookupColumn,
                const NameValue* currency, uint8_t flags, int32_t headerOnly) {
    if (s == nullptr || payload == nullptr) return 1;
    auto* d = static_cast<RiskMarketData*>(*payload);
    if (d == nullptr) d = static_cast<RiskMarketData*>(zalloc(s, sizeof(RiskMarketData)));
    if (d == nullptr) return 2;
    d->type = type;
    d->tolerance = tolerance;
    d->seed = seed;
    // Compared with 0 before the narrowing, so that a value such as 256, whose low byte is 0,
    // still gives 1.
    d->headerOnly = static_cast<uint8_t>(headerOnly != 0);
    // The length alone says whether an interval is present: without one the old characters may
    // remain in the buffer, but length 0 hides them. The text is not terminated.
    d->intervalLen = 0;
    if (interval != nullptr && interval->text != nullptr && interval->length > 0) {
        d->intervalLen = interval->length > RSK_NAME_MAX ? RSK_NAME_MAX : interval->length;
        std::memcpy(d->interval, interval->text, static_cast<size_t>(d->intervalLen));
    }
    d->align = align;
    d->table = d->tableBuf;
    d->tableLen = setTable(d->tableBuf, table);
    setName(&d->rowColumn, d->rowBuf, rowColumn);
    setName(&d->lookupColumn, d->lookupBuf, lookupColumn);
    d->currencyLen = 0;
    if (currency != nullptr && currency->text != nullptr && currency->length > 0) {
        // A currency keeps at most three characters, so EURO is stored as EUR with length 3. The
        // comparison is made on the 64-bit length, before the cast.
        d->currencyLen = currency->length > 3 ? 3 : static_cast<int32_t>(currency->length);
        std::memcpy(d->currency, currency->text, static_cast<size_t>(d->currencyLen));
    }
    d->flags = flags;
    d->pairs = nullptr;
    d->pairCount = 0;
    *payload = d;
    return 0;
}

int32_t rskidsa(RiskSession* s, RiskMarketData* d, const NameValue* variable, const NameValue* column) {
    if (s == nullptr || d == nullptr) return 1;
    return addPair(s, &d->pairs, &d->pairCount, variable, column);
}

// Writes a new source to *payload without reading what was there. The three reference lists start
// out empty only because the block is zeroed; addRef relies on that when it looks for the tail.
int32_t rskposd(RiskSession* s, void** payload, const NameValue* usn, int32_t, int32_t, RiskObjectHeader*) {
    if (s == nullptr || payload == nullptr) return 1;
    auto* src = static_cast<RiskSource*>(zalloc(s, sizeof(RiskSource)));
    if (src == nullptr) return 2;
    setName(&src->name, src->nameBuf, usn);
    *payload = src;
    return 0;
}

RiskObjectHeader* rskdat(RiskSession* s, const NameValue* name) { return lookup(s, kInstDataType, name); }
RiskObjectHeader* rskcptydataset(RiskSession* s, const NameValue* name) { return lookup(s, RSK_TYPE_CPTY_DATA, name); }
RiskObjectHeader* rskmitdataset(RiskSession* s, const NameValue* name) { return lookup(s, RSK_TYPE_MIT_DATA, name); }

// The list heads lie inside the source, so the three chains go first and the source last.
int32_t rskposf(RiskSession* s, void* payload) {
    auto* src = static_cast<RiskSource*>(payload);
    if (s == nullptr || src == nullptr) return 1;
    for (RiskDataSetRef* list : src->lists) rskpool::freeChain(s, list);
    s->pool->free(s->pool, src);
    return 0;
}

// The names and the table text are buffers within the object, which leaves the pair chain as the
// one thing to free separately.
int32_t rskdatf(RiskSession* s, void* payload) {
    auto* d = static_cast<RiskInstData*>(payload);
    if (s == nullptr || d == nullptr) return 1;
    rskpool::freeChain(s, d->pairs);
    s->pool->free(s->pool, d);
    return 0;
}

int32_t rskidsf(RiskSession* s, void* payload) {
    auto* d = static_cast<RiskMarketData*>(payload);
    if (s == nullptr || d == nullptr) return 1;
    rskpool::freeChain(s, d->pairs);
    s->pool->free(s->pool, d);
    return 0;
}

int32_t rskpdsd(RiskSession* s, RiskSource* src, const NameValue* name) { return addRef(s, src, 0, name); }
int32_t rskcptydataseta(RiskSession* s, RiskSource* src, const NameValue* name) { return addRef(s, src, 1, name); }
int32_t rskmitdataseta(RiskSession* s, RiskSource* src, const NameValue* name) { return addRef(s, src, 2, name); }

}  // extern "C"

namespace {

/* A counted copy of nv in pool p; the empty text for none. */
NameValue copyText(QOVPool* p, const NameValue* nv) {
    // Unlike setName this does not cut the text, and the copy has a block of its own. The extra
    // zeroed byte terminates it, so no text gives a one-byte block with length 0. A null text in
    // the result means that there was no memory.
    const int64_t n = nv != nullptr && nv->text != nullptr ? nv->length : 0;
    char* t = static_cast<char*>(p->alloc(p, static_cast<uint64_t>(n) + 1, QOV_ALLOC_ZERO));
    if (t == nullptr) return NameValue{0, 0, nullptr};
    if (n > 0) std::memcpy(t, nv->text, static_cast<size_t>(n));
    return NameValue{n, n, t};
}

}  // namespace

extern "C" {

// Sets up the matrix without a definition; that comes later from tmxinit. The one type argument
// fills both type and field.
int32_t rsktmxd(RiskSession* s, void** payload, const NameValue* usn, const NameValue*, const NameValue*, int32_t type,
                int32_t, RiskObjectHeader*) {
    if (s == nullptr || payload == nullptr) return 1;
    auto* m = static_cast<RiskTransMat*>(*payload);
    if (m == nullptr) m = static_cast<RiskTransMat*>(zalloc(s, sizeof(RiskTransMat)));
    if (m == nullptr) return 2;
    setName(&m->name, m->nameBuf, usn);
    m->type = type;
    m->field = type;
    m->def = nullptr;
    *payload = m;
    return 0;
}

// Release is used here where the other free routines use the session pool directly, because the
// parts can come from different pools: in the free test the definition is in the second pool while
// the initialisation and its states are in the first.
int32_t rsktmxf(RiskSession* s, void* payload) {
    auto* m = static_cast<RiskTransMat*>(payload);
    if (s == nullptr || m == nullptr) return 1;
    /* the definition lives in the pool its initialisation named (the second pool) */
    if (RiskTmxDef* d = m->def; d != nullptr) {
        rskpool::release(s, d->table);
        rskpool::release(s, d->timeVariable.text);
        rskpool::release(s, d->cdf.text);
        rskpool::release(s, d->inverseCdf.text);
        // A state and its name's counted header share one block, so only the characters are
        // released apart from it. They must go before the state, and the next link must be read
        // before that too.
        for (RiskTmxState* st = d->states; st != nullptr;) {
            RiskTmxState* next = st->next;
            if (st->name != nullptr) rskpool::release(s, st->name->text);
            rskpool::release(s, st);
            st = next;
        }
        rskpool::release(s, d);
    }
    // Of what the initialisation points to, only the states text is taken as its own. The name,
    // table, time variable and distribution texts are left alone and must belong to someone else.
    if (RiskTmxInit* in = m->init; in != nullptr) {
        rskpool::release(s, const_cast<char*>(in->states));
        rskpool::release(s, in);
    }
    s->pool->free(s->pool, m);
    return 0;
}

// Builds a definition that holds copies of the texts it is given, so the caller's names may go
// away afterwards. Null is returned for bad arguments as well as for lack of memory. A null states
// text is accepted only when the count is 0.
RiskTmxDef* tmxinit(RiskMsgContext*, RiskSession* s, RiskTmxInit* in) {
    if (s == nullptr || in == nullptr || in->stateCount < 0 || (in->stateCount > 0 && in->states == nullptr)) return nullptr;
    QOVPool* p = in->pool != nullptr ? in->pool : s->pool;
    auto* d = static_cast<RiskTmxDef*>(p->alloc(p, sizeof(RiskTmxDef), QOV_ALLOC_ZERO));
    if (d == nullptr) return nullptr;
    NameValue table = copyText(p, in->table);
    d->table = table.text;
    d->tableLen = static_cast<int32_t>(table.length);
    d->timeVariable = copyText(p, in->timeVariable);
    d->cdf = copyText(p, in->cdf);
    d->inverseCdf = copyText(p, in->inverseCdf);
    d->type = in->field;
    d->continuous = in->continuous;
    d->transitionFrom = in->transitionFrom;
    if (in->interval != nullptr && in->interval->text != nullptr && in->interval->length > 0) {
        d->intervalLen = in->interval->length > RSK_NAME_MAX ? RSK_NAME_MAX : in->interval->length;
        std::memcpy(d->interval, in->interval->text, static_cast<size_t>(d->intervalLen));
    }
    d->align = in->align;
    // The tail pointer starts at the list head, so the first state needs no special case and the
    // states keep the order of the packed text.
    RiskTmxState** tail = &d->states;
    // States are terminated strings laid end to end. With AAA and DEF the first length is 3, the
    // position moves on by 4 past the terminator, and the second string is read there. The count
    // must not exceed the strings present, since nothing else marks the end.
    const char* at = in->states;
    for (int32_t i = 0; i < in->stateCount; ++i) {
        const int64_t n = static_cast<int64_t>(std::strlen(at));
        NameValue nv{n, n, const_cast<char*>(at)};
        // One block holds the state and, right behind it, the header of its name; st + 1 is the
        // address of that second part.
        auto* st = static_cast<RiskTmxState*>(p->alloc(p, sizeof(RiskTmxState) + sizeof(NameValue), QOV_ALLOC_ZERO));
        if (st == nullptr) return nullptr;
        st->name = reinterpret_cast<NameValue*>(st + 1);
        *st->name = copyText(p, &nv);
        *tail = st;
        tail = &st->next;
        at += n + 1;
    }
    d->stateCount = in->stateCount;
    return d;
}

}  // extern "C"
