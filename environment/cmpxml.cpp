/*
** The compiled-model store: opens of "ZAVMODEL" tables per model key,
** records of XML text cut into 1024-byte rows and joined again (plain or
** scrambled), the header record and the element writers of the record
** vocabulary. Callers: the method catalogue and the export procedure.
*/
#include "cmpxml.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "cmpfmt.h"
#include "qov/sup.h"
#include "qovext.h"
#include "zscode.h"

namespace {

constexpr int32_t kGroup = 167;
constexpr int32_t kDatetimeMessage = 322;   /* renders the header's date-time text */
constexpr int32_t kDatetimeWidth = 40;      /* the widest DATETIME width */

// Entry order must match the CMPXML_ column indexes: openTable pairs kColumns[i] with views[i],
// and the other functions then reach a column by index alone. The array is not const because
// cmpxml_columns hands out a writable pointer to this one shared copy, so a change made there
// would affect later opens.
cmpdsx_column kColumns[CMPXML_COLUMNS] = {
    {"_Key_", CMPXML_KEY_WIDTH, 0, CMPDSX_CHAR, "Model Key", "", 0, 0, 0},
    {"Owner", 32, 1, CMPDSX_CHAR, "Model Owner", "", 0, 0, 0},
    {"Sequence", 8, 2, CMPDSX_NUMERIC, "Record Sequence", "", 0, 0, 0},
    {"Type", 32, 3, CMPDSX_CHAR, "Record Type", "", 0, 0, 0},
    {"Subtype", 32, 4, CMPDSX_CHAR, "Record SubType", "", 0, 0, 0},
    {"Name", 128, 5, CMPDSX_CHAR, "Record Name", "", 0, 0, 0},
    {"Continue", 8, 6, CMPDSX_NUMERIC, nullptr, "", 0, 0, 0},
    {"NValue", 8, 7, CMPDSX_NUMERIC, "Numeric Value", "", 0, 0, 0},
    {"Encoded", 8, 8, CMPDSX_NUMERIC, nullptr, "", 0, 0, 0},
    {"Value", CMPXML_PIECE, 9, CMPDSX_CHAR, "XML Value", "", 0, 0, 0},
};
// The reader refuses a key whose sequence does not rise, so rows must come back by key and then by
// sequence. openTable passes this order for the two writing opens.
const int16_t kSortColumns[] = {CMPXML_KEY, CMPXML_SEQUENCE};

constexpr char kDefaultPrefix[] = "M";
constexpr char kNoModelKey[] = "M.MODEL";

// Built from bits because the pattern is a NaN and no ordinary literal yields it. Its top 24 bits,
// FFFFFE, are the ones cmpxml_insertDouble writes as a single period.
double missing() {
    double d;
    uint64_t bits = 0xFFFFFE0000000000ull;
    memcpy(&d, &bits, sizeof d);
    return d;
}

// Length without trailing blanks and NULs. An all-blank text gives 0, and a count of zero or less
// comes back unchanged.
int32_t stripped(const char* s, int32_t n) {
    while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == 0)) --n;
    return n;
}

// A numeric view's text is the eight raw bytes of a double inside the row buffer, not digits.
// memcpy avoids any assumption about its alignment.
double getNum(const cmpxml_handle* h, int32_t col) {
    double d;
    memcpy(&d, h->views[col].text, sizeof d);
    return d;
}

void setNum(cmpxml_handle* h, int32_t col, double d) { memcpy(h->views[col].text, &d, sizeof d); }

// The view points into the row buffer, so its text changes by itself when a row is read, but the
// length does not. Call this after the buffer changes, or the length still describes the previous
// row.
void refreshView(cmpxml_handle* h, int32_t col) {
    cmpxml_view& v = h->views[col];
    v.length = stripped(v.text, v.width);
}

/* The views of the character columns other than Value. */
void refreshTexts(cmpxml_handle* h) {
    static const int32_t kTexts[] = {CMPXML_KEY, CMPXML_OWNER, CMPXML_TYPE, CMPXML_SUBTYPE, CMPXML_NAME};
    for (int32_t c : kTexts) refreshView(h, c);
}

/* Which open: read, update (key rows removed) or output (table replaced). */
enum class Open { Read, Update, Replace };

