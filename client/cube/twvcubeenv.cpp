/*
** The environment objects of a cube descriptor: byte-for-byte copies of
** the two exported environment stores a pricing run used ("RiskMetastore",
** "RiskDatastore"), copied into the descriptor through one fixed buffer
** and loaded back into the risk environment before a stored cube is used.
** Called by the task-kind set-up (write) and the bundles (read).
*/
#include <cstring>

#include "client/front/morvane.h"
#include "qovext.h"
#include "client/front/twvenv.h"
#include "client/front/twvparse.h"
#include "client/front/twvstore.h"
#include "client/grid/twvgridcli.h"
#include "client/gui/twvgui.h"
#include "qov/ext/qovioe.h"
#include "skmem.h"
#include "twvcube.h"
#include "twvcubeio.h"
#include "twvcubekinds.h"

namespace {

constexpr int32_t kChunk = 8096;
constexpr int32_t kMetaLoaded = 0x1;
constexpr int32_t kDataLoaded = 0x2;
constexpr uint32_t kProcPoolAlloc = 0x2000u;
constexpr uint32_t kPostPricing = 0x4000u;        /* first flag word: post-pricing variables */
constexpr uint32_t kPreQuery = 0x100000u;         /* second flag word: pre-query methods */
const char* const kKeys[2] = {"RiskMetastore", "RiskDatastore"};

/* The narrow text of a wide path (at most kChunk bytes) for message 277. */
void narrowPath(const QOVChar* path, int32_t len, char* out) {
    int32_t n = 0;
    for (int32_t i = 0; i < len && n < kChunk - 1; ++i) out[n++] = path[i] < 128 ? static_cast<char>(path[i]) : '?';
    out[n] = '\0';
}

/* Copy the open file into the open item through one fixed buffer; false after message 279. */
bool copyFile(RGRDStr* state, QovIoeFile* f, TwvCubeItem& it) {
    int64_t size = 0;
    if (f->position(f, QOVIOE_POS_SIZE, &size) != QOV_OK || !it.i64(size)) return false;
    int64_t start = 0;
    f->position(f, QOVIOE_POS_START, &start);
    static thread_local char buffer[kChunk];
    int64_t left = size;
    while (left > 0) {
        const int64_t want = left > kChunk - 1 ? kChunk : left;
        int64_t got = 0;
        f->read(f, buffer, want, &got);
        if (got != want) {
            xpmlog(TWV_MSG_GROUP, 279, nullptr);
            return false;
        }
        if (!it.put(buffer, want)) return false;
        left -= want;
    }
    return true;
}

/* Read one environment item whole into memory from the host procedure pool; false after its message. */
bool readItem(RGRDStr* state, int32_t which, void** out, int64_t* size) {
    TwvCubeItem it = twvCubeItemOpen(state, kKeys[which], 13, TWV_ITEM_READ);
    if (it.item == nullptr) {
        xpmlog(TWV_MSG_GROUP, 280, "%d", it.status);
        return false;
    }
    int64_t n = 0;
    if (!it.getI64(&n) || n < 0 || n > it.left()) {
        twvCubeItemClose(it);
        xpmlog(TWV_MSG_GROUP, 282, nullptr);
        return false;
    }
    auto* pool = reinterpret_cast<QovProcPool*>(state->procMemPool);
    void* buf = pool != nullptr ? vmalcp_handler(pool, static_cast<uint64_t>(n > 0 ? n : 1), kProcPoolAlloc) : nullptr;
    if (buf == nullptr) {
        twvCubeItemClose(it);
        xpmlog(TWV_MSG_GROUP, 283, nullptr);
        return false;
    }
    const bool ok = it.get(buf, n);
    twvCubeItemClose(it);
    if (!ok) {
        vmfree_handler(pool, buf, static_cast<uint64_t>(-1), 4);
        xpmlog(TWV_MSG_GROUP, 282, nullptr);
        return false;
    }
    TwvRunItems& items = state->gridClient.items;
    items.envImagePool = pool;
    items.envImages[which] = buf;
    items.envImageLengths[which] = n;
    state->cubeDesc.envFlags |= which == 0 ? kMetaLoaded : kDataLoaded;
    *out = buf;
    *size = n;
    return true;
}

/* The project name the load is given: the run's, the loaded one's or "<DEFAULT>" for the kinds that name one. */
const char* loadProject(const RGRDStr* s) {
    const int32_t k = s->taskKind;
    if (k != TWV_TASK_STRESS && k != TWV_TASK_PORTQUERY && s->gui == nullptr) return nullptr;
    if (s->envName[0] != '\0') return s->envName;
    return s->cubeEnvName[0] != '\0' ? s->cubeEnvName : "<DEFAULT>";
}

/* Steps 2 to 8 of reading: the metadata image into the risk environment and the project chosen. */
int32_t loadMetadata(RGRDStr* state, const void* image, int64_t size) {
    if (size > INT32_MAX) {
        xpmlog(TWV_MSG_GROUP, 322, "%d", -1);
        return -1;
    }
    auto load = twvenv::entry<int32_t (*)(void**, const void*, int32_t, const char*, int32_t, const char*)>(
        state, SEFRANE_LOAD_MINIMAL);
    const int32_t rc = load != nullptr ? load(twvenv::inst(state), image, static_cast<int32_t>(size), nullptr, 1,
                                              loadProject(state))
                                       : 1;
    if (rc != 0) {
        xpmlog(TWV_MSG_GROUP, 322, "%d", rc);
        if (rc == -4) {
            static const char kText[] = "Unsupported_version_of_exported_item_store";
            static const char kCode[] = "veoexport.unsupported.version";
            TwvSendGuiMessage(state, kText, static_cast<int32_t>(sizeof kText - 1));
            TwvRegisterGuiErrorCode(state, kCode, static_cast<int32_t>(sizeof kCode - 1));
        }
        return rc;
    }
    TwvLoadProjectOverride(state);
    HandleEncoding(state, 1);
    int32_t result = 0;
    const char* project = state->envName[0] != '\0' ? state->envName : state->cubeEnvName;
    if (project[0] != '\0' && twvenv::setProjectByName(state, project) != 0) {
        xpmlog(TWV_MSG_GROUP, 480, "%s", project);
        result = 1;
    }
    const bool named = state->envName[0] != '\0';
    const bool keepsOwn = named && (state->taskKind == TWV_TASK_STRESS || state->taskKind == TWV_TASK_PORTQUERY);
    if (!keepsOwn) {
        const Project* p = twvenv::project(state);
        if (state->cubeEnvName[0] == '\0' && p != nullptr)
            std::memcpy(state->cubeEnvName, p->name, sizeof state->cubeEnvName - 1);
        if (state->envName[0] == '\0') std::memcpy(state->envName, state->cubeEnvName, sizeof state->envName);
    }
    /* methods asked for that the loaded environment does not have are not asked for */
    OSTREL_OPTIONS& o = state->options;
    if ((o.runFlags & kPostPricing) != 0 && twvenv::pvMethodNames(state) == nullptr) o.runFlags &= ~kPostPricing;
    if ((o.modeFlags & kPreQuery) != 0 && twvenv::pqryMethodNames(state) == nullptr) o.modeFlags &= ~kPreQuery;
    if (o.evalDate > 0) twvenv::setDate(state, SEFRANE_SET_EVAL_DATE, o.evalDate);
    return result;
}

/*
** The run's market-data source: the first of the environment's sources whose
** use flag is set. In the loader's source record the use flag is the number
** that closes a stored source (the export marks the source the run takes its
** history from with 1), the text is the text stored before it, and the
** 8-byte value is the source's library name.
*/
void takeMarketSource(RGRDStr* state) {
    TwvRunMarketSource& m = state->cubeDesc.marketSource;
    auto list = twvenv::entry<int32_t (*)(void**, int32_t*, MarketDataSource**)>(state, SEFRANE_GET_MKT_DATA_SRCS);
    int32_t count = 0;
    MarketDataSource* sources = nullptr;
    if (list == nullptr || list(twvenv::inst(state), &count, &sources) != 0 || sources == nullptr) return;
    for (int32_t i = 0; i < count; ++i) {
        const MarketDataSource& src = sources[i];
        if (src.extraNumber == 0) continue;
        m = TwvRunMarketSource{};
        m.set = 1;
        std::memset(m.value, ' ', sizeof m.value);
        if (src.libraryName != nullptr)
            for (size_t k = 0; k < sizeof m.value && src.libraryName[k] != '\0'; ++k) m.value[k] = src.libraryName[k];
        const size_t nameLen = src.name != nullptr ? std::strlen(src.name) : 0;
        if (nameLen < sizeof m.name && nameLen > 0) std::memcpy(m.name, src.name, nameLen + 1);
        auto* pool = reinterpret_cast<QovProcPool*>(state->procMemPool);
        if (src.extraText != nullptr && pool != nullptr) {
            const size_t n = std::strlen(src.extraText);
            m.text = static_cast<char*>(vmalcp_handler(pool, n + 1, kProcPoolAlloc));
            if (m.text != nullptr) std::memcpy(m.text, src.extraText, n + 1);
        }
        return;
    }
}

}  // namespace

