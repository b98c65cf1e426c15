/*
** CUBEINFO: what the open cube is, as a connected GUI shows it: its name
** and label, store and join type, state method, time stamps, as-of date,
** replications and positions, the project's currency, the alignment
** letter, what it holds, and the members of a joined cube.
*/
#include <cstring>

#include "client/admin/twvcireport.h"
#include "client/front/twvenv.h"
#include "client/front/twvparse.h"
#include "client/cube/twvcube.h"
#include "client/cube/twvcubekinds.h"
#include "client/grid/twvgridstate.h"
#include "client/query/twvquery.h"
#include "qov/sup.h"
#include "support/ostrelopts.h"
#include "twvgui.h"
#include "twvguiconn.h"

namespace {

constexpr int32_t kComparisonJoin = 2;

int32_t trimmed(const char* t, size_t cap) {
    if (t == nullptr) return 0;
    auto n = static_cast<int32_t>(strnlen(t, cap));
    while (n > 0 && t[n - 1] == ' ') --n;
    return n;
}

bool putF64s(QovitcpSocket* s, std::initializer_list<double> values) {
    for (const double v : values)
        if (twvGuiPutF64(s, v) != 0) return false;
    return true;
}

/* One member of a joined cube: name, label, (API 300) method, the time stamps, as-of date, replications, positions. */
bool putMember(QovitcpSocket* s, int32_t api, const TwvCubeRecord& m) {
    return twvGuiPutText(s, m.cubeName, trimmed(m.cubeName, INT16_MAX)) == 0 &&
           twvGuiPutText(s, m.analysisName, trimmed(m.analysisName, sizeof m.analysisName)) == 0 &&
           (api < 300 || twvGuiPutI32(s, m.stateMethod) == 0) &&
           putF64s(s, {m.cubeDateTime, m.alertDateTime, m.expireDateTime, m.asOfDate}) &&
           twvGuiPutI32(s, m.replications) == 0 && twvGuiPutI32(s, m.positionCount) == 0;
}

}  // namespace

int32_t processCubeInfo(RGRDStr* state, QovitcpSocket* s) {
    GuiConnection* g = twvGui(state);
    if (g == nullptr) return TWV_GUI_NO_MEMORY;
    if (s == nullptr) return 0; /* the replay asks nothing of it */
    const OSTREL_OPTIONS& o = state->options;
    TwvRunItems& it = state->gridClient.items;
    const bool joined = (o.runFlags & OSTREL_RUN_SUBCUBES) != 0;
    const bool comparison = joined && it.joinKind == kComparisonJoin;
    const bool holds = (o.runFlags & OSTREL_RUN_DISTRIBUTE_POS) != 0;
    RgrdCubeHeader& header = state->cubeHeader;
    if (header.shortName == nullptr && state->stmtTexts.cubeName != nullptr)
        TwvFixCubeName(state->procPool, state->stmtTexts.cubeName,
                       static_cast<int32_t>(std::strlen(state->stmtTexts.cubeName)), &header);
    /* a comparison's members keep their own dates: the joined cube has none */
    if (comparison) it.cube.asOfDate = twvQueryMissing();
    TwvCubeRecord cube = TwvCiMainRecord(state);
    if (comparison) cube.asOfDate = twvQueryMissing();
    /* a query of a stored cube sends no positions: the cube holds the ones its descriptor counts */
    if (twvCubeQueriesStored(state)) cube.positionCount = state->priceSetup.positionCount;
    const char* name = header.shortName != nullptr ? header.shortName : cube.cubeName;
    /* without a current project the currency is three blanks */
    const char* numeraire = state->riskEnv != nullptr ? twvenv::projectNumeraire(state) : nullptr;
    if (numeraire != nullptr && (numeraire[0] == '\0' || numeraire[0] == ' ')) numeraire = nullptr;
    const char align = o.intervalAlign != 0 ? static_cast<char>(o.intervalAlign) : 'S';
    bool notStressable = (o.modeFlags & OSTREL_MODE_LOAD_VALUES) != 0;
    if (it.parentLoadValues != nullptr) {
        notStressable = false;
        for (int32_t k = 0; k < it.parentCount; ++k) notStressable = notStressable || it.parentLoadValues[k] != 0;
    }
    const bool ok =
        twvGuiAck(s) == 0 && twvGuiPutF64(s, wzdttme()) == 0 && twvGuiPutText(s, name, trimmed(name, INT16_MAX)) == 0 &&
        twvGuiPutText(s, header.label, trimmed(header.label, sizeof header.label)) == 0 &&
        twvGuiPutI32(s, it.priceBy) == 0 && twvGuiPutI32(s, it.joinKind) == 0 &&
        (g->apiVersion < 300 || twvGuiPutI32(s, header.stateGenMethod) == 0) &&
        putF64s(s, {cube.cubeDateTime, cube.alertDateTime, cube.expireDateTime, cube.asOfDate}) &&
        twvGuiPutI32(s, cube.replications) == 0 && twvGuiPutI32(s, cube.positionCount) == 0 &&
        twvGuiPutText(s, numeraire != nullptr ? numeraire : "   ", 3) == 0 && twvGuiPutText(s, &align, 1) == 0 &&
        twvGuiPutI32(s, !comparison && holds ? 1 : 0) == 0 && twvGuiPutI32(s, holds ? 1 : 0) == 0 &&
        twvGuiPutI32(s, (o.runFlags & OSTREL_RUN_QRY_INSTVARS) != 0 ? 1 : 0) == 0 &&
        twvGuiPutI32(s, state->gridClient.positions.quad.count > 0 ? 1 : 0) == 0 &&
        twvGuiPutI32(s, notStressable ? 1 : 0) == 0;
    if (!ok) return TWV_GUI_SOCKET_FAILED;
    const int32_t m = joined && it.parents != nullptr && it.parentCount > 0 ? it.parentCount : 0;
    if (twvGuiPutI32(s, m) != 0) return TWV_GUI_SOCKET_FAILED;
    for (int32_t k = 0; k < m; ++k)
        if (!putMember(s, g->apiVersion, it.parents[k])) return TWV_GUI_SOCKET_FAILED;
    return 0;
}
