/*
** The supervisor routines procedure libraries call by name: task and task
** memory, xinit, ending a step, host pools, binding and task resources,
** with the texts, status words and step set-up they share. Options and
** variables, host messages and writers, and the client record, encoding
** names and format texts are in supervisor_options, _msg and _client.cpp.
** The session itself is set up in session.cpp.
*/
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <mutex>
#include <cstring>
#include <cwchar>
#include <new>
#include <string>
#include <vector>

#include "qov/fmod.h"
#include "qov/tables.h"
#include "supervisor_internal.h"
#include "supstate.h"

namespace qovs {

// Only ASCII letters change, whatever the locale. A null pointer or a bad length gives an empty
// text, which callers cannot tell from a text that was empty.
std::string upperText(const char* p, int64_t len) {
    std::string t;
    if (!takeText(p, len, &t)) return std::string();
    for (char& c : t) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return t;
}

// A length of -1 means the text ends at its null byte; other negative lengths are refused. On
// false *out is left as it was.
bool takeText(const char* p, int64_t len, std::string* out) {
    if (p == nullptr || len < -1) return false;
    size_t n = len == -1 ? std::strlen(p) : static_cast<size_t>(len);
    out->assign(p, n);
    return true;
}

// A name has 1 to 32 ASCII letters, digits or underscores and does not start with a digit. The
// ranges are spelled out so that the locale cannot admit other letters.
bool validName(const std::string& name) {
    if (name.empty() || name.size() > 32) return false;
    if (name[0] >= '0' && name[0] <= '9') return false;
    for (char c : name) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return false;
    }
    return true;
}

bool validLibref(const std::string& n) { return n.size() <= 8 && validName(n); }

