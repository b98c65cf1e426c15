/*
** Cubes kept in the distributed file store: the start-script channel and
** its status replies, the block listing and the local block-file search,
** the stored cube format, the lockstep store of a cube's parts as one
** table (with the market states as a second one), and the removal of
** tables and of the pieces of a failed write. The file-name step of a run
** and the clean-up call it; the store's stand-in is in host/services.
*/
#include "grid/cube/qovrhadoop.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <cwchar>
#include <new>

#include "grid/cube/qovrcbfimage.h"
#include "grid/cube/qovrcubefile.h"
#include "grid/pricing-setup/ostrel_setup.h"
#include "qov/ext/qovegraph.h"
#include "qov/hdfs.h"
#include "qov/ext/qovitcp.h"
#include "qovext.h"
#include "qovjnl.h"

namespace {

constexpr int64_t kWriteMax = 67108864;     /* largest single write to a script */
constexpr int32_t kReplyTextMax = 65536;    /* reply texts are cut here */
constexpr int32_t kListingMax = 1 << 20;    /* most blocks or directories a listing may announce */
constexpr int32_t kPathChars = 1024;        /* command and path buffers */
constexpr int32_t kCubeWidth = 1048576;
constexpr int32_t kVersion = 4;

GridFunctionSlots* grid() { return ostrelTable(); }

int64_t roundUp(int64_t v, int64_t m) { return (v + m - 1) / m * m; }

/* ------------------------------------------------------ Channel I/O */

bool readAll(HdfsChannel* ch, void* buf, int64_t n) {
    char* b = static_cast<char*>(buf);
    while (n > 0) {
        const int64_t r = ch->process->read(ch->process, b, n, ch->reserved);
        if (r <= 0) return false;
        b += r;
        n -= r;
    }
    return true;
}

bool readI32(HdfsChannel* ch, int32_t* v) { return readAll(ch, v, 4); }

bool writeI32(HdfsChannel* ch, int32_t v) { return safeWrite(ch, &v, 4) == 0; }
bool writeI64(HdfsChannel* ch, int64_t v) { return safeWrite(ch, &v, 8) == 0; }

bool writeText(HdfsChannel* ch, const char* s, int32_t n) {
    return writeI32(ch, n) && safeWrite(ch, s, n) == 0;
}

/* A text of 4-byte characters from narrow ASCII text: its byte count, then the characters. */
bool writeWide(HdfsChannel* ch, const std::string& s) {
    if (!writeI32(ch, static_cast<int32_t>(4 * s.size()))) return false;
    for (unsigned char c : s)
        if (!writeI32(ch, static_cast<int32_t>(c))) return false;
    return true;
}

/* A text of at most cap bytes into out; longer is a protocol failure. */
bool readBoundedText(HdfsChannel* ch, int32_t cap, std::string* out) {
    int32_t n = 0;
    if (!readI32(ch, &n) || n < 0 || n > cap) return false;
    out->resize(static_cast<size_t>(n));
    return n == 0 || readAll(ch, out->data(), n);
}

/* A setting's text (narrow UTF-8), empty when it is not set. */
std::string settingUtf8(const QOVChar* name) {
    QOVHandle* h = Exported_QOVHandle;
    QOVChar buf[kPathChars];
    int64_t size = (kPathChars - 1) * static_cast<int64_t>(sizeof(QOVChar));
    if (h == nullptr || h->qovNameValueGet(h, name, static_cast<int64_t>(wcslen(name)), QOV_NV_TEXT, buf, &size) !=
                            QOV_OK)
        return {};
    const int64_t n = size / static_cast<int64_t>(sizeof(QOVChar));
    std::string out;
    for (int64_t i = 0; i < n; ++i) {
        const uint32_t c = static_cast<uint32_t>(buf[i]);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

/* Wide copy of narrow ASCII or UTF-8 text for the launcher (bytes above 0x7F kept as they are decoded). */
std::wstring toWide(const std::string& s) {
    std::wstring w;
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        uint32_t v = c;
        size_t n = 1;
        if (c >= 0xF0) { v = c & 0x07; n = 4; }
        else if (c >= 0xE0) { v = c & 0x0F; n = 3; }
        else if (c >= 0xC0) { v = c & 0x1F; n = 2; }
        for (size_t k = 1; k < n && i + k < s.size(); ++k) v = (v << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        w.push_back(static_cast<wchar_t>(v));
        i += n;
    }
    return w;
}

void journalStatus(QOVJournal* j, int32_t level, QovStatus st) {
    if (j != nullptr) qovlStatusToJnl(j, level, st);
}

int32_t generalRank() { return grid()->generalRank; }

}  // namespace

/* ============================================================ Script channel */

HdfsChannel* SetupSocket(QovStatus* st, int32_t rank) {
    *st = QOV_S_NOMEM;
    QOVHandle* h = Exported_QOVHandle;
    if (h == nullptr) return nullptr;
    QOVPoolParams pp{};
    QOVPool* pool = h->qovPoolCreate(h, &pp, L"HadoopComm Pool", nullptr);
    if (pool == nullptr) return nullptr;
    HdfsChannel* ch = static_cast<HdfsChannel*>(pool->alloc(pool, sizeof(HdfsChannel), QOV_ALLOC_ZERO));
    const std::string dir = settingUtf8(L"OSENV.QOVMPI_DIR");
    const std::string home = settingUtf8(L"OSENV.HADOOP_HOME");
    /* the directory must be absolute; the home travels as one quoted argument, so it may hold no quote */
    const bool ok = ch != nullptr && !dir.empty() && dir[0] == '/' && dir.find('"') == std::string::npos &&
                    home.find('"') == std::string::npos;
    if (ok) ch->launcher = reinterpret_cast<QovelsExt*>(h->qovExtensionLoad(h, L"qovels", 6, nullptr, nullptr));
    if (!ok || ch->launcher == nullptr) {
        pool->destroy(pool);
        return nullptr;
    }
    ch->pool = pool;
    std::string cmd = "\"" + dir + (rank == generalRank() ? "/bin/start-namenode-pemb-hadoop.sh" : "/bin/start-datanode-pemb-hadoop.sh") + "\" ";
    if (!home.empty()) cmd += "\"" + home + "\"";
    const std::wstring wide = toWide(cmd);
    if (wide.size() >= static_cast<size_t>(kPathChars)) {
        h->qovExtensionRelease(h, &ch->launcher->base);
        pool->destroy(pool);
        return nullptr;
    }
    QovelsLaunch req{};
    req.command = wide.c_str();
    req.commandLen = static_cast<int64_t>(wide.size());
    req.word = QOVELS_WORD_CHANNEL;
    *st = ch->launcher->launch(ch->launcher, &req, &ch->process);
    if (*st != QOV_OK) {
        h->qovExtensionRelease(h, &ch->launcher->base);
        pool->destroy(pool);
        return nullptr;
    }
    return ch;
}

void CloseHdfsChannel(HdfsChannel* ch) {
    if (ch == nullptr) return;
    QOVHandle* h = Exported_QOVHandle;
    if (ch->process != nullptr) {
        ch->process->closeInput(ch->process);
        ch->process->wait(ch->process);
        ch->process->destroy(ch->process);
    }
    if (ch->launcher != nullptr) h->qovExtensionRelease(h, &ch->launcher->base);
    QOVPool* pool = ch->pool;
    pool->destroy(pool);
}

int32_t safeWrite(HdfsChannel* ch, const void* data, int64_t length) {
    const char* b = static_cast<const char*>(data);
    while (length > 0) {
        const int64_t n = std::min(length, kWriteMax);
        if (ch == nullptr || ch->process->write(ch->process, b, n, ch->reserved) != 0) {
            if (ch != nullptr) journalStatus(ch->journal, QOV_LVL_ERROR, TWVS1_HDFS_SOCKET_FAIL);
            return 1;
        }
        b += n;
        length -= n;
    }
    return 0;
}

int32_t GetRCAndMessages(HdfsChannel* ch, QOVPool* /*pool*/, QOVJournal* journal) {
    int32_t code = 0, len = 0;
    if (ch == nullptr || !readI32(ch, &code)) return 1;
    if (code == 0) return 0;
    if (!readI32(ch, &len) || len < 0) return 1;
    std::string text(static_cast<size_t>(std::min(len, kReplyTextMax)), '\0');
    if (!text.empty() && !readAll(ch, text.data(), static_cast<int64_t>(text.size()))) return 1;
    char sink[4096];
    for (int64_t rest = len - static_cast<int64_t>(text.size()); rest > 0;) {
        const int64_t n = std::min<int64_t>(rest, sizeof sink);
        if (!readAll(ch, sink, n)) return 1;
        rest -= n;
    }
    if (journal != nullptr && !text.empty())
        qovlMessageToJnl(journal, QOV_LVL_ERROR, L"%.*hs", 0, static_cast<int32_t>(text.size()), text.c_str());
    return code;
}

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

QovStatus getBlockInfo(QOVJournal* journal, const char* tablePath, HdfsListing* out) {
    *out = HdfsListing{};
    QovStatus st = QOV_OK;
    HdfsChannel* ch = SetupSocket(&st, generalRank());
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
        ok = readBoundedText(ch, 63, &host) && readBoundedText(ch, 511, &file) && readI32(ch, &v) &&
             readI32(ch, &flags);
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

namespace {

/* Open path as a regular file: the descriptor and its size, or -1. */
int openRegular(const char* path, int64_t* size) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st{};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return -1;
    }
    if (size != nullptr) *size = st.st_size;
    return fd;
}

bool isDirEntry(const char* parent, const dirent* e) {
    if (e->d_type == DT_DIR) return true;
    if (e->d_type != DT_UNKNOWN) return false;
    char p[kPathChars];
    if (snprintf(p, sizeof p, "%s/%s", parent, e->d_name) >= static_cast<int>(sizeof p)) return false;
    struct stat st{};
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

int FindBlockFile(const std::vector<std::string>& dataDirs, const char* name, int64_t* size) {
    for (const std::string& dir : dataDirs) {
        char p[kPathChars];
        if (dir.size() + 1 + strlen(name) < 1022) {
            const int fd = snprintf(p, sizeof p, "%s/%s", dir.c_str(), name) < static_cast<int>(sizeof p)
                               ? openRegular(p, size) : -1;
            if (fd >= 0) return fd;
        }
        const int fd = scanSubdirs(dir.c_str(), name, 1, size);
        if (fd >= 0) return fd;
    }
    return -1;
}

/* ============================================================ Stored format */

int64_t RoundSizeUpToBlockSize(int64_t bytes) { return roundUp(bytes, HDFS_BLOCK_SIZE); }

void MakeHdfsCubeNames(const char* path, int32_t pathLen, int64_t pid, int64_t clockMs,
                       char names[2][HDFS_NAME_BYTES]) {
    if (path == nullptr || pathLen <= 0) return;
    for (int32_t i = 0; i < 2; ++i) {
        std::string b;
        for (int32_t k = 0; k < pathLen && static_cast<int32_t>(b.size()) < HDFS_PATH_CHARS; ++k) {
            if (path[k] == 0) break;
            if (path[k] == '/' && !b.empty() && b.back() == '/') continue;
            b.push_back(path[k]);
        }
        const int64_t v = (pid ^ (clockMs / 1000)) + i;
        char digits[32];
        snprintf(digits, sizeof digits, "_%010lld", static_cast<long long>(v % 10000000000LL));
        b += digits;
        memset(names[i], 0, HDFS_NAME_BYTES);
        memcpy(names[i], b.data(), std::min<size_t>(b.size(), HDFS_NAME_BYTES - 1));
    }
}

void GetStatesNameFromCubeName(const char* cubeName, char* buf, int32_t n) {
    if (cubeName == nullptr || buf == nullptr || n < 3) return;
    memset(buf, 0, static_cast<size_t>(n));
    size_t len = strlen(cubeName);
    if (static_cast<int64_t>(len) + 2 > n - 1) len = static_cast<size_t>(n - 3);
    memcpy(buf, cubeName, len);
    memcpy(buf + len, "st", 2);
}

std::string HdfsCubeTableName(const char* base) { return std::string(base) + ".yxurdat"; }

std::vector<uint8_t> LayOutPartExtension(const StoredPartExtension& x) {
    std::vector<uint8_t> b;
    auto i32 = [&](int32_t v) {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(&v);
        b.insert(b.end(), p, p + 4);
    };
    auto bytes4 = [&](const std::vector<uint8_t>& v) {
        b.insert(b.end(), v.begin(), v.end());
        b.resize(static_cast<size_t>(roundUp(static_cast<int64_t>(b.size()), 4)), 0);
    };
    const int32_t t = static_cast<int32_t>(x.stateCounts.size());
    i32(t);
    i32(x.lists[0]);
    i32(x.lists[1]);
    i32(x.layout);
    for (int32_t s : x.stateCounts) i32(s);
    i32(x.lastHorizonThread);
    i32(x.baseCells);
    i32(x.separateStates);
    i32(x.flagArea);
    /* price-values offset of the PRICES block, with b = T */
    const int64_t c = roundUp(x.flagArea, 8);
    const int64_t priceOffset = x.baseCells != 0 ? c + 8 * static_cast<int64_t>(t) + 16
                                : x.flagArea <= 0 ? 8 : 2 * c + 8;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&priceOffset);
    b.insert(b.end(), p, p + 8);
    i32(static_cast<int32_t>(x.classWords.size()));
    for (int32_t v : x.classWords) i32(v);
    bytes4(x.classKinds);
    i32(static_cast<int32_t>(x.posWords36.size()));
    for (int32_t v : x.posWords36) i32(v);
    for (int32_t v : x.posWords40) i32(v);
    bytes4(x.posKinds);
    i32(x.firstState);
    return b;
}

/* ============================================================ The cube record */

QovStatus InitCubeForHdfs(QOVPool* pool, QOVJournal* journal, int32_t onGeneral, int32_t rank, int32_t partNumber,
                          const char* cubeName, HdfsCubeInfo** out, int32_t rowWidth) {
    if (pool == nullptr || out == nullptr || cubeName == nullptr) return QOV_S_BADARG;
    *out = nullptr;
    const size_t n = strnlen(cubeName, HDFS_NAME_BYTES);
    if (n >= static_cast<size_t>(HDFS_NAME_BYTES)) return QOV_S_BADARG;
    if (n == 0) return QOV_OK;
    HdfsCubeInfo* info = new (std::nothrow) HdfsCubeInfo{};
    if (info == nullptr) {
        journalStatus(journal, QOV_LVL_ERROR, TWVS1_NOMEM1);
        return QOV_S_NOMEM;
    }
    info->pool = pool;
    info->journal = journal;
    info->onGeneral = onGeneral != 0 ? 1 : 0;
    info->rank = rank;
    memcpy(info->cubeName, cubeName, n);
    info->slot.partNumber = partNumber;
    info->rowWidth = rowWidth;
    *out = info;
    return QOV_OK;
}

void ReleaseHdfsCube(HdfsCubeInfo** info) {
    if (info == nullptr || *info == nullptr) return;
    closeHadoop((*info)->handle);
    termRootHadoop((*info)->root);
    delete *info;
    *info = nullptr;
}

QovStatus SyncStatus(int32_t /*onGeneral*/, QovStatus st) {
    GridFunctionSlots* t = grid();
    int64_t mine = static_cast<int32_t>(st), low = mine;
    if (ostrel_MPI_Reduce(&mine, &low, 1, t->typeInt64, t->opMin, t->generalRank, t->commWorld) != QOV_OK)
        low = static_cast<int32_t>(OSTREL_S_MPI);
    ostrel_MPI_Bcast(&low, 1, t->typeInt64, t->generalRank, t->commWorld);
    return static_cast<QovStatus>(static_cast<uint64_t>(low) & 0xFFFFFFFFu);
}

QovStatus getHdfsCubeVarList(HdfsCubeInfo* info) {
    if (info == nullptr || info->pool == nullptr) return QOV_S_BADARG;
    info->columns = {HdfsColumn{"Raw_Cube_Data", "", 2, 0, kCubeWidth, 0, "", 0, 0, kCubeWidth}};
    return QOV_OK;
}

QovStatus setupHdfsCubeDataWrite(HdfsCubeInfo* info, const char* table, int64_t size,
                                 const std::vector<HdfsColumn>* columns, int32_t rowWidth, HdfsWriteRequest* req,
                                 HdfsPieceState* ps, int32_t copies, int32_t suffix) {
    if (info == nullptr || req == nullptr || ps == nullptr) return QOV_S_BADARG;
    *req = HdfsWriteRequest{};
    req->table = suffix != 0 ? HdfsCubeTableName(info->cubeName) : std::string(table != nullptr ? table : "");
    req->size = size;
    req->columns = columns;
    req->rowWidth = rowWidth;
    req->copies = copies;
    req->encoding = info->encoding;
    CloseHdfsChannel(ps->channel);
    *ps = HdfsPieceState{};
    return QOV_OK;
}

namespace {

void closePiece(HdfsPieceState* ps) {
    CloseHdfsChannel(ps->channel);
    ps->channel = nullptr;
}

}  // namespace

QovStatus WriteFileHeader(HdfsPieceState* ps, HdfsCubeInfo* info, HdfsWriteRequest* req) {
    QovStatus st = QOV_OK;
    if (ps->channel == nullptr) {
        ps->channel = SetupSocket(&st, info->rank);
        if (ps->channel == nullptr) return st;
    }
    HdfsChannel* ch = ps->channel;
    ch->journal = info->journal;
    if (!writeI32(ch, 1) || !writeI32(ch, kVersion)) return TWVS1_HDFS_SOCKET_FAIL;
    if (GetRCAndMessages(ch, ch->pool, info->journal) != 0) return TWVS1_HDFS_DN_NO_RES;
    const std::vector<HdfsColumn>& cols = *req->columns;
    bool ok = writeText(ch, req->table.data(), static_cast<int32_t>(req->table.size())) && writeI32(ch, 0) &&
              writeI32(ch, req->encoding) && writeI32(ch, static_cast<int32_t>(4 * req->words.size()));
    for (int32_t w : req->words) ok = ok && writeI32(ch, w);
    ok = ok && writeI32(ch, req->reserved) && writeI32(ch, req->rowWidth) && writeI64(ch, req->size) &&
         writeI32(ch, req->copies) && writeI32(ch, static_cast<int32_t>(cols.size()));
    for (size_t k = 0; ok && k < cols.size(); ++k) {
        const HdfsColumn& c = cols[k];
        const std::string format = !c.format.empty() ? c.format : c.type == 1 ? "BEST" : "$";
        ok = writeWide(ch, c.name) && writeI32(ch, static_cast<int32_t>(k + 1)) && writeWide(ch, c.label) &&
             writeI32(ch, c.type) && writeI32(ch, c.offset) && writeI32(ch, c.width) &&
             writeI32(ch, c.flags + (c.format.empty() ? 0x80 : 0)) && writeWide(ch, format) &&
             writeI32(ch, c.formatWidth) && writeI32(ch, c.formatDecimals) &&
             writeI32(ch, c.lengthWord != 0 ? c.lengthWord : c.type == 1 ? 12 : c.width);
    }
    if (!ok) return TWVS1_HDFS_SOCKET_FAIL;
    return GetRCAndMessages(ch, ch->pool, info->journal) > 0 ? TWVS1_HDFS_COMM_FAIL : QOV_OK;
}

QovStatus writeHDFSData(HdfsWriteRequest* req, HdfsPieceState* ps, HdfsCubeInfo* info, int64_t pieceLength,
                        const void* data, int64_t length, QOVJournal* journal) {
    if (req == nullptr || ps == nullptr || info == nullptr) return QOV_S_BADARG;
    if (info->onGeneral != 0) return QOV_OK;
    const bool withData = data != nullptr && length > 0;
    if (ps->headerPending != 0) {
        ps->headerPending = 0;
        QovStatus st = QOV_OK;
        if (req->table.empty() || req->rowWidth <= 0 || req->columns == nullptr || req->columns->empty() ||
            req->encoding < 0)
            st = QOV_S_BADARG;
        if (st == QOV_OK) {
            if (req->encoding == 0) req->encoding = 62;
            if (req->size == 0) req->size = 4194304;
            req->size = roundUp(std::max<int64_t>(req->size, req->rowWidth), 4096);
            st = WriteFileHeader(ps, info, req);
        }
        if (st == QOV_OK && !writeI64(ps->channel, pieceLength)) st = TWVS1_HDFS_SOCKET_FAIL;
        if (st != QOV_OK) {
            journalStatus(journal, QOV_LVL_ERROR, st);
            closePiece(ps);
            return st;
        }
        if (!withData) return QOV_OK;
    } else if (!withData) {
        /* end of the piece */
        if (ps->channel == nullptr) return TWVS1_HDFS_SOCKET_FAIL;
        HdfsChannel* ch = ps->channel;
        if (!writeI64(ch, 0) || GetRCAndMessages(ch, ch->pool, journal) != 0) {
            closePiece(ps);
            return TWVS1_HDFS_WRITE_FAIL;
        }
        int32_t unused = 0, n = 0;
        std::string name;
        bool ok = readI32(ch, &unused) && readBoundedText(ch, HDFS_NAME_BYTES * 2, &name) &&
                  readAll(ch, &ps->pieceSize, 8) && readI32(ch, &ps->pieceWord);
        (void)n;
        if (!ok) {
            closePiece(ps);
            return QOV_S_BADARG;
        }
        ps->pieceName = name;
        return QOV_OK;
    }
    if (ps->channel == nullptr || safeWrite(ps->channel, data, length) != 0) {
        closePiece(ps);
        return TWVS1_HDFS_SOCKET_FAIL;
    }
    return QOV_OK;
}

QovStatus writeHDFSDataBuf(HdfsCubeInfo* info, HdfsWriteRequest* req, HdfsPieceState* ps, const void* data,
                           int64_t length) {
    if (info == nullptr) return QOV_S_BADARG;
    const int64_t block = info->blockSize;
    if (data != nullptr && length > 0) {
        const uint8_t* b = static_cast<const uint8_t*>(data);
        while (length > 0) {
            const int64_t n = std::min(length, block - info->fill);
            memcpy(info->writeBuffer.data() + info->fill, b, static_cast<size_t>(n));
            info->fill += n;
            b += n;
            length -= n;
            if (info->fill == block) {
                info->fill = 0;
                const QovStatus st =
                    writeHDFSData(req, ps, info, info->slot.size, info->writeBuffer.data(), block, info->journal);
                if (st != QOV_OK) return st;
            }
        }
        return QOV_OK;
    }
    if (length > 0) return QOV_OK;
    if (info->fill > 0) {
        memset(info->writeBuffer.data() + info->fill, 0, static_cast<size_t>(block - info->fill));
        info->fill = 0;
        const QovStatus st =
            writeHDFSData(req, ps, info, info->slot.size, info->writeBuffer.data(), block, info->journal);
        if (st != QOV_OK) return st;
    }
    return writeHDFSData(req, ps, info, info->slot.size, nullptr, 0, info->journal);
}

/* ============================================================ Removing */

namespace {

/* The script's removal of names (request 3): the larger reply code, or -1 when a write failed. */
int32_t removeRequest(HdfsChannel* ch, const std::vector<std::string>& names, QOVJournal* journal) {
    if (!writeI32(ch, 3) || !writeI32(ch, kVersion)) return -1;
    const int32_t a = GetRCAndMessages(ch, ch->pool, journal);
    bool ok = writeI32(ch, static_cast<int32_t>(names.size()));
    for (const std::string& n : names) ok = ok && writeText(ch, n.data(), static_cast<int32_t>(n.size()));
    ok = ok && writeI32(ch, 0);
    if (!ok) return -1;
    const int32_t b = GetRCAndMessages(ch, ch->pool, journal);
    return std::max(a, b) != 0 ? std::max(std::max(a, b), 1) : 0;
}

bool tenDigitsBefore(const std::string& s, size_t end) {
    if (end < 11 || s[end - 11] != '_') return false;
    for (size_t i = end - 10; i < end; ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

bool noDotDot(const std::string& s) {
    size_t at = 0;
    while (at <= s.size()) {
        size_t end = s.find('/', at);
        if (end == std::string::npos) end = s.size();
        if (s.compare(at, end - at, "..") == 0 && end - at == 2) return false;
        at = end + 1;
    }
    return true;
}

/* A piece name a script gave back: a clean absolute name of the store. */
bool pieceNameOk(const std::string& s) {
    if (s.empty() || s[0] != '/' || s.size() > 1023 || !noDotDot(s)) return false;
    for (char c : s)
        if (static_cast<unsigned char>(c) < 0x20) return false;
    return s.find("//") == std::string::npos;
}

}  // namespace

bool HdfsDroppableName(const char* name) {
    if (name == nullptr) return false;
    const std::string s = name;
    if (!noDotDot(s) || s.size() >= HDFS_NAME_BYTES + 8) return false;
    const std::string table = ".yxurdat";
    if (s.size() > table.size() && s.compare(s.size() - table.size(), table.size(), table) == 0)
        return tenDigitsBefore(s, s.size() - table.size());
    return s.size() > 2 && s.compare(s.size() - 2, 2, "st") == 0 && tenDigitsBefore(s, s.size() - 2);
}

QovStatus DropTable(const char* name, QOVPool* /*pool*/, QOVJournal* journal) {
    if (name == nullptr || name[0] == 0) return QOV_OK;
    if (!HdfsDroppableName(name)) {
        if (journal != nullptr)
            qovlMessageToJnl(journal, QOV_LVL_ERROR, L"The table '%hs' is not a stored cube's table; it is not removed.",
                             0, name);
        return QOV_S_BADARG;
    }
    QovStatus st = QOV_OK;
    HdfsChannel* ch = SetupSocket(&st, generalRank());
    if (ch == nullptr || st != QOV_OK) return TWVS1_HDFS_SOCKET_FAIL;
    const int32_t rc = removeRequest(ch, {name}, nullptr);
    CloseHdfsChannel(ch);
    return rc < 0 ? TWVS1_HDFS_SOCKET_FAIL : rc != 0 ? HDFS_S_DROP_FAILED : QOV_OK;
}

QovStatus deleteBlocks(HdfsCubeInfo* info, HdfsPieceState* ps) {
    GridFunctionSlots* t = grid();
    const bool general = info == nullptr ? t->generalRank == 0 : info->onGeneral != 0;
    int32_t mine = general || ps == nullptr ? 0 : static_cast<int32_t>(ps->pieceName.size()), most = 0;
    ostrel_MPI_Allreduce(&mine, &most, 1, t->typeInt32, t->opMax, t->commWorld);
    if (most == 0) {
        if (ps != nullptr) closePiece(ps);
        return QOV_OK;
    }
    QovStatus st = SyncStatus(general, QOV_OK);
    std::vector<std::string> names;
    if (st == QOV_OK && general) {
        for (int32_t r = 0; r < t->generalRank; ++r) {
            ostrelSendInt(r, r);
            int32_t n = 0;
            ostrelRecvInt(&n, r);
            if (n <= 0) continue;
            std::string name(static_cast<size_t>(std::min(n, most)), '\0');
            ostrel_MPI_Recv(name.data(), static_cast<int64_t>(name.size()), t->typeChar, r, 0, t->commWorld, nullptr);
            if (pieceNameOk(name)) {
                names.push_back(name);
            } else if (info != nullptr && info->journal != nullptr) {
                qovlMessageToJnl(info->journal, QOV_LVL_ERROR, L"The piece name '%hs' of worker %d is refused.", 0,
                                 name.c_str(), r);
                st = QOV_S_BADARG;
            }
        }
        if (!names.empty()) {
            QovStatus open = QOV_OK;
            if (ps != nullptr && ps->channel == nullptr) ps->channel = SetupSocket(&open, t->generalRank);
            HdfsChannel* ch = ps != nullptr ? ps->channel : nullptr;
            HdfsChannel* own = nullptr;
            if (ch == nullptr) ch = own = SetupSocket(&open, t->generalRank);
            const int32_t rc = ch == nullptr ? -1 : removeRequest(ch, names, info != nullptr ? info->journal : nullptr);
            CloseHdfsChannel(own);
            if (rc < 0) st = TWVS1_HDFS_SOCKET_FAIL;
            else if (rc != 0) st = TWVS1_HDFS_BLKDEL_FAIL;
        }
    } else if (st == QOV_OK) {
        int32_t r = 0;
        ostrelRecvInt(&r, t->generalRank);
        ostrelSendInt(mine, t->generalRank);
        if (mine > 0)
            ostrel_MPI_Send(ps->pieceName.data(), mine, t->typeChar, t->generalRank, 0, t->commWorld);
    }
    if (ps != nullptr) closePiece(ps);
    return st;
}

QovStatus termHDFSData(HdfsWriteRequest* req, HdfsCubeInfo* info, HdfsPieceState* ps, QovStatus s) {
    if (req == nullptr || ps == nullptr || info == nullptr) return QOV_OK;
    GridFunctionSlots* t = grid();
    const bool general = info->onGeneral != 0;
    if (s != QOV_OK && s != TWVS1_HDFS_DN_NO_RES) {
        const QovStatus d = deleteBlocks(info, ps);
        const QovStatus v = SyncStatus(general, static_cast<int32_t>(d) < 0 ? d : QOV_OK);
        closePiece(ps);
        return v != QOV_OK ? v : s;
    }
    /* 3: the longest piece name, and the General's script */
    int32_t mine = general ? 0 : static_cast<int32_t>(ps->pieceName.size()), most = 0;
    ostrel_MPI_Reduce(&mine, &most, 1, t->typeInt32, t->opMax, t->generalRank, t->commWorld);
    QovStatus st = QOV_OK;
    if (general && ps->channel == nullptr) {
        ps->channel = SetupSocket(&st, t->generalRank);
        if (ps->channel == nullptr) st = QOV_S_BADARG;
    }
    st = SyncStatus(general, st);
    if (st == QOV_OK) {
        if (general) {
            /* 4 and 5: the pieces in rank order, then the join */
            struct Part {
                std::string name;
                int32_t y;
            };
            std::vector<Part> parts;
            for (int32_t r = 0; r < t->generalRank; ++r) {
                ostrelSendInt(r, r);
                int32_t n = 0, y = 0;
                ostrelRecvInt(&n, r);
                ostrelRecvInt(&y, r);
                if (n <= 0) continue;
                std::string name(static_cast<size_t>(std::min(n, most)), '\0');
                ostrel_MPI_Recv(name.data(), static_cast<int64_t>(name.size()), t->typeChar, r, 0, t->commWorld,
                                nullptr);
                parts.push_back({name, y});
            }
            HdfsChannel* ch = ps->channel;
            ch->journal = info->journal;
            bool ok = writeI32(ch, 9) && writeI32(ch, kVersion);
            const int32_t a = ok ? GetRCAndMessages(ch, ch->pool, info->journal) : 1;
            ok = ok && writeText(ch, req->table.data(), static_cast<int32_t>(req->table.size())) && writeI32(ch, 0) &&
                 writeI32(ch, req->reserved) && writeI32(ch, req->copies) &&
                 writeI32(ch, static_cast<int32_t>(parts.size()));
            for (const Part& p : parts)
                ok = ok && writeText(ch, p.name.data(), static_cast<int32_t>(p.name.size())) && writeI32(ch, p.y);
            const int32_t b = ok ? GetRCAndMessages(ch, ch->pool, info->journal) : 1;
            if (!ok) st = TWVS1_HDFS_SOCKET_FAIL;
            else if (std::max(a, b) != 0) st = TWVS1_HDFS_CONCAT_FAIL;
        } else {
            int32_t r = 0;
            ostrelRecvInt(&r, t->generalRank);
            ostrelSendInt(mine, t->generalRank);
            ostrelSendInt(ps->pieceWord, t->generalRank);
            if (mine > 0) ostrel_MPI_Send(ps->pieceName.data(), mine, t->typeChar, t->generalRank, 0, t->commWorld);
        }
    }
    /* 6 and 7 */
    if (general) closePiece(ps);
    const QovStatus c = SyncStatus(general, st);
    QovStatus v = QOV_OK;
    if (c != QOV_OK) {
        const QovStatus d = deleteBlocks(info, ps);
        v = static_cast<int32_t>(d) < static_cast<int32_t>(c) ? d : c;
    }
    closePiece(ps);
    const QovStatus r = SyncStatus(general, v);
    return r != QOV_OK ? r : s;
}

/* ============================================================ Storing */

QovStatus StoreCubeFileToHdfs(HdfsCubeInfo* info, int32_t copies, int32_t hasData) {
    if (info == nullptr) return QOV_OK;
    GridFunctionSlots* t = grid();
    const bool general = info->onGeneral != 0;
    HdfsPartSlot& slot = info->slot;
    const int64_t x = general ? 0 : static_cast<int64_t>(info->extension.size());
    const int64_t headerBytes = roundUp(24 + 24 * static_cast<int64_t>(slot.count) + x, 8);
    int64_t o = headerBytes;
    for (int32_t k = 0; k < slot.count; ++k) {
        slot.entries[k].offset = o;
        o = roundUp(o + slot.entries[k].size, 8);
    }
    int64_t h = o, most = 0;
    ostrel_MPI_Allreduce(&h, &most, 1, t->typeInt64, t->opMax, t->commWorld);
    info->blockSize = static_cast<int32_t>(HDFS_BLOCK_SIZE);
    info->blockRoundedSize = RoundSizeUpToBlockSize(most);
    QovStatus st = QOV_OK;
    int64_t pad = 0;
    if (general || hasData == 0) {
        h = 0;
        slot.size = 0;
        info->fill = 0;
    } else {
        pad = h % HDFS_BLOCK_SIZE == 0 ? 0 : HDFS_BLOCK_SIZE - h % HDFS_BLOCK_SIZE;
        slot.size = h + pad;
        info->fill = 0;
        info->writeBuffer.assign(static_cast<size_t>(HDFS_BLOCK_SIZE), 0);
    }
    st = getHdfsCubeVarList(info);
    st = SyncStatus(general, st);
    HdfsWriteRequest req;
    HdfsPieceState ps;
    if (st == QOV_OK)
        st = setupHdfsCubeDataWrite(info, info->cubeName, info->blockRoundedSize, &info->columns, info->blockSize,
                                    &req, &ps, copies, 1);
    st = SyncStatus(general, st);
    if (st == QOV_OK && h >= 1) {
        std::vector<uint8_t> head(static_cast<size_t>(headerBytes), 0);
        StoredPartHeader ph{HDFS_PART_MARKER, 7, 113, slot.partNumber, slot.count};
        memcpy(head.data(), &ph, sizeof ph);
        for (int32_t k = 0; k < slot.count; ++k) {
            const StoredPartEntry e{slot.entries[k].slice, 0, slot.entries[k].size, slot.entries[k].offset};
            memcpy(head.data() + 24 + 24 * k, &e, sizeof e);
        }
        if (x > 0) memcpy(head.data() + 24 + 24 * slot.count, info->extension.data(), static_cast<size_t>(x));
        st = writeHDFSDataBuf(info, &req, &ps, head.data(), static_cast<int64_t>(head.size()));
        static const uint8_t kZeros[8] = {};
        for (int32_t k = 0; k < slot.count && st == QOV_OK; ++k) {
            st = writeHDFSDataBuf(info, &req, &ps, slot.entries[k].data, slot.entries[k].size);
            const int64_t gap = roundUp(slot.entries[k].size, 8) - slot.entries[k].size;
            if (st == QOV_OK && gap > 0) st = writeHDFSDataBuf(info, &req, &ps, kZeros, gap);
        }
        /* the zeros up to the next whole block are the buffer's rest, zero-filled by the flush */
    }
    if (st == QOV_OK) st = writeHDFSDataBuf(info, &req, &ps, nullptr, 0);
    const QovStatus s = SyncStatus(general, st);
    const QovStatus r = termHDFSData(&req, info, &ps, s);
    info->writeBuffer.clear();
    info->writeBuffer.shrink_to_fit();
    return SyncStatus(general, r);
}

bool IsHdfsAvailable(void) {
    QovStatus st = QOV_OK;
    HdfsChannel* ch = SetupSocket(&st, generalRank());
    if (ch == nullptr) return false;
    int32_t words[4] = {};
    const bool ok = writeI32(ch, 18) && writeI32(ch, kVersion) && GetRCAndMessages(ch, ch->pool, nullptr) == 0 &&
                    GetRCAndMessages(ch, ch->pool, nullptr) == 0 && readAll(ch, words, sizeof words);
    CloseHdfsChannel(ch);
    return ok && words[2] > 0;
}

/* ============================================================ The two halves */

namespace {

/* Broadcast a 513-byte name slot from the General (its length 513 first). */
void bcastName(char* name) {
    GridFunctionSlots* t = grid();
    int32_t n = HDFS_NAME_BYTES;
    ostrelBcastInt(&n, t->generalRank);
    if (n == HDFS_NAME_BYTES) ostrel_MPI_Bcast(name, HDFS_NAME_BYTES, t->typeChar, t->generalRank, t->commWorld);
    name[HDFS_NAME_BYTES - 1] = 0;
}

int64_t clockMs() {
    GridFunctionSlots* t = grid();
    return t->clockMs != nullptr ? t->clockMs() : 0;
}

/* The General's side of the states table (step 5 of a store). */
QovStatus generalStates(GeneralNode* g, HdfsCubeEntry* e, HdfsCubeInfo* info) {
    NodeState* ns = g->node;
    GridFunctionSlots* t = grid();
    if (ostrelCapAndGenSync(t->generalRank, 0) == 0) return QOV_OK;
    GetStatesNameFromCubeName(e->names[0], e->statesName, HDFS_NAME_BYTES);
    bcastName(e->statesName);
    int64_t zero = 0, size = 0;
    ostrel_MPI_Allreduce(&zero, &size, 1, t->typeInt64, t->opMax, t->commWorld);
    HdfsWriteRequest req;
    HdfsPieceState ps;
    QovStatus st = setupHdfsCubeDataWrite(info, e->statesName, size, nullptr, 0, &req, &ps, ns->hdfsCopies, 0);
    st = SyncStatus(1, st);
    if (st != QOV_OK) return st;
    writeHDFSData(&req, &ps, info, 0, nullptr, 0, info->journal);
    const QovStatus s = SyncStatus(1, QOV_OK);
    return SyncStatus(1, termHDFSData(&req, info, &ps, s));
}

}  // namespace

QovStatus GeneralStoreCubeToHdfs(GeneralNode* g, HdfsCubeEntry* e, const char* path, int32_t pathLen) {
    NodeState* ns = g->node;
    GridFunctionSlots* t = grid();
    const int64_t start = clockMs();
    if (pathLen > 0) {
        MakeHdfsCubeNames(path, pathLen, static_cast<int64_t>(getpid()), start, e->names);
        e->current = 0;
    }
    bcastName(e->names[0]);
    HdfsCubeInfo* info = nullptr;
    QovStatus st = QOV_S_BADARG;
    if (e->names[0][0] != 0) {
        st = InitCubeForHdfs(ns->base.pool, ns->taskJnl, 1, t->generalRank, -1, e->names[0], &info, 0);
        if (info != nullptr) {
            info->copies = ns->hdfsCopies;
            info->encoding = ns->options.nameEncoding;
        }
        if (ostrelCapAndGenSync(t->generalRank, static_cast<int32_t>(st)) != 0 && st == QOV_OK) st = QOV_S_BADARG;
        bool stored = false;
        if (st == QOV_OK) {
            const QovStatus r = StoreCubeFileToHdfs(info, ns->hdfsCopies, 0);
            stored = ostrelCapAndGenSync(t->generalRank, static_cast<int32_t>(r)) == 0;
            st = stored ? QOV_OK : r != QOV_OK ? r : QOV_S_BADARG;
            /* a store that lost some Captains' pieces was still joined: no incomplete cube keeps its name */
            if (r == TWVS1_HDFS_DN_NO_RES) DropTable(HdfsCubeTableName(e->names[0]).c_str(), ns->base.pool, ns->taskJnl);
        }
        if (stored) st = generalStates(g, e, info);
        if (stored && (ns->options.runFlags & OSTREL_RUN_GENERIC) == 0)
            qovlStatusToJnl(ns->taskJnl, QOV_LVL_NOTE, TWVS1_HDFS_CSTORE_TIME, static_cast<int32_t>(clockMs() - start));
    }
    if (st != QOV_OK) {
        qovlStatusToJnl(ns->taskJnl, QOV_LVL_ERROR, TWVS1_HDFS_WRITE_FAIL);
        ReleaseHdfsCube(&info);
        return st;
    }
    e->info = info;
    /* the client keeps the part count with the cube's names: one part per active Captain */
    ns->hdfsParts = ns->activeCount > 0 ? ns->activeCount : 1;
    return QOV_OK;
}

namespace {

/* The narrow (UTF-8) form of a work file's wide name; empty when it does not convert. */
std::string narrowName(const QovIoeFile* f) {
    std::string out;
    for (int64_t i = 0; f->name != nullptr && i < f->nameLength; ++i) {
        const uint32_t c = static_cast<uint32_t>(f->name[i]);
        if (c == 0 || c >= 0x80) return {};
        out.push_back(static_cast<char>(c));
    }
    return out;
}

/* A Captain's mapped work files while it stores them. */
struct MappedFiles {
    std::string path[OSTREL_WORK_KINDS];
    int fd[OSTREL_WORK_KINDS];
    void* map[OSTREL_WORK_KINDS];
    int64_t size[OSTREL_WORK_KINDS];
    MappedFiles() {
        for (int32_t k = 0; k < OSTREL_WORK_KINDS; ++k) {
            fd[k] = -1;
            map[k] = nullptr;
            size[k] = 0;
        }
    }
    ~MappedFiles() {
        for (int32_t k = 0; k < OSTREL_WORK_KINDS; ++k) {
            if (map[k] != nullptr) munmap(map[k], static_cast<size_t>(size[k]));
            if (fd[k] >= 0) close(fd[k]);
        }
    }
};

/* Step 1: every work file but mstore and dstore, flushed, sized and mapped read-only. */
QovStatus mapWorkFiles(NodeState* ns, MappedFiles* m) {
    QovIoeFile** files = static_cast<QovIoeFile**>(ns->fileRecord);
    QovStatus st = QOV_OK;
    for (int32_t k = 0; files != nullptr && k < OSTREL_WORK_KINDS; ++k) {
        QovIoeFile* f = files[k];
        if (k == 2 || k == 3 || f == nullptr) continue;
        m->path[k] = narrowName(f);
        if (m->path[k].empty()) {
            qovlStatusToJnl(ns->taskJnl, QOV_LVL_WARN, TWVS1_TRANSCODE_ERR, static_cast<int32_t>(f->nameLength), f->name);
            if (st == QOV_OK) st = QOV_S_BADARG;
            continue;
        }
        int64_t size = 0;
        if (f->flush != nullptr) f->flush(f);
        if (f->size(f, &size) != QOV_OK || size <= 0) continue;
        m->size[k] = size;
        m->fd[k] = open(m->path[k].c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (m->fd[k] < 0) {
            if (st == QOV_OK) st = QOV_S_BADARG;
            continue;
        }
        void* p = mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_SHARED, m->fd[k], 0);
        if (p == MAP_FAILED) {
            if (st == QOV_OK) st = QOV_S_NOMEM;
            continue;
        }
        m->map[k] = p;
    }
    return st;
}

}  // namespace

bool HdfsSeparateStates(const NodeState* ns) {
    if (ns == nullptr || ns->cubes == nullptr || ns->cubes[0].noStateSlice != 0) return false;
    return (ns->options.modeFlags & OSTREL_MODE_BY_POSITIONS) != 0;
}

namespace {

/* The states table's columns: each market-state variable and its elements, up to the first of kind above 8. */
std::vector<HdfsColumn> statesColumns(const CaptainNode* c) {
    std::vector<HdfsColumn> cols;
    /* the state-generation variables; market states from the client's table are described by the pricing program */
    const NameInfo* vars = c->stateVars;
    int32_t count = c->stateVarCount;
    const PricingProgram* p = c->node->program;
    if ((vars == nullptr || count <= 0) && p != nullptr) {
        vars = p->marketVars;
        count = p->marketCount;
    }
    for (int32_t i = 0; vars != nullptr && i < count; ++i) {
        const NameInfo& v = vars[i];
        if (v.attr[0] > 8) break;
        const std::string name(v.name, strnlen(v.name, 32));
        auto add = [&](const std::string& n) {
            cols.push_back(HdfsColumn{n, "", 1, 8 * static_cast<int32_t>(cols.size()), 8, 0, "F", 8, 0, 12});
        };
        add(name);
        for (int32_t k = 0; k < v.attr[4]; ++k) add(name + "_" + std::to_string(k));
    }
    return cols;
}

/* The Captain's side of the states table (step 5). */
QovStatus captainStates(CaptainNode* c, HdfsCubeEntry* e, HdfsCubeInfo* info, const MappedFiles& m,
                        const HdfsStatesSource* states) {
    NodeState* ns = c->node;
    GridFunctionSlots* t = grid();
    const bool separate = HdfsSeparateStates(ns);
    const bool writer = ns->ownRank == ns->baseCaptain && separate && m.size[4] > 0;
    if (ostrelCapAndGenSync(ns->ownRank, writer ? 1 : 0) == 0) return QOV_OK;
    bcastName(e->statesName);
    QovStatus st = info == nullptr ? QOV_S_BADARG : QOV_OK;
    if (writer && states == nullptr) {
        qovlMessageToJnl(ns->taskJnl, QOV_LVL_ERROR, L"The market states cannot be stored as a table on this grid.", 0);
        st = QOV_S_BADARG;
    }
    const std::vector<HdfsColumn> cols = statesColumns(c);
    const int32_t width = 8 * static_cast<int32_t>(cols.size());
    const int64_t statesSize = writer && states != nullptr ? states->size(states->ctx, width) : 0;
    int64_t mine = RoundSizeUpToBlockSize(statesSize), size = 0;
    ostrel_MPI_Allreduce(&mine, &size, 1, t->typeInt64, t->opMax, t->commWorld);
    HdfsWriteRequest req;
    HdfsPieceState ps;
    HdfsCubeInfo scratch{};
    HdfsCubeInfo* w = info != nullptr ? info : &scratch;
    if (st == QOV_OK)
        st = setupHdfsCubeDataWrite(w, e->statesName, size, cols.empty() ? nullptr : &cols, width, &req, &ps,
                                    ns->hdfsCopies, 0);
    st = SyncStatus(0, st);
    if (st != QOV_OK) return st;
    QovStatus first = QOV_OK;
    if (writer && states != nullptr && (first = states->iterInit(states->ctx, width)) == QOV_OK) {
        for (const void* row = states->iterStep(states->ctx); row != nullptr && first == QOV_OK;
             row = states->iterStep(states->ctx))
            first = writeHDFSData(&req, &ps, w, statesSize, row, width, ns->taskJnl);
    }
    const QovStatus end = writeHDFSData(&req, &ps, w, 0, nullptr, 0, ns->taskJnl);
    if (first == QOV_OK) first = end;
    const QovStatus s = SyncStatus(0, first);
    return SyncStatus(0, termHDFSData(&req, w, &ps, s));
}

}  // namespace

QovStatus CaptainStoreCubeToHdfs(CaptainNode* c, HdfsCubeEntry* e, const StoredPartExtension& layout,
                                 const HdfsStatesSource* states) {
    NodeState* ns = c->node;
    MappedFiles m;
    QovStatus st = mapWorkFiles(ns, &m);
    bcastName(e->names[0]);
    if (e->names[0][0] == 0) return QOV_S_BADARG;
    int32_t part = 0;
    for (int32_t r = 0; c->activeMap != nullptr && r < ns->ownRank; ++r) part += c->activeMap[r] != 0 ? 1 : 0;
    HdfsCubeInfo* info = nullptr;
    const QovStatus init = InitCubeForHdfs(ns->base.pool, ns->taskJnl, 0, ns->ownRank, part, e->names[0], &info, 0);
    if (st == QOV_OK) st = init;
    int64_t stored = 0;
    if (info != nullptr) {
        info->copies = ns->hdfsCopies;
        info->encoding = ns->options.nameEncoding;
        const bool separate = HdfsSeparateStates(ns);
        static const int32_t kSliceSlot[HDFS_PART_ENTRIES] = {0, 1, 4, 5, 6, 8};
        for (int32_t s = 0; s < HDFS_PART_ENTRIES; ++s) {
            const int32_t k = kSliceSlot[s];
            if ((s == CBF_SLICE_MKTSTATES && separate) || m.size[k] <= 0 || m.map[k] == nullptr) continue;
            info->slot.entries[info->slot.count++] = {s, m.size[k], static_cast<const uint8_t*>(m.map[k]), 0};
            stored += m.size[k];
        }
        info->extension = LayOutPartExtension(layout);
    }
    bool ok = ostrelCapAndGenSync(ns->ownRank, static_cast<int32_t>(st)) == 0;
    if (ok) {
        const QovStatus r = StoreCubeFileToHdfs(info, ns->hdfsCopies, c->isActive != 0 || stored > 0 ? 1 : 0);
        ok = ostrelCapAndGenSync(ns->ownRank, static_cast<int32_t>(r)) == 0;
        if (!ok && st == QOV_OK) st = r != QOV_OK ? r : QOV_S_BADARG;
    } else if (st == QOV_OK) {
        st = QOV_S_BADARG;
    }
    if (ok) st = captainStates(c, e, info, m, states);
    if (st != QOV_OK || !ok) {
        ReleaseHdfsCube(&info);
        return st != QOV_OK ? st : QOV_S_BADARG;
    }
    /* the cube lives in the store now: the stored work files go, their sizes stay for the report */
    QovIoeFile** files = static_cast<QovIoeFile**>(ns->fileRecord);
    for (int32_t k = 0; files != nullptr && k < OSTREL_WORK_KINDS; ++k) {
        if (k == 2 || k == 3 || files[k] == nullptr || m.path[k].empty()) continue;
        ns->storedSizes[k] = static_cast<uint64_t>(m.size[k]);
        files[k]->close(files[k]);
        files[k] = nullptr;
        unlink(m.path[k].c_str());
    }
    ns->hdfsParts = info->slot.size > 0 ? 1 : 0;
    e->info = info;
    return QOV_OK;
}

QovStatus GeneralDeleteCubeFromHdfs(GeneralNode* g, int32_t version, const char* base, int32_t keepStates,
                                    char* statesName) {
    NodeState* ns = g->node;
    const int64_t start = clockMs();
    HdfsCubeInfo* info = nullptr;
    const QovStatus init =
        InitCubeForHdfs(ns->base.pool, ns->taskJnl, 1, grid()->generalRank, -1, base, &info, 0);
    if (init != QOV_OK) return init;
    if (info == nullptr) return QOV_OK;
    const QovStatus st = DropTable(HdfsCubeTableName(base).c_str(), ns->base.pool, ns->taskJnl);
    if (keepStates == 0 && statesName != nullptr && statesName[0] != 0) {
        if (version < 39) GetStatesNameFromCubeName(info->cubeName, statesName, HDFS_NAME_BYTES);
        DropTable(statesName, ns->base.pool, ns->taskJnl);
    }
    ReleaseHdfsCube(&info);
    if ((ns->options.runFlags & OSTREL_RUN_GENERIC) == 0)
        qovlStatusToJnl(ns->taskJnl, QOV_LVL_NOTE, TWVS1_HDFS_CDEL_TIME, static_cast<int32_t>(clockMs() - start));
    return st;
}

/* ============================================================ The data-node service */

namespace {

/* A TCP connection to the data-node service through "qovitcp". */
struct ServiceConn {
    QovitcpExt* ext = nullptr;
    QovitcpSocket* sock = nullptr;
    ~ServiceConn() {
        QOVHandle* h = Exported_QOVHandle;
        if (sock != nullptr) sock->destroy(sock);
        if (ext != nullptr) h->qovExtensionRelease(h, &ext->base);
    }
    bool open(int32_t port) {
        QOVHandle* h = Exported_QOVHandle;
        ext = reinterpret_cast<QovitcpExt*>(h->qovExtensionLoad(h, L"qovitcp", 7, nullptr, nullptr));
        if (ext == nullptr) return false;
        static const int32_t kParams[4] = {2, 1, 6, 1};
        QovStatus st = QOV_OK;
        sock = ext->createSocket(ext, kParams, "skserver", &st);
        if (sock == nullptr) return false;
        /* a failed connection shows in the first read */
        sock->connect(sock, L"localhost", 9, port);
        return true;
    }
    bool read(void* buf, int64_t n) {
        char* b = static_cast<char*>(buf);
        while (n > 0) {
            const int64_t r = sock->read(sock, b, n);
            if (r <= 0) return false;
            b += r;
            n -= r;
        }
        return true;
    }
    bool i32(int32_t* v) { return read(v, 4); }
    bool put(int32_t v) { return sock->write(sock, &v, 4) == 0; }
    bool text(const std::string& s) {
        return put(static_cast<int32_t>(s.size())) &&
               (s.empty() || sock->write(sock, s.data(), static_cast<int64_t>(s.size())) == 0);
    }
    bool getText(int32_t cap, std::string* out) {
        int32_t n = 0;
        if (!i32(&n) || n < 0 || n > kReplyTextMax) return false;
        out->assign(static_cast<size_t>(n), '\0');
        if (n > 0 && !read(out->data(), n)) return false;
        if (static_cast<int32_t>(out->size()) > cap) out->resize(static_cast<size_t>(cap));
        return true;
    }
};

/* The records a request serves: state 0, not served, in list order. */
std::vector<HdfsBlockRecord*> toServe(HdfsTableHandle* h) {
    std::vector<HdfsBlockRecord*> r;
    for (HdfsBlockRecord& b : h->records)
        if (b.state == 0 && b.served == 0) r.push_back(&b);
    return r;
}

uid_t serviceUid() {
    const std::string v = settingUtf8(L"OSENV.QOVMPI_HDFS_SERVICE_UID");
    if (v.empty()) return geteuid();
    char* end = nullptr;
    const unsigned long u = strtoul(v.c_str(), &end, 10);
    return end != nullptr && *end == 0 ? static_cast<uid_t>(u) : static_cast<uid_t>(-1);
}

}  // namespace

int fd_server_setup(std::string* path) {
    char dir[] = "/tmp/qovh_fds_XXXXXX";
    if (mkdtemp(dir) == nullptr) return -1;
    chmod(dir, 0711);
    static std::atomic<uint64_t> calls{0};
    char name[160];
    snprintf(name, sizeof name, "%s/sock_%u_%llu_%llu", dir, static_cast<unsigned>(getpid()),
             static_cast<unsigned long long>(clockMs()), static_cast<unsigned long long>(calls.fetch_add(1)));
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool ok = s >= 0 && strlen(name) < sizeof a.sun_path;
    if (ok) {
        memcpy(a.sun_path, name, strlen(name));
        int rc;
        do rc = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a); while (rc != 0 && errno == EINTR);
        ok = rc == 0 && chmod(name, 0777) == 0 && listen(s, 64) == 0;
    }
    if (!ok) {
        if (s >= 0) close(s);
        unlink(name);
        rmdir(dir);
        return -1;
    }
    *path = name;
    return s;
}

void fd_server_close(int sock, const std::string& path) {
    if (sock >= 0) close(sock);
    if (path.empty()) return;
    unlink(path.c_str());
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos) rmdir(path.substr(0, slash).c_str());
}

int fd_server_accept(int sock) {
    pollfd p{sock, POLLIN | POLLPRI, 0};
    int w;
    do w = poll(&p, 1, 30000); while (w < 0 && errno == EINTR);
    if (w <= 0) return -1;
    int c;
    do c = accept4(sock, nullptr, nullptr, SOCK_CLOEXEC); while (c < 0 && errno == EINTR);
    if (c < 0) return -1;
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != serviceUid()) {
        close(c);
        return -1;
    }
    return c;
}

int recv_fd(int sock) {
    char data[2];
    iovec io{data, 2};
    char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr m{};
    m.msg_iov = &io;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    ssize_t n;
    do n = recvmsg(sock, &m, MSG_CMSG_CLOEXEC); while (n < 0 && errno == EINTR);
    if (n <= 0) return -1;
    const cmsghdr* h = CMSG_FIRSTHDR(&m);
    if (h == nullptr || h->cmsg_level != SOL_SOCKET || h->cmsg_type != SCM_RIGHTS || h->cmsg_len != CMSG_LEN(sizeof(int)))
        return -1;
    int fd = -1;
    memcpy(&fd, CMSG_DATA(h), sizeof fd);
    return fd;
}

int32_t getHadoopFds(HdfsTableHandle* handle) {
    std::vector<HdfsBlockRecord*> serve = toServe(handle);
    if (handle->records.empty()) return 0;
    ServiceConn c;
    int32_t status = -1, one = 0, unused = 0;
    if (!c.open(handle->port) || !c.put(19) || !c.put(kVersion) || !c.i32(&status) || status != 0) return -1;
    std::string path;
    const int listener = fd_server_setup(&path);
    if (listener < 0) return -1;
    std::vector<int> fds;
    int conn = -1;
    bool ok = c.put(1) && c.text(path) && c.text("") && c.put(static_cast<int32_t>(serve.size()));
    for (HdfsBlockRecord* r : serve) ok = ok && c.text(r->file);
    if (ok && !serve.empty()) {
        conn = fd_server_accept(listener);
        ok = conn >= 0;
        for (int fd = ok ? recv_fd(conn) : -1; fd >= 0 && fds.size() < serve.size() + 1; fd = recv_fd(conn)) {
            struct stat st{};
            if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
                fds.push_back(fd);
            } else {
                close(fd);
                fds.push_back(-1);
            }
        }
    }
    ok = ok && c.i32(&status);
    if (ok && status != 0) {
        c.getText(kReplyTextMax, &handle->message);
        ok = false;
    }
    ok = ok && c.i32(&one) && one == 1 && c.i32(&unused);
    int32_t missing = 0;
    size_t next = 0;
    for (HdfsBlockRecord* r : serve) {
        int32_t flag = 0;
        if (!ok || !c.i32(&flag)) {
            ok = false;
            break;
        }
        const int fd = flag != 0 && next < fds.size() ? fds[next++] : -1;
        if (flag != 0 && fd >= 0) {
            r->fd = fd;
            r->served = 1;
        } else {
            if (flag == 0) r->state = 1;
            r->fd = -1;
            ++missing;
        }
    }
    for (size_t k = next; k < fds.size(); ++k)
        if (fds[k] >= 0) close(fds[k]);
    if (conn >= 0) close(conn);
    fd_server_close(listener, path);
    if (!ok) {
        for (HdfsBlockRecord* r : serve)
            if (r->served != 0 && r->fd >= 0) {
                close(r->fd);
                r->fd = -1;
                r->served = 0;
            }
        return -1;
    }
    return missing;
}

