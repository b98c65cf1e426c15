/*
** Symbols of compiled models: the entries of one compiler symbol written
** into a record's XML text and read back into the compilation, name lists,
** array elements and dynamic character values.
*/
#include "cmpxmlsym.h"

#include <strings.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <string>
#include <string_view>

#include "cmpfmt.h"
#include "qov/kernel.h"
#include "qov/sup.h"

namespace {

// Message group that messageText and the kind or type clash report in cmpxml_extractSymbol draw
// their texts from.
constexpr int32_t kGroup = 166;

// Marks the compilation as failed before looking for a journal, so ctx->error is set even when
// there is nowhere to write the message. The arguments after st must match what that status
// expects, as they are handed on unchecked as a va_list.
void journal(CmpCompileContext* ctx, QovStatus st, ...) {
    if (ctx == nullptr) return;
    ctx->error = 1;
    if (ctx->journal == nullptr || ctx->journal->StatusToJnl == nullptr) return;
    va_list ap;
    va_start(ap, st);
    ctx->journal->StatusToJnl(ctx->journal, 4, st, ap);
    va_end(ap);
}

// A type1 of 0 counts as 'v'. Writing and comparing go through this function, so a symbol whose
// code was left at 0 matches one read back with an explicit 'v'.
char kindOf(const CmpSymbol* s) { return s->type1 == 0 ? 'v' : s->type1; }
// The same rule for type2, where 0 counts as 'n'.
char typeOf(const CmpSymbol* s) { return s->type2 == 0 ? 'n' : s->type2; }

/* ---- writing ---- */

void* poolAlloc(QOVPool* p, uint64_t n) { return p != nullptr && p->alloc != nullptr ? p->alloc(p, n, 0) : nullptr; }

/* Buffer *buf of *cap grown to at least need bytes from the handle's pool. */
bool grow(cmpxml_handle* h, char** buf, int64_t* cap, int64_t need) {
    // A large enough buffer is reused. Otherwise a new one replaces it without copying the old
    // contents, so call this before filling the buffer, never halfway. When allocation fails, *buf
    // and *cap keep their former values.
    if (*buf != nullptr && *cap >= need) return true;
    auto* b = static_cast<char*>(poolAlloc(h->pool, static_cast<uint64_t>(need)));
    if (b == nullptr) return false;
    *buf = b;
    *cap = need;
    return true;
}

// The transcoders and work buffers for one insertSymbol call. The buffers are held through
// pointers to the caller's variables, so growth is visible to the caller and the enlarged buffers
// serve later symbols. A value-initialized object has a null target, which makes textEntry write
// the text unchanged.
struct Transcoding {
    QOVTranscoder* size;
    QOVTranscoder* target;
    char** buf1;
    int64_t* cap1;
    char** buf2;
    int64_t* cap2;
};

/* A string element, its text transcoded when a target transcoder is given. */
int32_t textEntry(cmpxml_handle* h, const Transcoding& t, const char* name, const char* text, int64_t len) {
    // Empty text takes the direct path too, so neither transcoder ever sees a length of 0.
    if (t.target == nullptr || len == 0) return cmpxml_insertString(h, name, text, static_cast<int32_t>(len));
    // Conversion runs in two steps: the handle's first transcoder turns the text into a wide form
    // in buf1, then the target transcoder turns that into buf2, which is what gets inserted.
    auto* session = static_cast<QOVTranscoder*>(h->transcoders[0]);
    if (session == nullptr || session->convert == nullptr || t.target->convert == nullptr) return 1;
    // Allows 4 bytes of wide text per input byte: 10 bytes of text give a limit of 40 and a buffer
    // of at least 44. After the conversion, wide is used as the length of the converted text.
    int64_t wide = 4 * len, out = 0;
    if (!grow(h, t.buf1, t.cap1, wide + 4)) return 1;
    if (session->convert(session, text, len, *t.buf1, *t.cap1, &wide, 0) != 0) return 1;
    int64_t need = wide;   /* 4 bytes per character when the size transcoder cannot tell */
    // A dry run with no output buffer, just to learn the length. Its answer is used only if the
    // call succeeds with a positive length; otherwise the estimate above stands.
    if (t.size != nullptr && t.size->convert != nullptr) {
        int64_t n = 0;
        if (t.size->convert(t.size, *t.buf1, wide, nullptr, 0, &n, 0) == 0 && n > 0) need = n;
    }
    if (!grow(h, t.buf2, t.cap2, need + 1)) return 1;
    if (t.target->convert(t.target, *t.buf1, wide, *t.buf2, *t.cap2, &out, 0) != 0) return 1;
    return cmpxml_insertString(h, name, *t.buf2, static_cast<int32_t>(out));
}

// Passes the address of the parameter with an explicit length of 1, as there is no terminating
// zero after it.
int32_t charEntry(cmpxml_handle* h, const char* name, char c) { return cmpxml_insertString(h, name, &c, 1); }

/* "ArraySpec" of an array or matrix. */
int32_t arraySpec(cmpxml_handle* h, const CmpSymbol* s) {
    CmpArrayInfo none{};
    none.nDim = 1;
    none.dimProd = 1;
    none.elementType = 'n';
    none.matType = 'n';
    const CmpArrayInfo& a = s->shape != nullptr ? *s->shape : none;
    bool matrix = kindOf(s) == 'm';
    if (cmpxml_insertListStart(h, "ArraySpec") != 0) return 1;
    if (matrix && charEntry(h, "MatType", a.matType == 0 ? 'n' : a.matType) != 0) return 1;
    if (charEntry(h, "Type", a.elementType == 0 ? 'n' : a.elementType) != 0 ||
        cmpxml_insertNumber(h, "Length", a.length) != 0 || cmpxml_insertNumber(h, "NDim", a.nDim) != 0 ||
        cmpxml_insertNumber(h, "DimProd", a.dimProd) != 0)
        return 1;
    // At most 6 dimensions are written, and a negative count writes none. The index stored runs
    // separately from i because dims holds no entry for an unsized matrix dimension.
    int32_t dims = std::clamp(a.nDim, 0, 6), stored = 0;
    for (int32_t i = 0; i < dims; ++i) {
        char key[16];
        std::snprintf(key, sizeof key, "Dim%d", i + 1);
        // The flag bits run from the high end: 0x80 is the first dimension, 0x40 the second. For a
        // matrix with nDim 2, dimFlags 0x80 and dims[0] = 5, Dim1 is written as 0 and Dim2 as 5,
        // because the unsized dimension does not use up an entry of dims.
        bool unsized = matrix && (a.dimFlags & (0x80 >> i)) != 0;
        if (cmpxml_insertNumber(h, key, unsized ? 0 : a.dims[stored]) != 0) return 1;
        if (!unsized) ++stored;
    }
    // There is one multiplier fewer than there are dimensions: 3 dimensions give Mult1 and Mult2,
    // while 1 or 0 give none.
    for (int32_t i = 0; i < std::min(dims - 1, 5); ++i) {
        char key[16];
        std::snprintf(key, sizeof key, "Mult%d", i + 1);
        if (cmpxml_insertNumber(h, key, a.mults[i]) != 0) return 1;
    }
    return cmpxml_insertListEnd(h);
}

// Writes the entries that cmpxml_extractSymbol looks up by key, so a key renamed here must be
// renamed there as well. Returns 0 on success and 1 at the first failed insert; entries written
// before that stay in the handle.
int32_t insertSymbol(cmpxml_handle* h, CmpSymbol* s, const Transcoding& t) {
    if (h == nullptr || s == nullptr || s->name == nullptr) return 1;
    if (textEntry(h, t, "Name", s->name, s->length) != 0) return 1;
    // Codes of 0 are written as 'v' for Kind and 'n' for Type and Class, the same letters the
    // reader falls back on when an entry is absent.
    if (charEntry(h, "Kind", kindOf(s)) != 0 || charEntry(h, "Type", typeOf(s)) != 0 ||
        cmpxml_insertNumber(h, "Subtype", s->subtype) != 0 ||
        charEntry(h, "Class", s->symClass == 0 ? 'n' : s->symClass) != 0 ||
        cmpxml_insertNumber(h, "Status", s->status) != 0 || cmpxml_insertNumber(h, "Status2", s->status2) != 0 ||
        cmpxml_insertNumber(h, "NInit", s->nInit) != 0 || cmpxml_insertNumber(h, "MaxLag", s->maxLag) != 0 ||
        cmpxml_insertNumber(h, "Size", s->size) != 0 ||
        cmpxml_insertDouble(h, "MaxChars", static_cast<double>(s->maxChars)) != 0)
        return 1;
    // The keys count from 1, so flag[0] becomes Flag1. Bit 0x10 of that first byte is masked out
    // of the text, while the symbol itself keeps it.
    for (int i = 0; i < 8; ++i) {
        char key[16];
        std::snprintf(key, sizeof key, "Flag%d", i + 1);
        if (cmpxml_insertNumber(h, key, i == 0 ? (s->flag[0] & ~0x10) : s->flag[i]) != 0) return 1;
    }
    char kind = kindOf(s);
    // An array with bit 1 of flag[2] set ends here: it gets StructName, possibly empty, and its
    // ArraySpec, but no label, format, initial values or estimate.
    if (kind == 'a' && (s->flag[2] & 1) != 0) {
        const char* st = s->structName != nullptr ? s->structName : "";
        if (cmpxml_insertString(h, "StructName", st, static_cast<int32_t>(std::strlen(st))) != 0) return 1;
        return arraySpec(h, s);
    }
    if (CmpSymDetails* d = s->details) {
        if (d->label != nullptr && d->labelLength > 0 && textEntry(h, t, "Label", d->label, d->labelLength) != 0)
            return 1;
        if (d->format != nullptr && cmpxml_insertString(h, "Format", d->format, d->formatLength) != 0) return 1;
        // For character symbols nInit is used as the byte length of the initial text, not as a
        // number of values.
        if (typeOf(s) == 'c' && s->nInit != 0 && d->init != nullptr) {
            auto* text = static_cast<char*>(d->init);
            int64_t len = s->nInit, noted = 0;
            int64_t* positions = nullptr;
            // Zero bytes inside the initial text of an array or matrix are swapped for blanks and
            // their 0-based offsets noted. With the 6 bytes a b 0 c d 0 the text becomes "ab cd "
            // and the positions are 2 and 5. The first pass only counts, so that the position
            // array can be allocated at its exact size. The swap happens in the symbol's own init
            // buffer.
            if ((kind == 'a' || kind == 'm') && len >= 1) {
                for (int64_t i = 0; i < len; ++i) noted += text[i] == '\0';
                if (noted > 0) {
                    positions = static_cast<int64_t*>(poolAlloc(h->pool, sizeof(int64_t) * static_cast<uint64_t>(noted)));
                    if (positions == nullptr) return 1;
                    noted = 0;
                    for (int64_t i = 0; i < len; ++i)
                        if (text[i] == '\0') {
                            text[i] = ' ';
                            positions[noted++] = i;
                        }
                }
            }
            if (cmpxml_insertListStart(h, "InitValueList") != 0 || textEntry(h, t, "InitValue", text, len) != 0 ||
                cmpxml_insertListEnd(h) != 0)
                return 1;
            if (noted > 0 && cmpxml_insertNumberList(h, "InitValPosList", positions, static_cast<int32_t>(noted)) == 0)
                return 1;
        }
        // The estimate type is a fixed field of 8 characters and is written at full width; the
        // reader pads it with blanks to match.
        if (const CmpEstimate* e = d->estimate) {
            if (cmpxml_insertListStart(h, "Estimate") != 0 || cmpxml_insertDouble(h, "Value", e->value) != 0 ||
                cmpxml_insertDouble(h, "Std", e->std) != 0 || cmpxml_insertDouble(h, "T", e->t) != 0 ||
                cmpxml_insertDouble(h, "Prob", e->prob) != 0 || cmpxml_insertNumber(h, "N", e->n) != 0 ||
                cmpxml_insertNumber(h, "Date", e->date) != 0 || cmpxml_insertString(h, "Type", e->type, 8) != 0 ||
                cmpxml_insertListEnd(h) != 0)
                return 1;
        }
    }
    if ((kind == 'a' || kind == 'm') && arraySpec(h, s) != 0) return 1;
    return 0;
}

/* ---- reading ---- */

MapList* sublist(MapList* ml, const char* key) {
    // Returns null alike for a null list, a missing key and an entry that is not a list, so
    // callers need one test only.
    ml_element* e = ml != nullptr ? ml_get_entry_by_key(ml, key) : nullptr;
    return e != nullptr && e_is_maplist(e) ? static_cast<MapList*>(e_get_value(e)) : nullptr;
}

const char* text(MapList* ml, const char* key) {
    const char* t = nullptr;
    mlread_string(ml, key, &t, nullptr);
    return t;
}

// Only the first character counts. A missing or empty entry gives the default, so the result is
// never a zero code unless dflt is.
char letter(MapList* ml, const char* key, char dflt) {
    const char* t = text(ml, key);
    return t != nullptr && t[0] != '\0' ? t[0] : dflt;
}

/* A copy of text in compiler memory. */
char* copyText(CmpRecord* r, const char* t, size_t n) {
    auto* c = static_cast<char*>(cmpalloc(r, n + 1));
    if (c != nullptr) std::memcpy(c, t, n);
    return c;
}

/* A text of at most 40 bytes of message n of the group. */
std::string messageText(int32_t n) {
    // One byte more than the text limit, so a full 40-byte message still ends in a zero. The
    // reported length is clamped to 0 to 40 before it is used, and a failed lookup gives an empty
    // string.
    char buf[41] = {};
    int64_t len = 0;
    if (xpmstr(kGroup, n, buf, sizeof buf, &len) != 0) return {};
    return std::string(buf, static_cast<size_t>(std::clamp<int64_t>(len, 0, 40)));
}

// Picks the message that names a symbol kind when a stored symbol clashes with an existing one.
// Kinds without a case of their own, 'm' among them, share message 107.
int32_t kindMessage(char k) {
    switch (k) {
        case 'v': return 101;
        case 'a': return 102;
        case 'l': return 103;
        case 'd': return 104;
        case 't': return 105;
        case 's': return 106;
        case 'f': return 145;
        case 'i': return 146;
        default: return 107;
    }
}
int32_t typeMessage(char t) { return t == 'n' ? 111 : t == 'c' ? 112 : 113; }

/* The key of e as a view (a length of 0 is measured). */
std::string_view keyOf(ml_element* e) {
    // A null element, key or key text gives an empty view, which equals none of the keys compared
    // with it. The view points into the element's key and must not outlive it.
    ml_varstring* k = e != nullptr ? e_get_key(e) : nullptr;
    if (k == nullptr || k->text == nullptr) return {};
    return {k->text, k->length > 0 ? static_cast<size_t>(k->length) : std::strlen(k->text)};
}

/* The 4-byte form of a name and the context's informat reading of it. */
bool readNumber(CmpCompileContext* ctx, const char* t, size_t n, double* out) {
    // The limit of 256 is the size of the array below; longer names are simply not numbers.
    if (ctx->informat == nullptr || n > 256) return false;
    char32_t wide[256];
    // The step through unsigned char keeps bytes above 127 from being sign-extended where char is
    // signed: 0xE9 stays 0xE9 instead of becoming 0xFFFFFFE9.
    for (size_t i = 0; i < n; ++i) wide[i] = static_cast<unsigned char>(t[i]);
    return ctx->informat(ctx->informatArg, wide, static_cast<int32_t>(n), out) == 0;
}

/* Each comma-separated name of text, until fn returns false. */
template <class Fn>
void eachName(const char* t, Fn fn) {
    // Splits in place without copying, so fn gets a pointer and a length and must not expect a
    // zero after the name. Empty pieces are skipped: "a,,b" yields a and b. Null text yields
    // nothing.
    if (t == nullptr) return;
    while (*t != '\0') {
        const char* c = std::strchr(t, ',');
        size_t n = c != nullptr ? static_cast<size_t>(c - t) : std::strlen(t);
        if (n > 0 && !fn(t, n)) return;
        if (c == nullptr) return;
        t = c + 1;
    }
}

// Fills the shape of s from its ArraySpec. Returns false when the element is missing or memory
// runs out, which makes cmpxml_extractSymbol fail as a whole.
bool readShape(CmpCompileContext* ctx, MapList* ml, CmpSymbol* s) {
    MapList* spec = sublist(ml, "ArraySpec");
    if (spec == nullptr) return false;
    CmpRecord* r = ctx->record;
    char type = letter(spec, "Type", 'n'), matType = letter(spec, "MatType", 'n');
    int64_t length = 0, dimProd = 1;
    int32_t nDim = 1;
    mlread_long(spec, "Length", &length, 0);
    mlread_int(spec, "NDim", &nDim, 1);
    mlread_long(spec, "DimProd", &dimProd, 1);
    int64_t dims[6] = {}, mults[5] = {};
    for (int32_t i = 0; i < std::min(nDim, 6); ++i) {
        char key[16];
        std::snprintf(key, sizeof key, "Dim%d", i + 1);
        mlread_long(spec, key, &dims[i], 0);
    }
    for (int32_t i = 0; i < std::min(nDim - 1, 5); ++i) {
        char key[16];
        std::snprintf(key, sizeof key, "Mult%d", i + 1);
        mlread_long(spec, key, &mults[i], 0);
    }
    CmpArrayInfo* a = cmparay(r, s);
    if (a == nullptr) return false;
    if (ctx->error != 0) return true;
    a->length = length;
    a->nDim = nDim;
    a->dimProd = dimProd;
    std::memcpy(a->dims, dims, sizeof dims);
    std::memcpy(a->mults, mults, sizeof mults);
    a->elementType = type;
    // Only matrices carry a matrix type, an element function and copies per thread; a plain array
    // is finished at this point.
    if (s->type1 == 'm') {
        a->matType = matType;
        // Chooses the element function: numeric matrices of type 's' or 'x' use cmpmats, other
        // numeric ones cmpmatn, and all non-numeric ones cmpmatc.
        a->element = type == 'n' ? (matType == 's' || matType == 'x' ? cmpmats : cmpmatn) : cmpmatc;
        if (s->matrix != nullptr) s->matrix->elementType = type;
        // One copy fewer than there are threads, as the original counts as one: 4 threads need 3
        // copies, and a single thread needs none. An array of copies that is already long enough
        // is reused.
        int32_t copies = std::max(ctx->threads - 1, 0);
        if (copies > 0) {
            if (a->threadCopies == nullptr || a->threadCopyCount < copies) {
                a->threadCopies = static_cast<CmpArrayInfo*>(cmpalloc(r, sizeof(CmpArrayInfo) * static_cast<uint64_t>(copies)));
                if (a->threadCopies == nullptr) return false;
                a->threadCopyCount = copies;
            }
            for (int32_t i = 0; i < copies; ++i) {
                // The copies are taken last so that they carry all the fields set above. Their own
                // copy pointer and count are then cleared, otherwise each would refer to the very
                // array it sits in.
                a->threadCopies[i] = *a;
                a->threadCopies[i].threadCopies = nullptr;
                a->threadCopies[i].threadCopyCount = 0;
            }
        }
    }
    return true;
}

}  // namespace

