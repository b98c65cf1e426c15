/*
** Portfolio filters on a Captain: the filter the query code parsed is
** evaluated on the positions of every cube the Captain holds, and each
** position gets a status byte (0 takes part, else the mode of the filter
** that excluded it) and, for the details filter, a details byte (0 passes,
** 2 does not). The query code honours both. Runs on the Captain's main
** thread between queries, with the first pricing thread's position reader.
*/
#pragma once

#include <cstdint>

struct CaptainNode;
struct PortfolioFilter;
struct NameInfo;

/* Modes of a filter: 1 the procedure's, 2 a query's (re-evaluated by the next mode-2 filter). */
inline constexpr int32_t PORTF_MODE_PROC  = 1;
inline constexpr int32_t PORTF_MODE_QUERY = 2;

/*
** A stress run's start: every cube with positions gets its status bytes
** zeroed (made on first use) and all its positions included. Nothing
** outside a stress run. 0, or -1 when memory runs out.
*/
int32_t portfInitCpn(CaptainNode* c);
/*
** The filter (present nonzero) in the node's filter mode over every cube's
** positions; without one the positions still included are counted. The
** positions taking part over all cubes, or -1 when the reader cannot
** start or memory runs out.
*/
int32_t portfEvaluateCpn(PortfolioFilter* filter, CaptainNode* c, int32_t present);
/* The details filter over every position: the positions passing it over all cubes, or -1. */
int32_t portfEvaluateCpnDetails(PortfolioFilter* filter, CaptainNode* c, int32_t present);

/*
** The overlap check of k portfolio filters: per cube a byte matrix of
** (positions x k), 1 where filter i passes the position; then the
** positions that pass two filters or more, each with its InstID value
** (256 characters, blank-padded; blanks without a character InstID
** variable) and its k membership bytes, in cube and row order. The
** memory is the compute object's; portfOverlapFree gives it back.
*/
struct PortfOverlap {
    int32_t   filters;     /* k */
    int32_t   cubes;       /* cubes of the matrices */
    uint8_t** marks;       /* per cube: rows x k bytes, null for a cube without positions */
    int32_t   count;       /* positions passing two filters or more, after portfOverlapCollect */
    char*     ids;         /* count x 256 characters */
    uint8_t*  members;     /* count x k bytes */
};
inline constexpr int32_t PORTF_INSTID_CHARS = 256;
/* The zero-filled matrices of every cube; 0, or -1 when memory runs out (what was made is kept for the free). */
int32_t portfOverlapStart(PortfOverlap* o, CaptainNode* c, int32_t k);
/*
** Filter i (parsed) over every position of every cube, skipping those
** whose exclusion byte is 1; 0, or -1 when the position reader cannot start.
*/
int32_t portfOverlapMark(PortfOverlap* o, CaptainNode* c, PortfolioFilter* filter, int32_t i);
/* The positions with two marks or more, with their ids from the variables' "InstID"; 0, or -1. */
int32_t portfOverlapCollect(PortfOverlap* o, CaptainNode* c, const NameInfo* vars, int32_t varCount);
void    portfOverlapFree(PortfOverlap* o, CaptainNode* c);
