/*
** The supervisor routines procedure libraries call by name: task and task
** memory, xinit, ending a step, options, host and macro variables, host
** messages, routes and writers, host pools, binding, task resources,
** journals, the client record, encoding names and the split of format
** texts. The session itself is set up in session.cpp.
*/
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <new>

#include "qov/fmod.h"
#include "qov/tables.h"
#include "supstate.h"

namespace qovs {

std::string upperText(const char* p, int64_t len) {
    std::string t;
    if (!takeText(p, len, &t)) return std::string();
    for (char& c : t) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return t;
}

bool takeText(const char* p, int64_t len, std::string* out) {
    if (p == nullptr || len < -1) return false;
    size_t n = len == -1 ? std::strlen(p) : static_cast<size_t>(len);
    out->assign(p, n);
    return true;
}

bool validName(const std::string& name) {
    if (name.empty() || name.size() > 32) return false;
    if (name[0] >= '0' && name[0] <= '9') return false;
    for (char c : name) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == '_';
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
    bool show = route != 3;
    if (route == 3) {
        auto it = s->options.find("DEBUG");
        show = it != s->options.end() && it->second.text.find_first_not_of(' ') != std::string::npos;
    }
    if (level == 2) {
        auto it = s->options.find("NOTES");
        show = show && (it == s->options.end() || it->second.num != 0);
    }
    size_t start = 0;
    while (start <= text.size()) {
        size_t nl = text.find('\n', start);
        size_t n = nl == std::string::npos ? text.size() - start : nl - start;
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
        if (p[1] == '%') {
            fmt += "%%";
            ++p;
        } else if (p[1] == 'n') {
            fmt += '\n';
            ++p;
        } else if (p[1] >= '1' && p[1] <= '3' && p[2] == 'z') {
            static const char* const prefixes[] = {"ERROR: ", "WARNING: ", "NOTE: "};
            int k = p[1] - '1';
            fmt += prefixes[k];
            if (*level == 1) *level = 4 - k;
            p += 2;
        } else {
            fmt += '%';
        }
    }
    va_list copy;
    va_copy(copy, ap);
    int n = std::vsnprintf(nullptr, 0, fmt.c_str(), copy);
    va_end(copy);
    if (n < 0) return fmt;
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), fmt.c_str(), ap);
    out.resize(static_cast<size_t>(n));
    return out;
}

