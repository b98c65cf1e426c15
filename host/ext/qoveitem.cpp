/*
** qoveitem: item stores. A store is held in memory as a tree of named
** sub-stores and byte items, read whole from its file or image and, when
** created in this run, written on close to a temporary file in the same
** directory that is renamed over the path. Registered as a built-in
** extension; layout in qov/ext/qoveitem.h, format in
** docs/item-store-format.md. Memory comes from malloc so nothing throws.
*/
#include "qov/ext/qoveitem.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include <zlib.h>

#include "hostutil.h"

namespace {

constexpr uint32_t kStoreTag = 0x72747369u; /* bytes "istr" */
constexpr uint32_t kItemTag  = 0x6d746969u; /* bytes "iitm" */
constexpr char     kMagic[8] = {'Q', 'O', 'V', 'I', 'T', 'E', 'M', 'S'};
constexpr uint32_t kFormatVersion = 1;
constexpr int      kHeaderBytes = 32;
constexpr int      kMaxDepth = 64;           /* nesting of sub-stores a file may hold */
constexpr uint8_t  kTypeStore = 1;
constexpr uint8_t  kTypeItem = 2;

/* ------------------------------------------------------------- Tree */

/* One member: a sub-store (kids) or an item (bytes). */
struct Node {
    uint8_t  type;         /* kTypeStore or kTypeItem */
    QOVChar* name;         /* nameLen characters, no terminator */
    int32_t  nameLen;      /* characters of name */
    Node**   kids;         /* sub-store: members in creation order */
    int32_t  kidCount;     /* members held */
    int32_t  kidCap;       /* room of kids */
    uint8_t* bytes;        /* item: its bytes */
    int64_t  size;         /* item: bytes held */
    int64_t  cap;          /* item: room of bytes */
    int32_t  writers;      /* item: handles open for writing */
    int32_t  readers;      /* item: handles open for reading */
    int32_t lookFrom;      /* sub-store: where the next member search starts (after the last found) */
};

void freeNode(Node* n) {
    if (n == nullptr) return;
    for (int32_t i = 0; i < n->kidCount; ++i) freeNode(n->kids[i]);
    free(n->kids);
    free(n->bytes);
    free(n->name);
    free(n);
}

Node* newNode(uint8_t type, const QOVChar* name, int32_t nameLen) {
    auto* n = static_cast<Node*>(calloc(1, sizeof(Node)));
    if (n == nullptr) return nullptr;
    n->type = type;
    if (nameLen > 0) {
        n->name = static_cast<QOVChar*>(malloc(static_cast<size_t>(nameLen) * sizeof(QOVChar)));
        if (n->name == nullptr) {
            free(n);
            return nullptr;
        }
        memcpy(n->name, name, static_cast<size_t>(nameLen) * sizeof(QOVChar));
    }
    n->nameLen = nameLen;
    return n;
}

/*
** The member of g named name, or null. Names are unique within a store, so
** the search may start after the member found last and wrap around: members
** read in creation order are then found at once.
*/
Node* findKid(const Node* g, const QOVChar* name, int32_t len, int32_t* index) {
    const int32_t count = g->kidCount;
    /* the hint is only a place to start: readers that share a store may race on it harmlessly */
    const int32_t hint = std::atomic_ref<int32_t>(const_cast<Node*>(g)->lookFrom).load(std::memory_order_relaxed);
    const int32_t from = hint >= 0 && hint < count ? hint : 0;
    for (int32_t step = 0; step < count; ++step) {
        const int32_t i = from + step < count ? from + step : from + step - count;
        const Node* k = g->kids[i];
        if (k->nameLen == len && (len == 0 || memcmp(k->name, name, static_cast<size_t>(len) * sizeof(QOVChar)) == 0)) {
            if (index != nullptr) *index = i;
            std::atomic_ref<int32_t>(const_cast<Node*>(g)->lookFrom).store(i + 1, std::memory_order_relaxed);
            return g->kids[i];
        }
    }
    return nullptr;
}

bool addKid(Node* g, Node* k) {
    if (g->kidCount == g->kidCap) {
        int32_t cap = g->kidCap < 8 ? 8 : g->kidCap * 2;
        auto* kids = static_cast<Node**>(realloc(g->kids, static_cast<size_t>(cap) * sizeof(Node*)));
        if (kids == nullptr) return false;
        g->kids = kids;
        g->kidCap = cap;
    }
    g->kids[g->kidCount++] = k;
    return true;
}

/* ------------------------------------------------------ Handles */

struct Root;

/* What every handle shares: its root, its node and its place in the root's list. */
struct Link {
    Root* root;            /* null once the root store is closed (orphaned) */
    Node* node;            /* the member the handle is on */
    Link* prev;            /* the root's list of handles */
    Link* next;
};

struct StoreHandle {
    QoveitemStore pub;     /* first: handed to the caller */
    Link          link;    /* the sub-store's node and root */
    bool          isRoot;  /* the root handle owns the Root */
};

struct ItemHandle {
    QoveitemItem pub;      /* first: handed to the caller */
    Link         link;     /* the item's node and root */
    bool         writing;  /* opened for writing */
};

/* One open store: the tree and how it came. */
struct Root {
    Node*       tree;        /* the root sub-store */
    bool        writable;    /* created in this run (mode 14) */
    uint8_t     rep;         /* representation code of its data */
    std::string path;        /* UTF-8 path; empty for an image */
    Link*       handles;     /* sub-store and item handles opened in it */
};

void linkHandle(Root* r, Link* l, Node* n) {
    l->root = r;
    l->node = n;
    l->prev = nullptr;
    l->next = r->handles;
    if (r->handles != nullptr) r->handles->prev = l;
    r->handles = l;
}

void unlinkHandle(Link* l) {
    if (l->root == nullptr) return;
    if (l->prev != nullptr) l->prev->next = l->next; else l->root->handles = l->next;
    if (l->next != nullptr) l->next->prev = l->prev;
    l->root = nullptr;
}

/*
** Paths open for writing. A create claims its path in this process and,
** across processes, holds an exclusive flock on "<path>.lock" beside it
** until the store is closed or discarded; a second create of a claimed
** path is refused. The lock goes with its process, so a crashed run's
** lock file (left behind) is taken over by the next create.
*/
std::mutex gPathsMutex;
struct PathEntry {
    std::string path;
    int lockFd; /* the flock'd "<path>.lock" */
    PathEntry*  next;
};
PathEntry* gPaths = nullptr;

std::string lockPathOf(const std::string& path) { return path + ".lock"; }

/*
** Open and lock the lock file of path: its descriptor, or -1 with errno
** (EWOULDBLOCK when another process holds it). A lock file removed by its
** holder between our open and our lock is a stale inode: try again.
*/
int lockPathFile(const std::string& path) {
    const std::string lock = lockPathOf(path);
    for (int attempt = 0; attempt < 8; ++attempt) {
        int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) return -1;
        int locked = flock(fd, LOCK_EX | LOCK_NB);
        while (locked != 0 && errno == EINTR) locked = flock(fd, LOCK_EX | LOCK_NB);
        if (locked != 0) {
            const int e = errno;
            close(fd);
            errno = e;
            return -1;
        }
        struct stat held {
        }, named{};
        if (fstat(fd, &held) == 0 && stat(lock.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
            held.st_dev == named.st_dev)
            return fd;
        close(fd);
    }
    errno = EWOULDBLOCK;
    return -1;
}

/* Claim path for a create: 0, QOVEITEM_S_INUSE, QOVEITEM_S_NOMEM, or QOVEITEM_S_OPENFILE with errno kept. */
int32_t claimPath(const std::string& path) {
    std::lock_guard<std::mutex> g(gPathsMutex);
    for (PathEntry* p = gPaths; p != nullptr; p = p->next)
        if (p->path == path) return QOVEITEM_S_INUSE;
    const int fd = lockPathFile(path);
    if (fd < 0) return errno == EWOULDBLOCK || errno == EAGAIN ? QOVEITEM_S_INUSE : QOVEITEM_S_OPENFILE;
    auto* e = new (std::nothrow) PathEntry{path, fd, gPaths};
    if (e == nullptr) {
        close(fd);
        return QOVEITEM_S_NOMEM;
    }
    gPaths = e;
    return 0;
}

/* Release a claim: the lock file is removed while still locked, then unlocked by closing it. */
void releasePath(const std::string& path) {
    const int saved = errno;
    std::lock_guard<std::mutex> g(gPathsMutex);
    for (PathEntry** p = &gPaths; *p != nullptr; p = &(*p)->next) {
        if ((*p)->path == path) {
            PathEntry* e = *p;
            *p = e->next;
            unlink(lockPathOf(e->path).c_str());
            close(e->lockFd);
            delete e;
            break;
        }
    }
    errno = saved;
}

inline void setStatus(int32_t* status, int32_t v) {
    if (status != nullptr) *status = v;
}

/* This host's representation code (as qovezx describes it). */
uint8_t hostRepresentation() {
    if (sizeof(QOVChar) == 2) return 2;
    const uint16_t probe = 1;
    unsigned char first = 0;
    memcpy(&first, &probe, 1);
    return first == 1 ? 1 : 3;
}

/* 1 when the data of code rep is in the other byte order than this host's. */
bool swapped(uint8_t rep) { return (rep == 3) != (hostRepresentation() == 3); }

/* ------------------------------------------------------ File format */

/* CRC-32 (IEEE, reflected, polynomial 0xEDB88320) of n bytes in file order: zlib's. */
uint32_t crcOf(const uint8_t* p, uint64_t n) { return static_cast<uint32_t>(crc32_z(0, p, static_cast<size_t>(n))); }

void putU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void putU64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t getU32(const uint8_t* p) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}
uint64_t getU64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

