/*
** The rows container and its row iterators: loading from a cube file's
** blocks or directly from the pricing engine's stores, stepping, seeking
** and the getters of the current row. Pricing, distribution and the query
** code call it; rows already in memory are never copied.
*/
#include "grid/cube/qovrcontainer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "grid/pricing/qovrsk.h"

namespace {

// A count of zero still asks for one byte, so a null result always means that memory ran out and
// callers need no special case for a container of no threads or a table of no columns.
void* zalloc(QOVPool* p, uint64_t n) { return p->alloc(p, n > 0 ? n : 1, QOV_ALLOC_ZERO); }

// Entry k sits at byte 4 * k, so k = 3 reads bytes 12 to 15. The copy through memcpy lets the
// table start at any byte, where a cast to an int32_t pointer would demand alignment.
int32_t i32At(const uint8_t* p, int64_t k) {
    int32_t v;
    memcpy(&v, p + 4 * k, 4);
    return v;
}

/* A fresh parts array of n parts; the row counts start again (a reload of the cube counts its rows once). */
ContainerPart* allocParts(RowsContainer* rc, int32_t n) {
    rc->rowCount = 0;
    rc->cellPositions = 0;
    rc->parts = static_cast<ContainerPart*>(zalloc(rc->pool, static_cast<uint64_t>(n) * sizeof(ContainerPart)));
    if (rc->parts != nullptr) rc->partCount = n;
    return rc->parts;
}

/* The thread layouts of a part: rc->threads records, the first count of them copied from src. */
ThreadRowLayout* copyLayouts(RowsContainer* rc, const ThreadRowLayout* src, int32_t count) {
    // The records are zeroed first, so a thread the source has no layout for gets rows of length
    // 0. With 4 container threads and a count of 3, the fourth record stays all zero.
    auto* l = static_cast<ThreadRowLayout*>(zalloc(rc->pool, static_cast<uint64_t>(rc->threads) * sizeof(ThreadRowLayout)));
    if (l != nullptr && src != nullptr)
        memcpy(l, src, static_cast<size_t>(count < rc->threads ? count : rc->threads) * sizeof(ThreadRowLayout));
    return l;
}

// There is one source per thread of the container, not of the cube, because the iterators index
// the array with their own thread number, which is checked against rc->threads.
RowSource* newSources(RowsContainer* rc) {
    return static_cast<RowSource*>(zalloc(rc->pool, static_cast<uint64_t>(rc->threads) * sizeof(RowSource)));
}

/* A fresh parts array for the partitions of the cube's block kind: a load
** failure when the block is not loaded, no memory when the array is not. */
QovStatus partsOfBlock(RowsContainer* rc, const CubeFileContext* cube, int32_t kind) {
    if (!qovrcbfIsDBlkLoaded(cube, kind)) return TWVS4_RC_LOAD_FAIL;
    if (allocParts(rc, qovrcbfGetNumDBlkParts(cube, kind)) == nullptr) return TWVS4_RC_NO_MEM;
    return QOV_OK;
}

/* What a load returns for a partition record the cube did not give: the getter's status, else a load failure. */
QovStatus missingRecord(QovStatus st) { return st != QOV_OK ? st : TWVS4_RC_LOAD_FAIL; }

/* The thread sections a part has in both the cube and the container. */
int32_t sharedThreads(const RowsContainer* rc, const CubeFileContext* cube) {
    // The cube's section arrays have cube->T entries and the container's have rc->threads, so
    // loops over both run to the smaller: a cube of 8 threads read into a container of 6 gives
    // sections 0 to 5.
    return cube->T < rc->threads ? cube->T : rc->threads;
}

// Marks a cube without partitions as fully loaded with no rows. Prices and positions also get
// keysLoaded, since their loaders return early only when both flags are set; the counterparty
// loader looks at rowsLoaded alone. Iterators made on such a container report the end at once.
void setEmpty(RowsContainer* rc) {
    rc->rowCount = 0;
    rc->partCount = 0;
    rc->rowsLoaded = 1;
    if (rc->requested == RC_REQ_PRICES || rc->requested == RC_REQ_POSITIONS) rc->keysLoaded = 1;
}

// Binds each counterparty partition to one part. Rows and score sections stay in the cube's own
// memory and the part only points at them, so the block must stay loaded for as long as the
// container or its iterators are read.
QovStatus cptysFromCube(RowsContainer* rc, CubeFileContext* cube) {
    if (rc->rowsLoaded != 0) return QOV_OK;
    const QovStatus opened = partsOfBlock(rc, cube, DBLK_CPTYS);
    if (opened != QOV_OK) return opened;
    rc->dataKind = RC_CPTYS;
    const int32_t T = sharedThreads(rc, cube);
    for (int32_t p = 0; p < rc->partCount; ++p) {
        QovStatus st = QOV_OK;
        const CbfCptysRec* x = qovrcbfGetCounterparties(cube, p, &st);
        if (x == nullptr) return missingRecord(st);
        ContainerPart& part = rc->parts[p];
        part.rowCount = x->J;
        part.rowLength = x->Z;
        part.rows = x->rows;
        rc->rowCount += x->J;
        bool scored = false;
        // One thread section present is enough to call the part scored. A thread whose section is
        // null gets a source with null rows, and the iterator then gives no score for it.
        for (int32_t i = 0; i < T; ++i) scored = scored || x->sections[i] != nullptr;
        // E divides the section units below, so this skip also keeps a zero out of that division.
        if (!scored || x->E <= 0) continue;
        /* a thread section holds E score rows back to back */
        part.scored = x->E;
        part.scoreSources = newSources(rc);
        part.scoreLengths = static_cast<uint64_t*>(zalloc(rc->pool, static_cast<uint64_t>(rc->threads) * 8));
        if (part.scoreSources == nullptr || part.scoreLengths == nullptr) return TWVS4_RC_NO_MEM;
        for (int32_t i = 0; i < T; ++i) {
            part.scoreSources[i].kind = RC_SRC_MEMORY;
            part.scoreSources[i].rows = reinterpret_cast<const double*>(x->sections[i]);
            // The units of a section are shared evenly by its E rows, which gives the stride in
            // doubles that placeRow uses: 120 units over 4 rows make score rows of 30 doubles.
            part.scoreLengths[i] = x->sectionUnits[i] / static_cast<uint64_t>(x->E);
        }
    }
    rc->rowsLoaded = 1;
    return QOV_OK;
}

// Binds the fixed-size position records of each partition. Rows loaded without their level keys do
// not count as finished, so a second call builds the parts again, and allocParts resets the row
// count so that nothing is counted twice.
QovStatus positionsFromCube(RowsContainer* rc, CubeFileContext* cube) {
    if (rc->rowsLoaded != 0 && rc->keysLoaded != 0) return QOV_OK;
    const QovStatus opened = partsOfBlock(rc, cube, DBLK_POSITIONS);
    if (opened != QOV_OK) return opened;
    rc->dataKind = RC_POSITIONS;
    for (int32_t p = 0; p < rc->partCount; ++p) {
        QovStatus st = QOV_OK;
        const CbfPositionsRec* x = qovrcbfGetPositions(cube, p, &st);
        if (x == nullptr) return missingRecord(st);
        ContainerPart& part = rc->parts[p];
        part.rowCount = x->R;
        part.rows = x->rows;
        part.rowLength = x->Z;
        part.recordSize = x->A;
        // The flags are taken only when there is one for each row, because the iterator moves this
        // pointer along with the rows and does not check its length. With 100 rows and 80 flags
        // the pointer stays null and the flag of every row reads as 0.
        part.collateral = x->map != nullptr && x->L >= x->R ? x->map : nullptr;
        rc->rowCount += x->R;
    }
    // Only the rows are done here. keysLoaded stays as it was, so that qovrrcLoadLevelKeysFromCube
    // can still attach the level columns.
    rc->rowsLoaded = 1;
    return QOV_OK;
}

/* Cells of one partition built in the pool: their list, statistics and position entries. */
QovStatus cellsOfPartition(RowsContainer* rc, const CubeFileContext* cube, int32_t p, ContainerPart& part) {
    // Turns the flat arrays of a base-cell partition into a linked list of BaseCell records, each
    // with its own list of positions. The records come from the container's pool, while their
    // value pointers lead into the cube's block, which must therefore outlive them.
    CbfBasecells cb{};
    const QovStatus got = qovrcbfGetBasecells(cube, p, &cb);
    if (got != QOV_OK) return got;
    const CbfBasecells* x = &cb;
    const int64_t n = x->N, V = static_cast<int64_t>(x->V), W = static_cast<int64_t>(x->W);
    // A partition with no cells, or without one of the arrays each cell needs, is not an error:
    // firstCell stays null and an iterator finds no cell on it.
    if (n <= 0 || x->cellValues == nullptr || x->subCounts == nullptr || x->records == nullptr) return QOV_OK;
    auto* cells = static_cast<BaseCell*>(rc->pool->alloc(rc->pool, static_cast<uint64_t>(n) * sizeof(BaseCell), QOV_ALLOC_ZERO));
    if (cells == nullptr) return QOV_S_NOMEM;
    int64_t total = 0;
    for (int64_t k = 0; k < n; ++k) {
        BaseCell& c = cells[k];
        // Value rows lie back to back, V doubles each: with V = 50, cell 2 starts at double 100.
        c.values = reinterpret_cast<const double*>(x->cellValues) + k * V;
        // NaN is the only double that differs from itself, so this counts the NaN values of the
        // cell.
        for (int64_t j = 0; j < V; ++j) c.nanCount += c.values[j] != c.values[j] ? 1 : 0;
        c.next = k + 1 < n ? &cells[k + 1] : nullptr;
        // Levels are stored cell by cell, K to a cell, so storedLevel indexes them directly by
        // variable. This differs from the level-key tables of prices and positions, which lie
        // column by column.
        c.levels = x->keys != nullptr ? reinterpret_cast<const int32_t*>(x->keys) + k * x->K : nullptr;
        // Each record is 24 bytes, the three doubles that qovrriGetSummaryInstStats later hands
        // out.
        memcpy(c.stats, x->records + 24 * k, 24);
        c.positions = i32At(x->subCounts, k);
        c.missing = x->extras != nullptr ? i32At(x->extras, k) : 0;
        // Negative counts add nothing, here and in the container's own total, so they cannot
        // offset the entries of other cells in the check against H below.
        if (c.positions > 0) total += c.positions;
        rc->cellPositions += static_cast<uint32_t>(c.positions > 0 ? c.positions : 0);
    }
    // The position lists are built only when the counts fit in the H entries the block holds;
    // otherwise the walk below would run past the arrays. The cells are then kept without lists,
    // so firstPos can be null although positions is above zero.
    if (total > 0 && total <= x->H && x->subFirst != nullptr && x->subValues != nullptr) {
        auto* e = static_cast<BaseCellPosition*>(
            rc->pool->alloc(rc->pool, static_cast<uint64_t>(total) * sizeof(BaseCellPosition), QOV_ALLOC_ZERO));
        if (e == nullptr) {
            // No part points at the cells yet, so they are given back here before the failure is
            // returned.
            rc->pool->free(rc->pool, cells);
            return QOV_S_NOMEM;
        }
        int64_t at = 0;
        for (int64_t k = 0; k < n; ++k) {
            BaseCell& c = cells[k];
            // The index at runs on across cells, since the entries of all cells lie in one
            // sequence. With counts 2, 0 and 3, the first cell takes entries 0 and 1, the second
            // none and the third entries 2 to 4.
            for (int32_t q = 0; q < c.positions; ++q, ++at) {
                BaseCellPosition& b = e[at];
                b.instLevel = i32At(x->subFirst, at);
                b.flag = x->subSecond != nullptr ? i32At(x->subSecond, at) : 0;
                b.values = reinterpret_cast<const double*>(x->subValues) + at * W;
                // The first entry becomes the head and each later one is hung on the previous
                // tail. The records came zeroed, so the last entry's next is already null.
                if (c.firstPos == nullptr) c.firstPos = &b;
                else c.lastPos->next = &b;
                c.lastPos = &b;
            }
        }
    }
    part.firstCell = cells;
    return QOV_OK;
}

// Binds price rows, or builds base cells when the cube holds those instead. Layouts and row
// pointers are taken as they stand at this moment, so changes that deltasOfOldCube or
// LoadStoredPricesDBlk make to the block must be finished before this runs.
QovStatus pricesFromCube(RowsContainer* rc, CubeFileContext* cube) {
    if (rc->rowsLoaded != 0 && rc->keysLoaded != 0) return QOV_OK;
    const QovStatus opened = partsOfBlock(rc, cube, DBLK_PRICES);
    if (opened != QOV_OK) return opened;
    const bool cells = qovrcbfHasBasecells(cube);
    rc->dataKind = cells ? RC_BASECELLS : RC_PRICES;
    const int32_t T = sharedThreads(rc, cube);
    for (int32_t p = 0; p < rc->partCount; ++p) {
        QovStatus st = QOV_OK;
        const CbfPricesRec* x = qovrcbfGetPrices(cube, p, &st);
        if (x == nullptr) return missingRecord(st);
        ContainerPart& part = rc->parts[p];
        part.rowCount = x->N;
        rc->rowCount += x->N;
        part.layouts = copyLayouts(rc, x->entries, T);
        if (part.layouts == nullptr) return TWVS4_RC_NO_MEM;
        if (cells) {
            part.cellRowLength = static_cast<int64_t>(cube->V);
            // The number of level variables bounds the index in storedLevel, which reads the
            // levels straight from each cell.
            part.levelVars = x->K;
            st = cellsOfPartition(rc, cube, p, part);
            if (st != QOV_OK) return st;
            continue;
        }
        if (x->threadValues == nullptr) return TWVS4_RC_LOAD_FAIL;
        part.missing = x->map;
        part.collateral = x->second;
        part.sources = newSources(rc);
        if (part.sources == nullptr) return TWVS4_RC_NO_MEM;
        for (int32_t i = 0; i < T; ++i) {
            // A thread may lack rows only if the part is empty or the thread's row length is 0. In
            // other cases the load fails here, so that no iterator steps through rows that do not
            // exist.
            if (x->threadValues[i] == nullptr && x->N > 0 && x->entries[i].length > 0) return TWVS4_RC_LOAD_FAIL;
            part.sources[i].kind = RC_SRC_MEMORY;
            part.sources[i].rows = reinterpret_cast<const double*>(x->threadValues[i]);
        }
    }
    rc->rowsLoaded = 1;
    // Base cells carry their levels within each cell, so no separate key load follows. Price rows
    // still wait for qovrrcLoadLevelKeysFromCube.
    if (cells) rc->keysLoaded = 1;
    return QOV_OK;
}

}  // namespace