/*
** The shared open: pool "CMPXML", the handle and its views, the request
** for the ten columns, the key (prefix "." model, or "M.MODEL"; a third
** level of the table name replaces the model), the open and the views.
** A key longer than the key column is refused (out -3).
*/
cmpxml_handle* openTable(const cmpxml_vstring* table, const cmpxml_vstring* model, const cmpxml_vstring* prefix,
                         const char* where, Open how, int32_t* out) {
    // Every exit before the table is opened leaves the failure code in out; the local dummy spares
    // the later code a null check when the caller passes no out.
    int32_t dummy = 0;
    if (out == nullptr) out = &dummy;
    *out = CMPDSX_OPEN_FAILED;
    QOVHandle* k = Exported_QOVHandle;
    if (k == nullptr || table == nullptr || table->text == nullptr || table->length <= 0) return nullptr;
    QOVPoolParams pp{};
    QOVPool* pool = k->qovPoolCreate(k, &pp, L"CMPXML", nullptr);
    if (pool == nullptr) {
        xpmlog(kGroup, 500, nullptr);
        return nullptr;
    }
    auto* h = static_cast<cmpxml_handle*>(pool->alloc(pool, sizeof(cmpxml_handle), QOV_ALLOC_ZERO));
    cmpxml_view* views = h != nullptr ? static_cast<cmpxml_view*>(pool->alloc(
                                            pool, sizeof(cmpxml_view) * CMPXML_COLUMNS, QOV_ALLOC_ZERO))
                                      : nullptr;
    if (views == nullptr) {
        xpmlog(kGroup, 500, nullptr);
        pool->destroy(pool);
        return nullptr;
    }
    h->pool = pool;
    h->views = views;
    h->viewCount = CMPXML_COLUMNS;
    // A reader starts below zero so that a first row with sequence 0 passes the "greater than
    // counter" test. Writers start at 0, the sequence their first row receives.
    h->counter = how == Open::Read ? -1 : 0;
    // Handle, views and key text all live in the pool, so destroying it releases everything at
    // once. h must not be touched after fail().
    auto fail = [&]() -> cmpxml_handle* {
        pool->destroy(pool);
        return nullptr;
    };

    const char* pfx = kDefaultPrefix;
    int64_t pfxLen = 1;
    if (prefix != nullptr && prefix->text != nullptr && prefix->length > 0) {
        pfx = prefix->text;
        // Trailing blanks of the prefix are dropped before it enters the key; a prefix made only
        // of blanks leaves the length 0, and the key then starts with the period.
        pfxLen = stripped(prefix->text, static_cast<int32_t>(prefix->length));
    }
    // Reading with the prefix "P" alone means no key is requested, so rows of several models pass
    // through one handle. cmpxml_readRecord copes with this by restarting the sequence check when
    // the key changes.
    const bool allKeys = how == Open::Read && pfxLen == 1 && pfx[0] == 'P';

    QovsNameParts parts{};
    if (znamdiv(table->text, table->length, &parts) != 0) return fail();
    const char* mdl = nullptr;
    int64_t mdlLen = 0;
    // The third level of the table name wins over the model argument, which is looked at only when
    // the name has fewer levels.
    if (parts.levels >= 3) {
        mdl = parts.part[2];
        mdlLen = parts.len[2];
    } else if (model != nullptr && model->text != nullptr && model->length > 0) {
        mdl = model->text;
        mdlLen = model->length;
    }
    if (!allKeys) {
        if (mdl != nullptr) {
            // Prefix, period and model: "M" with "SALES" gives 1 + 1 + 5 = 7 bytes, "M.SALES". The
            // extra byte allocated below holds the NUL and is not counted in the key's length.
            int64_t n = pfxLen + 1 + mdlLen;
            if (n > CMPXML_KEY_WIDTH) return fail();
            char* key = static_cast<char*>(pool->alloc(pool, static_cast<uint64_t>(n) + 1, 0));
            if (key == nullptr) {
                xpmlog(kGroup, 500, nullptr);
                return fail();
            }
            memcpy(key, pfx, static_cast<size_t>(pfxLen));
            key[pfxLen] = '.';
            memcpy(key + pfxLen + 1, mdl, static_cast<size_t>(mdlLen));
            key[n] = 0;
            h->modelKey = cmpxml_vstring{n + 1, n, key};
        } else {
            // Without a model the fixed key is used whole, so a prefix passed by the caller has no
            // influence here.
            h->modelKey = cmpxml_vstring{sizeof kNoModelKey, sizeof kNoModelKey - 1, kNoModelKey};
        }
    }

    cmpdsx_request req;
    cmpdsx_initRequest(&req);
    // Only the first two levels name the table. The length runs from the start of level one to the
    // end of level two, period included: "LIB.TAB.SALES" gives 7, "LIB.TAB".
    int32_t nameLen = parts.levels >= 3 ? static_cast<int32_t>(parts.part[1] + parts.len[1] - parts.part[0])
                                        : static_cast<int32_t>(table->length);
    const char* nameText = parts.levels >= 3 ? parts.part[0] : table->text;
    if (cmpdsx_setDSName(&req, nameText, nameLen) != 0) return fail();
    req.pool = pool;
    req.columns = kColumns;
    req.columnCount = CMPXML_COLUMNS;
    req.recordLimit = INT64_MAX;
    memcpy(req.memtype, "ZAVMODEL", 8);
    static const char kLabel[] = "Model description dataset.";
    req.labelLen = sizeof kLabel - 1;
    memcpy(req.label, kLabel, sizeof kLabel - 1);
    if (!allKeys) {
        req.keyColumn = CMPXML_KEY;
        // The request borrows the key text, which lies in the handle's pool or in static storage
        // and so lasts at least as long as the handle.
        req.key.text = const_cast<char*>(h->modelKey.text);
        req.key.length = static_cast<int32_t>(h->modelKey.length);
        req.key.capacity = req.key.length;
        req.indexed = 1;
    }
    if (how != Open::Read) {
        req.sortColumns = kSortColumns;
        req.sortCount = 2;
    }
    // Only the read open takes the where clause, and the output open has no out parameter, so a
    // failed replace reports the code preset at the top.
    if (how == Open::Read) h->dsx = cmpdsx_openReadOnly(&req, out, where);
    else if (how == Open::Update) h->dsx = cmpdsx_openUpdate(&req, out);
    else h->dsx = cmpdsx_openOutput(&req);
    if (h->dsx == nullptr) return fail();
    *out = CMPDSX_OPEN_OK;
    // The views point straight at the table's row buffer: writing through a view prepares the next
    // row to be written, and reading a row replaces what the views show. Character lengths are
    // computed once here so that the getters work before the first record.
    for (int32_t i = 0; i < CMPXML_COLUMNS; ++i) {
        h->views[i].width = kColumns[i].length;
        h->views[i].text = static_cast<char*>(cmpdsx_getAddr(h->dsx, i));
        if (kColumns[i].type == CMPDSX_CHAR) refreshView(h, i);
    }
    return h;
}

