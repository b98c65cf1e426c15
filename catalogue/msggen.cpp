/*
** Build-time generator of the catalogue's message tables: reads the
** tab-separated message list (number, name, argument-type letters or "-",
** text) and writes the C++ source of QOVMessages, VarArgTypes and
** QOVMsgNames. Run by the build as: msggen messages.tsv out.cpp
**
** The list must hold every number from 0 upward exactly once, in order.
** Texts are UTF-8; a backslash starts an escape (\\ \t \n). Any fault in
** the list stops the build with a message naming the line.
*/
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

/* One message of the list. */
struct Row {
    long        number;   /* message number */
    std::string name;     /* symbolic name */
    std::string types;    /* argument-type letters, empty for none */
    std::u32string text;  /* text as code points */
};

int fail(const char* file, long line, const char* what) {
    std::fprintf(stderr, "%s:%ld: %s\n", file, line, what);
    return 1;
}

/* Decodes UTF-8 with the list's escapes into code points; false on bad input. */
bool decodeText(const std::string& in, std::u32string* out) {
    size_t i = 0;
    while (i < in.size()) {
        unsigned char c = static_cast<unsigned char>(in[i]);
        if (c == '\\') {
            if (i + 1 >= in.size()) return false;
            char e = in[i + 1];
            if (e == '\\') out->push_back(U'\\');
            else if (e == 't') out->push_back(U'\t');
            else if (e == 'n') out->push_back(U'\n');
            else return false;
            i += 2;
            continue;
        }
        int extra = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : -1;
        if (extra < 0 || i + extra >= in.size()) return false;
        char32_t cp = extra == 0 ? c : (c & (0x3F >> extra));
        for (int k = 1; k <= extra; ++k) {
            unsigned char cc = static_cast<unsigned char>(in[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        out->push_back(cp);
        i += 1 + extra;
    }
    return true;
}

bool validName(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

bool validTypes(const std::string& s) {
    for (char c : s)
        if (std::strchr("imfdhHsS*", c) == nullptr) return false;
    return true;
}

/* A wide literal's body: printable ASCII as it stands, the rest as escapes. */
std::string wideBody(const std::u32string& t) {
    std::string out;
    char buf[16];
    for (char32_t cp : t) {
        if (cp == U'\\' || cp == U'"') {
            out += '\\';
            out += static_cast<char>(cp);
        } else if (cp >= 0x20 && cp < 0x7F) {
            out += static_cast<char>(cp);
        } else if (cp < 0x10000) {
            std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(cp));
            out += buf;
        } else {
            std::snprintf(buf, sizeof buf, "\\U%08X", static_cast<unsigned>(cp));
            out += buf;
        }
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: msggen messages.tsv out.cpp\n");
        return 2;
    }
    const char* inName = argv[1];
    FILE* in = std::fopen(inName, "rb");
    if (in == nullptr) return fail(inName, 0, "cannot be opened");

    std::vector<Row> rows;
    std::string line;
    long lineNo = 0;
    int ch;
    bool eof = false;
    while (!eof) {
        line.clear();
        while ((ch = std::fgetc(in)) != EOF && ch != '\n') line += static_cast<char>(ch);
        eof = (ch == EOF);
        if (eof && line.empty()) break;
        ++lineNo;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;

        size_t t1 = line.find('\t');
        size_t t2 = t1 == std::string::npos ? t1 : line.find('\t', t1 + 1);
        size_t t3 = t2 == std::string::npos ? t2 : line.find('\t', t2 + 1);
        if (t3 == std::string::npos) return fail(inName, lineNo, "expected four tab-separated fields");
        Row r;
        std::string num = line.substr(0, t1);
        char* end = nullptr;
        r.number = std::strtol(num.c_str(), &end, 10);
        if (num.empty() || *end != '\0') return fail(inName, lineNo, "bad message number");
        if (r.number != static_cast<long>(rows.size()))
            return fail(inName, lineNo, "message numbers must run from 0 without gaps");
        r.name = line.substr(t1 + 1, t2 - t1 - 1);
        if (!validName(r.name)) return fail(inName, lineNo, "bad message name");
        r.types = line.substr(t2 + 1, t3 - t2 - 1);
        if (r.types == "-") r.types.clear();
        else if (r.types.empty() || !validTypes(r.types))
            return fail(inName, lineNo, "bad argument-type letters");
        if (!decodeText(line.substr(t3 + 1), &r.text) || r.text.empty())
            return fail(inName, lineNo, "bad or empty text");
        rows.push_back(std::move(r));
    }
    std::fclose(in);
    if (rows.empty()) return fail(inName, lineNo, "no messages");

    std::string out;
    out += "/* Generated from the catalogue's message list by msggen; do not edit. */\n";
    out += "#include \"lomith_data.h\"\n\n";
    out += "static_assert(QOV_MSG_COUNT == " + std::to_string(rows.size()) + ");\n\n";
    out += "const QOVChar* const QOVMessages[QOV_MSG_COUNT] = {\n";
    for (const Row& r : rows) out += "    L\"" + wideBody(r.text) + "\",\n";
    out += "};\n\nconst char* const VarArgTypes[QOV_MSG_COUNT] = {\n";
    for (const Row& r : rows) out += "    \"" + r.types + "\",\n";
    out += "};\n\nconst QOVChar* const QOVMsgNames[QOV_MSG_COUNT] = {\n";
    for (const Row& r : rows) out += "    L\"" + r.name + "\",\n";
    out += "};\n";

    const char* outName = argv[2];
    std::string tmp = std::string(outName) + ".tmp";
    FILE* o = std::fopen(tmp.c_str(), "wb");
    if (o == nullptr) return fail(tmp.c_str(), 0, "cannot be created");
    bool ok = std::fwrite(out.data(), 1, out.size(), o) == out.size();
    ok = (std::fclose(o) == 0) && ok;
    if (!ok || std::rename(tmp.c_str(), outName) != 0) {
        std::remove(tmp.c_str());
        return fail(outName, 0, "cannot be written");
    }
    return 0;
}
