/*
** A table's blocks: the block listing the name-node script gives, the
** search of this machine's data directories for a block file, and the
** raw access to the blocks a Captain holds and their closing. The opening
** and the mapping of a stored cube's parts read blocks through it.
*/
#include "grid/cube/qovrhadoop.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "grid/cube/hdfs/hdfsreader.h"
#include "grid/cube/hdfs/hdfstable.h"
#include "grid/cube/qovrhadoop_internal.h"
#include "qov/hdfs.h"

using namespace qovrhadoop;

/* ============================================================ Listing */

namespace {

/* An IPv4 or IPv6 address names one machine whole: its parts between dots are no domain. */
bool addressLiteral(const char* h) {
    in_addr v4{};
    return inet_pton(AF_INET, h, &v4) == 1 || strchr(h, ':') != nullptr;
}

}  // namespace

bool HdfsHostEqual(const char* a, const char* b) {
    const bool whole = addressLiteral(a) || addressLiteral(b);
    const size_t la = whole ? strlen(a) : strcspn(a, "."), lb = whole ? strlen(b) : strcspn(b, ".");
    if (la != lb) return false;
    for (size_t i = 0; i < la; ++i)
        if (tolower(static_cast<unsigned char>(a[i])) != tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

namespace {

/*
** The listing of a direct-mode table from its file: one record per slot,
** on no host, its byte range of the file; slot i goes to Captain i mod c.
*/
QovStatus directListing(const char* tablePath, HdfsListing* out) {
    std::string prefix, path;
    HdfsDirectMode(&prefix);
    const int32_t n = static_cast<int32_t>(strlen(tablePath));
    const int32_t captains = generalRank();
    if (captains <= 0 || HdfsDirectTableFile(prefix.c_str(), tablePath, n, &path) != QOV_OK ||
        path.size() >= sizeof(HdfsBlockRecord{}.file))
        return HDFS_S_FAILED;
    std::vector<HdfsDirectBlock> blocks;
    int64_t blockSize = 0;
    const QovStatus st = HdfsDirectBlockList(tablePath, n, captains, &blockSize, &blocks);
    if (st != QOV_OK) return st;
    out->blocks.resize(blocks.size());
    for (size_t i = 0; i < blocks.size(); ++i) {
        HdfsBlockRecord r{};
        r.first = blocks[i].start;
        r.second = blocks[i].end;
        memcpy(r.file, path.data(), path.size());
        r.preferred = 1;
        r.fd = -1;
        const int32_t index = static_cast<int32_t>(out->records.size());
        out->records.push_back(r);
        auto g = std::find_if(out->hosts.begin(), out->hosts.end(),
                              [&](const HdfsHostGroup& x) { return x.captain == blocks[i].captain; });
        if (g == out->hosts.end()) {
            out->hosts.insert(out->hosts.begin(), HdfsHostGroup{std::string(), {}, 0, blocks[i].captain});
            g = out->hosts.begin();
        }
        g->records.insert(g->records.begin(), index);
        out->blocks[i].records.push_back(index);
    }
    return QOV_OK;
}

}  // namespace

QovStatus getBlockInfo(QOVJournal* journal, const char* tablePath, HdfsListing* out) {
    *out = HdfsListing{};
    if (HdfsDirectMode(nullptr)) return directListing(tablePath, out);
    QovStatus st = QOV_OK;
    HadoopCommChannel* ch = SetupSocket(&st, generalRank());
    if (ch == nullptr) return QOV_S_NOMEM;
    ch->journal = journal;
    const int32_t pathLen = static_cast<int32_t>(strlen(tablePath));
    bool ok = pathLen <= 256 && writeI32(ch, 2) && writeI32(ch, kVersion);
    if (ok) GetRCAndMessages(ch, ch->pool, journal);
    ok = ok && writeText(ch, tablePath, pathLen) && writeI32(ch, 1);
    if (ok) GetRCAndMessages(ch, ch->pool, journal);
    int32_t n = 0;
    ok = ok && readI32(ch, &n) && n >= 0 && n <= kListingMax;
    if (ok) out->blocks.resize(static_cast<size_t>(n) + 1);
    for (int32_t i = 0; ok && i < n && st == QOV_OK; ++i) {
        std::string host, file;
        int32_t v = 0, flags = 0;
        ok =
            readBoundedText(ch, 63, &host) && readBoundedText(ch, 511, &file) && readI32(ch, &v) && readI32(ch, &flags);
        if (!ok) break;
        if (v < 0 || v > n) {
            st = QOV_S_NOMEM;
            break;
        }
        HdfsBlockRecord r{};
        r.first = 2 * static_cast<int64_t>(v);
        r.second = r.first + 1;
        memcpy(r.host, host.data(), host.size());
        memcpy(r.file, file.data(), file.size());
        r.preferred = flags & 1;
        r.fd = -1;
        const int32_t index = static_cast<int32_t>(out->records.size());
        out->records.push_back(r);
        auto g = std::find_if(out->hosts.begin(), out->hosts.end(),
                              [&](const HdfsHostGroup& x) { return HdfsHostEqual(x.host.c_str(), host.c_str()); });
        if (g == out->hosts.end()) {
            out->hosts.insert(out->hosts.begin(), HdfsHostGroup{host, {}, 0, -1});
            g = out->hosts.begin();
        }
        g->records.insert(g->records.begin(), index);
        HdfsBlockGroup& b = out->blocks[static_cast<size_t>(v)];
        b.records.insert(b.records.begin(), index);
    }
    int32_t d = 0;
    ok = ok && st == QOV_OK && readI32(ch, &d) && d >= 0 && d <= kListingMax;
    for (int32_t i = 0; ok && i < d; ++i) {
        std::string text;
        ok = readBoundedText(ch, 1023, &text);
        const size_t end = std::min<size_t>(text.find_first_of(std::string("\0\n ", 3)), 255);
        out->dataDirs.push_back(text.substr(0, end));
    }
    if (ok && !readI32(ch, &out->port)) out->port = 0;
    CloseHdfsChannel(ch);
    if (st != QOV_OK) return st;
    return ok ? QOV_OK : TWVS1_HDFS_SOCKET_FAIL;
}

namespace qovrhadoop {

/* Open path as a regular file: the descriptor and its size, or -1. */
int openRegular(const char* path, int64_t* size) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return -1;
    }
    if (size != nullptr) *size = st.st_size;
    return fd;
}

}  // namespace qovrhadoop