/* Bytes of the member record of n and everything under it. */
uint64_t recordBytes(const Node* n) {
    uint64_t b = 8 + 4 * static_cast<uint64_t>(n->nameLen);
    if (n->type == kTypeItem) return b + 8 + static_cast<uint64_t>(n->size);
    b += 4;
    for (int32_t i = 0; i < n->kidCount; ++i) b += recordBytes(n->kids[i]);
    return b;
}

uint8_t* putRecord(uint8_t* p, const Node* n) {
    p[0] = n->type;
    p[1] = p[2] = p[3] = 0;
    putU32(p + 4, static_cast<uint32_t>(n->nameLen));
    p += 8;
    for (int32_t i = 0; i < n->nameLen; ++i, p += 4) putU32(p, static_cast<uint32_t>(n->name[i]));
    if (n->type == kTypeItem) {
        putU64(p, static_cast<uint64_t>(n->size));
        p += 8;
        if (n->size > 0) memcpy(p, n->bytes, static_cast<size_t>(n->size));
        return p + n->size;
    }
    putU32(p, static_cast<uint32_t>(n->kidCount));
    p += 4;
    for (int32_t i = 0; i < n->kidCount; ++i) p = putRecord(p, n->kids[i]);
    return p;
}

/* The whole file of a tree: header and body, malloc'd; null when out of memory. */
uint8_t* serialise(const Node* tree, uint8_t rep, uint64_t* total) {
    uint64_t body = recordBytes(tree);
    *total = kHeaderBytes + body;
    auto* buf = static_cast<uint8_t*>(malloc(static_cast<size_t>(*total)));
    if (buf == nullptr) return nullptr;
    memset(buf, 0, kHeaderBytes);
    memcpy(buf, kMagic, 8);
    putU32(buf + 8, kFormatVersion);
    buf[12] = rep;
    buf[13] = 4;
    putU64(buf + 16, body);
    putRecord(buf + kHeaderBytes, tree);
    putU32(buf + 24, crcOf(buf + kHeaderBytes, body));
    return buf;
}

