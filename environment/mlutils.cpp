/*
** Map lists and the XML record reader: elements, lists of elements that
** keep every element's index equal to its position, keyed map lists over
** the fixed-size hash tables, the S/N/L reader driven by the host XML
** parser, and typed readers with defaults. Callers: the method store.
*/
#include "mlutils.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "qov/sup.h"
#include "qovcmp.h"
#include "qovext.h"
#include "skmem.h"

namespace {

// Elements live in a pool and hang in lists that number them; a map list adds a hash table so that
// they can also be found by key. Parsing fills such map lists through three callbacks sharing one
// reader state: an element start appends an empty element and notes what text it expects, the
// character data fills that element, and an element end closes the level. The typed readers then
// look up a key and fall back to a default when the element is absent, missing or of another type.
// Keys and texts are held by pointer, so their bytes must outlive the elements.
const char kEmpty[] = "";

/* An element's key record of len bytes at text (an empty key reads as ""). */
ml_varstring keyOf(const char* text, int64_t len) {
    // The text is never null, so an absent key and an empty key give the same record.
    if (len <= 0 || text == nullptr) return ml_varstring{0, 0, kEmpty};
    return ml_varstring{len, len, text};
}

ml_element* newElement(QOVPool* pool) {
    if (pool == nullptr) return nullptr;
    // Zero fill makes a new element ML_MISSING with a null value until the caller sets its type.
    return static_cast<ml_element*>(pool->alloc(pool, sizeof(ml_element), QOV_ALLOC_ZERO));
}

}  // namespace

