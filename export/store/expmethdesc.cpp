/*
** Method descriptions of the project store: per method kind an item of
** description records (..._METHODS) and one of argument records
** (..._MARGS), "RFT_METHODS"/"RFT_MARGS" of the transformation set and
** "PROJECT_METHODS". The loader reads them before it compiles anything.
** Called by the project-store driver.
*/
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "expwriters.h"
#include "qov/sup.h"
#include "rskeds.h"

namespace {

constexpr int32_t kArgField = 64;
constexpr int32_t kNameField = 32;
constexpr int32_t kCastField = 8;
constexpr int32_t kReferenceKind = 6;       /* variable kind and node kind of reference variables */
constexpr int32_t kCastNode = 10;           /* node kind of cast variables */
constexpr int32_t kVariableType = 12;
constexpr int32_t kCptyType = 26;

/* The casts, by index. */
constexpr const char* kCasts[45] = {
    "MAT",    "DIM",     "LGRID",   "NLAG",     "LAGS",     "NROWS",   "NCOLS",    "VOL",     "SVOL",
    "MTM",    "MEAN",    "MIN",     "MAX",      "VAR",      "VALUE",   "VAR_L",    "VAR_U",   "STD",
    "MEDIAN", "MARGVAR", "COMPVAR", "SKEWNESS", "KURTOSIS", "ES",      "Q1",       "Q3",      "TAILINDEX",
    "VAREVT", "CONDEL",  "CONTVAR", "CONTES",   "INCVAR",   "VARWO",   "ESWO",     "INCES",   "VARPCT",
    "VARPCT_L", "VARPCT_U", "CE",   "PFE",      "EE",       "EPE",     "EEE",      "EEPE",    "PE",
};

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

/* The cast index of a cast text: the entry of equal length and characters regardless of case, -1 none. */
int32_t castIndex(const NameValue& t) {
    if (t.length <= 0 || t.text == nullptr) return -1;
    for (int32_t i = 0; i < 45; ++i) {
        if (static_cast<int64_t>(std::strlen(kCasts[i])) == t.length &&
            strncasecmp(kCasts[i], t.text, static_cast<size_t>(t.length)) == 0)
            return i;
    }
    return -1;
}

bool castCounts(int32_t index) {
    return index == 0 || index == 1 || index == 3 || index == 5 || index == 6 || index == 7 || index == 8;
}

/* text upper-cased into a zero-padded field of width bytes. */
bool upperField(ExpLeaf* leaf, const char* text, int64_t len, int32_t width) {
    char f[kArgField] = {};
    if (len > width) len = width;
    for (int64_t i = 0; i < len; ++i) f[i] = upper(text[i]);
    return expLeafWrite(leaf, f, width);
}

bool counted(ExpLeaf* leaf, const char* text, int64_t len) {
    if (text == nullptr) len = 0;
    return expLeafI32(leaf, static_cast<int32_t>(len)) && expLeafWrite(leaf, text, len);
}

bool isReferenceVariable(const RiskObjectHeader* b) {
    return b != nullptr && b->type == kVariableType && reinterpret_cast<const RiskVariable*>(b)->kind == kReferenceKind;
}

bool isReference(const RiskMethodArg& a) { return a.nodeKind == kReferenceKind || isReferenceVariable(a.bound); }

bool isCashflowVar(const RiskMethodArg& a) { return a.typeCode >= 250 && a.typeCode <= 258; }

/* A cast node as the description counts it: marked by its node kind, no reference, a counting cast. */
bool isCast(const RiskMethodArg& a) {
    return a.nodeKind == kCastNode && !isReference(a) && castCounts(castIndex(a.castText));
}

int32_t cashflowCode(int32_t type) {
    switch (type) {
    case 250: case 252: return 1;
    case 251: case 253: return 2;
    default: return type - 251;
    }
}

/* The middle part of a cash-flow node's name: without its cast suffix, after the first '.'. */
bool cashflowMiddle(ExpLeaf* leaf, const RiskMethodArg& a) {
    int64_t n = a.name.length;
    if (a.castText.length > 0 && n > a.castText.length) n -= a.castText.length + 1;
    const char* dot = static_cast<const char*>(std::memchr(a.name.text, '.', static_cast<size_t>(n)));
    if (dot == nullptr) {
        const char* word = a.typeCode == 252 || a.typeCode == 253 ? "repricing" : "maturity";
        return upperField(leaf, word, static_cast<int64_t>(std::strlen(word)), kNameField);
    }
    const int64_t from = dot - a.name.text + 1;
    return upperField(leaf, dot + 1, n - from, kNameField);
}

const RiskMethod* methodOf(const RiskObjectHeader* o) {
    return o != nullptr ? static_cast<const RiskMethod*>(o->payload) : nullptr;
}

bool sameName(const RiskObjectHeader* v, const char* name, int64_t len) {
    return v != nullptr && v->name.length == len && strncasecmp(v->name.text, name, static_cast<size_t>(len)) == 0;
}

/* The argument is listed: a direction, not skipped, not bound to a reference variable or to "_cashflow_". */
bool listed(const RiskMethodArg& a) {
    return a.direction != 0 && a.skip == 0 && !isReferenceVariable(a.bound) && !sameName(a.bound, "_cashflow_", 10);
}

/* The result argument of a computed method: the one named like the method. */
bool isResult(const RiskObjectHeader* method, const RiskMethodArg& a) {
    return a.name.length == method->name.length &&
           strncasecmp(a.name.text, method->name.text, static_cast<size_t>(a.name.length)) == 0;
}

bool computed(int32_t kind) { return kind == EXP_MK_COMPUTED || kind == EXP_MK_COMPROLLUP; }

/* The pair item's first or second leaf; false after 130. */
bool openItem(QoveitemExt* x, QoveitemStore* parent, const QOVChar* name, ExpLeaf* leaf) {
    const int32_t st = expLeafOpen(x, parent, name, -1, leaf);
    if (st == 0) return true;
    xpmlog(EXP_MSG_GROUP, EXP_M_ITEMNOTOPEN, "%d", st);
    return false;
}

/* A method of a pair with the kinds of its description and its argument record. */
struct PairEntry {
    RiskObjectHeader* method;
    int32_t descKind;
    int32_t argKind;
};

/* A computed method whose kind letter is 'K' is a computed roll-up method. */
int32_t kindOf(const RiskObjectHeader* m, int32_t kind) {
    return kind == EXP_MK_COMPUTED && methodOf(m)->kind == 'K' ? EXP_MK_COMPROLLUP : kind;
}

/*
** A pair of items: the count and one description of every distinct method
** of the list (first occurrence order), then one argument record each.
** Methods without object are left out. Visits are kept in a side set, so
** the methods' kind letters keep their roles.
*/
int32_t writePair(QoveitemExt* x, QoveitemStore* parent, ExpStoreRow first, const std::vector<PairEntry>& list) {
    std::vector<PairEntry> methods;
    std::unordered_set<const RiskObjectHeader*> seen;
    for (const PairEntry& e : list)
        if (methodOf(e.method) != nullptr && seen.insert(e.method).second) methods.push_back(e);
    ExpLeaf leaf;
    if (!openItem(x, parent, kExpStoreItems[first].name, &leaf)) return 1;
    bool ok = expLeafI32(&leaf, static_cast<int32_t>(methods.size()));
    for (size_t i = 0; ok && i < methods.size(); ++i)
        ok = write_method_info(&leaf, methods[i].method, kindOf(methods[i].method, methods[i].descKind)) == 0;
    expLeafClose(&leaf);
    if (!ok) return 1;
    if (!openItem(x, parent, kExpStoreItems[first + 1].name, &leaf)) return 1;
    for (size_t i = 0; ok && i < methods.size(); ++i)
        ok = write_method_args(&leaf, methods[i].method, kindOf(methods[i].method, methods[i].argKind)) == 0;
    expLeafClose(&leaf);
    return ok ? 0 : 1;
}

/* The method object of a name, its details loaded; null for an empty name or a method the session lacks. */
RiskObjectHeader* methodNamed(RiskSession* s, const NameValue& name) {
    if (name.length <= 0 || name.text == nullptr) return nullptr;
    RiskObjectHeader* o = rsktrn(s, &name);
    return o != nullptr ? rssofiq(s, o) : nullptr;
}

/* A blank- or zero-padded 32-byte field as a name. */
NameValue fieldName(const char* field) {
    int64_t n = kNameField;
    while (n > 0 && (field[n - 1] == ' ' || field[n - 1] == '\0')) --n;
    return NameValue{kNameField, n, const_cast<char*>(field)};
}

/* The session's instrument types in list order, loaded. */
std::vector<const RiskInstrument*> instrumentTypes(RiskSession* s) {
    std::vector<const RiskInstrument*> out;
    for (RiskObjectHeader* o = s->instruments.head; o != nullptr; o = o->next) {
        RiskObjectHeader* l = rssofiq(s, o);
        if (l != nullptr && l->type == RSK_TYPE_INSTRUMENT) out.push_back(reinterpret_cast<const RiskInstrument*>(l));
    }
    return out;
}

/* The counterparty types in symbol order, loaded. */
std::vector<const RiskCptyType*> counterpartyTypes(RiskSession* s) {
    std::vector<const RiskCptyType*> out;
    RiskSymTable* t = rsp_get_rsksymtbl(s, kCptyType, 0);
    const void* cursor = nullptr;
    for (RiskObjectHeader* o = rsksymNext(t, &cursor); o != nullptr; o = rsksymNext(t, &cursor)) {
        RiskObjectHeader* l = rssofiq(s, o);
        if (l != nullptr && l->payload != nullptr) out.push_back(static_cast<const RiskCptyType*>(l->payload));
    }
    return out;
}

/* A single method of an instrument type that names a method (not the default pricing method). */
const NameValue* singleMethod(const RiskInstrument* t, int32_t action) {
    const RiskInstMethod& m = t->singles[action - 1];
    if (m.inUse == 0 || m.name.length <= 0) return nullptr;
    const int64_t n = sizeof RSK_DEFAULT_PRICING_METHOD - 1;
    if (m.name.length == n && strncasecmp(m.name.text, RSK_DEFAULT_PRICING_METHOD, static_cast<size_t>(n)) == 0)
        return nullptr;
    return &m.name;
}

/* The model entries' model (override: override) methods of the instrument types, then of the counterparty types. */
std::vector<PairEntry> modelEntries(RiskSession* s, bool override, int32_t descKind) {
    std::vector<PairEntry> list;
    for (const RiskInstrument* t : instrumentTypes(s)) {
        for (const RiskInstRole* r = t->roles; r != nullptr; r = r->next) {
            const NameValue name = override ? fieldName(r->overrideName) : r->name;
            list.push_back({methodNamed(s, name), descKind, EXP_MK_MODEL});
        }
    }
    for (const RiskCptyType* c : counterpartyTypes(s)) {
        for (const RiskCptyMethod* a = c->methods; a != nullptr; a = a->next) {
            if (fieldName(a->role).length == 0) continue;
            const NameValue name = override ? fieldName(a->overrideName) : a->name;
            list.push_back({methodNamed(s, name), descKind, EXP_MK_MODEL});
        }
    }
    return list;
}

}  // namespace