/* ================================================ Container operations */

QovStatus qovrrcInitRowsContainer(QOVHandle* h, QOVJournal* journal, int32_t requested, int32_t threads,
                                  uint64_t reserved, RowsContainer** out) {
    if (out == nullptr) return QOV_OK;
    *out = nullptr;
    // The container and all its tables live in a pool made just for it, so one destroy in
    // qovrrcReleaseRowsContainer frees everything. If the container record itself cannot be had,
    // the new pool is destroyed again before returning.
    if (h == nullptr) return TWVS4_RC_NO_MEM;
    QOVPoolParams pp{};
    pp.flags = QOV_POOL_SERIAL;
    QOVPool* pool = h->qovPoolCreate(h, &pp, L"RowsContainerPool", journal);
    if (pool == nullptr) return TWVS4_RC_NO_MEM;
    auto* rc = static_cast<RowsContainer*>(pool->alloc(pool, sizeof(RowsContainer), QOV_ALLOC_ZERO));
    if (rc == nullptr) {
        pool->destroy(pool);
        return TWVS4_RC_NO_MEM;
    }
    rc->pool = pool;
    rc->journal = journal;
    // A negative thread count becomes 0. Such a container can still serve positions and
    // counterparties, whose rows are not split by thread, but an iterator over prices or base
    // cells reports the end at once.
    rc->threads = threads > 0 ? threads : 0;
    rc->reserved = reserved;
    rc->requested = static_cast<uint32_t>(requested);
    // This kind is provisional: each loader sets the kind it really found, for instance base cells
    // where prices were requested.
    rc->dataKind = requested == 0 ? RC_PRICES : requested == 1 ? RC_POSITIONS : requested == 2 ? RC_CPTYS : RC_UNKNOWN;
    *out = rc;
    return QOV_OK;
}

