/*
** Unicode character classes: the ASCII class table, the language service
** of the kernel handle (once its Unicode database extension is loaded) and
** the built-in Unicode 9.0 range tables of qovunicode9.cpp.
*/
#include "qovnls.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <mutex>

#include "qovext.h"
#include "qovunicode9.h"

QOVLangService* qovnlsService() {
    return Exported_QOVHandle != nullptr ? Exported_QOVHandle->languageService : nullptr;
}

namespace {

/*
** The Unicode database extension "qovnlsudb" of the language service,
** loaded once per service by its wide name before the first class test the
** service answers. Only whether it loaded is used; in a host without it,
** the built-in tables answer. The mutex keeps two threads from loading it
** twice; the atomics make later tests lock-free.
*/
std::mutex gUdbLock;
std::atomic<QOVLangService*> gUdbService{nullptr};   /* the service last asked */
std::atomic<bool> gUdbLoaded{false};                 /* whether it gave the extension */

bool serviceHasUdb(QOVLangService* ls) {
    if (gUdbService.load(std::memory_order_acquire) == ls) return gUdbLoaded.load(std::memory_order_relaxed);
    std::lock_guard<std::mutex> guard(gUdbLock);
    if (gUdbService.load(std::memory_order_relaxed) != ls) {
        static const QOVChar kName[] = L"qovnlsudb";
        ExtensionRec* udb = ls->loadExtension != nullptr
                                ? ls->loadExtension(ls, kName, sizeof(kName) / sizeof(QOVChar) - 1)
                                : nullptr;
        gUdbLoaded.store(udb != nullptr, std::memory_order_relaxed);
        gUdbService.store(ls, std::memory_order_release);
    }
    return gUdbLoaded.load(std::memory_order_relaxed);
}

/* 1 when c lies in one of the n sorted ranges. */
int32_t inRanges(uint32_t c, const QovU9Range* r, int32_t n) {
    int32_t lo = 0, hi = n - 1;
    while (lo <= hi) {
        int32_t mid = lo + (hi - lo) / 2;
        if (c < r[mid].first) hi = mid - 1;
        else if (c > r[mid].last) lo = mid + 1;
        else return 1;
    }
    return 0;
}

/*
** One class test: ASCII from the class table when the service is present,
** the service above U+007F when its database is loaded, else the range
** table (and the second table, for alnum).
*/
int32_t classTest(uint32_t c, uint32_t mask, const QovU9Range* r, int32_t n,
                  const QovU9Range* r2 = nullptr, int32_t n2 = 0) {
    QOVLangService* ls = qovnlsService();
    if (ls != nullptr) {
        if (c < 128) return (ansi_ccl[c].mask & mask) != 0 ? 1 : 0;
        if (ls->isClass != nullptr && serviceHasUdb(ls)) return ls->isClass(ls, c, mask);
    }
    if (inRanges(c, r, n)) return 1;
    return r2 != nullptr ? inRanges(c, r2, n2) : 0;
}

}  // namespace

int32_t qovnlsisdigit(uint32_t c) { return classTest(c, QOVNLS_MASK_DIGIT, qovu9_digit, qovu9_digit_count); }
int32_t qovnlsislower(uint32_t c) { return classTest(c, QOVNLS_MASK_LOWER, qovu9_lower, qovu9_lower_count); }
int32_t qovnlsisupper(uint32_t c) { return classTest(c, QOVNLS_MASK_UPPER, qovu9_upper, qovu9_upper_count); }
int32_t qovnlsisalpha(uint32_t c) { return classTest(c, QOVNLS_MASK_ALPHA, qovu9_alpha, qovu9_alpha_count); }
int32_t qovnlsisalnum(uint32_t c) {
    return classTest(c, QOVNLS_MASK_ALNUM, qovu9_alpha, qovu9_alpha_count, qovu9_digit, qovu9_digit_count);
}
int32_t qovnlsispunct(uint32_t c) { return classTest(c, QOVNLS_MASK_PUNCT, qovu9_punct, qovu9_punct_count); }
int32_t qovnlsisgraph(uint32_t c) { return classTest(c, QOVNLS_MASK_GRAPH, qovu9_graph, qovu9_graph_count); }
int32_t qovnlsisprint(uint32_t c) { return classTest(c, QOVNLS_MASK_PRINT, qovu9_print, qovu9_print_count); }
int32_t qovnlsiscntrl(uint32_t c) { return classTest(c, QOVNLS_MASK_CNTRL, qovu9_cntrl, qovu9_cntrl_count); }

