/*
** The mapped cube and work files of a query run on a Captain: the files
** mapped for loading, the positions (step 40), the market states and the
** delta-normal parameters, the work files of the file extension, the
** query engine's view of the loaded cubes, and the clean-up of them all.
*/
#include "grid/pricing-setup/ostrel_setup_internal.h"

#include "grid/distribution/qovrstepkit.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

/* ====================================================== Mapped cube and work files */

namespace {

void releaseQueryView(CaptainNode* c);

constexpr QovStatus kOpenFailed = 0x84BFF904u;
constexpr QovStatus kMapFailed = 0x84BFF905u;

/* The path of cube i in block b (NUL-terminated at byte 511), or null when the block is gone. */
const char* cubePath(const CaptainCubes* k, int32_t b, int32_t i) {
    if (k == nullptr || k->paths[b] == nullptr || i < 0 || i >= k->cubes) return nullptr;
    return k->paths[b] + static_cast<int64_t>(i) * CUBE_TEXT_BYTES;
}

/* A path without trailing blanks into out (at most 511 characters); its length. */
int32_t trimmedPath(const char* path, char out[CUBE_TEXT_BYTES]) {
    size_t n = strnlen(path, CUBE_TEXT_BYTES - 1);
    while (n > 0 && path[n - 1] == ' ') --n;
    memcpy(out, path, n);
    out[n] = 0;
    return static_cast<int32_t>(n);
}

/* The machine name of the grid table, or "" . */
void gridHostName(char out[256]) {
    out[0] = 0;
    GridFunctionSlots* t = ostrelTable();
    if (t != nullptr && t->hostName != nullptr && t->hostName(out, 256) != QOV_OK) out[0] = 0;
    out[255] = 0;
}

/* The compute object's record of cube i, or null when it does not hold that cube. */
CubeCtx* computeCube(CaptainNode* c, int32_t i) {
    QovrskPrivate* q = computeOf(c);
    if (q == nullptr || q->cubes == nullptr || i < 0 || i >= cubeCountOf(q)) return nullptr;
    return &q->cubes[i];
}

/* The level-map and results mappings of cube i as the image lists the cube loaders read. */
QovStatus publishImages(CaptainNode* c, int32_t i) {
    CubeQueryData& d = c->cubeInfo->data[i];
    CubeCtx* cc = computeCube(c, i);
    if (cc == nullptr) return QOV_OK;
    QOVPool* pool = c->node->base.pool;
    const CbfImage lev{d.levmap.bytes, d.levmap.length}, res{d.results.bytes, d.results.length};
    QovStatus st = qovrcbfImageListSet(&cc->levelImages, pool, lev.bytes != nullptr ? 1 : 0, &lev);
    if (st == QOV_OK) st = qovrcbfImageListSet(&cc->resultImages, pool, res.bytes != nullptr ? 1 : 0, &res);
    /* the files the blocks are read from, for the messages of a block they cannot hold */
    QovrskPrivate* q = computeOf(c);
    if (st == QOV_OK) st = InitCubeFile(q, i, 0);
    if (st == QOV_OK) st = qovrcbfSetSliceName(cubeFileOf(q, i), CBF_SLICE_LEVELS, d.levmap.path);
    if (st == QOV_OK) st = qovrcbfSetSliceName(cubeFileOf(q, i), CBF_SLICE_RESULTS, d.results.path);
    return st;
}

/*
** Slice file f of cube i that the run wrote but that holds nothing: the
** error line of its first block and the failure of the load. A written
** level map holds at least its 8-byte head, a written price file its
** positions' head, the positions file of a level map that counts kept
** positions their rows: an empty one was cut or lost, not left empty.
*/
QovStatus emptySliceFile(CaptainNode* c, int32_t i, int32_t slice, const MappedFile& f) {
    QovrskPrivate* q = computeOf(c);
    QovStatus st = InitCubeFile(q, i, 0);
    if (st == QOV_OK) st = qovrcbfSetSliceName(cubeFileOf(q, i), slice, f.path);
    return st == QOV_OK ? qovrcbfEmptySlice(cubeFileOf(q, i), slice) : st;
}

/*
** The market states the one cube of a QUERY run keeps on this Captain, as
** its STATES block holds them (its threads' states at each of its
** horizons), or -1 when they are not known: another run kind, no states
** handed to the threads yet, or cubes set side by side, whose threads take
** their own cube's states only later.
*/
int64_t queryStatesOf(CaptainNode* c, int32_t i) {
    const QovrskPrivate* q = computeOf(c);
    const CaptainCubes* k = c->cubeInfo;
    if (c->node->options.runType != OSTREL_TASK_QUERY || q == nullptr || q->threads == nullptr || k == nullptr ||
        k->cubes != 1 || k->multiCube != 0)
        return -1;
    int64_t total = 0;
    for (int32_t t = 0; t < q->threadCount; ++t) {
        const int32_t n = q->threads[t] != nullptr ? qovrskThreadCubeStates(q->threads[t], i) : 0;
        total += n > 0 ? n : 0;
    }
    const int32_t own = q->cubes != nullptr ? q->cubes[i].horizons : 0;
    const int32_t m = own > 0 ? own : q->shape.horizons > 0 ? q->shape.horizons : 1;
    return total > 0 ? total * m : -1;
}

/*
** The market-state file of local cube i checked against its STATES head
** before anything is read from it (a query that reads no market states
** would not look at it): absent files and cubes without market states
** pass.
*/
QovStatus checkStatesFile(CaptainNode* c, int32_t i) {
    NodeState* ns = c->node;
    CaptainCubes* k = c->cubeInfo;
    if (k->cube[i].mode200 != 0 || computeCube(c, i) == nullptr) return QOV_OK;
    MappedFile f{};
    QovStatus st = ostrelMapFile(ns, cubePath(k, CPB_MKTSTS, i), 0, nullptr, &f);
    if (st != QOV_OK || f.opened == 0) return st;
    QovrskPrivate* q = computeOf(c);
    st = InitCubeFile(q, i, 0);
    if (st == QOV_OK) st = qovrcbfSetSliceName(cubeFileOf(q, i), CBF_SLICE_MKTSTATES, f.path);
    const CbfImage image{f.bytes, f.length};
    if (st == QOV_OK) st = qovrcbfCheckStatesImage(cubeFileOf(q, i), &image, queryStatesOf(c, i));
    ostrelUnmapFile(&f);
    return st;
}

/*
** The images of one slice in the parts of stored cube i this Captain
** mapped, in part-slot order, parts without the slice left out, into out
** (from the node pool); parts priced by state give one image of their
** common positions and levels. 0, 0x803FC002, or 0x803FC009 (journalled).
*/
QovStatus storedImages(CaptainNode* c, int32_t i, int32_t slice, CbfImageList* out) {
    const QovrskPrivate* q = computeOf(c);
    const int32_t T = q != nullptr && q->threadCount > 0 ? q->threadCount : c->node->options.threadsPerNode;
    return GetHdfsCubeSliceImages(HdfsCubeOfRun(c->node, i), slice, T, c->node->base.pool, out);
}

/*
** The level-map and results images of stored cube i from its mapped parts;
** more than one results part cannot be read (message 268, 0x84BFF90C).
*/
QovStatus publishStoredImages(CaptainNode* c, int32_t i) {
    CubeCtx* cc = computeCube(c, i);
    if (cc == nullptr) return QOV_OK;
    QovStatus st = storedImages(c, i, CBF_SLICE_LEVELS, &cc->levelImages);
    if (st == QOV_OK) st = storedImages(c, i, CBF_SLICE_RESULTS, &cc->resultImages);
    if (st == QOV_OK && cc->resultImages.count > 1) {
        char host[256];
        gridHostName(host);
        taskMsg(c->node, QOV_LVL_ERROR, 268, host);
        st = 0x84BFF90Cu;
    }
    c->cubeInfo->data[i].levmapPresent = cc->levelImages.count > 0 ? 1 : 0;
    return st;
}

/*
** The positions of cube i from its mapped file: the positions slice loaded,
** the rows container kept, the maxima raised; with count the rows are
** added to the cube's count and the first part's rows kept.
*/
QovStatus loadCubePositions(CaptainNode* c, int32_t i, bool count) {
    NodeState* ns = c->node;
    CaptainCubes* k = c->cubeInfo;
    CubeQueryData& d = k->data[i];
    NodeCube& cb = k->cube[i];
    QovrskPrivate* q = computeOf(c);
    CubeCtx* cc = computeCube(c, i);
    /* a stored cube's positions are the images of its mapped parts, a local one its mapped file */
    CbfImageList stored{};
    if (HdfsCubeOfRun(ns, i) != nullptr) {
        const QovStatus got = storedImages(c, i, CBF_SLICE_POSITIONS, &stored);
        if (got != QOV_OK) return got;
    }
    const CbfImage local{d.positions.bytes, d.positions.length};
    const CbfImage* images = stored.count > 0 ? stored.images : &local;
    const int32_t imageCount = stored.count > 0 ? stored.count : 1;
    if (images[0].bytes == nullptr) return QOV_OK;
    if (cc == nullptr) {
        qovrcbfImageListFree(&stored);
        return QOV_S_BADARG;
    }
    QovStatus st = stored.count > 0 ? QOV_OK : InitCubeFile(q, i, 0);
    if (st == QOV_OK && stored.count == 0)
        st = qovrcbfSetSliceName(cubeFileOf(q, i), CBF_SLICE_POSITIONS, d.positions.path);
    if (st == QOV_OK) st = LoadPositionsFile(q, i, images, imageCount);
    CubeFileContext* file = cubeFileOf(q, i);
    /* the scenario cash-flow objects the slice recorded after the positions, copied out of its images */
    if (st == QOV_OK) {
        QovStatus got = QOV_OK;
        const CbfScenCfRec* rec = qovrcbfGetScenCFObjects(file, &got);
        if (rec != nullptr) st = LoadCubeScenCf(ns, i, k->cubes, rec);
    }
    qovrcbfImageListFree(&stored);
    if (st != QOV_OK) return st;
    if (cc->positionRows == nullptr) {
        st = qovrrcInitRowsContainer(Exported_QOVHandle, ns->taskJnl != nullptr ? ns->taskJnl : ns->errJnl, 1, 0, 0,
                                     &cc->positionRows);
        if (st != QOV_OK) return st;
        if ((st = qovrrcLoadFromCubeFile(cc->positionRows, file)) != QOV_OK) return st;
    }
    const DataBlockDesc* desc = nullptr;
    int32_t parts = 1;
    if (qovrcbfGetDBlk(file, DBLK_POSITIONS, const_cast<DataBlockDesc**>(&desc)) == QOV_OK && desc != nullptr)
        parts = desc->partitions;
    if (!count) d.firstRows = nullptr;
    for (int32_t p = 0; p < parts; ++p) {
        const CbfPositionsRec* r = qovrcbfGetPositions(file, p, &st);
        if (r == nullptr) return st;
        if (r->Z > cb.maxRowLength) cb.maxRowLength = r->Z;
        if (r->A > d.secondMaxLength) d.secondMaxLength = r->A;
        /* the position readers walk the stored rows with these lengths */
        if (r->Z > cc->storedRowLength) cc->storedRowLength = r->Z;
        if (r->Z > q->maxStoredRowLength) q->maxStoredRowLength = r->Z;
        if (!count) continue;
        d.positionCount += r->R;
        if (p == 0) d.firstRows = r->rows;
    }
    if (ns->options.runType == OSTREL_TASK_STRESS && d.positionBytes == nullptr && d.positionCount > 0) {
        d.positionBytes = cubeAlloc<uint8_t>(ns, d.positionCount);
        if (d.positionBytes == nullptr) return QOV_S_NOMEM;
    }
    return QOV_OK;
}

/*
** A load's failure into the task journal, but for a file that could not be
** opened or mapped: ostrelMapFile wrote that one with its path and machine,
** which the status's own message needs and a bare status lacks.
*/
void journalLoadFailure(NodeState* ns, QovStatus st) {
    if (st == QOV_OK || ns->taskJnl == nullptr || st == kOpenFailed || st == kMapFailed) return;
    qovlStatusToJnl(ns->taskJnl, QOV_LVL_ERROR, st);
}

/* The compute object's maximum row length, up to the first cube whose container has rows. */
void rowLengthWalk(CaptainNode* c) {
    CaptainCubes* k = c->cubeInfo;
    for (int32_t i = 0; i < k->cubes; ++i) {
        if (k->cube[i].maxRowLength > k->maxRowLength) k->maxRowLength = k->cube[i].maxRowLength;
        const CubeCtx* cc = computeCube(c, i);
        if (cc != nullptr && cc->positionRows != nullptr && qovrrcGetNumRows(cc->positionRows) > 0) {
            k->rowLengthDelta = k->cube[i].maxRowLength - k->data[i].secondMaxLength;
            break;
        }
    }
}

}  // namespace

