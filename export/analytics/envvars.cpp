/*
** VARIABLE rows of the analytics-server export: per variable its varAttr
** (label, role, group, type, currencies, base variable, standard
** volatility, process) and, for the maturity factors, their maturity and
** coordinates; output variables (computed ones, "_value_" and "_CASH_")
** carry outOpts instead, the options the server aggregates them by.
*/
#include "envvars.h"

#include <strings.h>

#include <cstring>

#include "envrow.h"
#include "exparrays.h"
#include "qov/sup.h"
#include "rskeds.h"

namespace {

constexpr int32_t kVariableType = 12;
constexpr int32_t kArrayType = 60;
constexpr int32_t kVolatilityRole = 501;
// This bit pattern has all exponent bits set and a nonzero fraction, so as a double it is a NaN.
// Code that meets a missing value cannot find it with an equality test; present() is the check to
// use.
constexpr uint64_t kMissingBits = 0xFFFFFE0000000000ull;
constexpr int32_t kCurrentType = 3; /* market data of current values */

// The bits are copied with memcpy because the value must keep exactly this pattern, and memcpy
// reinterprets them without breaking the aliasing rules.
double missing() {
    double d;
    std::memcpy(&d, &kMissingBits, 8);
    return d;
}

// A NaN is the one double that differs from itself, so this is false for missing() and for other
// NaNs alike.
bool present(double v) { return v == v; }

// Matches the whole name without regard to case. The lengths must agree first, since the text is
// counted and need not end in a null: "RETURN" matches "Return", but "Returns" does not.
bool named(const NameValue& n, const char* word) {
    const size_t len = std::strlen(word);
    return n.text != nullptr && static_cast<size_t>(n.length) == len && strncasecmp(n.text, word, len) == 0;
}

bool isValue(const RiskVariable* v) { return named(v->h.name, "_value_"); }
bool isCash(const RiskVariable* v) { return named(v->h.name, "_CASH_"); }

// The cast relies on the header being the first part of a variable, so the type code has to be
// checked before it. Callers can pass any list node and skip it when null comes back.
RiskVariable* asVariable(RiskObjectHeader* o) {
    return o != nullptr && o->type == kVariableType ? reinterpret_cast<RiskVariable*>(o) : nullptr;
}

bool within(int32_t r, int32_t lo, int32_t hi) { return r >= lo && r <= hi; }

/* The role word of a role code, or null. */
const char* roleWord(const RiskVariable* v) {
    // A null result means the code has no word. writeVariableAttr then leaves the role out, or
    // writes it empty when all members are wanted.
    const int32_t r = v->role;
    switch (r) {
        case 10:
        case 40:
        case 201: return "INSTRUMENT";
        case 30:
        case 204:
        case 221:
        case 902:
        case 911: return "COMPUTED";
        // Role 50 counts as computed only for the two specially named output variables; other
        // variables with this role get no role word.
        case 50: return isValue(v) || isCash(v) ? "COMPUTED" : nullptr;
        case 202: return "CLASS";
        case 301:
        case 701:
        case 702:
        case 780: return "FACTOR";
        case 341:
        case 363:
        case 451:
        case 751: return "FX";
        case 441:
        case 741: return "FX_SPOT";
        case 901: return "COUNTERPARTY";
        case 910: return "MITIGATION";
        default: break;
    }
    // Single codes and closed ranges are mixed here, so 421 to 424 give "IR" while 425 falls
    // through to null. A new code must be kept out of the switch above, which is tried first.
    if (r == 321 || r == 362 || r == 411 || r == 711 || within(r, 421, 424) || within(r, 431, 434) ||
        within(r, 721, 724) || within(r, 731, 734))
        return "IR";
    if (r == 501 || r == 511 || r == 541 || r == 551 || r == 801 || r == 811 || r == 841 || r == 851 ||
        within(r, 521, 524) || within(r, 531, 534) || within(r, 821, 824) || within(r, 831, 834))
        return "VOLATILITY";
    return nullptr;
}

// The currency fields are fixed-width characters without a length, so a blank or null first
// character is what marks them as unset.
bool hasCurrency(const char* c) { return c[0] != ' ' && c[0] != '\0'; }

/* Writer calls chained: the first failing status stays. */
struct Members {
    JsnEnvWriter* w;
    // Callers also store the status of direct writer calls here. Once it is not QOV_OK the methods
    // below do nothing, so a whole sequence can be written without checks and tested once at its
    // end.
    QovStatus st = QOV_OK;

