/*
** Test support for reading a session's log: the lines that begin with a
** given text, as the tests of the supervisor and of the client read them.
*/
#pragma once

#include <sstream>
#include <string>
#include <vector>

/* The texts behind prefix of the lines of text that begin with it, in order. */
inline std::vector<std::string> linesAfter(const std::string& text, const std::string& prefix) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line.substr(prefix.size()));
    }
    return out;
}
