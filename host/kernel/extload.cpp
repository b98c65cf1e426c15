/*
** Extension registry and loader: qovExtensionLoad and qovExtensionRelease
** of the handle, the registry of the host's own extensions, and the
** library search that qovh_library_open shares. Installed by
** qovh_kernel_create after every other kernel module.
*/
#include <dlfcn.h>
#include <sys/stat.h>

#include <cstring>
#include <cwchar>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "kernel_impl.h"
#include "hostutil.h"

/* The host's own extensions, defined in host/ext. */
extern "C" ExtensionRec* qovh_qovioe_factory(QOVHandle* h, QOVJournal* j, void* callerData);
extern "C" ExtensionRec* qovh_qoveutil_factory(QOVHandle* h, QOVJournal* j, void* callerData);
extern "C" ExtensionRec* qovh_qoveormp_factory(QOVHandle* h, QOVJournal* j, void* callerData);
extern "C" ExtensionRec* qovh_qovels_factory(QOVHandle* h, QOVJournal* j, void* callerData);
extern "C" ExtensionRec* qovh_qovessh_factory(QOVHandle* h, QOVJournal* j, void* callerData);
extern "C" ExtensionRec* qovh_qovfileio_factory(QOVHandle* h, QOVJournal* j, void* callerData);
extern "C" ExtensionRec* qovh_qovitcp_factory(QOVHandle* h, QOVJournal* j, void* callerData);
extern "C" ExtensionRec* qovh_qovegraph_factory(QOVHandle* h, QOVJournal* j, void* callerData);
extern "C" ExtensionRec* qovh_qovgror_factory(QOVHandle* h, QOVJournal* j, void* callerData);
extern "C" ExtensionRec* qovh_qovezx_factory(QOVHandle* h, QOVJournal* j, void* callerData);
extern "C" ExtensionRec* qovh_qovexml_factory(QOVHandle* h, QOVJournal* j, void* callerData);
extern "C" ExtensionRec* qovh_qovefmt_factory(QOVHandle* h, QOVJournal* j, void* callerData);
extern "C" ExtensionRec* qovh_qovejson_factory(QOVHandle* h, QOVJournal* j, void* callerData);
extern "C" ExtensionRec* qovh_qoveavl_factory(QOVHandle* h, QOVJournal* j, void* callerData);
extern "C" ExtensionRec* qovh_qoveaa_factory(QOVHandle* h, QOVJournal* j, void* callerData);
extern "C" ExtensionRec* qovh_qoveai_factory(QOVHandle* h, QOVJournal* j, void* callerData);
extern "C" ExtensionRec* qovh_qoveitem_factory(QOVHandle* h, QOVJournal* j, void* callerData);
extern "C" ExtensionRec* qovh_qovecintc_factory(QOVHandle* h, QOVJournal* j, void* callerData);
extern "C" ExtensionRec* qovh_qovperf_factory(QOVHandle* h, QOVJournal* j, void* callerData);
extern "C" ExtensionRec* qovh_qovrec_factory(QOVHandle* h, QOVJournal* j, void* callerData);
extern "C" ExtensionRec* qovh_qovmonte_factory(QOVHandle* h, QOVJournal* j, void* callerData);
extern "C" ExtensionRec* qovh_qovezlib_factory(QOVHandle* h, QOVJournal* j, void* callerData);
extern "C" ExtensionRec* qovh_qoveeam_factory(QOVHandle* h, QOVJournal* j, void* callerData);
/* The method compiler, defined in host/compiler. */
extern "C" ExtensionRec* qovh_dorvex_factory(QOVHandle* h, QOVJournal* j, void* callerData);
/* The WHERE compiler and evaluator, defined in host/expr. */
extern "C" ExtensionRec* qovh_qovcmpewh_factory(QOVHandle* h, QOVJournal* j, void* callerData);
extern "C" ExtensionRec* qovh_qovewh_factory(QOVHandle* h, QOVJournal* j, void* callerData);

