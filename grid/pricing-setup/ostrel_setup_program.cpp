/*
** The pricing program on the method compiler: the pricing methods of the
** instrument types, the executor with its compiler object, the build
** (data vectors, registration, aliases, method texts, parse, allocation)
** and its end. Step 5 of every run type builds through it.
*/
#include "grid/pricing-setup/ostrel_setup_internal.h"

#include <cstdio>
#include <cstring>
#include <cwchar>

#include "qovtwvutil.h"

QovStatus PricingInstrumentTypes(CaptainNode* c, PricingProgram* p) {
    NodeState* ns = c->node;
    auto byType = loaderOp<MethFromTypeFn>(ns, RSKU_GETMETHFROMINSTTYPE);
    if (byType == nullptr) return QOV_S_BADARG;
    int32_t maxReps = 0;
    for (int32_t i = 0; i < p->typeCount; ++i) {
        char type[kNameBytes];
        nameCopy(p->typeNames + static_cast<int64_t>(i) * kNameBytes, type);
        char method[kNameBytes] = {};
        int32_t mc = 0, reps = 0;
        MethodSpec* m = byType(ns->methodInstance, type, method, &mc, &reps, RSK_METH_PRICING);
        if (method[0] == 0 || strncmp(method, "_QUAD_VALUE_", 12) == 0) continue;
        if (m == nullptr) {
            taskMsg(ns, QOV_LVL_WARN, 450, type);
            continue;
        }
        if (m->inUse == 0) {
            m->inUse = 1;
            p->used[p->usedCount++] = m;
        }
        /* the run's MCSIMULATIONS= stands for every averaging type's own count */
        if (mc != 0) maxReps = ns->replicationOverride > 0 ? ns->replicationOverride : maxReps > reps ? maxReps : reps;
    }
    QovrskPrivate* q = computeOf(c);
    int32_t cptyReps = 0;
    /* a counterparty type that averages over samples is scored with each position: only the previous one is kept */
    if (ns->options.cptyCount != 0 && q != nullptr) {
        auto list = loaderOp<CptyListFn>(ns, RSKU_GETCPTYLIST);
        CptyType* t = nullptr;
        if (list != nullptr) list(ns->methodInstance, &t);
        while (t != nullptr && t->mcType == 0) t = t->next;
        if (t != nullptr) {
            if (q->scoreCache != 0) {
                q->scoreCache = 0;
                taskMsg(ns, QOV_LVL_WARN, 193);
                if ((ns->options.runFlags & OSTREL_RUN_SCORES_OUT) != 0) taskMsg(ns, QOV_LVL_WARN, 195);
            }
            /* without an averaging instrument type the counterparty still averages over two samples */
            if (maxReps == 0) maxReps = 2;
            cptyReps = maxReps;
        }
    }
    p->maxReplications = maxReps;
    if (q != nullptr) {
        /* the pricing threads size their averaging sums by it */
        q->shape.maxReplications = maxReps;
        q->cptyReplications = cptyReps;
    }
    return QOV_OK;
}

/* Error message n and 0x803FC009. */
QovStatus buildFails(NodeState* ns, int32_t n) {
    taskMsg(ns, QOV_LVL_ERROR, n);
    return 0x803FC009u;
}

/* The runtime's executor record of an execution slot's handle. */
DvxExec* slotExec(const PricingProgram* p, int32_t slot) { return p->api->slotHandle(p->executor->compiler, slot); }

/* ======================================= Compiler set-up and the program */

/* A program's execution slots (one per pricing thread) and the node's output-variable lists of step 19. */
void takeNodeLists(const NodeState* ns, PricingProgram* p) {
    p->slots = ns->options.threadsPerNode < 1 ? 1 : ns->options.threadsPerNode;
    p->outVars = ns->statCols;
    p->outCount = ns->statColCount;
    p->mtmVars = ns->plainVars;
    p->mtmCount = ns->plainVarCount;
    p->secondCount = ns->statVarCount;
}

/*
** "dorvex" loaded into the node when it is not there, the runtime of the
** method extension and a new executor of p with one execution slot per
** p->slots; false when any of them cannot be had.
*/
bool newExecutor(CaptainNode* c, PricingProgram* p) {
    NodeState* ns = c->node;
    QOVHandle* h = Exported_QOVHandle;
    if (ns->compiler == nullptr) ns->compiler = h->qovExtensionLoad(h, L"dorvex", 6, ns->taskJnl, nullptr);
    if (ns->compiler == nullptr) return false;
    auto runtimeOf = loaderOp<RuntimeOfFn>(ns, RSKU_GETQOVRSKINSTHDL);
    p->runtime = runtimeOf != nullptr ? runtimeOf(ns->methodInstance) : nullptr;
    auto create = runtimeOp<CreateExecFn>(p, QRI_CREATECMPEXECUTOR);
    if (create == nullptr) return false;
    p->runtime[QRI_W_NODE] = ns;
    p->api = reinterpret_cast<DorvexExt*>(ns->compiler)->api;
    DvxCreateParams cp{};
    cp.compileJournal = c->compilerJnl;
    cp.slotCount = p->slots;
    cp.encodingMode = ns->options.nameEncoding;
    cp.executorFlag = 1;
    cp.grammar = reinterpret_cast<void*>(&qovmethg); /* the method language's grammar getter */
    p->executor = create(p->runtime, &cp);
    return p->executor != nullptr;
}

