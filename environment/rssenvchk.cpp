/*
** The checks of an environment import on the rows it reads. A coded column
** holds its letters and a number the engine gives a meaning to; the lists
** below are the codes the engine's own tables know (the variable loader,
** the position reader, the method catalogue and the variable queries of
** the method language), so that what the engine reads is never refused
** and what it cannot read never gets past the import.
*/
#include "rssenvchk.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "qov/cmpa.h"

namespace {

/* The variable kinds: 1 numeric, 2 10 102 104 105 character, 3 4 5 7 13 further values, 11 counterparty,
   12 mitigation, 60 array, 70 curve, 80 transition matrix, 902 counterparty score. */
constexpr int32_t kKinds[] = {1, 2, 3, 4, 5, 7, 10, 11, 12, 13, 60, 70, 80, 102, 104, 105, 902};
/* The kinds whose values are characters (the position reader reads a character column only into these). */
constexpr int32_t kCharacterKinds[] = {2, 10, 102, 104, 105};
/* The roles: 0 to 3 and 10 to 12 of the positions, counterparties and mitigations, 30 and 50 computed,
   204 a value over time, 301 a risk factor, 321 and 411 to 434 interest rates (425 a curve's name), 341 and 451 FX,
   441 an FX spot, 501 to 534 volatilities, 801 a volatility surface, 902 a counterparty score, 910 a mitigation. */
constexpr int32_t kRoles[] = {0,   1,   2,   3,   10,  11,  12,  30,  50,  204, 301, 321, 341,
                              411, 421, 422, 423, 424, 425, 431, 432, 433, 434, 441, 451, 501,
                              511, 521, 522, 523, 524, 531, 532, 533, 534, 801, 902, 910};
/* The data types: 1 numeric, 2 character, 3 and 10 the value queries read (numeric, character), and 60, 70 and
   80, an array's, curve's or matrix's kind as a store may give it (read as numeric). */
constexpr int32_t kDataTypes[] = {1, 2, 3, 10, 60, 70, 80};
constexpr int32_t kMitigationKind = 12;
constexpr int32_t kMitigationRole = 999; /* read as 910 on a mitigation variable */

template <size_t N>
bool among(const int32_t (&list)[N], int32_t v) {
    return std::find(std::begin(list), std::end(list), v) != std::end(list);
}

/* A coded column: its letters, the digits its number may have, and the numbers from..to it may hold (or a list). */
struct CodeRule {
    const char* column;
    const char* letters;
    int32_t maxDigits;
    int32_t from, to;
    const int32_t* list;
    size_t listSize;
    const char* meaning; /* what the codes are, for the message */
};

constexpr CodeRule kVariableCodes[] = {
    {"KIND_CD", "K", 9, 0, 0, kKinds, std::size(kKinds), "a variable kind"},
    {"DATATYPE_CD", "D", 9, 0, 0, kDataTypes, std::size(kDataTypes), "a data type"},
    {"ROLE_CD", "R", 9, 0, 0, kRoles, std::size(kRoles), "a variable role"},
    {"INTERPOLATION_TYPE_CD", "IT", 1, 0, 6, nullptr, 0, "IT0 to IT6"},
    {"LOWER_ENDPOINT_TYPE_CD", "ET", 1, 0, 4, nullptr, 0, "ET0 to ET4"},
    {"UPPER_ENDPOINT_TYPE_CD", "ET", 1, 0, 4, nullptr, 0, "ET0 to ET4"},
    {"EXTRAPOLATION_TYPE_CD", "XT", 1, 0, 2, nullptr, 0, "XT0 to XT2"},
    {"INTERVAL_MEASUREMENT_LEVEL_CD", "ML", 1, 0, 3, nullptr, 0, "ML0 to ML3"},
    {"COMPUTATION_TYPE_CD", "CT", 1, 0, 9, nullptr, 0, "CT and a digit"},
    {"ROLLUP_TYPE_CD", "RU", 1, 0, 9, nullptr, 0, "RU and a digit"},
    {"SETTING_METHOD_TYPE_CD", "SM", 1, 0, 9, nullptr, 0, "SM and a digit"},
};

/* A column whose value names an object of another kind (the table), or a method (table null). */
struct ReferenceRule {
    const char* table;
    const char* column;
    const char* target;
};

constexpr ReferenceRule kReferences[] = {
    {"JQX_VARIABLE", "BASE_VARIABLE_NM", "JQX_VARIABLE"},
    {"JQX_VARIABLE", "CURRENCY_VARIABLE_NM", "JQX_VARIABLE"},
    {"JQX_INSTRUMENT", "SUPER_INSTRUMENT_NM", "JQX_INSTRUMENT"},
    {"JQX_INSTRUMENT_ITEM_VARIABLE", "INST_ITEM_VARIABLE_NM", "JQX_VARIABLE"},
    {"JQX_INSTRUMENT_ITEM_METHOD", "INST_ITEM_METHOD_NM", nullptr},
    {"JQX_DS_INSTRUMENT", "TYPE_NM", "JQX_INSTRUMENT"},
    {"JQX_DS_INSTRUMENT_ITEM", "INSTDATA_ITEM_NM", "JQX_VARIABLE"},
    {"JQX_DS_MARKET_ITEM", "MARKETDATA_ITEM_NM", "JQX_VARIABLE"},
};

constexpr int32_t kMaxValueLength = 32767;

std::string textOf(const uint8_t* row, const RskColumn& c) {
    const char* p = reinterpret_cast<const char*>(row + c.offset);
    return std::string(p, static_cast<size_t>(rskedsStripped(p, c.length)));
}

bool endsWith(const char* s, const char* tail) {
    const size_t n = std::strlen(s), m = std::strlen(tail);
    return n >= m && std::strcmp(s + n - m, tail) == 0;
}

/* Whether the bytes are UTF-8: each sequence of its length, no overlong form, no surrogate, nothing past U+10FFFF. */
bool validUtf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        const int32_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
        if (n == 0 || i + static_cast<size_t>(n) > s.size()) return false;
        uint32_t cp = n == 1 ? b : b & (0x7Fu >> n);
        for (int32_t j = 1; j < n; ++j) {
            const auto c = static_cast<unsigned char>(s[i + static_cast<size_t>(j)]);
            if ((c & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (c & 0x3Fu);
        }
        constexpr uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kLeast[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += static_cast<size_t>(n);
    }
    return true;
}

/* An object's name: letters, digits and '_', not beginning with a digit, 1 to 32 characters. */
bool validName(const std::string& s) {
    if (s.empty() || s.size() > 32 || std::isdigit(static_cast<unsigned char>(s[0]))) return false;
    return std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    });
}

