/*
** The supervisor routines of options and variables: the host options and
** system options by name, host variables, and the macro variables of the
** session and of a run environment. Called by name by procedure libraries.
*/
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <new>

#include "qov/fmod.h"
#include "qov/tables.h"
#include "supervisor_internal.h"

namespace qovs {

std::string macroText(const MacroVar& v) {
    if (!v.numeric) return v.text;
    if (std::isnan(v.num)) return ".";
    char num[40];
    std::snprintf(num, sizeof num, "%.17g", v.num);
    return num;
}

namespace {

Option* findOption(const char* name, int64_t nameLen, OptKind kind, QovStatus* st) {
    Session* s = current();
    std::string key = upperText(name, nameLen);
    if (s == nullptr || key.empty()) {
        *st = QOV_S_BADARG;
        return nullptr;
    }
    auto it = s->options.find(key);
    if (it == s->options.end()) {
        *st = QOVS_S_NOOPTION;
        return nullptr;
    }
    bool numeric = kind == OptKind::Int || kind == OptKind::Num;
    bool heldNumeric = it->second.kind == OptKind::Int || it->second.kind == OptKind::Num;
    if (kind != it->second.kind && !(numeric && heldNumeric)) {
        *st = QOVS_S_OPTIONTYPE;
        return nullptr;
    }
    *st = QOV_OK;
    return &it->second;
}

/* The option named, or of that number when name is null. */
Option* systemOption(int32_t number, const char* name, int64_t nameLen, QovStatus* st) {
    Session* s = current();
    if (s == nullptr) {
        *st = QOV_S_BADARG;
        return nullptr;
    }
    if (name != nullptr) {
        auto it = s->options.find(upperText(name, nameLen));
        *st = it == s->options.end() ? QOVS_S_NOOPTION : QOV_OK;
        return it == s->options.end() ? nullptr : &it->second;
    }
    for (auto& [key, opt] : s->options) {
        if (opt.number == number) {
            *st = QOV_OK;
            return &opt;
        }
    }
    *st = QOVS_S_NOOPTION;
    return nullptr;
}

/* The value of a numeric system option as T; QOVS_S_OPTIONTYPE for a character one. */
template <typename T>
QovStatus numericOption(int32_t number, const char* name, int64_t nameLen, T* value) {
    if (value == nullptr) return QOV_S_BADARG;
    QovStatus st;
    Option* o = systemOption(number, name, nameLen, &st);
    if (o == nullptr) return st;
    if (o->kind == OptKind::Char) return QOVS_S_OPTIONTYPE;
    *value = static_cast<T>(o->num);
    return QOV_OK;
}

MacroVar* findMacro(Session* s, const char* name, int64_t nameLen, QovStatus* st) {
    std::string key = upperText(name, nameLen);
    if (s == nullptr || !validName(key)) {
        *st = QOV_S_BADARG;
        return nullptr;
    }
    auto it = s->macros.find(key);
    if (it == s->macros.end()) {
        if (key == "SYSUSERID") {
            /* the real user's name from the user database: the environment can name anyone */
            std::string ident(256, '\0');
            int64_t used = 0;
            int32_t names = 0;
            QovStatus got = qovs_user_identity(ident.data(), static_cast<int64_t>(ident.size()), &used, &names);
            if (got == QOV_S_TOOSMALL) {
                ident.resize(static_cast<size_t>(used));
                got = qovs_user_identity(ident.data(), used, &used, &names);
            }
            MacroVar v;
            v.numeric = false;
            v.text = got == QOV_OK ? std::string(ident.c_str()) : std::string("unknown");
            it = s->macros.emplace(key, v).first;
        } else {
            *st = QOVS_S_NOVARIABLE;
            return nullptr;
        }
    }
    *st = QOV_OK;
    return &it->second;
}

/* Host pool operations. */

}  // namespace

}  // namespace qovs

using namespace qovs;

/* ============================================================ Options */

extern "C" QovStatus xoptbgt(const char* name, int64_t nameLen, int32_t* on) {
    if (on == nullptr) return QOV_S_BADARG;
    QovStatus st;
    Option* o = findOption(name, nameLen, OptKind::Bool, &st);
    if (o == nullptr) return st;
    *on = o->num != 0 ? 1 : 0;
    return QOV_OK;
}

extern "C" QovStatus xoptbst(const char* name, int64_t nameLen, int32_t on) {
    QovStatus st;
    Option* o = findOption(name, nameLen, OptKind::Bool, &st);
    if (o == nullptr) return st;
    o->num = on != 0 ? 1 : 0;
    return QOV_OK;
}

extern "C" QovStatus xoptcgt(const char* name, int64_t nameLen, const char** value, int64_t* valueLen) {
    if (value == nullptr || valueLen == nullptr) return QOV_S_BADARG;
    QovStatus st;
    Option* o = findOption(name, nameLen, OptKind::Char, &st);
    if (o == nullptr) return st;
    *value = o->text.data();
    *valueLen = static_cast<int64_t>(o->text.size());
    return QOV_OK;
}

extern "C" QovStatus xoptcst(const char* name, int64_t nameLen, const char* value, int64_t valueLen) {
    QovStatus st;
    Option* o = findOption(name, nameLen, OptKind::Char, &st);
    if (o == nullptr) return st;
    std::string v;
    if (!takeText(value, valueLen, &v)) return QOV_S_BADARG;
    o->text = v;
    return QOV_OK;
}

