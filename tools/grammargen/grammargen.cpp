/*
** Grammar compiler: reads the grammar notation of README.md, checks that the
** grammar is LL(1), computes insertion strings and costs, packs the parse
** list and lays out the fifteen host tables. Called by the grammargen
** program and by the tests.
*/
#include "grammargen.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <sstream>

namespace grammargen {

namespace {

/* The token classes, terminals 1..19 of every grammar. */
const char* const kClasses[QOVP_CLASS_COUNT] = {
    "ENDJB", "NAMEX", "QS", "INT", "NBR", "COMPOUND", "FMT", "DATE", "TIME", "DATETIME",
    "MISSING", "VLITERAL", "CATNAME", "YXUDS", "RESERVED1", "RESERVED2", "RESERVED3",
    "RESERVED4", "RESERVED5"};

constexpr int kNever = 127;
constexpr const char* kEnd = "$$$";

/* A right-hand-side entry while compiling: a symbol name or an action. */
struct Item {
    bool        action = false;
    std::string symbol;          /* quoted terminals keep their quotes */
    int         routine = 0;
    std::vector<int> args;
};

struct Rule {
    std::string       lhs;
    std::vector<Item> rhs;
    int               line = 0;
};

struct Source {
    std::string name = "grammar";
    std::string start;
    bool anyRoutine = false;
    std::vector<std::string> punct;                 /* declared, in order */
    std::vector<std::string> keywords;              /* declared, in order */
    std::vector<std::string> terminals;             /* "%terminals": every terminal, in order */
    std::map<std::string, int> deleteCost;
    std::map<std::string, int> insertCost;
    int keywordInsertCost = -1;                     /* "%insert keywords N": every keyword, -1 none */
    std::vector<Rule> rules;
};

/* Lexer of the grammar notation. */
struct Lexer {
    const std::string& s;
    size_t pos = 0;
    int line = 1;
    explicit Lexer(const std::string& src) : s(src) {}

    void skipSpace() {
        while (pos < s.size()) {
            char c = s[pos];
            if (c == '\n') { ++line; ++pos; }
            else if (std::isspace(static_cast<unsigned char>(c))) ++pos;
            else if (c == '#') { while (pos < s.size() && s[pos] != '\n') ++pos; }
            else break;
        }
    }
    /* Next word: identifier, quoted terminal, number, directive or one of : | ; @ ( ) , */
    bool next(std::string& w, std::string& err) {
        skipSpace();
        if (pos >= s.size()) { w.clear(); return true; }
        char c = s[pos];
        if (c == '"') {
            size_t e = s.find('"', pos + 1);
            if (e == std::string::npos || s.find('\n', pos) < e) {
                err = "line " + std::to_string(line) + ": unterminated quoted terminal";
                return false;
            }
            w = s.substr(pos, e - pos + 1);
            pos = e + 1;
            if (w.size() == 2) {
                err = "line " + std::to_string(line) + ": empty quoted terminal";
                return false;
            }
            return true;
        }
        if (std::strchr(":|;@(),", c) != nullptr) { w.assign(1, c); ++pos; return true; }
        size_t b = pos;
        while (pos < s.size()) {
            char d = s[pos];
            if (std::isalnum(static_cast<unsigned char>(d)) || d == '_' || d == '%' || d == '-' ||
                d == '$')
                ++pos;
            else break;
        }
        if (pos == b) {
            err = "line " + std::to_string(line) + ": unexpected character '" + std::string(1, c) + "'";
            return false;
        }
        w = s.substr(b, pos - b);
        return true;
    }
    /* The rest of the current line (directive arguments). */
    std::string restOfLine() {
        size_t e = s.find('\n', pos);
        if (e == std::string::npos) e = s.size();
        std::string r = s.substr(pos, e - pos);
        pos = e;
        size_t h = r.find('#');
        if (h != std::string::npos && r.find('"') == std::string::npos) r.resize(h);
        return r;
    }
};

bool isClass(const std::string& n, int* num) {
    for (int i = 0; i < QOVP_CLASS_COUNT; ++i)
        if (n == kClasses[i]) { if (num) *num = i + 1; return true; }
    return false;
}

bool parseInt(const std::string& w, int* v) {
    if (w.empty()) return false;
    size_t i = (w[0] == '-') ? 1 : 0;
    if (i == w.size()) return false;
    long r = 0;
    for (; i < w.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(w[i]))) return false;
        r = r * 10 + (w[i] - '0');
        if (r > 32767) return false;
    }
    *v = static_cast<int>(w[0] == '-' ? -r : r);
    return true;
}

