/*
 * Finds out what the target web server can do. It places a test script and a configuration script
 * in the run's work folder, by FTP or by writing the files locally. It then asks the configuration
 * script one command after another and fills a copy of the installer's CServerCaps, which is
 * stored back only when the probe reaches its end without a stop or an early failure. Each HTTP
 * request goes through BoundedRequest, which bounds reply size, time and a stopped task by
 * process-wide limits kept under a mutex. Script requests carry the run's secret and turn a
 * script's refusal into kTransferAccessDenied; the scanf-like parsers read the scripts' plain-text
 * replies.
 */
#include "engine/server_probe.h"
#include "package/files.h"

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include "engine/byte_strings.h"
#include "engine/folder_modes.h"
#include "engine/installer.h"
#include "engine/kept_record.h"
#include "engine/script_secret.h"
#include "engine/target_settings.h"
#include "engine/worker_task.h"
#include "package/package_config.h"
#include "package/package_names.h"
#include "transfer/text_bytes.h"
#include "transfer/transfer_session.h"
#include "transfer/url_text.h"

namespace {

// Process-wide limits for every bounded request; read and written only under limits_lock, and
// readers get a copy.
std::mutex limits_lock;
CProbeRequestLimits limits;

// Reads one number as scanf's "%i" does (blanks, a sign, then "0x" hexadecimal, "0" octal or
// decimal digits), from pos on; a value beyond 32 bits is held at the nearest limit.
bool ScanInt(const std::string& text, size_t& pos, int32_t& out)
{
    // Works on a copy of pos and writes it back only on success, so a failed read leaves pos where
    // it was.
    size_t p = pos;
    while (p < text.size() && std::isspace(static_cast<unsigned char>(text[p])))
        ++p;
    bool negative = false;
    if (p < text.size() && (text[p] == '+' || text[p] == '-')) {
        negative = text[p] == '-';
        ++p;
    }
    int base = 10;
    // A leading 0 means octal unless a hex digit follows an x: "0x1F" reads 31, while "0x" alone
    // reads the 0 and stops at the x, and "08" reads 0 and stops at the 8.
    if (p < text.size() && text[p] == '0') {
        base = 8;
        if (p + 2 < text.size() && (text[p + 1] == 'x' || text[p + 1] == 'X') &&
            std::isxdigit(static_cast<unsigned char>(text[p + 2]))) {
            base = 16;
            p += 2;
        }
    }
    // Holding value at 2^31 keeps value * base + digit within 64 bits and still lets "-2147483648"
    // reach INT32_MIN exactly, while "3000000000" becomes INT32_MAX.
    const int64_t cap = int64_t(1) << 31;
    int64_t value = 0;
    size_t digits = 0;
    for (; p < text.size(); ++p) {
        const unsigned char c = static_cast<unsigned char>(text[p]);
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        if (digit < 0 || digit >= base)
            break;
        value = std::min(cap, value * base + digit);
        ++digits;
    }
    if (digits == 0)
        return false;
    if (negative)
        out = value >= cap ? INT32_MIN : int32_t(-value);
    else
        out = value >= cap ? INT32_MAX : int32_t(value);
    pos = p;
    return true;
}

// Numbers separated by one literal character, as "%i<sep>%i..." reads them; the count read.
int ScanInts(const std::string& text, char separator, int32_t* values, int count)
{
    size_t pos = 0;
    // Stops at the first missing separator or number and leaves the later entries untouched, so
    // callers fill defaults first; text after the last number is ignored, so "7.4.3-1" reads 3
    // values.
    for (int i = 0; i < count; ++i) {
        if (i > 0) {
            if (pos >= text.size() || text[pos] != separator)
                return i;
            ++pos;
        }
        if (!ScanInt(text, pos, values[i]))
            return i;
    }
    return count;
}

// Only text is lowered, so word must be given in lower case; the whole of text must match, so "yes
// " is not "yes".
bool EqualsNoCase(const std::string& text, const char* word)
{
    size_t i = 0;
    for (; word[i]; ++i)
        if (i >= text.size() || std::tolower(static_cast<unsigned char>(text[i])) != word[i])
            return false;
    return i == text.size();
}

// Stops a transfer whose reply grows too long, which takes too long, or whose task is stopped.
class CReplyGuard : public CTransferListener {
public:
    CReplyGuard(InstallerWorkerThread* task, const CProbeRequestLimits& limits, const std::string& reply)
        : task(task), max_bytes(limits.max_reply_bytes), reply(reply),
          deadline(std::chrono::steady_clock::now() + std::chrono::seconds(limits.seconds))
    {
    }
    // Returning true stops the transfer. The announced total is checked as well as what arrived,
    // so an oversized reply can stop before its bytes come; too_long tells that case apart from a
    // timeout or a stop.
    bool OnTransferProgress(double dltotal, double dlnow, double, double, const wxString&, int, int) override
    {
        if (dltotal > double(max_bytes) || dlnow > double(max_bytes) || reply.size() > max_bytes) {
            too_long = true;
            return true;
        }
        // The deadline is set once, when the guard is made, so it bounds all tries of the request
        // together rather than each one.
        if (std::chrono::steady_clock::now() > deadline)
            return true;
        // A null task means no stop check.
        return task && !task->KeepGoing();
    }
    void OnTransferDone() override {}
    void OnTransferStart() override {}