int64_t ostrelPriceWindowBytes(NodeState* ns) {
    constexpr int64_t kDefaultMiB = 16;
    QOVHandle* h = Exported_QOVHandle;
    if (h == nullptr || h->qovNameValueGet == nullptr) return kDefaultMiB << 20;
    static const QOVChar kName[] = L"OSENV.TAVREL_PRICE_WINDOW";
    QOVChar buf[32];
    int64_t size = sizeof buf;
    if (h->qovNameValueGet(h, kName, static_cast<int64_t>(wcslen(kName)), QOV_NV_TEXT, buf, &size) != QOV_OK ||
        size <= 0)
        return kDefaultMiB << 20;
    char text[32] = {};
    const int64_t n = size / static_cast<int64_t>(sizeof(QOVChar));
    for (int64_t i = 0; i < n && i < 31 && buf[i] != 0; ++i)
        text[i] = buf[i] > 0x20 && buf[i] < 0x7F ? static_cast<char>(buf[i]) : '?';
    if (text[0] == 0) return kDefaultMiB << 20;
    if (strcasecmp(text, "OFF") == 0 || strcasecmp(text, "NO") == 0) return 0;
    char* end = nullptr;
    const long long mib = strtoll(text, &end, 10);
    if (end == text || *end != 0 || mib < 0 || mib > (1ll << 20)) {
        if (ns != nullptr)
            taskMsgText(ns, QOV_LVL_WARN,
                        L"The setting OSENV.TAVREL_PRICE_WINDOW (%hs) is not a size in MiB from 0 to 1048576, OFF or "
                        L"NO: a reader of a price file keeps %lld MiB of it at once.",
                        text, static_cast<long long>(kDefaultMiB));
        return kDefaultMiB << 20;
    }
    return static_cast<int64_t>(mib) << 20;
}