/* Words of a directive line: quoted texts keep their quotes. */
std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
        if (i >= line.size()) break;
        size_t b = i;
        if (line[i] == '"') {
            size_t e = line.find('"', i + 1);
            i = (e == std::string::npos) ? line.size() : e + 1;
        } else {
            while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
        }
        out.push_back(line.substr(b, i - b));
    }
    return out;
}

std::string lineErr(int line, const std::string& what) {
    return "line " + std::to_string(line) + ": " + what;
}

/* Reads directives and rules. */
bool readSource(const std::string& text, Source& src, std::string& err) {
    Lexer lx(text);
    std::string w;
    while (true) {
        if (!lx.next(w, err)) return false;
        if (w.empty()) break;
        int line = lx.line;
        if (w[0] == '%') {
            std::vector<std::string> a = words(lx.restOfLine());
            if (w == "%name") {
                if (a.size() != 1) { err = lineErr(line, "%name takes one C identifier"); return false; }
                for (char c : a[0])
                    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') {
                        err = lineErr(line, "%name must be a C identifier");
                        return false;
                    }
                src.name = a[0];
            } else if (w == "%start") {
                if (a.size() != 1) { err = lineErr(line, "%start takes one nonterminal"); return false; }
                src.start = a[0];
            } else if (w == "%routines") {
                if (a.size() != 1 || (a[0] != "any" && a[0] != "host")) {
                    err = lineErr(line, "%routines takes host or any");
                    return false;
                }
                src.anyRoutine = (a[0] == "any");
            } else if (w == "%punct" || w == "%keywords") {
                for (const std::string& t : a) {
                    if (t.size() < 3 || t.front() != '"' || t.back() != '"') {
                        err = lineErr(line, w + " takes quoted terminals");
                        return false;
                    }
                    bool word = std::isalpha(static_cast<unsigned char>(t[1])) || t[1] == '_';
                    if ((w == "%punct") == word) {
                        err = lineErr(line, t + (word ? " is a keyword, not punctuation"
                                                      : " is punctuation, not a keyword"));
                        return false;
                    }
                    (w == "%punct" ? src.punct : src.keywords).push_back(t);
                }
            } else if (w == "%terminals") {
                for (const std::string& t : a) {
                    if (t.size() < 3 || t.front() != '"' || t.back() != '"') {
                        err = lineErr(line, w + " takes quoted terminals");
                        return false;
                    }
                    src.terminals.push_back(t);
                }
            } else if (w == "%delete" || w == "%insert") {
                int v = 0;
                if (a.size() != 2 || !parseInt(a[1], &v) || v < 0 || v > kNever) {
                    err = lineErr(line, w + " takes a terminal and a cost from 0 to 127");
                    return false;
                }
                if (w == "%insert" && a[0] == "keywords") {
                    src.keywordInsertCost = v;
                } else {
                    (w == "%delete" ? src.deleteCost : src.insertCost)[a[0]] = v;
                }
            } else {
                err = lineErr(line, "unknown directive " + w);
                return false;
            }
            continue;
        }
        /* A rule: lhs : alt | alt ... ; */
        if (w[0] == '"' || !(std::isalpha(static_cast<unsigned char>(w[0])) || w[0] == '_')) {
            err = lineErr(line, "a rule must start with a nonterminal, not " + w);
            return false;
        }
        if (isClass(w, nullptr)) {
            err = lineErr(line, w + " is a token class and cannot have a rule");
            return false;
        }
        std::string lhs = w, colon;
        if (!lx.next(colon, err)) return false;
        if (colon != ":") { err = lineErr(line, "expected ':' after " + lhs); return false; }
        Rule cur;
        cur.lhs = lhs;
        cur.line = line;
        while (true) {
            if (!lx.next(w, err)) return false;
            if (w.empty()) { err = lineErr(lx.line, "rule " + lhs + " is not closed by ';'"); return false; }
            if (w == "|" || w == ";") {
                src.rules.push_back(cur);
                cur.rhs.clear();
                cur.line = lx.line;
                if (w == ";") break;
                continue;
            }
            Item it;
            if (w == "@") {
                std::string r;
                if (!lx.next(r, err)) return false;
                if (!parseInt(r, &it.routine) || it.routine <= 0) {
                    err = lineErr(lx.line, "an action point needs a positive routine number");
                    return false;
                }
                it.action = true;
                size_t save = lx.pos;
                int saveLine = lx.line;
                std::string p;
                if (!lx.next(p, err)) return false;
                if (p == "(") {
                    while (true) {
                        std::string n, sep;
                        if (!lx.next(n, err)) return false;
                        int v = 0;
                        if (!parseInt(n, &v)) {
                            err = lineErr(lx.line, "action argument must be an integer, not " + n);
                            return false;
                        }
                        it.args.push_back(v);
                        if (!lx.next(sep, err)) return false;
                        if (sep == ")") break;
                        if (sep != ",") { err = lineErr(lx.line, "expected ',' or ')' in action"); return false; }
                    }
                } else {
                    lx.pos = save;
                    lx.line = saveLine;
                }
            } else if (w == ":" || w == "(" || w == ")" || w == ",") {
                err = lineErr(lx.line, "unexpected '" + w + "' in rule " + lhs);
                return false;
            } else {
                if (w == kEnd || w == "\"$$$\"") {
                    err = lineErr(lx.line, "the end marker is added by the compiler");
                    return false;
                }
                it.symbol = w;
            }
            cur.rhs.push_back(it);
        }
    }
    if (src.rules.empty()) { err = "the grammar has no rules"; return false; }
    if (src.start.empty()) src.start = src.rules[0].lhs;
    return true;
}