/*
** Write text line by line to route 1 (log), 2 (print) or 3 (debug): to
** standard output and the log file, which holds what standard output shows.
** Debug lines show only with a DEBUG option, notes only with NOTES on. A
** quiet session keeps every line for its caller instead of showing it.
*/
void writeLines(Session* s, int32_t route, int32_t level, const std::string& text) {
    if (s == nullptr) return;
    /* a compile on a node thread of the one-process grid writes debug lines beside the session's own */
    static std::mutex linesLock;
    /* a log callback takes the log's lines in place of the log (outside the lock: it may take its own) */
    if (route == 1) {
        // The callback gets a pointer into text and a length, with no null byte at the line's end.
        // Lines taken this way are not captured, kept, written to the log file or counted as
        // warnings.
        if (QovsLogCallback cb = s->logCallback.load()) {
            size_t start = 0;
            // The test is <= so that an empty text still gives one empty line. "a\n" gives "a" and
            // then, with start at 2 and size 2, an empty line.
            while (start <= text.size()) {
                const size_t nl = text.find('\n', start);
                const size_t n = nl == std::string::npos ? text.size() - start : nl - start;
                cb(level, text.data() + start, static_cast<int64_t>(n));
                if (nl == std::string::npos) break;
                start = nl + 1;
            }
            return;
        }
    }
    // The lock covers the session's captured text, kept lines and warning count as well as both
    // streams, so lines of two threads do not mix.
    const std::lock_guard<std::mutex> hold(linesLock);
    /* with the capture selected the log's and print's lines are kept for the caller, not shown */
    if (s->selected == -3 && route != 3) {
        size_t start = 0;
        while (start <= text.size()) {
            const size_t nl = text.find('\n', start);
            const size_t n = nl == std::string::npos ? text.size() - start : nl - start;
            // Each captured line starts with its level as one digit, so level 3 with text x is
            // kept as 3x. A level outside 0 to 9 is written as 0 to keep the prefix one character
            // wide.
            s->captured += static_cast<char>('0' + (level >= 0 && level <= 9 ? level : 0));
            s->captured.append(text, start, n);
            s->captured += '\n';
            if (nl == std::string::npos) break;
            start = nl + 1;
        }
        return;
    }
    // This counts calls, not lines: a warning of three lines adds one. It counts even when the
    // lines are not shown.
    if (level == 3) ++s->warnings;
    bool show = route != 3;
    if (route == 3) {
        auto it = s->options.find("DEBUG");
        // A DEBUG option that is absent or all blanks hides the debug lines.
        show = it != s->options.end() && it->second.text.find_first_not_of(' ') != std::string::npos;
    }
    if (level == 2) {
        auto it = s->options.find("NOTES");
        // Without a NOTES option notes are shown; only a stored 0 hides them.
        show = show && (it == s->options.end() || it->second.num != 0);
    }
    size_t start = 0;
    while (start <= text.size()) {
        size_t nl = text.find('\n', start);
        size_t n = nl == std::string::npos ? text.size() - start : nl - start;
        // A quiet session keeps even lines that show would hide, while the log file below still
        // obeys show.
        if (s->cfg.quiet) {
            s->lines.push_back({route, level, text.substr(start, n)});
        } else if (show) {
            std::fwrite(text.data() + start, 1, n, stdout);
            std::fputc('\n', stdout);
        }
        if (show && s->logFile != nullptr) {
            std::fwrite(text.data() + start, 1, n, s->logFile);
            std::fputc('\n', s->logFile);
        }
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    if (!s->cfg.quiet) std::fflush(stdout);
}

/*
** Rewrite the host's format extensions into a C format: "%1z" "%2z" "%3z"
** become the severity prefixes, "%n" a new line; every other conversion is
** left to vsnprintf. The prefix's level goes to *level (1 without one).
*/
std::string formatHost(const char* format, va_list ap, int32_t* level) {
    *level = 1;
    if (format == nullptr) return std::string();
    std::string fmt;
    for (const char* p = format; *p != '\0'; ++p) {
        if (*p != '%') {
            fmt += *p;
            continue;
        }
        // The pair is copied whole so that its second percent sign cannot start a conversion:
        // "%%n" prints as %n and does not become a new line.
        if (p[1] == '%') {
            fmt += "%%";
            ++p;
        } else if (p[1] == '*' && p[2] == '.' && p[3] == 's') {
            /* the host's counted text: a length, then a text of which that many characters are printed */
            fmt += "%.*s";
            // Three characters are skipped here and the loop's own step takes the fourth.
            p += 3;
        } else if (p[1] == 'n') {
            // This must not reach vsnprintf, where %n stores a count through a pointer argument
            // and would use up an argument the caller did not pass.
            fmt += '\n';
            ++p;
        } else if (p[1] >= '1' && p[1] <= '3' && p[2] == 'z') {
            static const char* const prefixes[] = {"ERROR: ", "WARNING: ", "NOTE: "};
            int k = p[1] - '1';
            fmt += prefixes[k];
            // The index k gives level 4 for ERROR, 3 for WARNING and 2 for NOTE. The first prefix
            // decides, because after it the level is no longer 1.
            if (*level == 1) *level = 4 - k;
            p += 2;
        } else {
            // Only the percent sign is copied here; the rest of the conversion follows as ordinary
            // characters in the next rounds.
            fmt += '%';
        }
    }
    // Formatting uses up a va_list, so the measuring call works on a copy and the second call on
    // ap itself. The caller cannot use ap again without restarting it.
    va_list copy;
    va_copy(copy, ap);
    int n = std::vsnprintf(nullptr, 0, fmt.c_str(), copy);
    va_end(copy);
    // If the length cannot be measured, the caller gets the rewritten format with its conversions
    // unfilled.
    if (n < 0) return fmt;
    // The extra byte takes the null byte that vsnprintf writes; the resize below drops it again.
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), fmt.c_str(), ap);
    out.resize(static_cast<size_t>(n));
    return out;
}

// The result is null both without a session and between steps, so callers need only one test.
Task* stepTask() {
    Session* s = current();
    return s != nullptr ? s->task : nullptr;
}

