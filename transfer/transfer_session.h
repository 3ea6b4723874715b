// Every HTTP and FTP request of the program goes through a CTransferSession, a thin class over
// one libcurl easy handle. A session either makes a handle for a single operation (reuse false)
// or keeps one handle across many operations (CreateHandle, reuse true, DestroyHandle) so that
// consecutive FTP operations share one control connection.
//
// Bodies and uploads are bytes (std::string), so binary files and UTF-8 pass unchanged.
// Operations return the libcurl result code of their last try (0 = success) and never throw.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

#include <wx/string.h>

#include "transfer/transfer_listener.h"
#include "transfer/url_text.h"

class byte_source;
typedef void CURL;
typedef void CURLM;

// ---- process-wide transfer settings ----

// Active FTP (PORT/EPRT on the control connection's address) while true; passive at start.
// Atomic: the GUI thread and the tasks switch it while other threads' operations read it.
extern std::atomic<bool> FTPActiveMode;
// SITE chmod puts the path in double quotes while true; true at start. Atomic as above.
extern std::atomic<bool> QuoteChmodPath;
// Permissions (three octal digits) that the server gives new files and folders; empty at start.
extern wxString ServerFileMode;
extern wxString ServerFolderMode;

// Stores the new value and returns the old one.
bool SetFTPActiveMode(bool on);

// The bounds on waiting for a server, in seconds, that every new CTransferSession starts with and
// that the callers which set their own bounds derive theirs from. Together they bound how long a
// server that keeps its connections open and never answers again can hold any operation: a
// connection that does not open (connect), a command without an answer (reply), a transfer
// during which no byte moves (stall: libcurl's low-speed limit, which covers FTP data
// connections and HTTP bodies alike).
struct CTransferTimeouts {
    int connect = 20;
    int reply = 20;
    int stall = 30;
    // The stall bound of HTTP requests to the helper scripts that the program places on the web
    // server: some of them (a server-to-server download, a post-install script) legitimately
    // work for a long time before their first byte.
    int script_stall = 75;
    // How long closing a kept FTP connection waits for the answer to its QUIT.
    int quit = 1;
};

// Process-wide; any thread. Sessions created after SetTransferTimeouts use the new values (tests
// shorten them; the program keeps the defaults above).
CTransferTimeouts GetTransferTimeouts();
void SetTransferTimeouts(const CTransferTimeouts& timeouts);

// libcurl's global start-up (first call only; returns curl_global_init's code) and shut-down.
int GlobalTransferInit();
int GlobalTransferCleanup();

// The request header that carries a run's secret to the installer's own scripts on the web
// server (CTransferSession::script_secret; engine/script_secret.h says what the scripts do with it).
constexpr const char* kScriptSecretHeader = "X-Qvt-Secret";

// ---- result codes ----

// Returned, without a request, when a name, path or command holds CR, LF or NUL, which would
// end an FTP command early and let the rest run as a command of its own.
constexpr int kTransferBadName = 43; // CURLE_BAD_FUNCTION_ARGUMENT

// The server refused the folder or file (a listing or a change of folder that was not allowed).
constexpr int kTransferAccessDenied = 9;  // CURLE_REMOTE_ACCESS_DENIED

// No connection to the server could be made.
constexpr int kTransferCouldNotConnect = 7;  // CURLE_COULDNT_CONNECT

// The server refused the login.
constexpr int kTransferLoginDenied = 67;  // CURLE_LOGIN_DENIED

// The operation was stopped: the task's stop point, the abort flag or a listener ended it (a
// listener also ends a transfer that goes beyond its bound this way).
constexpr int kTransferAborted = 42;  // CURLE_ABORTED_BY_CALLBACK

// True when the libcurl of that version number (CURLINFO's version_num) can sleep through its
// whole poll time-out between a passive-mode reply and the data connection on a kept FTP
// connection: releases before 8.4.0. The session then drives its kept handle itself (see
// CTransferSession::Perform).
bool NeedsTransferWakeup(unsigned version_num);

// True when a try's result makes further tries pointless. A time-out (28) is final unless the
// server answered 421 (busy, too many connections), which libcurl reports with the same code: a
// server that did not answer in time is not asked again on a new connection, since each further
// try would keep the caller waiting for the whole bound once more.
bool IsFinalResult(int code, long reply);

// The program's own text for a result code, through the "driver" catalog; "" for codes without
// one (the caller then shows libcurl's text).
wxString TransferErrorText(int code);

// ---- text encoders ----

