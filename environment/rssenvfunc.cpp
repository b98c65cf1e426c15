/*
** The user functions of an environment's method file: split out of the
** file's text at import, kept as method-language text beside the
** environment's tables, and handed to the session's method compiler
** (rskfund) when the environment is opened for an export.
*/
#include "rssenvfunc.h"

#include <strings.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "qov/risk_methods.h"
#include "qov/tables.h"
#include "rskeds.h"
#include "support/zlibpath.h"

namespace {

// Underscore counts as part of a word, so "end_func" is one word and not a keyword followed by
// something else.
bool wordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

/* The line's first word, and after it (past blanks) the next one. */
void words(const std::string& line, std::string* first, std::string* second) {
    // Leading blanks are skipped, so an indented keyword still counts as the first word of its
    // line.
    size_t i = 0;
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    size_t w = i;
    while (w < line.size() && wordChar(line[w])) ++w;
    *first = line.substr(i, w - i);
    while (w < line.size() && std::isspace(static_cast<unsigned char>(line[w]))) ++w;
    // The second word ends at the first character that is no word character: "function wangf(x,
    // p);" gives "function" and "wangf", while "function ;" gives an empty second word.
    size_t n = w;
    while (n < line.size() && wordChar(line[n])) ++n;
    *second = line.substr(w, n - w);
}

bool is(const std::string& w, const char* word) { return strcasecmp(w.c_str(), word) == 0; }

}  // namespace

std::vector<EnvRoutine> rssenvRoutines(const std::string& text) {
    std::vector<EnvRoutine> out;
    EnvRoutine open;
    bool inRoutine = false;
    bool inMethod = false;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
        std::string first, second;
        words(line, &first, &second);
        // The open routine is tested before METHOD, so until its end line comes, a line starting
        // with METHOD is taken as the routine's own text.
        if (inRoutine) {
            // The line is stored before the end test below, which keeps the ENDFUNC or ENDSUB line
            // as the routine's last one. Leading blanks stay.
            if (!line.empty()) open.lines.push_back(line);
            if (is(first, "ENDFUNC") || is(first, "ENDSUB")) {
                out.push_back(std::move(open));
                // A moved-from object has no promised contents, so it is reset before the next
                // routine appends its lines.
                open = EnvRoutine{};
                inRoutine = false;
            }
        } else if (inMethod) {
            // Between METHOD and ENDMETHOD nothing else is looked at, so a FUNCTION defined there
            // is not collected.
            if (is(first, "ENDMETHOD")) inMethod = false;
        } else if (is(first, "METHOD")) {
            inMethod = true;
        } else if ((is(first, "FUNCTION") || is(first, "SUBROUTINE")) && !second.empty()) {
            open.name = second;
            open.lines.push_back(line);
            inRoutine = true;
        }
    }
    // A routine still open at the end of the text was never moved into the result and is dropped
    // with the local.
    return out;
}

extern "C" int32_t rssenvLoadRoutines(RiskSession* s, const char* envDir, const char* library, int32_t libraryLen) {
    if (s == nullptr || envDir == nullptr || library == nullptr || libraryLen <= 0) return 1;
    const std::string path = std::string(envDir) + "/" + RSSENV_ROUTINE_FILE;
    std::ifstream f(path, std::ios::binary);
    // A directory without the file is an environment without routines and counts as success;
    // another open failure is an error.
    if (!f) return errno == ENOENT ? 0 : 1;
    std::ostringstream text;
    text << f.rdbuf();
    if (f.bad()) return 1;
    for (const EnvRoutine& r : rssenvRoutines(text.str())) {
        // The pointers borrow the strings of r, which stay alive and unchanged until the call
        // below returns.
        std::vector<const char*> lines;
        std::vector<int32_t> lens;
        for (const std::string& l : r.lines) {
            lines.push_back(l.c_str());
            lens.push_back(static_cast<int32_t>(l.size()));
        }
        const int32_t rc = rskfund(s, library, libraryLen, r.name.data(), static_cast<int32_t>(r.name.size()),
                                   lines.data(), lens.data(), static_cast<int32_t>(lines.size()));
        // The first failure ends the load with the compiler's own code; routines handed over
        // earlier in the loop are not taken back here.
        if (rc != 0) return rc;
    }
    return 0;
}

