/*
** Kernel journals: the handle's qovJnlCreate, the default journal and the
** journal operations (message and status lines, sinks, flush, replay,
** transfer). Every deliverable writes its messages through these; the
** line sinks of the log writer and of the grid relay read them back.
*/
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <new>

#include "kernel_impl.h"

namespace {

/* Level words in front of every line, by level 0..4. */
constexpr const QOVChar* kLevelWords[] = {L"TRACE", L"INFO", L"NOTE", L"WARNING", L"ERROR"};
constexpr int32_t kLevelCount = 5;
constexpr int32_t kMaxMessageSettings = 60;

/* One kept line, allocated in one piece with its text. */
struct Line {
    int32_t level;    /* 0..4 */
    int32_t spare;
    int64_t len;      /* characters of text, without the terminator */
    QOVChar text[1];  /* composed line "LEVELWORD: text", NUL-terminated */
};

struct JournalImpl {
    QOVJournal   rec;            /* first: callers see this record */
    QovhKernel*  k;              /* owning kernel (formatter, default locale) */
    JournalImpl* prevJnl;        /* kernel registry links */
    JournalImpl* nextJnl;
    QOVChar*     name;           /* NUL-terminated copy of the name */
    QOVPool*     pool;           /* pool of the lines; null: the system allocator */
    QOVLocale*   locale;         /* locale of the parameters, or null */
    uint32_t     flags;          /* QOV_JNL_* */
    int32_t      minLevel;       /* lines below this level are dropped */
    int32_t      settings[kMaxMessageSettings]; /* message settings of the parameters */
    int32_t      settingsCount;
    bool         isDefault;      /* the handle's default journal: only uninstall destroys it */
    /*
    ** Lock order: flushMu before mu. mu guards the lines and the status;
    ** flushMu is held while sinks are called and by every operation that
    ** frees lines or changes the sinks, so a sink never sees a line freed
    ** or is called after its detach.
    */
    std::mutex   mu;
    std::mutex   flushMu;
    Line**       lines;          /* kept lines in order (system allocator) */
    int64_t      count;          /* lines kept */
    int64_t      capacity;       /* room in lines */
    int64_t      delivered;      /* lines [delivered, count) are pending */
    QovStatus    last;           /* last status written with StatusToJnl */
    QOVLineSink** sinks;         /* attached sinks (under flushMu) */
    int32_t      sinkCount;
    int32_t      sinkCapacity;
};

}  // namespace

/* The kernel's registry of live journals, destroyed at uninstall. */
struct QovhJournals {
    std::mutex   mu;             /* guards the list */
    JournalImpl* first = nullptr;
    QOVLineSink  stderrSink;     /* default journal's sink when the kernel was given none */
};