namespace {

bool isDirEntry(const char* parent, const dirent* e) {
    if (e->d_type == DT_DIR) return true;
    if (e->d_type != DT_UNKNOWN) return false;
    char p[kPathChars];
    if (snprintf(p, sizeof p, "%s/%s", parent, e->d_name) >= static_cast<int>(sizeof p)) return false;
    struct stat st {};
    return stat(p, &st) == 0 && S_ISDIR(st.st_mode);
}

/* The scan of one directory's subdirectories: try each one's file, then search below it from depth. */
int scanSubdirs(const char* path, const char* name, int32_t depth, int64_t* size) {
    DIR* d = opendir(path);
    if (d == nullptr) return -1;
    int fd = -1;
    while (fd < 0) {
        const dirent* e = readdir(d);
        if (e == nullptr) break;
        if (e->d_name[0] == '.' || !isDirEntry(path, e)) continue;
        char sub[kPathChars], file[kPathChars];
        if (strlen(path) + 1 + strlen(e->d_name) >= 1022) break;
        if (snprintf(sub, sizeof sub, "%s/%s", path, e->d_name) >= static_cast<int>(sizeof sub)) break;
        if (strlen(sub) + 1 + strlen(name) >= 1021) break;
        if (snprintf(file, sizeof file, "%s/%s", sub, name) >= static_cast<int>(sizeof file)) break;
        fd = openRegular(file, size);
        if (fd < 0) fd = searchDir(sub, name, depth, size);
    }
    closedir(d);
    return fd;
}

}  // namespace

int searchDir(const char* path, const char* name, int32_t depth, int64_t* size) {
    if (depth > 10) return -1;
    return scanSubdirs(path, name, depth + 1, size);
}

