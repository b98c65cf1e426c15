/*
** The instrument items of the project store: IVARS (the twelve standard
** instrument variables, then every declared instrument variable once, in
** the order instrument types first name them) and INSTRUMENTS (every
** instrument type with its methods, model entries, Monte Carlo settings,
** own and inherited default values and the variables it uses). Called by
** the project-store driver, IVARS first.
*/
#include <strings.h>

#include <cstring>

#include "expwriters.h"
#include "qov/sup.h"
#include "qovrskhash.h"
#include "rskeds.h"
#include "rskmlog.h"

namespace {

constexpr int32_t kVariableType = 12;
constexpr int32_t kUserOutputKind = 7;      /* declared variables of this kind are user output variables */
constexpr int32_t kArrayType = 60;          /* data type of a numeric array */
constexpr int32_t kHashEntries = 1000;      /* expected entries of the name tables */
constexpr int32_t kNoDefaults = -1111111111;/* the folded default count of a flagged type without defaults */
constexpr char kQuadValue[] = "_QUAD_VALUE_";

/* Positions (from 1) of the session's standard instrument variables that IVARS carries, in its order. */
constexpr int32_t kStandardOrder[] = {1, 2, 7, 17, 5, 6, 10, 15, 16, 12, 11, 9};

/* Bytes of a name without trailing blanks, at most 32. */
int32_t nameLen(const char* text, int64_t len) {
    int64_t n = text == nullptr || len <= 0 ? 0 : len > RSK_NAME_MAX ? RSK_NAME_MAX : len;
    while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\0')) --n;
    return static_cast<int32_t>(n);
}

/*
** A character position variable: a character kind (K2, K10) of a character
** data type (D2, D10; a character kind of numeric type is numeric). It is an
** instrument variable as one of the numeric kind 1 is, so that a position
** can carry it and a run can class by it.
*/
bool isCharacterVariable(const RiskVariable* v) {
    return (v->kind == 2 || v->kind == 10) && (v->dataType == 2 || v->dataType == 10);
}

/* The name is one of the standard instrument variables' (case-blind). */
bool isStandardName(const char* text, int64_t len) {
    const int32_t n = nameLen(text, len);
    for (const RiskStdInstVar& v : kRiskStdInstVars)
        if (static_cast<int32_t>(std::strlen(v.name)) == n && strncasecmp(v.name, text, static_cast<size_t>(n)) == 0)
            return true;
    return false;
}

/*
** Keys of a name table: 32-byte blank-padded copies of names in one block
** of the run's pool (the table holds its keys by reference).
*/
struct Keys {
    QOVPool* pool;
    char*    block;              /* count keys of 32 bytes */
    int64_t  used;
    int64_t  count;
};

bool keysMake(Keys* k, QOVPool* pool, int64_t count) {
    *k = Keys{pool, nullptr, 0, count};
    if (count <= 0) return true;
    k->block = static_cast<char*>(pool->alloc(pool, static_cast<uint64_t>(count) * RSK_NAME_MAX, 0));
    return k->block != nullptr;
}

/* The next key, holding the name; null when the block is used up. */
const char* keysAdd(Keys* k, const char* text, int64_t len) {
    if (k->used >= k->count) return nullptr;
    char* key = k->block + k->used++ * RSK_NAME_MAX;
    std::memset(key, ' ', RSK_NAME_MAX);
    const int32_t n = nameLen(text, len);
    if (n > 0) std::memcpy(key, text, static_cast<size_t>(n));
    return key;
}

void keysFree(Keys* k) {
    if (k->block != nullptr) k->pool->free(k->pool, k->block);
    k->block = nullptr;
}

/* A case-blind name table of 32-byte keys in pool, or null. */
QovRskHash* nameTable(ExportContext* ctx) {
    return qovrsk_hashcreateIgnoreCase(ctx->pool, qovrsk_hashsize(kHashEntries), RSK_NAME_MAX, ctx->encoding);
}

/* One IVARS record: name field, data type, size, label. */
bool writeRecord(ExpLeaf* leaf, const char* name, int64_t nameLength, int32_t type, int32_t size, const char* label,
                 int64_t labelLen) {
    return expLeafFixed(leaf, name, nameLength, RSK_NAME_MAX) && expLeafI32(leaf, type) && expLeafI32(leaf, size) &&
           expLeafText(leaf, label, static_cast<int32_t>(labelLen));
}

/* The size of an IVARS record: a character variable's length, an array's dimension, else 0. */
int32_t recordSize(int32_t type, int16_t length) {
    if (type == 2 || type == 10 || type == kArrayType) return length;
    return 0;
}

/* The parent instrument type of t (loaded), or null. */
RiskInstrument* parentOf(RiskSession* s, const RiskInstrument* t) {
    if (t->superName.length == 0) return nullptr;
    RiskObjectHeader* o = rsksym(s, rsp_get_rsksymtbl(s, RSK_TYPE_INSTRUMENT, 0), &t->superName);
    if (o == nullptr) return nullptr;
    if (o->loadState != RSK_LOAD_COMPLETE) rskedsLoadRiskObject(s, o);
    return reinterpret_cast<RiskInstrument*>(o);
}

/* A stripped text of a 32-byte blank-padded field. */
bool writeStripped(ExpLeaf* leaf, const char* field) {
    return expLeafText(leaf, field, nameLen(field, RSK_NAME_MAX));
}

/* The method entries of a type: count, then per entry its method name and the five fields with the override value. */
bool writeEntries(ExpLeaf* leaf, const RiskInstrument* t) {
    bool ok = expLeafI32(leaf, t->roleCount);
    for (const RiskInstRole* r = t->roles; ok && r != nullptr; r = r->next)
        ok = expLeafText(leaf, r->name.text, static_cast<int32_t>(r->name.length)) && writeStripped(leaf, r->role) &&
             writeStripped(leaf, r->from) && writeStripped(leaf, r->to) && expLeafF64(leaf, r->overrideValue) &&
             writeStripped(leaf, r->overrideName) && writeStripped(leaf, r->tmxName);
    return ok;
}

/* The character length of the session's variable of that name (sign-extended from 16 bits), 0 when unknown. */
int32_t characterLength(RiskSession* s, const NameValue* name) {
    RiskObjectHeader* o = rsksym(s, rsp_get_rsksymtbl(s, kVariableType, 0), name);
    return o != nullptr ? reinterpret_cast<const RiskVariable*>(o)->valueLength : 0;
}

/* The ancestors of t after it, nearest first, up to an inheritance loop: at most max types in all. */
template <typename F>
void forChain(RiskSession* s, RiskInstrument* t, F f) {
    const int64_t max = s->instruments.count + 1;
    int64_t depth = 0;
    for (RiskInstrument* at = t; at != nullptr && depth < max; at = parentOf(s, at), ++depth) {
        if (depth > 0 && at == t) break;
        f(at);
    }
}

/*
** The default values of t and of its ancestors, nearest first, one per
** variable (the nearest wins), into table in that order, keyed from keys.
** false without memory.
*/
bool collectDefaults(RiskSession* s, RiskInstrument* t, QovRskHash* table, Keys* keys) {
    bool ok = true;
    forChain(s, t, [&](RiskInstrument* at) {
        for (RiskInstDefault* d = at->defaults; ok && d != nullptr; d = d->next) {
            const char* key = keysAdd(keys, d->variable.text, d->variable.length);
            if (key == nullptr) ok = false;
            else if (qovrsk_hashfind(table, key) == nullptr) ok = qovrsk_hashinsert2(table, d, key, nullptr) == 0;
        }
    });
    return ok;
}

/* Free a name table (null accepted) and its keys. */
void dropTable(QovRskHash* table, Keys* keys) {
    qovrsk_hashdelete(table);
    keysFree(keys);
}

/* One default record: name field, character length, value kind, then the value. */
bool writeDefault(RiskSession* s, ExpLeaf* leaf, const RiskInstDefault* d) {
    const bool numeric = d->kind == RSK_DEFAULT_NUMERIC;
    if (!expLeafFixed(leaf, d->variable.text, d->variable.length, RSK_NAME_MAX) ||
        !expLeafI32(leaf, characterLength(s, &d->variable)) || !expLeafI32(leaf, numeric ? 1 : 2))
        return false;
    return numeric ? expLeafF64(leaf, d->number) : expLeafText(leaf, d->text.text, static_cast<int32_t>(d->text.length));
}

/* One instrument type's record; 1 after a failed write, 2 without memory (the leaf still open), else 0. */
int32_t writeType(ExportContext* ctx, RiskSession* s, ExpLeaf* leaf, RiskInstrument* t) {
    const RiskInstMethod& pricing = t->singles[RSK_INST_ACTION_PRICE - 1];
    const RiskInstMethod& postLoad = t->singles[RSK_INST_ACTION_POSTLOAD - 1];
    const bool quad = pricing.inUse == 0;
    bool ok = expLeafText(leaf, t->h.usn.text, static_cast<int32_t>(t->h.usn.length));
    ok = ok && (quad ? expLeafText(leaf, kQuadValue, sizeof kQuadValue - 1)
                     : expLeafText(leaf, pricing.name.text, static_cast<int32_t>(pricing.name.length)));
    ok = ok && (postLoad.inUse == 0 ? expLeafI32(leaf, 0)
                                    : expLeafText(leaf, postLoad.name.text, static_cast<int32_t>(postLoad.name.length)));
    ok = ok && writeEntries(leaf, t) && expLeafI32(leaf, t->mcType) && expLeafI32(leaf, t->mcReps);
    if (!ok) return 1;

    QovRskHash* defaults = nameTable(ctx);
    if (defaults == nullptr) {
        xpmlog(EXP_MSG_GROUP, EXP_M_NAMETABLE, nullptr);
        return 2;
    }
    int64_t candidates = 0;
    forChain(s, t, [&](RiskInstrument* at) { candidates += at->defaultCount; });
    Keys keys;
    if (!keysMake(&keys, ctx->pool, candidates) || !collectDefaults(s, t, defaults, &keys)) {
        dropTable(defaults, &keys);
        return 2;
    }
    int32_t d = static_cast<int32_t>(qovrsk_hashcount(defaults));
    if (!quad && t->valRecord1 != 0) d = d == 0 ? kNoDefaults : -d;
    ok = expLeafI32(leaf, d);
    for (QovRskEntry* e = defaults->first; ok && e != nullptr; e = e->next)
        ok = writeDefault(s, leaf, static_cast<const RiskInstDefault*>(e->value));
    dropTable(defaults, &keys);
    if (!ok) return 1;

    QovRskHash* vars = nameTable(ctx);
    if (vars == nullptr || !keysMake(&keys, ctx->pool, t->varCount)) {
        if (vars == nullptr) rskmlog(&s->msgContext, 598, 322);
        dropTable(vars, &keys);
        return 2;
    }
    bool stored = true;
    for (const RiskNameNode* n = t->vars; stored && n != nullptr; n = n->next) {
        const char* key = keysAdd(&keys, n->name.text, n->name.length);
        stored = key != nullptr && (qovrsk_hashfind(vars, key) != nullptr ||
                                    qovrsk_hashinsert2(vars, const_cast<RiskNameNode*>(n), key, nullptr) == 0);
    }
    ok = stored && expLeafI32(leaf, static_cast<int32_t>(qovrsk_hashcount(vars)));
    for (QovRskEntry* e = vars->first; ok && e != nullptr; e = e->next) {
        const auto* n = static_cast<const RiskNameNode*>(e->value);
        ok = expLeafFixed(leaf, n->name.text, n->name.length, RSK_NAME_MAX);
    }
    dropTable(vars, &keys);
    if (!stored) return 2;
    return ok ? 0 : 1;
}

}  // namespace

