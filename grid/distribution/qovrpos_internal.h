/*
** Internal declarations of the position module (qovrpos*.cpp): the helpers
** that the dealing rules, the General's stream, the Captains' receive, the
** pricing pass and the kept positions share. Not for includers outside the
** module; qovrpos.h is their header.
*/
#pragma once

#include <cstdint>

#include "grid/distribution/qovrlevkey.h"
#include "grid/distribution/qovrpos.h"
#include "grid/pricing/qovrbuck.h"
#include "qovext.h"

struct CubeFileContext;

namespace qovrpos_internal {

/* Work-file kinds of the pass. */
constexpr int32_t kLevmapKind = 0;
constexpr int32_t kPosKind = 5;

/* The per-thread position utility files of a group-by-thread run. */
struct PosUtilFiles {
    QovIoeFile** files; /* one per pricing thread, null until its first row */
    int32_t* counts;    /* rows in each */
    int32_t threads;
    int32_t nextThread; /* the thread of a row without one */
};

/* Bytes of an id without its trailing blanks and NULs. */
int32_t idBytes(const uint8_t* p, int32_t n);

/* The placement context of the mitigants and netting sets, its settings filled at first use; null without memory. */
BuckCtx* buckOf(GeneralNode* g);

/* The mitigation rows made buckets and the rows carry a position id. */
bool bucketFlag(const NodeState* ns);

/* The rows carry a netting-set id the dealing places by. */
bool netSetField(const NodeState* ns);

/* findCaptain as a dealing rule: -2 without memory, the first active Captain for a rank out of range. */
int32_t placed(GeneralNode* g, const uint8_t* id, int32_t idLength, const uint8_t* set, int32_t setLength);

/* The grid's clock in milliseconds, 0 without one. */
int64_t clockNow();

/* The Captain's journal for the pass's messages: the task journal, else the error journal. */
QOVJournal* passJnl(const NodeState* ns);

/* The source and the next Captain of the stream on this Captain. */
void streamPeers(const CaptainNode* c, bool byPosition, int32_t* source, int32_t* next);

/* Grow an int32 array of the pass to cap entries, the new part zero-filled. */
QovStatus growInts(QOVPool* pool, int32_t** a, int32_t cap);

/*
** A word of the row stream sent down the chain to Captain next; where
** rows went to it before (answered) its answer to the last one is taken
** first, so that the chain never runs ahead of a Captain.
*/
void passDown(int32_t word, int32_t next, bool answered);

/*
** The per-thread position utility files of a group-by-thread cube: the
** thread count and the lists of files and counts set (a list null without
** memory). False, and nothing set, without such a cube.
*/
bool startPosUtil(CaptainNode* c, const CubeFileContext* cube, PosUtilFiles* u);

/* Copy every thread's position utility file into the POSITIONS block, close and remove it. */
QovStatus flushPosUtil(NodeState* ns, PosUtilFiles* u, CubeFileContext* w);

/*
** Keep one row: into its thread's utility file (group-by-thread) or the
** POSITIONS block from byte m. A failed write counts against the "pos"
** work files and the stream goes on.
*/
void keepRow(CaptainNode* c, PosUtilFiles* u, uint8_t* row, int32_t size, int32_t position, int32_t thread);

/* Grow the level keys (and the arrays that follow them) before position number i. */
QovStatus growKeys(CaptainNode* c, LevKey* keys, int32_t i);

/*
** The work files "levmap" and "pos" of the pass in the node's table and,
** when positions are kept with the cube, the POSITIONS slice started on
** the "pos" file. 0x803FC009 when a file cannot be had.
*/
QovStatus openPassFiles(CaptainNode* c);

/*
** The LEVELS slice on the "levmap" file: the key details and the level
** keys of the pass (count keys, kept rows stored). A failure is journalled;
** the pass goes on.
*/
void writeLevelsSlice(CaptainNode* c, int32_t count, int32_t kept, int32_t received);

QovStatus passFailed(CaptainNode* c);

}  // namespace qovrpos_internal
