/*
** What an environment import checks in the rows it reads: the codes, names,
** lengths, currencies and flags a row holds, and the names one object gives
** of another (a type's method, a variable of a type or of a table), which
** must be objects of the environment. Callers: the environment import.
*/
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "qov/kernel.h"
#include "rskeds.h"

/* Why a row cannot be kept: its column and the value as written; empty why when the row is sound. */
struct EnvRowFault {
    std::string column;
    std::string value;
    std::string why;
};

/* The first fault of a row of kind k, in the kind's column order. */
EnvRowFault rssenvRowFault(const RskKindInfo* k, const uint8_t* row);

/* The row's currencies in capitals, as the store keeps them (a row whose fault is empty). */
void rssenvUpcaseCurrencies(const RskKindInfo* k, uint8_t* row);

/* Where a row names another object: the kind named (-1 a method), the column and the name as written. */
struct EnvReference {
    int32_t target;
    std::string column;
    std::string name;
};

/* The objects row of kind k names, in column order; blank columns name none. */
std::vector<EnvReference> rssenvRowReferences(const RskKindInfo* k, const uint8_t* row);

/* The kind's columns as the file's header line gives them, upper-cased; empty when it cannot be read. */
std::vector<std::string> rssenvHeaderColumns(const std::string& path);

/* A name a method reads and never sets, and the line of the method file where it is first used. */
struct EnvUnsetRead {
    std::string name;
    int32_t line;
};

/*
** The names the method on lines first to last (1-based) of the method file's text reads but never
** assigns, makes a DO variable or an array of its own, and that are no variable of the environment
** (variables: upper-cased names) nor one the engine gives (beginning with '_'); in order of first use.
** Empty when the method cannot be read.
*/
std::vector<EnvUnsetRead> rssenvUnsetReads(const std::string& text, int32_t first, int32_t last,
                                           const std::set<std::string>& variables, QOVPool* pool);

/*
** True when none of words (case-blind) stands as a word on lines first to last (1-based) of the
** method file's text, outside comments and quoted texts; false also when the lines are none.
*/
bool rssenvNamesNone(const std::string& text, int32_t first, int32_t last, const std::vector<std::string>& words);

/* The names the method file's text defines as FUNCTION or SUBROUTINE, upper-cased. */
std::set<std::string> rssenvFileRoutines(const std::string& text);

/* A function a method calls that nothing defines, with its place in the method file. */
struct EnvUnknownCall {
    std::string name;
    int32_t line;
    int32_t column;
};

/*
** The functions the method on lines first to last (1-based) of the method file's text calls that are
** no built-in function, DIM, object method or array of the method's own, nor one of known (upper-cased
** names: the file's routines, the environment's variables, the engine's functions); in order of first
** call. Empty when the method cannot be read.
*/
std::vector<EnvUnknownCall> rssenvUnknownCalls(const std::string& text, int32_t first, int32_t last,
                                               const std::set<std::string>& known, QOVPool* pool);
