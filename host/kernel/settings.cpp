/*
** The kernel's name/value store: typed settings looked up by case-sensitive
** wide name through the handle (qovNameValueExists, qovNameValueGet,
** qovNameValueSet) and seeded at install with "OSENV.X" for every variable X
** of the process environment and "host.cpucount" with the processors the
** process may use. Called by every deliverable; readers are many,
** writers few, so one reader/writer lock guards the whole table.
*/
#include <sched.h>
#include <unistd.h>

#include <cstring>
#include <cwchar>
#include <mutex>
#include <new>
#include <shared_mutex>

#include "kernel_impl.h"

extern char** environ;

namespace {

static_assert(sizeof(QOVChar) == 4, "settings hold kernel text as UTF-32");

/* One setting: a node of a bucket chain, name and value stored after it. */
struct SettingNode {
    SettingNode*   next;      /* next node of the same bucket */
    uint64_t       hash;      /* hash of the name */
    int32_t        type;      /* QovNvType of the value */
    int32_t        reserved;
    int64_t        nameLen;   /* characters of the name */
    int64_t        size;      /* bytes of the value */
    const QOVChar* name;      /* points just after the node */
    const uint8_t* value;     /* points after the name, 8-byte aligned */
};

constexpr size_t kInitialBuckets = 64;

}  // namespace

/* The module's state, one per kernel. */
struct QovhSettings {
    std::shared_mutex lock;       /* shared for reads, exclusive for writes */
    SettingNode**     buckets;    /* bucket heads */
    size_t            nBuckets;   /* power of two */
    size_t            count;      /* settings stored */
};