// URLEscape, EncodeSpaces, EncodeURLPath and HasLineBreak: transfer/url_text.h.
// Query values of the loader requests: letters, digits and ":/.?=_-$(){}~&" stay, a blank
// becomes "+", every other byte "%XX".
std::string EncodeQueryValue(const std::string& bytes);
wxString EncodeQueryValue(const wxString& text);

// ---- upload sources ----

// The data source of PutFile.
class CUploadSource {
public:
    virtual ~CUploadSource() = default;
    // Bytes already taken from the source.
    virtual int BytesConsumed() = 0;
    // Fills at most size * count bytes and returns how many; 0 ends the upload,
    // CURL_READFUNC_ABORT aborts it.
    virtual size_t Read(void* buffer, size_t size, size_t count) = 0;
};

// Uploads one archive entry, consulting the task's check point before every read.
class CEntryStreamSource : public CUploadSource {
public:
    CEntryStreamSource(byte_source& stream, CTaskCheckpoint* task) : stream(stream), task(task) {}
    int BytesConsumed() override { return consumed; }
    size_t Read(void* buffer, size_t size, size_t count) override;

private:
    byte_source& stream;
    CTaskCheckpoint* task;
    int consumed = 0;
};

// ---- download sinks ----

// Where a download goes instead of memory (a file on this computer, say). Write takes each piece
// as it arrives and returns false to end the download (result CURLE_WRITE_ERROR); Restart comes
// before each try, so that a try after a lost one starts again from the first byte.
class CDownloadSink {
public:
    virtual ~CDownloadSink() = default;
    virtual bool Write(const char* data, size_t size) = 0;
    virtual bool Restart() = 0;
};

// ---- multipart form ----

// The fields of a multipart form post, in the order they were added. Each field keeps a copy of
// its bytes with their exact length, so an empty field stays empty and the caller's buffers may
// go away before the post.
class CHttpForm {
public:
    virtual ~CHttpForm() = default;
    void AddField(const char* name, const char* data, int length);
    struct CField {
        std::string name;
        std::string data;
    };
    const std::vector<CField>& Fields() const { return fields; }

private:
    std::vector<CField> fields;
};

// ---- the session ----

class CTransferSession {
public:
    CTransferSession();
    // Frees the buffers; an owner that keeps a handle calls DestroyHandle first. A handle still
    // kept at this point is cleaned up rather than leaked.
    virtual ~CTransferSession();
    CTransferSession(const CTransferSession&) = delete;
    CTransferSession& operator=(const CTransferSession&) = delete;

    bool CreateHandle();
    bool DestroyHandle();