extern "C" {

// The bit pattern is a NaN, so comparing with == never finds it; numberAt tests with isnan
// instead.
double ml_missing_value(void) {
    double d;
    uint64_t bits = ML_MISSING_BITS;
    memcpy(&d, &bits, sizeof d);
    return d;
}

/* ------------------------------------------------------------ elements */

ml_element* e_create(QOVPool* pool, const char* key, int32_t index, const void* value, int32_t type) {
    ml_element* e = newElement(pool);
    if (e == nullptr) return nullptr;
    e->key = keyOf(key, key != nullptr ? static_cast<int64_t>(strlen(key)) : 0);
    e->index = index;
    // The type must be set before the value, because e_set_value chooses by it how to store.
    e->type = type;
    e_set_value(e, value);
    return e;
}

ml_element* e_create_v(QOVPool* pool, const ml_varstring* key, int32_t index, const void* value,
                       int32_t type) {
    ml_element* e = newElement(pool);
    if (e == nullptr) return nullptr;
    if (key != nullptr) e->key = keyOf(key->text, key->length);
    else e->key = keyOf(nullptr, 0);
    e->index = index;
    e->type = type;
    e_set_value(e, value);
    return e;
}

ml_element* e_default(QOVPool* pool, int32_t type) {
    ml_element* e = newElement(pool);
    if (e == nullptr) return nullptr;
    e->key = keyOf(nullptr, 0);
    // An index of -1 marks the element as being in no list and makes a later l_add_entry append
    // it.
    e->index = -1;
    e->type = type;
    return e;
}

/* Store a value by the element's type: a copy of the double or counted text, else the pointer. */
void e_set_value(ml_element* e, const void* value) {
    if (e == nullptr) return;
    if (e->type == ML_NUMBER) {
        // A null value leaves the number as it was, which is 0 and not missing in a new element.
        if (value != nullptr) memcpy(&e->value.d, value, sizeof(double));
    } else if (e->type == ML_VARSTRING) {
        if (value != nullptr) memcpy(&e->value.v, value, sizeof(ml_varstring));
    } else {
        e->value.p = const_cast<void*>(value);
    }
}

// For numbers and counted texts the result points into the element itself, so writing through it
// changes the element; for the other types it is the stored pointer.
void* e_get_value(ml_element* e) {
    if (e == nullptr) return nullptr;
    if (e->type == ML_NUMBER) return &e->value.d;
    if (e->type == ML_VARSTRING) return &e->value.v;
    return e->value.p;
}

// A null element or one of another type reads as the missing value, so the caller needs no type
// check first.
double e_get_dvalue(const ml_element* e) {
    return e != nullptr && e->type == ML_NUMBER ? e->value.d : ml_missing_value();
}

void e_set_dvalue(ml_element* e, double d) {
    if (e != nullptr && e->type == ML_NUMBER) e->value.d = d;
}

ml_varstring* e_get_vvalue(ml_element* e) {
    return e != nullptr && e->type == ML_VARSTRING ? &e->value.v : nullptr;
}

void e_set_vvalue(ml_element* e, const ml_varstring* v) {
    if (e != nullptr && e->type == ML_VARSTRING && v != nullptr) e->value.v = *v;
}

void e_set_vvalue2(ml_element* e, const char* text) {
    if (e == nullptr || e->type != ML_VARSTRING) return;
    int64_t n = text != nullptr ? static_cast<int64_t>(strlen(text)) : 0;
    // The capacity counts the closing NUL: "abc" gives capacity 4 and length 3. The text is not
    // copied.
    e->value.v = ml_varstring{n + 1, n, text};
}

int32_t e_get_datatype(const ml_element* e) { return e != nullptr ? e->type : ML_MISSING; }
ml_varstring* e_get_key(ml_element* e) { return e != nullptr ? &e->key : nullptr; }
int32_t e_get_index(const ml_element* e) { return e != nullptr ? e->index : -1; }
int32_t* e_get_index_addr(ml_element* e) { return e != nullptr ? &e->index : nullptr; }
// Only the number changes, not the place in a list. l_remove_entry and l_get_entry go by this
// number, so for an element in a list it must stay equal to its position.
void e_set_index(ml_element* e, int32_t index) {
    if (e != nullptr) e->index = index;
}
// A null element counts as missing, since its data type reads as ML_MISSING.
int32_t e_is_missing(const ml_element* e) { return e_get_datatype(e) == ML_MISSING; }
int32_t e_is_number(const ml_element* e) { return e_get_datatype(e) == ML_NUMBER; }
int32_t e_is_string(const ml_element* e) { return e_get_datatype(e) == ML_STRING; }
int32_t e_is_maplist(const ml_element* e) { return e_get_datatype(e) == ML_MAPLIST; }
int32_t e_is_varstring(const ml_element* e) { return e_get_datatype(e) == ML_VARSTRING; }
int32_t e_is_qovpool(const ml_element* e) { return e_get_datatype(e) == ML_QOVPOOL; }

/* Copy type, value, index, and the key when the source key has bytes. */
void e_copy(ml_element* target, const ml_element* source) {
    if (target == nullptr || source == nullptr) return;
    target->type = source->type;
    // This is a shallow copy: texts and nested map lists are shared by both elements afterwards.
    target->value = source->value;
    // The test is on the pointer, not the length: an element created with an empty key points to
    // "" and so replaces the target's key.
    if (source->key.text != nullptr) target->key = source->key;
    target->index = source->index;
}

/* --------------------------------------------------------------- lists */

ml_list* l_create(QOVPool* pool, int32_t capacity) {
    if (pool == nullptr) return nullptr;
    auto* l = static_cast<ml_list*>(pool->alloc(pool, sizeof(ml_list), QOV_ALLOC_ZERO));
    if (l == nullptr) return nullptr;
    // At least one slot is needed, as growth works in multiples of the capacity.
    int32_t cap = capacity > 1 ? capacity : 1;
    l->items = static_cast<ml_element**>(pool->alloc(pool, sizeof(ml_element*) * static_cast<uint64_t>(cap),
                                                     QOV_ALLOC_ZERO));
    if (l->items == nullptr) {
        pool->free(pool, l);
        return nullptr;
    }
    l->capacity = cap;
    l->pool = pool;
    return l;
}

// The element's own index decides the place: -1 appends, while 2 inserts at position 2.
int32_t l_add_entry(ml_list* l, ml_element* e) {
    if (e == nullptr) return 1;
    return l_add_entry_by_index(l, e, e->index);
}

/*
** Insert e at index (-1: the end). Past the end the list grows to
** index + 1 with null slots between; inside it the later elements move up
** and are renumbered. The capacity grows to the smallest multiple of
** itself that holds the new size. 0 inserted, 1 refused or no memory.
*/
int32_t l_add_entry_by_index(ml_list* l, ml_element* e, int32_t index) {
    if (l == nullptr || e == nullptr || index < -1) return 1;
    int32_t at = index == -1 ? l->size : index;
    // With size 3, index 5 gives a new size of 6 with positions 3 and 4 null, and index 1 gives 4.
    // The sum is done in 64 bits so that it cannot overflow before the limit is checked.
    int64_t newSize = at >= l->size ? static_cast<int64_t>(at) + 1 : static_cast<int64_t>(l->size) + 1;
    if (newSize > INT32_MAX) return 1;
    if (newSize > l->capacity) {
        int64_t base = l->capacity > 0 ? l->capacity : 1;
        // Capacity 4 and a new size of 9 give (9 + 3) / 4 * 4 = 12. When elements are appended one
        // by one the capacity doubles, as in 1, 2, 4, 8.
        int64_t cap = (newSize + base - 1) / base * base;
        // The cut value still holds the new size, which was checked against the same limit above.
        if (cap > INT32_MAX) cap = INT32_MAX;
        void* grown = l->pool->realloc(l->pool, l->items, sizeof(ml_element*) * static_cast<uint64_t>(cap),
                                       QOV_ALLOC_ZERO);
        if (grown == nullptr) {
            l->capacity = 0;
            return 1;
        }
        l->items = static_cast<ml_element**>(grown);
        // The old capacity is needed here, so it is updated only afterwards. The new slots must be
        // null because an insertion past the end leaves the positions between unassigned.
        for (int64_t k = l->capacity > 0 ? l->capacity : 0; k < cap; ++k) l->items[k] = nullptr;
        l->capacity = static_cast<int32_t>(cap);
    }
    if (at < l->size) {
        // The move runs from the top down, so no slot is overwritten before it has been copied.
        // Null slots move along but have no index to renumber.
        for (int32_t k = l->size; k > at; --k) {
            l->items[k] = l->items[k - 1];
            if (l->items[k] != nullptr) l->items[k]->index = k;
        }
    }
    l->size = static_cast<int32_t>(newSize);
    l->items[at] = e;
    e->index = at;
    return 0;
}

/* Remove by e's index (or, when it is -1, by l_index_of); the removed element keeps its index. */
ml_element* l_remove_entry(ml_list* l, ml_element* e) {
    if (l == nullptr || e == nullptr) return nullptr;
    int32_t at = e->index == -1 ? l_index_of(l, e) : e->index;
    if (at < 0 || at >= l->size) return nullptr;
    ml_element* gone = l->items[at];
    for (int32_t k = at; k + 1 < l->size; ++k) {
        l->items[k] = l->items[k + 1];
        if (l->items[k] != nullptr) l->items[k]->index = k;
    }
    // Clearing the vacated slot keeps the slots past the size null, which a later insertion past
    // the end relies on.
    l->items[l->size - 1] = nullptr;
    --l->size;
    return gone;
}

/* First string element of equal text (blank-padded), or first other element of the same value pointer. */
int32_t l_index_of(const ml_list* l, const ml_element* e) {
    if (l == nullptr || e == nullptr) return -1;
    for (int32_t k = 0; k < l->size; ++k) {
        const ml_element* c = l->items[k];
        if (c == nullptr) continue;
        if (e->type == ML_STRING) {
            if (c->type == ML_STRING &&
                qovcmp_zcompar(static_cast<const char*>(c->value.p), -1, static_cast<const char*>(e->value.p), -1) == 0)
                return k;
        } else if (c->type != ML_STRING && c->value.p == e->value.p) {
            return k;
        }
    }
    return -1;
}

ml_element* l_get_entry(ml_list* l, const ml_element* e) {
    if (l == nullptr || e == nullptr) return nullptr;
    // A valid index wins over any search by value; the result can be null when that position is an
    // empty slot.
    if (e->index >= 0 && e->index < l->size) return l->items[e->index];
    return l_get_entry_by_index(l, l_index_of(l, e));
}

ml_element* l_get_entry_by_index(ml_list* l, int32_t index) {
    if (l == nullptr || index < 0 || index >= l->size) return nullptr;
    return l->items[index];
}

int32_t l_get_size(const ml_list* l) { return l != nullptr ? l->size : 0; }

// Only the array and the list record go back to the pool; the elements are not touched, as they
// may be used elsewhere.
void l_free(ml_list* l) {
    if (l == nullptr) return;
    l->pool->free(l->pool, l->items);
    l->pool->free(l->pool, l);
}

/* ----------------------------------------------------------- map lists */

MapList* ml_create(QOVPool* pool) {
    if (pool == nullptr) return nullptr;
    auto* ml = static_cast<MapList*>(pool->alloc(pool, sizeof(MapList), QOV_ALLOC_ZERO));
    if (ml == nullptr) return nullptr;
    ml->pool = pool;
    ml->list = l_create(pool, 1);
    shash_config cfg{};
    cfg.pool = pool;
    cfg.hash = varstringHash;
    cfg.compare = varstringComp;
    // The table is tried only when the list exists. Since l_free accepts null, one clean-up path
    // serves both failures.
    ml->hash = ml->list != nullptr ? shash_create_table(&cfg) : nullptr;
    if (ml->hash == nullptr) {
        l_free(ml->list);
        pool->free(pool, ml);
        return nullptr;
    }
    return ml;
}

/* Append e and record its key; null (and e not kept) when the list or the table cannot grow. */
ml_element* ml_add_entry(MapList* ml, ml_element* e) {
    if (ml == nullptr || e == nullptr) return nullptr;
    if (l_add_entry(ml->list, e) != 0) return nullptr;
    if (shash_insert_item(ml->hash, &e->key, e) != 0) {
        l_remove_entry(ml->list, e);
        return nullptr;
    }
    return e;
}

namespace {

// The index of -1 appends the element. If it cannot be added it is freed again, but the key bytes,
// text or nested map list behind it remain the caller's.
ml_element* addTyped(MapList* ml, const ml_varstring* key, const void* value, int32_t type) {
    if (ml == nullptr) return nullptr;
    ml_element* e = e_create_v(ml->pool, key, -1, value, type);
    if (e == nullptr) return nullptr;
    if (ml_add_entry(ml, e) == nullptr) {
        ml->pool->free(ml->pool, e);
        return nullptr;
    }
    return e;
}

ml_varstring textKey(const char* key) {
    return keyOf(key, key != nullptr ? static_cast<int64_t>(strlen(key)) : 0);
}

}  // namespace

ml_element* ml_add_number(MapList* ml, const char* key, double d) {
    ml_varstring k = textKey(key);
    // Passing the address of the local d works because e_set_value copies the double into the
    // element.
    return addTyped(ml, &k, &d, ML_NUMBER);
}
ml_element* ml_add_string(MapList* ml, const char* key, const char* text) {
    ml_varstring k = textKey(key);
    // The text pointer itself is stored, so the text must live as long as the element.
    return addTyped(ml, &k, text, ML_STRING);
}
ml_element* ml_add_varstring(MapList* ml, const char* key, const ml_varstring* v) {
    ml_varstring k = textKey(key);
    // The counted record is copied into the element, but the text it points to is shared.
    return addTyped(ml, &k, v, ML_VARSTRING);
}
ml_element* ml_add_maplist(MapList* ml, const char* key, MapList* sub) {
    ml_varstring k = textKey(key);
    return addTyped(ml, &k, sub, ML_MAPLIST);
}
ml_element* ml_add_number_v(MapList* ml, const ml_varstring* key, double d) {
    return addTyped(ml, key, &d, ML_NUMBER);
}
ml_element* ml_add_string_v(MapList* ml, const ml_varstring* key, const char* text) {
    return addTyped(ml, key, text, ML_STRING);
}
ml_element* ml_add_varstring_v(MapList* ml, const ml_varstring* key, const ml_varstring* v) {
    return addTyped(ml, key, v, ML_VARSTRING);
}
ml_element* ml_add_maplist_v(MapList* ml, const ml_varstring* key, MapList* sub) {
    return addTyped(ml, key, sub, ML_MAPLIST);
}

ml_element* ml_get_entry_by_key(MapList* ml, const char* key) {
    ml_varstring k = textKey(key);
    return ml_get_entry_by_vkey(ml, &k);
}

/* The element added last under key, else a new missing element of the map list's pool. */
ml_element* ml_get_entry_by_vkey(MapList* ml, const ml_varstring* key) {
    if (ml == nullptr || key == nullptr) return nullptr;
    // Building the key anew lets a null text or a length of 0 find elements stored with the empty
    // key.
    ml_varstring k = keyOf(key->text, key->length);
    auto* e = static_cast<ml_element*>(shash_query_item(ml->hash, &k));
    // The missing element is not part of the map list, and each failed lookup takes memory for one
    // from the pool. Callers must test the type, since null appears only for null arguments or
    // when memory runs out.
    return e != nullptr ? e : e_default(ml->pool, ML_MISSING);
}

// An index past the end or an empty slot gives a new missing element, and only a negative index is
// refused with null.
ml_element* ml_get_entry_by_index(MapList* ml, int32_t index) {
    if (ml == nullptr || index < 0) return nullptr;
    ml_element* e = l_get_entry_by_index(ml->list, index);
    return e != nullptr ? e : e_default(ml->pool, ML_MISSING);
}

// The result is -1 for a null map list, so that it differs from an empty one.
int32_t ml_get_size(const MapList* ml) { return ml != nullptr ? l_get_size(ml->list) : -1; }

ml_element* ml_remove_entry(MapList* ml, ml_element* e) {
    if (ml == nullptr) return nullptr;
    ml_element* gone = l_remove_entry(ml->list, e);
    // The table is searched by the key of the element that really left the list, which need not be
    // the key of e.
    if (gone != nullptr) shash_remove_item(ml->hash, &gone->key);
    return gone;
}

QOVPool* ml_get_poolh(const MapList* ml) { return ml != nullptr ? ml->pool : nullptr; }

// Elements, texts and nested map lists stay in their pools. The record goes last because the list,
// the table and the pool are all read from it.
void ml_free(MapList* ml) {
    if (ml == nullptr) return;
    l_free(ml->list);
    shash_delete_table(ml->hash);
    ml->pool->free(ml->pool, ml);
}

}  // extern "C"

