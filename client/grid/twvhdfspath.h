/*
** HDFS directories of input tables and libraries assigned with an option
** text: the "hdfs_path=" option parsed, a table's HDFS path formed from it,
** a host library assigned through the host's token stack. Implemented in
** twvhdfspath.cpp; called by the input tables, benchmarks, schemas and
** parameter-matrix tables.
*/
#pragma once

#include <cstdint>

#include "qov/kernel.h"

/* The catalogue status of message 836: the option text names no usable HDFS directory. */
inline constexpr QovStatus TWV_S_BADHDFSPATH = 0x84BFFB44u;

/*
** The HDFS directory of an option text: hdfs_path= first, then one opening
** delimiter, the directory without blanks, one closing delimiter; leading
** blanks and trailing blanks or semicolons are ignored. The text is
** lower-cased in place first. 0 with *start and *length the directory
** (null and 0: none, also for no text or an empty one); TWV_S_BADHDFSPATH
** after host message 975/915 naming what when another word comes first, the
** keyword is missing or the directory holds a blank.
*/
QovStatus TwvFindHdfsPath(char* options, const char* what, const char** start, int32_t* length);

/*
** The HDFS path of table name under the directory of options into buffer
** (size bytes, cleared first): directory, "/", the name lower-cased, NUL.
** Its length without the NUL, or 0 when the options give no directory (an
** error is reported as by TwvFindHdfsPath) or the path and its NUL do not
** fit the buffer.
*/
int32_t TwvCreateHdfsPath(char* buffer, int32_t size, char* options, const char* name);

/*
** Assign libref (8 characters) with engine to the directory path (pathLen
** bytes) and the option text options, put on a host token stack; without
** a stack (none can be made, or the text does not tokenise) the library is
** assigned without options. The host's status.
*/
int32_t TwvAssignLibrefWithOpts(const char* libref, const char* options, const char* engine, const char* path,
                                int32_t pathLen);