int32_t TwvWriteEnvObject(RGRDStr* state, const QOVChar* path, int32_t len, int32_t which) {
    if (state->stmtTexts.cubeName == nullptr || state->cubeDescStore.store == nullptr) return 0;
    TwvCubeItem it = twvCubeItemOpen(state, kKeys[which != 0 ? 1 : 0], 13, TWV_ITEM_WRITE);
    if (it.item == nullptr) {
        xpmlog(TWV_MSG_GROUP, 276, "%d", it.status);
        return 1;
    }
    QOVHandle* h = Exported_QOVHandle;
    auto* ioe = h != nullptr ? reinterpret_cast<QovIoeExt*>(h->qovExtensionLoad(h, L"qovioe", 6, state->procJournal,
                                                                                 nullptr))
                             : nullptr;
    if (ioe == nullptr) {
        twvCubeItemClose(it);
        state->cubeDesc.failed = 1;
        xpmlog(TWV_MSG_GROUP, 166, nullptr);
        return 1;
    }
    QovIoeOpenParams p{};
    ioe->defaultParams(ioe, &p);
    p.access = QOVIOE_ACC_READ;
    p.flags |= QOVIOE_F_SEQUENTIAL;
    QovIoeFile* f = nullptr;
    bool ok = path != nullptr && len > 0 && ioe->open(ioe, path, len, L"TwvWriteEnvObject", &p, state->procJournal, &f) == QOV_OK;
    if (!ok) {
        char narrow[kChunk];
        narrowPath(path != nullptr ? path : L"", path != nullptr ? len : 0, narrow);
        xpmlog(TWV_MSG_GROUP, 277, "%s", narrow);
    } else {
        ok = copyFile(state, f, it);
        f->close(f);
    }
    twvCubeItemClose(it);
    h->qovExtensionRelease(h, &ioe->base);
    if (!ok) state->cubeDesc.failed = 1;
    return ok ? 0 : 1;
}

