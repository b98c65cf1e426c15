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