namespace {

constexpr MessageText kTexts[] = {
    {QOVS_GROUP_HOST, QOVS_MSG_STATEMENT, 4, "Statement not known here"},
    {QOVS_GROUP_HOST, QOVS_MSG_SYNTAX, 4, "Syntax error"},
    {QOVS_GROUP_HOST, QOVS_MSG_NOTAVAIL, 4, "Statement not available in this build"},
    {QOVS_GROUP_HOST, QOVS_MSG_OPTION, 4, "Unknown option or value not valid for it"},
    {QOVS_GROUP_HOST, QOVS_MSG_LIBRARY, 4, "Procedure library cannot be used"},
    {QOVS_GROUP_HOST, QOVS_MSG_NOEXIT, 4, "Procedure returned without ending its step"},
    {QOVS_GROUP_HOST, QOVS_MSG_STEPEND, 2, "Step ended"},
    {QOVS_GROUP_HOST, QOVS_MSG_BADVALUE, 4, "Name or value not valid"},
    {QOVS_GROUP_HOST, QOVS_MSG_SUBMITTED, 4, "Submitted code failed"},
    {QOVS_GROUP_HOST, QOVS_MSG_CSV, 4, "The CSV input is not valid"},
    {QOVS_GROUP_HOST, QOVS_MSG_TABLE, 4, "The table or file cannot be used"},
    {QOVS_GROUP_HOST, QOVS_MSG_IMPORTED, 2, "Table imported"},
    {QOVS_GROUP_HOST, QOVS_MSG_EXPORTED, 2, "Table exported"},
    {QOVS_GROUP_HOST, QOVS_MSG_STRAYCLOSE, 3, "A statement begins with */ and is a comment up to its ;"},
    {QOVS_GROUP_HOST, QOVS_MSG_ENVIMPORTED, 2, "Environment imported"},
    {QOVS_GROUP_HOST, QOVS_MSG_ENVFILE, 4, "The environment cannot be imported"},
    {QOVS_GROUP_HOST, QOVS_MSG_POSTYPE, 4, "A position names an instrument type the environment does not define"},
    {129, 54, 4, "A routine could not be bound for the host"},
    {167, 2700, 4, "No memory for the submission context"},
    {167, 2701, 4, "Unknown kind of submitted value"},
    {167, 2703, 4, "A submitted value could not be set"},
    {167, 2706, 4, "The token stream could not be created"},
    {167, 2707, 4, "The language processor could not be initialised"},
    {167, 2708, 4, "A submitted line is too long and has no blank to break at"},
    {167, 2709, 4, "The submitted text could not be loaded"},
    {167, 2710, 4, "The submitted text could not be set up"},
    {167, 2711, 4, "The submitted code completed with a failure"},
    {167, 2712, 4, "The submitted code could not be run"},
    {598, 500, 4, "Memory could not be allocated"},
    {598, 2797, 4, "Memory could not be allocated (bytes, purpose)"},
    {598, 5800, 4, "The library could not be assigned"},
    {598, 5801, 4, "The library's information could not be read"},
    {667, 702, 4, "The name list is not valid"},
    {210, 1300, 3, "The option is given more than once; the last one is used"},
    {166, 273, 4, "Memory could not be allocated"},
    {166, 330, 4, "The table has another member type than the one asked for"},
    {166, 331, 4, "Memory for the record of the table could not be allocated"},
    {166, 332, 4, "A column of the table has another width than the one expected"},
    {166, 333, 4, "A column expected numeric is character in the table"},
    {166, 334, 4, "A column expected character is numeric in the table"},
    {166, 335, 4, "A column expected in the table is missing"},
    {166, 620, 4, "The library part of the table name is longer than 8 characters"},
    {166, 621, 4, "The member part of the table name is longer than 32 characters"},
    {166, 635, 4, "An index of the table could not be found or defined"},
    {166, 636, 4, "The indexes of the table could not be listed or positioned"},
};

void recordMessage(Session* s, int32_t group, int32_t number, const std::string& args) {
    if (s->cfg.quiet) s->messages.push_back({group, number, args});
    int32_t level = 2;
    const char* text = nullptr;
    for (const MessageText& m : kTexts) {
        if (m.group == group && m.number == number) {
            level = m.level;
            text = m.text;
        }
    }
    if (const MessageText* m = clientMessageText(group, number)) {
        level = m->level;
        text = m->text;
    }
    if (const MessageText* m = exportMessageText(group, number)) {
        level = m->level;
        text = m->text;
    }
    static const char* const prefixes[] = {"", "", "NOTE: ", "WARNING: ", "ERROR: "};
    std::string line = prefixes[level];
    char id[48];
    std::snprintf(id, sizeof id, "[%d-%d] ", group, number);
    line += id;
    line += text != nullptr ? text : "Host message";
    if (!args.empty()) line += ": " + args;
    /* a failing host statement's message names the statement's line */
    if (group == QOVS_GROUP_HOST && s->statementLine > 0 &&
        (number == QOVS_MSG_OPTION || number == QOVS_MSG_BADVALUE || number == QOVS_MSG_TABLE ||
         number == QOVS_MSG_ENVFILE)) {
        line += " (line " + std::to_string(s->statementLine) + ")";
    }
    writeLines(s, 1, level, line);
}

Task* stepTask() {
    Session* s = current();
    return s != nullptr ? s->task : nullptr;
}

Option* findOption(const char* name, int64_t nameLen, OptKind kind, QovStatus* st) {
    Session* s = current();
    std::string key = upperText(name, nameLen);
    if (s == nullptr || key.empty()) {
        *st = QOV_S_BADARG;
        return nullptr;
    }
    auto it = s->options.find(key);
    if (it == s->options.end()) {
        *st = QOVS_S_NOOPTION;
        return nullptr;
    }
    bool numeric = kind == OptKind::Int || kind == OptKind::Num;
    bool heldNumeric = it->second.kind == OptKind::Int || it->second.kind == OptKind::Num;
    if (kind != it->second.kind && !(numeric && heldNumeric)) {
        *st = QOVS_S_OPTIONTYPE;
        return nullptr;
    }
    *st = QOV_OK;
    return &it->second;
}

/* The option named, or of that number when name is null. */
Option* systemOption(int32_t number, const char* name, int64_t nameLen, QovStatus* st) {
    Session* s = current();
    if (s == nullptr) {
        *st = QOV_S_BADARG;
        return nullptr;
    }
    if (name != nullptr) {
        auto it = s->options.find(upperText(name, nameLen));
        *st = it == s->options.end() ? QOVS_S_NOOPTION : QOV_OK;
        return it == s->options.end() ? nullptr : &it->second;
    }
    for (auto& [key, opt] : s->options) {
        if (opt.number == number) {
            *st = QOV_OK;
            return &opt;
        }
    }
    *st = QOVS_S_NOOPTION;
    return nullptr;
}

MacroVar* findMacro(Session* s, const char* name, int64_t nameLen, QovStatus* st) {
    std::string key = upperText(name, nameLen);
    if (s == nullptr || !validName(key)) {
        *st = QOV_S_BADARG;
        return nullptr;
    }
    auto it = s->macros.find(key);
    if (it == s->macros.end()) {
        if (key == "SYSUSERID") {
            const char* user = std::getenv("USER");
            MacroVar v;
            v.numeric = false;
            v.text = user != nullptr ? user : "unknown";
            it = s->macros.emplace(key, v).first;
        } else {
            *st = QOVS_S_NOVARIABLE;
            return nullptr;
        }
    }
    *st = QOV_OK;
    return &it->second;
}

/* Host pool operations. */
void* poolAlloc(QovsHostPool* pool, uint64_t size, uint32_t flags) {
    if (pool == nullptr || size == 0 || size > (uint64_t{1} << 40)) return nullptr;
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
    if (it == hp->blocks.end()) return;   /* not ours: never free a foreign block */
    std::free(block);
    hp->blocks.erase(it);
}

HostPool* makePool() {
    auto* hp = new (std::nothrow) HostPool;
    if (hp == nullptr) return nullptr;
    hp->pub.alloc = poolAlloc;
    hp->pub.free = poolFree;
    hp->pub.owner = hp;
    return hp;
}

/* The kernel's text of a status (no arguments) into buf. */
QovStatus statusText(QOVJournal* j, QovStatus st, QOVChar* buf, int64_t cap, ...) {
    if (j == nullptr) return QOV_S_BADARG;
    va_list ap;
    va_start(ap, cap);
    int64_t len = 0;
    QovStatus r = j->StatusToBuf(j, st, buf, cap, &len, ap);
    va_end(ap);
    return r;
}

QovStatus vwrite(int32_t route, const char* format, va_list ap) {
    Session* s = current();
    if (s == nullptr) return QOVS_S_NOSTEP;
    if (format == nullptr) return QOV_S_BADARG;
    int32_t level = 1;
    std::string text = formatHost(format, ap, &level);
    writeLines(s, route, level, text);
    return QOV_OK;
}

}  // namespace