/* Reader over a body; every read is bounds-checked. */
struct Cursor {
    const uint8_t* p;
    uint64_t       left;
};

/*
** Parse one member record at c into *out. QOVEITEM_S_INVALID for a record
** that runs past the end, a name too long, empty below the root or not a
** character, an unknown
** type, a nesting deeper than kMaxDepth or two members of one name.
*/
int32_t parseRecord(Cursor* c, int depth, Node** out) {
    *out = nullptr;
    if (depth > kMaxDepth || c->left < 8) return QOVEITEM_S_INVALID;
    uint8_t type = c->p[0];
    uint32_t nameLen = getU32(c->p + 4);
    if ((type != kTypeStore && type != kTypeItem) || c->p[1] != 0 || c->p[2] != 0 || c->p[3] != 0)
        return QOVEITEM_S_INVALID;
    if (nameLen > static_cast<uint32_t>(QOVEITEM_NAME_MAX)) return QOVEITEM_S_INVALID;
    if ((depth == 0) != (nameLen == 0)) return QOVEITEM_S_INVALID;  /* only the root is unnamed */
    c->p += 8;
    c->left -= 8;
    if (c->left < 4ull * nameLen) return QOVEITEM_S_INVALID;
    QOVChar name[QOVEITEM_NAME_MAX];
    for (uint32_t i = 0; i < nameLen; ++i) {
        uint32_t ch = getU32(c->p + 4 * i);
        if (ch == 0 || ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF)) return QOVEITEM_S_INVALID;
        name[i] = static_cast<QOVChar>(ch);
    }
    c->p += 4ull * nameLen;
    c->left -= 4ull * nameLen;
    Node* n = newNode(type, name, static_cast<int32_t>(nameLen));
    if (n == nullptr) return QOVEITEM_S_NOMEM;
    if (type == kTypeItem) {
        if (c->left < 8) {
            freeNode(n);
            return QOVEITEM_S_INVALID;
        }
        uint64_t size = getU64(c->p);
        c->p += 8;
        c->left -= 8;
        if (size > c->left) {
            freeNode(n);
            return QOVEITEM_S_INVALID;
        }
        if (size > 0) {
            n->bytes = static_cast<uint8_t*>(malloc(static_cast<size_t>(size)));
            if (n->bytes == nullptr) {
                freeNode(n);
                return QOVEITEM_S_NOMEM;
            }
            memcpy(n->bytes, c->p, static_cast<size_t>(size));
        }
        n->size = n->cap = static_cast<int64_t>(size);
        c->p += size;
        c->left -= size;
        *out = n;
        return 0;
    }
    if (c->left < 4) {
        freeNode(n);
        return QOVEITEM_S_INVALID;
    }
    uint32_t count = getU32(c->p);
    c->p += 4;
    c->left -= 4;
    if (count > c->left / 8) {  /* every member takes at least 8 bytes */
        freeNode(n);
        return QOVEITEM_S_INVALID;
    }
    for (uint32_t i = 0; i < count; ++i) {
        Node* k = nullptr;
        int32_t st = parseRecord(c, depth + 1, &k);
        if (st == 0 && findKid(n, k->name, k->nameLen, nullptr) != nullptr) st = QOVEITEM_S_INVALID;
        if (st == 0 && !addKid(n, k)) st = QOVEITEM_S_NOMEM;
        if (st != 0) {
            freeNode(k);
            freeNode(n);
            return st;
        }
    }
    *out = n;
    return 0;
}

