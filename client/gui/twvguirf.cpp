/*
** The GUI's risk-factor lists: the risk factors of the market state and
** those of the environment that are not on it, the volatilities of risk
** factors, the risk-factor arrays, groups and drivers. They read what the
** session holds (market-variable table, base case, the loaded environment
** and the scenario tables) and never talk to the grid. Which variables were
** sent is kept in a name set of the request: the environment's records are
** never written.
*/
#include <cmath>
#include <cstring>

#include "client/front/morvane.h"
#include "client/front/twvenv.h"
#include "client/front/twvparse.h"
#include "client/query/twvquery.h"
#include "client/scenario/twvscen.h"
#include "client/scenario/twvscenario.h"
#include "twvgui.h"
#include "twvguirf.h"

namespace {

constexpr int32_t kSlotVars = 59;     /* (inst, out first variable) */
constexpr int32_t kSlotVolList = 64;  /* (inst, out count): the first volatility entry */
constexpr int32_t kRfName = 32;       /* significant characters of a risk-factor name */
constexpr char kIndent6[] = "     ";  /* the trace's sixth column */
constexpr char kIndent7[] = "      "; /* and its seventh */

// The length is bounded by the field width because a fixed-width name that fills its field has no
// closing NUL. A null pointer counts as an empty name.
int32_t textLength(const char* text, int32_t cap) {
    return text != nullptr ? static_cast<int32_t>(strnlen(text, static_cast<size_t>(cap))) : 0;
}

/* A name of the market-variable table without trailing blanks or NULs. */
int32_t entryLength(const NameInfo& e) {
    // A field holding "EUR" and five blanks gives 3, and an all-blank field gives 0, which the set
    // functions below treat as no name.
    int32_t n = textLength(e.name, static_cast<int32_t>(sizeof e.name));
    while (n > 0 && e.name[n - 1] == ' ') --n;
    return n;
}

// Zero when the table is absent, even if the option holds a positive count, so a loop bounded by
// this result does not touch a null table.
int32_t marketVarCount(const RGRDStr* state) {
    return state->gridClient.market.vars != nullptr && state->options.marketVarCount > 0 ? state->options.marketVarCount
                                                                                         : 0;
}

// Codes 1 to 5 index the table from zero: 1 gives DAY and 5 gives HOUR, while 0 and 6 give UNDEF.
// The result is a static string, so callers may take its length without a null test.
const char* unitText(int32_t unit) {
    static const char* const kUnits[] = {"DAY", "WEEK", "MONTH", "YEAR", "HOUR"};
    return unit >= 1 && unit <= 5 ? kUnits[unit - 1] : "UNDEF";
}

/* Three characters, blanks where the field holds NULs. */
void currency3(const char* from, char out[3]) {
    for (int32_t i = 0; i < 3; ++i) out[i] = from != nullptr && from[i] != '\0' ? from[i] : ' ';
}

/* A case-blind set of names in the procedure pool that keeps its order of insertion. */
struct NameSet {
    QovRskHash* hash = nullptr;
    char** keys = nullptr; /* 33 bytes each, zero-filled */
    int32_t count = 0;
    int32_t cap = 0;
};

bool nameSetOpen(RGRDStr* state, NameSet* set, int32_t expected) {
    // The expected count only sizes the hash and is raised to at least 1; the key array starts
    // empty and grows by itself in nameSetAdd.
    set->hash = qovrsk_hashcreateIgnoreCase(state->procPool, qovrsk_hashsize(expected > 0 ? expected : 1), 0,
                                            state->options.nameEncoding);
    return set->hash != nullptr;
}

// Works on a set that was not opened or was only partly filled, so callers can use it on every way
// out. The hash goes first because its entries were inserted with the very pointers that the loop
// then frees.
void nameSetClose(RGRDStr* state, NameSet* set) {
    QOVPool* p = state->procPool;
    if (set->hash != nullptr) qovrsk_hashdelete(set->hash);
    for (int32_t i = 0; i < set->count; ++i) p->free(p, set->keys[i]);
    if (set->keys != nullptr) p->free(p, set->keys);
    *set = NameSet{};
}

bool nameSetHas(const NameSet* set, const char* name, int32_t n) {
    if (set->hash == nullptr || n <= 0) return false;
    // The lookup needs a terminated key, so the name is copied into a zero-filled buffer. It is
    // cut to 32 characters just as nameSetAdd cuts it, so a 40-character name still finds its own
    // shortened entry.
    char key[kRfName + 1] = {};
    std::memcpy(key, name, static_cast<size_t>(n < kRfName ? n : kRfName));
    return qovrsk_hashfind(set->hash, key) != nullptr;
}

/* Insert name (cut to 32 characters) unless the set holds it: 1 inserted, 0 present, -1 without memory. */
int32_t nameSetAdd(RGRDStr* state, NameSet* set, const char* name, int32_t n) {
    QOVPool* p = state->procPool;
    if (n > kRfName) n = kRfName;
    // The presence test comes before any allocation, so a duplicate costs no memory. An empty name
    // or an unopened set also yields 0, which callers cannot tell from a duplicate.
    if (set->hash == nullptr || n <= 0 || nameSetHas(set, name, n)) return 0;
    if (set->count == set->cap) {
        // Capacity runs 16, 32, 64 and so on. The old array stays in place until the new one has
        // been obtained, so a failed allocation leaves the set intact for nameSetClose.
        const int32_t cap = set->cap > 0 ? 2 * set->cap : 16;
        auto** grown = static_cast<char**>(p->alloc(p, 8 * static_cast<uint64_t>(cap), QOV_ALLOC_ZERO));
        if (grown == nullptr) return -1;
        if (set->count > 0) std::memcpy(grown, set->keys, sizeof(char*) * static_cast<size_t>(set->count));
        if (set->keys != nullptr) p->free(p, set->keys);
        set->keys = grown;
        set->cap = cap;
    }
    auto* key = static_cast<char*>(p->alloc(p, kRfName + 1, QOV_ALLOC_ZERO));
    if (key == nullptr) return -1;
    std::memcpy(key, name, static_cast<size_t>(n));
    // The key is entered in the array before the hash insert, so nameSetClose frees it even when
    // that insert fails. The same pointer serves as key and as data, which makes a found entry
    // non-null.
    set->keys[set->count++] = key;
    return qovrsk_hashinsert2(set->hash, key, key, nullptr) != 0 ? -1 : 1;
}

bool sameFold(const char* a, int32_t alen, const char* b) {
    return twvSameNameFold(a, alen, b, static_cast<int32_t>(std::strlen(b)));
}

/* Step 6 of the full list: an environment risk factor that may be off the market state. */
bool offStateCandidate(const RfVarSpec* v) {
    // Both tests must pass: type code 2 with value type 70 is refused by the switch, and type code
    // 3 is refused here whatever its value type. The two reserved names below are refused in any
    // letter case.
    if (v->typeCode != 2 && v->typeCode != 4) return false;
    switch (v->valueType) {
        case 60:
        case 70:
        case 80:
        case 222:
        case 223: return false;
        default: break;
    }
    const int32_t n = textLength(v->name, static_cast<int32_t>(sizeof v->name));
    return !sameFold(v->name, n, "_DATE_") && !sameFold(v->name, n, "_#_");
}

RfVarSpec* firstVar(RGRDStr* state) {
    auto f = twvenv::entry<int32_t (*)(void**, RfVarSpec**)>(state, kSlotVars);
    RfVarSpec* v = nullptr;
    // A missing entry point and a non-zero return both end as null, which the callers' loops read
    // as an empty chain.
    if (f == nullptr || f(twvenv::inst(state), &v) != 0) return nullptr;
    return v;
}

/* The session's scenario tables, built once; null when the session has none. */
ScenarioState* scenarioTables(RGRDStr* state) {
    ScenarioState* ss = TwvScenState(state);
    // The table is tested again after the build because the build may leave it null; in that case
    // the next call tries once more.
    if (ss->marketVars == nullptr) TwvScenCreateMktVarTable(state);
    return ss->marketVars != nullptr ? ss : nullptr;
}

bool isMarketVar(const ScenarioState* ss, const char* name, int32_t cap) {
    const int32_t n = textLength(name, cap);
    // A name longer than 32 characters is refused here, not cut as in the name set, so it cannot
    // match a table entry that merely shares its first 32 characters.
    if (n <= 0 || n > kRfName) return false;
    char key[kRfName + 1] = {};
    std::memcpy(key, name, static_cast<size_t>(n));
    return qovrsk_hashfind(ss->marketVars, key) != nullptr;
}

// With no socket this and putName do nothing and report success, which lets one walk over the data
// serve both the reply and the trace.
int32_t putCount(QovitcpSocket* s, int32_t n) { return s != nullptr ? twvGuiPutI32(s, n) : 0; }
int32_t putName(QovitcpSocket* s, const char* text, int32_t n) { return s != nullptr ? twvGuiPutText(s, text, n) : 0; }

constexpr int32_t kFailed = TWV_GUI_SOCKET_FAILED;

}  // namespace

