/*
** Step 5 of DISTRIBUTE and LOAD_VALUES on a Captain: the descriptions of
** the General's half, the input program and its run on the pricing
** threads (DISTRIBUTE), the value columns' output-variable map and the
** postload program (LOAD_VALUES), each between two sync points.
*/
#include "grid/pricing-setup/ostrel_setup_internal.h"

#include <algorithm>
#include <cstring>

/* ============================================ Step 5 of DISTRIBUTE */

int32_t runningInputMethods(NodeState* ns, int32_t mask) {
    if (ns->options.runType != OSTREL_TASK_DISTRIBUTE || GenLoadQovrskUtil(ns) != QOV_OK) return 0;
    typedef int32_t (*ProjectFn)(void**, Project**);
    auto get = loaderOp<ProjectFn>(ns, RSKU_GETPROJECT);
    Project* project = nullptr;
    if (get == nullptr) return 0;
    get(ns->methodInstance, &project);
    /* the General keeps the environment image of step 7 without importing it */
    if (project == nullptr && ns->isGeneral != 0 && ns->metadata != nullptr && ns->metadataLength > 0) {
        auto import = loaderOp<ImportImageFn>(ns, RSKU_IMPORTMETADATAFROMMEMORY);
        if (import != nullptr && import(ns->methodInstance, ns->metadata, ns->metadataLength, nullptr, 1) == 0)
            get(ns->methodInstance, &project);
    }
    if (project == nullptr) return 0;
    return ((mask & INPUT_POSITIONS) != 0 && project->listHead[RSK_PL_INPUT] != nullptr) ||
                   ((mask & INPUT_CPTYS) != 0 && project->listHead[RSK_PL_CINPUT] != nullptr)
               ? 1
               : 0;
}

