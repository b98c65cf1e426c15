/*
** grammargen: compiles a grammar source into the host parser's tables.
** Usage: grammargen SOURCE OUT.cpp OUT.h. CMake runs it at build time
** (tavrel_grammar); a grammar that is not LL(1) stops the build.
*/
#include <cstdio>
#include <fstream>
#include <sstream>

#include "grammargen.h"

namespace {

/* Writes text to path unless the file already holds it (keeps rebuilds quiet). */
bool writeIfChanged(const char* path, const std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (in) {
        std::ostringstream old;
        old << in.rdbuf();
        if (old.str() == text) return true;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: grammargen SOURCE OUT.cpp OUT.h\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "grammargen: cannot read %s\n", argv[1]);
        return 1;
    }
    std::ostringstream text;
    text << in.rdbuf();
    grammargen::Tables t;
    std::string error;
    if (!grammargen::compile(text.str(), t, error)) {
        std::fprintf(stderr, "%s: %s\n", argv[1], error.c_str());
        return 1;
    }
    if (!writeIfChanged(argv[2], grammargen::emitSource(t)) ||
        !writeIfChanged(argv[3], grammargen::emitHeader(t))) {
        std::fprintf(stderr, "grammargen: cannot write %s or %s\n", argv[2], argv[3]);
        return 1;
    }
    return 0;
}