namespace {

// Blocks come zeroed and are entered in the pool's map with their size, which poolFree, xmrealc
// and deleteHostPool rely on. Size 0 and sizes above 2^40 bytes give null; flags has no effect.
void* poolAlloc(QovsHostPool* pool, uint64_t size, uint32_t flags) {
    if (pool == nullptr || size == 0 || size > (uint64_t{1} << 40)) return nullptr;
    // The cast from the public part back to HostPool holds only while pub stands at the very start
    // of HostPool.
    auto* hp = reinterpret_cast<HostPool*>(pool);
    void* b = std::calloc(1, static_cast<size_t>(size));
    if (b == nullptr) return nullptr;
    hp->blocks[b] = size;
    return b;
}

void poolFree(QovsHostPool* pool, void* block, uint64_t size, uint32_t flags) {
    if (pool == nullptr || block == nullptr) return;
    auto* hp = reinterpret_cast<HostPool*>(pool);
    auto it = hp->blocks.find(block);
    if (it == hp->blocks.end()) return; /* not ours: never free a foreign block */
    std::free(block);
    hp->blocks.erase(it);
}

// poolAlloc also serves as the mark of pools made here: xmpoold and xmrealc compare pool->alloc
// with it before they cast.
HostPool* makePool() {
    auto* hp = new (std::nothrow) HostPool;
    if (hp == nullptr) return nullptr;
    hp->pub.alloc = poolAlloc;
    hp->pub.free = poolFree;
    hp->pub.owner = hp;
    return hp;
}

/* The kernel's text of a status (no arguments) into buf. */
}  // namespace

namespace {

/* Words of the table and supervisor statuses a user meets. */
struct StatusWords {
    QovStatus code;
    const char* words;
};

// statusWords looks here first, so an entry takes precedence over the kernel's own text for the
// same code.
constexpr StatusWords kStatusWords[] = {
    {static_cast<QovStatus>(XO_S_NOLIB), "libref not assigned"},
    {static_cast<QovStatus>(XO_S_MISSING), "no such table"},
    {static_cast<QovStatus>(XO_S_DROPPED), "the table no longer exists"},
    {static_cast<QovStatus>(XO_S_NOFILE), "no such file or directory"},
    {static_cast<QovStatus>(XO_S_EMPTYNAME), "empty name"},
    {static_cast<QovStatus>(XO_S_BADTYPE), "member type not known"},
    {static_cast<QovStatus>(XO_S_WRONGTYPE), "a member of another type has that name"},
    {static_cast<QovStatus>(XO_S_CATOPEN), "the library's catalogue cannot be opened"},
    {static_cast<QovStatus>(XO_S_BADNAME), "name not valid"},
    {static_cast<QovStatus>(XO_S_CORRUPT), "the file is truncated or damaged"},
    {static_cast<QovStatus>(XO_S_IO), "the file system refused the operation"},
    {static_cast<QovStatus>(XO_S_BADARG), "a value is out of range"},
    {static_cast<QovStatus>(XO_S_NOMEM), "not enough memory"},
    {static_cast<QovStatus>(XO_S_MODE), "not allowed in this open mode"},
    {static_cast<QovStatus>(XO_S_COLUMNS), "the columns clash"},
    {static_cast<QovStatus>(XO_S_NOSESSION), "the table services are not started"},
    {static_cast<QovStatus>(XO_S_TOOLARGE), "too large for the table format"},
    {QOVS_S_BADCSV, "the CSV input is not valid"},
    {QOVS_S_FILEIO, "the file could not be read or written"},
    {QOVS_S_NOITEM, "no such item in the list"},
    {QOVS_S_ITEMKIND, "the item holds another kind of value"},
    {QOVS_S_BADVALUE, "value not valid"},
    {QOVS_S_STATEMENT, "statement of an unknown shape"},
    {QOVS_S_SYNTAX, "syntax error"},
};

/* A kernel status text into buf (the handle's status service). */
QovStatus kernelStatusText(QOVHandle* h, QovStatus st, QOVChar* buf, int64_t cap, int64_t* len, ...) {
    // statusBuff wants a va_list, and the variadic signature is there only to make one. Callers
    // pass no further arguments, so a text that needs some has none to use.
    va_list ap;
    va_start(ap, len);
    QovStatus rc = h->statusBuff(h, nullptr, st, buf, cap, len, ap);
    va_end(ap);
    return rc;
}

}  // namespace