namespace {

uint64_t hashName(const QOVChar* name, int64_t len) {
    uint64_t h = 1469598103934665603ull; /* FNV-1a */
    for (int64_t i = 0; i < len; ++i) {
        h ^= static_cast<uint32_t>(name[i]);
        h *= 1099511628211ull;
    }
    return h;
}

QovhSettings* stateOf(QOVHandle* h) {
    return h == nullptr ? nullptr : qovhK(h)->settings;
}

/*
** Resolve a caller's name: a length of 0 or less means NUL-terminated.
** Returns false for a null or empty name.
*/
bool resolveName(const QOVChar* name, int64_t& len) {
    if (name == nullptr) return false;
    if (len <= 0) len = static_cast<int64_t>(std::wcslen(name));
    return len > 0;
}

/* The node holding name, or null. The caller holds the lock. */
SettingNode* findNode(QovhSettings* s, const QOVChar* name, int64_t len, uint64_t hash) {
    for (SettingNode* n = s->buckets[hash & (s->nBuckets - 1)]; n != nullptr; n = n->next) {
        if (n->hash == hash && n->nameLen == len &&
            std::wmemcmp(n->name, name, static_cast<size_t>(len)) == 0) {
            return n;
        }
    }
    return nullptr;
}

/* A new unlinked node with copies of name and value; null when out of memory. */
SettingNode* makeNode(const QOVChar* name, int64_t len, uint64_t hash, int32_t type,
                      const void* value, int64_t size) {
    size_t nameBytes = static_cast<size_t>(len) * sizeof(QOVChar);
    size_t valueAt = (sizeof(SettingNode) + nameBytes + 7) & ~size_t{7};
    void* block = ::operator new(valueAt + static_cast<size_t>(size), std::nothrow);
    if (block == nullptr) return nullptr;
    auto* n = static_cast<SettingNode*>(block);
    auto* bytes = static_cast<uint8_t*>(block);
    auto* nameCopy = reinterpret_cast<QOVChar*>(bytes + sizeof(SettingNode));
    std::memcpy(nameCopy, name, nameBytes);
    if (size > 0) std::memcpy(bytes + valueAt, value, static_cast<size_t>(size));
    *n = SettingNode{nullptr, hash, type, 0, len, size, nameCopy, bytes + valueAt};
    return n;
}

void freeNode(SettingNode* n) { ::operator delete(n); }

/* Double the bucket array when the table is full; on no memory keep the old one. */
void growIfFull(QovhSettings* s) {
    if (s->count < s->nBuckets) return;
    size_t nb = s->nBuckets * 2;
    auto** fresh = new (std::nothrow) SettingNode*[nb]();
    if (fresh == nullptr) return; /* still correct, only longer chains */
    for (size_t i = 0; i < s->nBuckets; ++i) {
        SettingNode* n = s->buckets[i];
        while (n != nullptr) {
            SettingNode* next = n->next;
            n->next = fresh[n->hash & (nb - 1)];
            fresh[n->hash & (nb - 1)] = n;
            n = next;
        }
    }
    delete[] s->buckets;
    s->buckets = fresh;
    s->nBuckets = nb;
}

/*
** Store name = value, replacing any earlier value and type. The name is
** already resolved and the value checked. QOV_S_NOMEM when out of memory.
*/
QovStatus storeValue(QovhSettings* s, const QOVChar* name, int64_t len, int32_t type,
                     const void* value, int64_t size) {
    uint64_t hash = hashName(name, len);
    SettingNode* fresh = makeNode(name, len, hash, type, value, size);
    if (fresh == nullptr) return QOV_S_NOMEM;
    SettingNode* old = nullptr;
    {
        std::unique_lock guard(s->lock);
        SettingNode** link = &s->buckets[hash & (s->nBuckets - 1)];
        while (*link != nullptr) {
            SettingNode* n = *link;
            if (n->hash == hash && n->nameLen == len &&
                std::wmemcmp(n->name, name, static_cast<size_t>(len)) == 0) {
                old = n;
                fresh->next = n->next;
                *link = fresh;
                break;
            }
            link = &n->next;
        }
        if (old == nullptr) {
            growIfFull(s);
            SettingNode** head = &s->buckets[hash & (s->nBuckets - 1)];
            fresh->next = *head;
            *head = fresh;
            s->count++;
        }
    }
    if (old != nullptr) freeNode(old);
    return QOV_OK;
}

/* Size in bytes a value of a fixed-size type must have; 0 for text. */
int64_t fixedSize(int32_t type) {
    switch (type) {
        case QOV_NV_INT32: return 4;
        case QOV_NV_DOUBLE:
        case QOV_NV_INT64:
        case QOV_NV_OBJECT: return 8;
        default: return 0;
    }
}

bool validType(int32_t type) { return type >= QOV_NV_INT32 && type <= QOV_NV_OBJECT; }

/* ------------------------------------------------------ Handle operations */

/* 0 when name is set (whatever its type), QOV_S_NOTSET otherwise. */
QovStatus nvExists(QOVHandle* h, const QOVChar* name, int64_t nameLen) {
    QovhSettings* s = stateOf(h);
    if (s == nullptr || !resolveName(name, nameLen)) return QOV_S_BADARG;
    uint64_t hash = hashName(name, nameLen);
    std::shared_lock guard(s->lock);
    return findNode(s, name, nameLen, hash) != nullptr ? QOV_OK : QOV_S_NOTSET;
}

/*
** Copy the value of name, which must be held with type, into buf of
** *inoutSize bytes; *inoutSize receives the value's size. QOV_S_NOTSET when
** unset, QOV_S_OTHERTYPE when held with another type (text is never turned
** into a number here), QOV_S_TOOSMALL with the needed size when buf is too
** small. Text comes back as QOVChar without terminator.
*/
QovStatus nvGet(QOVHandle* h, const QOVChar* name, int64_t nameLen, int32_t type, void* buf,
                int64_t* inoutSize) {
    QovhSettings* s = stateOf(h);
    if (s == nullptr || !resolveName(name, nameLen) || !validType(type) ||
        inoutSize == nullptr || *inoutSize < 0) {
        return QOV_S_BADARG;
    }
    uint64_t hash = hashName(name, nameLen);
    std::shared_lock guard(s->lock);
    SettingNode* n = findNode(s, name, nameLen, hash);
    if (n == nullptr) return QOV_S_NOTSET;
    if (n->type != type) return QOV_S_OTHERTYPE;
    if (*inoutSize < n->size) {
        *inoutSize = n->size;
        return QOV_S_TOOSMALL;
    }
    if (n->size > 0) {
        if (buf == nullptr) return QOV_S_BADARG;
        std::memcpy(buf, n->value, static_cast<size_t>(n->size));
    }
    *inoutSize = n->size;
    return QOV_OK;
}

/*
** Set name to value of type and size bytes, replacing any earlier value and
** type. Mode QOV_NV_SET or QOV_NV_SESSION; the last two arguments are
** reserved (0). Fixed-size types need their exact size; text needs a whole
** number of QOVChar (0 for the empty text).
*/
QovStatus nvSet(QOVHandle* h, const QOVChar* name, int64_t nameLen, int32_t mode, int32_t type,
                const void* value, int64_t size, void*, void*) {
    QovhSettings* s = stateOf(h);
    if (s == nullptr || !resolveName(name, nameLen)) return QOV_S_BADARG;
    if (mode != QOV_NV_SET && mode != QOV_NV_SESSION) return QOV_S_BADARG;
    if (!validType(type)) return QOV_S_BADARG;
    if (type == QOV_NV_TEXT) {
        if (size < 0 || size % static_cast<int64_t>(sizeof(QOVChar)) != 0) return QOV_S_BADARG;
    } else if (size != fixedSize(type)) {
        return QOV_S_BADARG;
    }
    if (size > 0 && value == nullptr) return QOV_S_BADARG;
    return storeValue(s, name, nameLen, type, value, size);
}

/* -------------------------------------------------------- Narrow text */

/*
** Decode n bytes of UTF-8 into out (room for n characters). Returns the
** number of characters, or -1 for ill-formed input (overlong forms,
** surrogates, values above U+10FFFF, cut sequences).
*/
int64_t decodeUtf8(const char* text, size_t n, QOVChar* out) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    size_t i = 0;
    int64_t w = 0;
    while (i < n) {
        uint32_t c = p[i];
        int extra;
        uint32_t min;
        if (c < 0x80) { extra = 0; min = 0; }
        else if ((c & 0xE0) == 0xC0) { extra = 1; min = 0x80; c &= 0x1F; }
        else if ((c & 0xF0) == 0xE0) { extra = 2; min = 0x800; c &= 0x0F; }
        else if ((c & 0xF8) == 0xF0) { extra = 3; min = 0x10000; c &= 0x07; }
        else return -1;
        if (n - i - 1 < static_cast<size_t>(extra)) return -1;
        for (int k = 1; k <= extra; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return -1;
            c = (c << 6) | (p[i + k] & 0x3F);
        }
        if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return -1;
        out[w++] = static_cast<QOVChar>(c);
        i += static_cast<size_t>(extra) + 1;
    }
    return w;
}