    bool too_long = false;

private:
    InstallerWorkerThread* task;
    size_t max_bytes;
    // Refers to the session's reply buffer, so the guard must not outlive the session it watches.
    const std::string& reply;
    std::chrono::steady_clock::time_point deadline;
};

wxString IdLine(int id, bool value) { return wxString::Format("Server caps id %i : %i\n", id, value ? 1 : 0); }

// A query value made safe for a URL: letters, digits and "._~/-" stay, every other byte "%XX".
std::string QueryBytes(const std::string& bytes)
{
    // A ':' is encoded, so a path that contains one cannot break the ':'-joined list that
    // RequestHelperDelete sends.
    return PercentEncode(bytes, "._~/-");
}

} // namespace

CProbeRequestLimits GetProbeRequestLimits()
{
    std::lock_guard<std::mutex> lock(limits_lock);
    return limits;
}

void SetProbeRequestLimits(const CProbeRequestLimits& value)
{
    std::lock_guard<std::mutex> lock(limits_lock);
    limits = value;
}

namespace {

// Makes one bounded GET; on any failure body comes back empty and the result is nonzero, while
// http_status is read from the session whether the transfer failed or not.
int BoundedRequest(const wxString& url, InstallerWorkerThread* task, const std::string& secret, std::string& body,
                   long& http_status)
{
    body.clear();
    CTransferSession session;
    session.script_secret = secret;
    // The configuration script may work a while before it answers (a test that fetches an
    // address, a deletion); the guard bounds the whole request.
    session.stall_timeout = GetTransferTimeouts().script_stall;
    CReplyGuard guard(task, GetProbeRequestLimits(), session.GetResponse());
    const std::string address = BytesOf(url);
    // With a progress listener: the guard bounds the reply; the tries are those of a GetURL
    // with retries on.
    int result = session.GetURLWithProgress(address.c_str(), &guard, body, false);
    http_status = session.GetResponseCode();
    // The guard sees the reply only between progress reports, so a body that finished past the
    // limit is also refused here, as an aborted transfer.
    if (result == 0 && body.size() > GetProbeRequestLimits().max_reply_bytes) {
        guard.too_long = true;
        result = kTransferAborted;
    }
    if (result != 0)
        body.clear();
    return result;
}

}  // namespace

int ProbeRequest(const wxString& url, InstallerWorkerThread* task, std::string& body, long& http_status)
{
    // Sends the request without the run's secret.
    return BoundedRequest(url, task, std::string(), body, http_status);
}