namespace {

inline JournalImpl* implOf(QOVJournal* j) {
    if (j == nullptr || j->mark != QOV_JOURNAL_MARK) return nullptr;
    return static_cast<JournalImpl*>(j->host);
}

/* ------------------------------------------------------- Line storage */

Line* newLine(JournalImpl* j, int32_t level, const QOVChar* text, int64_t len) {
    const QOVChar* word = kLevelWords[level];
    int64_t wordLen = static_cast<int64_t>(std::wcslen(word));
    int64_t total = wordLen + 2 + len;
    uint64_t bytes = offsetof(Line, text) + sizeof(QOVChar) * static_cast<uint64_t>(total + 1);
    void* mem = j->pool != nullptr ? j->pool->alloc(j->pool, bytes, 0) : std::malloc(bytes);
    if (mem == nullptr) return nullptr;
    Line* l = static_cast<Line*>(mem);
    l->level = level;
    l->spare = 0;
    l->len = total;
    std::wmemcpy(l->text, word, static_cast<size_t>(wordLen));
    l->text[wordLen] = L':';
    l->text[wordLen + 1] = L' ';
    if (len > 0) std::wmemcpy(l->text + wordLen + 2, text, static_cast<size_t>(len));
    l->text[total] = 0;
    return l;
}

/* A copy of a composed line for journal j. */
Line* copyLine(JournalImpl* j, const Line* src) {
    uint64_t bytes = offsetof(Line, text) + sizeof(QOVChar) * static_cast<uint64_t>(src->len + 1);
    void* mem = j->pool != nullptr ? j->pool->alloc(j->pool, bytes, 0) : std::malloc(bytes);
    if (mem != nullptr) std::memcpy(mem, src, bytes);
    return static_cast<Line*>(mem);
}

void freeLine(JournalImpl* j, Line* l) {
    if (j->pool != nullptr) j->pool->free(j->pool, l);
    else std::free(l);
}

/* Under mu: room for n more lines. */
bool reserveLines(JournalImpl* j, int64_t n) {
    if (j->count + n <= j->capacity) return true;
    int64_t cap = j->capacity == 0 ? 64 : j->capacity;
    while (cap < j->count + n) cap *= 2;
    auto* grown = static_cast<Line**>(std::realloc(j->lines, sizeof(Line*) * static_cast<size_t>(cap)));
    if (grown == nullptr) return false;
    j->lines = grown;
    j->capacity = cap;
    return true;
}

/* Under flushMu and mu: free every line. */
void dropLines(JournalImpl* j) {
    for (int64_t i = 0; i < j->count; ++i) freeLine(j, j->lines[i]);
    j->count = 0;
    j->delivered = 0;
}

/* ------------------------------------------------------------ Delivery */

/* A composed line not kept (no memory), written to the sinks after the kept ones. */
struct Unkept {
    const QOVChar* text;
    int64_t len;
    int32_t level;
};

/*
** Hand lines [from, to) to every attached sink, in order, then the unkept
** line when there is one, then flush each sink. Caller holds flushMu (not
** mu); each line pointer is read under mu because writers may move the
** line array.
*/
void deliver(JournalImpl* j, int64_t from, int64_t to, const Unkept* unkept = nullptr) {
    if (j->sinkCount == 0) return;
    for (int64_t i = from; i < to; ++i) {
        Line* l;
        {
            std::lock_guard<std::mutex> g(j->mu);
            l = j->lines[i];
        }
        for (int32_t s = 0; s < j->sinkCount; ++s)
            j->sinks[s]->writeLine(j->sinks[s], l->text, l->len, l->level);
    }
    if (unkept != nullptr)
        for (int32_t s = 0; s < j->sinkCount; ++s)
            j->sinks[s]->writeLine(j->sinks[s], unkept->text, unkept->len, unkept->level);
    for (int32_t s = 0; s < j->sinkCount; ++s)
        if (j->sinks[s]->flush != nullptr) j->sinks[s]->flush(j->sinks[s]);
}

/* Pending lines (and an unkept one) -> sinks. With no sink attached they are simply no longer pending. */
void flushLines(JournalImpl* j, const Unkept* unkept) {
    std::lock_guard<std::mutex> f(j->flushMu);
    int64_t from, to;
    {
        std::lock_guard<std::mutex> g(j->mu);
        from = j->delivered;
        to = j->count;
        j->delivered = to;
    }
    deliver(j, from, to, unkept);
}

QovStatus jnlFlush(QOVJournal* jr) {
    JournalImpl* j = implOf(jr);
    if (j == nullptr) return QOV_S_BADARG;
    flushLines(j, nullptr);
    return QOV_OK;
}

/* Every kept line -> sinks again; afterwards nothing is pending, when a sink received them. */
QovStatus jnlReplay(QOVJournal* jr) {
    JournalImpl* j = implOf(jr);
    if (j == nullptr) return QOV_S_BADARG;
    std::lock_guard<std::mutex> f(j->flushMu);
    if (j->sinkCount == 0) return QOV_OK;
    int64_t to;
    {
        std::lock_guard<std::mutex> g(j->mu);
        to = j->count;
        j->delivered = to;
    }
    deliver(j, 0, to);
    return QOV_OK;
}

constexpr int64_t kUnkeptLine = 1024; /* characters of an unkept line, level word and terminator included */

/*
** A line that cannot be kept for want of memory still goes to the sinks of
** an autoflush journal, composed on the stack (a longer text is cut): the
** line that says why something failed is most often written when memory
** is short, and is the one most needed.
*/
void passOnUnkept(JournalImpl* j, int32_t level, const QOVChar* text, int64_t len) {
    QOVChar composed[kUnkeptLine];
    const QOVChar* word = kLevelWords[level];
    int64_t n = static_cast<int64_t>(std::wcslen(word));
    std::wmemcpy(composed, word, static_cast<size_t>(n));
    composed[n++] = L':';
    composed[n++] = L' ';
    const int64_t take = len < kUnkeptLine - 1 - n ? len : kUnkeptLine - 1 - n;
    if (take > 0) std::wmemcpy(composed + n, text, static_cast<size_t>(take));
    n += take > 0 ? take : 0;
    composed[n] = 0;
    const Unkept unkept{composed, n, level};
    flushLines(j, &unkept);
}

/*
** Keep one line (text without level word; len characters) at a level.
** Lines below the journal's minimum level are dropped (success). Without
** memory for it QOV_S_NOMEM, and an autoflush journal's sinks get it all
** the same.
*/
QovStatus addLine(JournalImpl* j, int32_t level, const QOVChar* text, int64_t len) {
    if (level < 0 || level >= kLevelCount) return QOV_S_BADARG;
    if (level < j->minLevel) return QOV_OK;
    Line* l = newLine(j, level, text, len);
    bool kept = false;
    if (l != nullptr) {
        std::lock_guard<std::mutex> g(j->mu);
        kept = reserveLines(j, 1);
        if (kept) j->lines[j->count++] = l;
    }
    if (!kept) {
        if (l != nullptr) freeLine(j, l);
        if (j->flags & QOV_JNL_AUTOFLUSH) passOnUnkept(j, level, text, len);
        return QOV_S_NOMEM;
    }
    if (j->flags & QOV_JNL_AUTOFLUSH) return jnlFlush(&j->rec);
    return QOV_OK;
}

/* ------------------------------------------------- Formatting operations */

constexpr int64_t kStackLine = 512;

/*
** Format (through fill) into a stack buffer, or into a heap buffer of the
** needed size when it did not fit, and keep the text as one line. Without
** memory for the heap buffer an autoflush journal's sinks get the text as
** far as the stack buffer held it.
*/
template <typename Fill>
QovStatus formatLine(JournalImpl* j, int32_t level, Fill fill) {
    QOVChar small[kStackLine];
    int64_t need = 0;
    QovStatus st = fill(small, kStackLine, &need);
    if (st == QOV_OK) return addLine(j, level, small, need);
    if (st != QOV_S_TOOSMALL || need < kStackLine) return st;
    auto* big = static_cast<QOVChar*>(std::malloc(sizeof(QOVChar) * static_cast<size_t>(need + 1)));
    if (big == nullptr) {
        if (j->flags & QOV_JNL_AUTOFLUSH) passOnUnkept(j, level, small, kStackLine - 1);
        return QOV_S_NOMEM;
    }
    int64_t got = 0;
    st = fill(big, need + 1, &got);
    if (st == QOV_OK) st = addLine(j, level, big, got);
    std::free(big);
    return st;
}

QovStatus jnlMessageToBuf(QOVJournal* jr, const QOVChar* fmt, int64_t fmtLen, QOVChar* buf,
                          int64_t cap, int64_t* outLen, va_list ap) {
    JournalImpl* j = implOf(jr);
    if (j == nullptr || fmt == nullptr || (buf == nullptr && cap > 0)) return QOV_S_BADARG;
    int64_t ignored = 0;
    return qovh_vformat(j->k, fmt, fmtLen, buf, cap, outLen != nullptr ? outLen : &ignored, ap);
}

/* Format a message and keep it as a line; level outside 0..4 is QOV_S_BADARG. */
QovStatus jnlMessageToJnl(QOVJournal* jr, int32_t level, const QOVChar* fmt, int64_t fmtLen,
                          va_list ap) {
    JournalImpl* j = implOf(jr);
    if (j == nullptr || fmt == nullptr || level < 0 || level >= kLevelCount) return QOV_S_BADARG;
    if (level < j->minLevel) return QOV_OK;
    va_list again;
    va_copy(again, ap);
    bool first = true;
    QovStatus st = formatLine(j, level, [&](QOVChar* b, int64_t c, int64_t* n) {
        QovStatus r = qovh_vformat(j->k, fmt, fmtLen, b, c, n, first ? ap : again);
        first = false;
        return r;
    });
    va_end(again);
    return st;
}

QovStatus jnlStatusToBuf(QOVJournal* jr, QovStatus status, QOVChar* buf, int64_t cap,
                         int64_t* outLen, va_list ap) {
    JournalImpl* j = implOf(jr);
    if (j == nullptr || (buf == nullptr && cap > 0)) return QOV_S_BADARG;
    int64_t ignored = 0;
    return qovh_vstatus(j->k, status, buf, cap, outLen != nullptr ? outLen : &ignored, ap);
}

/*
** Keep the text of a status as a line and remember the status for
** lastStatus (also when the line itself falls below the minimum level).
*/
QovStatus jnlStatusToJnl(QOVJournal* jr, int32_t levelWord, QovStatus status, va_list ap) {
    JournalImpl* j = implOf(jr);
    const int32_t level = levelWord & QOV_LVL_MASK;
    const int32_t count = ((levelWord >> 8) & 0xFF) - 1; /* -1: the caller did not say */
    if (j == nullptr || levelWord < 0 || (levelWord & ~0xFFFF) != 0 || level >= kLevelCount) return QOV_S_BADARG;
    {
        std::lock_guard<std::mutex> g(j->mu);
        j->last = status;
    }
    if (level < j->minLevel) return QOV_OK;
    va_list again;
    va_copy(again, ap);
    bool first = true;
    QovStatus st = formatLine(j, level, [&](QOVChar* b, int64_t c, int64_t* n) {
        QovStatus r = qovh_vstatus_counted(j->k, status, count, b, c, n, first ? ap : again);
        first = false;
        return r;
    });
    va_end(again);
    return st;
}

/* -------------------------------------------------------- Other operations */

/*
** Append the lines of from to the end of to, keeping their levels (to's
** minimum level applies), then empty from. Only mode 1 exists. On failure
** (no memory) neither journal changes.
*/
QovStatus jnlTransfer(QOVJournal* fromRec, QOVJournal* toRec, int32_t mode) {
    JournalImpl* from = implOf(fromRec);
    JournalImpl* to = implOf(toRec);
    if (from == nullptr || to == nullptr || from == to || mode != 1) return QOV_S_BADARG;
    {
        std::lock_guard<std::mutex> f(from->flushMu);
        std::scoped_lock both(from->mu, to->mu);
        if (!reserveLines(to, from->count)) return QOV_S_NOMEM;
        int64_t base = to->count;
        for (int64_t i = 0; i < from->count; ++i) {
            const Line* l = from->lines[i];
            if (l->level < to->minLevel) continue;
            Line* c = copyLine(to, l);
            if (c == nullptr) {
                for (int64_t k = base; k < to->count; ++k) freeLine(to, to->lines[k]);
                to->count = base;
                return QOV_S_NOMEM;
            }
            to->lines[to->count++] = c;
        }
        dropLines(from);
    }
    if (to->flags & QOV_JNL_AUTOFLUSH) return jnlFlush(toRec);
    return QOV_OK;
}

QovStatus jnlGetLocale(QOVJournal* jr, QOVLocaleRef* out) {
    JournalImpl* j = implOf(jr);
    if (j == nullptr || out == nullptr) return QOV_S_BADARG;
    QOVLocale* loc = j->locale;
    if (loc == nullptr && j->k->h.defaultLocale != nullptr) loc = j->k->h.defaultLocale->locale;
    out->locale = loc;
    out->reserved = nullptr;
    return QOV_OK;
}

/* 1 when lines are pending (kept and not yet flushed), else 0. */
int32_t jnlHasContent(QOVJournal* jr) {
    JournalImpl* j = implOf(jr);
    if (j == nullptr) return 0;
    std::lock_guard<std::mutex> g(j->mu);
    return j->count > j->delivered ? 1 : 0;
}

/*
** Attach a line sink (kind QOV_SINK_KIND_LINES, tag "nevo", with a
** writeLine operation) or, with a null sink, detach every sink. Refusals
** give QOV_S_SINKREFUSED. Attaching a sink twice keeps it once.
*/
QovStatus jnlAttachSink(QOVJournal* jr, QOVLineSink* sink, uint32_t kind) {
    JournalImpl* j = implOf(jr);
    if (j == nullptr) return QOV_S_BADARG;
    std::lock_guard<std::mutex> f(j->flushMu);
    if (sink == nullptr) {
        j->sinkCount = 0;
        return QOV_OK;
    }
    if (kind != QOV_SINK_KIND_LINES || sink->tag != QOV_TAG_NEVO || sink->writeLine == nullptr)
        return QOV_S_SINKREFUSED;
    for (int32_t s = 0; s < j->sinkCount; ++s)
        if (j->sinks[s] == sink) return QOV_OK;
    if (j->sinkCount == j->sinkCapacity) {
        int32_t cap = j->sinkCapacity == 0 ? 4 : j->sinkCapacity * 2;
        auto* grown = static_cast<QOVLineSink**>(
            std::realloc(j->sinks, sizeof(QOVLineSink*) * static_cast<size_t>(cap)));
        if (grown == nullptr) return QOV_S_SINKREFUSED;
        j->sinks = grown;
        j->sinkCapacity = cap;
    }
    j->sinks[j->sinkCount++] = sink;
    return QOV_OK;
}

QovStatus jnlLastStatus(QOVJournal* jr) {
    JournalImpl* j = implOf(jr);
    if (j == nullptr) return QOV_S_BADARG;
    std::lock_guard<std::mutex> g(j->mu);
    return j->last;
}

QovStatus jnlEmpty(QOVJournal* jr) {
    JournalImpl* j = implOf(jr);
    if (j == nullptr) return QOV_S_BADARG;
    std::lock_guard<std::mutex> f(j->flushMu);
    std::lock_guard<std::mutex> g(j->mu);
    dropLines(j);
    return QOV_OK;
}

int64_t jnlLineCount(QOVJournal* jr) {
    JournalImpl* j = implOf(jr);
    if (j == nullptr) return 0;
    std::lock_guard<std::mutex> g(j->mu);
    return j->count;
}

/*
** Line index (0-based) as composed; the text stays valid until the journal
** is emptied or destroyed. Any output pointer may be null. An index past
** the last line gives QOV_S_EOD.
*/
QovStatus jnlLineAt(QOVJournal* jr, int64_t index, int32_t* level, const QOVChar** text,
                    int64_t* len) {
    JournalImpl* j = implOf(jr);
    if (j == nullptr || index < 0) return QOV_S_BADARG;
    std::lock_guard<std::mutex> g(j->mu);
    if (index >= j->count) return QOV_S_EOD;
    const Line* l = j->lines[index];
    if (level != nullptr) *level = l->level;
    if (text != nullptr) *text = l->text;
    if (len != nullptr) *len = l->len;
    return QOV_OK;
}

/* Keep raw text (no directives) as a line; len 0 or less: NUL-terminated. */
QovStatus jnlWriteLine(QOVJournal* jr, int32_t level, const QOVChar* text, int64_t len) {
    JournalImpl* j = implOf(jr);
    if (j == nullptr || text == nullptr) return QOV_S_BADARG;
    if (len <= 0) len = static_cast<int64_t>(std::wcslen(text));
    return addLine(j, level, text, len);
}

const QOVChar* jnlName(QOVJournal* jr) {
    JournalImpl* j = implOf(jr);
    return j == nullptr ? L"" : j->name;
}

/* Free a journal that is no longer registered. */
void destroyJournal(JournalImpl* j) {
    {
        std::lock_guard<std::mutex> f(j->flushMu);
        std::lock_guard<std::mutex> g(j->mu);
        dropLines(j);
    }
    std::free(j->lines);
    std::free(j->sinks);
    delete[] j->name;
    j->rec.mark = 0;
    delete j;
}

QovStatus jnlDestroy(QOVJournal* jr) {
    JournalImpl* j = implOf(jr);
    if (j == nullptr || j->isDefault) return QOV_S_BADARG;
    QovhJournals* reg = j->k->journals;
    {
        std::lock_guard<std::mutex> g(reg->mu);
        if (j->prevJnl != nullptr) j->prevJnl->nextJnl = j->nextJnl; else reg->first = j->nextJnl;
        if (j->nextJnl != nullptr) j->nextJnl->prevJnl = j->prevJnl;
    }
    destroyJournal(j);
    return QOV_OK;
}

/*
** Create a journal (handle member qovJnlCreate). params may be null (all
** zero); a null name gives the empty name. *out is null on failure.
*/
QovStatus jnlCreate(QOVHandle* h, const QOVJournalParams* params, const QOVChar* name,
                    QOVJournal** out) {
    if (out == nullptr) return QOV_S_BADARG;
    *out = nullptr;
    if (h == nullptr || qovhK(h)->journals == nullptr) return QOV_S_BADARG;
    QOVJournalParams p = params != nullptr ? *params : QOVJournalParams{};
    if (p.messageSettingsCount < 0 || p.messageSettingsCount > kMaxMessageSettings ||
        (p.messageSettingsCount > 0 && p.messageSettings == nullptr))
        return QOV_S_BADARG;
    if (name == nullptr) name = L"";
    size_t len = std::wcslen(name);
    auto* copy = new (std::nothrow) QOVChar[len + 1];
    if (copy == nullptr) return QOV_S_NOMEM;
    std::wmemcpy(copy, name, len + 1);
    auto* j = new (std::nothrow) JournalImpl{};
    if (j == nullptr) {
        delete[] copy;
        return QOV_S_NOMEM;
    }
    j->rec.mark = QOV_JOURNAL_MARK;
    j->rec.host = j;
    j->rec.destroy = jnlDestroy;
    j->rec.flush = jnlFlush;
    j->rec.MessageToBuf = jnlMessageToBuf;
    j->rec.MessageToJnl = jnlMessageToJnl;
    j->rec.StatusToBuf = jnlStatusToBuf;
    j->rec.StatusToJnl = jnlStatusToJnl;
    j->rec.transfer = jnlTransfer;
    j->rec.GetLocale = jnlGetLocale;
    j->rec.hasContent = jnlHasContent;
    j->rec.attachSink = jnlAttachSink;
    j->rec.lastStatus = jnlLastStatus;
    j->rec.replay = jnlReplay;
    j->rec.empty = jnlEmpty;
    j->rec.lineCount = jnlLineCount;
    j->rec.lineAt = jnlLineAt;
    j->rec.writeLine = jnlWriteLine;
    j->rec.name = jnlName;
    j->k = qovhK(h);
    j->name = copy;
    j->pool = p.pool;
    j->locale = p.locale;
    j->flags = p.flags;
    j->minLevel = p.minLevel;
    j->settingsCount = p.messageSettingsCount;
    for (int32_t i = 0; i < p.messageSettingsCount; ++i) j->settings[i] = p.messageSettings[i];
    QovhJournals* reg = j->k->journals;
    {
        std::lock_guard<std::mutex> g(reg->mu);
        j->nextJnl = reg->first;
        if (reg->first != nullptr) reg->first->prevJnl = j;
        reg->first = j;
    }
    *out = &j->rec;
    return QOV_OK;
}

/* ------------------------------------------------ Standard-error sink */

/* Append the UTF-8 form of c to out (room for 4 bytes); returns bytes written. */
int utf8(uint32_t c, char* out) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) { out[0] = static_cast<char>(c); return 1; }
    if (c < 0x800) {
        out[0] = static_cast<char>(0xC0 | (c >> 6));
        out[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (c >> 12));
        out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (c >> 18));
    out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (c & 0x3F));
    return 4;
}

