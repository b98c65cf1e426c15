/*
** The grid client's view of the loader: environment-variable kinds
** (slot 61), instrument variables by name (slot 181) and the instrument
** types (slot 87) copied into client records. The loader's own records are
** read here only, so the rest of the client never includes them.
*/
#include "client/grid/twvloader.h"

#include <cstring>

#include "methods/qovrskrec.h"
#include "methods/sefraneslots.h"

namespace {

// Positions in the loader's table of function pointers, counted in pointer-sized words. They must
// agree with the loader's own layout, as nothing checks them at run time.
constexpr int32_t kSlotGetInstList = 87;
constexpr int32_t kSlotGetPortfolioSpec = 148;
constexpr int32_t kSlotGetInstVars = 178;
constexpr int32_t kSlotGetNameInfoForInstVars = 182;

// Treats env as an array of pointers and casts the word at slot to the caller's function type. The
// compiler cannot check that type, so each call must spell the slot's exact signature. A null env
// gives a null function, which every caller tests.
template <typename Fn>
Fn slotOf(void* env, int32_t slot) {
    void** words = static_cast<void**>(env);
    return words != nullptr ? reinterpret_cast<Fn>(words[slot]) : nullptr;
}

// For fixed-size name fields that may be full and then carry no NUL: the scan stops at cap, so a
// full 32-byte name gives 32.
int32_t textLength(const char* text, int32_t cap) {
    int32_t n = 0;
    while (n < cap && text[n] != '\0') ++n;
    return n;
}

}  // namespace

// Returns -1 for an unknown name as well as for a missing loader or slot; the caller cannot tell
// these apart.
int32_t twvLoaderVarKind(void* env, const char* name, int32_t length) {
    auto fn = slotOf<RfVarSpec* (*)(void**, const char*, int32_t)>(env, SEFRANE_FIND_VAR);
    if (fn == nullptr) return -1;
    const RfVarSpec* v = fn(static_cast<void**>(env), name, length);
    return v != nullptr ? v->typeCode : -1;
}

// Returns 1 when found. On 0 none of the outputs has been touched, so callers must not read them
// then.
int32_t twvLoaderInstVar(void* env, const char* name, int32_t length, int32_t* kind, int32_t* varLength,
                         char* spelled) {
    auto fn = slotOf<InstVar* (*)(void**, const char*, int32_t)>(env, SEFRANE_GET_INST_VAR_FOR_NAME);
    if (fn == nullptr) return 0;
    const InstVar* v = fn(static_cast<void**>(env), name, length);
    if (v == nullptr) return 0;
    *kind = v->typeCode;
    *varLength = v->length;
    // The spelling is optional. A buffer passed here needs at least 33 bytes, because the NUL goes
    // to index 32.
    if (spelled != nullptr) {
        std::memcpy(spelled, v->name, sizeof v->name);
        spelled[32] = '\0';
    }
    return 1;
}

/*
** Two walks of the loader's list: the counts first, then one block for the
** types and one for all their variables, so the copy costs two allocations.
*/
int32_t twvLoaderInstTypes(void* env, QOVPool* pool, TwvLoaderType** out, int32_t* count) {
    *out = nullptr;
    *count = 0;
    auto fn = slotOf<int32_t (*)(void**, InstType**)>(env, kSlotGetInstList);
    InstType* head = nullptr;
    // No loader, a failed call and an empty list all end as 0 with a null array and count 0. Only
    // running out of memory is reported, as 2.
    if (fn == nullptr || fn(static_cast<void**>(env), &head) != 0 || head == nullptr) return 0;
    int32_t types = 0;
    int64_t vars = 0;
    for (const InstType* t = head; t != nullptr; t = t->next) {
        ++types;
        for (const DefaultValue* d = t->defaults; d != nullptr; d = d->next) ++vars;
    }
    auto* tr = static_cast<TwvLoaderType*>(pool->alloc(pool, sizeof(TwvLoaderType) * types, QOV_ALLOC_ZERO));
    // Without any variables no second block is requested, so a null vr is an error only when vars
    // is above 0.
    auto* vr = vars > 0 ? static_cast<TwvLoaderVar*>(pool->alloc(pool, sizeof(TwvLoaderVar) * vars, QOV_ALLOC_ZERO))
                        : nullptr;
    if (tr == nullptr || (vars > 0 && vr == nullptr)) return 2;
    int32_t i = 0;
    for (const InstType* t = head; t != nullptr; t = t->next, ++i) {
        TwvLoaderType& c = tr[i];
        // Trailing blanks are cut from the length and not copied: "ABC" followed by blanks gives
        // 3. The block was zeroed, so the rest of the copy stays NUL.
        int32_t n = textLength(t->name, 32);
        while (n > 0 && t->name[n - 1] == ' ') --n;
        std::memcpy(c.name, t->name, static_cast<size_t>(n));
        c.nameLength = n;
        c.quadFlag = t->quadFlag;
        c.omitted = t->negatedFlag;
        // Each type points at its own stretch of the shared block: with 2 and 3 variables the
        // stretches start at 0 and 2. A type without variables still gets a pointer, so varCount
        // must be looked at first.
        c.vars = vr;
        /* defaults are held newest first: the loader's order is the reverse */
        for (const DefaultValue* d = t->defaults; d != nullptr; d = d->next) ++c.varCount;
        // Filling from the back restores the order: a list C, B, A writes C to 2, B to 1 and A to
        // 0.
        int32_t k = c.varCount;
        for (const DefaultValue* d = t->defaults; d != nullptr; d = d->next) {
            TwvLoaderVar& v = vr[--k];
            std::memcpy(v.name, d->name, 32);
            // Type 1 is numeric with a fixed length of 8; every other type is taken as character
            // with its own length.
            v.isChar = d->type == 1 ? 0 : 1;
            v.length = v.isChar != 0 ? d->length : 8;
            // Only types 1 and 2 bring a default value; a variable of another type is listed
            // without one.
            v.hasDefault = d->type == 1 || d->type == 2;
            v.number = d->numValue;
            // The text is not copied: it stays the loader's memory and must not be freed or
            // changed through this record.
            v.text = d->type == 2 ? d->charValue : nullptr;
            v.textLength = v.text != nullptr ? static_cast<int32_t>(std::strlen(v.text)) : 0;
            v.posIndex = -1;
        }
        vr += c.varCount;
    }
    *out = tr;
    *count = types;
    return 0;
}