    // A label must be followed by exactly one value, object or array, as JSON members are pairs;
    // str, word, real and boolean write both halves themselves.
    void label(const char* l) {
        if (st == QOV_OK) st = JsnEnvWriteLabel(w, l);
    }
    void str(const char* l, const char* t, int64_t n) {
        label(l);
        if (st == QOV_OK) st = JsnEnvWriteStr(w, t, n);
    }
    void word(const char* l, const char* t) { str(l, t, static_cast<int64_t>(std::strlen(t))); }
    void real(const char* l, double v) {
        label(l);
        if (st == QOV_OK) st = JsnEnvWriteDouble(w, &v);
    }
    void boolean(const char* l, bool v) {
        const uint8_t b = v ? 1 : 0;
        label(l);
        if (st == QOV_OK) st = JsnEnvWriteBool(w, &b);
    }
    void open() {
        if (st == QOV_OK) st = JsnEnvWriteObjOpen(w);
    }
    void array() {
        if (st == QOV_OK) st = JsnEnvWriteArrayOpen(w);
    }
    void close() {
        if (st == QOV_OK) st = JsnEnvWriteClose(w);
    }
};

// Codes 0 and 4 both mean years, so an unset unit of zero is written as "YEAR". An unknown code
// gives an empty word rather than null, because the result goes straight to word(), which takes
// its length.
const char* unitWord(int32_t unit) {
    switch (unit) {
        case 0:
        case 4: return "YEAR";
        case 1: return "DAY";
        case 2: return "WEEK";
        case 3: return "MONTH";
        case 5: return "HOUR";
        default: return "";
    }
}

/* One VARIABLE row of a variable that is not an output variable: 0, or 1 (976/265 with "VARIABLE" written). */
int32_t variableRow(ExportContext* c, RiskVariable* v, const char* sub, uint8_t all) {
    // The row is begun first, gets its attribute text next and is put last. Each failure returns
    // before EnvRowPut, so an incomplete row is not put.
    if (EnvRowBegin(c, "VARIABLE", sub, v->h.name.text, v->h.name.length) != 0) return 1;
    const QOVLocale* locale = nullptr;
    wztxgrlh(&locale);
    JsnEnvWriter w{};
    Members m{&w};
    m.st = JsnEnvWriteStart(c->pool, c->journal, locale, &w);
    m.open();
    if (m.st == QOV_OK) m.st = writeVariableAttr(&w, v, sub, all);
    RiskDimension* mat = v->point != nullptr ? get_dimension(v->point, "MATURITY", -1) : nullptr;
    if (mat != nullptr) {
        m.label("maturity");
        m.open();
        // A missing maturity drops only its value; the unit is still written, so the maturity
        // object is present whenever the dimension exists.
        if (present(mat->value)) m.real("value", mat->value);
        m.word("unit", unitWord(mat->unit));
        m.close();
    }
    // Coordinates are written only for kind 2 with a point, in the order of the dimension list.
    // The maturity dimension appears here again if the point has one.
    if (v->kind == 2 && v->point != nullptr) {
        m.label("coordinates");
        m.array();
        for (const RiskDimension* d = v->point->head; d != nullptr; d = d->next) {
            m.open();
            m.str("name", d->name, d->nameLen);
            m.real("value", d->value);
            m.close();
        }
        m.close();
    }
    m.close();
    const char* text = nullptr;
    int64_t len = 0;
    if (m.st == QOV_OK) m.st = JsnEnvWriteGetJsonStr(&w, &text, &len);
    // The writer is ended even after an earlier failure, so that it is not left open. Its own
    // status counts only when nothing failed before, which keeps the first error.
    const QovStatus ended = JsnEnvWriteEnd(&w);
    if (m.st == QOV_OK) m.st = ended;
    if (m.st != QOV_OK) {
        xpmlog(EXP_MSG_GROUP, ENV_M_ROWFAILED, "%s", "VARIABLE");
        return 1;
    }
    if (envRowText(c, ENV_ATTRIBUTES, text, len) != 0) return 1;
    EnvRowPut(c);
    return 0;
}

/* The time grid an array is defined over, or null. */
const RiskTimeGrid* arrayGrid(RiskSession* s, const RiskVariable* v) {
    // The grid is used only for kind 2 variables flagged as having a single grid. A null result
    // sends arrayRow to its plain length branch.
    if (v->kind != 2 || (v->flags & RSK_VAR_SINGLE_GRID) == 0 || v->singleGridObject == nullptr) return nullptr;
    RiskObjectHeader* g = rssofiq(s, v->singleGridObject);
    return g != nullptr ? static_cast<const RiskTimeGrid*>(g->payload) : nullptr;
}

/*
** The first variable of the array's role (and currencies for rates and
** exchange rates) whose maturity in years is the point's; a missing
** maturity matches none.
*/
const RiskVariable* atMaturity(RiskSession* s, const RiskVariable* a, double years) {
    for (RiskObjectHeader* o = s->variables.head; o != nullptr; o = o->next) {
        RiskVariable* v = asVariable(o);
        double at = 0;
        // The years are compared for exact equality. Writing it as !(at == years) also rejects NaN
        // on either side, which at != years would do as well but at < years or at > years would
        // not. The array itself is skipped so that it cannot become its own element.
        if (v == nullptr || v == a || v->role != a->role || !expVariableYears(v, &at) || !(at == years)) continue;
        // Role and maturity alone are ambiguous for these two roles: rates of several currencies
        // can share a maturity, so the three currency characters must agree too. For role 341 the
        // from-currency must agree as well.
        if ((a->role == 321 || a->role == 341) && std::memcmp(v->currency, a->currency, 3) != 0) continue;
        if (a->role == 341 && std::memcmp(v->currencyFrom, a->currencyFrom, 3) != 0) continue;
        return v;
    }
    return nullptr;
}

const char* interpolationWord(int32_t code) {
    static const char* const words[] = {"NONE", "LINEAR", "LOGLINEAR", "CUBIC", "SPLINE", "STEP", "FWDRATE"};
    // Codes outside 1 to 6, zero included, give "NONE", so the table is never read out of bounds.
    // Code 4 gives "SPLINE", the case for which arrayRow adds the end points.
    return code >= 1 && code <= 6 ? words[code] : "NONE";
}

const char* endWord(int32_t code) {
    static const char* const words[] = {"NONE", "NOTAKNOT", "SLOPE", "CURVATURE", "NATURAL"};
    return code >= 1 && code <= 4 ? words[code] : "NONE";
}

/* One ARRAY row: 0, or 1 (976/265 with "ARRAY"; 976/178 before it when the grid runs short). */
int32_t arrayRow(ExportContext* c, RiskVariable* a, const char* sub, uint8_t all) {
    // The elements come from one of three sources, tried in order: the array's own name list, the
    // variables found along its time grid, or, with neither, just the length.
    if (EnvRowBegin(c, "ARRAY", sub, a->h.name.text, a->h.name.length) != 0) return 1;
    const QOVLocale* locale = nullptr;
    wztxgrlh(&locale);
    JsnEnvWriter w{};
    Members m{&w};
    m.st = JsnEnvWriteStart(c->pool, c->journal, locale, &w);
    m.open();
    if (m.st == QOV_OK) m.st = writeVariableAttr(&w, a, sub, all);
    // An unknown length becomes NaN. Every comparison with it is false, so the grid loop below
    // does not run, the elements stay empty and the grid is not reported as short.
    const double length = a->lengthUnknown != 0 ? missing() : static_cast<double>(a->valueLength);
    // The grid is looked up only when there is no explicit element list, which takes precedence.
    const RiskTimeGrid* grid = a->elements == nullptr ? arrayGrid(c->session, a) : nullptr;
    bool shortGrid = false;
    m.label("arrayAttr");
    m.open();
    if (a->elements != nullptr) {
        m.label("elements");
        m.array();
        for (const RiskNameNode* e = a->elements; e != nullptr; e = e->next)
            if (m.st == QOV_OK) m.st = JsnEnvWriteStr(&w, e->name.text, e->name.length);
        m.close();
    } else if (grid != nullptr) {
        m.label("elements");
        m.array();
        const RiskGridPoint* p = grid->points;
        double count = 0;
        // Walks the grid and the length together and stops at whichever ends first. With length 3
        // and a grid of 5 points, the first 3 points are used; the rest are ignored.
        for (; count < length && p != nullptr; count += 1, p = p->next) {
            const RiskVariable* v = atMaturity(c->session, a, expPointYears(p));
            if (v == nullptr) {
                xpmlog(EXP_MSG_GROUP, ENV_M_NOMATCH, "%.*s", static_cast<int32_t>(a->h.name.length), a->h.name.text);
                // The for loop still advances on continue, so a point without a matching variable
                // is logged and left out but counts towards the length. It does not make the grid
                // short, and the written list may be shorter than the array.
                continue;
            }
            if (m.st == QOV_OK) m.st = JsnEnvWriteStr(&w, v->h.name.text, v->h.name.length);
        }
        // True when the points ran out before the length was reached: length 3 with 2 points ends
        // at count 2. The row then fails, but the JSON is still closed in the usual way.
        shortGrid = count < length;
        if (shortGrid)
            xpmlog(EXP_MSG_GROUP, ENV_M_SHORTGRID, "%.*s", static_cast<int32_t>(a->h.name.length), a->h.name.text);
        m.close();
    } else {
        m.real("length", length);
    }
    m.close();
    if (a->surface != 0) {
        m.label("surfaceAttr");
        m.open();
        m.word("extrapolation", a->extrapolation == 1 ? "MISSING" : a->extrapolation == 2 ? "CONSTANT" : "NONE");
        m.word("interpolation", interpolationWord(a->interpolation));
        // End points apply to splines only. Their types are left out when zero unless all members
        // are wanted, while both values are written in either case.
        if (a->interpolation == 4) {
            if (a->upperType != 0 || all) m.word("upperEndPoint", endWord(a->upperType));
            if (a->lowerType != 0 || all) m.word("lowerEndPoint", endWord(a->lowerType));
            m.real("upperValue", a->upperValue);
            m.real("lowerValue", a->lowerValue);
        }
        m.close();
    }
    // Arrays of role 204 carry output options beside their attributes, in the same outer object,
    // so this has to come before the last close.
    if (a->role == 204 && m.st == QOV_OK) m.st = writeVariableOutputOpts(&w, a, 0, all);
    m.close();
    const char* text = nullptr;
    int64_t len = 0;
    // The text is not fetched for a short grid, since the row is given up below; the writer is
    // still ended.
    if (m.st == QOV_OK && !shortGrid) m.st = JsnEnvWriteGetJsonStr(&w, &text, &len);
    const QovStatus ended = JsnEnvWriteEnd(&w);
    if (m.st == QOV_OK) m.st = ended;
    if (shortGrid || m.st != QOV_OK) {
        xpmlog(EXP_MSG_GROUP, ENV_M_ROWFAILED, "%s", "ARRAY");
        return 1;
    }
    if (envRowText(c, ENV_ATTRIBUTES, text, len) != 0) return 1;
    EnvRowPut(c);
    return 0;
}

/* The variable the volatility variable's base names, else none. */
RiskVariable* baseOf(RiskSession* s, const RiskVariable* v) {
    // An empty base name would otherwise match a variable with an empty name, as both lengths
    // would be zero.
    if (v->baseVariable.length <= 0 || v->baseVariable.text == nullptr) return nullptr;
    for (RiskObjectHeader* o = s->variables.head; o != nullptr; o = o->next) {
        RiskVariable* b = asVariable(o);
        if (b != nullptr && o->name.length == v->baseVariable.length &&
            strncasecmp(o->name.text, v->baseVariable.text, static_cast<size_t>(o->name.length)) == 0)
            return b;
    }
    return nullptr;
}

RiskObjectHeader* currentMarketData(RiskSession* s) {
    RiskSymTable* t = rsksymKindTable(s, RSK_KIND_MARKETDATA);
    const void* cursor = nullptr;
    for (RiskObjectHeader* o = t != nullptr ? rsksymNext(t, &cursor) : nullptr; o != nullptr;
         o = rsksymNext(t, &cursor)) {
        // The table entry is resolved through rssofiq before its payload is read. An entry that
        // gives no object or has no payload is passed over, and the first one of the wanted type
        // ends the search.
        RiskObjectHeader* md = rssofiq(s, o);
        const auto* d = md != nullptr ? static_cast<const RiskMarketData*>(md->payload) : nullptr;
        if (d != nullptr && d->type == kCurrentType) return md;
    }
    return nullptr;
}

/*
** Reads the current market data into the bound values up to the row of
** type "STD" (or the first row when there is no type column): 0, or 1
** when the data end or fail first. Data that cannot be opened leave the
** values missing.
*/
int32_t readStd(RiskSession* s) {
    RiskObjectHeader* md = currentMarketData(s);
    RiskMdsCursor* cur = nullptr;
    // This returns success on purpose: without market data the export goes on, and the values stay
    // missing as bindStdVolatilities set them, so no stdVol is written.
    if (md == nullptr || rskmdso(s, md, RSK_MDS_READ, &cur) != 0) return 0;
    int32_t rc = 1;
    for (;;) {
        const char* type = nullptr;
        int32_t len = 0;
        if (rskmdsr(cur, &type, &len) != 0) break;
        // Only the first three characters are compared, without regard to case, so a longer type
        // that starts with "STD" stops the search too. A length of zero accepts the first row.
        if (len == 0 || (len >= 3 && strncasecmp(type, "STD", 3) == 0)) {
            rc = 0;
            break;
        }
    }
    // Reached from both the match and the failed read, so an opened cursor is closed on either
    // path.
    rskmdsc(cur);
    return rc;
}

/* Every binding of the standard volatilities cleared. */
void unbind(RiskSession* s) {
    for (RiskObjectHeader* o = s->variables.head; o != nullptr; o = o->next) {
        RiskVariable* v = asVariable(o);
        if (v == nullptr) continue;
        v->mdValue = nullptr;
        v->stdVol = nullptr;
    }
}

}  // namespace