QovStatus ostrelMapFile(NodeState* ns, const char* path, int32_t advice, const char* host, MappedFile* out) {
    *out = MappedFile{};
    char p[CUBE_TEXT_BYTES];
    if (path == nullptr || trimmedPath(path, p) == 0) return QOV_OK;
    const bool hide = (ns->options.runFlags & OSTREL_RUN_GENERIC) != 0;
    char machine[256];
    if (host != nullptr) snprintf(machine, sizeof machine, "%s", host);
    else gridHostName(machine);
    const int fd = open(p, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        taskMsg(ns, QOV_LVL_ERROR, 260, hide ? "<System-specific pathname>" : p, machine);
        /* the probe tells why: a missing directory, a missing file, no permission */
        CheckIOErr(ns, p, static_cast<int32_t>(strlen(p)), 0);
        return kOpenFailed;
    }
    struct stat sb {};
    if (fstat(fd, &sb) != 0) {
        close(fd);
        taskMsg(ns, QOV_LVL_ERROR, 260, hide ? "<System-specific pathname>" : p, machine);
        return kOpenFailed;
    }
    fileSystemReport(ns, p, machine[0] != 0 ? machine : nullptr);
    out->opened = 1;
    snprintf(out->path, sizeof out->path, "%s", hide ? "<System-specific pathname>" : p);
    if (sb.st_size > 0) {
        void* m = mmap(nullptr, static_cast<size_t>(sb.st_size), PROT_READ, MAP_SHARED, fd, 0);
        if (m == MAP_FAILED) {
            const int why = errno;
            close(fd);
            taskMsg(ns, QOV_LVL_ERROR, 261, hide ? "<System-specific pathname>" : p, machine);
            /* how much was asked for and why the system refused (an address-space limit, a device) */
            taskMsgText(ns, QOV_LVL_ERROR, L"The file holds %lld bytes; the system says: %hs.",
                        static_cast<long long>(sb.st_size), strerror(why));
            *out = MappedFile{};
            return kMapFailed;
        }
        if (advice != 0) madvise(m, static_cast<size_t>(sb.st_size), advice);
        out->bytes = static_cast<const uint8_t*>(m);
        out->length = static_cast<uint64_t>(sb.st_size);
    }
    close(fd); /* the mapping stays valid without the descriptor */
    return QOV_OK;
}

void ostrelUnmapFile(MappedFile* f) {
    if (f == nullptr) return;
    if (f->bytes != nullptr) munmap(const_cast<uint8_t*>(f->bytes), static_cast<size_t>(f->length));
    *f = MappedFile{};
}

namespace {

/*
** Steps 1 to 4 of step 40: the active Captain maps and loads its cubes,
** then every Captain counts its positions, loads the level and result
** slices and sets up the query engine's view. The node's own status, its
** failure journalled; no exchange.
*/
QovStatus loadQueryCubes(CaptainNode* c) {
    NodeState* ns = c->node;
    CaptainCubes* k = c->cubeInfo;
    QovStatus st = QOV_OK;
    if (k == nullptr) st = QOV_S_BADARG;
    const int32_t n = k != nullptr ? k->cubes : 0;
    /* step 1 to 3: the active Captain maps and loads its cubes */
    if (st == QOV_OK && c->isActive) {
        for (int32_t i = 0; i < n && st == QOV_OK; ++i) {
            CubeQueryData& d = k->data[i];
            if (HdfsCubeOfRun(ns, i) != nullptr) {
                st = publishStoredImages(c, i);
            } else {
                st = ostrelMapFile(ns, cubePath(k, CPB_LEVMAP, i), 0, nullptr, &d.levmap);
                if (st == QOV_OK)
                    st = ostrelMapFile(ns, cubePath(k, CPB_POS, i), MADV_SEQUENTIAL, nullptr, &d.positions);
                if (st == QOV_OK) st = ostrelMapFile(ns, cubePath(k, CPB_RESULT, i), 0, nullptr, &d.results);
                if (st != QOV_OK) break;
                d.levmapPresent = d.levmap.opened;
                if (d.levmap.opened != 0 && d.levmap.bytes == nullptr)
                    st = emptySliceFile(c, i, CBF_SLICE_LEVELS, d.levmap);
                /* a level map that counts kept positions stands for a positions file holding them */
                const CbfImage levels{d.levmap.bytes, d.levmap.length};
                if (st == QOV_OK && d.positions.opened != 0 && d.positions.bytes == nullptr &&
                    qovrcbfLevelsKeptRows(&levels) > 0)
                    st = emptySliceFile(c, i, CBF_SLICE_POSITIONS, d.positions);
                if (st == QOV_OK) st = publishImages(c, i);
                if (st == QOV_OK) st = checkStatesFile(c, i);
            }
            if (st == QOV_OK) st = loadCubePositions(c, i, true);
            journalLoadFailure(ns, st);
        }
    }
    /* step 4: every Captain */
    if (st == QOV_OK) {
        k->totalPositions = 0;
        for (int32_t i = 0; i < n; ++i) k->totalPositions += k->data[i].positionCount;
        c->holdsPositions = k->totalPositions > 0 ? 1 : 0;
        if (n > 0) {
            rowLengthWalk(c);
            QovrskPrivate* q = computeOf(c);
            for (int32_t i = 0; i < n && st == QOV_OK && q != nullptr; ++i) {
                /* a cube without stored levels or results has no slice to set up */
                const CubeCtx* cc = computeCube(c, i);
                if (cc == nullptr || cc->levelImages.count + cc->resultImages.count == 0) continue;
                st = LoadLevelsFile(q, i);
                if (st == QOV_OK) st = LoadResultsFile(q, i);
            }
        }
        if (st == QOV_OK) k->loaded = 1;
        /* the query engine's view of what is loaded, with the cubes' prices */
        if (st == QOV_OK) st = SetupQueryCubes(c);
        journalLoadFailure(ns, st);
    }
    return st;
}

}  // namespace

QovStatus LoadPositions(CaptainNode* c) {
    NodeState* ns = c->node;
    const QovStatus st = loadQueryCubes(c);
    /* step 5: the journals and the vote of every node */
    journalToGeneral(c, JNL_NODE);
    if (ostrelCapAndGenSync(ns->ownRank, static_cast<int32_t>(st)) != 0) {
        taskMsg(ns, QOV_LVL_ERROR, 270);
        return TWVS1_CONTROLLED_STOP;
    }
    return QOV_OK;
}

