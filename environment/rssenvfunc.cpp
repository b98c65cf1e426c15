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
#include <cstring>
#include <fstream>
#include <sstream>

#include "qov/risk_methods.h"
#include "qov/tables.h"
#include "rskeds.h"
#include "support/zlibpath.h"

namespace {

bool wordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

/* The line's first word, and after it (past blanks) the next one. */
void words(const std::string& line, std::string* first, std::string* second) {
    size_t i = 0;
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    size_t w = i;
    while (w < line.size() && wordChar(line[w])) ++w;
    *first = line.substr(i, w - i);
    while (w < line.size() && std::isspace(static_cast<unsigned char>(line[w]))) ++w;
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
        if (inRoutine) {
            if (!line.empty()) open.lines.push_back(line);
            if (is(first, "ENDFUNC") || is(first, "ENDSUB")) {
                out.push_back(std::move(open));
                open = EnvRoutine{};
                inRoutine = false;
            }
        } else if (inMethod) {
            if (is(first, "ENDMETHOD")) inMethod = false;
        } else if (is(first, "METHOD")) {
            inMethod = true;
        } else if ((is(first, "FUNCTION") || is(first, "SUBROUTINE")) && !second.empty()) {
            open.name = second;
            open.lines.push_back(line);
            inRoutine = true;
        }
    }
    return out;
}

extern "C" int32_t rssenvLoadRoutines(RiskSession* s, const char* envDir, const char* library, int32_t libraryLen) {
    if (s == nullptr || envDir == nullptr || library == nullptr || libraryLen <= 0) return 1;
    const std::string path = std::string(envDir) + "/" + RSSENV_ROUTINE_FILE;
    std::ifstream f(path, std::ios::binary);
    if (!f) return errno == ENOENT ? 0 : 1;
    std::ostringstream text;
    text << f.rdbuf();
    if (f.bad()) return 1;
    for (const EnvRoutine& r : rssenvRoutines(text.str())) {
        std::vector<const char*> lines;
        std::vector<int32_t> lens;
        for (const std::string& l : r.lines) {
            lines.push_back(l.c_str());
            lens.push_back(static_cast<int32_t>(l.size()));
        }
        const int32_t rc = rskfund(s, library, libraryLen, r.name.data(), static_cast<int32_t>(r.name.size()),
                                   lines.data(), lens.data(), static_cast<int32_t>(lines.size()));
        if (rc != 0) return rc;
    }
    return 0;
}

extern "C" int32_t rssenvLoadOpenRoutines(RiskSession* s) {
    if (s == nullptr) return 1;
    const EnvironmentRecord* e = s->permanent;
    if (e == nullptr || e->nameLen <= 0) return 0;
    XoLibInfo info{};
    std::memcpy(info.libref, e->libref, 8);
    if (xhlinf2(&info) != XO_OK || info.path == nullptr) return 0;
    char first[ZPATH_MAX];
    NameValue all{info.pathLen, info.pathLen, const_cast<char*>(info.path)};
    NameValue one{ZPATH_MAX, 0, first};
    rskpthSinglePathFromPath(s, &all, &one);
    std::string dir(first, static_cast<size_t>(one.length));
    dir += '/';
    for (int32_t i = 0; i < e->nameLen; ++i)
        dir += static_cast<char>(std::tolower(static_cast<unsigned char>(e->name[i])));
    return rssenvLoadRoutines(s, dir.c_str(), e->symKey, e->symKeyLen);
}