// The words come from the table, else from the kernel, else there are none. QOVS_S_SYNTAX gives
// "syntax error" with its eight hex digits in brackets; a code without words gives "status" and
// the digits.
std::string statusWords(QovStatus st) {
    char code[16];
    std::snprintf(code, sizeof code, "%08X", st);
    std::string words;
    for (const StatusWords& w : kStatusWords) {
        if (w.code == st) words = w.words;
    }
    Session* s = current();
    if (words.empty() && s != nullptr && s->h != nullptr && s->h->statusBuff != nullptr) {
        QOVChar buf[256];
        int64_t len = 0;
        if (kernelStatusText(s->h, st, buf, 256, &len) == QOV_OK) {
            for (int64_t i = 0; i < len && i < 255 && buf[i] != 0; ++i) {
                // Characters outside ASCII become a question mark, one for each QOVChar, so the
                // result is plain ASCII.
                words += buf[i] < 0x80 ? static_cast<char>(buf[i]) : '?';
            }
            /* "File not found." reads as "file not found" inside a sentence */
            while (!words.empty() && (words.back() == '.' || words.back() == ' ')) words.pop_back();
            // The first letter is lowered only when the second is not a capital, so a text that
            // begins with an abbreviation such as CSV keeps it.
            if (words.size() > 1 && words[0] >= 'A' && words[0] <= 'Z' && !(words[1] >= 'A' && words[1] <= 'Z')) {
                words[0] = static_cast<char>(words[0] - 'A' + 'a');
            }
            /* the kernel's text for a code it does not know names the code itself */
            if (words.find(code) != std::string::npos || words.find("status 0x") != std::string::npos) {
                // Clearing the words selects the plain "status" form below, which names the code
                // once instead of twice.
                words.clear();
            }
        }
    }
    return words.empty() ? "status " + std::string(code) : words + " (" + code + ")";
}

void hostMessage(int32_t number, const std::string& args) {
    Session* s = current();
    // Without a session there is nowhere to record the message, and it is dropped.
    if (s != nullptr) recordMessage(s, QOVS_GROUP_HOST, number, args);
}

// The key is stored in capitals, so names that differ only in case share one variable and a later
// value replaces the earlier. A name that is not valid stores nothing and returns false.
bool setMacro(Session* s, const std::string& name, const MacroVar& v) {
    std::string key = upperText(name.c_str(), static_cast<int64_t>(name.size()));
    if (!validName(key)) return false;
    s->macros[key] = v;
    return true;
}

HostPool* newHostPool() { return makePool(); }

void deleteHostPool(HostPool* hp) {
    if (hp == nullptr) return;
    // The blocks are freed directly, because poolFree erases from the map that this loop is
    // walking.
    for (auto& [block, size] : hp->blocks) std::free(block);
    delete hp;
}

namespace {

/*
** Report routine of a step's parse: errors become host message
** QOVS_MSG_SYNTAX with the line and column in the session program (the
** parse source starts where the step stands in the program); trace lines
** of parse modes 1 to 3 go to the debug route.
*/
void parseReport(void* user, int32_t severity, int32_t line, int32_t column, const char* text) {
    Session* s = static_cast<Session*>(user);
    // hostMessage records to the current session, so a report for another session would land in
    // the wrong place; it is ignored instead.
    if (s == nullptr || s != current()) return;
    char where[48];
    std::snprintf(where, sizeof where, "line %d column %d: ", line, column);
    std::string msg = std::string(where) + (text != nullptr ? text : "");
    if (severity == QOVP_REPORT_ERROR) hostMessage(QOVS_MSG_SYNTAX, msg);
    else writeLines(s, 3, 1, msg);
}

}  // namespace

// A step has one attached parse at a time, so that of the earlier block is released first. The
// parse keeps pointers to t->parse and s, and both must outlive it; finishTask releases it at the
// step's end.
void attachParse(Session* s, Task* t, void* taskBlock) {
    if (t->taskBlock != nullptr) qovp_task_release(qovp_task(t->taskBlock));
    QovpParseTask* pt = qovp_task(taskBlock);
    pt->source = &t->parse;
    pt->report = parseReport;
    pt->reportUser = s;
    t->taskBlock = taskBlock;
    qovp_set_current_task(taskBlock);
}

