/*
** The project-store items of the measures, statistics and time grids:
** "DISTMEASURES" and its functions "DISTMEASURE_FUNCTIONS", "USERSTATS"
** and its functions "USERSTAT_FUNCTIONS", and "TIMEGRID" with the unit
** codes of its points. Called by the project-store driver.
*/
#include <strings.h>

#include <cstring>
#include <string>

#include "exparrays.h"
#include "expstore.h"
#include "qov/sup.h"
#include "rskeds.h"

namespace {

constexpr int32_t kNameClash = 242;         /* a user statistic named like a distortion measure (name) */
constexpr int32_t kNoFunction = 250;        /* a user statistic's function does not exist (name) */
constexpr int32_t kArgCount = 246;          /* a user statistic's function takes 1 to 4 arguments (function, 4) */
constexpr int32_t kArgArray = 247;          /* its first argument is no numeric array (function) */
constexpr int32_t kArgNumber = 248;         /* its second or fourth argument is no numeric scalar (function, number) */
constexpr int32_t kArgText = 249;           /* its third argument is no character scalar (function) */
constexpr int32_t kMaxStatArgs = 4;         /* arguments a user statistic's function takes at most */
constexpr int32_t kMaxParameters = 255;     /* the parameter count is one byte */
constexpr int32_t kDistParamsMessage = 903; /* more parameters than one byte counts (measure, count) */

bool counted(ExpLeaf* leaf, const NameValue& n) {
    return expLeafText(leaf, n.text, n.text != nullptr ? static_cast<int32_t>(n.length) : 0);
}

/* A short counted text: one byte count, then the bytes (at most 255). */
bool shortText(ExpLeaf* leaf, const char* text, int64_t len) {
    if (text == nullptr || len < 0) len = 0;
    if (len > 255) len = 255;
    const uint8_t n = static_cast<uint8_t>(len);
    return expLeafWrite(leaf, &n, 1) && expLeafWrite(leaf, text, len);
}

bool byte(ExpLeaf* leaf, int32_t v) {
    const uint8_t b = static_cast<uint8_t>(v);
    return expLeafWrite(leaf, &b, 1);
}

/* The distortion measure of a symbol, loaded on first use; null when it has none. */
const RiskDistortion* measureOf(RiskSession* s, RiskObjectHeader* sym) {
    RiskObjectHeader* o = sym != nullptr ? rssofiq(s, sym) : nullptr;
    return o != nullptr ? static_cast<const RiskDistortion*>(o->payload) : nullptr;
}

/* One measure record; false when a write failed or its parameters do not fit their count byte. */
bool writeMeasure(ExpLeaf* leaf, const RiskObjectHeader* sym, const RiskDistortion& d) {
    if (d.parameterCount > kMaxParameters) {
        xpmlog(EXP_MSG_GROUP, kDistParamsMessage, "%.*s %d", static_cast<int32_t>(sym->name.length), sym->name.text,
               d.parameterCount);
        return false;
    }
    const bool labelled = (sym->props.flags & RSK_PROP_LABEL) != 0 && sym->props.label.length > 0;
    bool ok = shortText(leaf, sym->name.text, sym->name.length) &&
              (labelled ? counted(leaf, sym->props.label) : expLeafI32(leaf, 0)) &&
              shortText(leaf, d.function.text, d.function.length) && byte(leaf, d.parameterCount);
    for (int32_t i = 0; ok && i < d.parameterCount; ++i) ok = expLeafF64(leaf, d.parameters[i]);
    return ok && byte(leaf, d.type) && byte(leaf, d.measureType) && expLeafF64(leaf, d.minReplications);
}

/* An argument of a function's definition: an array (name[*]) or a scalar, numeric or character (name $). */
struct FuncArg {
    bool array;
    bool character;
};

/*
** The arguments of the function f from the head of its definition, its
** first statement ("function name(a[*], n, c $, k);", over lines up to
** the ";"): their count, or -1 when the head holds no argument list.
*/
int32_t functionArgs(const RiskGenFunction* f, FuncArg* args, int32_t cap) {
    std::string head;
    const char* line = f->source;
    for (int32_t i = 0; line != nullptr && i < f->lineCount && head.find(';') == std::string::npos; ++i) {
        head.append(line).push_back(' ');
        line += std::strlen(line) + 1;
    }
    head = head.substr(0, head.find(';'));
    const size_t open = head.find('(');
    const size_t close = open == std::string::npos ? open : head.find(')', open);
    if (close == std::string::npos) return -1;
    int32_t n = 0;
    size_t at = open + 1;
    while (at < close) {
        size_t end = head.find(',', at);
        if (end == std::string::npos || end > close) end = close;
        const std::string a = head.substr(at, end - at);
        if (a.find_first_not_of(" \t") != std::string::npos || end != close || n > 0) {
            if (n < cap)
                args[n] = FuncArg{a.find_first_of("[{") != std::string::npos, a.find('$') != std::string::npos};
            ++n;
        }
        at = end + 1;
    }
    return n;
}

/* The function of user statistic u in the program, its arguments checked (976/246 to 249): true when it passes. */
bool userStatArgsHold(const RiskGenProgram* program, const UserStatDef& u) {
    const RiskGenFunction* f = program->functions;
    while (f != nullptr && !(f->name.text != nullptr && f->name.length == u.funcLen &&
                             strncasecmp(f->name.text, u.func, u.funcLen) == 0))
        f = f->next;
    if (f == nullptr) return false;
    FuncArg args[kMaxStatArgs + 1]{};
    const int32_t n = functionArgs(f, args, kMaxStatArgs + 1);
    const auto len = static_cast<int32_t>(u.funcLen);
    if (n < 0) return false;
    if (n < 1 || n > kMaxStatArgs) {
        xpmlog(EXP_MSG_GROUP, kArgCount, "%.*s %d", len, u.func, kMaxStatArgs);
        return false;
    }
    if (!args[0].array || args[0].character) {
        xpmlog(EXP_MSG_GROUP, kArgArray, "%.*s", len, u.func);
        return false;
    }
    for (int32_t i = 1; i < n; ++i) {
        const bool wantText = i == 2;
        if (!args[i].array && args[i].character == wantText) continue;
        if (wantText) xpmlog(EXP_MSG_GROUP, kArgText, "%.*s", len, u.func);
        else xpmlog(EXP_MSG_GROUP, kArgNumber, "%.*s %d", len, u.func, i + 1);
        return false;
    }
    return true;
}

/* The user statistic's name equals the measure's, without regard to case. */
bool sameName(const UserStatDef& u, const NameValue& n) {
    return n.text != nullptr && n.length == u.nameLen && strncasecmp(u.name, n.text, u.nameLen) == 0;
}

/*
** The function items' common run: a generation pass opened, the program's
** functions listed, mark() marking the needed ones (its count; below 1
** nothing is written, below 0 a failure), the referenced functions'
** lines into the item. 0, or 1 after its messages.
*/
template <typename Mark>
int32_t writeFunctions(RiskSession* s, QoveitemExt* x, QoveitemStore* parent, ExpStoreRow row, const char* itemName,
                       const char* kind, Mark mark) {
    if (rskicmp(nullptr, nullptr, s, 1) + rskmem0(s) != 0) {
        xpmlog(EXP_MSG_GROUP, EXP_M_GENPASS, "%s", kind);
        return 1;
    }
    if (rskgen0(s) != 0) {
        xpmlog(EXP_MSG_GROUP, EXP_M_GENERATOR, "%s", kind);
        return 1;
    }
    RiskGenProgram* program = rskgenprog(s);
    const int32_t marked = mark(program);
    if (marked < 0) return 1;
    if (marked == 0) return 0;
    /* the compiler's input ends here: what it still held is read before the functions are */
    if (RiskGenCompiler* c = rskgencmp(s); c != nullptr) {
        *rskgeneoi(c) = 1;
        if (rskpush(c, RSK_END_OF_INPUT, 0, RSK_PUSH_LINE) != 0) {
            xpmlog(EXP_MSG_GROUP, EXP_M_GENERATOR, "%s", kind);
            return 1;
        }
    }
    ExpLeaf leaf;
    const int32_t st = expLeafOpen(x, parent, kExpStoreItems[row].name, -1, &leaf);
    if (st != 0) {
        xpmlog(EXP_MSG_GROUP, EXP_M_STORENOTMADE, "%d %s %d", static_cast<int32_t>(std::strlen(itemName)), itemName,
               st);
        return 1;
    }
    int32_t prototypes = 0;
    const int32_t rc = exportReferencedFunctions(program, &leaf, &prototypes);
    expLeafClose(&leaf);
    if (rc != 0) xpmlog(EXP_MSG_GROUP, EXP_M_FUNCLIST, "%d %s", static_cast<int32_t>(std::strlen(kind)), kind);
    return rc;
}

}  // namespace

