/*
** The host's option lists: ordered lists of named items (texts, numbers,
** sublists) with look-up by name or number, insertion at a place, and a
** print of a whole list to the log. The environment's typed accessors and
** the interval options read object definitions and statement options
** through them.
*/
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "qov/sup.h"

struct SlItem {
    std::string name;                    /* at most 32 characters */
    int32_t kind;                        /* 1 text, 2 number, 3 sublist */
    std::string text;                    /* kind 1 */
    double number;                       /* kind 2 */
    SlList* sub;                         /* kind 3, owned */
};

struct SlList {
    std::vector<SlItem> items;
    bool owned = false;                  /* a sublist of another list */
};

namespace {

constexpr int32_t kText = 1, kNumber = 2, kList = 3;
constexpr int32_t kNameMax = 32;
constexpr int32_t kTextMax = 32767;

int32_t nameLength(const char* name, int32_t len) {
    if (name == nullptr) return 0;
    return len < 0 ? static_cast<int32_t>(std::strlen(name)) : len;
}

bool sameName(const std::string& item, const char* name, int32_t len, int32_t flags) {
    if ((flags & SL_FIND_TRIM) != 0)
        while (len > 0 && name[len - 1] == ' ') --len;
    if (static_cast<int32_t>(item.size()) != len) return false;
    for (int32_t i = 0; i < len; ++i) {
        char a = item[static_cast<size_t>(i)], b = name[i];
        if ((flags & SL_FIND_NOCASE) != 0) {
            if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 32);
            if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 32);
        }
        if (a != b) return false;
    }
    return true;
}

/* The first item named so and its status: QOVS_S_NOITEM, QOVS_S_ITEMKIND or 0. */
QovStatus byName(SlList* l, const char* name, int32_t nameLen, int32_t flags, int32_t kind, SlItem** out) {
    *out = nullptr;
    if (l == nullptr) return QOVS_S_NOITEM;
    const int32_t n = nameLength(name, nameLen);
    for (SlItem& it : l->items) {
        if (!sameName(it.name, name != nullptr ? name : "", n, flags)) continue;
        *out = &it;
        return it.kind == kind ? 0 : QOVS_S_ITEMKIND;
    }
    return QOVS_S_NOITEM;
}

QovStatus byNumber(SlList* l, int32_t item, int32_t kind, SlItem** out, const char** name, int32_t* nameLen) {
    *out = nullptr;
    if (l == nullptr || item < 1 || item > static_cast<int32_t>(l->items.size())) return QOVS_S_NOITEM;
    SlItem& it = l->items[static_cast<size_t>(item - 1)];
    if (name != nullptr) *name = it.name.c_str();
    if (nameLen != nullptr) *nameLen = static_cast<int32_t>(it.name.size());
    *out = &it;
    return it.kind == kind ? 0 : QOVS_S_ITEMKIND;
}

QovStatus insert(SlList* l, int32_t at, const char* name, int32_t nameLen, SlItem&& item) {
    if (l == nullptr) return QOVS_S_BADVALUE;
    const int32_t n = nameLength(name, nameLen);
    if (n > kNameMax) return QOVS_S_BADVALUE;
    item.name.assign(name != nullptr ? name : "", static_cast<size_t>(n));
    const size_t count = l->items.size();
    const size_t pos = at >= 1 && static_cast<size_t>(at) <= count ? static_cast<size_t>(at - 1) : count;
    l->items.insert(l->items.begin() + static_cast<std::ptrdiff_t>(pos), std::move(item));
    return 0;
}

/* A number as the log shows it: whole numbers in digits, others shortest. */
std::string numberText(double v) {
    if (v != v) return ".";
    char buf[40];
    if (v == static_cast<double>(static_cast<long long>(v)) && v > -1e15 && v < 1e15)
        std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v));
    else
        std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

/* True when l is sub or lies inside it. */
bool within(const SlList* sub, const SlList* l) {
    if (sub == l) return true;
    for (const SlItem& it : sub->items)
        if (it.kind == kList && it.sub != nullptr && within(it.sub, l)) return true;
    return false;
}

void destroy(SlList* l) {
    for (SlItem& it : l->items)
        if (it.kind == kList && it.sub != nullptr) destroy(it.sub);
    delete l;
}

void putItems(const SlList* l, int32_t level) {
    const std::string indent(static_cast<size_t>(2 * level), ' ');
    for (const SlItem& it : l->items) {
        switch (it.kind) {
        case kText: xpslog("%s%s='%s'", indent.c_str(), it.name.c_str(), it.text.c_str()); break;
        case kNumber: xpslog("%s%s=%s", indent.c_str(), it.name.c_str(), numberText(it.number).c_str()); break;
        default:
            xpslog("%s%s=(", indent.c_str(), it.name.c_str());
            if (it.sub != nullptr) putItems(it.sub, level + 1);
            xpslog("%s)", indent.c_str());
            break;
        }
    }
}

}  // namespace