QovStatus PricedCubeQueryView(CaptainNode* c) {
    NodeState* ns = c->node;
    CaptainCubes* k = c->cubeInfo;
    if (ns->options.runType != OSTREL_TASK_PRICE || c->queryCubes != nullptr || !c->isActive) return QOV_OK;
    auto** files = static_cast<QovIoeFile**>(ns->fileRecord);
    /* a run that wrote no cube (it priced no position) has nothing to read back: its queries find no rows */
    if (k == nullptr || k->cubes < 1 || files == nullptr) return QOV_OK;
    /* the path blocks of a stored cube's run, filled with the work files step 13 named: cube 0 is the run's cube */
    static constexpr int32_t kKindOf[CPB_BLOCKS] = {0, 1, 4, 5, 6, 8, 7}; /* CAPT_FILENAMES of each block */
    const int32_t n = k->cubes;
    for (int32_t b = 0; b < CPB_BLOCKS; ++b) {
        if (k->paths[b] == nullptr) k->paths[b] = cubeAlloc<char>(ns, int64_t{n} * CUBE_TEXT_BYTES);
        if (k->paths[b] == nullptr) return QOV_S_NOMEM;
        const QovIoeFile* f = files[kKindOf[b]];
        if (f != nullptr && !qovrNarrowFileName(ns, f, k->paths[b], CUBE_TEXT_BYTES)) return QOV_S_BADARG;
    }
    /*
    ** The context that wrote the cube gives way to one that reads its
    ** files, as a later run's would, and so do the class-variable levels
    ** of the pricing: they number each value in the order this Captain met
    ** it, where the cube's level keys hold the levels the General gave.
    ** The query set-up makes them again from the cube.
    */
    QovrskPrivate* q = computeOf(c);
    for (int32_t i = 0; q != nullptr && q->cubes != nullptr && i < n && i < cubeCountOf(q); ++i) {
        qovrrcReleaseRowsContainer(&q->cubes[i].prices); /* it may point into the cube file's images */
        qovrdbReleaseCubeFiles(&q->cubes[i].cubeFile);
    }
    if (q != nullptr && q->ccvars != nullptr) {
        qovrskccClean(q->ccvars);
        ns->base.pool->free(ns->base.pool, q->ccvars);
        q->ccvars = nullptr;
    }
    return loadQueryCubes(c);
}

namespace {

typedef QovStatus (*InitFxSpotsFn)(void**, int32_t);
typedef QovStatus (*SetFxSpotsFn)(void**, int32_t, int32_t, const char*, const double*);

/*
** Cubes older than version 39 keep their currencies' rates with their
** positions: the methods' runtime gets one look-up per cube (slot 49) and
** each cube's list in its own (slot 53). Nothing without a pricing runtime.
*/
QovStatus initOldFxSpots(CaptainNode* c) {
    const CaptainCubes* k = c->cubeInfo;
    const PricingProgram* p = c->node->program;
    auto init = runtimeOp<InitFxSpotsFn>(p, 49);
    if (k->cubes <= 0 || k->cube[0].version <= 0 || k->cube[0].version >= 39 || init == nullptr) return QOV_OK;
    return init(p->runtime, k->cubes);
}

QovStatus setOldFxSpots(CaptainNode* c, int32_t i) {
    const CaptainCubes* k = c->cubeInfo;
    const PricingProgram* p = c->node->program;
    auto set = runtimeOp<SetFxSpotsFn>(p, 53);
    if (k->cube[0].version <= 0 || k->cube[0].version >= 39 || set == nullptr) return QOV_OK;
    int32_t count = 0;
    const uint8_t* codes = nullptr;
    const uint8_t* values = nullptr;
    QovStatus st = qovrcbfGetPosCurrencies(cubeFileOf(computeOf(c), i), &count, &codes, &values);
    if (st != QOV_OK || count <= 0) return st;
    /* the rates as they lie in the image, which keeps no alignment for them */
    double* rates = cubeAlloc<double>(c->node, count);
    if (rates == nullptr) return QOV_S_NOMEM;
    memcpy(rates, values, 8 * static_cast<size_t>(count));
    st = set(p->runtime, i, count, reinterpret_cast<const char*>(codes), rates);
    ostrelFree(c->node, rates);
    return st;
}

}  // namespace

QovStatus LoadDetailPositions(CaptainNode* c) {
    NodeState* ns = c->node;
    if (!c->isActive) return QOV_OK;
    CaptainCubes* k = c->cubeInfo;
    QovStatus st = QOV_OK;
    if (k == nullptr || k->paths[CPB_POS] == nullptr) {
        if (ns->taskJnl != nullptr)
            qovlMessageToJnl(ns->taskJnl, QOV_LVL_ERROR,
                             L"The positions of the stored cubes cannot be loaded again: their paths are gone.", 0);
        st = QOV_S_BADARG;
    }
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    if (st == QOV_OK) st = initOldFxSpots(c);
    for (int32_t i = 0; st == QOV_OK && i < k->cubes; ++i) {
        CubeQueryData& d = k->data[i];
        if (d.positions.bytes == nullptr && d.positions.opened == 0 && HdfsCubeOfRun(ns, i) == nullptr)
            st = ostrelMapFile(ns, cubePath(k, CPB_POS, i), MADV_SEQUENTIAL, host, &d.positions);
        if (st == QOV_OK) st = loadCubePositions(c, i, false);
        if (st == QOV_OK) st = setOldFxSpots(c, i);
        journalLoadFailure(ns, st);
    }
    if (st != QOV_OK) return st;
    rowLengthWalk(c);
    k->loaded = 1;
    return QOV_OK;
}

namespace {

constexpr uint64_t kMissingState = 0xFFFFFE0000000000ull;
constexpr QovStatus kLoadFailed = 0xFFFFFFFFu; /* a loader's failure other than memory and counts */

/* n doubles of the standard missing value from the node pool, or null. */
double* missingVector(NodeState* ns, int32_t n) {
    double* v = cubeAlloc<double>(ns, n > 0 ? n : 1);
    for (int32_t i = 0; v != nullptr && i < n; ++i) memcpy(&v[i], &kMissingState, 8);
    return v;
}

/*
** The values a market state of the node holds: one per market-variable
** description in order up to the first of a kind above 8, plus its size for
** a kind-8 description of size 1 or more.
*/
int32_t expectedStateLength(const CaptainNode* c) {
    int32_t n = 0;
    for (int32_t i = 0; i < c->stateVarCount && c->stateVars != nullptr; ++i) {
        const NameInfo& v = c->stateVars[i];
        if (v.kind > 8) break;
        n += 1 + (v.kind == 8 && v.attr[0] >= 1 ? v.attr[0] : 0);
    }
    return n;
}

/* The context's state vector (one value per market variable) takes v; the threads' base state is it. */
QovStatus handStateOver(CaptainNode* c, const double* v, int32_t n) {
    NodeState* ns = c->node;
    const int32_t W = ns->options.marketRowWidth > 0 ? ns->options.marketRowWidth : 0;
    if (c->stateRow == nullptr) c->stateRow = missingVector(ns, W);
    if (c->stateRow == nullptr) return QOV_S_NOMEM;
    memcpy(c->stateRow, v, 8 * static_cast<size_t>(n < W ? n : W));
    double* row = c->stateRow;
    return ValueSet(computeOf(c), CV_BASE_STATE, &row);
}

}  // namespace

