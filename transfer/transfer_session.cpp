#include "transfer/transfer_session.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <curl/curl.h>
#include <wx/intl.h>

#include "package/byte_stream.h"
#include "transfer/text_bytes.h"

std::atomic<bool> FTPActiveMode{false};
std::atomic<bool> QuoteChmodPath{true};
wxString ServerFileMode;
wxString ServerFolderMode;

// The session's named results are libcurl's own codes.
static_assert(kTransferBadName == CURLE_BAD_FUNCTION_ARGUMENT);
static_assert(kTransferAccessDenied == CURLE_REMOTE_ACCESS_DENIED);
static_assert(kTransferCouldNotConnect == CURLE_COULDNT_CONNECT);
static_assert(kTransferLoginDenied == CURLE_LOGIN_DENIED);
static_assert(kTransferAborted == CURLE_ABORTED_BY_CALLBACK);

namespace {

bool global_init_done = false;

const char kHex[] = "0123456789ABCDEF";

void AppendEscaped(std::string& out, unsigned char c)
{
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 15];
}

// The text's bytes; a name that came from bytes (TextFromBytes) gets exactly those back.
std::string ToBytes(const wxString& text)
{
    return BytesOf(text);
}

// Server replies and libcurl texts are mostly ASCII; a reply that is not UTF-8 is read as Latin-1
// rather than lost.
wxString FromBytes(const std::string& bytes)
{
    wxString text = wxString::FromUTF8(bytes.data(), bytes.size());
    if (text.empty() && !bytes.empty())
        text = wxString(bytes.data(), wxConvISO8859_1, bytes.size());
    return text;
}

// The GUI library keeps every text without a translation in one shared set, which it changes
// without a lock; FTP threads ask for these texts at the same time, so the lookup is serialised
// and the result copied.
wxString Translate(const char* text)
{
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    return wxString(wxGetTranslation(wxString::FromUTF8(text), wxString("driver")));
}

bool EndsWithSlash(const std::string& text)
{
    return !text.empty() && text.back() == '/';
}

struct CSlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct CMimeDeleter {
    void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};

} // namespace

// ---- process-wide settings ----

bool SetFTPActiveMode(bool on)
{
    return FTPActiveMode.exchange(on);
}

int GlobalTransferInit()
{
    if (global_init_done)
        return 0;
    global_init_done = true;
    return curl_global_init(CURL_GLOBAL_ALL);
}

int GlobalTransferCleanup()
{
    if (global_init_done) {
        curl_global_cleanup();
        global_init_done = false;
    }
    return 0;
}

// ---- result codes ----

bool NeedsTransferWakeup(unsigned version_num)
{
    return version_num < 0x080400;
}

namespace {

bool LinkedLibraryNeedsWakeup()
{
    static const bool kNeeded = NeedsTransferWakeup(curl_version_info(CURLVERSION_NOW)->version_num);
    return kNeeded;
}

} // namespace

bool IsFinalResult(int code, long reply)
{
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
        return reply != 421;
    case CURLE_OK:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_REMOTE_ACCESS_DENIED:  // a refused folder change
    case CURLE_QUOTE_ERROR:           // a refused command
    case CURLE_ABORTED_BY_CALLBACK:   // the task asked to stop
    case CURLE_LOGIN_DENIED:          // retrying a refused login risks locking the account
    case CURLE_REMOTE_FILE_NOT_FOUND: // the server said 550 to SIZE or RETR
    case kTransferBadName:            // refused before any request
        return true;
    case CURLE_FTP_COULDNT_RETR_FILE:
    case CURLE_UPLOAD_FAILED:
        return reply == 550 || reply == 553;
    default:
        return false;
    }
}

wxString TransferErrorText(int code)
{
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
        return Translate("Unable to resolve host.");
    case CURLE_COULDNT_CONNECT:
        return Translate("Unable to connect to the FTP server.");
    case CURLE_REMOTE_ACCESS_DENIED:
        return Translate("FTP access denied to this folder.\n") +
               Translate("Please check the folder exists and that you can access it.");
    case CURLE_LOGIN_DENIED:
        return Translate("FTP password incorrect.");
    case CURLE_OPERATION_TIMEDOUT:
        return Translate("Connection timed out.");
    case CURLE_FTP_ACCEPT_FAILED:  // the server could not reach us in active mode
    case CURLE_FTP_ACCEPT_TIMEOUT:
    case CURLE_RECV_ERROR:
        return Translate("A data transfer error occured.\n") +
               Translate("Perhaps a firewall is blocking the connection?");
    default:
        return wxString();
    }
}

