/*
 * Runs the FTP side of the folder browser. A shared request queue, guarded by queue_lock and the
 * pending condition variable, is fed by the window's thread and drained by the threads. Each
 * thread creates its own transfer session, connects, and then loops on TakeRequest until the
 * pool's shutdown flag is set. Results and failures go through the thread's notifier, which adds
 * the thread index before calling the receiver. The calls must come in this order: CreateThreads,
 * StartMainThread, StartWorkers, and finally Stop, which sets the flag, clears the queue and joins
 * every thread.
 */
#include "dialogs/ftp_browser_pool.h"

#include <algorithm>
#include <system_error>

#include <wx/intl.h>

#include "engine/ftp_capability_check.h"
#include "engine/installer_log.h"
#include "transfer/server_text.h"
#include "transfer/text_bytes.h"
#include "transfer/transfer_session.h"

// ---- folder names ----

bool IsValidFTPFolderName(const wxString& name)
{
    // Besides "/", this refuses C0 controls (below 0x20), DEL (0x7F) and C1 controls (0x80 to
    // 0x9F). So "a/b" and "x\ty" fail, while "my docs" passes.
    if (name.empty() || name == "." || name == "..")
        return false;
    for (wxUniChar c : name) {
        const wxUint32 code = c.GetValue();
        if (c == '/' || code < 0x20 || code == 0x7F || (code >= 0x80 && code < 0xA0))
            return false;
    }
    return true;
}

// ---- notifier ----

bool CFTPBrowserNotifier::ReportListing(const FTPListEntries& entries, FTPBrowserItem item)
{
    // A null receiver makes the report a no-op. Every Report method returns true in each case.
    if (receiver)
        receiver->OnBrowserListing(index, entries, item);
    return true;
}

bool CFTPBrowserNotifier::ReportFolderCreated(const wxString& name, FTPBrowserItem item)
{
    if (receiver)
        receiver->OnBrowserFolderCreated(index, name, item);
    return true;
}

bool CFTPBrowserNotifier::ReportError(const wxString& message, int code, bool show, int request_type,
                                      FTPBrowserItem item)
{
    if (receiver)
        receiver->OnBrowserError(index, message, code, show, request_type, item);
    return true;
}

bool CFTPBrowserNotifier::ReportConnection(bool connected, const wxString& message)
{
    if (receiver)
        receiver->OnBrowserConnection(index, connected, message);
    return true;
}

// ---- thread ----

namespace {

wxString FolderPathWithSlash(const wxString& path)
{
    // "/a" becomes "/a/" and "/" stays "/", so a folder address always ends in one slash.
    return path.EndsWith("/") ? path : path + "/";
}

} // namespace

CFTPBrowserThread::CFTPBrowserThread(CFTPBrowserNotifier* notifier, CFTPBrowserPool* pool, const wxString& host,
                                     const wxString& user, const wxString& password, int port, int index)
    : host(host), user(user), password(password), port(port), notifier(notifier), pool(pool), index(index)
{
}

CFTPBrowserThread::~CFTPBrowserThread()
{
    // Joining here means the thread, whose lambda captures this, cannot outlive the object it runs
    // on.
    WaitForExit();
}