QovStatus LoadMarketStates(CaptainNode* c) {
    NodeState* ns = c->node;
    CaptainCubes* k = c->cubeInfo;
    QovrskPrivate* q = computeOf(c);
    if (ns->options.runType != OSTREL_TASK_QUERY || k == nullptr || k->mktStates != nullptr) return QOV_OK;
    /* an inactive Captain loads only the states of a distributed cube in HDFS, which this grid does not keep */
    if (!c->isActive || q == nullptr) return QOV_OK;
    const int32_t F = k->multiCube != 0 && k->files > 0 ? k->files : 1;
    const int32_t W = ns->options.marketRowWidth > 0 ? ns->options.marketRowWidth : 0;
    const char* firstPath = cubePath(k, CPB_MKTSTS, 0);
    k->mktStates = cubeAlloc<MappedFile>(ns, F);
    k->stateVectors = cubeAlloc<double*>(ns, F);
    CbfImage* images = cubeAlloc<CbfImage>(ns, F);
    if (k->mktStates == nullptr || k->stateVectors == nullptr || images == nullptr) {
        taskMsg(ns, QOV_LVL_ERROR, 265, firstPath != nullptr ? firstPath : "");
        ostrelFree(ns, images);
        ostrelFree(ns, k->stateVectors);
        ostrelFree(ns, k->mktStates);
        k->mktStates = nullptr;
        k->stateVectors = nullptr;
        return kLoadFailed;
    }
    const int32_t expected = expectedStateLength(c);
    QovStatus st = QOV_OK;
    bool loaded = false; /* a market-state file has given the context its vector */
    for (int32_t f = 0; f < F && st == QOV_OK; ++f) {
        /* the file's cube: the last of the run of cubes on that file */
        int32_t cube = f < k->cubes ? f : k->cubes - 1;
        if (k->multiCube != 0) {
            for (int32_t i = 0; i < k->cubes; ++i)
                if (k->cube[i].fileIndex == f) cube = i;
        }
        if (cube < 0) break;
        const NodeCube& nc = k->cube[cube];
        if (nc.mode200 != 0) {
            /* a cube without market states: one missing value per market variable */
            k->stateVectors[f] = missingVector(ns, W);
            if (k->stateVectors[f] == nullptr) st = QOV_S_NOMEM;
            if (st == QOV_OK && !loaded) st = handStateOver(c, k->stateVectors[f], W);
            continue;
        }
        st = ostrelMapFile(ns, cubePath(k, CPB_MKTSTS, cube), MADV_WILLNEED, nullptr, &k->mktStates[f]);
        if (st == QOV_OK && k->mktStates[f].bytes == nullptr && HdfsCubeOfRun(ns, cube) != nullptr &&
            HdfsSeparateStates(ns)) {
            /* a stored cube by position: the rows of its states table, which the Captains shared before the query */
            const HdfsCubeEntry* e = HdfsRunCubeEntry(ns, cube);
            if (e == nullptr || e->statesRows == nullptr) {
                if (ns->taskJnl != nullptr)
                    qovlStatusToJnl(ns->taskJnl, QOV_LVL_ERROR, ostrelMsg(259), e != nullptr ? e->statesName : "");
                st = kLoadFailed;
                break;
            }
            images[f] = CbfImage{e->statesRows, static_cast<uint64_t>(e->statesLength)};
        } else if (st == QOV_OK && k->mktStates[f].bytes == nullptr && HdfsCubeOfRun(ns, cube) != nullptr) {
            /* a stored cube: the market states its first mapped part keeps beside its prices */
            CbfImageList parts{};
            st = storedImages(c, cube, CBF_SLICE_MKTSTATES, &parts);
            if (st == QOV_OK && parts.count > 0) images[f] = parts.images[0];
            qovrcbfImageListFree(&parts);
        }
        if (st == QOV_OK && images[f].bytes != nullptr) {
            /* taken from the store: nothing of the node's own to map */
        } else if (st != QOV_OK || k->mktStates[f].bytes == nullptr) {
            if (st == QOV_OK && ns->taskJnl != nullptr)
                qovlMessageToJnl(ns->taskJnl, QOV_LVL_ERROR, L"The market states of cube %d have no file to load.", 0,
                                 cube + 1);
            st = kLoadFailed;
            break;
        }
        if (images[f].bytes == nullptr) images[f] = CbfImage{k->mktStates[f].bytes, k->mktStates[f].length};
        st = qovrcbfImageListSet(&q->stateImages, q->pool, F, images);
        if (st == QOV_OK && InitCubeFile(q, cube, 0) == QOV_OK)
            st = qovrcbfSetSliceName(cubeFileOf(q, cube), CBF_SLICE_MKTSTATES, k->mktStates[f].path);
        if (st == QOV_OK) st = LoadMktStatesCFDBlk(q, cube, f);
        const CbfStatesRec* rec = st == QOV_OK ? qovrcbfGetMktStates(cubeFileOf(q, cube), &st) : nullptr;
        if (st != QOV_OK || rec == nullptr) {
            if (ns->taskJnl != nullptr) qovlStatusToJnl(ns->taskJnl, QOV_LVL_ERROR, st != QOV_OK ? st : kLoadFailed);
            st = kLoadFailed;
            break;
        }
        const int32_t n = rec->S;
        if (n <= 0) continue;
        /* a state longer than the node's market variables would overrun the context's vector */
        if (n > expected || (nc.version < 47 && n != expected)) {
            if (ns->taskJnl != nullptr)
                qovlMessageToJnl(
                    ns->taskJnl, QOV_LVL_ERROR,
                    L"The market states of cube %d hold %d values where the run's market variables give %d.", 0,
                    cube + 1, n, expected);
            st = 0x803FC009u;
            break;
        }
        double* v = cubeAlloc<double>(ns, n > W ? n : W);
        if (v == nullptr) {
            st = QOV_S_NOMEM;
            break;
        }
        for (int32_t i = n; i < W; ++i) memcpy(&v[i], &kMissingState, 8);
        memcpy(v, rec->base, 8 * static_cast<size_t>(n));
        k->stateVectors[f] = v;
        if (!loaded || f == 0) st = handStateOver(c, v, n);
        loaded = true;
    }
    ostrelFree(ns, images);
    /* the compute object's base state: missing values when no file gave one */
    if (st == QOV_OK && c->stateRow == nullptr) st = handStateOver(c, nullptr, 0);
    return st == QOV_S_NOMEM ? QOV_S_NOMEM : st;
}