// The ranges do not overlap, so the order of the tests is free. Gaps fall through: 434 is IR but
// 435 is UNKNOWN, and 505 is UNKNOWN although 501 and 511 are VOLATILITY. The result is a static
// string and callers rely on it being non-null.
const char* GetRfRole(int32_t code) {
    if (code == 301) return "VAR";
    if (code == 321 || (code >= 411 && code <= 434)) return "IR";
    if (code == 341) return "FX";
    if (code == 361) return "SURFACE";
    if (code == 362) return "IRSURFACE";
    if (code == 363) return "FXSURFACE";
    if (code == 441) return "FX_SPOT";
    if (code == 451) return "FX_FORWARD";
    if (code == 501 || (code >= 511 && code <= 551)) return "VOLATILITY";
    return "UNKNOWN";
}

// Writes one record, or traces it when s is null. Without a specification v the record keeps its
// full shape and carries substitutes: an empty label, role UNKNOWN, level 1, blank currencies and
// the missing value for the numbers.
int32_t sendSingleRiskFactor(RGRDStr*, QovitcpSocket* s, const char* name, int32_t nameLength, const RfVarSpec* v,
                             const double* baseValue) {
    const double missing = twvQueryMissing();
    const char* label = v != nullptr && v->label != nullptr && v->labelLen > 0 ? v->label : "";
    const auto labelLen =
        static_cast<int32_t>(v != nullptr && v->label != nullptr && v->labelLen > 0 ? v->labelLen : 0);
    const char* role = v != nullptr ? GetRfRole(v->roleCode) : "UNKNOWN";
    // Two cases are kept apart: "_UNKNOWN_" means the environment has no such variable, while an
    // empty text means the variable exists but names no group.
    const char* group = v == nullptr ? "_UNKNOWN_" : (v->group != nullptr ? v->group : "");
    const double maturity = v != nullptr ? v->maturity : missing;
    const double given = v != nullptr ? v->maturity2 : missing;
    const char* unit = v != nullptr ? unitText(v->maturityCode) : "UNDEF";
    const int32_t level = v != nullptr ? v->measurementLevel : 1;
    const double base = baseValue != nullptr ? *baseValue : missing;
    char cur[3], from[3];
    currency3(v != nullptr ? v->currency : nullptr, cur);
    currency3(v != nullptr ? v->fromCurrency : nullptr, from);
    // The unit is the one optional field on the socket. No flag announces it, so a reader has to
    // look at the given maturity just before it: if that is NaN, the measurement level follows
    // directly.
    const bool withUnit = !std::isnan(given);
    const auto roleLen = static_cast<int32_t>(std::strlen(role));
    const auto groupLen = static_cast<int32_t>(std::strlen(group));
    const auto unitLen = static_cast<int32_t>(std::strlen(unit));
    if (s == nullptr) {
        xpslog("processRiskFactors:%.*s", nameLength, name);
        if (labelLen > 0) xpslog("%s: Label:%.*s", kIndent6, labelLen, label);
        xpslog("%s: Role:%.*s", kIndent6, roleLen, role);
        xpslog("%s: Group:%.*s", kIndent6, groupLen, group);
        xpslog("%s: Maturity:%.99f", kIndent6, maturity);
        xpslog("%s: Maturity Given:%.99f", kIndent6, given);
        if (withUnit) xpslog("%s: Maturity Unit:%.*s", kIndent6, unitLen, unit);
        xpslog("%s: MLevel:%d", kIndent6, level);
        if (baseValue != nullptr) xpslog("%s: Basecase:%.99f", kIndent6, base);
        xpslog("%s: Currency:%.3s", kIndent6, cur);
        xpslog("%s: Fromcur:%.3s", kIndent6, from);
        return 0;
    }
    // The order of the fields is the protocol. The chain stops at the first failed write, so
    // nothing more is sent after an error. An empty label and a missing base value are still
    // written here, although the trace leaves them out.
    if (twvGuiPutText(s, name, nameLength) != 0 || twvGuiPutText(s, label, labelLen) != 0 ||
        twvGuiPutText(s, role, roleLen) != 0 || twvGuiPutText(s, group, groupLen) != 0 ||
        twvGuiPutF64(s, maturity) != 0 || twvGuiPutF64(s, given) != 0 ||
        (withUnit && twvGuiPutText(s, unit, unitLen) != 0) || twvGuiPutI32(s, level) != 0 ||
        twvGuiPutF64(s, base) != 0 || twvGuiPutText(s, cur, 3) != 0 || twvGuiPutText(s, from, 3) != 0)
        return kFailed;
    return 0;
}

