/*
** RFVARS of the project store: every variable of the session's list with
** its maturity, classification, currencies, time grid, base variable,
** standard volatility (read from the session's current market data up to
** its "STD" row), kind, coordinates and label. Called by the project-store
** driver.
*/
#include <cstring>
#include <initializer_list>

#include "expstore.h"
#include "qov/sup.h"
#include "rskeds.h"

namespace {

constexpr int32_t kVariableType = 12;
constexpr int32_t kVolatilityRole = 501;     /* values derived from a base variable */
constexpr int32_t kFactorKind = 2;           /* variables with coordinates */
constexpr int32_t kCurrentType = 3;          /* market data of current values */
constexpr uint64_t kMissingBits = 0xFFFFFE0000000000ull;

double missing() {
    double d;
    std::memcpy(&d, &kMissingBits, 8);
    return d;
}

RiskVariable* asVariable(RiskObjectHeader* o) {
    return o != nullptr && o->type == kVariableType ? reinterpret_cast<RiskVariable*>(o) : nullptr;
}

/* A coordinate in years, the engine's common unit, from its quantity and unit code. */
double inYears(const RiskDimension& d) {
    switch (d.unit) {
    case 1: return d.value / 365.0;
    case 2: return d.value * 7.0 / 365.0;
    case 3: return d.value / 12.0;
    case 5: return d.value / (365.0 * 24.0);
    default: return d.value;
    }
}

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

/* The variable of the session named as the volatility variable's base, else the variable itself. */
RiskVariable* linkOf(RiskSession* s, RiskVariable* v) {
    if (v->baseVariable.length > 0 && v->baseVariable.text != nullptr) {
        for (RiskObjectHeader* o = s->variables.head; o != nullptr; o = o->next) {
            RiskVariable* b = asVariable(o);
            if (b != nullptr && o->name.length == v->baseVariable.length &&
                strncasecmp(o->name.text, v->baseVariable.text, static_cast<size_t>(o->name.length)) == 0)
                return b;
        }
    }
    return v;
}

/*
** The market data the session's values come from: the first market data
** of current values of the project (null: of the session), else the
** session's first.
*/
RiskObjectHeader* currentMarketData(RiskSession* s) {
    RiskSymTable* t = rsksymKindTable(s, RSK_KIND_MARKETDATA);
    const void* cursor = nullptr;
    for (RiskObjectHeader* o = rsksymNext(t, &cursor); o != nullptr; o = rsksymNext(t, &cursor)) {
        RiskObjectHeader* md = rssofiq(s, o);
        const auto* d = md != nullptr ? static_cast<const RiskMarketData*>(md->payload) : nullptr;
        if (d != nullptr && d->type == kCurrentType) return md;
    }
    return nullptr;
}

/*
** The rows of the current market data read into the bound elements up to
** the first whose type is empty or starts with "STD": 0 found or no
** source, 1 the table failed or ended first.
*/
int32_t readStandardVolatilities(RiskSession* s) {
    RiskObjectHeader* md = currentMarketData(s);
    RiskMdsCursor* c = nullptr;
    if (md == nullptr || rskmdso(s, md, RSK_MDS_READ, &c) != 0) return md == nullptr ? 0 : 1;
    int32_t rc = 1;
    for (;;) {
        const char* type = nullptr;
        int32_t len = 0;
        if (rskmdsr(c, &type, &len) != 0) break;
        if (len == 0 || (len >= 3 && strncasecmp(type, "STD", 3) == 0)) {
            rc = 0;
            break;
        }
    }
    rskmdsc(c);
    return rc;
}

bool counted(ExpLeaf* leaf, const char* text, int64_t len) {
    if (text == nullptr) len = 0;
    return expLeafI32(leaf, static_cast<int32_t>(len)) && expLeafWrite(leaf, text, len);
}

/* One record of the item. */
bool writeVar(ExpLeaf* leaf, RiskVariable* v) {
    const RiskObjectHeader& h = v->h;
    const RiskDimension* m = v->point != nullptr ? get_dimension(v->point, "Maturity", -1) : nullptr;
    for (char* c : {v->currency, v->currencyFrom})
        for (int i = 0; i < 3; ++i) c[i] = upper(c[i]);
    int32_t groupLen = v->groupLen;
    while (groupLen > 0 && v->group[groupLen - 1] == ' ') --groupLen;
    const bool vol = v->role == kVolatilityRole;
    bool ok = counted(leaf, h.name.text, h.name.length) && expLeafF64(leaf, m != nullptr ? inYears(*m) : missing()) &&
              expLeafF64(leaf, m != nullptr ? m->value : missing()) && expLeafI32(leaf, m != nullptr ? m->unit : 0) &&
              counted(leaf, v->group, groupLen) && expLeafI32(leaf, v->settingMethod) && expLeafI32(leaf, v->role) &&
              expLeafWrite(leaf, v->currency, 3) && expLeafWrite(leaf, v->currencyFrom, 3) &&
              expLeafI32(leaf, v->dataType) && counted(leaf, v->singleGrid.text, v->singleGrid.length) &&
              counted(leaf, vol ? v->baseVariable.text : nullptr, vol ? v->baseVariable.length : 0) &&
              expLeafF64(leaf, v->stdVol != nullptr ? *v->stdVol : missing()) &&
              expLeafWrite(leaf, v->drop != 0 ? "\x80" : "\0", 1) && expLeafI32(leaf, v->kind) &&
              expLeafI32(leaf, v->measurementLevel);
    if (ok && v->kind == kFactorKind) {
        int32_t d = 0;
        for (const RiskDimension* x = v->point != nullptr ? v->point->head : nullptr; x != nullptr; x = x->next) ++d;
        ok = expLeafI32(leaf, d);
        for (const RiskDimension* x = v->point != nullptr ? v->point->head : nullptr; ok && x != nullptr; x = x->next)
            ok = counted(leaf, x->name, x->nameLen) && expLeafF64(leaf, inYears(*x));
    }
    return ok && counted(leaf, h.props.label.text, h.props.label.length);
}

/* The slots and bindings set for the standard volatilities cleared, the elements given back. */
void unbind(RiskSession* s, double* elements) {
    for (RiskObjectHeader* o = s->variables.head; o != nullptr; o = o->next) {
        RiskVariable* v = asVariable(o);
        if (v == nullptr) continue;
        v->mdValue = nullptr;
        v->stdVol = nullptr;
    }
    if (elements != nullptr) s->pool2->free(s->pool2, elements);
}

}  // namespace