/* The number of a code as letters then 1 to maxDigits digits; -1 when the value is not of that form. */
int64_t codeNumber(const std::string& v, const char* letters, int32_t maxDigits) {
    const size_t n = std::strlen(letters);
    if (v.size() <= n || v.size() > n + static_cast<size_t>(maxDigits)) return -1;
    for (size_t i = 0; i < n; ++i)
        if (std::toupper(static_cast<unsigned char>(v[i])) != letters[i]) return -1;
    int64_t number = 0;
    for (size_t i = n; i < v.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(v[i]))) return -1;
        number = number * 10 + (v[i] - '0');
    }
    return number;
}

const RskColumn* columnNamed(const RskKindInfo* k, const char* name) {
    for (int64_t i = 0; i < k->columnCount; ++i)
        if (std::strcmp(k->columns[i].name, name) == 0) return &k->columns[i];
    return nullptr;
}

/* The number of a variable's coded column that passed its check, or -1 when blank. */
int64_t variableCode(const RskKindInfo* k, const uint8_t* row, const CodeRule& rule) {
    const RskColumn* c = columnNamed(k, rule.column);
    return c != nullptr ? codeNumber(textOf(row, *c), rule.letters, rule.maxDigits) : -1;
}

/* The checks of a variable's own columns (codes, their agreement, VAR_LENGTH). */
EnvRowFault variableFault(const RskKindInfo* k, const uint8_t* row) {
    for (const CodeRule& rule : kVariableCodes) {
        const RskColumn* c = columnNamed(k, rule.column);
        if (c == nullptr) continue;
        const std::string v = textOf(row, *c);
        if (v.empty()) continue;
        const int64_t n = codeNumber(v, rule.letters, rule.maxDigits);
        const bool known = n >= 0 && (rule.list != nullptr ? std::find(rule.list, rule.list + rule.listSize, n) !=
                                                                 rule.list + rule.listSize
                                                           : n >= rule.from && n <= rule.to);
        if (std::strcmp(rule.column, "ROLE_CD") == 0 && n == kMitigationRole &&
            variableCode(k, row, kVariableCodes[0]) == kMitigationKind)
            continue;
        if (!known)
            return {rule.column, v, std::string("is not ") + rule.meaning + " (docs/environments.md lists the codes)"};
    }
    const int64_t kind = variableCode(k, row, kVariableCodes[0]);
    const int64_t type = variableCode(k, row, kVariableCodes[1]);
    const bool character = among(kCharacterKinds, static_cast<int32_t>(kind));
    if (type == 2 && kind == 1) return {"KIND_CD", "K1", "is a numeric kind, and DATATYPE_CD is D2 (character)"};
    if (type == 2 && kind >= 0 && !character && kind != kMitigationKind && kind != 11)
        return {"KIND_CD", "K" + std::to_string(kind),
                "does not hold characters, and DATATYPE_CD is D2 (character kinds: K2, K10, K102, K104, K105)"};
    if (const RskColumn* c = columnNamed(k, "VAR_LENGTH")) {
        const double len = rskRowNum(row, c->offset);
        if (!std::isnan(len) && (len != std::floor(len) || len < 1 || len > kMaxValueLength)) {
            char shown[32];
            std::snprintf(shown, sizeof shown, "%.15g", len);
            return {"VAR_LENGTH", shown, "is not a length from 1 to 32767"};
        }
    }
    return {};
}