bool CFTPBrowserThread::Start()
{
    // A thread that was started and not yet joined cannot be started again. After WaitForExit,
    // joinable() is false, so Start works again.
    if (thread.joinable())
        return false;
    try {
        // std::thread's constructor throws std::system_error when the system cannot create the
        // thread. That failure becomes a false return.
        thread = std::thread([this] { Entry(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void CFTPBrowserThread::WaitForExit()
{
    if (thread.joinable())
        thread.join();
}

bool CFTPBrowserThread::Stopping() const
{
    return pool->ShuttingDown();
}

bool CFTPBrowserThread::BuildURL(const wxString& path, std::string& url) const
{
    url.clear();
    const std::string bytes = BytesOf(path);
    // A path whose bytes contain a line break gives false with url left empty, so no request is
    // made for it.
    if (HasLineBreak(bytes))
        return false;
    url = FTPAddress(BytesOf(user), BytesOf(password), BytesOf(host), port, bytes);
    return true;
}

bool CFTPBrowserThread::FolderURL(const wxString& path, std::string& url) const
{
    return BuildURL(FolderPathWithSlash(path), url);
}

void CFTPBrowserThread::Entry()
{
    // The session is created on the thread itself and lives only inside Entry. Its abort_flag
    // points at the pool's shutdown flag, so Stop also reaches a transfer that is in flight.
    session = std::make_unique<CTransferSession>();
    session->abort_flag = &pool->ShutdownFlag();
    session->CreateHandle();

    const bool ok = Connect();
    connected = ok;
    // After Stop, the connection result is not reported.
    if (!Stopping()) {
        wxString message;
        if (!ok) {
            message = TransferErrorText(session->GetResult());
            if (message.empty())  // a result without a text of the program's own: libcurl's
                message = wxString::FromUTF8(session->GetErrorText());
        }
        notifier->ReportConnection(ok, message);
    }
    // Only a thread that connected serves the queue. TakeRequest returning false on shutdown ends
    // the loop.
    if (ok) {
        CFTPBrowserRequest request;
        while (pool->TakeRequest(request))
            ProcessRequest(request);
    }
    session->DestroyHandle();
    session.reset();
}

bool CFTPBrowserThread::Connect()
{
    std::string url;
    if (!BuildURL("/", url))
        return false;
    // A worker (index 0 and up) only changes to the root folder, in whatever FTP mode the main
    // thread left set. The main thread (index -1) probes with a listing, in up to three tries.
    if (index >= 0)
        return session->FTPChDir(url.c_str(), "", true) == 0;

    std::string listing;
    SetFTPActiveMode(false);
    int r = session->FTPList(url.c_str(), listing, CFTPBrowserPool::kListingTimeout, true);
    if (r == 0)
        return true;
    // A server that stopped answering is not asked again in other modes: each try would wait for
    // the whole reply bound once more.
    if (Stopping() || !CNetworkCheck::IsDataConnectionFailure(r) || session->ServerWentSilent())
        return false;
    pool->Log("FTP Browser unable to connect. Firewall problem? Switching mode\n");
    SetFTPActiveMode(true);
    r = session->FTPList(url.c_str(), listing, CFTPBrowserPool::kListingTimeout, true);
    if (r == 0)
        return true;
    if (Stopping() || session->ServerWentSilent())
        return false;
    pool->Log("FTP Browser: Unable to connect. Increasing timeout, switching mode\n");
    // The last try lowers the connect time-out to the smaller of 15 and the configured one. A
    // configured 60 gives 15; a configured 10 stays 10.
    session->connect_timeout = std::min(int(CFTPBrowserPool::kFallbackConnectTimeout), GetTransferTimeouts().connect);
    SetFTPActiveMode(false);
    return session->FTPList(url.c_str(), listing, CFTPBrowserPool::kListingTimeout, true) == 0;
}

void CFTPBrowserThread::ProcessRequest(const CFTPBrowserRequest& request)
{
    if (request.type == kBrowserListFolder) {
        std::string listing;
        if (!ListFolder(request, listing))
            return;
        FTPListEntries entries;
        // After parsing, entries that cannot be browsed are removed before the listing is
        // reported.
        ParseListReply(TextFromBytes(listing), entries);
        DropUnusableEntries(request.path, entries);
        if (!Stopping())
            notifier->ReportListing(entries, request.item);
    } else if (request.type == kBrowserMakeFolder) {
        if (MakeFolder(request) && !Stopping())
            notifier->ReportFolderCreated(request.name, request.item);
    }
}

bool CFTPBrowserThread::ListFolder(const CFTPBrowserRequest& request, std::string& listing)
{
    std::string url;
    // r starts as kTransferBadName, so a path that FolderURL refuses is reported with that code
    // and no request is sent.
    int r = kTransferBadName;
    if (FolderURL(request.path, url))
        r = session->FTPList(url.c_str(), listing, CFTPBrowserPool::kListingTimeout, true);
    if (r == 0)
        return true;
    if (Stopping())
        return false;
    const CFTPBrowserPool::CTexts& texts = pool->GetTexts();
    wxString message;
    // Access denied gets the permission text with "%s" replaced by the path. Any other failure
    // gets the generic text followed by the server's last reply.
    if (r == kTransferAccessDenied) {
        message = texts.no_permission;
        message.Replace("%s", request.path);
    } else {
        message = texts.list_failed + texts.server_said + ServerReplyText(session->GetLastFTPResponse());
    }
    pool->Log(message);
    // show is request.front, so only front requests ask for the failure to be shown.
    notifier->ReportError(message, r, request.front, request.type, request.item);
    return false;
}

bool CFTPBrowserThread::MakeFolder(const CFTPBrowserRequest& request)
{
    std::string url;
    int r = kTransferBadName;
    // The name is checked again on the thread, so an invalid name never reaches the server.
    if (IsValidFTPFolderName(request.name) && FolderURL(request.path, url))
        r = session->FTPMkDir(url.c_str(), BytesOf(request.name).c_str(), true);
    if (r == 0)
        return true;
    if (Stopping())
        return false;
    const CFTPBrowserPool::CTexts& texts = pool->GetTexts();
    // When the name or path was refused locally, the bad-name text replaces the server's reply.
    // Unlike listing failures, this one is not logged.
    const wxString reply = r == kTransferBadName ? texts.bad_name : ServerReplyText(session->GetLastFTPResponse());
    notifier->ReportError(texts.mkdir_failed + texts.server_said + reply, r, request.front, request.type,
                          request.item);
    return false;
}

void CFTPBrowserThread::DropUnusableEntries(const wxString& path, FTPListEntries& entries)
{
    std::string url;
    const bool have_url = FolderURL(path, url);
    // The loop walks backwards so that erasing entry i does not shift the entries still to be
    // visited. For size 3, it visits i = 2, 1, 0.
    for (size_t i = entries.size(); i-- > 0;) {
        if (Stopping())
            return;
        const FTPListEntry& entry = entries[i];
        // "." and ".." are always dropped. A link is kept only when changing into it succeeds,
        // which costs one request per link. A stop returns with the list half filtered, and
        // ProcessRequest then reports nothing.
        bool drop = entry.name == "." || entry.name == "..";
        if (!drop && entry.kind == FTPListEntry::kKindLink)
            drop = !have_url || session->FTPChDir(url.c_str(), BytesOf(entry.name).c_str(), true) != 0;
        if (drop)
            entries.erase(entries.begin() + long(i));
    }
}

// ---- pool ----

CFTPBrowserPool::CFTPBrowserPool(CFTPBrowserReceiver* receiver, CInstallerLog* log, const wxString& host,
                                 const wxString& user, const wxString& password, int port)
    : receiver(receiver), main_notifier(receiver, -1), log(log), host(host), user(user), password(password),
      port(port)
{
    // Looked up here, on the window's thread: the catalog lookup is not safe from several threads.
    texts.no_permission = _("You do not have permission to access to the folder %s\n");
    texts.list_failed = _("An error occured while listing a folder.\n");
    texts.mkdir_failed = _("An error occured while creating a folder.\n");
    texts.server_said = _("The FTP server returned the following response:\n");
    texts.bad_name = "Please enter a valid folder name and try again.";
}

CFTPBrowserPool::~CFTPBrowserPool()
{
    Stop();
}

// Old threads are joined first. The queue is then cleared and shutdown reset under the lock;
// without that reset, new threads would leave at once and PushRequest would drop every request.
void CFTPBrowserPool::CreateThreads()
{
    if (HasThreads())
        Stop();
    {
        std::lock_guard<std::mutex> guard(queue_lock);
        queue.clear();
        shutdown = false;
    }
    main_thread = std::make_unique<CFTPBrowserThread>(&main_notifier, this, host, user, password, port, -1);
    for (int i = 0; i < kWorkers; ++i) {
        // Each notifier is stored before the worker that points to it, keeping notifiers[i] paired
        // with workers[i].
        notifiers.push_back(std::make_unique<CFTPBrowserNotifier>(receiver, i));
        workers.push_back(
            std::make_unique<CFTPBrowserThread>(notifiers.back().get(), this, host, user, password, port, i));
    }
}

void CFTPBrowserPool::StartMainThread()
{
    if (main_thread)
        main_thread->Start();
}

void CFTPBrowserPool::StartWorkers()
{
    for (auto& worker : workers)
        worker->Start();
}

void CFTPBrowserPool::RequestListing(const wxString& path, FTPBrowserItem item, bool front)
{
    CFTPBrowserRequest request;
    request.type = kBrowserListFolder;
    request.path = path;
    request.item = item;
    request.front = front;
    PushRequest(request, front);
}

void CFTPBrowserPool::RequestMakeFolder(const wxString& path, const wxString& name, FTPBrowserItem item, bool front)
{
    CFTPBrowserRequest request;
    request.type = kBrowserMakeFolder;
    request.path = path;
    request.name = name;
    request.item = item;
    request.front = front;
    PushRequest(request, front);
}

void CFTPBrowserPool::PushRequest(const CFTPBrowserRequest& request, bool front)
{
    {
        std::lock_guard<std::mutex> guard(queue_lock);
        // After Stop and before the next CreateThreads, requests are dropped without a trace.
        if (shutdown)
            return;
        if (front)
            queue.push_front(request);
        else
            queue.push_back(request);
    }
    // The notify comes after the lock is released, and it wakes one waiting thread per request.
    pending.notify_one();
}

bool CFTPBrowserPool::TakeRequest(CFTPBrowserRequest& out)
{
    std::unique_lock<std::mutex> guard(queue_lock);
    // The predicate guards against spurious wake-ups. Because shutdown is tested first, a stopping
    // pool hands out nothing, even if requests remain queued.
    pending.wait(guard, [this] { return shutdown.load() || !queue.empty(); });
    if (shutdown)
        return false;
    out = queue.front();
    queue.pop_front();
    return true;
}

size_t CFTPBrowserPool::QueuedRequests()
{
    std::lock_guard<std::mutex> guard(queue_lock);
    return queue.size();
}

void CFTPBrowserPool::Log(const wxString& text)
{
    if (log)
        log->WriteString(text);
}

void CFTPBrowserPool::Stop()
{
    {
        std::lock_guard<std::mutex> guard(queue_lock);
        // The flag is set under the same lock the waiters use. A thread between its predicate
        // check and its wait therefore cannot miss the wake-up.
        shutdown = true;
        queue.clear();
    }
    pending.notify_all();
    // Every thread sees the flag now: waiting ones wake and leave, busy ones abort their
    // transfer. Joined one after the other, they end at about the same time.
    if (main_thread) {
        main_thread->WaitForExit();
        main_thread.reset();
    }
    for (auto& worker : workers)
        worker->WaitForExit();
    workers.clear();
    // The notifiers are cleared only after the workers that hold pointers to them have been joined
    // and destroyed.
    notifiers.clear();
}