int32_t createHDFSLinks(HdfsTableHandle* handle) {
    std::vector<HdfsBlockRecord*> serve = toServe(handle);
    if (handle->records.empty()) return 0;
    ServiceConn c;
    int32_t status = -1, one = 0, unused = 0;
    if (!c.open(handle->port) || !c.put(17) || !c.put(kVersion) || !c.i32(&status)) return -1;
    if (status != 0) {
        c.getText(kReplyTextMax, &handle->message);
        return -1;
    }
    const passwd* pw = getpwuid(getuid());
    if (pw == nullptr || pw->pw_name == nullptr) return -1;
    bool ok = c.put(1) && c.text(pw->pw_name) && c.text("") && c.put(static_cast<int32_t>(serve.size()));
    for (HdfsBlockRecord* r : serve) ok = ok && c.text(r->file);
    if (!ok || !c.i32(&status)) return -1;
    if (status != 0) {
        c.getText(kReplyTextMax, &handle->message);
        return -1;
    }
    if (!c.i32(&one) || one != 1 || !c.getText(kReplyTextMax, &handle->linkDir) || !c.i32(&unused)) return -1;
    int32_t missing = 0;
    for (HdfsBlockRecord* r : serve) {
        std::string link;
        if (!c.getText(kReplyTextMax, &link)) return -1;
        if (link.empty() || link.size() > 511) {
            r->state = 1;
            ++missing;
            continue;
        }
        memset(r->file, 0, sizeof r->file);
        memcpy(r->file, link.data(), link.size());
        r->served = 1;
    }
    return missing;
}

