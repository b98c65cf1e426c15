/*
** What the procedure front end calls of the interactive query server: the
** GUI session's set-up, serving and end, the journal to the web server and
** the TESTUI statements. Until that subsystem is built, twvguileast.cpp
** holds their least forms.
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
void TwvTestUI(RGRDStr* state);
void TwvTestUIStmtStore(RGRDStr* state, QovpStmtNode* node);
/* Pass a progress text to the GUI while one is connected (nothing without a connection). */
void TwvSendGuiMessage(RGRDStr* state, const char* text, int32_t length);
/* Keep a copy of the error code text as the GUI connection's last error; 0 without a connection. */
QovStatus TwvRegisterGuiErrorCode(RGRDStr* state, const char* code, int32_t len);