/* A currency column: CURRENCY_CD, CURRENCY_FROM_CD and the like, of three characters. */
bool currencyColumn(const RskColumn& c) {
    return c.type != CMPDSX_NUMERIC && c.length == 3 && endsWith(c.name, "_CD") &&
           std::strstr(c.name, "CURRENCY") != nullptr;
}

}  // namespace

void rssenvUpcaseCurrencies(const RskKindInfo* k, uint8_t* row) {
    for (int64_t i = 0; i < k->columnCount; ++i) {
        const RskColumn& c = k->columns[i];
        if (!currencyColumn(c)) continue;
        for (int32_t b = 0; b < c.length; ++b)
            row[c.offset + b] = static_cast<uint8_t>(std::toupper(static_cast<unsigned char>(row[c.offset + b])));
    }
}

EnvRowFault rssenvRowFault(const RskKindInfo* k, const uint8_t* row) {
    /* a variable's flags are 0 or 1; other kinds keep a flag character as their objects hold it (a cash-flow
       scenario's VALUE_FLG 2) */
    const bool variable = std::strcmp(k->tableName, "JQX_VARIABLE") == 0;
    for (int64_t i = 0; i < k->columnCount; ++i) {
        const RskColumn& c = k->columns[i];
        if (c.type == CMPDSX_NUMERIC) continue;
        const std::string v = textOf(row, c);
        if (!validUtf8(v)) return {c.name, v, "is not UTF-8 text"};
        if (i == 0 && k->nameColumn == 0 && !k->child && !validName(v))
            return {c.name, v, "is not a name (letters, digits and _, not beginning with a digit, at most 32)"};
        if (variable && c.length == 1 && endsWith(c.name, "_FLG") && !v.empty() && v != "0" && v != "1")
            return {c.name, v, "is not a flag (0, 1 or empty)"};
        if (currencyColumn(c) && !v.empty() && (v.size() != 3 || !std::all_of(v.begin(), v.end(), [](char ch) {
                                                    return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z');
                                                })))
            return {c.name, v, "is not a currency (three letters)"};
    }
    if (variable) return variableFault(k, row);
    return {};
}

std::vector<EnvReference> rssenvRowReferences(const RskKindInfo* k, const uint8_t* row) {
    std::vector<EnvReference> out;
    for (const ReferenceRule& r : kReferences) {
        if (std::strcmp(k->tableName, r.table) != 0) continue;
        const RskColumn* c = columnNamed(k, r.column);
        if (c == nullptr) continue;
        const std::string v = textOf(row, *c);
        if (v.empty()) continue;
        int32_t target = -1;
        for (int32_t i = 0; r.target != nullptr && i < RSKEDS_COUNT && target < 0; ++i)
            if (std::strcmp(rskedsGetDSInfo(i)->tableName, r.target) == 0) target = i;
        out.push_back(EnvReference{target, r.column, v});
    }
    return out;
}

std::vector<std::string> rssenvHeaderColumns(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string line;
    if (!std::getline(in, line)) return {};
    if (line.size() >= 3 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
    std::vector<std::string> names(1);
    bool quoted = false;
    for (char ch : line) {
        if (ch == '"') quoted = !quoted;
        else if (ch == ',' && !quoted) names.emplace_back();
        else if (ch != '\r') names.back().push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(ch))));
    }
    for (std::string& n : names) {
        while (!n.empty() && n.back() == ' ') n.pop_back();
        n.erase(0, n.find_first_not_of(' ') == std::string::npos ? n.size() : n.find_first_not_of(' '));
    }
    return names;
}