// Sends the market-state factors and, for selector 1, a second counted list of environment factors
// not among them. The first pass fills the name set that the second pass filters by, so their
// order cannot change. A trace run has no selector to read and takes the full list.
int32_t processRiskFactors(RGRDStr* state, QovitcpSocket* s) {
    GuiConnection* g = twvGui(state);
    int32_t selector = 1;
    if (s != nullptr) {
        // The selector has to be read before the acknowledgement goes out, and both come before
        // any data.
        if (twvGuiGetI32(s, &selector) != 0 || twvGuiAck(s) != 0) return kFailed;
    } else {
        xpslog("processRiskFactors: All RiskFactors");
    }
    const int32_t n = marketVarCount(state);
    const NameInfo* vars = state->gridClient.market.vars;
    const TwvCubeDesc& cube = state->cubeDesc;
    NameSet sent;
    /* without the set the full list cannot tell the sent ones: it then lists none */
    const bool tracked = selector == 1 && nameSetOpen(state, &sent, n);
    // The first two table entries are skipped, which is why the loop below starts at 2. A table of
    // 10 gives 8 factors; a table of 1 gives 0, not a negative count.
    const int32_t onState = n > 2 ? n - 2 : 0;
    if (s == nullptr) xpslog("processRiskFactors: Number of RiskFactors:%d", onState);
    int32_t rc = putCount(s, onState);
    bool lost = !tracked; /* a name that could not be kept: the full list is left empty */
    for (int32_t i = 2; rc == 0 && i < n; ++i) {
        const int32_t len = entryLength(vars[i]);
        const RfVarSpec* v = twvenv::findVar(state, vars[i].name, len);
        // The name recorded is the environment's own spelling, as the second pass looks up
        // environment records. Entries without such a record need no note, because that pass
        // cannot meet them. After one failure the set is incomplete and further additions are
        // pointless.
        if (v != nullptr && !lost && nameSetAdd(state, &sent, v->name, textLength(v->name, kRfName + 1)) < 0)
            lost = true;
        // The attribute is a byte offset into an array of 8-byte doubles: 24 selects element 3.
        // The sign test below is made on the offset itself, since -4 / 8 truncates to 0 and would
        // otherwise pass as the first element.
        const int32_t at = vars[i].attr[1] / 8;
        const double* base =
            cube.baseCase != nullptr && vars[i].attr[1] >= 0 && at < cube.baseCaseCount ? cube.baseCase + at : nullptr;
        rc = sendSingleRiskFactor(state, s, vars[i].name, len, v, base);
    }
    if (rc != 0 || selector != 1) {
        nameSetClose(state, &sent);
        return rc;
    }
    int32_t count = 0;
    // This count goes out ahead of the records, so the sending loop further down applies the same
    // two tests. The set is not changed in between, which keeps count and records in step.
    for (const RfVarSpec* v = !lost ? firstVar(state) : nullptr; v != nullptr; v = v->next)
        if (offStateCandidate(v) && !nameSetHas(&sent, v->name, textLength(v->name, kRfName + 1))) ++count;
    QOVPool* pool = state->procPool;
    // The connection owns the list of the previous request. It is released before its replacement
    // is allocated, and both fields are overwritten just below, so the old pointer does not
    // outlive this block.
    if (g != nullptr && g->offState != nullptr) pool->free(pool, g->offState);
    const RfVarSpec** list =
        count > 0 ? static_cast<const RfVarSpec**>(pool->alloc(pool, 8 * static_cast<uint64_t>(count), QOV_ALLOC_ZERO))
                  : nullptr;
    // Without memory for the list the reply announces zero factors and the request still succeeds.
    if (list == nullptr) count = 0;
    if (g != nullptr) {
        // The list holds pointers to the environment's records, not copies, so it is usable only
        // while those records exist.
        g->offState = list;
        g->offStateCount = count;
    }
    if (s == nullptr) xpslog("processRiskFactors: Number of RiskFactors Not on Market State:%d", count);
    rc = putCount(s, count);
    int32_t k = 0;
    for (const RfVarSpec* v = count > 0 ? firstVar(state) : nullptr; rc == 0 && v != nullptr && k < count;
         v = v->next) {
        const int32_t len = textLength(v->name, kRfName + 1);
        if (!offStateCandidate(v) || nameSetHas(&sent, v->name, len)) continue;
        // The slot is filled before the record is sent, so list order equals sending order. If a
        // send fails, the slots after it remain null from the zeroed allocation.
        list[k++] = v;
        rc = sendSingleRiskFactor(state, s, v->name, len, v, nullptr);
    }
    nameSetClose(state, &sent);
    // With no connection to own the list, it is freed here; otherwise it stays with the connection
    // until the next full request.
    if (g == nullptr && list != nullptr) pool->free(pool, list);
    return rc;
}

