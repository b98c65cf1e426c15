/*
** qovfileio, the host's file streams: a file opened with O_NOFOLLOW and
** mode 0600 behind a buffer of the caller's size, and a journal on it
** through a line sink that writes each line as UTF-8. Registered as a
** built-in extension by the loader; layout in qov/ext/qovfileio.h.
*/
#include "qov/ext/qovfileio.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <string>
#include <vector>

#include "hostutil.h"

struct QovfileioStream {
    int               fd;
    std::vector<char> buffer;     /* capacity = the buffer size */
    size_t            used;
    QovStatus         failed;     /* the first failure, else 0 */
    QOVLineSink       sink;       /* the line sink of journals on the stream */
};

namespace {

bool writeAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

QovStatus drain(QovfileioStream* s) {
    if (s->used > 0 && s->failed == QOV_OK && !writeAll(s->fd, s->buffer.data(), s->used)) s->failed = QOV_S_FAILED;
    s->used = 0;
    return s->failed;
}

QovStatus put(QovfileioStream* s, const char* p, size_t n) {
    if (s->failed != QOV_OK) return s->failed;
    while (n > 0) {
        const size_t room = s->buffer.size() - s->used;
        const size_t k = n < room ? n : room;
        std::copy(p, p + k, s->buffer.data() + s->used);
        s->used += k;
        p += k;
        n -= k;
        if (s->used == s->buffer.size() && drain(s) != QOV_OK) return s->failed;
    }
    return QOV_OK;
}

QovStatus openStream(QovfileioExt* x, const QOVChar* path, int64_t pathLen, int32_t bufferBytes,
                     QovfileioStream** out) {
    if (out != nullptr) *out = nullptr;
    if (x == nullptr || path == nullptr || out == nullptr || pathLen <= 0 || bufferBytes < 1) return QOV_S_BADARG;
    std::string name;
    if (!qovh_wide_to_utf8(path, pathLen, &name)) return QOV_S_BADARG;
    auto* s = new (std::nothrow) QovfileioStream{};
    if (s == nullptr) return QOV_S_NOMEM;
    s->buffer.resize(static_cast<size_t>(bufferBytes));
    s->fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (s->fd < 0) {
        delete s;
        return QOV_S_FAILED;
    }
    *out = s;
    return QOV_OK;
}

QovStatus streamWrite(QovfileioExt*, QovfileioStream* s, const void* bytes, int64_t n) {
    if (s == nullptr || (bytes == nullptr && n > 0) || n < 0) return QOV_S_BADARG;
    return put(s, static_cast<const char*>(bytes), static_cast<size_t>(n));
}

QovStatus streamClose(QovfileioExt*, QovfileioStream* s) {
    if (s == nullptr) return QOV_S_BADARG;
    QovStatus st = drain(s);
    if (::close(s->fd) != 0 && st == QOV_OK) st = QOV_S_FAILED;
    delete s;
    return st;
}

QovStatus sinkWriteLine(QOVLineSink* k, const QOVChar* text, int64_t len, int32_t) {
    auto* s = static_cast<QovfileioStream*>(k->owner);
    std::string line;
    if (len > 0 && !qovh_wide_to_utf8(text, len, &line)) line = "?";
    line.push_back('\n');
    return put(s, line.data(), line.size());
}

QovStatus sinkWrite(QOVLineSink* k, const QOVChar* text, int64_t len) {
    auto* s = static_cast<QovfileioStream*>(k->owner);
    std::string bytes;
    if (len > 0 && !qovh_wide_to_utf8(text, len, &bytes)) bytes = "?";
    return put(s, bytes.data(), bytes.size());
}

QovStatus sinkFlush(QOVLineSink* k) { return drain(static_cast<QovfileioStream*>(k->owner)); }

QovStatus sinkDestroy(QOVLineSink*) { return QOV_OK; }

QovStatus openJournal(QovfileioExt* x, QovfileioStream* s, const QOVChar* name, QOVJournal** out) {
    if (out != nullptr) *out = nullptr;
    if (x == nullptr || s == nullptr || out == nullptr || x->handle == nullptr) return QOV_S_BADARG;
    QOVHandle* h = x->handle;
    QOVLineSink& k = s->sink;
    k.tag = QOV_TAG_NEVO;
    k.owner = s;
    k.destroy = sinkDestroy;
    k.flush = sinkFlush;
    k.write = sinkWrite;
    k.writeLine = sinkWriteLine;
    QOVJournalParams p{};
    p.flags = QOV_JNL_AUTOFLUSH;
    QOVJournal* j = nullptr;
    QovStatus st = h->qovJnlCreate(h, &p, name, &j);
    if (st != QOV_OK || j == nullptr) return st != QOV_OK ? st : QOV_S_NOMEM;
    st = j->attachSink(j, &k, QOV_SINK_KIND_LINES);
    if (st != QOV_OK) {
        j->destroy(j);
        return st;
    }
    *out = j;
    return QOV_OK;
}

}  // namespace

/* The factory of the built-in "qovfileio": (handle, journal, caller data, not used). */
extern "C" ExtensionRec* qovh_qovfileio_factory(QOVHandle* h, QOVJournal* j, void* /*callerData*/) {
    auto* x = reinterpret_cast<QovfileioExt*>(qovh_ext_record_new(h, j, L"QovFileIO Pool", sizeof(QovfileioExt)));
    if (x == nullptr) return nullptr;
    x->openStream = openStream;
    x->write = streamWrite;
    x->close = streamClose;
    x->openJournal = openJournal;
    x->handle = h;
    return &x->base;
}
