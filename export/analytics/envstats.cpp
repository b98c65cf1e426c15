/*
** USER_STAT rows of the analytics-server export: the distortion measures
** and the user statistics the server computes on the results.
*/
#include "envstats.h"

#include <strings.h>

#include <cstring>

#include "envrow.h"
#include "envtables.h"
#include "jsnwriter.h"
#include "qov/sup.h"
#include "rskeds.h"

namespace {

// Turns distortion measures and user statistics into rows, one JSON document per row. Both exports
// take the same path: EnvRowBegin opens the row, start opens the document, the Doc calls fill it,
// and finish closes it, stores the text and puts the row. Doc carries the first writer error
// through to finish, so the code between need not test each call. exportUserDefRows also walks the
// measures through nextMeasure to refuse a statistic that shares a measure's name.
const char* distributionWord(int32_t code) {
    switch (code) {
        case 2: return "WITHOUT";
        case 3: return "CONTRIB";
        case 5: return "RAW";
        // Any code other than 2, 3 and 5 ends here, so the callers' strlen never meets a null
        // word.
        default: return "STANDARD";
    }
}

/* Writer calls chained: the first failing status stays. */
struct Doc {
    JsnEnvWriter w{};
    QovStatus st = QOV_OK;

    void label(const char* l) {
        if (st == QOV_OK) st = JsnEnvWriteLabel(&w, l);
    }
    // Writes the label and its value together; real, open and array write no label, so a member of
    // an object needs label called first.
    void str(const char* l, const char* t, int64_t n) {
        label(l);
        if (st == QOV_OK) st = JsnEnvWriteStr(&w, t, n);
    }
    void real(double v) {
        if (st == QOV_OK) st = JsnEnvWriteDouble(&w, &v);
    }
    void open() {
        if (st == QOV_OK) st = JsnEnvWriteObjOpen(&w);
    }
    void array() {
        if (st == QOV_OK) st = JsnEnvWriteArrayOpen(&w);
    }
    void close() {
        if (st == QOV_OK) st = JsnEnvWriteClose(&w);
    }
};

// Leaves two objects open, the outer one and "ustatAttr", which the two closes in finish match.
// The status also stays in d, so callers may ignore the result.
QovStatus start(ExportContext* c, Doc& d) {
    const QOVLocale* locale = nullptr;
    wztxgrlh(&locale);
    d.st = JsnEnvWriteStart(c->pool, c->journal, locale, &d.w);
    d.open();
    d.label("ustatAttr");
    d.open();
    return d.st;
}

/* The document closed into ATTRIBUTES and the row written: 0, or 1 (976/265 with "USER_STAT" when the writer failed). */
int32_t finish(ExportContext* c, Doc& d) {
    d.close();
    d.close();
    const char* text = nullptr;
    int64_t len = 0;
    if (d.st == QOV_OK) d.st = JsnEnvWriteGetJsonStr(&d.w, &text, &len);
    // The writer is ended even after an earlier error; its own status counts only when nothing
    // failed before.
    const QovStatus ended = JsnEnvWriteEnd(&d.w);
    if (d.st == QOV_OK) d.st = ended;
    if (d.st != QOV_OK) {
        xpmlog(EXP_MSG_GROUP, ENV_M_ROWFAILED, "%s", "USER_STAT");
        return 1;
    }
    if (envRowText(c, ENV_ATTRIBUTES, text, len) != 0) return 1;
    /* the server computes the statistic with the method code of the methods table */
    if (c->server.methodTable != nullptr) InsertTableRefUkx(c, nullptr, c->server.methodLib, c->server.methodMember);
    EnvRowPut(c);
    return 0;
}

/* The next distortion measure that has an object, from the cursor; null at the end. */
RiskObjectHeader* nextMeasure(RiskSession* s, RiskSymTable* t, const void** cursor) {
    // The caller keeps the cursor, so each call resumes after the measure last returned. Entries
    // without an object or payload are skipped, and a null table yields nothing.
    for (RiskObjectHeader* o = t != nullptr ? rsksymNext(t, cursor) : nullptr; o != nullptr;
         o = rsksymNext(t, cursor)) {
        RiskObjectHeader* m = rssofiq(s, o);
        if (m != nullptr && m->payload != nullptr) return m;
    }
    return nullptr;
}

int32_t failed() {
    xpmlog(EXP_MSG_GROUP, ENV_M_STATFAILED, nullptr);
    return 1;
}

}  // namespace