namespace {

/* The arguments of the metadata registration by run type. */
struct RegistrationArgs {
    int32_t cptyCount;  /* counterparty count */
    int32_t rftFlag;    /* transformation methods */
    int32_t mitigation; /* mitigation argument */
    int32_t refFlags;   /* reference-variable flags */
    int32_t kind;       /* executor kind */
};

RegistrationArgs registrationOf(const OSTREL_OPTIONS& o, int32_t rft) {
    const int32_t mit = o.mitCount;
    switch (o.runType) {
        case OSTREL_TASK_DISTRIBUTE: return {o.cptyCount, 0, 0, 0, CMPE_KIND_INPUT};
        case OSTREL_TASK_STRESS: return {o.cptyCount, rft, 1, 3, CMPE_KIND_STRESS};
        case OSTREL_TASK_LOAD_VALUES: return {0, 0, mit, 4, CMPE_KIND_LOADVALUES};
        default: return {o.cptyCount, rft, mit, 1, CMPE_KIND_PRICING};
    }
}

typedef int32_t (*RollupListFn)(void**, MethodSpec**);

/*
** Whether a program built after the pricing program takes method texts
** from the environment image: the query-stage program (post-pricing
** variables), the compute program of the run's computed columns, the user
** statistics and distortion measures, or the roll-up program of the
** environment's roll-up methods.
*/
bool laterProgramsReadImage(const CaptainNode* c) {
    const NodeState* ns = c->node;
    if (ns->queryStage != 0 || ns->cruCount != 0 || c->userStatistics != 0) return true;
    auto rollups = loaderOp<RollupListFn>(ns, RSKU_GETROLLUPMETHODS);
    MethodSpec* first = nullptr;
    return rollups == nullptr || rollups(ns->methodInstance, &first) != 0 || first != nullptr;
}

/*
** The environment image out of the method extension and back to the node
** pool, when it is the node's own copy of step 7: an image the node does
** not hold as its own (another holder's) is left where it is.
*/
void releaseOwnImage(NodeState* ns) {
    void** inst = ns->methodInstance;
    if (inst == nullptr || inst[SEFRANE_W_IMAGE] == nullptr || inst[SEFRANE_W_IMAGE] != ns->metadata) return;
    inst[SEFRANE_W_IMAGE] = nullptr;
    inst[SEFRANE_W_IMAGELEN] = nullptr;
    ostrelFree(ns, ns->metadata);
    ns->metadata = nullptr;
    ns->metadataLength = 0;
}

}  // namespace

int32_t setupCMP(CaptainNode* c, PricingProgram* p) {
    NodeState* ns = c->node;
    if (!newExecutor(c, p)) return 1;
    auto xml = loaderOp<FormatXmlFn>(ns, RSKU_GETFORMATXML);
    int32_t len = 0;
    char* text = nullptr;
    if (xml == nullptr || xml(ns->methodInstance, &len, &text) != 0 || len <= 0 || text == nullptr) return 0;
    /* the text is in the session's encoding; a node without a transcoder takes its bytes as characters */
    QOVChar* wide = nullptr;
    int32_t cap = 0, chars = len;
    if (ns->toWide != nullptr) {
        chars = qovtwvToQOVChar(ns->toWide, ns->base.pool, text, len, &wide, &cap);
        if (chars <= 0) {
            ostrelFree(ns, wide);
            return 1;
        }
    } else {
        wide = static_cast<QOVChar*>(ostrelAlloc(ns, (static_cast<uint64_t>(len) + 1) * sizeof(QOVChar)));
        if (wide == nullptr) return 1;
        for (int32_t i = 0; i < len; ++i) wide[i] = static_cast<unsigned char>(text[i]);
    }
    const QovStatus st = p->api->setFormatXml(p->executor->compiler, wide, chars);
    ostrelFree(ns, wide);
    if (st != QOV_OK) {
        taskMsg(ns, QOV_LVL_ERROR, 142);
        return 1;
    }
    return 0;
}