extern "C" {

const char* getVarSubCategory(const RiskVariable* v) {
    // A null result tells the callers to write no row. Internal variables are held back, except
    // the two named outputs and role 202, which go on to the switch.
    if (v->internal != 0 && !isValue(v) && !isCash(v) && v->role != 202) return nullptr;
    switch (v->kind) {
        case 1: return isValue(v) || isCash(v) ? "PRICE" : "INSTRUMENT";
        case 3: return "INSTRUMENT";
        case 2:
        case 4:
        case 9: return "FACTOR";
        case 7:
            // A computed kind outside 0, 1 and 3 gives null, so such a variable is not exported
            // even though its kind is known.
            return v->computedKind == 0   ? "PRICE"
                   : v->computedKind == 1 ? "POSTVAR"
                   : v->computedKind == 3 ? "PREQUERY"
                                          : nullptr;
        case 10: return "POSTVAR";
        case 11: return v->role == 902 ? "SCORE" : "COUNTERPARTY";
        case 12: return "MITIGATION";
        default: return nullptr;
    }
}

// A nonzero all also writes most members that have no value, as empty text or with their default;
// otherwise they are omitted. Base variable and standard volatility are written only when present,
// whatever all is.
QovStatus writeVariableAttr(JsnEnvWriter* w, const RiskVariable* v, const char* sub, uint8_t all) {
    Members m{w};
    m.label("varAttr");
    m.open();
    const NameValue& label = v->h.props.label;
    if (label.length > 0 || all) m.str("label", label.text, label.length > 0 ? label.length : 0);
    const char* role = roleWord(v);
    if (role != nullptr) m.word("role", role);
    else if (all) m.word("role", "");
    // The group is padded text, so trailing blanks and nulls are cut: a length of 7 with two
    // trailing blanks is written as 5 characters. A group of padding only counts as empty.
    int64_t groupLen = v->groupLen;
    while (groupLen > 0 && (v->group[groupLen - 1] == ' ' || v->group[groupLen - 1] == '\0')) --groupLen;
    if (sub != nullptr && std::strcmp(sub, "FACTOR") == 0 && (groupLen > 0 || all)) m.str("group", v->group, groupLen);
    // The host type is tested before the data type, so a character variable is "CHAR" whatever its
    // data type. "NUM" is the default and is named only when all members are wanted.
    if (v->hostType == 2) m.word("type", "CHAR");
    else if (v->dataType == 3) m.word("type", "DATE");
    else if (v->dataType == 4) m.word("type", "DATETIME");
    else if (all) m.word("type", "NUM");
    if (hasCurrency(v->currency)) m.str("cur", v->currency, 3);
    else if (all) m.word("cur", "");
    if (hasCurrency(v->currencyFrom)) m.str("fromCur", v->currencyFrom, 3);
    else if (all) m.word("fromCur", "");
    if (v->role == kVolatilityRole && v->baseVariable.length > 0 && v->baseVariable.text != nullptr)
        m.str("baseVar", v->baseVariable.text, v->baseVariable.length);
    // The pointer is set on the base variable, not on the volatility variable, and only while
    // exportVariableRows runs. Outside that time it has been cleared and the member is left out.
    if (v->stdVol != nullptr && present(*v->stdVol)) m.real("stdVol", *v->stdVol);
    const char* process = v->process == 1 ? "RATIO" : v->process == 2 ? "INTERVAL" : v->process == 3 ? "GBM" : nullptr;
    if (process != nullptr) m.word("stochasticProcess", process);
    else if (all) m.word("stochasticProcess", "");
    m.close();
    return m.st;
}

QovStatus writeVariableOutputOpts(JsnEnvWriter* w, const RiskVariable* v, uint8_t baseVar, uint8_t all) {
    const NameValue& n = v->h.name;
    // The name gives a starting bound that options 1, 2, 5 and 6 replace. A variable named
    // "Exposure" is bounded "BELOW" with option 0, but "ABOVE" with option 2.
    const char* bound = named(n, "Exposure") || named(n, "NegExp") ? "BELOW" : nullptr;
    bool flipVaR = false, subtractMtm = false, useVaRRight = false;
    // The "_value_" variable is given option 4, which has no case of its own, so none of these
    // flags is set whatever its stored option says.
    switch (isValue(v) ? 4 : v->outputOption) {
        case 0: flipVaR = subtractMtm = true; break;
        case 1: flipVaR = subtractMtm = true, bound = "BELOW"; break;
        case 2: flipVaR = subtractMtm = true, bound = "ABOVE"; break;
        case 3: useVaRRight = true; break;
        case 5: bound = "BELOW"; break;
        case 6: bound = "ABOVE"; break;
        default: break;
    }
    const bool divAbsMtm = named(n, "Return"), flipVal = named(n, "NegExp");
    Members m{w};
    auto flag = [&m, all](const char* l, bool b) {
        if (b || all) m.boolean(l, b);
    };
    m.label("outOpts");
    m.open();
    flag("skipHolding", v->holding != 0);
    flag("skipFx", v->fx != 0);
    flag("skipShortPos", v->shortPosition != 0);
    flag("skipALPos", v->alpos != 0);
    flag("flipVal", flipVal);
    if (baseVar != 0) m.word("baseVar", "Value");
    else if (all) m.word("baseVar", "");
    // Weight 2 selects "Exposure" and other nonzero weights "Value". Weight 3 therefore writes
    // "Value" and also sets isMtmWeighted below.
    if (v->weight != 0) m.word("weightVar", v->weight == 2 ? "Exposure" : "Value");
    else if (all) m.word("weightVar", "");
    flag("isMtmWeighted", v->weight == 3);
    if (bound != nullptr) m.word("bounded", bound);
    else if (all) m.word("bounded", "");
    flag("subtractMtm", subtractMtm);
    flag("divAbsMtm", divAbsMtm);
    flag("flipVaR", flipVaR);
    flag("useVaRRight", useVaRRight);
    if (all) m.word("sumMissingBC", "ZERO");
    /* without an exported analysis no variable is reported at its mark-to-market only */
    flag("isMtmOnly", false);
    m.close();
    return m.st;
}

// The array must hold one double for each variable of the volatility role. The caller counts with
// the same test, so the two conditions have to change together.
int32_t bindStdVolatilities(ExportContext* c, double* values) {
    RiskSession* s = c->session;
    int64_t i = 0;
    for (RiskObjectHeader* o = s->variables.head; o != nullptr; o = o->next) {
        RiskVariable* v = asVariable(o);
        if (v == nullptr || v->role != kVolatilityRole) continue;
        // Set before the market data are read, so a volatility the data do not supply stays
        // missing instead of holding uninitialised memory.
        values[i] = missing();
        v->mdValue = &values[i];
        // Volatility and base share one slot, so a value read for the first shows up at the
        // second. If two volatilities name the same base, the later one in the list wins.
        if (RiskVariable* b = baseOf(s, v)) b->stdVol = &values[i];
        ++i;
    }
    return readStd(s);
}

int32_t exportOneOutputVariable(ExportContext* c, RiskVariable* v, const char* sub, uint8_t baseVar, uint8_t all) {
    const char* name = v->h.name.text;
    int64_t nameLen = v->h.name.length;
    // The two special variables are exported under plain names, with lengths that must match the
    // literals. The attributes below still come from v, whose own name is unchanged.
    if (isValue(v)) name = "Value", nameLen = 5;
    else if (isCash(v)) name = "Cash", nameLen = 4;
    if (const int32_t rc = EnvRowBegin(c, "VARIABLE", sub, name, nameLen); rc != 0) return rc;
    const QOVLocale* locale = nullptr;
    wztxgrlh(&locale);
    JsnEnvWriter w{};
    QovStatus st = JsnEnvWriteStart(c->pool, c->journal, locale, &w);
    if (st == QOV_OK) st = JsnEnvWriteObjOpen(&w);
    if (st == QOV_OK) st = writeVariableAttr(&w, v, sub, all);
    if (st == QOV_OK) st = writeVariableOutputOpts(&w, v, baseVar, all);
    if (st == QOV_OK) st = JsnEnvWriteClose(&w);
    const char* text = nullptr;
    int64_t len = 0;
    if (st == QOV_OK) st = JsnEnvWriteGetJsonStr(&w, &text, &len);
    const QovStatus ended = JsnEnvWriteEnd(&w);
    if (st == QOV_OK) st = ended;
    // Returns the writer's status without logging; exportVariableRows treats any nonzero result as
    // failure and writes the message.
    if (st != QOV_OK) return static_cast<int32_t>(st);
    if (const int32_t rc = envRowText(c, ENV_ATTRIBUTES, text, len); rc != 0) return rc;
    EnvRowPut(c);
    return 0;
}

int32_t exportArrayRows(ExportContext* c, uint8_t all) {
    for (RiskObjectHeader* o = c->session->variables.head; o != nullptr; o = o->next) {
        RiskVariable* a = asVariable(o);
        // An array known to be empty gets no row, but one of unknown length does, because its
        // stored length of zero says nothing then.
        if (a == nullptr || a->dataType != kArrayType || (a->lengthUnknown == 0 && a->valueLength == 0)) continue;
        const char* sub = getVarSubCategory(a);
        if (sub == nullptr) continue;
        if (arrayRow(c, a, sub, all) != 0) {
            xpmlog(EXP_MSG_GROUP, ENV_M_ARRFAILED, nullptr);
            return 1;
        }
    }
    return 0;
}

int32_t exportVariableRows(ExportContext* c, uint8_t all) {
    RiskSession* s = c->session;
    // A first pass counts the volatilities so that their values fit in one block. The block must
    // not move afterwards, since variables point into it.
    int64_t vols = 0;
    for (RiskObjectHeader* o = s->variables.head; o != nullptr; o = o->next) {
        const RiskVariable* v = asVariable(o);
        vols += v != nullptr && v->role == kVolatilityRole ? 1 : 0;
    }
    double* values = nullptr;
    if (vols > 0) {
        const uint64_t bytes = static_cast<uint64_t>(vols) * sizeof(double);
        values = static_cast<double*>(c->pool->alloc(c->pool, bytes, 0));
        if (values == nullptr) {
            xpmlog(EXP_MSG_GROUP, ENV_M_NOMEMORY, "%lld", static_cast<long long>(bytes));
            xpmlog(EXP_MSG_GROUP, ENV_M_ROWFAILED, "%s", "VARIABLE");
            xpmlog(EXP_MSG_GROUP, ENV_M_VARFAILED, nullptr);
            return 1;
        }
    }
    // A failed read leaves rc nonzero, which keeps the loop below from starting but still lets the
    // cleanup at the end run.
    int32_t rc = vols > 0 ? bindStdVolatilities(c, values) : 0;
    if (rc != 0) xpmlog(EXP_MSG_GROUP, ENV_M_VARFAILED, nullptr);
    for (RiskObjectHeader* o = s->variables.head; rc == 0 && o != nullptr; o = o->next) {
        RiskVariable* v = asVariable(o);
        if (v == nullptr || v->dataType == kArrayType) continue;
        const char* sub = getVarSubCategory(v);
        // Roles 901 and 910 get no VARIABLE row although they have a category; arrays were already
        // passed over, as exportArrayRows writes them.
        if (sub == nullptr || v->role == 901 || v->role == 910) continue;
        const bool output = v->kind == 7 || isValue(v) || isCash(v);
        if ((output ? exportOneOutputVariable(c, v, sub, 0, all) : variableRow(c, v, sub, all)) != 0) {
            xpmlog(EXP_MSG_GROUP, ENV_M_VARFAILED, nullptr);
            // Setting rc ends the loop through its condition instead of returning, so the bindings
            // are cleared and the block is freed on this path too.
            rc = 1;
        }
    }
    unbind(s);
    if (values != nullptr) c->pool->free(c->pool, values);
    return rc;
}

int32_t exportRefMapRows(ExportContext* c) {
    for (RiskObjectHeader* o = c->session->variables.head; o != nullptr; o = o->next) {
        const RiskVariable* v = asVariable(o);
        if (v == nullptr || v->kind != 2 || v->pairCount <= 0) continue;
        if (EnvRowBegin(c, "REFMAPS", nullptr, o->name.text, o->name.length) != 0) {
            xpmlog(EXP_MSG_GROUP, ENV_M_REFFAILED, nullptr);
            return 1;
        }
        const QOVLocale* locale = nullptr;
        wztxgrlh(&locale);
        JsnEnvWriter w{};
        Members m{&w};
        m.st = JsnEnvWriteStart(c->pool, c->journal, locale, &w);
        m.open();
        m.label("refRezu");
        m.array();
        /* two nodes a pair: the reference variable, then the key */
        const RiskNameNode* n = v->refMap;
        // Stops at the pair count or at the end of the list, whichever comes first, and needs both
        // nodes of a pair. A count of 3 with 5 nodes writes two pairs and ignores the odd node.
        for (int32_t i = 0; i < v->pairCount && n != nullptr && n->next != nullptr; ++i, n = n->next->next) {
            m.open();
            m.str("refVar", n->name.text, n->name.length);
            m.str("key", n->next->name.text, n->next->name.length);
            m.close();
        }
        m.close();
        m.close();
        const char* text = nullptr;
        int64_t len = 0;
        if (m.st == QOV_OK) m.st = JsnEnvWriteGetJsonStr(&w, &text, &len);
        const QovStatus ended = JsnEnvWriteEnd(&w);
        if (m.st == QOV_OK) m.st = ended;
        if (m.st != QOV_OK) xpmlog(EXP_MSG_GROUP, ENV_M_ROWFAILED, "%s", "REFMAPS");
        // The status is tested first, so envRowText is not called with text that was never
        // fetched. A failure there is reported with the second message only.
        if (m.st != QOV_OK || envRowText(c, ENV_ATTRIBUTES, text, len) != 0) {
            xpmlog(EXP_MSG_GROUP, ENV_M_REFFAILED, nullptr);
            return 1;
        }
        EnvRowPut(c);
    }
    return 0;
}

/* Reference variables of these names are built in: no REFVAR row is written for them. */
constexpr char BUILTIN_REFVAR_NAMES[5][32] = {"RiskFactor", "Parameter", "TransitionMatrix", "RF_Array", "FX_Spot"};

int32_t exportRefVarRows(ExportContext* c) {
    constexpr int32_t kReferenceKind = 6;
    for (RiskObjectHeader* o = c->session->variables.head; o != nullptr; o = o->next) {
        const RiskVariable* v = asVariable(o);
        if (v == nullptr || v->kind != kReferenceKind) continue;
        bool builtIn = false;
        // The comparison covers the whole name and ignores case, so "fx_spot" is built in as well.
        for (const char* b : BUILTIN_REFVAR_NAMES) builtIn = builtIn || named(o->name, b);
        if (builtIn) continue;
        if (EnvRowBegin(c, "REFVAR", nullptr, o->name.text, o->name.length) != 0) {
            xpmlog(EXP_MSG_GROUP, ENV_M_REFFAILED, nullptr);
            return 1;
        }
        const QOVLocale* locale = nullptr;
        wztxgrlh(&locale);
        JsnEnvWriter w{};
        Members m{&w};
        m.st = JsnEnvWriteStart(c->pool, c->journal, locale, &w);
        m.open();
        m.label("refAttr");
        m.open();
        const int32_t t = v->dataType;
        // Data types other than the three listed are written as "VARIABLE", so this member is
        // never empty.
        m.word("dType", t == 60 ? "ARRAY" : t == 70 ? "PARAM" : t == 80 ? "TRANSMAT" : "VARIABLE");
        /* its two key variables: the base variable, then the currency variable */
        const bool first = v->baseVariable.length > 0;
        if (first) m.str("keyVar1", v->baseVariable.text, v->baseVariable.length);
        // The second key is written only after a first one; a currency variable without a base
        // variable is left out, so keyVar2 does not appear alone.
        if (first && v->currencyVariable.length > 0)
            m.str("keyVar2", v->currencyVariable.text, v->currencyVariable.length);
        m.close();
        m.close();
        const char* text = nullptr;
        int64_t len = 0;
        if (m.st == QOV_OK) m.st = JsnEnvWriteGetJsonStr(&w, &text, &len);
        const QovStatus ended = JsnEnvWriteEnd(&w);
        if (m.st == QOV_OK) m.st = ended;
        if (m.st != QOV_OK) xpmlog(EXP_MSG_GROUP, ENV_M_ROWFAILED, "%s", "REFVAR");
        if (m.st != QOV_OK || envRowText(c, ENV_ATTRIBUTES, text, len) != 0) {
            xpmlog(EXP_MSG_GROUP, ENV_M_REFFAILED, nullptr);
            return 1;
        }
        EnvRowPut(c);
    }
    return 0;
}

}  // extern "C"
