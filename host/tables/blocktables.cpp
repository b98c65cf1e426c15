/*
** Members of YXUHDAT libraries: block tables (<member>.yxuhdat) in the
** store's direct form, one file of slots, each slot a self-describing
** block of whole rows. Written plain, in compressed chunks and/or
** enciphered as the library's options ask (COMPRESS=YES, ENCRYPT=YES in
** its option text; the key is made from the password file the variable
** QOVMPI_YXUHDAT_PASSWORD_FILE names), read back through the same block
** library the grid reads them with (grid/cube/hdfs/hdfstable.h). Used by
** tables.cpp at open and commit.
*/
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "grid/cube/hdfs/hdfstable.h"
#include "tables_impl.h"

/* The kernel the table services started on loads the compression and cipher extensions. */
__attribute__((visibility("hidden"))) QOVHandle* HdfsKernelHandle() {
    qovtab::Session* s = qovtab::session();
    return s != nullptr ? s->kernel : nullptr;
}

namespace qovtab {

namespace {

/* An enciphered block and no password to make its key from. */
constexpr XoStatus kNoKeyMaterial = static_cast<XoStatus>(0x84BFCA11u);

XoStatus asXo(QovStatus st) { return static_cast<XoStatus>(st); }

std::wstring wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

std::string narrow(const uint8_t* p, int32_t bytes) {
    std::string s;
    for (int32_t k = 0; k + 4 <= bytes; k += 4) {
        uint32_t c = 0;
        std::memcpy(&c, p + k, 4);
        s += c < 0x100 ? static_cast<char>(c) : '?';
    }
    return s;
}

std::string upperOf(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return s;
}

/* The value of KEY= in the option text (case-blind, a word of its own); false when absent. */
bool optionValue(const std::string& text, const char* key, std::string* value) {
    const std::string t = upperOf(text), k = std::string(key) + "=";
    for (size_t at = t.find(k); at != std::string::npos; at = t.find(k, at + 1)) {
        if (at > 0 && t[at - 1] != ' ' && t[at - 1] != '\t' && t[at - 1] != ',') continue;
        size_t v = at + k.size(), e = v;
        if (v < t.size() && (t[v] == '"' || t[v] == '\'')) {
            e = t.find(t[v], v + 1);
            if (e == std::string::npos) return value->clear(), true;
            *value = t.substr(v + 1, e - v - 1);
            return true;
        }
        while (e < t.size() && t[e] != ' ' && t[e] != '\t' && t[e] != ',' && t[e] != ';') ++e;
        *value = t.substr(v, e - v);
        return true;
    }
    return false;
}

/* A YES/NO option: absent gives no; any other value XO_S_BADARG. */
XoStatus yesNo(const std::string& text, const char* key, bool* on) {
    std::string v;
    *on = false;
    if (!optionValue(text, key, &v)) return XO_OK;
    if (v == "YES" || v == "Y") *on = true;
    else if (v != "NO" && v != "N") return XO_S_BADARG;
    return XO_OK;
}

/* The key material of the password file; no variable gives no key. */
QovStatus passwordKey(std::vector<uint8_t>* key) {
    std::string password;
    QovStatus st = getCryptPwdFromServerConfig(&password);
    if (st == QOV_OK && password.empty()) st = static_cast<QovStatus>(kNoKeyMaterial);
    if (st == QOV_OK) st = convertPwdToBinary(&password, key);
    HdfsWipe(&password);
    return st;
}

/* The column descriptions a block header repeats, with their texts kept alive in store. */
struct Described {
    std::vector<std::wstring> texts;
    std::vector<HdfsColumnSpec> cols;
    std::vector<int32_t> words; /* per column: 1 when its format is the writer's default */
};

void describe(const Layout& lay, Described* d) {
    d->texts.reserve(3 * lay.cols.size());
    for (const Column& c : lay.cols) {
        d->texts.push_back(wide(c.name));
        const std::wstring& n = d->texts.back();
        d->texts.push_back(wide(c.label));
        const std::wstring& l = d->texts.back();
        d->texts.push_back(wide(c.format));
        const std::wstring& f = d->texts.back();
        HdfsColumnSpec s{};
        s.name = n.c_str();
        s.nameChars = static_cast<int32_t>(n.size());
        s.label = l.empty() ? nullptr : l.c_str();
        s.labelChars = static_cast<int32_t>(l.size());
        s.type = c.type == XO_NUMERIC ? 1 : 2;
        s.offset = static_cast<int32_t>(c.offset);
        s.length = c.length;
        s.format = f.empty() ? nullptr : f.c_str();
        s.formatChars = static_cast<int32_t>(f.size());
        s.formatWidth = c.formatWidth;
        s.formatDecimals = c.formatDecimals;
        d->cols.push_back(s);
        d->words.push_back(c.defaultFormat != 0 ? 1 : 0);
    }
}

}  // namespace

bool blockEngine(const std::string& engine) { return engine == "YXUHDAT"; }

XoStatus blockOptions(const std::string& options, BlockOptions* out) {
    *out = BlockOptions{};
    XoStatus rc = yesNo(options, "COMPRESS", &out->compress);
    if (rc == XO_OK) rc = yesNo(options, "ENCRYPT", &out->encrypt);
    return rc;
}

/*
** A block table being written: the header laid out once, the rows not yet
** in a block, and the temporary file the finish renames over the table.
** Whole blocks go to the file as soon as rows enough for one are there,
** so the rows held stay below one block's worth (a compressed block's
** worth of rows before compression) whatever the table's size.
*/
struct BlockWriter {
    std::string path, tmp;
    int fd = -1;
    bool compress = false;
    Described d;
    HdfsTableLayout t{};
    std::vector<uint8_t> header;
    int64_t L = 0, bs = 0, fit = 0;
    HdfsCodec codec;
    std::vector<uint8_t> rows, block; /* live rows not yet in a block; the block being built */
    int64_t written = 0;              /* bytes in the file */
    int64_t blocks = 0;
};

namespace {

/* The most bytes held at once for any block table written: the slots handed over, rows waiting, the block built. */
std::atomic<int64_t> gHeldPeak{0};

void noteHeld(const BlockWriter* w, int64_t handed = 0) {
    const int64_t held = handed + static_cast<int64_t>(w->rows.capacity() + w->block.capacity());
    int64_t seen = gHeldPeak.load(std::memory_order_relaxed);
    while (held > seen && !gHeldPeak.compare_exchange_weak(seen, held, std::memory_order_relaxed)) {
    }
}

/*
** Write the waiting rows out as blocks while a block's worth is there;
** with last every row (an empty table gets one plain block that keeps its
** columns). Each block starts at the next multiple of the block size.
*/
XoStatus emitBlocks(BlockWriter* w, bool last) {
    const int64_t L = w->L;
    const int64_t total = static_cast<int64_t>(w->rows.size()) / L;
    /* compressed rows take less room: a compressed slot is tried with many times the plain rows */
    const int64_t most = w->compress ? 16 * w->fit : w->fit;
    int64_t r = 0;
    QovStatus st = QOV_OK;
    while (total - r >= most || (last && (r < total || w->blocks == 0))) {
        int64_t n = total - r < most ? total - r : most;
        HdfsTableLayout b = w->t;
        /* an empty table keeps its columns in one plain block: a compressed block holds a chunk */
        if (n == 0) b.flags &= ~HDFS_FLAG_COMPRESSED;
        /* the plain rows and the cipher's padding in one piece: the block never grows past them */
        if (!w->compress) w->block.reserve(w->header.size() + static_cast<size_t>(n * L) + 64);
        for (;;) {
            st = HdfsBuildBlock(&b, HDFS_LAYOUT_DIRECT, w->rows.data() + r * L, n, w->fit, &w->codec, &w->block);
            if (st != QOV_OK || static_cast<int64_t>(w->block.size()) <= w->bs || n <= 1) break;
            n = (n + 1) / 2; /* the rows do not fit: fewer of them */
        }
        if (st == QOV_OK && static_cast<int64_t>(w->block.size()) > w->bs) st = HDFS_S_FAILED;
        if (st != QOV_OK) break;
        noteHeld(w);
        const int64_t at = (w->written + w->bs - 1) / w->bs * w->bs; /* the gap before it reads as zeros */
        for (size_t done = 0; done < w->block.size();) {
            const ssize_t k =
                ::pwrite(w->fd, w->block.data() + done, w->block.size() - done, static_cast<off_t>(at) + done);
            if (k < 0 && errno == EINTR) continue;
            if (k <= 0) return XO_S_IO;
            done += static_cast<size_t>(k);
        }
        w->written = at + static_cast<int64_t>(w->block.size());
        ++w->blocks;
        r += n;
        if (n == 0) break;
    }
    if (r > 0) {
        const size_t gone = static_cast<size_t>(r * L);
        std::memmove(w->rows.data(), w->rows.data() + gone, w->rows.size() - gone);
        std::memset(w->rows.data() + w->rows.size() - gone, 0, gone);
        w->rows.resize(w->rows.size() - gone);
    }
    return asXo(st);
}

}  // namespace

int64_t blockWriterHeldPeak(bool reset) {
    return reset ? gHeldPeak.exchange(0, std::memory_order_relaxed) : gHeldPeak.load(std::memory_order_relaxed);
}

void blockWriterFree(BlockWriter* w) {
    if (w == nullptr) return;
    if (w->fd >= 0) {
        ::close(w->fd);
        ::unlink(w->tmp.c_str());
    }
    w->rows.resize(w->rows.capacity());
    HdfsWipe(&w->rows);
    w->block.resize(w->block.capacity());
    HdfsWipe(&w->block);
    HdfsCodecClose(&w->codec);
    delete w;
}

XoStatus blockWriterOpen(const std::string& path, const Layout& lay, const BlockOptions& o, BlockWriter** out) {
    *out = nullptr;
    const int64_t L = lay.recordLength;
    if (L < 1 || L > INT32_MAX / 2) return XO_S_TOOLARGE;
    BlockWriter* w = new BlockWriter;
    w->path = path;
    w->L = L;
    w->compress = o.compress;
    describe(lay, &w->d);
    const int32_t want = (o.compress ? HDFS_FLAG_COMPRESSED : 0) | (o.encrypt ? HDFS_FLAG_ENCRYPTED : 0);
    HdfsTableLayout& t = w->t;
    t.rowLength = static_cast<int32_t>(L);
    t.encoding = lay.encoding;
    t.flags = want;
    t.callerWords = w->d.words.data();
    t.callerWordCount = static_cast<int32_t>(w->d.words.size());
    t.columns = w->d.cols.data();
    t.columnCount = static_cast<int32_t>(w->d.cols.size());
    t.allColumns = 1;
    int32_t trailerAt = -1;
    QovStatus st = HdfsLayOutHeader(&t, HDFS_LAYOUT_DIRECT, &w->header, &trailerAt);
    if (st == QOV_OK) {
        /* a slot holds a row beside its header, chunk words and padding however long the row */
        const int64_t request = L + 64 > HDFS_DEFAULT_BLOCK ? L + 64 : 0;
        w->bs = HdfsFinalBlockSize(request, t.rowLength, o.compress, true, static_cast<int32_t>(w->header.size()));
        if (w->bs < 0) st = static_cast<QovStatus>(XO_S_TOOLARGE);
    }
    t.blockSize = w->bs;
    /* whole rows that fit a slot beside the header, the chunk words and the cipher's padding */
    w->fit = (w->bs - static_cast<int64_t>(w->header.size()) - 64) / L;
    if (st == QOV_OK && o.encrypt) st = passwordKey(&w->codec.key);
    if (st == QOV_OK) st = HdfsCodecOpen(&w->codec, want);
    if (st == QOV_OK) {
        w->tmp = tempNameFor(path);
        w->fd = ::open(w->tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (w->fd < 0) st = static_cast<QovStatus>(XO_S_IO);
    }
    if (st != QOV_OK) {
        blockWriterFree(w);
        return asXo(st);
    }
    *out = w;
    return XO_OK;
}

XoStatus blockWriterPut(BlockWriter* w, const uint8_t* slots, int64_t nslots) {
    const int64_t L = w->L;
    const size_t enough = static_cast<size_t>((w->compress ? 16 * w->fit : w->fit) * L);
    /* room for a block's worth of rows at most: they go out once it is there */
    const size_t want = std::min(enough + static_cast<size_t>(L), w->rows.size() + static_cast<size_t>(nslots * L));
    if (w->rows.capacity() < want) w->rows.reserve(want);
    for (int64_t k = 0; k < nslots; ++k) {
        const uint8_t* p = slots + k * (1 + L);
        if (p[0] == 0) w->rows.insert(w->rows.end(), p + 1, p + 1 + L);
        if (w->rows.size() < enough) continue;
        noteHeld(w, nslots * (1 + L));
        const XoStatus rc = emitBlocks(w, false);
        if (rc != XO_OK) return rc;
    }
    noteHeld(w, nslots * (1 + L));
    return XO_OK;
}

XoStatus blockWriterFinish(BlockWriter* w) {
    XoStatus rc = emitBlocks(w, true);
    if (rc == XO_OK) {
        const int fd = w->fd;
        w->fd = -1; /* closed, and the temporary renamed or removed, by the finish */
        rc = finishTemp(fd, w->tmp, w->path);
    }
    blockWriterFree(w);
    return rc;
}

XoStatus blockWriterTakeBack(BlockWriter* w, std::vector<uint8_t>* slots) {
    std::vector<uint8_t> back;
    XoStatus rc = XO_OK;
    if (w->blocks > 0) {
        Layout lay;
        int64_t n = 0;
        rc = blockMemberRead(w->tmp, &lay, &back, &n);
    }
    if (rc == XO_OK) {
        const int64_t L = w->L, waiting = static_cast<int64_t>(w->rows.size()) / L;
        back.reserve(back.size() + static_cast<size_t>(waiting * (L + 1)) + slots->size());
        for (int64_t r = 0; r < waiting; ++r) {
            back.push_back(0);
            back.insert(back.end(), w->rows.data() + r * L, w->rows.data() + (r + 1) * L);
        }
        back.insert(back.end(), slots->begin(), slots->end());
        slots->swap(back);
    }
    HdfsWipe(&back);
    blockWriterFree(w);
    return rc;
}

XoStatus blockMemberWrite(const std::string& path, const Layout& lay, const uint8_t* slots, int64_t nslots,
                          const BlockOptions& o) {
    BlockWriter* w = nullptr;
    XoStatus rc = blockWriterOpen(path, lay, o, &w);
    if (rc != XO_OK) return rc;
    rc = blockWriterPut(w, slots, nslots);
    if (rc != XO_OK) {
        blockWriterFree(w);
        return rc;
    }
    return blockWriterFinish(w);
}

XoStatus blockMemberRead(const std::string& path, Layout* lay, std::vector<uint8_t>* slots, int64_t* nslots) {
    slots->clear();
    *nslots = 0;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? XO_S_MISSING : XO_S_IO;
    struct stat sb;
    std::vector<uint8_t> file;
    bool ok = ::fstat(fd, &sb) == 0 && S_ISREG(sb.st_mode);
    if (ok) {
        file.resize(static_cast<size_t>(sb.st_size));
        ok = sb.st_size == 0 || fullRead(fd, file.data(), sb.st_size) == 0;
    }
    ::close(fd);
    if (!ok) return XO_S_IO;
    const int64_t size = static_cast<int64_t>(file.size());
    HdfsHeaderView first{};
    QovStatus st = HdfsReadHeader(file.data(), size, HDFS_LAYOUT_DIRECT, &first);
    if (st != QOV_OK) return asXo(st);
    const int64_t bs = first.blockSize;
    if (bs < HDFS_DIRECT_FIXED || bs % 4096 != 0) return asXo(HDFS_S_BADBLOCK);
    /* the columns, from the first block */
    Layout out;
    out.encoding = first.encoding;
    out.recordLength = first.rowLength;
    int32_t at = first.columnsAt;
    for (int32_t k = 0; k < first.columnCount; ++k) {
        HdfsColumnView c{};
        st = HdfsNextColumn(file.data(), &first, &at, &c);
        if (st != QOV_OK) return asXo(st);
        Column col;
        col.name = narrow(c.name, c.nameBytes);
        col.label = narrow(c.label, c.labelBytes);
        if ((c.flags & 0x80) == 0) col.format = narrow(c.format, c.formatBytes);
        col.type = c.type == 1 ? XO_NUMERIC : XO_CHAR;
        col.length = c.length;
        col.offset = c.offset;
        col.formatWidth = c.formatWidth;
        col.formatDecimals = c.formatDecimals;
        int32_t word = 0;
        if (first.callerBytes >= 4 * (k + 1)) std::memcpy(&word, file.data() + first.callerAt + 4 * k, 4);
        col.defaultFormat = word != 0 ? 1 : 0;
        if (col.name.empty() || col.name.size() > 32 || col.name.find('\0') != std::string::npos ||
            col.label.size() > 256 || col.format.size() > 32 || (col.type == XO_NUMERIC && col.length != 8) ||
            col.length < 1)
            return asXo(HDFS_S_BADBLOCK);
        out.cols.push_back(std::move(col));
    }
    HdfsCodec codec;
    int32_t flags = 0;
    for (int64_t b = 0; b < size; b += bs) {
        HdfsHeaderView v{};
        st = HdfsReadHeader(file.data() + b, size - b < bs ? size - b : bs, HDFS_LAYOUT_DIRECT, &v);
        if (st != QOV_OK) break;
        flags |= v.flags & (HDFS_FLAG_COMPRESSED | HDFS_FLAG_ENCRYPTED);
    }
    if (st == QOV_OK && (flags & HDFS_FLAG_ENCRYPTED) != 0) st = passwordKey(&codec.key);
    if (st == QOV_OK) st = HdfsCodecOpen(&codec, flags);
    HdfsBlockRows rows;
    const int64_t L = out.recordLength;
    for (int64_t b = 0; st == QOV_OK && b < size; b += bs) {
        st = HdfsDecodeBlock(file.data() + b, size - b < bs ? size - b : bs, HDFS_LAYOUT_DIRECT, &codec, &rows);
        if (st != QOV_OK) break;
        if (rows.header.rowLength != L || rows.header.columnCount != first.columnCount) {
            st = HDFS_S_BADBLOCK;
            break;
        }
        slots->reserve(slots->size() + static_cast<size_t>(rows.rowCount * (L + 1)));
        for (int64_t r = 0; r < rows.rowCount; ++r) {
            slots->push_back(0);
            slots->insert(slots->end(), rows.rows + r * L, rows.rows + (r + 1) * L);
        }
        *nslots += rows.rowCount;
    }
    HdfsWipe(&rows.owned);
    HdfsCodecClose(&codec);
    if (st != QOV_OK) {
        HdfsWipe(slots);
        *nslots = 0;
        return asXo(st);
    }
    *lay = std::move(out);
    return XO_OK;
}

}  // namespace qovtab