namespace {

/*
** The stored parameters of delta-normal cube i (n factors) into the
** node's cube record: the packed matrix and the two vectors must have the
** sizes of the cube's factor count, else the file is refused.
*/
QovStatus keepStoredParameters(NodeState* ns, int32_t i, int32_t n, const CbfParametersRec& rec) {
    const int64_t packed = static_cast<int64_t>(n) * (static_cast<int64_t>(n) + 1) / 2;
    if (rec.c1 != packed || rec.c2 != n || rec.c3 != n || rec.matrix == nullptr || rec.first == nullptr ||
        rec.second == nullptr) {
        if (ns->taskJnl != nullptr)
            qovlMessageToJnl(
                ns->taskJnl, QOV_LVL_ERROR,
                L"The delta-normal parameters of cube %d hold %d, %d and %d values where its %d factors need "
                L"%lld, %d and %d.",
                0, i + 1, rec.c1, rec.c2, rec.c3, n, static_cast<long long>(packed), n, n);
        return kLoadFailed;
    }
    DnParameters& p = ns->cubes[i].dn;
    if (!dnParametersMakeRoom(ns, p, n, true)) return QOV_S_NOMEM;
    memcpy(p.matrix, rec.matrix, static_cast<size_t>(packed) * 8);
    memcpy(p.steps, rec.first, static_cast<size_t>(n) * 8);
    memcpy(p.multipliers, rec.second, static_cast<size_t>(n) * 8);
    p.timeScale = rec.scalar;
    p.held = 1;
    return QOV_OK;
}

}  // namespace

QovStatus LoadParameters(CaptainNode* c) {
    NodeState* ns = c->node;
    CaptainCubes* k = c->cubeInfo;
    QovrskPrivate* q = computeOf(c);
    if (k == nullptr || k->parameters != nullptr || ns->cubes == nullptr) return QOV_OK;
    /* the base Captain of the pricing run wrote the parameters file into its own file set, which its rank reads again */
    if (ns->ownRank != ns->baseCaptain && ns->hdfsCube == 0) return QOV_OK;
    k->parameters = cubeAlloc<MappedFile>(ns, k->cubes > 0 ? k->cubes : 1);
    if (k->parameters == nullptr) return QOV_S_NOMEM;
    const int32_t records = ostrelCubeTotal(ns);
    const int32_t cubes = k->cubes < records ? k->cubes : records;
    for (int32_t i = 0; i < cubes; ++i) {
        NodeCube& nc = k->cube[i];
        if (nc.stateGenMethod != 10 || nc.paramDim <= 0) continue;
        if (q == nullptr || InitCubeFile(q, i, 0) != QOV_OK) return kLoadFailed;
        CbfImageList parts{};
        CbfImage image{};
        QovStatus st = QOV_OK;
        if (HdfsCubeOfRun(ns, i) != nullptr) {
            st = storedImages(c, i, CBF_SLICE_PARAMETERS, &parts);
            if (st == QOV_OK && parts.count > 0) image = parts.images[0];
        }
        if (st == QOV_OK && image.bytes == nullptr) {
            st = ostrelMapFile(ns, cubePath(k, CPB_PARAMS, i), MADV_WILLNEED, nullptr, &k->parameters[i]);
            image = CbfImage{k->parameters[i].bytes, k->parameters[i].length};
            if (st == QOV_OK) st = qovrcbfSetSliceName(cubeFileOf(q, i), CBF_SLICE_PARAMETERS, k->parameters[i].path);
        }
        if (st == QOV_OK && image.bytes == nullptr) {
            if (ns->taskJnl != nullptr)
                qovlMessageToJnl(ns->taskJnl, QOV_LVL_ERROR, L"The parameters of cube %d have no file to load.", 0,
                                 i + 1);
            st = kLoadFailed;
        }
        if (st == QOV_OK) st = LoadParametersFile(q, i, &image, 1) == QOV_OK ? QOV_OK : kLoadFailed;
        if (st == QOV_OK) st = qovrcbfLoadParametersDBlk(cubeFileOf(q, i));
        if (st == TWVS4_DBLK_NOT_AVAIL) {
            qovrcbfImageListFree(&parts);
            return QOV_OK;
        }
        if (st == QOV_OK) st = keepStoredParameters(ns, i, nc.paramDim, qovrcbfGetParameters(cubeFileOf(q, i)));
        qovrcbfImageListFree(&parts);
        if (st == QOV_S_NOMEM) return st;
        if (st != QOV_OK) {
            if (ns->taskJnl != nullptr && st != kLoadFailed) qovlStatusToJnl(ns->taskJnl, QOV_LVL_ERROR, st);
            return kLoadFailed;
        }
        nc.parametersLoaded = 1;
        nc.packedSize = static_cast<int64_t>(nc.paramDim) * (static_cast<int64_t>(nc.paramDim) + 1) / 2;
    }
    return QOV_OK;
}

QovIoeFile* openfileInput(QovIoeExt* ioe, QOVJournal* j, const char* path, int32_t stem, int32_t general) {
    if (ioe == nullptr || path == nullptr) return nullptr;
    QOVChar wide[OSTREL_WORK_NAME_MAX + 1];
    const int32_t n = static_cast<int32_t>(strnlen(path, OSTREL_WORK_NAME_MAX));
    for (int32_t i = 0; i < n; ++i) wide[i] = static_cast<QOVChar>(static_cast<unsigned char>(path[i]));
    wide[n] = 0;
    QovIoeOpenParams p{};
    p.access = 1;
    p.streamKind = 1;
    p.recordLength = 1024;
    p.fixedLength = 1;
    p.flags = 33;
    QOVChar caller[16] = L"schema";
    if (stem >= 0 && stem < OSTREL_WORK_KINDS)
        swprintf(caller, 16, L"%s", general != 0 ? GEN_FILENAMES[stem] : CAPT_FILENAMES[stem]);
    QovIoeFile* f = nullptr;
    const QovStatus st = ioe->open(ioe, wide, n, caller, &p, j, &f);
    if (st != QOV_OK || f == nullptr) {
        if (f != nullptr) f->close(f);
        if (j != nullptr) qovlStatusToJnl(j, QOV_LVL_ERROR, ostrelMsg(258), path);
        return nullptr;
    }
    return f;
}

QovStatus readLargeFile(QovIoeFile* f, QOVJournal* j, void* buf, int64_t length) {
    if (f == nullptr || (buf == nullptr && length > 0)) return QOV_S_BADARG;
    uint8_t* at = static_cast<uint8_t*>(buf);
    int64_t left = length;
    while (left > 0) {
        int64_t got = 0;
        const QovStatus st = f->read(f, at, left, &got);
        if (st == QOV_S_EOD) return st;
        if (st != QOV_OK && st != QOVIOE_S_TRUNC) {
            if (j != nullptr) qovlStatusToJnl(j, QOV_LVL_ERROR, st);
            return st;
        }
        if (got <= 0 || got > left) {
            /* nothing came before the end: the file is shorter than it said */
            if (j != nullptr)
                qovlMessageToJnl(j, QOV_LVL_ERROR, L"The file ended %lld bytes before its announced size.", 0,
                                 static_cast<long long>(left));
            return QOV_S_EOD;
        }
        at += got;
        left -= got;
    }
    return QOV_OK;
}