int32_t TwvWriteEnvObjectBuf(RGRDStr* state, const void* buffer, int64_t length, int32_t which) {
    if (state->cubeDescStore.store == nullptr) return 0;
    TwvCubeItem it = twvCubeItemOpen(state, kKeys[which != 0 ? 1 : 0], 13, TWV_ITEM_WRITE);
    if (it.item == nullptr) {
        xpmlog(TWV_MSG_GROUP, 276, "%d", it.status);
        state->cubeDesc.failed = 1;
        return 1;
    }
    const int64_t n = buffer != nullptr && length > 0 ? length : 0;
    const bool ok = it.i64(n) && (n == 0 || it.put(buffer, n));
    twvCubeItemClose(it);
    if (!ok) state->cubeDesc.failed = 1;
    return ok ? 0 : 1;
}

namespace {

/*
** One environment item copied from the source item src (open for reading)
** into dst (open for writing) through one fixed buffer: its count, then its
** bytes. false after message 282 (a count past the item or a read that
** fails) or when a write fails.
*/
bool copyItem(TwvCubeItem& src, TwvCubeItem& dst) {
    int64_t n = 0;
    if (!src.getI64(&n) || n < 0 || n > src.left()) {
        xpmlog(TWV_MSG_GROUP, 282, nullptr);
        return false;
    }
    if (!dst.i64(n)) return false;
    static thread_local char buffer[kChunk];
    for (int64_t left = n; left > 0;) {
        const int64_t want = left < kChunk ? left : kChunk;
        if (!src.get(buffer, want)) {
            xpmlog(TWV_MSG_GROUP, 282, nullptr);
            return false;
        }
        if (!dst.put(buffer, want)) return false;
        left -= want;
    }
    return true;
}

}  // namespace

