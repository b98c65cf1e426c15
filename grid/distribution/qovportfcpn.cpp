/*
** Portfolio filters on a Captain: per cube of the compute object a status
** byte per position (0 takes part, else the mode that excluded it) and a
** details byte (0 passes the details filter, 2 does not), with their
** counts, read through the first pricing thread's position reader.
*/
#include "grid/distribution/qovportfcpn.h"

#include <cctype>
#include <cstring>

#include "client/scenario/qovportf.h"
#include "grid/cube/qovrcontainer.h"
#include "grid/node/ostrel.h"
#include "grid/pricing/qovrsk.h"
#include "client/scenario/qovportpert.h"
#include "grid/pricing/qovrskcap.h"
#include "grid/query/qovrskq.h"

namespace {

// The row loops stop early when PosAdvancePtr returns this status, even if j has not reached the
// cube's row count.
constexpr QovStatus kEndOfData = 0x803FC064u;

// A cube array with a count of zero or less is taken as one cube. A null q gives 0, which lets
// portfOverlapStart call this before it knows that there is a compute object.
int32_t cubeCount(const QovrskPrivate* q) {
    if (q == nullptr || q->cubes == nullptr) return 0;
    return q->shape.cubeCount > 0 ? q->shape.cubeCount : 1;
}

/* The positions of a cube: the rows of its position container. */
int32_t positionsOf(const CubeCtx& cube) {
    return cube.positionRows != nullptr ? qovrrcGetNumRows(cube.positionRows) : 0;
}

/* A cube's byte array of n entries, made zero-filled on first use; false when memory runs out. */
bool bytesOf(QovrskPrivate* q, uint8_t** bytes, int32_t* size, int32_t n) {
    // A block that is large enough is reused with its old contents. This carries the procedure's
    // exclusions from one portfEvaluateCpn call to the next.
    if (*bytes != nullptr && *size >= n) return true;
    auto* fresh = static_cast<uint8_t*>(q->pool->alloc(q->pool, static_cast<uint64_t>(n), QOV_ALLOC_ZERO));
    if (fresh == nullptr) return false;
    if (*bytes != nullptr) {
        // Growing keeps what was recorded: from 5 to 8 entries, bytes 0 to 4 are copied and 5 to 7
        // stay 0. The old block goes back only after the copy, and a failed allocation above
        // leaves pointer and size as they were.
        std::memcpy(fresh, *bytes, static_cast<size_t>(*size));
        q->pool->free(q->pool, *bytes);
    }
    *bytes = fresh;
    *size = n;
    return true;
}

/* The first pricing thread with its position reader started, or null. */
ThreadCtx* reader(QovrskPrivate* q) {
    ThreadCtx* t = q->threads != nullptr && q->threadCount > 0 ? q->threads[0] : nullptr;
    return t != nullptr && PosReadInit(t) == QOV_OK ? t : nullptr;
}

// Lets callers leave the reader alone when there is no row to read, so a Captain with only empty
// cubes gives 0 and not -1.
bool anyPositions(const QovrskPrivate* q) {
    for (int32_t k = 0; k < cubeCount(q); ++k)
        if (positionsOf(q->cubes[k]) > 0) return true;
    return false;
}

/* The compute object whose cubes the queries read: the query view's, else the Captain's. */
QovrskPrivate* computeOfQueries(CaptainNode* c) {
    // Each function here resolves the compute object anew. The answer must stay the same from
    // portfOverlapStart to portfOverlapFree, because the matrices follow its cubes and their
    // memory goes back to its pool.
    if (c != nullptr && c->queryCubes != nullptr && c->queryCubes->compute != nullptr) return c->queryCubes->compute;
    return computeOf(c);
}

/*
** A filter run over the cubes the queries read: the reader started where
** the filter has rows to see (t null where it has not), then
** perCube(q, cube, a, t) for every cube and its a positions, giving the
** rows it counts or -1. The sum; 0 without a compute object, -1 where the
** reader or a cube failed.
*/
template <typename PerCube>
int32_t overCubes(PortfolioFilter* filter, CaptainNode* c, int32_t present, PerCube perCube) {
    QovrskPrivate* q = computeOfQueries(c);
    if (q == nullptr) return 0;
    ThreadCtx* t = nullptr;
    // A null t without a failure means "no filter" to perCube: present is 0, the filter is null or
    // no cube has rows. A reader that cannot start ends the run before any cube is changed.
    if (present != 0 && filter != nullptr && anyPositions(q) && (t = reader(q)) == nullptr) return -1;
    int32_t total = 0;
    for (int32_t k = 0; k < cubeCount(q); ++k) {
        CubeCtx& cube = q->cubes[k];
        // Empty cubes are passed on too, since the status pass has to reset their count. If a
        // later cube fails, the cubes already done keep their new bytes and counts.
        const int32_t n = perCube(q, cube, positionsOf(cube), t);
        if (n < 0) return -1;
        total += n;
    }
    return total;
}

}  // namespace

