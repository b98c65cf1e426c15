/*
** Keeping the results of a query step as a cube of its own: every active
** Captain writes a results cube (positions, levelizations, results) from
** what it holds in memory, between two sync points that the General and
** the client meet; the General relays the request and the file names.
*/
#pragma once

#include <cstdint>

#include "qov/kernel.h"

struct CaptainNode;
struct GeneralNode;
struct CpnQueryStep;
struct QovIoeFile;

inline constexpr int32_t PERSIST_PATH_ROOM = 511;   /* characters of the results path */
inline constexpr int32_t PERSIST_NAME_ROOM = 39;    /* characters of the results name in a request */
inline constexpr int32_t PERSIST_NAME_KEPT = 32;    /* of them, the characters a cube's result keeps */

/*
** The sync point around the work, on the node of rank (g given on the
** General, c on a Captain): status summed over all nodes; the General then
** relays every journal to the client and writes 8806 (8807 when the sum is
** not 0), a Captain ships its journals to the General. 0, 0x84BFF90E when
** some node failed, or on the General 0x803FC009 when the journals could
** not be relayed. phase (1 before the work, 2 after it) names the point.
*/
QovStatus PersistResultsSyncPoint(int32_t rank, GeneralNode* g, CaptainNode* c, QovStatus status, int32_t phase);

/*
** The work of option -33 on an active Captain, the request received: the
** results cube's three slices written under path (the new result named
** name, the cache flag set with cacheFlag), their work files opened into
** files (OSTREL_WORK_KINDS entries, zero before; the caller closes them)
** and *positions the rows of its POSITIONS block. 0, 0x803FC009 with a
** journal line, or 0x803FC002 without memory.
*/
QovStatus PersistResultsCube(CaptainNode* c, const char* path, const char* name, int32_t cacheFlag, QovIoeFile** files,
                             int32_t* positions);

/*
** Query option -33 on a Captain: the request (path and name) received
** whole, the results cube written by an active Captain under the path and
** its file names sent after the closing sync point. 0, 0x84BFF90E when a
** sync point saw a failure on any node.
*/
QovStatus CpnOptPersistResults(CpnQueryStep* s);

/*
** The General's side of option -33: the request read from the client and
** broadcast (a path or a name longer than its room is read, refused with a
** journal line and fails the closing sync point on every node), then on
** success the file names of every Captain relayed to the client. 0 or the
** status of the failed sync point.
*/
QovStatus GenOptPersistResults(GeneralNode* g);
