/*
** The local-directory back end of the distributed-file-store stand-in:
** tables and pieces as block manifests under root/names, block files in
** one data directory per simulated data node under root/nodes. The
** start-script program and the data-node service call it through the
** storage interface of qov/hdfs.h.
*/
#include "qov/hdfs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

// Stores tables as text manifests that name block files, with copies of each block spread over the
// node directories. A writer opens a piece, adds rows with pieceAppend or ready-made blocks with
// pieceBlock, and pieceFinish records the blocks in a manifest under /.pieces/. join then merges
// piece manifests into one table manifest without touching the block data. Readers go from
// listBlocks to openBlockFile or linkBlock, which find a file by its name alone. Callers reach all
// this through the kLocalOps table of a store made by qovhHdfsLocalOpen.
constexpr int32_t kNameMax = 1023;
constexpr int32_t kHostMax = 63;
constexpr int32_t kFileMax = 511;
constexpr int64_t kManifestMax = 1 << 24;   /* a manifest larger than this is refused */
constexpr char kSignature[] = "YXUHDAT ";

struct Local {
    std::string root;
};

struct Replica {
    std::string host;
    std::string file;
};

// bytes leaves out the block header; the replicas hold the same content under different file
// names.
struct BlockEntry {
    int64_t bytes = 0;
    std::vector<Replica> replicas;
};

// The writer's state from pieceOpen until pieceFinish or pieceAbandon. fds and current describe
// the block being written, done the closed ones. failed is never reset, so one failed write makes
// pieceFinish discard the whole piece.
struct Piece {
    Local* local = nullptr;
    std::string table;
    std::vector<std::string> hosts;       /* replica hosts, the writer's first */
    std::vector<uint8_t> header;          /* the block header, data offset included */
    int64_t capacity = 0;                 /* row bytes of a full block */
    int32_t rowWidth = 0;
    int32_t trailerAt = -1;               /* enciphered blocks: the trailer in the header */
    bool text = false;                    /* blocks without a header */
    std::vector<int> fds;                 /* open replica files of the current block */
    BlockEntry current;
    std::vector<BlockEntry> done;
    int64_t total = 0;
    bool failed = false;
};

std::atomic<uint64_t> gSequence{0};