// Loads what the container was made for and then, if the cube already has its level keys, attaches
// them. The cube is remembered because the level and value getters look things up in it later, so
// it must outlive the container's use.
QovStatus qovrrcLoadFromCubeFile(RowsContainer* rc, CubeFileContext* cube) {
    if (rc == nullptr || cube == nullptr) return TWVS4_RC_LOAD_FAIL;
    rc->cube = cube;
    if (!qovrcbfHasPartitions(cube)) {
        setEmpty(rc);
        return QOV_OK;
    }
    QovStatus st = TWVS4_RC_LOAD_FAIL;
    switch (rc->requested) {
        // Counterparties return directly, since the level keys attached below belong to prices and
        // positions only.
        case RC_REQ_CPTYS: return cptysFromCube(rc, cube);
        case RC_REQ_POSITIONS: st = positionsFromCube(rc, cube); break;
        case RC_REQ_PRICES: st = pricesFromCube(rc, cube); break;
        default: return TWVS4_RC_LOAD_FAIL;
    }
    /* the level keys go on when the cube has them loaded; else the cube layer attaches them later */
    if (st != QOV_OK || !qovrcbfIsDBlkLoaded(cube, DBLK_LEVEL_KEYS)) return st;
    const QovStatus keys = qovrrcLoadLevelKeysFromCube(rc, cube);
    // Missing keys do not spoil a good row load. keysLoaded stays 0 in that case and the keys can
    // be attached by a later call.
    return keys == TWVS4_DBLK_NOT_AVAIL ? QOV_OK : keys;
}

// Attaches to each part one pointer per level variable into the cube's key table. It may run after
// the rows are loaded or, for a container without parts, open the parts itself from the level-key
// block; called again once the keys are attached, it does nothing.
QovStatus qovrrcLoadLevelKeysFromCube(RowsContainer* rc, CubeFileContext* cube) {
    if (rc == nullptr || cube == nullptr) return TWVS4_RC_LOAD_FAIL;
    if (rc->keysLoaded != 0) return QOV_OK;
    rc->cube = cube;
    if (!qovrcbfHasPartitions(cube)) {
        setEmpty(rc);
        rc->keysLoaded = 1;
        return QOV_OK;
    }
    // The cells already point at their own levels.
    if (rc->dataKind == RC_BASECELLS) return QOV_OK;
    if (rc->parts == nullptr) {
        const QovStatus opened = partsOfBlock(rc, cube, DBLK_LEVEL_KEYS);
        if (opened != QOV_OK) return opened;
    }
    const int32_t K = cube->levelK > 0 ? cube->levelK : 0;
    for (int32_t p = 0; p < rc->partCount; ++p) {
        QovStatus st = QOV_OK;
        const CbfLevelKeysRec* x = qovrcbfGetLevelKeys(cube, p, &st);
        if (x == nullptr) return st;
        const uint8_t* table = x->first;
        int32_t length = x->R1, has = x->flag1;
        // Positions prefer the second table when the partition has one, together with that table's
        // own length and flag. Mixing the length of one table with the other would place every
        // column after the first wrongly.
        if (rc->dataKind == RC_POSITIONS && x->second != nullptr && x->R2 > 0) {
            table = x->second;
            length = x->R2;
            has = x->flag2;
        }
        // A partition that holds no levels ends the load without error and leaves keysLoaded at 0,
        // so the getters report no level and a later call looks again.
        if (has == 0) return QOV_OK;
        auto* cols = static_cast<const int32_t**>(zalloc(rc->pool, static_cast<uint64_t>(K) * sizeof(int32_t*)));
        if (cols == nullptr) return TWVS4_RC_NO_MEM;
        // The table is laid out column after column, so with a length of 1000 the column of
        // variable 2 begins at entry 2000. Only the array of pointers is allocated; the columns
        // stay in the cube.
        for (int32_t j = 0; j < K && table != nullptr; ++j)
            cols[j] = reinterpret_cast<const int32_t*>(table) + static_cast<int64_t>(j) * length;
        ContainerPart& part = rc->parts[p];
        part.levelCols = table != nullptr ? cols : nullptr;
        // storedLevel checks the row within the part against this length before it reads a column.
        part.levelKeyCount = length;
        part.levelVars = table != nullptr ? K : 0;
    }
    rc->keysLoaded = 1;
    return QOV_OK;
}

// Binds the pricing engine's rows as part 0 without going through a cube. Layouts and source
// records are copied, but the rows, price blocks, files, missing counts, flags and level columns
// are borrowed, so the caller must keep them until the container's readers are done.
QovStatus qovrrcLoadFromPrices(RowsContainer* rc, int32_t rowCount, const CbfPriceSource* sources,
                               const ThreadRowLayout* layouts, const uint8_t* missing, const uint8_t* collateral,
                               const int32_t** levelCols, int32_t levelVars, int32_t levelKeys) {
    if (rc == nullptr) return TWVS4_RC_LOAD_FAIL;
    if (rc->rowsLoaded != 0 && rc->keysLoaded != 0) return QOV_OK;
    if (rowCount > 0 && (sources == nullptr || layouts == nullptr)) return TWVS4_RC_LOAD_FAIL;
    // When the level keys were attached first, the part they made is kept and its rows are filled
    // in here.
    if (rc->parts == nullptr) {
        if (allocParts(rc, 1) == nullptr) return TWVS4_RC_NO_MEM;
        rc->dataKind = RC_PRICES;
    }
    ContainerPart& part = rc->parts[0];
    const int32_t n = rowCount > 0 ? rowCount : 0;
    part.rowCount = n;
    rc->rowCount = n;
    part.layouts = copyLayouts(rc, layouts, rc->threads);
    part.sources = newSources(rc);
    if (part.layouts == nullptr || part.sources == nullptr) return TWVS4_RC_NO_MEM;
    part.missing = missing;
    part.collateral = collateral;
    part.levelCols = levelCols;
    /* a reader finds no level past the columns' entries, which may be fewer than the rows */
    part.levelVars = levelCols != nullptr && levelVars > 0 ? levelVars : 0;
    part.levelKeyCount = levelCols != nullptr && levelKeys > 0 ? levelKeys : 0;
    QovStatus st = QOV_OK;
    for (int32_t i = 0; sources != nullptr && i < rc->threads; ++i) {
        RowSource& s = part.sources[i];
        switch (sources[i].kind) {
            case 0:
                s.kind = RC_SRC_FILE;
                s.file = sources[i].file;
                // The offset counts bytes to row 0 of this thread; placeRow adds the row's
                // distance to it.
                s.fileBase = sources[i].offset;
                break;
            case 1: s.kind = RC_SRC_MEMORY; s.rows = sources[i].rows; break;
            case 2: s.kind = RC_SRC_CHAIN; s.chain = sources[i].blocks; break;
            default: st = TWVS4_RC_LOAD_FAIL; break;
        }
    }
    // A source of an unknown kind fails the load before rowsLoaded is set, so the container does
    // not pass for loaded.
    if (st != QOV_OK) return st;
    rc->rowsLoaded = 1;
    // Without columns the flag stays clear, which lets the keys be taken from a cube afterwards.
    if (levelCols != nullptr) rc->keysLoaded = 1;
    return QOV_OK;
}