int ScriptRequest(const wxString& url, InstallerWorkerThread& task, std::string& body, long& http_status)
{
    // A refusal arrives as a completed transfer, so it is recognised here and reported as
    // kTransferAccessDenied, which the callers here treat as a failure.
    const int result = BoundedRequest(url, &task, task.GetInstaller()->GetScriptSecret(), body, http_status);
    if (result == 0 && IsScriptRefusal(http_status, body)) {
        task.GetInstaller()->Log(ScriptRefusalText());
        return kTransferAccessDenied;
    }
    return result;
}

// ---- reply parsing ----

bool ParseHelperBool(const std::string& reply)
{
    // Only an exact "1", or yes, on or true in any case, counts; "1\n" or " 1" read as false, and
    // so does an empty reply.
    return reply == "1" || EqualsNoCase(reply, "yes") || EqualsNoCase(reply, "on") || EqualsNoCase(reply, "true");
}

bool ParseLoaderVersion(const std::string& reply, int32_t& major, int32_t& minor)
{
    // Written back only when both numbers were read, so "5" leaves major and minor unchanged.
    int32_t values[2] = {major, minor};
    if (ScanInts(reply, '.', values, 2) != 2)
        return false;
    major = values[0];
    minor = values[1];
    return true;
}

bool ApplyTestMode(const std::string& reply, CServerCaps& caps)
{
    int32_t modes[2] = {0, 0};
    if (!reply.empty() && ScanInts(reply, ':', modes, 2) == 2 && modes[0] != 0 && modes[1] != 0) {
        char text[8];
        std::snprintf(text, sizeof text, "%03o", unsigned(modes[0]) & 0777u);
        SetCapsText(caps.file_perms, text);
        std::snprintf(text, sizeof text, "%03o", unsigned(modes[1]) & 0777u);
        SetCapsText(caps.folder_perms, text);
        return true;
    }
    SetCapsText(caps.file_perms, "");
    return false;
}

void ApplyUname(const std::string& uname, const std::string& uname_m, CServerCaps& caps)
{
    // The first word, or the whole reply when it has no blank, cut to the 9 bytes os_name holds.
    SetCapsText(caps.os_name, uname.substr(0, uname.find(' ')));
    // On a reply beginning with "Win" the machine name is the uname -m reply; elsewhere it is the
    // first four bytes of the reply's last word, so "Linux web1 x86_64" gives os_name "Linux" and
    // machine "x86_".
    if (uname.compare(0, 3, "Win") == 0) {
        SetCapsText(caps.machine, uname_m);
        return;
    }
    const size_t blank = uname.rfind(' ');
    const std::string word = blank == std::string::npos ? uname : uname.substr(blank + 1);
    // Four bytes, never the first part of a character.
    char four[5];
    CopyCapsText(four, sizeof four, word.substr(0, 4));
    SetCapsText(caps.machine, four);
}

void ApplyBadExtensions(const std::string& reply, CServerCaps& caps)
{
    caps.bad_ext_dbg = Contains(reply, "dbg");
    caps.bad_ext_ixed = Contains(reply, "ixed");
}

// Apache is tested first, so a reply naming both counts as Apache; the name may appear anywhere in
// the reply.
const char* ServerSoftwareName(const std::string& reply)
{
    if (Contains(reply, "Apache"))
        return "Apache";
    if (Contains(reply, "IIS"))
        return "IIS";
    return "Unknown";
}

void ApplyPHPVersion(const std::string& reply, CServerCaps& caps)
{
    SetCapsText(caps.php_version, reply);
    // Filled from the record first, so parts missing from the reply keep their old values: "8.1"
    // leaves php_patch as it was.
    int32_t values[3] = {caps.php_major, caps.php_minor, caps.php_patch};
    ScanInts(reply, '.', values, 3);
    caps.php_major = values[0];
    caps.php_minor = values[1];
    caps.php_patch = values[2];
}

