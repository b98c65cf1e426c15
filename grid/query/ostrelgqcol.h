/*
** Column information on the General (module ostrelgq): the -17 request
** relayed to the Captains, the Captains' summaries of their positions'
** columns merged (numeric bounds folded, character values merged by
** text with their counts) and the answer's body. The query loop's option
** handling, by-state execution and answer call it.
*/
#pragma once

#include <cstdint>

#include "grid/control/ostrelrows.h"
#include "grid/query/ostrelgq.h"

/* The merged column information of a query (from the query pool). */
struct ColInfoResult {
    int32_t  numeric;           /* D */
    int32_t  character;         /* M */
    OSTREL_COLINFO_DBL*  dbl;
    OSTREL_COLINFO_CHAR* chr;
    int32_t  values;            /* V: values over all character columns */
    int32_t  textBytes;         /* B: bytes of their texts */
    int32_t* counts;            /* per value: Count, TotalCount */
    uint8_t* texts;             /* each as long as its column */
};

/*
** -17 from the client: int32 N, two lists of N int32 (portfolio columns),
** int32 M, M int32, four int32 settings (value limit, filtered counting,
** logical cube, mode). N and the lists are kept and broadcast while the
** Captains have none (then nothing), M, its list and the settings as
** read; the value limit and the positive-count switch are kept and a
** changed request forces a new query. 0; *failed set when the stream
** broke or a list could not be kept.
*/
QovStatus GqOptColumnInfo(GenStepContext* ctx, int32_t* failed, int32_t* force);

/*
** -19: the portfolio columns (as -17 takes them) and the selection of
** global column numbers the details answer lays out (0: every column),
** kept in ctx and passed to the Captains. A stream that breaks, a number
** that is no portfolio column or a list that cannot be held fails the
** option (*failed), the last with GQ_S_NOMEM.
*/
QovStatus fetchPortCols(GenStepContext* ctx, int32_t* failed);

/*
** The column-information query after its sync point: every Captain's
** report size, the go word, the summaries of those that report, merged
** into the QueryState's result (one Captain: its summary as it came). The
** row count is the sum of the report sizes; a column's text length is
** that of its variable in the node's variable table. 0; 0x803FC002 (the
** Captains were told 8810, or the merge ran out after every summary was
** in); 0x803FC009 when the tree service cannot be had, a Captain's summary
** does not fit (its counts and lengths), or a summary could not be read
** whole (the exchange is broken).
*/
QovStatus RunColInfoQuery(GenStepContext* ctx);

/*
** The column-information body of the answer: int32 D, int32 M, D numeric
** rows, and when M > 0 the M character rows, int32 V and, when V > 0,
** int32 B, V count pairs and the B text bytes. 0.
*/
QovStatus GqColInfoBody(GenStepContext* ctx, const QueryState* qs);
