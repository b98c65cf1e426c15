/*
** The host's texts of the client procedure's messages (group 975) that the
** grid connection, the channel utilities, the market data and the progress
** table print (progress rows take their descriptions from them). xpmlog and xpmstr
** look the texts up here.
*/
#include <cstring>

#include "supstate.h"

namespace qovs {

namespace {

// Holds the client procedure's message texts in one constant table and finds a text by group and
// number. Each row carries this group number, and the lookup tests the group once, before it
// searches by number alone; a row of another group put into the table would therefore be found
// under the wrong group. The numbers must rise strictly from row to row, because the search halves
// the table and trusts that order. A new message goes in at its sorted place, not at the end.
constexpr int32_t kClientGroup = 975;

/* Sorted by number. Levels: 4 error, 3 warning, 2 note. */
constexpr MessageText kClientTexts[] = {
    {kClientGroup, 4, 4, "The grid channel could not be created"},
    {kClientGroup, 10, 4, "The grid extension could not be started in this process"},
    {kClientGroup, 16, 4, "The table has no rows (table)"},
    {kClientGroup, 22, 3, "The current market data are not of the base date; the base date is used (row date, base date)"},
    {kClientGroup, 56, 4, "The date format could not be found (format)"},
    {kClientGroup, 64, 3, "The table option is not used by this analysis and is ignored (option)"},
    {kClientGroup, 65, 3, "Both a covariance table and a history were given; the covariance table is used"},
    {kClientGroup, 74, 3, "The market-states table holds fewer replications than asked (replications, table)"},
    {kClientGroup, 76, 4, "The column is too narrow (column, table, least width)"},
    {kClientGroup, 77, 4, "The columns of the table could not be listed (table)"},
    {kClientGroup, 89, 2, "Running the grid in this process; threads per node"},
    {kClientGroup, 103, 4, "The grid step failed"},
    {kClientGroup, 108, 4, "The horizon of a market state could not be counted (table, date)"},
    {kClientGroup, 109, 4, "The market-states table has no base case (table)"},
    {kClientGroup, 113, 4, "The file could not be sent to the grid"},
    {kClientGroup, 114, 2, "The horizons are counted in intervals from the base date (first date)"},
    {kClientGroup, 124, 4, "The grid speaks another protocol version (grid label, grid version, client label, client version)"},
    {kClientGroup, 125, 4, "The history of market data could not be opened (library, member)"},
    {kClientGroup, 135, 2, "The market-states table has no column of that name (column)"},
    {kClientGroup, 136, 3, "The column is no market variable and is left out (column)"},
    {kClientGroup, 137, 3, "The column of the current market data is no market variable and is left out (column)"},
    {kClientGroup, 138, 4, "The grid did not answer the handshake"},
    {kClientGroup, 145, 4, "The history needs at least three rows (table)"},
    {kClientGroup, 148, 4, "The grid did not send its journals after the simulation data"},
    {kClientGroup, 152, 4, "The grid did not send the journal block it was to send"},
    {kClientGroup, 166, 4, "The file extension could not be loaded; the file's data are read and dropped"},
    {kClientGroup, 180, 4, "The grid's journal lines could not be read"},
    {kClientGroup, 182, 4, "The covariance data could not be sent to the grid"},
    {kClientGroup, 184, 4, "The covariance table has no rows (table)"},
    {kClientGroup, 185, 4, "The history of market data has no rows (table)"},
    {kClientGroup, 186, 3, "The grid did not send a file"},
    {kClientGroup, 187, 2, "File received from the grid"},
    {kClientGroup, 188, 4, "The project has no current market data (task)"},
    {kClientGroup, 189, 4, "The analysis has no history of market data"},
    {kClientGroup, 191, 4, "The grid's answer to a file request could not be read"},
    {kClientGroup, 192, 4, "No file could be written for the data the grid sends"},
    {kClientGroup, 196, 4, "The covariance table could not be opened (library, member)"},
    {kClientGroup, 204, 4, "The simulated or changes data could not be opened (library, member)"},
    {kClientGroup, 205, 4, "The analysis has no simulated or changes data"},
    {kClientGroup, 206, 4, "The simulated or changes data have no rows (table)"},
    {kClientGroup, 218, 4, "The rows of the simulated data are no whole number of replications (rows, horizons)"},
    {kClientGroup, 219, 4, "The history lacks a column (column, table)"},
    {kClientGroup, 220, 4, "The simulation data could not be sent to the grid"},
    {kClientGroup, 257, 4, "The table lacks its name column (column, table option)"},
    {kClientGroup, 278, 4, "The extension could not be loaded"},
    {kClientGroup, 295, 4, "A read from the grid failed"},
    {kClientGroup, 296, 4, "Out of memory for the grid's machine names"},
    {kClientGroup, 298, 4, "A write to the grid failed"},
    {kClientGroup, 345, 4, "The grid did not accept the simulation data"},
    {kClientGroup, 390, 4, "Out of memory for the market-variable table"},
    {kClientGroup, 411, 4, "The node is not a machine of the grid"},
    {kClientGroup, 456, 4, "The grid's machines could not be listed"},
    {kClientGroup, 458, 4, "The node count does not fit the node list (node count, names given)"},
    {kClientGroup, 462, 4, "The grid bridge could not be initialised"},
    {kClientGroup, 463, 2, "An output table goes to an in-memory analytic server"},
    {kClientGroup, 464, 4, "An output table could not be handed to the grid bridge"},
    {kClientGroup, 465, 4, "The grid bridge refused the performance settings"},
    {kClientGroup, 466, 4, "The grid could not be started"},
    {kClientGroup, 471, 4, "An input table could not be handed to the grid bridge (library, member)"},
    {kClientGroup, 496, 3, "More node names than nodes were given; the first ones are used"},
    {kClientGroup, 497, 2, "The node count is taken from the node list"},
    {kClientGroup, 504, 2, "Sending the base case"},
    {kClientGroup, 509, 2, "Sending the market-data descriptions"},
    {kClientGroup, 515, 2, "Sending the covariance matrix"},
    {kClientGroup, 516, 2, "Sending the covariance history"},
    {kClientGroup, 517, 2, "Sending the simulation data"},
    {kClientGroup, 518, 2, "Sending the simulated market states"},
    {kClientGroup, 521, 2, "Sending the market states of the table"},
    {kClientGroup, 550, 2, "Historical simulation over the history (horizons)"},
    {kClientGroup, 562, 2, "Sending an empty memory block (length, name)"},
    {kClientGroup, 565, 2, "Sending the data-set requests"},
    {kClientGroup, 567, 2, "Sending a memory block (length, name)"},
    {kClientGroup, 568, 2, "Sent a piece of a memory block (length, name)"},
    {kClientGroup, 569, 2, "Memory block sent (last piece, name)"},
    {kClientGroup, 576, 2, "Timing (step, seconds)"},
    {kClientGroup, 671, 2, "The node is not a machine of the grid; the cube's parts in HDFS are used"},
    {kClientGroup, 675, 4, "The cube could not be rebalanced"},
    {kClientGroup, 676, 3, "Duplicate node names were dropped (nodes asked for, distinct names)"},
    {kClientGroup, 677, 4, "No head node was named for the grid"},
    {kClientGroup, 679, 4, "No Captain node is left after dropping duplicate names"},
    {kClientGroup, 680, 4, "The cube's node list names a machine twice"},
    {kClientGroup, 715, 4, "The cube's node is not a machine of the grid"},
    {kClientGroup, 724, 4, "The current market data could not be opened (library, member)"},
    {kClientGroup, 725, 4, "The market-states table has no date column (table)"},
    {kClientGroup, 854, 2, "Nodes of the grid run"},
    {kClientGroup, 914, 4, "The head node is not the first machine of the grid"},
    {kClientGroup, 916, 4, "The lag columns of the variable do not follow each other in order (variable)"},
    {kClientGroup, 959, 4, "The grid's journal lines after a refusal could not be read"},
    {kClientGroup, 995, 4, "Input tables of an in-memory analytic server need the grid's machines"},
    {kClientGroup, 2136, 4, "The file's directory does not exist (length, path)"},
    {kClientGroup, 2149, 4, "The file's path is too long (length, path)"},
    {kClientGroup, 2150, 4, "Not allowed to write the file (length, path)"},
    {kClientGroup, 2152, 4, "The file could not be written on this host (length, path)"},
    {kClientGroup, 2154, 4, "The file could not be opened for writing (length, path)"},
    {kClientGroup, 2156, 4, "The file's data could not be read from the grid"},
    {kClientGroup, 2166, 4, "The cube's node list has two empty machine names"},
    {kClientGroup, 2216, 3, "The covariance row names no column of the table (name)"},
    {kClientGroup, 2242, 3, "The variable is never a market variable; its column is left out (column)"},
    {kClientGroup, 2245, 3, "Further columns that are no market variables are not reported (count)"},
    {kClientGroup, 2246, 3, "Further columns that are no market variables are not reported (count)"},
    {kClientGroup, 2247, 3, "Further bad covariance rows are not reported (count)"},
    {kClientGroup, 2517, 3, "A gap in the history restarts the window (date, intervals, previous date, table)"},
    {kClientGroup, 2518, 4, "The dates of the history do not increase (date, previous date, table)"},
    {kClientGroup, 2520, 4, "The history has a row without a date (table)"},
    {kClientGroup, 2521, 3, "A gap in the history restarts the window; further gaps are not reported (date, intervals, previous date, table)"},
    {kClientGroup, 2535, 3, "A market data entry of another interval is passed over (analysis, entry, interval, entry, its interval)"},
    {kClientGroup, 3005, 4, "Out of memory for the node index"},
    {kClientGroup, 3007, 3, "The node is not a machine of the grid and is left out of the rebalance"},
    {kClientGroup, 3048, 4, "The current market data hold no market variable"},
    {kClientGroup, 3049, 3, "The column is no variable of the run's market variables and is left out (column)"},
    {kClientGroup, 3936, 4, "The covariance table holds no variable of the run (table)"},
    {kClientGroup, 4001, 2, "Distributing the portfolio"},
    {kClientGroup, 4002, 2, "Portfolio distributed"},
    {kClientGroup, 4004, 2, "Connecting to the grid"},
    {kClientGroup, 4005, 2, "Connected to the grid"},
    {kClientGroup, 4006, 2, "Setting up the grid"},
    {kClientGroup, 4007, 2, "Grid set up"},
    {kClientGroup, 4009, 2, "Running the queries"},
    {kClientGroup, 4010, 4, "The queries failed"},
    {kClientGroup, 4011, 2, "Loading the values"},
    {kClientGroup, 4012, 2, "Values loaded"},
    {kClientGroup, 4013, 2, "Pricing"},
    {kClientGroup, 4014, 2, "Pricing done"},
    {kClientGroup, 4015, 2, "Running the stress scenarios"},
    {kClientGroup, 4016, 2, "Stress scenarios done"},
    {kClientGroup, 4017, 4, "The connection to the grid failed"},
    {kClientGroup, 4018, 2, "Sending the positions"},
    {kClientGroup, 4019, 2, "Positions sent so far"},
    {kClientGroup, 4020, 2, "Positions sent"},
    {kClientGroup, 4021, 4, "Sending the positions failed"},
    {kClientGroup, 4022, 2, "Evaluating the scenarios"},
    {kClientGroup, 4023, 4, "Evaluating the scenarios failed"},
    {kClientGroup, 4024, 2, "Scenarios evaluated"},
    {kClientGroup, 4025, 2, "Scenario loop started"},
    {kClientGroup, 4026, 2, "Scenario loop finished"},
    {kClientGroup, 4027, 2, "Scenario loop running"},
    {kClientGroup, 5001, 3, "The covariance table has no row for the variable (variable)"},
    {kClientGroup, 5002, 3, "Covariance rows of another type were left out (count)"},
    {kClientGroup, 5003, 3, "The covariance row names a character column (name)"},
    {kClientGroup, 5004, 3, "The covariance row names a column that is no market variable (name)"},
    {kClientGroup, 5005, 3, "The covariance row names a variable the run does not use (name)"},
};

}  // namespace

// Returns a pointer into the constant table, or null when the group or the number is unknown. The
// row lives as long as the program, so the caller may keep the pointer and must not free it. The
// search looks for the first row whose number is not below the one asked for, and only afterwards
// checks whether that row is a match. Nothing is written, so calls from several threads don't
// disturb each other.
const MessageText* clientMessageText(int32_t group, int32_t number) {
    // Other groups leave here, before the search. Without this test, number 4 of some other group
    // would come back with the text of the client's number 4, since the loop below never looks at
    // a row's group.
    if (group != kClientGroup) return nullptr;
    // The range still in question is lo up to but not including hi, counted in rows. It starts as
    // the whole table, 0 to 141 at present, and the size is taken from the array itself, so adding
    // a row needs no change here. Rows before lo have numbers below the one asked for; rows from
    // hi on have numbers equal to it or above. Both branches of the loop keep this true.
    size_t lo = 0, hi = sizeof kClientTexts / sizeof kClientTexts[0];
    // Ends when the range is empty, with lo equal to hi. Each pass makes it smaller, because mid
    // is at least lo and always less than hi: one branch moves lo past mid, the other pulls hi
    // down to it. With 141 rows that takes at most 8 passes, whether the number is in the table or
    // not.
    while (lo < hi) {
        // Rounds down, so with two rows left it picks the first, and with one row left that row
        // itself. The sum can't overflow, as neither bound exceeds the number of rows.
        const size_t mid = (lo + hi) / 2;
        // An equal number goes to the other branch and keeps its row in the range as the new upper
        // bound, so there is no early exit on a hit. Asking for 103, the passes look at 565, 192
        // and 125 and lower hi to 17; 76 raises lo to 9; 109 and then 103 itself lower hi to 11;
        // 89 raises lo to 11, and the loop ends on the row of 103. Setting lo to mid instead of
        // mid + 1 would loop forever once a single row is left.
        if (kClientTexts[mid].number < number) lo = mid + 1;
        else hi = mid;
    }
    // The row count is worked out again because hi has been moved by the search and no longer
    // tells where the table ends.
    const size_t n = sizeof kClientTexts / sizeof kClientTexts[0];
    // The bound is tested first, since lo equals n when the number is above the last one: 6000
    // ends at lo = 141, one past the row of 5005, and reading that row would run off the array.
    // The second test catches gaps and numbers below the first. Asking for 5 stops at the row of
    // 10, and asking for 0 stops at the row of 4; neither is equal, so both give null and not a
    // neighbour's text.
    return lo < n && kClientTexts[lo].number == number ? &kClientTexts[lo] : nullptr;
}

}  // namespace qovs