extern "C" {

// An empty Transcoding has no target, so names, labels and initial text go out as they are stored.
int32_t cmpxml_insertSymbol(cmpxml_handle* h, CmpSymbol* s) {
    return insertSymbol(h, s, Transcoding{});
}

int32_t cmpxml_insertSymbol2(cmpxml_handle* h, CmpSymbol* s, QOVTranscoder* size, QOVTranscoder* target,
                             char** buf1, int64_t* cap1, char** buf2, int64_t* cap2) {
    // The work buffers are needed only when there is a target transcoder; without one the four
    // pointers may be null.
    if (target != nullptr && (buf1 == nullptr || cap1 == nullptr || buf2 == nullptr || cap2 == nullptr)) return 1;
    return insertSymbol(h, s, Transcoding{size, target, buf1, cap1, buf2, cap2});
}

// Writes the names as one comma-separated string plus their number, the form that
// cmpxml_extractSymList reads. Returns how many names were written; 0 can mean either that there
// were none or that an insert failed. If every symbol is skipped, the list is still written with
// NumVars 0.
int32_t cmpxml_insertSymbolArray(cmpxml_handle* h, CmpSymbol* const* symbols, int32_t count, const char* listName,
                                 const char* prefix, int32_t skipLits) {
    if (h == nullptr || symbols == nullptr || count <= 0) return 0;
    size_t plen = prefix != nullptr ? std::strlen(prefix) : 0;
    std::string names;
    int32_t written = 0;
    for (int32_t i = 0; i < count; ++i) {
        const CmpSymbol* s = symbols[i];
        if (s == nullptr || s->name == nullptr || (skipLits != 0 && s->type1 == 'l')) continue;
        const char* n = s->name;
        size_t len = static_cast<size_t>(s->length);
        // The prefix is dropped without regard to case, and only if something remains: with prefix
        // "ab", the name "ABx" is written as "x", but "ab" stays whole.
        if (plen > 0 && len > plen && strncasecmp(n, prefix, plen) == 0) {
            n += plen;
            len -= plen;
        }
        // Tests written rather than i, so that skipped symbols leave no stray comma.
        if (written > 0) names += ',';
        names.append(n, len);
        ++written;
    }
    if (cmpxml_insertListStart(h, listName) != 0 ||
        cmpxml_insertString(h, "VarNames", names.data(), static_cast<int32_t>(names.size())) != 0 ||
        cmpxml_insertNumber(h, "NumVars", written) != 0 || cmpxml_insertListEnd(h) != 0)
        return 0;
    return written;
}

int32_t cmpxml_insertSymbolList(cmpxml_handle* h, const CmpSymList* l, const char* listName, const char* prefix) {
    if (l == nullptr) return 0;
    return cmpxml_insertSymbolArray(h, l->symbols, l->count, listName, prefix, 0);
}

int32_t cmpxml_insertSymbolListNoLits(cmpxml_handle* h, const CmpSymList* l, const char* listName,
                                      const char* prefix) {
    if (l == nullptr) return 0;
    // The final 1 leaves out symbols of kind 'l'.
    return cmpxml_insertSymbolArray(h, l->symbols, l->count, listName, prefix, 1);
}

// Gives s a character buffer for a value of up to length bytes and resets both its current and
// maximum length. The contents of a buffer that gets replaced are not carried over. Returns 1 on
// bad arguments or lack of memory.
int32_t cmp_dynchar(CmpCompileContext* ctx, CmpSymbol* s, int64_t length) {
    if (ctx == nullptr || s == nullptr || length < 0) return 1;
    CmpRecord* r = ctx->record;
    if (s->dynamic == nullptr && (s->dynamic = static_cast<CmpDynChar*>(cmpalloc(r, sizeof(CmpDynChar)))) == nullptr) {
        journal(ctx, CMPXML_S_NODYNAMIC);
        return 1;
    }
    s->symClass = 'a';
    CmpDynChar* d = s->dynamic;
    if (d->capacity < length || d->buffer == nullptr) {
        if (d->buffer != nullptr) cmpfree(r, d->buffer, static_cast<uint64_t>(d->capacity));
        d->buffer = static_cast<char*>(cmpalloc(r, static_cast<uint64_t>(length) + 1));
        // Set to 0 before the null check, so that a failed allocation does not leave the old
        // capacity standing beside a null buffer.
        d->capacity = 0;
        if (d->buffer == nullptr) {
            journal(ctx, CMPXML_S_NODYNAMIC);
            return 1;
        }
        d->capacity = length + 1;
        // A negative size marks a dynamic value and encodes its length: length 10 is kept as -11.
        // cmpxml_extractSymbol relies on this form to recover the length.
        s->size = -(length + 1);
    }
    d->length = length;
    d->maxLength = length;
    return 0;
}

// Reads what insertSymbol wrote. A symbol already known under that name and kind is checked and
// merged, otherwise a new one is defined; label, format, estimate, initial values and shape
// follow. Returns null on failure, without undoing what was already stored in the symbol.
CmpSymbol* cmpxml_extractSymbol(MapList* ml, CmpCompileContext* ctx) {
    if (ml == nullptr || ctx == nullptr || ctx->record == nullptr) return nullptr;
    CmpRecord* r = ctx->record;
    const char* name = text(ml, "Name");
    if (name == nullptr || name[0] == '\0') {
        journal(ctx, CMPXML_S_NONAME);
        return nullptr;
    }
    auto nameLen = static_cast<int32_t>(std::strlen(name));
    char type = letter(ml, "Type", 'n'), kind = letter(ml, "Kind", 'v'), cls = letter(ml, "Class", 'n');
    uint8_t status = 0, flags[8] = {};
    int16_t status2 = 0, maxLag = 0, subtype = 0;
    int32_t nInit = 0;
    int64_t size = 0;
    uint64_t maxChars = 0;
    mlread_flag(ml, "Status", &status, 0);
    mlread_short(ml, "Status2", &status2, 0);
    for (int i = 0; i < 8; ++i) {
        char key[16];
        std::snprintf(key, sizeof key, "Flag%d", i + 1);
        mlread_flag(ml, key, &flags[i], 0);
    }
    mlread_short(ml, "MaxLag", &maxLag, 0);
    mlread_int(ml, "NInit", &nInit, 0);
    mlread_long(ml, "Size", &size, 0);
    mlread_ulong(ml, "MaxChars", &maxChars, 0);
    mlread_short(ml, "Subtype", &subtype, 0);
    // Numeric symbols get subtype 1 whatever was stored. Character symbols keep 64 or 128, and any
    // other value becomes 64. Other types keep the stored subtype.
    if (type == 'n') subtype = 1;
    else if (type == 'c' && subtype != 64 && subtype != 128) subtype = 64;

    CmpSymbol* s = cmpsymk(r, name, nameLen, kind);
    bool dynamic = false;
    if (s != nullptr) {
        bool kindsDiffer = kindOf(s) != kind;
        // A subtype of 0 on either side counts as unknown and does not clash; two different
        // nonzero subtypes do.
        if (kindsDiffer || typeOf(s) != type || (s->subtype != subtype && s->subtype != 0 && subtype != 0)) {
            std::string mine = messageText(kindsDiffer ? kindMessage(kindOf(s)) : typeMessage(typeOf(s)));
            std::string stored = messageText(kindsDiffer ? kindMessage(kind) : typeMessage(type));
            xpmlog(kGroup, 500, "%s %s %s", name, mine.c_str(), stored.c_str());
            ctx->error = 1;
            return nullptr;
        }
        // A stored status of 0 does not wipe out what the existing symbol has, and flags are only
        // added by OR.
        if (status != 0) s->status = status;
        if (status2 != 0) s->status2 = status2;
        for (int i = 0; i < 8; ++i) s->flag[i] |= flags[i];
        // Done after the merge, so bit 1 ends up clear whether it came from the existing symbol or
        // from the stored flags.
        s->flag[0] &= static_cast<uint8_t>(~1u);
    } else {
        s = cmpsymdx(r, name, nameLen, kind, type, subtype);
        if (s == nullptr || ctx->error != 0) return nullptr;
        // Class 'a' is held back as a blank here; cmp_dynchar sets it once the symbol is given its
        // dynamic value.
        s->symClass = cls == 'a' ? ' ' : cls;
        if (status != 0) s->status = status;
        if (status2 != 0) s->status2 = status2;
        for (int i = 0; i < 8; ++i) s->flag[i] |= flags[i];
        s->shape = nullptr;
        s->matrix = nullptr;
        // Only a newly defined symbol gets a dynamic buffer in this way; an existing one keeps
        // whatever it has.
        dynamic = size < 0 && cls == 'a';
    }
    s->nInit = nInit;
    // Lag and size only grow: an existing lag of 3 with a stored lag of 1 stays 3. A negative
    // stored size therefore does not replace a size of 0 here; cmp_dynchar puts it in.
    s->maxLag = std::max(s->maxLag, maxLag);
    s->size = std::max(s->size, size);
    s->maxChars = maxChars;
    // Reverses the size encoding of cmp_dynchar: a stored size of -11 asks for length 10.
    if (dynamic && cmp_dynchar(ctx, s, -(size + 1)) != 0) return nullptr;

    if (const char* label = text(ml, "Label"); label != nullptr && label[0] != '\0') {
        CmpSymDetails* d = cmpsymi(r, s);
        size_t n = std::strlen(label);
        // The text is copied into compiler memory so that the symbol does not depend on the parsed
        // list.
        if (d == nullptr || (d->label = copyText(r, label, n)) == nullptr) return nullptr;
        d->labelLength = static_cast<int32_t>(n);
    }
    if (const char* format = text(ml, "Format"); format != nullptr && format[0] != '\0') {
        CmpSymDetails* d = cmpsymi(r, s);
        size_t n = std::strlen(format);
        if (d == nullptr || (d->format = copyText(r, format, n)) == nullptr) return nullptr;
        d->formatLength = static_cast<int32_t>(n);
        // For kind 'i' the text describes an informat, so its length and width are worked out and
        // kept with it. An informat already attached is left as it is. Other kinds get a format
        // binding instead.
        if (kind == 'i') {
            int32_t length = 0, width = 0;
            zldifmt(d->format, &length, &width);
            if (s->informat == nullptr) {
                s->informat = static_cast<CmpInformat*>(cmpalloc(r, sizeof(CmpInformat)));
                if (s->informat == nullptr) return nullptr;
                s->informat->spec = d->format;
                s->informat->length = length;
                s->informat->width = width;
            }
        } else {
            auto* b = static_cast<cmpfmt_binding*>(cmpalloc(r, sizeof(cmpfmt_binding)));
            if (b == nullptr) return nullptr;
            cmpfmt(nullptr, CMPFMT_FORMAT, b, d->format, 0);
            d->formatBinding = b;
        }
    }
    if (MapList* est = sublist(ml, "Estimate")) {
        CmpEstimate* e = cmpsyme(r, s);
        if (e == nullptr) return nullptr;
        int64_t date = 0, n = 0;
        mlread_long(est, "Date", &date, 0);
        // The later estimate wins, and on equal dates the stored one does. With an existing date
        // of 100, a stored 90 changes nothing, while 100 or 110 replaces the values.
        if (date >= e->date) {
            e->date = date;
            mlread_double(est, "Value", &e->value, ml_missing_value());
            mlread_double(est, "Std", &e->std, ml_missing_value());
            mlread_double(est, "Prob", &e->prob, ml_missing_value());
            mlread_double(est, "T", &e->t, ml_missing_value());
            mlread_long(est, "N", &n, 0);
            // An absent or zero count leaves the one already in the estimate.
            if (n != 0) e->n = n;
            if (const char* t = text(est, "Type")) {
                // The field is filled with blanks first, since it has a fixed width and no
                // terminating zero; longer text is cut to fit.
                std::memset(e->type, ' ', sizeof e->type);
                std::memcpy(e->type, t, std::min<size_t>(std::strlen(t), sizeof e->type));
            }
        }
    }
    if (MapList* init = sublist(ml, "InitValueList")) {
        CmpSymDetails* d = cmpsymi(r, s);
        if (d == nullptr) return nullptr;
        int32_t entries = ml_get_size(init);
        if (type == 'n') {
            // Room for the larger of the symbol's size and 8 bytes per initial value: size 8 with
            // nInit 3 gives 24. The allocation is at least 8 bytes even if both are 0.
            uint64_t bytes = static_cast<uint64_t>(std::max<int64_t>(s->size, 8 * static_cast<int64_t>(s->nInit)));
            auto* values = static_cast<double*>(cmpalloc(r, std::max<uint64_t>(bytes, 8)));
            if (values == nullptr) return nullptr;
            int32_t placed = 0;
            // Stops at whichever comes first: the end of the list, nInit values, or the end of the
            // buffer. Entries that are not numbers are passed over, so placed can fall behind i
            // and the values stay packed together.
            for (int32_t i = 0; i < entries && placed < s->nInit && 8u * static_cast<uint64_t>(placed) < bytes; ++i) {
                ml_element* e = ml_get_entry_by_index(init, i);
                if (e != nullptr && e_is_number(e)) values[placed++] = e_get_dvalue(e);
            }
            d->init = values;
            s->nInit = entries;
        } else {
            s->nInit = 0;
            ml_element* first = ml_get_entry_by_index(init, 0);
            // Character text is expected as the first entry, under the key InitValue. With
            // anything else nInit stays 0 and no text is attached.
            if (first != nullptr && keyOf(first) == "InitValue" && e_is_string(first)) {
                const auto* t = static_cast<const char*>(e_get_value(first));
                size_t len = t != nullptr ? std::strlen(t) : 0;
                char* copy = copyText(r, t != nullptr ? t : "", len);
                if (copy == nullptr) return nullptr;
                d->init = copy;
                s->nInit = static_cast<int32_t>(len);
                // For matrices, puts zero bytes back where the writer had put blanks.
                if (MapList* pos = kind == 'm' ? sublist(ml, "InitValPosList") : nullptr) {
                    int32_t n = ml_get_size(pos);
                    for (int32_t i = 0; i < n; ++i) {
                        ml_element* e = ml_get_entry_by_index(pos, i);
                        if (e == nullptr || !e_is_number(e)) continue;
                        double p = e_get_dvalue(e);
                        // The range is tested on the double, before the conversion to an index, so
                        // an offset beyond the text cannot cause a write outside the copy: with 6
                        // bytes, 5 is accepted and 6 is ignored.
                        if (p > 0 && p < static_cast<double>(len)) copy[static_cast<size_t>(p)] = '\0';
                    }
                    s->nInit = n;
                }
            }
        }
    }
    // An array or matrix without a readable shape is rejected.
    if ((kind == 'a' || kind == 'm') && !readShape(ctx, ml, s)) return nullptr;
    if (type == 'o' && subtype == 256 && cmpdnary(r, s) != 0) {
        ctx->error = 1;
        return nullptr;
    }
    return s;
}

// Fills the element slots of array a, in order, from the VarNames text. Succeeds only if every
// slot gets a symbol: too few names give 1, while names beyond the last slot are ignored.
int32_t cmpxml_extractSymbolArray(CmpCompileContext* ctx, MapList* ml, CmpSymbol* a, const char* name) {
    if (ctx == nullptr || a == nullptr) return 1;
    if (a->type1 != 'a') {
        journal(ctx, CMPXML_S_NOTARRAY, a->name, name != nullptr ? name : "");
        return 1;
    }
    CmpRecord* r = ctx->record;
    int64_t slots = a->shape != nullptr ? a->shape->dimProd : 0;
    if (slots < 0) slots = 0;
    // Slots that already exist are reused and overwritten from the first one on.
    if (a->elements == nullptr && slots > 0 &&
        (a->elements = static_cast<CmpSymbol**>(cmpalloc(r, 8 * static_cast<uint64_t>(slots)))) == nullptr) {
        journal(ctx, CMPXML_S_NOSLOTS, a->name);
        return 1;
    }
    int64_t placed = 0;
    bool failed = false;
    eachName(text(ml, "VarNames"), [&](const char* t, size_t n) {
        if (placed >= slots) return false;
        // A name is tried as an existing symbol first, then as a quoted literal, then as a number.
        // For 'abc' with its quotes n is 5, and the 3 inner bytes go to cmplitc. The test n > 2
        // means that a pair of quotes with nothing between them is not taken as a literal.
        CmpSymbol* e = cmpsyms(r, t, static_cast<int32_t>(n));
        double v = 0;
        if (e == nullptr && n > 2 && (t[0] == '\'' || t[0] == '"') && t[n - 1] == t[0])
            e = cmplitc(r, t + 1, static_cast<int32_t>(n - 2));
        else if (e == nullptr && readNumber(ctx, t, n, &v))
            e = cmplit(r, v);
        if (e == nullptr) {
            // The name inside the list text has no terminating zero, so the journal gets a proper
            // string made from it.
            std::string name1(t, n);
            journal(ctx, CMPXML_S_NOELEMENT, name1.c_str(), a->name);
            failed = true;
            return false;
        }
        a->elements[placed++] = e;
        return true;
    });
    return !failed && placed == slots ? 0 : 1;
}

// Builds a new list for at most count names and stores it in *out. Names that cannot be resolved
// are logged and skipped, so the list may end up shorter than count. The return value is 0 on
// every path; *out is null if the list could not be created.
int32_t cmpxml_extractSymbolList(CmpCompileContext* ctx, MapList* ml, CmpSymList** out, int32_t count,
                                 const char* listName, const char* prefix) {
    if (ctx == nullptr || out == nullptr) return 0;
    CmpRecord* r = ctx->record;
    CmpSymList* l = *out = cmplsta(r, count);
    if (l == nullptr) return 0;
    size_t plen = prefix != nullptr ? std::strlen(prefix) : 0;
    eachName(text(ml, "VarNames"), [&](const char* t, size_t n) {
        if (l->count >= count) return false;
        auto len = static_cast<int32_t>(n);
        CmpSymbol* s = cmpsyms(r, t, len);
        // Names may have been written without their prefix. If the bare name is unknown, cmpsymp
        // looks for a symbol from prefix and name together, and a new symbol under the bare name
        // takes over its two type codes.
        if (s == nullptr && plen > 0) {
            if (const CmpSymbol* tmpl = cmpsymp(r, prefix, t, len))
                s = cmpsymd(r, t, len, tmpl->type1, tmpl->type2);
        }
        if (s != nullptr) cmplst(r, l, s);
        else xpslog("%2z%s variable %.*s not found in MODEL program.", listName != nullptr ? listName : "", len, t);
        return true;
    });
    return 0;
}

int32_t cmpxml_extractSymList(CmpCompileContext* ctx, MapList* ml, CmpSymList** out, const char* listName,
                              const char* prefix) {
    MapList* list = sublist(ml, listName);
    // Returns before touching *out when the list or its NumVars is missing, so the caller must set
    // *out beforehand.
    if (list == nullptr || ml_get_entry_by_key(list, "NumVars") == nullptr) return 0;
    int32_t count = 0;
    mlread_int(list, "NumVars", &count, 0);
    return cmpxml_extractSymbolList(ctx, list, out, count, listName, prefix);
}

// Each context keeps one parser, created on first use and reset on later calls. Null means there
// is no context or the parser could not be created.
ml_xml_parser* cmpxml_resetParser(CmpCompileContext* ctx) {
    if (ctx == nullptr) return nullptr;
    if (ctx->parser != nullptr) reset_xml_parser(ctx->parser);
    else ctx->parser = init_xml_parser_enc(ctx->pool, 0, ctx->encoding);
    return ctx->parser;
}

int32_t cmpxml_symbolListRecord(CmpCompileContext* ctx, cmpxml_handle* h, CmpSymList** out, const char* listName,
                                const char* prefix) {
    if (ctx == nullptr || h == nullptr) return 1;
    ml_xml_parser* p = cmpxml_resetParser(ctx);
    if (p == nullptr) return 1;
    MapList* ml = xml2ml(h->xml.text, h->xml.length, nullptr, p);
    int32_t rc = 1;
    if (ml != nullptr) rc = cmpxml_extractSymList(ctx, ml, out, listName, prefix);
    // The reset waits until the names have been extracted, because ml was parsed with p. It also
    // runs when parsing failed, leaving the parser ready for its next use.
    reset_xml_parser(p);
    return rc;
}

// Each number goes to the position of its entry in the list, not to the next free place. Missing
// entries and those with another key leave values[i] untouched, so the caller should fill the
// array beforehand. Blanks at the end of a key are ignored in the comparison.
int32_t cmpxml_extractDoubleList(MapList* ml, double* values, int32_t count) {
    if (ml == nullptr || values == nullptr) return 0;
    for (int32_t i = 0; i < count; ++i) {
        ml_element* e = ml_get_entry_by_index(ml, i);
        if (e == nullptr) continue;
        std::string_view key = keyOf(e);
        while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
        if (key == "Value") values[i] = e_get_dvalue(e);
    }
    return 0;
}

}  // extern "C"
