/*
** Typed accessors over the host's option lists, each noting its failure
** (table 667) and printing the list under "The invalid list: ", sorted
** insertion and the object-type check. Callers: the environment services
** and the host risk engine.
*/
#include "rsolist.h"

#include <cstdarg>
#include <cstring>

#include "qov/fmod.h"
#include "qovcmp.h"
#include "qovimage.h"
#include "skmem.h"
#include "rskmlog.h"

namespace {

constexpr int32_t kTable = 667;
// Shared by every lookup by name here, so the noted and the quiet forms match a given name in the
// same way.
constexpr int32_t kFind = SL_FIND_NOCASE | SL_FIND_TRIM;
// The prefix lengths are written out where slput is called: 18 characters for this text, 21 for
// the sublist one. Change a text and its number together.
constexpr char kInvalid[] = "The invalid list: ";
constexpr char kInvalidSub[] = "The invalid sublist: ";
/* The standard missing value. */
double missing() { return skMissVal('.'); }

// The effective length of an optional text: null counts as 0 whatever n says, and a negative n
// means NUL-terminated. So ("NAME", -1) gives 4, ("NAME", 2) gives 2 and (nullptr, 5) gives 0.
int32_t len0(const char* t, int32_t n) { return t == nullptr ? 0 : (n < 0 ? static_cast<int32_t>(std::strlen(t)) : n); }

// A null list prints nothing, so a failed call on one leaves just the note.
void dump(SlList* list) {
    if (list != nullptr) slput(list, kInvalid, 18, 2);
}

void clear(NameValue* out) {
    if (out == nullptr) return;
    out->capacity = 0;
    out->length = 0;
    out->text = nullptr;
}

// Nothing is copied: out borrows the list's bytes. The const is cast away to fit NameValue, so a
// write through out->text would change the list itself.
void setText(NameValue* out, const char* text, int16_t len) {
    out->capacity = len + 1;
    out->length = len;
    out->text = const_cast<char*>(text);
}

}  // namespace

