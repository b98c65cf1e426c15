/*
** VAR_INFO, the call routine through which a user method asks about a
** variable of the risk environment (its metadata, its array's
** interpolation settings, its output variable's flags, or its current
** value in the running method). Installed for every program but the
** query ones; the call site keeps the value option's symbol per slot.
*/
#include <cstring>

#include "qovcmp.h"
#include "qovjnl.h"
#include "qovmtrack.h"
#include "qovrskrec.h"
#include "qovrskutil.h"
#include "qovtwvutil.h"
#include "rskenv.h"
#include "rskfnlib.h"
#include "rskmethtype.h"
#include "skmem.h"

namespace {

inline double missing() { return skMissVal('.'); }

/* Option codes of VAR_INFO. */
enum VarInfoOption : int32_t {
    VI_MATURITY = 1, VI_LAGGRID, VI_INTERPOLATE, VI_FROMCUR, VI_CURRENCY, VI_TOCUR, VI_TYPE, VI_ROLE,
    VI_BASEVAR, VI_MLEVEL, VI_GROUP, VI_DESC, VI_LABEL, VI_NOFX, VI_FX, VI_NOHOLDING, VI_HOLDING,
    VI_SHORTPOS, VI_NOSHORTPOS, VI_FORMAT, VI_ROLLUP, VI_COMPTYPE, VI_LOWER, VI_LOWERVALUE, VI_UPPER,
    VI_UPPERVALUE, VI_EXTRAPOLATE, VI_VALUE, VI_ALPOS, VI_NOALPOS
};

/* An option name, its code and the result type it needs ('n', 'c'; 0: by the variable's data type). */
struct OptionDef {
    const char* name;
    int32_t     code;
    char        type;
};
constexpr OptionDef kOptions[] = {
    {"maturity", VI_MATURITY, 'n'},     {"laggrid", VI_LAGGRID, 'c'},       {"interpolate", VI_INTERPOLATE, 'c'},
    {"fromcur", VI_FROMCUR, 'c'},       {"currency", VI_CURRENCY, 'c'},     {"tocur", VI_TOCUR, 'c'},
    {"type", VI_TYPE, 'c'},             {"role", VI_ROLE, 'c'},             {"basevar", VI_BASEVAR, 'c'},
    {"mlevel", VI_MLEVEL, 'c'},         {"group", VI_GROUP, 'c'},           {"desc", VI_DESC, 'c'},
    {"label", VI_LABEL, 'c'},           {"nofx", VI_NOFX, 'n'},             {"fx", VI_FX, 'n'},
    {"noholding", VI_NOHOLDING, 'n'},   {"holding", VI_HOLDING, 'n'},       {"shortpos", VI_SHORTPOS, 'n'},
    {"noshortpos", VI_NOSHORTPOS, 'n'}, {"format", VI_FORMAT, 'c'},         {"rollup", VI_ROLLUP, 'n'},
    {"comptype", VI_COMPTYPE, 'n'},     {"lower", VI_LOWER, 'c'},           {"lowervalue", VI_LOWERVALUE, 'n'},
    {"upper", VI_UPPER, 'c'},           {"uppervalue", VI_UPPERVALUE, 'n'}, {"extrapolate", VI_EXTRAPOLATE, 'c'},
    {"value", VI_VALUE, 0},             {"alpos", VI_ALPOS, 'n'},           {"noalpos", VI_NOALPOS, 'n'},
};

constexpr int32_t kNoVariable = 999;   /* the data type given when no variable was found */

/*
** The option code of a text (trailing blanks stripped; case-blind, equal
** length) and its result type: 'n', 'c', or a blank for an unknown name
** or, for "value", a data type that gives no type.
*/
int32_t GetReturnDataType(const char* text, int64_t length, int32_t dataType, char* type, int32_t* code) {
    int32_t len = rskStripLen(text, length);
    *type = ' ';
    *code = 0;
    for (const OptionDef& o : kOptions) {
        if (static_cast<int32_t>(strlen(o.name)) != len || qovcmp_zcompup(text, o.name, len) != 0) continue;
        *code = o.code;
        if (o.type != 0) *type = o.type;
        else if (dataType == 1 || dataType == 3) *type = 'n';
        else if (dataType == 2 || dataType == 10) *type = 'c';
        return len;
    }
    return len;
}

/* The value option's symbol on one slot: looked up once per name. */
struct alignas(64) VarInfoSlot {
    char       name[64];       /* the name last looked up */
    int32_t    nameLen;        /* its bytes; -1 before the first look-up */
    DvxSymbol* symbol;         /* the program's symbol of that name, or null */
};

/* What a call site keeps: one record per execution slot. */
struct VarInfoSite {
    VarInfoSlot* slots;
    int32_t      slotCount;
};

const DvxApi* apiOf(DvxCall* call) { return cmpeApi(static_cast<CmpExecutor*>(call->context)); }
void** instOf(DvxCall* call) { return static_cast<CmpExecutor*>(call->context)->instance; }

/*
** Compile-time check: three arguments, a character name and option, a
** numeric or character variable for the answer; a literal option must be
** known, supported and of the answer's type. 0 with the site's records
** attached; 1 after a message at level 4.
*/
int32_t qovrskvarinfo_init(DvxCall* call) {
    const DvxApi* api = apiOf(call);
    QOVJournal* jnl = rskCompileJnl(api, call);
    auto fail = [&](int32_t message, auto... args) {
        if (jnl != nullptr) qovlStatusToJnl(jnl, QOV_LVL_ERROR, rskMsg(message), args...);
        return 1;
    };
    if (call->argc != 3) return fail(387);
    DvxArgDesc d[4]{};
    for (int32_t k = 1; k <= 3; ++k) api->argDesc(call, k, &d[k]);
    if (d[1].type != 'c') return fail(388);
    if (d[2].type != 'c') return fail(389);
    if (d[3].form != DVX_FORM_VARIABLE || (d[3].type != 'n' && d[3].type != 'c')) return fail(390);
    if (d[2].form == DVX_FORM_LITERAL) {
        const DvxText* t = api->argText(call, 2);
        char type = ' ';
        int32_t code = 0;
        int32_t len = GetReturnDataType(t != nullptr ? t->text : nullptr, t != nullptr ? t->length : 0, 1, &type, &code);
        const char* text = t != nullptr ? t->text : "";
        if (code == 0 || code == VI_FORMAT) return fail(391, len, text);
        if (code != VI_VALUE && type != d[3].type) return fail(type == 'c' ? 392 : 393, len, text);
    }
    int32_t slots = api->slotCount(call->compiler);
    if (slots < 1) slots = 1;
    uint64_t bytes = sizeof(VarInfoSite) + 64 + sizeof(VarInfoSlot) * static_cast<uint64_t>(slots);
    void* block = qovmAllocTracker(__FILE__, __LINE__, rskInstPool(instOf(call)), bytes, QOV_ALLOC_ZERO);
    if (block == nullptr) return fail(1, static_cast<long long>(bytes));
    auto* site = static_cast<VarInfoSite*>(block);
    site->slots = reinterpret_cast<VarInfoSlot*>((reinterpret_cast<uintptr_t>(site + 1) + 63) & ~uintptr_t{63});
    site->slotCount = slots;
    for (int32_t i = 0; i < slots; ++i) site->slots[i].nameLen = -1;
    api->setArgMark(call, 1, DVX_MARK_READ);
    api->setArgMark(call, 2, DVX_MARK_READ);
    api->setArgMark(call, 3, DVX_MARK_WRITTEN);
    api->setSiteData(call, site);
    return 0;
}

/* The name a symbol carries, or an empty one. */
int32_t symbolName(const DvxApi* api, DvxSymbol* s, const char** name) {
    int16_t len = 0;
    *name = s != nullptr ? api->symbolName(s, &len) : nullptr;
    return *name != nullptr ? len : 0;
}

/*
** The variable or array (arrays: true) argument 1 names: its text without
** trailing blanks as a name, else (a character argument) the variable a
** reference variable of the running method of that full name is bound to
** on the slot. Null when neither gives one.
*/
void* findNamed(DvxCall* call, bool arrays) {
    const DvxApi* api = apiOf(call);
    void** inst = instOf(call);
    const DvxText* t = api->argText(call, 1);
    if (t == nullptr || t->text == nullptr) return nullptr;
    auto lookup = [&](const char* name, int32_t len) -> void* {
        if (len <= 0) return nullptr;
        if (arrays) return rskLoaderCall<ArraySpec*>(inst, RSKU_FINDARRAY, nullptr, name, len);
        return rskLoaderCall<RfVarSpec*>(inst, RSKU_FINDVAR, nullptr, name, len);
    };
    if (void* v = lookup(t->text, rskStripLen(t->text, t->length))) return v;
    auto* x = static_cast<CmpExecutor*>(call->context);
    int32_t full = t->length > INT32_MAX ? INT32_MAX : static_cast<int32_t>(t->length);
    RefVarSpec* r = rskMethodReference(inst, cmpeGetMethodStruct(x, call->slot), call->slot, t->text, full);
    if (r == nullptr) return nullptr;
    const char* bound = nullptr;
    int32_t len = symbolName(api, rskReferenceTarget(r, call->slot), &bound);
    return lookup(bound, len);
}

/*
** The output variable named by argument 1's full text (equal length,
** case-blind): the project's first, then the user output variables; null
** when neither has it.
*/
const OutVarSpec* FindOutvar(DvxCall* call) {
    const DvxText* t = apiOf(call)->argText(call, 1);
    if (t == nullptr || t->text == nullptr || t->length <= 0 || t->length > 32) return nullptr;
    auto len = static_cast<int32_t>(t->length);
    void** inst = instOf(call);
    for (int32_t list = 0; list < 2; ++list) {
        OutVarSpec* head = nullptr;
        rskLoaderCall<int32_t>(inst, list == 0 ? RSKU_GETOUTVARS : RSKU_GETUSEROUTVARS, 0, &head);
        for (const OutVarSpec* o = head; o != nullptr; o = o->next)
            if (static_cast<int32_t>(strnlen(o->name, sizeof o->name)) == len && qovcmp_zcompup(o->name, t->text, len) == 0)
                return o;
    }
    return nullptr;
}

/* The role name of a role code, or null for a code without one. */
const char* roleName(int32_t role) {
    switch (role) {
        case 301: return "VAR";
        case 321: case 411: case 421: case 422: case 423: case 424: case 431: case 432: case 433: case 434: return "IR";
        case 341: case 451: return "FX";
        case 441: return "FX_SPOT";
        case 501: case 511: case 521: case 522: case 523: case 524: case 531: case 532: case 533: case 534:
            return "VOLATILITY";
        default: return nullptr;
    }
}

/* The name of a spline end kind; "NONE" for any other. */
const char* endName(int32_t kind) {
    static constexpr const char* kNames[] = {"NOTAKNOT", "SLOPE", "CURVATURE", "NATURAL"};
    return kind >= 1 && kind <= 4 ? kNames[kind - 1] : "NONE";
}

/* The interpolation method's name of a code; "UNKNOWN" outside 0 to 6. */
const char* methodName(int32_t code) {
    static constexpr const char* kNames[] = {"NONE", "LINEAR", "LOGLINEAR", "CUBIC", "SPLINE", "STEP", "FWDRATE"};
    return code >= 0 && code <= 6 ? kNames[code] : "UNKNOWN";
}

/* Where an answer goes: argument 3's value or text. */
struct Answer {
    const DvxApi* api;
    double*       num;
    DvxText*      text;
    void put(double v) const {
        if (num != nullptr) *num = v;
    }
    void put(const char* s, int64_t len) const {
        if (text != nullptr && s != nullptr) api->assignText(text, s, len);
    }
    void put(const char* s) const { put(s, s != nullptr ? static_cast<int64_t>(strlen(s)) : 0); }
};

/* The bytes of a fixed field up to its first NUL. */
int64_t fieldLen(const char* s, size_t cap) { return static_cast<int64_t>(strnlen(s, cap)); }

/* The slot's symbol of a name, looked up when the name differs from the last one. */
DvxSymbol* valueSymbol(DvxCall* call, const char* name, int32_t len) {
    const DvxApi* api = apiOf(call);
    auto* site = static_cast<VarInfoSite*>(api->getSiteData(call));
    VarInfoSlot* s = site != nullptr && call->slot >= 0 && call->slot < site->slotCount ? &site->slots[call->slot] : nullptr;
    if (s != nullptr && s->nameLen == len && memcmp(s->name, name, static_cast<size_t>(len)) == 0) return s->symbol;
    DvxSymbol* sym = api->findSymbol(call->compiler, name, len, api->scope(call->compiler));
    if (s != nullptr && len <= static_cast<int32_t>(sizeof s->name)) {
        memcpy(s->name, name, static_cast<size_t>(len));
        s->nameLen = len;
        s->symbol = sym;
    }
    return sym;
}

/* The option "value": the variable's current value in the running method, or a message at level 3. */
void answerValue(DvxCall* call, const RfVarSpec* v, const Answer& out, QOVJournal* jnl) {
    const DvxApi* api = apiOf(call);
    auto* x = static_cast<CmpExecutor*>(call->context);
    auto note = [&](int32_t message, auto... args) {
        if (jnl != nullptr) qovlStatusToJnl(jnl, QOV_LVL_WARN, rskMsg(message), args...);
    };
    auto nameLen = static_cast<int32_t>(fieldLen(v->name, sizeof v->name));
    DvxSymbol* sym = valueSymbol(call, v->name, nameLen);
    MethodSpec* m = cmpeGetMethodStruct(x, call->slot);
    if (m == nullptr) return note(394);
    const char* type = qovrskGetMethodString(m->kind);
    auto typeLen = static_cast<int32_t>(strlen(type));
    int32_t rule = qovrskCheckVarRefContext(m->kind, v->typeCode, nameLen, v->name, v->post);
    if (rule == 2) return note(395, nameLen, v->name);
    if (rule == 1) return note(396, nameLen, v->name, typeLen, type);
    if (sym == nullptr) {
        if (nameLen == 8 && qovcmp_zcompup(v->name, "BASEDATE", 8) == 0)
            return out.put(rskLoaderCall<double>(x->instance, RSKU_GETRUNDATE, missing(), 0));
        return note(397, nameLen, v->name);
    }
    if (v->valueType == 1 || v->valueType == 3) {
        const double* p = api->numAddress(sym, call->exec);
        if (p == nullptr) return note(396, nameLen, v->name, typeLen, type);
        return out.put(*p);
    }
    if (v->valueType == 2) {
        const DvxText* t = api->charValue(sym, call->exec);
        if (t == nullptr) return note(396, nameLen, v->name, typeLen, type);
        return out.put(t->text, t->length);
    }
}

/* Run of VAR_INFO: argument 3 reset (blank or missing), then the answer when there is one; always 0. */
int32_t qovrskvarinfo(DvxCall* call) {
    const DvxApi* api = apiOf(call);
    QOVJournal* jnl = rskExecJnl(call);
    DvxArgDesc d{};
    api->argDesc(call, 3, &d);
    Answer out{api, d.type == 'n' ? api->argNum(call, 3) : nullptr, d.type == 'c' ? api->argText(call, 3) : nullptr};
    if (out.text != nullptr) api->assignText(out.text, "", 0);
    out.put(missing());
    auto* v = static_cast<RfVarSpec*>(findNamed(call, false));
    const DvxText* opt = api->argText(call, 2);
    const char* optText = opt != nullptr && opt->text != nullptr ? opt->text : "";
    char type = ' ';
    int32_t code = 0;
    int32_t optLen = GetReturnDataType(optText, opt != nullptr ? opt->length : 0, v != nullptr ? v->valueType : kNoVariable,
                                       &type, &code);
    auto fail = [&](int32_t message, auto... args) {
        if (jnl != nullptr) qovlStatusToJnl(jnl, QOV_LVL_ERROR, rskMsg(message), args...);
        return 0;
    };
    if (type != d.type) {
        if (type == ' ') {
            const DvxText* n = api->argText(call, 1);
            return fail(398, n != nullptr ? rskStripLen(n->text, n->length) : 0, n != nullptr ? n->text : "");
        }
        return fail(type == 'c' ? 392 : 393, optLen, optText);
    }
    const bool rf = v != nullptr && v->typeCode == 2;
    auto arrayInterp = [&]() -> const ArrayInterp* {
        auto* a = static_cast<ArraySpec*>(findNamed(call, true));
        return a != nullptr ? a->interp : nullptr;
    };
    switch (code) {
        case VI_MATURITY: if (rf) out.put(v->maturity); break;
        case VI_LAGGRID:
            if (rf && v->lagGrid != nullptr) out.put(v->lagGrid->name, fieldLen(v->lagGrid->name, sizeof v->lagGrid->name));
            break;
        case VI_INTERPOLATE: if (const ArrayInterp* i = arrayInterp()) out.put(methodName(i->method)); break;
        case VI_FROMCUR: if (rf) out.put(v->fromCurrency, 3); break;
        case VI_CURRENCY:
        case VI_TOCUR: if (rf) out.put(v->currency, 3); break;
        case VI_TYPE:
            if (v != nullptr && v->valueType == 1) out.put("NUMERIC");
            else if (v != nullptr && v->valueType == 3) out.put("DATE");
            break;
        case VI_ROLE: if (v != nullptr) out.put(roleName(v->roleCode)); break;
        case VI_BASEVAR:
            if (rf && v->roleCode == 501) out.put(v->baseVar, rskStripLen(v->baseVar, fieldLen(v->baseVar, 32)));
            break;
        case VI_MLEVEL:
            if (rf && v->measurementLevel == 1) out.put("RATIO");
            else if (rf && v->measurementLevel == 2) out.put("INTERVAL");
            break;
        case VI_GROUP:
            if (v != nullptr && v->group != nullptr && v->typeCode != 11 && v->typeCode != 12) out.put(v->group);
            break;
        case VI_LABEL:
            if (v != nullptr && v->labelLen > 0 && v->label != nullptr) out.put(v->label, rskStripLen(v->label, v->labelLen));
            break;
        case VI_NOFX: case VI_FX: case VI_NOHOLDING: case VI_HOLDING: case VI_SHORTPOS: case VI_NOSHORTPOS:
        case VI_ALPOS: case VI_NOALPOS:
            if (const OutVarSpec* o = FindOutvar(call)) {
                /* options 0 holding, 1 short position, 2 fx, 3 alpos; the odd codes of a pair answer "set" */
                int32_t flag = code == VI_NOFX || code == VI_FX           ? o->options[2]
                               : code == VI_NOHOLDING || code == VI_HOLDING ? o->options[0]
                               : code == VI_SHORTPOS || code == VI_NOSHORTPOS ? o->options[1]
                                                                             : o->options[3];
                bool set = flag == 1;
                bool asksSet = code == VI_FX || code == VI_HOLDING || code == VI_SHORTPOS || code == VI_ALPOS;
                out.put(set == asksSet ? 1.0 : 0.0);
            }
            break;
        case VI_ROLLUP:
            if (const OutVarSpec* o = FindOutvar(call); o != nullptr && o->options[8] != -1) out.put(o->options[8]);
            break;
        case VI_COMPTYPE:
            if (const OutVarSpec* o = FindOutvar(call)) out.put(o->options[5] == 1 ? 3.0 : o->options[4] == 1 ? 0.0 : 4.0);
            break;
        case VI_LOWER: { const ArrayInterp* i = arrayInterp(); out.put(endName(i != nullptr ? i->lowerCondition : 0)); break; }
        case VI_UPPER: { const ArrayInterp* i = arrayInterp(); out.put(endName(i != nullptr ? i->upperCondition : 0)); break; }
        case VI_LOWERVALUE: if (const ArrayInterp* i = arrayInterp()) out.put(i->lowerValue); break;
        case VI_UPPERVALUE: if (const ArrayInterp* i = arrayInterp()) out.put(i->upperValue); break;
        case VI_EXTRAPOLATE: {
            const ArrayInterp* i = arrayInterp();
            int32_t e = i != nullptr ? i->extrapolation : 0;
            out.put(e == 2 ? "CONSTANT" : e == 1 ? "MISSING" : "NONE");
            break;
        }
        case VI_VALUE: answerValue(call, v, out, jnl); break;  /* a variable exists: "value" had a type */
        default: return fail(391, optLen, optText);
    }
    return 0;
}

}  // namespace

extern "C" QovStatus qovrskvarinfo_install(CmpExecutor* x) {
    return rskRegister(x, "VAR_INFO", &qovrskvarinfo_init, &qovrskvarinfo, DVX_CLASS_ROUTINE, DVX_FN_SELFCHECK,
                       nullptr, 0);
}
