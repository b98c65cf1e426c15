/*
** Test helpers for the scripted General: private script directories, the
** settings that point the General at a script, and the kernel
** configuration that loads it as "ostrel".
*/
#include "scriptgeneral.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace qovt {

// Creates a mkdtemp directory for one script, with paths to the script and transcript that stay
// fixed for the object's life. install puts both paths and the read bound on a kernel handle,
// while environment returns the same three values as entries. setScript swaps the script behind
// those paths, so an earlier install still holds, and transcript reads back what has been written.
const char* scriptedGeneralDir() { return QOVT_SCRIPTED_DIR; }

QovhKernelConfig scriptedKernelConfig() {
    // Static because cfg keeps only a bare pointer into this string, which must outlive the call.
    static const std::string path = std::string(QOVT_SCRIPTED_DIR) + ":" + QOVT_LIB_DIR;
    QovhKernelConfig cfg{};
    cfg.extensionPath = path.c_str();
    return cfg;
}

ScriptedGeneral::ScriptedGeneral(const std::string& script) {
    // mkdtemp overwrites the X characters in place, so this must be a writable array.
    char tmpl[] = "/tmp/qovtscript-XXXXXX";
    const char* made = mkdtemp(tmpl);
    dir = made != nullptr ? made : "/tmp";
    scriptPath = dir + "/script.txt";
    transcriptPath = dir + "/transcript.txt";
    setScript(script);
}

ScriptedGeneral::~ScriptedGeneral() {
    // The fallback directory is shared with other programs, so neither its files nor the directory
    // are removed.
    if (dir == "/tmp") return;
    DIR* d = opendir(dir.c_str());
    if (d != nullptr) {
        while (dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != "..") unlink((dir + "/" + n).c_str());
        }
        closedir(d);
    }
    // rmdir succeeds only on an empty directory, hence the unlink loop first.
    rmdir(dir.c_str());
}

void ScriptedGeneral::setScript(const std::string& script) {
    writeFile("script.txt", script);
    // Drops the previous run's transcript, so transcript() gives "" until a new one is written.
    unlink(transcriptPath.c_str());
}

void ScriptedGeneral::install(QOVHandle* h, int64_t readMs) const {
    qovh_set_text(h, "OSENV.QOVTEST_SCRIPT", scriptPath.c_str());
    qovh_set_text(h, "OSENV.QOVTEST_TRANSCRIPT", transcriptPath.c_str());
    qovh_set_text(h, "OSENV.QOVTEST_READ_MS", std::to_string(readMs).c_str());
}

std::vector<std::string> ScriptedGeneral::environment(int64_t readMs) const {
    return {"QOVTEST_SCRIPT=" + scriptPath, "QOVTEST_TRANSCRIPT=" + transcriptPath,
            "QOVTEST_READ_MS=" + std::to_string(readMs)};
}

std::string ScriptedGeneral::writeFile(const std::string& name, const std::string& bytes) const {
    const std::string path = dir + "/" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

std::string ScriptedGeneral::transcript() const {
    std::ifstream in(transcriptPath, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace qovt