/* ---------------------------------------------------------- XML reader */

namespace {

/* The last element of a map list, or null when it is empty. */
ml_element* lastOf(MapList* ml) {
    int32_t n = ml_get_size(ml);
    return n > 0 ? ml->list->items[n - 1] : nullptr;
}

/* The map list depth levels below the target along the last elements; *above gets its parent. */
MapList* descend(ml_reader* r, MapList** above) {
    MapList* cur = r->target;
    if (above != nullptr) *above = nullptr;
    // At depth 2 the walk takes the target's last element, then the last element of that list. It
    // stops early where the last element is no map list, and a depth of 0 or -1 gives the target
    // itself.
    for (int64_t i = 0; i < r->depth; ++i) {
        ml_element* last = lastOf(cur);
        if (last == nullptr || last->type != ML_MAPLIST || last->value.p == nullptr) break;
        if (above != nullptr) *above = cur;
        cur = static_cast<MapList*>(last->value.p);
    }
    return cur;
}

// The cast holds because init_xml_parser_enc registers the parser record itself as the callback
// record.
ml_xml_parser* parserOf(void* ctx) { return reinterpret_cast<ml_xml_parser*>(ctx); }

/* A NUL-terminated copy of n bytes in pool, or null. */
char* copyText(QOVPool* pool, const char* s, int64_t n) {
    auto* c = static_cast<char*>(pool->alloc(pool, static_cast<uint64_t>(n) + 1, 0));
    if (c == nullptr) return nullptr;
    if (n > 0) memcpy(c, s, static_cast<size_t>(n));
    c[n] = 0;
    return c;
}

QovStatus cbElemStart(void* ctx, void*, void*, int64_t, void*, const char* name, int64_t nameLen, uint8_t flag,
                      int64_t, void*, int64_t attrCount, const QovexmlAttr* attrs) {
    ml_xml_parser* p = parserOf(ctx);
    ml_reader* r = p->reader;
    MapList* above = nullptr;
    MapList* cur = descend(r, &above);
    // If the previous start had flag 1 and the list reached is still empty, the new element goes
    // beside that list, into its parent. The test needs the old flag, so it must come before the
    // flag is stored.
    if (ml_get_size(cur) == 0 && r->startFlag == 1 && above != nullptr) cur = above;
    r->startFlag = flag;
    const char* keyText = nullptr;
    int64_t keyLen = 0;
    for (int64_t i = 0; i < attrCount; ++i) {
        const QovexmlAttr& a = attrs[i];
        // An element with this attribute adds nothing and leaves the depth alone, so its children
        // go where it would have gone itself.
        if (a.nameLen == 9 && memcmp(a.name, "xmlns:xsi", 9) == 0) return QOV_OK;
        // Any attribute whose name begins with n supplies the key, and the last such attribute
        // wins.
        if (a.nameLen > 0 && a.name[0] == 'n') {
            keyText = a.value;
            keyLen = a.valueLen;
        }
    }
    // The key is copied because the element keeps only a pointer to its bytes.
    char* key = copyText(p->mlPool, keyText, keyLen);
    if (key == nullptr) return QOV_S_NOMEM;
    ml_varstring k = keyOf(key, keyLen);
    r->pending = 0;
    char first = nameLen > 0 ? name[0] : 0;
    if (first == 'S') {
        // The value stays null or all zero until character data arrives, so an S element without
        // text keeps it that way.
        if (addTyped(cur, &k, nullptr, r->varyingMode != 0 ? ML_VARSTRING : ML_STRING) == nullptr) return QOV_S_NOMEM;
        r->pending = 1;
    } else if (first == 'N') {
        // Starting from the missing value makes an N element without text read as missing instead
        // of 0.
        double m = ml_missing_value();
        if (addTyped(cur, &k, &m, ML_NUMBER) == nullptr) return QOV_S_NOMEM;
        r->pending = 2;
    } else if (first == 'L') {
        // The depth becomes -1 when an L ends at depth 0, for example one whose start returned
        // early above. The next L then only restores the level to 0 and makes no list of its own.
        if (r->depth == -1) {
            r->depth = 0;
            return QOV_OK;
        }
        // The list for this element was chosen above, so the deeper level applies only to the
        // elements that follow. A start with flag 1 adds no level.
        if (flag != 1) ++r->depth;
        MapList* sub = ml_create(p->mlPool);
        if (sub == nullptr || addTyped(cur, &k, sub, ML_MAPLIST) == nullptr) return QOV_S_NOMEM;
    }
    return QOV_OK;
}

/*
** The number of a text through the informat BEST of width 32: blanks
** around it, "." alone for the missing value, "." and a code of 1 or 3 to
** 28 for the special missing value of that code (as numbers are written
** into records), else a decimal numeral with an optional sign and
** exponent filling the field.
*/
bool readBest(ml_reader* r, const char* text, int64_t len, double* out) {
    // The lookup is done once per reader. The pointer is set only on success, so a failed lookup
    // is tried again at the next number.
    if (r->best == nullptr) {
        XoStatus st = xfrname("BEST", 4, 'I', &r->bestInfo);
        if (st != XO_OK) {
            xprrlog(static_cast<QovStatus>(st));
            return false;
        }
        r->best = &r->bestInfo;
    }
    r->call.width = 32;
    r->call.text = text;
    // Only the first 32 bytes count; whatever follows them in a longer text is not looked at.
    r->call.length = len < r->call.width ? len : r->call.width;
    r->call.out = out;
    r->call.outSize = 8;
    const char* b = r->call.text;
    const char* e = b + r->call.length;
    while (b < e && (*b == ' ' || *b == '\t' || *b == '\n' || *b == '\r')) ++b;
    while (e > b && (e[-1] == ' ' || e[-1] == '\t' || e[-1] == '\n' || e[-1] == '\r')) --e;
    if (e - b == 1 && *b == '.') {
        *out = ml_missing_value();
        return true;
    }
    /* a special missing value as the records write it: "." and its code, 1 or 3 to 28 */
    if (e - b >= 2 && e - b <= 3 && *b == '.' && b[1] >= '0' && b[1] <= '9' && (e - b == 2 || (b[2] >= '0' && b[2] <= '9'))) {
        const int code = e - b == 2 ? b[1] - '0' : (b[1] - '0') * 10 + (b[2] - '0');
        // Code 2 is left out because its bits would be those of the standard missing value, which
        // is written as "." alone. Note that ".5" is code 5 and not one half, while "0.5" is a
        // number; ".2" and ".50" are no codes and go on to be read as decimals.
        if (code == 1 || (code >= 3 && code <= 28)) {
            // Code 1 gives 256 - 1 = 0xFF and the bits 0xFFFFFF0000000000; code 28 gives 0xE4 and
            // 0xFFFFE40000000000. These are all NaN, so the typed readers treat them as missing
            // too.
            const uint64_t bits = static_cast<uint64_t>(0xFFFF00u | static_cast<uint32_t>(256 - code)) << 40;
            std::memcpy(out, &bits, sizeof bits);
            return true;
        }
    }
    // The plus sign is skipped here because from_chars does not accept one.
    if (b < e && *b == '+') ++b;
    // Without this check from_chars would also accept words such as "inf" and "nan"; the next
    // check stops them after a minus sign.
    if (b == e || !((*b >= '0' && *b <= '9') || *b == '.' || *b == '-')) return false;
    if (*b == '-' && (e - b < 2 || !((b[1] >= '0' && b[1] <= '9') || b[1] == '.'))) return false;
    double d = 0;
    std::from_chars_result fr = std::from_chars(b, e, d, std::chars_format::general);
    // The numeral must fill the whole field and fit a double: "12abc" and "1e999" are both
    // refused.
    if (fr.ec != std::errc() || fr.ptr != e || !std::isfinite(d)) return false;
    *out = d;
    return true;
}

QovStatus cbCharData(void* ctx, const char* text, int64_t len) {
    ml_xml_parser* p = parserOf(ctx);
    ml_reader* r = p->reader;
    int32_t pending = r->pending;
    // Clearing this first means that one call fills one element; a further call before the next
    // start changes nothing.
    r->pending = 0;
    if (pending == 0) return QOV_OK;
    ml_element* e = lastOf(descend(r, nullptr));
    if (e == nullptr) return QOV_OK;
    if (pending == 1 && (e->type == ML_STRING || e->type == ML_VARSTRING)) {
        char* copy = nullptr;
        // When the element started with a flag other than 0, its text is not copied and the value
        // becomes null, or an all-zero record for a counted text.
        if (r->startFlag == 0) {
            copy = copyText(p->mlPool, text, len);
            if (copy == nullptr) return QOV_S_NOMEM;
        }
        if (e->type == ML_VARSTRING) e->value.v = copy != nullptr ? ml_varstring{len + 1, len, copy} : ml_varstring{};
        else e->value.p = copy;
    } else if (pending == 2 && e->type == ML_NUMBER) {
        double d = 0;
        if (!readBest(r, text, len, &d)) {
            // When the informat could not be found, readBest has already logged the reason, so
            // nothing more is logged here.
            if (r->best != nullptr) xprrlog(QOV_S_BADARG);
            return QOV_S_FAILED;
        }
        e->value.d = d;
    }
    return QOV_OK;
}

// Clearing the pending kind at an end keeps blanks and line breaks between elements from being
// taken as a value.
QovStatus cbElemEnd(void* ctx, void*, const char* name, int64_t nameLen) {
    ml_reader* r = parserOf(ctx)->reader;
    char first = nameLen > 0 ? name[0] : 0;
    if (first == 'L') {
        --r->depth;
        r->pending = 0;
    } else if (first == 'N' || first == 'S') {
        r->pending = 0;
    }
    return QOV_OK;
}

}  // namespace

