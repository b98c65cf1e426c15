/*
** Every message the sources log by group and number has a text: the walk reads
** every deliverable source of the tree, finds each xpmlog call, works out its
** group and number (a literal, a named constant of the file, of a header it
** includes or of the tree, both arms of a choice, or the values assigned to
** the variable it passes) and asks the host for the text. The catalogue's own
** list holds no placeholder text.
*/
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "qov/sup.h"
#include "supstate.h"

namespace {

namespace fs = std::filesystem;

using Constants = std::map<std::string, long>;

std::string readWhole(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

/* Sources that ship: tests, test doubles and generated trees are left out. */
bool deliverable(const fs::path& p) {
    const std::string s = p.generic_string();
    const std::string name = p.filename().string();
    if (p.extension() != ".cpp" && p.extension() != ".h") return false;
    if (name.find("test") != std::string::npos || name.find("_bench") != std::string::npos) return false;
    for (const char* dir :
         {"/build", "/.git/", "/testkit/", "/Testing/", "/testproc/", "/testparse/", "/testlib/", "/tools/"})
        if (s.find(dir) != std::string::npos) return false;
    return true;
}

/* NAME = 123 in #define, constexpr and enum forms. */
Constants constantsOf(const std::string& text) {
    Constants out;
    static const std::regex def(R"(#define\s+([A-Za-z_]\w*)\s+\(?(-?\d+)\)?\s*(?:\n|/[*/]))");
    static const std::regex assign(R"(\b([A-Za-z_]\w*)\s*=\s*(-?\d+)\s*[,;}\n])");
    for (std::sregex_iterator it(text.begin(), text.end(), def), end; it != end; ++it)
        out[(*it)[1]] = std::stol((*it)[2]);
    for (std::sregex_iterator it(text.begin(), text.end(), assign), end; it != end; ++it)
        if (out.find((*it)[1]) == out.end()) out[(*it)[1]] = std::stol((*it)[2]);
    return out;
}

/* The first two arguments of the call starting at open (the parenthesis). */
std::vector<std::string> firstArgs(const std::string& text, size_t open) {
    std::vector<std::string> args(1);
    int depth = 0;
    for (size_t i = open + 1; i < text.size() && args.size() <= 2; ++i) {
        const char c = text[i];
        if (c == '"') break; /* the argument format starts: both are read */
        if (c == '(') ++depth;
        if (c == ')' && depth-- == 0) break;
        if (c == ',' && depth == 0) {
            args.emplace_back();
            continue;
        }
        args.back() += c;
    }
    for (std::string& a : args) {
        a.erase(0, a.find_first_not_of(" \t\n"));
        a.erase(a.find_last_not_of(" \t\n") + 1);
    }
    if (args.size() > 2) args.resize(2);
    return args;
}

struct Walk {
    Constants tree;                      /* names defined once in the tree */
    std::set<std::string> ambiguous;     /* names defined with several values */
    std::map<fs::path, Constants> local; /* each file's own names */
    std::map<fs::path, std::string> text;
};

/* The values an expression can take in file, empty when it cannot be worked out. */
std::vector<long> valuesOf(const Walk& w, const fs::path& file, const Constants& scope, std::string e, int depth = 0) {
    if (depth > 8) return {};
    e.erase(0, e.find_first_not_of(" \t\n"));
    e.erase(e.find_last_not_of(" \t\n") + 1);
    while (!e.empty() && e.front() == '(' && e.back() == ')') e = e.substr(1, e.size() - 2);
    if (e.empty()) return {};
    char* end = nullptr;
    const long n = std::strtol(e.c_str(), &end, 10);
    if (*end == '\0') return {n};
    const size_t q = e.find('?');
    const size_t colon = q == std::string::npos ? q : e.find(':', q);
    if (q != std::string::npos && colon != std::string::npos && colon > q) {
        std::vector<long> a = valuesOf(w, file, scope, e.substr(q + 1, colon - q - 1), depth + 1);
        std::vector<long> b = valuesOf(w, file, scope, e.substr(colon + 1), depth + 1);
        if (a.empty() || b.empty()) return {};
        a.insert(a.end(), b.begin(), b.end());
        return a;
    }
    std::string id = e;
    while (!id.empty() && std::isspace(static_cast<unsigned char>(id.back()))) id.pop_back();
    if (!std::regex_match(id, std::regex(R"([A-Za-z_]\w*)"))) return {};
    if (auto it = scope.find(id); it != scope.end()) {
        /* a variable of the function: every literal it is given in the file */
        std::vector<long> all;
        const std::string& t = w.text.at(file);
        const std::regex given("\\b" + id + R"(\s*=\s*([^;=][^;]*);)");
        for (std::sregex_iterator m(t.begin(), t.end(), given), end2; m != end2; ++m) {
            std::vector<long> v = valuesOf(w, file, Constants{}, (*m)[1], depth + 1);
            if (v.empty()) return {it->second};
            for (long x : v)
                if (x != 0) all.push_back(x); /* 0 stands for "no message yet" */
        }
        return all.empty() ? std::vector<long>{it->second} : all;
    }
    if (w.ambiguous.count(id) == 0)
        if (auto it = w.tree.find(id); it != w.tree.end()) return {it->second};
    /* a name given another name, as kGroup = TWV_MSG_GROUP */
    const std::string& t = w.text.at(file);
    std::smatch alias;
    if (std::regex_search(t, alias, std::regex("\\b" + id + R"(\s*=\s*([A-Za-z_]\w*)\s*;)")) && alias[1] != id)
        return valuesOf(w, file, Constants{}, alias[1], depth + 1);
    return {};
}

struct Use {
    long group;
    long number;
    std::string where;
    bool endsStep; /* the statement after the call ends the step with a non-zero code */
};

/* Whether the statement after the call that opens at open ends the step with a code other than 0. */
bool followedByFailure(const std::string& text, size_t open) {
    int depth = 0;
    size_t i = open;
    for (; i < text.size(); ++i) {
        if (text[i] == '(') ++depth;
        if (text[i] == ')' && --depth == 0) break;
    }
    const size_t next = text.find_first_not_of(" \t\n;", i + 1);
    if (next == std::string::npos || text.compare(next, 12, "HandleXexit(") != 0) return false;
    const size_t comma = text.find(',', next);
    const size_t close = text.find(',', comma + 1);
    if (comma == std::string::npos || close == std::string::npos) return false;
    std::string code = text.substr(comma + 1, close - comma - 1);
    code.erase(0, code.find_first_not_of(' '));
    return code != "0" && code != "TWV_RC_OK" && code.find("rc") == std::string::npos;
}

struct WalkResult {
    std::vector<Use> uses;
    std::vector<std::string> unresolved;
};

WalkResult walkSources(const fs::path& root) {
    Walk w;
    std::map<std::string, std::set<long>> seen;
    for (const char* top : {"bridge", "calendar", "catalogue", "client", "density", "environment", "export", "grid",
                            "host", "methods", "random", "support"}) {
        if (!fs::exists(root / top)) continue;
        for (const auto& e : fs::recursive_directory_iterator(root / top)) {
            if (!e.is_regular_file() || !deliverable(e.path())) continue;
            w.text[e.path()] = readWhole(e.path());
            w.local[e.path()] = constantsOf(w.text[e.path()]);
            for (const auto& [k, v] : w.local[e.path()]) seen[k].insert(v);
        }
    }
    for (const auto& [k, vs] : seen) {
        if (vs.size() == 1) w.tree[k] = *vs.begin();
        else w.ambiguous.insert(k);
    }
    WalkResult r;
    static const std::regex include(R"re(#include\s+"([^"]+)")re");
    for (const auto& [file, t] : w.text) {
        if (t.find("xpmlog(") == std::string::npos) continue;
        /* the file's names, then those of the headers it includes */
        Constants scope = w.local[file];
        for (std::sregex_iterator it(t.begin(), t.end(), include), end; it != end; ++it) {
            for (const fs::path& h : {file.parent_path() / (*it)[1].str(), root / "host/include" / (*it)[1].str()}) {
                auto hit = w.local.find(h.lexically_normal());
                if (hit == w.local.end()) continue;
                for (const auto& [k, v] : hit->second) scope.emplace(k, v);
            }
        }
        for (size_t at = t.find("xpmlog("); at != std::string::npos; at = t.find("xpmlog(", at + 1)) {
            if (at > 0 && (std::isalnum(static_cast<unsigned char>(t[at - 1])) || t[at - 1] == '_')) continue;
            const size_t lineNo = 1 + std::count(t.begin(), t.begin() + static_cast<long>(at), '\n');
            const std::string where = fs::relative(file, root).generic_string() + ":" + std::to_string(lineNo);
            std::vector<std::string> a = firstArgs(t, at + 6);
            if (a.size() < 2 || a[0].find("int32_t") != std::string::npos) continue; /* the declaration */
            std::vector<long> g = valuesOf(w, file, Constants{}, a[0]);
            if (auto it = scope.find(a[0]); it != scope.end()) g = {it->second};
            std::vector<long> n = valuesOf(w, file, scope, a[1]);
            if (g.size() != 1 || n.empty()) {
                r.unresolved.push_back(where + " xpmlog(" + a[0] + ", " + a[1] + ")");
                continue;
            }
            const bool ends = followedByFailure(t, at + 6);
            for (long v : n)
                if (v != 0) r.uses.push_back({g[0], v, where, ends}); /* 0 is "no message", never logged */
        }
    }
    return r;
}

TEST(MessageTexts, EveryLoggedNumberOfTheSourcesHasAText) {
    const fs::path root = TAVREL_SOURCE_DIR;
    const WalkResult r = walkSources(root);
    /* the walk must see the tree: a scanner that finds nothing would pass any catalogue */
    ASSERT_GT(r.uses.size(), 1000u) << "the walk found too few xpmlog calls under " << root;
    std::set<std::pair<long, long>> missing;
    std::string report;
    for (const Use& u : r.uses) {
        char buf[2048];
        int64_t len = 0;
        const QovStatus st =
            xpmstr(static_cast<int32_t>(u.group), static_cast<int32_t>(u.number), buf, sizeof buf, &len);
        if (st == QOV_OK && len > 0) continue;
        if (missing.insert({u.group, u.number}).second)
            report += "  " + std::to_string(u.group) + "-" + std::to_string(u.number) + " at " + u.where + "\n";
    }
    EXPECT_TRUE(missing.empty()) << missing.size() << " logged messages have no text:\n" << report;
    /* a number the walk cannot work out is a call it cannot check: keep them few and visible */
    std::string unresolved;
    for (const std::string& u : r.unresolved) unresolved += "  " + u + "\n";
    /*
    ** the cube information report's numbers come from its tables; its own test checks their texts;
    ** Myodsmsgs formats the numbers an outside caller gives it
    */
    EXPECT_LE(r.unresolved.size(), 44u) << "calls whose message number the walk cannot work out:\n" << unresolved;
}

TEST(MessageTexts, AMessageTheStepEndsAfterWithAFailureIsAnError) {
    const WalkResult r = walkSources(TAVREL_SOURCE_DIR);
    auto levelOf = [](const Use& u) {
        const qovs::MessageText* m =
            qovs::clientMessageText(static_cast<int32_t>(u.group), static_cast<int32_t>(u.number));
        if (m == nullptr) m = qovs::exportMessageText(static_cast<int32_t>(u.group), static_cast<int32_t>(u.number));
        return m != nullptr ? m->level : 0;
    };
    /* file and line of each ERROR the sources log: a note after one (its details) ends the step with it */
    std::set<std::pair<std::string, long>> errors;
    for (const Use& u : r.uses) {
        if (levelOf(u) != 4) continue;
        const size_t colon = u.where.rfind(':');
        errors.insert({u.where.substr(0, colon), std::stol(u.where.substr(colon + 1))});
    }
    std::set<std::pair<long, long>> seen;
    std::string report;
    size_t refusals = 0;
    for (const Use& u : r.uses) {
        if (!u.endsStep) continue;
        ++refusals;
        const int32_t level = levelOf(u);
        if (level == 0 || level == 4) continue;
        const size_t colon = u.where.rfind(':');
        const std::string file = u.where.substr(0, colon);
        const long line = std::stol(u.where.substr(colon + 1));
        bool afterError = false;
        for (long l = line - 6; l < line && !afterError; ++l) afterError = errors.count({file, l}) != 0;
        if (afterError || !seen.insert({u.group, u.number}).second) continue;
        report += "  " + std::to_string(u.group) + "-" + std::to_string(u.number) + " (level " + std::to_string(level) +
                  ") at " + u.where + "\n";
    }
    ASSERT_GT(refusals, 100u) << "the walk found too few refusals";
    EXPECT_TRUE(report.empty()) << "refusals that are not printed as an ERROR:\n" << report;
}

TEST(MessageTexts, TheCatalogueHoldsNoPlaceholderText) {
    const fs::path list = fs::path(TAVREL_SOURCE_DIR) / "catalogue/messages.tsv";
    std::ifstream in(list);
    ASSERT_TRUE(in.good()) << list;
    std::string line, placeholders;
    int rows = 0, count = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        ++rows;
        const size_t tab = line.rfind('\t');
        const std::string textPart = line.substr(tab + 1);
        if (textPart.find("of the group qovmtwvs1.") != std::string::npos && line.rfind("0\t", 0) != 0) {
            ++count;
            placeholders += "  " + line.substr(0, line.find('\t', line.find('\t') + 1)) + "\n";
        }
    }
    EXPECT_EQ(rows, 1032);
    EXPECT_EQ(count, 0) << count << " catalogue messages still read \"Message N (NAME) of the group\":\n"
                        << placeholders;
}

}  // namespace