extern "C" {

QovStatus slnewl(SlList** out) {
    if (out == nullptr) return QOVS_S_BADVALUE;
    *out = new (std::nothrow) SlList();
    return *out != nullptr ? 0 : QOV_S_NOMEM;
}

QovStatus sldel(SlList* list) {
    if (list == nullptr) return 0;
    /* a sublist goes with the list that owns it */
    if (list->owned) return QOVS_S_BADVALUE;
    destroy(list);
    return 0;
}

int32_t slcount(const SlList* list) { return list != nullptr ? static_cast<int32_t>(list->items.size()) : 0; }

QovStatus slgnc(SlList* list, const char* name, int32_t nameLen, int32_t flags, const char** text, int16_t* len) {
    SlItem* it = nullptr;
    QovStatus st = byName(list, name, nameLen, flags, kText, &it);
    if (text != nullptr) *text = st == 0 ? it->text.c_str() : nullptr;
    if (len != nullptr) *len = st == 0 ? static_cast<int16_t>(it->text.size()) : 0;
    return st;
}

QovStatus slgnd(SlList* list, const char* name, int32_t nameLen, int32_t flags, double* value) {
    SlItem* it = nullptr;
    QovStatus st = byName(list, name, nameLen, flags, kNumber, &it);
    if (st == 0 && value != nullptr) *value = it->number;
    return st;
}

QovStatus slgns(SlList* list, const char* name, int32_t nameLen, int32_t flags, int16_t* value) {
    double d = 0;
    QovStatus st = slgnd(list, name, nameLen, flags, &d);
    if (st == 0 && !(d >= -32768 && d <= 32767)) st = QOVS_S_BADVALUE;
    if (st == 0 && value != nullptr) *value = static_cast<int16_t>(d);
    return st;
}

QovStatus slgnl(SlList* list, const char* name, int32_t nameLen, int32_t flags, SlList** sub) {
    SlItem* it = nullptr;
    QovStatus st = byName(list, name, nameLen, flags, kList, &it);
    if (sub != nullptr) *sub = st == 0 ? it->sub : nullptr;
    return st;
}

QovStatus slitmc(SlList* list, int32_t item, const char** text, int16_t* len, const char** name, int32_t* nameLen) {
    SlItem* it = nullptr;
    QovStatus st = byNumber(list, item, kText, &it, name, nameLen);
    if (text != nullptr) *text = st == 0 ? it->text.c_str() : nullptr;
    if (len != nullptr) *len = st == 0 ? static_cast<int16_t>(it->text.size()) : 0;
    return st;
}

QovStatus slitmd(SlList* list, int32_t item, double* value, const char** name, int32_t* nameLen) {
    SlItem* it = nullptr;
    QovStatus st = byNumber(list, item, kNumber, &it, name, nameLen);
    if (st == 0 && value != nullptr) *value = it->number;
    return st;
}

QovStatus slitml(SlList* list, int32_t item, SlList** sub, const char** name, int32_t* nameLen) {
    SlItem* it = nullptr;
    QovStatus st = byNumber(list, item, kList, &it, name, nameLen);
    if (sub != nullptr) *sub = st == 0 ? it->sub : nullptr;
    return st;
}

QovStatus slinsc(SlList* list, int32_t at, const char* name, int32_t nameLen, const char* text, int32_t len) {
    if (len < 0 || len > kTextMax || (len > 0 && text == nullptr)) return QOVS_S_BADVALUE;
    SlItem it{};
    it.kind = kText;
    it.text.assign(text != nullptr ? text : "", static_cast<size_t>(len));
    return insert(list, at, name, nameLen, std::move(it));
}

QovStatus slinsd(SlList* list, int32_t at, const char* name, int32_t nameLen, double value) {
    SlItem it{};
    it.kind = kNumber;
    it.number = value;
    return insert(list, at, name, nameLen, std::move(it));
}

QovStatus slinss(SlList* list, int32_t at, const char* name, int32_t nameLen, int16_t value) {
    return slinsd(list, at, name, nameLen, static_cast<double>(value));
}

QovStatus slinsl(SlList* list, int32_t at, const char* name, int32_t nameLen, SlList* sub) {
    /* a list has one owner and never holds itself */
    if (list == nullptr || sub == nullptr || sub->owned || within(sub, list)) return QOVS_S_BADVALUE;
    SlItem it{};
    it.kind = kList;
    it.sub = sub;
    QovStatus st = insert(list, at, name, nameLen, std::move(it));
    if (st == 0) sub->owned = true;
    return st;
}

QovStatus slput(SlList* list, const char* heading, int32_t headingLen, int32_t level) {
    if (list == nullptr) return QOVS_S_BADVALUE;
    if (heading != nullptr) xpslog("%.*s", nameLength(heading, headingLen), heading);
    putItems(list, level > 0 ? level : 0);
    return 0;
}

}  // extern "C"
