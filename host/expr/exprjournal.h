/*
** Journal lines of the expression extensions: a failure of the engine
** written at error level as "<what>: <message>." to a kernel journal.
*/
#pragma once

#include <cstring>
#include <string>

#include "expr.h"
#include "qov/kernel.h"

namespace qovx {

/* Writes "<what>: <err.message>." to j at error level; nothing for a null journal. */
inline void xprJournal(QOVJournal* j, const char* what, const XprError& err) {
    if (j == nullptr || j->writeLine == nullptr) return;
    std::string line = std::string(what) + ": " + err.message + ".";
    std::wstring w(line.size(), L' ');
    for (size_t k = 0; k < line.size(); k++) w[k] = (QOVChar)(unsigned char)line[k];
    j->writeLine(j, QOV_LVL_ERROR, w.c_str(), (int64_t)w.size());
}

}  // namespace qovx
