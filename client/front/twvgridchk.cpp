/*
** The grid machine check: the settings of the head host and the grid
** installation, the machines of the grid channel, and two sets of six
** diagnostic commands per host run over the ssh extension into a journal
** on a file stream. Host names are restricted to letters, digits, ".",
** "-" and "_", and the installation directory enters the commands as one
** single-quoted argument, so neither can change what runs. Called by the
** grid connection.
*/
#include "twvgridchk.h"

#include <cstring>
#include <string>
#include <vector>

#include "morvane.h"
#include "qov/ext/qovessh.h"
#include "qov/ext/qovfileio.h"
#include "qov/grid.h"
#include "qov/sup.h"
#include "qovext.h"

namespace {

constexpr int32_t kSettingChars = 10236;
// The limit is on the whole text, so the host name and the timing prefix count against it as well
// as the command.
constexpr size_t kCommandMax = 10240;
constexpr int32_t kStreamBuffer = 8096;
constexpr char kTiming[] = "time -p ";
constexpr char kSeparator[] = "-------";

// These need no directory, so they run on a host even when no installation directory is set.
constexpr const char* kHostCommands[] = {"hostname", "id", "pwd", "ls -l", "df -h -l", "du -sh ."};

/* The installation commands: the command and the file of the directory it reads ("" for the directory). */
struct InstallCommand {
    const char* command;
    const char* file;
};
// The file is appended straight to the directory, hence its leading slash: "/opt/g" with
// "/VERSION" becomes cat '/opt/g/VERSION'.
constexpr InstallCommand kInstallCommands[] = {{"ls -l", ""},       {"readlink -f", ""},
                                               {"df -h", ""},       {"cat", "/VERSION"},
                                               {"cat", "/qovmpirsh.sh"}, {"cat", "/grid.hosts"}};

/* A setting of the name/value store as UTF-8 (at most 10236 characters); false when it cannot be read. */
bool setting(QOVHandle* h, const wchar_t* name, std::string* out) {
    out->clear();
    if (h == nullptr || h->qovNameValueGet == nullptr) return false;
    std::vector<QOVChar> buf(kSettingChars);
    // Capacity on the way in and length on the way out, both in bytes and not in characters.
    int64_t bytes = static_cast<int64_t>(buf.size() * sizeof(QOVChar));
    if (h->qovNameValueGet(h, name, static_cast<int64_t>(std::wcslen(name)), QOV_NV_TEXT, buf.data(), &bytes) !=
            QOV_OK ||
        bytes < 0)
        return false;
    const int64_t n = bytes / static_cast<int64_t>(sizeof(QOVChar));
    // A character of 0x80 or above becomes '?', which hostNameOk refuses when the setting is a
    // host name.
    for (int64_t i = 0; i < n; ++i) out->push_back(buf[i] < 0x80 ? static_cast<char>(buf[i]) : '?');
    return true;
}

/* The first name of a host list: blanks and commas separate, quotes are dropped; anything else is the name's. */
std::string firstHost(const std::string& list) {
    std::string out;
    for (char c : list) {
        if (c == '\'' || c == '"') continue;
        if (c == ' ' || c == ',' || c == '\t') {
            // Separators ahead of the name are skipped; the first one after it ends the scan.
            // "'head n2 n3'" gives "head", and a list of separators alone gives an empty name,
            // which hostNameOk refuses later.
            if (!out.empty()) break;
            continue;
        }
        out.push_back(c);
    }
    return out;
}

/* Trimmed of blanks and of one pair of enclosing quotes. */
std::string unquoted(const std::string& s) {
    size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
    if (a == std::string::npos) return "";
    std::string t = s.substr(a, b - a + 1);
    // The length test keeps a lone quote from counting as both ends of a pair. Quotes and blanks
    // inside the pair stay, as they may belong to a directory name.
    if (t.size() >= 2 && (t.front() == '\'' || t.front() == '"') && t.back() == t.front()) t = t.substr(1, t.size() - 2);
    return t;
}

bool hostNameOk(const char* host) {
    // A leading '-' is refused although '-' is allowed further on, because a program given such a
    // name could take it for an option.
    if (host == nullptr || host[0] == '\0' || host[0] == '-') return false;
    for (const char* p = host; *p != '\0'; ++p) {
        const char c = *p;
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
              c == '_'))
            return false;
    }
    return true;
}

