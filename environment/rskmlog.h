/*
** Environment messages: the host's message tables printed by table and
** number, table 874 remapped by the kind of the message context.
** Callers: every module of the environment store.
*/
#pragma once

#include <cstdint>

#include "qov/risk.h"

extern "C" {

/* A message context (the risk session's): its kind chooses the variant of table 874. */
typedef RiskMsgContext RskMsgContext;

/* Filled by rskmlog_errinfo. */
struct RskErrInfo {
    int32_t capacity;            /* bytes of text */
    int64_t length;              /* length of the formatted message */
    char*   text;                /* the caller's buffer */
};

/* The table a message of (context, table) is read from. */
int32_t rskmTable(const RskMsgContext* ctx, int32_t table);

void    rskmlog(const RskMsgContext* ctx, int32_t table, int32_t number, ...);
void    rskmprn(const RskMsgContext* ctx, int32_t table, int32_t number, ...);
void    rskmout(const RskMsgContext* ctx, int32_t table, int32_t number, ...);
void    rskm(const RskMsgContext* ctx, int32_t table, int32_t number, ...);
int32_t rskmstr(const RskMsgContext* ctx, char* buf, int32_t size, int32_t table, int32_t number, ...);
int32_t rskkread(const RskMsgContext* ctx, int32_t table, int32_t number, const char** text, int64_t* len);
void    rskmlog_errinfo(RskErrInfo* info, const RskMsgContext* ctx, int32_t table, int32_t number, ...);

}  // extern "C"
