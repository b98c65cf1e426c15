/*
** The readers of a RiskMetadata item store's analyses and projects: the
** analyses with their output variables and specifications, the time grids,
** and the project of a run with its methods and options. The import
** operations of the loader instance (qovrskload.cpp) run them in order.
*/
#include "qovrskload.h"

#include <cstring>
#include <cwchar>

#include "qovrskload_internal.h"
#include "qovcmp.h"
#include "skmem.h"

using namespace qovrskload;

/* ------------------------------------------------------------ Analyses */

namespace {

/*
** The output-variable list of an analysis up to its empty name, with the
** options of user output variables taken over by the kind-2 entries. A
** list cut before its empty name is a read error.
*/
QovStatus loadAnalysisOutVars(void** inst, RskMember& m, Analysis* an) {
    // The list is built in store order through a tail pointer and hangs on the analysis from its
    // first entry. The kind-2 entries are settled in a second pass, once the whole list is read.
    SefranePrivate* priv = rskPrivate(inst);
    OutVarSpec* tail = nullptr;
    bool kind2 = false;
    for (;;) {
        // One byte more than the 32 read, so the name stays terminated even when it fills the
        // field.
        char name[33] = {};
        /* Stores always end the list with an empty name: a name that cannot be read is a cut store. */
        if (!m.text(name, 32)) return RSK_S_READ;
        if (fieldLen(name, 32) == 0) break;
        OutVarSpec* ov = rskNew<OutVarSpec>(priv->pool);
        if (ov == nullptr) return RSK_S_NOMEM;
        memcpy(ov->name, name, 32);
        if (tail == nullptr) an->outVars = ov;
        else tail->next = ov;
        tail = ov;
        int32_t kind = 0;
        if (!m.i32(&kind)) return RSK_S_READ;
        // Kind 2 carries both flags, so a test for RSK_OV_KIND1 alone matches kinds 1 and 2. The
        // second pass tells them apart by RSK_OV_KIND2. A kind outside 0 to 2 sets no flag here
        // but still has options to read.
        if (kind == 1) ov->typeFlags = RSK_OV_KIND1;
        else if (kind == 2) ov->typeFlags = RSK_OV_KIND1 | RSK_OV_KIND2;
        else if (kind == 0) ov->typeFlags = RSK_OV_KIND0;
        // A kind-2 entry has no options in the stream: the next bytes are already the next name.
        // Reading options here would shift every later field of the member.
        if (kind == 2) {
            kind2 = true;
            continue;
        }
        QovStatus st = readOutVarOptions(inst, m, ov);
        if (st != QOV_OK) return st;
    }
    // The hash is built just for lists that need it. The user output variables must already be on
    // priv->userOutVars at this point, or the kind-2 entries keep their stored names and get no
    // options.
    if (!kind2 || priv->userOutVars == nullptr) return QOV_OK;
    // A temporary index over the user variables that ignores case. It holds pointers to the
    // OutVarSpec records and is deleted on each way out after this point.
    QovRskHash* users =
        qovrsk_hashcreateIgnoreCase(priv->pool, qovrsk_hashsize(priv->userOutVarCount), 32, priv->encoding);
    if (users == nullptr) return RSK_S_NOMEM;
    for (OutVarSpec* u = priv->userOutVars; u != nullptr; u = u->next)
        if (qovrsk_hashinsert2(users, u, u->name, nullptr) != 0) {
            qovrsk_hashdelete(users);
            return RSK_S_NOMEM;
        }
    for (OutVarSpec* ov = an->outVars; ov != nullptr; ov = ov->next) {
        if ((ov->typeFlags & RSK_OV_KIND2) == 0) continue;
        auto* u = static_cast<OutVarSpec*>(qovrsk_hashfind(users, ov->name));
        // A kind-2 entry with no user variable of that name is not an error; it stays in the list
        // as it was read.
        if (u == nullptr) continue;
        // The name is copied as well as the options, because the look-up ignores case: an entry
        // stored as "myvar" takes the spelling "MyVar" of its definition.
        memcpy(ov->name, u->name, sizeof ov->name);
        memcpy(ov->options, u->options, sizeof ov->options);
    }
    qovrsk_hashdelete(users);
    return QOV_OK;
}

/* The settings of a simulation analysis (kinds 6 to 9 and 15). */
QovStatus readSimSpec(void** inst, RskMember& m, Analysis* an) {
    SefranePrivate* priv = rskPrivate(inst);
    // The environment's date is set to missing before anything can fail, so a cut store does not
    // leave the date of an earlier analysis in place. Line by line, the analysis read last decides
    // the final value.
    priv->evalDate = skMissVal('.');
    SimSpec* sp = rskNew<SimSpec>(priv->pool);
    if (sp == nullptr) return RSK_S_NOMEM;
    an->spec = sp;
    sp->kind = an->kind;
    // horizonCount is read here, but its values come much later in the stream, after the fixed
    // fields. It is therefore read as a plain integer and checked against the remaining bytes just
    // before the array.
    if (!m.i32(&sp->replications) || !m.i32(&sp->horizonCount)) return RSK_S_READ;
    QovStatus st = readInterval(inst, m, sp->interval, &sp->intervalDesc);
    if (st != QOV_OK) return st;
    if (!m.text(&sp->alignment, 1) || !m.f64(&sp->startDate)) return RSK_S_READ;
    // Both fields exist in the stream from export version 59 on. Reading them from an older store
    // would consume the bytes of the fields that follow, starting with wishart.
    if (priv->exportVersion >= 59 && (!m.f64(&sp->endDate) || !m.i32(&sp->overlap))) return RSK_S_READ;
    if (!m.f64(&sp->wishart) || !m.i32(&sp->shockParameters) || !m.i32(&sp->pivot) || !m.i32(&sp->errorModel) ||
        !m.i32(&sp->tDegrees) || !m.i32(&sp->copulaType))
        return RSK_S_READ;
    // The copula type decides which fields follow: type 1 has a count with two arrays of that
    // length, type 2 a single degrees value, and other types nothing. The 16 given to count is the
    // size of one probability and one variance, 8 + 8 bytes.
    if (sp->copulaType == 1) {
        if (!m.count(&sp->mixCount, 16)) return RSK_S_READ;
        if (sp->mixCount != 0) {
            sp->mixProbabilities = rskNew<double>(priv->pool, sp->mixCount);
            sp->mixVariances = rskNew<double>(priv->pool, sp->mixCount);
            if (sp->mixProbabilities == nullptr || sp->mixVariances == nullptr) return RSK_S_NOMEM;
            if (!m.f64s(sp->mixProbabilities, sp->mixCount) || !m.f64s(sp->mixVariances, sp->mixCount))
                return RSK_S_READ;
        }
    } else if (sp->copulaType == 2) {
        if (!m.f64(&sp->copulaDegrees)) return RSK_S_READ;
    }
    int32_t cov[3] = {};
    if (!m.i32(&sp->useAsymmetry) || !m.i32s(cov, 3)) return RSK_S_READ;
    // Three integers are stored and the first that is not zero wins: 0, 3, 5 gives 3, and 0, 0, 0
    // gives 0.
    sp->covarianceType = cov[0] != 0 ? cov[0] : (cov[1] != 0 ? cov[1] : cov[2]);
    if (!m.i32(&sp->randomKind) || !m.i64(&sp->seed) || !m.f64(&sp->stressRandom) || !m.f64(&sp->lambda) ||
        !m.f64(&sp->evalDate) || !m.f64(&sp->alpha))
        return RSK_S_READ;
    priv->evalDate = sp->evalDate;
    if (sp->horizonCount > 0) {
        // The size is checked before the allocation, so a damaged count cannot ask for a huge
        // array. The product is formed in 64 bits: a count of 1,073,741,824 times 4 would not fit
        // in an int32. A count of zero or less leaves the analysis without horizons.
        if (static_cast<int64_t>(sp->horizonCount) * 4 > m.remaining()) return RSK_S_READ;
        sp->horizons = rskNew<int32_t>(priv->pool, sp->horizonCount);
        if (sp->horizons == nullptr) return RSK_S_NOMEM;
        if (!m.i32s(sp->horizons, sp->horizonCount)) return RSK_S_READ;
    }
    return readSourceArray(inst, m, &sp->marketData, &sp->marketDataCount, false);
}

/* The settings of a delta-normal analysis (kind 10); empty before version 43. */
QovStatus readDNSpec(void** inst, RskMember& m, Analysis* an) {
    SefranePrivate* priv = rskPrivate(inst);
    priv->evalDate = skMissVal('.');
    DNSpec* sp = rskNew<DNSpec>(priv->pool);
    if (sp == nullptr) return RSK_S_NOMEM;
    // The specification is attached before the version test, so a delta-normal analysis of an old
    // store still has one, with its kind set and no stored settings. Nothing is consumed from the
    // member in that case.
    an->spec = sp;
    sp->kind = an->kind;
    if (priv->exportVersion < 43) return QOV_OK;
    QovStatus st = readInterval(inst, m, sp->interval, &sp->intervalDesc);
    if (st != QOV_OK) return st;
    if (!m.text(&sp->alignment, 1) || !m.f64(&sp->evalDate) || !m.f64(&sp->extra1) || !m.f64(&sp->extra2) ||
        !m.f64(&sp->epsilon) || !m.f64(&sp->horizonLower))
        return RSK_S_READ;
    priv->evalDate = sp->evalDate;
    return readSourceArray(inst, m, &sp->marketData, &sp->marketDataCount, false);
}

/* The settings of a sensitivity analysis (kind 2, version 43 on). */
QovStatus readSensSpec(void** inst, RskMember& m, Analysis* an) {
    SefranePrivate* priv = rskPrivate(inst);
    // Unlike the delta-normal reader, this one returns before creating a specification. A kind-2
    // analysis of an older store has no spec set here, and the environment's evaluation date is
    // left untouched.
    if (priv->exportVersion < 43) return QOV_OK;
    priv->evalDate = skMissVal('.');
    SensSpec* sp = rskNew<SensSpec>(priv->pool);
    if (sp == nullptr) return RSK_S_NOMEM;
    an->spec = sp;
    if (!m.f64(&sp->evalDate)) return RSK_S_READ;
    priv->evalDate = sp->evalDate;
    if (!m.f64(&sp->epsilon) || !m.f64(&sp->horizonLower) || !m.i32(&sp->dateFactor) || !m.i32(&sp->crossGammas) ||
        !m.count(&sp->factorCount, 4))
        return RSK_S_READ;
    if (sp->factorCount <= 0) return QOV_OK;
    sp->factors = rskNew<SensFactor>(priv->pool, sp->factorCount);
    if (sp->factors == nullptr) return RSK_S_NOMEM;
    // The names are packed into one buffer. The total starts at the factor count to give each name
    // one extra byte: lengths 3, 0 and 5 make 3 + 8 = 11 bytes, of which 4 + 6 = 10 are used.
    int64_t total = sp->factorCount;
    // All lengths are stored ahead of all characters, so two passes are needed: this one takes the
    // lengths and adds them up, the second cuts the buffer into names.
    for (int32_t i = 0; i < sp->factorCount; ++i) {
        int32_t len = 0;
        if (!m.i32(&len)) return RSK_S_READ;
        if (len > 32) return RSK_S_LONGNAME;
        // A negative length counts as an empty name, which keeps the total from shrinking below
        // what the second pass uses.
        sp->factors[i].nameLen = len > 0 ? len : 0;
        total += sp->factors[i].nameLen;
    }
    char* buf = rskNew<char>(priv->pool, total);
    if (buf == nullptr) return RSK_S_NOMEM;
    for (int32_t i = 0; i < sp->factorCount; ++i) {
        SensFactor& f = sp->factors[i];
        // An empty name has no characters in the stream and gets no pointer into the buffer.
        if (f.nameLen == 0) continue;
        if (!m.text(buf, f.nameLen)) return RSK_S_READ;
        f.name = buf;
        buf += f.nameLen + 1;
    }
    return QOV_OK;
}

/* The settings of a cash-flow analysis (kind 13). */
QovStatus readCfSpec(void** inst, RskMember& m, Analysis* an) {
    SefranePrivate* priv = rskPrivate(inst);
    CfSpec* sp = rskNew<CfSpec>(priv->pool);
    if (sp == nullptr) return RSK_S_NOMEM;
    an->spec = sp;
    int32_t len = 0;
    if (!m.i32(&len)) return RSK_S_READ;
    if (len > 32) return RSK_S_LONGNAME;
    // The name may be empty. It is kept as text here and becomes a pointer in readProject, when
    // every analysis has been loaded and the referenced one can be found whatever its place in the
    // store.
    if (len > 0 && !m.text(sp->analysisName, len)) return RSK_S_READ;
    // The evaluation date goes to the specification alone; a cash-flow analysis does not change
    // the environment's date.
    if (!m.i32(&sp->method) || !m.i32(&sp->duration) || !m.i32(&sp->bucketType) || !m.f64(&sp->evalDate) ||
        !m.count(&sp->rateCount, 4))
        return RSK_S_READ;
    if (sp->rateCount >= 1) {
        sp->riskFactors = rskNew<char*>(priv->pool, sp->rateCount);
        if (sp->riskFactors == nullptr) return RSK_S_NOMEM;
        for (int32_t i = 0; i < sp->rateCount; ++i) {
            // Each risk factor name is allocated on its own from the pool. The 4 bytes per entry
            // given to count above fit the length that a stored text starts with.
            QovStatus st = allocText(m, priv->pool, &sp->riskFactors[i]);
            if (st != QOV_OK) return st;
        }
    }
    return QOV_OK;
}

}  // namespace