/* ============================================================ Raw access and closing */

namespace {

constexpr QovStatus kReadFailed = 0x84BFC890u;     /* a block could not be opened or mapped */
constexpr int32_t kHeaderRead = 4096;              /* bytes of a block file read to find its part */
constexpr int32_t kMessageMax = 4095;              /* most bytes of a Captain's service message */
constexpr int64_t kSpareCost = 10000000;           /* cost of an arc to a spare slot */

/* The file of a record: its passed descriptor (rewound), its link, or the block-file search; -1 when none. */
int recordFile(const HdfsTableHandle* h, const HdfsBlockRecord& r, int64_t* size, bool* owned) {
    *owned = false;
    if (r.fd >= 0) {
        struct stat st{};
        if (fstat(r.fd, &st) != 0) return -1;
        *size = st.st_size;
        lseek(r.fd, 0, SEEK_SET);
        return r.fd;
    }
    *owned = true;
    if (r.served != 0 && r.file[0] == '/') return openRegular(r.file, size);
    return FindBlockFile(h->dataDirs, r.file, size);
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

/* Remove a link request 17 made for r (nothing else), and forget its path. */
void removeOwnLink(const HdfsTableHandle* h, HdfsBlockRecord* r) {
    if (r->served == 0 || !isOwnLink(h, r->file)) return;
    struct stat st{};
    if (lstat(r->file, &st) == 0 && S_ISLNK(st.st_mode)) unlink(r->file);
    r->file[0] = 0;
}

/* Release one record's mapping and descriptor and remove its link. */
void releaseRecord(const HdfsTableHandle* h, HdfsBlockRecord* r) {
    if (r->mapped != nullptr) munmap(r->mapped, static_cast<size_t>(r->mappedLength));
    r->mapped = nullptr;
    r->mappedLength = 0;
    if (r->fd >= 0) close(r->fd);
    r->fd = -1;
    removeOwnLink(h, r);
}

/* Remove the link directories: only those under /tmp, this user's, real directories, and empty. */
void removeLinkDirs(HdfsTableHandle* h) {
    for (size_t at = 0; at < h->linkDir.size();) {
        const size_t end = std::min(h->linkDir.find(':', at), h->linkDir.size());
        const std::string dir = h->linkDir.substr(at, end - at);
        at = end + 1;
        struct stat st{};
        if (dir.size() >= 1023 || dir.compare(0, 5, "/tmp/") != 0 || dir.find("/..") != std::string::npos ||
            dir.find('/', 5) != std::string::npos)
            continue;
        if (lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid()) rmdir(dir.c_str());
    }
    h->linkDir.clear();
}

}  // namespace

int32_t assignHadoopBuffer(HdfsTableHandle* handle, const uint8_t** data, int64_t* length) {
    *data = nullptr;
    *length = 0;
    if (handle == nullptr || handle->rowLength <= 0) return -1;
    if (handle->cursor < 0 || handle->cursor >= static_cast<int32_t>(handle->records.size())) return 0;
    HdfsBlockRecord& r = handle->records[static_cast<size_t>(handle->cursor)];
    if (r.mapped == nullptr) {
        int64_t size = 0;
        bool owned = false;
        const int fd = recordFile(handle, r, &size, &owned);
        void* m = fd >= 0 && size > 0 ? mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_SHARED, fd, 0)
                                      : MAP_FAILED;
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
        removeOwnLink(handle, &r);
    }
    ++handle->cursor;
    const uint8_t* b = static_cast<const uint8_t*>(r.mapped);
    int32_t offset = 0, rowLen = 0;
    int64_t rows = 0;
    if (r.mappedLength < QOVH_HDFS_HDR_COLDESC || memcmp(b, "YXUHDAT ", 8) != 0) return -1;
    memcpy(&offset, b + QOVH_HDFS_HDR_OFFSET, 4);
    memcpy(&rowLen, b + QOVH_HDFS_HDR_ROWLEN, 4);
    memcpy(&rows, b + QOVH_HDFS_HDR_ROWS, 8);
    if (offset < QOVH_HDFS_HDR_COLDESC || offset > r.mappedLength || rowLen < 0 || rows < 0) return -1;
    int64_t bytes = 0;
    if (__builtin_mul_overflow(static_cast<int64_t>(rowLen), rows, &bytes)) return -1;
    *data = b + offset;
    *length = std::min(bytes, r.mappedLength - offset);
    return 0;
}