extern "C" {

// An item holding an empty text is a success here, with length 0; rsogetcq clears out in that
// case.
int32_t rsogetc(SlList* list, const char* name, int32_t nameLen, NameValue* out, const char* ctx, int32_t ctxLen) {
    const char* text = nullptr;
    int16_t len = 0;
    // A null out is tested first, so the list is not read at all, yet the same note 54 is given.
    if (out == nullptr || slgnc(list, name, nameLen, kFind, &text, &len) != 0) {
        rskmlog(nullptr, kTable, 54, len0(name, nameLen), name != nullptr ? name : "", len0(ctx, ctxLen), ctx != nullptr ? ctx : "");
        dump(list);
        clear(out);
        return 1;
    }
    setText(out, text, len);
    return 0;
}

QovStatus rsogetcq(SlList* list, const char* name, int32_t nameLen, NameValue* out) {
    const char* text = nullptr;
    int16_t len = 0;
    // The status is returned unchanged, so 0 can come with a cleared out when the text is empty.
    // Callers that need a text must test the length too, as rsoltyp does.
    const QovStatus st = slgnc(list, name, nameLen, kFind, &text, &len);
    if (out == nullptr) return st;
    if (st == 0 && len > 0) setText(out, text, len);
    else clear(out);
    return st;
}

int32_t rsogets(SlList* list, const char* name, int32_t nameLen, int16_t* out, const char* ctx, int32_t ctxLen) {
    int16_t v = 0;
    if (slgns(list, name, nameLen, kFind, &v) != 0) {
        rskmlog(nullptr, kTable, 55, len0(name, nameLen), name != nullptr ? name : "", len0(ctx, ctxLen), ctx != nullptr ? ctx : "");
        dump(list);
        // 32767 is also a legal 16-bit value, so only the return code tells a failure from a
        // stored 32767.
        if (out != nullptr) *out = 32767;
        return 1;
    }
    if (out != nullptr) *out = v;
    return 0;
}

int32_t rsogetd(SlList* list, const char* name, int32_t nameLen, double* out, const char* ctx, int32_t ctxLen) {
    double v = 0;
    if (slgnd(list, name, nameLen, kFind, &v) != 0) {
        rskmlog(nullptr, kTable, 55, len0(name, nameLen), name != nullptr ? name : "", len0(ctx, ctxLen), ctx != nullptr ? ctx : "");
        dump(list);
        if (out != nullptr) *out = missing();
        return 1;
    }
    if (out != nullptr) *out = v;
    return 0;
}

int32_t rsogetl(SlList* list, const char* name, int32_t nameLen, SlList** out, const char* ctx, int32_t ctxLen) {
    SlList* sub = nullptr;
    const QovStatus st = slgnl(list, name, nameLen, kFind, &sub);
    // A good status is not enough: the item must also pass slistp before it is handed out, and
    // slistp is asked only after a successful lookup.
    if (st != 0 || slistp(sub) != 0) {
        // Note 56 is kept for an absent item. Any other failure gives 57, including a lookup that
        // succeeded but whose result slistp rejected.
        rskmlog(nullptr, kTable, st == QOVS_S_NOITEM ? 56 : 57, len0(name, nameLen), name != nullptr ? name : "",
                len0(ctx, ctxLen), ctx != nullptr ? ctx : "");
        dump(list);
        if (out != nullptr) *out = nullptr;
        return 1;
    }
    if (out != nullptr) *out = sub;
    return 0;
}

int32_t rsogetlq(SlList* list, const char* name, int32_t nameLen, SlList** out) {
    SlList* sub = nullptr;
    const bool ok = slgnl(list, name, nameLen, kFind, &sub) == 0 && slistp(sub) == 0;
    if (out != nullptr) *out = ok ? sub : nullptr;
    return ok ? 0 : 1;
}

int32_t rsoitmc(SlList* list, int32_t item, NameValue* out, const char* ctx, int32_t ctxLen) {
    const char* text = nullptr;
    int16_t len = 0;
    const QovStatus st = slitmc(list, item, &text, &len, nullptr, nullptr);
    // A negative length under a good status is also refused, with note 91 instead of 90, so a
    // caller never gets a negative length from a successful call.
    if (st != 0 || len < 0) {
        rskmlog(nullptr, kTable, st != 0 ? 90 : 91, item, len0(ctx, ctxLen), ctx != nullptr ? ctx : "");
        dump(list);
        // Only the length is reset; text and capacity keep what the caller had there, unlike the
        // full clearing in rsogetc.
        if (out != nullptr) out->length = 0;
        return 1;
    }
    if (out != nullptr) setText(out, text, len);
    return 0;
}

int32_t rsoitmd(SlList* list, int32_t item, double* out, const char* ctx, int32_t ctxLen) {
    double v = 0;
    if (slitmd(list, item, &v, nullptr, nullptr) != 0) {
        rskmlog(nullptr, kTable, 92, item, len0(ctx, ctxLen), ctx != nullptr ? ctx : "");
        dump(list);
        if (out != nullptr) *out = missing();
        return 1;
    }
    if (out != nullptr) *out = v;
    return 0;
}

int32_t rsoitml(SlList* list, int32_t item, SlList** out, const char* ctx, int32_t ctxLen) {
    SlList* sub = nullptr;
    const QovStatus st = slitml(list, item, &sub, nullptr, nullptr);
    if (st != 0 || slistp(sub) != 0) {
        // Note 59 marks an item of the wrong kind; every other failure, a sublist rejected by
        // slistp included, gives 93.
        rskmlog(nullptr, kTable, st == QOVS_S_ITEMKIND ? 59 : 93, item, len0(ctx, ctxLen), ctx != nullptr ? ctx : "");
        dump(list);
        if (out != nullptr) *out = nullptr;
        return 1;
    }
    if (out != nullptr) *out = sub;
    return 0;
}

int32_t rsoinsc(SlList* list, const NameValue* text, const char* name, int32_t nameLen, const char* ctx, int32_t ctxLen) {
    // A null NameValue, a null text pointer and a length of 0 or less all become length 0, and an
    // empty string is then inserted without touching text->text.
    const int32_t tl = text != nullptr && text->text != nullptr ? static_cast<int32_t>(text->length) : 0;
    if (slinsc(list, 0, name, len0(name, nameLen), tl > 0 ? text->text : "", tl) != 0) {
        rskmlog(nullptr, kTable, 60, len0(name, nameLen), name != nullptr ? name : "", len0(ctx, ctxLen),
                ctx != nullptr ? ctx : "", tl, tl > 0 ? text->text : "");
        dump(list);
        return 1;
    }
    return 0;
}

int32_t rsoinsd(SlList* list, const char* name, int32_t nameLen, const char* ctx, int32_t ctxLen, double value) {
    if (slinsd(list, 0, name, len0(name, nameLen), value) != 0) {
        rskmlog(nullptr, kTable, 61, len0(name, nameLen), name != nullptr ? name : "", len0(ctx, ctxLen),
                ctx != nullptr ? ctx : "", value);
        dump(list);
        return 1;
    }
    return 0;
}

int32_t rsoinss(SlList* list, int32_t value, const char* name, int32_t nameLen, const char* ctx, int32_t ctxLen) {
    // Every 32-bit integer is exact as a double, so nothing is lost. A failure is noted by rsoinsd
    // as 61, with the value in its double form.
    return rsoinsd(list, name, nameLen, ctx, ctxLen, static_cast<double>(value));
}

int32_t rsoinsl(SlList* list, SlList* sub, const char* name, int32_t nameLen, const char* ctx, int32_t ctxLen) {
    if (slinsl(list, 0, name, len0(name, nameLen), sub) != 0) {
        rskmlog(nullptr, kTable, 62, len0(name, nameLen), name != nullptr ? name : "", len0(ctx, ctxLen),
                ctx != nullptr ? ctx : "");
        dump(list);
        if (sub != nullptr) slput(sub, kInvalidSub, 21, 2);
        return 1;
    }
    return 0;
}

// A binary search over positions from 1, right only if the list is already ascending in wzstcom's
// order. Adding "D" to "A", "C", "E": mid 2 is "C", so low becomes 3; mid 3 is "E", so high
// becomes 2; the insert goes to 3.
int32_t rsosric(SlList* list, const NameValue* text, const char* name, int32_t nameLen, const char* ctx, int32_t ctxLen) {
    const int32_t tl = text != nullptr && text->text != nullptr ? static_cast<int32_t>(text->length) : 0;
    const char* t = tl > 0 ? text->text : "";
    int32_t low = 1, high = slcount(list);
    while (low <= high) {
        const int32_t mid = low + (high - low) / 2;
        NameValue m{};
        // The item read has already noted the failure and printed the list, so the search just
        // gives up and inserts nothing.
        if (rsoitmc(list, mid, &m, ctx, ctxLen) != 0) return 1;
        const int32_t c = wzstcom(t, tl, m.text, static_cast<int32_t>(m.length));
        if (c == 0) return 0;
        if (c > 0) low = mid + 1;
        else high = mid - 1;
    }
    // Here low is one past the last smaller item: 1 for an empty list, count + 1 when the new text
    // sorts after everything.
    if (slinsc(list, low, name, len0(name, nameLen), t, tl) != 0) {
        rskmlog(nullptr, kTable, 54, len0(name, nameLen), name != nullptr ? name : "", len0(ctx, ctxLen), ctx != nullptr ? ctx : "");
        dump(list);
        return 1;
    }
    return 0;
}

// The same search as rsosric on numbers. With 10, 20, 30, adding 25 ends at position 3, while
// adding 20 stops at the first probe and inserts nothing.
int32_t rsosrid(SlList* list, const char* name, int32_t nameLen, const char* ctx, int32_t ctxLen, double value) {
    int32_t low = 1, high = slcount(list);
    while (low <= high) {
        const int32_t mid = low + (high - low) / 2;
        double m = 0;
        if (rsoitmd(list, mid, &m, ctx, ctxLen) != 0) return 1;
        // Equality is exact, so values differing only by rounding are kept as separate items.
        if (value == m) return 0;
        if (value > m) low = mid + 1;
        else high = mid - 1;
    }
    if (slinsd(list, low, name, len0(name, nameLen), value) != 0) {
        rskmlog(nullptr, kTable, 54, len0(name, nameLen), name != nullptr ? name : "", len0(ctx, ctxLen), ctx != nullptr ? ctx : "");
        dump(list);
        return 1;
    }
    return 0;
}

int32_t rsoltyp(SlList* list, const char* type, int32_t typeLen, const char* ctx, int32_t ctxLen, int32_t value) {
    const int32_t cl = len0(ctx, ctxLen);
    // Tested before the OBJTYPE lookup so that a null list gets its own note 67, the one place
    // where value is used.
    if (list == nullptr) {
        rskmlog(nullptr, kTable, 67, cl, ctx != nullptr ? ctx : "", value);
        return 1;
    }
    NameValue objtype{};
    if (rsogetc(list, "OBJTYPE", 7, &objtype, ctx, ctxLen) != 0) return 1;
    const int32_t tl = len0(type, typeLen);
    if (wzstcom(objtype.text, static_cast<int32_t>(objtype.length), type, tl) == 0) return 0;
    NameValue name{};
    // The name only fills out note 70, so it is read quietly: a list without one still gets a
    // single note, with a 14-character placeholder.
    if (rsogetcq(list, "NAME", 4, &name) != 0 || name.length == 0) {
        name.text = const_cast<char*>("*missing name*");
        name.length = 14;
    }
    rskmlog(nullptr, kTable, 70, cl, ctx != nullptr ? ctx : "", tl, type != nullptr ? type : "",
            static_cast<int32_t>(name.length), name.text, static_cast<int32_t>(objtype.length), objtype.text);
    dump(list);
    return 1;
}


int32_t rsoself(const RsoListObject* object, SlList** list, QOVPool** pool, const char* ctx, int32_t ctxLen) {
    // Outputs are nulled before any check, so each failure leaves them null. That includes note
    // 50, where a list exists but its pool does not.
    if (list != nullptr) *list = nullptr;
    if (pool != nullptr) *pool = nullptr;
    const int32_t cl = len0(ctx, ctxLen);
    const char* c = ctx != nullptr ? ctx : "";
    if (object == nullptr) {
        rskmlog(nullptr, kTable, 68, cl, c);
        return 1;
    }
    if (object->list == nullptr) {
        rskmlog(nullptr, kTable, 49, cl, c);
        return 1;
    }
    if (pool != nullptr && object->pool == nullptr) {
        rskmlog(nullptr, kTable, 50, cl, c);
        return 1;
    }
    if (list != nullptr) *list = object->list;
    if (pool != nullptr) *pool = object->pool;
    return 0;
}

int32_t rsofptr(int32_t flag, RsoPointerTable* descriptor, int32_t count, ...) {
    if (flag == 0 || descriptor == nullptr) return 0;
    // A count of 0 or less still allocates one slot, so a successful call always leaves a non-null
    // table.
    const uint64_t n = count > 0 ? static_cast<uint64_t>(count) : 1;
    auto* table = static_cast<void**>(xmtaloc(sizeof(void*) * n, 0));
    if (table == nullptr) {
        rskmlog(nullptr, kTable, 52, count);
        return 1;
    }
    std::memset(table, 0, sizeof(void*) * n);
    va_list ap;
    va_start(ap, count);
    // Each argument is read as void*, so callers must pass real pointers; a plain integer 0
    // standing for null would be undefined behaviour.
    for (int32_t i = 0; i < count; ++i) table[i] = va_arg(ap, void*);
    va_end(ap);
    // The array is both input and output, so the pointers are converted in place. With no pointers
    // the host call is skipped.
    const QovStatus rc = count > 0 ? virv2g(table, table, count, xytcur(), v_global_pidb_anchor) : QOV_OK;
    if (rc != QOV_OK) {
        xebug("rsofptr: bad return code %li from xyidv2g.", static_cast<long>(rc));
        // On this path only the status is written; count and table keep their earlier contents,
        // and the new array is freed. When the allocation fails, not even the status is set.
        descriptor->status = static_cast<int32_t>(rc);
        xmtafre(table);
        return 1;
    }
    descriptor->status = 0;
    descriptor->count = count;
    // The array now belongs to the descriptor's holder, as nothing here frees it after success. A
    // table already held there is overwritten, not freed.
    descriptor->table = table;
    return 0;
}

}  // extern "C"
