/*
** What the procedure front end calls of the interactive query server: the
** GUI session's set-up, serving and end, the journal to the web server and
** the TESTUI statements. The session lives in twvguisess.cpp, the request
** loop in twvguiloop.cpp and the journal in twvguijnl.cpp; twvguileast.cpp
** holds the least forms of the replay and the UI defaults.
*/
#pragma once

#include <cstdint>

#include "client/front/rgrdstr.h"

void TwvShutDownGui(RGRDStr* state);
void TwvCleanupGuiConnection(RGRDStr* state);
void TwvSendJnlToWebServer(RGRDStr* state);
/* Store the web connection settings of RUNMODE=UI. */
void TwvSetWebHostPort(RGRDStr* state, int32_t apiVersion, const char* webHost, int32_t port);
void TwvInitForGuiRequests(RGRDStr* state);
void TwvSetUIDensityOptions(RGRDStr* state);
void TwvProcessGuiRequests(RGRDStr* state);
/* Check the stored interactive defaults against the cube's content. */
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
/* Read the horizon labels of the run's horizon-label table into the label area. */
void TwvReadHorizonLabelsDS(RGRDStr* state, void* labels, int32_t flag);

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