namespace {

typedef int32_t (*MethodNamesFn)(void**, MethodName**);
typedef int32_t (*MethodByNameFn)(void**, const char*, MethodSpec**);

/*
** Each distinct name (case-blind) of the project's input-method lists of
** mask, in list order, positions first: fn(name) per name. The number of
** names, or -1 when the table of names seen cannot be had.
*/
template <typename F>
int32_t eachInputName(NodeState* ns, int32_t mask, F fn) {
    QovRskHash* seen =
        qovrsk_hashcreateIgnoreCase(ns->base.pool, qovrsk_hashsize(10), kNameBytes, ns->options.nameEncoding);
    if (seen == nullptr) return -1;
    int32_t count = 0;
    const int32_t slots[2] = {RSKU_GETINPUTMETHODNAMES, RSKU_GETCINPUTMETHODNAMES};
    for (int32_t k = 0; k < 2; ++k) {
        if ((mask & (1 << k)) == 0) continue;
        auto names = loaderOp<MethodNamesFn>(ns, slots[k]);
        MethodName* list = nullptr;
        if (names != nullptr) names(ns->methodInstance, &list);
        for (MethodName* n = list; n != nullptr; n = n->next) {
            char key[kNameBytes] = {};
            memcpy(key, n->name, strnlen(n->name, kNameBytes - 1));
            if (qovrsk_hashfind(seen, key) != nullptr) continue;
            if (qovrsk_hashinsert2(seen, n, key, nullptr) != 0) continue;
            ++count;
            fn(key);
        }
    }
    qovrsk_hashdelete(seen);
    return count;
}

/*
** Code of the program (with the CODEGENFILENAME listing on the lead
** Captain), the compiler journal flushed unless it is kept, the compiled
** methods bound to their records and every execution slot prepared and
** linked by the loader's slot link. 0, or 0x803FC009 after message
** genFail or linkFail.
*/
QovStatus generateAndLink(CaptainNode* c, PricingProgram* p, int32_t genFail, int32_t link, int32_t linkFail) {
    NodeState* ns = c->node;
    const DvxApi* api = p->api;
    const uint32_t flags = ns->options.runFlags;
    const bool listing = codeGenFileName(c);
    phaseTime(ns, p, "Setting up for CODEGENFILENAME option");
    if (api->generate(p->executor->compiler, listing ? c->codeGenNarrow : nullptr, listing ? 1 : 0,
                      (flags & 0x2u) != 0 ? 1 : 0) != QOV_OK)
        return buildFails(ns, genFail);
    if ((flags & 0x100000u) == 0 && c->compilerJnl != nullptr) c->compilerJnl->flush(c->compilerJnl);
    phaseTime(ns, p, "Generating executable code");
    if (auto ptrs = loaderOp<MethodPtrsFn>(ns, RSKU_SETMETHODPTRS); ptrs != nullptr)
        ptrs(ns->methodInstance, p->executor);
    typedef QovStatus (*LinkFn)(void**, CmpExecutor*, DvxExec*);
    auto linker = loaderOp<LinkFn>(ns, link);
    for (int32_t i = 0; i < p->slots; ++i) {
        DvxExec* e = slotExec(p, i);
        if (e == nullptr || api->prepareSlot(e) != QOV_OK || linker == nullptr ||
            linker(ns->methodInstance, p->executor, e) != QOV_OK)
            return buildFails(ns, linkFail);
    }
    return QOV_OK;
}

/*
** The opening of a description step (DISTRIBUTE and LOAD_VALUES): the
** step's program record, made in the node pool, unless the node has a
** built one (*done 0). Then the method compiler on the record (*st
** 0x803FC009 when it cannot be set up, else 0) and the mitigation
** descriptions, which close with their own vote: a failed one stops every
** node here (*done TWVS1_CONTROLLED_STOP).
*/
PricingProgram* openDescriptions(CaptainNode* c, QovStatus* done, QovStatus* st) {
    NodeState* ns = c->node;
    *done = QOV_OK;
    if (ns->program != nullptr && ns->program->executor != nullptr) return nullptr;
    PricingProgram* p = static_cast<PricingProgram*>(ostrelAlloc(ns, sizeof(PricingProgram)));
    if (p == nullptr) {
        *done = QOV_S_NOMEM;
        return nullptr;
    }
    ns->program = p;
    takeNodeLists(ns, p);
    p->mark = gridClock();
    *st = setupCMP(c, p) != 0 ? 0x803FC009u : QOV_OK;
    if (const QovStatus md = CpnReceiveMitDesc(c); md == TWVS1_CONTROLLED_STOP) {
        *done = md;
        return nullptr;
    }
    return p;
}

/*
** The position descriptions (a count, which must not be 0, and the
** records), kept in the node state, with the places of the identifying
** variables and the class variables; a failure becomes 0x803FC009 in *st
** after every record was taken.
*/
void receivePositions(NodeState* ns, PricingProgram* p, QovStatus* st) {
    const QovStatus got = CpnReceivePosDesc(ns, p, 0);
    if (*st == QOV_OK && got != QOV_OK) *st = 0x803FC009u;
    if (*st != QOV_OK) return;
    FindSpecialPosOffsets(p);
    if (setupClVars(ns, p) != 0) *st = 0x803FC009u;
    ns->classVars = p->classCount;
}

/*
** The end of a description step after its first sync point: the listing
** of the code to the General (the private directory keeps nothing of it),
** the journals and the second sync point. 0, or 0x84BFF90E when this or
** another node failed.
*/
QovStatus secondSyncPoint(CaptainNode* c, QovStatus st) {
    NodeState* ns = c->node;
    const QOVChar* listing = c->codeGenFile[0] != 0 ? c->codeGenFile : nullptr;
    const QovStatus sent = capSendFileToGen(c, listing, 1);
    if (st == QOV_OK && sent != QOV_OK) taskMsg(ns, QOV_LVL_WARN, 188, static_cast<int32_t>(sent));
    if (listing != nullptr && ns->ioe != nullptr) ns->ioe->remove(ns->ioe, listing, 0);
    journalToGeneral(c, st != QOV_OK || (ns->options.runFlags & 0x100000u) != 0 ? JNL_BOTH : JNL_NODE);
    const QovStatus verdict = capSyncPoint(st);
    return st != QOV_OK || verdict != QOV_OK ? TWVS1_CONTROLLED_STOP : QOV_OK;
}

/* The run method list: every input method with a method record, each once (its listed mark set). */
QovStatus inputRunList(NodeState* ns, PricingProgram* p) {
    const int32_t n = eachInputName(ns, INPUT_ANY, [](const char*) {});
    if (n < 0) return QOV_S_NOMEM;
    p->runMethods =
        static_cast<MethodSpec**>(ostrelAlloc(ns, static_cast<uint64_t>(n > 0 ? n : 1) * sizeof(MethodSpec*)));
    if (p->runMethods == nullptr) return 0x803FC009u;
    p->runMethodCount = 0;
    auto byName = loaderOp<MethodByNameFn>(ns, RSKU_GETINPUTMETHOD);
    eachInputName(ns, INPUT_ANY, [&](const char* name) {
        MethodSpec* m = nullptr;
        if (byName == nullptr || byName(ns->methodInstance, name, &m) != 0 || m == nullptr || m->inUse != 0) return;
        m->inUse = 1;
        if (p->runMethodCount < n) p->runMethods[p->runMethodCount++] = m;
    });
    return QOV_OK;
}

/*
** The market-data descriptions of the input program: a count (0 fails,
** negative: none) and its records, which an inactive Captain takes and
** drops. 0, 0x803FC009.
*/
QovStatus inputMarketData(CaptainNode* c, PricingProgram* p) {
    NodeState* ns = c->node;
    const int32_t m = takeInt();
    QovStatus st = m == 0 ? 0x803FC009u : QOV_OK;
    NameInfo* list = nullptr;
    const QovStatus got = receiveList(ns, m, &list);
    if (st == QOV_OK && got != QOV_OK) st = 0x803FC009u;
    if (c->isActive != 0) {
        p->marketVars = list;
        p->marketCount = list != nullptr ? m : 0;
    } else {
        for (int32_t i = 0; list != nullptr && i < m; ++i) ostrelFree(ns, list[i].text);
        ostrelFree(ns, list);
    }
    return st;
}

/*
** After the first sync point on an active Captain: code (with the
** CODEGENFILENAME listing on the lead Captain), the compiled methods bound
** to their records and the input program linked on every slot. 0, or
** 0x803FC009 with the failing phase's message.
*/
QovStatus linkInputProgram(CaptainNode* c, PricingProgram* p) {
    NodeState* ns = c->node;
    if (QovStatus st = generateAndLink(c, p, 182, RSKU_LINKSYMBOLSSS, 198); st != QOV_OK) return st;
    p->built = 1;
    phaseTime(ns, p, "SetupStressDescriptions: Initializing PDVs");
    return QOV_OK;
}

}  // namespace

