/*
** The supervisor routines of host messages: the message texts of the host
** and its libraries, logging by group and number, routes and writers of
** the log and print files, pages, debug lines and journals. Called by name
** by procedure libraries; hostMessage (supervisor.cpp) records through here.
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
#include "supervisor_internal.h"

namespace qovs {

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
    {QOVS_GROUP_HOST, QOVS_MSG_SKIPPED, 3, "Not run, as a step or statement before it failed"},
    {QOVS_GROUP_HOST, QOVS_MSG_REGISTERED, 2, "Table registered over its binary record file"},
    {QOVS_GROUP_HOST, QOVS_MSG_REGISTER, 4, "The table cannot be registered"},
    {QOVS_GROUP_HOST, QOVS_MSG_RENAME, 2, "The file or directory could not be renamed (from, to, reason)"},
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
    {166, 70, 3, "The format is not known (length, format, report)"},
    {166, 242, 3, "The format's width is out of range (length, format, report, width used)"},
    {167, 500, 4, "A memory pool could not be created for the XML reader"},
    {167, 501, 4, "A record of the table is damaged (library, member)"},
    {166, 500, 4, "The variable is defined again with another kind or type (name, this definition, stored definition)"},
    {598, 1607, 3, "A coordinate lies outside its bracket (lower end, its value, upper end, its value, coordinate)"},
    {598, 1608, 3, "A bracket of equal coordinates holds different values (coordinate, value, coordinate, value)"},
    {598, 1600, 4, "A point of this many dimensions cannot be interpolated on a grid of two (dimensions)"},
};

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

void recordMessage(Session* s, int32_t group, int32_t number, const std::string& args) {
    /* a message formatted into the capture or taken by a log callback was not logged: no record of the log either */
    if (s->cfg.quiet && s->selected != -3 && s->logCallback.load() == nullptr)
        s->messages.push_back({group, number, args});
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

}  // namespace qovs

using namespace qovs;

/* ============================================================ Messages */

/*
** The body of the variadic write entries: the arguments after format, formatted
** by vwrite onto route (as writeLines numbers them), and vwrite's status returned.
*/
#define WRITE_VARIADIC(route)                   \
    va_list ap;                                 \
    va_start(ap, format);                       \
    QovStatus st = vwrite((route), format, ap); \
    va_end(ap);                                 \
    return st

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

/*
** Beyond its declaration: "%*.s" is the host's counted text (a length, then
** the text), and a line that does not fit is kept cut at cap - 1 bytes and
** terminated, QOV_S_TOOSMALL still saying so.
*/
extern "C" QovStatus xpsstr(char* buf, int64_t cap, int64_t* len, const char* format, ...) {
    if (buf == nullptr || format == nullptr || cap < 0) return QOV_S_BADARG;
    va_list ap;
    va_start(ap, format);
    int32_t level;
    std::string text = formatHost(format, ap, &level);
    va_end(ap);
    int64_t n = static_cast<int64_t>(text.size());
    if (len != nullptr) *len = n;
    if (n + 1 > cap) {
        /* what fits is kept, cut at the end and terminated */
        if (cap > 0) {
            std::memcpy(buf, text.data(), static_cast<size_t>(cap - 1));
            buf[cap - 1] = '\0';
        }
        return QOV_S_TOOSMALL;
    }
    std::memcpy(buf, text.c_str(), static_cast<size_t>(n) + 1);
    return QOV_OK;
}

extern "C" QovStatus xpslstr(char* buf, int64_t cap, int64_t* len, const char* format, ...) {
    if (buf == nullptr || len == nullptr || format == nullptr || *len < 0 || *len >= cap) return QOV_S_BADARG;
    va_list ap;
    va_start(ap, format);
    int32_t level;
    std::string text = formatHost(format, ap, &level);
    va_end(ap);
    const int64_t n = static_cast<int64_t>(text.size());
    if (*len + n + 1 > cap) return QOV_S_TOOSMALL;
    std::memcpy(buf + *len, text.c_str(), static_cast<size_t>(n) + 1);
    *len += n;
    return QOV_OK;
}

extern "C" QovStatus xpsllog(const char* text, int64_t len) {
    Session* s = current();
    if (s == nullptr) return QOVS_S_NOSTEP;
    if (text == nullptr || len < -1) return QOV_S_BADARG;
    if (len < 0) len = static_cast<int64_t>(std::strlen(text));
    writeLines(s, 1, 1, std::string(text, static_cast<size_t>(len)));
    return QOV_OK;
}

