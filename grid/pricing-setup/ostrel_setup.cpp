/*
** Captain pricing set-up, what its steps share: the sync point and journal
** shipping of every Captain step, the environment images, the compute
** instance and method extension, the run of a position's compiled method
** on an execution slot (which the pricing threads call), the Captain ring
** and memory peaks, and the helpers of ostrel_setup_internal.h.
*/
#include "grid/pricing-setup/ostrel_setup_internal.h"

#include <cstring>
#include <cwchar>

QovStatus capSyncPoint(QovStatus st) {
    GridFunctionSlots* t = ostrelTable();
    ostrelSendInt(ostrelStatusWord(st), t->generalRank);
    int32_t verdict = OSTREL_W_FAILED;
    if (ostrelBcastInt(&verdict, t->generalRank) != QOV_OK) return QOV_S_BADARG;
    return ostrelWordStatus(verdict);
}

void journalToGeneral(CaptainNode* c, int32_t mode) {
    GridFunctionSlots* t = ostrelTable();
    NodeState* ns = c->node;
    char go = 0;
    ostrel_MPI_Recv(&go, 1, t->typeChar, t->generalRank, 0, t->commWorld, nullptr);
    ostrelSendInt(OSTREL_W_JOURNAL, t->generalRank);
    if (mode == JNL_COMPILER || mode == JNL_BOTH) jnltogen(c->compilerJnl, 0);
    if (mode == JNL_NODE || mode == JNL_BOTH) {
        jnltogen(ns->taskJnl, 0);
        jnltogen(ns->errJnl, 0);
        threadJnlsToGeneral(c, true, false);
    }
    ostrelSendInt(OSTREL_W_END, t->generalRank);
    char ack = 0;
    ostrel_MPI_Recv(&ack, 1, t->typeChar, t->generalRank, 0, t->commWorld, nullptr);
}

namespace {

constexpr int32_t kClassFlag = 0x20000000;

}  // namespace

/* The compute object's cubes: its count, at least 1 (a run without cube records prices one cube). */
int32_t cubeCountOf(const QovrskPrivate* q) { return q->shape.cubeCount > 0 ? q->shape.cubeCount : 1; }

/* The name of a description without trailing blanks or NULs, and whether it equals word case-blind. */
int32_t nameLength(const char* name) {
    int32_t n = static_cast<int32_t>(strnlen(name, 32));
    while (n > 0 && name[n - 1] == ' ') --n;
    return n;
}

bool nameIs(const char* name, const char* word) {
    const int32_t n = nameLength(name);
    const int32_t w = static_cast<int32_t>(strlen(word));
    if (n != w) return false;
    for (int32_t i = 0; i < n; ++i) {
        char a = name[i], b = word[i];
        if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 32);
        if (a != b) return false;
    }
    return true;
}

/* The description's name as a NUL-terminated text of its own (blanks dropped). */
void nameCopy(const char* name, char out[kNameBytes]) {
    const int32_t n = nameLength(name);
    memcpy(out, name, static_cast<size_t>(n));
    out[n] = 0;
}

/*
** Receive an int32 count and that many description records from the
** General. A list that cannot be had takes the records into a scratch
** record (the broadcasts are still made) and gives 0x803FC002.
*/
QovStatus receiveList(NodeState* ns, int32_t n, NameInfo** out) {
    GridFunctionSlots* t = ostrelTable();
    *out = nullptr;
    if (n <= 0) return QOV_OK;
    NameInfo* list = static_cast<NameInfo*>(ostrelAlloc(ns, static_cast<uint64_t>(n) * sizeof(NameInfo)));
    NameInfo one{};
    QovStatus st = list == nullptr ? QOV_S_NOMEM : QOV_OK;
    for (int32_t i = 0; i < n; ++i) {
        const QovStatus got = ostrel_bcastNameInfo(ns->base.pool, list != nullptr ? &list[i] : &one, 1, t->generalRank,
                                                   t->commWorld, ns->ownRank);
        if (st == QOV_OK) st = got;
    }
    *out = list;
    return st;
}

int32_t takeInt() {
    int32_t v = 0;
    ostrelBcastInt(&v, ostrelTable()->generalRank);
    return v;
}