// Sends pairs of volatility name and base name. A pair counts only if both names are in the
// session's market-variable table, so one with a known volatility but an unknown base is dropped
// whole.
int32_t processRfVolList(RGRDStr* state, QovitcpSocket* s) {
    if (s != nullptr && twvGuiAck(s) != 0) return kFailed;
    auto f = twvenv::entry<twvrec::DynVolEntry* (*)(void**, int32_t*)>(state, kSlotVolList);
    int32_t listed = 0;
    twvrec::DynVolEntry* first = f != nullptr ? f(twvenv::inst(state), &listed) : nullptr;
    // The scenario tables are fetched, and if need be built, only when there is an entry to check.
    // Without them the count stays 0 and the reply is an empty list.
    const ScenarioState* ss = first != nullptr ? scenarioTables(state) : nullptr;
    int32_t count = 0;
    // The entries are counted again because the number reported by the environment includes pairs
    // that the filter drops. The sending loop repeats the same test to match this count.
    for (const twvrec::DynVolEntry* e = ss != nullptr ? first : nullptr; e != nullptr; e = e->next)
        if (isMarketVar(ss, e->volName, sizeof e->volName) && isMarketVar(ss, e->baseName, sizeof e->baseName)) ++count;
    if (s == nullptr) xpslog("processRfVolList: [nVars: %d]", count);
    if (putCount(s, count) != 0) return kFailed;
    for (const twvrec::DynVolEntry* e = count > 0 ? first : nullptr; e != nullptr; e = e->next) {
        if (!isMarketVar(ss, e->volName, sizeof e->volName) || !isMarketVar(ss, e->baseName, sizeof e->baseName))
            continue;
        const int32_t vl = textLength(e->volName, sizeof e->volName), bl = textLength(e->baseName, sizeof e->baseName);
        if (s == nullptr) xpslog("processRfVolList: [vol:%.*s, rfvar:%.*s]", vl, e->volName, bl, e->baseName);
        if (putName(s, e->volName, vl) != 0 || putName(s, e->baseName, bl) != 0) return kFailed;
    }
    return 0;
}

