/*
** The host's module loader (wiloadv, viidb2g), the session block with the
** slot of the host bridge record and the session's grid value, and the
** session's locale object (wztxgrlh). The client procedure calls them when
** it connects to a grid; the session ends what they hold.
*/
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "qov/fmod.h"
#include "qov/grid.h"
#include "qov/hostapi.h"
#include "qov/ukxbridge.h"
#include "supstate.h"

extern "C" QovStatus qovgbridge_entry(QovBridgeRec* rec, const QovBridgeInit* init);
extern "C" void qovg_bridge_release(QovBridgeRec* rec);
extern "C" QovStatus qovukx_init(UkxBridgeInstance* b, const UkxBridgeInit* init, QovStatus* status);

namespace qovs {

namespace {

constexpr size_t kModuleNameMax = 32;
constexpr uint32_t kModuleTag = 0x6d6f6475u;   /* "udom" */
constexpr uint32_t kBlockTag = 0x6b6c6273u;    /* "sblk" */

/* The host's own modules: name and entries. */
struct OwnModule {
    const char*     name;
    const OwnEntry* entries;
    size_t          count;
};

const OwnEntry kBridgeEntries[] = {
    {QOVG_BRIDGE_ENTRY, reinterpret_cast<void*>(&qovgbridge_entry)},
};
const OwnEntry kUkxEntries[] = {
    {UKX_BRIDGE_INIT, reinterpret_cast<void*>(&qovukx_init)},
};

const OwnModule kOwnModules[] = {
    {QOVG_BRIDGE_MODULE, kBridgeEntries, sizeof kBridgeEntries / sizeof kBridgeEntries[0]},
    {UKX_BRIDGE_MODULE, kUkxEntries, sizeof kUkxEntries / sizeof kUkxEntries[0]},
    {FM_ROUTINE_MODULE, kFormatEntries, kFormatEntryCount},
};

/* A loaded module: one of ours, or a library. */
struct Module {
    uint32_t         tag;    /* kModuleTag */
    const OwnModule* own;    /* or null */
    void*            lib;    /* library handle, or null */
    std::string      name;
};

/* The session's block and the modules loaded in it (one session per process). */
struct SessionGrid {
    QovsSessionBlock     block{};
    std::vector<Module*> modules;
};

SessionGrid gGrid;

bool plainName(const std::string& n) {
    if (n.empty() || n.size() > kModuleNameMax) return false;
    for (char c : n)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
            return false;
    return true;
}

}  // namespace

/* Release what the session block holds: the bridge's state, then every module. Called at session end. */
void endSessionBlock() {
    if (gGrid.block.bridge != nullptr) qovg_bridge_release(static_cast<QovBridgeRec*>(gGrid.block.bridge));
    for (Module* m : gGrid.modules) {
        if (m->lib != nullptr) qovh_library_close(m->lib);
        m->tag = 0;
        delete m;
    }
    gGrid = SessionGrid{};
}

}  // namespace qovs

using qovs::gGrid;

extern "C" QovsSessionBlock* wsesblk(void) {
    qovs::Session* s = qovs::current();
    if (s == nullptr || s->anchorPool == nullptr) return nullptr;
    if (gGrid.block.tag != qovs::kBlockTag) {
        gGrid.block.tag = qovs::kBlockTag;
        gGrid.block.pool = &s->anchorPool->pub;
    }
    return &gGrid.block;
}

extern "C" QovStatus wiloadv(const char* name, int64_t nameLen, void** module) {
    if (module == nullptr) return QOV_S_BADARG;
    *module = nullptr;
    qovs::Session* s = qovs::current();
    std::string n;
    if (s == nullptr) return QOVS_S_NOSTEP;
    if (!qovs::takeText(name, nameLen, &n) || !qovs::plainName(n)) return QOVS_S_BADNAME;
    for (qovs::Module* m : gGrid.modules) {
        if (m->name == n) {
            *module = m;
            return QOV_OK;
        }
    }
    auto* m = new (std::nothrow) qovs::Module{qovs::kModuleTag, nullptr, nullptr, n};
    if (m == nullptr) return QOV_S_NOMEM;
    for (const qovs::OwnModule& own : qovs::kOwnModules)
        if (n == own.name) m->own = &own;
    if (m->own == nullptr) m->lib = qovh_library_open(s->h, n.c_str());
    if (m->own == nullptr && m->lib == nullptr) {
        delete m;
        return QOVS_S_NOLIBRARY;
    }
    gGrid.modules.push_back(m);
    *module = m;
    return QOV_OK;
}

extern "C" QovStatus viidb2g(void* module, const char* entry, int64_t entryLen, void** fn) {
    if (fn == nullptr) return QOV_S_BADARG;
    *fn = nullptr;
    auto* m = static_cast<qovs::Module*>(module);
    std::string e;
    if (m == nullptr || m->tag != qovs::kModuleTag || !qovs::takeText(entry, entryLen, &e) || e.empty())
        return QOV_S_BADARG;
    if (m->own != nullptr) {
        for (size_t i = 0; i < m->own->count; ++i)
            if (e == m->own->entries[i].name) *fn = m->own->entries[i].fn;
    } else {
        *fn = qovh_library_symbol(m->lib, e.c_str());
    }
    return *fn != nullptr ? QOV_OK : QOVS_S_NONAME;
}

extern "C" QovStatus wztxgrlh(const QOVLocale** out) {
    if (out == nullptr) return QOV_S_BADARG;
    *out = nullptr;
    qovs::Session* s = qovs::current();
    if (s == nullptr || s->h == nullptr || s->h->defaultLocale == nullptr ||
        s->h->defaultLocale->locale == nullptr || s->h->defaultLocale->locale->name == nullptr)
        return QOV_S_NOLANG;
    *out = s->h->defaultLocale->locale;
    return QOV_OK;
}
