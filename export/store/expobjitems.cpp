/*
** Object items of the project store that the pricing side looks up by
** name: "MITIGANTS", the mitigant types with their mitigation methods,
** "COUNTERPARTIES", the counterparty types with their scoring methods and
** model entries, and "SCENCF", the scenario cash-flow objects with their
** legs and the record of their market data. Called by the project-store
** driver.
*/
#include <cstring>

#include "expstore.h"
#include "qov/sup.h"
#include "rskeds.h"

namespace {

constexpr int32_t kScenCfMessage = 124;    /* the item's own 976 message */
constexpr int32_t kCptyMessage = 175;      /* the counterparty item's own 976 message */
constexpr int32_t kFieldBytes = 32;        /* blank-padded name fields of an action */
constexpr char kValueDataType = '2';       /* value data keep every leg name */

/* The name equals word (lowercase ASCII) without regard to case. */
bool namedAs(const NameValue& n, const char* word) {
    const size_t len = strlen(word);
    if (n.text == nullptr || static_cast<size_t>(n.length) != len) return false;
    for (size_t i = 0; i < len; ++i) {
        char c = n.text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != word[i]) return false;
    }
    return true;
}

/* The legs a scenario cash flow writes: all for value data, else all but the maturity and repricing legs. */
bool writesLeg(const RiskScenarioCf& c, const RiskNameNode& leg) {
    return c.valueFlag == kValueDataType || (!namedAs(leg.name, "maturity") && !namedAs(leg.name, "repricing"));
}

bool counted(ExpLeaf* leaf, const NameValue& n) {
    return expLeafText(leaf, n.text, n.text != nullptr ? static_cast<int32_t>(n.length) : 0);
}

/* The scenario cash-flow payload of a symbol, or null. */
const RiskScenarioCf* scenCfOf(RiskSession* s, RiskObjectHeader* sym) {
    RiskObjectHeader* o = sym != nullptr ? rssofiq(s, sym) : nullptr;
    return o != nullptr ? static_cast<const RiskScenarioCf*>(o->payload) : nullptr;
}

/*
** One object: name, type and case characters, the leg names, its market
** data's record. 0; 1 after a failed write (the leaf reported it) or for a
** market data that is missing or cannot be written.
*/
int32_t writeScenCf(RiskSession* s, ExpLeaf* leaf, const RiskObjectHeader* sym, const RiskScenarioCf& c) {
    int32_t legs = 0;
    for (const RiskNameNode* n = c.legs; n != nullptr; n = n->next) legs += writesLeg(c, *n) ? 1 : 0;
    bool ok = counted(leaf, sym->name) && expLeafI32(leaf, static_cast<uint8_t>(c.valueFlag)) &&
              expLeafI32(leaf, static_cast<uint8_t>(c.keyCase)) && expLeafI32(leaf, legs);
    for (const RiskNameNode* n = c.legs; ok && n != nullptr; n = n->next)
        if (writesLeg(c, *n)) ok = counted(leaf, n->name);
    if (!ok) return 1;
    RiskObjectHeader* md = rskids(s, &c.marketData);
    return md != nullptr && exportOneMarketData(s, md, leaf) == 0 ? 0 : 1;
}

/* The length of a blank-padded field without its trailing blanks (and NULs). */
int32_t strippedLen(const char* field) {
    int32_t n = kFieldBytes;
    while (n > 0 && (field[n - 1] == ' ' || field[n - 1] == '\0')) --n;
    return n;
}

bool stripped(ExpLeaf* leaf, const char* field) { return expLeafText(leaf, field, strippedLen(field)); }

/* An action naming a model: one with a role. */
bool modelEntry(const RiskCptyMethod& a) { return strippedLen(a.role) > 0; }

/* The counterparty type of a symbol, loaded on first use; null when it has none. */
const RiskCptyType* cptyTypeOf(RiskSession* s, RiskObjectHeader* sym) {
    RiskObjectHeader* o = sym != nullptr ? rssofiq(s, sym) : nullptr;
    return o != nullptr ? static_cast<const RiskCptyType*>(o->payload) : nullptr;
}

/*
** One counterparty type: its name, its scoring method's name (0 when it
** has none), its model entries, its Monte Carlo type. A symbol whose type
** cannot be loaded is written as a type without methods, so the count
** stays that of the symbols. false when a write failed.
*/
bool writeCptyType(ExpLeaf* leaf, const RiskObjectHeader* sym, const RiskCptyType* c) {
    const RiskCptyMethod* scoring = nullptr;
    int32_t models = 0;
    for (const RiskCptyMethod* a = c != nullptr ? c->methods : nullptr; a != nullptr; a = a->next) {
        if (modelEntry(*a)) ++models;
        else if (a->action == RSK_CPTY_ACTION_SCORING && scoring == nullptr) scoring = a;
    }
    bool ok = counted(leaf, sym->name) &&
              (scoring != nullptr ? counted(leaf, scoring->name) : expLeafI32(leaf, 0)) && expLeafI32(leaf, models);
    for (const RiskCptyMethod* a = c != nullptr ? c->methods : nullptr; ok && a != nullptr; a = a->next)
        if (modelEntry(*a))
            ok = counted(leaf, a->name) && stripped(leaf, a->role) && stripped(leaf, a->from) &&
                 stripped(leaf, a->to) && expLeafF64(leaf, a->overrideValue) && stripped(leaf, a->overrideName) &&
                 stripped(leaf, a->tmxName);
    return ok && expLeafI32(leaf, c != nullptr ? c->mcType : 0);
}

}  // namespace