// The order matters: exit handlers, parse, resources, then memory and pools. Handlers and cleanups
// may still use step memory, and the task block itself can be such memory, as in xinit.
void finishTask(Session* s, Task* t) {
    while (!t->handlers.empty()) {
        QovsExitHandler hnd = t->handlers.back();
        // The handler leaves the list before it runs, so it runs once even if it does not return
        // normally. One that it registers in turn is picked up by the loop.
        t->handlers.pop_back();
        hnd();
    }
    /* the handlers may still read the statement list; it goes with the step */
    if (t->taskBlock != nullptr) {
        qovp_task_release(qovp_task(t->taskBlock));
        t->taskBlock = nullptr;
        qovp_set_current_task(nullptr);
    }
    // Resources go in reverse order of creation, so a later one is cleaned up while those it may
    // depend on still exist.
    while (!t->resources.empty()) {
        std::unique_ptr<Resource> r = std::move(t->resources.back());
        t->resources.pop_back();
        // hasValue decides, not the value: a resource that was never set gets no cleanup call,
        // while one set to null does.
        if (r->cleanup != nullptr && r->hasValue) r->cleanup(r->value);
    }
    for (void* b : t->taskMemory) std::free(b);
    t->taskMemory.clear();
    for (HostPool* hp : t->pools) deleteHostPool(hp);
    t->pools.clear();
}

}  // namespace qovs

using namespace qovs;

/* ================================================================ Task */

extern "C" QovsTask* xytcur(void) { return reinterpret_cast<QovsTask*>(stepTask()); }

// Only the running step's own task is accepted. A null block clears the stored pointers but leaves
// an attached parse in place until another block or the step's end.
extern "C" QovStatus xytpblk(QovsTask* task, void* block) {
    Task* t = stepTask();
    if (t == nullptr || reinterpret_cast<Task*>(task) != t) return QOVS_S_NOSTEP;
    t->procBlock = block;
    current()->procAnchor.taskBlock = block;
    /* The procedure block is the task block: the step's parse reads its source through it. */
    if (block != nullptr) attachParse(current(), t, block);
    return QOV_OK;
}

extern "C" void* xytgblk(QovsTask* task) {
    Task* t = stepTask();
    if (t == nullptr || reinterpret_cast<Task*>(task) != t) return nullptr;
    return t->procBlock;
}

// The memory is zeroed and belongs to the step: finishTask frees what xmtafre has not. Size 0, a
// size above 2^40 bytes or no running step gives null.
extern "C" void* xmtaloc(uint64_t size, uint32_t flags) {
    Task* t = stepTask();
    if (t == nullptr || size == 0 || size > (uint64_t{1} << 40)) return nullptr;
    void* b = std::calloc(1, static_cast<size_t>(size));
    if (b != nullptr) t->taskMemory.push_back(b);
    return b;
}

extern "C" void xmtafre(void* block) {
    Task* t = stepTask();
    if (t == nullptr || block == nullptr) return;
    // The list is searched by address, so a block it does not hold is left alone.
    for (size_t i = 0; i < t->taskMemory.size(); ++i) {
        if (t->taskMemory[i] == block) {
            std::free(block);
            t->taskMemory.erase(t->taskMemory.begin() + static_cast<long>(i));
            return;
        }
    }
}

extern "C" void xinit(void) {
    Task* t = stepTask();
    if (t == nullptr) return;
    QovsTask* task = reinterpret_cast<QovsTask*>(t);
    auto* tb = static_cast<QovsTaskBlock*>(xmtaloc(sizeof(QovsTaskBlock), 0x3006));
    // Without memory the step goes on with no task block, print file or routes set by this call.
    if (tb == nullptr) return;
    tb->tag = 0x6b6c6274u;
    tb->size = sizeof(QovsTaskBlock);
    tb->task = task;
    xytpblk(task, tb);
    xpopen(task);
    xpoutl(task, &tb->outputLine);
    tb->printRoute = xpprnl(0);
    tb->logRoute = xplogl(0);
    tb->messageRoute = xpmsgl(0);
    xpselec(nullptr, -2);
    const char* value = nullptr;
    int64_t len = 0;
    // The trace flags are already 0 from the zeroed block, so a missing or empty DEBUG option
    // needs no more work.
    if (xoptcgt("DEBUG", -1, &value, &len) != QOV_OK || len == 0) return;
    std::string up = upperText(value, len);
    // The words are found anywhere in the value and in either case: "syntax,sem" turns on both
    // traces.
    tb->synTrace = up.find("SYN") != std::string::npos ? 1 : 0;
    tb->semTrace = up.find("SEM") != std::string::npos ? 1 : 0;
}