extern "C" {

bool expIsInstVar(const RiskVariable* v) {
    return v->kind == RSK_VAR_KIND_INSTRUMENT || v->kind == kUserOutputKind || isCharacterVariable(v);
}

int32_t writeInstVar(ExpLeaf* leaf, const RiskVariable* v) {
    const RiskObjectHeader& h = v->h;
    if (writeRecord(leaf, h.usn.text, h.usn.length, v->dataType, recordSize(v->dataType, v->valueLength),
                    h.props.label.text, h.props.label.text != nullptr ? h.props.label.length : 0))
        return 0;
    expLeafClose(leaf);
    return 1;
}

int32_t exportInstVars(ExportContext* ctx, RiskSession* s, QoveitemExt* x, QoveitemStore* parent) {
    ExpLeaf leaf;
    if (expLeafOpenLogged(x, parent, L"IVARS", 5, &leaf) != 0) return 1;
    QovRskHash* declared = nameTable(ctx);
    Keys keys;
    if (declared == nullptr || !keysMake(&keys, ctx->pool, s->variables.count)) {
        xpmlog(EXP_MSG_GROUP, EXP_M_NAMETABLE, nullptr);
        if (declared != nullptr) dropTable(declared, &keys);
        expLeafClose(&leaf);
        return 1;
    }
    /* Declared variables by name; a name declared twice keeps its first variable. */
    bool ok = true;
    for (RiskObjectHeader* o = s->variables.head; ok && o != nullptr; o = o->next) {
        const auto* v = reinterpret_cast<const RiskVariable*>(o);
        if (!expIsInstVar(v) || v->kind == kUserOutputKind) continue;
        /* a character variable named as a standard one (InstID, Currency, ...) is that one, written above */
        if (isCharacterVariable(v) && isStandardName(o->usn.text, o->usn.length)) continue;
        const char* key = keysAdd(&keys, o->usn.text, o->usn.length);
        ok = key != nullptr && (qovrsk_hashfind(declared, key) != nullptr ||
                                qovrsk_hashinsert2(declared, o, key, nullptr) == 0);
    }
    if (!ok) {
        xpmlog(EXP_MSG_GROUP, EXP_M_NAMETABLE, nullptr);
        dropTable(declared, &keys);
        expLeafClose(&leaf);
        return 1;
    }
    ok = expLeafI32(&leaf, static_cast<int32_t>(qovrsk_hashcount(declared)) + 12);
    for (int32_t pos : kStandardOrder) {
        if (!ok) break;
        const RiskStdInstVar& v = kRiskStdInstVars[pos - 1];
        ok = writeRecord(&leaf, v.name, static_cast<int64_t>(std::strlen(v.name)), v.dataType,
                         recordSize(v.dataType, v.length), v.label, static_cast<int64_t>(std::strlen(v.label)));
    }
    /* The variables the instrument types name, at their first naming; then the rest in declaration order. */
    char key[RSK_NAME_MAX];
    for (RiskObjectHeader* o = s->instruments.head; ok && o != nullptr; o = o->next) {
        const auto* t = reinterpret_cast<const RiskInstrument*>(o);
        for (const RiskNameNode* n = t->vars; ok && n != nullptr; n = n->next) {
            std::memset(key, ' ', sizeof key);
            const int32_t len = nameLen(n->name.text, n->name.length);
            if (len > 0) std::memcpy(key, n->name.text, static_cast<size_t>(len));
            const auto* v = static_cast<const RiskVariable*>(qovrsk_hashremove(declared, key));
            if (v != nullptr) ok = writeInstVar(&leaf, v) == 0;
        }
    }
    for (QovRskEntry* e = declared->first; ok && e != nullptr; e = e->next)
        ok = writeInstVar(&leaf, static_cast<const RiskVariable*>(e->value)) == 0;
    dropTable(declared, &keys);
    expLeafClose(&leaf);
    return ok ? 0 : 1;
}

int32_t exportInstruments(ExportContext* ctx, RiskSession* s, QoveitemExt* x, QoveitemStore* parent) {
    ExpLeaf leaf;
    if (expLeafOpenLogged(x, parent, L"INSTRUMENTS", 11, &leaf) != 0) return 1;
    int32_t rc = expLeafI32(&leaf, static_cast<int32_t>(s->instruments.count)) ? 0 : 1;
    for (RiskObjectHeader* o = s->instruments.head; rc == 0 && o != nullptr; o = o->next) {
        if (o->loadState != RSK_LOAD_COMPLETE) rskedsLoadRiskObject(s, o);
        rc = writeType(ctx, s, &leaf, reinterpret_cast<RiskInstrument*>(o));
    }
    expLeafClose(&leaf);
    return rc == 0 ? 0 : 1;
}

}  // extern "C"