/* Grow t to hold more bytes; 0, or 1 with capacity 0 when the pool refuses. */
int32_t growText(QOVPool* pool, cmpxml_text* t, int64_t more) {
    // The additional byte keeps one spare position behind the text. The sum is formed in 64 bits,
    // so a request beyond the int32 range is refused instead of wrapping.
    if (more < 0 || static_cast<int64_t>(t->length) + more + 1 > INT32_MAX) return 1;
    if (t->capacity > t->length + more) return 0;
    int64_t want = static_cast<int64_t>(t->length) + more + 1;
    // Growth is by half plus 512 bytes, which keeps many small appends from reallocating each
    // time. An empty text asked for 10 bytes gets 512; a full 512-byte one grows to 1280.
    int64_t grown = static_cast<int64_t>(t->capacity) + t->capacity / 2 + 512;
    int64_t cap = want > grown ? want : grown;
    if (cap > INT32_MAX) cap = INT32_MAX;
    void* p = t->text == nullptr ? pool->alloc(pool, static_cast<uint64_t>(cap), 0)
                                 : pool->realloc(pool, t->text, static_cast<uint64_t>(cap), 0);
    if (p == nullptr) {
        // Capacity 0 makes the next call go through the allocator again, while text and length
        // keep their old values.
        t->capacity = 0;
        return 1;
    }
    t->text = static_cast<char*>(p);
    t->capacity = static_cast<int32_t>(cap);
    return 0;
}

// Appends to the record text without writing a NUL, so h->xml must be used with its length. Zero
// or negative n succeeds and does nothing. s must not point into h->xml itself, because growing
// may move that buffer.
int32_t append(cmpxml_handle* h, const char* s, int64_t n) {
    if (n <= 0) return 0;
    if (checkXmlBuffer(h, n) != 0) return 1;
    memcpy(h->xml.text + h->xml.length, s, static_cast<size_t>(n));
    h->xml.length += static_cast<int32_t>(n);
    return 0;
}

int32_t appendZ(cmpxml_handle* h, const char* s) { return append(h, s, static_cast<int64_t>(strlen(s))); }

/* ` n="name">` after an element's opening letters: `"`, `<` and `&` of the name escaped. */
int32_t appendName(cmpxml_handle* h, const char* name) {
    if (appendZ(h, " n=\"") != 0) return 1;
    // A null name is written as an empty one. Unescaped stretches are copied in one append, and
    // only the character that stopped the scan is replaced, so a<b becomes a, the entity for the
    // less-than sign, then b.
    for (const char* p = name != nullptr ? name : ""; *p != 0;) {
        const char* run = p;
        while (*p != 0 && *p != '"' && *p != '<' && *p != '&') ++p;
        if (append(h, run, p - run) != 0) return 1;
        if (*p == 0) break;
        if (appendZ(h, *p == '"' ? "&quot;" : *p == '<' ? "&lt;" : "&amp;") != 0) return 1;
        ++p;
    }
    return appendZ(h, "\">");
}

/* A string element whose CDATA holds the bytes; "]]>" inside is split across two sections. */
int32_t stringElement(cmpxml_handle* h, const char* name, const char* bytes, int64_t len) {
    if (appendZ(h, "<S") != 0 || appendName(h, name) != 0 || appendZ(h, "<![CDATA[") != 0) return 1;
    int64_t from = 0;
    for (int64_t i = 0; i + 2 < len; ++i) {
        // The cut falls after the two brackets, leaving the greater-than sign to open the next
        // section, so neither section contains the full terminator. For "a]]>b" the match is at i
        // = 1: the first section gets "a]]" and the second ">b".
        if (bytes[i] == ']' && bytes[i + 1] == ']' && bytes[i + 2] == '>') {
            if (append(h, bytes + from, i + 2 - from) != 0 || appendZ(h, "]]><![CDATA[") != 0) return 1;
            from = i + 2;
        }
    }
    if (append(h, bytes + from, len - from) != 0) return 1;
    return appendZ(h, "]]></S>");
}

// The text goes in unescaped, so callers must pass only characters that mean nothing in XML, such
// as the digits, signs and periods produced below.
int32_t numberElement(cmpxml_handle* h, const char* name, const char* text, int64_t len) {
    if (appendZ(h, "<N") != 0 || appendName(h, name) != 0 || append(h, text, len) != 0) return 1;
    return appendZ(h, "</N>");
}

/* Write the text t as the record's rows; the first failing row write is the result. */
int32_t writeRows(cmpxml_handle* h, const cmpxml_text& t) {
    char* value = h->views[CMPXML_VALUE].text;
    // A text that fits one row, an empty one included, still yields exactly one row. Value is not
    // padded here, so the bytes behind the text must already be blank; cmpxml_insertReset does
    // that, and the reader finds the end of a plain text by its trailing blanks.
    if (t.length <= CMPXML_PIECE) {
        setNum(h, CMPXML_CONTINUE, 0);
        setNum(h, CMPXML_SEQUENCE, h->counter);
        if (t.length > 0) memcpy(value, t.text, static_cast<size_t>(t.length));
        int32_t rc = cmpdsx_writeRecord(h->dsx);
        // The sequence number is used up even when the write failed.
        h->counter += 1;
        return rc;
    }
    // A text of 2500 bytes becomes rows of 1024, 1024 and 452 bytes with Continue 1, 1 and 2. The
    // last row is blank-filled so that nothing of the previous piece remains behind it.
    for (int32_t at = 0; at < t.length; at += CMPXML_PIECE) {
        int32_t n = t.length - at < CMPXML_PIECE ? t.length - at : CMPXML_PIECE;
        setNum(h, CMPXML_CONTINUE, at + n == t.length ? 2 : 1);
        memcpy(value, t.text + at, static_cast<size_t>(n));
        if (n < CMPXML_PIECE) memset(value + n, ' ', static_cast<size_t>(CMPXML_PIECE - n));
        setNum(h, CMPXML_SEQUENCE, h->counter);
        int32_t rc = cmpdsx_writeRecord(h->dsx);
        h->counter += 1;
        if (rc != 0) return rc;
    }
    return 0;
}

