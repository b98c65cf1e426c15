/*
** Database option queries (zsqloption family) over the option arrays of
** the host's database interface, the option dump, and the host system
** option getters (zyxuopt*). Called by the connection information of the
** data bridge and by the client procedure.
*/
#include "zsqlopt.h"

#include <cstring>

#include "qovcmp.h"

// Answers option requests by turning a request code into an index of one of the host's option
// arrays, checking each pointer and the array length on the way, and returning the entry or its
// value. This table drives the translation: a row is found by its 8-byte name, blank-padded and
// without a terminating zero, and supplies the engine's own numbers for the generic codes 1001 to
// 1007 and the lengths of its option arrays. A negative number means that the engine has no such
// option. The text queries add defaults and a fallback chain on top, the dump walks the same
// arrays without a request, and the system option getters at the end work on their own, apart from
// one use by the SQL generation query.
extern "C" const ZsqlEngineRow zsql_optidxs[10] = {
    {{'T', 'E', 'R', 'A', 'D', 'A', 'T', 'A'}, 0, 1, 2, 4, 24, 1, 42, 57, 18, 3},
    {{'D', 'B', '2', ' ', ' ', ' ', ' ', ' '}, 0, 1, 36, 2, 10, 0, 80, 61, -1, -1},
    {{'O', 'R', 'A', 'C', 'L', 'E', ' ', ' '}, 0, 1, 2, 8, 8, 1, 30, 49, -1, -1},
    {{'Y', 'X', 'U', 'I', 'O', 'A', 'S', 'T'}, 0, 1, 40, 41, 10, 0, 46, 32, -1, -1},
    {{'A', 'S', 'T', 'E', 'R', ' ', ' ', ' '}, 0, 1, 40, 41, 10, 0, 46, 32, -1, -1},
    {{'Y', 'X', 'U', 'I', 'O', 'N', 'Z', 'A'}, 0, 1, 4, 3, 10, 0, 29, 18, -1, -1},
    {{'N', 'E', 'T', 'E', 'Z', 'Z', 'A', ' '}, 0, 1, 4, 3, 10, 0, 29, 18, -1, -1},
    {{'G', 'R', 'E', 'E', 'N', 'P', 'L', 'M'}, 0, 1, 28, 7, 10, 0, 36, 38, -1, -1},
    {{'S', 'A', 'P', 'H', 'A', 'N', 'A', ' '}, 0, 1, 28, 2, 8, 0, 51, 53, -1, -1},
    {{'Y', 'X', 'U', 'I', 'O', 'H', 'N', 'A'}, 0, 1, 28, 2, 8, 0, 51, 53, -1, -1},
};