/* Symbol numbering and the grammar in numbers. */
struct Numbered {
    int T = 0;                                   /* terminals, "$$$" included */
    std::vector<std::string> terms;              /* 1..T at 0..T-1 (quotes removed) */
    std::map<std::string, int> termOf;           /* source spelling -> number */
    std::vector<std::string> nts;
    std::map<std::string, int> ntOf;             /* name -> 0-based */
    struct Prod { int lhs; std::vector<int> rhs; int line; };  /* rhs: >0 symbol, <0 -action */
    std::vector<Prod> prods;
    std::vector<std::pair<int, std::vector<int>>> actions;     /* routine, args */
    int start = 0;
};

bool number(const Source& src, Numbered& g, std::string& err) {
    for (int i = 0; i < QOVP_CLASS_COUNT; ++i) {
        g.terms.push_back(kClasses[i]);
        g.termOf[kClasses[i]] = i + 1;
    }
    std::vector<std::string> punct = src.punct, kw = src.keywords;
    if (!src.terminals.empty()) {
        /* one declared order for keywords and punctuation alike; rules may use no other */
        if (!punct.empty() || !kw.empty()) { err = "%terminals excludes %punct and %keywords"; return false; }
        for (const Rule& r : src.rules)
            for (const Item& it : r.rhs)
                if (!it.action && it.symbol[0] == '"' &&
                    std::find(src.terminals.begin(), src.terminals.end(), it.symbol) == src.terminals.end()) {
                    err = "terminal " + it.symbol + " is not in %terminals";
                    return false;
                }
        punct = src.terminals;
    }
    for (const Rule& r : src.rules)
        for (const Item& it : r.rhs)
            if (src.terminals.empty() && !it.action && it.symbol[0] == '"') {
                bool word = std::isalpha(static_cast<unsigned char>(it.symbol[1])) || it.symbol[1] == '_';
                std::vector<std::string>& v = word ? kw : punct;
                if (std::find(v.begin(), v.end(), it.symbol) == v.end()) v.push_back(it.symbol);
            }
    std::set<std::string> seen;
    for (const std::vector<std::string>* v : {&punct, &kw})
        for (const std::string& q : *v) {
            std::string bare = q.substr(1, q.size() - 2);
            std::string key = bare;
            if (std::isalpha(static_cast<unsigned char>(bare[0])) || bare[0] == '_') {
                for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                if (!key.empty() && key.back() == '$') key.pop_back();
            }
            if (!seen.insert(key).second) {
                err = "terminal " + q + " is declared twice";
                return false;
            }
            if (bare.size() > 255) { err = "terminal " + q + " is longer than 255 bytes"; return false; }
            g.terms.push_back(bare);
            g.termOf[q] = static_cast<int>(g.terms.size());
        }
    g.terms.push_back(kEnd);
    g.T = static_cast<int>(g.terms.size());
    for (const Rule& r : src.rules)
        if (!g.ntOf.count(r.lhs)) {
            g.ntOf[r.lhs] = static_cast<int>(g.nts.size());
            g.nts.push_back(r.lhs);
        }
    if (!g.ntOf.count(src.start)) { err = "start symbol " + src.start + " has no rule"; return false; }
    g.start = g.ntOf[src.start];
    std::map<std::pair<int, std::vector<int>>, int> actionOf;
    for (const Rule& r : src.rules) {
        Numbered::Prod p{g.ntOf[r.lhs], {}, r.line};
        for (const Item& it : r.rhs) {
            if (it.action) {
                if (!src.anyRoutine && it.routine > 36) {
                    err = lineErr(r.line, "routine " + std::to_string(it.routine) +
                                              " is not a host routine (1 to 36); use %routines any");
                    return false;
                }
                auto key = std::make_pair(it.routine, it.args);
                auto f = actionOf.find(key);
                int a;
                if (f == actionOf.end()) {
                    g.actions.push_back(key);
                    a = static_cast<int>(g.actions.size());
                    actionOf[key] = a;
                } else {
                    a = f->second;
                }
                p.rhs.push_back(-a);
            } else if (it.symbol[0] == '"') {
                p.rhs.push_back(g.termOf[it.symbol]);
            } else {
                int c = 0;
                if (isClass(it.symbol, &c)) { p.rhs.push_back(c); continue; }
                auto f = g.ntOf.find(it.symbol);
                if (f == g.ntOf.end()) {
                    err = lineErr(r.line, "nonterminal " + it.symbol + " has no rule");
                    return false;
                }
                p.rhs.push_back(g.T + 1 + f->second);
            }
        }
        g.prods.push_back(p);
    }
    if (g.T + static_cast<int>(g.nts.size()) > 32767) { err = "too many symbols"; return false; }
    return true;
}