// Takes over a list of cells built by the caller, who keeps owning it. The cells are linked, not
// copied, so neither the cells nor their next pointers may change while iterators walk them.
QovStatus qovrrcLoadFromBaseCells(RowsContainer* rc, int32_t cellCount, int32_t cellPositions, BaseCell* first,
                                  int32_t cellRowLength, const ThreadRowLayout* layouts, int32_t buildIndex) {
    if (rc == nullptr) return TWVS4_RC_LOAD_FAIL;
    if (rc->rowsLoaded != 0) return QOV_OK;
    if (cellCount > 0 && (first == nullptr || layouts == nullptr)) return TWVS4_RC_LOAD_FAIL;
    if (rc->parts == nullptr && allocParts(rc, 1) == nullptr) return TWVS4_RC_NO_MEM;
    rc->dataKind = RC_BASECELLS;
    ContainerPart& part = rc->parts[0];
    const int32_t n = cellCount > 0 ? cellCount : 0;
    part.rowCount = n;
    rc->rowCount = n;
    rc->cellPositions = static_cast<uint32_t>(cellPositions > 0 ? cellPositions : 0);
    part.layouts = copyLayouts(rc, layouts, rc->threads);
    if (part.layouts == nullptr) return TWVS4_RC_NO_MEM;
    part.firstCell = first;
    part.cellRowLength = cellRowLength;
    // Only the low byte of buildIndex decides. The index makes a seek to any row a single lookup,
    // whereas cellAt without it follows k links from the head to reach row k.
    if ((buildIndex & 0xFF) != 0 && n > 0) {
        part.cellIndex = static_cast<BaseCell**>(zalloc(rc->pool, static_cast<uint64_t>(n) * sizeof(BaseCell*)));
        if (part.cellIndex == nullptr) return TWVS4_RC_NO_MEM;
        BaseCell* c = first;
        // A list shorter than n leaves the remaining entries null, which placeRow then reports as
        // a missing cell.
        for (int32_t k = 0; k < n && c != nullptr; ++k, c = c->next) part.cellIndex[k] = c;
    }
    rc->rowsLoaded = rc->keysLoaded = 1;
    return QOV_OK;
}

// Binds position records in memory as part 0. The stride from one record to the next is rowLength
// in bytes; recordSize is only kept with the part. Rows, flags and columns stay the caller's.
QovStatus qovrrcLoadFromPositions(RowsContainer* rc, int32_t rowCount, const uint8_t* rows, int32_t recordSize,
                                  int32_t rowLength, const uint8_t* collateral, const int32_t** levelCols) {
    if (rc == nullptr) return TWVS4_RC_LOAD_FAIL;
    if (rc->rowsLoaded != 0 && rc->keysLoaded != 0) return QOV_OK;
    if (rc->parts == nullptr && allocParts(rc, 1) == nullptr) return TWVS4_RC_NO_MEM;
    rc->dataKind = RC_POSITIONS;
    ContainerPart& part = rc->parts[0];
    part.rowCount = rowCount > 0 ? rowCount : 0;
    rc->rowCount = part.rowCount;
    part.rows = rows;
    part.recordSize = recordSize;
    part.rowLength = rowLength;
    part.collateral = collateral;
    part.levelCols = levelCols;
    rc->rowsLoaded = rc->keysLoaded = 1;
    return QOV_OK;
}

// Loads counterparty rows with optional score rows per thread, from memory or files. With an order
// the rows are laid out anew in a copy; without one they are used where they lie. Scores are found
// by the final row number and are not rearranged, so they must already come in that order.
QovStatus qovrrcLoadFromCptys(RowsContainer* rc, int32_t rowCount, uint64_t rowLength, const uint8_t* rows,
                              const int32_t* order, int32_t scored, const double* const* scoreRows,
                              const uint64_t* scoreLengths, QovIoeFile* const* scoreFiles) {
    if (rc == nullptr) return TWVS4_RC_LOAD_FAIL;
    if (rc->rowsLoaded != 0) return QOV_OK;
    if (rc->parts == nullptr && allocParts(rc, 1) == nullptr) return TWVS4_RC_NO_MEM;
    rc->dataKind = RC_CPTYS;
    ContainerPart& part = rc->parts[0];
    const int32_t n = rowCount > 0 ? rowCount : 0;
    part.rowCount = n;
    rc->rowCount = n;
    part.scored = scored;
    part.rowLength = static_cast<int64_t>(rowLength);
    part.rows = rows;
    if (order != nullptr && n > 0) {
        // Every entry is checked before anything is copied, since a bad one would read outside the
        // rows. The source has n rows too, so 0 to n - 1 are valid and -1 means no source row.
        for (int32_t i = 0; i < n; ++i)
            if (order[i] < -1 || order[i] >= n) return TWVS4_RC_LOAD_FAIL;
        auto* copy = static_cast<uint8_t*>(zalloc(rc->pool, static_cast<uint64_t>(n) * rowLength));
        if (copy == nullptr) return TWVS4_RC_NO_MEM;
        // The copy starts zeroed and an entry of -1 leaves its row so. The order 2, -1, 0 gives
        // source row 2, a row of zeros and source row 0.
        for (int32_t i = 0; i < n && rows != nullptr; ++i)
            if (order[i] >= 0) memcpy(copy + i * rowLength, rows + static_cast<uint64_t>(order[i]) * rowLength, rowLength);
        part.rows = copy;
    }
    if (scoreRows != nullptr || scoreFiles != nullptr) {
        part.scoreSources = newSources(rc);
        part.scoreLengths = static_cast<uint64_t*>(zalloc(rc->pool, static_cast<uint64_t>(rc->threads) * 8));
        if (part.scoreSources == nullptr || part.scoreLengths == nullptr) return TWVS4_RC_NO_MEM;
        for (int32_t i = 0; i < rc->threads; ++i) {
            part.scoreLengths[i] = scoreLengths != nullptr ? scoreLengths[i] : 0;
            // Files take precedence when both forms are given. No base offset is set for them:
            // placeRow counts score rows from the start of the file.
            if (scoreFiles != nullptr) {
                part.scoreSources[i].kind = RC_SRC_FILE;
                part.scoreSources[i].file = scoreFiles[i];
            } else {
                part.scoreSources[i].kind = RC_SRC_MEMORY;
                part.scoreSources[i].rows = scoreRows[i];
            }
        }
    }
    rc->rowsLoaded = 1;
    return QOV_OK;
}