/*
** Store the UTF-8 name (prefixed by prefix) = UTF-8 value as text.
** QOV_S_BADARG when either is not well-formed UTF-8.
*/
QovStatus setNarrowText(QovhSettings* s, const char* prefix, const char* name, size_t nameBytes,
                        const char* value, size_t valueBytes) {
    size_t prefixBytes = std::strlen(prefix);
    size_t total = prefixBytes + nameBytes + valueBytes;
    auto* wide = new (std::nothrow) QOVChar[total + 1];
    if (wide == nullptr) return QOV_S_NOMEM;
    QovStatus st = QOV_S_BADARG;
    int64_t p = decodeUtf8(prefix, prefixBytes, wide);
    int64_t nl = decodeUtf8(name, nameBytes, wide + p);
    if (nl > 0) {
        QOVChar* v = wide + p + nl;
        int64_t vl = decodeUtf8(value, valueBytes, v);
        if (vl >= 0) {
            st = storeValue(s, wide, p + nl, QOV_NV_TEXT, v,
                            vl * static_cast<int64_t>(sizeof(QOVChar)));
        }
    }
    delete[] wide;
    return st;
}

/* Warn on the default journal that an environment variable was left out. */
void warnSkipped(QovhKernel* k, const char* entry, size_t nameBytes) {
    QOVJournal* j = k->h.defaultJournal;
    if (j == nullptr || j->writeLine == nullptr) return;
    static const wchar_t kText[] = L"Environment variable not kept as a setting (not UTF-8): ";
    constexpr size_t kTextLen = sizeof(kText) / sizeof(kText[0]) - 1;
    constexpr size_t kMaxName = 200;
    QOVChar line[kTextLen + kMaxName];
    std::wmemcpy(line, kText, kTextLen);
    size_t n = nameBytes < kMaxName ? nameBytes : kMaxName;
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(entry[i]);
        line[kTextLen + i] = (c >= 0x20 && c < 0x7F) ? c : L'?'; /* the value is never shown */
    }
    j->writeLine(j, QOV_LVL_WARN, line, static_cast<int64_t>(kTextLen + n));
}