QovStatus SetupStressDescriptions(CaptainNode* c) {
    NodeState* ns = c->node;
    const OSTREL_OPTIONS& o = ns->options;
    QovStatus done = QOV_OK;
    QovStatus st = QOV_OK;
    PricingProgram* p = openDescriptions(c, &done, &st);
    if (p == nullptr) return done;
    /* the General's broadcasts of the step are all taken, also after a failure: the counterparty descriptions first */
    if (o.cptyCount != 0) {
        const QovStatus cpty = CpnReceiveCptyDesc(c);
        if (st == QOV_OK) st = cpty;
    }
    receivePositions(ns, p, &st);
    CpnReceiveGroupBy(ns, p);
    const QovStatus gotQ = CpnReceivePosDesc(ns, p, 1);
    if (st == QOV_OK && gotQ != QOV_OK) st = 0x803FC009u;
    phaseTime(ns, p, "SetupStressDescriptions: Receiving variable descriptions from server");
    /* without input methods the step has no sync point: its currency records fail it at once */
    if (runningInputMethods(ns, INPUT_ANY) == 0) return st == QOV_OK && currencyRecords(c) != QOV_OK ? 0x803FC009u : st;
    /* the input program, between the two sync points of the General's step */
    const bool active = c->isActive != 0;
    if (st == QOV_OK && active) st = inputRunList(ns, p);
    const QovStatus md = inputMarketData(c, p);
    if (st == QOV_OK) st = md;
    if (st == QOV_OK && active) {
        if (SetupPositionStrings(ns, p) != QOV_OK ||
            SetupPosInitBuffer(ns, p->posVars, p->posCount, p->rowLength, &p->init) != QOV_OK)
            st = 0x803FC009u;
        p->arrayCount = p->init.arrayCount;
    }
    if (st == QOV_OK && active) {
        const PricingBuildParams b{p->arrayCount, p->rowLength, 0, 1, 0};
        st = BuildPricingProgram(c, p, &b);
        phaseTime(ns, p, "SetupStressDescriptions: Parsing method program");
    }
    journalToGeneral(c, st != QOV_OK || (o.runFlags & 0x100000u) != 0 ? JNL_BOTH : JNL_NODE);
    const QovStatus v1 = capSyncPoint(st);
    if (st != QOV_OK || v1 != QOV_OK) return TWVS1_CONTROLLED_STOP;
    /*
    ** Code, the listing to the General, the links, then on every Captain
    ** the economic data and the currency records: every failure is
    ** reported at the second sync point.
    */
    if (active) st = linkInputProgram(c, p);
    if (const QovStatus econ = loadEconomicData(c, p); st == QOV_OK && econ != QOV_OK) st = 0x803FC009u;
    if (st == QOV_OK && currencyRecords(c) != QOV_OK) st = 0x803FC009u;
    return secondSyncPoint(c, st);
}