namespace {

/* Words of the table and supervisor statuses a user meets. */
struct StatusWords {
    QovStatus code;
    const char* words;
};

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
    va_list ap;
    va_start(ap, len);
    QovStatus rc = h->statusBuff(h, nullptr, st, buf, cap, len, ap);
    va_end(ap);
    return rc;
}

}  // namespace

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
                words += buf[i] < 0x80 ? static_cast<char>(buf[i]) : '?';
            }
            /* "File not found." reads as "file not found" inside a sentence */
            while (!words.empty() && (words.back() == '.' || words.back() == ' ')) words.pop_back();
            if (words.size() > 1 && words[0] >= 'A' && words[0] <= 'Z' && !(words[1] >= 'A' && words[1] <= 'Z')) {
                words[0] = static_cast<char>(words[0] - 'A' + 'a');
            }
            /* the kernel's text for a code it does not know names the code itself */
            if (words.find(code) != std::string::npos || words.find("status 0x") != std::string::npos) {
                words.clear();
            }
        }
    }
    return words.empty() ? "status " + std::string(code) : words + " (" + code + ")";
}

void hostMessage(int32_t number, const std::string& args) {
    Session* s = current();
    if (s != nullptr) recordMessage(s, QOVS_GROUP_HOST, number, args);
}

bool setMacro(Session* s, const std::string& name, const MacroVar& v) {
    std::string key = upperText(name.c_str(), static_cast<int64_t>(name.size()));
    if (!validName(key)) return false;
    s->macros[key] = v;
    return true;
}

HostPool* newHostPool() { return makePool(); }

void deleteHostPool(HostPool* hp) {
    if (hp == nullptr) return;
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
    if (s == nullptr || s != current()) return;
    char where[48];
    std::snprintf(where, sizeof where, "line %d column %d: ", line, column);
    std::string msg = std::string(where) + (text != nullptr ? text : "");
    if (severity == QOVP_REPORT_ERROR) hostMessage(QOVS_MSG_SYNTAX, msg);
    else writeLines(s, 3, 1, msg);
}

}  // namespace

void attachParse(Session* s, Task* t, void* taskBlock) {
    if (t->taskBlock != nullptr) qovp_task_release(qovp_task(t->taskBlock));
    QovpParseTask* pt = qovp_task(taskBlock);
    pt->source = &t->parse;
    pt->report = parseReport;
    pt->reportUser = s;
    t->taskBlock = taskBlock;
    qovp_set_current_task(taskBlock);
}

