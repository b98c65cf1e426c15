/*
** The store's start-script channel: the launch of the name-node or
** data-node script, its reads and writes, the status replies with their
** messages, and the store's availability. Every request to the store's
** scripts (listing, writing, removal) goes through it.
*/
#include "grid/cube/qovrhadoop.h"

#include <algorithm>
#include <cwchar>

#include "grid/cube/hdfs/hdfstable.h"
#include "grid/cube/qovrhadoop_internal.h"
#include "qovext.h"
#include "qovjnl.h"

namespace {

constexpr int64_t kWriteMax = 67108864; /* largest single write to a script */

/* Wide copy of narrow ASCII or UTF-8 text for the launcher (bytes above 0x7F kept as they are decoded). */
std::wstring toWide(const std::string& s) {
    // Decodes UTF-8 into one wide character per code point, without checking that the text is well
    // formed. The bytes C3 A9 give 3 from the first byte, then (3 << 6) | 0x29 = 0xE9.
    std::wstring w;
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        uint32_t v = c;
        size_t n = 1;
        if (c >= 0xF0) {
            v = c & 0x07;
            n = 4;
        } else if (c >= 0xE0) {
            v = c & 0x0F;
            n = 3;
        } else if (c >= 0xC0) {
            v = c & 0x1F;
            n = 2;
        }
        // A sequence cut off by the end of the text uses the bytes there are; i then passes the
        // end and the outer loop stops.
        for (size_t k = 1; k < n && i + k < s.size(); ++k) v = (v << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        w.push_back(static_cast<wchar_t>(v));
        i += n;
    }
    return w;
}

}  // namespace