// ---- encoders ----

std::string EncodeQueryValue(const std::string& bytes)
{
    static const char kKeep[] = "1234567890ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz:/.?=_-$(){}~&";
    std::string out;
    for (unsigned char c : bytes) {
        if (c != 0 && std::strchr(kKeep, c))
            out += char(c);
        else if (c == ' ')
            out += '+';
        else
            AppendEscaped(out, c);
    }
    return out;
}

wxString EncodeQueryValue(const wxString& text)
{
    return wxString::FromUTF8(EncodeQueryValue(ToBytes(text)));
}

// ---- upload sources ----

size_t CEntryStreamSource::Read(void* buffer, size_t size, size_t count)
{
    // A stopped task aborts the upload (kTransferAborted) instead of ending it early, which would
    // leave a cut file that an upload of unknown size reports as a success.
    if (task && !task->KeepGoing())
        return CURL_READFUNC_ABORT;
    size_t length = std::min<size_t>(size * count, 1024);
    stream.read(buffer, length);
    // Capped, so that an entry beyond 2 GiB never overflows the count back to "nothing read".
    consumed = int(std::min<long long>(INT_MAX, static_cast<long long>(consumed) + static_cast<long long>(length)));
    return length;
}

// ---- multipart form ----

void CHttpForm::AddField(const char* name, const char* data, int length)
{
    CField field;
    field.name = name ? name : "";
    if (data && length > 0)
        field.data.assign(data, size_t(length));
    fields.push_back(std::move(field));
}

// ---- callbacks ----

namespace {
long long SteadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
}  // namespace

struct CTransferCallbacks {
    static size_t Write(char* data, size_t size, size_t count, void* object)
    {
        auto* session = static_cast<CTransferSession*>(object);
        if (session->sink)
            return session->sink->Write(data, size * count) ? size * count : 0;
        session->response.append(data, size * count);
        return size * count;
    }

    static size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

    static size_t Read(char* buffer, size_t size, size_t count, void* object)
    {
        auto* session = static_cast<CTransferSession*>(object);
        if (size != 1)
            return 0;
        if (session->source)
            return session->source->Read(buffer, 1, count);
        size_t left = session->response.size() - std::min(session->read_position, session->response.size());
        size_t n = std::min(count, left);
        std::memcpy(buffer, session->response.data() + session->read_position, n);
        session->read_position += n;
        return n;
    }

    static int Progress(void* object, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow)
    {
        auto* session = static_cast<CTransferSession*>(object);
        if (session->upload_running)
            session->WatchUpload(static_cast<long long>(ulnow));
        if (session->Aborted() || (session->stop_point && !session->stop_point->KeepGoing()))
            return 1;
        if (!session->listener)
            return 0;
        return session->listener->OnTransferProgress(double(dltotal), double(dlnow), double(ultotal), double(ulnow),
                                                     session->progress_text, session->progress_index,
                                                     session->progress_count)
                   ? 1
                   : 0;
    }

    static size_t Header(char* data, size_t size, size_t count, void* object)
    {
        auto* session = static_cast<CTransferSession*>(object);
        size_t n = size * count;
        if (n >= 3) {
            session->last_reply.assign(data, n);
            session->operation_reply.assign(data, n);
        }
        session->last_reply_ms = SteadyMs();
        return n;
    }

    // libcurl closes every socket of the session's connections here. The data connection of an
    // upload whose last bytes are still on their way (queued on this computer, or sent and not yet
    // acknowledged) is not closed but only ended for writing, which tells the server as much as a
    // close does: the session keeps it until the operation ends, so that the wait for the server's
    // final reply can see those bytes go (WatchUpload).
    static int CloseSocket(void* object, curl_socket_t socket)
    {
        auto* session = static_cast<CTransferSession*>(object);
        int queued = 0;
        if (session->upload_running && session->draining_socket < 0 &&
            ioctl(socket, SIOCOUTQ, &queued) == 0 && queued > 0 && shutdown(socket, SHUT_WR) == 0) {
            session->draining_socket = socket;
            session->draining_queue = queued;
            session->data_end_ms = SteadyMs();
            session->moved_ms = session->data_end_ms;
            return 0;
        }
        return close(socket);
    }

