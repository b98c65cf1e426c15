/*
** The analytics-server export of an environment: the driver that opens
** the environment table, finds the project, chooses the portfolio and
** writes the rows section by section, and the rows that describe the
** project and the environment as a whole (OPTIONS, PROJECT, VERSION, ENV_SETTING)
** and the portfolio filters (PORTFILTER); the variables' rows are envvars.cpp's,
** the matrices', types' and models' envmodels.cpp's, the project's
** envanalysis.cpp's, the grids' envgrids.cpp's, the libraries' envtables.cpp's.
*/
#include <cstring>
#include <initializer_list>

#include "envanalysis.h"
#include "envdates.h"
#include "envgrids.h"
#include "envmodels.h"
#include "envrow.h"
#include "envstats.h"
#include "envtables.h"
#include "envvars.h"
#include "qovzdt.h"
#include "jsnwriter.h"
#include "qov/sup.h"
#include "rskeds.h"

namespace {

enum : int32_t {
    kMsgNoProject = 143,
    kMsgOptions = 157,
    kMsgRiskEnv = 117,
    kMsgProject = 125,
    kMsgNoPortfolio = 266,
    kMsgPortfolios = 267,
    kMsgPortfolio = 268,
    kMsgNoneChosen = 269,
    kMsgFilterLong = 281,
};

/* What the driver found: the project and the portfolio, both loaded, or null. */
struct EnvRun {
    ExportContext* ctx;
    RiskSession* s;
    RiskObjectHeader* project;
    RiskObjectHeader* portfolio;
    const char* name; /* the name setting */
    int32_t nameLen;
    uint8_t allKeys;
};

NameValue counted(const char* t, int64_t n) { return NameValue{n, n, const_cast<char*>(t)}; }

int64_t trimmed(const char* t, int64_t n) {
    while (n > 0 && (t[n - 1] == ' ' || t[n - 1] == '\0')) --n;
    return n;
}

/* The object of kind named by the counted text, loaded; null when absent. */
RiskObjectHeader* lookUp(RiskSession* s, int32_t kind, const char* name, int64_t len) {
    RiskSymTable* t = rsksymKindTable(s, kind);
    if (t == nullptr || len <= 0) return nullptr;
    const NameValue n = counted(name, len);
    RiskObjectHeader* o = rsksym(s, t, &n);
    return o != nullptr ? rssofiq(s, o) : nullptr;
}

/* The portfolio: the one the statement names, else the first of the environment's, with its notes. */
void choosePortfolio(EnvRun& r) {
    const ExportServerOptions& o = r.ctx->server;
    if (o.portSourcesLen > 0) {
        r.portfolio = lookUp(r.s, RSK_KIND_PORTFOLIOS, o.portSources, o.portSourcesLen);
        if (r.portfolio == nullptr) xpmlog(EXP_MSG_GROUP, kMsgNoPortfolio, "%.*s", o.portSourcesLen, o.portSources);
    }
    if (r.portfolio == nullptr) {
        RiskSymTable* t = rsksymKindTable(r.s, RSK_KIND_PORTFOLIOS);
        const void* cursor = nullptr;
        RiskObjectHeader* first = t != nullptr ? rsksymNext(t, &cursor) : nullptr;
        if (first != nullptr) {
            r.portfolio = rssofiq(r.s, first);
            if (rsksymCount(t) > 1)
                xpmlog(EXP_MSG_GROUP, kMsgPortfolios, "%.*s", static_cast<int32_t>(first->name.length),
                       first->name.text);
        }
    }
    if (r.portfolio != nullptr)
        xpmlog(EXP_MSG_GROUP, kMsgPortfolio, "%.*s", static_cast<int32_t>(r.portfolio->name.length),
               r.portfolio->name.text);
    else xpmlog(EXP_MSG_GROUP, kMsgNoneChosen, nullptr);
}

/* ---- one JSON document per row ---- */

struct Doc {
    JsnEnvWriter w{};
    QovStatus st = QOV_OK;