// Lets iterators hand pages of a mapped price file back to the system while they read. It sets the
// window, in bytes, on each memory source lying inside the given map and returns how many sources
// received one; a window of 0 turns it off. See holdRow for its effect.
int32_t qovrrcSetMapWindow(RowsContainer* rc, const uint8_t* base, uint64_t length, uint64_t window) {
    if (rc == nullptr || rc->dataKind != RC_PRICES || rc->parts == nullptr || base == nullptr) return 0;
    const uintptr_t lo = reinterpret_cast<uintptr_t>(base);
    const uintptr_t hi = lo + length;
    int32_t given = 0;
    for (int32_t p = 0; p < rc->partCount; ++p) {
        ContainerPart& part = rc->parts[p];
        if (part.sources == nullptr || part.layouts == nullptr) continue;
        for (int32_t i = 0; i < rc->threads; ++i) {
            RowSource& s = part.sources[i];
            // Cleared first, so that a source which no longer qualifies does not keep the window
            // of an earlier call.
            s.window = 0;
            if (s.kind != RC_SRC_MEMORY || s.rows == nullptr || part.rowCount < 0 || part.layouts[i].length < 0)
                continue;
            // The test compares the size of the rows with the room left after their start, which
            // avoids an end address that could wrap round. Rows 4096 bytes into a map of 1048576
            // have 1044480 bytes of room, and 1000 rows of 100 doubles need 800000.
            const uintptr_t a = reinterpret_cast<uintptr_t>(s.rows);
            const uint64_t bytes =
                static_cast<uint64_t>(part.rowCount) * static_cast<uint64_t>(part.layouts[i].length) * 8;
            /* only rows wholly inside the map: pages of any other memory given back would read as zeros */
            if (a < lo || a >= hi || bytes > hi - a) continue;
            s.window = window;
            if (window > 0) ++given;
        }
    }
    return given;
}

// Gives position parts their own writable flags, all 0 at first, and refuses parts that already
// have flags, since those are borrowed and read-only. Call it before making iterators: they take
// the flag pointer when placed on a row, and stepping leaves a null pointer null.
QovStatus qovrrcInitSetPosCollateralFlag(RowsContainer* rc) {
    if (rc == nullptr || rc->dataKind != RC_POSITIONS) return TWVS4_RC_NO_COLLFLG_WR;
    for (int32_t p = 0; p < rc->partCount; ++p) {
        ContainerPart& part = rc->parts[p];
        if (part.collateral != nullptr || rc->rowCount == 0) return TWVS4_RC_NO_COLLFLG_WR;
        // Sized by the rows of the whole container, which is at least as many as any one part
        // holds.
        part.writableFlags = static_cast<uint8_t*>(zalloc(rc->pool, static_cast<uint64_t>(rc->rowCount)));
        if (part.writableFlags == nullptr) return TWVS4_RC_NO_MEM;
        // Readers and writer share these bytes, so qovrriGetCollateralFlag sees what
        // qovrriSetPosCollateralFlag stored.
        part.collateral = part.writableFlags;
    }
    return QOV_OK;
}

int32_t qovrrcGetNumRows(const RowsContainer* rc) { return rc != nullptr ? rc->rowCount : 0; }
uint32_t qovrrcGetNumRowsBCellOpt(const RowsContainer* rc) { return rc != nullptr ? rc->cellPositions : 0; }

void qovrrcReleaseRowsContainer(RowsContainer** rc) {
    if (rc == nullptr || *rc == nullptr) return;
    // The container record lives in the pool being destroyed, so the pool pointer is taken out
    // first. Release the container's iterators before this, because qovrrcReleaseRowIter still
    // reads the thread count from the container.
    QOVPool* pool = (*rc)->pool;
    *rc = nullptr;
    pool->destroy(pool);
}

/* ============================================================ Iterators */

namespace {

// In these two kinds every thread holds its own stretch of each row, so an iterator needs a valid
// thread to find any data. The other kinds have whole rows that do not depend on the thread.
bool threaded(const RowsContainer* rc) { return rc->dataKind == RC_PRICES || rc->dataKind == RC_BASECELLS; }

int64_t rowDoubles(const ContainerPart& part, int32_t thread) { return part.layouts[thread].length; }

uintptr_t pageBytes() {
    // The static is set once, on the first call. If the system gives no page size, 4096 is
    // assumed.
    static const uintptr_t bytes = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE) > 0 ? sysconf(_SC_PAGESIZE) : 4096);
    return bytes;
}

/*
** The pages of a read-only file map from the one holding from up to to
** given back to the system (whole: also the page holding to's last byte).
** The map stays; a later read takes them from the file again.
*/
void giveBack(const uint8_t* from, const uint8_t* to, bool whole) {
    const uintptr_t page = pageBytes();
    // The masks rely on the page size being a power of two. With pages of 4096, from = 5000 and to
    // = 12000, the range starts at 4096 and ends at 8192, or at 12288 when whole is set. The
    // partial end spares the page on which the next row begins.
    const uintptr_t a = reinterpret_cast<uintptr_t>(from) & ~(page - 1);
    uintptr_t b = reinterpret_cast<uintptr_t>(to);
    b = whole ? (b + page - 1) & ~(page - 1) : b & ~(page - 1);
    // Both ends may round to the same page, in which case nothing is given back. The result of
    // madvise is not needed, as a refusal only leaves the pages in memory.
    if (b > a) madvise(reinterpret_cast<void*>(a), b - a, MADV_DONTNEED);
}

/*
** The row [row, row + bytes) of a source with a window read by the
** iterator. The iterator holds the span of the rows it read since it last
** gave pages back; a row that keeps the span within the window widens
** it (a walk, a seek nearby). Past the window, or at the source's last
** row (a walk may stop there and keep its iterator), the pages held
** before the row are given back: the span's pages wholly before the row
** when the row lies in or just after it, else the whole span.
*/
void holdRow(RowIter* it, uint64_t window, const void* row, int64_t bytes, bool last) {
    if (window == 0 || row == nullptr || bytes <= 0) return;
    const auto* a = static_cast<const uint8_t*>(row);
    const uint8_t* e = a + bytes;
    // The first row only opens the span; there is nothing before it to give back.
    if (it->heldFrom == nullptr) {
        it->heldFrom = a;
        it->heldTo = e;
        return;
    }
    const uint8_t* lo = a < it->heldFrom ? a : it->heldFrom;
    const uint8_t* hi = e > it->heldTo ? e : it->heldTo;
    if (!last && static_cast<uint64_t>(hi - lo) <= window) {
        it->heldFrom = lo;
        it->heldTo = hi;
        return;
    }
    // Take a window of 8192, a span from 0 to 8000 and a row from 8000 to 10000, with pages of
    // 4096. The joint span of 10000 is too wide, so the page from 0 to 4096 goes back and the span
    // becomes 8000 to 10000. The page at 4096 goes next time, as giveBack rounds its start down.
    if (a >= it->heldFrom && a <= it->heldTo) {
        giveBack(it->heldFrom, a, false);
        // The far end stays when a row inside the span is read again, so pages touched beyond the
        // row still count as held.
        it->heldTo = hi;
    } else {
        giveBack(it->heldFrom, it->heldTo, true);
        it->heldTo = e;
    }
    it->heldFrom = a;
}

/* One row of a file-backed source at offset into the read buffer (made at first use). */
QovStatus readRow(RowIter* it, QovIoeFile* f, uint64_t offset, uint64_t bytes) {
    if (f == nullptr) return TWVS4_RI_NOT_AVAIL;
    // The buffer only grows and each read overwrites it, so a pointer into it is good until the
    // iterator's next read. The old content is not needed, which is why the smaller buffer is
    // freed before the new one is asked for.
    if (it->readBuf == nullptr || it->readBufBytes < bytes) {
        if (it->readBuf != nullptr) it->pool->free(it->pool, it->readBuf);
        it->readBuf = static_cast<uint8_t*>(it->pool->alloc(it->pool, bytes > 0 ? bytes : 1, 0));
        it->readBufBytes = it->readBuf != nullptr ? bytes : 0;
        if (it->readBuf == nullptr) return TWVS4_RC_NO_MEM;
    }
    // Kept for stepRow, which finds the next price row by adding one row length to it.
    it->fileOffset = offset;
    if (bytes == 0) return QOV_OK;
    int64_t got = 0;
    return f->readAt(f, static_cast<int64_t>(offset), it->readBuf, static_cast<int64_t>(bytes), &got);
}