/* ================================================================ Memory */

/* A procedure pool made with the running step's task as its context belongs to the step: it goes when the step ends. */
extern "C" QovsHostPool* wmrpc(int32_t kind, int64_t blockSize, uint32_t flags, void* taskContext) {
    if (blockSize < 0) return nullptr;
    HostPool* hp = makePool();
    if (hp == nullptr) return nullptr;
    Task* t = stepTask();
    // With another context the pool is not tied to the step, and the caller has to delete it with
    // xmpoold.
    if (t != nullptr && taskContext == static_cast<void*>(t)) t->pools.push_back(hp);
    return &hp->pub;
}

// Unlike wmrpc, this ties the pool to no step, so it lives until xmpoold. The two sizes are
// checked for sign but do not shape the pool.
extern "C" QovsHostPool* xmpoolc(int64_t blockSize, int64_t extentSize, uint32_t flags) {
    if (blockSize < 0 || extentSize < 0) return nullptr;
    HostPool* hp = makePool();
    return hp != nullptr ? &hp->pub : nullptr;
}

extern "C" QovStatus xmpoold(QovsHostPool* pool) {
    if (pool == nullptr || pool->alloc != poolAlloc) return QOV_S_BADARG;
    HostPool* hp = reinterpret_cast<HostPool*>(pool);
    // A pool of the running step is taken off the step's list first; otherwise finishTask would
    // delete it a second time.
    if (Task* t = stepTask()) t->pools.erase(std::remove(t->pools.begin(), t->pools.end(), hp), t->pools.end());
    deleteHostPool(hp);
    return QOV_OK;
}

// A null block makes this a plain allocation. A new size of 0 or a block the pool does not hold
// gives null and frees nothing.
extern "C" void* xmrealc(QovsHostPool* pool, void* block, uint64_t oldSize, uint64_t newSize, uint32_t flags) {
    if (pool == nullptr || pool->alloc != poolAlloc || newSize == 0) return nullptr;
    auto* hp = reinterpret_cast<HostPool*>(pool);
    if (block == nullptr) return poolAlloc(pool, newSize, flags);
    auto it = hp->blocks.find(block);
    if (it == hp->blocks.end()) return nullptr;
    void* fresh = poolAlloc(pool, newSize, flags);
    if (fresh == nullptr) return nullptr; /* the old block stays valid */
    // The size recorded in the map counts, not oldSize. Going from 100 to 40 bytes copies 40;
    // going from 40 to 100 also copies 40 and leaves the other 60 zero.
    uint64_t keep = it->second < newSize ? it->second : newSize;
    std::memcpy(fresh, block, static_cast<size_t>(keep));
    poolFree(pool, block, it->second, 0);
    return fresh;
}

extern "C" QovStatus vir2g(void* routine, void** result, QovsTask* task, void* procAnchor) {
    if (result == nullptr) return QOV_S_BADARG;
    *result = nullptr;
    if (routine == nullptr) return QOV_S_BADARG;
    *result = routine; /* the host calls procedure routines directly */
    return QOV_OK;
}

extern "C" QovStatus virv2g(void* const* table, void** vector, int32_t count, QovsTask* task, void* procAnchor) {
    if (table == nullptr || vector == nullptr || count < 0) return QOV_S_BADARG;
    for (int32_t i = 0; i < count; ++i) {
        void* bound = nullptr;
        // A null entry in the table is no error: it gives a null at the same place in the vector,
        // so the indexes of both stay in step.
        if (table[i] != nullptr) {
            const QovStatus st = vir2g(table[i], &bound, task, procAnchor);
            if (st != QOV_OK) return st;
        }
        vector[i] = bound;
    }
    return QOV_OK;
}

/* ============================================================ Ending */

