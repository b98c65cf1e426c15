/*
** TABLE_REF rows of the matrices, EVAL_TYPE rows of the instrument,
** mitigation and counterparty types, and the MODEL_GROUP_MAP and MODEL
** rows of the analytics-server export.
*/
#include "envmodels.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "envdoc.h"
#include "envtables.h"
#include "qovrskhash.h"
#include "rskeds.h"

namespace {

// Turns matrices, evaluation types, method lists and model groups with their models into
// environment rows. A row is begun, given its document and put last; a failure on the way returns
// before EnvRowPut, and the exported function logs the message of its row kind. The model export
// keeps one table of method names, shared by the walk over instruments and the later one over
// counterparty types, so a method used by several types gets a single MODEL row. The instrument
// and counterparty evaluation exports also raise flags in EnvTypeFlags for their caller.
constexpr int32_t kFieldBytes = 32;
// Goes through qovrsk_hashsize to size the table of method names already met.
constexpr int32_t kExpectedModels = 1000;

// Accepts null so that a lookup can be nested in the call; the result may be null as well and is
// tested by each caller.
RiskObjectHeader* loaded(RiskSession* s, RiskObjectHeader* o) { return o != nullptr ? rssofiq(s, o) : nullptr; }

const char* matrixWord(const RiskTmxDef& d) {
    switch (d.type) {
        case 1: return "PROB";
        case 2: return "THRESH";
        case 3: return "DYNAMIC";
        // Type 4 covers two words: a nonzero continuous or variant makes it GENERATOR, and only
        // both at zero give INITIAL.
        case 4: return d.continuous != 0 || d.variant != 0 ? "GENERATOR" : "INITIAL";
        case 6: return "MODEL";
        default: return "UNDEF";
    }
}

// A null text and a length of zero or less both count as missing. The row writers use this to
// leave a key out unless all is set.
bool given(const NameValue& n) { return n.text != nullptr && n.length > 0; }

/* One TABLE_REF / TRANSMAT row: 0, or the failing status. */
int32_t transMatRow(ExportContext* c, const RiskObjectHeader* o, RiskTmxDef& d, uint8_t all) {
    if (EnvRowBegin(c, "TABLE_REF", "TRANSMAT", o->name.text, o->name.length) != 0) return 1;
    EnvDoc doc;
    envDocStart(c, doc, "tmxAttr");
    doc.word("type", matrixWord(d));
    if (given(d.cdf) || all) doc.str("cdfFunc", d.cdf.text, d.cdf.length);
    if (given(d.inverseCdf) || all) doc.str("invcdfFunc", d.inverseCdf.text, d.inverseCdf.length);
    // envFieldLen is asked only when the stored length is positive; a zero or negative length
    // counts as an empty interval, which also drops align unless all is set.
    const int64_t intervalLen = d.intervalLen > 0 ? envFieldLen(d.interval, d.intervalLen) : 0;
    if (intervalLen > 0 || all) {
        doc.str("interval", d.interval, intervalLen);
        // Changes the matrix definition itself, which is why d is not const: a zero byte becomes a
        // blank and stays so after the export. A blank align is then written only under all.
        if (d.align == '\0') d.align = ' ';
        if (d.align != ' ' || all) doc.str("align", &d.align, 1);
    }
    const bool continuous = d.continuous == 1;
    if (continuous || all) doc.boolean("isContinuous", continuous);
    doc.word("transFrom", d.transitionFrom == 0 ? "PREVIOUS" : "BASECASE");
    if (given(d.timeVariable) || all) doc.str("timeVar", d.timeVariable.text, d.timeVariable.length);
    // The document's own status is returned when it has one, so the caller learns more than a bare
    // 1.
    if (envDocFinish(c, doc) != 0) return doc.st != QOV_OK ? static_cast<int32_t>(doc.st) : 1;
    if (d.table != nullptr && d.tableLen > 0) {
        const NameValue ref{d.tableLen, d.tableLen, d.table};
        // Returning here skips EnvRowPut, so a matrix whose table reference fails gets no row.
        if (const int32_t rc = InsertTableRefUkx(c, &ref, nullptr, nullptr); rc != 0) return rc;
    }
    EnvRowPut(c);
    return 0;
}

/* One TABLE_REF / PARAM row, TABLEREF the table of its market data when they exist: 0, or the failing status. */
int32_t paramRow(ExportContext* c, const RiskObjectHeader* o, const RiskParamMatrix& m, uint8_t all) {
    if (EnvRowBegin(c, "TABLE_REF", "PARAM", o->name.text, o->name.length) != 0) return 1;
    EnvDoc doc;
    envDocStart(c, doc, "pmxAttr");
    if (m.linear != 0 || all) doc.boolean("isLinTrans", m.linear != 0);
    if (all) doc.str("sortColumn", "", 0);
    if (envDocFinish(c, doc) != 0) return doc.st != QOV_OK ? static_cast<int32_t>(doc.st) : 1;
    // Market data are optional: when the name is not given, finds nothing or leads to data without
    // a table, the row is still put, just without a reference.
    const RiskObjectHeader* md = given(m.marketData) ? loaded(c->session, rskids(c->session, &m.marketData)) : nullptr;
    const auto* data = md != nullptr ? static_cast<const RiskMarketData*>(md->payload) : nullptr;
    if (data != nullptr && data->table != nullptr && data->tableLen > 0) {
        const NameValue ref{data->tableLen, data->tableLen, data->table};
        if (const int32_t rc = InsertTableRefUkx(c, &ref, nullptr, nullptr); rc != 0) return rc;
    }
    EnvRowPut(c);
    return 0;
}

// The length is compared first, so a longer name that merely begins with _SYSCASH_ does not match,
// and strncasecmp reads no more than the nine bytes the name has.
bool sysCash(const NameValue& n) { return n.length == 9 && strncasecmp(n.text, "_SYSCASH_", 9) == 0; }

/* The method's name, or an empty one when the method is not attached. */
NameValue methodName(const RiskInstMethod& m) { return m.inUse != 0 ? m.name : NameValue{0, 0, nullptr}; }

// Returns a reference into the object's header, not a copy, so it must not be kept longer than the
// object.
const NameValue& labelOf(const RiskObjectHeader* o) { return o->props.label; }

/* The scoring method of a counterparty type (its evaluation method), or an empty name. */
NameValue scoringMethod(const RiskCptyType* t) {
    // The role field splits a type's methods in two. Entries with an empty role are searched here,
    // and the first one with the scoring action wins; entries with a role are models and are left
    // to modelsOfCounterparties. A null type gives the empty name.
    for (const RiskCptyMethod* a = t != nullptr ? t->methods : nullptr; a != nullptr; a = a->next)
        if (envFieldLen(a->role, kFieldBytes) == 0 && a->action == RSK_CPTY_ACTION_SCORING) return a->name;
    return NameValue{0, 0, nullptr};
}

/* A model entry of an instrument or counterparty type: its method and role fields. */
struct Model {
    // Borrowed, like the other pointers here, from the role or method entry being walked; a Model
    // is built, used for one call and dropped.
    const NameValue* method;
    // The character fields are measured with envFieldLen up to kFieldBytes, not with strlen, so
    // they need not be terminated.
    const char* role;
    const char* from;
    const char* to;
    double overrideValue;
    const char* overrideName;
    const char* tmxName;
};

/* One MODEL_GROUP_MAP row: 0, or 1 after 976/265. */
int32_t exportGroup(ExportContext* c, const char* word, const char* group, int64_t groupLen, const NameValue& eval) {
    char name[ENV_NAME_BYTES + 1] = {};
    // The row name is group, underscore, type name: a group of 5 bytes and a type name of 4 give 5
    // + 1 + 4 = 10.
    const int64_t n = groupLen + 1 + eval.length;
    // Tested before the copies, since name holds only ENV_NAME_BYTES and a terminator. A longer
    // name is not built: EnvRowBegin gets its true length, its status is returned and no row is
    // put on this path.
    if (n > ENV_NAME_BYTES) return EnvRowBegin(c, "MODEL_GROUP_MAP", word, name, n);
    std::memcpy(name, group, static_cast<size_t>(groupLen));
    name[groupLen] = '_';
    std::memcpy(name + groupLen + 1, eval.text, static_cast<size_t>(eval.length));
    if (EnvRowBegin(c, "MODEL_GROUP_MAP", word, name, n) != 0) return 1;
    EnvDoc doc;
    envDocStart(c, doc, "modelGroupAttr");
    doc.str("group", group, groupLen);
    doc.str("evalName", eval.text, eval.length);
    doc.word("evalType", word);
    if (envDocFinish(c, doc) != 0) return 1;
    EnvRowPut(c);
    return 0;
}

/* One MODEL row: 0, or 1 after 976/265. */
int32_t exportModel(ExportContext* c, const Model& m, const char* group, int64_t groupLen, uint8_t all) {
    if (EnvRowBegin(c, "MODEL", nullptr, m.method->text, m.method->length) != 0) return 1;
    EnvDoc doc;
    envDocStart(c, doc, "modelAttr");
    doc.str("role", m.role, envFieldLen(m.role, kFieldBytes));
    doc.str("group", group, groupLen);
    doc.str("method", m.method->text, m.method->length);
    const struct {
        const char* label;
        const char* field;
    } fields[] = {{"stateFrom", m.from}, {"stateTo", m.to}};
    for (const auto& f : fields)
        if (const int64_t n = envFieldLen(f.field, kFieldBytes); n > 0 || all) doc.str(f.label, f.field, n);
    const double v = m.overrideValue;
    // v == v is false only for NaN, so a NaN override is left out just like the neutral 1.0, while
    // 0.5 is written. With all set the key is written whatever the value.
    if ((v == v && v != 1.0) || all) doc.real("override", v);
    if (const int64_t n = envFieldLen(m.overrideName, kFieldBytes); n > 0 || all)
        doc.str("overrideMeth", m.overrideName, n);
    if (const int64_t n = envFieldLen(m.tmxName, kFieldBytes); n > 0 || all) doc.str("transMat", m.tmxName, n);
    if (envDocFinish(c, doc) != 0) return 1;
    EnvRowPut(c);
    return 0;
}

/* The models of one type, each not met before; 0, 1016 without memory, or 1. */
struct ModelWalk {
    ExportContext* c;
    // Holds the method names met so far, compared without regard to case. exportGroupsAndModels
    // creates it and deletes it after both walks.
    QovRskHash* seen;
    uint8_t all;