    // libcurl shows here each command as it hands it to the connection (the bytes it wrote: the
    // whole line, or its beginning when the socket took only that) and each reply line as it
    // reads it. A command goes out only after the reply to the one before has been read, so the
    // first final reply line after the watched command is its reply.
    static int Debug(CURL*, curl_infotype type, char* data, size_t size, void* object)
    {
        auto* session = static_cast<CTransferSession*>(object);
        const std::string& watched = session->watched_command;
        if (watched.empty() || size == 0)
            return 0;
        if (type == CURLINFO_HEADER_OUT && !session->command_sent) {
            const size_t n = std::min(size, watched.size());
            session->command_sent = watched.compare(0, n, data, n) == 0;
        } else if (type == CURLINFO_HEADER_IN && session->command_sent && session->command_reply == 0 && size >= 3 &&
                   std::isdigit(static_cast<unsigned char>(data[0])) &&
                   std::isdigit(static_cast<unsigned char>(data[1])) &&
                   std::isdigit(static_cast<unsigned char>(data[2]))) {
            const int code = (data[0] - '0') * 100 + (data[1] - '0') * 10 + (data[2] - '0');
            if (code >= 200)  // a 1yz reply is preliminary: the final one follows
                session->command_reply = code;
        }
        return 0;
    }
};

// ---- the session ----

namespace {
std::mutex timeouts_lock;
CTransferTimeouts timeouts;
}  // namespace

CTransferTimeouts GetTransferTimeouts()
{
    std::lock_guard<std::mutex> lock(timeouts_lock);
    return timeouts;
}

void SetTransferTimeouts(const CTransferTimeouts& value)
{
    std::lock_guard<std::mutex> lock(timeouts_lock);
    timeouts = value;
}

CTransferSession::CTransferSession()
{
    const CTransferTimeouts t = GetTransferTimeouts();
    connect_timeout = t.connect;
    response_timeout = t.reply;
    stall_timeout = t.stall;
    quit_timeout = t.quit;
}

CTransferSession::~CTransferSession()
{
    DestroyHandle();
    curl_slist_free_all(secret_header);
}

bool CTransferSession::CreateHandle()
{
    DestroyHandle();
    silent = false;
    handle = curl_easy_init();
    return handle != nullptr;
}

bool CTransferSession::DestroyHandle()
{
    // The multi handle holds the kept connection: cleaning it up closes that connection (with
    // its QUIT), as cleaning up an easy handle does for a connection of its own. libcurl waits
    // for QUIT's reply as long as the reply bound of the handle last added to that multi handle
    // says: the kept handle is added once more with the short bound, so that a server which has
    // stopped answering cannot hold the close for a whole reply bound.
    if (multi && handle) {
        curl_easy_setopt(handle, CURLOPT_SERVER_RESPONSE_TIMEOUT, long(std::max(1, quit_timeout)));
        curl_easy_setopt(handle, CURLOPT_TIMEOUT, long(std::max(1, quit_timeout)));
        if (curl_multi_add_handle(multi, handle) == CURLM_OK)
            curl_multi_remove_handle(multi, handle);
    }
    if (multi) {
        curl_multi_cleanup(multi);
        multi = nullptr;
    }
    if (handle) {
        curl_easy_cleanup(handle);
        handle = nullptr;
    }
    last_reply.clear();
    return true;
}

// With reuse the kept handle (null when none is kept); otherwise a handle of the operation's own,
// which leaves a kept handle untouched.
CURL* CTransferSession::OperationHandle(bool reuse)
{
    if (reuse)
        return handle;
    last_reply.clear();
    return curl_easy_init();
}

void CTransferSession::EndOperation(CURL* h, bool reuse)
{
    listener = nullptr;
    source = nullptr;
    sink = nullptr;
    if (reuse)
        curl_easy_reset(h); // the open connection stays
    else
        curl_easy_cleanup(h);
    // After the handle no longer points at it.
    curl_slist_free_all(secret_header);
    secret_header = nullptr;
}

bool CTransferSession::SetSecretHeader(CURL* h)
{
    if (script_secret.empty())
        return true;
    for (const char c : script_secret)
        if (c <= ' ' || c > '~')
            return false;
    curl_slist_free_all(secret_header);
    secret_header = curl_slist_append(nullptr, (std::string(kScriptSecretHeader) + ": " + script_secret).c_str());
    if (!secret_header)
        return false;
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, secret_header);
    return true;
}