/* Seed "OSENV.X" from the process environment. QOV_S_NOMEM when out of memory. */
QovStatus seedEnvironment(QovhKernel* k) {
    if (environ == nullptr) return QOV_OK;
    for (char** e = environ; *e != nullptr; ++e) {
        const char* eq = std::strchr(*e, '=');
        if (eq == nullptr || eq == *e) continue;
        size_t nameBytes = static_cast<size_t>(eq - *e);
        QovStatus st = setNarrowText(k->settings, "OSENV.", *e, nameBytes, eq + 1,
                                     std::strlen(eq + 1));
        if (st == QOV_S_NOMEM) return st;
        if (st != QOV_OK) warnSkipped(k, *e, nameBytes);
    }
    return QOV_OK;
}

/*
** "host.cpucount" (8-byte integer): the processors of the process's
** affinity mask, or the online processors when the mask cannot be read.
*/
QovStatus seedCpuCount(QovhSettings* s) {
    cpu_set_t mask;
    CPU_ZERO(&mask);
    int64_t n = sched_getaffinity(0, sizeof mask, &mask) == 0 ? CPU_COUNT(&mask) : 0;
    if (n < 1) n = sysconf(_SC_NPROCESSORS_ONLN);
    if (n < 1) n = 1;
    static const QOVChar kName[] = L"host.cpucount";
    return storeValue(s, kName, static_cast<int64_t>(sizeof kName / sizeof kName[0]) - 1, QOV_NV_INT64, &n, sizeof n);
}

void freeAll(QovhSettings* s) {
    for (size_t i = 0; i < s->nBuckets; ++i) {
        SettingNode* n = s->buckets[i];
        while (n != nullptr) {
            SettingNode* next = n->next;
            freeNode(n);
            n = next;
        }
    }
    delete[] s->buckets;
    delete s;
}

}  // namespace

/* ------------------------------------------------------------ Installer */

QovStatus qovh_settings_install(QovhKernel* k) {
    auto* s = new (std::nothrow) QovhSettings{};
    if (s == nullptr) return QOV_S_NOMEM;
    s->buckets = new (std::nothrow) SettingNode*[kInitialBuckets]();
    if (s->buckets == nullptr) {
        delete s;
        return QOV_S_NOMEM;
    }
    s->nBuckets = kInitialBuckets;
    k->settings = s;
    k->h.qovNameValueExists = nvExists;
    k->h.qovNameValueSet = nvSet;
    k->h.qovNameValueGet = nvGet;
    if (seedCpuCount(s) != QOV_OK) {
        qovh_settings_uninstall(k);
        return QOV_S_NOMEM;
    }
    if (!k->cfg.noEnvironment) {
        QovStatus st = seedEnvironment(k);
        if (st != QOV_OK) {
            qovh_settings_uninstall(k);
            return st;
        }
    }
    return QOV_OK;
}

void qovh_settings_uninstall(QovhKernel* k) {
    if (k->settings == nullptr) return;
    k->h.qovNameValueExists = nullptr;
    k->h.qovNameValueSet = nullptr;
    k->h.qovNameValueGet = nullptr;
    freeAll(k->settings);
    k->settings = nullptr;
}

/* Store a UTF-8 name = UTF-8 value as a text setting (session program, tests). */
extern "C" QovStatus qovh_set_text(QOVHandle* h, const char* name, const char* value) {
    QovhSettings* s = stateOf(h);
    if (s == nullptr || name == nullptr || value == nullptr) return QOV_S_BADARG;
    return setNarrowText(s, "", name, std::strlen(name), value, std::strlen(value));
}