    // The first type that names a method decides the group, role and states in its MODEL row. If
    // PRICER is met under group A and later as pricer under group B, the second call finds the
    // key, returns 0 and writes nothing.
    int32_t model(const Model& m, const char* group, int64_t groupLen) {
        char key[RSK_NAME_MAX + 1] = {};
        // The key is cut at RSK_NAME_MAX, so names that agree up to there count as one. The extra
        // zeroed byte keeps it terminated for the hash functions.
        const int64_t n = m.method->length < RSK_NAME_MAX ? m.method->length : RSK_NAME_MAX;
        std::memcpy(key, m.method->text, static_cast<size_t>(n));
        if (qovrsk_hashfind(seen, key) != nullptr) return 0;
        // The table outlives this call while key is gone on return, so what goes into the table is
        // a copy from the pool.
        auto* copy = static_cast<char*>(c->pool->alloc(c->pool, sizeof key, QOV_ALLOC_ZERO));
        if (copy == nullptr) return EXP_RC_RESOURCE;
        std::memcpy(copy, key, sizeof key);
        if (qovrsk_hashinsert2(seen, copy, copy, nullptr) != 0) return EXP_RC_RESOURCE;
        return exportModel(c, m, group, groupLen, all);
    }
};

// Stops at the first failure. A model's status is passed on as it is, so running out of memory
// stays distinct from a failed row.
int32_t modelsOfInstruments(ModelWalk& walk) {
    RiskSession* s = walk.c->session;
    for (RiskObjectHeader* o = s->instruments.head; o != nullptr; o = o->next) {
        // The cast relies on the header standing at the start of RiskInstrument: the list links
        // instruments through their headers, whereas a counterparty type keeps its data behind
        // payload.
        const auto* t = reinterpret_cast<const RiskInstrument*>(o);
        const int64_t groupLen = envFieldLen(t->modelGroup, kFieldBytes);
        // An instrument without a model group gives no group row, and its roles give no models
        // either.
        if (t->modelGroup[0] == '\0' || groupLen == 0) continue;
        // Written for each instrument with a group, without a test for repeats, as the
        // instrument's name is part of the row name. Only the models below are tested against the
        // names already met.
        if (exportGroup(walk.c, "INSTRUMENT", t->modelGroup, groupLen, o->name) != 0) return 1;
        for (const RiskInstRole* r = t->roles; r != nullptr; r = r->next) {
            const Model m{&r->name, r->role, r->from, r->to, r->overrideValue, r->overrideName, r->tmxName};
            if (const int32_t rc = walk.model(m, t->modelGroup, groupLen); rc != 0) return rc;
        }
    }
    return 0;
}

// Uses the same walk object as the instruments, so a method already exported for an instrument
// gets no second MODEL row here, though the type still gets its own group row.
int32_t modelsOfCounterparties(ModelWalk& walk) {
    RiskSession* s = walk.c->session;
    RiskSymTable* types = rsksymKindTable(s, RSK_KIND_CPTYTYPES);
    const void* cursor = nullptr;
    for (RiskObjectHeader* o = types != nullptr ? rsksymNext(types, &cursor) : nullptr; o != nullptr;
         o = rsksymNext(types, &cursor)) {
        RiskObjectHeader* l = loaded(s, o);
        const auto* t = l != nullptr ? static_cast<const RiskCptyType*>(l->payload) : nullptr;
        if (t == nullptr) continue;
        const int64_t groupLen = envFieldLen(t->modelGroup, kFieldBytes);
        if (t->modelGroup[0] == '\0' || groupLen == 0) continue;
        if (exportGroup(walk.c, "COUNTERPARTY", t->modelGroup, groupLen, o->name) != 0) return 1;
        for (const RiskCptyMethod* a = t->methods; a != nullptr; a = a->next) {
            // An entry without a role is an evaluation method, not a model; exportCptyEvalRows
            // picks the scoring one from these.
            if (envFieldLen(a->role, kFieldBytes) == 0) continue;
            const Model m{&a->name, a->role, a->from, a->to, a->overrideValue, a->overrideName, a->tmxName};
            if (const int32_t rc = walk.model(m, t->modelGroup, groupLen); rc != 0) return rc;
        }
    }
    return 0;
}

}  // namespace