namespace {

/*
** The listed input methods of one kind (selector 1 positions, 2
** counterparties) in the project's order, made once; the input program
** becomes the compute object's program. 0, 0x803FC002, or 0x803FC009
** when the program cannot be attached.
*/
QovStatus selectInputs(NodeState* ns, PricingProgram* p, QovrskPrivate* q, int32_t selector) {
    const int32_t k = selector == INPUT_CPTYS ? 1 : 0;
    if (p->selected[k] == nullptr) {
        MethodSpec** list = static_cast<MethodSpec**>(ostrelAlloc(
            ns, static_cast<uint64_t>(p->runMethodCount > 0 ? p->runMethodCount : 1) * sizeof(MethodSpec*)));
        if (list == nullptr) return QOV_S_NOMEM;
        int32_t n = 0;
        auto byName = loaderOp<MethodByNameFn>(ns, RSKU_GETINPUTMETHOD);
        if (eachInputName(ns, selector, [&](const char* name) {
                MethodSpec* m = nullptr;
                if (byName == nullptr || byName(ns->methodInstance, name, &m) != 0 || m == nullptr) return;
                for (int32_t i = 0; i < p->runMethodCount; ++i)
                    if (p->runMethods[i] == m && n < p->runMethodCount) list[n++] = m;
            }) < 0) {
            ostrelFree(ns, list);
            return QOV_S_NOMEM;
        }
        p->selected[k] = list;
        p->selectedCount[k] = n;
    }
    if (q->executor != p->executor) {
        if (p->charCount > 0 && p->xstringVars == nullptr) {
            p->xstringVars =
                static_cast<XStringVar*>(ostrelAlloc(ns, static_cast<uint64_t>(p->charCount) * sizeof(XStringVar)));
            if (p->xstringVars == nullptr) return QOV_S_NOMEM;
            for (int32_t i = 0; i < p->charCount; ++i)
                p->xstringVars[i] = XStringVar{p->charOffsets[i], p->charLengths[i]};
        }
        if (qovrskPricingProgram(q, ns->methodInstance, p->executor, nullptr, ostrelRunMethodOnSlot) != QOV_OK)
            return 0x803FC009u;
        q->xStringVars = p->xstringVars;
        q->xStringVarCount = p->charCount;
    }
    q->inputMethods = p->selected[k];
    q->inputMethodCount = p->selectedCount[k];
    return QOV_OK;
}

}  // namespace