extern "C" QovStatus xytexit(QovsExitHandler handler) {
    Task* t = stepTask();
    if (t == nullptr) return QOVS_S_NOSTEP;
    if (handler == nullptr) return QOV_S_BADARG;
    // Handlers run last in, first out, either in xexit or in finishTask. The same handler
    // registered twice runs twice.
    t->handlers.push_back(handler);
    return QOV_OK;
}

extern "C" [[noreturn]] void xexit(int32_t code, int64_t detail) {
    Task* t = stepTask();
    // The StepEnd exception can unwind only the stack of the thread that throws it. On another
    // thread, or with no step running, the whole process ends instead.
    if (t == nullptr || t->thread != std::this_thread::get_id()) {
        std::fprintf(stderr, "quvirel: xexit(%d) outside the step's thread; ending the process\n", code);
        std::fflush(nullptr);
        // _Exit runs no destructors or atexit routines, hence the flush before it. An exit status
        // has eight bits, so 256 would read as 0, a success; codes outside 0 to 255 become 255.
        std::_Exit(code > 255 || code < 0 ? 255 : code);
    }
    /* Handlers run here, on the caller's stack: the entry's frame is still alive. */
    t->ending = true;
    // Each handler is taken off the list as it runs, so finishTask finds none of them left to run
    // again.
    while (!t->handlers.empty()) {
        QovsExitHandler hnd = t->handlers.back();
        t->handlers.pop_back();
        hnd();
    }
    throw qovh::StepEnd{code, detail};
}

/* ============================================================ Resources */

extern "C" QovStatus wtrscrt(QovsTask* task, QovsCleanup cleanup, void** resource) {
    // The step's list owns the resource and the caller gets a plain pointer to it. It starts
    // without a value, so its cleanup is not called until wtrsset has set one.
    Task* t = stepTask();
    if (resource == nullptr) return QOV_S_BADARG;
    *resource = nullptr;
    if (t == nullptr) return QOVS_S_NOSTEP;
    auto* r = new (std::nothrow) Resource;
    if (r == nullptr) return QOV_S_NOMEM;
    r->cleanup = cleanup;
    t->resources.emplace_back(r);
    *resource = r;
    return QOV_OK;
}

namespace {

// The pointer is only compared with the addresses in the step's list and not read through, so one
// that is already deleted or made up gives null.
Resource* ownResource(void* resource) {
    Task* t = stepTask();
    if (t == nullptr || resource == nullptr) return nullptr;
    for (auto& r : t->resources) {
        if (r.get() == resource) return r.get();
    }
    return nullptr;
}

}  // namespace

extern "C" QovStatus wtrsset(void* resource, void* value) {
    Resource* r = ownResource(resource);
    if (r == nullptr) return QOV_S_BADARG;
    // A second call replaces the value without calling the cleanup for the earlier one, which
    // stays the caller's to release.
    r->value = value;
    r->hasValue = true;
    return QOV_OK;
}

extern "C" QovStatus wtrsdel(void* resource) {
    Task* t = stepTask();
    Resource* r = ownResource(resource);
    if (r == nullptr) return QOV_S_BADARG;
    for (size_t i = 0; i < t->resources.size(); ++i) {
        if (t->resources[i].get() == r) {
            // The resource leaves the list before its cleanup runs, so a cleanup that searches or
            // changes the list does not meet it. The local owner frees it on return.
            std::unique_ptr<Resource> owned = std::move(t->resources[i]);
            t->resources.erase(t->resources.begin() + static_cast<long>(i));
            if (owned->cleanup != nullptr && owned->hasValue) owned->cleanup(owned->value);
            return QOV_OK;
        }
    }
    return QOV_S_BADARG;
}

extern "C" QovStatus xytnsl(QovsTask* task, void* resource, const char* name, int64_t nameLen, int32_t kind) {
    Resource* r = ownResource(resource);
    std::string n;
    if (r == nullptr || !takeText(name, nameLen, &n) || n.empty()) return QOV_S_BADARG;
    for (auto& other : stepTask()->resources) {
        // Name and kind together must be unique within the step: one name may serve two kinds. The
        // resource itself is passed over, so naming it again with the same name succeeds.
        if (other.get() != r && other->name == n && other->kind == kind) return QOVS_S_EXISTS;
    }
    r->name = n;
    r->kind = kind;
    return QOV_OK;
}