// Logs library and table name and supplies the -1 its callers return. The table name is a 16-bit
// length followed by that many bytes, hence the step over the first element.
int32_t brokenRecord(cmpxml_handle* h) {
    const int16_t* member = cmpdsx_getDatasetName(h->dsx);
    xpmlog(kGroup, 501, "%.8s %.*s", cmpdsx_getLibname(h->dsx), member != nullptr ? member[0] : 0,
           member != nullptr ? reinterpret_cast<const char*>(member + 1) : "");
    return -1;
}

// Fills a character column of the current row, blank-padded. A null text blanks it, a length of
// zero or less means the text is NUL-terminated and gets measured, and a text wider than the
// column returns 1 with the column unchanged.
int32_t setText(cmpxml_handle* h, int32_t col, const char* text, int32_t len) {
    if (h == nullptr) return 1;
    if (text == nullptr) len = 0;
    else if (len <= 0) len = static_cast<int32_t>(strlen(text));
    cmpxml_view& v = h->views[col];
    if (len > v.width) return 1;
    if (len > 0) memcpy(v.text, text, static_cast<size_t>(len));
    memset(v.text + len, ' ', static_cast<size_t>(v.width - len));
    v.length = stripped(v.text, v.width);
    return 0;
}

/* Host message 322 of group 167 formatted into out (cap bytes, NUL-terminated). */
QovStatus renderMessage(char* out, int64_t cap, int64_t* len, ...) {
    // The variable arguments exist only to obtain the va_list that xpmpstr expects.
    va_list ap;
    va_start(ap, len);
    QovStatus st = xpmpstr(out, cap, len, kGroup, kDatetimeMessage, ap);
    va_end(ap);
    return st;
}

/*
** The header's text of a datetime: bound with the host format DATETIME.,
** the value's formatted text rendered by host message 322 of group 167 in
** at most cap (256) bytes; without the format, the value printed with
** "%.99f".
*/
void datetimeText(double dt, char* out, size_t cap) {
    cmpfmt_binding b{};
    char text[kDatetimeWidth];
    // The width is checked against the local buffer because xpfs is told to produce b.width
    // characters into it.
    if (cmpfmt(nullptr, CMPFMT_FORMAT, &b, "DATETIME.", 0) == QOV_OK && b.width > 0 &&
        b.width <= kDatetimeWidth) {
        XoFormatInfo f{};
        f.value = b.value - b.decimals;   /* the catalogue entry the binding names */
        if (xpfs(&f, b.width, dt, text) == XO_OK) {
            int32_t at = 0;
            while (at < b.width && text[at] == ' ') ++at;
            int64_t len = 0;
            // Leading blanks are skipped, and the remaining length travels with the pointer
            // because no NUL is put behind the formatted text. A too-small status is accepted too
            // and does not lead to the fallback.
            QovStatus st = renderMessage(out, static_cast<int64_t>(cap), &len, static_cast<int>(b.width - at), text + at);
            if (st == QOV_OK || st == QOV_S_TOOSMALL) return;
        }
    }
    // Reached when the binding, the formatting or the message failed. A value with ten integer
    // digits takes 10 + 1 + 99 = 110 characters, well within the caller's 256 bytes.
    snprintf(out, cap, "%.99f", dt);
}

bool present(const cmpxml_vstring* v) { return v != nullptr && v->text != nullptr && v->length > 0; }

}  // namespace

