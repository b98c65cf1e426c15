/*
** The host's texts of the export procedure's messages (group 976) with
** their levels. xpmlog and xpmstr look the texts up here.
*/
#include "supstate.h"

namespace qovs {

namespace {

// Turns a message number of group 976 into its level and its English text by searching a constant
// table. The table is fixed at compile time and nothing here changes it, so lookups share no
// mutable state and need no set-up call. A caller gets a pointer to the table's own entry, or null
// when the group or the number is not found. Adding a message means adding a row with the group
// constant, a number not yet taken, one of the levels 2, 3 or 4 and the text. The texts hold no
// format conversions; where a message concerns certain values, words in parentheses name them.
constexpr int32_t kExportGroup = 976;

/* Sorted by number. Levels: 4 error, 3 warning, 2 note. */
constexpr MessageText kExportTexts[] = {
    {kExportGroup, 100, 4, "The environment to export is not named (ENVIRONMENT=)"},
    {kExportGroup, 101, 2, "No project is named: every project is exported"},
    {kExportGroup, 102, 2, "No item-store location is named: the stores are written to the current directory (file)"},
    {kExportGroup, 103, 3, "The item-store location cannot be read: the stores are written to the current directory"},
    {kExportGroup, 104, 4, "The item-store extension could not be loaded"},
    {kExportGroup, 105, 4, "The parameter matrices could not be exported (project, store)"},
    {kExportGroup, 106, 2, "The data store is written (project, store)"},
    {kExportGroup, 107, 4, "The project store could not be written (project, store)"},
    {kExportGroup, 108, 2, "The project store is written (project, store)"},
    {kExportGroup, 114, 4, "The environment could not be opened (environment)"},
    {kExportGroup, 115, 4, "A write into an item failed (status)"},
    {kExportGroup, 116, 4, "The data store could not be created (status)"},
    {kExportGroup, 130, 4, "An item could not be opened (status)"},
    {kExportGroup, 131, 4, "The output variables of an analysis could not be exported"},
    {kExportGroup, 132, 4, "A store or item could not be created (name, status)"},
    {kExportGroup, 138, 2, "The Monte Carlo store is written (project, store)"},
    {kExportGroup, 139, 4, "The Monte Carlo store could not be written (project, store)"},
    {kExportGroup, 150, 4, "The store path cannot be used (path)"},
    {kExportGroup, 152, 2, "The data store is written (store)"},
    {kExportGroup, 163, 4, "The project does not exist (project)"},
    {kExportGroup, 164, 4, "The lag data could not be read from a history market data"},
    {kExportGroup, 168, 4, "A name table could not be created"},
    {kExportGroup, 183, 4, "The risk engine's routines could not be installed"},
    {kExportGroup, 193, 4, "The transition matrices could not be exported (project, store)"},
    {kExportGroup, 194, 4, "The lag data could not be exported (project, store)"},
    {kExportGroup, 207, 4, "A group of the data store could not be opened (item, status)"},
    {kExportGroup, 211, 3, "No risk variable has a numeric column in the history table: no lag data (table)"},
    {kExportGroup, 212, 2, "The risk variable has no column in the history table (variable)"},
    {kExportGroup, 213, 4, "A column of the history table could not be looked up (table)"},
    {kExportGroup, 214, 4, "The history table has no rows (table)"},
    {kExportGroup, 215, 4, "The date column of the history table is not numeric (table)"},
    {kExportGroup, 216, 4, "The column of a risk variable could not be read (variable, table)"},
    {kExportGroup, 217, 4, "The lag data do not fit in memory"},
    {kExportGroup, 218, 3, "The column of the risk variable is not numeric and is left out (variable, table)"},
    {kExportGroup, 219, 2, "The override store is written (store)"},
    {kExportGroup, 241, 4, "The user statistic takes the name of a symbol of the environment (name)"},
    {kExportGroup, 243, 3, "The user statistic is defined twice; the second definition is dropped (name)"},
    {kExportGroup, 257, 3, "The item does not apply to the analytics-server export and is ignored (item)"},
    {kExportGroup, 258, 4, "The project could not be exported to the analytics server (project, member, library)"},
    {kExportGroup, 259, 2, "The project is exported to the analytics server (project, member, library)"},
    {kExportGroup, 260, 3, "Only the first UKXEXPORT statement is used"},
    {kExportGroup, 261, 4, "UKXEXPORT needs ENVTABLE="},
    {kExportGroup, 262, 4, "The environment could not be exported to the analytics server (member, library)"},
    {kExportGroup, 263, 2, "The environment is exported to the analytics server (member, library)"},
    {kExportGroup, 271, 2, "No METHODSTABLE= is named: no method code is sent"},
    {kExportGroup, 276, 2, "The method code is sent (member, library)"},
    {kExportGroup, 277, 4, "The library of the environment table cannot be named"},
    {kExportGroup, 278, 4, "The library of the method table cannot be named"},
    {kExportGroup, 280, 4, "The method code could not be sent (member, library)"},
    {kExportGroup, 900, 4, "The export is not available in this build (what)"},
    {kExportGroup, 901, 4, "The option needs the risk session that ONLY=NONE without EXPORTMACROS=YES does not make (option)"},
    {kExportGroup, 2000, 2, "Release"},
};

}  // namespace

// The result points into static storage: it stays valid for the whole run of the program and must
// not be freed. Null is an ordinary answer, so a caller has to test for it before reading the
// level or the text. For example, group 976 with number 108 gives the note that the project store
// is written, while number 109 lies in a gap of the table and gives null.
const MessageText* exportMessageText(int32_t group, int32_t number) {
    // Other groups are turned away before the search, which is why the loop below compares the
    // number alone. A row with another group would therefore be found under 976.
    if (group != kExportGroup) return nullptr;
    // The search runs from the first row to the last and does not rely on the rows being sorted,
    // so a row out of place would still be found. An unknown number costs a pass over the whole
    // table.
    for (const MessageText& m : kExportTexts) {
        // The loop variable is a reference, so this is the address of the table row itself; with a
        // copy the pointer would dangle after the return. Should a number be entered twice, the
        // earlier row wins.
        if (m.number == number) return &m;
    }
    // Reached for a number in the right group that has no row, such as 117.
    return nullptr;
}

}  // namespace qovs
