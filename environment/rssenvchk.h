/*
** What an environment import checks in the rows it reads: the codes, names,
** lengths, currencies and flags a row holds, and the names one object gives
** of another (a type's method, a variable of a type or of a table), which
** must be objects of the environment. Callers: the environment import.
*/
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rskeds.h"

/* Why a row cannot be kept: its column and the value as written; empty why when the row is sound. */
struct EnvRowFault {
    std::string column;
    std::string value;
    std::string why;
};

/* The first fault of a row of kind k, in the kind's column order. */
EnvRowFault rssenvRowFault(const RskKindInfo* k, const uint8_t* row);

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
