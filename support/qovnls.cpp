/*
** Unicode character classes: the ASCII class table, the language service
** of the kernel handle (once its Unicode database extension is loaded) and
** the built-in Unicode 9.0 range tables of qovunicode9.cpp.
*/
#include "qovnls.h"

#include <atomic>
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