int32_t TwvCopyEnvObject(RGRDStr* state, const char* source) {
    /* the open descriptor kept aside; the source opened in its slot with an item-store record of its own */
    const RgrdCubeDescStore kept = state->cubeDescStore;
    const TwvCubeDesc keptDesc = state->cubeDesc;
    char* const keptName = state->stmtTexts.cubeName;
    const int32_t keptTask = state->taskKind;
    const auto restore = [&](bool writeFailed) {
        state->cubeDescStore = kept;
        state->cubeDesc = keptDesc;
        if (writeFailed) state->cubeDesc.failed = 1;
        state->stmtTexts.cubeName = keptName;
        state->taskKind = keptTask;
    };
    state->cubeDescStore.store = nullptr;
    state->cubeDescStore.itemExt = nullptr;
    state->cubeDesc.path = nullptr;
    state->cubeDesc.openItemCount = 0;
    state->stmtTexts.cubeName = const_cast<char*>(source);
    state->taskKind = TWV_TASK_JOIN;
    if (source == nullptr || kept.store == nullptr || TwvOpenCubeDesc(state) != 0) {
        /* the source's open unloads its own record when it fails */
        restore(false);
        return 1;
    }
    const RgrdCubeDescStore from = state->cubeDescStore;
    bool ok = true;
    bool writeFailed = false;
    for (int32_t which = 0; which < 2 && ok; ++which) {
        state->cubeDescStore = from;
        TwvCubeItem src = twvCubeItemOpen(state, kKeys[which], 13, TWV_ITEM_READ);
        if (src.item == nullptr) {
            xpmlog(TWV_MSG_GROUP, 280, "%d", src.status);
            ok = false;
            break;
        }
        state->cubeDescStore = kept;
        TwvCubeItem dst = twvCubeItemOpen(state, kKeys[which], 13, TWV_ITEM_WRITE);
        if (dst.item == nullptr) {
            xpmlog(TWV_MSG_GROUP, 276, "%d", dst.status);
            writeFailed = true;
            ok = false;
        } else {
            ok = copyItem(src, dst);
            writeFailed = dst.status != 0;
            twvCubeItemClose(dst);
        }
        twvCubeItemClose(src);
    }
    state->cubeDescStore = from;
    TwvCloseCubeDesc(state, 0, 1);
    restore(writeFailed);
    return ok ? 0 : 1;
}

/*
** The descriptor of a stored cube made again around its environment: both
** stores read into memory, then a replacement descriptor started at the
** same path (the stored one stays until the replacement is closed; a
** replacement given up leaves it untouched) and both stores written into
** it. The bundle is written next by the caller.
*/
int32_t TwvRewriteEnvObject(RGRDStr* state) {
    void* meta = nullptr;
    void* data = nullptr;
    int64_t metaSize = 0;
    int64_t dataSize = 0;
    int32_t rc = ReadEnvObject(state, &meta, &metaSize, &data, &dataSize);
    if (rc != 0) {
        xpmlog(TWV_MSG_GROUP, 432, "%s", "ENVIRONMENT");
        return rc;
    }
    rc = twvCubeDescReplace(state);
    if (rc != 0) {
        xpmlog(TWV_MSG_GROUP, 433, "%s", kKeys[0]);
        xpmlog(TWV_MSG_GROUP, 433, "%s", kKeys[1]);
    } else if (TwvWriteEnvObjectBuf(state, meta, metaSize, 0) != 0 || TwvWriteEnvObjectBuf(state, data, dataSize, 1) != 0) {
        rc = 1;
    }
    /* the images are not kept: a later read takes them from the new descriptor */
    FreeRiskEnvBufs(state);
    state->cubeDesc.envFlags &= ~(kMetaLoaded | kDataLoaded);
    return rc;
}