/* The tree of a whole file or image; *rep gets its representation code. */
int32_t parseStore(const uint8_t* data, uint64_t length, Node** tree, uint8_t* rep) {
    *tree = nullptr;
    if (data == nullptr || length < static_cast<uint64_t>(kHeaderBytes)) return QOVEITEM_S_INVALID;
    if (memcmp(data, kMagic, 8) != 0 || getU32(data + 8) != kFormatVersion) return QOVEITEM_S_INVALID;
    uint8_t code = data[12];
    if (code < 1 || code > 3 || data[13] != 4) return QOVEITEM_S_INVALID;
    if (data[14] != 0 || data[15] != 0 || getU32(data + 28) != 0) return QOVEITEM_S_INVALID;
    uint64_t body = getU64(data + 16);
    if (body != length - kHeaderBytes) return QOVEITEM_S_INVALID;
    if (crcOf(data + kHeaderBytes, body) != getU32(data + 24)) return QOVEITEM_S_INVALID;
    Cursor c{data + kHeaderBytes, body};
    Node* n = nullptr;
    int32_t st = parseRecord(&c, 0, &n);
    if (st != 0) return st;
    if (c.left != 0 || n->type != kTypeStore) {
        freeNode(n);
        return QOVEITEM_S_INVALID;
    }
    *tree = n;
    *rep = code;
    return 0;
}

