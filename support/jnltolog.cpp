/*
** Journal-to-log writer (jnltolog): a line sink that turns each wide
** journal line into session-encoded narrow text and writes it to the host
** task's log or print output, optionally with the host's severity prefix
** in place of the level word. Called by the client at the end of a run.
*/
#include "jnltolog.h"

#include <cstring>

#include "qovext.h"

namespace {

const QOVChar kEncodingSetting[] = L"QOVNLS.QEL_SESSION_CEI";

/* The session encoding: the setting, else the language service's default. */
int32_t sessionEncoding(QOVHandle* h, QOVLangService* ls) {
    int64_t enc = 0;
    int64_t size = sizeof enc;
    if (h->qovNameValueGet != nullptr &&
        h->qovNameValueGet(h, kEncodingSetting, static_cast<int64_t>(sizeof kEncodingSetting / sizeof(QOVChar)) - 1,
                           QOV_NV_INT64, &enc, &size) == QOV_OK)
        return static_cast<int32_t>(enc);
    return ls->defaultEncoding != nullptr ? ls->defaultEncoding(ls) : QOV_ENC_UTF8;
}

/* The host prefix of a journal level: note, warning, error for everything else. */
const char* prefixOf(int32_t level) {
    if (level == QOV_LVL_NOTE) return "%3z";
    if (level == QOV_LVL_WARN) return "%2z";
    return "%1z";
}

/* Writes one NUL-terminated piece with fmt ("%s" or prefix + "%s"). */
void writePiece(const JnlToLogSink* s, const char* fmt, const char* piece, int32_t bytes) {
    if ((s->flags & JNLTOLOG_PAGED) != 0 && bytes >= 8) {
        bool page = true;
        for (int32_t i = bytes - 8; i < bytes; ++i) page = page && piece[i] == 5;
        if (page) {
            xppage(s->target, fmt, piece);
            return;
        }
    }
    if ((s->flags & JNLTOLOG_PRINT) != 0) {
        xpsnprn(s->target, fmt, piece);
    } else {
        xpsnlog(s->target, fmt, piece);
    }
}

/* Narrow bytes of n wide characters into out (JNLTOLOG_PIECE_BYTES + 1), NUL-terminated. */
int32_t narrowPiece(QOVTranscoder* t, const QOVChar* text, int64_t n, char* out) {
    if (t != nullptr) {
        int64_t got = 0;
        if (t->convert(t, text, n * static_cast<int64_t>(sizeof(QOVChar)), out, JNLTOLOG_PIECE_BYTES,
                       &got, 0) == QOV_OK &&
            got >= 0 && got <= JNLTOLOG_PIECE_BYTES) {
            out[got] = '\0';
            return static_cast<int32_t>(got);
        }
    }
    for (int64_t i = 0; i < n; ++i) out[i] = static_cast<char>(static_cast<uint32_t>(text[i]) & 0xFF);
    out[n] = '\0';
    return static_cast<int32_t>(n);
}

}  // namespace

/*
** Copies the journal's lines into target's log (flag 4: print output).
** Returns 0, also when the journal holds nothing; 0x80000805 when the
** sink cannot be attached.
*/
QovStatus jnltolog(QovsTask* target, QOVJournal* journal, int32_t flags) {
    if (journal == nullptr) return QOV_S_BADARG;
    if (journal->hasContent == nullptr || journal->hasContent(journal) == 0) return QOV_OK;
    QOVHandle* h = Exported_QOVHandle;
    QOVLangService* ls = h != nullptr ? h->languageService : nullptr;
    JnlToLogSink sink;
    std::memset(&sink, 0, sizeof sink);
    if (ls != nullptr && ls->fromKernelCreate != nullptr)
        sink.transcoder = ls->fromKernelCreate(ls, sessionEncoding(h, ls), 0, 0);
    sink.base.tag = QOV_TAG_NEVO;
    sink.base.destroy = jnltolog_destroy;
    sink.base.flush = jnltolog_flush;
    /* the raw-text slot takes narrow text, as the sink's layout fixes */
    sink.base.write = reinterpret_cast<QovStatus (*)(QOVLineSink*, const QOVChar*, int64_t)>(jnltolog_write);
    sink.base.writeLine = jnltolog_writeline;
    sink.target = target;
    sink.flags = flags;
    if (journal->attachSink(journal, &sink.base, QOV_SINK_KIND_LINES) != QOV_OK) {
        if (sink.transcoder != nullptr) sink.transcoder->destroy(sink.transcoder);
        return QOV_S_SINKREFUSED;
    }
    journal->replay(journal);
    journal->attachSink(journal, nullptr, QOV_SINK_KIND_LINES);
    if (sink.transcoder != nullptr) sink.transcoder->destroy(sink.transcoder);
    return QOV_OK;
}

/*
** Writes one journal line of len characters at level in pieces of 8180
** characters, each converted on its own and written with "%s" (behind the
** prefix when the line has one), so its characters stay literal. Always 0.
*/
QovStatus jnltolog_writeline(QOVLineSink* base, const QOVChar* text, int64_t len, int32_t level) {
    auto* s = reinterpret_cast<JnlToLogSink*>(base);
    if (s == nullptr || text == nullptr || len <= 0) return QOV_OK;
    const char* fmt = "%s";
    char prefixed[8];
    if ((s->flags & JNLTOLOG_PREFIX) != 0 && level != QOV_LVL_TRACE && level != QOV_LVL_INFO) {
        int64_t colon = -1;
        for (int64_t i = 0; i < len && colon < 0; ++i) {
            if (text[i] == L':') colon = i;
        }
        if (colon >= 0) {
            int64_t skip = colon + 1;
            if (skip < len && text[skip] == L' ') ++skip;
            if (skip >= len) return QOV_OK;
            text += skip;
            len -= skip;
            std::strcpy(prefixed, prefixOf(level));
            std::strcat(prefixed, "%s");
            fmt = prefixed;
        }
    }
    static thread_local char piece[JNLTOLOG_PIECE_BYTES + 1];
    while (len > 0) {
        int64_t n = len < JNLTOLOG_PIECE_CHARS ? len : JNLTOLOG_PIECE_CHARS;
        int32_t bytes = narrowPiece(s->transcoder, text, n, piece);
        writePiece(s, fmt, piece, bytes);
        text += n;
        len -= n;
    }
    return QOV_OK;
}

/* Writes raw narrow text in pieces of at most 999 bytes with "%s". Always 0. */
QovStatus jnltolog_write(JnlToLogSink* s, const char* text, int64_t len) {
    if (s == nullptr || text == nullptr) return QOV_OK;
    char piece[JNLTOLOG_RAW_PIECE + 1];
    while (len > 0) {
        int64_t n = len < JNLTOLOG_RAW_PIECE ? len : JNLTOLOG_RAW_PIECE;
        std::memcpy(piece, text, static_cast<size_t>(n));
        piece[n] = '\0';
        if ((s->flags & JNLTOLOG_PRINT) != 0) {
            xpsnprn(s->target, "%s", piece);
        } else {
            xpsnlog(s->target, "%s", piece);
        }
        text += n;
        len -= n;
    }
    return QOV_OK;
}

QovStatus jnltolog_destroy(QOVLineSink*) { return QOV_OK; }

QovStatus jnltolog_flush(QOVLineSink*) { return QOV_OK; }
