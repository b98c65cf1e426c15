/*
** The user functions of an environment's method file: the FUNCTION and
** SUBROUTINE routines outside its methods, kept beside the environment's
** tables by the import and loaded into the method compiler's libraries
** of a session that opens the environment, so that the distortion
** measures, user statistics and methods that call them find them.
*/
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qov/risk.h"

/* One routine of a method file: its name as written and its lines (trailing blanks cut, empty lines left out). */
struct EnvRoutine {
    std::string name;
    std::vector<std::string> lines;
};

/* The file under an environment's directory that holds its routines. */
inline constexpr const char RSSENV_ROUTINE_FILE[] = "functions.mth";

/*
** The file under an environment's directory that places the stored lines
** of its methods in their method file: a line per method, its name in
** upper case and then "line:column" of each stored source line in order.
*/
inline constexpr const char RSSENV_LINES_FILE[] = "lines.mth";

/* Where one stored source line of a method begins in its method file. */
struct EnvSpot {
    int32_t line;
    int32_t column;
};

/* The line map's text for methods (upper-cased names) and their spots. */
std::string rssenvLinesText(const std::vector<std::pair<std::string, std::vector<EnvSpot>>>& methods);

/*
** The spots of method name (any case) in the line map of the session's
** open environment; empty when it keeps none (an environment imported
** before the map was kept, a method defined otherwise).
*/
std::vector<EnvSpot> rssenvMethodSpots(RiskSession* s, const char* name, int32_t nameLen);

/*
** The routines of a method file's text outside METHOD ... ENDMETHOD, in
** file order: each from the line whose first word is FUNCTION or
** SUBROUTINE to the line whose first word is ENDFUNC or ENDSUB. A routine
** without its end is left out.
*/
std::vector<EnvRoutine> rssenvRoutines(const std::string& text);

extern "C" {
/*
** Load the routines kept in the environment directory envDir (the
** environment libref.name, as given to the library name) into the
** session's function library of that name. 0 (also when the directory
** keeps none), 1 for a file that cannot be read or bad arguments, 2
** without memory.
*/
int32_t rssenvLoadRoutines(RiskSession* s, const char* envDir, const char* library, int32_t libraryLen);
/*
** Load the routines of the session's open (permanent) environment, found
** in the first directory of its library, into the library named by the
** environment's libref.name. 0 (also without an open environment or
** routines), else as rssenvLoadRoutines.
*/
int32_t rssenvLoadOpenRoutines(RiskSession* s);
}
