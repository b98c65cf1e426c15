/*
** Portfolio perturbations: the set of base and scenario perturbations, the
** method text generated per scenario, one compilation of all of them by the
** host's method compiler, and runs of a compiled method on a position
** record through per-slot string descriptors that point into the record.
*/
#include "qovportpert.h"
#include "qovmethg.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "qovext.h"
#include "qovjnl.h"

namespace {

// Given to the base scenario when its first perturbation is added. It appears in the generated
// text and in messages only; the base method is reached through baseMethod, not by this name.
constexpr const char* kBaseName = "_BASE_BASE_";

// Memory comes back zeroed, and the code below relies on that for null links and pointers. A
// request for 0 bytes asks for 8, so that a null result means a lack of memory and not an empty
// array, as with zero scenarios.
void* take(QOVPool* pool, uint64_t bytes) { return pool->alloc(pool, bytes == 0 ? 8 : bytes, QOV_ALLOC_ZERO); }

/* A narrow line to the journal at level. */
void say(PortPertSet* s, int32_t level, const std::string& text) {
    if (s->journal == nullptr) return;
    // The text is passed as an argument with its length and not as the format, so a percent sign
    // in a filter or name is printed as it stands.
    qovlMessageToJnl(s->journal, level, L"%.*hS", 0, static_cast<int>(text.size()), text.data());
}

/* Records a failure: the message to the journal, the status kept. */
QovStatus fail(PortPertSet* s, QovStatus st, const std::string& text) {
    say(s, QOV_LVL_ERROR, text);
    // The status is sticky: from here on ppertGenerate returns it at once and ppertRunMethod runs
    // nothing, until a ppertReset clears it through forgetCompiled.
    s->status = st;
    return st;
}

bool sameName(const char* a, int32_t la, const char* b, int32_t lb) {
    if (la != lb) return false;
    // The casts matter for bytes above 127: where char is signed they would be negative, and
    // toupper is undefined for such values.
    for (int32_t i = 0; i < la; ++i)
        if (toupper(static_cast<unsigned char>(a[i])) != toupper(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

int32_t nameLength(const char* n, int32_t cap) {
    int32_t l = static_cast<int32_t>(strnlen(n, static_cast<size_t>(cap)));
    while (l > 0 && n[l - 1] == ' ') --l;
    return l;
}

int32_t varNameLength(const NameInfo& v) { return nameLength(v.name, 32); }

/* A plain name of the method language: a letter or underscore, then letters, digits, underscores. */
bool plainName(const char* n, int32_t len) {
    // Names are pasted into generated program text, so one that is not a single word, such as
    // "A-B" or an empty name, would change the meaning of the line or break the parse.
    if (len <= 0 || len > 32) return false;
    if (!isalpha(static_cast<unsigned char>(n[0])) && n[0] != '_') return false;
    for (int32_t i = 1; i < len; ++i)
        if (!isalnum(static_cast<unsigned char>(n[i])) && n[i] != '_') return false;
    return true;
}

/* The rule variable of rule types 2 to 6, found once per set by name; -1 when absent. */
int32_t ruleVariable(PortPertSet* s, int32_t ruleType) {
    // Indexed by rule type minus 2; a row holds the accepted names, with null for no alternative.
    // Callers must check the range of the type first.
    static const char* const kNames[5][2] = {{"InstID", nullptr},       {"InstType", "Product"},
                                             {"CptyId", "CounterpartyId"}, {"CPTYTYPE", "COUNTERPARTYID"},
                                             {"MitigationType", nullptr}};
    int32_t& cached = s->ruleVar[ruleType - 2];
    if (cached >= 0) return cached;
    // The outer loop runs over the variables, so the earliest variable that bears either name
    // wins: with Product at 0 and InstType at 3 the result is 0. An absent name leaves -1 in the
    // cache, and the next call searches again.
    for (int32_t i = 0; i < s->varCount && cached < 0; ++i) {
        for (const char* want : kNames[ruleType - 2]) {
            if (want != nullptr &&
                sameName(s->vars[i].name, varNameLength(s->vars[i]), want, static_cast<int32_t>(strlen(want)))) {
                cached = i;
                break;
            }
        }
    }
    return cached;
}

char* copyText(QOVPool* pool, const char* text, int32_t len) {
    // One byte more than the text is taken; as the memory is zeroed, the copy ends in a NUL.
    auto* out = static_cast<char*>(take(pool, static_cast<uint64_t>(len) + 1));
    if (out != nullptr && len > 0) memcpy(out, text, static_cast<size_t>(len));
    return out;
}

/*
** Fills a node; 0, -1 for a bad index, rule, name or value (the node keeps
** what was set), 0x803FC002 without memory.
*/
int32_t fillNode(PortPertSet* s, QOVPool* pool, PortPertNode* n, int32_t varIndex, int32_t kind, int32_t charLength,
                 double value, double cap, double floor, const char* charValue, int32_t ruleType, int32_t ruleLength,
                 const char* ruleValue, int32_t changeType) {
    // All values are stored before any is checked. A node refused with -1 remains in its
    // scenario's list, and nodeLine, which repeats the checks, then refuses it again and makes
    // ppertGenerate fail.
    n->varIndex = varIndex;
    n->kind = kind;
    n->value = value;
    n->cap = cap;
    n->floor = floor;
    n->changeType = changeType;
    n->ruleType = ruleType;
    n->ruleVarIndex = -1;
    if (charValue != nullptr && charLength > 0) {
        if ((n->charValue = copyText(pool, charValue, charLength)) == nullptr) return static_cast<int32_t>(QOV_S_NOMEM);
        n->charLength = charLength;
    }
    if (ruleValue != nullptr && ruleLength > 0) {
        if ((n->ruleValue = copyText(pool, ruleValue, ruleLength)) == nullptr) return static_cast<int32_t>(QOV_S_NOMEM);
        n->ruleLength = ruleLength;
    }
    if (varIndex < 0 || varIndex >= s->varCount) return -1;
    if (!plainName(s->vars[varIndex].name, varNameLength(s->vars[varIndex]))) return -1;
    if (n->charValue == nullptr) {
        /* Numbers go into the text: infinities cannot; a missing value is written as such. */
        if (std::isinf(value) || std::isinf(cap) || std::isinf(floor)) return -1;
    }
    if (ruleType < 0 || ruleType > PPERT_RULE_MITTYPE) return -1;
    // These rules compare a variable of the record with the rule value, so that variable must
    // exist and have a name that can be written into the text. Its index is kept in the node, so
    // nodeLine need not search.
    if (ruleType >= PPERT_RULE_INSTID) {
        n->ruleVarIndex = ruleVariable(s, ruleType);
        if (n->ruleVarIndex < 0) return -1;
        if (!plainName(s->vars[n->ruleVarIndex].name, varNameLength(s->vars[n->ruleVarIndex]))) return -1;
    }
    return 0;
}

/* ------------------------------------------------------------ Text */

std::string number(double x) {
    if (std::isnan(x)) return ".";
    char b[40];
    // 17 significant digits bring back the same double when the text is read: 0.1 is written as
    // 0.10000000000000001. The longest result, with sign, point and exponent, is 24 characters and
    // fits the buffer.
    snprintf(b, sizeof b, "%.17g", x);
    return b;
}

/* A quoted literal of the language: every quote inside doubled. */
std::string quoted(const char* t, int32_t len) {
    std::string q = "'";
    for (int32_t i = 0; i < len; ++i) {
        // O'Neil becomes 'O''Neil'; a single quote left alone would end the literal early.
        if (t[i] == '\'') q.push_back('\'');
        q.push_back(t[i]);
    }
    q.push_back('\'');
    return q;
}

/* The line of one node, or false for a rule that cannot be written. */
bool nodeLine(PortPertSet* s, const PortPertNode& n, std::string* line) {
    if (n.varIndex < 0 || n.varIndex >= s->varCount) return false;
    const NameInfo& var = s->vars[n.varIndex];
    const std::string v(var.name, static_cast<size_t>(varNameLength(var)));
    if (!plainName(v.data(), static_cast<int32_t>(v.size()))) return false;
    std::string cond;
    if (n.ruleType == PPERT_RULE_FILTER) {
        cond = "if (" + std::string(n.ruleValue != nullptr ? n.ruleValue : "", static_cast<size_t>(n.ruleLength)) +
               ") then ";
    } else if (n.ruleType >= PPERT_RULE_INSTID && n.ruleType <= PPERT_RULE_MITTYPE) {
        if (n.ruleVarIndex < 0 || n.ruleVarIndex >= s->varCount) return false;
        const NameInfo& rv = s->vars[n.ruleVarIndex];
        const std::string r(rv.name, static_cast<size_t>(varNameLength(rv)));
        if (!plainName(r.data(), static_cast<int32_t>(r.size()))) return false;
        // Both sides are raised to upper case, so the rule ignores case: for InstID and the value
        // a1 the condition is: if upcase(InstID) eq upcase('a1') then. A null rule value has
        // length 0 and gives an empty literal.
        cond = "if upcase(" + r + ") eq upcase(" + quoted(n.ruleValue, n.ruleLength) + ") then ";
    } else if (n.ruleType != PPERT_RULE_NONE) {
        return false;
    }
    // Set while the text is written, so ppertHasFilteredPerturbs can turn to 1 only once
    // ppertGenerate has reached a node with a rule.
    if (n.ruleType != PPERT_RULE_NONE) s->filtered = 1;
    // A text value is a plain assignment; change type, cap and floor play no part in it.
    if (n.charValue != nullptr) {
        *line = cond + v + " = " + quoted(n.charValue, n.charLength) + ";";
        return true;
    }
    if (std::isinf(n.value) || std::isinf(n.cap) || std::isinf(n.floor)) return false;
    const std::string x = number(n.value);
    // For a variable Rate and the value 0.5, an additive change gives Rate = Rate + 0.5, a
    // relative one Rate = Rate * (1 + 0.5), and any other type Rate = 0.5.
    if (n.changeType == PPERT_CHANGE_ADD) *line = cond + v + " = " + v + " + " + x + ";";
    else if (n.changeType == PPERT_CHANGE_REL) *line = cond + v + " = " + v + " * (1 + " + x + ");";
    else *line = cond + v + " = " + x + ";";
    /* Cap and floor bound only the positions the rule chose: the others keep their values. */
    if (!std::isnan(n.cap))
        *line += " " + cond + "if (" + v + " GT " + number(n.cap) + ") then " + v + " = " + number(n.cap) + ";";
    // A NaN bound means no bound. The floor is written after the cap and so has the last word:
    // without a rule, a value of 10 with cap 5 and floor 7 becomes 5 and then 7.
    if (!std::isnan(n.floor))
        *line += " " + cond + "if (" + v + " LT " + number(n.floor) + ") then " + v + " = " + number(n.floor) + ";";
    return true;
}

/* Hands one line to the compiler in wide characters, and to the journal when tracing. */
QovStatus submitLine(PortPertSet* s, const std::string& line, int32_t trace) {
    std::wstring w(line.begin(), line.end());
    // The constructor widens plain chars, which may be signed, so the byte 0xE9 could become a
    // huge or negative wide character. Writing it again through unsigned char gives 0xE9.
    for (size_t i = 0; i < line.size(); ++i) w[i] = static_cast<unsigned char>(line[i]);
    if (trace != 0) say(s, QOV_LVL_NOTE, line);
    return s->api->submit(s->compiler, reinterpret_cast<const QOVChar*>(w.c_str()), static_cast<int64_t>(w.size()));
}

/* The method of one scenario, numbered number; a scenario without nodes gets none. */
QovStatus genScenario(PortPertSet* s, PortPertScenario* sc, int32_t number, int32_t trace) {
    // An empty method name is the sign for "no method": ppertGenerate then leaves the scenario's
    // method pointer null and does not report it as missing.
    sc->methodName[0] = 0;
    if (sc->count == 0 || sc->head == nullptr) return QOV_OK;
    /* numbers start at 1; the name keeps the last five digits */
    snprintf(sc->methodName, sizeof sc->methodName, "_ppert_%05u", static_cast<unsigned>(number) % 100000u);
    std::string lines[2] = {"/* PPert Scenario: " + std::string(sc->name) + " Version: " + sc->version + " */",
                            std::string("method ") + sc->methodName + " kind=price;"};
    for (const std::string& l : lines)
        if (QovStatus st = submitLine(s, l, trace); st != QOV_OK) return st;
    // The lines run in list order, so a later node works on the result of an earlier one: setting
    // a variable to 100 and then adding 5 gives 105.
    for (const PortPertNode* n = sc->head; n != nullptr; n = n->next) {
        std::string line;
        if (!nodeLine(s, *n, &line)) return QOV_S_BADARG;
        if (QovStatus st = submitLine(s, line, trace); st != QOV_OK) return st;
    }
    static const char kEnd[] = "endmethod;";
    if (trace != 0) say(s, QOV_LVL_NOTE, kEnd);
    // The closing line is narrow text and goes through pushText, not submit. Its length excludes
    // the NUL: 11 bytes of array, 10 characters.
    return s->api->pushText(s->compiler, kEnd, static_cast<int64_t>(sizeof kEnd - 1));
}

/* The character-variable map and the per-slot binding table; false without memory. */
bool buildCharMap(PortPertSet* s) {
    // A non-null slot table marks the map as current; ppertReset nulls it to have the map built
    // again.
    if (s->bindings != nullptr) return true;
    int32_t chars = 0;
    for (int32_t i = 0; i < s->varCount; ++i) chars += s->vars[i].kind != 1 ? 1 : 0;
    s->charOffsets = static_cast<int32_t*>(take(s->pool, static_cast<uint64_t>(chars) * 4));
    s->charLengths = static_cast<int32_t*>(take(s->pool, static_cast<uint64_t>(chars) * 4));
    s->bindings = static_cast<DvxText**>(take(s->pool, static_cast<uint64_t>(s->slots) * sizeof(DvxText*)));
    if (s->charOffsets == nullptr || s->charLengths == nullptr || s->bindings == nullptr) {
        say(s, QOV_LVL_ERROR, "Failed to set up the position strings for portfolio perturbations.");
        // Cleared so that a half-built map is not mistaken for a finished one, and the next call
        // tries again.
        s->bindings = nullptr;
        return false;
    }
    // Offsets follow from the widths alone; attr[1] is not consulted. Text of 8, a number of 8,
    // text of 3 and a number of 8 give the texts offsets 0 and 16 and a record of 32 bytes.
    // ppertGenerate walks the variables by the same rule, so the two loops must change together.
    int32_t offset = 0, k = 0;
    for (int32_t i = 0; i < s->varCount; ++i) {
        const int32_t len = s->vars[i].attr[0];
        if (s->vars[i].kind == 1) {
            offset += len;
            continue;
        }
        s->charOffsets[k] = offset;
        s->charLengths[k++] = len;
        // A text takes its width rounded up to a multiple of 8: 3 takes 8, 8 stays 8, 9 takes 16.
        // The true width is kept in charLengths.
        offset += (len + 7) & ~7;
    }
    s->charCount = chars;
    s->recordBytes = offset;
    return true;
}

// Methods and variable vectors were obtained from the compiler, so every pointer to them is
// dropped along with it. Scenarios and their nodes stay, ready to be generated again, and a
// recorded failure is forgotten.
void forgetCompiled(PortPertSet* s) {
    if (s->compiler != nullptr) s->api->destroy(s->compiler);
    s->compiler = nullptr;
    s->posVars = s->posStrings = nullptr;
    s->baseMethod[0] = s->baseMethod[1] = s->baseMethod[2] = nullptr;
    if (s->methods != nullptr)
        for (int32_t i = 0; i < s->scenarioCount; ++i) s->methods[i] = nullptr;
    for (int32_t i = 0; i < s->currentCount; ++i) s->current[i] = nullptr;
    if (s->bindings != nullptr)
        for (int32_t i = 0; i < s->slots; ++i) s->bindings[i] = nullptr;
    s->status = QOV_OK;
    s->generated = 0;
}

bool sameEntry(const char* a, const char* b) {
    return sameName(a, nameLength(a, 32), b, nameLength(b, 32));
}

}  // namespace

extern "C" {

PortPertSet* ppertReset(PortPertSet* set, int32_t encoding, QOVPool* pool, QOVJournal* journal, const NameInfo* vars,
                        int32_t varCount, int32_t slots, int32_t keep) {
    QOVHandle* h = Exported_QOVHandle;
    if (pool == nullptr || h == nullptr || varCount < 0 || (varCount > 0 && vars == nullptr) || slots < 1)
        return nullptr;
    if (set == nullptr) {
        // The set itself lives in the caller's pool, while scenarios, their nodes and the tables
        // go into a pool of its own that can be cleared without losing the set.
        set = static_cast<PortPertSet*>(take(pool, sizeof(PortPertSet)));
        if (set == nullptr) return nullptr;
        set->dorvex = h->qovExtensionLoad(h, L"dorvex", 6, nullptr, nullptr);
        QOVPoolParams pp{};
        pp.flags = QOV_POOL_SHARED;
        set->pool = h->qovPoolCreate(h, &pp, L"PortPertPool", nullptr);
        set->journal = journal;
        if (journal == nullptr) {
            QOVJournalParams jp{};
            // The flag records who made the journal, so that ppertClean destroys only one created
            // here.
            set->ownJournal = h->qovJnlCreate(h, &jp, L"PortPertJnl", &set->journal) == QOV_OK ? 1 : 0;
        }
        // Zeroed memory would read as "variable 0 was found", so the cache needs its own mark for
        // not found.
        for (int32_t& r : set->ruleVar) r = -1;
        if (set->dorvex == nullptr || set->pool == nullptr || set->journal == nullptr) {
            // ppertClean copes with a partly built set, since it tests each part before releasing
            // it.
            ppertClean(set);
            return nullptr;
        }
        set->api = reinterpret_cast<DorvexExt*>(set->dorvex)->api;
        set->grammar = reinterpret_cast<void*>(&qovmethg);
    } else {
        // Must come before the pool is cleared: it still writes through methods, current and
        // bindings, which are allocated there.
        forgetCompiled(set);
        // Base nodes are allocated from the caller's pool, so clearing the set's own pool would
        // not remove them; here only the links to them are dropped.
        set->base = PortPertScenario{};   /* the caller adds its base perturbations again */
        set->baseCCVar = 0;
        if (keep == 0) {
            // Everything nulled below pointed into this pool. A pointer left standing would lead
            // buildCharMap or a later run into cleared memory.
            set->pool->clear(set->pool);
            set->scenarios = nullptr;
            set->scenarioCount = 0;
            set->methods = nullptr;
            set->current = nullptr;
            set->currentCount = 0;
            set->filtered = 0;
            set->charOffsets = set->charLengths = nullptr;
            set->bindings = nullptr;
            set->charCount = 0;
        }
        // The array is told apart by its address and count, not by its contents. A change makes
        // remembered variable indexes and offsets meaningless.
        if (vars != set->vars || varCount != set->varCount || slots != set->slots) {
            set->bindings = nullptr;   /* the map and slot table are built anew below */
            for (int32_t& r : set->ruleVar) r = -1;
        }
    }
    set->encoding = encoding;
    set->callerPool = pool;
    set->vars = vars;
    set->varCount = varCount;
    set->slots = slots;
    if (!buildCharMap(set)) return nullptr;
    return set;
}

QovStatus ppertSetNumScenarios(PortPertSet* set, int32_t n) {
    if (set == nullptr || n < 0) return QOV_S_NOMEM;
    auto* sc = static_cast<PortPertScenario*>(take(set->pool, static_cast<uint64_t>(n) * sizeof(PortPertScenario)));
    auto* m = static_cast<DvxMethod**>(take(set->pool, static_cast<uint64_t>(n) * sizeof(DvxMethod*)));
    if (sc == nullptr || m == nullptr) return QOV_S_NOMEM;
    // Stored only when both arrays exist, so a failure leaves the former scenarios in place. The
    // new entries are blank until ppertSetScenario fills them.
    set->scenarios = sc;
    set->methods = m;
    set->scenarioCount = n;
    return QOV_OK;
}

int32_t ppertSetScenario(PortPertSet* set, int32_t scenario, int32_t count, const char* name, const char* version) {
    if (set == nullptr) return static_cast<int32_t>(QOV_S_NOMEM);
    if (scenario < 0 || scenario >= set->scenarioCount || count < 0) return -1;
    PortPertScenario& sc = set->scenarios[scenario];
    // Setting a scenario starts it afresh: earlier nodes are unlinked, not freed. The blank nodes
    // made below give ppertSetScenarioPerturb its positions to fill, so this call has to come
    // first. Names longer than the field are cut.
    sc = PortPertScenario{};
    snprintf(sc.name, sizeof sc.name, "%s", name != nullptr ? name : "");
    snprintf(sc.version, sizeof sc.version, "%s", version != nullptr ? version : "");
    for (int32_t i = 0; i < count; ++i) {
        auto* n = static_cast<PortPertNode*>(take(set->pool, sizeof(PortPertNode)));
        if (n == nullptr) return static_cast<int32_t>(QOV_S_NOMEM);
        n->ruleVarIndex = -1;
        if (sc.tail != nullptr) sc.tail->next = n;
        else sc.head = n;
        sc.tail = n;
    }
    // Set last: if memory runs out midway the count is still 0, so genScenario skips the scenario
    // and ppertSetScenarioPerturb refuses any index into it.
    sc.count = count;
    return 0;
}

int32_t ppertSetScenarioPerturb(PortPertSet* set, int32_t scenario, int32_t node, int32_t varIndex, int32_t kind,
                                int32_t charLength, double value, double cap, double floor, const char* charValue,
                                int32_t ruleType, int32_t ruleLength, const char* ruleValue, int32_t changeType) {
    if (set == nullptr) return static_cast<int32_t>(QOV_S_NOMEM);
    if (scenario < 0 || scenario >= set->scenarioCount) return -1;
    PortPertScenario& sc = set->scenarios[scenario];
    if (node < 0 || node >= sc.count) return -1;
    PortPertNode* n = sc.head;
    for (int32_t i = 0; i < node; ++i) n = n->next;
    // The link is saved across the blanking; otherwise the nodes behind this one would drop out of
    // the list. Filling the same position twice therefore replaces the first content.
    PortPertNode* next = n->next;
    *n = PortPertNode{};
    n->next = next;
    return fillNode(set, set->pool, n, varIndex, kind, charLength, value, cap, floor, charValue, ruleType, ruleLength,
                    ruleValue, changeType);
}

int32_t ppertSetBasePerturb(int32_t classCount, const NameInfo* classVars, PortPertSet* set, int32_t varIndex,
                            int32_t kind, int32_t charLength, double value, double cap, double floor,
                            const char* charValue, int32_t changeType, int32_t ruleType, int32_t ruleLength,
                            const char* ruleValue) {
    if (set == nullptr) return static_cast<int32_t>(QOV_S_NOMEM);
    // Taken from the caller's pool of the latest ppertReset, unlike scenario nodes; that pool must
    // live until the text has been generated.
    auto* n = static_cast<PortPertNode*>(take(set->callerPool, sizeof(PortPertNode)));
    if (n == nullptr) return static_cast<int32_t>(QOV_S_NOMEM);
    PortPertScenario& b = set->base;
    if (b.count == 0) snprintf(b.name, sizeof b.name, "%s", kBaseName);
    if (b.tail != nullptr) b.tail->next = n;
    else b.head = n;
    b.tail = n;
    ++b.count;
    int32_t r = fillNode(set, set->callerPool, n, varIndex, kind, charLength, value, cap, floor, charValue, ruleType,
                         ruleLength, ruleValue, changeType);
    // Notes whether a base perturbation of this kind changes one of the class variables. One match
    // is enough, and later calls then skip the search.
    if (classVars != nullptr && kind == PPERT_KIND_BASE && set->baseCCVar == 0 && varIndex >= 0 &&
        varIndex < set->varCount) {
        const NameInfo& v = set->vars[varIndex];
        for (int32_t i = 0; i < classCount; ++i)
            if (sameName(classVars[i].name, varNameLength(classVars[i]), v.name, varNameLength(v))) set->baseCCVar = 1;
    }
    return r;
}

void ppertDeleteScenarios(PortPertSet* set, int32_t count, const char (*names)[33], const char (*versions)[33]) {
    if (set == nullptr || count <= 0 || names == nullptr || versions == nullptr) return;
    int32_t kept = 0;
    for (int32_t i = 0; i < set->scenarioCount; ++i) {
        bool drop = false;
        // Name and version must both match, without regard to case or trailing blanks.
        for (int32_t k = 0; k < count && !drop; ++k)
            drop = sameEntry(set->scenarios[i].name, names[k]) && sameEntry(set->scenarios[i].version, versions[k]);
        if (drop) continue;
        // Survivors move down in order, together with their methods, so that index i still means
        // the same scenario in both arrays: dropping 1 of 0, 1, 2 leaves 0 and 2 at places 0 and
        // 1.
        set->scenarios[kept] = set->scenarios[i];
        set->methods[kept] = set->methods[i];
        ++kept;
    }
    set->scenarioCount = kept;
}

QovStatus ppertGenerate(PortPertSet* set, int32_t trace, int32_t optionFlag) {
    if (set == nullptr) return QOV_S_BADARG;
    // A failed set is not tried again, and a finished one is not compiled twice; either needs a
    // ppertReset to start over.
    if (set->status != QOV_OK) return set->status;
    if (set->generated != 0) return QOV_OK;
    DvxCreateParams p{};
    p.grammar = set->grammar;
    p.compileJournal = set->journal;
    p.slotCount = set->slots;
    p.encodingMode = set->encoding;
    p.executorFlag = 1;
    set->compiler = set->api->create(set->dorvex, &p, nullptr);
    if (set->compiler == nullptr || set->api->setupLibrary(set->compiler) != QOV_OK ||
        set->api->setupSlots(set->compiler) != QOV_OK)
        return fail(set, QOV_S_FAILED,
                    "The Tavrel Engine was unable to initialize a QOVCMP instance for calculating portfolio perturbations.");
    const DvxApi* api = set->api;
    // charCount counts the variables whose kind is not 1, so the rest are exactly those bound as
    // numbers below.
    int32_t numeric = set->varCount - set->charCount;
    set->posVars = api->definePdv(set->compiler, set->recordBytes, numeric, "PosVars");
    set->posStrings = api->definePdv(set->compiler, static_cast<int64_t>(set->charCount) * 56, set->charCount,
                                     "PosStrings");
    if (set->posVars == nullptr || set->posStrings == nullptr)
        return fail(set, QOV_S_NOMEM, "There is not enough memory to initialize the portfolio perturbations calculations.");
    // Numbers are bound at their place in the record itself, texts at their place in the array of
    // descriptors. For text, number, text, number, each 8 bytes in the record, the numbers sit at
    // 8 and 24 and the descriptors at 0 and 56. The step must agree with the DvxText array that
    // ppertRunMethod passes.
    for (int32_t i = 0, offset = 0, k = 0; i < set->varCount; ++i) {
        const NameInfo& v = set->vars[i];
        const int32_t len = varNameLength(v);
        if (v.kind == 1) {
            api->bindNumeric(set->posVars, v.name, len, offset);
            offset += v.attr[0];
        } else {
            api->bindCharacter(set->posStrings, v.name, len, v.attr[0], static_cast<int64_t>(k++) * 56);
            offset += (v.attr[0] + 7) & ~7;
        }
    }
    if (trace != 0) say(set, QOV_LVL_NOTE, "Start PORTFOLIOPERTURBATIONS code:");
    // The base scenario, when present, takes number 1 and the others follow; without it scenario i
    // gets i + 1. Scenarios without nodes use up a number too, though no method bears it.
    int32_t number = 1;
    const bool base = set->base.count > 0;
    QovStatus st = base ? genScenario(set, &set->base, number++, trace) : QOV_OK;
    for (int32_t i = 0; st == QOV_OK && i < set->scenarioCount; ++i)
        st = genScenario(set, &set->scenarios[i], number++, trace);
    if (st != QOV_OK)
        return fail(set, st, "The Tavrel Engine was unable to generate method programs for portfolio perturbations "
                             "calculations.");
    if (trace != 0) say(set, QOV_LVL_NOTE, "End PORTFOLIOPERTURBATIONS code.");
    // From here the steps build on each other: all methods are parsed as one program, then storage
    // is laid out, then code is made. The first failure ends the sequence and is kept in the
    // status.
    if ((st = api->parse(set->compiler)) != QOV_OK)
        return fail(set, st, "The Tavrel Engine was unable to parse the portfolio perturbations program.");
    if ((st = api->allocate(set->compiler)) != QOV_OK)
        return fail(set, st,
                    "The Tavrel Engine was unable to allocate the program data vector for the portfolio perturbations "
                    "program.");
    if ((st = api->generate(set->compiler, nullptr, 0, optionFlag != 0 ? 1 : 0)) != QOV_OK)
        return fail(set, st, "The Tavrel Engine was unable to generate code for the portfolio perturbations program.");
    auto find = [&](PortPertScenario& sc, DvxMethod** out) -> QovStatus {
        *out = nullptr;
        if (sc.methodName[0] == 0) return QOV_OK;   /* no nodes: no method to look up */
        *out = api->methodByName(set->compiler, sc.methodName, static_cast<int64_t>(strlen(sc.methodName)));
        if (*out != nullptr) return QOV_OK;
        return fail(set, DVX_S_NOTFOUND,
                    "The compiled method program '" + std::string(sc.methodName) +
                        "' to calculate portfolio perturbations for scenario '" + sc.name + "' (Version='" +
                        sc.version + "') could not be found.");
    };
    // Methods can be looked up by name only after code has been generated. The pointers are kept,
    // so a run needs no search.
    if (base && (st = find(set->base, &set->baseMethod[0])) != QOV_OK) return st;
    for (int32_t i = 0; i < set->scenarioCount; ++i)
        if ((st = find(set->scenarios[i], &set->methods[i])) != QOV_OK) return st;
    // All slots are prepared here, because ppertRunMethod takes a slot's handle and runs it
    // without preparing it.
    for (int32_t k = 0; k < set->slots; ++k) {
        DvxExec* e = api->slotHandle(set->compiler, k);
        if (e == nullptr || api->prepareSlot(e) != QOV_OK)
            return fail(set, QOV_S_NOMEM,
                        "There is not enough memory to initialize the portfolio perturbations calculations.");
    }
    // Set last, as it opens the set to lookups and runs; an earlier return leaves it 0.
    set->generated = 1;
    return QOV_OK;
}

DvxMethod* ppertGetPpertMethPos(PortPertSet* set, const char* name, const char* version) {
    if (set == nullptr || name == nullptr || version == nullptr || set->generated == 0) return nullptr;
    for (int32_t i = 0; i < set->scenarioCount; ++i)
        if (sameEntry(set->scenarios[i].name, name) && sameEntry(set->scenarios[i].version, version))
            return set->methods[i];
    // Null can also come from the loop, for a scenario that exists but has no nodes.
    // ppertRunMethod accepts a null method and returns 0.
    return nullptr;
}

QovStatus ppertSetCurrentScenarios(PortPertSet* set, int32_t count, const char (*names)[33],
                                   const char (*versions)[33]) {
    if (set == nullptr || count < 0 || (count > 0 && (names == nullptr || versions == nullptr))) return QOV_S_BADARG;
    // The array is replaced only when it is too small: going from 5 to 3 entries reuses it.
    if (count > set->currentCount || set->current == nullptr) {
        auto* c = static_cast<DvxMethod**>(take(set->pool, static_cast<uint64_t>(count) * sizeof(DvxMethod*)));
        if (c == nullptr) return QOV_S_NOMEM;
        set->current = c;
    }
    // Before ppertGenerate every lookup gives null, and forgetCompiled clears the entries, so the
    // current scenarios have to be set after each generation.
    for (int32_t i = 0; i < count; ++i) set->current[i] = ppertGetPpertMethPos(set, names[i], versions[i]);
    set->currentCount = count;
    return QOV_OK;
}

int32_t ppertRunMethod(PortPertSet* set, int32_t slot, DvxMethod* method, void* record, QOVJournal* journal) {
    if (set == nullptr || method == nullptr || record == nullptr || set->status != QOV_OK || set->generated == 0 ||
        slot < 0 || slot >= set->slots)
        return 0;
    const DvxApi* api = set->api;
    DvxExec* e = api->slotHandle(set->compiler, slot);
    if (e == nullptr) return 0;
    // A reference into the table, so the array made on a slot's first run is kept for later ones.
    // Each slot has its own descriptors, and a run on one does not redirect those of another.
    DvxText*& b = set->bindings[slot];
    if (b == nullptr && set->charCount > 0) {
        b = static_cast<DvxText*>(take(set->pool, static_cast<uint64_t>(set->charCount) * sizeof(DvxText)));
        if (b == nullptr) return 0;
        for (int32_t k = 0; k < set->charCount; ++k) b[k].capacity = b[k].length = set->charLengths[k];
    }
    auto* rec = static_cast<char*>(record);
    // Widths are the same for every record, so only the text pointers are renewed. They point into
    // the caller's record without a copy; it must be laid out as buildCharMap computed and stay in
    // place during the run.
    for (int32_t k = 0; k < set->charCount; ++k) b[k].text = rec + set->charOffsets[k];
    api->setPdvRow(e, set->posVars, record);
    if (set->charCount > 0) api->setPdvRow(e, set->posStrings, b);
    if (journal != nullptr) api->setSlotJournal(e, journal);
    QovStatus st = api->quickRun(e, method, DVX_BLOCK_MAIN);
    // Detached whether or not the run succeeded, so the slot does not hold on to a journal that
    // belongs to this one call.
    if (journal != nullptr) api->setSlotJournal(e, nullptr);
    return st == QOV_OK ? 1 : 0;
}

int32_t ppertRunBasePerturbs(PortPertSet* set, int32_t slot, void* context1, void* context2, void* record,
                             int32_t kind) {
    (void)context2;
    // Bounds the index into the three base methods. A method that is null is left to
    // ppertRunMethod, which answers 0.
    if (set == nullptr || kind < PPERT_KIND_BASE || kind > PPERT_KIND_BASE + 2) return 0;
    return ppertRunMethod(set, slot, set->baseMethod[kind - PPERT_KIND_BASE], record,
                          static_cast<QOVJournal*>(context1));
}

// True only after the base method has been compiled and found, not as soon as base perturbations
// are added.
int32_t ppertHasBasePerturbs(const PortPertSet* set) { return set != nullptr && set->baseMethod[0] != nullptr; }
int32_t ppertHasFilteredPerturbs(const PortPertSet* set) { return set != nullptr && set->filtered != 0; }
int32_t ppertBasePerturbsCCVar(const PortPertSet* set) { return set != nullptr && set->baseCCVar != 0; }

void ppertClean(PortPertSet* set) {
    if (set == nullptr) return;
    QOVHandle* h = Exported_QOVHandle;
    // The compiler goes first: it was given the journal for its messages, and its destroy function
    // belongs to the extension released below.
    if (set->compiler != nullptr) set->api->destroy(set->compiler);
    set->compiler = nullptr;
    if (set->ownJournal != 0 && set->journal != nullptr) set->journal->destroy(set->journal);
    set->journal = nullptr;
    set->ownJournal = 0;
    if (set->dorvex != nullptr && h != nullptr) h->qovExtensionRelease(h, set->dorvex);
    set->dorvex = nullptr;
    // Frees scenarios, tables and descriptors together. The set object and the base nodes belong
    // to the caller's pool and remain; with the pointers nulled, a second call does nothing.
    if (set->pool != nullptr) set->pool->destroy(set->pool);
    set->pool = nullptr;
    set->generated = 0;
}

}  // extern "C"
