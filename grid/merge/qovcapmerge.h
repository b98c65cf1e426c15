/*
** The Captain's merge of query results: the packed key values of a
** sub-portfolio, by which sub-portfolios are matched and hashed between
** nodes. The merge, the header block and the result sending call it.
*/
#pragma once

#include <cstdint>

struct CCVarLevels;

/*
** K: the bytes of the packed key of a row with these level numbers (one
** per class variable; -2 leaves the variable out): 8 per numeric variable,
** a text's length rounded up to 8. 0 when no class variable takes part.
*/
int64_t qovcapKeyLength(const CCVarLevels* s, const int32_t* levels);
/*
** The packed key values of a row into out (K bytes, zero-filled by the
** caller): per variable not left out its value, or the missing value or
** blanks for a level without one.
*/
void GetKeyValues(const CCVarLevels* s, const int32_t* levels, uint8_t* out);
/*
** The same from a query's class-index array (-2 left out, -1 grouping, else
** a fixed level) and the levels of the grouping variables only, in order.
*/
void GetKeyValuesCompacted(const CCVarLevels* s, const int32_t* classIndex, const int32_t* grouping, uint8_t* out);