extern "C" {

int32_t convertIntervalCode(int32_t unit) {
    switch (unit) {
        case 1: return 25;
        case 2: return 30;
        case 3: return 45;
        case 4: return 60;
        case 5: return 20;
        default: return 0;
    }
}

/*
** "DISTMEASURES": the count of the distortion-measure symbols that have an
** object and one record each in symbol order. 0, or 1 with the item
** closed once (the driver writes 976/144).
*/
int32_t exportDistMeasures(ExportContext*, RiskSession* s, QoveitemExt* x, QoveitemStore* parent) {
    ExpLeaf leaf;
    if (expLeafOpenLogged(x, parent, kExpStoreItems[EXP_I_DISTMEASURES].name, -1, &leaf) != 0) return 1;
    const int32_t rc = expWriteCounted(
        &leaf, rsksymKindTable(s, RSK_KIND_DISTMEASURES), [s](RiskObjectHeader* o) { return measureOf(s, o); },
        [&leaf](RiskObjectHeader* o, const RiskDistortion* d) { return writeMeasure(&leaf, o, *d) ? 0 : 1; });
    expLeafClose(&leaf);
    return rc;
}

int32_t markDMSRFuncs(RiskSession* s, RiskGenProgram* program) {
    int32_t n = 0;
    RiskSymTable* t = rsksymKindTable(s, RSK_KIND_DISTMEASURES);
    const void* cursor = nullptr;
    for (RiskObjectHeader* o = rsksymNext(t, &cursor); o != nullptr; o = rsksymNext(t, &cursor)) {
        const RiskDistortion* d = measureOf(s, o);
        if (d == nullptr) continue;
        cmpfnc(program, d->function.text, static_cast<int32_t>(d->function.length));
        ++n;
    }
    return n;
}

int32_t markUserStatFuncs(RiskSession*, RiskGenProgram* program, const UserStatDef* list) {
    int32_t n = 0;
    for (const UserStatDef* u = list; u != nullptr; u = u->next) {
        if (cmpfnc(program, u->func, u->funcLen) != 0) {
            xpmlog(EXP_MSG_GROUP, kNoFunction, "%.*s", static_cast<int32_t>(u->funcLen), u->func);
            return -1;
        }
        if (!userStatArgsHold(program, *u)) return -1;
        ++n;
    }
    return n;
}

/* "DISTMEASURE_FUNCTIONS": the source lines of the measures' functions; nothing without measures. */
int32_t exportDistortionFunctions(ExportContext*, RiskSession* s, QoveitemExt* x, QoveitemStore* parent) {
    if (rsksymNumSymbols(s, RSK_KIND_DISTMEASURES) == 0) return 0;
    return writeFunctions(s, x, parent, EXP_I_DISTMEASURE_FUNCTIONS, "DISTMEASURE_FUNCTIONS", "distortion measure",
                          [s](RiskGenProgram* p) { return markDMSRFuncs(s, p); });
}

/*
** "USERSTATS": the USERSTAT statements in order, after every statistic's
** name was compared with the session's distortion measures (976/242 for
** a clash, nothing written). 0, or 1 (the driver writes 976/144).
*/
int32_t exportUserStats(ExportContext* ctx, RiskSession* s, QoveitemExt* x, QoveitemStore* parent) {
    RiskSymTable* t = rsksymKindTable(s, RSK_KIND_DISTMEASURES);
    for (const UserStatDef* u = ctx->statsHead; u != nullptr && rsksymCount(t) != 0; u = u->next) {
        const void* cursor = nullptr;
        for (RiskObjectHeader* o = rsksymNext(t, &cursor); o != nullptr; o = rsksymNext(t, &cursor)) {
            if (!sameName(*u, o->name)) continue;
            xpmlog(EXP_MSG_GROUP, kNameClash, "%.*s", static_cast<int32_t>(u->nameLen), u->name);
            return 1;
        }
    }
    ExpLeaf leaf;
    if (expLeafOpenLogged(x, parent, kExpStoreItems[EXP_I_USERSTATS].name, -1, &leaf) != 0) return 1;
    int32_t count = 0;
    for (const UserStatDef* u = ctx->statsHead; u != nullptr; u = u->next) ++count;
    bool ok = expLeafI32(&leaf, count);
    for (const UserStatDef* u = ctx->statsHead; ok && u != nullptr; u = u->next)
        ok = shortText(&leaf, u->name, u->nameLen) && expLeafText(&leaf, u->label, u->labelLen) &&
             shortText(&leaf, u->func, u->funcLen) && byte(&leaf, u->distribution);
    expLeafClose(&leaf);
    return ok ? 0 : 1;
}

/* "USERSTAT_FUNCTIONS": the source lines of the statistics' functions; nothing without statistics. */
int32_t exportUserStatisticFunctions(ExportContext* ctx, RiskSession* s, QoveitemExt* x, QoveitemStore* parent) {
    if (ctx->statsHead == nullptr) return 0;
    const UserStatDef* list = ctx->statsHead;
    return writeFunctions(s, x, parent, EXP_I_USERSTAT_FUNCTIONS, "USERSTAT_FUNCTIONS", "user-defined statistic",
                          [s, list](RiskGenProgram* p) { return markUserStatFuncs(s, p, list); });
}

/*
** "TIMEGRID": the count of the time-grid symbols that have an object and
** per grid its name and points: the amount, the unit code and the length
** in years (the missing double for a custom interval). 0, or 1 with the
** item closed once (the driver writes 976/127).
*/
int32_t exportTimeGrids(ExportContext*, RiskSession* s, QoveitemExt* x, QoveitemStore* parent) {
    ExpLeaf leaf;
    if (expLeafOpenLogged(x, parent, kExpStoreItems[EXP_I_TIMEGRID].name, -1, &leaf) != 0) return 1;
    const int32_t rc = expWriteCounted(
        &leaf, rsksymKindTable(s, RSK_KIND_TIMEGRIDS),
        [s](RiskObjectHeader* o) -> const RiskTimeGrid* {
            RiskObjectHeader* g = rssofiq(s, o);
            return g != nullptr ? static_cast<const RiskTimeGrid*>(g->payload) : nullptr;
        },
        [&leaf](RiskObjectHeader* o, const RiskTimeGrid* g) {
            int32_t points = 0;
            for (const RiskGridPoint* p = g->points; p != nullptr; p = p->next) ++points;
            bool ok = counted(&leaf, o->name) && expLeafI32(&leaf, points);
            for (const RiskGridPoint* p = g->points; ok && p != nullptr; p = p->next)
                ok = expLeafF64(&leaf, p->amount) && expLeafI32(&leaf, convertIntervalCode(p->unit)) &&
                     expLeafF64(&leaf, expPointYears(p));
            return ok ? 0 : 1;
        });
    expLeafClose(&leaf);
    return rc;
}

}  // extern "C"