int32_t portfInitCpn(CaptainNode* c) {
    QovrskPrivate* q = computeOfQueries(c);
    if (q == nullptr || q->stressMode == 0) return 0;
    for (int32_t k = 0; k < cubeCount(q); ++k) {
        CubeCtx& cube = q->cubes[k];
        const int32_t a = positionsOf(cube);
        // An empty cube keeps its old includedCount here, whereas portfEvaluateCpn sets it to 0.
        if (a <= 0) continue;
        if (!bytesOf(q, &cube.filterStatus, &cube.filterStatusSize, a)) return -1;
        // bytesOf clears only new memory, so statuses left by earlier filters have to be wiped
        // here.
        std::memset(cube.filterStatus, 0, static_cast<size_t>(a));
        cube.includedCount = a;
    }
    return 0;
}

int32_t portfEvaluateCpn(PortfolioFilter* filter, CaptainNode* c, int32_t present) {
    // Example with rates 1.5 1.5 2.5 2.5 missing and statuses 0 1 0 1 1 from a mode-1 filter: the
    // mode-2 filter "Rate > 2" gives 2 1 0 1 1 and counts 1. A following "Rate < 2" first turns
    // the 2 back into 0, then gives 0 1 2 1 1. Mode-1 exclusions are not lifted by either.
    return overCubes(filter, c, present, [&](QovrskPrivate* q, CubeCtx& cube, int32_t a, ThreadCtx* t) -> int32_t {
        const int32_t mode = c->portFilterMode;
        if (a <= 0) {
            cube.includedCount = 0;
            return 0;
        }
        if (!bytesOf(q, &cube.filterStatus, &cube.filterStatusSize, a)) return -1;
        uint8_t* status = cube.filterStatus;
        int32_t n = 0;
        if (t == nullptr) {
            for (int32_t j = 0; j < a; ++j) {
                // Clearing bit 1 turns 2 into 0 and leaves 0 and 1 alone, so only the previous
                // query's exclusions are dropped.
                if (mode == PORTF_MODE_QUERY) status[j] &= static_cast<uint8_t>(~2);
                n += status[j] == 0 ? 1 : 0;
            }
        } else {
            PosCubeReadInit(t, &cube, 0, a);
            /* the filter sees a row as the base portfolio perturbations leave it, on a copy */
            const bool perturbed = mode != PORTF_MODE_PROC && q->portfolioPerturbs != nullptr;
            // The work buffer is prepared per cube, after the reader is set on it. On failure the
            // reader is released before leaving.
            if (perturbed && InitStressPortPertBuffer(t, &cube) != QOV_OK) {
                PosReadRelease(t);
                return -1;
            }
            for (int32_t j = 0; j < a; ++j) {
                if (mode == PORTF_MODE_QUERY) status[j] &= static_cast<uint8_t>(~2);
                // A position that is already out is neither read nor evaluated, and keeps the mode
                // that excluded it first.
                if (status[j] == 0) {
                    const uint8_t* row = StressRowOf(t, PosReadGetFull(t, &cube, 0));
                    // The perturbations change the row in place, so they run only when the row
                    // handed back is the thread's work buffer and never on a stored row. The
                    // filter below then reads the changed values through the same pointer: with
                    // Rate + 1, a stored 2.5 passes "Rate > 3".
                    if (row != nullptr && row == t->posWorkRow)
                        ppertRunBasePerturbs(q->portfolioPerturbs, 0, t->traceJournal, t->journal, t->posWorkRow,
                                             PPERT_KIND_BASE);
                    if (row != nullptr && portfEvaluate(filter, row) != 0) ++n;
                    else status[j] = static_cast<uint8_t>(mode);
                }
                // The reader advances for skipped positions as well, otherwise status[j] would no
                // longer belong to the row being read.
                if (PosAdvancePtr(t) == kEndOfData) break;
            }
            t->posSavedRow = nullptr;
            PosReadRelease(t);
        }
        cube.includedCount = n;
        return n;
    });
}