void CTransferSession::SetCommonOptions(CURL* h)
{
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_FTP_FILEMETHOD, long(CURLFTPMETHOD_SINGLECWD));
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, long(connect_timeout));
    curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, long(response_timeout));
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &CTransferCallbacks::Header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, this);
    // Every operation: a connection keeps the close function of the operation that opened it.
    curl_easy_setopt(h, CURLOPT_CLOSESOCKETFUNCTION, &CTransferCallbacks::CloseSocket);
    curl_easy_setopt(h, CURLOPT_CLOSESOCKETDATA, this);
    if (stall_timeout > 0) {
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, long(stall_timeout));
    }
}

void CTransferSession::SetKindOptions(CURL* h, Kind kind)
{
    switch (kind) {
    case Kind::Fetch:
        curl_easy_setopt(h, CURLOPT_UPLOAD, 0L);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &CTransferCallbacks::Write);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
        break;
    case Kind::Upload:
        curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(h, CURLOPT_READFUNCTION, &CTransferCallbacks::Read);
        curl_easy_setopt(h, CURLOPT_READDATA, this);
        // An upload receives no body; whatever a server sends back must not reach stdout.
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &CTransferCallbacks::Discard);
        break;
    case Kind::Folder:
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &CTransferCallbacks::Write);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
        break;
    }
    if (kind != Kind::Folder && FTPActiveMode)
        curl_easy_setopt(h, CURLOPT_FTPPORT, "-");
    if (listener || abort_flag || stop_point || kind == Kind::Upload) {
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &CTransferCallbacks::Progress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);
    }
}

void CTransferSession::BeginUploadWatch(CURL* h, bool upload)
{
    EndUploadWatch();
    upload_running = upload;
    running_handle = upload ? h : nullptr;
    uploaded = 0;
    data_end_ms = 0;
    moved_ms = 0;
    reply_bound_given = response_timeout;
}

void CTransferSession::EndUploadWatch()
{
    if (draining_socket >= 0)
        close(draining_socket);
    draining_socket = -1;
    draining_queue = 0;
    upload_running = false;
    running_handle = nullptr;
}

// The reply bound is a bound on waiting for the server, not on the time the data takes: libcurl
// measures the wait for the final reply of an upload from the moment it has handed the last byte
// to the connection, and on a slow link most of the file may still be queued on this computer
// then (the system's send buffer holds megabytes). While those bytes are seen to go, libcurl's
// bound is moved so that it ends one reply bound after the last of them moved; the stall bound
// covers the time before.
void CTransferSession::WatchUpload(long long ulnow)
{
    const long long now = SteadyMs();
    if (ulnow > uploaded) {
        uploaded = ulnow;
        moved_ms = now;
    }
    int queued = 0;
    if (draining_socket >= 0 && ioctl(draining_socket, SIOCOUTQ, &queued) == 0 && queued < draining_queue) {
        draining_queue = queued;
        moved_ms = now;
    }
    if (draining_socket < 0 || !running_handle)
        return;
    // libcurl's wait began just after it ended the data connection (data_end_ms), and counts
    // whole seconds.
    const long needed = long((moved_ms - data_end_ms + 999) / 1000) + long(response_timeout);
    if (needed > reply_bound_given) {
        curl_easy_setopt(running_handle, CURLOPT_SERVER_RESPONSE_TIMEOUT, needed);
        reply_bound_given = needed;
    }
}