int findFile(const std::vector<std::string>& dataDirs, const char* name, int64_t* size) {
    for (const std::string& dir : dataDirs) {
        char p[kPathChars];
        if (dir.size() + 1 + strlen(name) < 1022) {
            const int fd = snprintf(p, sizeof p, "%s/%s", dir.c_str(), name) < static_cast<int>(sizeof p)
                               ? openRegular(p, size)
                               : -1;
            if (fd >= 0) return fd;
        }
        const int fd = scanSubdirs(dir.c_str(), name, 1, size);
        if (fd >= 0) return fd;
    }
    return -1;
}

/* ============================================================ Raw access and closing */

namespace {

constexpr QovStatus kReadFailed = 0x84BFC890u; /* a block could not be opened or mapped */

}  // namespace

namespace qovrhadoop {

/* The file of a record: its passed descriptor (rewound), its link, or the block-file search; -1 when none. */
int recordFile(const HdfsTableHandle* h, const HdfsBlockRecord& r, int64_t* size, bool* owned) {
    *owned = false;
    if (directRecord(r)) {
        /* the slot of the table file: whole pages inside the file, else no file */
        *owned = true;
        int64_t fileSize = 0;
        const int fd = openRegular(r.file, &fileSize);
        const int64_t page = sysconf(_SC_PAGESIZE);
        if (fd >= 0 &&
            (r.first < 0 || r.second < r.first || r.second >= fileSize || page <= 0 || r.first % page != 0)) {
            close(fd);
            return -1;
        }
        *size = r.second - r.first + 1;
        return fd;
    }
    if (r.fd >= 0) {
        struct stat st {};
        if (fstat(r.fd, &st) != 0) return -1;
        *size = st.st_size;
        lseek(r.fd, 0, SEEK_SET);
        return r.fd;
    }
    *owned = true;
    if (r.served != 0 && r.file[0] == '/') return openRegular(r.file, size);
    return findFile(h->dataDirs, r.file, size);
}

/* The stored part number in a block file's first bytes (n of them); -2 when they hold no stored part header. */
int32_t storedPartIn(const uint8_t* b, int64_t n) {
    if (n < 8 || memcmp(b, "YXUHDAT ", 8) != 0) return -2;
    int32_t offset = 0, part = -1;
    memcpy(&offset, b + 12, 4);
    if (offset < 0 || n < static_cast<int64_t>(offset) + 24) return -2;
    memcpy(&part, b + offset + 16, 4);
    return part;
}

/* The stored part number of a record's file (a mapped record from its mapping); -2 when there is none. */
int32_t recordPart(const HdfsTableHandle* h, const HdfsBlockRecord& r) {
    if (r.mapped != nullptr)
        return storedPartIn(static_cast<const uint8_t*>(r.mapped), std::min<int64_t>(r.mappedLength, kHeaderRead));
    int64_t size = 0;
    bool owned = false;
    const int fd = recordFile(h, r, &size, &owned);
    if (fd < 0) return -2;
    uint8_t b[kHeaderRead];
    const ssize_t n = pread(fd, b, sizeof b, 0);
    if (owned) close(fd);
    return storedPartIn(b, n);
}

}  // namespace qovrhadoop

namespace {

/* True for a link path request 17 made: directly inside one of the handle's link directories. */
bool isOwnLink(const HdfsTableHandle* h, const char* path) {
    if (h->linkDir.empty() || path[0] != '/') return false;
    for (size_t at = 0; at <= h->linkDir.size();) {
        const size_t end = std::min(h->linkDir.find(':', at), h->linkDir.size());
        const std::string dir = h->linkDir.substr(at, end - at);
        at = end + 1;
        if (dir.empty() || strncmp(path, dir.c_str(), dir.size()) != 0 || path[dir.size()] != '/') continue;
        const char* rest = path + dir.size() + 1;
        if (rest[0] != 0 && rest[0] != '.' && strchr(rest, '/') == nullptr) return true;
    }
    return false;
}

}  // namespace

namespace qovrhadoop {

/* Close r's descriptor; remove a link request 17 made for r (nothing else), and forget its path. */
void closeDeleteLink(const HdfsTableHandle* h, HdfsBlockRecord* r) {
    if (r->fd >= 0) close(r->fd);
    r->fd = -1;
    if (r->served == 0 || !isOwnLink(h, r->file)) return;
    struct stat st {};
    if (lstat(r->file, &st) == 0 && S_ISLNK(st.st_mode)) unlink(r->file);
    r->file[0] = 0;
}

}  // namespace qovrhadoop