void finishTask(Session* s, Task* t) {
    while (!t->handlers.empty()) {
        QovsExitHandler hnd = t->handlers.back();
        t->handlers.pop_back();
        hnd();
    }
    /* the handlers may still read the statement list; it goes with the step */
    if (t->taskBlock != nullptr) {
        qovp_task_release(qovp_task(t->taskBlock));
        t->taskBlock = nullptr;
        qovp_set_current_task(nullptr);
    }
    while (!t->resources.empty()) {
        std::unique_ptr<Resource> r = std::move(t->resources.back());
        t->resources.pop_back();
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
    if (xoptcgt("DEBUG", -1, &value, &len) != QOV_OK || len == 0) return;
    std::string up = upperText(value, len);
    tb->synTrace = up.find("SYN") != std::string::npos ? 1 : 0;
    tb->semTrace = up.find("SEM") != std::string::npos ? 1 : 0;
}

/* ================================================================ Memory */

/* A procedure pool made with the running step's task as its context belongs to the step: it goes when the step ends. */
extern "C" QovsHostPool* wmrpc(int32_t kind, int64_t blockSize, uint32_t flags,
                               void* taskContext) {
    if (blockSize < 0) return nullptr;
    HostPool* hp = makePool();
    if (hp == nullptr) return nullptr;
    Task* t = stepTask();
    if (t != nullptr && taskContext == static_cast<void*>(t)) t->pools.push_back(hp);
    return &hp->pub;
}

extern "C" QovsHostPool* xmpoolc(int64_t blockSize, int64_t extentSize, uint32_t flags) {
    if (blockSize < 0 || extentSize < 0) return nullptr;
    HostPool* hp = makePool();
    return hp != nullptr ? &hp->pub : nullptr;
}

extern "C" QovStatus xmpoold(QovsHostPool* pool) {
    if (pool == nullptr || pool->alloc != poolAlloc) return QOV_S_BADARG;
    HostPool* hp = reinterpret_cast<HostPool*>(pool);
    if (Task* t = stepTask()) t->pools.erase(std::remove(t->pools.begin(), t->pools.end(), hp), t->pools.end());
    deleteHostPool(hp);
    return QOV_OK;
}

extern "C" void* xmrealc(QovsHostPool* pool, void* block, uint64_t oldSize, uint64_t newSize,
                         uint32_t flags) {
    if (pool == nullptr || pool->alloc != poolAlloc || newSize == 0) return nullptr;
    auto* hp = reinterpret_cast<HostPool*>(pool);
    if (block == nullptr) return poolAlloc(pool, newSize, flags);
    auto it = hp->blocks.find(block);
    if (it == hp->blocks.end()) return nullptr;
    void* fresh = poolAlloc(pool, newSize, flags);
    if (fresh == nullptr) return nullptr;   /* the old block stays valid */
    uint64_t keep = it->second < newSize ? it->second : newSize;
    std::memcpy(fresh, block, static_cast<size_t>(keep));
    poolFree(pool, block, it->second, 0);
    return fresh;
}

extern "C" QovStatus vir2g(void* routine, void** result, QovsTask* task, void* procAnchor) {
    if (result == nullptr) return QOV_S_BADARG;
    *result = nullptr;
    if (routine == nullptr) return QOV_S_BADARG;
    *result = routine;   /* the host calls procedure routines directly */
    return QOV_OK;
}

extern "C" QovStatus virv2g(void* const* table, void** vector, int32_t count, QovsTask* task, void* procAnchor) {
    if (table == nullptr || vector == nullptr || count < 0) return QOV_S_BADARG;
    for (int32_t i = 0; i < count; ++i) {
        void* bound = nullptr;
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
    t->handlers.push_back(handler);
    return QOV_OK;
}

extern "C" [[noreturn]] void xexit(int32_t code, int64_t detail) {
    Task* t = stepTask();
    if (t == nullptr || t->thread != std::this_thread::get_id()) {
        std::fprintf(stderr, "quvirel: xexit(%d) outside the step's thread; ending the process\n",
                     code);
        std::fflush(nullptr);
        std::_Exit(code > 255 || code < 0 ? 255 : code);
    }
    /* Handlers run here, on the caller's stack: the entry's frame is still alive. */
    t->ending = true;
    while (!t->handlers.empty()) {
        QovsExitHandler hnd = t->handlers.back();
        t->handlers.pop_back();
        hnd();
    }
    throw qovh::StepEnd{code, detail};
}

/* ============================================================ Options */

extern "C" QovStatus xoptbgt(const char* name, int64_t nameLen, int32_t* on) {
    if (on == nullptr) return QOV_S_BADARG;
    QovStatus st;
    Option* o = findOption(name, nameLen, OptKind::Bool, &st);
    if (o == nullptr) return st;
    *on = o->num != 0 ? 1 : 0;
    return QOV_OK;
}

extern "C" QovStatus xoptbst(const char* name, int64_t nameLen, int32_t on) {
    QovStatus st;
    Option* o = findOption(name, nameLen, OptKind::Bool, &st);
    if (o == nullptr) return st;
    o->num = on != 0 ? 1 : 0;
    return QOV_OK;
}

extern "C" QovStatus xoptcgt(const char* name, int64_t nameLen, const char** value,
                             int64_t* valueLen) {
    if (value == nullptr || valueLen == nullptr) return QOV_S_BADARG;
    QovStatus st;
    Option* o = findOption(name, nameLen, OptKind::Char, &st);
    if (o == nullptr) return st;
    *value = o->text.data();
    *valueLen = static_cast<int64_t>(o->text.size());
    return QOV_OK;
}

extern "C" QovStatus xoptcst(const char* name, int64_t nameLen, const char* value,
                             int64_t valueLen) {
    QovStatus st;
    Option* o = findOption(name, nameLen, OptKind::Char, &st);
    if (o == nullptr) return st;
    std::string v;
    if (!takeText(value, valueLen, &v)) return QOV_S_BADARG;
    o->text = v;
    return QOV_OK;
}

extern "C" QovStatus xoptigt(const char* name, int64_t nameLen, int64_t* value) {
    if (value == nullptr) return QOV_S_BADARG;
    QovStatus st;
    Option* o = findOption(name, nameLen, OptKind::Int, &st);
    if (o == nullptr) return st;
    *value = static_cast<int64_t>(o->num);
    return QOV_OK;
}

extern "C" QovStatus xyrcgef(int32_t number, const char* name, int64_t nameLen, char* buf,
                             int64_t cap, int64_t* valueLen) {
    if (buf == nullptr || cap < 0 || valueLen == nullptr) return QOV_S_BADARG;
    QovStatus st;
    Option* o = systemOption(number, name, nameLen, &st);
    if (o == nullptr) return st;
    if (o->kind != OptKind::Char) return QOVS_S_OPTIONTYPE;
    *valueLen = static_cast<int64_t>(o->text.size());
    if (*valueLen > cap) return QOV_S_TOOSMALL;
    std::memset(buf, ' ', static_cast<size_t>(cap));
    std::memcpy(buf, o->text.data(), o->text.size());
    return QOV_OK;
}

extern "C" QovStatus xyrngef(int32_t number, const char* name, int64_t nameLen, double* value) {
    if (value == nullptr) return QOV_S_BADARG;
    QovStatus st;
    Option* o = systemOption(number, name, nameLen, &st);
    if (o == nullptr) return st;
    if (o->kind == OptKind::Char) return QOVS_S_OPTIONTYPE;
    *value = o->num;
    return QOV_OK;
}

extern "C" QovStatus xyrn6gf(int32_t number, const char* name, int64_t nameLen, int64_t* value) {
    if (value == nullptr) return QOV_S_BADARG;
    QovStatus st;
    Option* o = systemOption(number, name, nameLen, &st);
    if (o == nullptr) return st;
    if (o->kind == OptKind::Char) return QOVS_S_OPTIONTYPE;
    *value = static_cast<int64_t>(o->num);
    return QOV_OK;
}

/* ============================================================ Variables */

extern "C" QovStatus wzosvar(const char* name, int64_t nameLen, char* buf, int64_t cap,
                             int64_t* valueLen) {
    if (valueLen == nullptr || cap < 0 || (buf == nullptr && cap > 0)) return QOV_S_BADARG;
    *valueLen = 0;
    Session* s = current();
    std::string key = upperText(name, nameLen);
    if (s == nullptr || key.empty()) return QOV_S_BADARG;
    std::string value;
    auto it = s->hostVars.find(key);
    if (it != s->hostVars.end()) {
        value = it->second;
    } else {
        std::wstring setting = L"OSENV.";
        std::string raw;
        takeText(name, nameLen, &raw);
        for (char c : raw) setting += static_cast<wchar_t>(static_cast<unsigned char>(c));
        int64_t size = 0;
        QovStatus st = s->h->qovNameValueGet(s->h, setting.c_str(),
                                             static_cast<int64_t>(setting.size()), QOV_NV_TEXT,
                                             nullptr, &size);
        if (st != QOV_OK && st != QOV_S_TOOSMALL) return QOVS_S_NOVARIABLE;
        std::wstring w(static_cast<size_t>(size / sizeof(QOVChar)) + 1, L'\0');
        int64_t got = static_cast<int64_t>(w.size() * sizeof(QOVChar));
        if (s->h->qovNameValueGet(s->h, setting.c_str(), static_cast<int64_t>(setting.size()),
                                  QOV_NV_TEXT, w.data(), &got) != QOV_OK) {
            return QOVS_S_NOVARIABLE;
        }
        for (wchar_t c : w) {
            if (c == L'\0') break;
            value += c < 256 ? static_cast<char>(c) : '?';
        }
    }
    *valueLen = static_cast<int64_t>(value.size());
    if (*valueLen > cap) return QOV_S_TOOSMALL;
    if (!value.empty()) std::memcpy(buf, value.data(), value.size());
    return QOV_OK;
}

extern "C" QovStatus xjsymgn(void* anchor, const char* name, int64_t nameLen, double* value,
                             int32_t flags, int32_t reserved) {
    if (value == nullptr) return QOV_S_BADARG;
    QovStatus st;
    MacroVar* v = findMacro(current(), name, nameLen, &st);
    if (v == nullptr) return st;
    if (!v->numeric) return QOVS_S_OPTIONTYPE;
    *value = v->num;
    return QOV_OK;
}

extern "C" QovStatus xjsymgc(void* anchor, const char* name, int64_t nameLen, char** value,
                             int64_t* valueLen, int32_t flags, int32_t reserved) {
    if (value == nullptr || valueLen == nullptr) return QOV_S_BADARG;
    *value = nullptr;
    *valueLen = 0;
    QovStatus st;
    MacroVar* v = findMacro(current(), name, nameLen, &st);
    if (v == nullptr) return st;
    std::string text = v->text;
    if (v->numeric) {
        char num[40];
        std::snprintf(num, sizeof num, "%.17g", v->num);
        text = std::isnan(v->num) ? "." : num;
    }
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy == nullptr) return QOV_S_NOMEM;
    std::memcpy(copy, text.c_str(), text.size() + 1);
    *value = copy;
    *valueLen = static_cast<int64_t>(text.size());
    return QOV_OK;
}

extern "C" void xjsymfr(char* value) { std::free(value); }

extern "C" QovStatus xjsympn(void* anchor, const char* name, int64_t nameLen, double value,
                             int32_t flags, int32_t reserved) {
    return xyrnset(nullptr, name, nameLen, value, 0);
}

extern "C" QovStatus xyrnset(void* runEnv, const char* name, int64_t nameLen, double value,
                             int32_t flag) {
    Session* s = current();
    std::string key;
    if (s == nullptr || !takeText(name, nameLen, &key)) return QOV_S_BADARG;
    MacroVar v;
    v.num = value;
    return setMacro(s, key, v) ? QOV_OK : QOV_S_BADARG;
}

extern "C" QovStatus xyrcset(void* runEnv, const char* name, int64_t nameLen, const char* text,
                             int64_t textLen, int32_t flag) {
    Session* s = current();
    std::string key;
    MacroVar v;
    v.numeric = false;
    if (s == nullptr || !takeText(name, nameLen, &key) || !takeText(text, textLen, &v.text)) {
        return QOV_S_BADARG;
    }
    return setMacro(s, key, v) ? QOV_OK : QOV_S_BADARG;
}

/* ============================================================ Messages */

extern "C" QovStatus xpmlog(int32_t group, int32_t number, const char* argFormat, ...) {
    Session* s = current();
    if (s == nullptr) return QOVS_S_NOSTEP;
    std::string args;
    if (argFormat != nullptr) {
        va_list ap;
        va_start(ap, argFormat);
        int32_t level;
        args = formatHost(argFormat, ap, &level);
        va_end(ap);
    }
    recordMessage(s, group, number, args);
    return QOV_OK;
}

extern "C" QovStatus xpmstr(int32_t group, int32_t number, char* buf, int64_t cap, int64_t* len) {
    if (buf == nullptr || cap < 0) return QOV_S_BADARG;
    const char* text = nullptr;
    for (const MessageText& m : kTexts)
        if (m.group == group && m.number == number) text = m.text;
    if (const MessageText* m = clientMessageText(group, number)) text = m->text;
    if (const MessageText* m = exportMessageText(group, number)) text = m->text;
    if (text == nullptr) return QOVS_S_NOVARIABLE;
    int64_t n = static_cast<int64_t>(std::strlen(text));
    if (len != nullptr) *len = n;
    if (n > cap) return QOV_S_TOOSMALL;
    std::memcpy(buf, text, static_cast<size_t>(n));
    return QOV_OK;
}

extern "C" QovStatus xpsstr(char* buf, int64_t cap, int64_t* len, const char* format, ...) {
    if (buf == nullptr || format == nullptr || cap < 0) return QOV_S_BADARG;
    va_list ap;
    va_start(ap, format);
    int32_t level;
    std::string text = formatHost(format, ap, &level);
    va_end(ap);
    int64_t n = static_cast<int64_t>(text.size());
    if (len != nullptr) *len = n;
    if (n + 1 > cap) return QOV_S_TOOSMALL;
    std::memcpy(buf, text.c_str(), static_cast<size_t>(n) + 1);
    return QOV_OK;
}

extern "C" QovStatus xpopen(QovsTask* task) {
    return reinterpret_cast<Task*>(task) == stepTask() && task != nullptr ? QOV_OK
                                                                          : QOVS_S_NOSTEP;
}

extern "C" QovStatus xpoutl(QovsTask* task, uint64_t* outputLine) {
    if (outputLine == nullptr) return QOV_S_BADARG;
    int64_t ls = 132;
    xoptigt("LINESIZE", -1, &ls);
    *outputLine = static_cast<uint64_t>(ls);
    return xpopen(task);
}

extern "C" void* xpprnl(int32_t which) {
    Session* s = current();
    return s != nullptr ? &s->printRoute : nullptr;
}

extern "C" void* xplogl(int32_t which) {
    Session* s = current();
    return s != nullptr ? &s->logRoute : nullptr;
}

extern "C" void* xpmsgl(int32_t which) {
    Session* s = current();
    return s != nullptr ? &s->msgRoute : nullptr;
}

extern "C" int32_t xpselec(void* route, int32_t which) {
    Session* s = current();
    if (s == nullptr) return 0;
    int32_t before = s->selected;
    int32_t next = which;
    if (route == &s->logRoute || route == &s->msgRoute) next = -1;
    else if (route == &s->printRoute) next = -2;
    else if (which == 0) next = s->selectedBefore;
    if (next != -1 && next != -2) return before;   /* unknown code: selection unchanged */
    s->selectedBefore = before;
    s->selected = next;
    return before;
}

extern "C" QovStatus xpslog(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    QovStatus st = vwrite(1, format, ap);
    va_end(ap);
    return st;
}

extern "C" QovStatus xpsout(const char* format, ...) {
    Session* s = current();
    va_list ap;
    va_start(ap, format);
    QovStatus st = vwrite(s != nullptr && s->selected == -2 ? 2 : 1, format, ap);
    va_end(ap);
    return st;
}

extern "C" QovStatus xpsnlog(QovsTask* target, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    QovStatus st = vwrite(1, format, ap);
    va_end(ap);
    return st;
}

extern "C" QovStatus xpsnprn(QovsTask* target, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    QovStatus st = vwrite(2, format, ap);
    va_end(ap);
    return st;
}

extern "C" QovStatus xppage(QovsTask* target, const char* format, ...) {
    Session* s = current();
    if (s == nullptr) return QOVS_S_NOSTEP;
    writeLines(s, 2, 1, "\f");
    return QOV_OK;
}

extern "C" QovStatus xprrlog(QovStatus status) {
    Session* s = current();
    if (s == nullptr) return QOVS_S_NOSTEP;
    QOVChar wbuf[512];
    std::string text;
    if (statusText(s->h->defaultJournal, status, wbuf, 512) == QOV_OK) {
        for (const QOVChar* p = wbuf; *p != L'\0'; ++p) text += *p < 128 ? static_cast<char>(*p) : '?';
    }
    char code[32];
    std::snprintf(code, sizeof code, "status 0x%08X", status);
    writeLines(s, 1, (status & 0x80000000u) != 0 ? 4 : 2,
               std::string((status & 0x80000000u) != 0 ? "ERROR: " : "NOTE: ") + code +
                   (text.empty() ? "" : ": " + text));
    return QOV_OK;
}

extern "C" QovStatus xebug(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    QovStatus st = vwrite(3, format, ap);
    va_end(ap);
    return st;
}

extern "C" void wynever(const char* text, const char* component) {
    xpslog("%1zInternal error in %s: %s", component != nullptr ? component : "", text != nullptr ? text : "");
}

extern "C" QovStatus wrjnlc(const char* name, int64_t nameLen, QOVJournal** out) {
    Session* s = current();
    std::string n;
    if (out == nullptr || s == nullptr || !takeText(name, nameLen, &n) || n.empty()) {
        return QOV_S_BADARG;
    }
    *out = nullptr;
    std::wstring wn(n.begin(), n.end());
    QOVJournalParams p{};
    return s->h->qovJnlCreate(s->h, &p, wn.c_str(), out);
}

/* ============================================================ Resources */

extern "C" QovStatus wtrscrt(QovsTask* task, QovsCleanup cleanup, void** resource) {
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
            std::unique_ptr<Resource> owned = std::move(t->resources[i]);
            t->resources.erase(t->resources.begin() + static_cast<long>(i));
            if (owned->cleanup != nullptr && owned->hasValue) owned->cleanup(owned->value);
            return QOV_OK;
        }
    }
    return QOV_S_BADARG;
}