int CTransferSession::PerformWithRetry(CURL* h, Kind kind, int max_tries)
{
    command_may_have_acted = false;
    operation_reply.clear();
    for (int attempt = 0; attempt < max_tries; ++attempt) {
        if (Aborted()) {
            result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        // Every try starts from the state prepared for the first one.
        if (kind == Kind::Fetch) {
            response.clear();
            if (sink && !sink->Restart()) {
                result = CURLE_WRITE_ERROR;
                break;
            }
        }
        if (kind == Kind::Upload && !source)
            read_position = 0;
        if (give_up_when_silent && silent) {
            result = CURLE_OPERATION_TIMEDOUT;
            break;
        }
        last_reply_ms = SteadyMs();
        tries = attempt + 1;
        command_sent = false;
        command_reply = 0;
        BeginUploadWatch(h, kind == Kind::Upload);
        result = Perform(h);
        EndUploadWatch();
        // Sent and not refused: carried out, or perhaps carried out with its reply lost.
        if (command_sent && command_reply < 400)
            command_may_have_acted = true;
        responseCode = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &responseCode);
        // Nothing from the server for the reply bound (or the stall bound, when shorter); a little
        // short of it, since libcurl's clock and this one tick apart.
        const int quiet_bound = stall_timeout > 0 ? std::min(response_timeout, stall_timeout) : response_timeout;
        silent = result == CURLE_OPERATION_TIMEDOUT && responseCode != 421 &&
                 SteadyMs() - last_reply_ms >= 1000LL * quiet_bound - 300;
        if (IsFinalResult(result, responseCode))
            break;
        if (source && source->BytesConsumed() != 0)
            break; // the bytes handed out cannot be read again
        if (attempt + 1 >= max_tries)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
    }
    return result;
}

int CTransferSession::Perform(CURL* h)
{
    if (h != handle || !LinkedLibraryNeedsWakeup())
        return curl_easy_perform(h);
    if (!multi)
        multi = curl_multi_init();
    if (!multi)
        return CURLE_OUT_OF_MEMORY;
    return PerformKept(h);
}

namespace {
// Milliseconds: the longest wait of the kept handle between two calls of the progress callback.
constexpr long kProgressInterval = 100;
}  // namespace

// The kept handle, driven as curl_easy_perform drives it, with two differences. libcurl before
// 8.4.0 can enter the state that opens a passive data connection without asking to be called
// again: on a kept connection, when no folder change is due, the passive reply has already been
// read, and curl_easy_perform then polls its whole time-out (a second) with nothing to wait on
// before it connects. Here, when libcurl names no socket to wait on, it is called again at once
// (and after growing pauses of at most 10 ms should that repeat), so the commands on the wire
// and the connection stay the same and only the idle second goes. And no wait between two rounds
// lasts more than kProgressInterval (curl_easy_perform waits up to a second).
int CTransferSession::PerformKept(CURL* h)
{
    if (curl_multi_add_handle(multi, h) != CURLM_OK)
        return CURLE_FAILED_INIT;
    CURLcode code = CURLE_OK;
    bool done = false;
    int idle_rounds = 0;
    while (!done) {
        int running = 0;
        const CURLMcode mc = curl_multi_perform(multi, &running);
        if (mc != CURLM_OK) {
            code = mc == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_FAILED_INIT;
            break;
        }
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == h) {
                code = message->data.result;
                done = true;
            }
        }
        if (done)
            break;
        // libcurl does not call the progress callback in every state (not while it waits for
        // the reply to a STOR, for one): a stop is looked at here as well.
        if (Aborted() || (stop_point && !stop_point->KeepGoing())) {
            code = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        if (running == 0) {
            code = CURLE_FAILED_INIT;  // ended without a result: cannot happen, never loop on it
            break;
        }
        fd_set read_set, write_set, error_set;
        FD_ZERO(&read_set);
        FD_ZERO(&write_set);
        FD_ZERO(&error_set);
        int max_fd = -1;
        curl_multi_fdset(multi, &read_set, &write_set, &error_set, &max_fd);
        long timeout = -1;
        curl_multi_timeout(multi, &timeout);
        // At most a tenth of a second: libcurl calls the progress callback each round, so a
        // pause, a stop and the progress shown keep up even while nothing moves on the sockets
        // (a slow link with a full send buffer, a server that takes its time to reply).
        if (timeout < 0 || timeout > kProgressInterval)
            timeout = kProgressInterval;
        if (max_fd < 0) {
            // Nothing to wait on: go on at once the first time, then with short pauses.
            static const long kPauses[] = {0, 1, 2, 5, 10};
            const long pause = kPauses[std::min(idle_rounds, 4)];
            ++idle_rounds;
            timeout = std::min(timeout, pause);
        } else {
            idle_rounds = 0;
        }
        if (timeout > 0)
            curl_multi_poll(multi, nullptr, 0, int(timeout), nullptr);
    }
    curl_multi_remove_handle(multi, h);
    return code;
}

