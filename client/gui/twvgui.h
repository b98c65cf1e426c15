/*
** What the procedure front end calls of the interactive query server: the
** GUI session's set-up, serving and end, the journal to the web server and
** the TESTUI statements. The session lives in twvguisess.cpp, the request
** loop in twvguiloop.cpp, the journal in twvguijnl.cpp, the TESTUI replay
** in twvguitestui.cpp and the check of a name list in twvguinames.cpp.
*/
#pragma once

#include <cstdint>

#include "client/front/rgrdstr.h"
#include "client/front/twvuidflt.h"
#include "client/grid/twvinputdsrec.h"

void TwvShutDownGui(RGRDStr* state);
void TwvCleanupGuiConnection(RGRDStr* state);
void TwvSendJnlToWebServer(RGRDStr* state);
/* Store the web connection settings of RUNMODE=UI. */
void TwvSetWebHostPort(RGRDStr* state, int32_t apiVersion, const char* webHost, int32_t port);
void TwvInitForGuiRequests(RGRDStr* state);
void TwvSetUIDensityOptions(RGRDStr* state);
void TwvProcessGuiRequests(RGRDStr* state);
/*
** Check the run's UIDEFAULTS statement against the cube (unknown horizons,
** output and class variables and statistics are reported and kept, unknown
** position columns dropped) and make it the state's UI-defaults record in
** place of an earlier one; without a statement, or one that gives nothing,
** an earlier record stays. Without memory for the record: 809 and the end with 1016.
*/
void TwvValidateUIDefaults(RGRDStr* state);
void TwvTestUI(RGRDStr* state);
void TwvTestUIStmtStore(RGRDStr* state, QovpStmtNode* node);
/* Pass a progress text to the GUI while one is connected and not yet served (nothing otherwise). */
void TwvSendGuiMessage(RGRDStr* state, const char* text, int32_t length);
/* Keep a copy of the error code text as the session-end notice's text; 0, or 0x803FC002 without memory. */
QovStatus TwvRegisterGuiErrorCode(RGRDStr* state, const char* code, int32_t len);

/*
** Report each of the count names not among the valid ones (same length,
** case ignored) with message unknownNote; when any was unknown, print
** validNote and then listNote with the valid names sorted and joined in a
** 256-byte text. With compact, only the known names stay, in order, at the
** front of names. Returns the number of known names.
*/
int32_t TwvValidateListNames(RGRDStr* state, int32_t count, char** names, int32_t validCount,
                             const char* const* validNames, int32_t unknownNote, int32_t validNote,
                             int32_t listNote, int32_t compact);
/* The first node of the list whose name equals name (same length, case ignored), or null. */
TwvUIDfltName* TwvFindUIDfltStr(TwvUIDfltName* head, const char* name);
/* The first node of the list holding value, or null. */
TwvUIDfltValue* TwvFindUIDfltInt(TwvUIDfltValue* head, int32_t value);
/*
** The positions in the cube's horizon list of the default horizons the cube
** has, in default order, in a pool array (*count 0 and no array when none);
** 0, or 1 after 879 without memory. Null out pointers: 0 and nothing done.
*/
int32_t TwvGetUIDfltHorizons(RGRDStr* state, QOVPool* pool, int32_t* count, int32_t** positions);
/* The same for the default class variables: their class-variable indexes; 1 after 880. */
int32_t TwvGetUIDfltCCVars(RGRDStr* state, QOVPool* pool, int32_t* count, int32_t** indexes);
/*
** The offered positions (at: per GUI position its index in the output
** variable set) of the default output variables, each once, in default
** order; an array variable selects the offered ones among its elements'
** names (its element names, else NAME_1, NAME_2, ...). 0, or 1 after 881.
*/
int32_t TwvGetUIDfltOutVars(RGRDStr* state, QOVPool* pool, int32_t offered, const int32_t* at, int32_t* count,
                            int32_t** positions);
/* Default statistics found among the offered ones: per find its rank among its kind and its offered position. */
struct TwvUIDfltPicks {
    int32_t count;
    int32_t* ranks;
    int32_t* positions;
};
/*
** The default statistics of ui matched (same length, case ignored, the
** first offered match) against the offered names; an id below 38 is a
** built-in statistic, the rest user statistics. Each non-null picks record
** is filled (arrays only when its count is positive); 0, or 1 after 878.
*/
int32_t TwvGetUIDfltStats(const UIDefaults* ui, QOVPool* pool, int32_t offered, const char* const* names,
                          const int32_t* ids, TwvUIDfltPicks* builtIn, TwvUIDfltPicks* user);
/* One horizon label: the horizon number and its text, blank-padded. */
struct TwvHorizonLabel {
    int32_t horizon;
    char label[64];
};
/* The horizon-label table of a cube (the cube header's request holds it): the table and the labels read. */
struct TwvHorizonLabelReader {
    InputTableRef table;
    TwvHorizonLabel* entries; /* procedure pool; null before the first load */
    int32_t count;            /* the table's rows; the labels read once loaded */
};
/*
** Check the cube's horizon-label table (columns HORIZON numeric and LABEL
** character: 964, 2076, 2077 name the column and the table) and keep its
** row count; with load also read its labels in row order. Nothing happens
** without a table. A column that cannot be described ends the procedure
** with 1012, labels that cannot be kept with 1016.
*/
void TwvReadHorizonLabelsDS(RGRDStr* state, RgrdCubeHeader* header, int32_t load);

/*
** The index of the record named name among count name-info records, or -1:
** same length, case ignored; "SOURCE" and "InstSource" are one variable.
*/
int32_t TwvFindPositionNamInfo(const NameInfo* records, int32_t count, const char* name, int32_t nameLength);

/* Two names of the given lengths are equal with ASCII case ignored. */
inline bool twvSameNameFold(const char* a, int32_t alen, const char* b, int32_t blen) {
    if (alen != blen) return false;
    for (int32_t i = 0; i < alen; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
        if (x != y) return false;
    }
    return true;
}
