/*
** Placement of netting sets and mitigants on the Captains (the General's
** distribution): a netting set hashed to a Captain when the run nets
** without mitigation data, or the buckets of identifiers that the
** mitigants link, each bucket kept on one Captain; anything without a
** bucket is dealt to the receiving Captains in turn.
*/
#pragma once

#include <cstdint>

#include "qov/kernel.h"

struct QovRskHash;
struct BuckSet;

/* The identifier not found with a netting set (message 243). */
inline constexpr QovStatus BUCK_S_MITIGATED_IN_SET = 0x84BFF8F3u;

/* The distribution context of the placement; the caller fills the settings, the rest starts zero. */
struct BuckCtx {
    QOVPool*     pool;              /* the tables, entries and buckets */
    QOVJournal*  journal;           /* the General's, or null */
    int32_t      netting;           /* the netting switch of the options (non-zero on) */
    int32_t      mitigants;         /* mitigants of the run */
    const int32_t* receiving;       /* per Captain slot: non-zero when it receives data */
    int32_t      slots;             /* Captain slots */
    int32_t      receivingCount;    /* receiving Captains */
    int32_t      exposureOffset;    /* "EXPOSUREID" (or "NETTINGSETID") in a mitigation row */
    int32_t      exposureLength;
    int32_t      mitigantOffset;    /* "MITIGANTID" in a mitigation row */
    int32_t      mitigantLength;
    QovRskHash*  exposures;         /* key -> entry */
    QovRskHash*  mitigantIds;
    QovRskHash*  nettingSets;
    int32_t      nextBucket;
    int32_t      reserved;
};

/*
** The Captain number of a netting set placed by the hash of its
** blank-stripped id (an empty id hashes as 1), through the receiving
** Captains; -1 when the netting switch is off, the run has mitigants or
** the table cannot be made.
*/
int32_t hashNetSetId(BuckCtx* b, const char* id, int32_t length);
/*
** The Captain slot of a position or exposure id and its netting-set id
** (either may be null): its bucket's, or the next in turn without one.
** *bucket (when given) the bucket number, -1 without a bucket, 0 for a
** hash placement. -1 when memory runs out.
*/
int32_t findCaptain(BuckCtx* b, const char* id, int32_t idLength, const char* set, int32_t setLength, int32_t* bucket);
/* Joins the buckets of a mitigation row's exposure (or netting-set) id and its mitigant id. 0 or 0x803FC002. */
QovStatus bucket_mitigant(BuckCtx* b, const uint8_t* row, int32_t rowLength);
/* Frees the tables (the entries stay in the pool). */
void buckTerm(BuckCtx* b);