/* One argument for the remote shell: single-quoted, an inner quote written '\''. */
std::string shellQuoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') {
            // Closes the quoted part, adds an escaped quote and opens a new part: it's becomes
            // 'it'\''s'.
            out += "'\\''";
        } else {
            out.push_back(c);
        }
    }
    return out + "'";
}

void journalNote(QOVJournal* j, const std::string& text) {
    std::wstring w;
    // Widening through unsigned char keeps a byte of 0x80 or above from turning into a negative,
    // sign-extended character.
    for (char c : text) w.push_back(static_cast<unsigned char>(c));
    j->writeLine(j, QOV_LVL_NOTE, w.data(), static_cast<int64_t>(w.size()));
}

/* One command on host: 0, -8 (text not formed), -9 (no session) or -10 (it failed). */
int32_t runOne(const char* host, const std::string& command, QovesshExt* ssh, QOVJournal* journal) {
    // The host is tested before the text is formed because it becomes the first word of that text,
    // unquoted: host "n1" and command "id" give "n1 time -p id".
    if (!hostNameOk(host)) {
        xpmlog(TWV_MSG_GROUP, 3904, nullptr);
        return TWV_GRIDCHK_BAD_COMMAND;
    }
    const std::string text = std::string(host) + " " + kTiming + command;
    if (text.size() > kCommandMax) {
        xpmlog(TWV_MSG_GROUP, 3904, nullptr);
        return TWV_GRIDCHK_BAD_COMMAND;
    }
    xpmlog(TWV_MSG_GROUP, 3906, "%s", text.c_str());
    QovesshSession* session = nullptr;
    int32_t rc = TWV_GRIDCHK_OK;
    if (ssh->openSession(ssh, &session) != QOV_OK || session == nullptr) {
        xpmlog(TWV_MSG_GROUP, 3905, nullptr);
        rc = TWV_GRIDCHK_NO_SESSION;
    } else {
        // The heading is written before the command runs, so that the output sent to the same
        // journal follows the text that produced it. Nothing is written when no session opens.
        journalNote(journal, kSeparator);
        journalNote(journal, text);
        journalNote(journal, kSeparator);
        if (ssh->run(ssh, session, text.data(), static_cast<int64_t>(text.size()), journal) != QOV_OK)
            rc = TWV_GRIDCHK_FAILED;
        // The session belongs to this one command and is closed whether the command worked or not.
        ssh->closeSession(ssh, session);
    }
    // This message names the command for both late failures, so a session that does not open
    // reports 3905 and then 3907.
    if (rc != TWV_GRIDCHK_OK) xpmlog(TWV_MSG_GROUP, 3907, "%s", text.c_str());
    return rc;
}

}  // namespace

// A refused command ends the set at once. After any other failure the remaining commands of the
// same set still run, so the journal shows as much of the host as possible, while the result stays
// that of the first failure: if "id" fails, all six host commands are tried and -10 comes back.
int32_t runSshCommands(const char* host, const char* installDir, QovesshExt* ssh, QOVJournal* journal) {
    int32_t first = TWV_GRIDCHK_OK;
    for (const char* c : kHostCommands) {
        const int32_t rc = runOne(host, c, ssh, journal);
        if (rc == TWV_GRIDCHK_BAD_COMMAND) return rc;
        if (first == TWV_GRIDCHK_OK) first = rc;
    }
    if (first != TWV_GRIDCHK_OK || installDir == nullptr || installDir[0] == '\0') return first;
    for (const InstallCommand& c : kInstallCommands) {
        // Directory and file are joined before quoting, so the remote shell sees one argument even
        // when the directory holds blanks.
        const int32_t rc = runOne(host, std::string(c.command) + " " + shellQuoted(std::string(installDir) + c.file),
                                  ssh, journal);
        if (rc == TWV_GRIDCHK_BAD_COMMAND) return rc;
        if (first == TWV_GRIDCHK_OK) first = rc;
    }
    return first;
}