QovStatus RunStressInput(CaptainNode* c, int32_t selector) {
    NodeState* ns = c->node;
    if (runningInputMethods(ns, selector) == 0) return QOV_OK;
    PricingProgram* p = ns->program;
    const bool timed = (ns->options.runFlags & 0x8u) == 0;
    if (p != nullptr && timed) p->inputMark = gridClock();
    QovrskPrivate* q = computeOf(c);
    if (q != nullptr) q->inputMethodMode = selector;
    if (q != nullptr && p != nullptr && p->built != 0) {
        const QovStatus st = selectInputs(ns, p, q, selector);
        if (st == QOV_S_NOMEM) return st;
        if (st != QOV_OK) {
            taskMsg(ns, QOV_LVL_ERROR, 211);
            return 0x803FC009u;
        }
    }
    ThreadTask task{};
    task.kind = TASK_INPUT_METHODS;
    task.length = 1;
    task.executor = p != nullptr ? p->executor : nullptr;
    if (p == nullptr || p->built == 0 || PerformTask(c, &task) != QOV_OK) {
        taskMsg(ns, QOV_LVL_ERROR, 211);
        return 0x803FC009u;
    }
    if (timed) {
        const int32_t count = eachInputName(ns, selector, [](const char*) {});
        if (count < 0) return QOV_S_NOMEM;
        const int64_t now = gridClock();
        taskMsg(ns, QOV_LVL_NOTE, 227, count, static_cast<int32_t>(now - p->inputMark));
        p->inputMark = now;
    }
    return QOV_OK;
}

/* ============================================ Step 5 of LOAD_VALUES */

QovStatus LoadValuesOutVarMap(NodeState* ns, PricingProgram* p) {
    if (p->valueMap != nullptr) return QOV_OK;
    const int32_t n = p->valueCount;
    QovRskHash* byName =
        qovrsk_hashcreateIgnoreCase(ns->base.pool, qovrsk_hashsize(n > 0 ? n : 1), 0, ns->options.nameEncoding);
    p->valueMap = static_cast<int32_t*>(ostrelAlloc(ns, static_cast<uint64_t>(p->outCount > 0 ? p->outCount : 1) * 4));
    char* names = static_cast<char*>(ostrelAlloc(ns, static_cast<uint64_t>(n > 0 ? n : 1) * kNameBytes));
    if (byName == nullptr || p->valueMap == nullptr || names == nullptr) {
        qovrsk_hashdelete(byName);
        ostrelFree(ns, names);
        return 0x803FC009u;
    }
    int32_t first = -1;
    for (int32_t i = 0; i < n; ++i) {
        NameInfo& v = p->valueVars[i];
        if (v.attr[4] == -1) continue;
        if (first < 0) first = i;
        v.attr[4] = i - first;
        char* key = names + static_cast<int64_t>(i) * kNameBytes;
        nameCopy(v.name, key);
        qovrsk_hashinsert2(byName, &v, key, nullptr);
    }
    for (int32_t j = 0; j < p->outCount; ++j) {
        char name[kNameBytes];
        nameCopy(p->outVars[j].name, name);
        p->valueMap[j] = -1;
        if (nameIs(name, "VALUE")) continue;
        NameInfo* v = static_cast<NameInfo*>(qovrsk_hashfind(byName, nameIs(name, "_VALUE_") ? "VALUE" : name));
        /* a column feeds one output variable at most */
        if (v == nullptr || v->attr[4] < 0) continue;
        p->valueMap[j] = v->attr[4];
        v->attr[4] = -2;
    }
    qovrsk_hashdelete(byName);
    ostrelFree(ns, names);
    p->valueWidth = first >= 0 ? n - first : n + 1;
    return QOV_OK;
}