extern "C" int32_t exportVars(RiskSession* s, QoveitemExt* x, QoveitemStore* parent) {
    ExpLeaf leaf;
    const int32_t st = expLeafOpen(x, parent, kExpStoreItems[EXP_I_RFVARS].name, -1, &leaf);
    if (st != 0) {
        xpmlog(EXP_MSG_GROUP, EXP_M_ITEMNOTOPEN, "%d", st);
        return 1;
    }
    int64_t count = 0, vols = 0;
    for (RiskObjectHeader* o = s->variables.head; o != nullptr; o = o->next) {
        const RiskVariable* v = asVariable(o);
        count += v != nullptr ? 1 : 0;
        vols += v != nullptr && v->role == kVolatilityRole ? 1 : 0;
    }
    double* elements = nullptr;
    if (vols > 0) {
        elements = static_cast<double*>(s->pool2->alloc(s->pool2, static_cast<uint64_t>(vols) * 8, 0));
        if (elements == nullptr) {
            xpmlog(EXP_MSG_GROUP, 135, "%d", 0);
            expLeafClose(&leaf);
            return EXP_RC_RESOURCE;
        }
        int64_t i = 0;
        for (RiskObjectHeader* o = s->variables.head; o != nullptr; o = o->next) {
            RiskVariable* v = asVariable(o);
            if (v == nullptr || v->role != kVolatilityRole) continue;
            elements[i] = missing();
            v->mdValue = &elements[i];
            linkOf(s, v)->stdVol = &elements[i];
            ++i;
        }
    }
    bool ok = expLeafI32(&leaf, static_cast<int32_t>(count));
    int32_t rc = 0;
    if (ok && vols > 0) rc = readStandardVolatilities(s);
    for (RiskObjectHeader* o = s->variables.head; ok && rc == 0 && o != nullptr; o = o->next) {
        RiskVariable* v = asVariable(o);
        if (v != nullptr) ok = writeVar(&leaf, v);
    }
    unbind(s, elements);
    expLeafClose(&leaf);
    return ok && rc == 0 ? 0 : 1;
}