extern "C" {

int32_t exportTransMatRows(ExportContext* c, uint8_t all) {
    RiskSymTable* t = rsksymKindTable(c->session, RSK_KIND_TRANSMATRICES);
    const void* cursor = nullptr;
    for (RiskObjectHeader* o = t != nullptr ? rsksymNext(t, &cursor) : nullptr; o != nullptr;
         o = rsksymNext(t, &cursor)) {
        RiskObjectHeader* l = loaded(c->session, o);
        auto* m = l != nullptr ? static_cast<RiskTransMat*>(l->payload) : nullptr;
        // A matrix that cannot be loaded or has no definition is passed over without a message,
        // and the walk goes on.
        if (m == nullptr || m->def == nullptr) continue;
        // The row's status is returned unchanged, so a failed table reference reaches the caller
        // with its own code. The EVAL_TYPE exports below return a plain 1 instead.
        if (const int32_t rc = transMatRow(c, o, *m->def, all); rc != 0) {
            xpmlog(EXP_MSG_GROUP, ENV_M_TRANSFAILED, nullptr);
            return rc;
        }
    }
    return 0;
}

int32_t exportParamRows(ExportContext* c, uint8_t all) {
    RiskSymTable* t = rsksymKindTable(c->session, RSK_KIND_PARAMMATRICES);
    const void* cursor = nullptr;
    for (RiskObjectHeader* o = t != nullptr ? rsksymNext(t, &cursor) : nullptr; o != nullptr;
         o = rsksymNext(t, &cursor)) {
        RiskObjectHeader* l = loaded(c->session, o);
        const auto* m = l != nullptr ? static_cast<const RiskParamMatrix*>(l->payload) : nullptr;
        if (m == nullptr) continue;
        if (const int32_t rc = paramRow(c, o, *m, all); rc != 0) {
            xpmlog(EXP_MSG_GROUP, ENV_M_PARAMFAILED, nullptr);
            return rc;
        }
    }
    return 0;
}

int32_t exportInstEvalRows(ExportContext* c, uint8_t all, EnvTypeFlags* flags) {
    RiskSession* s = c->session;
    for (RiskObjectHeader* o = s->instruments.head; o != nullptr; o = o->next) {
        // The system cash instrument gets no evaluation type. The test comes before the load, so
        // it is not loaded for nothing.
        if (sysCash(o->name)) continue;
        // Instruments are taken straight from the session's list and may not be loaded yet; this
        // must come before singles and mcType are read.
        if (o->loadState != RSK_LOAD_COMPLETE) rskedsLoadRiskObject(s, o);
        const auto* t = reinterpret_cast<const RiskInstrument*>(o);
        // Action codes are one higher than the index of their entry in singles, hence the - 1. A
        // method not in use arrives as an empty name, and its key is then left out unless all is
        // set.
        const NameValue price = methodName(t->singles[RSK_INST_ACTION_PRICE - 1]);
        const NameValue post = methodName(t->singles[RSK_INST_ACTION_POSTLOAD - 1]);
        int32_t rc = EnvRowBegin(c, "EVAL_TYPE", "INSTRUMENT", o->name.text, o->name.length);
        if (rc == 0) {
            EnvDoc doc;
            envDocStart(c, doc, "evaluationType");
            if (given(labelOf(o)) || all) doc.str("label", labelOf(o).text, labelOf(o).length);
            if (given(price) || all) doc.str("method", price.text, price.length);
            if (given(post) || all) {
                doc.str("postLoadMethod", post.text, post.length);
                // Follows the key, not the method: with all set the flag goes up even when no
                // instrument has a post-load method. It is never cleared here, so the caller must
                // start it at zero.
                flags->postLoad = 1;
            }
            if (t->mcType != 0 || all) doc.boolean("isStochastic", t->mcType != 0);
            rc = envDocFinish(c, doc);
        }
        if (rc != 0) {
            xpmlog(EXP_MSG_GROUP, ENV_M_INSTFAILED, nullptr);
            return 1;
        }
        EnvRowPut(c);
    }
    return 0;
}

int32_t exportMitEvalRows(ExportContext* c, uint8_t all) {
    RiskSymTable* t = rsksymKindTable(c->session, RSK_KIND_MITIGANTS);
    const void* cursor = nullptr;
    for (RiskObjectHeader* o = t != nullptr ? rsksymNext(t, &cursor) : nullptr; o != nullptr;
         o = rsksymNext(t, &cursor)) {
        RiskObjectHeader* l = loaded(c->session, o);
        // When the load gives nothing the listed header stands in, so the mitigation type still
        // gets a row with the label found there.
        const RiskObjectHeader* h = l != nullptr ? l : o;
        int32_t rc = EnvRowBegin(c, "EVAL_TYPE", "MITIGATION", o->name.text, o->name.length);
        if (rc == 0) {
            EnvDoc doc;
            envDocStart(c, doc, "evaluationType");
            if (given(labelOf(h)) || all) doc.str("label", labelOf(h).text, labelOf(h).length);
            /* a mitigation type of this engine names no method of its own */
            doc.str("method", "", 0);
            rc = envDocFinish(c, doc);
        }
        if (rc != 0) {
            xpmlog(EXP_MSG_GROUP, ENV_M_MITFAILED, nullptr);
            return 1;
        }
        EnvRowPut(c);
    }
    return 0;
}

int32_t exportCptyEvalRows(ExportContext* c, uint8_t all, EnvTypeFlags* flags) {
    RiskSymTable* t = rsksymKindTable(c->session, RSK_KIND_CPTYTYPES);
    const void* cursor = nullptr;
    for (RiskObjectHeader* o = t != nullptr ? rsksymNext(t, &cursor) : nullptr; o != nullptr;
         o = rsksymNext(t, &cursor)) {
        RiskObjectHeader* l = loaded(c->session, o);
        const RiskObjectHeader* h = l != nullptr ? l : o;
        // A type without a payload still gets a row: scoringMethod takes the null and gives an
        // empty name, and stochastic is false.
        const auto* type = l != nullptr ? static_cast<const RiskCptyType*>(l->payload) : nullptr;
        const NameValue method = scoringMethod(type);
        const bool stochastic = type != nullptr && type->mcType != 0;
        int32_t rc = EnvRowBegin(c, "EVAL_TYPE", "COUNTERPARTY", o->name.text, o->name.length);
        if (rc == 0) {
            EnvDoc doc;
            envDocStart(c, doc, "evaluationType");
            if (given(labelOf(h)) || all) doc.str("label", labelOf(h).text, labelOf(h).length);
            // Written even when no scoring method was found, then as an empty text; the label and
            // isStochastic keys are left out in the like case.
            doc.str("method", method.text, method.length);
            if (stochastic || all) doc.boolean("isStochastic", stochastic);
            rc = envDocFinish(c, doc);
        }
        if (rc != 0) {
            xpmlog(EXP_MSG_GROUP, ENV_M_CPTYFAILED, nullptr);
            return 1;
        }
        EnvRowPut(c);
        // Raised only once a row has been put, so a session without counterparty types leaves the
        // flag as it was.
        flags->counterparty = 1;
    }
    return 0;
}

int32_t exportMethList(ExportContext* c, const char* kind, const RiskNameChain* names) {
    const bool empty = names == nullptr || names->head == nullptr;
    // An empty list normally gives no row. POSTLOAD is the exception: its row is written with
    // useEvalType set to true in place of a list of methods.
    if (empty && std::strcmp(kind, "POSTLOAD") != 0) return 0;
    int32_t rc = EnvRowBegin(c, "METHOD_LIST", kind, nullptr, 0);
    const char* lib = c->server.methodLib;
    const char* member = c->server.methodMember;
    // The table reference needs both library and member; if either is null or empty the row goes
    // out without one.
    if (rc == 0 && lib != nullptr && member != nullptr && lib[0] != '\0' && member[0] != '\0') {
        char ref[ENV_TABLEREF_BYTES];
        const int n = std::snprintf(ref, sizeof ref, "%s.%s", lib, member);
        // snprintf returns the length the full text needs, so a result of sizeof ref or more means
        // it was cut. In that case, or on an error, a length one above ENV_TABLEREF_BYTES is
        // passed, so a cut reference is not handed on as if it were whole.
        rc = n > 0 && n < static_cast<int>(sizeof ref) ? envRowText(c, ENV_TABLEREF, ref, n)
                                                       : envRowText(c, ENV_TABLEREF, ref, ENV_TABLEREF_BYTES + 1);
    }
    if (rc == 0) {
        EnvDoc doc;
        envDocStart(c, doc, "methList");
        if (empty) {
            doc.boolean("useEvalType", true);
        } else {
            doc.label("methods");
            doc.array();
            for (const RiskNameNode* n = names->head; n != nullptr; n = n->next) doc.text(n->name.text, n->name.length);
            doc.close();
        }
        rc = envDocFinish(c, doc);
    }
    if (rc != 0) {
        xpmlog(EXP_MSG_GROUP, ENV_M_METHLIST, "%s", kind);
        return 1;
    }
    EnvRowPut(c);
    return 0;
}

int32_t exportGroupsAndModels(ExportContext* c, uint8_t all) {
    QovRskHash* seen = qovrsk_hashcreateIgnoreCase(c->pool, qovrsk_hashsize(kExpectedModels), 0, c->encoding);
    if (seen == nullptr) {
        xpmlog(EXP_MSG_GROUP, ENV_M_NONAMETABLE, nullptr);
        xpmlog(EXP_MSG_GROUP, ENV_M_MODELSFAILED, nullptr);
        return EXP_RC_RESOURCE;
    }
    ModelWalk walk{c, seen, all};
    int32_t rc = modelsOfInstruments(walk);
    // Instruments come first, so their entry wins when a counterparty type names the same method.
    // Counterparty types are walked only when cptyConReady is set and nothing has failed.
    if (rc == 0 && c->session->cptyConReady != 0) rc = modelsOfCounterparties(walk);
    // Done before rc is looked at, so the table is released after a failed walk too. The copied
    // names came from the pool and are not freed here.
    qovrsk_hashdelete(seen);
    if (rc != 0) xpmlog(EXP_MSG_GROUP, ENV_M_MODELSFAILED, nullptr);
    return rc;
}

}  // extern "C"