namespace {

bool wordChar(char ch) { return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_'; }

/* The first line from first to last where name stands as a word outside comments and quoted texts; 0 when none. */
int32_t lineOfWord(const std::vector<std::string>& lines, int32_t first, const std::string& name) {
    bool comment = false;
    for (size_t l = 0; l < lines.size(); ++l) {
        const std::string& s = lines[l];
        char quote = 0;
        for (size_t i = 0; i < s.size(); ++i) {
            if (comment) {
                if (s.compare(i, 2, "*/") == 0) comment = false, ++i;
                continue;
            }
            if (quote != 0) {
                if (s[i] == quote) quote = 0;
                continue;
            }
            if (s.compare(i, 2, "/*") == 0) {
                comment = true;
                ++i;
            } else if (s[i] == '\'' || s[i] == '"') {
                quote = s[i];
            } else if (wordChar(s[i]) && (i == 0 || !wordChar(s[i - 1]))) {
                size_t j = i;
                while (j < s.size() && wordChar(s[j])) ++j;
                if (j - i == name.size() && strncasecmp(s.c_str() + i, name.c_str(), name.size()) == 0)
                    return first + static_cast<int32_t>(l);
                i = j - 1;
            }
        }
    }
    return 0;
}

}  // namespace

namespace {

/* Lines first to last (1-based) of text, without their line ends; source: the same each ended by a NUL. */
std::vector<std::string> methodLines(const std::string& text, int32_t first, int32_t last, std::string* source) {
    std::vector<std::string> lines;
    size_t at = 0;
    for (int32_t line = 1; line <= last && at <= text.size(); ++line) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string one = text.substr(at, end - at);
        if (!one.empty() && one.back() == '\r') one.pop_back();
        if (line >= first) {
            lines.push_back(one);
            if (source != nullptr) {
                *source += one;
                source->push_back('\0');
            }
        }
        at = end + 1;
    }
    return lines;
}

}  // namespace

bool rssenvNamesNone(const std::string& text, int32_t first, int32_t last, const std::vector<std::string>& words) {
    if (first < 1 || last < first) return false;
    const std::vector<std::string> lines = methodLines(text, first, last, nullptr);
    for (const std::string& w : words)
        if (lineOfWord(lines, first, w) != 0) return false;
    return true;
}

std::vector<EnvUnsetRead> rssenvUnsetReads(const std::string& text, int32_t first, int32_t last,
                                           const std::set<std::string>& variables, QOVPool* pool) {
    std::vector<EnvUnsetRead> out;
    if (first < 1 || last < first || pool == nullptr) return out;
    /* the method's lines, and the same lines each ended by a NUL as the front end reads them */
    std::string source;
    const std::vector<std::string> lines = methodLines(text, first, last, &source);
    CmpNameUse* uses = nullptr;
    int32_t n = 0;
    CmpErrorContext err{};
    if (cmpmnames(source.data(), static_cast<int64_t>(source.size()), static_cast<int32_t>(lines.size()), pool, &uses,
                  &n, &err) != 0)
        return out;
    for (int32_t i = 0; i < n; ++i) {
        const std::string name(uses[i].name, static_cast<size_t>(uses[i].length));
        if (uses[i].assigned != 0 || name.empty() || name[0] == '_') continue;
        std::string up = name;
        for (char& ch : up) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        if (variables.count(up) != 0) continue;
        out.push_back(EnvUnsetRead{name, lineOfWord(lines, first, name)});
    }
    if (uses != nullptr) pool->free(pool, uses);
    return out;
}

std::set<std::string> rssenvFileRoutines(const std::string& text) {
    std::set<std::string> out;
    size_t at = 0;
    while (at <= text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        size_t i = at;
        while (i < end && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        size_t w = i;
        while (w < end && wordChar(text[w])) ++w;
        const std::string word = text.substr(i, w - i);
        if (strcasecmp(word.c_str(), "FUNCTION") == 0 || strcasecmp(word.c_str(), "SUBROUTINE") == 0) {
            while (w < end && std::isspace(static_cast<unsigned char>(text[w]))) ++w;
            size_t n = w;
            while (n < end && wordChar(text[n])) ++n;
            std::string name = text.substr(w, n - w);
            for (char& ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            if (!name.empty()) out.insert(name);
        }
        at = end + 1;
    }
    return out;
}

std::vector<EnvUnknownCall> rssenvUnknownCalls(const std::string& text, int32_t first, int32_t last,
                                               const std::set<std::string>& known, QOVPool* pool) {
    std::vector<EnvUnknownCall> out;
    if (first < 1 || last < first || pool == nullptr) return out;
    std::string source;
    const std::vector<std::string> lines = methodLines(text, first, last, &source);
    CmpCallUse* calls = nullptr;
    int32_t n = 0;
    CmpErrorContext err{};
    if (cmpmcalls(source.data(), static_cast<int64_t>(source.size()), static_cast<int32_t>(lines.size()), pool, &calls,
                  &n, &err) != 0)
        return out;
    for (int32_t i = 0; i < n; ++i) {
        std::string up(calls[i].name, static_cast<size_t>(calls[i].length));
        for (char& ch : up) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        if (known.count(up) != 0) continue;
        out.push_back(EnvUnknownCall{std::string(calls[i].name, static_cast<size_t>(calls[i].length)),
                                     first + calls[i].line - 1, calls[i].column});
    }
    if (calls != nullptr) pool->free(pool, calls);
    return out;
}