extern "C" {

int32_t exportDistortionRows(ExportContext* c) {
    RiskSymTable* t = rsksymKindTable(c->session, RSK_KIND_DISTMEASURES);
    const void* cursor = nullptr;
    for (RiskObjectHeader* o = nextMeasure(c->session, t, &cursor); o != nullptr;
         o = nextMeasure(c->session, t, &cursor)) {
        const auto* m = static_cast<const RiskDistortion*>(o->payload);
        if (EnvRowBegin(c, "USER_STAT", "DISTORTION", o->name.text, o->name.length) != 0) return failed();
        Doc d;
        start(c, d);
        d.str("function", m->function.text, m->function.length);
        const char* dist = distributionWord(m->type);
        d.str("distType", dist, static_cast<int64_t>(std::strlen(dist)));
        d.label("parms");
        d.array();
        // A null parameter array gives an empty JSON array, whatever the count says.
        for (int32_t i = 0; i < m->parameterCount && m->parameters != nullptr; ++i) d.real(m->parameters[i]);
        d.close();
        // Only measure type 1 is a profit; any other value is written as a loss.
        const char* side = m->measureType == 1 ? "PROFIT" : "LOSS";
        d.str("plType", side, static_cast<int64_t>(std::strlen(side)));
        d.label("minDraws");
        d.real(m->minReplications);
        if (finish(c, d) != 0) return failed();
    }
    return 0;
}

int32_t exportUserDefRows(ExportContext* c) {
    RiskSymTable* t = rsksymKindTable(c->session, RSK_KIND_DISTMEASURES);
    // All names are checked before the first row is begun, so a clash leaves no USERDEF row
    // behind. With no measures in the table the loop ends at once.
    for (const UserStatDef* u = c->statsHead; u != nullptr && rsksymNumSymbols(c->session, RSK_KIND_DISTMEASURES) > 0;
         u = u->next) {
        // A fresh cursor for each statistic, as the measures are searched from the start again.
        // Names match on equal length and without regard to case: "Var1" meets "VAR1" but not
        // "VAR10".
        const void* cursor = nullptr;
        for (RiskObjectHeader* o = nextMeasure(c->session, t, &cursor); o != nullptr;
             o = nextMeasure(c->session, t, &cursor))
            if (o->name.length == u->nameLen && strncasecmp(o->name.text, u->name, u->nameLen) == 0) {
                xpmlog(EXP_MSG_GROUP, ENV_M_STATNAME, "%.*s", static_cast<int32_t>(u->nameLen), u->name);
                xpmlog(EXP_MSG_GROUP, ENV_M_STATFAILED, nullptr);
                return ENV_RC_STATNAME;
            }
    }
    for (const UserStatDef* u = c->statsHead; u != nullptr; u = u->next) {
        if (EnvRowBegin(c, "USER_STAT", "USERDEF", u->name, u->nameLen) != 0) return failed();
        Doc d;
        start(c, d);
        // The label is optional: an empty one leaves the member out.
        if (u->labelLen > 0) d.str("label", u->label, u->labelLen);
        d.str("function", u->func, u->funcLen);
        const char* dist = distributionWord(u->distribution);
        d.str("distType", dist, static_cast<int64_t>(std::strlen(dist)));
        if (finish(c, d) != 0) return failed();
    }
    return 0;
}

}  // extern "C"
