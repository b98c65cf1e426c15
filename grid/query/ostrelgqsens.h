/*
** Sensitivity queries on the General (module ostrelgq): the session's
** sensitivity request (option -13, relayed to the Captains), the query
** itself, where every Captain sends the records of its sets and the
** General adds those of equal sets in a merge tree (on a cube held by
** state each Captain prices the share of the positions its cube files
** keep), and the answer's body. The option loop, the dispatch and the
** answer call these.
*/
#pragma once

#include <cstdint>

#include "grid/query/ostrelgq.h"

struct SensRecord;

/* The session's sensitivity request (node pool), replaced by every -13. */
struct GenSensRequest {
    int32_t  timeFlag;          /* a time slot follows the factors */
    int32_t  crossGammas;       /* the second-order entries travel with each record */
    int32_t  factorCount;       /* A */
    int32_t  valueCount;        /* V: A, plus one with the time slot */
    int32_t* factors;           /* A value indexes of the market-state record */
    int32_t  outputCount;       /* B */
    int32_t* outputs;           /* B client output-variable numbers */
    NameInfo* vars;             /* their B entries of the client list: the node's sensitivity list */
    double   sizes[2];          /* the step and its lower bound */
};

/*
** -13: the request read from the client and broadcast item by item (count
** and list of factors, count and list of outputs, the two flags, the two
** step sizes). An output outside the client list fails the option on this
** node. 0, or GQ_S_NOMEM (the option fails too).
*/
QovStatus GqOptSensitivity(GenStepContext* ctx, int32_t* failed);

/*
** The sensitivity query, on either cube layout: announcement, sync point, the base factor values
** from the base Captain, then each Captain's rows with their records,
** merged by set and output variable; the QueryState gets one row per set
** and output with its merged record. 0, GQ_S_NOMEM, GQ_S_FAILED, or the
** sync point's verdict.
*/
QovStatus GenRunNewQueryByPosSens(GenStepContext* ctx);

/* The body of a sensitivity answer: the base factor values, then per row of the window its row, key block and record. */
QovStatus GqSensBody(GenStepContext* ctx, QueryState* qs);