namespace {

// The data set bit wins when both bits are set, in agreement with the choice of option set in
// zsqloptionEngine.
const char* kindLabel(int32_t request) {
    if (request & ZSQLOPT_DSO) return "Data Set ";
    if (request & ZSQLOPT_LIB) return "LIBNAME ";
    return "Homeless ";
}

// Compares exactly 8 bytes, so engine must point to at least that many, padded with blanks; a
// shorter zero-terminated string does not qualify. Returns null for an unknown engine.
const ZsqlEngineRow* engineRow(const char* engine) {
    if (engine == nullptr) return nullptr;
    for (const ZsqlEngineRow& r : zsql_optidxs)
        if (std::memcmp(r.engine, engine, 8) == 0) return &r;
    return nullptr;
}

/* The engine's option number of a generic code, the number itself otherwise. */
int32_t optionNumber(const ZsqlEngineRow* row, int32_t request) {
    // Drops the flag bits, so only the number selects a case. 1003 is the one code with separate
    // numbers for data set and LIBNAME options. A number passed through unchanged is not checked
    // here; the caller compares it with the array length.
    int32_t n = request & ZSQLOPT_NUMBER;
    switch (n) {
    case 1001: return row->code1001;
    case 1002: return row->code1002;
    case 1003: return (request & ZSQLOPT_DSO) ? row->code1003Dso : row->code1003Lib;
    case 1004: return row->code1004;
    case 1005: return row->code1005;
    case 1006: return row->code1006;
    case 1007: return row->code1007;
    default: return n;
    }
}

// Yes/no options count as text because their value is stored as a ZsqlTextValue too.
bool isTextType(int64_t type) {
    return type == ZSQLOPT_T_TEXT || type == ZSQLOPT_T_TEXT2 || type == ZSQLOPT_T_YESNO;
}
bool isIntType(int64_t type) { return type == ZSQLOPT_T_INT || type == ZSQLOPT_T_INT2; }

// Subtracting 32 maps 'a' (97) to 'A' (65). Other bytes pass unchanged and the locale has no
// influence.
char upperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

/* Whether text contains word, ignoring ASCII case. */
bool containsNoCase(const char* text, const char* word) {
    // Only text is folded, so word must be given in upper case. The test i + w <= n avoids the
    // unsigned wrap that n - w would have for a text shorter than the word.
    size_t n = std::strlen(text), w = std::strlen(word);
    for (size_t i = 0; i + w <= n; ++i) {
        size_t k = 0;
        while (k < w && upperAscii(text[i + k]) == word[k]) ++k;
        if (k == w) return true;
    }
    return false;
}

/* A password option: one of its aliases names a password. Its value is never printed. */
bool isSecret(const XoOption* e) {
    // The count is clamped to 0 to 7 before it is used as an index, so a bad count in the entry
    // does not lead past the alias slots. printEntry clamps the same way.
    int32_t n = e->aliasCount < 0 ? 0 : (e->aliasCount > 7 ? 7 : e->aliasCount);
    for (int32_t i = 0; i < n; ++i) {
        const char* a = e->aliases[i];
        if (a != nullptr && (containsNoCase(a, "PW") || containsNoCase(a, "PASSWORD"))) return true;
    }
    return false;
}

/* Prints one entry as the dump does, under label and index. */
void printEntry(const char* label, int32_t index, const XoOption* e) {
    xpslog("%n%n=============================================%n%sOption %i", label, index);
    int32_t aliases = e->aliasCount < 0 ? 0 : (e->aliasCount > 7 ? 7 : e->aliasCount);
    if (aliases == 0) xpslog("------ no aliases");
    for (int32_t i = 0; i < aliases; ++i)
        xpslog("------ alias %i: %s", i + 1, e->aliases[i] != nullptr ? e->aliases[i] : "");
    xpslog("--- category=%li", static_cast<long>(e->category));
    xpslog("--- type=%li", static_cast<long>(e->type));
    if (e->userSet) xpslog("--- set by user");
    else if (e->set) xpslog("--- set by default");
    else xpslog("--- not set by user or by default");
    // The category decides whether the value is looked at: with neither bit 1 nor bit 0x40 the
    // entry ends here and the value pointer is not touched.
    if (e->category & 1) xpslog("--- single valued");
    else if (e->category & 0x40) xpslog("--- validate value");
    else {
        xpslog("--- not applicable");
        return;
    }
    if (e->value == nullptr) {
        xpslog("--- option value pointer is NULL");
        return;
    }
    if (isTextType(e->type)) {
        const char* kind = e->type == ZSQLOPT_T_YESNO ? "yes/no" : "text";
        const auto* v = static_cast<const ZsqlTextValue*>(e->value);
        // The length is masked as well as the text, since it would tell something about the
        // password.
        if (isSecret(e)) {
            xpslog("--- %s length=* value=********", kind);
        } else {
            // len is above 0 only when there is a text and a positive length; otherwise an empty
            // string is printed in place of the pointer. A null text with length 5 prints length=5
            // and no value.
            int32_t len = v->text != nullptr && v->length > 0 ? v->length : 0;
            xpslog("--- %s length=%i value=%.*s", kind, v->length, len, len > 0 ? v->text : "");
        }
    } else if (isIntType(e->type)) {
        if (isSecret(e)) xpslog("--- integer value=********");
        else xpslog("--- integer value=%i", *static_cast<const int32_t*>(e->value));
    } else {
        xpslog("--- unknown type=%li", static_cast<long>(e->type));
    }
}

// A null array is reported before count matters. A count of 0, used for an unknown engine, prints
// the title alone.
void dumpSection(const char* title, const XoOption* array, int32_t count) {
    xpslog(title);
    if (array == nullptr) {
        xpslog("--- option array pointer is NULL");
        return;
    }
    for (int32_t i = 0; i < count; ++i) printEntry("", i, &array[i]);
}

/* Whether the call may go on: an engine name read into engine (8 bytes). */
bool tableEngine(XoTable* t, char* engine, int32_t request) {
    // The null test comes first so that xoinfo is not called without a table. The bytes in engine
    // may be used only after a true result.
    if (t == nullptr || xoinfo(t, XO_INFO_ENGINE, engine) != XO_OK) {
        xebug("%1zzsqlopt - engine not setup for %s option %i", kindLabel(request),
              request & ZSQLOPT_NUMBER);
        return false;
    }
    return true;
}

// With mem null, *text becomes src itself, so it is borrowed and need not end in a zero. Otherwise
// it is a new block of len + 1 bytes with a terminating zero. A failed allocation is visible only
// as a null *text, because the result is 0 in every case.
int32_t copyOut(QovsHostPool* mem, const char* src, int32_t len, const char** text) {
    if (mem == nullptr) {
        *text = src;
        return 0;
    }
    char* b = static_cast<char*>(mem->alloc(mem, static_cast<uint64_t>(len) + 1, 0x2000));
    if (b != nullptr) {
        if (len > 0) std::memcpy(b, src, static_cast<size_t>(len));
        b[len] = 0;
    }
    *text = b;
    return 0;
}

/* Text value of one request; result of zsqloption, *v the value or null. */
int32_t textOf(XoTable* t, const char* engine, int32_t request, const ZsqlTextValue** v) {
    XoOption* e = nullptr;
    int32_t r = zsqloptionEngine(t, engine, request | ZSQLOPT_TEXT, &e);
    *v = e != nullptr ? static_cast<const ZsqlTextValue*>(e->value) : nullptr;
    return r;
}

/*
** The answer to a text (wantText) or an integer request for entry e: result
** with *entry set when e is of that type (a text one with a value), NONE for
** an empty text; of another type, result after a trace line and the entry.
*/
int32_t typedEntry(const char* kind, int32_t number, int32_t asked, XoOption* e, int32_t result, bool wantText,
                   XoOption** entry) {
    if (wantText ? isTextType(e->type) : isIntType(e->type)) {
        if (wantText) {
            // A text option without a value or with length 0 counts as not set, which lets
            // zsqloptpEngine go on to its next fallback.
            const auto* v = static_cast<const ZsqlTextValue*>(e->value);
            if (v == nullptr || v->length == 0) return ZSQLOPT_NONE;
        }
        if (entry != nullptr) *entry = e;
        return result;
    }
    if (wantText && isIntType(e->type))
        xebug(
            "zsqloption - a text option was requested, but the optcode is for an integer option "
            "with type=%li for %s option %i",
            static_cast<long>(e->type), kind, asked);
    else if (!wantText && isTextType(e->type))
        xebug(
            "zsqloption - an integer option was requested, but the optcode is for a text option "
            "with type=%li for %s option %i",
            static_cast<long>(e->type), kind, asked);
    else
        xebug(
            "zsqloption - a text option was requested, but the optcode is for an unknown "
            "type=%li for %s option %i",
            static_cast<long>(e->type), kind, asked);
    // Prints the translated array index, whereas the trace lines above carry the number that was
    // asked for. *entry keeps the null that zsqloptionEngine stored.
    printEntry(kind, number, e);
    return result;
}

}  // namespace