/* Write one line as UTF-8 and a newline to standard error, in one call. */
QovStatus stderrWriteLine(QOVLineSink*, const QOVChar* text, int64_t len, int32_t) {
    char buf[1024];
    size_t used = 0;
    std::FILE* err = stderr;
    flockfile(err);
    for (int64_t i = 0; i < len; ++i) {
        if (used > sizeof(buf) - 5) {
            std::fwrite(buf, 1, used, err);
            used = 0;
        }
        used += static_cast<size_t>(utf8(static_cast<uint32_t>(text[i]), buf + used));
    }
    buf[used++] = '\n';
    std::fwrite(buf, 1, used, err);
    funlockfile(err);
    return QOV_OK;
}

QovStatus stderrWrite(QOVLineSink* s, const QOVChar* text, int64_t len) {
    return stderrWriteLine(s, text, len, QOV_LVL_INFO);
}
QovStatus stderrFlush(QOVLineSink*) {
    std::fflush(stderr);
    return QOV_OK;
}
QovStatus stderrDestroy(QOVLineSink*) { return QOV_OK; }

}  // namespace

/* ------------------------------------------------------ Module interface */

/*
** Install qovJnlCreate and the default journal "DEFAULT" (autoflush), whose
** sink is the kernel configuration's defaultSink or standard error.
*/
QovStatus qovh_journals_install(QovhKernel* k) {
    k->journals = new (std::nothrow) QovhJournals{};
    if (k->journals == nullptr) return QOV_S_NOMEM;
    QOVLineSink& es = k->journals->stderrSink;
    es.tag = QOV_TAG_NEVO;
    es.owner = k;
    es.destroy = stderrDestroy;
    es.flush = stderrFlush;
    es.write = stderrWrite;
    es.writeLine = stderrWriteLine;
    k->h.qovJnlCreate = jnlCreate;
    QOVJournalParams p{};
    p.flags = QOV_JNL_AUTOFLUSH;
    QOVJournal* dj = nullptr;
    QovStatus st = jnlCreate(&k->h, &p, L"DEFAULT", &dj);
    if (st == QOV_OK) {
        QOVLineSink* sink = k->cfg.defaultSink != nullptr ? k->cfg.defaultSink : &es;
        st = jnlAttachSink(dj, sink, QOV_SINK_KIND_LINES);
        static_cast<JournalImpl*>(dj->host)->isDefault = true;
    }
    if (st != QOV_OK) {
        qovh_journals_uninstall(k);
        return st;
    }
    k->h.defaultJournal = dj;
    return QOV_OK;
}

/* Destroy every journal still alive, the default journal among them. */
void qovh_journals_uninstall(QovhKernel* k) {
    if (k->journals == nullptr) return;
    JournalImpl* j = k->journals->first;
    while (j != nullptr) {
        JournalImpl* next = j->nextJnl;
        destroyJournal(j);
        j = next;
    }
    delete k->journals;
    k->journals = nullptr;
    k->h.defaultJournal = nullptr;
    k->h.qovJnlCreate = nullptr;
}