extern "C" {

int32_t write_method_info(ExpLeaf* leaf, RiskObjectHeader* method, int32_t kind) {
    const RiskMethod* m = methodOf(method);
    bool ok = counted(leaf, method->name.text, method->name.length) && expLeafI32(leaf, kind);
    const bool cashflows = kind != EXP_MK_INPUT && kind != EXP_MK_TRANSFORM && kind != EXP_MK_POSTVAR &&
                           !(kind >= EXP_MK_COMPUTED && kind <= EXP_MK_ROLLUP);
    const bool references = kind != EXP_MK_TRANSFORM && !computed(kind);
    int32_t nCash = 0, nRef = 0, nCast = 0;
    if (!computed(kind)) {
        for (const RiskMethodArg* a = m->args; a != nullptr; a = a->next) {
            nCash += isCashflowVar(*a) ? 1 : 0;
            nRef += isReference(*a) ? 1 : 0;
            nCast += isCast(*a) ? 1 : 0;
        }
    }
    if (ok && cashflows) {
        ok = expLeafI32(leaf, nCash);
        for (const RiskMethodArg* a = m->args; ok && a != nullptr; a = a->next) {
            if (!isCashflowVar(*a)) continue;
            ok = upperField(leaf, a->name.text, a->name.length, kArgField) && cashflowMiddle(leaf, *a) &&
                 expLeafI32(leaf, cashflowCode(a->typeCode)) &&
                 upperField(leaf, a->castText.text, a->castText.length, kCastField);
        }
    }
    if (ok && references) {
        ok = expLeafI32(leaf, nRef);
        for (const RiskMethodArg* a = m->args; ok && a != nullptr; a = a->next) {
            if (!isReference(*a)) continue;
            ok = upperField(leaf, a->name.text, a->name.length, kArgField) &&
                 expLeafI32(leaf, castIndex(a->castText)) &&
                 upperField(leaf, a->castText.text, a->castText.length, kCastField);
        }
        ok = ok && expLeafI32(leaf, nCast);
        for (const RiskMethodArg* a = m->args; ok && a != nullptr; a = a->next) {
            if (!isCast(*a)) continue;
            ok = upperField(leaf, a->name.text, a->name.length, kArgField) && expLeafI32(leaf, castIndex(a->castText));
        }
    }
    if (ok && computed(kind)) {
        const uint8_t f[3] = {static_cast<uint8_t>((m->flags & 2) != 0), static_cast<uint8_t>((m->flags & 1) != 0),
                              static_cast<uint8_t>(m->moreFlag != 0)};
        ok = expLeafWrite(leaf, f, 3);
    }
    const uint8_t tail[2] = {static_cast<uint8_t>(m->hidden != 0),
                             static_cast<uint8_t>((kind == EXP_MK_PRICING || kind == EXP_MK_SCORING ||
                                                   kind == EXP_MK_MODEL) && (m->flags & 4) != 0)};
    ok = ok && expLeafWrite(leaf, tail, 2) && counted(leaf, m->text.text, m->text.length);
    if (ok) return 0;
    expLeafClose(leaf);
    return 1;
}

int32_t write_method_args(ExpLeaf* leaf, RiskObjectHeader* method, int32_t kind) {
    const RiskMethod* m = methodOf(method);
    int32_t n = 0;
    const RiskMethodArg* result = nullptr;
    for (const RiskMethodArg* a = m->args; a != nullptr; a = a->next) {
        if (computed(kind) && isResult(method, *a)) {
            result = a;
            continue;
        }
        n += listed(*a) ? 1 : 0;
    }
    bool ok = expLeafI32(leaf, n);
    for (const RiskMethodArg* a = m->args; ok && a != nullptr; a = a->next) {
        if (a == result || !listed(*a)) continue;
        ok = upperField(leaf, a->name.text, a->name.length, kArgField) && expLeafI32(leaf, a->direction & 0xFF) &&
             expLeafI32(leaf, (a->direction >> 8) & 0xFF);
    }
    if (ok && computed(kind)) {
        const int32_t code = result == nullptr || result->descType == 'n' ? -8
                             : result->declaredLength < 0              ? -result->declaredLength
                                                                       : result->declaredLength;
        ok = expLeafI32(leaf, code);
    }
    if (ok) return 0;
    expLeafClose(leaf);
    return 1;
}

/*
** PROJECT_METHODS: the distinct names (regardless of case, first
** occurrence kept) of the project methods of the named project, or of
** every project in list order; each with its hidden flag and text, or
** 0, 0 and an empty text when the session has no such method.
*/
int32_t exportProjectMethods(ExportContext*, RiskSession* s, QoveitemExt* x, QoveitemStore* parent,
                             RiskObjectHeader* project) {
    std::vector<const RiskNameNode*> names;
    std::unordered_set<std::string> seen;
    auto collect = [&](const RiskObjectHeader* o) {
        const auto* p = o != nullptr ? static_cast<const RiskProject*>(o->payload) : nullptr;
        for (const RiskNameNode* n = p != nullptr ? p->projectMethods.head : nullptr; n != nullptr; n = n->next) {
            std::string key(n->name.text, static_cast<size_t>(n->name.length));
            for (char& c : key) c = upper(c);
            if (seen.insert(key).second) names.push_back(n);
        }
    };
    if (project != nullptr) {
        collect(project);
    } else {
        RiskSymTable* t = rsksymKindTable(s, RSK_KIND_PROJECTS);
        const void* cursor = nullptr;
        for (RiskObjectHeader* p = rsksymNext(t, &cursor); p != nullptr; p = rsksymNext(t, &cursor))
            collect(rssofiq(s, p));
    }
    ExpLeaf leaf;
    if (!openItem(x, parent, kExpStoreItems[EXP_I_PROJECT_METHODS].name, &leaf)) return 1;
    bool ok = expLeafI32(&leaf, static_cast<int32_t>(names.size()));
    for (size_t i = 0; ok && i < names.size(); ++i) {
        RiskObjectHeader* o = rsktrn(s, &names[i]->name);
        const RiskMethod* m = o != nullptr ? methodOf(rssofiq(s, o)) : nullptr;
        const uint8_t flags[2] = {static_cast<uint8_t>(m != nullptr && m->hidden != 0), 0};
        ok = counted(&leaf, names[i]->name.text, names[i]->name.length) && expLeafI32(&leaf, EXP_MK_PROJECT) &&
             expLeafWrite(&leaf, flags, 2) &&
             counted(&leaf, m != nullptr ? m->text.text : nullptr, m != nullptr ? m->text.length : 0);
    }
    expLeafClose(&leaf);
    return ok ? 0 : 1;
}

int32_t exportPricingMethods(RiskSession* s, QoveitemExt* x, QoveitemStore* parent) {
    std::vector<PairEntry> list;
    for (const RiskInstrument* t : instrumentTypes(s)) {
        if (const NameValue* n = singleMethod(t, RSK_INST_ACTION_PRICE))
            list.push_back({methodNamed(s, *n), EXP_MK_PRICING, EXP_MK_PRICING});
    }
    for (const RiskCptyType* c : counterpartyTypes(s)) {
        for (const RiskCptyMethod* a = c->methods; a != nullptr; a = a->next) {
            if (fieldName(a->role).length == 0 && a->action == RSK_CPTY_ACTION_SCORING)
                list.push_back({methodNamed(s, a->name), EXP_MK_SCORING, EXP_MK_SCORING});
        }
    }
    return writePair(x, parent, EXP_I_PRICING_METHODS, list);
}

int32_t exportModelMethods(RiskSession* s, QoveitemExt* x, QoveitemStore* parent) {
    return writePair(x, parent, EXP_I_MODEL_METHODS, modelEntries(s, false, EXP_MK_MODEL));
}

int32_t exportModelOverrideMethods(RiskSession* s, QoveitemExt* x, QoveitemStore* parent) {
    return writePair(x, parent, EXP_I_MOVERRIDE_METHODS, modelEntries(s, true, EXP_MK_MOVERRIDE));
}

int32_t exportPostLoadMethods(RiskSession* s, QoveitemExt* x, QoveitemStore* parent) {
    std::vector<PairEntry> list;
    for (const RiskInstrument* t : instrumentTypes(s)) {
        if (const NameValue* n = singleMethod(t, RSK_INST_ACTION_POSTLOAD))
            list.push_back({methodNamed(s, *n), EXP_MK_POSTLOAD, EXP_MK_PRICING});
    }
    return writePair(x, parent, EXP_I_POSTLOAD_METHODS, list);
}

/* MIT_METHODS and MIT_MARGS: the mitigants' methods; a mitigant type of this host names none, so both are empty. */
int32_t exportMitigationMethods(RiskSession*, QoveitemExt* x, QoveitemStore* parent) {
    return writePair(x, parent, EXP_I_MIT_METHODS, {});
}

/*
** RFT_METHODS and RFT_MARGS of the session's resolved transformations: a
** method (type 3) with its description and argument record of kind 5, a
** linear transformation (type 5) with the short record and its matrix's
** rows (read) then columns (read and written) as arguments. Entries of
** other types get 976/231 and no record, and the count is of the records.
*/
int32_t exportRftMethods(RiskSession* s, QoveitemExt* x, QoveitemStore* parent) {
    std::vector<std::pair<const RiskRftEntry*, RiskObjectHeader*>> entries;
    for (int32_t i = 0; i < s->rftCount; ++i) {
        const RiskRftEntry& e = s->rftEntries[i];
        if (e.type != RSK_RFT_METHOD && e.type != RSK_RFT_LINEAR) {
            xpmlog(EXP_MSG_GROUP, EXP_M_RFTTYPE, "%d", e.type);
            continue;
        }
        RiskObjectHeader* o = e.object != nullptr ? rssofiq(s, e.object) : nullptr;
        if (o != nullptr && o->payload != nullptr) entries.emplace_back(&e, o);
    }
    ExpLeaf leaf;
    if (!openItem(x, parent, kExpStoreItems[EXP_I_RFT_METHODS].name, &leaf)) return 1;
    bool ok = expLeafI32(&leaf, static_cast<int32_t>(entries.size()));
    const uint8_t zero = 0;
    for (size_t i = 0; ok && i < entries.size(); ++i) {
        const auto [e, o] = entries[i];
        ok = e->type == RSK_RFT_METHOD
                 ? write_method_info(&leaf, o, EXP_MK_TRANSFORM) == 0
                 : counted(&leaf, e->name.text, e->name.length) && expLeafI32(&leaf, EXP_MK_TRANSFORM) &&
                       expLeafWrite(&leaf, &zero, 1) && expLeafWrite(&leaf, &zero, 1) && expLeafI32(&leaf, 0);
    }
    expLeafClose(&leaf);
    if (!ok || !openItem(x, parent, kExpStoreItems[EXP_I_RFT_MARGS].name, &leaf)) return 1;
    for (size_t i = 0; ok && i < entries.size(); ++i) {
        const auto [e, o] = entries[i];
        if (e->type == RSK_RFT_METHOD) {
            ok = write_method_args(&leaf, o, EXP_MK_TRANSFORM) == 0;
            continue;
        }
        const auto* m = static_cast<const RiskParamMatrix*>(o->payload);
        ok = expLeafI32(&leaf, m->rows.count + m->columns.count);
        for (const RiskNameList* list : {&m->rows, &m->columns})
            for (int32_t k = 0; ok && k < list->count; ++k)
                ok = upperField(&leaf, list->entries[k].text, list->entries[k].length, kArgField) &&
                     expLeafI32(&leaf, 1) && expLeafI32(&leaf, list == &m->columns ? 1 : 0);
    }
    expLeafClose(&leaf);
    return ok ? 0 : 1;
}

/*
** The pair of a program kind from the entries its program writer left in
** the session's program list (the writer's re-listing pass): the entries
** of the kind's list codes, in list order. Empty while the kind wrote none.
*/
int32_t exportProgramMethods(RiskSession* s, QoveitemExt* x, QoveitemStore* parent, int32_t kind) {
    ExpStoreRow first = EXP_I_PV_METHODS;
    int32_t codes[2] = {RSK_LIST_POSTVAR, RSK_LIST_POSTVAR};
    switch (kind) {
    case EXP_MK_COMPUTED:
        first = EXP_I_COMP_METHODS;
        codes[0] = RSK_LIST_COMPUTED;
        codes[1] = RSK_LIST_COMPROLLUP;
        break;
    case EXP_MK_PREQUERY: first = EXP_I_PQRY_METHODS; codes[0] = codes[1] = RSK_LIST_PREQUERY; break;
    case EXP_MK_ROLLUP: first = EXP_I_ROLLUP_METHODS; codes[0] = codes[1] = RSK_LIST_ROLLUP; break;
    case EXP_MK_INPUT: first = EXP_I_INPUT_METHODS; codes[0] = codes[1] = RSK_LIST_INPUT; break;
    default: break;
    }
    std::vector<PairEntry> list;
    const RiskGenState* g = s != nullptr ? s->gen : nullptr;
    for (const RiskProgEntry* e = g != nullptr ? g->entries : nullptr; e != nullptr; e = e->next)
        if (e->type == RSK_PROG_METHOD && (e->list == codes[0] || e->list == codes[1]))
            list.push_back({e->method, kind, kind});
    return writePair(x, parent, first, list);
}

}  // extern "C"