extern "C" {

/*
** A parser filling map lists from method-store XML records: its record
** and reader state from pool, its own pool "MLUtils" for keys, texts and
** nested map lists, the host XML extension, the journal "TRNIOMXMLJRN"
** and a host parser "XML2MLParser". An encoding below 1 is the session's.
** Null (and nothing left behind) when any step fails.
*/
ml_xml_parser* init_xml_parser_enc(QOVPool* pool, int32_t varyingMode, int32_t encoding) {
    QOVHandle* h = Exported_QOVHandle;
    if (pool == nullptr || h == nullptr) return nullptr;
    // Zero fill matters for the failure paths: delete_xml_parser releases just the members that
    // are not null.
    auto* p = static_cast<ml_xml_parser*>(pool->alloc(pool, sizeof(ml_xml_parser), QOV_ALLOC_ZERO));
    if (p == nullptr) return nullptr;
    p->callerPool = pool;
    QOVPoolParams pp{};
    p->mlPool = h->qovPoolCreate(h, &pp, L"MLUtils", nullptr);
    p->reader = static_cast<ml_reader*>(pool->alloc(pool, sizeof(ml_reader), QOV_ALLOC_ZERO));
    if (p->mlPool == nullptr || p->reader == nullptr) {
        delete_xml_parser(p);
        return nullptr;
    }
    p->reader->varyingMode = varyingMode;
    p->xml = reinterpret_cast<QovexmlExt*>(h->qovExtensionLoad(h, L"qovexml", 7, nullptr, nullptr));
    if (p->xml == nullptr) {
        delete_xml_parser(p);
        return nullptr;
    }
    p->chars = cbCharData;
    p->end = cbElemEnd;
    p->start = cbElemStart;
    if (encoding < 1) encoding = h->defaultLocale != nullptr ? h->defaultLocale->sessionEncoding : QOV_ENC_UTF8;
    p->params.encoding = encoding;
    p->params.encodingCopy = encoding;
    // The host reads the parser record as its callback record, so the callbacks must keep their
    // places at the front of ml_xml_parser.
    p->params.callbacks = reinterpret_cast<QovexmlCallbacks*>(p);
    QOVJournalParams jp{};
    // The journal comes first because the parser is created with it; if it fails, no parser is
    // created.
    if (h->qovJnlCreate(h, &jp, L"TRNIOMXMLJRN", &p->journal) != QOV_OK ||
        p->xml->create(p->xml, &p->params, p->journal, L"XML2MLParser", &p->parser) != QOV_OK) {
        delete_xml_parser(p);
        return nullptr;
    }
    return p;
}

ml_xml_parser* init_xml_parser(QOVPool* pool, int32_t varyingMode) { return init_xml_parser_enc(pool, varyingMode, 0); }

MapList* xml2ml(const char* text, int64_t length, MapList* ml, ml_xml_parser* p) {
    if (p == nullptr || text == nullptr) return nullptr;
    // A map list made here lies in the parser's own pool, so it ends with the next reset or with
    // the parser.
    if (ml == nullptr) ml = ml_create(p->mlPool);
    if (ml == nullptr) return nullptr;
    p->reader->target = ml;
    if (length <= 0) length = static_cast<int64_t>(strlen(text));
    QovStatus st = p->xml->parse(p->parser, text, length, 1, p->reader);
    // On failure the result is null, but elements added before the error remain in a map list that
    // the caller passed in.
    return st == QOV_OK ? ml : nullptr;
}

namespace {
/*
** One document into ml by a parser of its own whose keys, texts and nested
** map lists come from ml's pool, so that the parser can go at once and the
** results live as long as ml's pool.
*/
MapList* parseInto(const char* text, int64_t length, MapList* ml, int32_t varyingMode) {
    if (ml == nullptr || text == nullptr) return nullptr;
    ml_xml_parser* p = init_xml_parser(ml->pool, varyingMode);
    if (p == nullptr) return nullptr;
    // The parser's own pool is exchanged for ml's pool before parsing, so the callbacks put keys,
    // texts and nested lists there.
    p->mlPool->destroy(p->mlPool);
    p->mlPool = ml->pool;
    MapList* out = xml2ml(text, length, ml, p);
    // This must come before the delete, which would otherwise destroy ml's pool together with the
    // results.
    p->mlPool = nullptr;
    delete_xml_parser(p);
    return out;
}
}  // namespace

MapList* xml_to_ml(const char* text, int64_t length, MapList* ml) { return parseInto(text, length, ml, 0); }
MapList* xml_to_ml_v(const char* text, int64_t length, MapList* ml) { return parseInto(text, length, ml, 1); }

// The varying mode and the informat found earlier are kept for the next document.
void reset_xml_parser(ml_xml_parser* p) {
    if (p == nullptr) return;
    ml_reader* r = p->reader;
    r->target = nullptr;
    r->depth = 0;
    r->pending = 0;
    r->startFlag = 0;
    r->cleared[0] = r->cleared[1] = nullptr;
    // Clearing the pool ends the keys, texts and nested map lists of earlier documents, even where
    // the caller owns the outer map list.
    p->mlPool->clear(p->mlPool);
    p->xml->reset(p->parser, &p->params);
}

void delete_xml_parser(ml_xml_parser* p) {
    if (p == nullptr) return;
    // The pool is read first because the record holding it is freed at the very end.
    QOVPool* pool = p->callerPool;
    if (p->reader != nullptr) pool->free(pool, p->reader);
    if (p->journal != nullptr) p->journal->destroy(p->journal);
    // The parser is released through the extension, so it must go before the extension does.
    if (p->parser != nullptr) p->xml->release(p->parser);
    if (p->xml != nullptr) p->xml->base.release(&p->xml->base);
    if (p->mlPool != nullptr) p->mlPool->destroy(p->mlPool);
    pool->free(pool, p);
}

QOVPool* get_xml_parser_pool(const ml_xml_parser* p) { return p != nullptr ? p->mlPool : nullptr; }

}  // extern "C"