/* The cell of a part at row k: through the index, else along the list. */
const BaseCell* cellAt(const ContainerPart& part, int32_t k) {
    if (part.cellIndex != nullptr) return part.cellIndex[k];
    const BaseCell* c = part.firstCell;
    for (int32_t i = 0; i < k && c != nullptr; ++i) c = c->next;
    return c;
}

/*
** Puts the iterator on row partRow of its part (seek rules). *none is set
** when a chain ends early or a cell is missing.
*/
QovStatus placeRow(RowIter* it, bool* none) {
    // Sets every pointer of the iterator from its part and row, without using where it stood
    // before. Call it after part and partRow are set. What current means depends on the kind: the
    // row itself, the BaseCell, or for a price chain the block; data is always the first value for
    // the thread.
    const RowsContainer* rc = it->rc;
    const ContainerPart& part = rc->parts[it->part];
    const int64_t r = it->partRow;
    *none = false;
    switch (rc->dataKind) {
        case RC_POSITIONS:
            it->current = it->data = part.rows != nullptr ? part.rows + r * part.rowLength : nullptr;
            it->collateral = part.collateral != nullptr ? part.collateral + r : nullptr;
            return QOV_OK;
        case RC_CPTYS: {
            it->current = it->data = part.rows != nullptr ? part.rows + r * part.rowLength : nullptr;
            it->score = nullptr;
            // In a container without threads the rows can still be read, but there are no scores
            // to point at.
            if (part.scoreSources == nullptr || it->thread >= rc->threads) return QOV_OK;
            const RowSource& s = part.scoreSources[it->thread];
            const uint64_t len = part.scoreLengths[it->thread];
            if (s.kind == RC_SRC_MEMORY && s.rows != nullptr) it->score = s.rows + static_cast<uint64_t>(r) * len;
            // Only the place is noted here and the score row is read when qovrriGetCptyScoreRow
            // asks for it, so a walk over the rows alone costs no reads. Row 3 with 30 doubles per
            // row lies at byte 720.
            if (s.kind == RC_SRC_FILE) it->fileOffset = static_cast<uint64_t>(r) * len * 8;
            return QOV_OK;
        }
        case RC_BASECELLS: {
            const BaseCell* c = it->thread < rc->threads ? cellAt(part, it->partRow) : nullptr;
            it->current = c;
            if (c == nullptr) {
                *none = true;
                it->data = nullptr;
                return TWVS4_RI_NOT_AVAIL;
            }
            // A cell holds the values of all threads in one row, and the layout's offset, in
            // doubles, leads to this thread's stretch.
            it->data = c->values != nullptr ? c->values + part.layouts[it->thread].offset : nullptr;
            return QOV_OK;
        }
        case RC_PRICES: {
            it->collateral = part.collateral != nullptr ? part.collateral + r : nullptr;
            it->missing = part.missing != nullptr ? part.missing + r : nullptr;
            if (it->thread >= rc->threads) {
                *none = true;
                return TWVS4_RI_NOT_AVAIL;
            }
            const RowSource& s = part.sources[it->thread];
            const int64_t L = rowDoubles(part, it->thread);
            if (s.kind == RC_SRC_MEMORY) {
                it->current = it->data = s.rows != nullptr ? s.rows + r * L : nullptr;
                holdRow(it, s.window, it->data, L * 8, r + 1 == part.rowCount);
                return QOV_OK;
            }
            // File rows are read at once into the iterator's buffer. With a base of 4096 and 100
            // doubles per row, row 3 starts at byte 6496.
            if (s.kind == RC_SRC_FILE) {
                const QovStatus st =
                    readRow(it, s.file, static_cast<uint64_t>(s.fileBase + r * L * 8), static_cast<uint64_t>(L * 8));
                it->current = it->data = it->readBuf;
                return st;
            }
            // A chain has no index, so a seek walks it from the head and counts the used rows.
            // With blocks of 10, 10 and 5 rows, row 12 is row 2 of the second block.
            int64_t before = 0;
            for (const PriceBlock* b = s.chain; b != nullptr; b = b->next) {
                if (r < before + b->used) {
                    it->blockRow = static_cast<int32_t>(r - before);
                    it->current = b;
                    it->data = b->rows + static_cast<int64_t>(it->blockRow) * L;
                    return QOV_OK;
                }
                before += b->used;
            }
            *none = true;
            it->current = it->data = nullptr;
            return TWVS4_RI_NOT_AVAIL;
        }
        default: return TWVS4_RI_NOT_AVAIL;
    }
}

/* The part and row within it of row number row (the first part whose rows reach past it). */
void locate(RowIter* it, int32_t row) {
    // Parts are numbered through as one sequence and empty ones are passed over: with 5, 0 and 3
    // rows, row 6 is row 1 of the third part. The row must lie below the total, or part and
    // partRow keep their old values; the callers see to that.
    const RowsContainer* rc = it->rc;
    int32_t before = 0;
    for (int32_t p = 0; p < rc->partCount; ++p) {
        const int32_t n = rc->parts[p].rowCount;
        if (n <= 0) continue;
        if (row < before + n) {
            it->part = p;
            it->partRow = row - before;
            break;
        }
        before += n;
    }
    it->row = row;
}

/* Moves to the next row of the same part; *over when a price chain ends. */
QovStatus stepRow(RowIter* it, bool* over) {
    // Moves on from the current pointers instead of computing them anew, so it depends on placeRow
    // having set them and on the caller having raised partRow already. It must not be called
    // across the end of a part, where pointers, lengths and sources change.
    const RowsContainer* rc = it->rc;
    const ContainerPart& part = rc->parts[it->part];
    *over = false;
    switch (rc->dataKind) {
        case RC_POSITIONS:
            if (it->current != nullptr) it->current = it->data = static_cast<const uint8_t*>(it->current) + part.rowLength;
            if (it->collateral != nullptr) ++it->collateral;
            return QOV_OK;
        case RC_CPTYS:
            if (it->current != nullptr) it->current = it->data = static_cast<const uint8_t*>(it->current) + part.rowLength;
            if (part.scoreSources != nullptr && it->thread < rc->threads) {
                const RowSource& s = part.scoreSources[it->thread];
                const uint64_t len = part.scoreLengths[it->thread];
                if (s.kind == RC_SRC_MEMORY && it->score != nullptr) it->score += len;
                if (s.kind == RC_SRC_FILE) it->fileOffset += len * 8;
            }
            return QOV_OK;
        case RC_BASECELLS: {
            const BaseCell* c = static_cast<const BaseCell*>(it->current);
            // Following the link costs the same with or without an index.
            c = c != nullptr ? c->next : nullptr;
            it->current = c;
            if (c == nullptr) {
                *over = true;
                return QOV_OK;
            }
            it->data = c->values != nullptr ? c->values + part.layouts[it->thread].offset : nullptr;
            return QOV_OK;
        }
        case RC_PRICES: {
            if (it->collateral != nullptr) ++it->collateral;
            if (it->missing != nullptr) ++it->missing;
            const RowSource& s = part.sources[it->thread];
            const int64_t L = rowDoubles(part, it->thread);
            if (s.kind == RC_SRC_MEMORY) {
                if (it->current != nullptr) it->current = it->data = static_cast<const double*>(it->current) + L;
                // partRow already names the new row here, so this test is true on the part's last
                // row.
                holdRow(it, s.window, it->data, L * 8, it->partRow + 1 == part.rowCount);
                return QOV_OK;
            }
            if (s.kind == RC_SRC_FILE) {
                const QovStatus st = readRow(it, s.file, it->fileOffset + static_cast<uint64_t>(L * 8), static_cast<uint64_t>(L * 8));
                it->current = it->data = it->readBuf;
                return st;
            }
            const PriceBlock* b = static_cast<const PriceBlock*>(it->current);
            // For a chain current is the block, not the row. When its used rows are spent, the
            // walk goes to the next block that has some, and a chain that runs out ends the pass
            // even if the row count promised more.
            if (++it->blockRow >= b->used) {
                b = b->next;
                it->blockRow = 0;
                while (b != nullptr && b->used <= 0) b = b->next;
                if (b == nullptr) {
                    *over = true;
                    return QOV_OK;
                }
                it->current = b;
            }
            it->data = b->rows + static_cast<int64_t>(it->blockRow) * L;
            return QOV_OK;
        }
        default: return TWVS4_RI_NOT_AVAIL;
    }
}