namespace {

/* The directory of the session's open (permanent) environment, in the first directory of its library; false without. */
bool openDir(RiskSession* s, std::string* dir) {
    const EnvironmentRecord* e = s->permanent;
    if (e == nullptr || e->nameLen <= 0) return false;
    XoLibInfo info{};
    std::memcpy(info.libref, e->libref, 8);
    if (xhlinf2(&info) != XO_OK || info.path == nullptr) return false;
    char first[ZPATH_MAX];
    NameValue all{info.pathLen, info.pathLen, const_cast<char*>(info.path)};
    // The first number is the room in the buffer and the second the length, which is read back
    // after the call to size the string.
    NameValue one{ZPATH_MAX, 0, first};
    rskpthSinglePathFromPath(s, &all, &one);
    dir->assign(first, static_cast<size_t>(one.length));
    *dir += '/';
    // The import puts an environment under its lower-cased name, so the same folding is needed to
    // find it on a case-sensitive file system.
    for (int32_t i = 0; i < e->nameLen; ++i)
        *dir += static_cast<char>(std::tolower(static_cast<unsigned char>(e->name[i])));
    return true;
}

}  // namespace

extern "C" int32_t rssenvLoadOpenRoutines(RiskSession* s) {
    if (s == nullptr) return 1;
    std::string dir;
    // Having no directory to look in is no error: the session simply gets no routines.
    if (!openDir(s, &dir)) return 0;
    return rssenvLoadRoutines(s, dir.c_str(), s->permanent->symKey, s->permanent->symKeyLen);
}

std::string rssenvLinesText(const std::vector<std::pair<std::string, std::vector<EnvSpot>>>& methods) {
    std::string text;
    for (const auto& m : methods) {
        text += m.first;
        // A method M with spots 3:1 and 4:5 becomes the line "M 3:1 4:5"; one without spots leaves
        // just its name.
        for (const EnvSpot& p : m.second) text += " " + std::to_string(p.line) + ":" + std::to_string(p.column);
        text += "\n";
    }
    return text;
}

std::vector<EnvSpot> rssenvMethodSpots(RiskSession* s, const char* name, int32_t nameLen) {
    std::vector<EnvSpot> spots;
    std::string dir;
    if (s == nullptr || name == nullptr || nameLen <= 0 || !openDir(s, &dir)) return spots;
    std::ifstream f(dir + "/" + RSSENV_LINES_FILE, std::ios::binary);
    std::string line;
    while (f && std::getline(f, line)) {
        std::istringstream in(line);
        std::string first;
        in >> first;
        // Lengths are compared first because strncasecmp looks at only first.size() characters, so
        // a shorter stored name would otherwise match as a prefix.
        if (first.size() != static_cast<size_t>(nameLen) || strncasecmp(first.c_str(), name, first.size()) != 0)
            continue;
        std::string spot;
        while (in >> spot) {
            char* end = nullptr;
            const long l = std::strtol(spot.c_str(), &end, 10);
            // For "12:5" the first call stops at the colon and the second at the end of the
            // string, giving 12 and 5. For "12" there is no colon, so c is 0 and the range test
            // below rejects the entry.
            const long c = end != nullptr && *end == ':' ? std::strtol(end + 1, &end, 10) : 0;
            /* a damaged entry places nothing: the lines are then the program's own */
            if (end == nullptr || *end != 0 || l < 1 || c < 1 || l > INT32_MAX || c > INT32_MAX) return {};
            spots.push_back(EnvSpot{static_cast<int32_t>(l), static_cast<int32_t>(c)});
        }
        // Only the first line with the method's name is used.
        break;
    }
    return spots;
}
