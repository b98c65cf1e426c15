/*
** The host's format module: the format component of the session
** (dpdinit, dpdload, fmcomgt) and the 62 routines the module calls back,
** entries of the host's own module "YXUFM" (wiloadv, viidb2g). This host
** formats no value through them: each answers "not supported" with a
** message naming it. Callers: the environment's format binding.
*/
#include "qov/fmod.h"

#include <array>
#include <cstring>
#include <utility>

#include "supstate.h"

namespace {

constexpr uint32_t kComponentTag = 0x70636d66u;   /* "fmcp" */

/* The routines of the format module, by the names its slots list. */
constexpr const char* kRoutineNames[] = {
    "fmxlmsi", "fmxlprs", "fmxldsp", "fmxlget", "fmxlput", "edpatt",  "edppd",   "fmzmsgp", "afstrm2", "fmdspex",
    "fmvlget", "fmvlput", "fmdsget", "fmdsput", "fmcdget", "fmcdput", "fmfiget", "fmfiput", "fmlbget", "fmlbput",
    "frmms",   "frmdisp", "frmprs1", "frmprs2", "frmpsgr", "fmtaske", "frmfcgr", "fmtask",  "fntms",   "fntpd",
    "fntgtrw", "frmpspr", "pscattn", "psc0805", "pscglin", "fmdsnst", "afexlp",  "afexps",  "afexed",  "afexfd",
    "afexfm",  "pscmer",  "aft63",   "aft64",   "afsfree", "fmabedx", "fsevalf", "fsexitl", "fsexitp", "fsexitf",
    "fsegetl", "afgdir",  "afhlgr",  "afhlpr",  "afsldir", "afslgr",  "afslpr",  "fmsdgr",  "fmsdpr",  "fmndget",
    "fmndput", "fmdscmp",
};
constexpr size_t kRoutineCount = sizeof kRoutineNames / sizeof kRoutineNames[0];
static_assert(kRoutineCount == 62);

/* Routine I: refused with a message naming it. */
template <size_t I>
int32_t notSupported() {
    xpslog("%1zThe format routine %s is not supported by this host.", kRoutineNames[I]);
    return static_cast<int32_t>(QOV_S_UNSUPPORTED);
}

template <size_t... I>
constexpr std::array<qovs::OwnEntry, kRoutineCount> entries(std::index_sequence<I...>) {
    return {qovs::OwnEntry{kRoutineNames[I], reinterpret_cast<void*>(&notSupported<I>)}...};
}

const std::array<qovs::OwnEntry, kRoutineCount> kEntries = entries(std::make_index_sequence<kRoutineCount>{});

/* The session's format component; the session it belongs to. */
FmComponent gComponent{};
const void* gOwner = nullptr;

bool flagText(const char* f) { return f != nullptr && (f[0] == 'N' || f[0] == 'Y') && f[1] == '\0'; }

}  // namespace

namespace qovs {
const OwnEntry* const kFormatEntries = kEntries.data();
const size_t kFormatEntryCount = kRoutineCount;
}  // namespace qovs

extern "C" {

int32_t dpdinit(const char* flag1, int32_t, const FmNameRecord* component, const char* flag2, int32_t, int32_t,
                const FmNameRecord* second) {
    if (!wiisinstalled(FM_MODULE_ID)) return static_cast<int32_t>(QOV_S_UNSUPPORTED);
    if (!flagText(flag1) || !flagText(flag2) || component == nullptr || component->length < 1 || component->length > 32)
        return static_cast<int32_t>(QOV_S_BADARG);
    if (second != nullptr && (second->length < 0 || second->length > 32)) return static_cast<int32_t>(QOV_S_BADARG);
    const FmComponent kept = gComponent;
    gComponent = FmComponent{};
    if (gOwner == qovs::current()) {   /* the same session's read buffer stays */
        gComponent.readPool = kept.readPool;
        gComponent.readBuffer = kept.readBuffer;
        gComponent.readBufferSize = kept.readBufferSize;
    } else if (kept.readPool != nullptr) {
        xmpoold(kept.readPool);
    }
    gComponent.tag = kComponentTag;
    gComponent.name = *component;
    if (second != nullptr) gComponent.second = *second;
    gOwner = qovs::current();
    return 0;
}

int32_t dpdload(int32_t, int32_t, int32_t status) {
    if (status == 0 && gComponent.tag == kComponentTag) gComponent.loaded = 1;
    return status;
}

FmComponent* fmcomgt(void) {
    return gComponent.tag == kComponentTag && gOwner == qovs::current() ? &gComponent : nullptr;
}

}  // extern "C"