// The three fetches: a download or listing into response, copied to out on success.
int CTransferSession::Fetch(const char* url, CTransferListener* progress, std::string& out, bool reuse, int max_tries,
                            int timeout, const char* request)
{
    if (!url || HasLineBreak(url))
        return result = kTransferBadName;
    CURL* h = OperationHandle(reuse);
    if (!h)
        return result = CURLE_FAILED_INIT;
    listener = progress;
    if (!SetSecretHeader(h)) {
        EndOperation(h, reuse);
        return result = kTransferBadName;
    }
    SetCommonOptions(h);
    curl_easy_setopt(h, CURLOPT_URL, url);
    SetKindOptions(h, Kind::Fetch);
    if (request)
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request);
    if (timeout != -1)
        curl_easy_setopt(h, CURLOPT_TIMEOUT, long(timeout));
    PerformWithRetry(h, Kind::Fetch, max_tries);
    if (result == CURLE_OK && !sink)
        out = response;
    EndOperation(h, reuse);
    return result;
}

int CTransferSession::GetURL(const char* url, std::string& out, bool retry)
{
    return Fetch(url, nullptr, out, false, retry ? 3 : 1, -1);
}

int CTransferSession::GetURLWithProgress(const char* url, CTransferListener* progress, std::string& out, bool reuse)
{
    return Fetch(url, progress, out, reuse, 3, -1);
}

int CTransferSession::GetURLToSink(const char* url, CDownloadSink* into, CTransferListener* progress, bool reuse)
{
    if (!into)
        return result = kTransferBadName;
    sink = into;
    std::string unused;
    const int rc = Fetch(url, progress, unused, reuse, 3, -1);
    sink = nullptr;
    return rc;
}

int CTransferSession::FTPList(const char* url, std::string& out, int timeout, bool reuse)
{
    return Fetch(url, nullptr, out, reuse, 1, timeout);
}

int CTransferSession::FTPListAll(const char* url, std::string& out, int timeout, bool reuse)
{
    return Fetch(url, nullptr, out, reuse, 1, timeout, "LIST -a");
}

int CTransferSession::FTPListFacts(const char* url, std::string& out, int timeout, bool reuse)
{
    return Fetch(url, nullptr, out, reuse, 1, timeout, "MLSD");
}

int CTransferSession::FTPModificationTime(const char* url, const char* path, std::string& time, bool reuse)
{
    time.clear();
    last_reply.clear();
    if (RunCommands(url, {std::string("MDTM ") + (path ? path : "")}, reuse, 1) != CURLE_OK)
        return result;
    // "213 YYYYMMDDHHMMSS[.sss]"
    if (LastReplyCode() != 213 || last_reply.size() < 18)
        return result = CURLE_FTP_WEIRD_SERVER_REPLY;
    const std::string digits = last_reply.substr(4, 14);
    for (const char c : digits)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return result = CURLE_FTP_WEIRD_SERVER_REPLY;
    time = digits;
    return result;
}

int CTransferSession::FTPFileSize(const char* url, const char* path, long long& size, bool reuse)
{
    size = -1;
    last_reply.clear();
    if (RunCommands(url, {"TYPE I", std::string("SIZE ") + (path ? path : "")}, reuse, 1) != CURLE_OK)
        return result;
    // "213 <bytes>"
    char* end = nullptr;
    const long long value = last_reply.size() > 4 ? std::strtoll(last_reply.c_str() + 4, &end, 10) : -1;
    if (LastReplyCode() != 213 || value < 0 || !end || end == last_reply.c_str() + 4)
        return result = CURLE_FTP_WEIRD_SERVER_REPLY;
    size = value;
    return result;
}

int CTransferSession::PutData(const char* url, const char* data, int length, bool retry, bool reuse)
{
    if (!url || HasLineBreak(url))
        return result = kTransferBadName;
    CURL* h = OperationHandle(reuse);
    if (!h)
        return result = CURLE_FAILED_INIT;
    if (data && length > 0)
        response.assign(data, size_t(length));
    else
        response.clear();
    read_position = 0;
    SetCommonOptions(h);
    curl_easy_setopt(h, CURLOPT_URL, url);
    SetKindOptions(h, Kind::Upload);
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, curl_off_t(response.size()));
    PerformWithRetry(h, Kind::Upload, retry ? 3 : 1);
    EndOperation(h, reuse);
    return result;
}

int CTransferSession::PutDataRetrying(const char* url, const char* data, int length, bool reuse)
{
    return PutData(url, data, length, true, reuse);
}