void closeHadoopHandles(HdfsTableHandle* handle) {
    if (handle == nullptr) return;
    for (HdfsBlockRecord& r : handle->records) releaseRecord(handle, &r);
    handle->records.clear();
    handle->current = -1;
    handle->cursor = 0;
    removeLinkDirs(handle);
}

void closeHadoop(HdfsTableHandle* handle) {
    if (handle == nullptr) return;
    closeHadoopHandles(handle);
    delete handle;
}

void termRootHadoop(HdfsRootHandle* root) { delete root; }

/* ============================================================ Opening */

namespace {

int32_t allReduce(int32_t v, QovGridHandle op) {
    GridFunctionSlots* t = grid();
    int32_t out = v;
    if (ostrel_MPI_Allreduce(&v, &out, 1, t->typeInt32, op, t->commWorld) != QOV_OK)
        out = static_cast<int32_t>(OSTREL_S_MPI);
    return out;
}
int32_t allMin(int32_t v) { return allReduce(v, grid()->opMin); }
int32_t allMax(int32_t v) { return allReduce(v, grid()->opMax); }
int32_t allSum(int32_t v) { return allReduce(v, grid()->opSum); }
int32_t asInt(QovStatus st) { return static_cast<int32_t>(st); }
QovStatus asStatus(int32_t v) { return static_cast<QovStatus>(static_cast<uint32_t>(v)); }

QovStatus sendRecord(const HdfsBlockRecord& r, int32_t dest) {
    GridFunctionSlots* t = grid();
    return ostrel_MPI_Send(&r, sizeof r, t->typeByte, dest, 0, t->commWorld);
}

QovStatus recvRecord(HdfsBlockRecord* r, int32_t source) {
    GridFunctionSlots* t = grid();
    const QovStatus st = ostrel_MPI_Recv(r, sizeof *r, t->typeByte, source, 0, t->commWorld, nullptr);
    /* a record from another node: its texts end inside their fields and its local fields start empty */
    r->host[sizeof r->host - 1] = 0;
    r->file[sizeof r->file - 1] = 0;
    r->fd = -1;
    r->served = 0;
    r->mappedLength = 0;
    r->nextReplica = r->nextOnHost = r->nextInList = r->hostGroup = r->blockGroup = r->mapped = nullptr;
    return st;
}

/* Every name of a NUL-separated host-name list. */
std::vector<std::string> splitNames(const std::string& list) {
    std::vector<std::string> out;
    for (size_t at = 0; at < list.size();) {
        const size_t end = std::min(list.find('\0', at), list.size());
        if (end > at) out.push_back(list.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

/* The General's open state: its listing's record-to-host map and the Captains' host names. */
struct GeneralOpen {
    HdfsListing* l;
    std::vector<int32_t> hostOf;    /* host group of each record */
    int32_t captains;
};

int32_t captainOf(const GeneralOpen& o, int32_t record) {
    return o.l->hosts[static_cast<size_t>(o.hostOf[static_cast<size_t>(record)])].captain;
}

/* Choose the replica of block group b (records newest first); false when none lies on a Captain's machine. */
bool chooseReplica(GeneralOpen& o, HdfsBlockGroup& b) {
    int32_t pick = -1;
    for (int32_t r : b.records) {
        if (captainOf(o, r) < 0) continue;
        HdfsBlockRecord& c = o.l->records[static_cast<size_t>(r)];
        if (pick < 0) {
            pick = r;
            continue;
        }
        HdfsBlockRecord& p = o.l->records[static_cast<size_t>(pick)];
        if (p.preferred != 0) break;
        const int32_t mine = o.l->hosts[static_cast<size_t>(o.hostOf[static_cast<size_t>(r)])].chosenCount;
        const int32_t theirs = o.l->hosts[static_cast<size_t>(o.hostOf[static_cast<size_t>(pick)])].chosenCount;
        if (mine < theirs || c.preferred != 0) pick = r;
    }
    if (pick < 0) return false;
    o.l->records[static_cast<size_t>(pick)].chosen = 1;
    b.chosenHost = o.hostOf[static_cast<size_t>(pick)];
    ++o.l->hosts[static_cast<size_t>(b.chosenHost)].chosenCount;
    b.send = 1;
    return true;
}

/*
** A Captain reported record r missing: that replica is tried; when it was
** the chosen one, the first untried replica on a Captain's machine is
** chosen instead. False when the block has no replica left.
*/
bool reportMissing(GeneralOpen& o, const HdfsBlockRecord& r) {
    if (r.first < 0 || r.first / 2 >= static_cast<int64_t>(o.l->blocks.size())) return true;
    HdfsBlockGroup& b = o.l->blocks[static_cast<size_t>(r.first / 2)];
    if (b.records.empty() || o.l->records[static_cast<size_t>(b.records.front())].first != r.first) return true;
    bool wasChosen = false;
    for (int32_t k : b.records) {
        HdfsBlockRecord& x = o.l->records[static_cast<size_t>(k)];
        if (strcmp(x.file, r.file) != 0 || !HdfsHostEqual(x.host, r.host)) continue;
        x.state = 1;
        wasChosen = x.chosen != 0;
        x.chosen = 0;
    }
    if (!wasChosen) {
        for (int32_t k : b.records)
            if (o.l->records[static_cast<size_t>(k)].chosen != 0) return true;
    }
    for (int32_t k : b.records) {
        HdfsBlockRecord& x = o.l->records[static_cast<size_t>(k)];
        if (x.state == 0 && captainOf(o, k) >= 0) {
            x.chosen = 1;
            b.chosenHost = o.hostOf[static_cast<size_t>(k)];
            b.send = 1;
            return true;
        }
    }
    return false;
}

/* The row length in the first 32 bytes of the first record's file, 0 when unknown. */
int32_t firstRowLength(const HdfsTableHandle* h) {
    if (h->records.empty()) return 0;
    int64_t size = 0;
    bool owned = false;
    const int fd = recordFile(h, h->records.front(), &size, &owned);
    if (fd < 0) return 0;
    uint8_t b[32] = {};
    const ssize_t n = pread(fd, b, sizeof b, 0);
    if (owned) close(fd);
    int32_t len = 0;
    if (n >= 20 && memcmp(b, "YXUHDAT ", 8) == 0) memcpy(&len, b + QOVH_HDFS_HDR_ROWLEN, 4);
    return len;
}

/* A Captain gets the files of its usable records: the data-node service, or the local search. Missing, or -1. */
int32_t obtainFiles(HdfsTableHandle* h) {
    if (h->port > 0) {
        const int32_t m = getHadoopFds(h);
        return m != -1 ? m : createHDFSLinks(h);
    }
    int32_t missing = 0;
    for (HdfsBlockRecord& r : h->records) {
        if (r.state != 0 || r.served != 0) continue;
        int64_t size = 0;
        const int fd = FindBlockFile(h->dataDirs, r.file, &size);
        if (fd >= 0) {
            close(fd);
        } else {
            r.state = 1;
            ++missing;
        }
    }
    return missing;
}

/* The Captain half of the open: its handle with the records of its machine, or null. */
HdfsTableHandle* setupQovHdfs() {
    GridFunctionSlots* t = grid();
    const int32_t general = t->generalRank;
    HdfsTableHandle* h = new (std::nothrow) HdfsTableHandle{};
    /* 1 and 2 */
    if (allMin(h != nullptr ? 0 : asInt(QOV_S_NOMEM)) != 0) {
        delete h;
        return nullptr;
    }
    ostrelBcastInt(&h->port, general);
    /* 3 and 4: this machine's host names */
    char name[256] = {};
    if (t->hostName == nullptr || t->hostName(name, sizeof name) != QOV_OK) name[0] = 0;
    name[sizeof name - 1] = 0;
    const int32_t len = static_cast<int32_t>(strlen(name)) + 1;
    if (allMin(name[0] != 0 ? 0 : asInt(QOV_S_NOMEM)) != 0) {
        closeHadoop(h);
        return nullptr;
    }
    int32_t word = 0;
    ostrelRecvInt(&word, general);
    if (word == 0) {
        ostrelSendInt(len, general);
        ostrelRecvInt(&word, general);
        if (word == 0) ostrel_MPI_Send(name, len, t->typeChar, general, 0, t->commWorld);
    }
    /* 7: the General's choice */
    int32_t st = allMin(0);
    /* 8: the data directories */
    int32_t d = 0;
    if (st == 0) {
        ostrelBcastInt(&d, general);
        std::vector<char> dirs;
        if (d >= 0 && d <= kListingMax) dirs.assign(static_cast<size_t>(d) * 256, 0);
        st = allMin(d >= 0 && d <= kListingMax ? 0 : asInt(QOV_S_NOMEM));
        if (st == 0) {
            ostrel_MPI_Bcast(dirs.data(), static_cast<int64_t>(dirs.size()), t->typeChar, general, t->commWorld);
            for (int32_t k = 0; k < d; ++k) {
                const char* p = dirs.data() + 256 * static_cast<size_t>(k);
                h->dataDirs.emplace_back(p, strnlen(p, 255));
            }
        }
    }
    /* 9 to 13: passes until every block has a reachable replica */
    while (st == 0) {
        int32_t more = 0;
        for (int32_t k = 0; k <= kListingMax && ostrelRecvInt(&more, general) == QOV_OK && more == 1; ++k) {
            HdfsBlockRecord r{};
            recvRecord(&r, general);
            /* a replica sent again in a later pass only brings the General's choice (a served one's name is its link) */
            auto known = std::find_if(h->records.begin(), h->records.end(), [&](const HdfsBlockRecord& x) {
                return x.first == r.first && strcmp(x.host, r.host) == 0;
            });
            if (known != h->records.end()) {
                known->chosen = r.chosen;
                continue;
            }
            r.state = 0;
            h->records.insert(h->records.begin(), r);
        }
        const int32_t missing = obtainFiles(h);
        if (allMin(missing) < 0) {
            int32_t ask = 0;
            ostrelRecvInt(&ask, general);
            const std::string& m = h->message;
            const int32_t n = missing < 0 ? static_cast<int32_t>(std::min<size_t>(m.size(), kMessageMax)) : 0;
            ostrelSendInt(n, general);
            if (n > 0) ostrel_MPI_Send(m.data(), n, t->typeChar, general, 0, t->commWorld);
            st = asInt(TWVS1_HDFS_NO_BLK_FND);
            break;
        }
        if (allSum(missing) == 0) break;
        int32_t ask = 0;
        ostrelRecvInt(&ask, general);
        std::vector<HdfsBlockRecord*> lost;
        for (HdfsBlockRecord& r : h->records)
            if (r.state == 1) lost.push_back(&r);
        ostrelSendInt(static_cast<int32_t>(lost.size()), general);
        for (HdfsBlockRecord* r : lost) {
            sendRecord(*r, general);
            r->state = 2;
        }
        int32_t goOn = 0;
        ostrelBcastInt(&goOn, general);
        if (goOn == 0) st = asInt(TWVS1_HDFS_NO_BLK_FND);
    }
    /* 14: the agreed status and row length */
    st = allMin(st);
    st = allMin(st);
    h->rowLength = allMax(firstRowLength(h));
    h->current = h->records.empty() ? -1 : 0;
    h->cursor = 0;
    if (st != 0) {
        closeHadoop(h);
        return nullptr;
    }
    return h;
}

/* The General half of the open over the listing in root: 0, or the status every node agreed on. */
QovStatus generalOpen(HdfsRootHandle* root, QOVJournal* journal) {
    GridFunctionSlots* t = grid();
    const int32_t general = t->generalRank;
    HdfsListing& l = root->listing;
    GeneralOpen o{&l, std::vector<int32_t>(l.records.size(), -1), general};
    for (size_t g = 0; g < l.hosts.size(); ++g)
        for (int32_t r : l.hosts[g].records) o.hostOf[static_cast<size_t>(r)] = static_cast<int32_t>(g);
    if (allMin(0) != 0) return OSTREL_S_MPI;
    ostrelBcastInt(&l.port, general);
    if (allMin(0) != 0) return QOV_S_NOMEM;
    /* 4: the Captains' host names */
    int32_t st = 0;
    std::vector<std::vector<std::string>> names(static_cast<size_t>(general));
    for (int32_t r = 0; r < general; ++r) {
        int32_t len = 0;
        ostrelSendInt(0, r);
        ostrelRecvInt(&len, r);
        const bool ok = len >= 1 && len <= 4096;
        ostrelSendInt(ok ? 0 : asInt(QOV_S_NOMEM), r);
        if (!ok) {
            st = asInt(QOV_S_NOMEM);
            continue;
        }
        std::string list(static_cast<size_t>(len), '\0');
        ostrel_MPI_Recv(list.data(), len, t->typeChar, r, 0, t->commWorld, nullptr);
        names[static_cast<size_t>(r)] = splitNames(list);
    }
    /* 5: every host group's first Captain of a matching name */
    for (HdfsHostGroup& g : l.hosts) {
        g.captain = -1;
        g.chosenCount = 0;
        for (int32_t r = 0; r < general && g.captain < 0; ++r)
            for (const std::string& n : names[static_cast<size_t>(r)])
                if (HdfsHostEqual(g.host.c_str(), n.c_str())) {
                    g.captain = r;
                    break;
                }
    }
    /* 6: a replica of every block on a Captain's machine */
    for (HdfsBlockGroup& b : l.blocks)
        if (st == 0 && !b.records.empty() && !chooseReplica(o, b)) st = asInt(TWVS1_HDFS_NO_BLK_FND);
    st = allMin(st);
    if (st == 0) {
        int32_t d = static_cast<int32_t>(l.dataDirs.size());
        ostrelBcastInt(&d, general);
        std::vector<char> dirs(static_cast<size_t>(d) * 256, 0);
        for (int32_t k = 0; k < d; ++k) {
            const std::string& s = l.dataDirs[static_cast<size_t>(k)];
            memcpy(dirs.data() + 256 * static_cast<size_t>(k), s.data(), std::min<size_t>(s.size(), 255));
        }
        st = allMin(0);
        if (st == 0) ostrel_MPI_Bcast(dirs.data(), static_cast<int64_t>(dirs.size()), t->typeChar, general, t->commWorld);
    }
    /* 9 to 13: passes; each report marks one more replica tried, so they end */
    for (size_t pass = 0; st == 0; ++pass) {
        for (const HdfsBlockGroup& b : l.blocks) {
            if (b.send == 0) continue;
            for (int32_t r : b.records) {
                const int32_t c = captainOf(o, r);
                if (c < 0) continue;
                ostrelSendInt(1, c);
                sendRecord(l.records[static_cast<size_t>(r)], c);
            }
        }
        for (int32_t r = 0; r < general; ++r) ostrelSendInt(0, r);
        if (allMin(0) < 0) {
            for (int32_t r = 0; r < general; ++r) {
                int32_t n = 0;
                ostrelSendInt(0, r);
                ostrelRecvInt(&n, r);
                if (n <= 0 || n > kMessageMax) continue;
                std::string text(static_cast<size_t>(n), '\0');
                ostrel_MPI_Recv(text.data(), n, t->typeChar, r, 0, t->commWorld, nullptr);
                if (journal != nullptr) qovlMessageToJnl(journal, QOV_LVL_INFO, L"%.*hs", 0, n, text.c_str());
            }
            st = asInt(TWVS1_HDFS_NO_BLK_FND);
            break;
        }
        if (allSum(0) == 0) break;
        bool giveUp = pass > l.records.size();
        for (int32_t r = 0; r < general; ++r) {
            int32_t n = 0;
            ostrelSendInt(1, r);
            ostrelRecvInt(&n, r);
            for (int32_t k = 0; k < n && k <= kListingMax; ++k) {
                HdfsBlockRecord rec{};
                recvRecord(&rec, r);
                if (!reportMissing(o, rec)) giveUp = true;
            }
        }
        int32_t goOn = giveUp ? 0 : 1;
        ostrelBcastInt(&goOn, general);
        if (goOn == 0) st = asInt(TWVS1_HDFS_NO_BLK_FND);
    }
    st = allMin(st);
    st = allMin(st);
    root->rowLength = allMax(-1);
    return asStatus(st);
}

}  // namespace

QovStatus LoadCubeFileFromHdfs(HdfsCubeInfo* info, QOVJournal* journal) {
    if (info == nullptr) return QOV_OK;
    QovStatus st = QOV_OK;
    if (info->onGeneral == 0) {
        const int32_t listed = allMin(0);
        if (listed != 0) return asStatus(allMin(listed));
        HdfsTableHandle* h = setupQovHdfs();
        st = asStatus(allMin(h != nullptr ? 0 : asInt(TWVS1_HDFS_LOAD_FAIL)));
        if (st != QOV_OK) {
            closeHadoop(h);
            return st;
        }
        closeHadoop(info->handle);
        info->handle = h;
        return setHdfsCubeFileMap(info, h, journal);
    }
    /* 1 to 4: the table path and its listing */
    HdfsRootHandle* root = new (std::nothrow) HdfsRootHandle{};
    const std::string path = HdfsCubeTableName(info->cubeName);
    if (root == nullptr) st = QOV_S_NOMEM;
    else if (path.size() > static_cast<size_t>(kPathChars)) st = QOV_S_BADARG;
    else st = getBlockInfo(info->journal, path.c_str(), &root->listing);
    const QovStatus listed = asStatus(allMin(asInt(st)));
    if (listed == QOV_OK) {
        /* one part-table entry per block number of the listing */
        info->partTable.clear();
        for (const HdfsBlockGroup& b : root->listing.blocks)
            if (!b.records.empty()) info->partTable.emplace_back();
        info->partCount = static_cast<int32_t>(info->partTable.size());
        info->partCountError = 0;
        st = generalOpen(root, journal);
    } else {
        st = listed;
    }
    const QovStatus agreed = asStatus(allMin(asInt(st)));
    if (agreed != QOV_OK) {
        termRootHadoop(root);
        return agreed;
    }
    termRootHadoop(info->root);
    info->root = root;
    return setHdfsCubeFileMap(info, nullptr, journal);
}

QovStatus HdfsOpenTableGeneral(const char* table, QOVJournal* journal, HdfsRootHandle** out) {
    *out = nullptr;
    HdfsRootHandle* root = new (std::nothrow) HdfsRootHandle{};
    QovStatus st = QOV_OK;
    if (root == nullptr) st = QOV_S_NOMEM;
    else if (table == nullptr || table[0] == 0 || strlen(table) > static_cast<size_t>(kPathChars)) st = QOV_S_BADARG;
    else st = getBlockInfo(journal, table, &root->listing);
    /* a table that lists no block is not in the store */
    if (st == QOV_OK && root->listing.records.empty()) st = TWVS1_HDFS_NO_BLK_FND;
    const QovStatus listed = asStatus(allMin(asInt(st)));
    st = listed == QOV_OK ? generalOpen(root, journal) : listed;
    const QovStatus agreed = asStatus(allMin(asInt(st)));
    if (agreed != QOV_OK) {
        termRootHadoop(root);
        return agreed;
    }
    *out = root;
    return QOV_OK;
}

QovStatus HdfsOpenTableCaptain(HdfsTableHandle** out) {
    *out = nullptr;
    const int32_t listed = allMin(0);
    if (listed != 0) return asStatus(allMin(listed));
    HdfsTableHandle* h = setupQovHdfs();
    const QovStatus st = asStatus(allMin(h != nullptr ? 0 : asInt(TWVS1_HDFS_LOAD_FAIL)));
    if (st != QOV_OK) {
        closeHadoop(h);
        return st;
    }
    *out = h;
    return QOV_OK;
}

QovStatus setHdfsCubeFileMap(HdfsCubeInfo* info, HdfsTableHandle* handle, QOVJournal* journal) {
    if (info == nullptr) return QOV_OK;
    GridFunctionSlots* t = grid();
    const int32_t general = t->generalRank;
    if (info->onGeneral == 0) {
        int32_t served = 0;
        if (handle != nullptr) {
            for (const HdfsBlockRecord& r : handle->records) {
                if (r.served != 0) ++served;
                if (r.state != 0) continue;
                int64_t size = 0;
                bool owned = false;
                const int fd = recordFile(handle, r, &size, &owned);
                if (fd < 0) continue;
                uint8_t b[kHeaderRead];
                const ssize_t n = pread(fd, b, sizeof b, 0);
                if (owned) close(fd);
                const int32_t part = storedPartIn(b, n);
                if (part < 0) continue;
                const uint64_t bytes = static_cast<uint64_t>(size);
                ostrelSendInt(part, general);
                ostrel_MPI_Send(&bytes, 1, t->typeUint64, general, 0, t->commWorld);
            }
        }
        ostrelSendInt(-1, general);
        info->partCount = served;
        return QOV_OK;
    }
    uint64_t largest = 0;
    for (int32_t r = 0; r < general; ++r) {
        for (int32_t k = 0; k <= kListingMax; ++k) {
            int32_t part = -1;
            if (ostrelRecvInt(&part, r) != QOV_OK || part < 0) break;
            uint64_t bytes = 0;
            ostrel_MPI_Recv(&bytes, 1, t->typeUint64, r, 0, t->commWorld, nullptr);
            auto e = std::find_if(info->partTable.begin(), info->partTable.end(),
                                  [&](const HdfsPartTableEntry& x) { return x.partNumber == part; });
            if (e == info->partTable.end())
                e = std::find_if(info->partTable.begin(), info->partTable.end(),
                                 [](const HdfsPartTableEntry& x) { return x.partNumber == -1; });
            if (e == info->partTable.end()) {
                journalStatus(journal != nullptr ? journal : info->journal, QOV_LVL_ERROR, TWVS1_HDFS_PARTCNT_ERR);
                info->partCountError = 1;
                continue;
            }
            e->partNumber = part;
            /* several Captains of one machine may report one part: the holder list grows */
            if (std::find(e->holders.begin(), e->holders.end(), r) == e->holders.end()) e->holders.push_back(r);
            const int64_t blocks = static_cast<int64_t>((bytes + (1u << 20) - 1) >> 20);
            e->sizeBlocks = static_cast<int32_t>(std::max<int64_t>(e->sizeBlocks, std::min<int64_t>(blocks, INT32_MAX)));
            largest = std::max(largest, bytes);
        }
    }
    info->blockRoundedSize = RoundSizeUpToBlockSize(static_cast<int64_t>(std::min<uint64_t>(largest, INT64_MAX / 2)));
    return QOV_OK;
}

/* ============================================================ Part selection */

QovStatus genFindPartDistForCube(QOVJournal* journal, QovegraphExt* graph, QovgrorExt* solver,
                                 const std::vector<HdfsPartTableEntry>& table, int32_t captains, int32_t sharing,
                                 int32_t loadWeighted, int32_t* allPlaced, int32_t* used, std::vector<int64_t>* loads,
                                 std::vector<int32_t>* plan) {
    if (allPlaced != nullptr) *allPlaced = 0;
    if (graph == nullptr || solver == nullptr || allPlaced == nullptr || used == nullptr || loads == nullptr ||
        plan == nullptr || captains < 1) {
        if (used != nullptr) *used = 0;
        return QOV_S_BADARG;
    }
    const int64_t n = static_cast<int64_t>(table.size());
    if (static_cast<int64_t>(loads->size()) < captains) loads->resize(static_cast<size_t>(captains), 0);
    plan->assign(static_cast<size_t>(2 * n), -1);
    std::vector<int32_t> choice(static_cast<size_t>(n), -1);
    auto cost = [&](const HdfsPartTableEntry& e, int32_t holder) {
        return loadWeighted != 0 ? static_cast<double>(e.sizeBlocks + (*loads)[static_cast<size_t>(holder)]) : 0.0;
    };
    int64_t holderArcs = 0;
    for (const HdfsPartTableEntry& e : table) holderArcs += static_cast<int64_t>(e.holders.size());
    QovegGraph* g = graph->createGraph(graph);
    QovegNetwork* net = g != nullptr ? g->createNetwork(g) : nullptr;
    QovgrSolver* s = solver->createSolver(solver, 1);
    QovStatus st = net != nullptr && s != nullptr ? QOV_OK : QOV_S_NOMEM;
    QovegArcSet* arcs = nullptr;
    if (st == QOV_OK) {
        g->setJournal(g, journal);
        s->setJournal(s, journal);
        net->setProperty(net, QOVEG_PROP_COST, 1);
        net->setProperty(net, 3, 1);
        net->setProperty(net, 2, n * n + holderArcs);
        arcs = net->createArcSet(net, 2 * n, n);
        if (arcs == nullptr) st = QOV_S_NOMEM;
    }
    for (int64_t p = 0; p < n && st == QOV_OK; ++p)
        for (int32_t h : table[static_cast<size_t>(p)].holders) {
            if (h < 0 || h >= captains) continue;
            const int64_t a = arcs->addArc(arcs, p, n + h);
            if (a < 0 || arcs->setArcProperty(arcs, a, QOVEG_PROP_COST, cost(table[static_cast<size_t>(p)], h)) != QOV_OK)
                st = QOV_S_NOMEM;
        }
    for (int64_t i = 0; i < n && st == QOV_OK; ++i)
        for (int64_t p = 0; p < n && st == QOV_OK; ++p) {
            const int64_t a = arcs->addArc(arcs, p, n + captains + i);
            if (a < 0 || arcs->setArcProperty(arcs, a, QOVEG_PROP_COST, static_cast<double>(kSpareCost)) != QOV_OK)
                st = QOV_S_NOMEM;
        }
    int64_t placed = 0;
    if (st == QOV_OK && n > 0) {
        s->setOption(s, 100, 0);
        st = s->solve(s, arcs);
        int64_t count = 0;
        const int64_t* solution = nullptr;
        if (st == QOV_OK) st = s->result(s, QOVGR_RESULT_ARCS, &count, &solution);
        for (int64_t k = 0; st == QOV_OK && k < count; ++k) {
            double c = 0;
            int64_t from = 0, to = 0;
            if ((st = arcs->arcProperty(arcs, solution[k], QOVEG_PROP_COST, &c)) != QOV_OK ||
                (st = arcs->arcEnds(arcs, solution[k], &from, &to)) != QOV_OK)
                break;
            if (from < 0 || from >= n) continue;
            const HdfsPartTableEntry& e = table[static_cast<size_t>(from)];
            if (c < static_cast<double>(kSpareCost)) {
                choice[static_cast<size_t>(from)] = static_cast<int32_t>(to - n);
                ++placed;
                continue;
            }
            if (sharing == 0) {
                st = TWVS1_HDFS_CJOIN_BAL;
                break;
            }
            /* a spare slot: the holder of least size + load, loads as they stood before this table */
            int32_t best = -1;
            for (int32_t h : e.holders)
                if (h >= 0 && h < captains &&
                    (best < 0 || e.sizeBlocks + (*loads)[static_cast<size_t>(h)] <
                                     e.sizeBlocks + (*loads)[static_cast<size_t>(best)]))
                    best = h;
            if (best < 0) break;
            choice[static_cast<size_t>(from)] = best;
            ++placed;
        }
    }
    if (arcs != nullptr) arcs->destroy(arcs);
    if (net != nullptr) net->destroy(net);
    if (g != nullptr) g->destroy(g);
    if (s != nullptr) s->destroy(s);
    *allPlaced = placed == n ? 1 : 0;
    if (st != QOV_OK) return st;
    if (*allPlaced == 0) return TWVS1_HDFS_CJOIN_BAL;
    for (int64_t p = 0; p < n; ++p) {
        const int32_t c = choice[static_cast<size_t>(p)];
        int64_t& load = (*loads)[static_cast<size_t>(c)];
        if (load == 0) ++*used;
        load += table[static_cast<size_t>(p)].sizeBlocks;
        (*plan)[static_cast<size_t>(2 * p)] = table[static_cast<size_t>(p)].partNumber;
        (*plan)[static_cast<size_t>(2 * p + 1)] = c;
    }
    return QOV_OK;
}

namespace {

void bcastPlan(const std::vector<int32_t>& plan) {
    GridFunctionSlots* t = grid();
    int32_t n = static_cast<int32_t>(plan.size());
    ostrelBcastInt(&n, t->generalRank);
    std::vector<int32_t> copy = plan;
    if (n > 0) ostrel_MPI_Bcast(copy.data(), n, t->typeInt32, t->generalRank, t->commWorld);
}

/*
** The common part table of several cubes: the first cube's parts, each
** with those of its holders that hold the same part number in every other
** cube. False when a cube has no parts or a part has no common holder.
*/
bool commonTable(const std::vector<HdfsCubeInfo*>& cubes, std::vector<HdfsPartTableEntry>* out) {
    *out = cubes[0]->partTable;
    for (HdfsCubeInfo* c : cubes)
        if (c == nullptr || c->partTable.empty()) return false;
    for (HdfsPartTableEntry& e : *out) {
        std::vector<int32_t> keep;
        for (int32_t h : e.holders) {
            bool everywhere = true;
            for (size_t k = 1; k < cubes.size() && everywhere; ++k) {
                const auto& t = cubes[k]->partTable;
                auto x = std::find_if(t.begin(), t.end(), [&](const HdfsPartTableEntry& y) { return y.partNumber == e.partNumber; });
                everywhere = x != t.end() && std::find(x->holders.begin(), x->holders.end(), h) != x->holders.end();
            }
            if (everywhere) keep.push_back(h);
        }
        if (keep.empty()) return false;
        e.holders = keep;
    }
    return true;
}

}  // namespace

QovStatus GeneralSelectHdfsCubeFileParts(GeneralNode* g, HdfsSelection* sel, int32_t* captainsUsed, int32_t* partsOut) {
    if (captainsUsed != nullptr) *captainsUsed = 0;
    if (partsOut != nullptr) *partsOut = 0;
    if (sel == nullptr || sel->cubes.empty() || sel->cubes[0] == nullptr) return QOV_OK;
    QOVHandle* h = Exported_QOVHandle;
    NodeState* ns = g != nullptr ? g->node : nullptr;
    QOVJournal* journal = ns != nullptr ? ns->taskJnl : sel->cubes[0]->journal;
    const int32_t captains = grid()->generalRank;
    const size_t cubes = sel->cubes.size();
    size_t planned = 0;
    int32_t used = 0, parts = 0;
    std::vector<int64_t> loads(static_cast<size_t>(captains), 0);
    std::vector<int32_t> plan;
    QovStatus st = QOV_OK;
    if (sel->cubes[0]->partTable.empty()) st = TWVS1_HDFS_LOAD_FAIL;
    for (HdfsCubeInfo* c : sel->cubes)
        if (st == QOV_OK && (c == nullptr || c->partCountError != 0)) st = TWVS1_HDFS_CJOIN_BAL;
    QovegraphExt* graph = nullptr;
    QovgrorExt* solver = nullptr;
    if (st == QOV_OK) {
        graph = reinterpret_cast<QovegraphExt*>(h->qovExtensionLoad(h, L"qovegraph", 9, journal, nullptr));
        solver = graph != nullptr ? reinterpret_cast<QovgrorExt*>(h->qovExtensionLoad(h, L"qovgror", 7, journal, nullptr))
                                  : nullptr;
        if (solver == nullptr) st = HDFS_S_NO_EXTENSION;
    }
    const bool strict = sel->wideLoad == 0 || sel->runType == 4 || sel->loadMode == 1;
    const bool commonSharing = !strict && sel->loadMode == 4;
    const int32_t weighted = sel->loadMode == 2 ? 1 : 0;
    std::vector<int32_t> strictList;
    if (st == QOV_OK && !strict && !commonSharing) {
        for (size_t k = 0; k < cubes && st == QOV_OK; ++k) {
            int32_t all = 0;
            st = genFindPartDistForCube(journal, graph, solver, sel->cubes[k]->partTable, captains, 1, weighted, &all,
                                        &used, &loads, &plan);
            if (st == QOV_OK) {
                bcastPlan(plan);
                parts += static_cast<int32_t>(plan.size() / 2);
                ++planned;
            }
        }
    } else if (st == QOV_OK) {
        std::vector<HdfsPartTableEntry> common;
        if (cubes == 1) common = sel->cubes[0]->partTable;
        else if (!commonTable(sel->cubes, &common)) st = TWVS1_HDFS_CJOIN_BAL;
        int32_t all = 0;
        if (st == QOV_OK)
            st = genFindPartDistForCube(journal, graph, solver, common, captains, commonSharing ? 1 : 0, weighted, &all,
                                        &used, &loads, &plan);
        if (st == QOV_OK) {
            for (; planned < cubes; ++planned) bcastPlan(plan);
            parts = static_cast<int32_t>(cubes * (plan.size() / 2));
        }
    }
    if (graph != nullptr) h->qovExtensionRelease(h, &graph->base);
    if (solver != nullptr) h->qovExtensionRelease(h, &solver->base);
    if (st != QOV_OK) {
        /* every Captain leaves its call for each cube not planned */
        for (; planned < cubes; ++planned) {
            int32_t none = -1;
            ostrelBcastInt(&none, grid()->generalRank);
        }
        return st;
    }
    sel->partMap.assign(static_cast<size_t>(captains), -1);
    for (size_t p = 0; p + 1 < plan.size(); p += 2) sel->partMap[static_cast<size_t>(plan[p + 1])] = plan[p];
    sel->captainList.clear();
    if (!strict) {
        for (int32_t c = 0; c < captains; ++c)
            if (loads[static_cast<size_t>(c)] != 0) sel->captainList.push_back(c);
    } else {
        sel->captainList.assign(static_cast<size_t>(used), -1);
        for (size_t p = 0; p + 1 < plan.size(); p += 2)
            if (plan[p] >= 0 && plan[p] < used) sel->captainList[static_cast<size_t>(plan[p])] = plan[p + 1];
    }
    if (captainsUsed != nullptr) *captainsUsed = used;
    if (partsOut != nullptr) *partsOut = parts;
    return QOV_OK;
}

QovStatus CaptainSelectHdfsCubeFileParts(CaptainNode* c, HdfsCubeInfo* info, std::vector<int32_t>* parts) {
    GridFunctionSlots* t = grid();
    if (parts != nullptr) parts->clear();
    int32_t n = 0;
    ostrelBcastInt(&n, t->generalRank);
    if (n < 0) return TWVS1_HDFS_CJOIN_BAL;
    if (n == 0) return QOV_OK;
    if (n % 2 != 0 || n > 2 * kListingMax) return TWVS1_HDFS_CJOIN_BAL;
    std::vector<int32_t> plan(static_cast<size_t>(n), -1);
    ostrel_MPI_Bcast(plan.data(), n, t->typeInt32, t->generalRank, t->commWorld);
    const int32_t me = c != nullptr && c->node != nullptr ? c->node->ownRank : info != nullptr ? info->rank : -1;
    std::vector<int32_t> mine;
    for (int32_t p = 0; p + 1 < n; p += 2)
        if (plan[static_cast<size_t>(p) + 1] == me) mine.push_back(plan[static_cast<size_t>(p)]);
    if (info != nullptr) {
        if (info->parts.size() != mine.size()) info->parts.assign(mine.size(), HdfsMappedPart{});
        for (size_t k = 0; k < mine.size(); ++k) info->parts[k].partNumber = mine[k];
    }
    if (parts != nullptr) *parts = mine;
    return QOV_OK;
}

/* ============================================================ Mapping */

namespace {

void emptySlot(HdfsMappedPart* s) {
    s->base = nullptr;
    s->mappedLength = 0;
    s->entryCount = 0;
    s->headerWord = 0;
    std::fill(s->entries.begin(), s->entries.end(), HdfsMappedPart::Entry{});
}

/* The slot's entries from the stored header at its base (a header that does not check empties the slot). */
QovStatus fillEntries(HdfsMappedPart* s) {
    StoredPartHeader h{};
    if (s->mappedLength < static_cast<int64_t>(sizeof h)) {
        emptySlot(s);
        return QOV_OK;
    }
    memcpy(&h, s->base, sizeof h);
    if (h.marker != HDFS_PART_MARKER || h.seven != 7 || h.version != 113 || h.entryCount < 0 ||
        24 + 24 * static_cast<int64_t>(h.entryCount) > s->mappedLength) {
        emptySlot(s);
        return QOV_OK;
    }
    s->partNumber = h.partNumber;
    s->entryCount = h.entryCount;
    s->headerWord = h.seven;
    std::fill(s->entries.begin(), s->entries.end(), HdfsMappedPart::Entry{});
    if (h.entryCount <= 0) return QOV_OK;
    if (h.entryCount > static_cast<int32_t>(s->entries.size())) s->entries.resize(static_cast<size_t>(h.entryCount));
    for (int32_t k = 0; k < h.entryCount; ++k) {
        StoredPartEntry e{};
        memcpy(&e, s->base + 24 + 24 * static_cast<int64_t>(k), sizeof e);
        if (e.slice < 0 || e.slice >= static_cast<int32_t>(s->entries.size())) return QOV_S_BADARG;
        if (e.offset < 0 || e.size < 0 || e.offset > s->mappedLength || e.size > s->mappedLength - e.offset)
            return QOV_S_BADARG;
        s->entries[static_cast<size_t>(e.slice)] = {e.slice, e.size, e.offset, s->base + e.offset};
    }
    return QOV_OK;
}

}  // namespace

QovStatus MapCubeFileFromHdfs(HdfsCubeInfo* info, int32_t partNumber, int32_t slot) {
    if (info == nullptr || info->onGeneral != 0) return QOV_OK;
    if (slot < 0 || slot >= static_cast<int32_t>(info->parts.size())) return QOV_S_BADARG;
    HdfsMappedPart& s = info->parts[static_cast<size_t>(slot)];
    HdfsTableHandle* h = info->handle;
    int32_t found = -1;
    if (h != nullptr) {
        h->rowLength = info->rowWidth;
        h->current = -1;
        for (size_t k = 0; k < h->records.size() && found < 0 && partNumber >= 0; ++k)
            if (h->records[k].state == 0 && recordPart(h, h->records[k]) == partNumber) found = static_cast<int32_t>(k);
    }
    if (found >= 0) {
        h->current = found;
        h->cursor = found;
        const uint8_t* data = nullptr;
        int64_t length = 0;
        if (assignHadoopBuffer(h, &data, &length) != 0 || data == nullptr) {
            emptySlot(&s);
            return QOV_OK;
        }
        s.base = data;
        s.mappedLength = length;
    } else if (s.base == nullptr) {
        emptySlot(&s);
        return QOV_OK;
    }
    return fillEntries(&s);
}

bool HasHdfsCubeFile(const HdfsCubeInfo* info, int32_t slot) {
    return info != nullptr && slot >= 0 && slot < static_cast<int32_t>(info->parts.size()) &&
           info->parts[static_cast<size_t>(slot)].base != nullptr;
}

int32_t GetHdfsCubeDataPtrs(const HdfsCubeInfo* info, int32_t slice, QOVPool* pool, CbfImageList* out) {
    if (out == nullptr) return 0;
    qovrcbfImageListFree(out);
    if (info == nullptr || pool == nullptr || info->parts.empty()) return 0;
    std::vector<CbfImage> images(info->parts.size(), CbfImage{nullptr, 0});
    for (size_t k = 0; k < info->parts.size(); ++k) {
        const HdfsMappedPart& p = info->parts[k];
        if (slice >= 0 && slice < static_cast<int32_t>(p.entries.size()) && p.entries[static_cast<size_t>(slice)].address != nullptr)
            images[k] = {p.entries[static_cast<size_t>(slice)].address, static_cast<uint64_t>(p.entries[static_cast<size_t>(slice)].size)};
    }
    if (qovrcbfImageListSet(out, pool, static_cast<int32_t>(images.size()), images.data()) != QOV_OK) return 0;
    return static_cast<int32_t>(images.size());
}

QovStatus GetHdfsCubeFileInfo(const HdfsCubeInfo* info, int32_t* rowWidth, int64_t* mappedLength) {
    if (rowWidth != nullptr) *rowWidth = info != nullptr ? info->rowWidth : 0;
    if (mappedLength != nullptr) *mappedLength = info != nullptr && !info->parts.empty() ? info->parts[0].mappedLength : 0;
    return QOV_OK;
}

namespace {

/* Part p holds slice (its entry has an address). */
bool partHolds(const HdfsMappedPart& p, int32_t slice) {
    return slice >= 0 && slice < static_cast<int32_t>(p.entries.size()) && p.entries[static_cast<size_t>(slice)].address != nullptr;
}

/*
** The writer's thread shares of one mapped part from its layout extension:
** T state counts, the first state and the last horizon thread into r
** (T + 2 words). The writer's thread count goes to *writerT when the
** extension gives one. False when the part was written with another
** thread count than T, or the extension does not fit in the mapping.
*/
bool partShares(const HdfsMappedPart& p, int32_t T, int32_t* r, int32_t* writerT) {
    const int64_t length = p.mappedLength;
    bool ok = p.base != nullptr && length >= 24;
    auto word = [&](int64_t pos) {
        int32_t v = 0;
        if (ok && pos >= 0 && pos + 4 <= length) memcpy(&v, p.base + pos, 4);
        else ok = false;
        return v;
    };
    const int32_t E = word(20);
    ok = ok && E >= 0 && E <= HDFS_PART_ENTRIES;
    int64_t at = 24 + 24 * static_cast<int64_t>(E);
    const int32_t t = word(at);
    if (ok && writerT != nullptr) *writerT = t;
    ok = ok && t == T;
    at += 16;
    for (int32_t u = 0; u < T && ok; ++u, at += 4) r[u] = word(at);
    const int32_t lastHorizon = word(at);
    at += 4 + 12 + 8;                                  /* base cells, separate states, flag area, price offset */
    const int32_t K = word(at);
    ok = ok && K >= 0 && K <= length;
    at += 4 + 4 * static_cast<int64_t>(K) + roundUp(K, 4);
    const int32_t V = word(at);
    ok = ok && V >= 0 && V <= length;
    at += 4 + 8 * static_cast<int64_t>(V) + roundUp(V, 4);
    r[T] = word(at);
    r[T + 1] = lastHorizon;
    return ok;
}

/* The opening words of a slice that parts priced by state must share: the LEVELS and POSITIONS headers. */
int64_t sharedHeaderBytes(int32_t slice) { return slice == CBF_SLICE_LEVELS ? 8 : slice == CBF_SLICE_POSITIONS ? 16 : 0; }

}  // namespace

QovStatus GetHdfsPartShares(const HdfsCubeInfo* info, int32_t slice, int32_t T, QOVPool* pool, int32_t* parts,
                            int32_t** out) {
    if (parts == nullptr || out == nullptr) return 0x803FC009u;
    *parts = 0;
    *out = nullptr;
    if (info == nullptr || pool == nullptr || T < 1) return 0x803FC009u;
    int32_t n = 0;
    for (const HdfsMappedPart& p : info->parts) n += partHolds(p, slice) ? 1 : 0;
    if (n == 0) return QOV_OK;
    const uint64_t row = static_cast<uint64_t>(T) + 2;
    auto* w = static_cast<int32_t*>(pool->alloc(pool, 4 * row * static_cast<uint64_t>(n), QOV_ALLOC_ZERO));
    if (w == nullptr) return 0x803FC002u;
    int32_t k = 0;
    for (const HdfsMappedPart& p : info->parts) {
        if (!partHolds(p, slice)) continue;
        if (!partShares(p, T, w + row * static_cast<uint64_t>(k), nullptr)) {
            pool->free(pool, w);
            return 0x803FC009u;
        }
        ++k;
    }
    *parts = n;
    *out = w;
    return QOV_OK;
}

QovStatus HdfsPartsPricedByState(const HdfsCubeInfo* info, int32_t T, bool* byState) {
    if (byState == nullptr) return 0x803FC009u;
    *byState = false;
    if (info == nullptr || T < 1) return 0x803FC009u;
    std::vector<int32_t> first(static_cast<size_t>(T) + 2), other(static_cast<size_t>(T) + 2);
    int32_t held = 0;
    for (const HdfsMappedPart& p : info->parts) {
        if (!partHolds(p, CBF_SLICE_PRICES)) continue;
        int32_t writerT = 0;
        std::vector<int32_t>& r = held == 0 ? first : other;
        if (!partShares(p, T, r.data(), &writerT)) {
            if (info->journal != nullptr) {
                if (writerT > 0 && writerT != T)
                    qovlMessageToJnl(info->journal, QOV_LVL_ERROR,
                                     L"Part %d of the stored cube was written with %d pricing threads; this node has %d.", 0,
                                     p.partNumber, writerT, T);
                else
                    qovlMessageToJnl(info->journal, QOV_LVL_ERROR,
                                     L"The layout of part %d of the stored cube does not fit in its block.", 0, p.partNumber);
            }
            return 0x803FC009u;
        }
        /* parts priced by position all hold every state in the same shares; parts priced by state hold their own */
        if (held++ > 0 && other != first) *byState = true;
    }
    return QOV_OK;
}

QovStatus GetHdfsCubeSliceImages(const HdfsCubeInfo* info, int32_t slice, int32_t T, QOVPool* pool, CbfImageList* out) {
    if (out == nullptr) return 0x803FC009u;
    qovrcbfImageListFree(out);
    CbfImageList all{};
    const int32_t n = GetHdfsCubeDataPtrs(info, slice, pool, &all);
    int32_t kept = 0;
    for (int32_t k = 0; k < n; ++k)
        if (all.images[k].bytes != nullptr) all.images[kept++] = all.images[k];
    QovStatus st = QOV_OK;
    const int64_t head = sharedHeaderBytes(slice);
    if (kept > 1 && head > 0) {
        bool byState = false;
        st = HdfsPartsPricedByState(info, T, &byState);
        if (st == QOV_OK && byState) {
            /* the positions and their class-variable levels of parts priced by state are the same: one partition of them */
            const CbfImage& a = all.images[0];
            for (int32_t k = 1; k < kept && st == QOV_OK; ++k) {
                const CbfImage& b = all.images[k];
                const bool alike = a.length >= static_cast<uint64_t>(head) && b.length >= static_cast<uint64_t>(head) &&
                                   memcmp(a.bytes, b.bytes, static_cast<size_t>(head)) == 0 &&
                                   (slice != CBF_SLICE_POSITIONS || a.length == b.length);
                if (alike) continue;
                if (info->journal != nullptr)
                    qovlMessageToJnl(info->journal, QOV_LVL_ERROR,
                                     L"The parts of the cube priced by state on this node hold unlike %hs.", 0,
                                     slice == CBF_SLICE_LEVELS ? "class-variable levels" : "positions");
                st = 0x803FC009u;
            }
            kept = 1;
        }
    }
    if (st == QOV_OK) st = qovrcbfImageListSet(out, pool, kept, all.images);
    qovrcbfImageListFree(&all);
    return st;
}

/* ============================================================ Market states */

QovStatus LoadStatesFileFromHdfs(const HdfsDataSetLoader* loader, HdfsCubeInfo* info, const char* statesName,
                                 int32_t cube) {
    const int32_t general = info != nullptr && info->onGeneral != 0 ? 1 : 0;
    QovStatus st = QOV_OK;
    if (loader == nullptr || info == nullptr) {
        st = QOV_S_BADARG;
        if (info != nullptr && info->journal != nullptr)
            qovlMessageToJnl(info->journal, QOV_LVL_ERROR, L"The market states of a stored cube cannot be loaded on this grid.", 0);
    } else if (!loader->isLoaded(loader->ctx, cube, HDFS_DS_MARKET_STATES)) {
        st = loader->varsLoad(loader->ctx, cube, HDFS_DS_MARKET_STATES, general != 0 ? statesName : nullptr);
        if (st == QOV_OK) st = loader->dataLoad(loader->ctx, cube, HDFS_DS_MARKET_STATES);
    }
    return SyncStatus(general, st);
}

/* ==================================================== The stored cubes of a run */

HdfsCubeEntry* HdfsRunCubeEntry(NodeState* ns, int32_t i) {
    if (ns == nullptr || ns->cubes == nullptr || i < 0 || i >= std::max(1, ns->base.cubeCount)) return nullptr;
    if (ns->cubes[i].hdfs == nullptr) ns->cubes[i].hdfs = new (std::nothrow) HdfsCubeEntry{};
    return ns->cubes[i].hdfs;
}

HdfsCubeInfo* HdfsCubeOfRun(const NodeState* ns, int32_t i) {
    if (ns == nullptr || ns->cubes == nullptr || i < 0 || i >= std::max(1, ns->base.cubeCount)) return nullptr;
    const HdfsCubeEntry* e = ns->cubes[i].hdfs;
    return e != nullptr ? e->info : nullptr;
}

QovStatus OpenRunCubeFromHdfs(NodeState* ns, HdfsCubeEntry* e, QovStatus own, QOVJournal* journal) {
    const int32_t rank = ns->ownRank;
    const int32_t onGeneral = ns->isGeneral != 0 ? 1 : 0;
    QovStatus st = own;
    e->current = 0;
    for (int32_t pass = 0; pass < 2; ++pass) {
        if (pass == 1) {
            /* the alternative name, when there is one: every node knows it, so every node comes here or none */
            if (e->names[1][0] == 0) break;
            ReleaseHdfsCube(&e->info);
            e->current = 1;
        }
        QovStatus made = own;
        if (made == QOV_OK)
            made = InitCubeForHdfs(ns->base.pool, journal, onGeneral, rank, -1, e->names[e->current], &e->info,
                                   static_cast<int32_t>(HDFS_BLOCK_SIZE));
        /* an empty name makes no record: nothing could be read */
        if (made == QOV_OK && e->info == nullptr) made = QOV_S_BADARG;
        if (ostrelCapAndGenSync(rank, made != QOV_OK ? 1 : 0) != 0) {
            st = made != QOV_OK ? made : TWVS1_HDFS_LOAD_FAIL;
            ReleaseHdfsCube(&e->info);
            continue;
        }
        st = LoadCubeFileFromHdfs(e->info, journal);
        /* a table the store does not list opens without parts: nothing of the cube was read */
        const bool empty = st == QOV_OK && onGeneral != 0 && e->info->partTable.empty();
        if (st == QOV_OK && ostrelCapAndGenSync(rank, empty ? 1 : 0) != 0) st = TWVS1_HDFS_LOAD_FAIL;
        if (st == QOV_OK) return QOV_OK;
    }
    ReleaseHdfsCube(&e->info);
    e->current = 0;
    return st != QOV_OK ? st : TWVS1_HDFS_LOAD_FAIL;
}
