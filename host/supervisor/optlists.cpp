/*
** The host's option lists: ordered lists of named items (texts, numbers,
** sublists) with look-up by name or number, insertion at a place, a print
** of a whole list to the log, and lists kept as catalogue members. The
** environment's typed accessors, its object members and the interval
** options read object definitions and statement options through them.
*/
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "qov/sup.h"
#include "qov/tables.h"

// Holds trees of items in memory and converts them to and from a flat byte form. Look-ups go
// through byName or byNumber, which tell a missing item from one of the wrong kind, and insertions
// go through insert, which checks the name and picks the place. Pointers handed out refer into the
// list, so they hold only until it is changed or deleted. A sublist belongs to the list it was
// inserted in, and deleting the outermost list frees the whole tree. slofile opens the catalogue
// member and leaves the bytes to afrdlst and afwrlst, which use decode and encode.
struct SlItem {
    std::string name;                    /* at most 32 characters */
    int32_t kind;                        /* 1 text, 2 number, 3 sublist */
    std::string text;                    /* kind 1 */
    double number;                       /* kind 2 */
    SlList* sub;                         /* kind 3, owned */
};

struct SlList {
    uint32_t tag = 0x74736c73u;          /* 'slst' while the list lives */
    // An insertion can move the items, so an SlItem pointer or a text or name pointer taken
    // earlier must not be used after it.
    std::vector<SlItem> items;
    // Set by slinsl after a successful insertion and by decode for the sublists it makes. While it
    // is set, sldel and slinsl refuse the list.
    bool owned = false;                  /* a sublist of another list */
};