    void label(const char* l) {
        if (st == QOV_OK) st = JsnEnvWriteLabel(&w, l);
    }
    void open() {
        if (st == QOV_OK) st = JsnEnvWriteObjOpen(&w);
    }
    void close() {
        if (st == QOV_OK) st = JsnEnvWriteClose(&w);
    }
    void str(const char* l, const char* t, int64_t n) {
        label(l);
        if (st == QOV_OK) st = JsnEnvWriteStr(&w, t, n);
    }
    void boolean(const char* l, bool v) {
        const uint8_t b = v ? 1 : 0;
        label(l);
        if (st == QOV_OK) st = JsnEnvWriteBool(&w, &b);
    }
    void integer(const char* l, int32_t v) {
        label(l);
        if (st == QOV_OK) st = JsnEnvWriteInt(&w, &v);
    }
};

/* Starts the document of a row and opens its object and its group. */
void startDoc(EnvRun& r, Doc& d, const char* group) {
    const QOVLocale* locale = nullptr;
    wztxgrlh(&locale);
    d.st = JsnEnvWriteStart(r.ctx->pool, r.ctx->journal, locale, &d.w);
    d.open();
    d.label(group);
    d.open();
}

/*
** Closes the group and the document and puts the text in ATTRIBUTES and
** the row in the table: 0, or 1 (976/265 with the row's section when the
** document failed or its text does not fit).
*/
int32_t putDoc(EnvRun& r, Doc& d) {
    d.close();
    d.close();
    const char* text = nullptr;
    int64_t len = 0;
    if (d.st == QOV_OK) d.st = JsnEnvWriteGetJsonStr(&d.w, &text, &len);
    const QovStatus ended = JsnEnvWriteEnd(&d.w);
    if (d.st == QOV_OK) d.st = ended;
    if (d.st != QOV_OK) {
        xpmlog(EXP_MSG_GROUP, ENV_M_ROWFAILED, "%s", r.ctx->envTable->section);
        return 1;
    }
    if (envRowText(r.ctx, ENV_ATTRIBUTES, text, len) != 0) return 1;
    EnvRowPut(r.ctx);
    return 0;
}

/* The analysis options the OPTIONS rows read, and their defaults. */
enum : int32_t { kOptAlpha = 101, kOptBandwidth = 104, kOptNdens = 105, kOptKernel = 106, kOptPctldef = 108 };
constexpr double kAlpha = 0.05, kBandwidth = 0.5;
constexpr int32_t kNdens = 32, kKernel = 1, kPctldef = 1;
/* What the engine does not hold, at their defaults: the variance definition (degrees of freedom) and the cut-off. */
constexpr int32_t kVarDef = 2, kCutOffPercent = 5;

/* The option block of the query options: the project's own, else the session's. */
const RiskOptionBlock* queryOptions(EnvRun& r) {
    const auto* p = r.project != nullptr ? static_cast<const RiskProject*>(r.project->payload) : nullptr;
    return p != nullptr && p->options != nullptr ? p->options : rskoptb(r.s);
}

bool differs(double v, double def) { return !(v == def); }

/* Does any query option stand off its default? */
bool queryOptionsDiffer(const RiskOptionBlock* b) {
    return differs(rskoptDouble(b, kOptAlpha), kAlpha) || differs(rskoptDouble(b, kOptBandwidth), kBandwidth) ||
           rskoptInt(b, kOptNdens) != kNdens || rskoptInt(b, kOptKernel) != kKernel ||
           rskoptInt(b, kOptPctldef) != kPctldef;
}

/* The OPTIONS / QUERY row of the option block: 0 or a status. */
int32_t exportQueryOptionsRow(EnvRun& r, const RiskOptionBlock* b) {
    const double alpha = rskoptDouble(b, kOptAlpha), bandwidth = rskoptDouble(b, kOptBandwidth);
    const int32_t ndens = rskoptInt(b, kOptNdens), kernel = rskoptInt(b, kOptKernel), pctl = rskoptInt(b, kOptPctldef);
    const bool all = r.allKeys != 0;
    if (EnvRowBegin(r.ctx, "OPTIONS", "QUERY", nullptr, 0) != 0) return 1;
    Doc d;
    startDoc(r, d, "queryOptions");
    auto real = [&d](const char* l, double v) {
        d.label(l);
        if (d.st == QOV_OK) d.st = JsnEnvWriteDouble(&d.w, &v);
    };
    if (all || differs(bandwidth, kBandwidth)) real("bandwidth", bandwidth);
    if (all || differs(alpha, kAlpha)) real("alpha", alpha);
    if (all || pctl != kPctldef) d.integer("pctlDef", pctl);
    if (all) real("evtCutOff", kCutOffPercent / 100.0);
    if (all || ndens != kNdens) d.integer("nDensity", ndens);
    if (all || kernel != kKernel) {
        const char* word = kernel == 2 ? "TRIANGULAR" : kernel == 3 ? "QUADRATIC" : "NORMAL";
        d.str("kernel", word, static_cast<int64_t>(std::strlen(word)));
    }
    if (all) d.str("varDef", kVarDef == 2 ? "DF" : "N", kVarDef == 2 ? 2 : 1);
    const QovStatus failed = d.st;
    if (putDoc(r, d) != 0) {
        xpmlog(EXP_MSG_GROUP, kMsgOptions, nullptr);
        return failed != QOV_OK ? static_cast<int32_t>(failed) : 1;
    }
    return 0;
}

/* The evaluation legs' maximum length when nothing sets another. */
constexpr int32_t kMaxLegLen = 10000;

/* The OPTIONS / EVALUATION row with the maximum leg length: 0 or a status. */
int32_t exportEvalOptionsRow(EnvRun& r, int32_t maxLegLen) {
    const bool all = r.allKeys != 0, anti = r.ctx->server.antithetic != 0;
    if (EnvRowBegin(r.ctx, "OPTIONS", "EVALUATION", nullptr, 0) != 0) return 1;
    Doc d;
    startDoc(r, d, "evalOptions");
    if (maxLegLen != kMaxLegLen) d.integer("maxLegLen", maxLegLen);
    if (all) d.str("legInitFrequency", "ONCE", 4);
    if (all || anti) d.boolean("useAntithetic", anti);
    const QovStatus failed = d.st;
    if (putDoc(r, d) != 0) {
        xpmlog(EXP_MSG_GROUP, kMsgOptions, nullptr);
        return failed != QOV_OK ? static_cast<int32_t>(failed) : 1;
    }
    return 0;
}

/* The PROJECT row. */
int32_t exportProjectRow(EnvRun& r) {
    ExportContext* c = r.ctx;
    if (EnvRowBegin(c, "PROJECT", nullptr, r.name, r.nameLen) != 0) return 1;
    Doc d;
    startDoc(r, d, "projAttr");
    d.str("name", r.name, r.nameLen);
    if (c->server.labelLen > 0) d.str("label", c->server.label, c->server.labelLen);
    char stamp[20];
    int32_t stampLen = 0;
    if (d.st == QOV_OK) d.st = fmtDateTime2Str(c, stamp, &stampLen, qovzdttme());
    d.str("dateTime", stamp, stampLen);
    const bool stressOff = r.portfolio == nullptr;
    if (stressOff || r.allKeys) d.boolean("isStressDisabled", stressOff);
    if (r.portfolio != nullptr || r.allKeys) d.boolean("hasPortfolio", r.portfolio != nullptr);
    if (r.project != nullptr) {
        const auto* p = static_cast<const RiskProject*>(r.project->payload);
        if (p != nullptr && p->currency[0] != ' ' && p->currency[0] != '\0') d.str("defaultNumeraire", p->currency, 3);
        else if (r.allKeys) d.str("defaultNumeraire", "USD", 3);
        if (p != nullptr) {
            /* a default as-of date of 0 or before is no date: the project keeps it missing */
            auto* own = static_cast<RiskProject*>(r.project->payload);
            if (own->runDate == own->runDate && own->runDate <= 0) own->runDate = __builtin_nan("");
            if (own->runDate == own->runDate) {
                char date[11];
                int32_t dateLen = 0;
                if (d.st == QOV_OK) d.st = fmtYxuDate2Str(c, &own->runDate, date, &dateLen);
                if (d.st == QOV_OK) d.str("defaultAsOfDate", date, dateLen);
            }
        }
    }
    if (d.st != QOV_OK) {
        xpmlog(EXP_MSG_GROUP, kMsgOptions, nullptr);
        JsnEnvWriteEnd(&d.w);
        xpmlog(EXP_MSG_GROUP, ENV_M_ROWFAILED, "%s", "PROJECT");
        xpmlog(EXP_MSG_GROUP, kMsgProject, nullptr);
        return 1;
    }
    if (putDoc(r, d) != 0) {
        xpmlog(EXP_MSG_GROUP, kMsgProject, nullptr);
        return 1;
    }
    return 0;
}

/* The VERSION row, then the ENV_SETTING row. */
int32_t exportVersionEnvRows(EnvRun& r) {
    ExportContext* c = r.ctx;
    if (EnvRowBegin(c, "VERSION", nullptr, nullptr, 0) != 0) return 1;
    Doc v;
    startDoc(r, v, "version");
    v.integer("major", 1);
    v.integer("minor", 0);
    if (putDoc(r, v) != 0) {
        xpmlog(EXP_MSG_GROUP, kMsgRiskEnv, nullptr);
        return 1;
    }
    if (EnvRowBegin(c, "ENV_SETTING", nullptr, r.name, r.nameLen) != 0) return 1;
    Doc e;
    startDoc(r, e, "envAttr");
    /* the user's environment, not the session's working copy of it */
    const EnvironmentRecord* env = r.s->permanent != nullptr ? r.s->permanent : r.s->working;
    const char* lib = env != nullptr ? env->libref : "";
    e.str("libName", lib, env != nullptr ? trimmed(lib, 8) : 0);
    if (env != nullptr && env->nameLen > 0) e.str("dsName", env->name, env->nameLen);
    if (r.portfolio != nullptr) e.str("portfolio", r.portfolio->name.text, r.portfolio->name.length);
    else if (r.allKeys) e.str("portfolio", "", 0);
    if (r.project != nullptr) e.str("projectName", r.project->name.text, r.project->name.length);
    else if (r.allKeys) e.str("projectName", "", 0);
    if (putDoc(r, e) != 0) {
        xpmlog(EXP_MSG_GROUP, kMsgRiskEnv, nullptr);
        return 1;
    }
    return 0;
}

/*
** The project's sections before the options: its method lists, the
** ANALYSIS row with the output variables it needs, and its market data
** sources. 0, or the failing section's code.
*/
int32_t projectSections(EnvRun& r) {
    ExportContext* c = r.ctx;
    const auto* p = static_cast<const RiskProject*>(r.project->payload);
    if (p == nullptr) return 0;
    for (const char* kind : {"COMPUTED", "COMPUTED_ROLLUP"})
        if (exportCompMethList(c, p, kind) != 0) return 1;
    const struct {
        const char* kind;
        const RiskNameChain* list;
    } lists[] = {{"PREQUERY", &p->preQueryMethods},
                 {"POSTVAR", &p->postVarMethods},
                 {"INSTINPUT", &p->inputMethods},
                 {"CPTYINPUT", &p->cptyInputMethods}};
    for (const auto& l : lists)
        if (exportMethList(c, l.kind, l.list) != 0) return 1;
    if (exportTransMethRow(c, p) != 0) return 1;
    EnvAnalysis chosen{};
    if (exportProjectAnalyses(c, r.project, r.allKeys, &chosen) != 0) return 1;
    return envMarketSources(c, r.project, &chosen, r.allKeys);
}

/*
** The sections after ENV_SETTING up to the portfolio filters: 0, or a
** failing section's code (1, a writer's status, 1016 without memory, or
** 1012 for a user statistic named like a distortion measure).
*/
int32_t laterSections(EnvRun& r) {
    ExportContext* c = r.ctx;
    const uint8_t all = r.allKeys;
    if (exportArrayRows(c, all) != 0) return 1;
    if (const int32_t rc = exportTransMatRows(c, all); rc != 0) return rc;
    if (const int32_t rc = exportParamRows(c, all); rc != 0) return rc;
    EnvTypeFlags flags{};
    if (exportInstEvalRows(c, all, &flags) != 0) return 1;
    if (flags.postLoad != 0 && exportMethList(c, "POSTLOAD", nullptr) != 0) return 1;
    if (r.s->mitConReady != 0 && exportMitEvalRows(c, all) != 0) return 1;
    if (r.s->cptyConReady != 0 && exportCptyEvalRows(c, all, &flags) != 0) return 1;
    if (const int32_t rc = exportGroupsAndModels(c, all); rc != 0) return rc;
    if (exportDistortionRows(c) != 0) return 1;
    if (const int32_t rc = exportUserDefRows(c); rc != 0) return rc;
    if (exportVariableRows(c, all) != 0) return 1;
    if (exportRefMapRows(c) != 0 || exportRefVarRows(c) != 0) return 1;
    if (r.portfolio != nullptr) {
        if (const int32_t rc = exportPortDataSources(c, r.portfolio); rc != 0) return rc;
    }
    if (exportTimeGridRows(c) != 0) return 1;
    if (exportCFDataRows(c, all) != 0) return 1;
    return exportHierarchyRows(c, r.project, all);
}

/*
** The PORTFILTER rows: per filter, its WHERE text as it stands in
** ATTRIBUTES; a text longer than the column is passed over with 976/281.
** 0, or 1 when a row cannot be made.
*/
int32_t exportPortFilterRows(EnvRun& r) {
    RiskSymTable* t = rsksymKindTable(r.s, RSK_KIND_FILTERS);
    const void* cursor = nullptr;
    for (RiskObjectHeader* o = t != nullptr ? rsksymNext(t, &cursor) : nullptr; o != nullptr;
         o = rsksymNext(t, &cursor)) {
        RiskObjectHeader* f = rssofiq(r.s, o);
        const auto* rec = f != nullptr ? static_cast<const RiskFilter*>(f->payload) : nullptr;
        if (rec == nullptr) continue;
        const int32_t len = rec->text != nullptr && rec->textLen > 0 ? rec->textLen : 0;
        if (len > ENV_ATTRIBUTES_BYTES) {
            xpmlog(EXP_MSG_GROUP, kMsgFilterLong, "%.*s %d", static_cast<int32_t>(f->name.length), f->name.text,
                   ENV_ATTRIBUTES_BYTES);
            continue;
        }
        if (EnvRowBegin(r.ctx, "PORTFILTER", nullptr, f->name.text, f->name.length) != 0 ||
            envRowText(r.ctx, ENV_ATTRIBUTES, rec->text, len) != 0)
            return 1;
        EnvRowPut(r.ctx);
    }
    return 0;
}

/* Opens the environment table the statement names for output: the table, or null after the host's text. */
XoTable* openEnvTable(const QovpTableRef* ref) {
    XoOpenBlock ob{};
    std::memset(ob.libref, ' ', 8);
    const char* l = ref->libref[0] != '\0' ? ref->libref : "WORK";
    std::memcpy(ob.libref, l, strnlen(l, 8));
    ob.memberLen = static_cast<int16_t>(strnlen(ref->member, sizeof ref->member - 1));
    std::memcpy(ob.member, ref->member, static_cast<size_t>(ob.memberLen));
    std::memcpy(ob.memtype, "DATA    ", 8);
    ob.mode = XO_MODE_OUTPUT;
    ob.limit = -1;
    ob.one = 1;
    XoTable* t = nullptr;
    const XoStatus st = xoopen(&t, &ob);
    if (st != XO_OK) {
        xprrlog(st);
        return nullptr;
    }
    return t;
}

/*
** The environment table's library as the analytics server knows it (the
** UKXLIB= name of a server library, else the libref) in place of the libref
** the statement gave; false when the host names none.
*/
bool serverLibName(ExportContext* c, XoTable* t) {
    char item[2 + XO_SERVERLIB_MAX];
    if (xoinfo(t, XO_INFO_SERVERLIB, item) != XO_OK) return false;
    int16_t n = 0;
    std::memcpy(&n, item, 2);
    if (n <= 0 || n > XO_SERVERLIB_MAX) return false;
    auto* lib = static_cast<char*>(c->pool->alloc(c->pool, static_cast<uint64_t>(n) + 1, QOV_ALLOC_ZERO));
    if (lib == nullptr) return false;
    std::memcpy(lib, item + 2, static_cast<size_t>(n));
    c->server.envLib = lib;
    return true;
}

int32_t run(EnvRun& r, const char* project, int32_t projectLen) {
    ExportContext* c = r.ctx;
    if (projectLen > 0) {
        r.project = lookUp(r.s, RSK_KIND_PROJECTS, project, projectLen);
        if (r.project == nullptr) {
            xpmlog(EXP_MSG_GROUP, kMsgNoProject, "%d %.*s", projectLen, projectLen, project);
            return EXP_RC_RESOURCE;
        }
    }
    if (c->server.envTable == nullptr) return EXP_RC_RESOURCE;
    XoTable* t = openEnvTable(c->server.envTable);
    if (t == nullptr) return EXP_RC_RESOURCE;
    if (!serverLibName(c, t)) {
        xpmlog(EXP_MSG_GROUP, EXP_M_ENVTABLELIB, nullptr);
        xoclose(t, 1);
        return EXP_RC_STATEMENT;
    }
    /* without NAME= the rows carry the environment table's member name */
    r.name = c->server.envName;
    r.nameLen = c->server.envNameLen;
    if (r.nameLen <= 0) {
        r.name = c->server.envMember;
        r.nameLen = static_cast<int32_t>(std::strlen(c->server.envMember));
    }
    const int32_t prepared = envTablePrepare(c, &t);
    if (prepared != 0) return prepared;
    if (envLibrefsCreate(c) != 0) {
        envTableRelease(c);
        xoclose(t, 0);
        return EXP_RC_RESOURCE;
    }
    choosePortfolio(r);
    int32_t rc = r.project != nullptr ? projectSections(r) : 0;
    if (rc == 0) {
        const RiskOptionBlock* b = queryOptions(r);
        if (r.allKeys != 0 || queryOptionsDiffer(b)) rc = exportQueryOptionsRow(r, b);
    }
    /* the engine keeps no maximum leg length of its own: the evaluation's is the default */
    if (rc == 0 && (r.allKeys != 0 || c->server.antithetic != 0)) rc = exportEvalOptionsRow(r, kMaxLegLen);
    if (rc == 0 && r.project != nullptr) {
        const auto* p = static_cast<const RiskProject*>(r.project->payload);
        if (p != nullptr && p->postPriceMethods.head != nullptr)
            xpmlog(EXP_MSG_GROUP, ENV_M_NOTPOSTPRICE, "%.*s", static_cast<int32_t>(r.project->name.length),
                   r.project->name.text);
    }
    if (rc == 0) rc = exportProjectRow(r);
    if (rc == 0) rc = exportVersionEnvRows(r);
    if (rc == 0) rc = laterSections(r);
    if (rc == 0) rc = exportPortFilterRows(r);
    if (rc == 0 && c->server.methodTable != nullptr) rc = exportMethodsRow(c);
    if (rc == 0) rc = exportLibRefRows(c);
    const int64_t lost = c->envTable->failedAppends;
    envTableRelease(c);
    const XoStatus closed = xoclose(t, 0);
    if (rc == 0 && (lost > 0 || closed != XO_OK)) rc = ENV_RC_COLUMNS;
    return rc;
}

}  // namespace

extern "C" {

int32_t ExportRiskMetadataToUkx(ExportContext* ctx, const char* project, int32_t projectLen) {
    EnvRun r{};
    r.ctx = ctx;
    r.s = ctx->session;
    r.allKeys = ctx->server.debugJson;
    const int32_t rc = r.s != nullptr ? run(r, project, projectLen) : EXP_RC_RESOURCE;
    envDatesRelease(ctx);
    return rc;
}

}  // extern "C"