/* -------------------------------------------------------- typed readers */

namespace {

/* The number under key when it is present and not missing. */
bool numberAt(MapList* ml, const char* key, double* d) {
    ml_element* e = ml_get_entry_by_key(ml, key);
    if (e == nullptr || e->type != ML_NUMBER || std::isnan(e->value.d)) return false;
    *d = e->value.d;
    return true;
}

/* The non-empty text of the string element under key. */
const char* textAt(MapList* ml, const char* key) {
    ml_element* e = ml_get_entry_by_key(ml, key);
    if (e == nullptr || e->type != ML_STRING) return nullptr;
    const char* s = static_cast<const char*>(e->value.p);
    return s != nullptr && s[0] != 0 ? s : nullptr;
}

// The range is checked on the double because converting a value outside the target type is
// undefined. The check precedes the truncation: 3.9 gives 3 and -3.9 gives -3, but -0.5 is below 0
// and gives an unsigned reader its default.
template <typename T>
void readRange(MapList* ml, const char* key, T* out, T dflt, double lo, double hi) {
    if (out == nullptr) return;
    double d = 0;
    *out = numberAt(ml, key, &d) && d >= lo && d <= hi ? static_cast<T>(std::trunc(d)) : dflt;
}

// This is 2 to the power 53, up to which a double holds every whole number exactly.
constexpr double kTwo53 = 9007199254740992.0;

}  // namespace

