/*
** The host risk engine's variables: the session's variable list reset and
** listed again for a load, clearing a loaded variable, data types
** and sizes, formats and currencies, flags, array elements, reference-map
** pairs, categories and time-grid lookup. Callers: the environment store's
** variable loader and the procedures that build variables.
*/
#include <algorithm>
#include <cstring>

#include "qov/risk.h"

namespace {

// Keeps a variable's name lists and descriptive fields, and the session's chain of variable
// headers. rskarya, rskvarb and rskvara build pool nodes through node and hang them on a
// variable's lists, which rskvafc later frees and resets. rskvar1 takes the session chain apart
// without freeing a header, and rskvar0 rebuilds it from the symbol table. The two constants pick
// the symbol tables for time grids and variables.
constexpr int32_t kTimeGridType = 18;
constexpr int32_t kVariableType = 12;

/* A name node from the session pool holding text (at most 32 characters); null without memory. */
RiskNameNode* node(RiskSession* s, const NameValue* text) {
    // Zeroed memory leaves next null, which append needs to find the end of a list. name.text
    // points into the node itself, so a node must not be copied byte by byte.
    auto* n = static_cast<RiskNameNode*>(s->pool->alloc(s->pool, sizeof(RiskNameNode), QOV_ALLOC_ZERO));
    if (n == nullptr) return nullptr;
    n->name.capacity = RSK_NAME_MAX;
    n->name.text = n->buf;
    int64_t len = text != nullptr && text->text != nullptr ? text->length : 0;
    // A longer name is cut, not refused: 40 characters keep the first 32.
    if (len > RSK_NAME_MAX) len = RSK_NAME_MAX;
    if (len > 0) std::memcpy(n->buf, text->text, static_cast<size_t>(len));
    n->name.length = len;
    return n;
}

// Walks to the last node, so names keep the order they were added in; n may be a short chain of
// its own, as the pair from rskvara is.
void append(RiskNameNode** head, RiskNameNode* n) {
    while (*head != nullptr) head = &(*head)->next;
    *head = n;
}

void freeList(RiskSession* s, RiskNameNode** head) {
    for (RiskNameNode* n = *head; n != nullptr;) {
        RiskNameNode* next = n->next;
        s->pool->free(s->pool, n);
        n = next;
    }
    *head = nullptr;
}

bool upperLetter(char c) { return c >= 'A' && c <= 'Z'; }

}  // namespace

