/*
** One JSON document of an environment-table row, written member by member:
** the calls are chained so that the first failing status stays and every
** later call does nothing; the document is then closed into the row's
** ATTRIBUTES column or abandoned with 976/265 and the row's section word.
** Used by the row writers of the matrices, types, models, grids,
** hierarchies and libraries.
*/
#pragma once

#include <cstdint>
#include <cstring>

#include "envrow.h"
#include "jsnwriter.h"
#include "qov/sup.h"

struct EnvDoc {
    JsnEnvWriter w{};
    QovStatus st = QOV_OK;

    void label(const char* l) {
        if (st == QOV_OK) st = JsnEnvWriteLabel(&w, l);
    }
    void open() {
        if (st == QOV_OK) st = JsnEnvWriteObjOpen(&w);
    }
    void array() {
        if (st == QOV_OK) st = JsnEnvWriteArrayOpen(&w);
    }
    void close() {
        if (st == QOV_OK) st = JsnEnvWriteClose(&w);
    }
    /* A string value (in an array) or, with a label, a member. */
    void text(const char* t, int64_t n) {
        if (st == QOV_OK) st = JsnEnvWriteStr(&w, t != nullptr ? t : "", t != nullptr ? n : 0);
    }
    void str(const char* l, const char* t, int64_t n) {
        label(l);
        text(t, n);
    }
    void word(const char* l, const char* t) { str(l, t, static_cast<int64_t>(std::strlen(t))); }
    void real(const char* l, double v) {
        label(l);
        if (st == QOV_OK) st = JsnEnvWriteDouble(&w, &v);
    }
    void integer(int64_t v) {
        if (st == QOV_OK) st = JsnEnvWriteInt64(&w, &v);
    }
    void integer(const char* l, int64_t v) {
        label(l);
        integer(v);
    }
    void boolean(const char* l, bool v) {
        const uint8_t b = v ? 1 : 0;
        label(l);
        if (st == QOV_OK) st = JsnEnvWriteBool(&w, &b);
    }
};

/* Starts the document and opens its object and its one group. */
inline void envDocStart(ExportContext* c, EnvDoc& d, const char* group) {
    const QOVLocale* locale = nullptr;
    wztxgrlh(&locale);
    d.st = JsnEnvWriteStart(c->pool, c->journal, locale, &d.w);
    d.open();
    d.label(group);
    d.open();
}

/*
** Closes the open levels (closes of them) and puts the document's text
** into ATTRIBUTES; the writer is ended in every case. 0, or 1 after
** 976/265 with the row's section word when a call failed or the text does
** not fit.
*/
inline int32_t envDocEnd(ExportContext* c, EnvDoc& d, int32_t closes) {
    for (int32_t i = 0; i < closes; ++i) d.close();
    const char* text = nullptr;
    int64_t len = 0;
    if (d.st == QOV_OK) d.st = JsnEnvWriteGetJsonStr(&d.w, &text, &len);
    const QovStatus ended = JsnEnvWriteEnd(&d.w);
    if (d.st == QOV_OK) d.st = ended;
    if (d.st != QOV_OK) {
        xpmlog(EXP_MSG_GROUP, ENV_M_ROWFAILED, "%s", c->envTable->section);
        return 1;
    }
    return envRowText(c, ENV_ATTRIBUTES, text, len);
}

/* Starts a document without a group: its object is open. */
inline void envDocStartFlat(ExportContext* c, EnvDoc& d) {
    const QOVLocale* locale = nullptr;
    wztxgrlh(&locale);
    d.st = JsnEnvWriteStart(c->pool, c->journal, locale, &d.w);
    d.open();
}

/* Closes the group and the document of envDocStart (envDocEnd with both levels). */
inline int32_t envDocFinish(ExportContext* c, EnvDoc& d) { return envDocEnd(c, d, 2); }

/* The length of a blank-padded field of n bytes without its trailing blanks and NULs. */
inline int64_t envFieldLen(const char* field, int64_t n) {
    while (n > 0 && (field[n - 1] == ' ' || field[n - 1] == '\0')) --n;
    return n;
}