QovStatus BuildPricingProgram(CaptainNode* c, PricingProgram* p, const PricingBuildParams* b) {
    NodeState* ns = c->node;
    if (c->isActive == 0) return QOV_OK;
    const DvxApi* api = p->api;
    DvxCompiler* cc = p->executor->compiler;
    const OSTREL_OPTIONS& o = ns->options;
    /* 3 and 4: the position row, of the variables its set-up chose */
    int32_t count = 0;
    const NameInfo* vars = rowVariables(p, &count);
    p->pdv[PDVS_POSITION] = api->definePdv(cc, b->rowLength, b->arrayCount + count - p->charCount, "PositionData");
    p->pdv[PDVS_POSITION_STRINGS] =
        api->definePdv(cc, 56 * static_cast<int64_t>(p->charCount), p->charCount, "PositionDataStrings");
    if (p->pdv[PDVS_POSITION] == nullptr || p->pdv[PDVS_POSITION_STRINGS] == nullptr) return QOV_S_NOMEM;
    int64_t u = 0, t = 0;
    int32_t n = 0;
    for (int32_t i = 0; i < count; ++i) {
        const NameInfo& v = vars[i];
        const int32_t len = nameLength(v.name);
        const int64_t size = v.attr[0];
        if (v.kind == 1) {
            api->bindNumeric(p->pdv[PDVS_POSITION], v.name, len, u);
            u += size;
        } else if (v.kind == 2) {
            api->bindArray(p->pdv[PDVS_POSITION], v.name, len, size / 8 - 1, u);
            char dim[48];
            const int k = snprintf(dim, sizeof dim, "%.*s.DIM", len, v.name);
            api->bindNumeric(p->pdv[PDVS_POSITION], dim, k, u + size - 8);
            u += size;
        } else {
            if (nameIs(v.name, "COUNTERPARTYID") || nameIs(v.name, "CPTYID")) {
                api->bindCharacter(p->pdv[PDVS_POSITION_STRINGS], "_CPTYID_INST_", 13, static_cast<int16_t>(size), t);
                n = n > static_cast<int16_t>(size) ? n : static_cast<int16_t>(size);
                for (const char* name : {"CptyId", "CounterpartyId"}) {
                    DvxSymbol* s = api->declareSymbol(cc, name, static_cast<int64_t>(strlen(name)), 'c', 'v');
                    if (s != nullptr) api->setCharLength(s, n);
                }
            } else {
                api->bindCharacter(p->pdv[PDVS_POSITION_STRINGS], v.name, len, static_cast<int32_t>(size), t);
            }
            t += 56;
            u = (u + size + 7) / 8 * 8;
        }
    }
    /* 5 to 11 */
    if (defineMarketStates(ns, p) != QOV_OK) return QOV_S_NOMEM;
    if (DefineOutVarsPDV(ns, p, 0) != QOV_OK || DefineMitVarsPDV(ns, p) != QOV_OK) return QOV_S_NOMEM;
    if (o.cptyCount != 0 && ns->cpty != nullptr) {
        p->cptyIdLengthN = n;
        if (const QovStatus cs = GenerateCptyVarsAndUPDV(c, p); cs != QOV_OK) return cs;
        n = p->cptyIdLengthN;
    } else {
        for (int32_t k = PDVS_CPTY_FIRST; k < PDVS_MTM; ++k) emptyPdv(p, k);
    }
    p->pdv[PDVS_MTM] = api->definePdv(cc, 8 * static_cast<int64_t>(p->mtmCount), p->mtmCount, "MtmOutVars");
    for (int32_t j = 0; p->pdv[PDVS_MTM] != nullptr && j < p->mtmCount; ++j)
        api->bindNumeric(p->pdv[PDVS_MTM], p->mtmVars[j].name, nameLength(p->mtmVars[j].name),
                         8 * static_cast<int64_t>(j));
    if (const QovStatus ss = DefineOutStatsPDV(ns, p, 0); ss != QOV_OK) return ss;
    /* 9 to 11: the loaded values, the base-case mark-to-market values, the derivatives */
    if (defineLoadedValues(ns, p) != QOV_OK) return QOV_S_NOMEM;
    p->pdv[PDVS_BC_MTM] = api->definePdv(cc, 0, 0, "BcmtmOutvars");
    if (defineDerivatives(ns, p) != QOV_OK) return QOV_S_NOMEM;
    /* 12: the counterparty-id lengths; a run over loaded values scores no counterparty */
    p->cptyIdLengthN = n;
    for (const char* name : {"CptyId", "CounterpartyId"}) {
        if (n <= 0 || o.runType == OSTREL_TASK_LOAD_VALUES) break;
        QOVChar line[256];
        const int k = swprintf(line, 256, L"length %hs $ %i;", name, n);
        if (k > 0) api->submit(cc, line, k);
    }
    /* 13 to 16: registration, aliases, the method texts */
    auto reg = loaderOp<RegisterFn>(ns, RSKU_REGISTERMETADATAQOVCMP);
    const RegistrationArgs r = registrationOf(o, b->rftFlag);
    CmpInstallOptions io{o.maxHorizon, 0};
    if (reg == nullptr ||
        reg(ns->methodInstance, p->executor, r.cptyCount, r.rftFlag, r.mitigation, r.refFlags, r.kind, &io) != QOV_OK)
        return buildFails(ns, 137);
    auto alias = loaderOp<AliasFn>(ns, RSKU_ALIASSYMBOLS);
    if (alias == nullptr || alias(ns->methodInstance, p->executor) != QOV_OK) return buildFails(ns, 181);
    const void* image = ns->methodInstance[SEFRANE_W_IMAGE];
    const int32_t imageLen = static_cast<int32_t>(reinterpret_cast<intptr_t>(ns->methodInstance[SEFRANE_W_IMAGELEN]));
    if (auto trace = runtimeOp<DebugTraceFn>(p, 115); trace != nullptr) trace(p->runtime, p->executor);
    int32_t loaded = 0;
    if (b->rftFlag != 0) {
        auto rft = loaderOp<LoadRftFn>(ns, RSKU_LOADRFTPROGRAM);
        loaded = rft != nullptr ? rft(ns->methodInstance, p->executor, image, imageLen) : 1;
    }
    const int32_t lv = o.runType == OSTREL_TASK_LOAD_VALUES ? 1 : 0;
    if (loaded == 0 && b->inputFlag != 0) {
        auto input = loaderOp<LoadInputFn>(ns, RSKU_LOADINPUTPROGRAM);
        loaded = input != nullptr ? input(ns->methodInstance, p->executor, image, imageLen, 0) : 1;
    }
    if (loaded == 0 && b->pricingFlag != 0) {
        auto prc = loaderOp<LoadProgramFn>(ns, RSKU_LOADPRICINGPROGRAM);
        loaded = prc != nullptr ? prc(ns->methodInstance, p->executor, image, imageLen, r.mitigation, lv) : 1;
    }
    /* 17: an image no later program of the run reads goes back to the node pool */
    if (!laterProgramsReadImage(c)) releaseOwnImage(ns);
    if (loaded != 0) return buildFails(ns, 143);
    /* 19 to 23; a program of the transformation methods alone has messages of its own */
    const bool rftOnly = b->rftFlag != 0 && b->inputFlag == 0 && b->pricingFlag == 0;
    if (api->parse(cc) != QOV_OK) return buildFails(ns, rftOnly ? 175 : 150);
    if (*reinterpret_cast<int32_t*>(&ns->methodInstance[SEFRANE_W_HIDDEN]) != 0)
        if (auto hide = loaderOp<MarkHiddenFn>(ns, RSKU_MARKMETHODSHIDDEN); hide != nullptr)
            hide(ns->methodInstance, p->executor);
    typedef QovStatus (*CfRegisterFn)(void**, CmpExecutor*);
    if (auto cf = runtimeOp<CfRegisterFn>(p, QRI_CFREAD_REGISTERVARS);
        cf != nullptr && cf(p->runtime, p->executor) != QOV_OK)
        return buildFails(ns, 138);
    auto post = loaderOp<PostParseFn>(ns, RSKU_REGISTERMETADATAPOSTPARSE);
    if (post == nullptr || post(ns->methodInstance, p->executor, p->marketVars, p->marketCount) != QOV_OK)
        return buildFails(ns, rftOnly ? 141 : 139);
    if (api->allocate(cc) != QOV_OK) {
        taskMsg(ns, QOV_LVL_ERROR, rftOnly ? 179 : 176);
        return QOV_S_NOMEM;
    }
    return QOV_OK;
}

PricingProgram* pricingProgramOf(const NodeState* ns) { return ns != nullptr ? ns->program : nullptr; }

void PricingProgramDestroy(NodeState* ns) {
    PricingProgram* p = ns->program;
    if (p == nullptr) return;
    qovrsaOutvTerm(p->outv);
    p->outv = nullptr;
    if (p->executor != nullptr)
        if (auto destroy = runtimeOp<DestroyExecFn>(p, QRI_DESTROYCMPEXECUTOR); destroy != nullptr)
            destroy(p->executor);
    if (p->runtime != nullptr && p->runtime[QRI_W_NODE] == ns) p->runtime[QRI_W_NODE] = nullptr;
    p->executor = nullptr;
    ns->program = nullptr;
}