/* The grid's millisecond clock (0 outside a grid run). */
int64_t gridClock() {
    GridFunctionSlots* t = ostrelTable();
    return t != nullptr && t->clockMs != nullptr ? t->clockMs() : 0;
}

/* The timing line of a phase, when timing is on (flags 0x1000000 and the tri-state flag 0). */
void phaseTime(NodeState* ns, PricingProgram* p, const char* phase) {
    const int64_t now = gridClock();
    if ((ns->options.runFlags & 0x1000000u) != 0 && ns->options.interactiveMode == 0 && ns->errJnl != nullptr)
        qovlMessageToJnl(ns->errJnl, QOV_LVL_INFO, L"RSKTIMER-Captain %d: %hs took %.3f seconds.", 0, ns->ownRank,
                         phase, static_cast<double>(now - p->mark) / 1000.0);
    p->mark = now;
}

/* Places of the identifying variables: INSTID, the counterparty id, and the instrument type's length. */
int32_t FindSpecialPosOffsets(PricingProgram* p) {
    p->instIdOffset = -1;
    p->cptyIdOffset = -1;
    p->instTypeLength = -1;
    for (int32_t i = 0; i < p->posCount; ++i) {
        const NameInfo& v = p->posVars[i];
        if (nameIs(v.name, "INSTID")) {
            p->instIdOffset = v.attr[1];
            p->instIdLength = v.attr[0];
        } else if (nameIs(v.name, "COUNTERPARTYID") || nameIs(v.name, "CPTYID")) {
            p->cptyIdOffset = v.attr[1];
            p->cptyIdLength = v.attr[0];
        } else if (nameIs(v.name, "INSTTYPE") || nameIs(v.name, "PRODUCT")) {
            p->instTypeLength = v.attr[0];
        }
        if (p->instIdOffset >= 0 && p->cptyIdOffset >= 0 && p->instTypeLength >= 0) break;
    }
    return p->instTypeLength;
}

/*
** The class variables (flags 0x20000000) by their class index, INSTID's
** class index and the length of the class block leading the row. 0, 1
** when the list cannot be had. A class index outside the count is no
** class variable of the list.
*/
int32_t setupClVars(NodeState* ns, PricingProgram* p) {
    p->instIdClass = -1;
    int32_t n = 0;
    for (int32_t i = 0; i < p->posCount; ++i) n += (p->posVars[i].attr[3] & kClassFlag) != 0;
    p->classCount = n;
    if (n == 0) return 0;
    p->classVars = static_cast<NameInfo*>(ostrelAlloc(ns, static_cast<uint64_t>(n) * sizeof(NameInfo)));
    if (p->classVars == nullptr) return 1;
    int32_t copied = 0;
    for (int32_t i = 0; i < p->posCount && copied < n; ++i) {
        const NameInfo& v = p->posVars[i];
        if ((v.attr[3] & kClassFlag) == 0) continue;
        ++copied;
        if (v.attr[2] < 0 || v.attr[2] >= n) continue;
        p->classVars[v.attr[2]] = v;
        if (v.attr[1] == p->instIdOffset && p->instIdOffset >= 0) p->instIdClass = i;
    }
    const NameInfo& last = p->posVars[n - 1 < p->posCount ? n - 1 : p->posCount - 1];
    const int32_t size = last.kind != 0 ? 8 : (last.attr[0] + 7) / 8 * 8;
    p->classBlockLength = last.attr[1] + size;
    return 0;
}

/* ============================================== The environment images */

QovStatus rsku_importMetadataFromMemory(CaptainNode* c, const char* image, int32_t length, int32_t flag) {
    NodeState* ns = c->node;
    auto fn = loaderOp<ImportImageFn>(ns, RSKU_IMPORTMETADATAFROMMEMORY);
    if (fn == nullptr || image == nullptr || length <= 0) return QOV_S_BADARG;
    if (fn(ns->methodInstance, image, length, nullptr, flag) != 0) return QOV_S_BADARG;
    ns->methodInstance[SEFRANE_W_IMAGE] = const_cast<char*>(image);
    ns->methodInstance[SEFRANE_W_IMAGELEN] = reinterpret_cast<void*>(static_cast<intptr_t>(length));
    return QOV_OK;
}