/*
** loadAnalyses: "ANALYSES" (optional): analyses, newest first, each with
** its kind's specification and its output variables; sets the
** environment's evaluation date.
*/
QovStatus loadAnalyses(void** inst, QoveitemExt* x, QoveitemStore* s) {
    SefranePrivate* priv = rskPrivate(inst);
    RskMember m;
    // With no such member the load succeeds and this method leaves analysisHash as it was.
    if (!openMember(m, inst, x, s, L"ANALYSES")) return QOV_OK;
    int32_t count = 0;
    if (!m.count(&count, 4)) return RSK_S_READ;
    priv->analysisHash = nameHash(priv, count);
    if (priv->analysisHash == nullptr) return RSK_S_NOMEM;
    for (int32_t i = 0; i < count; ++i) {
        int32_t len = 0;
        if (!m.i32(&len)) return RSK_S_READ;
        // An entry with length zero ends right there, with no label, kind or output variables
        // behind it. It still uses up one of the counted entries.
        if (len == 0) continue;
        if (len < 0) return RSK_S_READ;
        if (len > 32) return RSK_S_LONGNAME;
        Analysis* an = rskNew<Analysis>(priv->pool);
        if (an == nullptr) return RSK_S_NOMEM;
        if (!m.text(an->name, len)) return RSK_S_READ;
        QovStatus st = labelText(m, priv->pool, &an->label, &an->labelCap, &an->labelLen);
        if (st != QOV_OK) return st;
        if (!m.i32(&an->kind)) return RSK_S_READ;
        // The kind has to be stored in the analysis before this point, since two of the readers
        // copy it into their specification. A kind without a reader has no settings, and its
        // output variables follow directly.
        switch (an->kind) {
            case 2: st = readSensSpec(inst, m, an); break;
            case 6:
            case 7:
            case 8:
            case 9:
            case 15: st = readSimSpec(inst, m, an); break;
            case 10: st = readDNSpec(inst, m, an); break;
            case 13: st = readCfSpec(inst, m, an); break;
            default: break;
        }
        // The output variables come after the settings in the stream, so they can be read only
        // when the settings were read to their end.
        if (st == QOV_OK) st = loadAnalysisOutVars(inst, m, an);
        if (st != QOV_OK) return st;
        // The analysis joins the list and the hash after it was read completely. Stored as A, B,
        // C, the list runs C, B, A. The hash is what readProject uses to find an analysis by name.
        an->next = priv->analysisList;
        priv->analysisList = an;
        if (qovrsk_hashinsert2(priv->analysisHash, an, an->name, nullptr) != 0) return RSK_S_NOMEM;
    }
    return QOV_OK;
}