    int GetURL(const char* url, std::string& out, bool retry);
    int GetURLWithProgress(const char* url, CTransferListener* listener, std::string& out, bool reuse);
    // Downloads url into sink (up to three tries): the bytes never pass through memory whole.
    int GetURLToSink(const char* url, CDownloadSink* sink, CTransferListener* listener, bool reuse);
    int FTPList(const char* url, std::string& out, int timeout, bool reuse);
    // "LIST -a" of the folder url: a listing that shows the names beginning with "." too, which
    // most servers leave out of a plain LIST.
    int FTPListAll(const char* url, std::string& out, int timeout, bool reuse);
    int PutData(const char* url, const char* data, int length, bool retry, bool reuse);
    int PutDataRetrying(const char* url, const char* data, int length, bool reuse);
    // size: the bytes that source gives (-1: not known); a file of 2 GiB or more goes whole.
    int PutFile(const char* url, CUploadSource* source, CTransferListener* listener, long long size, bool reuse);
    int FTPChDir(const char* url, const char* path, bool reuse);
    int FTPMkDir(const char* url, const char* path, bool reuse);
    int FTPRmDir(const char* url, const char* path, bool reuse);
    int FTPDelete(const char* url, const char* path, bool reuse);
    // RNFR from, RNTO to (both relative to the folder of url); one try.
    int FTPRename(const char* url, const char* from, const char* to, bool reuse);
    // Whether the server says that nothing of that name is there (asked after a DELE that failed,
    // since 550 answers both a missing file and a refusal): MLST answers 550 for a missing name;
    // a server without MLST is asked SIZE in binary mode. False when the name is there and when
    // the server cannot tell.
    bool FTPFileIsMissing(const char* url, const char* path, bool reuse);
    // Whether the last FTPChDir failed because the server refused the change with a permanent
    // reply (550 for a folder that is not there, or another 5xx): the server was there and
    // answered. False after a change that succeeded, and when the answer tells nothing about the
    // folder: the connection was lost or refused, the server stayed silent or went away (421),
    // the task was stopped.
    bool FTPChDirRefused() const;
    // Whether the last FTPMkDir, FTPRmDir, FTPDelete or FTPSendCommands was refused by a
    // permanent reply (5xx) on its first try, so that it did nothing on the server. False after
    // success and after a try that got no answer: such a try may have done its work, and a
    // refusal by a later try (a folder that "already exists") may answer what the lost try did.
    // False too when the command never went out (the connection was refused, the login failed):
    // whether it did something is FTPCommandMayHaveActed's question, not the opposite of this one.
    bool FTPCommandRefused() const;
    // Whether the last command of the last FTPMkDir, FTPRmDir, FTPDelete, FTPRename or
    // FTPSendCommands may have been carried out on the server by one of its tries: a try sent it
    // and got a positive reply to it (below 400), or sent it and got no reply to it at all (the
    // connection was lost, the reply bound ran out, the task was stopped while it waited). A
    // refusal by a later try does not undo an unanswered one (a folder that "already exists" may
    // be what the lost try made). False when every try that sent the command got a 4xx or 5xx
    // reply to it, which says that it was not carried out (RFC 959), and when no try sent it:
    // the connection was refused, the login failed, a change of folder before it failed, the
    // task was stopped first, or the name was refused before any request. "Sent" is libcurl
    // handing the command to the connection (its debug callback), so a command that a
    // connection lost before it went out does not count.
    bool FTPCommandMayHaveActed() const { return command_may_have_acted; }
    int FTPSetPermission(const char* url, const char* path, const char* mode, bool reuse);
    // MLSD of the folder url (ending with "/"): the machine listing, one name with its facts
    // ("type=file;size=12;modify=20261213154300; name") a line; one try. A server without MLSD
    // refuses it (500, 501 or 502 in GetResponseCode).
    int FTPListFacts(const char* url, std::string& out, int timeout, bool reuse);
    // MDTM of path (relative to the folder of url): the server's modification time of the file,
    // "YYYYMMDDHHMMSS" (a fraction is dropped); one try.
    int FTPModificationTime(const char* url, const char* path, std::string& time, bool reuse);
    // SIZE of path in binary mode; one try.
    int FTPFileSize(const char* url, const char* path, long long& size, bool reuse);
    int FTPSendCommands(const char* url, const std::vector<std::string>& commands, bool reuse);
    int PostForm(const char* url, const CHttpForm& form, std::string& out);

    // libcurl's own text for the last result.
    const char* GetErrorText() const;
    // The body of the last fetch, listing or form post.
    const std::string& GetResponse() const { return response; }
    // The last server reply line (at least three characters, with its line end) since the
    // current handle was made; "" when none.
    wxString GetLastFTPResponse() const;
    // The last server reply line (with its line end) that the last operation itself received;
    // "" when it received none (the connection failed first, or the operation was refused
    // before any request). Unlike GetLastFTPResponse, never a reply to an earlier operation.
    wxString GetOperationReply() const;
    int GetResult() const { return result; }
    long GetResponseCode() const { return responseCode; }
    bool HasHandle() const { return handle != nullptr; }
    // Whether the last operation ended because the server stopped answering: a time-out (28, not
    // a 421 reply) with no reply line from the server for at least the reply bound (or the stall
    // bound, when shorter), as when a command or a transfer waits in vain; unlike a data
    // connection that cannot be opened, which gives up after the shorter connect bound right
    // after the server's reply.
    bool ServerWentSilent() const { return silent; }

    // Seconds; taken from GetTransferTimeouts when the session is made; callers change them
    // before an operation.
    int connect_timeout = 20;
    int response_timeout = 20;
    // Seconds without a single byte moving after which a transfer gives up (result 28), so a
    // silent server cannot hold the caller forever; 0 switches it off.
    int stall_timeout = 30;
    // Seconds that closing the kept handle waits for the reply to QUIT.
    int quit_timeout = 1;
    // Overall limit of a form post, in seconds; 0 switches it off.
    int request_timeout = 60;
    // When set, once an operation found the server silent (ServerWentSilent), every further
    // operation of the session ends at once with 28 instead of waiting for the same server again;
    // CreateHandle starts afresh.
    bool give_up_when_silent = false;
    // When set, an FTP or fetch operation that finds the flag true does not start, and one in
    // flight ends within about a second, with kTransferAborted. Set by owners
    // that must end the session's work from another thread.
    const std::atomic<bool>* abort_flag = nullptr;