int32_t processRFArrays(RGRDStr* state, QovitcpSocket* s) {
    if (s == nullptr) return 0; /* not replayed */
    if (twvGuiAck(s) != 0) return kFailed;
    auto f = twvenv::entry<int32_t (*)(void**, ArraySpec**, int32_t*)>(state, SCEN_SLOT_RF_ARRAYS);
    ArraySpec* first = nullptr;
    int32_t count = 0;
    // Any failure, an empty chain or a negative count becomes a count of 0, and that also keeps
    // the loop below from following the chain.
    if (f == nullptr || f(twvenv::inst(state), &first, &count) != 0 || first == nullptr || count < 0) count = 0;
    if (twvGuiPutI32(s, count) != 0) return kFailed;
    int32_t k = 0;
    for (const ArraySpec* a = first; a != nullptr && k < count; a = a->nextRf, ++k) {
        const int32_t nl = textLength(a->name, sizeof a->name);
        // An array record has no label of its own here, so the label comes from the environment
        // variable with the same name, or is empty if there is none.
        const RfVarSpec* v = twvenv::findVar(state, a->name, nl);
        const char* label = v != nullptr && v->label != nullptr && v->labelLen > 0 ? v->label : "";
        const auto ll = static_cast<int32_t>(v != nullptr && v->label != nullptr && v->labelLen > 0 ? v->labelLen : 0);
        const char* type = GetRfRole(a->roleCode);
        char cur[3], from[3];
        currency3(a->currency, cur);
        currency3(a->fromCurrency, from);
        /* the environment keeps no description of an array: a single blank */
        const int32_t elements = a->elements != nullptr && a->elementCount > 0 ? a->elementCount : 0;
        if (twvGuiPutText(s, a->name, nl) != 0 || twvGuiPutText(s, label, ll) != 0 ||
            twvGuiPutText(s, type, static_cast<int32_t>(std::strlen(type))) != 0 || twvGuiPutText(s, " ", 1) != 0 ||
            twvGuiPutText(s, cur, 3) != 0 || twvGuiPutText(s, from, 3) != 0 || twvGuiPutI32(s, elements) != 0)
            return kFailed;
        // An array with no elements ends its record at the zero count: neither the flag nor any
        // name follows, and a reader must expect that.
        if (elements == 0) continue;
        const twvrec::ArrayElement& e0 = a->elements[0];
        // The flag is decided by the first element alone: 1 when the environment has no variable
        // of that name, 0 when it has. The other elements are sent without being looked up.
        const int32_t unknown = twvenv::findVar(state, e0.name, textLength(e0.name, sizeof e0.name)) == nullptr ? 1 : 0;
        if (twvGuiPutI32(s, unknown) != 0) return kFailed;
        for (int32_t j = 0; j < elements; ++j)
            if (twvGuiPutText(s, a->elements[j].name, textLength(a->elements[j].name, sizeof a->elements[j].name)) != 0)
                return kFailed;
    }
    return 0;
}