std::string prodText(const Numbered& g, size_t p) {
    std::string s = g.nts[g.prods[p].lhs] + " :";
    for (int x : g.prods[p].rhs) {
        if (x < 0) continue;
        s += " ";
        s += (x <= g.T) ? ("\"" + g.terms[x - 1] + "\"") : g.nts[x - g.T - 1];
    }
    return s;
}

}  // namespace

QovParseControl Tables::control() const {
    QovParseControl c{};
    c.format = 1;
    c.firstNonterminal = static_cast<uint16_t>(terminals.size() + 1);
    c.terminalCount = static_cast<uint16_t>(terminals.size());
    c.parseListCount = static_cast<uint16_t>(parseList.size());
    c.productionList = productionList.data();
    c.productionIndex = productionIndex.data();
    c.lhs = lhs.data();
    c.parseList = parseList.data();
    c.parseIndex = parseIndex.data();
    c.actionMap = actionMap.data();
    c.argumentIndex = argumentIndex.data();
    c.argumentTable = argumentTable.data();
    c.symbolTable = symbolTable.data();
    c.symbolIndex = symbolIndex.data();
    c.symbolMap = symbolMap.data();
    c.deletionCosts = deletionCosts.data();
    c.insertionCosts = insertionCosts.data();
    c.insertionIndex = insertionIndex.data();
    c.insertionTable = insertionTable.data();
    c.neverCost = 127;
    c.repairSpan = 63;
    c.insertionCount = static_cast<uint16_t>(insertionTable.size());
    c.extent.productions = static_cast<uint32_t>(productionIndex.size());
    c.extent.productionEntries = static_cast<uint32_t>(productionList.size());
    c.extent.nonterminals = static_cast<uint32_t>(parseIndex.size());
    c.extent.actions = static_cast<uint32_t>(actionMap.size());
    c.extent.argumentEntries = static_cast<uint32_t>(argumentTable.size());
    c.extent.symbolBytes = static_cast<uint32_t>(symbolTable.size());
    c.tokenClassCount = QOVP_CLASS_COUNT;
    return c;
}