namespace {

/* Release one record's mapping and descriptor and remove its link. */
void releaseRecord(const HdfsTableHandle* h, HdfsBlockRecord* r) {
    if (r->mapped != nullptr) munmap(r->mapped, static_cast<size_t>(r->mappedLength));
    r->mapped = nullptr;
    r->mappedLength = 0;
    closeDeleteLink(h, r);
}

}  // namespace

namespace qovrhadoop {

/* Remove the link directories: only those under /tmp, this user's, real directories, and empty. */
void deleteHDFSTempDir(HdfsTableHandle* h) {
    for (size_t at = 0; at < h->linkDir.size();) {
        const size_t end = std::min(h->linkDir.find(':', at), h->linkDir.size());
        const std::string dir = h->linkDir.substr(at, end - at);
        at = end + 1;
        struct stat st {};
        if (dir.size() >= 1023 || dir.compare(0, 5, "/tmp/") != 0 || dir.find("/..") != std::string::npos ||
            dir.find('/', 5) != std::string::npos)
            continue;
        if (lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid()) rmdir(dir.c_str());
    }
    h->linkDir.clear();
}

}  // namespace qovrhadoop

int32_t assignHadoopBuffer(HdfsTableHandle* handle, const uint8_t** data, int64_t* length) {
    *data = nullptr;
    *length = 0;
    if (handle == nullptr || handle->rowLength <= 0) return -1;
    if (handle->cursor < 0 || handle->cursor >= static_cast<int32_t>(handle->records.size())) {
        /* no block left: the emptied link directories go now, not only at close */
        qovrhadoop::deleteHDFSTempDir(handle);
        return 0;
    }
    HdfsBlockRecord& r = handle->records[static_cast<size_t>(handle->cursor)];
    if (r.mapped == nullptr) {
        int64_t size = 0;
        bool owned = false;
        const int fd = recordFile(handle, r, &size, &owned);
        const off_t at = directRecord(r) ? static_cast<off_t>(r.first) : 0;
        void* m =
            fd >= 0 && size > 0 ? mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_SHARED, fd, at) : MAP_FAILED;
        if (fd >= 0) close(fd);
        if (fd == r.fd) r.fd = -1;
        if (m == MAP_FAILED) {
            /* only this record's resources go: the parts mapped before stay readable */
            releaseRecord(handle, &r);
            handle->readStatus = static_cast<int32_t>(kReadFailed);
            return -1;
        }
        madvise(m, static_cast<size_t>(size), MADV_SEQUENTIAL);
        r.mapped = m;
        r.mappedLength = size;
        closeDeleteLink(handle, &r);
    }
    ++handle->cursor;
    /* the block's header through the table library's accessor, in the form of the store's mode */
    HdfsHeaderView v{};
    if (HdfsReadHeader(static_cast<const uint8_t*>(r.mapped), r.mappedLength, HdfsCurrentLayout(), &v) != QOV_OK)
        return -1;
    int64_t bytes = 0;
    if (__builtin_mul_overflow(static_cast<int64_t>(v.rowLength), v.rowCount, &bytes)) return -1;
    *data = static_cast<const uint8_t*>(r.mapped) + v.dataOffset;
    *length = std::min(bytes, r.mappedLength - v.dataOffset);
    return 0;
}

void closeHadoopHandles(HdfsTableHandle* handle) {
    if (handle == nullptr) return;
    for (HdfsBlockRecord& r : handle->records) releaseRecord(handle, &r);
    handle->records.clear();
    handle->current = -1;
    handle->cursor = 0;
    qovrhadoop::deleteHDFSTempDir(handle);
}

void closeHadoop(HdfsTableHandle* handle) {
    if (handle == nullptr) return;
    /* a reader that stopped early still sends its pieces, so that the collector and later Captains go on */
    HdfsReaderRelease(handle);
    closeHadoopHandles(handle);
    delete handle;
}

void termRootHadoop(HdfsRootHandle* root) {
    if (root == nullptr) return;
    HdfsWipe(&root->key);
    delete root;
}