extern "C" {

void rskvafc(RiskSession* s, RiskVariable* v) {
    if (s == nullptr || v == nullptr) return;
    freeList(s, &v->elements);
    freeList(s, &v->categories);
    freeList(s, &v->refMap);
    v->categoryCount = 0;
    v->pairCount = 0;
    v->point = nullptr;   /* the point's memory is the session pool's */
    v->slotCount = 0;
    for (RiskGridSlot& g : v->slots) g = RiskGridSlot{};
    // The name points back at the variable's own buffer; the zero length, not the buffer's
    // content, marks it empty.
    v->singleGrid = NameValue{RSK_NAME_MAX, 0, v->singleGridBuf};
    v->singleGridObject = nullptr;
    v->arrayByGrid = 0;
}

int32_t rskvar1(RiskSession* s) {
    if (s == nullptr) return 1;
    // Only the links are cut; the headers stay allocated, so rskvar0 can list them again from the
    // symbol table.
    for (RiskObjectHeader* o = s->variables.head; o != nullptr;) {
        RiskObjectHeader* next = o->next;
        o->next = nullptr;
        o = next;
    }
    s->variables = RiskObjectList{};
    return 0;
}

int32_t rskvar0(RiskSession* s) {
    if (s == nullptr) return 1;
    RiskSymTable* t = s->symtabs[kVariableType];
    if (t == nullptr) return 0;
    /* the listed variables, sorted for the look-up */
    int64_t n = 0;
    for (const RiskObjectHeader* o = s->variables.head; o != nullptr; o = o->next) ++n;
    const RiskObjectHeader** listed = nullptr;
    if (n > 0) {
        // The pointers are sorted so that a table entry costs a binary search rather than a walk
        // of the chain; without memory the chain is left as it was.
        listed = static_cast<const RiskObjectHeader**>(
            s->pool->alloc(s->pool, static_cast<uint64_t>(n) * sizeof(RiskObjectHeader*), 0));
        if (listed == nullptr) return 2;
        int64_t i = 0;
        for (const RiskObjectHeader* o = s->variables.head; o != nullptr; o = o->next) listed[i++] = o;
        std::sort(listed, listed + n);
    }
    RiskObjectList& l = s->variables;
    const void* cursor = nullptr;
    // The cursor, not the returned object, ends the walk, so a null object is skipped without
    // losing those after it.
    for (RiskObjectHeader* o = rsksymNext(t, &cursor); cursor != nullptr; o = rsksymNext(t, &cursor)) {
        // The sorted array holds just what was listed at entry; the tail test catches an object
        // appended a moment ago.
        if (o == nullptr || o->deleted != 0 || o == l.tail) continue;
        if (n > 0 && std::binary_search(listed, listed + n, static_cast<const RiskObjectHeader*>(o))) continue;
        o->next = nullptr;
        if (l.tail != nullptr) l.tail->next = o;
        else l.head = o;
        l.tail = o;
        ++l.count;
    }
    if (listed != nullptr) s->pool->free(s->pool, listed);
    return 0;
}

void rskcdst(int32_t dataType, RiskDataType* desc) {
    if (desc == nullptr) return;
    desc->code = dataType;
    desc->character = dataType == 2 ? 1 : 0;
}

void rskvar_get_yxutype(int32_t dataType, RiskVariable* v) {
    if (v != nullptr) v->hostType = dataType == 2 ? 2 : 1;
}

void rskvar_get_sizes(int32_t dataType, int32_t valueLength, RiskVariable* v, RiskSizeRec) {
    if (v == nullptr) return;
    v->valueLength = static_cast<int16_t>(valueLength);
    // Type 2 with length 12 gives size 12, and with length 0 gives 8; other types take 8 whatever
    // their length.
    v->valueSize = dataType == 2 ? (valueLength > 0 ? valueLength : 8) : 8;
}

void rskvar_set_flags_role(RiskSession*, RiskVariable* v) {
    if (v != nullptr) v->flags = static_cast<uint8_t>(v->flags & RSK_VAR_SINGLE_GRID);
}

int32_t rskvar_get_format(RiskSession*, const char* text, int64_t len, RiskVariable* v) {
    if (v == nullptr || len < 0 || len > RSK_NAME_MAX || (len > 0 && text == nullptr)) return 1;
    v->format.text = v->formatBuf;
    v->format.capacity = RSK_NAME_MAX;
    if (len > 0) std::memcpy(v->formatBuf, text, static_cast<size_t>(len));
    v->format.length = len;
    return 0;
}

int32_t rskvar_get_currency(RiskSession*, const NameValue* code, RiskVariable* v, char* slot) {
    if (v == nullptr || slot == nullptr || code == nullptr) return 1;
    // Trailing blanks do not count: "EUR  " stores EUR, a blank or null text clears the slot, and
    // "eur" or "EU" is refused with the slot unchanged. The three bytes carry no terminator.
    int64_t n = code->text != nullptr ? code->length : 0;
    while (n > 0 && code->text[n - 1] == ' ') --n;
    if (n == 0) {
        std::memset(slot, 0, 3);
        return 0;
    }
    if (n != 3 || !upperLetter(code->text[0]) || !upperLetter(code->text[1]) || !upperLetter(code->text[2])) return 1;
    std::memcpy(slot, code->text, 3);
    return 0;
}

int32_t rskvar_set_flags(RiskSession*, RiskVariable* v, int32_t rollup, int32_t computation) {
    if (v == nullptr || rollup < 0 || rollup > 9 || computation < 0 || computation > 9) return 1;
    return 0;
}

int32_t rskarya(RiskSession* s, RiskVariable* v, const NameValue* element) {
    if (s == nullptr || v == nullptr) return 1;
    RiskNameNode* n = node(s, element);
    if (n == nullptr) return 2;
    append(&v->elements, n);
    return 0;
}

int32_t rskvara(RiskSession* s, RiskVariable* v, const NameValue* variable, const NameValue* value) {
    if (s == nullptr || v == nullptr) return 1;
    RiskNameNode* a = node(s, variable);
    // Both nodes exist before either is linked, so refMap never gets half a pair. It alternates
    // variable and value: two pairs make four nodes with pairCount 2.
    RiskNameNode* b = a != nullptr ? node(s, value) : nullptr;
    if (b == nullptr) {
        if (a != nullptr) s->pool->free(s->pool, a);
        return 2;
    }
    a->next = b;
    append(&v->refMap, a);
    ++v->pairCount;
    return 0;
}

int32_t rskvarb(RiskSession* s, RiskVariable* v, const NameValue* category) {
    if (s == nullptr || v == nullptr) return 1;
    RiskNameNode* n = node(s, category);
    if (n == nullptr) return 2;
    append(&v->categories, n);
    ++v->categoryCount;
    return 0;
}

RiskObjectHeader* rsktgd(RiskSession* s, const NameValue* name) {
    if (s == nullptr || name == nullptr) return nullptr;
    RiskSymTable* t = rsp_get_rsksymtbl(s, kTimeGridType, 0);
    return t != nullptr ? rsksym(s, t, name) : nullptr;
}

}  // extern "C"