int32_t processRFGroups(RGRDStr* state, QovitcpSocket* s) {
    if (s != nullptr && twvGuiAck(s) != 0) return kFailed;
    // The groups are read only if the market-variable table exists or can be built; otherwise the
    // reply is a count of 0.
    const ScenarioState* ss = scenarioTables(state);
    const int32_t count = ss != nullptr ? ss->groups.count : 0;
    if (s == nullptr) xpslog("processRFGroups: Number of groups: %i", count);
    if (putCount(s, count) != 0) return kFailed;
    for (const ScenGroup* gr = count > 0 ? ss->groups.first : nullptr; gr != nullptr; gr = gr->next) {
        const int32_t nl = textLength(gr->name, sizeof gr->name);
        if (s == nullptr) xpslog("processRFGroups: Group: %.*s", nl, gr->name);
        if (putName(s, gr->name, nl) != 0) return kFailed;
        // Kind 0 is the risk factors and kind 1 the arrays. Each kind is sent as a count followed
        // by its names, so the member chain is walked twice per kind. A group with three factors
        // and no arrays sends 3, the three names, then 0.
        for (int32_t kind = 0; kind < 2; ++kind) {
            int32_t members = 0;
            for (const ScenGroupMember* m = gr->members; m != nullptr; m = m->next)
                if (m->kind == kind) ++members;
            if (s == nullptr)
                xpslog(kind == 0 ? "%s: Number of Risk Factors: %i" : "%s: Number of Risk Factor Arrays: %i", kIndent6,
                       members);
            if (putCount(s, members) != 0) return kFailed;
            for (const ScenGroupMember* m = gr->members; m != nullptr; m = m->next) {
                if (m->kind != kind) continue;
                const int32_t ml = textLength(m->name, sizeof m->name);
                if (s == nullptr) xpslog("%s: %.*s", kIndent7, ml, m->name);
                if (putName(s, m->name, ml) != 0) return kFailed;
            }
        }
    }
    return 0;
}