/* Read a whole file; QOVEITEM_S_NOTFOUND when absent, QOVEITEM_S_OPENFILE when unreadable. */
int32_t readFile(const std::string& path, uint8_t** data, uint64_t* length) {
    *data = nullptr;
    *length = 0;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? QOVEITEM_S_NOTFOUND : QOVEITEM_S_OPENFILE;
    struct stat sb {};
    if (fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode)) {
        close(fd);
        return QOVEITEM_S_OPENFILE;
    }
    uint64_t size = static_cast<uint64_t>(sb.st_size);
    auto* buf = static_cast<uint8_t*>(malloc(size > 0 ? static_cast<size_t>(size) : 1));
    if (buf == nullptr) {
        close(fd);
        return QOVEITEM_S_NOMEM;
    }
    uint64_t got = 0;
    while (got < size) {
        ssize_t n = read(fd, buf + got, static_cast<size_t>(size - got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<uint64_t>(n);
    }
    close(fd);
    *data = buf;
    *length = got;
    return 0;
}

/*
** Write the file of a tree: a temporary file beside the path, created
** exclusively with mode 0600, written, flushed to disk, then renamed over
** the path. The old file stays intact on any failure, which answers
** QOVEITEM_S_OPENFILE with errno set to the failing call's.
*/
int32_t writeFile(const std::string& path, const Node* tree, uint8_t rep) {
    uint64_t total = 0;
    uint8_t* buf = serialise(tree, rep, &total);
    if (buf == nullptr) return QOVEITEM_S_NOMEM;
    std::string tmp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        uint32_t r = 0;
        if (getrandom(&r, sizeof r, 0) != static_cast<ssize_t>(sizeof r))
            r = static_cast<uint32_t>(getpid()) * 2654435761u + static_cast<uint32_t>(attempt);
        char suffix[16];
        snprintf(suffix, sizeof suffix, ".%08x~", r);
        tmp = path + suffix;
        fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        const int e = errno;
        free(buf);
        errno = e;
        return QOVEITEM_S_OPENFILE;
    }
    uint64_t done = 0;
    int failed = 0; /* errno of the first failing call */
    while (done < total) {
        ssize_t n = write(fd, buf + done, static_cast<size_t>(total - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            failed = n < 0 ? errno : ENOSPC;
            break;
        }
        done += static_cast<uint64_t>(n);
    }
    free(buf);
    if (failed == 0 && fsync(fd) != 0) failed = errno;
    if (close(fd) != 0 && failed == 0) failed = errno;
    if (failed == 0 && rename(tmp.c_str(), path.c_str()) != 0) failed = errno;
    if (failed != 0) {
        unlink(tmp.c_str());
        errno = failed;
        return QOVEITEM_S_OPENFILE;
    }
    return 0;
}

/* ---------------------------------------------------------- Checks */

StoreHandle* storeOf(QoveitemStore* s) {
    if (s == nullptr || s->tag != kStoreTag) return nullptr;
    return static_cast<StoreHandle*>(s->host);
}

ItemHandle* itemOf(QoveitemItem* it) {
    if (it == nullptr || it->tag != kItemTag) return nullptr;
    return static_cast<ItemHandle*>(it->host);
}

/* The root of a live store handle, or null (orphaned sub-store, bad handle). */
Root* rootOf(StoreHandle* h) { return h == nullptr ? nullptr : h->link.root; }

/* A member name: 1..1024 characters, none of them NUL. */
int32_t checkName(const QOVChar* name, int32_t len) {
    if (name == nullptr || len < 1) return QOVEITEM_S_INVALID;
    if (len > QOVEITEM_NAME_MAX) return QOVEITEM_S_NAMETOOLONG;
    for (int32_t i = 0; i < len; ++i)
        if (name[i] == 0) return QOVEITEM_S_INVALID;
    return 0;
}

/* ----------------------------------------------------- Store handles */

int32_t ItemStoreClose(QoveitemStore* s);
int32_t ItemStoreDiscard(QoveitemStore* s);

StoreHandle* newStoreHandle(Root* r, Node* n, bool isRoot) {
    auto* h = static_cast<StoreHandle*>(calloc(1, sizeof(StoreHandle)));
    if (h == nullptr) return nullptr;
    h->pub.tag = kStoreTag;
    h->pub.host = h;
    h->pub.close = ItemStoreClose;
    h->pub.discard = ItemStoreDiscard;
    h->pub.writeMarker = r->writable ? -1 : 0;
    h->pub.representation = r->rep;
    h->isRoot = isRoot;
    if (!isRoot) linkHandle(r, &h->link, n); else {
        h->link.root = r;
        h->link.node = n;
    }
    return h;
}

/* End a root: orphan every handle still open in it and free the tree. */
void endRoot(Root* r) {
    while (r->handles != nullptr) unlinkHandle(r->handles);
    if (r->writable) releasePath(r->path);
    freeNode(r->tree);
    delete r;
}

/*
** Close a handle. A root created in this run is written to its path
** first (the status of that, errno kept on failure); a sub-store handle
** just ends.
*/
int32_t storeFinish(QoveitemStore* s, bool keep) {
    StoreHandle* h = storeOf(s);
    if (h == nullptr) return QOVEITEM_S_INVALID;
    int32_t st = 0;
    int failed = 0; /* errno of a failed write or removal, kept for the caller */
    if (!h->isRoot) {
        unlinkHandle(&h->link);
    } else if (h->link.root != nullptr) {
        Root* r = h->link.root;
        if (keep && r->writable) {
            st = writeFile(r->path, r->tree, r->rep);
            if (st != 0) failed = errno;
        } else if (!keep && !r->writable && !r->path.empty()) {
            if (unlink(r->path.c_str()) != 0 && errno != ENOENT) {
                failed = errno;
                st = QOVEITEM_S_OPENFILE;
            }
        }
        endRoot(r);
    }
    h->pub.tag = 0;
    free(h);
    if (failed != 0) errno = failed;
    return st;
}

int32_t ItemStoreClose(QoveitemStore* s) { return storeFinish(s, true); }
int32_t ItemStoreDiscard(QoveitemStore* s) { return storeFinish(s, false); }

/* A root store handle over a parsed or new tree; null with status on failure. */
QoveitemStore* rootStore(Node* tree, bool writable, uint8_t rep, const std::string& path, int32_t* status) {
    Root* r = new (std::nothrow) Root{tree, writable, rep, path, nullptr};
    if (r == nullptr) {
        freeNode(tree);
        setStatus(status, QOVEITEM_S_NOMEM);
        return nullptr;
    }
    StoreHandle* h = newStoreHandle(r, tree, true);
    if (h == nullptr) {
        if (writable) releasePath(path);
        freeNode(tree);
        delete r;
        setStatus(status, QOVEITEM_S_NOMEM);
        return nullptr;
    }
    setStatus(status, 0);
    return &h->pub;
}

/* A sub-store of parent: mode 1 opens it, 6 and 14 open or create it. */
QoveitemStore* openSubStore(StoreHandle* parent, const QOVChar* name, int32_t nameLen, int32_t mode,
                            int32_t* status) {
    Root* r = rootOf(parent);
    if (r == nullptr) {
        setStatus(status, QOVEITEM_S_INVALID);
        return nullptr;
    }
    int32_t st = checkName(name, nameLen);
    if (st == 0 && mode != QOVEITEM_READ && mode != QOVEITEM_WRITE && mode != QOVEITEM_CREATE)
        st = QOVEITEM_S_BADFLAGS;
    if (st == 0 && mode != QOVEITEM_READ && !r->writable) st = QOVEITEM_S_FOREIGN;
    if (st != 0) {
        setStatus(status, st);
        return nullptr;
    }
    Node* g = parent->link.node;
    Node* n = findKid(g, name, nameLen, nullptr);
    if (n != nullptr && n->type != kTypeStore) {
        setStatus(status, mode == QOVEITEM_READ ? QOVEITEM_S_NOTFOUND : QOVEITEM_S_EXISTS);
        return nullptr;
    }
    if (n == nullptr) {
        if (mode == QOVEITEM_READ) {
            setStatus(status, QOVEITEM_S_NOTFOUND);
            return nullptr;
        }
        n = newNode(kTypeStore, name, nameLen);
        if (n == nullptr || !addKid(g, n)) {
            freeNode(n);
            setStatus(status, QOVEITEM_S_NOMEM);
            return nullptr;
        }
    }
    StoreHandle* h = newStoreHandle(r, n, false);
    if (h == nullptr) {
        setStatus(status, QOVEITEM_S_NOMEM);
        return nullptr;
    }
    setStatus(status, 0);
    return &h->pub;
}

/*
** Open a store. Without a parent the name is a path: mode 1 reads the
** file, mode 14 starts a new store that replaces the file on close (a
** path a store of this or another process has open for writing gives
** QOVEITEM_S_INUSE; a lock file that cannot be made, QOVEITEM_S_OPENFILE
** with errno kept). With a parent: a sub-store.
*/
QoveitemStore* ItemStoreOpen(QoveitemExt* x, QoveitemStore* parent, const QOVChar* name, int32_t nameLen, int32_t mode,
                             int32_t* status) {
    if (x == nullptr) {
        setStatus(status, QOVEITEM_S_INVALID);
        return nullptr;
    }
    if (parent != nullptr) return openSubStore(storeOf(parent), name, nameLen, mode, status);
    if (name == nullptr || nameLen < 1) {
        setStatus(status, QOVEITEM_S_INVALID);
        return nullptr;
    }
    if (mode != QOVEITEM_READ && mode != QOVEITEM_CREATE) {
        setStatus(status, QOVEITEM_S_BADFLAGS);
        return nullptr;
    }
    std::string path;
    if (!qovh_wide_to_utf8(name, nameLen, &path) || path.empty()) {
        setStatus(status, QOVEITEM_S_INVALID);
        return nullptr;
    }
    if (path.size() > 4096) {
        setStatus(status, QOVEITEM_S_NAMETOOLONG);
        return nullptr;
    }
    if (mode == QOVEITEM_CREATE) {
        Node* tree = newNode(kTypeStore, nullptr, 0);
        if (tree == nullptr) {
            setStatus(status, QOVEITEM_S_NOMEM);
            return nullptr;
        }
        if (const int32_t claimed = claimPath(path); claimed != 0) {
            const int saved = errno;
            freeNode(tree);
            setStatus(status, claimed);
            errno = saved;
            return nullptr;
        }
        return rootStore(tree, true, hostRepresentation(), path, status);
    }
    uint8_t* data = nullptr;
    uint64_t length = 0;
    int32_t st = readFile(path, &data, &length);
    Node* tree = nullptr;
    uint8_t rep = 0;
    if (st == 0) st = parseStore(data, length, &tree, &rep);
    free(data);
    if (st != 0) {
        setStatus(status, st);
        return nullptr;
    }
    return rootStore(tree, false, rep, path, status);
}

/* A read-only store over a copy of an image's bytes. */
QoveitemStore* itemOpenImage(QoveitemExt* x, const void* image, int64_t length, const QOVChar* topName,
                             int32_t topLen, int32_t mode, int32_t* status) {
    if (x == nullptr || image == nullptr || length <= 0) {
        setStatus(status, QOVEITEM_S_INVALID);
        return nullptr;
    }
    int32_t st = checkName(topName, topLen);
    if (st == 0 && mode != QOVEITEM_READ) st = QOVEITEM_S_BADFLAGS;
    Node* tree = nullptr;
    uint8_t rep = 0;
    if (st == 0) st = parseStore(static_cast<const uint8_t*>(image), static_cast<uint64_t>(length), &tree, &rep);
    if (st != 0) {
        setStatus(status, st);
        return nullptr;
    }
    return rootStore(tree, false, rep, std::string(), status);
}

/* ------------------------------------------------------------ Items */

int32_t ItemWrite(QoveitemItem* it, const void* src, int32_t count, int32_t* status);
int32_t ItemRead(QoveitemItem* it, void* dst, int32_t count, const int32_t* map, int32_t* status);
int32_t ItemClose(QoveitemItem* it);

/*
** Open an item. Mode 1 reads an existing one (QOVEITEM_S_NOTFOUND when
** absent); 6, 8 and 136 write, in a store created in this run, creating
** the item when absent and appending to it otherwise. One writer at a
** time, and never while it is being read (QOVEITEM_S_ITEMLOCKED).
*/
QoveitemItem* ItemOpen(QoveitemExt* x, QoveitemStore* store, const QOVChar* name, int32_t nameLen, int32_t mode,
                       int32_t* status) {
    if (x == nullptr) {
        setStatus(status, QOVEITEM_S_INVALID);
        return nullptr;
    }
    if (store == nullptr) {
        setStatus(status, QOVEITEM_S_NULLPARENT);
        return nullptr;
    }
    StoreHandle* sh = storeOf(store);
    Root* r = rootOf(sh);
    int32_t st = r == nullptr ? QOVEITEM_S_INVALID : checkName(name, nameLen);
    bool writing = mode == QOVEITEM_WRITE || mode == QOVEITEM_WRITE_OBJ || mode == QOVEITEM_WRITE_FIRST;
    if (st == 0 && !writing && mode != QOVEITEM_READ) st = QOVEITEM_S_BADFLAGS;
    if (st == 0 && writing && !r->writable) st = QOVEITEM_S_FOREIGN;
    if (st != 0) {
        setStatus(status, st);
        return nullptr;
    }
    Node* g = sh->link.node;
    Node* n = findKid(g, name, nameLen, nullptr);
    if (n != nullptr && n->type != kTypeItem) {
        setStatus(status, writing ? QOVEITEM_S_EXISTS : QOVEITEM_S_NOTFOUND);
        return nullptr;
    }
    if (n == nullptr && !writing) {
        setStatus(status, QOVEITEM_S_NOTFOUND);
        return nullptr;
    }
    if (n != nullptr && (n->writers > 0 || (writing && n->readers > 0))) {
        setStatus(status, QOVEITEM_S_ITEMLOCKED);
        return nullptr;
    }
    auto* h = static_cast<ItemHandle*>(calloc(1, sizeof(ItemHandle)));
    if (h == nullptr) {
        setStatus(status, QOVEITEM_S_NOMEM);
        return nullptr;
    }
    if (n == nullptr) {
        n = newNode(kTypeItem, name, nameLen);
        if (n == nullptr || !addKid(g, n)) {
            freeNode(n);
            free(h);
            setStatus(status, QOVEITEM_S_NOMEM);
            return nullptr;
        }
    }
    h->pub.tag = kItemTag;
    h->pub.host = h;
    h->pub.mode = mode;
    h->pub.size = n->size;
    h->pub.write = ItemWrite;
    h->pub.read = ItemRead;
    h->pub.close = ItemClose;
    h->writing = writing;
    if (writing) ++n->writers; else ++n->readers;
    linkHandle(r, &h->link, n);
    setStatus(status, 0);
    return &h->pub;
}

/* Append count native bytes; the status, also written to *status. */
int32_t ItemWrite(QoveitemItem* it, const void* src, int32_t count, int32_t* status) {
    ItemHandle* h = itemOf(it);
    int32_t st = 0;
    if (h == nullptr || h->link.root == nullptr) st = QOVEITEM_S_INVALID;
    else if (!h->writing) st = QOVEITEM_S_BADFLAGS;
    else if (count < 0 || (count > 0 && src == nullptr)) st = QOVEITEM_S_INVALID;
    if (st == 0 && count > 0) {
        Node* n = h->link.node;
        if (n->size + count > n->cap) {
            int64_t cap = n->cap < 256 ? 256 : n->cap;
            while (cap < n->size + count) cap *= 2;
            auto* b = static_cast<uint8_t*>(realloc(n->bytes, static_cast<size_t>(cap)));
            if (b == nullptr) {
                st = QOVEITEM_S_NOMEM;
            } else {
                n->bytes = b;
                n->cap = cap;
            }
        }
        if (st == 0) {
            memcpy(n->bytes + n->size, src, static_cast<size_t>(count));
            n->size += count;
            it->size = n->size;
        }
    }
    setStatus(status, st);
    return st;
}

void reverse(uint8_t* p, int width) {
    for (int i = 0; i < width / 2; ++i) {
        uint8_t t = p[i];
        p[i] = p[width - 1 - i];
        p[width - 1 - i] = t;
    }
}

/*
** Apply a type map to count bytes in dst, converting from the store's
** representation. Every entry must cover whole elements and the map the
** whole read; QOVEITEM_S_BADFLAGS otherwise or for an unknown type.
*/
int32_t applyMap(uint8_t* dst, int32_t count, const int32_t* map, uint8_t rep) {
    bool swap = swapped(rep);
    int64_t at = 0;
    for (int i = 0; map[i] != 0; ++i) {
        if (i == 64) return QOVEITEM_S_BADFLAGS;
        uint32_t type = static_cast<uint32_t>(map[i]) >> 24;
        int64_t elems = map[i] & 0xFFFFFF;
        int width = 0;
        switch (type) {
            case 0x01: case 0x05: width = 8; break;
            case 0x03: width = 4; break;
            case 0x06: width = 1; break;
            default: return QOVEITEM_S_BADFLAGS;
        }
        int64_t bytes = elems == 0 ? count - at : elems * width;
        if (bytes < 0 || bytes % width != 0 || at + bytes > count) return QOVEITEM_S_BADFLAGS;
        if (swap && width > 1)
            for (int64_t k = 0; k < bytes; k += width) reverse(dst + at + k, width);
        at += bytes;
    }
    return at == count ? 0 : QOVEITEM_S_BADFLAGS;
}

/*
** Copy the next count bytes into dst, converted by map (null: raw);
** the bytes read. Past the end nothing is copied and the status is
** QOVEITEM_S_EOF; the position stays.
*/
int32_t ItemRead(QoveitemItem* it, void* dst, int32_t count, const int32_t* map, int32_t* status) {
    ItemHandle* h = itemOf(it);
    int32_t st = 0;
    if (h == nullptr || h->link.root == nullptr) st = QOVEITEM_S_INVALID;
    else if (h->writing) st = QOVEITEM_S_BADFLAGS;
    else if (count < 0 || (count > 0 && dst == nullptr)) st = QOVEITEM_S_INVALID;
    if (st != 0) {
        setStatus(status, st);
        return 0;
    }
    Node* n = h->link.node;
    if (count == 0) {
        setStatus(status, it->position < n->size ? 0 : QOVEITEM_S_EOF);
        return 0;
    }
    if (it->position + count > n->size) {
        setStatus(status, QOVEITEM_S_EOF);
        return 0;
    }
    uint8_t* d = static_cast<uint8_t*>(dst);
    memcpy(d, n->bytes + it->position, static_cast<size_t>(count));
    if (map != nullptr) {
        st = applyMap(d, count, map, h->link.root->rep);
        if (st != 0) {
            setStatus(status, st);
            return 0;
        }
    }
    it->position += count;
    setStatus(status, 0);
    return count;
}

int32_t ItemClose(QoveitemItem* it) {
    ItemHandle* h = itemOf(it);
    if (h == nullptr) return QOVEITEM_S_INVALID;
    if (h->link.root != nullptr) {
        Node* n = h->link.node;
        if (h->writing) --n->writers; else --n->readers;
        unlinkHandle(&h->link);
    }
    h->pub.tag = 0;
    free(h);
    return 0;
}

/* --------------------------------------------------- Store queries */

int32_t itemNextMember(QoveitemExt* x, QoveitemStore* store, const QOVChar* prev, int32_t prevLen, QOVChar* buf,
                       int32_t* outLen, int32_t* outType) {
    if (outLen != nullptr) *outLen = 0;
    if (outType != nullptr) *outType = 0;
    StoreHandle* sh = storeOf(store);
    if (x == nullptr || rootOf(sh) == nullptr || buf == nullptr || outLen == nullptr || outType == nullptr)
        return QOVEITEM_S_INVALID;
    const Node* g = sh->link.node;
    int32_t index = 0;
    if (prev != nullptr && prevLen > 0) {
        int32_t at = -1;
        if (findKid(g, prev, prevLen, &at) == nullptr) return QOVEITEM_S_NOTFOUND;
        index = at + 1;
    }
    if (index >= g->kidCount) return QOVEITEM_S_EOF;
    const Node* k = g->kids[index];
    memcpy(buf, k->name, static_cast<size_t>(k->nameLen) * sizeof(QOVChar));
    *outLen = k->nameLen;
    *outType = k->type == kTypeStore ? QOVEITEM_MEMBER_STORE : QOVEITEM_MEMBER_ITEM;
    return 0;
}

uint8_t itemRepresentation(QoveitemExt* x, QoveitemStore* store) {
    StoreHandle* sh = storeOf(store);
    if (x == nullptr || rootOf(sh) == nullptr) return 0;
    return sh->link.root->rep;
}

int32_t itemCloseStore(QoveitemExt* x, QoveitemStore* store) {
    return x == nullptr ? QOVEITEM_S_INVALID : ItemStoreClose(store);
}
int32_t itemDiscardStore(QoveitemExt* x, QoveitemStore* store) {
    return x == nullptr ? QOVEITEM_S_INVALID : ItemStoreDiscard(store);
}
QovStatus ItemStoreUnload(QoveitemExt* x) {
    if (x == nullptr || x->base.release == nullptr) return QOV_S_BADARG;
    return x->base.release(&x->base);
}

}  // namespace

/* The factory of the built-in "qoveitem": (handle, journal, caller data, not used). */
extern "C" ExtensionRec* qovh_qoveitem_factory(QOVHandle* h, QOVJournal* j, void* callerData) {
    (void)callerData;
    auto* x = reinterpret_cast<QoveitemExt*>(qovh_ext_record_new(h, j, L"QovEitem Pool", sizeof(QoveitemExt)));
    if (x == nullptr) return nullptr;
    x->openStore = ItemStoreOpen;
    x->openImage = itemOpenImage;
    x->openItem = ItemOpen;
    x->nextMember = itemNextMember;
    x->representation = itemRepresentation;
    x->closeStore = itemCloseStore;
    x->discardStore = itemDiscardStore;
    x->unload = ItemStoreUnload;
    return &x->base;
}