/* ---------------------------------------------------- Projects, time grids */

/* loadTimeGrids: "TIMEGRID" (required): time grids, newest first. */
QovStatus loadTimeGrids(void** inst, QoveitemExt* x, QoveitemStore* s) {
    SefranePrivate* priv = rskPrivate(inst);
    RskMember m;
    if (!openMember(m, inst, x, s, L"TIMEGRID")) return RSK_S_OPENITEM;
    int32_t count = 0;
    // The smallest grid takes 8 bytes: a 4-byte name length and a 4-byte element count. An element
    // takes 20: number 8, unit 4 and years 8.
    if (!m.count(&count, 8)) return RSK_S_READ;
    for (int32_t i = 0; i < count; ++i) {
        TGSpec* g = rskNew<TGSpec>(priv->pool);
        if (g == nullptr) return RSK_S_NOMEM;
        QovStatus st = fieldText(m, g->name, 35);
        if (st != QOV_OK) return st;
        if (!m.count(&g->elementCount, 20)) return RSK_S_READ;
        if (g->elementCount > 0) {
            g->elements = rskNew<TGElement>(priv->pool, g->elementCount);
            if (g->elements == nullptr) return RSK_S_NOMEM;
            for (int32_t e = 0; e < g->elementCount; ++e) {
                TGElement& el = g->elements[e];
                if (!m.f64(&el.number) || !m.i32(&el.unit) || !m.f64(&el.years)) return RSK_S_READ;
            }
        }
        // Prepending makes the grid stored last come first, which matters to the legs of a
        // project: they take the first grid on this list whose name matches.
        g->next = priv->tgList;
        priv->tgList = g;
    }
    return QOV_OK;
}