    // When set, every operation of the session (commands and folder changes included, not only
    // transfers with a listener) asks it about once a second whether to go on, and ends with
    // kTransferAborted when the task was told to stop; a paused task waits there.
    CTaskCheckpoint* stop_point = nullptr;

    // When not empty, every HTTP request of the session (the fetches and PostForm) carries it in
    // the header kScriptSecretHeader. Set only for requests to the installer's own scripts on the
    // target's web server: the session follows no redirection, so the secret reaches no other
    // host, and it never goes into an address. A value with a byte outside printable ASCII fails
    // the request with kTransferBadName before anything is sent.
    std::string script_secret;

    // Bytes of libcurl's upload buffer for PutFile, the most that one read of the source is
    // asked for; libcurl's default (64 KiB) when 0.
    int upload_buffer_size = 0;

    // Handed unchanged to the listener with every progress call.
    int progress_index = 0;
    int progress_count = 0;
    wxString progress_text;

private:
    friend struct CTransferCallbacks;
    enum class Kind { Fetch, Upload, Folder };

    bool Aborted() const { return abort_flag && abort_flag->load(); }
    CURL* OperationHandle(bool reuse);
    void EndOperation(CURL* h, bool reuse);
    void SetCommonOptions(CURL* h);
    void SetKindOptions(CURL* h, Kind kind);
    // The header of script_secret on h, kept in secret_header until the operation ends; false
    // (nothing set) when the secret holds a byte that a header line cannot carry.
    bool SetSecretHeader(CURL* h);
    int PerformWithRetry(CURL* h, Kind kind, int max_tries);
    // Around each try of an operation on h (upload: an upload); see WatchUpload.
    void BeginUploadWatch(CURL* h, bool upload);
    void EndUploadWatch();
    // Progress of the running upload (ulnow: bytes handed to the connection so far).
    void WatchUpload(long long ulnow);
    // One try of the prepared handle h: curl_easy_perform, or, for the kept handle on a libcurl
    // that needs it, the same transfer driven through the session's own multi handle.
    int Perform(CURL* h);
    int PerformKept(CURL* h);
    int Fetch(const char* url, CTransferListener* progress, std::string& out, bool reuse, int max_tries, int timeout,
              const char* request = nullptr);
    int RunCommands(const char* url, const std::vector<std::string>& commands, bool reuse, int max_tries);

    CURL* handle = nullptr;
    // The header lines of the current operation (script_secret's), freed when it ends.
    struct curl_slist* secret_header = nullptr;
    // Holds the kept handle's connection between operations when the kept handle is driven
    // through it; made on first use, cleaned up with the kept handle.
    CURLM* multi = nullptr;
    std::string response;
    CDownloadSink* sink = nullptr;
    size_t read_position = 0;
    CUploadSource* source = nullptr;
    CTransferListener* listener = nullptr;
    // The code of the last server reply line (0 when none came since the operation began).
    int LastReplyCode() const;

    int result = 0;
    // Tries that the last operation made (PerformWithRetry).
    int tries = 0;
    // The last command of the current RunCommands as it goes on the wire (with its CRLF); ""
    // outside RunCommands. The debug callback watches for it while it is set.
    std::string watched_command;
    // This try has sent the watched command; the code of the first final reply (200-599) that
    // came after it in this try, 0 while none came.
    bool command_sent = false;
    int command_reply = 0;
    // FTPCommandMayHaveActed: set by PerformWithRetry after each try of a RunCommands.
    bool command_may_have_acted = false;
    long responseCode = 0;
    std::string last_reply;
    // The last reply line of the current (or last) operation; cleared when one begins.
    std::string operation_reply;
    // The upload under way (BeginUploadWatch): its handle, the bytes handed to its data
    // connection so far, and when they or the bytes of draining_socket last moved.
    bool upload_running = false;
    CURL* running_handle = nullptr;
    long long uploaded = 0;
    long long moved_ms = 0;
    // The upload's data connection after libcurl let go of it with bytes still queued (ended for
    // writing, closed when the try ends; -1 when none), how many bytes it still held when last
    // looked at, and when libcurl let go of it.
    int draining_socket = -1;
    int draining_queue = 0;
    long long data_end_ms = 0;
    // The reply bound, in seconds, that libcurl has for the running upload.
    long reply_bound_given = 0;
    // Steady-clock milliseconds of the last reply line (or of the start of the current try).
    long long last_reply_ms = 0;
    bool silent = false;
};