int CTransferSession::PutFile(const char* url, CUploadSource* from, CTransferListener* progress, long long size,
                              bool reuse)
{
    if (!url || HasLineBreak(url) || !from)
        return result = kTransferBadName;
    CURL* h = OperationHandle(reuse);
    if (!h)
        return result = CURLE_FAILED_INIT;
    source = from;
    listener = progress;
    read_position = 0;
    SetCommonOptions(h);
    curl_easy_setopt(h, CURLOPT_URL, url);
    SetKindOptions(h, Kind::Upload);
    if (size != -1)
        curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, curl_off_t(size));
    if (upload_buffer_size > 0)
        curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, long(upload_buffer_size));
    // libcurl keeps the address of every passive data connection in its name cache, keyed by the
    // port, for as long as the handle lives: on a kept connection about 200 bytes for each file.
    // Without the cache nothing is looked up more often: a data connection's address is the
    // control connection's own, and a kept control connection is not looked up again.
    curl_easy_setopt(h, CURLOPT_DNS_CACHE_TIMEOUT, 0L);
    if (progress)
        progress->OnTransferProgress(0, 0, double(size), 0, progress_text, progress_index, progress_count);
    PerformWithRetry(h, Kind::Upload, 3);
    if (result == CURLE_OK && progress)
        progress->OnTransferProgress(0, 0, double(size), double(size), progress_text, progress_index, progress_count);
    EndOperation(h, reuse);
    return result;
}

int CTransferSession::FTPChDir(const char* url, const char* path, bool reuse)
{
    last_reply.clear();  // a reply from before must not pass for this change's answer
    std::string folder = url ? url : "";
    std::string encoded;
    if (!url || HasLineBreak(folder) || !EncodeURLPath(path ? path : "", encoded))
        return result = kTransferBadName;
    folder += encoded;
    if (!EndsWithSlash(folder))
        folder += '/';
    CURL* h = OperationHandle(reuse);
    if (!h)
        return result = CURLE_FAILED_INIT;
    SetCommonOptions(h);
    curl_easy_setopt(h, CURLOPT_URL, folder.c_str());
    SetKindOptions(h, Kind::Folder);
    PerformWithRetry(h, Kind::Folder, 1);
    EndOperation(h, reuse);
    return result;
}

int CTransferSession::RunCommands(const char* url, const std::vector<std::string>& commands, bool reuse,
                                  int max_tries)
{
    command_may_have_acted = false;
    if (!url || HasLineBreak(url))
        return result = kTransferBadName;
    for (const std::string& command : commands) {
        if (HasLineBreak(command))
            return result = kTransferBadName;
    }
    std::unique_ptr<curl_slist, CSlistDeleter> list;
    for (const std::string& command : commands) {
        curl_slist* grown = curl_slist_append(list.get(), command.c_str());
        if (!grown)
            return result = CURLE_FAILED_INIT;
        list.release();
        list.reset(grown);
    }
    CURL* h = OperationHandle(reuse);
    if (!h)
        return result = CURLE_FAILED_INIT;
    SetCommonOptions(h);
    curl_easy_setopt(h, CURLOPT_URL, url);
    SetKindOptions(h, Kind::Folder);
    curl_easy_setopt(h, CURLOPT_POSTQUOTE, list.get());
    // Whether the last command went out, and what came back to it (FTPCommandMayHaveActed): only
    // libcurl's debug callback sees a command leave, and it is called only in verbose mode. With
    // a callback of its own, verbose mode writes nothing to stderr.
    if (!commands.empty()) {
        watched_command = commands.back() + "\r\n";
        curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, &CTransferCallbacks::Debug);
        curl_easy_setopt(h, CURLOPT_DEBUGDATA, this);
        curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);
    }
    PerformWithRetry(h, Kind::Folder, max_tries);
    watched_command.clear();
    EndOperation(h, reuse);
    return result;
}

static std::string FolderPath(const char* path)
{
    std::string text = path ? path : "";
    if (!EndsWithSlash(text))
        text += '/';
    return text;
}

int CTransferSession::FTPMkDir(const char* url, const char* path, bool reuse)
{
    return RunCommands(url, {"MKD " + FolderPath(path)}, reuse, 3);
}

int CTransferSession::FTPRmDir(const char* url, const char* path, bool reuse)
{
    return RunCommands(url, {"RMD " + FolderPath(path)}, reuse, 3);
}