extern "C" QovStatus xpmflsh(void) {
    Session* s = current();
    if (s == nullptr) return QOVS_S_NOSTEP;
    if (s->logFile != nullptr) std::fflush(s->logFile);
    std::fflush(stdout);
    return QOV_OK;
}

extern "C" QovStatus xpopen(QovsTask* task) {
    return reinterpret_cast<Task*>(task) == stepTask() && task != nullptr ? QOV_OK : QOVS_S_NOSTEP;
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
    if (next != -1 && next != -2 && next != -3) return before; /* unknown code: selection unchanged */
    if (next == -3 && before != -3) s->captured.clear();
    s->selectedBefore = before;
    s->selected = next;
    return before;
}

extern "C" QovStatus xplogcb(QovsLogCallback cb, QovsLogCallback* before) {
    Session* s = current();
    if (s == nullptr) return QOVS_S_NOSTEP;
    const QovsLogCallback was = s->logCallback.exchange(cb);
    if (before != nullptr) *before = was;
    return QOV_OK;
}

extern "C" const char* xpcaptured(int64_t* len) {
    Session* s = current();
    if (len != nullptr) *len = s != nullptr ? static_cast<int64_t>(s->captured.size()) : 0;
    return s != nullptr ? s->captured.c_str() : "";
}

extern "C" QovStatus xpslog(const char* format, ...) { WRITE_VARIADIC(1); }

extern "C" QovStatus xpsout(const char* format, ...) {
    Session* s = current();
    WRITE_VARIADIC(s != nullptr && s->selected == -2 ? 2 : 1);
}

extern "C" QovStatus xpsnlog(QovsTask* target, const char* format, ...) { WRITE_VARIADIC(1); }

extern "C" QovStatus xpsnprn(QovsTask* target, const char* format, ...) { WRITE_VARIADIC(2); }

extern "C" QovStatus xppage(QovsTask* target, const char* format, ...) {
    Session* s = current();
    if (s == nullptr) return QOVS_S_NOSTEP;
    writeLines(s, 2, 1, "\f");
    return QOV_OK;
}

/* The table layer's statuses in words: what went wrong and what to do. */
static const char* tableStatusText(QovStatus status) {
    static const struct {
        XoStatus status;
        const char* text;
    } kWords[] = {
        {XO_S_NOLIB, "The library is not assigned; assign it with a LIBNAME statement first."},
        {XO_S_MISSING, "The table does not exist; check its library and name."},
        {XO_S_DROPPED, "The table no longer exists."},
        {XO_S_NOFILE, "The file or folder does not exist; check the path."},
        {XO_S_EMPTYNAME, "The table's name is empty."},
        {XO_S_BADTYPE, "The member type is not one of the known types."},
        {XO_S_WRONGTYPE, "The member has another member type than the one asked for."},
        {XO_S_IDXEXISTS, "An index of that name exists already."},
        {XO_S_CATOPEN, "The catalogue cannot be opened."},
        {XO_S_BADNAME, "A library, table, column or index name is not valid."},
        {XO_S_CORRUPT, "The file is cut short or damaged; write it again."},
        {XO_S_IO, "The file system refused the operation; check the folder's space and permissions."},
        {XO_S_BADARG, "An argument is missing or out of range."},
        {XO_S_NOMEM, "Memory could not be allocated."},
        {XO_S_MODE, "The operation is not allowed in the mode the table is open in."},
        {XO_S_NOCURRENT, "There is no current row."},
        {XO_S_SYNTAX, "The WHERE clause does not parse."},
        {XO_S_NOCOLUMN, "The table has no column of that name or number."},
    };
    for (const auto& w : kWords)
        if (static_cast<QovStatus>(w.status) == status) return w.text;
    return nullptr;
}

extern "C" QovStatus xprrlog(QovStatus status) {
    Session* s = current();
    if (s == nullptr) return QOVS_S_NOSTEP;
    QOVChar wbuf[512];
    std::string text;
    if (const char* words = tableStatusText(status)) {
        text = words;
    } else if (statusText(s->h->defaultJournal, status, wbuf, 512) == QOV_OK) {
        for (const QOVChar* p = wbuf; *p != L'\0'; ++p) text += *p < 128 ? static_cast<char>(*p) : '?';
    }
    char code[32];
    std::snprintf(code, sizeof code, "status 0x%08X", status);
    writeLines(
        s, 1, (status & 0x80000000u) != 0 ? 4 : 2,
        std::string((status & 0x80000000u) != 0 ? "ERROR: " : "NOTE: ") + code + (text.empty() ? "" : ": " + text));
    return QOV_OK;
}

extern "C" QovStatus xebug(const char* format, ...) { WRITE_VARIADIC(3); }

#undef WRITE_VARIADIC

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