extern "C" {

void mlread_double(MapList* ml, const char* key, double* out, double dflt) {
    if (out == nullptr) return;
    double d = 0;
    *out = numberAt(ml, key, &d) ? d : dflt;
}
// The limits are those of exact doubles, not of the 64-bit type, so a larger stored number gives
// the default.
void mlread_long(MapList* ml, const char* key, int64_t* out, int64_t dflt) {
    readRange<int64_t>(ml, key, out, dflt, -kTwo53, kTwo53);
}
void mlread_ulong(MapList* ml, const char* key, uint64_t* out, uint64_t dflt) {
    readRange<uint64_t>(ml, key, out, dflt, 0, kTwo53);
}
void mlread_int(MapList* ml, const char* key, int32_t* out, int32_t dflt) {
    readRange<int32_t>(ml, key, out, dflt, -2147483648.0, 2147483647.0);
}
void mlread_uint(MapList* ml, const char* key, uint32_t* out, uint32_t dflt) {
    readRange<uint32_t>(ml, key, out, dflt, 0, 4294967295.0);
}
void mlread_short(MapList* ml, const char* key, int16_t* out, int16_t dflt) {
    readRange<int16_t>(ml, key, out, dflt, -32768.0, 32767.0);
}
void mlread_ushort(MapList* ml, const char* key, uint16_t* out, uint16_t dflt) {
    readRange<uint16_t>(ml, key, out, dflt, 0, 65535.0);
}
// A stored 0 gives the default, not 0, as the number must be above 0 and below 256; 255.9 gives
// 255.
void mlread_flag(MapList* ml, const char* key, uint8_t* out, uint8_t dflt) {
    if (out == nullptr) return;
    double d = 0;
    *out = numberAt(ml, key, &d) && d > 0 && d < 256 ? static_cast<uint8_t>(d) : dflt;
}
// Any number other than 0 counts as true, so 0.5 and -1 give 1; the default is reduced to 0 or 1
// as well.
void mlread_boolean(MapList* ml, const char* key, int32_t* out, int32_t dflt) {
    if (out == nullptr) return;
    double d = 0;
    *out = numberAt(ml, key, &d) ? (d != 0 ? 1 : 0) : (dflt != 0 ? 1 : 0);
}
// The caller gets a pointer into the map list's data, valid only as long as that text; an empty
// text gives the default.
void mlread_string(MapList* ml, const char* key, const char** out, const char* dflt) {
    if (out == nullptr) return;
    const char* s = textAt(ml, key);
    *out = s != nullptr ? s : dflt;
}
// Only the first byte of the text is taken, so "YES" gives 'Y'.
void mlread_char(MapList* ml, const char* key, char* out, char dflt) {
    if (out == nullptr) return;
    const char* s = textAt(ml, key);
    *out = s != nullptr ? s[0] : dflt;
}

}  // extern "C"