void CleanUtilityFile(QovIoeExt* ioe, QovIoeFile* f) {
    if (f == nullptr) return;
    QOVChar name[OSTREL_WORK_NAME_MAX + 1] = {};
    int64_t len = f->nameLength;
    if (len > OSTREL_WORK_NAME_MAX) len = OSTREL_WORK_NAME_MAX;
    if (len > 0 && f->name != nullptr) memcpy(name, f->name, static_cast<size_t>(len) * sizeof(QOVChar));
    name[len > 0 ? len : 0] = 0;
    f->close(f);
    if (ioe != nullptr && len > 0) ioe->remove(ioe, name, len);
}

void CaptainCubesRelease(CaptainNode* c) {
    CaptainCubes* k = c != nullptr ? c->cubeInfo : nullptr;
    if (k == nullptr) return;
    releaseQueryView(c);
    for (int32_t i = 0; i < k->cubes && k->data != nullptr; ++i) {
        CubeQueryData& d = k->data[i];
        CubeCtx* cc = computeCube(c, i);
        if (cc != nullptr) {
            /* the containers and lists that read the mappings go first */
            qovrrcReleaseRowsContainer(&cc->positionRows);
            qovrcbfImageListFree(&cc->levelImages);
            qovrcbfImageListFree(&cc->resultImages);
        }
        ostrelUnmapFile(&d.levmap);
        ostrelUnmapFile(&d.prices);
        ostrelUnmapFile(&d.positions);
        ostrelUnmapFile(&d.results);
    }
    if (QovrskPrivate* q = computeOf(c)) qovrcbfImageListFree(&q->stateImages);
    for (int32_t f = 0; f < k->files && k->mktStates != nullptr; ++f) ostrelUnmapFile(&k->mktStates[f]);
    for (int32_t i = 0; i < k->cubes && k->parameters != nullptr; ++i) ostrelUnmapFile(&k->parameters[i]);
    NodeState* ns = c->node;
    for (char*& b : k->paths) {
        ostrelFree(ns, b);
        b = nullptr;
    }
    c->cubeInfo = nullptr;
}

/* ====================================================== The query engine's view */

namespace {

/* Release the view of the loaded cubes (its extension and arrays); the containers stay the cubes'. */
void releaseQueryView(CaptainNode* c) {
    QueryCubes* v = c->queryCubes;
    if (v == nullptr) return;
    FreeQueryMemory(v);
    if (v->avl != nullptr) v->avl->base.release(&v->avl->base);
    NodeState* ns = c->node;
    ostrelFree(ns, v->cubes);
    ostrelFree(ns, v->passCounts);
    ostrelFree(ns, v);
    c->queryCubes = nullptr;
}

/*
** The loaded prices of cube i bound to the threads; rows read straight
** from the mapped price file are walked in bounded memory (the price
** window). A STRESS run prices
** the positions this Captain keeps with the cube, while a cube priced by
** state holds every position's prices on every Captain: its positions are
** then those loaded here, not the price rows' count (base cells keep the
** rows' count).
*/
QovStatus bindPrices(CaptainNode* c, int32_t i) {
    QovrskPrivate* q = computeOf(c);
    const QovStatus st = SetPriceAddr(q, i);
    const CubeFileContext* file = cubeFileOf(q, i);
    if (st == QOV_OK && c->node->options.runType == OSTREL_TASK_STRESS && file != nullptr && file->baseCells == 0)
        computeCube(c, i)->positions = c->cubeInfo->data[i].positionCount;
    const MappedFile& m = c->cubeInfo->data[i].prices;
    CubeCtx* cc = computeCube(c, i);
    if (st == QOV_OK && m.bytes != nullptr && cc != nullptr && cc->prices != nullptr) {
        const int64_t window = ostrelPriceWindowBytes(c->node);
        if (window > 0) qovrrcSetMapWindow(cc->prices, m.bytes, m.length, static_cast<uint64_t>(window));
    }
    return st;
}

/*
** A STRESS run prices the kept positions of cube i itself and its queries
** read those prices only: the stored price rows of a cube without base
** cells are then left unread. They were written in the pricing run's
** layout (its output variables, its threads' shares of the cube's states,
** the base case on its last thread), which a STRESS run's threads do not
** share. A base-cell cube's rows are still read: they give its cells.
*/
bool stressKeepsOwnPrices(CaptainNode* c, int32_t i) {
    const CubeFileContext* file = cubeFileOf(computeOf(c), i);
    return c->node->options.runType == OSTREL_TASK_STRESS && file != nullptr && file->baseCells == 0;
}

/*
** The prices of cube i from its mapped price file: the PRICES slice set up,
** loaded with the threads' value counts and bound to the threads (the
** cube's prices container). A cube without a price file keeps none.
*/
QovStatus loadCubePrices(CaptainNode* c, int32_t i) {
    NodeState* ns = c->node;
    CaptainCubes* k = c->cubeInfo;
    CubeQueryData& d = k->data[i];
    QovrskPrivate* q = computeOf(c);
    CubeCtx* cc = computeCube(c, i);
    if (cc == nullptr) return QOV_OK;
    if (HdfsCubeOfRun(ns, i) != nullptr) {
        /* a stored cube: the prices of every part this Captain mapped, each read in its writer's thread shares */
        CbfImageList parts{};
        QovStatus st = storedImages(c, i, CBF_SLICE_PRICES, &parts);
        if (st == QOV_OK && parts.count > 0) st = InitCubeFile(q, i, 0);
        if (st == QOV_OK && parts.count > 0)
            st = qovrcbfInitSlice(cubeFileOf(q, i), CBF_SLICE_PRICES, parts.count, parts.images);
        const int32_t count = parts.count;
        qovrcbfImageListFree(&parts);
        if (st != QOV_OK || count == 0) return st;
        if (stressKeepsOwnPrices(c, i)) {
            cc->positions = d.positionCount;
            return QOV_OK;
        }
        if (count > 1) {
            QOVPool* pool = ns->base.pool;
            int32_t held = 0;
            int32_t* shares = nullptr;
            st = GetHdfsPartShares(HdfsCubeOfRun(ns, i), CBF_SLICE_PRICES, q->threadCount, pool, &held, &shares);
            if (st == QOV_OK && held != count) st = 0x803FC009u;
            cc->positions = d.positionCount;
            if (st == QOV_OK) st = LoadStoredPricesDBlk(q, i, held, shares);
            if (shares != nullptr) pool->free(pool, shares);
            if (st != QOV_OK) {
                nodeError(
                    ns, L"The prices of the cube's parts on this node cannot be read in their writers' thread shares.");
                return st;
            }
            return bindPrices(c, i);
        }
    } else {
        QovStatus st = ostrelMapFile(ns, cubePath(k, CPB_PRICE, i), MADV_SEQUENTIAL, nullptr, &d.prices);
        if (st != QOV_OK) return st;
        if (d.prices.bytes == nullptr) {
            /* a portfolio kept without prices (DISTRIBUTE): a STRESS run prices its positions itself */
            if (ns->options.runType == OSTREL_TASK_STRESS) cc->positions = d.positionCount;
            /* a query answers from the prices: a price file that holds nothing cannot be read as none */
            if (ns->options.runType == OSTREL_TASK_QUERY && d.prices.opened != 0)
                return emptySliceFile(c, i, CBF_SLICE_PRICES, d.prices);
            return QOV_OK;
        }
        if ((st = InitCubeFile(q, i, 0)) != QOV_OK) return st;
        if ((st = qovrcbfSetSliceName(cubeFileOf(q, i), CBF_SLICE_PRICES, d.prices.path)) != QOV_OK) return st;
        const CbfImage image{d.prices.bytes, d.prices.length};
        if ((st = qovrcbfInitSlice(cubeFileOf(q, i), CBF_SLICE_PRICES, 1, &image)) != QOV_OK) return st;
    }
    QovStatus st = QOV_OK;
    cc->positions = d.positionCount;
    if (stressKeepsOwnPrices(c, i)) return QOV_OK;
    if ((st = LoadPricesDBlk(q, i)) != QOV_OK) return st;
    return bindPrices(c, i);
}

}  // namespace