// ---- the probe ----

CServerProbe::CServerProbe(InstallerWorkerThread& task) : task(task) {}

void CServerProbe::Step(int code)
{
    // Without a listener the step is not reported.
    if (CInstallerListener* listener = task.GetInstaller()->GetListener())
        listener->OnStep(code);
}

void CServerProbe::Log(const wxString& text) { task.GetInstaller()->Log(text); }

wxString CServerProbe::HelperAddress(bool with_login) const
{
    return Target(*task.GetInstaller(), with_login).GetHelperScriptURL();
}

wxString CServerProbe::ConfigScriptAddress(bool with_login) const
{
    return Target(*task.GetInstaller(), with_login).GetConfigScriptURL();
}

wxString CServerProbe::EncodedScriptAddress(bool with_login) const
{
    const CInstaller& installer = *task.GetInstaller();
    const package_config* config = task.GetPackageConfig();
    // Without a package configuration the name is empty and the address ends at the slash after
    // the work folder.
    const wxString name = config ? TextFromBytes(config->encoded_test_script.name) : wxString();
    return Target(installer, with_login).GetHTTPURL() + installer.GetWorkPath(true) + "/" + EncodeURLPathText(name);
}

bool CServerProbe::TestHTTP(int& result_code, int& http_status)
{
    std::string body;
    long status = 0;
    // Carries no secret and accepts only the exact reply "pong"; the result code and HTTP status
    // are handed back either way for the caller to report.
    result_code = ProbeRequest(HelperAddress(true) + "?cmd=ping", &task, body, status);
    http_status = int(status);
    return result_code == 0 && body == "pong";
}

bool CServerProbe::UploadScript(CTransferSession& session, const std::string& name, const std::string& content)
{
    CInstaller& installer = *task.GetInstaller();
    // The name comes from the package: it must stay a file of the work folder.
    if (!IsSafeName(name)) {
        Log("Script name refused: " + TextFromBytes(QuotedName(name)) + "\n");
        return false;
    }
    const wxString work_path = installer.GetWorkPath(false);
    const std::string relative = BytesOf(work_path) + "/" + name;
    // In the record first: a run that dies before its tidy-up leaves no live script that the next
    // start does not know.
    if (!RecordTemporaryItem(installer, task.GetPackageConfig(), work_path + "/" + TextFromBytes(name), false))
        return false;  // not placed without its line: nothing names it should this process die
    // Remote targets get the content by FTP into the work folder; local ones by writing the file
    // under the local folder.
    if (installer.IsRemote()) {
        const CInstallTargetSettings target(installer);
        Log("Uploading encoded file to " + target.GetFTPDisplayURL() + work_path + "/" + TextFromBytes(name) + "\n");
        const std::string url = target.GetFTPPathURL(relative);
        const int result =
            session.PutDataRetrying(url.c_str(), content.data(), int(content.size()), session.HasHandle());
        if (result != 0) {
            Log("Failed!\n");
            return false;
        }
    } else {
        const std::string file = WithSlash(BytesOf(installer.GetLocalDir())) + relative;
        FILE* out = FopenRegular(file, "wb");
        if (!out)
            return false;
        // Both the write count and the close are checked, since buffered data may fail to reach
        // the file only at close.
        const bool written = std::fwrite(content.data(), 1, content.size(), out) == content.size();
        const bool closed = std::fclose(out) == 0;
        if (!written || !closed)
            return false;
    }
    // Listed as created only after the content is in place.
    installer.AddCreatedFile(work_path + "/" + TextFromBytes(name), true);
    return true;
}

bool CServerProbe::UploadEncodedTestScript(CTransferSession& session)
{
    const package_config* config = task.GetPackageConfig();
    return config && UploadScript(session, config->encoded_test_script.name, config->encoded_test_script.content);
}

