/*
** The display formats of the project store: VARFORMATS (the format of every
** variable that has one) and FMTCATEGORIES (the environment's formats of
** six display categories), both lists of format entries ended by an int32
** 0. Called by the project-store driver; writeFormatInfo also by the
** project writer for a project's cash-flow note format.
*/
#include <cstring>

#include "expwriters.h"
#include "qov/sup.h"

namespace {

constexpr int32_t kOutputVariableKind = 6;   /* variables of this kind carry no format */

/* The display categories in the order of FMTCATEGORIES, with the format options of the session's option block. */
struct Category {
    const char* key;             /* entry key */
    int32_t     option;          /* option of the session's option block holding its format text */
};
constexpr Category kCategories[] = {
    {"_VALUE_FMT_", 241}, {"_NUM_FMT_", 242},      {"_PCT_FMT_", 243},
    {"_DATE_FMT_", 244},  {"_DATETIME_FMT_", 245}, {"_CFNOTE_FMT_", 247},
};

/* The trailing-blank-free length of a blank-padded field of n bytes. */
int32_t strippedLen(const char* field, int32_t n) {
    while (n > 0 && (field[n - 1] == ' ' || field[n - 1] == '\0')) --n;
    return n;
}

}  // namespace

extern "C" {

int32_t expSplitFormat(const char* text, int64_t len, ExpFormat* out) {
    *out = ExpFormat{};
    if (text == nullptr || len <= 0) return 0;
    char name[RSK_NAME_MAX];
    int32_t width = -1, decimals = -1;
    if (zspltfm(text, len, name, sizeof name, &width, &decimals) != 0) return 1;
    out->nameLen = strippedLen(name, RSK_NAME_MAX);
    std::memcpy(out->name, name, static_cast<size_t>(out->nameLen));
    out->width = width < 0 ? 0 : width;
    out->decimals = decimals < 0 ? 0 : decimals;
    return 0;
}

int32_t writeFormatInfo(ExpLeaf* leaf, const char* key, int32_t keyLen, const char* name, int32_t nameLen,
                        int32_t width, int32_t decimals) {
    const int32_t kept = leaf->message;
    leaf->message = EXP_M_FORMATWRITE;
    const bool ok = expLeafText(leaf, key, keyLen) && expLeafText(leaf, name, nameLen) && expLeafI32(leaf, width) &&
                    expLeafI32(leaf, decimals);
    leaf->message = kept;
    return ok ? 0 : 1;
}

}  // extern "C"

namespace {

/* The int32 0 that ends a list of format entries, and the close; 0, or 1 after 976/225. */
int32_t endEntries(ExpLeaf* leaf) {
    leaf->message = EXP_M_FORMATWRITE;
    const bool ok = expLeafI32(leaf, 0);
    expLeafClose(leaf);
    return ok ? 0 : 1;
}

/* Open a format item; 0, or 1 after 976/207 naming it. */
int32_t openEntries(QoveitemExt* x, QoveitemStore* parent, const QOVChar* name, const char* word, ExpLeaf* leaf) {
    const int32_t st = expLeafOpen(x, parent, name, -1, leaf);
    if (st == 0) return 0;
    xpmlog(EXP_MSG_GROUP, EXP_M_VERSIONITEM, "%s %d", word, st);
    return 1;
}

/* VARFORMATS: one entry per variable in list order that has a format and is not of kind 6. */
int32_t exportVarFormats(RiskSession* s, QoveitemExt* x, QoveitemStore* parent) {
    ExpLeaf leaf;
    if (openEntries(x, parent, L"VARFORMATS", "VAR FORMATS", &leaf) != 0) return 1;
    for (RiskObjectHeader* o = s->variables.head; o != nullptr; o = o->next) {
        const auto* v = reinterpret_cast<const RiskVariable*>(o);
        if (v->kind == kOutputVariableKind || v->format.text == nullptr) continue;
        ExpFormat f;
        if (expSplitFormat(v->format.text, v->format.length, &f) != 0) {
            /* A text the splitter refuses is kept whole as the name. */
            f = ExpFormat{};
            f.nameLen = strippedLen(v->format.text, static_cast<int32_t>(v->format.length));
            std::memcpy(f.name, v->format.text, static_cast<size_t>(f.nameLen));
        }
        if (f.nameLen == 0) continue;
        if (writeFormatInfo(&leaf, o->usn.text, static_cast<int32_t>(o->usn.length), f.name, f.nameLen, f.width,
                            f.decimals) != 0) {
            expLeafClose(&leaf);
            return 1;
        }
    }
    return endEntries(&leaf);
}

/* FMTCATEGORIES: the six categories in order, each whatever its format holds. */
int32_t exportFmtCategories(RiskSession* s, QoveitemExt* x, QoveitemStore* parent) {
    ExpLeaf leaf;
    if (openEntries(x, parent, L"FMTCATEGORIES", "FMTCATEGORIES", &leaf) != 0) return 1;
    for (const Category& c : kCategories) {
        int64_t len = 0;
        const char* text = rskoptFormat(rskoptb(s), c.option, &len);
        ExpFormat f;
        if (expSplitFormat(text, len, &f) != 0) f = ExpFormat{};
        if (writeFormatInfo(&leaf, c.key, static_cast<int32_t>(std::strlen(c.key)), f.name, f.nameLen, f.width,
                            f.decimals) != 0) {
            expLeafClose(&leaf);
            return 1;
        }
    }
    return endEntries(&leaf);
}

}  // namespace

extern "C" int32_t exportFormats(RiskSession* s, QoveitemExt* x, QoveitemStore* parent, int32_t trace) {
    if (trace != 0) xpmlog(EXP_MSG_GROUP, EXP_M_FORMATTRACE, nullptr);
    if (exportVarFormats(s, x, parent) != 0) return 1;
    return exportFmtCategories(s, x, parent);
}