bool compile(const std::string& text, Tables& out, std::string& error) {
    Source src;
    if (!readSource(text, src, error)) return false;
    Numbered g;
    if (!number(src, g, error)) return false;
    const int T = g.T;
    const int NT = static_cast<int>(g.nts.size());
    const int S = T + NT;

    /* Costs of the terminals. */
    std::vector<int> del(T + 1, 10), ins(S + 1, kNever);
    for (int t = 2; t <= QOVP_VLITERAL; ++t) del[t] = 50;
    del[T] = kNever;
    for (int t = 1; t < T; ++t) ins[t] = 10;
    for (int t = QOVP_CATNAME; t <= QOVP_CLASS_COUNT; ++t) ins[t] = kNever;  /* never scanned */
    ins[QOVP_MISSING] = 50;
    if (src.keywordInsertCost >= 0) {
        for (int t = QOVP_CLASS_COUNT + 1; t < T; ++t) {
            unsigned char c = static_cast<unsigned char>(g.terms[t - 1][0]);
            if (std::isalpha(c) || c == '_') ins[t] = src.keywordInsertCost;
        }
    }
    for (const auto* m : {&src.deleteCost, &src.insertCost}) {
        for (const auto& [name, cost] : *m) {
            int t = 0;
            if (!isClass(name, &t)) {
                auto f = g.termOf.find(name);
                if (f == g.termOf.end()) {
                    error = "cost given for unknown terminal " + name;
                    return false;
                }
                t = f->second;
            }
            (m == &src.deleteCost ? del : ins)[t] = cost;
        }
    }

    /* Insertion strings: cheapest terminal string of each nonterminal. */
    const long kInf = LONG_MAX / 4;
    std::vector<long> cost(S + 1, kInf);
    for (int t = 1; t <= T; ++t) cost[t] = (ins[t] >= kNever) ? kInf : ins[t];
    std::vector<int> bestProd(NT, -1);
    for (bool changed = true; changed;) {
        changed = false;
        for (size_t p = 0; p < g.prods.size(); ++p) {
            long sum = 0;
            for (int x : g.prods[p].rhs) {
                if (x < 0) continue;
                sum += cost[x];
                if (sum >= kInf) break;
            }
            int n = g.prods[p].lhs;
            if (sum < cost[T + 1 + n]) {
                cost[T + 1 + n] = sum;
                bestProd[n] = static_cast<int>(p);
                changed = true;
            }
        }
    }
    /* Productivity: every nonterminal must derive a terminal string. */
    {
        std::vector<bool> prod(S + 1, false);
        for (int t = 1; t <= T; ++t) prod[t] = true;
        for (bool changed = true; changed;) {
            changed = false;
            for (const auto& p : g.prods) {
                if (prod[T + 1 + p.lhs]) continue;
                bool all = true;
                for (int x : p.rhs) if (x > 0 && !prod[x]) { all = false; break; }
                if (all) { prod[T + 1 + p.lhs] = true; changed = true; }
            }
        }
        for (int n = 0; n < NT; ++n)
            if (!prod[T + 1 + n]) {
                error = "nonterminal " + g.nts[n] + " derives no terminal string";
                return false;
            }
    }
    /* Strings over terminals even where a cost of 127 blocks a choice. */
    std::vector<long> len(S + 1, kInf);
    std::vector<int> shortProd(NT, -1);
    for (int t = 1; t <= T; ++t) len[t] = 1;
    for (bool changed = true; changed;) {
        changed = false;
        for (size_t p = 0; p < g.prods.size(); ++p) {
            long sum = 0;
            for (int x : g.prods[p].rhs) if (x > 0) { sum += len[x]; if (sum >= kInf) break; }
            int n = g.prods[p].lhs;
            if (sum < len[T + 1 + n]) { len[T + 1 + n] = sum; shortProd[n] = static_cast<int>(p); changed = true; }
        }
    }
    std::vector<std::vector<int>> insString(NT);
    /* Expand iteratively: the choice graph is acyclic (strict improvement). */
    std::function<bool(int, std::vector<int>&, int)> expand = [&](int n, std::vector<int>& o, int depth) {
        if (depth > 4 * (NT + 1)) return false;
        int p = bestProd[n] >= 0 ? bestProd[n] : shortProd[n];
        if (cost[T + 1 + n] >= kInf) p = shortProd[n];
        for (int x : g.prods[p].rhs) {
            if (x < 0) continue;
            if (x <= T) o.push_back(x);
            else if (!expand(x - T - 1, o, depth + 1)) return false;
        }
        return true;
    };
    for (int n = 0; n < NT; ++n) {
        if (!expand(n, insString[n], 0)) { error = "insertion string of " + g.nts[n] + " does not end"; return false; }
        if (insString[n].size() > 32767) { error = "insertion string of " + g.nts[n] + " is too long"; return false; }
        ins[T + 1 + n] = cost[T + 1 + n] >= kNever ? kNever : static_cast<int>(cost[T + 1 + n]);
    }

    /* FIRST, nullable and FOLLOW. */
    std::vector<bool> nullable(NT, false);
    for (bool changed = true; changed;) {
        changed = false;
        for (const auto& p : g.prods) {
            if (nullable[p.lhs]) continue;
            bool all = true;
            for (int x : p.rhs) if (x > 0 && (x <= T || !nullable[x - T - 1])) { all = false; break; }
            if (all) { nullable[p.lhs] = true; changed = true; }
        }
    }
    std::vector<std::set<int>> first(NT), follow(NT);
    auto firstOf = [&](const std::vector<int>& rhs, size_t from, std::set<int>& o) {
        for (size_t i = from; i < rhs.size(); ++i) {
            int x = rhs[i];
            if (x < 0) continue;
            if (x <= T) { o.insert(x); return false; }
            o.insert(first[x - T - 1].begin(), first[x - T - 1].end());
            if (!nullable[x - T - 1]) return false;
        }
        return true;  /* the rest is nullable */
    };
    for (bool changed = true; changed;) {
        changed = false;
        for (const auto& p : g.prods) {
            size_t before = first[p.lhs].size();
            firstOf(p.rhs, 0, first[p.lhs]);
            if (first[p.lhs].size() != before) changed = true;
        }
    }
    follow[g.start].insert(T);
    for (bool changed = true; changed;) {
        changed = false;
        for (const auto& p : g.prods)
            for (size_t i = 0; i < p.rhs.size(); ++i) {
                int x = p.rhs[i];
                if (x <= T) continue;
                std::set<int>& f = follow[x - T - 1];
                size_t before = f.size();
                if (firstOf(p.rhs, i + 1, f)) f.insert(follow[p.lhs].begin(), follow[p.lhs].end());
                if (f.size() != before) changed = true;
            }
    }

    /* The LL(1) table, row per nonterminal. */
    std::vector<std::map<int, int>> row(NT);
    for (size_t p = 0; p < g.prods.size(); ++p) {
        const auto& pr = g.prods[p];
        std::set<int> f;
        bool rest = firstOf(pr.rhs, 0, f);
        std::vector<std::pair<int, int>> cells;
        for (int t : f) cells.push_back({t, static_cast<int>(p) + 1});
        if (rest)
            for (int t : follow[pr.lhs]) cells.push_back({t, -(static_cast<int>(p) + 1)});
        for (const auto& [t, v] : cells) {
            auto it = row[pr.lhs].find(t);
            if (it != row[pr.lhs].end() && it->second != v) {
                size_t q = static_cast<size_t>(std::abs(it->second) - 1);
                error = "grammar is not LL(1): nonterminal " + g.nts[pr.lhs] + " with lookahead \"" +
                        g.terms[t - 1] + "\" selects both production " + std::to_string(q + 1) +
                        " (" + prodText(g, q) + ", line " + std::to_string(g.prods[q].line) +
                        ") and production " + std::to_string(p + 1) + " (" + prodText(g, p) +
                        ", line " + std::to_string(pr.line) + ")";
                return false;
            }
            row[pr.lhs][t] = v;
        }
    }
    if (g.prods.size() > 32766) { error = "too many productions"; return false; }

    /* Pack the rows: each row at the lowest base where its cells are free. */
    std::vector<int16_t> packed;
    std::vector<bool> used;
    std::vector<int16_t> base(NT, 0);
    std::vector<int> order(NT);
    for (int n = 0; n < NT; ++n) order[n] = n;
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return row[a].size() > row[b].size(); });
    for (int n : order) {
        if (row[n].empty()) { base[n] = 0; continue; }
        int lo = row[n].begin()->first;
        for (int b = -lo;; ++b) {
            bool ok = true;
            for (const auto& [t, v] : row[n]) {
                size_t at = static_cast<size_t>(b + t);
                if (at < used.size() && used[at]) { ok = false; break; }
            }
            if (!ok) continue;
            for (const auto& [t, v] : row[n]) {
                size_t at = static_cast<size_t>(b + t);
                if (at >= used.size()) { used.resize(at + 1, false); packed.resize(at + 1, 0); }
                used[at] = true;
                packed[at] = static_cast<int16_t>(v);
            }
            if (b < -32768 || b > 32767) { error = "parse list too large"; return false; }
            base[n] = static_cast<int16_t>(b);
            break;
        }
    }
    if (packed.size() > 65535) { error = "parse list too large"; return false; }

    /* Lay the tables out. */
    out = Tables{};
    out.name = src.name;
    for (int t = 1; t <= T; ++t) out.terminals.push_back(g.terms[t - 1]);
    out.nonterminals = g.nts;
    for (const auto& p : g.prods) {
        out.productionIndex.push_back(static_cast<uint16_t>(out.productionList.size()));
        out.lhs.push_back(static_cast<uint16_t>(p.lhs));
        out.productionList.push_back(static_cast<int16_t>(p.rhs.size()));
        for (auto it = p.rhs.rbegin(); it != p.rhs.rend(); ++it)
            out.productionList.push_back(static_cast<int16_t>(*it));
        if (out.productionList.size() > 65535) { error = "production list too large"; return false; }
    }
    out.parseList = packed;
    out.parseIndex = base;
    for (const auto& [routine, args] : g.actions) {
        out.actionMap.push_back(static_cast<uint16_t>(routine));
        if (args.empty()) {
            out.argumentIndex.push_back(0xFFFF);
        } else {
            out.argumentIndex.push_back(static_cast<uint16_t>(out.argumentTable.size()));
            out.argumentTable.push_back(static_cast<int16_t>(args.size()));
            for (int a : args) out.argumentTable.push_back(static_cast<int16_t>(a));
        }
    }
    for (int t = 1; t <= T; ++t) {
        const std::string& s = g.terms[t - 1];
        out.symbolIndex.push_back(static_cast<uint16_t>(out.symbolTable.size()));
        out.symbolTable.push_back(static_cast<uint8_t>(s.size()));
        out.symbolTable.insert(out.symbolTable.end(), s.begin(), s.end());
        out.symbolMap.push_back(static_cast<uint16_t>(t));
        out.deletionCosts.push_back(static_cast<uint8_t>(del[t]));
        if (out.symbolTable.size() > 65535) { error = "symbol table too large"; return false; }
    }
    for (int x = 1; x <= S; ++x) out.insertionCosts.push_back(static_cast<uint8_t>(std::min(ins[x], kNever)));
    for (int n = 0; n < NT; ++n) {
        out.insertionIndex.push_back(static_cast<uint16_t>(out.insertionTable.size()));
        out.insertionTable.push_back(static_cast<uint16_t>(insString[n].size()));
        for (int t : insString[n]) out.insertionTable.push_back(static_cast<uint16_t>(t));
        if (out.insertionTable.size() > 65535) { error = "insertion table too large"; return false; }
    }
    /* The start nonterminal must be the first: the engine begins with it. */
    if (g.start != 0) {
        error = "the start symbol must be the left side of the first rule";
        return false;
    }
    return true;
}