void LoadValuesRowVariables(NodeState* ns, PricingProgram* p) {
    p->rowVarsChosen = 1;
    if ((ns->options.runFlags & OSTREL_RUN_DISTRIBUTE_POS) != 0) {
        p->rowVars = p->posVars;
        p->rowVarCount = p->posVars != nullptr ? std::min(std::max(p->classCount, 0), p->posCount) : 0;
        return;
    }
    int32_t n = 0;
    while (p->valueVars != nullptr && n < p->valueCount && p->valueVars[n].attr[4] == -1) ++n;
    p->rowVars = p->valueVars;
    p->rowVarCount = n;
}

namespace {

/* INSTID and the instrument type (INSTTYPE or PRODUCT) in the VALUE row. */
void valueOffsets(PricingProgram* p) {
    p->valueInstIdOffset = -1;
    p->valueTypeOffset = -1;
    for (int32_t i = 0; i < p->valueCount && (p->valueInstIdOffset < 0 || p->valueTypeOffset < 0); ++i) {
        const NameInfo& v = p->valueVars[i];
        if (nameIs(v.name, "INSTID")) {
            p->valueInstIdOffset = v.attr[1];
            p->valueInstIdLength = v.attr[0];
        } else if (nameIs(v.name, "INSTTYPE") || nameIs(v.name, "PRODUCT")) {
            p->valueTypeOffset = v.attr[1];
            p->valueTypeLength = v.attr[0];
        }
    }
}

/*
** After the first sync point on an active Captain: "_DUMMY_ = 0;" when
** the run has no postload content, code (with the CODEGENFILENAME listing
** on the lead Captain), the compiled methods bound, every slot linked, the
** output-variable processor with the output variables and the project's
** INIT and MAIN blocks (TERM after a failure). 0, or 0x803FC009 with the
** failing phase's message.
*/
QovStatus linkPostloadProgram(CaptainNode* c, PricingProgram* p, bool content) {
    NodeState* ns = c->node;
    if (!content && p->api->pushText(p->executor->compiler, "_DUMMY_ = 0;", 12) != QOV_OK) return buildFails(ns, 183);
    if (QovStatus st = generateAndLink(c, p, 183, RSKU_LINKSYMBOLSPL, 200); st != QOV_OK) return st;
    phaseTime(ns, p, "Initialize PDV");
    p->outv = qovrsaOutvInit(ns->methodInstance, p->executor, computeOf(c), 1, ns->options.userStates != 0 ? 1 : 0,
                             ns->taskJnl);
    if (p->outv == nullptr) return buildFails(ns, 199);
    for (int32_t j = 0; j < p->outCount; ++j)
        if (qovrsaOutvRegisterVar(p->outv, p->outVars[j].name, nameLength(p->outVars[j].name),
                                  8 * static_cast<int64_t>(j), 0, j >= p->secondCount ? 1 : 0) != 0)
            return buildFails(ns, 199);
    /* the character position variables as the pricing threads point them at a row */
    if (p->charCount > 0 && p->xstringVars == nullptr) {
        p->xstringVars =
            static_cast<XStringVar*>(ostrelAlloc(ns, static_cast<uint64_t>(p->charCount) * sizeof(XStringVar)));
        if (p->xstringVars == nullptr) return QOV_S_NOMEM;
        for (int32_t i = 0; i < p->charCount; ++i) p->xstringVars[i] = XStringVar{p->charOffsets[i], p->charLengths[i]};
    }
    /* the loaded values take the output variables' layout, and the value-loading task processes them */
    if (QovrskPrivate* q = computeOf(c); q != nullptr) {
        q->xStringVars = p->xstringVars;
        q->xStringVarCount = p->charCount;
        q->outv = p->outv;
        q->baseCaptain = ns->ownRank == ns->baseCaptain ? 1 : 0;
        q->shape.valuesPerHorizon = p->outCount;
        q->shape.mtmValues = p->mtmCount;
        SetSizes(q);
        /* the mitigation methods change loaded values as they change prices */
        q->mitStringVars = p->mitStringVars;
        q->mitStringVarCount = p->mitCharCount;
    }
    phaseTime(ns, p, "Initialize outvar processing");
    p->built = 1;
    return projectBlocks(c, p, true, "Running project INIT block", "Running project MAIN block");
}

}  // namespace

