/*
** The project store _tavrel_proj.qoveitem: exportRiskMetadata writes its
** items in the store's order under their conditions, itself VERSION_INFO
** (with setRskEnv), MKTDATA and FORMATXML (read through openfileInput),
** and through their writers every other item. Called by the export
** procedure's project step.
*/
#include <cstring>

#include "expstore.h"
#include "expwriters.h"
#include "qov/ext/qovioe.h"
#include "qov/sup.h"
#include "qovext.h"
#include "qovtwvutil.h"
#include "rskeds.h"

namespace {

constexpr int32_t kArrayType = 60;        /* data type of array variables */
// The limit is applied twice in openfileInput: to the length of the path as given, and to the
// character count after conversion.
constexpr int32_t kPathMax = 512;         /* characters of a format file's path */

/* One run of the driver. */
struct StoreRun {
    ExportContext*    ctx;
    RiskSession*      s;
    QoveitemExt*      x;
    // Parent of the leaves opened here and of the items the writers add; the caller supplies it
    // and nothing in this driver closes it.
    QoveitemStore*    root;
    const char*       project;           /* PROJECT= (length 0: every project) */
    int32_t           projectLen;
    // Stays null until stepProject has run, so only later rows of kSteps may rely on it. With no
    // project name it is null for the whole run, and the writers that take it receive that null.
    RiskObjectHeader* projectObject;     /* its object, null without a name */
    int32_t           mode;              /* handed on to the writers */
    // This and the two fields below start at 0, are filled by the program writers through their
    // addresses, and are read by stepPrototypes. That step must therefore stay behind the writers
    // in kSteps.
    int32_t           pricingProto;      /* the programs asked for compiled prototypes */
    int32_t           transProto;
    int32_t           mitProto;
};

/* A step: 0 done, else failed (the step's messages written). */
typedef int32_t (*StoreStep)(StoreRun& r);

/* A row of the driver: its step and the 976 message after a failure (0 none) with its argument. */
struct StoreStepRow {
    StoreStep   run;
    // Zero suits steps that report their own failures, or whose failure needs no further message
    // from the driver.
    int32_t     failMsg;
    const char* section;
};

/* A leaf of the store root; 0, or 1 after 976/130 and, when given, failMsg. */
int32_t openLeaf(StoreRun& r, const QOVChar* name, ExpLeaf* leaf, int32_t failMsg) {
    // On failure the caller has no leaf to close. The status goes out first as the argument of one
    // message, and failMsg then names the item that suffered.
    const int32_t st = expLeafOpen(r.x, r.root, name, -1, leaf);
    if (st == 0) return 0;
    xpmlog(EXP_MSG_GROUP, EXP_M_ITEMNOTOPEN, "%d", st);
    if (failMsg != 0) xpmlog(EXP_MSG_GROUP, failMsg, nullptr);
    return 1;
}

/* VERSION_INFO: 131, the encoding, the environment information. */
int32_t stepVersion(StoreRun& r) {
    ExpLeaf leaf;
    if (openLeaf(r, kExpStoreItems[EXP_I_VERSION_INFO].name, &leaf, 117) != 0) return 1;
    // A reader meets the store version first, then the session encoding, then the environment
    // block. The && chain stops at the first write that fails, so nothing is written behind a gap.
    bool ok = expLeafI32(&leaf, EXP_STORE_VERSION) && expLeafI32(&leaf, expSessionEncoding(Exported_QOVHandle));
    if (ok) ok = setRskEnv(r.s, &leaf) == 0;
    expLeafClose(&leaf);
    if (!ok) xpmlog(EXP_MSG_GROUP, 117, nullptr);
    return ok ? 0 : 1;
}

/* ARRAY, only when the session holds an array variable. */
int32_t stepArrays(StoreRun& r) {
    // The scan ends at the first array variable found, because one is enough to call for the item;
    // exportArrays gets the whole session and not the variable found.
    for (const RiskObjectHeader* o = r.s->variables.head; o != nullptr; o = o->next) {
        // The object type has to be tested before the cast, since dataType is a field of
        // RiskVariable and the list is typed only by the common header.
        if (o->type == 12 && reinterpret_cast<const RiskVariable*>(o)->dataType == kArrayType)
            return exportArrays(r.ctx, r.s, r.x, r.root);
    }
    // Having no array variable is a success: the driver moves on and no ARRAY item is started.
    return 0;
}

// This adapter and those below give the writers, whose parameter lists differ, the one signature
// kSteps can hold. They pass the writer's return code through unchanged, so 0 must keep meaning
// done.
int32_t stepRefMaps(StoreRun& r) { return exportRefMaps(r.ctx, r.s, r.x, r.root); }
int32_t stepRefTypes(StoreRun& r) { return exportRefTypes(r.ctx, r.s, r.x, r.root); }
int32_t stepTmxDescs(StoreRun& r) { return exportTmxDescs(r.ctx, r.s, r.x, r.root); }
int32_t stepInstVars(StoreRun& r) { return exportInstVars(r.ctx, r.s, r.x, r.root); }
int32_t stepInstruments(StoreRun& r) { return exportInstruments(r.ctx, r.s, r.x, r.root); }
int32_t stepUserOutVars(StoreRun& r) { return exportUserOutVars(r.ctx, r.s, r.x, r.root); }
int32_t stepAnalyses(StoreRun& r) { return exportAnalyses(r.ctx, r.s, r.x, r.root, r.mode); }
int32_t stepPortfolios(StoreRun& r) { return exportPortfolios(r.ctx, r.s, r.x, r.root); }

// Its row carries no message because exportMktData reports 147 itself on its failure paths.
int32_t stepMarketData(StoreRun& r) { return exportMktData(r.ctx, r.s, r.x, r.root); }

/*
** Whether the project's analysis is one the ANALYSES item left out (its
** settings refused it): a store naming it would hold a project no run can
** load, so the export stops here with 976/1108.
*/
bool analysisLeftOut(StoreRun& r) {
    // Needs a projectObject that is not null; stepProject calls this only after its own test for
    // that.
    const auto* project = static_cast<const RiskProject*>(r.projectObject->payload);
    const RiskNameNode* n = project != nullptr ? project->analyses.head : nullptr;
    // Only the head of the project's analysis list is examined. A project without a payload,
    // without analyses or with an empty first name has nothing to refuse.
    if (n == nullptr || n->name.length == 0) return false;
    RiskObjectHeader* o = rskanl(r.s, &n->name);
    o = o != nullptr ? rssofiq(r.s, o) : nullptr;
    const RiskAnalysis* a = o != nullptr ? expAnalysisOf(o) : nullptr;
    // An analysis that cannot be found or resolved does not count as left out, so the export goes
    // on.
    if (a == nullptr) return false;
    // The check depends on the analysis type: simulations go through checkSimulationSpecs, type 10
    // through checkDeltanormalSpecs, and other types are not refused. A nonzero result from either
    // check means the settings were rejected.
    const bool refused = expIsSimulation(a->type) ? checkSimulationSpecs(r.s, o, 0) != 0
                         : a->type == 10          ? checkDeltanormalSpecs(r.s, o, 0) != 0
                                                  : false;
    // The message is written here, naming the project and then the analysis, since the row of
    // stepProject has none of its own.
    if (refused)
        xpmlog(EXP_MSG_GROUP, 1108, "%.*s %.*s", r.projectLen, r.project, static_cast<int32_t>(n->name.length),
               n->name.text);
    return refused;
}

/* The project PROJECT= names, when a name was given; 143 when the session has none of that name. */
int32_t stepProject(StoreRun& r) {
    // No name means all projects: the step succeeds and projectObject remains null.
    if (r.projectLen <= 0) return 0;
    // The name is a view on the caller's text with its length given explicitly, so the text needs
    // no terminator. The cast only satisfies the field's type.
    NameValue name{r.projectLen, r.projectLen, const_cast<char*>(r.project)};
    RiskObjectHeader* p = rsksym(r.s, rsksymKindTable(r.s, RSK_KIND_PROJECTS), &name);
    r.projectObject = p != nullptr ? rssofiq(r.s, p) : nullptr;
    // A name missing from the table and a symbol that rssofiq cannot resolve end the same way,
    // with 143 and a stop.
    if (r.projectObject == nullptr) {
        xpmlog(EXP_MSG_GROUP, 143, "%.*s", r.projectLen, r.project);
        return 1;
    }
    // Both ways to fail have written their message by now, so the driver adds nothing.
    return analysisLeftOut(r) ? 1 : 0;
}

int32_t stepPricingProgram(StoreRun& r) {
    return exportPricingPLProgram(r.ctx, r.s, r.x, r.root, r.project, r.projectLen, &r.pricingProto, r.mode);
}
int32_t stepProjectMethods(StoreRun& r) { return exportProjectMethods(r.ctx, r.s, r.x, r.root, r.projectObject); }
int32_t stepPricingMethods(StoreRun& r) { return exportPricingMethods(r.s, r.x, r.root); }
int32_t stepModelMethods(StoreRun& r) { return exportModelMethods(r.s, r.x, r.root); }
int32_t stepModelOverrideMethods(StoreRun& r) { return exportModelOverrideMethods(r.s, r.x, r.root); }
int32_t stepPostLoadMethods(StoreRun& r) { return exportPostLoadMethods(r.s, r.x, r.root); }
int32_t stepRftProgram(StoreRun& r) {
    return exportRFTransProgram(r.ctx, r.s, r.x, r.root, r.projectObject, &r.transProto, r.mode);
}
int32_t stepRftMethods(StoreRun& r) { return exportRftMethods(r.s, r.x, r.root); }
int32_t stepProjectInfo(StoreRun& r) {
    // Gets the address of transProto just as stepRftProgram does, so the value is settled only
    // after this step, and stepPrototypes has to follow it.
    return exportProjectInfo(r.s, r.x, r.root, r.projectObject, &r.transProto, r.mode);
}
int32_t stepMitProgram(StoreRun& r) { return exportMitProgram(r.s, r.x, r.root, &r.mitProto, r.mode); }
int32_t stepMitMethods(StoreRun& r) { return exportMitigationMethods(r.s, r.x, r.root); }

/* The prototypes, when the pricing or transformation writers asked for them or mitigation did. */
int32_t stepPrototypes(StoreRun& r) {
    // One nonzero request is enough. With values 0, 1 and 0 the writer runs and receives all
    // three, so it can tell which program asked.
    if (r.pricingProto == 0 && r.transProto == 0 && r.mitProto == 0) return 0;
    return exportPrototypes(r.ctx, r.s, r.x, r.root, r.pricingProto, r.transProto, r.mitProto);
}

int32_t stepPostVarProgram(StoreRun& r) {
    return exportPostVarProgram(r.ctx, r.s, r.x, r.root, r.project, r.projectLen, r.mode);
}
// The five program method steps share exportProgramMethods and differ only in the EXP_MK_
// constant, which must match the program written by the row just before in kSteps.
int32_t stepPostVarMethods(StoreRun& r) { return exportProgramMethods(r.s, r.x, r.root, EXP_MK_POSTVAR); }
int32_t stepComputedProgram(StoreRun& r) {
    return exportComputedVarsProgram(r.ctx, r.s, r.x, r.root, r.project, r.projectLen, r.mode);
}
int32_t stepComputedMethods(StoreRun& r) { return exportProgramMethods(r.s, r.x, r.root, EXP_MK_COMPUTED); }
int32_t stepPreQueryProgram(StoreRun& r) {
    return exportPreQueryProgram(r.ctx, r.s, r.x, r.root, r.project, r.projectLen, r.mode);
}
int32_t stepPreQueryMethods(StoreRun& r) { return exportProgramMethods(r.s, r.x, r.root, EXP_MK_PREQUERY); }
int32_t stepRollupProgram(StoreRun& r) {
    return exportRollupProgram(r.ctx, r.s, r.x, r.root, r.project, r.projectLen, r.mode);
}
int32_t stepRollupMethods(StoreRun& r) { return exportProgramMethods(r.s, r.x, r.root, EXP_MK_ROLLUP); }
int32_t stepInputProgram(StoreRun& r) {
    return exportInputProgram(r.ctx, r.s, r.x, r.root, r.project, r.projectLen, r.mode);
}
int32_t stepInputMethods(StoreRun& r) { return exportProgramMethods(r.s, r.x, r.root, EXP_MK_INPUT); }

int32_t stepDistMeasures(StoreRun& r) {
    // An empty symbol table skips the item and counts as success. The functions step below has no
    // such test and calls its writer regardless.
    return rsksymNumSymbols(r.s, RSK_KIND_DISTMEASURES) != 0 ? exportDistMeasures(r.ctx, r.s, r.x, r.root) : 0;
}
int32_t stepDistFunctions(StoreRun& r) { return exportDistortionFunctions(r.ctx, r.s, r.x, r.root); }
int32_t stepUserStats(StoreRun& r) {
    // The statistics hang on the context, not in a session symbol table, so the test is on the
    // list head.
    return r.ctx->statsHead != nullptr ? exportUserStats(r.ctx, r.s, r.x, r.root) : 0;
}
int32_t stepUserStatFunctions(StoreRun& r) { return exportUserStatisticFunctions(r.ctx, r.s, r.x, r.root); }
int32_t stepMitigants(StoreRun& r) { return exportMitigants(r.ctx, r.s, r.x, r.root); }
int32_t stepCounterparties(StoreRun& r) { return exportCounterparties(r.ctx, r.s, r.x, r.root); }
int32_t stepVars(StoreRun& r) { return exportVars(r.s, r.x, r.root); }
int32_t stepTimeGrids(StoreRun& r) { return exportTimeGrids(r.ctx, r.s, r.x, r.root); }
int32_t stepScenCfs(StoreRun& r) { return exportScenCfs(r.ctx, r.s, r.x, r.root); }
int32_t stepFormats(StoreRun& r) { return exportFormats(r.s, r.x, r.root, r.ctx->traceSubmits); }
int32_t stepDrivers(StoreRun& r) { return exportDrivers(r.ctx, r.s, nullptr, 0, r.x, r.root, 0); }
int32_t stepFilters(StoreRun& r) { return exportFilters(r.ctx, r.s, nullptr, 0, r.x, r.root, 0, 0); }

/* The bytes of the stream (size n) into a buffer of the session pool: the buffer, or null. */
uint8_t* readWhole(RiskSession* s, QovIoeFile* f, int64_t* n) {
    *n = 0;
    // Sizes above INT32_MAX are refused because exportFormatXml stores the length as a 32-bit
    // number in front of the bytes.
    if (f->position(f, QOVIOE_POS_SIZE, n) != QOV_OK || *n < 0 || *n > INT32_MAX) return nullptr;
    // One byte is requested for an empty file, so that null always means failure: a size of 0
    // still gives a buffer, and *n stays 0.
    auto* buf = static_cast<uint8_t*>(s->pool->alloc(s->pool, static_cast<uint64_t>(*n > 0 ? *n : 1), 0));
    if (buf == nullptr) return nullptr;
    int64_t start = 0;
    int64_t got = 0;
    // Goes back to the start after the size query, then demands the full count: a read that
    // returns fewer bytes than the size fails like an error. An empty file skips the read.
    if (f->position(f, QOVIOE_POS_START, &start) != QOV_OK ||
        (*n > 0 && (f->read(f, buf, *n, &got) != QOV_OK || got != *n))) {
        s->pool->free(s->pool, buf);
        return nullptr;
    }
    // The caller now owns the buffer and must give it back to the session's pool.
    return buf;
}

int32_t stepFormatXml(StoreRun& r) {
    // Without a format fileref there is no FORMATXML item, and that is no failure.
    return r.ctx->formatFileref != nullptr ? exportFormatXml(r.ctx, r.s, r.x, r.root) : 0;
}

/* The driver's steps in the store's order. */
constexpr StoreStepRow kSteps[] = {
    {stepVersion, 0, nullptr},
    {stepArrays, 118, nullptr},
    {stepRefMaps, 119, nullptr},
    {stepRefTypes, 119, nullptr},
    {stepTmxDescs, 120, nullptr},
    {stepInstVars, 121, nullptr},
    {stepInstruments, 122, nullptr},
    {stepUserOutVars, 0, nullptr},
    {stepAnalyses, 129, nullptr},
    {stepPortfolios, 148, nullptr},
    {stepMarketData, 0, nullptr},
    {stepProject, 0, nullptr},
    {stepPricingProgram, 167, nullptr},
    {stepProjectMethods, 146, "PROJECT"},
    {stepPricingMethods, 146, "PRICING"},
    {stepModelMethods, 146, "MODEL"},
    {stepModelOverrideMethods, 146, "MODEL_OVERRIDE"},
    {stepPostLoadMethods, 146, "POSTLOAD"},
    {stepRftProgram, 146, "RFTRANS"},
    {stepRftMethods, 146, "RFTRANS"},
    {stepProjectInfo, 125, nullptr},
    {stepMitProgram, 146, "MITIGATION"},
    {stepMitMethods, 146, "MITIGATION"},
    {stepPrototypes, 149, nullptr},
    {stepPostVarProgram, 146, "POSTVAR"},
    {stepPostVarMethods, 146, "POSTVAR"},
    {stepComputedProgram, 146, "COMPUTED"},
    {stepComputedMethods, 146, "COMPUTED"},
    {stepPreQueryProgram, 146, "PREQUERY"},
    {stepPreQueryMethods, 146, "PREQUERY"},
    {stepRollupProgram, 146, "ROLLUP"},
    {stepRollupMethods, 146, "ROLLUP"},
    {stepInputProgram, 146, "INPUT"},
    {stepInputMethods, 146, "INPUT"},
    {stepDistMeasures, 144, nullptr},
    {stepDistFunctions, 146, "DISTMEASURE"},
    {stepUserStats, 144, nullptr},
    {stepUserStatFunctions, 146, "USERSTATS"},
    {stepMitigants, 123, nullptr},
    {stepCounterparties, 175, nullptr},
    {stepVars, 126, nullptr},
    {stepTimeGrids, 127, nullptr},
    {stepScenCfs, 124, nullptr},
    {stepFormats, 128, nullptr},
    {stepDrivers, 133, nullptr},
    {stepFilters, 151, nullptr},
    {stepFormatXml, 0, nullptr},
};

}  // namespace