QovStatus SetupQueryCubes(CaptainNode* c) {
    NodeState* ns = c->node;
    CaptainCubes* k = c->cubeInfo;
    QovrskPrivate* q = computeOf(c);
    releaseQueryView(c);
    if (!c->isActive || k == nullptr || q == nullptr || q->threads == nullptr) return QOV_OK;
    /* a stored cube's prices hold the values of its run's output variables, as the pricing laid them out */
    const int32_t rt = ns->options.runType;
    if ((rt == OSTREL_TASK_QUERY || rt == OSTREL_TASK_STRESS || rt == OSTREL_TASK_PRICE) && ns->statColCount > 0) {
        q->shape.valuesPerHorizon = ns->statColCount;
        q->shape.mtmValues = ns->plainVarCount;
        SetSizes(q);
    }
    const int32_t held = cubeCountOf(q);
    const int32_t n = k->cubes < held ? k->cubes : held;
    /* cubes set side by side keep their own horizons: a state's values in their rows and their states are theirs, not the run's */
    if (k->multiCube != 0 && ns->options.runType == OSTREL_TASK_QUERY)
        for (int32_t i = 0; i < n; ++i) {
            q->cubes[i].horizons = k->cube[i].horizons > 1 ? k->cube[i].horizons : 1;
            q->cubes[i].stateValues = q->shape.valuesPerHorizon * q->cubes[i].horizons;
        }
    /* the stored base cells of every cube were written with the base case after the states (see the pricing set-up) */
    if (ns->options.runType == OSTREL_TASK_QUERY && ns->statColCount > 0)
        SetBaseCellSizes(q, n, ns->statColCount, ns->plainVarCount, k->multiCube != 0);
    QovStatus st = QOV_OK;
    for (int32_t i = 0; i < n && st == QOV_OK; ++i) st = loadCubePrices(c, i);
    if (st != QOV_OK) return st;
    QueryCubes* v = cubeAlloc<QueryCubes>(ns, 1);
    if (v == nullptr) return QOV_S_NOMEM;
    c->queryCubes = v;
    /*
    ** A cube's cell is its cube file's: the sub-cubes of one logical cube
    ** (every sub-cube of a joined cube, when the General sent no cube
    ** entries) add into one cell and share its result sets, while the
    ** logical cubes of a comparison are held apart.
    */
    const int32_t A = ns->logicalCubes > 0 ? ns->logicalCubes : 1;
    for (int32_t i = 0; i < n; ++i)
        if (k->multiCube != 0 && (k->cube[i].fileIndex < 0 || k->cube[i].fileIndex >= A)) {
            nodeError(ns, L"Cube %d names the cube file %d of a run of %d.", i + 1, k->cube[i].fileIndex, A);
            return QOV_S_BADARG;
        }
    v->cubes = cubeAlloc<CubeQueryCtx>(ns, n);
    v->passCounts = cubeAlloc<int32_t>(ns, A);
    int32_t* setsOf = cubeAlloc<int32_t>(ns, 2 * A);
    if (v->cubes == nullptr || v->passCounts == nullptr || setsOf == nullptr) return QOV_S_NOMEM;
    int32_t* firstOf = setsOf + A; /* per cell: its first result set */
    QOVHandle* h = Exported_QOVHandle;
    v->host = h;
    v->avl = reinterpret_cast<QoveavlExt*>(h->qovExtensionLoad(h, L"qoveavl", 7, nullptr, nullptr));
    if (v->avl == nullptr) {
        nodeError(ns, L"The query engine cannot load its tree extension.");
        return QOV_S_BADARG;
    }
    v->ccvars = q->ccvars;
    v->options = &ns->options;
    v->K = 0; /* the query step's set-up gives the class variables of its keys */
    v->cubeCount = n;
    v->activeCubes = A;
    /* one result set per horizon of a cell's first cube, numbered on over the cells; a header row per result set */
    for (int32_t a = 0; a < A; ++a) setsOf[a] = 0;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t a = k->multiCube != 0 ? k->cube[i].fileIndex : 0;
        if (setsOf[a] == 0) setsOf[a] = k->cube[i].horizons > 1 ? k->cube[i].horizons : 1;
    }
    for (int32_t a = 0, at = 0; a < A; ++a) {
        firstOf[a] = at;
        at += setsOf[a] > 0 ? setsOf[a] : 1;
    }
    int32_t widest = 1;
    for (int32_t i = 0; i < n; ++i) {
        CubeCtx& cc = q->cubes[i];
        CubeQueryCtx& x = v->cubes[i];
        x.activePos = k->multiCube != 0 ? k->cube[i].fileIndex : 0;
        x.resultSets = setsOf[x.activePos];
        x.firstResultSet = firstOf[x.activePos];
        if (x.resultSets > widest) widest = x.resultSets;
        x.cubeNumber = i;
        x.positions = cc.positions;
        x.passCount = cc.positions;
        x.T1 = k->data[i].d[0];
        x.T2 = k->data[i].d[1];
        x.values = cc.prices;
        x.positionRows = cc.positionRows;
        /* the cube's level keys: empty until the query step makes the levels of its class variables */
        if (cc.levelKeys == nullptr)
            cc.levelKeys = static_cast<LevKeyTable*>(q->pool->alloc(q->pool, sizeof(LevKeyTable), QOV_ALLOC_ZERO));
        if (cc.levelKeys == nullptr) return QOV_S_NOMEM;
        x.levKeys = cc.levelKeys;
        x.posLevels = cubeAlloc<int32_t>(ns, cc.positions > 0 ? cc.positions : 1);
        x.levelCount = cc.positions;
        if (x.posLevels == nullptr) return QOV_S_NOMEM;
        v->passCounts[x.activePos] += cc.positions;
    }
    ostrelFree(ns, setsOf);
    v->thread = q->threads[0];
    v->compute = q;
    v->journal = ns->taskJnl != nullptr ? ns->taskJnl : ns->errJnl;
    v->worker = ns->ownRank;
    v->V = q->shape.valuesPerHorizon;
    v->X = q->shape.mtmValues;
    v->totalStates = q->stateCount;
    /* a STRESS run's queries read the positions' stress prices, over the scenarios each query makes active */
    v->pricesStresses = ns->options.runType == OSTREL_TASK_STRESS ? 1 : 0;
    v->headerRows = widest;
    return QOV_OK;
}