namespace {

constexpr size_t kNameMax = 64;          /* longest extension or library name */
constexpr int64_t kSettingChars = 4096;  /* first try at reading "QUVIREL_EXTPATH" */
constexpr int kBuiltinMax = 64;          /* room of the registry */

/* One built-in extension. */
struct Builtin {
    QOVChar         name[kNameMax + 1];  /* NUL-terminated name as registered */
    QovExtFactoryFn factory;             /* called as (handle, journal, caller data) */
};

/* Bookkeeping of one load; the record's host word points to it. */
struct LoadRecord {
    QovhKernel*   k;           /* kernel that made the load */
    void*         lib;         /* dlopen handle; null for a built-in */
    ExtensionRec* rec;         /* the record handed out */
    LoadRecord*   prev;        /* neighbours in the list of live loads */
    LoadRecord*   next;
};

}  // namespace

/* The loader's state, one per kernel. */
struct QovhExtensions {
    std::mutex mu;                     /* guards the registry */
    Builtin    builtins[kBuiltinMax];  /* registry, searched before any file */
    int        builtinCount;           /* entries in use */
};

namespace {

/*
** Every record handed out and not yet released, process-wide, so that a
** release of an unknown or already released record is refused before any
** of its memory is touched.
*/
std::mutex gLiveMutex;
LoadRecord* gLiveHead = nullptr;

/* The live load of rec, or null; gLiveMutex held. */
LoadRecord* findLive(ExtensionRec* rec) {
    for (LoadRecord* l = gLiveHead; l != nullptr; l = l->next)
        if (l->rec == rec) return l;
    return nullptr;
}
void linkLive(LoadRecord* l) {
    l->prev = nullptr;
    l->next = gLiveHead;
    if (gLiveHead != nullptr) gLiveHead->prev = l;
    gLiveHead = l;
}
void unlinkLive(LoadRecord* l) {
    if (l->prev != nullptr) l->prev->next = l->next; else gLiveHead = l->next;
    if (l->next != nullptr) l->next->prev = l->prev;
}

/* ------------------------------------------------------------ Names */

/* 1 when c may appear in an extension name: letters, digits, '_' and '-'. */
bool isNameChar(uint32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '_' || c == '-';
}

/*
** Check a wide name (len <= 0: NUL-terminated) and give its narrow form.
** A plain name is 1..64 name characters, so it can never choose a path.
*/
bool plainWideName(const QOVChar* name, int64_t len, std::string* out) {
    if (name == nullptr) return false;
    if (len <= 0) {
        len = 0;
        while (name[len] != 0 && len <= static_cast<int64_t>(kNameMax)) ++len;
    }
    if (len < 1 || len > static_cast<int64_t>(kNameMax)) return false;
    out->clear();
    for (int64_t i = 0; i < len; ++i) {
        uint32_t c = static_cast<uint32_t>(name[i]);
        if (!isNameChar(c)) return false;
        out->push_back(static_cast<char>(c));
    }
    return true;
}

/* The same check for a narrow, NUL-terminated name. */
bool plainNarrowName(const char* name) {
    if (name == nullptr) return false;
    size_t n = 0;
    for (; name[n] != 0; ++n) {
        if (n >= kNameMax || !isNameChar(static_cast<unsigned char>(name[n]))) return false;
    }
    return n >= 1;
}

/* Write one line to the caller's journal, when there is one. */
void journalLine(QOVJournal* j, int32_t level, const std::string& text) {
    if (j == nullptr || j->writeLine == nullptr) return;
    std::wstring w(text.begin(), text.end());
    j->writeLine(j, level, w.c_str(), static_cast<int64_t>(w.size()));
}

/* ------------------------------------------------------ Search path */

/* The setting "QUVIREL_EXTPATH" as UTF-8; false when unset or unreadable. */
bool extPathSetting(QovhKernel* k, std::string* out) {
    QOVHandle* h = &k->h;
    if (h->qovNameValueGet == nullptr) return false;
    static const QOVChar kName[] = L"QUVIREL_EXTPATH";
    const int64_t nameLen = static_cast<int64_t>(wcslen(kName));
    std::vector<QOVChar> buf(kSettingChars);
    int64_t size = kSettingChars * static_cast<int64_t>(sizeof(QOVChar));
    QovStatus st = h->qovNameValueGet(h, kName, nameLen, QOV_NV_TEXT, buf.data(), &size);
    if (st == QOV_S_TOOSMALL && size > 0) {
        buf.assign(static_cast<size_t>(size) / sizeof(QOVChar) + 1, 0);
        size = static_cast<int64_t>(buf.size() * sizeof(QOVChar));
        st = h->qovNameValueGet(h, kName, nameLen, QOV_NV_TEXT, buf.data(), &size);
    }
    if (st != QOV_OK || size <= 0) return false;
    return qovh_wide_to_utf8(buf.data(), size / static_cast<int64_t>(sizeof(QOVChar)), out);
}

/* Directory of libquvirel.so itself. */
std::string ownLibraryDir() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&qovh_extensions_install), &info) == 0 ||
        info.dli_fname == nullptr)
        return std::string();
    std::string path(info.dli_fname);
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return std::string(".");
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

