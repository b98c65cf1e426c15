/*
** The grid side of REBALANCE on the client: the exchange with the General
** that hands it the workers' grid nodes and hears which cubes it moved,
** and the rebalance level's bounds.
*/
#include "twvrebalance.h"

#include "client/front/morvane.h"
#include "client/grid/twvgrid.h"
#include "client/grid/twvgridcli.h"
#include "qov/sup.h"
#include "twvadmin.h"

namespace {

constexpr int32_t kGroup = TWV_MSG_GROUP;
constexpr int32_t kLevelMax = 2;

bool readInt(QovGridChannel* ch, int32_t* v) { return ch != nullptr && ch->read(ch, v, 4, intmap) == QOV_OK; }

}  // namespace

int32_t twvRebalanceLevel(bool given, int32_t value) {
    if (!given) return 0;
    if (value > kLevelMax) {
        xpmlog(kGroup, 644, "%d", value);
        return kLevelMax;
    }
    if (value < 0) {
        xpmlog(kGroup, 645, "%d", value);
        return 0;
    }
    return value;
}

int32_t TwvRebalHdfsCubesOnGrid(RGRDStr* state) {
    const TwvRebalance* r = state->runOptions.rebalance;
    QovGridChannel* ch = state->gridChannel;
    if (r == nullptr || ch == nullptr || r->workers < 0) return static_cast<int32_t>(TWV_S_FAILED);
    const TwvChannelWriter w{ch};
    w.i32(r->workers);
    if (TwvReadGridStatus(state) != TWV_WORD_OK) return static_cast<int32_t>(TWV_S_FAILED);
    /* each worker's grid node as the node names were matched; -1 for one the grid does not have */
    const int32_t* map = state->gridClient.items.rebalanceIndex;
    for (int32_t i = 0; i < r->workers; ++i) w.i32(map != nullptr ? map[i] : -1);
    int32_t m = 0;
    if (!readInt(ch, &m) || m < 0) return static_cast<int32_t>(TWV_S_FAILED);
    if (m == 0) xpmlog(kGroup, 906, nullptr);
    bool outside = false;
    for (int32_t i = 0; i < m; ++i) {
        int32_t cube = 0;
        if (!readInt(ch, &cube)) return static_cast<int32_t>(TWV_S_FAILED);
        if (cube < 0 || cube >= r->cubeCount || r->cubeNames == nullptr) {
            outside = true;
            continue;
        }
        xpmlog(kGroup, 907, "%s", r->cubeNames[cube] != nullptr ? r->cubeNames[cube] : "");
    }
    return outside ? static_cast<int32_t>(TWV_S_FAILED) : 0;
}