namespace {

/* One optional method-name list of a project container: count and names of 32 bytes, or L + L names. */
QovStatus loadMethodNames(void** inst, QoveitemExt* x, QoveitemStore* container, const QOVChar* member,
                          MethodName** head, MethodName** tail, bool counted) {
    SefranePrivate* priv = rskPrivate(inst);
    RskMember m;
    *head = *tail = nullptr;
    // A project without this member has an empty list, which is a success; both pointers were
    // cleared above. A member that opens but cannot be read is what makes readProject drop the
    // project.
    if (!openMember(m, inst, x, container, member)) return QOV_OK;
    int32_t n = 0;
    // The smallest entry is 4 bytes for a counted name, which may be empty, and 32 for a fixed
    // one.
    if (!m.count(&n, counted ? 4 : 32)) return RSK_S_READ;
    for (int32_t i = 0; i < n; ++i) {
        MethodName* mn = rskNew<MethodName>(priv->pool);
        if (mn == nullptr) return QOV_S_NOMEM;
        QovStatus st = QOV_OK;
        if (counted) st = fieldText(m, mn->name, 32);
        else if (!m.text(mn->name, 32)) st = RSK_S_READ;
        if (st != QOV_OK) return st;
        if (*tail == nullptr) *head = mn;
        else (*tail)->next = mn;
        *tail = mn;
    }
    return QOV_OK;
}

/* The project's RFT_METHNAMES list: the transformation names, each stored as an int32 length and its characters. */
QovStatus loadRFTMethodNames(void** inst, QoveitemExt* x, QoveitemStore* container, Project* p) {
    return loadMethodNames(inst, x, container, L"RFT_METHNAMES", &p->listHead[RSK_PL_RFT], &p->listTail[RSK_PL_RFT],
                           true);
}

/* Project options of a PROJECT item. */
QovStatus loadProjectOpts(void** inst, RskMember& m, ProjectOptions** out) {
    SefranePrivate* priv = rskPrivate(inst);
    ProjectOptions* o = rskNew<ProjectOptions>(priv->pool);
    if (o == nullptr) return RSK_S_NOMEM;
    *out = o;
    if (!m.text(&o->fix, 1) || !m.text(&o->pca, 1) || !m.f64(&o->compress) || !m.f64(&o->alpha) ||
        !m.f64(&o->bandwidth) || !m.i32(&o->ndens) || !m.text(&o->kernel, 1) || !m.text(&o->pctldef, 1))
        return RSK_S_READ;
    // The options of older stores end here. What follows in their stream is the count of analysis
    // names, which the caller reads next.
    if (priv->exportVersion < 22) return QOV_OK;
    int32_t len = 0;
    if (!m.i32(&len)) return RSK_S_READ;
    // Without a category, no note format, width or decimals are stored.
    if (len == 0) return QOV_OK;
    // The category is read to move past it and is not kept.
    char category[33] = {};
    if (len < 0 || len > 32 || !m.text(category, len)) return RSK_S_READ;
    QovStatus st = fieldText(m, o->noteFormat, 34);
    if (st != QOV_OK) return st;
    if (!m.i32(&o->noteWidth) || !m.i32(&o->noteDecimals)) return RSK_S_READ;
    return QOV_OK;
}

/* Analysis names of a PROJECT item: the wanted name, or the first non-empty stored one. */
QovStatus loadAnalysisNames(RskMember& m, const char* wanted, char* name) {
    // The caller's buffer must hold 33 bytes: 32 characters and the terminator that this clearing
    // provides.
    memset(name, 0, 33);
    size_t wl = wanted != nullptr ? strlen(wanted) : 0;
    if (wl > 32) return RSK_S_READ;
    if (wl > 0) memcpy(name, wanted, wl);
    int32_t n = 0;
    if (!m.count(&n, 4)) return RSK_S_READ;
    // The loop runs over all stored names even when the result is already known, because
    // readProject goes on with the fields behind them. Stored "", "MC", "VAR" gives "MC" if no
    // name is wanted. A wanted name is taken as given and not compared with the stored ones.
    for (int32_t i = 0; i < n; ++i) {
        char buf[33] = {};
        int32_t len = 0;
        QovStatus st = fieldText(m, buf, 32, &len);
        if (st != QOV_OK) return st;
        if (wl == 0 && name[0] == 0 && len > 0) memcpy(name, buf, 33);
    }
    return QOV_OK;
}

/* Appends an output variable to an analysis. */
OutVarSpec* appendOutVar(QOVPool* pool, Analysis* an, const char* name, uint32_t flags) {
    OutVarSpec* ov = rskNew<OutVarSpec>(pool);
    if (ov == nullptr) return nullptr;
    strncpy(ov->name, name, 32);
    ov->typeFlags = flags;
    // The walk goes over the links instead of the records, so an empty list needs no case of its
    // own: the first link is then an->outVars itself.
    OutVarSpec** at = &an->outVars;
    while (*at != nullptr) at = &(*at)->next;
    *at = ov;
    return ov;
}

/* Why a project is not kept. */
enum ProjectFate : int32_t { KEEP, DROP };

/*
** The body of one project from its container: method-name lists, PROJECT,
** CF and the analysis; DROP for every failure and every rule that makes
** the project unusable (the record then stays in the pool).
*/
ProjectFate readProject(void** inst, QoveitemExt* x, QoveitemStore* container, RskMember& pm, Project* p,
                        const char* analysis) {
    SefranePrivate* priv = rskPrivate(inst);
    struct ListDesc {
        const QOVChar* member;
        RskProjList list;
        const char* label;
        bool counted;
    };
    // One row per list: its member, its place in the project's list arrays, the word for the error
    // message, and whether names are stored with a length. The lists are separate members, so the
    // order of the rows does not depend on the stream.
    static const ListDesc kLists[] = {
        {L"RFT_METHNAMES", RSK_PL_RFT, "RFT", true},         {L"COMP_METHNAMES", RSK_PL_COMP, "COMPUTED", false},
        {L"PARY_METHNAMES", RSK_PL_PQRY, "PREQUERY", false}, {L"ROLLUP_METHNAMES", RSK_PL_ROLLUP, "ROLLUP", false},
        {L"INPUT_METHNAMES", RSK_PL_INPUT, "INPUT", false},  {L"CINPUT_METHNAMES", RSK_PL_CINPUT, "INPUT", false},
        {L"PROJ_METHNAMES", RSK_PL_PROJ, "PROJECT", false},  {L"PVAR_METHNAMES", RSK_PL_PVAR, "POSTVAR", false},
    };
    for (const ListDesc& d : kLists) {
        const QovStatus st = d.list == RSK_PL_RFT ? loadRFTMethodNames(inst, x, container, p)
                                                  : loadMethodNames(inst, x, container, d.member, &p->listHead[d.list],
                                                                    &p->listTail[d.list], d.counted);
        if (st != QOV_OK) {
            jnl(inst, QOV_LVL_ERROR, RSK_S_PROJMETH, d.label);
            return DROP;
        }
    }
    // The project's name was already taken from pm by loadProjectInfo. From here the PROJECT
    // fields must be read in exactly this order.
    if (fieldText(pm, p->portfolioName, 39) != QOV_OK) return DROP;
    if (readSourceArray(inst, pm, &p->marketData, &p->marketDataCount, true) != QOV_OK) return DROP;
    if (!pm.text(p->numeraire, 3) || !pm.f64(&p->runDate)) return DROP;
    if (loadProjectOpts(inst, pm, &p->options) != QOV_OK) return DROP;
    if (loadAnalysisNames(pm, analysis, p->analysisName) != QOV_OK) return DROP;
    if (!pm.i32(&p->setting) || !pm.i32(&p->netType)) return DROP;
    RskMember cf;
    // CF is required for every project, including those whose analysis is not a cash-flow
    // analysis.
    if (!openMember(cf, inst, x, container, L"CF")) return DROP;
    if (!cf.i32(&p->cfMax) || !cf.i32(&p->cfDistribution) || !cf.f64(&p->cfRatio)) return DROP;
    CfSpec* cfs = nullptr;
    // A project may come without an analysis name; it is then kept with no analysis attached.
    if (p->analysisName[0] != 0) {
        auto* an = static_cast<Analysis*>(qovrsk_hashfind(priv->analysisHash, p->analysisName));
        if (priv->analysisHash == nullptr || an == nullptr) {
            /* the export leaves out an analysis it cannot write: a project naming it says so, not only that none loaded */
            QOVJournal* j = rskJournal(inst);
            if (j != nullptr)
                qovlMessageToJnl(j, QOV_LVL_ERROR,
                                 L"The analysis '%hs' of the project '%hs' is not in the item store. This project "
                                 L"cannot be used.",
                                 0, p->analysisName, p->name);
            return DROP;
        }
        p->analysis = an;
        // The name now has the spelling stored with the analysis, whatever the caller typed.
        memcpy(p->analysisName, an->name, 33);
        // Maps the stored kind to the project's analysis type: 2 gives 4, the simulation kinds
        // give 1, 10 gives 3 and 13 gives 2. Only type 2 goes on to use the bucket and leg data of
        // CF.
        switch (an->kind) {
            case 2: p->analysisType = 4; break;
            case 6:
            case 7:
            case 8:
            case 9:
            case 15: {
                p->analysisType = 1;
                auto* sp = static_cast<SimSpec*>(an->spec);
                int32_t code = sp != nullptr ? sp->interval[1] : 0;
                // Interval codes 10, 15 and 20 make a simulation project unusable; this is logged
                // as a warning and the project is dropped.
                if (code == 10 || code == 15 || code == 20) {
                    jnl(inst, QOV_LVL_WARN, RSK_S_SUBDAY, an->name, p->name);
                    return DROP;
                }
                break;
            }
            case 10: p->analysisType = 3; break;
            case 13: {
                p->analysisType = 2;
                cfs = static_cast<CfSpec*>(an->spec);
                // Resolves the name read by readCfSpec. An unknown name leaves refAnalysis null,
                // and the project is still kept.
                if (cfs != nullptr && priv->analysisHash != nullptr)
                    cfs->refAnalysis = static_cast<Analysis*>(qovrsk_hashfind(priv->analysisHash, cfs->analysisName));
                break;
            }
            default: break;
        }
    }
    int32_t buckets = 0;
    if (!cf.i32(&buckets)) return DROP;
    // Bucket data for another analysis type is only noted in the journal. The rest of CF stays
    // unread and the project is kept.
    if (buckets != 0 && p->analysisType != 2) {
        jnl(inst, QOV_LVL_NOTE, RSK_S_NOTCF, p->analysisName, p->name);
    } else if (buckets != 0 && cfs != nullptr) {
        // The stored number is one higher than the type: 1 gives 0 and 3 gives 2. This replaces
        // the bucket type read with the analysis, in the specification that all projects naming
        // this analysis share.
        cfs->bucketType = buckets - 1;
        int32_t legs = 0;
        if (!cf.count(&legs, 20)) return DROP;
        if (legs != 0) {
            p->legs = rskNew<ProjectLeg>(priv->pool, legs);
            if (p->legs == nullptr) return DROP;
            p->legCount = legs;
            for (int32_t l = 0; l < legs; ++l) {
                ProjectLeg& leg = p->legs[l];
                int32_t gl = 0;
                if (fieldText(cf, leg.name, 32) != QOV_OK || fieldText(cf, leg.gridName, 38, &gl) != QOV_OK)
                    return DROP;
                // Looks for the leg's grid among the loaded ones, so loadTimeGrids must have run
                // before. An empty grid name skips the search, and a name without a match leaves
                // the leg without a grid but does not drop the project.
                for (TGSpec* g = priv->tgList; gl > 0 && g != nullptr; g = g->next)
                    if (sameName(inst, g->name, fieldLen(g->name, 35), leg.gridName, gl)) {
                        leg.grid = g;
                        break;
                    }
                if (!cf.i32(&leg.startType) || !cf.f64(&leg.startDate)) return DROP;
                if (priv->exportVersion >= 26 && !cf.i32(&leg.legFlag)) return DROP;
                if (!cf.count(&leg.outVarCount, 4)) return DROP;
                if (leg.outVarCount > 0) {
                    leg.outVarNames = rskNew<char[33]>(priv->pool, leg.outVarCount);
                    if (leg.outVarNames == nullptr) return DROP;
                    for (int32_t k = 0; k < leg.outVarCount; ++k)
                        if (fieldText(cf, leg.outVarNames[k], 32) != QOV_OK) return DROP;
                }
                // Type 0 becomes 1 as soon as one leg names output variables; other types stay as
                // they are.
                if (cfs->bucketType == 0 && leg.outVarCount > 0) cfs->bucketType = 1;
            }
        }
    }
    if (p->analysis != nullptr) {
        if (cfs != nullptr && cfs->duration != 0) {
            // Duration 1 asks for the Macaulay pair and any other non-zero value for the modified
            // pair. Each pair is a duration and a convexity, added to the analysis as two output
            // variables.
            bool mac = cfs->duration == 1;
            const char* names[2] = {mac ? "MacaulayDur" : "ModifiedDur", mac ? "MacaulayCnvx" : "ModifiedCnvx"};
            for (const char* nm : names) {
                OutVarSpec* ov = appendOutVar(priv->pool, p->analysis, nm, RSK_OV_KIND1);
                if (ov == nullptr) return DROP;
                ov->options[1] = 1;
                ov->options[3] = 1;
                ov->options[8] = 1;
            }
        }
        // The output variables named by the legs are added to the analysis too, behind those it
        // was stored with. Without an analysis there is nothing to add them to, hence the
        // enclosing test.
        for (int32_t l = 0; l < p->legCount; ++l) {
            ProjectLeg& leg = p->legs[l];
            for (int32_t k = 0; k < leg.outVarCount; ++k) {
                OutVarSpec* ov = appendOutVar(priv->pool, p->analysis, leg.outVarNames[k], RSK_OV_KIND0);
                if (ov == nullptr) return DROP;
                if (leg.legFlag == 0) {
                    ov->options[0] = ov->options[1] = ov->options[3] = 1;
                    ov->options[2] = -1;
                }
            }
        }
    }
    return KEEP;
}

}  // namespace