/*
** The directories to search, in order: the configured path, else the
** setting, else the directory of this library. Empty entries are skipped
** (they would mean the current directory).
*/
std::vector<std::string> searchDirs(QovhKernel* k) {
    std::string path;
    if (k->cfg.extensionPath != nullptr) {
        path = k->cfg.extensionPath;
    } else if (!extPathSetting(k, &path)) {
        path = ownLibraryDir();
    }
    std::vector<std::string> dirs;
    size_t start = 0;
    while (start <= path.size()) {
        size_t colon = path.find(':', start);
        if (colon == std::string::npos) colon = path.size();
        if (colon > start) dirs.push_back(path.substr(start, colon - start));
        start = colon + 1;
    }
    return dirs;
}

/*
** dlopen lib<name>.so from the first search directory that holds it.
** *found tells a file that exists but does not load from no file at all;
** *error receives the loader's message then.
*/
void* openLibrary(QovhKernel* k, const std::string& name, bool* found, std::string* error) {
    *found = false;
    for (const std::string& dir : searchDirs(k)) {
        std::string file = dir + "/lib" + name + ".so";
        struct stat sb {};
        if (stat(file.c_str(), &sb) != 0 || !S_ISREG(sb.st_mode)) continue;
        *found = true;
        void* lib = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr) {
            const char* e = dlerror();
            *error = file + ": " + (e != nullptr ? e : "cannot be loaded");
        }
        return lib;
    }
    return nullptr;
}

/* ---------------------------------------------------------- Release */

/*
** The release entry of every record: forget the load, destroy the record
** (its destroy entry frees it) and drop the load's reference to its file.
** An unknown or already released record gives QOV_S_BADARG.
*/
QovStatus releaseRecord(ExtensionRec* rec) {
    if (rec == nullptr) return QOV_S_BADARG;
    LoadRecord* load = nullptr;
    {
        std::lock_guard<std::mutex> g(gLiveMutex);
        load = findLive(rec);
        if (load == nullptr) return QOV_S_BADARG;
        unlinkLive(load);
    }
    QovStatus st = QOV_OK;
    if (rec->destroy != nullptr) st = rec->destroy(rec);
    if (load->lib != nullptr) dlclose(load->lib);
    delete load;
    return st;
}

/* ------------------------------------------------------------- Load */

