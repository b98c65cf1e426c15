/*
** External files by file reference: the file a fileref names opened for
** writing, each line kept within the record length (a longer one is cut
** and the write says so with 4105), and closed.
*/
#include <cstdio>
#include <cstring>
#include <new>

#include "qov/extfile.h"
#include "supstate.h"

using namespace qovs;

namespace {

// xxropen checks the options, finds the path of the fileref in the session and hands out the
// public part of a private ExtFile. xxwrite sends text through the record's ops table or, without
// one, through its writer, so it also serves files not opened here. fileWrite measures lines
// across calls and remembers a stream failure, which xxclose reports again when it frees the
// record.
constexpr int32_t kRecordMax = 1 << 20;

/* An open file: the public record first, the stream and the current line's length. */
struct ExtFile {
    // Must stay the first member: fileWrite and xxclose cast the public pointer back to ExtFile.
    QovsExtFile pub;
    std::FILE* stream;
    int32_t recordLength;
    // Bytes written since the last newline, kept between calls.
    int64_t lineLen;
    bool failed;
};

int32_t fileWrite(QovsExtFile* f, const char* text, int64_t len, int32_t) {
    auto* x = reinterpret_cast<ExtFile*>(f);
    if (x == nullptr || x->stream == nullptr || (text == nullptr && len != 0) || len < 0)
        return static_cast<int32_t>(QOV_S_BADARG);
    bool cut = false;
    int64_t from = 0;
    while (from < len) {
        const void* nl = std::memchr(text + from, '\n', static_cast<size_t>(len - from));
        const int64_t end = nl != nullptr ? static_cast<const char*>(nl) - text : len;
        int64_t take = end - from;
        // With record length 8 and 4 bytes already on the line, efghij finds room for 4: efgh is
        // written and ij dropped.
        const int64_t room = x->recordLength - x->lineLen;
        if (take > room) {
            take = room > 0 ? room : 0;
            cut = true;
        }
        if (take > 0 && std::fwrite(text + from, 1, static_cast<size_t>(take), x->stream) != static_cast<size_t>(take))
            x->failed = true;
        x->lineLen += take;
        if (nl != nullptr) {
            // The newline is written after a cut line too and does not count towards the record
            // length.
            if (std::fputc('\n', x->stream) == EOF) x->failed = true;
            x->lineLen = 0;
            from = end + 1;
        } else {
            from = len;
        }
    }
    // A failure outranks a cut and stays set for later writes.
    if (x->failed) return static_cast<int32_t>(QOV_S_FAILED);
    return cut ? QOVS_EXTFILE_CUT : 0;
}

const QovsExtFileOps kFileOps = {fileWrite};

}  // namespace

extern "C" QovStatus xxropen(const char* ref, const QovsExtFileOptions* options, QovsExtFile** file) {
    if (file == nullptr) return QOV_S_BADARG;
    *file = nullptr;
    if (options == nullptr || options->mode != QOVS_EXTFILE_WRITE || options->recordKind != QOVS_EXTFILE_VARIABLE ||
        options->recordLength < 1 || options->recordLength > kRecordMax)
        return QOV_S_BADARG;
    Session* s = current();
    if (s == nullptr || ref == nullptr) return QOV_S_BADARG;
    std::string key = upperText(ref, 8);
    if (key.find('\0') != std::string::npos) key.resize(key.find('\0'));
    while (!key.empty() && key.back() == ' ') key.pop_back();
    auto it = s->filerefs.find(key);
    if (key.empty() || it == s->filerefs.end()) return QOVS_S_NOTASSIGNED;
    // Mode wb empties a file that already exists.
    std::FILE* stream = std::fopen(it->second.path.c_str(), "wb");
    if (stream == nullptr) return QOV_S_FAILED;
    auto* x = new (std::nothrow) ExtFile{{&kFileOps, nullptr, nullptr}, stream, options->recordLength, 0, false};
    if (x == nullptr) {
        std::fclose(stream);
        return QOV_S_NOMEM;
    }
    *file = &x->pub;
    return QOV_OK;
}

extern "C" QovStatus xxclose(QovsExtFile* file) {
    if (file == nullptr || file->ops != &kFileOps) return QOV_S_BADARG;
    auto* x = reinterpret_cast<ExtFile*>(file);
    // fclose flushes the buffer, so a write error may first show here; the record is freed in
    // either case.
    const bool closed = std::fclose(x->stream) == 0;
    const bool ok = closed && !x->failed;
    delete x;
    return ok ? QOV_OK : QOV_S_FAILED;
}

extern "C" int32_t xxwrite(QovsExtFile* file, const char* text, int64_t len, int32_t flags) {
    if (file == nullptr) return static_cast<int32_t>(QOV_S_BADARG);
    if (file->ops != nullptr && file->ops->write != nullptr) return file->ops->write(file, text, len, flags);
    if (file->writer != nullptr) return file->writer(file->object, text, len, flags);
    return static_cast<int32_t>(QOV_S_BADARG);
}