int CTransferSession::FTPDelete(const char* url, const char* path, bool reuse)
{
    return RunCommands(url, {std::string("DELE ") + (path ? path : "")}, reuse, 1);
}

int CTransferSession::FTPRename(const char* url, const char* from, const char* to, bool reuse)
{
    return RunCommands(url, {std::string("RNFR ") + (from ? from : ""), std::string("RNTO ") + (to ? to : "")}, reuse,
                       1);
}

bool CTransferSession::FTPFileIsMissing(const char* url, const char* path, bool reuse)
{
    const std::string name = path ? path : "";
    const auto reply_code = [&] { return last_reply.size() >= 3 ? std::atoi(last_reply.substr(0, 3).c_str()) : 0; };
    last_reply.clear();
    if (RunCommands(url, {"MLST " + name}, reuse, 1) == CURLE_OK)
        return false;
    int code = reply_code();
    if (code == 550)
        return true;
    if (code != 500 && code != 501 && code != 502)
        return false; // no answer that says either way
    last_reply.clear();
    if (RunCommands(url, {"TYPE I", "SIZE " + name}, reuse, 1) == CURLE_OK)
        return false;
    return reply_code() == 550;
}

int CTransferSession::LastReplyCode() const
{
    if (last_reply.size() < 3 || !std::isdigit(static_cast<unsigned char>(last_reply[0])))
        return 0;
    return std::atoi(last_reply.substr(0, 3).c_str());
}

bool CTransferSession::FTPChDirRefused() const
{
    const int code = LastReplyCode();
    return result == CURLE_REMOTE_ACCESS_DENIED && code >= 500 && code < 600;
}

bool CTransferSession::FTPCommandRefused() const
{
    const int code = LastReplyCode();
    return result == CURLE_QUOTE_ERROR && tries == 1 && code >= 500 && code < 600;
}

int CTransferSession::FTPSetPermission(const char* url, const char* path, const char* mode, bool reuse)
{
    std::string target = path ? path : "";
    if (QuoteChmodPath)
        target = "\"" + target + "\"";
    return FTPSendCommands(url, {std::string("SITE chmod ") + (mode ? mode : "") + " " + target}, reuse);
}

int CTransferSession::FTPSendCommands(const char* url, const std::vector<std::string>& commands, bool reuse)
{
    return RunCommands(url, commands, reuse, 1);
}

int CTransferSession::PostForm(const char* url, const CHttpForm& form, std::string& out)
{
    if (!url || HasLineBreak(url))
        return result = kTransferBadName;
    CURL* h = OperationHandle(false);
    if (!h)
        return result = CURLE_FAILED_INIT;
    std::unique_ptr<curl_mime, CMimeDeleter> mime(curl_mime_init(h));
    for (const CHttpForm::CField& field : form.Fields()) {
        curl_mimepart* part = mime ? curl_mime_addpart(mime.get()) : nullptr;
        if (!part || curl_mime_name(part, field.name.c_str()) != CURLE_OK ||
            curl_mime_data(part, field.data.data(), field.data.size()) != CURLE_OK) {
            curl_easy_cleanup(h);
            return result = CURLE_FAILED_INIT;
        }
    }
    if (!SetSecretHeader(h)) {
        curl_easy_cleanup(h);
        return result = kTransferBadName;
    }
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_URL, url);
    // CURLOPT_UPLOAD 0 sets the method to GET: it must come before the form, never after it.
    curl_easy_setopt(h, CURLOPT_UPLOAD, 0L);
    curl_easy_setopt(h, CURLOPT_MIMEPOST, mime.get());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &CTransferCallbacks::Write);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, long(connect_timeout));
    if (request_timeout > 0)
        curl_easy_setopt(h, CURLOPT_TIMEOUT, long(request_timeout));
    response.clear();
    result = curl_easy_perform(h);
    responseCode = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &responseCode);
    if (result == CURLE_OK)
        out = response;
    curl_easy_cleanup(h); // before the form and the header lines it reads from
    curl_slist_free_all(secret_header);
    secret_header = nullptr;
    return result;
}

const char* CTransferSession::GetErrorText() const
{
    return curl_easy_strerror(CURLcode(result));
}

wxString CTransferSession::GetLastFTPResponse() const
{
    return FromBytes(last_reply);
}

wxString CTransferSession::GetOperationReply() const
{
    return FromBytes(operation_reply);
}
