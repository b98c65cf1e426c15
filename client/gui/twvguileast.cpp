/*
** Least forms of the interactive query server: no GUI connection is ever
** made in this build, so the end-of-run services have nothing to close or
** send, and a run that asks for the interactive mode is refused.
*/
#include "twvgui.h"

#include "client/front/morvane.h"

void TwvShutDownGui(RGRDStr*) {}

void TwvCleanupGuiConnection(RGRDStr*) {}

void TwvSendJnlToWebServer(RGRDStr*) {}

void TwvSetWebHostPort(RGRDStr* state, int32_t, const char*, int32_t) {
    twvRefuseNotBuilt(state, "RUNMODE");
}

void TwvInitForGuiRequests(RGRDStr* state) { twvRefuseNotBuilt(state, "RUNMODE"); }

void TwvSetUIDensityOptions(RGRDStr*) {}

void TwvProcessGuiRequests(RGRDStr* state) { twvRefuseNotBuilt(state, "RUNMODE"); }

void TwvTestUI(RGRDStr* state) { twvRefuseNotBuilt(state, "TESTUI"); }

void TwvTestUIStmtStore(RGRDStr* state, QovpStmtNode*) { twvRefuseNotBuilt(state, "TESTUI"); }

/* No GUI connection is made in this build: the progress texts have nowhere to go. */
void TwvSendGuiMessage(RGRDStr*, const char*, int32_t) {}

/* Without a GUI connection there is no one to tell. */
QovStatus TwvRegisterGuiErrorCode(RGRDStr*, const char*, int32_t) { return QOV_OK; }
