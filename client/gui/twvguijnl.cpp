/*
** The run's journal to the web server at the end of an interactive run:
** int32 0, then each line (or piece of one) as an int32 byte count and
** its bytes in the session encoding, on a connection of its own.
*/
#include <cstring>
#include <cwchar>

#include "client/front/morvane.h"
#include "qovext.h"
#include "twvgui.h"
#include "twvguiconn.h"

namespace {

constexpr int64_t kLinePiece = 8191; /* characters of a line per record */
constexpr int64_t kLineBytes = 8184; /* room of one transcoded piece */
constexpr int64_t kRawPiece = 999;   /* bytes of raw text per record */
constexpr int32_t kSocketParams[4] = {2, 1, 6, 1};

QovStatus sinkDestroy(QOVLineSink*) { return QOV_OK; }
QovStatus sinkFlush(QOVLineSink*) { return QOV_OK; }

void putRecord(QovitcpSocket* s, const void* bytes, int32_t n) {
    s->write(s, &n, 4);
    if (n > 0) s->write(s, bytes, n);
}

}  // namespace

namespace twvsock {

QovStatus jnltolog_writeline(QOVLineSink* base, const QOVChar* text, int64_t len, int32_t) {
    auto* sink = reinterpret_cast<TwvSockSink*>(base);
    if (sink == nullptr || text == nullptr || len <= 0) return QOV_OK;
    static char bytes[kLinePiece * 4];
    for (int64_t at = 0; at < len; at += kLinePiece) {
        const int64_t n = len - at < kLinePiece ? len - at : kLinePiece;
        int64_t out = 0;
        const bool converted =
            sink->transcoder != nullptr &&
            sink->transcoder->convert(sink->transcoder, text + at, n * static_cast<int64_t>(sizeof(QOVChar)), bytes,
                                      kLineBytes, &out, 0) == QOV_OK;
        if (!converted) {
            for (int64_t i = 0; i < n; ++i) bytes[i] = static_cast<char>(static_cast<uint32_t>(text[at + i]) & 0xFF);
            out = n;
        }
        putRecord(sink->socket, bytes, static_cast<int32_t>(out));
    }
    return QOV_OK;
}

/* The raw-text slot takes narrow bytes, as the sink's layout fixes. */
QovStatus jnltolog_write(QOVLineSink* base, const char* bytes, int64_t n) {
    auto* sink = reinterpret_cast<TwvSockSink*>(base);
    if (sink == nullptr || bytes == nullptr) return QOV_OK;
    for (int64_t at = 0; at < n; at += kRawPiece)
        putRecord(sink->socket, bytes + at, static_cast<int32_t>(n - at < kRawPiece ? n - at : kRawPiece));
    return QOV_OK;
}

}  // namespace twvsock

int32_t jnltosock(QOVJournal* journal, int32_t target, QovitcpSocket* socket) {
    if (journal == nullptr || socket == nullptr) return 0;
    if (journal->lineCount != nullptr && journal->lineCount(journal) <= 0 &&
        (journal->hasContent == nullptr || journal->hasContent(journal) == 0))
        return 0;
    QOVHandle* h = Exported_QOVHandle;
    QOVLangService* ls = h != nullptr ? h->languageService : nullptr;
    int32_t enc = ls != nullptr ? ls->defaultEncoding(ls) : 0;
    int64_t cei = 0, size = sizeof cei;
    if (h != nullptr && h->qovNameValueGet != nullptr &&
        h->qovNameValueGet(h, L"QOVNLS.QEL_SESSION_CEI", 22, QOV_NV_INT64, &cei, &size) == QOV_OK)
        enc = static_cast<int32_t>(cei);
    TwvSockSink sink;
    std::memset(&sink, 0, sizeof sink);
    sink.base.tag = QOV_TAG_NEVO;
    sink.base.destroy = sinkDestroy;
    sink.base.flush = sinkFlush;
    sink.base.write = reinterpret_cast<QovStatus (*)(QOVLineSink*, const QOVChar*, int64_t)>(twvsock::jnltolog_write);
    sink.base.writeLine = twvsock::jnltolog_writeline;
    sink.target = target;
    sink.socket = socket;
    sink.transcoder = ls != nullptr && ls->fromKernelCreate != nullptr ? ls->fromKernelCreate(ls, enc, 0, 0) : nullptr;
    if (journal->attachSink(journal, &sink.base, QOV_SINK_KIND_LINES) != QOV_OK) {
        if (sink.transcoder != nullptr) sink.transcoder->destroy(sink.transcoder);
        return -1;
    }
    /* the lines went to the log already: every kept line once more, to this sink */
    journal->replay(journal);
    journal->attachSink(journal, nullptr, QOV_SINK_KIND_LINES);
    if (sink.transcoder != nullptr) sink.transcoder->destroy(sink.transcoder);
    return 0;
}

void TwvSendJnlToWebServer(RGRDStr* state) {
    GuiConnection* g = twvGui(state);
    /* the procedure journal goes once; the end handler's later calls find it sent (or gone) */
    if (g == nullptr || g->journalSent != 0 || state->procJournal == nullptr) return;
    g->journalSent = 1;
    QOVHandle* h = Exported_QOVHandle;
    if (g->tcp == nullptr && h != nullptr)
        g->tcp = reinterpret_cast<QovitcpExt*>(h->qovExtensionLoad(h, L"qovitcp", 7, nullptr, nullptr));
    if (g->tcp == nullptr || h == nullptr || h->qovNameValueGet == nullptr) return;
    QOVChar host[129], port[129];
    int64_t hostBytes = 128 * static_cast<int64_t>(sizeof(QOVChar)), portBytes = hostBytes;
    if (h->qovNameValueGet(h, L"OSENV.WEBSERVERPORT", 19, QOV_NV_TEXT, port, &portBytes) != QOV_OK) return;
    const uint16_t p = twvGuiParsePort(port, portBytes / static_cast<int64_t>(sizeof(QOVChar)));
    int64_t hostLen = 0;
    if (h->qovNameValueGet(h, L"OSENV.WEBSERVERHOST", 19, QOV_NV_TEXT, host, &hostBytes) == QOV_OK)
        hostLen = hostBytes / static_cast<int64_t>(sizeof(QOVChar));
    if (hostLen <= 0) {
        std::wcscpy(host, L"localhost");
        hostLen = 9;
    }
    QovStatus st = QOV_OK;
    QovitcpSocket* s = g->tcp->createSocket(g->tcp, kSocketParams, "webserver", &st);
    if (s == nullptr) return;
    if (p == 0 || s->connect(s, host, hostLen, p) != QOV_OK) {
        s->destroy(s);
        return;
    }
    twvGuiPutI32(s, 0);
    jnltosock(state->procJournal, 0, s);
    s->destroy(s);
}