int32_t ReadEnvObject(RGRDStr* state, void** meta, int64_t* metaSize, void** data, int64_t* dataSize) {
    TwvCubeDesc& d = state->cubeDesc;
    const bool open = state->cubeDescStore.store != nullptr;
    if (meta == nullptr && data == nullptr) {
        if ((d.envFlags & (kMetaLoaded | kDataLoaded)) == (kMetaLoaded | kDataLoaded) || open) return 0;
        xpmlog(TWV_MSG_GROUP, 279, nullptr);
        return 1;
    }
    TwvRunItems& items = state->gridClient.items;
    if (meta != nullptr) {
        if (!open) {
            xpmlog(TWV_MSG_GROUP, 279, nullptr);
            *meta = nullptr;
            if (data != nullptr) *data = nullptr;
            return 1;
        }
        if ((d.envFlags & kMetaLoaded) == 0) {
            void* buf = nullptr;
            int64_t n = 0;
            if (!readItem(state, 0, &buf, &n)) return 1;
            const int32_t rc = loadMetadata(state, buf, n);
            if (rc != 0) return rc;
        }
        *meta = items.envImages[0];
        if (metaSize != nullptr) *metaSize = items.envImageLengths[0];
    }
    if (data != nullptr) {
        if ((d.envFlags & kDataLoaded) == 0) {
            void* buf = nullptr;
            int64_t n = 0;
            if (!open || !readItem(state, 1, &buf, &n)) return 1;
        }
        *data = items.envImages[1];
        if (dataSize != nullptr) *dataSize = items.envImageLengths[1];
    }
    return 0;
}

int32_t TwvReadEnvObject(RGRDStr* state) { return ReadEnvObject(state, nullptr, nullptr, nullptr, nullptr); }

int32_t LoadEnvObjects(RGRDStr* state) {
    void* meta = nullptr;
    void* data = nullptr;
    int64_t metaSize = 0;
    int64_t dataSize = 0;
    const int32_t kind = state->taskKind;
    int32_t rc = 0;
    const bool interactive = state->gui != nullptr;
    if ((kind == TWV_TASK_QUERY || kind == TWV_TASK_STRESS || interactive) && state->storeLibref != nullptr) {
        if (LoadJQXItemStore(state) != 0) {
            xpmlog(TWV_MSG_GROUP, 120, nullptr);
            rc = 1;
        }
    } else if (kind == TWV_TASK_QUERY) {
        rc = ReadEnvObject(state, &meta, &metaSize, nullptr, nullptr);
        const OSTREL_OPTIONS& o = state->options;
        const bool needsData = (o.runFlags & kPostPricing) != 0 || (o.modeFlags & kPreQuery) != 0 ||
                               twvenv::userStatistics(state) != nullptr || state->queryOptions.computedCount > 0;
        if (rc == 0 && needsData) rc = ReadEnvObject(state, nullptr, nullptr, &data, &dataSize);
    } else if (kind == TWV_TASK_STRESS || interactive) {
        rc = ReadEnvObject(state, &meta, &metaSize, &data, &dataSize);
    } else if (kind == TWV_TASK_PORTQUERY) {
        rc = ReadEnvObject(state, &meta, &metaSize, nullptr, nullptr);
    } else {
        rc = TwvReadEnvObject(state);
    }
    if (rc == 0) {
        takeMarketSource(state);
        return 0;
    }
    xpmlog(TWV_MSG_GROUP, 432, "%s", "ENVIRONMENT");
    return -1;
}