/*
** loadProjectInfo: the projects of the containers "PROJSTORE_0", "_1" ...:
** each kept project is appended in store order, unusable ones dropped;
** the first kept one becomes current. 1 when none was kept; 0x84BFF80E
** for a container without PROJECT.
*/
QovStatus loadProjectInfo(void** inst, QoveitemExt* x, QoveitemStore* s, const char* analysis, const char* project) {
    SefranePrivate* priv = rskPrivate(inst);
    size_t wantedLen = project != nullptr ? strlen(project) : 0;
    // "<DEFAULT>" turns the name filter off and limits the load to the first container.
    bool firstOnly = wantedLen == 9 && qovcmp_zcompup(project, "<DEFAULT>", 9) == 0;
    if (firstOnly) wantedLen = 0;
    // The containers must be numbered without a gap: the first number that does not open ends the
    // loop, so with 0 and 2 present, 2 is never reached.
    for (int32_t n = 0;; ++n) {
        QOVChar cname[32];
        int len = swprintf(cname, 32, L"PROJSTORE_%d", n);
        int32_t st = 0;
        QoveitemStore* c = x->openStore(x, s, cname, len, QOVEITEM_READ, &st);
        if (st != 0) {
            if (c != nullptr) x->closeStore(x, c);
            // Not found is the normal end and is not logged. Another status is logged and also
            // ends the loop, but projects kept so far remain and can still make the load succeed.
            if (st != QOVEITEM_S_NOTFOUND) jnl(inst, QOV_LVL_ERROR, RSK_S_OPENSTAT, len, cname, st);
            break;
        }
        RskMember pm;
        if (!openMember(pm, inst, x, c, L"PROJECT")) {
            x->closeStore(x, c);
            return RSK_S_OPENITEM;
        }
        Project* p = rskNew<Project>(priv->pool);
        bool kept = false, skipped = false;
        if (p != nullptr && pm.text(p->name, 32)) {
            int32_t pl = fieldLen(p->name, 32);
            if (wantedLen > 0 && !sameName(inst, p->name, pl, project, static_cast<int32_t>(wantedLen))) {
                // The record is not linked anywhere yet, so it can go back to the pool at once.
                priv->pool->free(priv->pool, p);
                skipped = true;
            } else if (readProject(inst, x, c, pm, p, analysis) == KEEP) {
                if (priv->projectTail == nullptr) priv->projectList = p;
                else priv->projectTail->next = p;
                priv->projectTail = p;
                kept = true;
            }
        }
        pm.close();
        x->closeStore(x, c);
        // Tested before the kept flag: with "<DEFAULT>" the load stops after container 0 even if
        // its project was dropped.
        if (firstOnly) break;
        // A named project ends the search only when it was kept. If one with the right name was
        // dropped, later containers are still tried.
        if (kept && wantedLen > 0) break;
        (void)skipped;
    }
    if (priv->projectList != nullptr) {
        rsku_setProject(inst, priv->projectList);
        return QOV_OK;
    }
    if (wantedLen > 0) jnl(inst, QOV_LVL_ERROR, RSK_S_NOPROJSEL, project);
    else jnl(inst, QOV_LVL_ERROR, RSK_S_NOPROJECT);
    return 1;
}