// Same results as twvLoaderInstTypes: 0 also for an empty list, 2 for no memory. Here the records
// keep the list's order.
int32_t twvLoaderInstVars(void* env, QOVPool* pool, TwvLoaderInstVar** out, int32_t* count) {
    *out = nullptr;
    *count = 0;
    auto fn = slotOf<int32_t (*)(void**, InstVar**)>(env, kSlotGetInstVars);
    InstVar* head = nullptr;
    if (fn == nullptr || fn(static_cast<void**>(env), &head) != 0 || head == nullptr) return 0;
    int32_t n = 0;
    for (const InstVar* v = head; v != nullptr; v = v->next) ++n;
    auto* r = static_cast<TwvLoaderInstVar*>(pool->alloc(pool, sizeof(TwvLoaderInstVar) * n, QOV_ALLOC_ZERO));
    if (r == nullptr) return 2;
    int32_t i = 0;
    for (const InstVar* v = head; v != nullptr; v = v->next, ++i) r[i] = {v->name, v->typeCode, v->length};
    *out = r;
    *count = n;
    return 0;
}

// Finds the first portfolio whose name has the same length and the same letters, ignoring case,
// and returns its output path from the loader's record. Null means not found or no list. The name
// is read by length, so it needs no NUL.
const char* twvLoaderPortfolioPath(void* env, const char* name, int32_t length) {
    auto fn = slotOf<int32_t (*)(void**, Portfolio**)>(env, kSlotGetPortfolioSpec);
    Portfolio* head = nullptr;
    if (fn == nullptr || fn(static_cast<void**>(env), &head) != 0) return nullptr;
    for (const Portfolio* p = head; p != nullptr; p = p->next) {
        const int32_t n = textLength(p->name, static_cast<int32_t>(sizeof p->name));
        if (n != length) continue;
        bool same = true;
        for (int32_t i = 0; i < n && same; ++i) {
            char a = p->name[i], b = name[i];
            // Folds a to z only, so the result does not depend on the locale.
            if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 32);
            if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 32);
            same = a == b;
        }
        if (same) return p->outputPath;
    }
    return nullptr;
}

// Returns 0 or -1, where -1 covers a missing slot, a count of 0 or less, no memory and a failure
// of the loader. *out is set only on success.
int32_t twvLoaderNameInfo(void* env, QOVPool* pool, const TwvLoaderVarDesc* vars, int32_t count, void** out,
                          int32_t* outCount) {
    *out = nullptr;
    *outCount = 0;
    auto fn = slotOf<int32_t (*)(void**, QOVPool*, NameInfo**, int32_t*, const NameInfoDesc*)>(
        env, kSlotGetNameInfoForInstVars);
    if (fn == nullptr || count <= 0) return -1;
    auto* list = static_cast<NameInfoDesc*>(pool->alloc(pool, sizeof(NameInfoDesc) * count, QOV_ALLOC_ZERO));
    if (list == nullptr) return -1;
    // The descriptors lie in one array but are also chained, since the loader follows the links;
    // the last one ends with null.
    for (int32_t i = 0; i < count; ++i)
        list[i] = {vars[i].name, vars[i].nameLength, vars[i].isChar, vars[i].size, i + 1 < count ? &list[i + 1] : nullptr};
    NameInfo* records = nullptr;
    const int32_t st = fn(static_cast<void**>(env), pool, &records, outCount, list);
    // Freed before the status is tested, so the temporary list goes back to the pool on both
    // paths.
    pool->free(pool, list);
    if (st != 0) return -1;
    *out = records;
    return 0;
}
