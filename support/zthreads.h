/*
** Thread-count options and statement helpers of the procedure libraries:
** the threading settings of a procedure (THREADS, CPUCOUNT, the kernel
** setting "host.cpucount" and the PERFORM statement option), the test
** switches in host macro variables, the n-th name of a parsed name list,
** and the split of a format specification. Callers: the client procedure.
*/
#pragma once

#include <cstdint>

#include "qov/parser.h"
#include "qov/sup.h"
#include "qov/tables.h"

extern "C" {

/* Value record of a statement option. */
struct ZStmtValue {
    uint8_t count;              /* 0: no value given, else one */
    uint8_t reserved[7];
    double  value;              /* the value */
};

/* One option node of a parsed statement's option list. */
struct ZStmtOption {
    ZStmtOption* next;          /* next node, or null */
    char         name[8];       /* option name, blank-padded (compared over 7 characters) */
    uint8_t      flags1;        /* first flag byte */
    uint8_t      flags2;        /* second flag byte */
    uint8_t      reserved[6];
    ZStmtValue*  value;         /* value record, or null */
};

/* Bits of the PERFORM option's first flag byte. */
inline constexpr uint8_t ZPERF_F1_NOTFLAG3 = 0x01;  /* clears flag 3 */
inline constexpr uint8_t ZPERF_F1_FLAG1    = 0x02;  /* flag 1 (and flag 3) */
inline constexpr uint8_t ZPERF_F1_CPUCOUNT = 0x04;  /* threads: the host CPU count */
inline constexpr uint8_t ZPERF_F1_MANY     = 0x08;  /* threads: 1024 */
inline constexpr uint8_t ZPERF_F1_ONE      = 0x10;  /* threads: 1 */
inline constexpr uint8_t ZPERF_F1_OFF      = 0x20;  /* threading off */
inline constexpr uint8_t ZPERF_F1_ON       = 0x40;  /* threading on */
/* Bits of its second flag byte. */
inline constexpr uint8_t ZPERF_F2_FLAG5    = 0x20;
inline constexpr uint8_t ZPERF_F2_FLAG2    = 0x40;
inline constexpr uint8_t ZPERF_F2_FLAG4    = 0x80;

/* Message of a second PERFORM option. */
inline constexpr int32_t ZPERF_MSG_SET = 210;
inline constexpr int32_t ZPERF_MSG_TWICE = 1300;

/* Threading record filled by zperform. */
struct ZThreading {
    const ZStmtOption* perform; /* the last PERFORM option of the statement, or null */
    int32_t threads;            /* number of threads to use */
    int32_t hostCpuCount;       /* kernel setting "host.cpucount", 1 when absent or 0 */
    uint8_t threadsOn;          /* 1 when threading is on */
    uint8_t flag1;              /* first flag byte bit 0x02 */
    uint8_t flag2;              /* second flag byte bit 0x40 */
    uint8_t flag3;              /* as flag 1, but 0 when first flag byte bit 0x01 is set */
    uint8_t flag4;              /* second flag byte bit 0x80 */
    uint8_t flag5;              /* second flag byte bit 0x20 */
};

/* Fills rec from the option list (may be null) and the host options. */
void zperform(const ZStmtOption* options, ZThreading* rec);
/*
** Reads THREADS (into *on: 1 when not 0) and CPUCOUNT (the result, also
** into *count). A failing lookup writes a debug line and ends the step
** with return code 1012.
*/
int32_t zquerythreads(uint8_t* on, int32_t* count);
/*
** The test switch: -1 when "_testthread" does not exist or is missing, else
** 1 when it is not 0 and 0 when it is; a set "_testthread<name>" replaces
** that when it is not smaller.
*/
int32_t ztestthread(const char* name, int32_t len);
/* Name index (from 0) of a parsed name list: 0 with the name, 1 when there is none. */
int32_t zgetnmr(const QovpNameBlock* list, int64_t index, const char** name, int32_t* len);
/*
** Splits fmt (NUL-terminated, as "COMMA12.2", "DATE9." or "$CHAR") with the
** host's splitter (zspltfm) into the descriptor's format name (in task
** memory), width and decimals; a part not given is 0. Returns 0, or 1 when
** fmt is null, the splitter refuses it (the descriptor is left as it was)
** or no memory is left.
*/
int32_t zputfmt(XoVarDesc* desc, const char* fmt);

}  // extern "C"