/*
** Call the factory, mark the record as ours and remember it. A null record
** or no memory for the bookkeeping gives null (the library, if any, is
** closed by the caller).
*/
ExtensionRec* makeRecord(QovhKernel* k, void* lib, QovExtFactoryFn factory, const std::string& name,
                         QOVJournal* j, void* ctx) {
    ExtensionRec* rec = factory(&k->h, j, ctx);
    if (rec == nullptr) {
        journalLine(j, QOV_LVL_ERROR, "The extension " + name + " did not return its record.");
        return nullptr;
    }
    LoadRecord* load = new (std::nothrow) LoadRecord{k, lib, rec, nullptr, nullptr};
    if (load == nullptr) {
        if (rec->destroy != nullptr) rec->destroy(rec);
        journalLine(j, QOV_LVL_ERROR, "No memory to load the extension " + name + ".");
        return nullptr;
    }
    rec->hostWord = load;
    rec->release = releaseRecord;
    std::lock_guard<std::mutex> g(gLiveMutex);
    linkLive(load);
    return rec;
}

/*
** qovExtensionLoad (+184): the record of the extension called name (len
** <= 0: NUL-terminated), a fresh one per call, or null. Built-ins are
** found first; then lib<name>.so, whose qovextver (or qovextent) runs
** before the factory named like the file.
*/
ExtensionRec* extensionLoad(QOVHandle* h, const QOVChar* name, int64_t len, QOVJournal* j,
                            void* ctx) {
    if (h == nullptr) return nullptr;
    QovhKernel* k = qovhK(h);
    std::string narrow;
    if (!plainWideName(name, len, &narrow)) {
        journalLine(j, QOV_LVL_ERROR, "An extension name must be 1 to 64 letters, digits, '_' or '-'.");
        return nullptr;
    }
    QovExtFactoryFn factory = nullptr;
    {
        QovhExtensions* x = k->extensions;
        std::wstring wide(narrow.begin(), narrow.end());
        std::lock_guard<std::mutex> g(x->mu);
        for (int i = 0; i < x->builtinCount; ++i)
            if (wide == x->builtins[i].name) factory = x->builtins[i].factory;
    }
    if (factory != nullptr) return makeRecord(k, nullptr, factory, narrow, j, ctx);

    bool found = false;
    std::string error;
    void* lib = openLibrary(k, narrow, &found, &error);
    if (lib == nullptr) {
        if (found) journalLine(j, QOV_LVL_ERROR, error);
        return nullptr;
    }
    auto ver = reinterpret_cast<QovExtVerFn>(dlsym(lib, "qovextver"));
    auto ent = reinterpret_cast<QovExtEntFn>(dlsym(lib, "qovextent"));
    QovStatus st = QOV_S_UNSUPPORTED;
    if (ver != nullptr) {
        int64_t major = 0, minor = 0;
        st = ver(h, &major, &minor);
    } else if (ent != nullptr) {
        st = ent(h);
    }
    if (st != QOV_OK) {
        journalLine(j, QOV_LVL_ERROR, "The extension " + narrow + " refused the kernel handle.");
        dlclose(lib);
        return nullptr;
    }
    factory = reinterpret_cast<QovExtFactoryFn>(dlsym(lib, narrow.c_str()));
    if (factory == nullptr) {
        journalLine(j, QOV_LVL_ERROR, "The extension " + narrow + " has no factory " + narrow + ".");
        dlclose(lib);
        return nullptr;
    }
    ExtensionRec* rec = makeRecord(k, lib, factory, narrow, j, ctx);
    if (rec == nullptr) dlclose(lib);
    return rec;
}

/* qovExtensionRelease (+192): the record's own release. */
QovStatus extensionRelease(QOVHandle* h, ExtensionRec* rec) {
    if (h == nullptr || rec == nullptr) return QOV_S_BADARG;
    return releaseRecord(rec);
}

}  // namespace

/* ------------------------------------------------ Install, host API */