int32_t qovnlsisxdigit(uint32_t c) {
    if ((c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f') || (c >= 0xFF21 && c <= 0xFF26) ||
        (c >= 0xFF41 && c <= 0xFF46))
        return 1;
    return classTest(c, QOVNLS_MASK_XDIGIT, qovu9_xdigit, qovu9_xdigit_count);
}

int32_t qovnlsisspace(uint32_t c) {
    static const QovU9Range kSpace[11] = {
        {0x0009, 0x000D}, {0x0020, 0x0020}, {0x0085, 0x0085}, {0x00A0, 0x00A0},
        {0x1680, 0x1680}, {0x2000, 0x200A}, {0x2028, 0x2028}, {0x2029, 0x2029},
        {0x202F, 0x202F}, {0x205F, 0x205F}, {0x3000, 0x3000},
    };
    if (c > 0x3000) return 0;
    for (const QovU9Range& r : kSpace)
        if (c >= r.first && c <= r.last) return 1;
    return 0;
}

/* ------------------------------------------------- Narrow case folding */

bool qovnlsNarrowFoldOpen(QOVCollator* fold, QovnlsNarrowFold* out) {
    *out = QovnlsNarrowFold{};
    QOVLangService* ls = qovnlsService();
    if (fold == nullptr || ls == nullptr || ls->toKernelCreate == nullptr || ls->fromKernelCreate == nullptr)
        return false;
    QOVTranscoder* to = ls->toKernelCreate(ls, fold->encoding, 0, 0);
    QOVTranscoder* from = to != nullptr ? ls->fromKernelCreate(ls, fold->encoding, 0, 0) : nullptr;
    if (from == nullptr) {
        if (to != nullptr) to->destroy(to);
        return false;
    }
    *out = QovnlsNarrowFold{fold, to, from};
    return true;
}

void qovnlsNarrowFoldClose(QovnlsNarrowFold* f) {
    if (f->toWide != nullptr) f->toWide->destroy(f->toWide);
    if (f->fromWide != nullptr) f->fromWide->destroy(f->fromWide);
    *f = QovnlsNarrowFold{};
}

namespace {

constexpr int64_t kFoldLocalChars = 1024;  /* texts up to this many bytes convert on the stack */

/*
** Room for the kernel form of n narrow bytes (at most n characters): the
** local buffer, or a block held by owner. Null when none can be had.
*/
QOVChar* wideRoom(QOVChar (&local)[kFoldLocalChars], std::unique_ptr<QOVChar[]>& owner, int64_t n) {
    if (n <= kFoldLocalChars) return local;
    owner.reset(new (std::nothrow) QOVChar[static_cast<size_t>(n)]);
    return owner.get();
}

/* Kernel form of n narrow bytes into w (room for n characters); false when it does not convert. */
bool toWide(const QovnlsNarrowFold* f, const char* text, int64_t n, QOVChar* w, int64_t* chars) {
    int64_t bytes = 0;
    if (n == 0) {
        *chars = 0;
        return true;
    }
    if (f->toWide->convert(f->toWide, text, n, w, n * static_cast<int64_t>(sizeof(QOVChar)), &bytes, 0) !=
        QOV_OK)
        return false;
    *chars = bytes / static_cast<int64_t>(sizeof(QOVChar));
    return true;
}

}  // namespace

int32_t qovnlsNarrowFoldUpcase(const QovnlsNarrowFold* f, char* text, int64_t n) {
    QOVChar local[kFoldLocalChars];
    std::unique_ptr<QOVChar[]> wideOwner;
    std::unique_ptr<char[]> backOwner;
    QOVChar* w = wideRoom(local, wideOwner, n);
    if (w == nullptr) return QOVNLS_FOLD_NOMEM;
    int64_t chars = 0;
    if (!toWide(f, text, n, w, &chars)) return QOVNLS_FOLD_NOCONVERT;
    if (f->fold->upcase(f->fold, w, chars, 0) != QOV_OK) return QOVNLS_FOLD_NOCONVERT;
    /* Converted back into room of n bytes: a longer result does not fit and changes nothing. */
    char backLocal[kFoldLocalChars];
    char* back = backLocal;
    if (n > kFoldLocalChars) {
        backOwner.reset(new (std::nothrow) char[static_cast<size_t>(n)]);
        back = backOwner.get();
        if (back == nullptr) return QOVNLS_FOLD_NOMEM;
    }
    int64_t bytes = 0;
    if (chars > 0 && f->fromWide->convert(f->fromWide, w, chars * static_cast<int64_t>(sizeof(QOVChar)), back, n,
                                          &bytes, 0) != QOV_OK)
        return QOVNLS_FOLD_NOCONVERT;
    if (bytes != n) return QOVNLS_FOLD_NOCONVERT;
    if (n > 0) std::memcpy(text, back, static_cast<size_t>(n));
    return QOVNLS_FOLD_OK;
}

int32_t qovnlsNarrowFoldCompare(const QovnlsNarrowFold* f, const char* a, int64_t la, const char* b,
                                int64_t lb, int32_t* result) {
    return qovnlsNarrowCompare(f, a, la, b, lb, QOV_COLL_IGNORECASE, result);
}

int32_t qovnlsNarrowCompare(const QovnlsNarrowFold* f, const char* a, int64_t la, const char* b, int64_t lb,
                            int32_t mode, int32_t* result) {
    QOVChar localA[kFoldLocalChars], localB[kFoldLocalChars];
    std::unique_ptr<QOVChar[]> ownerA, ownerB;
    QOVChar* wa = wideRoom(localA, ownerA, la);
    QOVChar* wb = wideRoom(localB, ownerB, lb);
    if (wa == nullptr || wb == nullptr) return QOVNLS_FOLD_NOMEM;
    int64_t ca = 0, cb = 0;
    if (!toWide(f, a, la, wa, &ca) || !toWide(f, b, lb, wb, &cb)) return QOVNLS_FOLD_NOCONVERT;
    *result = f->fold->compare(f->fold, wa, ca, wb, cb, mode);
    return QOVNLS_FOLD_OK;
}