extern "C" {

cmpxml_handle* cmpxml_input_prefix(const cmpxml_vstring* table, const cmpxml_vstring* model,
                                   const cmpxml_vstring* prefix, const char* where, int32_t* out) {
    return openTable(table, model, prefix, where, Open::Read, out);
}
cmpdsx_column* cmpxml_columns(void) { return kColumns; }

// With neither model nor prefix, the key comes from a third level of the table name or is
// "M.MODEL".
cmpxml_handle* cmpxml_input(const cmpxml_vstring* table, const char* where, int32_t* out) {
    return openTable(table, nullptr, nullptr, where, Open::Read, out);
}
cmpxml_handle* cmpxml_output_prefix(const cmpxml_vstring* table, const cmpxml_vstring* model,
                                    const cmpxml_vstring* prefix, int32_t* out) {
    return openTable(table, model, prefix, nullptr, Open::Update, out);
}
cmpxml_handle* cmpxml_output(const cmpxml_vstring* table, const cmpxml_vstring* model, int32_t* out) {
    return openTable(table, model, nullptr, nullptr, Open::Update, out);
}
// No model argument here: a prefix therefore takes effect only when the table name has a third
// level to combine it with.
cmpxml_handle* cmpxml_replace_prefix(const cmpxml_vstring* table, const cmpxml_vstring* prefix, int32_t* out) {
    return openTable(table, nullptr, prefix, nullptr, Open::Replace, out);
}
cmpxml_handle* cmpxml_replace(const cmpxml_vstring* table, int32_t* out) {
    return openTable(table, nullptr, nullptr, nullptr, Open::Replace, out);
}

int64_t cmpxml_deleteModel(const cmpxml_vstring* table, const cmpxml_vstring* model) {
    return cmpxml_deleteModelPrefix(table, model, nullptr);
}

int64_t cmpxml_deleteModelPrefix(const cmpxml_vstring* table, const cmpxml_vstring* model,
                                 const cmpxml_vstring* prefix) {
    // Opening for update is what removes the key's rows; the rest of this function only counts
    // them and decides what happens to the table.
    cmpxml_handle* h = cmpxml_output_prefix(table, model, prefix, nullptr);
    if (h == nullptr) return -1;
    int64_t removed = cmpdsx_getNobsDeleted(h->dsx);
    // The table itself is deleted only when this call removed rows and none are left. A table that
    // was already empty stays. Both branches free the handle, which is why the count was taken
    // first.
    if (removed > 0 && cmpdsx_getNobs(h->dsx) == 0) cmpxml_delete(h);
    else cmpxml_cleanup(h);
    return removed;
}

// The table is closed before the pool goes, since it was opened with that pool. The handle lies in
// the pool as well, so h and every pointer obtained from its getters end here.
void cmpxml_cleanup(cmpxml_handle* h) {
    if (h == nullptr) return;
    cmpdsx_close(h->dsx);
    h->pool->destroy(h->pool);
}

void cmpxml_delete(cmpxml_handle* h) {
    if (h == nullptr) return;
    cmpdsx_delete(h->dsx);
    h->pool->destroy(h->pool);
}

// Makes room for n more bytes behind the current text and one spare, without changing the length.
// The text may move, so a pointer into it must be fetched again.
int32_t checkXmlBuffer(cmpxml_handle* h, int64_t n) {
    if (h == nullptr) return 1;
    return growText(h->pool, &h->xml, n);
}

/*
** The next logical record: rows of one key joined while Continue is 1,
** sequences rising within a key (compared as signed numbers), the last
** piece cut to its length (trailing blanks, or the scrambled length), a
** scrambled record unscrambled. 0; the table's code at its end; -1 for a
** broken record (message 501); 1 without memory.
*/
int32_t cmpxml_readRecord(cmpxml_handle* h) {
    if (h == nullptr || h->dsx == nullptr) return 1;
    h->xml.length = 0;
    h->scratch.length = 0;
    char lastKey[CMPXML_KEY_WIDTH];
    // The row buffer still holds the last row of the previous record, so its key tells whether the
    // next row carries on the same model. A copy is needed because reading overwrites the buffer.
    memcpy(lastKey, h->views[CMPXML_KEY].text, CMPXML_KEY_WIDTH);
    bool continued = false;
    bool first = true;
    for (;;) {
        int32_t rc = cmpdsx_readRecord(h->dsx);
        // The end of the table is normal between records, but after a row with Continue 1 it means
        // the last piece is absent.
        if (rc != 0) return continued ? brokenRecord(h) : rc;
        const char* key = h->views[CMPXML_KEY].text;
        if (memcmp(key, lastKey, CMPXML_KEY_WIDTH) != 0) {
            if (continued) return brokenRecord(h);
            h->counter = -1;
            memcpy(lastKey, key, CMPXML_KEY_WIDTH);
        }
        double seq = getNum(h, CMPXML_SEQUENCE);
        // Gaps are allowed, so 0, 1, 5 passes, while 5 followed by 5 does not. Written as a
        // negation so that a missing sequence, being a NaN, is refused too.
        if (!(seq > h->counter)) return brokenRecord(h);
        h->counter = seq;
        if (first) h->firstSequence = seq;
        first = false;
        double cont = getNum(h, CMPXML_CONTINUE);
        double enc = getNum(h, CMPXML_ENCODED);
        int64_t piece = CMPXML_PIECE;
        // Only the last row of a record needs its length worked out; a row with Continue 1 is
        // full. Both 0 and 2 count as last.
        if (cont != 1) {
            if (std::isnan(enc)) {
                piece = stripped(h->views[CMPXML_VALUE].text, CMPXML_PIECE);
            } else {
                // Converting a double outside the integer's range is undefined, and a negative
                // length makes no sense, so both are refused before the cast.
                if (!(enc >= 0 && enc <= INT32_MAX)) return brokenRecord(h);
                int64_t e = static_cast<int64_t>(enc);
                // Encoded is the length over all rows, and this yields the part in the last one:
                // 2500 gives 2499 % 1024 + 1 = 452. Subtracting 1 first makes an exact multiple
                // such as 2048 give 1024 and not 0.
                piece = e == 0 ? 0 : (e - 1) % CMPXML_PIECE + 1;
            }
            refreshTexts(h);
        }
        if (append(h, h->views[CMPXML_VALUE].text, piece) != 0) return 1;
        continued = cont == 1;
        if (!continued) break;
    }
    // The buffer still holds the record's last row. A missing or zero Encoded marks the text as
    // plain, and it is already complete in h->xml.
    double enc = getNum(h, CMPXML_ENCODED);
    if (std::isnan(enc) || enc == 0) return 0;
    int32_t e = static_cast<int32_t>(enc);
    // Catches a lost row: with the first piece of a 2500-byte text gone, only 1476 bytes were
    // joined.
    if (e != h->xml.length) return brokenRecord(h);
    if (h->scratch.capacity <= e && growText(h->pool, &h->scratch, e + 1 - h->scratch.length) != 0) {
        h->scratch = cmpxml_text{};
        return 1;
    }
    ZscodeKeySet keys{};
    // The keys are fetched anew for each record, so the setting in effect now must match the one
    // used when the record was written.
    zscodeKeysFromSetting(CMPXML_KEYS_SETTING, &keys);
    // Preset to -1 so that a call that stores no length is treated as a broken record. Lengths
    // above e are refused as well, since the output buffer was sized from e.
    int32_t plain = -1;
    zscode(&keys.modulus, &keys.decode, reinterpret_cast<const uint8_t*>(h->xml.text), e, ZSCODE_UNSCRAMBLE,
           reinterpret_cast<uint8_t*>(h->scratch.text), &plain);
    if (plain < 0 || plain > e) return brokenRecord(h);
    // The buffers are swapped, not copied: h->xml now holds the plain text and h->scratch the
    // scrambled one with its length. That nonzero scratch length is what cmpxml_isRecordEncoded
    // reports.
    cmpxml_text t = h->scratch;
    h->scratch = h->xml;
    h->xml = t;
    h->xml.length = plain;
    return 0;
}

// Writes the other columns as they stand. Encoded must be missing at this point, because the
// reader takes a nonzero number there as the length of a scrambled text.
int32_t cmpxml_writeRecord(cmpxml_handle* h) {
    if (h == nullptr || h->dsx == nullptr) return 1;
    return writeRows(h, h->xml);
}

/* Scramble the text with the store's key set and write the scrambled rows; Encoded = its length. */
int32_t cmpxml_writeRecordEncoded(cmpxml_handle* h) {
    if (h == nullptr || h->dsx == nullptr) return 1;
    if (h->xml.length > ZSCODE_MAX_PLAIN) return 1;
    int32_t need = zscodeScrambledLength(h->xml.length);
    // The length is cleared before growing because growText adds the request to it; an old length
    // would only inflate the buffer.
    h->scratch.length = 0;
    if (h->scratch.capacity < need && growText(h->pool, &h->scratch, need) != 0) {
        h->scratch = cmpxml_text{};
        return 1;
    }
    ZscodeKeySet keys{};
    zscodeKeysFromSetting(CMPXML_KEYS_SETTING, &keys);
    int32_t s = -1;
    zscode(&keys.modulus, &keys.encode, reinterpret_cast<const uint8_t*>(h->xml.text != nullptr ? h->xml.text : ""),
           h->xml.length, ZSCODE_SCRAMBLE, reinterpret_cast<uint8_t*>(h->scratch.text), &s);
    if (s < 0) return 1;
    h->scratch.length = s;
    // Set before the rows are written so that each row carries the full scrambled length; the
    // reader relies on the one in the last row. h->xml keeps the plain text.
    setNum(h, CMPXML_ENCODED, s);
    return writeRows(h, h->scratch);
}

// Answers for the record last read or written scrambled. cmpxml_resetRecord and the next read
// clear the answer; cmpxml_insertReset does not.
int32_t cmpxml_isRecordEncoded(const cmpxml_handle* h) { return h != nullptr && h->scratch.length > 0 ? 1 : 0; }

int32_t cmpxml_writeHeader(cmpxml_handle* h, const char* subtype, const cmpxml_vstring* label,
                           const cmpxml_vstring* package, const cmpxml_vstring* group, int64_t obfuscate,
                           double* datetime, void* ctx, cmpxml_headerFn fn) {
    if (h == nullptr) return 1;
    // One clock reading serves the caller's datetime, the numeric element and the text, so the
    // three agree.
    double dt = zdattim();
    if (datetime != nullptr) *datetime = dt;
    char dtText[256];
    datetimeText(dt, dtText, sizeof dtText);
    // The reset has to come before the setters, as it clears the row they fill.
    cmpxml_resetRecord(h);
    cmpxml_setOwner(h, "CMP", 3);
    cmpxml_setType(h, "Header", 6);
    if (subtype != nullptr) cmpxml_setSubtype(h, subtype, -1);
    // The column holds 128 bytes and setText refuses more, so a longer label is cut here. The
    // Label element below still carries it in full.
    if (present(label)) cmpxml_setName(h, label->text, static_cast<int32_t>(label->length < 128 ? label->length : 128));
    cmpxml_insertReset(h);
    // Results are collected with a bitwise or, and the test comes once at the end: if one element
    // failed, no header row is written.
    int32_t rc = cmpxml_insertListStart(h, "Header");
    rc |= cmpxml_insertString(h, "Version", "1.1", 3);
    rc |= cmpxml_insertDouble(h, "Datetime", dt);
    rc |= cmpxml_insertString(h, "DatetimeStr", dtText, -1);
    if (subtype != nullptr) rc |= cmpxml_insertString(h, "SubType", subtype, -1);
    if (present(label)) rc |= cmpxml_insertCharData(h, "Label", label->text, static_cast<int32_t>(label->length));
    rc |= cmpxml_insertNumber(h, "Obfuscate", obfuscate);
    if (present(package)) rc |= cmpxml_insertCharData(h, "Package", package->text, static_cast<int32_t>(package->length));
    if (present(group)) rc |= cmpxml_insertCharData(h, "Group", group->text, static_cast<int32_t>(group->length));
    // What fn inserts lands inside the Header list, so it must close the lists it opens.
    if (fn != nullptr) fn(ctx, h);
    rc |= cmpxml_insertListEnd(h);
    if (rc != 0) return 1;
    return cmpxml_writeRecord(h);
}

void cmpxml_resetRecord(cmpxml_handle* h) {
    if (h == nullptr) return;
    cmpdsx_resetRecord(h->dsx, 1);
    // The counter is kept, so the next record continues the numbering. The text buffers are only
    // marked empty and keep their memory for reuse.
    setNum(h, CMPXML_SEQUENCE, h->counter);
    setNum(h, CMPXML_CONTINUE, 0);
    refreshTexts(h);
    h->xml.length = 0;
    h->scratch.length = 0;
}

int32_t cmpxml_setOwner(cmpxml_handle* h, const char* t, int32_t n) { return setText(h, CMPXML_OWNER, t, n); }
int32_t cmpxml_setType(cmpxml_handle* h, const char* t, int32_t n) { return setText(h, CMPXML_TYPE, t, n); }
int32_t cmpxml_setSubtype(cmpxml_handle* h, const char* t, int32_t n) { return setText(h, CMPXML_SUBTYPE, t, n); }
int32_t cmpxml_setName(cmpxml_handle* h, const char* t, int32_t n) { return setText(h, CMPXML_NAME, t, n); }
void cmpxml_setValue(cmpxml_handle* h, double v) {
    if (h != nullptr) setNum(h, CMPXML_NVALUE, v);
}
// Changes the column alone; the text is neither scrambled nor checked against n.
void cmpxml_setEncodingLength(cmpxml_handle* h, int32_t n) {
    if (h != nullptr) setNum(h, CMPXML_ENCODED, n);
}
// Adds to the text already gathered. Call cmpxml_insertReset or cmpxml_resetRecord first to start
// from nothing.
int32_t cmpxml_setXmlBuffer(cmpxml_handle* h, const char* text, int32_t len) {
    if (h == nullptr || (text == nullptr && len > 0)) return 1;
    return append(h, text, len);
}
void cmpxml_insertReset(cmpxml_handle* h) {
    if (h == nullptr) return;
    // Blanks the Value column because writeRows does not pad a text that fits one row. The other
    // columns and the sequence stay as they are.
    memset(h->views[CMPXML_VALUE].text, ' ', CMPXML_PIECE);
    h->xml.length = 0;
}

// Takes an explicit length, so the bytes may contain NULs; a negative length is refused.
// cmpxml_insertString differs in measuring the text when the length is negative and in writing
// null as an empty element.
int32_t cmpxml_insertCharData(cmpxml_handle* h, const char* name, const char* bytes, int32_t len) {
    if (h == nullptr || (bytes == nullptr && len > 0) || len < 0) return 1;
    return stringElement(h, name, bytes, len);
}
int32_t cmpxml_insertString(cmpxml_handle* h, const char* name, const char* text, int32_t len) {
    if (h == nullptr) return 1;
    if (text == nullptr) len = 0;
    else if (len < 0) len = static_cast<int32_t>(strlen(text));
    return stringElement(h, name, text, len);
}
int32_t cmpxml_insertNumber(cmpxml_handle* h, const char* name, int64_t v) {
    if (h == nullptr) return 1;
    // The longest 64-bit value has 20 characters with its sign, so 24 bytes hold it and the NUL.
    char t[24];
    int n = snprintf(t, sizeof t, "%lld", static_cast<long long>(v));
    return numberElement(h, name, t, n);
}

/*
** A number element of a double: "." for the standard missing value, ".%d"
** with its code for a special missing value, else the host's best notation
** in 32 columns, unpadded.
*/
int32_t cmpxml_insertDouble(cmpxml_handle* h, const char* name, double v) {
    if (h == nullptr) return 1;
    char t[40];
    int32_t n = 0;
    uint64_t bits;
    memcpy(&bits, &v, sizeof bits);
    uint64_t top = bits >> 40;
    // The bits are compared because missing values are NaNs and equal nothing, themselves
    // included. The low 40 bits must be zero. A top part of FFFFFF gives ".1", FFFFFD ".3" and
    // FFFFE4 ".28"; other NaNs go on to zfmb.
    if ((bits & 0xFFFFFFFFFFull) == 0 && (top == 0xFFFFFF || (top >= 0xFFFFE4 && top <= 0xFFFFFE))) {
        n = top == 0xFFFFFE ? snprintf(t, sizeof t, ".") : snprintf(t, sizeof t, ".%d", static_cast<int>(256 - (top & 0xFF)));
    } else if (zfmb(v, 32, QOVS_ZFMB_LEFT, t, &n) != QOV_OK) {
        return 1;
    }
    return numberElement(h, name, t, n);
}
int32_t cmpxml_insertBoolean(cmpxml_handle* h, const char* name, int32_t flag) {
    if (h == nullptr) return 1;
    // A false flag writes nothing and still returns success, so a reader must take an absent
    // element as false.
    return flag != 0 ? numberElement(h, name, "1", 1) : 0;
}
// Nesting is not tracked: each start needs its own cmpxml_insertListEnd.
int32_t cmpxml_insertListStart(cmpxml_handle* h, const char* name) {
    if (h == nullptr) return 1;
    return appendZ(h, "<L") != 0 || appendName(h, name) != 0 ? 1 : 0;
}
int32_t cmpxml_insertListEnd(cmpxml_handle* h) { return h == nullptr ? 1 : appendZ(h, "</L>"); }

// Unlike the single-element writers, this returns the number of values written and 0 on failure or
// for an empty list. A failure after the start leaves an unfinished list in the text.
int32_t cmpxml_insertDoubleList(cmpxml_handle* h, const char* name, const double* v, int32_t count) {
    if (h == nullptr || v == nullptr || count <= 0) return 0;
    if (cmpxml_insertListStart(h, name) != 0) return 0;
    for (int32_t i = 0; i < count; ++i)
        if (cmpxml_insertDouble(h, "Value", v[i]) != 0) return 0;
    return cmpxml_insertListEnd(h) == 0 ? count : 0;
}
int32_t cmpxml_insertNumberList(cmpxml_handle* h, const char* name, const int64_t* v, int32_t count) {
    if (h == nullptr || v == nullptr || count <= 0) return 0;
    if (cmpxml_insertListStart(h, name) != 0) return 0;
    for (int32_t i = 0; i < count; ++i)
        if (cmpxml_insertNumber(h, "InitValPos", v[i]) != 0) return 0;
    return cmpxml_insertListEnd(h) == 0 ? count : 0;
}

int32_t cmpxml_insertDatasetAndPath(cmpxml_handle* h, const char* table, const char* listName) {
    if (h == nullptr) return 1;
    if (table == nullptr) return 0;
    int32_t len = stripped(table, static_cast<int32_t>(strlen(table)));
    int32_t lead = 0;
    while (lead < len && table[lead] == ' ') ++lead;
    // A blank table name is no error: nothing is inserted.
    if (lead == len) return 0;
    /* The library reference: up to 8 characters before a blank, a period or the end, blank-padded, in upper case. */
    char libref[8];
    memset(libref, ' ', sizeof libref);
    // Stops at the period, so "work.train" gives WORK and four blanks, the padded form that the
    // memcmp below compares over eight bytes.
    for (int32_t i = 0; i < 8 && lead + i < len && table[lead + i] != ' ' && table[lead + i] != '.'; ++i) {
        char c = table[lead + i];
        libref[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
    }
    int32_t generic = 0;
    bool hadGeneric = xoptbgt("GENERIC", 7, &generic) == QOV_OK;
    // The option is switched off only while the libraries are listed and put back right after, so
    // the loop must not return from within.
    if (hadGeneric && generic != 0) xoptbst("GENERIC", 7, 0);
    XoLibInfo found{};
    bool have = false;
    int64_t cursor = 0;
    XoLibInfo info{};
    // The guard ends the walk after 100000 entries should the listing not end by itself.
    for (int32_t guard = 0; guard < 100000 && xhlnxt2(&cursor, &info) == XO_OK; ++guard) {
        if (memcmp(info.libref, libref, 8) == 0) {
            found = info;
            have = true;
            break;
        }
    }
    if (hadGeneric && generic != 0) xoptbst("GENERIC", 7, generic);
    int32_t rc = cmpxml_insertListStart(h, listName);
    // The name is written as the caller gave it, outer blanks included. When no library matches,
    // this is the only element in the list.
    rc |= cmpxml_insertString(h, "Fullname", table, -1);
    if (have) {
        rc |= cmpxml_insertString(h, "Libname", found.libref, stripped(found.libref, 8));
        rc |= cmpxml_insertCharData(h, "Path", found.path != nullptr ? found.path : "", found.path != nullptr ? found.pathLen : 0);
    }
    rc |= cmpxml_insertListEnd(h);
    return rc != 0 ? 1 : 0;
}

// These getters return the handle's live views, not copies; their contents change with the next
// read, reset or setter.
const cmpxml_view* cmpxml_getDataKey(const cmpxml_handle* h) { return h != nullptr ? &h->views[CMPXML_KEY] : nullptr; }
const cmpxml_view* cmpxml_getOwner(const cmpxml_handle* h) { return h != nullptr ? &h->views[CMPXML_OWNER] : nullptr; }
const cmpxml_view* cmpxml_getType(const cmpxml_handle* h) { return h != nullptr ? &h->views[CMPXML_TYPE] : nullptr; }
const cmpxml_view* cmpxml_getSubtype(const cmpxml_handle* h) { return h != nullptr ? &h->views[CMPXML_SUBTYPE] : nullptr; }
const cmpxml_view* cmpxml_getName(const cmpxml_handle* h) { return h != nullptr ? &h->views[CMPXML_NAME] : nullptr; }
double cmpxml_getValueData(const cmpxml_handle* h) { return h != nullptr ? getNum(h, CMPXML_NVALUE) : missing(); }
int32_t cmpxml_getEncodingLength(const cmpxml_handle* h) {
    if (h == nullptr) return 0;
    double e = getNum(h, CMPXML_ENCODED);
    // Missing is reported as 0, which makes it indistinguishable from a stored length of 0.
    return std::isnan(e) ? 0 : static_cast<int32_t>(e);
}
// The text has no NUL behind it, and its address may change with the next insert or read.
const cmpxml_text* cmpxml_getXmlData(const cmpxml_handle* h) { return h != nullptr ? &h->xml : nullptr; }
cmpdsx_handle* cmpxml_getDsxHandle(const cmpxml_handle* h) { return h != nullptr ? h->dsx : nullptr; }
QOVPool* cmpxml_getPool(const cmpxml_handle* h) { return h != nullptr ? h->pool : nullptr; }
int64_t cmpxml_getNobs(const cmpxml_handle* h) { return h != nullptr ? cmpdsx_getNobs(h->dsx) : 0; }
const cmpdsx_varstring* cmpxml_getKey(const cmpxml_handle* h) { return h != nullptr ? cmpdsx_getKey(h->dsx) : nullptr; }
const int16_t* cmpxml_getDatasetName(const cmpxml_handle* h) {
    return h != nullptr ? cmpdsx_getDatasetName(h->dsx) : nullptr;
}
const char* cmpxml_getLibname(const cmpxml_handle* h) { return h != nullptr ? cmpdsx_getLibname(h->dsx) : nullptr; }
const char* cmpxml_getDatasetType(const cmpxml_handle* h) {
    return h != nullptr ? cmpdsx_getDatasetType(h->dsx) : nullptr;
}

int32_t cmpxml_rewind(cmpxml_handle* h) {
    if (h == nullptr) return 1;
    int32_t rc = cmpdsx_rewind(h->dsx);
    // The first row after a rewind may have the same key as the last one read, in which case the
    // reader does not restart the check itself. Left at 7, for instance, the counter would make
    // sequence 0 look broken.
    if (rc == 0) h->counter = -1;
    return rc;
}
int32_t cmpxml_pushWhereClause(cmpxml_handle* h, const char* text, int32_t len, int32_t rewind) {
    if (h == nullptr) return 1;
    int32_t rc = cmpdsx_pushWhereClause(h->dsx, text, len, rewind);
    // Without a rewind the position stays, and so must the counter. Rows filtered out by the
    // clause only leave gaps in the sequence, which the reader accepts.
    if (rc == 0 && rewind != 0) h->counter = -1;
    return rc;
}
int32_t cmpxml_popWhereClause(cmpxml_handle* h, int32_t rewind) {
    if (h == nullptr) return 1;
    int32_t rc = cmpdsx_popWhereClause(h->dsx, rewind);
    if (rc == 0 && rewind != 0) h->counter = -1;
    return rc;
}

int32_t cmpxml_getGlobalOption(void) {
    const char* v = nullptr;
    int64_t n = 0;
    if (xoptcgt("CMPMODEL", 8, &v, &n) != QOV_OK || v == nullptr) return 3;
    int32_t len = stripped(v, static_cast<int32_t>(n));
    // The length is compared as well, so only the whole word counts: "XMLX" gives 3, like an
    // option that cannot be read. Case and trailing blanks do not matter.
    if (len == 7 && strncasecmp(v, "CATALOG", 7) == 0) return 1;
    if (len == 3 && strncasecmp(v, "XML", 3) == 0) return 2;
    return 3;
}

/* The exported formatting entry of the store's module: it has nothing to format. */
int32_t cmpxml_xpsstr(void) { return 0; }

}  // extern "C"