QovStatus rsku_importDataFromMemory(CaptainNode* c, const char* image, int32_t length, int32_t flag) {
    NodeState* ns = c->node;
    auto fn = loaderOp<ImportDataFn>(ns, RSKU_IMPORTDATAFROMMEMORY);
    if (fn == nullptr || image == nullptr || length <= 0) return QOV_S_BADARG;
    return fn(ns->methodInstance, image, length, flag, 0) == 0 ? QOV_OK : QOV_S_BADARG;
}

QovStatus rsku_importData(CaptainNode* c, const QOVChar* path, int32_t length, int32_t flag) {
    NodeState* ns = c->node;
    typedef int32_t (*ImportFileFn)(void**, const QOVChar*, int32_t, int32_t, int32_t);
    auto fn = loaderOp<ImportFileFn>(ns, RSKU_IMPORTDATA);
    if (fn == nullptr || path == nullptr || length <= 0) return QOV_S_BADARG;
    return fn(ns->methodInstance, path, length, flag, 0) == 0 ? QOV_OK : QOV_S_BADARG;
}

/* ================================ Running a position's method on a slot */

QovStatus ostrelRunMethodOnSlot(ThreadCtx* t, MethodSpec* m, int32_t block) {
    CmpExecutor* x = t != nullptr && t->owner != nullptr ? t->owner->executor : nullptr;
    if (x == nullptr || x->instance == nullptr || t->exec == nullptr || m == nullptr || m->compiled == nullptr)
        return QOV_S_BADARG;
    /* what the method and its functions write goes into the thread's journal, which the relay ships */
    if (t->journalExec != t->exec && t->journal != nullptr) {
        const DvxApi* api = qovrskCompilerApi(t->owner->node);
        if (api != nullptr && api->setSlotJournal != nullptr && api->setSlotJournal(t->exec, t->journal) == QOV_OK)
            t->journalExec = t->exec;
    }
    auto run = reinterpret_cast<RunMethodFn>(x->instance[QRI_RUNMETHOD]);
    return run != nullptr ? run(x, t->exec, m, block, nullptr, 0) : QOV_S_BADARG;
}

/*
** The main block of a position's states run straight: as the runtime's run
** does for a method run from the top that is not traced (method tracing
** off, or on for another slot), with the thread's journal already given to
** the slot. Anything else leaves out->run null.
*/
void ostrelDirectRunOnSlot(ThreadCtx* t, MethodSpec* m, QovrskDirectRun* out) {
    *out = QovrskDirectRun{};
    CmpExecutor* x = t != nullptr && t->owner != nullptr ? t->owner->executor : nullptr;
    if (x == nullptr || x->instance == nullptr || t->exec == nullptr || m == nullptr || m->compiled == nullptr) return;
    if (t->journalExec != t->exec && t->journal != nullptr) return;
    const DvxApi* api = qovrskCompilerApi(t->owner->node);
    if (api == nullptr || api->run == nullptr || api->slotOf == nullptr) return;
    const int32_t slot = api->slotOf(t->exec);
    const auto* node = static_cast<const NodeState*>(x->instance[QRI_W_NODE]);
    if (node == nullptr || (node->trace.enabled != 0 && node->trace.slot == slot)) return;
    const int32_t slots = api->slotCount != nullptr && x->compiler != nullptr ? api->slotCount(x->compiler) : 0;
    out->ctx = x->contexts != nullptr && slot >= 0 && slot < slots ? x->contexts[slot] : nullptr;
    out->exec = t->exec;
    out->method = m;
    out->run = api->run;
}

/* ============================== Compute instance and method extension */

QovStatus SetupQovRskUtil(CaptainNode* c) { return GenLoadQovrskUtil(c->node) == QOV_OK ? QOV_OK : 0x803FC009u; }

