// The server test of task 6: a ping of the helper script, then the probe that asks the
// configuration script and the encoded test script about the web server and fills CServerCaps.
//
// Every reply is outside input: each request is bounded in size and time (an over-long or stalled
// reply is a failed request), and texts reach CServerCaps only through its bounded copies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <wx/string.h>

#include "engine/server_caps.h"

class CTransferSession;
class InstallerWorkerThread;

// Limits of every request that the server test, the probe and the delete request send.
struct CProbeRequestLimits {
    int seconds = 60;                // whole request, its tries included
    size_t max_reply_bytes = 65536;  // a longer reply fails the request
};
// Process-wide; tests shorten them.
CProbeRequestLimits GetProbeRequestLimits();
void SetProbeRequestLimits(const CProbeRequestLimits& limits);

// One bounded GET with retries on: the libcurl result (kTransferAborted when the reply was too
// long, took too long or the task was stopped), the HTTP status (0 without a reply) and the body
// (empty after a failure). task may be null.
int ProbeRequest(const wxString& url, InstallerWorkerThread* task, std::string& body, long& http_status);
// The same request to one of the installer's own scripts in the work folder (the configuration
// script, the encoded test script): it carries the run's script secret (engine/script_secret.h).
// A reply that is the script's refusal is a failed request (kTransferAccessDenied, body kept):
// IsScriptRefusal tells it apart.
int ScriptRequest(const wxString& url, InstallerWorkerThread& task, std::string& body, long& http_status);

class CServerProbe {
public:
    explicit CServerProbe(InstallerWorkerThread& task);

    // Pings the helper script (retries on); true when it answered exactly "pong".
    // http_status is 0 when no HTTP answer came.
    bool TestHTTP(int& result_code, int& http_status);
    // The probe; true when it ran to its end. A probe that stops early leaves server_caps as it was.
    bool ProbeServer();
    // Asks the configuration script to delete the context's helper_delete_paths; true when there
    // was nothing to delete or the request was answered.
    bool RequestHelperDelete();

    bool UploadEncodedTestScript(CTransferSession& session);
    bool UploadConfigScript(CTransferSession& session);

    // Addresses: with the HTTP login for requests, without it for log lines.
    wxString HelperAddress(bool with_login) const;
    wxString ConfigScriptAddress(bool with_login) const;
    wxString EncodedScriptAddress(bool with_login) const;

private:
    bool UploadScript(CTransferSession& session, const std::string& name, const std::string& content);
    // A configuration-script command whose failure is only logged: the reply, or "" after a
    // failure, logged with the step's suffix.
    std::string AskConfigScript(const char* command, const char* suffix);
    void Step(int code);
    void Log(const wxString& text);

    InstallerWorkerThread& task;
};

// ---- what the probe takes from the replies (pure; no request) ----

// True for exactly "1", or "yes", "on" or "true" in any case; anything else (blanks included) false.
bool ParseHelperBool(const std::string& reply);
// "%i.%i": true when both numbers were read.
bool ParseLoaderVersion(const std::string& reply, int32_t& major, int32_t& minor);
// "%i:%i" into two non-zero numbers: file_perms and folder_perms become "%03o" of each masked
// with octal 777 and the result is true; otherwise file_perms becomes empty, the rest stays and the
// result is false.
bool ApplyTestMode(const std::string& reply, CServerCaps& caps);
// os_name and machine from the uname and uname-m replies.
void ApplyUname(const std::string& uname, const std::string& uname_m, CServerCaps& caps);
// bad_ext_dbg and bad_ext_ixed.
void ApplyBadExtensions(const std::string& reply, CServerCaps& caps);
// "Apache", "IIS" or "Unknown".
const char* ServerSoftwareName(const std::string& reply);
// php_version, and "%i.%i.%i" into php_major, php_minor and php_patch (numbers not read keep
// their values).
void ApplyPHPVersion(const std::string& reply, CServerCaps& caps);