namespace {

// These values are also the kind bytes in stored members, so renumbering them would make existing
// members unreadable.
constexpr int32_t kText = 1, kNumber = 2, kList = 3;
constexpr int32_t kNameMax = 32;
// The largest int16_t, because slgnc and slitmc return the text length in that type.
constexpr int32_t kTextMax = 32767;

// A negative length means a terminated name. A null name has length 0 whatever len says, so it
// matches or makes an item with an empty name.
int32_t nameLength(const char* name, int32_t len) {
    if (name == nullptr) return 0;
    return len < 0 ? static_cast<int32_t>(std::strlen(name)) : len;
}

bool sameName(const std::string& item, const char* name, int32_t len, int32_t flags) {
    // Only the name asked for is trimmed, not the stored one: "name    " shrinks from 8 to 4
    // characters and can then match NAME when case is ignored too.
    if ((flags & SL_FIND_TRIM) != 0)
        while (len > 0 && name[len - 1] == ' ') --len;
    // Equal lengths let the loop below index both names with one bound.
    if (static_cast<int32_t>(item.size()) != len) return false;
    for (int32_t i = 0; i < len; ++i) {
        char a = item[static_cast<size_t>(i)], b = name[i];
        // Only a to z are folded, independent of the locale; other bytes must match exactly.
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
        // The first item with the name decides. A later one with the same name is not reached,
        // even if it has the kind asked for.
        return it.kind == kind ? 0 : QOVS_S_ITEMKIND;
    }
    return QOVS_S_NOITEM;
}

// Items are numbered from 1. Name and length are delivered before the kind is checked, so a caller
// that gets QOVS_S_ITEMKIND still learns the item's name; with QOVS_S_NOITEM they stay untouched.
QovStatus byNumber(SlList* l, int32_t item, int32_t kind, SlItem** out, const char** name, int32_t* nameLen) {
    *out = nullptr;
    if (l == nullptr || item < 1 || item > static_cast<int32_t>(l->items.size())) return QOVS_S_NOITEM;
    SlItem& it = l->items[static_cast<size_t>(item - 1)];
    if (name != nullptr) *name = it.name.c_str();
    if (nameLen != nullptr) *nameLen = static_cast<int32_t>(it.name.size());
    *out = &it;
    return it.kind == kind ? 0 : QOVS_S_ITEMKIND;
}

// The item is completed with its name and moved in. On a refusal nothing is inserted, and a
// sublist it points to is not freed, so it stays with the caller.
QovStatus insert(SlList* l, int32_t at, const char* name, int32_t nameLen, SlItem&& item) {
    if (l == nullptr) return QOVS_S_BADVALUE;
    const int32_t n = nameLength(name, nameLen);
    if (n > kNameMax) return QOVS_S_BADVALUE;
    item.name.assign(name != nullptr ? name : "", static_cast<size_t>(n));
    const size_t count = l->items.size();
    // A number from 1 to count puts the new item before that one; anything else appends. With 3
    // items, at = 2 gives pos 1 and the old items 2 and 3 become 3 and 4, while at = 0 gives pos
    // 3.
    const size_t pos = at >= 1 && static_cast<size_t>(at) <= count ? static_cast<size_t>(at - 1) : count;
    l->items.insert(l->items.begin() + static_cast<std::ptrdiff_t>(pos), std::move(item));
    return 0;
}

/* A number as the log shows it: whole numbers in digits, others shortest. */
std::string numberText(double v) {
    // Only a NaN differs from itself; it is shown as a single dot.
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
    // Counting the list itself as inside makes slinsl refuse a self-insertion. Without cycles, the
    // recursion in destroy, encode and putItems comes to an end.
    if (sub == l) return true;
    for (const SlItem& it : sub->items)
        if (it.kind == kList && it.sub != nullptr && within(it.sub, l)) return true;
    return false;
}

void destroy(SlList* l) {
    // Sublists go first, since the items hold the pointers needed to reach them.
    for (SlItem& it : l->items)
        if (it.kind == kList && it.sub != nullptr) destroy(it.sub);
    l->tag = 0;
    delete l;
}

/* ---- the member form of a list (see slofile) ---- */

constexpr char kMagic[4] = {'Q', 'S', 'L', '1'};
// Bounds the recursion in decode, so a damaged member cannot exhaust the stack. The outermost list
// is depth 0.
constexpr int32_t kDepthMax = 64;

// Lowest byte first on any machine, as Reader::u32 expects: 250 becomes FA 00 00 00.
void putU32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Writes the item count, then for each item a kind byte, a name length byte, the name and the
// value. A list holding only NA='x' takes 4 + 1 + 1 + 2 + 4 + 1 = 13 bytes. Any change here needs
// the same change in decode.
void encode(const SlList* l, std::string& out) {
    putU32(out, static_cast<uint32_t>(l->items.size()));
    for (const SlItem& it : l->items) {
        out += static_cast<char>(it.kind);
        out += static_cast<char>(it.name.size());
        out += it.name;
        if (it.kind == kText) {
            putU32(out, static_cast<uint32_t>(it.text.size()));
            out += it.text;
        } else if (it.kind == kNumber) {
            char b[8];
            // The number goes out as it lies in memory, so its byte order is the machine's, unlike
            // that of the counts.
            std::memcpy(b, &it.number, 8);
            out.append(b, 8);
        } else {
            // A null sublist is written as an empty one, because decode expects a count after
            // every kind 3 item.
            static const SlList kEmpty;
            encode(it.sub != nullptr ? it.sub : &kEmpty, out);
        }
    }
}

/* Cursor over a member's bytes. */
struct Reader {
    const unsigned char* p;
    size_t n;
    size_t at = 0;
    // Copies k bytes and advances, or returns false with the cursor unmoved.
    bool take(void* out, size_t k) {
        // at never passes n, so the subtraction cannot wrap, whereas at + k could overflow for a
        // large k.
        if (n - at < k) return false;
        std::memcpy(out, p + at, k);
        at += k;
        return true;
    }
    bool u32(uint32_t* v) {
        unsigned char b[4];
        if (!take(b, 4)) return false;
        *v = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
             static_cast<uint32_t>(b[3]) << 24;
        return true;
    }
};

/* Decode a list into l (items appended); false for a member that is not a whole list. */
bool decode(Reader& r, SlList* l, int32_t depth) {
    uint32_t count = 0;
    // Every item takes at least two bytes, so a count above the bytes left must be wrong and is
    // refused before the loop starts.
    if (depth > kDepthMax || !r.u32(&count) || count > r.n - r.at) return false;
    for (uint32_t i = 0; i < count; ++i) {
        unsigned char kind = 0, nl = 0;
        char name[256];
        // The limit on nl is tested before the name is copied, so no more than 32 bytes reach the
        // buffer.
        if (!r.take(&kind, 1) || !r.take(&nl, 1) || nl > kNameMax || !r.take(name, nl)) return false;
        SlItem it{};
        it.name.assign(name, nl);
        it.kind = kind;
        if (kind == kText) {
            uint32_t tl = 0;
            // The same limit as in slinsc keeps the length within the int16_t that the getters
            // return.
            if (!r.u32(&tl) || tl > static_cast<uint32_t>(kTextMax) || r.n - r.at < tl) return false;
            it.text.assign(reinterpret_cast<const char*>(r.p + r.at), tl);
            r.at += tl;
        } else if (kind == kNumber) {
            if (!r.take(&it.number, 8)) return false;
        } else if (kind == kList) {
            it.sub = new (std::nothrow) SlList();
            if (it.sub == nullptr) return false;
            it.sub->owned = true;
            // The sublist is attached before it is decoded. If decoding fails halfway, it is
            // already part of l and is freed when afrdlst clears the list.
            l->items.push_back(std::move(it));
            if (!decode(r, l->items.back().sub, depth + 1)) return false;
            continue;
        } else {
            return false;
        }
        l->items.push_back(std::move(it));
    }
    return true;
}

// Frees the sublists but keeps the list itself, for callers that go on using it.
void clearItems(SlList* l) {
    for (SlItem& it : l->items)
        if (it.kind == kList && it.sub != nullptr) destroy(it.sub);
    l->items.clear();
}

/* Split "libref.catalogue.member.type" (at most 84 bytes) into its four parts; false otherwise. */
bool splitQualified(const char* q, int32_t len, std::string parts[4]) {
    if (q == nullptr || len <= 0 || len > SL_QUALIFIED_MAX) return false;
    int32_t k = 0;
    for (int32_t i = 0; i < len; ++i) {
        if (q[i] == '.') {
            // A fourth dot is refused here, before k could index beyond parts[3].
            if (++k > 3) return false;
        } else {
            parts[k] += q[i];
        }
    }
    // The first and last parts may have 8 characters, the middle two 32. "work..swap1.risk20"
    // fails on its empty second part, and a libref of 10 characters fails on its size.
    for (int32_t i = 0; i < 4; ++i)
        if (parts[i].empty() || parts[i].size() > (i == 0 || i == 3 ? 8u : 32u)) return false;
    return k == 3;
}

// Each level indents by two blanks. A sublist takes an opening line, its own items one level
// deeper, and a closing line at its owner's indent.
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

// The new list belongs to the caller until it goes to sldel or is inserted with slinsl.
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

// The text is lent, not copied. On any failure the outputs become null and 0, so no earlier result
// lingers in them.
QovStatus slgnc(SlList* list, const char* name, int32_t nameLen, int32_t flags, const char** text, int16_t* len) {
    SlItem* it = nullptr;
    QovStatus st = byName(list, name, nameLen, flags, kText, &it);
    if (text != nullptr) *text = st == 0 ? it->text.c_str() : nullptr;
    if (len != nullptr) *len = st == 0 ? static_cast<int16_t>(it->text.size()) : 0;
    return st;
}

// Unlike the text getters, a failure leaves *value as it was, so a caller can preset a default.
QovStatus slgnd(SlList* list, const char* name, int32_t nameLen, int32_t flags, double* value) {
    SlItem* it = nullptr;
    QovStatus st = byName(list, name, nameLen, flags, kNumber, &it);
    if (st == 0 && value != nullptr) *value = it->number;
    return st;
}

QovStatus slgns(SlList* list, const char* name, int32_t nameLen, int32_t flags, int16_t* value) {
    double d = 0;
    QovStatus st = slgnd(list, name, nameLen, flags, &d);
    // Written as a negated range so that a NaN, for which both comparisons are false, is refused
    // too. The cast below then cannot overflow; it drops any fraction, so 2.9 reads as 2.
    if (st == 0 && !(d >= -32768 && d <= 32767)) st = QOVS_S_BADVALUE;
    if (st == 0 && value != nullptr) *value = static_cast<int16_t>(d);
    return st;
}

// The sublist still belongs to its list and must not be passed to sldel.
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

// Here len must be the true length: -1 is refused, although nameLen accepts it. A null text is
// allowed with length 0.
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

// There is no separate kind for short integers, so slgnd reads the value as well as slgns.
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
    // Ownership passes only after the insertion worked. If insert refuses, say for a name of 33
    // characters, the caller still owns sub and must delete it.
    if (st == 0) sub->owned = true;
    return st;
}