int32_t TwvCheckGridIO(const QOVChar* path, int64_t pathLen) {
    QOVHandle* h = Exported_QOVHandle;
    std::string hosts, install;
    // Both settings are read before anything is loaded, so these two returns have nothing to
    // release.
    if (!setting(h, L"OSENV.GRIDHOST", &hosts)) {
        xpmlog(TWV_MSG_GROUP, 3912, "%s", "OSENV.GRIDHOST");
        return TWV_GRIDCHK_NO_GRIDHOST;
    }
    if (!setting(h, L"OSENV.GRIDINSTALLLOC", &install)) {
        xpmlog(TWV_MSG_GROUP, 3912, "%s", "OSENV.GRIDINSTALLLOC");
        return TWV_GRIDCHK_NO_INSTALLLOC;
    }
    const std::string head = firstHost(hosts);
    install = unquoted(install);

    auto* empi = reinterpret_cast<QovEmpiClientExt*>(h->qovExtensionLoad(h, L"qovempiclient", 13, nullptr, nullptr));
    if (empi == nullptr) {
        xpmlog(TWV_MSG_GROUP, 278, "%s", "qovempiclient");
        return TWV_GRIDCHK_NO_TRANSPORT;
    }
    QovGridChannel* ch = empi->create(empi);
    if (ch == nullptr) {
        xpmlog(TWV_MSG_GROUP, 3908, nullptr);
        h->qovExtensionRelease(h, &empi->rec);
        return TWV_GRIDCHK_NO_CHANNEL;
    }
    std::vector<std::string> machines;
    QOVChar** names = nullptr;
    int32_t count = 0;
    // A failed enumeration is reported but does not end the check; with a count of 0 the head host
    // is still examined.
    if (ch->enumMachines == nullptr || ch->enumMachines(ch, &names, &count) != QOV_OK || names == nullptr) {
        xpmlog(TWV_MSG_GROUP, 3909, nullptr);
        count = 0;
    }
    for (int32_t i = 0; i < count; ++i) {
        std::string m;
        for (const QOVChar* p = names[i]; *p != 0; ++p) m.push_back(*p < 0x80 ? static_cast<char>(*p) : '?');
        machines.push_back(m);
    }

    int32_t status = TWV_GRIDCHK_OK;
    auto* ssh = reinterpret_cast<QovesshExt*>(h->qovExtensionLoad(h, L"qovessh", 7, nullptr, nullptr));
    // The file extension is loaded only when the ssh extension was, so the branches below can test
    // ssh first and take a null fio as a stream failure.
    auto* fio = ssh != nullptr
                    ? reinterpret_cast<QovfileioExt*>(h->qovExtensionLoad(h, L"qovfileio", 9, nullptr, nullptr))
                    : nullptr;
    QovfileioStream* stream = nullptr;
    QOVJournal* journal = nullptr;
    // The length 13 passed with this default must match its text.
    static const QOVChar kDefault[] = L"sshoutput.txt";
    if (ssh == nullptr) {
        xpmlog(TWV_MSG_GROUP, 278, "%s", "qovessh");
        status = TWV_GRIDCHK_NO_SSH;
    } else if (fio == nullptr ||
               fio->openStream(fio, path != nullptr && pathLen > 0 ? path : kDefault,
                               path != nullptr && pathLen > 0 ? pathLen : 13, kStreamBuffer, &stream) != QOV_OK) {
        xpmlog(TWV_MSG_GROUP, 3910, nullptr);
        status = TWV_GRIDCHK_NO_STREAM;
    } else if (fio->openJournal(fio, stream, L"TwvGridCheck output journal", &journal) != QOV_OK) {
        xpmlog(TWV_MSG_GROUP, 3911, nullptr);
        status = TWV_GRIDCHK_NO_JOURNAL;
    } else {
        // An empty head name is not filtered out here; hostNameOk refuses it and the status
        // becomes -8.
        status = runSshCommands(head.c_str(), install.c_str(), ssh, journal);
        // The status test in the loop condition also covers the head host, so its failure leaves
        // every machine unvisited. With head "n1", the machine "n1.example.org" is passed over as
        // the same host.
        for (size_t i = 0; status == TWV_GRIDCHK_OK && i < machines.size(); ++i)
            if (machines[i].compare(0, head.size(), head) != 0)
                status = runSshCommands(machines[i].c_str(), install.c_str(), ssh, journal);
        journal->flush(journal);
    }
    // Teardown runs against the order of acquisition: the journal writes to the stream, and the
    // stream is closed through fio, so each must go before what it depends on. The null tests let
    // every failed branch above share this path.
    if (journal != nullptr) journal->destroy(journal);
    if (stream != nullptr) fio->close(fio, stream);
    if (fio != nullptr) h->qovExtensionRelease(h, &fio->base);
    if (ssh != nullptr) h->qovExtensionRelease(h, &ssh->base);
    ch->destroy(ch);
    h->qovExtensionRelease(h, &empi->rec);
    return status;
}
