/*
** Test writer of portfolio libraries: one host table per instrument type,
** named by the type, with its columns and rows given as CSV text. Tests of
** the portfolio reader and of the grid client's position reader use it.
*/
#pragma once

#include <string>

namespace qovt {

/*
** Write libref.type from csv: the first line names the columns, "NAME:n"
** a character column of length n, "NAME" a number; each further line is a
** row, an empty number is the missing value. true when written.
*/
bool writePortfolioTable(const char* libref, const std::string& type, const std::string& csv);

}  // namespace qovt