bool CServerProbe::UploadConfigScript(CTransferSession& session)
{
    const package_config* config = task.GetPackageConfig();
    return config && UploadScript(session, config->config_script.name, config->config_script.content);
}

// The suffix ends the log line on failure. A failure and an empty reply both come back as an empty
// string, so callers parse them alike.
std::string CServerProbe::AskConfigScript(const char* command, const char* suffix)
{
    std::string body;
    long status = 0;
    const int result = ScriptRequest(ConfigScriptAddress(true) + "?cmd=" + command, task, body, status);
    // An error page is not the script's answer.
    if (result != 0 || status >= 400) {
        Log("Error testing server caps - " + ConfigScriptAddress(false) + suffix);
        return std::string();
    }
    return body;
}

// Works on a copy of the record: the two uploads and the loader version and uname requests must
// succeed or the probe fails, later commands only fill what they can, and the copy is stored at
// the end unless the task was stopped.
bool CServerProbe::ProbeServer()
{
    CInstaller& installer = *task.GetInstaller();
    CServerCaps caps = installer.GetServerCaps();
    const auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); };

    CTransferSession session;
    // A stop (or a pause) reaches the script uploads while they wait on the FTP server, and once
    // the server has not answered in time the second upload does not wait for it again.
    session.stop_point = &task;
    session.give_up_when_silent = true;
    session.CreateHandle();
    Step(kProbeUploadTestScript);
    // Every exit after CreateHandle destroys the handle; a stop is checked after each upload.
    if (!UploadEncodedTestScript(session) || !task.KeepGoing()) {
        session.DestroyHandle();
        return false;
    }
    Step(kProbeUploadConfigScript);
    pause();
    if (!UploadConfigScript(session) || !task.KeepGoing()) {
        session.DestroyHandle();
        return false;
    }
    Step(kProbeScriptsUploaded);
    pause();
    session.DestroyHandle();
    Log("Encoded PHP script URL : " + EncodedScriptAddress(false) + "\n");
    if (!task.KeepGoing())
        return false;

    Step(kProbeLoaderVersion);
    std::string reply;
    long status = 0;
    // Unlike the commands after uname, a failed version request ends the probe; a reply that is
    // not "<major>.<minor>" only means no loader.
    if (ScriptRequest(EncodedScriptAddress(true) + "?cmd=version", task, reply, status) != 0) {
        Log("Error testing server caps - " + EncodedScriptAddress(false) + "\n");
        return false;
    }
    int32_t major = caps.loader_major, minor = caps.loader_minor;
    if (ParseLoaderVersion(reply, major, minor)) {
        caps.loader_present = true;
        caps.loader_major = major;
        caps.loader_minor = minor;
        Log("Loaders present - version " + DisplayTextFromBytes(reply) + "\n");
    } else {
        caps.loader_present = false;
        Log("Loaders not present: response: \n\n" + DisplayTextFromBytes(reply) + "\n\n");
    }
    Log("Config script URL: " + ConfigScriptAddress(false) + "\n");
    if (!task.KeepGoing())
        return false;

    Step(kProbeUname);
    std::string uname;
    const int uname_result = ScriptRequest(ConfigScriptAddress(true) + "?cmd=uname", task, uname, status);
    // A completed request can still be a missing script: a 404 status or a server's 404 page in
    // the body gets its own message before other errors are handled.
    if (uname_result == 0 && (status == 404 || Contains(uname, "404 Not Found"))) {
        Log("PHP setup script not found on the remote server.\n" + ConfigScriptAddress(false) + "?cmd=uname\n");
        return false;
    }
    if (uname_result != 0 || status >= 400) {
        Log("Error testing server caps - " + ConfigScriptAddress(false) + "\n");
        return false;
    }
    // Kept whole, up to 1023 bytes, before ApplyUname reads its words.
    SetCapsText(caps.uname, uname);

    // From here on a failed request is only logged and its reply reads as empty.
    struct CAsk {
        CServerProbe& probe;
        InstallerWorkerThread& task;
        bool stopped = false;
        std::string operator()(int step, const char* command, const char* suffix)
        {
            if (stopped || !task.KeepGoing()) {
                stopped = true;
                return std::string();
            }
            probe.Step(step);
            return probe.AskConfigScript(command, suffix);
        }
    } ask{*this, task};

    reply = ask(kProbeTestMode, "testmode", " testmode\n");
    // The global modes change only on a valid reply; otherwise the log shows an empty file
    // permission.
    if (ApplyTestMode(reply, caps)) {
        ServerFileMode = CapsText(caps.file_perms);
        ServerFolderMode = CapsText(caps.folder_perms);
    }
    Log("Uploaded file permission: " + CapsText(caps.file_perms) + "\n");
    Log("Uploaded folder permission: " + CapsText(caps.folder_perms) + "\n");

    const std::string uname_m = ask(kProbeUnameMachine, "uname-m", " uname-m\n");
    ApplyUname(uname, uname_m, caps);
    Log("Server UNAME : " + DisplayTextFromBytes(uname) + "\n");
    Log("Server UNAME -m : " + DisplayTextFromBytes(uname_m) + "\n");

    reply = ask(kProbeExtensionsDir, "extensions-dir", " ext dir\n");
    SetCapsText(caps.extensions_dir, reply);
    Log(wxString::Format("PHP extensions folder: %s\n", DisplayTextFromBytes(reply)));

    caps.can_write = ParseHelperBool(ask(kProbeCanWrite, "can-write", " canwrite\n"));
    Log(IdLine(kProbeCanWrite, caps.can_write));

    // chmod_works comes from the record as read at the start. The helper is opened only on a
    // remote target and before a stop; without chmod, appending is not tried and reads false.
    if (caps.chmod_works) {
        const CInstallTargetSettings target(installer);
        const std::string url = target.GetFTPPathURL(BytesOf(installer.GetWorkPath(false)) + "/");
        const std::string helper = BytesOf(installer.HelperScriptName());
        const bool open_helper = installer.IsRemote() && !ask.stopped;
        // One connection for opening the helper and closing it again.
        CTransferSession chmod;
        if (open_helper) {
            // Lets the configuration script try to append to the helper script.
            chmod.CreateHandle();
            chmod.stop_point = &task;
            chmod.FTPSetPermission(url.c_str(), helper.c_str(), "666", true);
            // Cleared so that a stop cannot cut short the restoring chmod below.
            chmod.stop_point = nullptr;
        }
        caps.can_append = ParseHelperBool(ask(kProbeCanAppend, "can-append", " can append\n"));
        Log(IdLine(kProbeCanAppend, caps.can_append));
        if (open_helper) {
            // Writable by every account for that test only: back to the mode it was uploaded
            // with, even when the task was stopped meanwhile.
            chmod.FTPSetPermission(url.c_str(), helper.c_str(), BytesOf(UploadedFileMode(caps)).c_str(), true);
            chmod.DestroyHandle();
        }
    } else {
        caps.can_append = false;
    }

    reply = ask(kProbeBadExtensions, "get-bad-extensions", " bad extensions\n");
    ApplyBadExtensions(reply, caps);
    Log(wxString::Format("Server caps id %i : %si\n", kProbeBadExtensions, DisplayTextFromBytes(reply)));

    reply = ask(kProbeServerSoftware, "server-software", " server soft\n");
    SetCapsText(caps.server_software, ServerSoftwareName(reply));
    Log(wxString::Format("Server caps id %i : %s\n", kProbeServerSoftware, CapsText(caps.server_software)));

    // loaders-loaded is asked only when a loader was found, so otherwise loaders_loaded keeps the
    // record's old value; a stop here latches ask.stopped for the asks that follow.
    if (!ask.stopped && task.KeepGoing()) {
        Step(kProbeLoadersLoaded);
        if (caps.loader_present)
            caps.loaders_loaded = ParseHelperBool(AskConfigScript("loaders-loaded", " loaders loaded\n"));
        Log(IdLine(kProbeLoadersLoaded, caps.loaders_loaded));
    } else {
        ask.stopped = true;
    }

    const std::string thread_safe = ask(kProbeThreadSafe, "thread-safe", " ts\n");
    const std::string cgi = ask(kProbeCGI, "cgi", " CGI\n");
    caps.thread_safe = ParseHelperBool(thread_safe);
    caps.cgi = ParseHelperBool(cgi);
    Log(IdLine(kProbeThreadSafe, caps.thread_safe));
    Log(IdLine(kProbeCGI, caps.cgi));

    caps.debug = ParseHelperBool(ask(kProbeDebug, "debug", " debug\n"));
    Log(IdLine(kProbeDebug, caps.debug));
    caps.test_dl = ParseHelperBool(ask(kProbeTestDl, "test-dl", " dl\n"));
    Log(IdLine(kProbeTestDl, caps.test_dl));
    caps.safe_mode = ParseHelperBool(ask(kProbeSafeMode, "safe-mode", " safemode\n"));
    Log(IdLine(kProbeSafeMode, caps.safe_mode));
    caps.extension_dir_exists =
        ParseHelperBool(ask(kProbeExtensionDirExists, "extension-dir-exists", " extdir exists\n"));
    Log(IdLine(kProbeExtensionDirExists, caps.extension_dir_exists));
    caps.test_url_open = ParseHelperBool(ask(kProbeTestURLOpen, "test-url-open", " url open\n"));
    Log(IdLine(kProbeTestURLOpen, caps.test_url_open));

    reply = ask(kProbeTestGzip, "test-gzip", " gzip\n");
    caps.test_gzip = ParseHelperBool(reply);
    // A reply longer than 10 bytes is taken for error output and logged whole; it still parses as
    // false.
    if (reply.size() > 10)
        Log("Error testing GZip support : response: \n\n" + DisplayTextFromBytes(reply) + "\n\n");
    Log(IdLine(kProbeTestGzip, caps.test_gzip));

    // Read by searching for the phrase, not as a flag.
    caps.test_unzip = Contains(ask(kProbeTestUnzip, "test-unzip", " unzip\n"), "UNZIP SUPPORTED");
    Log(IdLine(kProbeTestUnzip, caps.test_unzip));

    reply = ask(kProbePHPVersion, "php-version", " PHP version\n");
    // One check after the last ask covers a stop anywhere in the asks, since stopped is latched.
    if (ask.stopped)
        return false; // a stopped probe leaves the record as it was
    Log("Version of PHP installed on server : " + DisplayTextFromBytes(reply) + "\n");
    ApplyPHPVersion(reply, caps);

    installer.SetServerCaps(caps);
    return true;
}

bool CServerProbe::RequestHelperDelete()
{
    CInstaller& installer = *task.GetInstaller();
    // No paths means nothing to delete, and no request is sent.
    if (installer.GetHelperDeletePaths().empty())
        return true;
    std::string joined;
    // Each path is percent-encoded, then joined with ':': "a b/c" and "d" give "a%20b/c:d".
    // Success is the transfer's result with no refusal; the HTTP status is not consulted.
    for (size_t i = 0; i < installer.GetHelperDeletePaths().size(); ++i) {
        if (i > 0)
            joined += ":";
        joined += QueryBytes(BytesOf(installer.GetHelperDeletePaths()[i]));
    }
    std::string body;
    long status = 0;
    return ScriptRequest(ConfigScriptAddress(true) + "?cmd=delete-files&paths=" + TextFromBytes(joined), task,
                         body, status) == 0;
}