extern "C" QovStatus xytnsl(QovsTask* task, void* resource, const char* name, int64_t nameLen,
                            int32_t kind) {
    Resource* r = ownResource(resource);
    std::string n;
    if (r == nullptr || !takeText(name, nameLen, &n) || n.empty()) return QOV_S_BADARG;
    for (auto& other : stepTask()->resources) {
        if (other.get() != r && other->name == n && other->kind == kind) return QOVS_S_EXISTS;
    }
    r->name = n;
    r->kind = kind;
    return QOV_OK;
}

extern "C" QovStatus xytngl(QovsTask* task, const char* name, int64_t nameLen, int32_t kind,
                            void** resource, void** value) {
    Task* t = stepTask();
    std::string n;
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

/* ============================================ Session encoding and formats */

extern "C" QovStatus qovs_session_set_client(QovsSession* session, int32_t code, const QOVChar* text,
                                             int64_t len) {
    Session* s = reinterpret_cast<Session*>(session);
    if (s == nullptr || len < 0 || len > QOVS_CLIENT_TEXT_MAX || (text == nullptr && len > 0))
        return QOV_S_BADARG;
    QovsClientRecord rec{};
    rec.code = code;
    rec.textLen = static_cast<int32_t>(len);
    if (len > 0) std::memcpy(rec.text, text, static_cast<size_t>(len) * sizeof(QOVChar));
    s->client = rec;
    return QOV_OK;
}

extern "C" QovStatus wztxgcli(QovsClientRecord* out) {
    if (out == nullptr) return QOV_S_BADARG;
    Session* s = current();
    *out = s != nullptr ? s->client : QovsClientRecord{};
    return QOV_OK;
}

namespace {

/* The session's encoding number: the integer setting, else the language service's; -1: none. */
int32_t sessionEncoding(QOVHandle* h, QOVLangService* ls) {
    static const QOVChar kName[] = L"QOVNLS.QEL_SESSION_CEI";
    int64_t v = 0;
    int64_t size = sizeof v;
    if (h->qovNameValueGet != nullptr &&
        h->qovNameValueGet(h, kName, static_cast<int64_t>(std::wcslen(kName)), QOV_NV_INT64, &v,
                           &size) == QOV_OK &&
        v >= 0 && v <= INT32_MAX)
        return static_cast<int32_t>(v);
    if (ls->sessionEncoding != nullptr) return ls->sessionEncoding(ls);
    return ls->defaultEncoding != nullptr ? ls->defaultEncoding(ls) : -1;
}

bool isDigitChar(char c) { return c >= '0' && c <= '9'; }
bool isNameChar(char c) {
    return isDigitChar(c) || c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

/* Value of the digits text[from, to); -1 when empty, -2 when above 32767. */
int32_t digitsOf(const char* text, int64_t from, int64_t to) {
    if (from >= to) return -1;
    int32_t v = 0;
    for (int64_t i = from; i < to; ++i) {
        v = v * 10 + (text[i] - '0');
        if (v > 32767) return -2;
    }
    return v;
}

}  // namespace

extern "C" QovStatus wztxcnm(int32_t encoding, char* name, int64_t cap, int64_t* nameLen) {
    if (nameLen == nullptr || cap < 0 || (name == nullptr && cap > 0)) return QOV_S_BADARG;
    Session* s = current();
    QOVHandle* h = s != nullptr ? s->h : nullptr;
    QOVLangService* ls = h != nullptr ? h->languageService : nullptr;
    if (ls == nullptr || ls->encodingInfo == nullptr) return QOV_S_NOLANG;
    int32_t enc = encoding == QOVS_ENC_SESSION ? sessionEncoding(h, ls) : encoding;
    QOVEncodingInfo ei{};
    if (enc < 0 || ls->encodingInfo(ls, enc, &ei) != QOV_OK || ei.name == nullptr) return QOV_S_BADARG;
    size_t n = std::strlen(ei.name);
    /* Kernel text has no session name; its descriptive name is longer than any session one. */
    if (n == 0 || n > static_cast<size_t>(QOVS_ENCODING_NAME_MAX)) return QOV_S_BADARG;
    *nameLen = static_cast<int64_t>(n);
    if (static_cast<int64_t>(n) > cap) return QOV_S_TOOSMALL;
    std::memcpy(name, ei.name, n);
    return QOV_OK;
}

extern "C" QovStatus zspltfm(const char* text, int64_t textLen, char* name, int64_t nameCap,
                             int32_t* width, int32_t* decimals) {
    if (text == nullptr || textLen < -1 || width == nullptr || decimals == nullptr || nameCap < 0 ||
        (name == nullptr && nameCap > 0))
        return QOV_S_BADARG;
    int64_t end = textLen == -1 ? static_cast<int64_t>(std::strlen(text)) : textLen;
    int64_t begin = 0;
    while (begin < end && text[begin] == ' ') ++begin;
    while (end > begin && text[end - 1] == ' ') --end;

    /* Decimals behind the last period, all digits. */
    int64_t dot = -1;
    for (int64_t i = end - 1; i >= begin; --i)
        if (text[i] == '.') {
            dot = i;
            break;
        }
    int64_t body = dot < 0 ? end : dot;
    int32_t dec = -1;
    if (dot >= 0) {
        for (int64_t i = dot + 1; i < end; ++i)
            if (!isDigitChar(text[i])) return QOVS_S_BADNAME;
        dec = digitsOf(text, dot + 1, end);
        if (dec == -2) return QOVS_S_BADVALUE;
    }

    /* The name: an optional '$', then name characters; its trailing digits are the width. */
    int64_t at = begin;
    if (at < body && text[at] == '$') ++at;
    for (int64_t i = at; i < body; ++i)
        if (!isNameChar(text[i])) return QOVS_S_BADNAME;
    int64_t w = body;
    while (w > at && isDigitChar(text[w - 1])) --w;
    int32_t wid = digitsOf(text, w, body);
    if (wid == -2) return QOVS_S_BADVALUE;
    int64_t len = w - begin;
    if (len > 32) return QOVS_S_BADNAME;
    if (len > nameCap) return QOV_S_TOOSMALL;

    if (nameCap > 0) {
        std::memset(name, ' ', static_cast<size_t>(nameCap));
        std::memcpy(name, text + begin, static_cast<size_t>(len));
    }
    *width = wid;
    *decimals = dec;
    return QOV_OK;
}