extern "C" QovStatus xytngl(QovsTask* task, const char* name, int64_t nameLen, int32_t kind, void** resource,
                            void** value) {
    Task* t = stepTask();
    std::string n;
    // Resources without a name hold an empty one, so an empty name is refused here rather than
    // matched with the first of them.
    if (!takeText(name, nameLen, &n) || n.empty()) return QOV_S_BADARG;
    if (t == nullptr) return QOVS_S_NOSTEP;
    for (auto& r : t->resources) {
        if (r->name == n && r->kind == kind) {
            if (resource != nullptr) *resource = r.get();
            if (value != nullptr) *value = r->value;
            return QOV_OK;
        }
    }
    return QOVS_S_NONAME;
}

// The buffer receives the user's name and then the group names, each closed by a null byte. User
// ann in group staff gives a *len of 10, which is 3 + 1 + 5 + 1, and a *count of 2.
extern "C" QovStatus qovs_user_identity(char* buf, int64_t cap, int64_t* len, int32_t* count) {
    if (buf == nullptr || len == nullptr || count == nullptr || cap < 0) return QOV_S_BADARG;
    const uid_t uid = getuid();
    long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> work(static_cast<size_t>(hint > 0 ? hint : 16384));
    passwd pw{};
    passwd* found = nullptr;
    int rc = 0;
    // ERANGE means the work buffer is too small. It doubles until the entry fits or it has reached
    // 16 MiB.
    while ((rc = getpwuid_r(uid, &pw, work.data(), work.size(), &found)) == ERANGE && work.size() < (1u << 24))
        work.resize(work.size() * 2);
    if (rc != 0 || found == nullptr || pw.pw_name == nullptr) return QOVS_S_NOVARIABLE;
    std::string names(pw.pw_name);
    names.push_back('\0');
    int32_t n = 1;
    /* the groups of the user's database entry, the primary group among them */
    int groupCount = 32;
    std::vector<gid_t> groups(static_cast<size_t>(groupCount));
    // When the array is too small the call fails and puts the needed number in groupCount, so one
    // retry at that size follows. If that fails too, the groups are left out and the user's name
    // still returned.
    if (getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &groupCount) < 0) {
        groups.resize(static_cast<size_t>(groupCount));
        if (getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &groupCount) < 0) groupCount = 0;
    }
    groups.resize(static_cast<size_t>(groupCount > 0 ? groupCount : 0));
    // The primary group comes first, and the others keep the order in which the system gave them.
    std::stable_partition(groups.begin(), groups.end(), [&](gid_t g) { return g == pw.pw_gid; });
    hint = sysconf(_SC_GETGR_R_SIZE_MAX);
    std::vector<char> gwork(static_cast<size_t>(hint > 0 ? hint : 16384));
    for (size_t i = 0; i < groups.size(); ++i) {
        // A group already seen earlier in the array is skipped, so a repeated id adds its name
        // once.
        if (std::find(groups.begin(), groups.begin() + static_cast<std::ptrdiff_t>(i), groups[i]) !=
            groups.begin() + static_cast<std::ptrdiff_t>(i))
            continue;
        group gr{};
        group* g = nullptr;
        while ((rc = getgrgid_r(groups[i], &gr, gwork.data(), gwork.size(), &g)) == ERANGE && gwork.size() < (1u << 24))
            gwork.resize(gwork.size() * 2);
        // A group that cannot be looked up or has no name is left out and not counted; it does not
        // fail the call.
        if (rc != 0 || g == nullptr || gr.gr_name == nullptr || gr.gr_name[0] == '\0') continue;
        names.append(gr.gr_name);
        names.push_back('\0');
        ++n;
    }
    *len = static_cast<int64_t>(names.size());
    // *len already holds the needed size here, so a caller can enlarge its buffer and call again.
    // buf and *count are not written in this case.
    if (*len > cap) return QOV_S_TOOSMALL;
    std::memcpy(buf, names.data(), names.size());
    *count = n;
    return QOV_OK;
}