extern "C" {

/* ------------------------------------------------------------------ Queries */

int32_t zsqloption(XoTable* t, int32_t request, XoOption** entry) {
    // Cleared before the first check, so each early return leaves the caller with a null entry.
    if (entry != nullptr) *entry = nullptr;
    char engine[8];
    if (!tableEngine(t, engine, request)) return ZSQLOPT_NONE;
    return zsqloptionEngine(t, engine, request, entry);
}

// Finds the entry in stages: engine row, option number, then the path from the table through its
// dbi record to the data set or LIBNAME option set. A stage that fails writes a trace line and
// gives NONE. An option that exists but is not set, or an empty text, gives NONE without a trace,
// as this is an ordinary answer.
int32_t zsqloptionEngine(XoTable* t, const char* engine, int32_t request, XoOption** entry) {
    if (entry != nullptr) *entry = nullptr;
    const char* kind = kindLabel(request);
    int32_t asked = request & ZSQLOPT_NUMBER;
    const ZsqlEngineRow* row = engineRow(engine);
    if (row == nullptr) {
        xebug("%1zzsqlopt - option %i not supported for %s", asked, kind);
        return ZSQLOPT_NONE;
    }
    int32_t number = optionNumber(row, request);
    if (number < 0) {
        xebug("%1zzsqlopt - option %i not supported for %s", asked, kind);
        return ZSQLOPT_NONE;
    }
    if (t == nullptr) {
        xebug("%1zzsqlopt - fileid is NULL for %s option %i", kind, asked);
        return ZSQLOPT_NONE;
    }
    XoDbiRec* dbi = t->dbi;
    if (dbi == nullptr) {
        xebug("%1zzsqlopt - DBIXOE pointer is NULL for %s option %i", kind, asked);
        return ZSQLOPT_NONE;
    }
    if (dbi->pool == nullptr) {
        xebug("%1zzsqlopt - pool_id is NULL for %s option %i", kind, asked);
        return ZSQLOPT_NONE;
    }
    if ((request & (ZSQLOPT_DSO | ZSQLOPT_LIB)) == 0) {
        xebug("%1zzsqlopt - neither ZSQLOPT_DSO nor ZSQLOPT_LIB was specified for %s option %i",
              kind, asked);
        return ZSQLOPT_NONE;
    }
    XoOptionSet* set = nullptr;
    int32_t count;
    // Chooses both the array and its length further down. The two must follow the same flag, since
    // the length is what keeps the index inside the array.
    bool eng = (request & ZSQLOPT_ENGINE) != 0;
    if (request & ZSQLOPT_DSO) {
        if (dbi->dsOpen == nullptr) {
            xebug("%1zzsqlopt - OPENSTR pointer is NULL for %s option %i", kind, asked);
            return ZSQLOPT_NONE;
        }
        set = dbi->dsOpen->options;
        if (set == nullptr) {
            xebug("%1zzsqlopt - data set options pointer is NULL for %s option %i", kind, asked);
            return ZSQLOPT_NONE;
        }
        count = eng ? row->dsoCount : XO_DATASET_OPTIONS;
    } else {
        if (dbi->lib == nullptr) {
            xebug("%1zzsqlopt - LIBSTR pointer is NULL for %s option %i", kind, asked);
            return ZSQLOPT_NONE;
        }
        set = dbi->lib->options;
        if (set == nullptr) {
            xebug("%1zzsqlopt - LIBNAME options pointer is NULL for %s option %i", kind, asked);
            return ZSQLOPT_NONE;
        }
        count = eng ? row->libCount : XO_LIBNAME_OPTIONS;
    }
    XoOption* array = eng ? set->engine : set->portable;
    if (array == nullptr) {
        xebug("%1zzsqlopt - option array pointer is NULL for %s option %i", kind, asked);
        return ZSQLOPT_NONE;
    }
    /* An entry past the array's end does not exist: never read there. */
    if (number >= count) {
        xebug("%1zzsqlopt - option %i not supported for %s", asked, kind);
        return ZSQLOPT_NONE;
    }
    XoOption* e = &array[number];
    // An entry must be set at all before its origin matters. With ZSQLOPT_USERSET a value that
    // came from a default is treated as absent.
    if (!e->set) return ZSQLOPT_NONE;
    if ((request & ZSQLOPT_USERSET) && !e->userSet) return ZSQLOPT_NONE;
    int32_t result = e->userSet ? ZSQLOPT_BYUSER : ZSQLOPT_DEFAULT;

    // The text flag is tested first and wins if both type flags are present. With neither flag the
    // entry is returned whatever its type, and the caller has to check e->type before casting the
    // value.
    if (request & ZSQLOPT_TEXT) return typedEntry(kind, number, asked, e, result, true, entry);
    if (request & ZSQLOPT_INTEGER) return typedEntry(kind, number, asked, e, result, false, entry);
    if (entry != nullptr) *entry = e;
    return result;
}

// The value is the entry's own pointer, not a copy. It can be null although the result is not
// NONE, for instance when the type does not match the type flag.
int32_t zsqloptval(XoTable* t, int32_t request, void** value) {
    XoOption* e = nullptr;
    int32_t r = zsqloption(t, request, &e);
    if (value != nullptr) *value = e != nullptr ? e->value : nullptr;
    return r;
}

// dflt covers an option that is unsupported, unset or not an integer; a value set by default still
// comes from the entry. The request must not contain ZSQLOPT_TEXT, which would take precedence and
// make the pointer refer to a text value instead of an int32_t.
int32_t zsqlopti(XoTable* t, int32_t request, int32_t dflt) {
    void* v = nullptr;
    zsqloptval(t, request | ZSQLOPT_INTEGER, &v);
    return v != nullptr ? *static_cast<const int32_t*>(v) : dflt;
}

/* ------------------------------------------------------------- Option texts */

int32_t zsqloptp(XoTable* t, int32_t code, QovsHostPool* mem, const char** text, int32_t* len,
                 const char* dflt) {
    char engine[8];
    // The SQL generation request needs no engine name, so it goes on with a null engine even for a
    // null table. For other codes a missing name yields the caller's default here.
    if (code != ZSQLOPT_SQLGEN && !tableEngine(t, engine, code)) {
        if (text != nullptr) *text = dflt;
        if (len != nullptr) *len = dflt != nullptr ? static_cast<int32_t>(std::strlen(dflt)) : 0;
        return ZSQLOPT_NONE;
    }
    return zsqloptpEngine(t, code == ZSQLOPT_SQLGEN ? nullptr : engine, code, mem, text, len, dflt);
}

// Looks a text up and leaves dflt in place when nothing is found. Even with mem given, that
// default is the caller's own pointer and not a block from mem, so *text may be freed to mem only
// if it differs from dflt.
int32_t zsqloptpEngine(XoTable* t, const char* engine, int32_t code, QovsHostPool* mem,
                       const char** text, int32_t* len, const char* dflt) {
    const char* dummyText;
    int32_t dummyLen;
    // Local variables replace null output pointers, so the code below can write through both
    // without testing them again.
    if (text == nullptr) text = &dummyText;
    if (len == nullptr) len = &dummyLen;
    *text = dflt;
    *len = dflt != nullptr ? static_cast<int32_t>(std::strlen(dflt)) : 0;

    if (code == ZSQLOPT_SQLGEN) {
        int32_t mode = 0;
        const char* m = nullptr;
        // The mode stored for the table comes first. If it cannot be read or is none of the listed
        // values, m stays null and the system option is consulted.
        if (t != nullptr && xoinfo(t, XO_INFO_SQLGEN, &mode) == XO_OK) {
            if (mode == 0x8000) m = "NONE";
            else if (mode == 0x1000) m = "DBMS";
            else if (mode == 0x2000 || mode == 1) m = "DBMUST";
            else if (mode == 0x4000) m = "ALL";
        }
        if (m == nullptr) {
            char* work = static_cast<char*>(xmtaloc(4096, 0));
            m = "NONE";
            if (work != nullptr) {
                // The positive length means that no terminating zero is written, so each character
                // is read only after n shows that it exists. DBMS and DBMUST agree in their first
                // three characters and are told apart by the fourth, 'S' or 'U'.
                int32_t n = zyxuoptc(QOVS_OPT_SQLGEN, work, 4096, "");
                if (n >= 1 && work[0] == 'N') m = "NONE";
                else if (n >= 4 && work[3] == 'S') m = "DBMS";
                else if (n >= 4 && work[3] == 'U') m = "DBMUST";
                else if (n >= 1 && work[0] == 'A') m = "ALL";
                // The buffer can be released here because m points to a string literal and never
                // into work.
                xmtafre(work);
            }
        }
        *len = static_cast<int32_t>(std::strlen(m));
        copyOut(mem, m, *len, text);
        return ZSQLOPT_RESULT_MODE;
    }

    const int32_t eng = ZSQLOPT_ENGINE;
    const ZsqlTextValue* v = nullptr;
    int32_t r = ZSQLOPT_NONE;
    int32_t fallback = 0;   /* 1: found through 1002 or 1001 */
    bool chained = false;   /* 1002 reached from 1003 */
    if (code == 1003) {
        // A data set option takes precedence over the LIBNAME option of the same code. If neither
        // has a text, the search continues as if 1002 had been requested.
        r = textOf(t, engine, ZSQLOPT_DSO | eng | 1003, &v);
        if (v == nullptr) r = textOf(t, engine, ZSQLOPT_LIB | eng | 1003, &v);
        if (v == nullptr) {
            code = 1002;
            chained = true;
        }
    }
    if (code == 1002) {
        r = textOf(t, engine, ZSQLOPT_LIB | eng | 1002, &v);
        // The same 1002 value gives different results by the way it was reached: a request for
        // 1003 that ends here returns 1, a direct request for 1002 returns how the option was set.
        if (v != nullptr && chained) fallback = 1;
        if (v == nullptr) {
            r = textOf(t, engine, ZSQLOPT_LIB | eng | 1001, &v);
            if (v != nullptr) fallback = 1;
        }
    } else if (code == 1001) {
        r = textOf(t, engine, ZSQLOPT_LIB | eng | 1001, &v);
    } else if (code != 1003) {
        // Other codes are passed on as they are, so the caller must include ZSQLOPT_DSO or
        // ZSQLOPT_LIB; without one the lookup gives NONE.
        r = textOf(t, engine, code, &v);
    }
    if (v == nullptr) return r;
    *len = v->length;
    copyOut(mem, v->text, v->length, text);
    return fallback ? 1 : r;
}

/* -------------------------------------------------------------------- Dump */

void zsqloptdump(XoTable* t) {
    char engine[8];
    // Eight blanks match no row of the table, so if xoinfo supplies no name the portable sections
    // are still listed and the engine sections show no entries.
    std::memset(engine, ' ', 8);
    if (t != nullptr) xoinfo(t, XO_INFO_ENGINE, engine);
    zsqloptdumpEngine(t, engine);
}

void zsqloptdumpEngine(XoTable* t, const char* engine) {
    xpslog("%n******  LIBNAME and data set options ******");
    if (t == nullptr) {
        xpslog("--- fileid is NULL");
        return;
    }
    XoDbiRec* dbi = t->dbi;
    if (dbi == nullptr) {
        xpslog("--- DBIXOE pointer is NULL");
        return;
    }
    if (dbi->pool == nullptr) {
        xpslog("--- pool_id is NULL");
        return;
    }
    if (dbi->dsOpen == nullptr) {
        xpslog("--- OPENSTR pointer is NULL");
        return;
    }
    XoOptionSet* dso = dbi->dsOpen->options;
    // A missing option set is reported but does not end the dump; its sections are then printed
    // with a null array.
    if (dso == nullptr) xpslog("--- data set options pointer is NULL");
    XoOptionSet* lib = nullptr;
    if (dbi->lib == nullptr) {
        xpslog("--- LIBSTR pointer is NULL");
    } else {
        lib = dbi->lib->options;
        if (lib == nullptr) xpslog("--- LIBNAME options pointer is NULL");
    }
    // For an unknown engine the array lengths are unknown too, so 0 is used and no entry of the
    // engine arrays is read.
    const ZsqlEngineRow* row = engineRow(engine);
    dumpSection("%n*** Portable LIBNAME options ***", lib ? lib->portable : nullptr, XO_LIBNAME_OPTIONS);
    dumpSection("%n*** Access engine specific LIBNAME options ***", lib ? lib->engine : nullptr,
                row ? row->libCount : 0);
    dumpSection("%n*** Portable data set options ***", dso ? dso->portable : nullptr, XO_DATASET_OPTIONS);
    dumpSection("%n*** Access engine specific data set options ***", dso ? dso->engine : nullptr,
                row ? row->dsoCount : 0);
    xpslog("%n****** End of LIBNAME and data set options ******%n");
}

/* ------------------------------------------------------ System option getters */

int32_t zyxuoptc(int32_t number, char* buf, int32_t bufLen, const char* dflt) {
    if (buf == nullptr) return 0;
    // A negative bufLen asks for a terminated string in a buffer of -bufLen bytes: -10 leaves room
    // for 9 characters and the zero. A positive 10 allows 10 characters and adds no zero, so the
    // caller must rely on the returned length.
    bool terminate = bufLen < 0;
    int32_t cap = terminate ? -bufLen - 1 : bufLen;
    if (cap < 0) cap = 0;
    int64_t valueLen = 0;
    QovStatus st = xyrcgef(number, nullptr, 0, buf, cap, &valueLen);
    if (st != 0) {
        xprrlog(st);
        // Errors have the top bit set, so 0x803FC002 is negative after the cast and selects the
        // default. Another nonzero status is logged and gives length 0 instead of the default.
        if (static_cast<int32_t>(st) < 0) {
            const char* d = dflt != nullptr ? dflt : "";
            return wzstmov(d, static_cast<int32_t>(std::strlen(d)), buf, bufLen);
        }
        return 0;
    }
    // The value may be longer than the buffer. With a length of 20 and room for 9, 9 is returned
    // and the zero goes to index 9, the last byte.
    if (valueLen > cap) valueLen = cap;
    if (terminate) buf[valueLen] = 0;
    return static_cast<int32_t>(valueLen);
}

double zyxuoptd(int32_t number, double dflt) {
    double v = 0;
    QovStatus st = xyrngef(number, nullptr, 0, &v);
    if (st != 0) {
        xprrlog(st);
        // Only a negative status selects dflt. After a positive one the logged call still returns
        // v, which is 0 unless xyrngef stored something.
        if (static_cast<int32_t>(st) < 0) return dflt;
    }
    return v;
}

// Follows the same status rule as zyxuoptd, for options read as 64-bit integers, which a double
// could not hold exactly above 2 to the power 53.
int64_t zyxuoptm(int32_t number, int64_t dflt) {
    int64_t v = 0;
    QovStatus st = xyrn6gf(number, nullptr, 0, &v);
    if (st != 0) {
        xprrlog(st);
        if (static_cast<int32_t>(st) < 0) return dflt;
    }
    return v;
}

}  // extern "C"