QovStatus LoadValuesVarDescriptions(CaptainNode* c) {
    NodeState* ns = c->node;
    const OSTREL_OPTIONS& o = ns->options;
    QovStatus done = QOV_OK;
    QovStatus st = QOV_OK;
    PricingProgram* p = openDescriptions(c, &done, &st);
    if (p == nullptr) return done;
    /* loaded values with mitigation rows have a postload program of their own */
    const bool content = (o.modeFlags & 0x100u) != 0 || o.mitCount != 0;
    /* the General's broadcasts of the step are all taken, also after a failure: the counterparty descriptions
       first, which loaded values do not score but which the General sends for every run */
    if (o.cptyCount != 0) {
        const QovStatus cpty = CpnReceiveCptyDesc(c);
        if (st == QOV_OK) st = cpty;
    }
    receivePositions(ns, p, &st);
    phaseTime(ns, p, "Processing position descriptions");
    if (st == QOV_OK && currencyRecords(c) != QOV_OK) st = 0x803FC009u;
    CpnReceiveGroupBy(ns, p);
    const int32_t v = takeInt();
    const QovStatus gotV = receiveList(ns, v, &p->valueVars);
    if (st == QOV_OK && gotV != QOV_OK) st = 0x803FC009u;
    p->valueCount = p->valueVars != nullptr ? v : 0;
    valueOffsets(p);
    if (st == QOV_OK) st = LoadValuesOutVarMap(ns, p);
    LoadValuesRowVariables(ns, p);
    if (st == QOV_OK && (SetupPositionStrings(ns, p) != QOV_OK ||
                         SetupPosInitBuffer(ns, p->rowVars, p->rowVarCount, p->rowLength, &p->init) != QOV_OK))
        st = 0x803FC009u;
    p->arrayCount = p->init.arrayCount;
    phaseTime(ns, p, "Processing VALUE descriptions");
    if (o.userStates != 0) {
        const int32_t m = takeInt(); /* 0 fails; -1: no descriptions */
        if (m == 0 && st == QOV_OK) st = 0x803FC009u;
        const QovStatus gotM = receiveList(ns, m, &p->marketVars);
        if (st == QOV_OK && gotM != QOV_OK) st = 0x803FC009u;
        p->marketCount = p->marketVars != nullptr ? m : 0;
        phaseTime(ns, p, "Processing market data descriptions");
    }
    if (st == QOV_OK) {
        const PricingBuildParams b{p->arrayCount, p->rowLength, 0, 0, 1};
        st = BuildPricingProgram(c, p, &b);
    }
    journalToGeneral(c, st != QOV_OK || (o.runFlags & 0x100000u) != 0 ? JNL_BOTH : JNL_NODE);
    const QovStatus v1 = capSyncPoint(st);
    if (st != QOV_OK || v1 != QOV_OK) return TWVS1_CONTROLLED_STOP;
    if (c->isActive != 0) st = linkPostloadProgram(c, p, content);
    return secondSyncPoint(c, st);
}