namespace {

template <typename T>
void emitArray(std::ostringstream& o, const char* type, const char* name, const std::vector<T>& v) {
    o << "const " << type << " " << name << "[" << std::max<size_t>(v.size(), 1) << "] = {";
    for (size_t i = 0; i < v.size(); ++i) {
        if (i % 16 == 0) o << "\n   ";
        o << " " << static_cast<long>(v[i]) << ",";
    }
    if (v.empty()) o << " 0";
    o << "\n};\n";
}

}  // namespace

std::string emitSource(const Tables& t) {
    std::ostringstream o;
    o << "/*\n** Grammar tables of " << t.name << ", generated by grammargen from its grammar\n"
      << "** source. Do not edit: change the source and rebuild.\n*/\n"
      << "#include \"qov/parser.h\"\n\nnamespace {\n\n";
    emitArray(o, "int16_t", "prdlst", t.productionList);
    emitArray(o, "uint16_t", "prdndx", t.productionIndex);
    emitArray(o, "uint16_t", "lhstbl", t.lhs);
    emitArray(o, "int16_t", "prslst", t.parseList);
    emitArray(o, "int16_t", "prsndx", t.parseIndex);
    emitArray(o, "uint16_t", "actmap", t.actionMap);
    emitArray(o, "uint16_t", "argndx", t.argumentIndex);
    emitArray(o, "int16_t", "argtbl", t.argumentTable);
    emitArray(o, "uint8_t", "symtbl", t.symbolTable);
    emitArray(o, "uint16_t", "symndx", t.symbolIndex);
    emitArray(o, "uint16_t", "symmap", t.symbolMap);
    emitArray(o, "uint8_t", "delcost", t.deletionCosts);
    emitArray(o, "uint8_t", "inscost", t.insertionCosts);
    emitArray(o, "uint16_t", "insndx", t.insertionIndex);
    emitArray(o, "uint16_t", "instbl", t.insertionTable);
    QovParseControl c = t.control();
    o << "\nQovParseControl makeTemplate() {\n    QovParseControl c{};\n"
      << "    c.format = 1;\n"
      << "    c.firstNonterminal = " << c.firstNonterminal << ";\n"
      << "    c.terminalCount = " << c.terminalCount << ";\n"
      << "    c.parseListCount = " << c.parseListCount << ";\n"
      << "    c.productionList = prdlst;\n    c.productionIndex = prdndx;\n"
      << "    c.lhs = lhstbl;\n    c.parseList = prslst;\n    c.parseIndex = prsndx;\n"
      << "    c.actionMap = actmap;\n    c.argumentIndex = argndx;\n"
      << "    c.argumentTable = argtbl;\n    c.symbolTable = symtbl;\n"
      << "    c.symbolIndex = symndx;\n    c.symbolMap = symmap;\n"
      << "    c.deletionCosts = delcost;\n    c.insertionCosts = inscost;\n"
      << "    c.insertionIndex = insndx;\n    c.insertionTable = instbl;\n"
      << "    c.neverCost = 127;\n    c.repairSpan = 63;\n"
      << "    c.insertionCount = " << c.insertionCount << ";\n"
      << "    c.extent.productions = " << c.extent.productions << ";\n"
      << "    c.extent.productionEntries = " << c.extent.productionEntries << ";\n"
      << "    c.extent.nonterminals = " << c.extent.nonterminals << ";\n"
      << "    c.extent.actions = " << c.extent.actions << ";\n"
      << "    c.extent.argumentEntries = " << c.extent.argumentEntries << ";\n"
      << "    c.extent.symbolBytes = " << c.extent.symbolBytes << ";\n"
      << "    c.tokenClassCount = " << QOVP_CLASS_COUNT << ";\n"
      << "    return c;\n}\n\nconst QovParseControl pc = makeTemplate();\n\n}  // namespace\n\n"
      << "extern \"C\" const QovParseControl* qovg_" << t.name << "_template(void) { return &pc; }\n\n"
      << "extern \"C\" void qovg_" << t.name << "_fill(QovParseControl* out) { *out = pc; }\n";
    return o.str();
}

std::string emitHeader(const Tables& t) {
    std::ostringstream o;
    o << "/* Grammar tables of " << t.name << ", generated by grammargen. */\n#pragma once\n\n"
      << "#include \"qov/parser.h\"\n\nextern \"C\" {\n"
      << "/* The parse-control block of the grammar (static; copy it to change callbacks). */\n"
      << "const QovParseControl* qovg_" << t.name << "_template(void);\n"
      << "/* Copy the block into out. */\n"
      << "void qovg_" << t.name << "_fill(QovParseControl* out);\n}\n";
    return o.str();
}

}  // namespace grammargen
