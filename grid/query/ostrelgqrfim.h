/*
** Risk-factor importance on the General (query kind 4, cubes held by
** state): the base Captain's rows and factor description, every
** Captain's top lists merged into one list of N per set, horizon and
** output variable, the client's rows, and their answer.
*/
#pragma once

#include <cstdint>

#include "grid/query/ostrelgq.h"

/* The factor description of the base Captain and the merged lists of one query (query pool). */
struct RfimMerged {
    int32_t  R;                 /* risk factors described */
    int32_t  H;                 /* horizons */
    double*  stats;             /* 4 x H x R: mean changes, level deviations, smallest and largest changes */
    int32_t* counts;            /* H x R */
    int32_t* numbers;           /* R market-state column numbers */
    int32_t  N;                 /* entries of every merged list */
    int32_t  G;                 /* sets */
    int32_t  e;                 /* output variables */
    double*  measures;          /* G x H x e lists of N, horizon then variable */
    int32_t* factors;
};

/*
** The importance path after the opening sync point: R from the base
** Captain, the go words, the headers, the factor description and each
** Captain's lists in rank order, then the client's rows. Every Captain's
** words and arrays are taken whole even when the merge cannot have its
** memory, so that the Captains end the query in step. 0; 0x803FC002 (with
** message 1, 2 or 291 in the journal); 0x803FC009 when the base Captain's
** headers do not fit the query.
*/
QovStatus RunNewRfimQuery(GenStepContext* ctx, uint8_t** headers, int32_t* rows);

/*
** The base Captain's factor description into the query's record, with
** the G sets' merged lists of e variables zero-filled. 0x803FC002 when a
** block cannot be had (the description is still taken whole).
*/
QovStatus ReceiveRfimBasicsFromCpn(GenStepContext* ctx, int32_t G, int32_t e);

/*
** The rows for the client: each row's Captain output variable becomes its
** client index and flags, its top count N and its two arrays the set's
** next merged list. 0; 0x803FC002.
*/
QovStatus DistributeRowsRfim(GenStepContext* ctx, int32_t rows);

/* Rows of the answer: the row count without the rows of clientless (kind-1) output variables. */
int32_t GqRfimRowsToSend(GenStepContext* ctx, const QueryState* qs);

/*
** The answer's body: per row the row, the set's key block at each set's
** first row, after the first row the variable count and (batch mode) the
** factor description, then N, the N factor numbers and N measures (a
** measure of 0 as the missing value).
*/
QovStatus GqRfimBody(GenStepContext* ctx, QueryState* qs);