// Sublist pointers obtained earlier are dead after this.
QovStatus slclear(SlList* list) {
    if (list == nullptr) return QOVS_S_BADVALUE;
    clearItems(list);
    return 0;
}

QovStatus slistp(const SlList* list) {
    return list != nullptr && list->tag == 0x74736c73u ? 0 : QOVS_S_ITEMKIND;
}

// Opens the catalogue, then the member, moves the list, and closes both in reverse order. The
// first failure is the status returned; a later close does not hide it.
QovStatus slofile(int32_t op, const char* qualified, int32_t len, SlList* list, XoMemberAttr* attr) {
    if (list == nullptr || (op != SL_FILE_READ && op != SL_FILE_WRITE)) return QOVS_S_BADVALUE;
    if (len < 0 && qualified != nullptr) len = static_cast<int32_t>(std::strlen(qualified));
    std::string parts[4];
    if (!splitQualified(qualified, len, parts)) return QOVS_S_BADVALUE;
    // Libref and type become 8 bytes in upper case, padded with blanks and not terminated, so
    // "work" is passed as "WORK" and four blanks. Catalogue and member names keep their spelling
    // and go with a length.
    char libref[8], type[8];
    std::memset(libref, ' ', 8);
    std::memset(type, ' ', 8);
    for (size_t i = 0; i < parts[0].size(); ++i) libref[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(parts[0][i])));
    for (size_t i = 0; i < parts[3].size(); ++i) type[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(parts[3][i])));
    XoCatalog* c = nullptr;
    XoStatus st = xlopen(libref, parts[1].data(), static_cast<int32_t>(parts[1].size()), op == SL_FILE_READ ? 1 : 2, &c);
    // Nothing is open yet, so returning at once is fine; from here on every path must reach
    // xlclose.
    if (st != XO_OK) return st;
    XoCatEntry* e = nullptr;
    const int32_t ml = static_cast<int32_t>(parts[2].size());
    st = xlmopen(c, parts[2].data(), ml, type, op == SL_FILE_READ ? 1 : 2, &e);
    if (st == XO_OK && op == SL_FILE_READ) {
        int64_t size = 0;
        XoMemberAttr a{};
        // The size is asked for first, because the buffer must hold the whole member.
        st = xlminfo(e, &size, &a);
        std::string bytes;
        if (st == XO_OK) {
            bytes.resize(static_cast<size_t>(size > 0 ? size : 0));
            st = afrdlst(e, list, bytes.data(), size);
        }
        // attr is filled only when the list was read whole.
        if (st == XO_OK && attr != nullptr) *attr = a;
        xlmclose(e, 1, nullptr);
    } else if (st == XO_OK) {
        st = afwrlst(e, list);
        // The second argument tells the close whether the write succeeded. The close status counts
        // only if nothing failed before it.
        const XoStatus closed = xlmclose(e, st == XO_OK ? 1 : 0, attr);
        if (st == XO_OK) st = closed;
    }
    const XoStatus cc = xlclose(c);
    return st != XO_OK ? st : cc;
}

