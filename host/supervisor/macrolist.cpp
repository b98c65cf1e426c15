/*
** The macro list of submitted code: the one query text that copies the
** session's macro dictionary, automatic variables left out, into the work
** table _macros_ (SCOPE, NAME, OFFSET, VALUE), each value in pieces of the
** VALUE width at offsets 0, 200, 400, ... Recognised byte for byte and run
** natively; every other text goes to the statement interpreter. Called by
** runSubmitted and checkSubmitted.
*/
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "qov/tables.h"
#include "supstate.h"

namespace qovs {

namespace {

constexpr const char kQuery[] =
    "create table work._macros_ as select * from host.variables where scope ne 'AUTOMATIC';";
constexpr int32_t kScopeWidth = 32;
constexpr int32_t kNameWidth = 32;

/* The macro variables the host keeps itself: listed with scope AUTOMATIC. */
constexpr const char* kAutomatic[] = {"SYSUSERID"};

bool automaticName(const std::string& name) {
    for (const char* a : kAutomatic)
        if (name == a) return true;
    return false;
}

/* The columns of _macros_ with their places in the row buffer. */
struct ListColumn {
    const char* name;
    int32_t type;
    int32_t length;
    int32_t offset;
};
constexpr ListColumn kColumns[] = {{"SCOPE", XO_CHAR, kScopeWidth, 0},
                                   {"NAME", XO_CHAR, kNameWidth, kScopeWidth},
                                   {"OFFSET", XO_NUMERIC, 8, kScopeWidth + kNameWidth},
                                   {"VALUE", XO_CHAR, MACRO_PIECE_WIDTH, kScopeWidth + kNameWidth + 8}};
constexpr int32_t kRowLength = kScopeWidth + kNameWidth + 8 + MACRO_PIECE_WIDTH;

void putText(uint8_t* at, int32_t width, const std::string& text, size_t from) {
    std::memset(at, ' ', static_cast<size_t>(width));
    if (from < text.size())
        std::memcpy(at, text.data() + from, std::min(text.size() - from, static_cast<size_t>(width)));
}

/* Write WORK._macros_ anew from the session's dictionary. */
QovStatus writeList(Session* s) {
    XoOpenBlock b = openBlock("WORK", "_macros_", XO_MODE_OUTPUT);
    XoTable* t = nullptr;
    XoStatus rc = xoopen(&t, &b);
    uint8_t row[kRowLength];
    XoVarList* l = nullptr;
    if (rc == XO_OK) rc = xvputi(t, static_cast<int32_t>(std::size(kColumns)), 32, &l);
    for (const ListColumn& c : kColumns) {
        if (rc != XO_OK) break;
        XoVarDesc d;
        xvnamei(&d);
        d.name = c.name;
        d.nameLen = static_cast<int32_t>(std::strlen(c.name));
        d.type = c.type;
        d.length = c.length;
        rc = xvputd(l, &d, 0, row + c.offset, 0, 0, 0);
    }
    if (rc == XO_OK) rc = xvpute(l);
    for (auto it = s->macros.begin(); rc == XO_OK && it != s->macros.end(); ++it) {
        if (automaticName(it->first)) continue;
        const std::string value = macroText(it->second);
        /* an empty value still has its row */
        for (size_t at = 0; rc == XO_OK && (at == 0 || at < value.size()); at += MACRO_PIECE_WIDTH) {
            putText(row, kScopeWidth, "GLOBAL", 0);
            putText(row + kScopeWidth, kNameWidth, it->first, 0);
            const double offset = static_cast<double>(at);
            std::memcpy(row + kColumns[2].offset, &offset, 8);
            putText(row + kColumns[3].offset, MACRO_PIECE_WIDTH, value, at);
            rc = xyvput(l, nullptr);
            XoRow w{};
            w.table = t;
            if (rc == XO_OK) rc = t->write(&w);
        }
    }
    if (l != nullptr) xvputt(l);
    if (t != nullptr) {
        if (rc == XO_OK) rc = xoclose(t, 0);
        else qovh_table_abandon(t);
    }
    if (rc != XO_OK) {
        hostMessage(QOVS_MSG_TABLE, "WORK._macros_: " + statusWords(static_cast<QovStatus>(rc)));
        return static_cast<QovStatus>(rc);
    }
    return QOV_OK;
}

}  // namespace

bool isMacroListQuery(const std::string& text) {
    const std::string_view t(text);
    return t == kQuery || (t.size() == sizeof kQuery && t.back() == '\n' && t.substr(0, t.size() - 1) == kQuery);
}

QovStatus macroListQuery(Session* s, bool execute) { return execute ? writeList(s) : QOV_OK; }

}  // namespace qovs