namespace {

/* The names of a driver: its own risk-factor names, then its instrument variables' expansions, each once. */
void driverNames(RGRDStr* state, const twvrec::DriverSpec* d, NameSet* set) {
    auto add = [&](const char* name, int32_t cap) {
        // A negative result means the pool is exhausted, which is raised as a resource error. A
        // result of 0, for a duplicate or empty name, is accepted silently, and that is how
        // repeated names collapse into one.
        if (nameSetAdd(state, set, name, textLength(name, cap)) < 0) HandleXexit(state, TWV_RC_RESOURCE, 0);
    };
    // Direct names go in first. As the set keeps its insertion order, a name that also turns up in
    // an expansion holds its earlier place.
    for (int32_t j = 0; d->rfNames != nullptr && j < d->rfCount; ++j) add(d->rfNames[j], kRfName);
    for (int32_t j = 0; d->entries != nullptr && j < d->ivCount; ++j) {
        int32_t count = 0;
        const char* names = TwvDriverExpansion(state, d->entries[j].ivName,
                                               textLength(d->entries[j].ivName, sizeof d->entries[j].ivName), &count);
        // The expansion is a block of fixed 33-byte records, so name 2 starts at byte 66. The
        // 64-bit factor keeps the offset from overflowing for a long expansion.
        for (int32_t k = 0; names != nullptr && k < count; ++k) add(names + int64_t{kRfName + 1} * k, kRfName);
    }
}

int32_t sendDriver(RGRDStr* state, QovitcpSocket* s, const twvrec::DriverSpec* d) {
    NameSet set;
    // Only a sizing hint for the hash: the driver's own names plus, for the expansions, the size
    // of the market-variable table.
    const int32_t hint = d->rfCount + marketVarCount(state);
    if (!nameSetOpen(state, &set, hint)) HandleXexit(state, TWV_RC_RESOURCE, 0);
    driverNames(state, d, &set);
    int32_t arrays = 0;
    // Arrays are counted beforehand because the plain risk factors go first and their count is the
    // remainder: 5 names with 2 arrays are sent as 3 and then 2.
    for (int32_t i = 0; i < set.count; ++i)
        if (twvenv::findArray(state, set.keys[i], textLength(set.keys[i], kRfName)) != nullptr) ++arrays;
    const int32_t nl = textLength(d->name, sizeof d->name);
    const char* label = d->label != nullptr && d->labelLen > 0 ? d->label : "";
    const auto ll = static_cast<int32_t>(d->label != nullptr && d->labelLen > 0 ? d->labelLen : 0);
    if (s == nullptr) {
        xpslog("  %.*s", nl, d->name);
        xpslog("     label: %.*s", ll, label);
    }
    int32_t rc = putName(s, d->name, nl) != 0 || putName(s, label, ll) != 0 ? kFailed : 0;
    // Pass 0 sends the names that are not arrays, pass 1 the arrays, each behind its own count and
    // in insertion order. Failures are kept in rc instead of returning at once, so that the set is
    // closed at the end.
    for (int32_t pass = 0; rc == 0 && pass < 2; ++pass) {
        const int32_t n = pass == 0 ? set.count - arrays : arrays;
        if (s == nullptr) xpslog(pass == 0 ? "     num rfs: %i" : "     num arrays: %i", n);
        if (putCount(s, n) != 0) rc = kFailed;
        for (int32_t i = 0; rc == 0 && i < set.count; ++i) {
            const int32_t kl = textLength(set.keys[i], kRfName);
            // This must be the same lookup as in the count above, or the number of names would
            // differ from the number announced.
            const bool isArray = twvenv::findArray(state, set.keys[i], kl) != nullptr;
            if (isArray != (pass == 1)) continue;
            if (s == nullptr) xpslog(pass == 0 ? "        rf: %.*s" : "        array: %.*s", kl, set.keys[i]);
            if (putName(s, set.keys[i], kl) != 0) rc = kFailed;
        }
    }
    // Names of subordinate drivers are sent as stored, duplicates included; they do not pass
    // through the name set.
    const int32_t members = d->driverNames != nullptr && d->driverCount > 0 ? d->driverCount : 0;
    if (rc == 0 && s == nullptr) xpslog("     num drivers: %i", members);
    if (rc == 0 && putCount(s, members) != 0) rc = kFailed;
    for (int32_t j = 0; rc == 0 && j < members; ++j) {
        const int32_t ml = textLength(d->driverNames[j], kRfName);
        if (s == nullptr) xpslog("        driver: %.*s", ml, d->driverNames[j]);
        if (putName(s, d->driverNames[j], ml) != 0) rc = kFailed;
    }
    nameSetClose(state, &set);
    return rc;
}

}  // namespace