int32_t portfEvaluateCpnDetails(PortfolioFilter* filter, CaptainNode* c, int32_t present) {
    // Unlike the status pass, this one reads each position whatever its filterStatus and rewrites
    // the whole byte, so nothing carries over from an earlier details filter. An empty cube keeps
    // its detailCount.
    return overCubes(filter, c, present, [&](QovrskPrivate* q, CubeCtx& cube, int32_t a, ThreadCtx* t) -> int32_t {
        if (a <= 0) return 0;
        if (!bytesOf(q, &cube.detailStatus, &cube.detailStatusSize, a)) return -1;
        uint8_t* details = cube.detailStatus;
        int32_t n = 0;
        // Without a filter each position passes, so old marks are cleared and the count is the
        // full row count.
        if (t == nullptr) {
            std::memset(details, 0, static_cast<size_t>(a));
            n = a;
        } else {
            PosCubeReadInit(t, &cube, 0, a);
            for (int32_t j = 0; j < a; ++j) {
                const uint8_t* row = PosReadGetFull(t, &cube, 0);
                const bool pass = row != nullptr && portfEvaluate(filter, row) != 0;
                details[j] = pass ? 0 : 2;
                n += pass ? 1 : 0;
                if (PosAdvancePtr(t) == kEndOfData) break;
            }
            PosReadRelease(t);
        }
        cube.detailCount = n;
        return n;
    });
}

/* ===================================================== Overlap check */

namespace {

/* A variable's name without its padding. */
int32_t nameChars(const NameInfo& v) {
    int32_t n = static_cast<int32_t>(sizeof v.name);
    while (n > 0 && (v.name[n - 1] == ' ' || v.name[n - 1] == '\0')) --n;
    return n;
}

/* The character variable named "InstID" in any letter case, or null. */
const NameInfo* instidVar(const NameInfo* vars, int32_t n) {
    for (int32_t i = 0; vars != nullptr && i < n; ++i) {
        const NameInfo& v = vars[i];
        // Needs a six-character name, kind 0, a width (attr[0]) of at least 1 and a row offset
        // (attr[1]) that is not negative. A variable that fails this is passed over and the search
        // goes on.
        if (nameChars(v) != 6 || v.kind != 0 || v.attr[0] < 1 || v.attr[1] < 0) continue;
        bool same = true;
        for (int32_t j = 0; j < 6 && same; ++j)
            same = std::tolower(static_cast<unsigned char>(v.name[j])) == std::tolower(static_cast<unsigned char>("instid"[j]));
        if (same) return &v;
    }
    return nullptr;
}

/* Marks set in one position's k bytes. */
int32_t marksOf(const uint8_t* row, int32_t k) {
    int32_t n = 0;
    for (int32_t i = 0; i < k; ++i) n += row[i] != 0 ? 1 : 0;
    return n;
}

}  // namespace

// Overwrites *o without freeing, so an earlier check must have gone through portfOverlapFree. That
// call is also due after a -1, to return what was already allocated.
int32_t portfOverlapStart(PortfOverlap* o, CaptainNode* c, int32_t k) {
    *o = PortfOverlap{};
    o->filters = k > 0 ? k : 0;
    QovrskPrivate* q = computeOfQueries(c);
    const int32_t cubes = cubeCount(q);
    // Leaves o->cubes at 0, which turns the mark and collect steps into no-ops. It also covers a
    // null q before its pool is used.
    if (cubes == 0 || o->filters == 0) return 0;
    // The zero fill matters: a null entry tells the later steps that a cube has no matrix, and
    // tells the free which matrices were made if a later allocation fails.
    o->marks = static_cast<uint8_t**>(q->pool->alloc(q->pool, sizeof(uint8_t*) * static_cast<uint64_t>(cubes), QOV_ALLOC_ZERO));
    if (o->marks == nullptr) return -1;
    o->cubes = cubes;
    for (int32_t j = 0; j < cubes; ++j) {
        const int32_t a = positionsOf(q->cubes[j]);
        if (a <= 0) continue;
        // One row of k bytes per position: with 3 filters, position 2 and filter 1 use byte 2 * 3
        // + 1 = 7.
        o->marks[j] = static_cast<uint8_t*>(
            q->pool->alloc(q->pool, static_cast<uint64_t>(a) * static_cast<uint64_t>(o->filters), QOV_ALLOC_ZERO));
        if (o->marks[j] == nullptr) return -1;
    }
    return 0;
}

int32_t portfOverlapMark(PortfOverlap* o, CaptainNode* c, PortfolioFilter* filter, int32_t i) {
    QovrskPrivate* q = computeOfQueries(c);
    if (o->cubes == 0 || filter == nullptr || i < 0 || i >= o->filters || !anyPositions(q)) return 0;
    ThreadCtx* t = reader(q);
    if (t == nullptr) return -1;
    for (int32_t j = 0; j < o->cubes; ++j) {
        CubeCtx& cube = q->cubes[j];
        const int32_t a = positionsOf(cube);
        if (a <= 0 || o->marks[j] == nullptr) continue;
        PosCubeReadInit(t, &cube, 0, a);
        for (int32_t r = 0; r < a; ++r) {
            // Only the value 1 excludes. Such a row is not read, but the reader still moves past
            // it below.
            if (cube.excluded == nullptr || cube.excluded[r] != 1) {
                const uint8_t* row = PosReadGetFull(t, &cube, 0);
                // Marks are only ever set, so each filter needs its own i; two filters sharing one
                // would merge their marks.
                if (row != nullptr && portfEvaluate(filter, row) != 0)
                    o->marks[j][static_cast<int64_t>(r) * o->filters + i] = 1;
            }
            if (PosAdvancePtr(t) == kEndOfData) break;
        }
        PosReadRelease(t);
    }
    return 0;
}