extern "C" QovStatus xoptigt(const char* name, int64_t nameLen, int64_t* value) {
    if (value == nullptr) return QOV_S_BADARG;
    QovStatus st;
    Option* o = findOption(name, nameLen, OptKind::Int, &st);
    if (o == nullptr) return st;
    *value = static_cast<int64_t>(o->num);
    return QOV_OK;
}

extern "C" QovStatus xyrcgef(int32_t number, const char* name, int64_t nameLen, char* buf, int64_t cap,
                             int64_t* valueLen) {
    if (buf == nullptr || cap < 0 || valueLen == nullptr) return QOV_S_BADARG;
    QovStatus st;
    Option* o = systemOption(number, name, nameLen, &st);
    if (o == nullptr) return st;
    if (o->kind != OptKind::Char) return QOVS_S_OPTIONTYPE;
    *valueLen = static_cast<int64_t>(o->text.size());
    if (*valueLen > cap) return QOV_S_TOOSMALL;
    std::memset(buf, ' ', static_cast<size_t>(cap));
    std::memcpy(buf, o->text.data(), o->text.size());
    return QOV_OK;
}

extern "C" QovStatus xyrngef(int32_t number, const char* name, int64_t nameLen, double* value) {
    return numericOption(number, name, nameLen, value);
}

extern "C" QovStatus xyrn6gf(int32_t number, const char* name, int64_t nameLen, int64_t* value) {
    return numericOption(number, name, nameLen, value);
}

/* ============================================================ Variables */

extern "C" QovStatus wzosvar(const char* name, int64_t nameLen, char* buf, int64_t cap, int64_t* valueLen) {
    if (valueLen == nullptr || cap < 0 || (buf == nullptr && cap > 0)) return QOV_S_BADARG;
    *valueLen = 0;
    Session* s = current();
    std::string key = upperText(name, nameLen);
    if (s == nullptr || key.empty()) return QOV_S_BADARG;
    std::string value;
    auto it = s->hostVars.find(key);
    if (it != s->hostVars.end()) {
        value = it->second;
    } else {
        std::wstring setting = L"OSENV.";
        std::string raw;
        takeText(name, nameLen, &raw);
        for (char c : raw) setting += static_cast<wchar_t>(static_cast<unsigned char>(c));
        int64_t size = 0;
        QovStatus st = s->h->qovNameValueGet(s->h, setting.c_str(), static_cast<int64_t>(setting.size()), QOV_NV_TEXT,
                                             nullptr, &size);
        if (st != QOV_OK && st != QOV_S_TOOSMALL) return QOVS_S_NOVARIABLE;
        std::wstring w(static_cast<size_t>(size / sizeof(QOVChar)) + 1, L'\0');
        int64_t got = static_cast<int64_t>(w.size() * sizeof(QOVChar));
        if (s->h->qovNameValueGet(s->h, setting.c_str(), static_cast<int64_t>(setting.size()), QOV_NV_TEXT, w.data(),
                                  &got) != QOV_OK) {
            return QOVS_S_NOVARIABLE;
        }
        for (wchar_t c : w) {
            if (c == L'\0') break;
            value += c < 256 ? static_cast<char>(c) : '?';
        }
    }
    *valueLen = static_cast<int64_t>(value.size());
    if (*valueLen > cap) return QOV_S_TOOSMALL;
    if (!value.empty()) std::memcpy(buf, value.data(), value.size());
    return QOV_OK;
}

extern "C" QovStatus xjsymgn(void* anchor, const char* name, int64_t nameLen, double* value, int32_t flags,
                             int32_t reserved) {
    if (value == nullptr) return QOV_S_BADARG;
    QovStatus st;
    MacroVar* v = findMacro(current(), name, nameLen, &st);
    if (v == nullptr) return st;
    if (!v->numeric) return QOVS_S_OPTIONTYPE;
    *value = v->num;
    return QOV_OK;
}

extern "C" QovStatus xjsymgc(void* anchor, const char* name, int64_t nameLen, char** value, int64_t* valueLen,
                             int32_t flags, int32_t reserved) {
    if (value == nullptr || valueLen == nullptr) return QOV_S_BADARG;
    *value = nullptr;
    *valueLen = 0;
    QovStatus st;
    MacroVar* v = findMacro(current(), name, nameLen, &st);
    if (v == nullptr) return st;
    const std::string text = macroText(*v);
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy == nullptr) return QOV_S_NOMEM;
    std::memcpy(copy, text.c_str(), text.size() + 1);
    *value = copy;
    *valueLen = static_cast<int64_t>(text.size());
    return QOV_OK;
}

extern "C" void xjsymfr(char* value) { std::free(value); }

extern "C" QovStatus xjsympn(void* anchor, const char* name, int64_t nameLen, double value, int32_t flags,
                             int32_t reserved) {
    return xyrnset(nullptr, name, nameLen, value, 0);
}

extern "C" QovStatus xyrnset(void* runEnv, const char* name, int64_t nameLen, double value, int32_t flag) {
    Session* s = current();
    std::string key;
    if (s == nullptr || !takeText(name, nameLen, &key)) return QOV_S_BADARG;
    MacroVar v;
    v.num = value;
    return setMacro(s, key, v) ? QOV_OK : QOV_S_BADARG;
}

extern "C" QovStatus xyrcset(void* runEnv, const char* name, int64_t nameLen, const char* text, int64_t textLen,
                             int32_t flag) {
    Session* s = current();
    std::string key;
    MacroVar v;
    v.numeric = false;
    if (s == nullptr || !takeText(name, nameLen, &key) || !takeText(text, textLen, &v.text)) {
        return QOV_S_BADARG;
    }
    return setMacro(s, key, v) ? QOV_OK : QOV_S_BADARG;
}
