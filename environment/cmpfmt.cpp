/*
** Format binding of compiled programs through the host session's format
** catalogue (xfrname): cmpfmt binds a specification to width, decimals
** and the catalogue value; zldifmt gives an informat's stored length.
** Callers: the compiled-model store and its symbol entries.
*/
#include "cmpfmt.h"

#include <cstring>

#include "qov/sup.h"
#include "qov/tables.h"

namespace {

constexpr int32_t kGroup = 166;
constexpr int32_t kNameCap = 32;

/* Split spec into its name (length without trailing blanks), width and decimals (-1: absent). */
QovStatus split(const char* spec, char* name, int32_t* nameLen, int32_t* width, int32_t* decimals) {
    *width = -1;
    *decimals = -1;
    QovStatus st = zspltfm(spec, static_cast<int64_t>(strlen(spec)), name, kNameCap, width, decimals);
    if (st != QOV_OK) return st;
    int32_t n = kNameCap;
    while (n > 0 && (name[n - 1] == ' ' || name[n - 1] == 0)) --n;
    *nameLen = n;
    return QOV_OK;
}

int32_t clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

}  // namespace

extern "C" {

QovStatus cmpfmt(void* ignored, int32_t code, cmpfmt_binding* b, const char* spec, int32_t report) {
    (void)ignored;
    if (b == nullptr) return QOV_S_BADARG;
    if (spec == nullptr) {
        b->spec = nullptr;
        b->value = 0;
        b->width = 0;
        b->noFormat = 1;
        return QOV_OK;
    }
    b->spec = spec;
    b->noFormat = 0;
    char name[kNameCap];
    int32_t nameLen = 0, width = -1, decimals = -1;
    QovStatus st = split(spec, name, &nameLen, &width, &decimals);
    if (st == QOV_OK && nameLen == 0) st = static_cast<QovStatus>(XO_S_NOFORMAT);
    XoFormatInfo f{};
    if (st == QOV_OK) st = static_cast<QovStatus>(xfrname(name, nameLen, code == CMPFMT_FORMAT ? 'F' : 'I', &f));
    if (st != QOV_OK) {
        if (report != 0) xpmlog(kGroup, 70, "%.*s %d", nameLen, name, report);
        b->value = 0;
        b->width = static_cast<int16_t>(width > 0 ? width : 0);
        return st;
    }
    if (report != 0 && width > 0 && (width < f.minWidth || width > f.maxWidth)) {
        xpmlog(kGroup, 242, "%.*s %d %d", nameLen, name, report, clamp(width, f.minWidth, f.maxWidth));
        return 1;
    }
    if (width < 0) b->width = static_cast<int16_t>(name[0] == '$' ? -1 : f.defaultWidth);
    else b->width = static_cast<int16_t>(clamp(width, f.minWidth, f.maxWidth));
    int32_t dec = decimals < 0 ? f.defaultDecimals : clamp(decimals, f.minDecimals, f.maxDecimals);
    b->decimals = static_cast<int16_t>(dec);
    b->value = f.value + dec;
    return QOV_OK;
}

QovStatus zldifmt(const char* spec, int32_t* length, int32_t* width) {
    if (spec == nullptr || length == nullptr || width == nullptr) return QOV_S_BADARG;
    char name[kNameCap];
    int32_t nameLen = 0, w = -1, d = -1;
    QovStatus st = split(spec, name, &nameLen, &w, &d);
    *width = w < 0 ? 0 : w;
    *length = 0;
    if (st != QOV_OK) return st;
    if (nameLen == 0) return static_cast<QovStatus>(XO_S_NOFORMAT);
    XoFormatInfo f{};
    st = static_cast<QovStatus>(xfrname(name, nameLen, 'I', &f));
    if (st == QOV_OK) *length = f.value + (d < 0 ? 0 : d);
    return st;
}

}  // extern "C"