int32_t processRFDrivers(RGRDStr* state, QovitcpSocket* s) {
    if (s != nullptr && twvGuiAck(s) != 0) return kFailed;
    auto f = twvenv::entry<int32_t (*)(void**, twvrec::DriverSpec**)>(state, SCEN_SLOT_DRIVERS);
    twvrec::DriverSpec* first = nullptr;
    if (f == nullptr || f(twvenv::inst(state), &first) != 0) first = nullptr;
    int32_t count = 0;
    // The entry point yields only the chain, so the count the reader needs first is taken by
    // walking it.
    for (const twvrec::DriverSpec* d = first; d != nullptr; d = d->next) ++count;
    if (count == 0) {
        if (s == nullptr) xpslog("No drivers to process.");
        return putCount(s, 0);
    }
    if (s == nullptr) xpslog("Number of drivers is: %i", count);
    if (putCount(s, count) != 0) return kFailed;
    // Drivers without subordinate drivers are sent in the first pass and those with some in the
    // second; within a pass the chain's order holds. For a chain A, B, C where only A has
    // subordinates, the reply is B, C, A.
    for (int32_t pass = 0; pass < 2; ++pass)
        for (const twvrec::DriverSpec* d = first; d != nullptr; d = d->next) {
            // Each driver satisfies this test in exactly one pass, so the two passes together send
            // as many records as were counted.
            if ((d->driverCount > 0) != (pass == 1)) continue;
            const int32_t rc = sendDriver(state, s, d);
            if (rc != 0) return rc;
        }
    return 0;
}