// Runs after the last portfOverlapMark, once per start. A first pass counts the overlapping
// positions to size the arrays, a second fills them in the same order.
int32_t portfOverlapCollect(PortfOverlap* o, CaptainNode* c, const NameInfo* vars, int32_t varCount) {
    QovrskPrivate* q = computeOfQueries(c);
    const int32_t k = o->filters;
    o->count = 0;
    for (int32_t j = 0; j < o->cubes; ++j) {
        const int32_t a = positionsOf(q->cubes[j]);
        for (int32_t r = 0; o->marks[j] != nullptr && r < a; ++r)
            o->count += marksOf(o->marks[j] + static_cast<int64_t>(r) * k, k) >= 2 ? 1 : 0;
    }
    // With a single filter no row can reach two marks, so ids and members stay null.
    if (o->count == 0) return 0;
    const uint64_t n = static_cast<uint64_t>(o->count);
    o->ids = static_cast<char*>(q->pool->alloc(q->pool, n * PORTF_INSTID_CHARS, 0));
    o->members = static_cast<uint8_t*>(q->pool->alloc(q->pool, n * static_cast<uint64_t>(k), 0));
    if (o->ids == nullptr || o->members == nullptr) return -1;
    // The ids are allocated without zero fill. The blanks serve both as padding and as the whole
    // id where no value can be read.
    std::memset(o->ids, ' ', n * PORTF_INSTID_CHARS);
    const NameInfo* id = instidVar(vars, varCount);
    ThreadCtx* t = id != nullptr ? reader(q) : nullptr;
    // The reader is needed only for the ids, so without an InstID variable the collection works
    // from the marks alone.
    if (id != nullptr && t == nullptr) return -1;
    // Clipped to the slot: a 4-character variable fills 4 characters and leaves 252 blanks, a
    // 300-character one is cut to 256.
    const int32_t width = id != nullptr ? (id->attr[0] < PORTF_INSTID_CHARS ? id->attr[0] : PORTF_INSTID_CHARS) : 0;
    int32_t at = 0;
    for (int32_t j = 0; j < o->cubes; ++j) {
        CubeCtx& cube = q->cubes[j];
        const int32_t a = positionsOf(cube);
        if (a <= 0 || o->marks[j] == nullptr) continue;
        // Once the reader of a cube runs out, the remaining marked rows are still reported, with
        // blank ids.
        bool live = t != nullptr;
        if (live) PosCubeReadInit(t, &cube, 0, a);
        for (int32_t r = 0; r < a && at < o->count; ++r) {
            const uint8_t* marks = o->marks[j] + static_cast<int64_t>(r) * k;
            // With marks 1 0 1 for p000, 0 0 1 for p001 and 1 1 1 for p002, p000 and p002 are
            // reported and p001 is not.
            if (marksOf(marks, k) >= 2) {
                std::memcpy(o->members + static_cast<int64_t>(at) * k, marks, static_cast<size_t>(k));
                const uint8_t* row = live ? PosReadGetFull(t, &cube, 0) : nullptr;
                if (row != nullptr) std::memcpy(o->ids + static_cast<int64_t>(at) * PORTF_INSTID_CHARS, row + id->attr[1],
                                                static_cast<size_t>(width));
                ++at;
            }
            // Advances past unreported rows too, so that the row read stays the one the marks
            // belong to.
            if (live && PosAdvancePtr(t) == kEndOfData) live = false;
        }
        if (t != nullptr) PosReadRelease(t);
    }
    return 0;
}

void portfOverlapFree(PortfOverlap* o, CaptainNode* c) {
    QovrskPrivate* q = computeOfQueries(c);
    if (q != nullptr) {
        void* blocks[3] = {o->marks, o->ids, o->members};
        // The matrices go first, because the array that holds their pointers is itself among the
        // blocks freed next.
        for (int32_t j = 0; o->marks != nullptr && j < o->cubes; ++j)
            if (o->marks[j] != nullptr) q->pool->free(q->pool, o->marks[j]);
        for (void* b : blocks)
            if (b != nullptr) q->pool->free(q->pool, b);
    }
    *o = PortfOverlap{};
}