/* Back to row 0 of the iterator's thread part (the end of a pass). */
QovStatus rewind(RowIter* it) {
    // The caller may have moved the iterator to another thread just before, in which case this
    // puts it on row 0 of that thread.
    locate(it, 0);
    bool none = false;
    return placeRow(it, &none);
}

}  // namespace

// Makes an iterator on the first row and sets *end to 1 when there is none. A null container gives
// success with a null iterator, so test *end before using it. The iterator's memory comes from the
// caller's pool, not the container's.
QovStatus qovrrcInitRowIter(RowsContainer* rc, QOVPool* pool, int32_t thread, int32_t* end, RowIter** out) {
    if (end != nullptr) *end = 1;
    if (out != nullptr) *out = nullptr;
    if (rc == nullptr || out == nullptr || pool == nullptr) return QOV_OK;
    auto* it = static_cast<RowIter*>(pool->alloc(pool, sizeof(RowIter), QOV_ALLOC_ZERO));
    if (it == nullptr) return TWVS4_RC_NO_MEM;
    it->pool = pool;
    it->rc = rc;
    // With 3 threads, -1 reads thread 0 alone and 2 reads thread 2 alone, while a number out of
    // range such as 5 leaves single at 0 and walks threads 0, 1 and 2 one after another.
    if (thread == -1) {
        it->single = rc->threads > 0 ? 1 : 0;
    } else if (thread >= 0 && thread < rc->threads) {
        it->thread = thread;
        it->single = 1;
    }
    *out = it;
    if (rc->rowCount <= 0 || rc->parts == nullptr) return QOV_OK;
    bool found = false;
    for (int32_t p = 0; p < rc->partCount && !found; ++p)
        if (rc->parts[p].rowCount > 0) {
            it->part = p;
            found = true;
        }
    if (!found) return QOV_OK;
    bool none = false;
    // A price or base-cell container without threads has no source to stand on, so placing is
    // skipped and the end reported.
    const bool threadless = threaded(rc) && rc->threads == 0;
    const QovStatus st = threadless ? QOV_OK : placeRow(it, &none);
    // A row that is simply not there counts as the end and keeps the iterator; a real failure,
    // such as a file that cannot be read, releases it and leaves *out null.
    if (st != QOV_OK && !none) {
        qovrrcReleaseRowIter(out);
        return st;
    }
    if (end != nullptr) *end = threadless || none ? 1 : 0;
    return QOV_OK;
}

// Makes an iterator that moves over all threads in step: the main one for the given thread and a
// sub-iterator for each other thread. If a step after the first fails, the partly built iterator
// stays in *out and the caller must still release it.
QovStatus qovrrcInitAllThreadRowIter(RowsContainer* rc, QOVPool* pool, int32_t thread, int32_t* end, RowIter** out) {
    int32_t noRow = 1;
    QovStatus st = qovrrcInitRowIter(rc, pool, thread, &noRow, out);
    if (end != nullptr) *end = noRow;
    if (st != QOV_OK || out == nullptr || *out == nullptr || noRow != 0) return st;
    RowIter* it = *out;
    const int32_t T = rc->threads;
    it->threadData = static_cast<const void**>(zalloc(pool, static_cast<uint64_t>(T) * sizeof(void*)));
    if (it->threadData == nullptr) return QOV_S_NOMEM;
    if (T <= 1) return QOV_OK;
    it->subs = static_cast<RowIter**>(zalloc(pool, static_cast<uint64_t>(T) * sizeof(RowIter*)));
    if (it->subs == nullptr) return QOV_S_NOMEM;
    for (int32_t t = 0; t < T; ++t) {
        // The slot of the main iterator's own thread stays null; qovrriGetAllThreadData fills that
        // entry from the main iterator itself.
        if (t == it->thread) continue;
        st = qovrrcInitRowIter(rc, pool, t, nullptr, &it->subs[t]);
        if (st != QOV_OK) return st;
        if (it->subs[t] == nullptr) return QOV_S_NOMEM;
    }
    return QOV_OK;
}

void qovrrcReleaseRowIter(RowIter** itp) {
    if (itp == nullptr || *itp == nullptr) return;
    RowIter* it = *itp;
    *itp = nullptr;
    // The pool and the thread count are read before anything is freed, since the iterator record
    // goes last. The container must still exist at this point.
    QOVPool* p = it->pool;
    const int32_t T = it->rc != nullptr ? it->rc->threads : 0;
    if (it->subs != nullptr) {
        for (int32_t t = 0; t < T; ++t) qovrrcReleaseRowIter(&it->subs[t]);
        p->free(p, it->subs);
    }
    p->free(p, it->threadData);
    p->free(p, it->readBuf);
    p->free(p, it);
}

// Steps to the next row, across parts and, for an iterator over several threads, on to the next
// thread. At the end of a pass it sets *end and returns to row 0, so the same iterator can walk
// again without being made anew.
QovStatus qovrriIncrementRowIter(RowIter* it, int32_t* end) {
    if (end != nullptr) *end = 0;
    if (it == nullptr || it->rc == nullptr) return TWVS4_RI_NOT_AVAIL;
    const RowsContainer* rc = it->rc;
    // The sub-iterators step first, so that after a good step all threads stand on the same row.
    if (it->subs != nullptr)
        for (int32_t t = 0; t < rc->threads; ++t)
            if (it->subs[t] != nullptr) {
                const QovStatus st = qovrriIncrementRowIter(it->subs[t], nullptr);
                if (st != QOV_OK) return st;
            }
    bool over = rc->rowCount <= 0 || ++it->row >= rc->rowCount;
    QovStatus st = QOV_OK;
    if (!over) {
        if (++it->partRow < rc->parts[it->part].rowCount) {
            st = stepRow(it, &over);
        } else {
            // Crossing into another part changes the layouts and sources, so the row is placed
            // afresh instead of stepped to.
            int32_t p = it->part + 1;
            while (p < rc->partCount && rc->parts[p].rowCount <= 0) ++p;
            if (p >= rc->partCount) {
                over = true;
            } else {
                it->part = p;
                it->partRow = 0;
                it->fileOffset = 0;
                st = placeRow(it, &over);
                // A chain without rows in the new part is the end of the pass, not a failure, so
                // its status is dropped.
                if (over) st = QOV_OK;
            }
        }
    }
    if (!over) return st;
    int32_t done = 1;
    // With 2 threads and 3 rows, the third step moves to row 0 of thread 1 and reports no end; the
    // sixth reports the end. The iterator stays on the last thread from then on.
    if (it->single == 0 && threaded(rc) && it->thread < rc->threads - 1) {
        ++it->thread;
        done = 0;
    }
    if (end != nullptr) *end = done;
    return rc->rowCount > 0 ? rewind(it) : QOV_OK;
}

// Goes to a row counted over all parts, moving the sub-iterators along first. A row out of range
// is refused and the iterator keeps its place.
QovStatus qovrriSetRowIterToIndex(RowIter* it, int32_t row) {
    if (it == nullptr || it->rc == nullptr) return TWVS4_RI_NOT_AVAIL;
    const RowsContainer* rc = it->rc;
    if (it->subs != nullptr)
        for (int32_t t = 0; t < rc->threads; ++t)
            if (it->subs[t] != nullptr) {
                const QovStatus st = qovrriSetRowIterToIndex(it->subs[t], row);
                if (st != QOV_OK) return st;
            }
    // This comes before the range check, so row 0 of an empty container is accepted although
    // current is null. It also spares a second read of a file row already in the buffer.
    if (row == it->row) return QOV_OK;
    if (row < 0 || row >= rc->rowCount) return TWVS4_RI_NOT_AVAIL;
    locate(it, row);
    bool none = false;
    return placeRow(it, &none);
}