extern "C" {

/*
** "MITIGANTS": with the session's mitigation context set up, the count of
** mitigant-type symbols and per type, in symbol order, its name and the
** name of its mitigation method; without the context the int32 0 alone. A
** mitigant type of this host carries no method reference (the environment
** has no place for one), so every type is written with the int32 0 for
** its method. 0, or 1 with the item closed once (the driver writes 976/123).
*/
int32_t exportMitigants(ExportContext*, RiskSession* s, QoveitemExt* x, QoveitemStore* parent) {
    ExpLeaf leaf;
    if (expLeafOpenLogged(x, parent, kExpStoreItems[EXP_I_MITIGANTS].name, -1, &leaf) != 0) return 1;
    RiskSymTable* t = get_mitcon(s) != nullptr ? rsksymKindTable(s, RSK_KIND_MITIGANTS) : nullptr;
    const int64_t count = t != nullptr ? rsksymCount(t) : 0;
    bool ok = expLeafI32(&leaf, static_cast<int32_t>(count));
    const void* cursor = nullptr;
    for (RiskObjectHeader* o = count > 0 ? rsksymNext(t, &cursor) : nullptr; ok && o != nullptr;
         o = rsksymNext(t, &cursor))
        ok = counted(&leaf, o->name) && expLeafI32(&leaf, 0);
    expLeafClose(&leaf);
    return ok ? 0 : 1;
}

/*
** "COUNTERPARTIES": with the session's counterparty container set up, the
** count of counterparty-type symbols and one record each in symbol order;
** without it the int32 0 alone. 0, or 1 with the item closed once and
** 976/175 written.
*/
int32_t exportCounterparties(ExportContext*, RiskSession* s, QoveitemExt* x, QoveitemStore* parent) {
    ExpLeaf leaf;
    if (expLeafOpenLogged(x, parent, kExpStoreItems[EXP_I_COUNTERPARTIES].name, -1, &leaf) != 0) {
        xpmlog(EXP_MSG_GROUP, kCptyMessage, nullptr);
        return 1;
    }
    RiskSymTable* t = s->cptyConReady != 0 ? rsksymKindTable(s, RSK_KIND_CPTYTYPES) : nullptr;
    const int64_t count = t != nullptr ? rsksymCount(t) : 0;
    bool ok = expLeafI32(&leaf, static_cast<int32_t>(count));
    const void* cursor = nullptr;
    for (RiskObjectHeader* o = count > 0 ? rsksymNext(t, &cursor) : nullptr; ok && o != nullptr;
         o = rsksymNext(t, &cursor))
        ok = writeCptyType(&leaf, o, cptyTypeOf(s, o));
    expLeafClose(&leaf);
    if (!ok) xpmlog(EXP_MSG_GROUP, kCptyMessage, nullptr);
    return ok ? 0 : 1;
}

/*
** "SCENCF": the count of scenario cash-flow symbols that have an object,
** then one record each in symbol order (a symbol without an object has
** nothing the loader could read, so it is neither counted nor written).
** 0, or 1 with the item closed once and 976/124 written.
*/
int32_t exportScenCfs(ExportContext*, RiskSession* s, QoveitemExt* x, QoveitemStore* parent) {
    ExpLeaf leaf;
    const int32_t st = expLeafOpen(x, parent, kExpStoreItems[EXP_I_SCENCF].name, -1, &leaf);
    if (st != 0) {
        xpmlog(EXP_MSG_GROUP, EXP_M_VERSIONITEM, "SCENCF %d", st);
        xpmlog(EXP_MSG_GROUP, kScenCfMessage, nullptr);
        return 1;
    }
    RiskSymTable* t = rsksymKindTable(s, RSK_KIND_SCENCFS);
    const int32_t rc = expWriteCounted(
        &leaf, t, [s](RiskObjectHeader* o) { return scenCfOf(s, o); },
        [s, &leaf](RiskObjectHeader* o, const RiskScenarioCf* c) { return writeScenCf(s, &leaf, o, *c); });
    expLeafClose(&leaf);
    if (rc != 0) xpmlog(EXP_MSG_GROUP, kScenCfMessage, nullptr);
    return rc;
}

}  // extern "C"