namespace {

/*
** The utility directory of the compute object, once: the directory part of
** the stable path in the process's private utility directory, ending in '/'
** so that per-thread file names go straight after it. Failures leave it as
** far as it was built (empty: the files go to the working directory).
*/
void setUtilityDir(NodeState* ns, QovrskPrivate* q) {
    if (q->workDirLength != 0) return;
    q->workDirCapacity = QOVRSK_NAME_MAX;
    q->workDir[0] = 0;
    auto* util = reinterpret_cast<QoveutilExt*>(ns->utilExt);
    QovIoeExt* io = q->ioExt != nullptr ? q->ioExt : ns->ioe;
    if (util == nullptr || io == nullptr) return;
    QOVChar path[QOVEUTIL_NAME_CHARS];
    int64_t len = 0;
    if (util->privateFilePath(util, QOVEUTIL_NAME_CHARS, path, &len) != QOV_OK || len <= 0) return;
    QOVChar* dir = nullptr;
    QOVChar* name = nullptr;
    int64_t dirLen = 0, nameLen = 0;
    if (io->split(io, path, len, &dir, &dirLen, &name, &nameLen) == QOV_OK && nameLen > 0 && nameLen < len &&
        len - nameLen <= QOVRSK_NAME_MAX) {
        /* keep the separator before the last element */
        const int64_t keep = len - nameLen;
        std::wmemcpy(q->workDir, path, static_cast<size_t>(keep));
        q->workDir[keep] = 0;
        q->workDirLength = keep;
    }
    io->freePath(io, dir);
    io->freePath(io, name);
}

}  // namespace

QovStatus UpdateInstance(CaptainNode* c) {
    NodeState* ns = c->node;
    const OSTREL_OPTIONS& o = ns->options;
    QovrskPrivate* q = computeOf(c);
    if (q == nullptr) return 0x803FC009u;
    const int32_t type = o.runType;
    const bool stress = type == OSTREL_TASK_STRESS || type == OSTREL_TASK_PORTQUERY;
    const uint8_t stressFlag = stress ? 1 : 0;
    ValueSet(q, CV_STRESS_MODE, &stressFlag);
    if (stress || (o.modeFlags & OSTREL_MODE_BY_POSITIONS) != 0) q->forceBaseCase = 1;
    q->mitigationCount = o.mitCount;
    q->replicationOverride = ns->replicationOverride;
    const bool lead = ns->ownRank == ns->firstActive;
    if (type == OSTREL_TASK_PRICE || type == OSTREL_TASK_DISTRIBUTE || type == OSTREL_TASK_LOAD_VALUES)
        q->baseCaseHolder = q->forceBaseCase != 0 || lead ? 1 : 0;
    else q->baseCaseHolder = q->forceBaseCase != 0 || q->stressMode != 0 || lead ? 1 : 0;
    if ((o.runFlags & OSTREL_RUN_STATES_TABLE) != 0) q->statesTableRun = 1;
    /* the threads start once; a second call keeps them */
    if (q->pool == nullptr) {
        if (SetQovrskPrivate(q, &o) != QOV_OK) return 0x803FC009u;
        if (CaptainComputeReady(c) != QOV_OK) return 0x803FC009u;
    } else {
        q->options = &o;
    }
    q->nameEncoding = o.nameEncoding;
    if (ns->statVars != nullptr && ns->statVarCount > 0) SetSizes(q);
    /* the instance name, which names the node's price file */
    GridFunctionSlots* t = ostrelTable();
    const uint64_t clock = t != nullptr && t->clockMs != nullptr ? static_cast<uint64_t>(t->clockMs()) : 0;
    /* the 32 bits as the other work files print them: ten digits, never a sign, so CLEAN knows the file */
    const long long run = static_cast<long long>((static_cast<uint64_t>(getpid()) ^ (clock / 1000)) & 0xFFFFFFFFull);
    const int32_t prefixLen = o.filesPrefixLength < 0 ? 0
                              : o.filesPrefixLength < static_cast<int32_t>(sizeof o.filesPrefix)
                                  ? o.filesPrefixLength
                                  : static_cast<int32_t>(sizeof o.filesPrefix);
    char name[sizeof q->nodeFileName + 1];
    const int n = std::snprintf(name, sizeof name, "%.*s_%c%06d_%010lld_%s", prefixLen, o.filesPrefix, 'C', ns->ownRank,
                                run, CAPT_FILENAMES[1]);
    if (n < 0 || n > static_cast<int>(sizeof q->nodeFileName)) {
        nodeError(ns, L"The compute instance name of worker %d would be longer than %d characters.", ns->ownRank,
                  static_cast<int32_t>(sizeof q->nodeFileName));
        return 0x803FC009u;
    }
    SetSizes(q);
    if (ns->positionTotal < 0) q->positionCountUnknown = 1;
    /* without FILESPREFIX= no cube is written, and the price file keeps no name */
    if (prefixLen > 0) {
        char image[sizeof q->nodeFileName] = {};
        std::memcpy(image, name, static_cast<size_t>(n));
        ValueSet(q, CV_NODE_FILE_NAME, image);
        ValueSet(q, CV_NODE_FILE_NAME_LEN, &n);
    }
    const int32_t reuse = static_cast<int32_t>(o.quietFlags);
    ValueSet(q, CV_REUSE_FLAGS, &reuse);
    q->priceCaching = (o.runFlags & OSTREL_RUN_POSITION_CACHE) != 0 ? 1 : 0;
    q->scenarioCache = (o.runFlags & OSTREL_RUN_STATE_CACHE) != 0 ? 1 : 0;
    q->skipBaseCase = static_cast<int32_t>(o.runFlags & OSTREL_RUN_SKIPBASE);
    if ((o.modeFlags & OSTREL_MODE_SCORE_FILE) != 0) q->scoreCache = 2;
    else if ((o.modeFlags & OSTREL_MODE_SCORE_PREVIOUS) != 0) q->scoreCache = 0;
    else if ((o.modeFlags & OSTREL_MODE_SCORE_MEMORY) != 0) q->scoreCache = 1;
    if (ns->methodInstance == nullptr && SetupQovRskUtil(c) != QOV_OK) return 0x803FC009u;
    setUtilityDir(ns, q);
    q->priceZeroHolding = (o.modeFlags & OSTREL_MODE_ZERO_HOLDING) != 0 ? 1 : 0;
    /* the netting switch: exposures stay signed on the threads, netted by set in the queries */
    q->nettingSwitch = ns->nettingSetting != 0 ? 1 : 0;
    /* the links of the cumulative output variables from step 19's records; without records the old ones stay */
    if (ns->outRecordCount > 0 && ns->outRecords != nullptr &&
        qovrskCumulDefs(q, ns->statCols, ns->statColCount, ns->outRecords, ns->outRecordCount) != QOV_OK)
        return QOV_S_NOMEM;
    return QOV_OK;
}