QovStatus qovh_extensions_install(QovhKernel* k) {
    k->extensions = new (std::nothrow) QovhExtensions{};
    if (k->extensions == nullptr) return QOV_S_NOMEM;
    k->h.qovExtensionLoad = extensionLoad;
    k->h.qovExtensionRelease = extensionRelease;
    /* one extension a line */
    // clang-format off
    static const QovBuiltinExtension kOwn[] = {
        {L"qovioe", qovh_qovioe_factory},
        {L"qoveutil", qovh_qoveutil_factory},
        {L"qoveormp", qovh_qoveormp_factory},
        {L"qovels", qovh_qovels_factory},
        {L"qovessh", qovh_qovessh_factory},
        {L"qovfileio", qovh_qovfileio_factory},
        {L"qovitcp", qovh_qovitcp_factory},
        {L"qovegraph", qovh_qovegraph_factory},
        {L"qovgror", qovh_qovgror_factory},
        {L"qovezx", qovh_qovezx_factory},
        {L"qovexml", qovh_qovexml_factory},
        {L"qovefmt", qovh_qovefmt_factory},
        {L"qovejson", qovh_qovejson_factory},
        {L"qoveavl", qovh_qoveavl_factory},
        {L"qoveaa", qovh_qoveaa_factory},
        {L"qoveai", qovh_qoveai_factory},
        {L"qoveitem", qovh_qoveitem_factory},
        {L"qovecintc", qovh_qovecintc_factory},
        {L"qovperf", qovh_qovperf_factory},
        {L"qovrec", qovh_qovrec_factory},
        {L"qovmonte", qovh_qovmonte_factory},
        {L"qovezlib", qovh_qovezlib_factory},
        {L"qoveeam", qovh_qoveeam_factory},
        {L"dorvex", qovh_dorvex_factory},
        {L"qovcmpewh", qovh_qovcmpewh_factory},
        {L"qovewh", qovh_qovewh_factory},
    };
    // clang-format on
    for (const QovBuiltinExtension& b : kOwn) {
        QovStatus st = qovh_register_extension(&k->h, b.name, b.factory);
        if (st != QOV_OK) {
            qovh_extensions_uninstall(k);
            return st;
        }
    }
    return QOV_OK;
}

/* Releases every record of this kernel still held, then the registry. */
void qovh_extensions_uninstall(QovhKernel* k) {
    if (k->extensions == nullptr) return;
    for (;;) {
        ExtensionRec* rec = nullptr;
        {
            std::lock_guard<std::mutex> g(gLiveMutex);
            for (LoadRecord* l = gLiveHead; l != nullptr && rec == nullptr; l = l->next)
                if (l->k == k) rec = l->rec;
        }
        if (rec == nullptr) break;
        releaseRecord(rec);
    }
    delete k->extensions;
    k->extensions = nullptr;
    k->h.qovExtensionLoad = nullptr;
    k->h.qovExtensionRelease = nullptr;
}

/* A later registration of the same name replaces the factory. */
extern "C" QovStatus qovh_register_extension(QOVHandle* h, const QOVChar* name,
                                             QovExtFactoryFn factory) {
    std::string narrow;
    if (h == nullptr || factory == nullptr || !plainWideName(name, 0, &narrow)) return QOV_S_BADARG;
    QovhExtensions* x = qovhK(h)->extensions;
    if (x == nullptr) return QOV_S_FAILED;
    std::lock_guard<std::mutex> g(x->mu);
    for (int i = 0; i < x->builtinCount; ++i) {
        if (wcscmp(x->builtins[i].name, name) == 0) {
            x->builtins[i].factory = factory;
            return QOV_OK;
        }
    }
    if (x->builtinCount == kBuiltinMax) return QOV_S_NOMEM;
    Builtin& b = x->builtins[x->builtinCount++];
    for (size_t i = 0; i <= narrow.size(); ++i) b.name[i] = static_cast<QOVChar>(narrow.c_str()[i]);
    b.factory = factory;
    return QOV_OK;
}

extern "C" void* qovh_library_open(QOVHandle* h, const char* name) {
    if (h == nullptr || !plainNarrowName(name)) return nullptr;
    bool found = false;
    std::string error;
    return openLibrary(qovhK(h), name, &found, &error);
}

extern "C" void* qovh_library_symbol(void* lib, const char* symbol) {
    if (lib == nullptr || symbol == nullptr) return nullptr;
    return dlsym(lib, symbol);
}

extern "C" void qovh_library_close(void* lib) {
    if (lib != nullptr) dlclose(lib);
}