// Gives null for a row out of range and for a container bound without row memory, so a caller need
// not seek first. The seek moves the iterator, and later steps go on from there.
const uint8_t* qovrriGetCptyBufferByIndex(RowIter* it, int32_t row) {
    if (qovrriSetRowIterToIndex(it, row) != QOV_OK) return nullptr;
    return static_cast<const uint8_t*>(it->current);
}

const double* qovrriGetCptyScoreRowByIndex(RowIter* it, int32_t row) {
    if (qovrriSetRowIterToIndex(it, row) != QOV_OK) return nullptr;
    return qovrriGetCptyScoreRow(it);
}

void qovrriSetPosCollateralFlag(RowIter* it, int32_t flag) {
    if (it == nullptr || it->rc == nullptr || it->rc->dataKind != RC_POSITIONS || it->current == nullptr) return;
    // Flags are kept per part and indexed by the row within it. Without an earlier
    // qovrrcInitSetPosCollateralFlag there are none and the call does nothing. Only the low byte
    // of the flag is stored, so 256 would read back as 0.
    uint8_t* flags = it->rc->parts[it->part].writableFlags;
    if (flags != nullptr) flags[it->partRow] = static_cast<uint8_t>(flag);
}

/* ============================================================ Getters */

const void* qovrriGetData(const RowIter* it) { return it != nullptr ? it->data : nullptr; }
// The number counts over all parts. A null iterator also gives 0, so the result alone does not
// show that a row exists.
int32_t qovrriGetRowIdx(const RowIter* it) { return it != nullptr ? it->row : 0; }

// The array is filled anew on each call and belongs to the iterator, so copy what must survive the
// next step. It is null when the iterator was not made by qovrrcInitAllThreadRowIter or had no row
// at that time.
const void* const* qovrriGetAllThreadData(RowIter* it) {
    if (it == nullptr || it->threadData == nullptr) return nullptr;
    for (int32_t t = 0; t < it->rc->threads; ++t)
        it->threadData[t] = t == it->thread ? it->data
                            : it->subs != nullptr && it->subs[t] != nullptr ? it->subs[t]->data : nullptr;
    return it->threadData;
}

int32_t qovrriGetDataType(const RowIter* it) { return it != nullptr && it->rc != nullptr ? it->rc->dataKind : -1; }

const BaseCell* qovrriGetBasecell(const RowIter* it) {
    if (it == nullptr || it->rc == nullptr || it->rc->dataKind != RC_BASECELLS) return nullptr;
    return static_cast<const BaseCell*>(it->current);
}

int32_t qovrriGetNumPos(const RowIter* it) {
    if (it == nullptr || it->rc == nullptr) return 0;
    // Outside base cells one row stands for one position.
    if (it->rc->dataKind != RC_BASECELLS) return 1;
    const BaseCell* c = qovrriGetBasecell(it);
    return c != nullptr ? c->positions : 0;
}

const double* qovrriGetSummaryInstStats(const RowIter* it) {
    const BaseCell* c = qovrriGetBasecell(it);
    return c != nullptr ? c->stats : nullptr;
}

int32_t qovrriGetMissingCount(const RowIter* it) {
    if (it == nullptr || it->rc == nullptr) return 0;
    // Price rows take the count from a separate byte per row, base cells from the cell. The result
    // is 0 both when nothing is missing and when no count was kept.
    if (it->rc->dataKind == RC_PRICES) return it->missing != nullptr ? *it->missing : 0;
    const BaseCell* c = qovrriGetBasecell(it);
    return c != nullptr ? c->missing : 0;
}

int32_t qovrriGetCollateralFlag(const RowIter* it) {
    return it != nullptr && it->collateral != nullptr ? *it->collateral : 0;
}

namespace {

/* The stored level of v for the current row; false when there is none. */
bool storedLevel(const RowIter* it, int32_t v, int32_t* level) {
    // Finds the level as a number local to the part; the callers turn it into a system key or a
    // value. Base cells hold their own levels, while prices and positions look in the column of v
    // at the row within the part.
    if (it == nullptr || it->rc == nullptr || it->rc->parts == nullptr || it->current == nullptr || v < 0) return false;
    const ContainerPart& part = it->rc->parts[it->part];
    if (v >= part.levelVars) return false;
    if (it->rc->dataKind == RC_BASECELLS) {
        const BaseCell* c = static_cast<const BaseCell*>(it->current);
        if (c->levels == nullptr) return false;
        *level = c->levels[v];
        return true;
    }
    if ((it->rc->dataKind != RC_PRICES && it->rc->dataKind != RC_POSITIONS) || part.levelCols == nullptr ||
        part.levelCols[v] == nullptr || it->partRow >= part.levelKeyCount)
        return false;
    *level = part.levelCols[v][it->partRow];
    return true;
}

}  // namespace

int32_t qovrriGetLevelKeyByVari(const RowIter* it, int32_t v) {
    int32_t level = -1;
    // No level and a level stored as -1 both give 0, as does a container that was never tied to a
    // cube. The part goes into the lookup because levels are numbered within their partition.
    if (!storedLevel(it, v, &level) || level == -1 || it->rc->cube == nullptr) return 0;
    return qovrcbfGetSysLevKey(it->rc->cube, v, it->part, level);
}

const uint8_t* qovrriGetCCValue(const RowIter* it, int32_t v) {
    int32_t level = -1;
    if (!storedLevel(it, v, &level) || level < 0 || it->rc->cube == nullptr) return nullptr;
    DataBlockDesc* d = nullptr;
    const CubeFileContext* cube = it->rc->cube;
    // The value block may be absent or hold fewer partitions than the container has parts, and
    // each case yields null instead of a failure.
    if (qovrcbfGetDBlk(cube, DBLK_CC_REZU, &d) != QOV_OK || d->loaded == 0 || it->part >= d->partitions ||
        d->parsed == nullptr)
        return nullptr;
    const auto* x = static_cast<const CbfCcRezuRec*>(d->parsed[it->part]);
    if (x == nullptr || v >= x->K || level >= x->counts[v] || x->values[v] == nullptr) return nullptr;
    // Values of a variable lie back to back at its fixed width: with a width of 16, level 3 starts
    // at byte 48. The pointer leads into the cube's block.
    return x->values[v] + static_cast<int64_t>(level) * cube->valueWidths[v];
}

const double* qovrriGetCptyScoreRow(RowIter* it) {
    if (it == nullptr || it->rc == nullptr || it->rc->dataKind != RC_CPTYS || it->current == nullptr) return nullptr;
    const RowsContainer* rc = it->rc;
    const ContainerPart& part = rc->parts[it->part];
    // Only the first scored rows of a part have scores, so with scored = 4 the rows from 4 on give
    // null.
    if (part.scoreSources == nullptr || it->thread >= rc->threads || it->partRow >= part.scored) return nullptr;
    const RowSource& s = part.scoreSources[it->thread];
    if (s.kind == RC_SRC_MEMORY) return it->score;
    const uint64_t bytes = part.scoreLengths[it->thread] * 8;
    const uint64_t at = it->fileOffset;
    // A file-backed score row is read again on each call, into the same buffer as before, so the
    // pointer from an earlier call then shows the new row.
    if (readRow(it, s.file, at, bytes) != QOV_OK) return nullptr;
    return reinterpret_cast<const double*>(it->readBuf);
}