QovStatus SetupQovRskInst(CaptainNode* c) {
    NodeState* ns = c->node;
    QovrskPrivate* q = computeOf(c);
    if (q == nullptr) return 0x803FC009u;
    if (q->runtimeInstance == nullptr) {
        auto runtimeOf = loaderOp<RuntimeOfFn>(ns, RSKU_GETQOVRSKINSTHDL);
        q->runtimeInstance = runtimeOf != nullptr ? runtimeOf(ns->methodInstance) : nullptr;
    }
    void** rt = q->runtimeInstance;
    auto set = rt != nullptr ? reinterpret_cast<QovStatus (*)(void**, void*)>(rt[QRI_SETPRICINGINSTANCE]) : nullptr;
    if (set == nullptr) return 0x803FC009u;
    const QovStatus st = set(rt, q);
    rt[QRI_W_NODE] = ns;
    return st;
}

/* ============================================= Captain ring, memory peaks, bookkeeping */

int32_t nextActiveCaptain(const CaptainNode* c) {
    const NodeState* ns = c->node;
    for (int32_t r = ns->ownRank + 1; r < ns->captains; ++r)
        if (c->activeMap != nullptr && c->activeMap[r] != 0) return r;
    return -1;
}

int32_t prevActiveCaptain(const CaptainNode* c) {
    const NodeState* ns = c->node;
    for (int32_t r = ns->ownRank - 1; r >= 0; --r)
        if (c->activeMap != nullptr && c->activeMap[r] != 0) return r;
    return ns->captains;
}