extern "C" {

// Writes the eight-byte libref and then path, name and label, each preceded by its length. A
// reader depends on this order, as the strings carry no terminator or tag.
int32_t setRskEnv(RiskSession* s, ExpLeaf* leaf) {
    /* the user's environment, not its working copy */
    const EnvironmentRecord* env = s == nullptr ? nullptr : s->permanent != nullptr ? s->permanent : s->working;
    char libref[8];
    // The blanks remain when there is no environment. The block then holds eight blanks and three
    // zero lengths, so its layout is the same in both cases.
    std::memset(libref, ' ', sizeof libref);
    int32_t dirLen = 0, nameLen = 0, labelLen = 0;
    const char* dir = "";
    const char* name = "";
    const char* label = "";
    if (env != nullptr) {
        std::memcpy(libref, env->libref, sizeof libref);
        // The path is taken from text when that pointer is set and otherwise from the record's own
        // buf; the length field serves both.
        dir = env->memberPath.text != nullptr ? env->memberPath.text : env->memberPath.buf;
        dirLen = static_cast<int32_t>(env->memberPath.length);
        name = env->name;
        nameLen = env->nameLen;
        label = env->label;
        labelLen = env->labelLen;
    }
    const bool ok = expLeafWrite(leaf, libref, sizeof libref) && expLeafI32(leaf, dirLen) &&
                    expLeafWrite(leaf, dir, dirLen) && expLeafI32(leaf, nameLen) && expLeafWrite(leaf, name, nameLen) &&
                    expLeafI32(leaf, labelLen) && expLeafWrite(leaf, label, labelLen);
    if (ok) return 0;
    expLeafClose(leaf);
    return 1;
}

// Returns an open stream the caller must close, or null. Only a failed open writes a message; bad
// arguments and a failed conversion return null silently.
QovIoeFile* openfileInput(QovIoeExt* ioe, QOVPool* pool, const char* path, int32_t len) {
    if (ioe == nullptr || path == nullptr || len < 0 || len > kPathMax) return nullptr;
    QOVHandle* h = Exported_QOVHandle;
    QOVLangService* ls = h != nullptr ? h->languageService : nullptr;
    QOVTranscoder* t = ls != nullptr ? ls->toKernelCreate(ls, expSessionEncoding(h), 0, 0) : nullptr;
    QOVChar* wide = nullptr;
    int32_t cap = 0;
    // The path arrives in the session encoding while open takes wide characters, so n counts
    // converted characters and may differ from len.
    const int32_t n = t != nullptr ? qovtwvToQOVChar(t, pool, path, len, &wide, &cap) : 0;
    if (t != nullptr) t->destroy(t);
    // A length of 0 passes the first test and is turned away here. The buffer may exist even when
    // the conversion is rejected, hence the free.
    if (n <= 0 || n > kPathMax || wide == nullptr) {
        if (wide != nullptr) pool->free(pool, wide);
        return nullptr;
    }
    QovIoeOpenParams p{};
    // The defaults must come first; the assignments below override single fields and would be lost
    // if the order were turned round.
    ioe->defaultParams(ioe, &p);
    p.access = QOVIOE_ACC_READ;
    p.streamKind = 1;
    p.fixedLength = 1;
    p.flags = QOVIOE_F_SEQUENTIAL;
    p.recordLength = QOVIOE_RECLEN_DEFAULT;
    QovIoeFile* f = nullptr;
    const QovStatus st = ioe->open(ioe, wide, n, L"foo", &p, nullptr, &f);
    // The wide path is needed only for the open call, so it is freed at once for success and
    // failure alike.
    pool->free(pool, wide);
    if (st != QOV_OK || f == nullptr) {
        // A stream handed back along with a bad status is closed here, because the caller will see
        // only null.
        if (f != nullptr) f->close(f);
        // Reports the path in its original session bytes, as the wide copy is already freed.
        xpmlog(EXP_MSG_GROUP, 224, "%d %.*s", len, len, path);
        return nullptr;
    }
    return f;
}

/*
** MKTDATA: the count of the market-data symbols, their records in list
** order (flag 1 for the lag-data market data), then the lag-data market
** data's record once more when it was not among them.
*/
int32_t exportMktData(ExportContext* ctx, RiskSession* s, QoveitemExt* x, QoveitemStore* parent) {
    ExpLeaf leaf;
    const int32_t st = expLeafOpen(x, parent, kExpStoreItems[EXP_I_MKTDATA].name, -1, &leaf);
    if (st != 0) {
        xpmlog(EXP_MSG_GROUP, EXP_M_ITEMNOTOPEN, "%d", st);
        xpmlog(EXP_MSG_GROUP, 147, nullptr);
        return 1;
    }
    RiskSymTable* t = rsksymKindTable(s, RSK_KIND_MARKETDATA);
    // May be null, in which case no record is flagged and nothing is appended after the loop.
    RiskObjectHeader* lag = ctx->historyMarketData;
    bool met = false;
    // The count covers the symbol table only. With three symbols and a lag object outside the
    // table, it says 3 and four records follow, the last with flag 1.
    int32_t rc = expLeafI32(&leaf, static_cast<int32_t>(rsksymNumSymbols(s, RSK_KIND_MARKETDATA))) ? 0 : 1;
    const void* cursor = nullptr;
    // A failed record ends the loop through rc, and a failed count write keeps it from starting.
    for (RiskObjectHeader* o = rsksymNext(t, &cursor); rc == 0 && o != nullptr; o = rsksymNext(t, &cursor)) {
        RiskObjectHeader* md = rssofiq(s, o);
        // A symbol that cannot be resolved fails the whole item; skipping it would leave fewer
        // records than the count promises.
        if (md == nullptr) {
            rc = 1;
            break;
        }
        // Compared by address after rssofiq, so the lag object is recognised only if the table
        // yields the very same object.
        const bool isLag = lag != nullptr && md == lag;
        met = met || isLag;
        rc = exportOneMarketDataInternal(s, md, &leaf, isLag ? 1 : 0);
    }
    // met keeps the lag data from being written twice when the loop has already flagged it.
    if (rc == 0 && lag != nullptr && !met) rc = exportOneMarketDataInternal(s, lag, &leaf, 1);
    expLeafClose(&leaf);
    if (rc != 0) xpmlog(EXP_MSG_GROUP, 147, nullptr);
    return rc != 0 ? 1 : 0;
}

int32_t exportFormatXml(ExportContext* ctx, RiskSession* s, QoveitemExt* x, QoveitemStore* parent) {
    const char* ref = ctx->formatFileref;
    if (ref == nullptr) return 0;
    // Reads at most eight characters, so a full-length fileref needs no terminator. The loop below
    // strips trailing blanks, and a name of blanks only comes down to length 0.
    int32_t refLen = static_cast<int32_t>(strnlen(ref, 8));
    while (refLen > 0 && ref[refLen - 1] == ' ') --refLen;
    if (refLen == 0) {
        xpmlog(EXP_MSG_GROUP, 221, nullptr);
        xpmlog(EXP_MSG_GROUP, 220, nullptr);
        return 1;
    }
    // Eight blanks and a terminator: a fileref of FMT becomes FMT followed by five blanks, the
    // fixed width handed to xxrinfo.
    char padded[9] = "        ";
    std::memcpy(padded, ref, static_cast<size_t>(refLen));
    QovsFileInfo info{};
    if (xxrinfo(0, padded, nullptr, sizeof info, &info) != QOV_OK || info.path == nullptr) {
        xpmlog(EXP_MSG_GROUP, 220, nullptr);
        return 1;
    }
    QOVHandle* h = Exported_QOVHandle;
    auto* ioe = h != nullptr ? reinterpret_cast<QovIoeExt*>(h->qovExtensionLoad(h, L"qovioe", 6, nullptr, nullptr))
                             : nullptr;
    // From here a failure travels as null: no extension gives no stream, no stream gives no bytes,
    // and the single message at the end covers them all. The temporary path comes from the
    // context's pool, the file's bytes from the session's.
    QovIoeFile* f = ioe != nullptr ? openfileInput(ioe, ctx->pool, info.path, info.pathLen) : nullptr;
    int64_t n = 0;
    uint8_t* bytes = f != nullptr ? readWhole(s, f, &n) : nullptr;
    // The content is in memory by now, so the stream is closed before the store is touched.
    if (f != nullptr) f->close(f);
    bool ok = bytes != nullptr;
    if (ok) {
        ExpLeaf leaf;
        // The leaf is opened only once the file has been read completely, so an unreadable file
        // does not start an item.
        ok = expLeafOpen(x, parent, kExpStoreItems[EXP_I_FORMATXML].name, -1, &leaf) == 0;
        if (ok) {
            // The length goes first so that a reader knows how many bytes follow; the cast cannot
            // overflow because readWhole limits the size.
            ok = expLeafI32(&leaf, static_cast<int32_t>(n)) && expLeafWrite(&leaf, bytes, n);
            expLeafClose(&leaf);
        }
    }
    if (bytes != nullptr) s->pool->free(s->pool, bytes);
    // Released last, after the stream it opened has been closed.
    if (ioe != nullptr) ioe->base.release(&ioe->base);
    if (!ok) xpmlog(EXP_MSG_GROUP, 220, nullptr);
    return ok ? 0 : 1;
}

int32_t exportRiskMetadata(ExportContext* ctx, const char* project, int32_t projectLen, int32_t mode) {
    // A context without session, item extension or project store is refused silently, before a
    // step runs.
    if (ctx == nullptr || ctx->session == nullptr || ctx->items == nullptr || ctx->projectStore == nullptr) return 1;
    // A negative project length is taken as 0, meaning all projects. The project object and the
    // three prototype requests start empty for the steps to fill.
    StoreRun r{ctx, ctx->session, ctx->items, ctx->projectStore, project, projectLen > 0 ? projectLen : 0,
               nullptr, mode, 0, 0, 0};
    // The table order is both the store's order and the order of dependencies between steps. The
    // first failure ends the run: later items are not written, and those already written are not
    // removed here.
    for (const StoreStepRow& step : kSteps) {
        if (step.run(r) == 0) continue;
        // Rows without a section pass a null format. A failure in stepRftProgram, for example,
        // gives 146 with RFTRANS as its argument.
        if (step.failMsg != 0) xpmlog(EXP_MSG_GROUP, step.failMsg, step.section != nullptr ? "%s" : nullptr,
                                      step.section);
        return 1;
    }
    return 0;
}

}  // extern "C"