// A host becomes a directory name and a word in a manifest, so slashes, blanks and a leading dot
// are refused; this also keeps . and .. out of nodeHosts.
bool hostOk(const std::string& h) {
    if (h.empty() || h.size() > kHostMax || h[0] == '.') return false;
    for (char c : h)
        if (!(isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_')) return false;
    return true;
}

// File names come from manifests and from callers; without a slash or a leading dot, the name
// stays directly inside a node directory.
bool plainFileOk(const char* f) {
    if (f == nullptr || f[0] == 0 || f[0] == '.') return false;
    const size_t n = strlen(f);
    if (n > kFileMax) return false;
    for (size_t i = 0; i < n; ++i)
        if (f[i] == '/' || static_cast<unsigned char>(f[i]) < 0x20) return false;
    return true;
}

/* A unique stem for block files and pieces of this process. */
std::string uniqueStem(const char* kind) {
    // The stem joins kind, process id, clock and a counter. Nanoseconds are padded to nine digits,
    // so 12 s and 5 ns read 12000000005; the counter separates calls that see the same clock.
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    char b[96];
    snprintf(b, sizeof b, "%s_%d_%lld%09ld_%llu", kind, static_cast<int>(getpid()), static_cast<long long>(ts.tv_sec),
             ts.tv_nsec, static_cast<unsigned long long>(gSequence.fetch_add(1)));
    return b;
}

/*
** The directory that holds a store name's leaf, opened step by step without
** following links and made (0700) where missing when create is set; -1
** when it cannot be had. *leaf gets the last component.
*/
int openParent(Local* L, const char* name, bool create, std::string* leaf) {
    // name must have passed qovhHdfsNameOk, which keeps .. out of the walk. For /a/b/c it opens
    // names, a and b in turn, and returns b with leaf c.
    std::string rel = name[0] == '/' ? name + 1 : name;
    int fd = open((L->root + "/names").c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    size_t at = 0;
    for (;;) {
        if (fd < 0) return -1;
        const size_t slash = rel.find('/', at);
        if (slash == std::string::npos) {
            *leaf = rel.substr(at);
            return fd;
        }
        const std::string part = rel.substr(at, slash - at);
        // EEXIST is fine: the directory may be old or just made by another process, and the openat
        // below still insists on a directory that is not a link.
        if (create && mkdirat(fd, part.c_str(), 0700) != 0 && errno != EEXIST) {
            close(fd);
            return -1;
        }
        // Each part is opened on its own because O_NOFOLLOW guards only the last component of a
        // path.
        const int next = openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close(fd);
        fd = next;
        at = slash + 1;
    }
}

bool writeAll(int fd, const void* data, int64_t n) {
    const char* b = static_cast<const char*>(data);
    while (n > 0) {
        // write may take fewer bytes than asked, so the loop advances by what was written; a
        // return of 0 counts as failure, which keeps it from spinning.
        const ssize_t w = write(fd, b, static_cast<size_t>(std::min<int64_t>(n, 1 << 30)));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        b += w;
        n -= w;
    }
    return true;
}

// A 1000-byte block with two copies gives the lines "rowwidth 100" and "block 1000 hostA blk_1
// hostB blk_1_r1". readManifest depends on this shape and on the newline that ends each line.
std::string manifestText(int32_t rowWidth, const std::vector<BlockEntry>& blocks) {
    std::string t = "rowwidth " + std::to_string(rowWidth) + "\n";
    for (const BlockEntry& b : blocks) {
        t += "block " + std::to_string(b.bytes);
        for (const Replica& r : b.replicas) t += " " + r.host + " " + r.file;
        t += "\n";
    }
    return t;
}

/* Read a manifest: its row width and blocks. */
QovStatus readManifest(Local* L, const char* name, int32_t* rowWidth, std::vector<BlockEntry>* blocks) {
    if (!qovhHdfsNameOk(name)) return QOVH_HDFS_S_NAME;
    std::string leaf;
    const int dir = openParent(L, name, false, &leaf);
    if (dir < 0) return QOVH_HDFS_S_MISSING;
    const int fd = openat(dir, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    close(dir);
    if (fd < 0) return QOVH_HDFS_S_MISSING;
    struct stat st{};
    std::string text;
    // The size is taken from the open descriptor and capped before the resize, so an oversized or
    // irregular file never sizes the buffer.
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size < kManifestMax;
    if (ok) {
        text.resize(static_cast<size_t>(st.st_size));
        int64_t got = 0;
        while (got < st.st_size) {
            const ssize_t r = read(fd, text.data() + got, static_cast<size_t>(st.st_size - got));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            got += r;
        }
        ok = got == st.st_size;
    }
    close(fd);
    if (!ok) return QOVH_HDFS_S_IO;
    blocks->clear();
    size_t at = 0;
    bool first = true;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        // A last line without its newline is taken as a cut-off manifest.
        if (end == std::string::npos) return QOVH_HDFS_S_FORMAT;
        std::vector<std::string> words;
        size_t w = at;
        while (w < end) {
            size_t sp = text.find(' ', w);
            if (sp == std::string::npos || sp > end) sp = end;
            words.push_back(text.substr(w, sp - w));
            w = sp + 1;
        }
        at = end + 1;
        if (first) {
            if (words.size() != 2 || words[0] != "rowwidth") return QOVH_HDFS_S_FORMAT;
            *rowWidth = atoi(words[1].c_str());
            first = false;
            continue;
        }
        // The tag and byte count plus pairs of host and file make an even number of words: one
        // replica gives 4, two give 6.
        if (words.size() < 2 || words[0] != "block" || words.size() % 2 != 0) return QOVH_HDFS_S_FORMAT;
        BlockEntry b;
        b.bytes = atoll(words[1].c_str());
        for (size_t k = 2; k + 1 < words.size(); k += 2) {
            // These words are later joined into paths that get unlinked, so they are checked on
            // reading and not only when a piece is opened.
            if (!hostOk(words[k]) || !plainFileOk(words[k + 1].c_str())) return QOVH_HDFS_S_FORMAT;
            b.replicas.push_back({words[k], words[k + 1]});
        }
        blocks->push_back(std::move(b));
    }
    // An empty file never clears first and is a format error; a row-width line alone is valid and
    // means no blocks.
    return first ? QOVH_HDFS_S_FORMAT : QOV_OK;
}

/* Write a new manifest (exclusively: an existing name is QOVH_HDFS_S_EXISTS). */
QovStatus writeManifest(Local* L, const char* name, const std::string& text) {
    if (!qovhHdfsNameOk(name)) return QOVH_HDFS_S_NAME;
    std::string leaf;
    const int dir = openParent(L, name, true, &leaf);
    if (dir < 0) return QOVH_HDFS_S_IO;
    // O_EXCL makes creation itself the test for a taken name, so of two writers racing for one
    // table the later gets QOVH_HDFS_S_EXISTS.
    const int fd = openat(dir, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        // errno is read before close can change it.
        const QovStatus st = errno == EEXIST ? QOVH_HDFS_S_EXISTS : QOVH_HDFS_S_IO;
        close(dir);
        return st;
    }
    const bool ok = writeAll(fd, text.data(), static_cast<int64_t>(text.size())) && close(fd) == 0;
    if (!ok) unlinkat(dir, leaf.c_str(), 0);
    close(dir);
    return ok ? QOV_OK : QOVH_HDFS_S_IO;
}

// Both callers have had the name checked by readManifest. Only the manifest goes; the block files
// it lists stay.
QovStatus unlinkName(Local* L, const char* name) {
    std::string leaf;
    const int dir = openParent(L, name, false, &leaf);
    if (dir < 0) return QOVH_HDFS_S_MISSING;
    const int rc = unlinkat(dir, leaf.c_str(), 0);
    close(dir);
    return rc == 0 ? QOV_OK : QOVH_HDFS_S_MISSING;
}

std::string nodeDir(Local* L, const std::string& host) { return L->root + "/nodes/" + host; }

// Results of unlink are ignored, so a replica that is already gone does not stop a removal.
void removeReplicas(Local* L, const BlockEntry& b) {
    for (const Replica& r : b.replicas) unlink((nodeDir(L, r.host) + "/" + r.file).c_str());
}

std::vector<std::string> nodeHosts(Local* L) {
    std::vector<std::string> hosts;
    DIR* d = opendir((L->root + "/nodes").c_str());
    if (d == nullptr) return hosts;
    while (dirent* e = readdir(d)) {
        if (!hostOk(e->d_name)) continue;
        struct stat st{};
        if (lstat((nodeDir(L, e->d_name)).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) hosts.emplace_back(e->d_name);
    }
    closedir(d);
    // readdir promises no order; sorting makes the choice of replica hosts in pieceOpen and the
    // search in blockPath repeatable.
    std::sort(hosts.begin(), hosts.end());
    return hosts;
}

/* Close the current block: its row count into every replica's header, and onto the done list. */
void closeBlock(Piece* p, int64_t rows = -1) {
    if (p->fds.empty()) return;
    // For appended rows, 500 bytes of width 100 give 5. pieceBlock passes its own count, since
    // nothing ties the size of its area to the row width.
    if (rows < 0) rows = p->current.bytes / p->rowWidth;
    for (int fd : p->fds) {
        // The count was left at 0 in the header and is known only now; a text block has no header
        // to hold it.
        if (!p->text && pwrite(fd, &rows, 8, QOVH_HDFS_HDR_ROWS) != 8) p->failed = true;
        if (close(fd) != 0) p->failed = true;
    }
    p->fds.clear();
    p->done.push_back(std::move(p->current));
    p->current = BlockEntry{};
}

/* Open the replica files of a new block, each beginning with the header. */
bool openBlock(Piece* p) {
    const std::string stem = uniqueStem("blk");
    for (const std::string& h : p->hosts) {
        const std::string dir = nodeDir(p->local, h);
        if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
        /* every replica has a name of its own, so a name finds one machine's copy only */
        const size_t k = p->current.replicas.size();
        const std::string name = k == 0 ? stem : stem + "_r" + std::to_string(k);
        const int fd = open((dir + "/" + name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        // Descriptor and file name are recorded before the header is written, so after a failure
        // pieceAbandon can close and remove them. A text piece has an empty header and writes
        // nothing here.
        p->fds.push_back(fd);
        p->current.replicas.push_back({h, name});
        if (!writeAll(fd, p->header.data(), static_cast<int64_t>(p->header.size()))) return false;
    }
    return true;
}

/* ------------------------------------------------------------ The operations */

QovStatus pieceOpen(QovHdfsStore* s, const QovHdfsPieceSpec* spec, const char* host, QovHdfsPiece** out) {
    *out = nullptr;
    if (spec == nullptr || spec->table == nullptr || !qovhHdfsNameOk(spec->table) || host == nullptr ||
        !hostOk(host) || spec->rowWidth <= 0 || spec->columnBytes < 0 || spec->columnCount < 0 ||
        spec->columnBytes > (1 << 20))
        return QOVH_HDFS_S_NAME;
    Piece* p = new (std::nothrow) Piece{};
    if (p == nullptr) return QOV_S_NOMEM;
    p->local = static_cast<Local*>(s->impl);
    p->table = spec->table;
    p->rowWidth = spec->rowWidth;
    // Capacity is whole rows: width 100 and block size 1024 give 1000, and a block size below the
    // width still leaves room for one row.
    p->capacity = std::max<int64_t>(spec->rowWidth, spec->blockSize / spec->rowWidth * spec->rowWidth);
    p->text = spec->text != 0;
    if (p->text) {
        if (spec->rowWidth != 1 || spec->columnCount != 0 || spec->blockSize <= 0) {
            delete p;
            return QOVH_HDFS_S_NAME;
        }
        p->capacity = spec->blockSize;
    }
    p->hosts.push_back(host);
    const int32_t copies = std::max(1, spec->copies);
    // The writer's host leads and the others follow in sorted order until copies is met: 3 copies,
    // writer c and nodes a to d give c, a, b. Too few nodes mean fewer replicas, not an error.
    for (const std::string& h : nodeHosts(p->local))
        if (static_cast<int32_t>(p->hosts.size()) < copies && h != host) p->hosts.push_back(h);
    if (p->text) {
        *out = reinterpret_cast<QovHdfsPiece*>(p);
        return QOV_OK;
    }
    if (spec->callerBytes < 0 || spec->callerBytes % 4 != 0 || spec->callerBytes > (1 << 16) ||
        (spec->callerBytes > 0 && spec->callerWords == nullptr) || spec->keyBytes < 0 || spec->keyBytes > (1 << 20) ||
        (spec->keyBytes > 0 && spec->keys == nullptr)) {
        delete p;
        return QOVH_HDFS_S_NAME;
    }
    /* the fixed part, the caller words, the descriptors, the key lists, then the trailer or padding */
    const int64_t variable = QOVH_HDFS_HDR_COLDESC + spec->callerBytes + spec->columnBytes + spec->keyBytes;
    const bool enciphered = (spec->flags & QOVH_HDFS_FLAG_ENCIPHERED) != 0;
    // An enciphered header is rounded up to 16 and gains a 32-byte trailer: if the variable part
    // ends at 100, the trailer starts at 112 and the data at 144. Otherwise rounding to 8 starts
    // the data at 104.
    const int64_t dataOffset = enciphered ? (variable + 15) / 16 * 16 + 32 : (variable + 7) / 8 * 8;
    // The zero fill covers the padding, the row count that closeBlock writes and the trailer
    // fields that pieceBlock writes.
    p->header.assign(static_cast<size_t>(dataOffset), 0);
    uint8_t* h = p->header.data();
    memcpy(h, kSignature, QOVH_HDFS_SIG_BYTES);
    const int32_t version = 1, offset = static_cast<int32_t>(dataOffset);
    memcpy(h + 8, &version, 4);
    memcpy(h + QOVH_HDFS_HDR_OFFSET, &offset, 4);
    memcpy(h + QOVH_HDFS_HDR_ROWLEN, &spec->rowWidth, 4);
    memcpy(h + QOVH_HDFS_HDR_COLS, &spec->columnCount, 4);
    memcpy(h + QOVH_HDFS_HDR_FLAGS, &spec->flags, 4);
    memcpy(h + QOVH_HDFS_HDR_ENC, &spec->encoding, 4);
    memcpy(h + QOVH_HDFS_HDR_WORDS, &spec->callerBytes, 4);
    uint8_t* at = h + QOVH_HDFS_HDR_COLDESC;
    if (spec->callerBytes > 0) memcpy(at, spec->callerWords, static_cast<size_t>(spec->callerBytes));
    at += spec->callerBytes;
    if (spec->columnBytes > 0) memcpy(at, spec->columns, static_cast<size_t>(spec->columnBytes));
    at += spec->columnBytes;
    if (spec->keyBytes > 0) memcpy(at, spec->keys, static_cast<size_t>(spec->keyBytes));
    if (enciphered) {
        p->trailerAt = static_cast<int32_t>(dataOffset - 32);
        memcpy(h + p->trailerAt, &version, 4);
    }
    *out = reinterpret_cast<QovHdfsPiece*>(p);
    return QOV_OK;
}

QovStatus pieceAppend(QovHdfsPiece* piece, const void* data, int64_t bytes) {
    Piece* p = reinterpret_cast<Piece*>(piece);
    const char* b = static_cast<const char*>(data);
    // Data is cut at the block's capacity, not at call boundaries: with capacity 1000 and 900
    // bytes already in the block, an append of 250 writes 100, closes the block and puts 150 into
    // a new one.
    while (bytes > 0 && !p->failed) {
        if (p->fds.empty() && !openBlock(p)) {
            p->failed = true;
            break;
        }
        const int64_t n = std::min(bytes, p->capacity - p->current.bytes);
        for (int fd : p->fds)
            if (!writeAll(fd, b, n)) p->failed = true;
        p->current.bytes += n;
        p->total += n;
        b += n;
        bytes -= n;
        // A full block is closed at once, so an open block always has room and n above cannot be
        // 0.
        if (p->current.bytes == p->capacity) closeBlock(p);
    }
    return p->failed ? QOVH_HDFS_S_IO : QOV_OK;
}

QovStatus pieceBlock(QovHdfsPiece* piece, const void* area, int64_t bytes, int64_t rows, int32_t checksum,
                     const uint8_t* salt) {
    Piece* p = reinterpret_cast<Piece*>(piece);
    if (p->text || area == nullptr || bytes <= 0 || rows < 0 || (p->trailerAt >= 0 && salt == nullptr))
        return QOVH_HDFS_S_FORMAT;
    /* rows appended before stay a block of their own */
    closeBlock(p);
    if (!p->failed && !openBlock(p)) p->failed = true;
    for (int fd : p->fds) {
        if (p->failed) break;
        if (!writeAll(fd, area, bytes)) p->failed = true;
        // The trailer holds the version from pieceOpen, then the checksum at 4, the area's size at
        // 8 and the salt at 16. pwrite leaves the file position alone.
        if (p->trailerAt >= 0 &&
            (pwrite(fd, &checksum, 4, p->trailerAt + 4) != 4 || pwrite(fd, &bytes, 8, p->trailerAt + 8) != 8 ||
             pwrite(fd, salt, 16, p->trailerAt + 16) != 16))
            p->failed = true;
    }
    p->current.bytes = bytes;
    p->total += bytes;
    closeBlock(p, rows);
    return p->failed ? QOVH_HDFS_S_IO : QOV_OK;
}

void pieceAbandon(QovHdfsPiece* piece) {
    Piece* p = reinterpret_cast<Piece*>(piece);
    if (p == nullptr) return;
    // Closed blocks have no descriptors left, but their files must go too, because no manifest
    // names them yet.
    for (int fd : p->fds) close(fd);
    removeReplicas(p->local, p->current);
    for (const BlockEntry& b : p->done) removeReplicas(p->local, b);
    delete p;
}

QovStatus pieceFinish(QovHdfsPiece* piece, std::string* name, int32_t* y, int64_t* z) {
    Piece* p = reinterpret_cast<Piece*>(piece);
    // With 0 bytes either no block is open or opening one failed; in the second case pieceAbandon
    // closes and removes what is left.
    if (p->current.bytes > 0) closeBlock(p);
    QovStatus st = p->failed ? QOVH_HDFS_S_IO : QOV_OK;
    const std::string n = "/.pieces/" + uniqueStem("piece");
    if (st == QOV_OK) st = writeManifest(p->local, n.c_str(), manifestText(p->rowWidth, p->done));
    // The piece is freed on success and on failure, so the caller must not use or abandon it after
    // this call.
    if (st != QOV_OK) {
        pieceAbandon(piece);
        return st;
    }
    *name = n;
    *y = static_cast<int32_t>(p->done.size());
    *z = p->total;
    delete p;
    return QOV_OK;
}

QovStatus join(QovHdfsStore* s, const char* table, const std::vector<std::string>& pieces) {
    Local* L = static_cast<Local*>(s->impl);
    if (!qovhHdfsNameOk(table)) return QOVH_HDFS_S_NAME;
    std::vector<BlockEntry> all;
    int32_t width = 0;
    for (const std::string& n : pieces) {
        // Only names under /.pieces/ are accepted, since the manifests named here are removed at
        // the end.
        if (n.rfind("/.pieces/", 0) != 0) return QOVH_HDFS_S_NAME;
        int32_t w = 0;
        std::vector<BlockEntry> b;
        const QovStatus st = readManifest(L, n.c_str(), &w, &b);
        if (st != QOV_OK) return st;
        // A width of 0 means that no piece has set one yet; the first piece does, and later ones
        // must agree.
        if (width != 0 && w != width) return QOVH_HDFS_S_FORMAT;
        width = w;
        for (BlockEntry& e : b) all.push_back(std::move(e));
    }
    const QovStatus st = writeManifest(L, table, manifestText(width, all));
    if (st != QOV_OK) return st;
    // The piece manifests go only once the table's manifest is written, so a failure before that
    // leaves the pieces whole. Their block files stay and now belong to the table.
    for (const std::string& n : pieces) unlinkName(L, n.c_str());
    return QOV_OK;
}

QovStatus removeName(QovHdfsStore* s, const char* name) {
    Local* L = static_cast<Local*>(s->impl);
    int32_t w = 0;
    std::vector<BlockEntry> blocks;
    const QovStatus st = readManifest(L, name, &w, &blocks);
    if (st != QOV_OK) return st;
    // Blocks go before the manifest: after an interruption the manifest still lists them and the
    // removal can be run again.
    for (const BlockEntry& b : blocks) removeReplicas(L, b);
    return unlinkName(L, name);
}

QovStatus listBlocks(QovHdfsStore* s, const char* table, std::vector<QovHdfsBlock>* out) {
    Local* L = static_cast<Local*>(s->impl);
    int32_t w = 0;
    std::vector<BlockEntry> blocks;
    const QovStatus st = readManifest(L, table, &w, &blocks);
    if (st != QOV_OK) return st;
    out->clear();
    // A block with two replicas gives two entries with the same index; the first, on the writer's
    // own host, carries the flag 1.
    for (size_t k = 0; k < blocks.size(); ++k)
        for (size_t r = 0; r < blocks[k].replicas.size(); ++r)
            out->push_back({blocks[k].replicas[r].host, blocks[k].replicas[r].file, static_cast<int32_t>(k),
                            r == 0 ? 1 : 0, blocks[k].bytes});
    return QOV_OK;
}

void dataDirs(QovHdfsStore* s, std::vector<std::string>* out) {
    Local* L = static_cast<Local*>(s->impl);
    out->clear();
    for (const std::string& h : nodeHosts(L)) out->push_back(nodeDir(L, h));
}

int32_t port(QovHdfsStore* s) {
    Local* L = static_cast<Local*>(s->impl);
    FILE* f = fopen((L->root + "/datanode.port").c_str(), "re");
    if (f == nullptr) return 0;
    int v = 0;
    // 0 stands for no service: a missing file, unreadable text and a number out of range all give
    // it.
    if (fscanf(f, "%d", &v) != 1 || v < 0 || v > 65535) v = 0;
    fclose(f);
    return v;
}

/* The path of a block file in some data directory, empty when there is none. */
std::string blockPath(Local* L, const char* file) {
    // Searching by file name alone works because openBlock gives each replica a name of its own.
    for (const std::string& h : nodeHosts(L)) {
        const std::string p = nodeDir(L, h) + "/" + file;
        struct stat st{};
        if (lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return p;
    }
    return {};
}

int openBlockFile(QovHdfsStore* s, const char* file, int64_t* size) {
    if (!plainFileOk(file)) return -1;
    const std::string p = blockPath(static_cast<Local*>(s->impl), file);
    if (p.empty()) return -1;
    const int fd = open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st{};
    // blockPath tested the path, not the file now open, so the test is repeated on the descriptor
    // in case the entry changed in between.
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        close(fd);
        return -1;
    }
    if (fd >= 0 && size != nullptr) *size = st.st_size;
    return fd;
}

QovStatus linkBlock(QovHdfsStore* s, const char* file, const char* dir, std::string* link) {
    if (!plainFileOk(file) || dir == nullptr || dir[0] != '/') return QOVH_HDFS_S_NAME;
    struct stat st{};
    // The link is made only in a real directory, not a link to one, that belongs to the effective
    // user.
    if (lstat(dir, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return QOVH_HDFS_S_NAME;
    const std::string p = blockPath(static_cast<Local*>(s->impl), file);
    if (p.empty()) return QOVH_HDFS_S_MISSING;
    const std::string l = std::string(dir) + "/" + file;
    // symlink fails on an existing name, so nothing there is replaced. The target is absolute
    // because the root must be.
    if (symlink(p.c_str(), l.c_str()) != 0) return QOVH_HDFS_S_IO;
    *link = l;
    return QOV_OK;
}

// Entries are matched by position, so their order must follow the members of QovHdfsOps.
constexpr QovHdfsOps kLocalOps = {pieceOpen,  pieceAppend, pieceFinish, pieceAbandon,  join,      removeName,
                                  listBlocks, dataDirs,    port,        openBlockFile, linkBlock, pieceBlock};

}  // namespace

bool qovhHdfsNameOk(const char* name) {
    if (name == nullptr) return false;
    const size_t n = strlen(name);
    if (n == 0 || n > static_cast<size_t>(kNameMax)) return false;
    size_t at = name[0] == '/' ? 1 : 0;
    if (at == n) return false;
    // Running on to at == n makes a trailing slash show up as an empty part: a/ and a//b are
    // refused, while /a/b and /.pieces/x pass.
    while (at <= n) {
        size_t end = at;
        while (end < n && name[end] != '/') {
            if (static_cast<unsigned char>(name[end]) < 0x20) return false;
            ++end;
        }
        const size_t len = end - at;
        if (len == 0 || (len == 1 && name[at] == '.') || (len == 2 && name[at] == '.' && name[at + 1] == '.'))
            return false;
        at = end + 1;
    }
    return true;
}

QovStatus qovhHdfsLocalOpen(const char* root, QovHdfsStore** out) {
    *out = nullptr;
    if (root == nullptr || root[0] != '/') return QOVH_HDFS_S_NAME;
    std::string r = root;
    while (r.size() > 1 && r.back() == '/') r.pop_back();
    // Parents come first because mkdir makes one level only; the directory above root must already
    // exist.
    for (const std::string& d : {r, r + "/nodes", r + "/names", r + "/names/.pieces"}) {
        if (mkdir(d.c_str(), 0700) != 0 && errno != EEXIST) return QOVH_HDFS_S_IO;
        struct stat st{};
        // EEXIST also comes back for a file or link of that name; lstat lets only a real directory
        // pass.
        if (lstat(d.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return QOVH_HDFS_S_IO;
    }
    Local* L = new (std::nothrow) Local{r};
    QovHdfsStore* s = L != nullptr ? new (std::nothrow) QovHdfsStore{&kLocalOps, L} : nullptr;
    if (s == nullptr) {
        delete L;
        return QOV_S_NOMEM;
    }
    *out = s;
    return QOV_OK;
}

void qovhHdfsLocalClose(QovHdfsStore* s) {
    if (s == nullptr) return;
    // An open piece keeps a pointer to this Local, so pieces must be finished or abandoned before
    // the store is closed.
    delete static_cast<Local*>(s->impl);
    delete s;
}