namespace qovrhadoop {

/* ------------------------------------------------------ Channel I/O */

bool readAll(HadoopCommChannel* ch, void* buf, int64_t n) {
    // One read may deliver less than asked for, so the loop goes on until n bytes have come. End
    // of input and errors both give false, and buf may then be partly filled.
    char* b = static_cast<char*>(buf);
    while (n > 0) {
        const int64_t r = ch->process->read(ch->process, b, n, ch->reserved);
        if (r <= 0) return false;
        b += r;
        n -= r;
    }
    return true;
}

// Numbers travel as raw bytes in this machine's byte order, in both directions.
bool readI32(HadoopCommChannel* ch, int32_t* v) { return readAll(ch, v, 4); }

// safeWrite returns 0 for success, so the comparison turns its result into the true-for-success of
// these helpers.
bool writeI32(HadoopCommChannel* ch, int32_t v) { return safeWrite(ch, &v, 4) == 0; }
bool writeI64(HadoopCommChannel* ch, int64_t v) { return safeWrite(ch, &v, 8) == 0; }

// The bytes follow their count without a terminator. For n = 0 the count alone goes out.
bool writeText(HadoopCommChannel* ch, const char* s, int32_t n) { return writeI32(ch, n) && safeWrite(ch, s, n) == 0; }

/* A text of 4-byte characters from narrow ASCII text: its byte count, then the characters. */
bool writeWide(HadoopCommChannel* ch, const std::string& s) {
    // The count is in bytes, not characters: "BEST" is announced as 16 and followed by four 4-byte
    // numbers. Each input byte becomes one character, which is right for ASCII only.
    if (!writeI32(ch, static_cast<int32_t>(4 * s.size()))) return false;
    for (unsigned char c : s)
        if (!writeI32(ch, static_cast<int32_t>(c))) return false;
    return true;
}

/* A text of at most cap bytes into out; longer is a protocol failure. */
bool readBoundedText(HadoopCommChannel* ch, int32_t cap, std::string* out) {
    // When the length is refused its text stays unread, so the channel is out of step and must be
    // closed, as writeHDFSData does.
    int32_t n = 0;
    if (!readI32(ch, &n) || n < 0 || n > cap) return false;
    out->resize(static_cast<size_t>(n));
    return n == 0 || readAll(ch, out->data(), n);
}

/* A setting's text (narrow UTF-8), empty when it is not set. */
std::string settingUtf8(const QOVChar* name) {
    // Reads the setting into a fixed buffer and encodes it as UTF-8. The size passed in is the
    // room in bytes, one character short of the buffer; the size that comes back is divided by the
    // character size to get the count.
    QOVHandle* h = Exported_QOVHandle;
    QOVChar buf[kPathChars];
    int64_t size = (kPathChars - 1) * static_cast<int64_t>(sizeof(QOVChar));
    if (h == nullptr ||
        h->qovNameValueGet(h, name, static_cast<int64_t>(wcslen(name)), QOV_NV_TEXT, buf, &size) != QOV_OK)
        return {};
    const int64_t n = size / static_cast<int64_t>(sizeof(QOVChar));
    std::string out;
    for (int64_t i = 0; i < n; ++i) {
        const uint32_t c = static_cast<uint32_t>(buf[i]);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            // Two-byte form: 0xE9 gives 0xC0 | 3 = C3 and 0x80 | 0x29 = A9, the reverse of what
            // toWide does.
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

}  // namespace qovrhadoop

using namespace qovrhadoop;

/* ============================================================ Script channel */

HadoopCommChannel* SetupSocket(QovStatus* st, int32_t rank) {
    *st = QOV_S_NOMEM;
    // The status starts as QOV_S_NOMEM, so each null return before the launch reports that code;
    // from then on it is the launcher's. The channel lives inside its own pool, zero-filled, so
    // its process and journal are null until they are set.
    QOVHandle* h = Exported_QOVHandle;
    if (h == nullptr) return nullptr;
    QOVPoolParams pp{};
    QOVPool* pool = h->qovPoolCreate(h, &pp, L"HadoopComm Pool", nullptr);
    if (pool == nullptr) return nullptr;
    HadoopCommChannel* ch =
        static_cast<HadoopCommChannel*>(pool->alloc(pool, sizeof(HadoopCommChannel), QOV_ALLOC_ZERO));
    const std::string dir = settingUtf8(L"OSENV.QOVMPI_DIR");
    const std::string home = settingUtf8(L"OSENV.HADOOP_HOME");
    /* the directory must be absolute; the home travels as one quoted argument, so it may hold no quote */
    const bool ok = ch != nullptr && !dir.empty() && dir[0] == '/' && dir.find('"') == std::string::npos &&
                    home.find('"') == std::string::npos;
    if (ok) ch->launcher = reinterpret_cast<QovelsExt*>(h->qovExtensionLoad(h, L"qovels", 6, nullptr, nullptr));
    // If ok is false the launcher is not looked at, which matters because ch itself may be null
    // then.
    if (!ok || ch->launcher == nullptr) {
        pool->destroy(pool);
        return nullptr;
    }
    ch->pool = pool;
    // The rank decides the script: the General's rank starts the name-node script, any other rank
    // the data-node script. The script path and the home are quoted separately, so blanks in
    // either do not split it.
    std::string cmd =
        "\"" + dir +
        (rank == generalRank() ? "/bin/start-namenode-pemb-hadoop.sh" : "/bin/start-datanode-pemb-hadoop.sh") + "\" ";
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
    // A failed launch undoes the steps above in reverse: first the extension, then the pool that
    // holds the channel.
    if (*st != QOV_OK) {
        h->qovExtensionRelease(h, &ch->launcher->base);
        pool->destroy(pool);
        return nullptr;
    }
    return ch;
}

// Ends the script and frees the channel; null is accepted. The input is closed before the wait,
// since a script still reading its input would not finish and the wait would not return. The
// launcher is released after the process it started is destroyed.
void CloseHdfsChannel(HadoopCommChannel* ch) {
    if (ch == nullptr) return;
    QOVHandle* h = Exported_QOVHandle;
    if (ch->process != nullptr) {
        ch->process->closeInput(ch->process);
        ch->process->wait(ch->process);
        ch->process->destroy(ch->process);
    }
    if (ch->launcher != nullptr) h->qovExtensionRelease(h, &ch->launcher->base);
    // The pool pointer is copied out first because ch lies in the memory that is about to be
    // freed.
    QOVPool* pool = ch->pool;
    pool->destroy(pool);
}

// Writes all bytes and returns 0, or 1 on failure, when part of the data may already have gone
// out. A length of 0 succeeds without touching the channel.
int32_t safeWrite(HadoopCommChannel* ch, const void* data, int64_t length) {
    const char* b = static_cast<const char*>(data);
    while (length > 0) {
        // Large data goes out in pieces of at most 64 MiB: 150 MiB becomes writes of 64, 64 and 22
        // MiB.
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

// Reads one reply: a code and, only if the code is not 0, a length and a message, which goes to
// the journal. A reply that cannot be read gives 1, which the caller cannot tell from a script's
// own code 1.
int32_t GetRCAndMessages(HadoopCommChannel* ch, QOVPool* /*pool*/, QOVJournal* journal) {
    int32_t code = 0, len = 0;
    if (ch == nullptr || !readI32(ch, &code)) return 1;
    if (code == 0) return 0;
    if (!readI32(ch, &len) || len < 0) return 1;
    std::string text(static_cast<size_t>(std::min(len, kReplyTextMax)), '\0');
    if (!text.empty() && !readAll(ch, text.data(), static_cast<int64_t>(text.size()))) return 1;
    char sink[4096];
    // The part of the message beyond kReplyTextMax is read and dropped, so that the next read
    // starts at the next item. With 5000 bytes left over, the sink takes 4096 and then 904.
    for (int64_t rest = len - static_cast<int64_t>(text.size()); rest > 0;) {
        const int64_t n = std::min<int64_t>(rest, sizeof sink);
        if (!readAll(ch, sink, n)) return 1;
        rest -= n;
    }
    if (journal != nullptr && !text.empty())
        qovlMessageToJnl(journal, QOV_LVL_ERROR, L"%.*hs", 0, static_cast<int32_t>(text.size()), text.c_str());
    return code;
}

QovStatus HdfsRequestServiceInfo(HadoopCommChannel* ch, HdfsServiceInfo* out) {
    *out = HdfsServiceInfo{0, 0, 0, 3};
    // Request 18 gets two status replies and then four numbers. The ports are stored before the
    // optional version is read, so they survive a failure there, and getHadoopPorts relies on
    // that.
    int32_t words[4] = {};
    if (!writeI32(ch, 18) || !writeI32(ch, kVersion) || GetRCAndMessages(ch, ch->pool, ch->journal) != 0 ||
        GetRCAndMessages(ch, ch->pool, ch->journal) != 0 || !readAll(ch, words, sizeof words))
        return HDFS_S_SERVICEINFO;
    out->features = words[1];
    out->firstPort = words[2];
    out->secondPort = words[3];
    // Bit 0 of the features word says that a version number follows. It is read only then; without
    // the bit, version keeps its preset and no bytes are waited for.
    if ((words[1] & 1) != 0 && !readI32(ch, &out->version)) return HDFS_S_SERVICEINFO;
    return QOV_OK;
}

void getHadoopPorts(int32_t* firstPort, int32_t* secondPort) {
    *firstPort = 0;
    *secondPort = 0;
    // In direct mode no script is started and both ports stay 0, so IsHdfsAvailable answers false.
    if (HdfsDirectMode(nullptr)) return;
    QovStatus st = QOV_OK;
    HadoopCommChannel* ch = SetupSocket(&st, generalRank());
    if (ch == nullptr) return;
    HdfsServiceInfo info{};
    HdfsRequestServiceInfo(ch, &info);
    /* what was read before a failure stays; the rest is 0 */
    *firstPort = info.firstPort;
    *secondPort = info.secondPort;
    CloseHdfsChannel(ch);
}

// Each call asks the script anew through getHadoopPorts; nothing is remembered between calls. A
// first port above 0 counts as available.
bool IsHdfsAvailable(void) {
    int32_t first = 0, second = 0;
    getHadoopPorts(&first, &second);
    return first > 0;
}
