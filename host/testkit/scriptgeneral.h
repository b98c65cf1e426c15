/*
** Test helpers for the scripted General (host/testkit/scripted/scripted_ostrel.cpp):
** a script and its transcript in a private directory, the settings that
** point the General at them, and a kernel configuration that finds the
** scripted libostrel.so before any other.
**
** The script: one item per line; blank lines and lines starting with '#'
** are skipped. Texts are double-quoted with the escapes \\ \" \n \t \r \0
** \xHH, each optionally followed by *N (repeated N times), and adjacent
** texts are joined. Reads wait at most "OSENV.QOVTEST_READ_MS".
**   read i32 V | any        an int32 through the integer map
**   read i64 V | any        an 8-byte integer
**   read f64 V | any        a double through the double map
**   read bytes N HEX|-|@file|any   N raw bytes
**   read text N TEXTS|any   N characters through the character map; a
**                           shorter text is padded with NUL bytes
**   skip N                  N raw bytes read and dropped
**   write i32 V, write i64 V, write f64 V
**   write bytes N HEX|-|@file
**   write text TEXTS        the bytes of the text, no count
**   journal begin           8802
**   journal line TEXTS      int32 length, then the line
**   journal end             int32 0
**   file @path [piece K]    8808, pieces (int32 n, n bytes) of at most K
**                           bytes (1024), int32 0
**   reps                    records the character classes of both ends
**   kill captain            Captain 0's process dies of SIGKILL now (under
**                           mpiexec only)
**   repeat N ... end        the items between, N times
** The transcript has one line per item played ("read i32 8811", "write
** i32 8806", hex or the text of short reads, a hash of long ones), "END"
** after the last item, or a "MISMATCH item ..." line naming the item, the
** byte offset, the expected and the received bytes, after which the
** General aborts the job.
*/
#pragma once

#include <string>
#include <vector>

#include "qov/hostapi.h"

namespace qovt {

/* Directory of the scripted libostrel.so. */
const char* scriptedGeneralDir();

/*
** Kernel configuration whose extension path puts the scripted General
** first, then the build's libraries (the catalogue and the rest).
*/
QovhKernelConfig scriptedKernelConfig();

/* One script in a private directory (removed with its files at the end). */
struct ScriptedGeneral {
    std::string dir;              /* private directory, mode 0700 */
    std::string scriptPath;       /* the script */
    std::string transcriptPath;   /* where the General writes its transcript */

    explicit ScriptedGeneral(const std::string& script);
    ~ScriptedGeneral();
    ScriptedGeneral(const ScriptedGeneral&) = delete;
    ScriptedGeneral& operator=(const ScriptedGeneral&) = delete;

    /* Replace the script. */
    void setScript(const std::string& script);
    /* Point the General of kernel h at this script; every read waits at most readMs. */
    void install(QOVHandle* h, int64_t readMs = 10000) const;
    /* The same as "NAME=value" environment entries for the nodes of a grid job. */
    std::vector<std::string> environment(int64_t readMs = 10000) const;
    /* A file of the directory with the given bytes; returns its path. */
    std::string writeFile(const std::string& name, const std::string& bytes) const;
    /* The transcript so far ("" when the General wrote none). */
    std::string transcript() const;
};

}  // namespace qovt