void CheckPeakMainMemory(QOVPool* first, QOVPool* second, PeakMemRecord* rec, int32_t checkpoint) {
    if (first == nullptr || rec == nullptr) return;
    rec->scratch = first->size(first);
    if (second != nullptr) rec->scratch += second->size(second);
    if (rec->scratch > rec->peak) {
        rec->peak = rec->scratch;
        rec->checkpoint = checkpoint;
    }
}

void CheckPeakCpnPrivMem(CaptainNode* c, int32_t checkpoint) {
    QovrskPrivate* q = computeOf(c);
    CaptainCubes* k = c->cubeInfo;
    if (q == nullptr || q->pool == nullptr || k == nullptr) return;
    PeakMemRecord& rec = k->privPeak;
    rec.scratch = q->pool->size(q->pool);
    const int32_t T = c->node->options.threadsPerNode;
    for (int32_t t = 0; q->threads != nullptr && t < T && t < q->threadCount; ++t)
        if (q->threads[t] != nullptr && q->threads[t]->pool != nullptr)
            rec.scratch += q->threads[t]->pool->size(q->threads[t]->pool);
    if (rec.scratch > rec.peak) {
        rec.peak = rec.scratch;
        rec.checkpoint = checkpoint;
    }
}

QovStatus GenReleaseItemStores(NodeState* ns) {
    if (ns == nullptr || ns->base.pool == nullptr) return QOV_S_BADARG;
    ostrelFree(ns, ns->metadata);
    ns->metadata = nullptr;
    ns->metadataLength = 0;
    ostrelFree(ns, ns->staticData);
    ns->staticData = nullptr;
    ns->staticLength = 0;
    return QOV_OK;
}

void SetResultInfo(CaptainNode* c, int32_t fileIndex, const char* name, double value1, double value2) {
    QovrskPrivate* q = computeOf(c);
    const CaptainCubes* k = c->cubeInfo;
    if (q == nullptr || q->cubeScenarios == nullptr || name == nullptr) return;
    const int32_t cubes = cubeCountOf(q);
    int32_t first = 0;
    if (k != nullptr && k->multiCube && k->cubeOfFile != nullptr) {
        if (fileIndex < 0 || fileIndex >= k->cubeOfFileCount) return;
        first = k->cubeOfFile[fileIndex];
    } else if (fileIndex != 0) {
        return;
    }
    const int32_t len = static_cast<int32_t>(strnlen(name, 32));
    for (int32_t i = first; i >= 0 && i < cubes; ++i) {
        if (k != nullptr && k->multiCube && i < k->cubes && k->cube[i].fileIndex != fileIndex) break;
        CpnScenario* hit = nullptr;
        for (ScenarioNode* node = q->cubeScenarios[i]; node != nullptr && hit == nullptr; node = node->next)
            for (CpnScenario* s = node->scenarios; s != nullptr && hit == nullptr; s = s->next)
                if (s->name != nullptr && s->nameLength == len && qovcmp_zcompup(s->name, name, len) == 0) hit = s;
        if (hit != nullptr) {
            hit->resultValues[0] = value1;
            hit->resultValues[1] = value2;
        }
    }
}

QovStatus CreateCcvGlobalToLevKeyMap(NodeState* ns) {
    if (ns == nullptr || ns->ccvGlobalToLevKey != nullptr || ns->ccvGlobalNames == nullptr || ns->ccvCount <= 0)
        return QOV_OK;
    const int32_t c = ns->ccvCount;
    auto* map = static_cast<int32_t*>(
        ns->base.pool->alloc(ns->base.pool, sizeof(int32_t) * static_cast<uint64_t>(c), QOV_ALLOC_ZERO));
    if (map == nullptr) return QOV_S_NOMEM;
    for (int32_t i = 0; i < c; ++i) {
        const char* name = ns->ccvGlobalNames[i];
        if (name == nullptr) continue;
        const int32_t n = nameLength(name);
        for (int32_t j = 0; ns->ccvLevKeyVars != nullptr && j < c; ++j) {
            const char* key = ns->ccvLevKeyVars[j].name;
            if (nameLength(key) == n && qovtwvCompup(nullptr, key, name, n) == 0) {
                map[i] = j;
                break;
            }
        }
    }
    ns->ccvGlobalToLevKey = map;
    return QOV_OK;
}