// Replaces the contents of list. Bad arguments leave it untouched, but any failure after that
// leaves it empty.
QovStatus afrdlst(XoCatEntry* member, SlList* list, void* buffer, int64_t size) {
    if (member == nullptr || list == nullptr || size < 0 || (size > 0 && buffer == nullptr)) return QOVS_S_BADVALUE;
    int64_t got = 0;
    XoStatus st = size > 0 ? xlmread(member, buffer, size, &got) : XO_OK;
    // Fewer bytes than announced count as damage, not as a shorter list.
    if (st == XO_OK && got != size) st = XO_S_CORRUPT;
    clearItems(list);
    if (st != XO_OK) return st;
    Reader r{static_cast<const unsigned char*>(buffer), static_cast<size_t>(size)};
    unsigned char magic[4];
    // The final test refuses bytes left over after a complete list. A size of 0 already fails on
    // the magic.
    if (!r.take(magic, 4) || std::memcmp(magic, kMagic, 4) != 0 || !decode(r, list, 0) || r.at != r.n) {
        // Frees whatever decode had appended before it gave up.
        clearItems(list);
        return XO_S_CORRUPT;
    }
    return XO_OK;
}

QovStatus afwrlst(XoCatEntry* member, const SlList* list) {
    if (member == nullptr || list == nullptr) return QOVS_S_BADVALUE;
    // The whole form is built in memory first and handed over in a single write.
    std::string bytes(kMagic, 4);
    encode(list, bytes);
    return xlmwrite(member, bytes.data(), static_cast<int64_t>(bytes.size()));
}

QovStatus slput(SlList* list, const char* heading, int32_t headingLen, int32_t level) {
    if (list == nullptr) return QOVS_S_BADVALUE;
    // Without a heading no line is printed for it. The explicit length lets a caller pass a
    // heading that has no terminator.
    if (heading != nullptr) xpslog("%.*s", nameLength(heading, headingLen), heading);
    putItems(list, level > 0 ? level : 0);
    return 0;
}

}  // extern "C"
