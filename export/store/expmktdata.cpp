/*
** The common market-data record of the project store: the data set's
** library path, libref and member, the data source type, the portable
** interval, the name and the lookup key, and a last word. Called by the
** project-store driver (MKTDATA) and the project and analysis writers.
*/
#include <cstring>

#include "expstore.h"
#include "qov/sup.h"
#include "rskeds.h"
#include "rskintvl.h"
#include "zintqel2port.h"
#include "zoutfil.h"

namespace {

constexpr int32_t kLibrefWidth = 8;

bool counted(ExpLeaf* leaf, const char* text, int64_t len) {
    return expLeafI32(leaf, static_cast<int32_t>(len)) && expLeafWrite(leaf, text, len);
}

}  // namespace

extern "C" {

bool expLibraryPath(RiskSession* s, const char* libref, NameValue* path) {
    const EnvironmentRecord* env = s->working;
    path->length = 0;
    if (rskpthSinglePathFromLibname(s, libref, env != nullptr ? env->name : nullptr, env != nullptr ? env->nameLen : 0,
                                    path) != 0)
        return false;
    return path->length > 0 && path->length <= EXP_PATH_MAX;
}

int32_t exportOneMarketData(RiskSession* s, RiskObjectHeader* symbol, ExpLeaf* leaf) {
    RiskObjectHeader* md = symbol != nullptr ? rssofiq(s, symbol) : nullptr;
    return md != nullptr ? exportOneMarketDataInternal(s, md, leaf, 0) : 2;
}

/*
** A data-set name that does not resolve, or a library whose location
** cannot be found, writes nothing (2): a record with another path would
** send the nodes to other data.
*/
int32_t exportOneMarketDataInternal(RiskSession* s, RiskObjectHeader* o, ExpLeaf* leaf, int32_t last) {
    const auto* md = o != nullptr ? static_cast<const RiskMarketData*>(o->payload) : nullptr;
    if (md == nullptr || md->table == nullptr) return 2;
    char libref[kLibrefWidth];
    NameRecord member{};
    if (zoutfil(md->table, md->tableLen, "DATASET ", libref, &member, nullptr, nullptr, 0) != 0) return 2;
    char pathBuf[EXP_PATH_MAX];
    NameValue path{EXP_PATH_MAX, 0, pathBuf};
    if (!expLibraryPath(s, libref, &path)) return 2;

    NarrowIntervalDesc d{};
    PortableIntervalExt interval{};
    if (md->intervalLen > 0) get_interval_str(md->interval, md->intervalLen, &d);
    zintqel2port(&d, &interval);

    const bool ok = counted(leaf, path.text, path.length) && expLeafI32(leaf, kLibrefWidth) &&
                    expLeafWrite(leaf, libref, kLibrefWidth) && counted(leaf, member.text, member.length) &&
                    expLeafI32(leaf, md->type) && expLeafWrite(leaf, &interval, sizeof interval) &&
                    counted(leaf, o->name.text, o->name.length) &&
                    counted(leaf, md->lookupColumn.text, md->lookupColumn.text != nullptr ? md->lookupColumn.length : 0) &&
                    expLeafI32(leaf, last);
    if (ok) return 0;
    expLeafClose(leaf);
    return 1;
}

}  // extern "C"
