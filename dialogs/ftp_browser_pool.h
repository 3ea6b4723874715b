// The FTP work of the folder browser: one main thread that tests the connection and four workers,
// each with its own transfer session and so its own control connection, serving a queue of
// requests (list a folder, make a folder) that the browser window puts in.
//
// Threads. Every CFTPBrowserPool operation is called on one thread, the window's (GUI) thread.
// The pool's threads never touch a window: they report through a CFTPBrowserReceiver, whose
// operations run on the reporting thread (the browser window's receiver only queues events;
// tests record). Stop and the destructor join every thread before they return, so nothing is
// reported after either returned.
//
// Life: construct (no threads) -> CreateThreads -> StartMainThread (the main thread connects and
// reports) -> StartWorkers once the main thread reported success -> requests -> Stop (threads
// joined, queue emptied) -> possibly CreateThreads again for a new attempt. The destructor stops.
//
// Stopping is prompt: the flag that Stop sets is read by each thread between requests, between
// the connection attempts and between the entries it tests, and it aborts the transfer a thread
// has in flight (within about a second). A request in progress then reports nothing.
//
// Connecting (main thread): passive mode first; when libcurl's result says that no data
// connection came up (as the network check judges it), active mode; when that fails too, passive
// again with a 15-second connect time-out. The mode that the main thread leaves set is the
// process-wide FTP mode for the workers and the rest of the run; the workers never change it.
//
// Failures reach the receiver as errors: a listing refused with libcurl's 9 (access denied) gets
// "You do not have permission to access to the folder <path>", others the server's last reply.
// Listing failures are written to the log, failures to make a folder are not. A worker that
// cannot connect reports it and ends; the threads that did connect serve the queue.
//
// Paths are folders from the account's root: "/" or "/" + names joined by "/". Every name goes
// into addresses percent-encoded segment by segment, so blanks, "#" and "%" reach the named
// folder; a name or path holding a control character is refused without a request (result 43).
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <wx/string.h>

#include "transfer/ftp_list_parser.h"

class CInstallerLog;
class CTransferSession;

// The browser's handle on a tree item, handed back unchanged with each result (the window's
// wxTreeItemId value).
typedef void* FTPBrowserItem;

// True when name can be made as a folder: not empty, not "." or "..", no "/" and no control
// character. The caller removes blanks around it first.
bool IsValidFTPFolderName(const wxString& name);

// Request types.
enum FTPBrowserRequestType {
    kBrowserListFolder = 0,
    kBrowserMakeFolder = 1,
};

// One queued request (copied into and out of the queue).
struct CFTPBrowserRequest {
    int type = kBrowserListFolder;
    wxString path;              // the folder to list, or the one to make the new folder in
    wxString name;              // the new folder's name (make a folder); empty otherwise
    FTPBrowserItem item = nullptr;
    bool front = false;         // put at the front; a failure of a front request is shown
};

// What the pool's threads report. Called on the reporting thread; thread is -1 for the main
// thread, 0 to 3 for the workers. An implementation must not block on the window's thread.
class CFTPBrowserReceiver {
public:
    virtual ~CFTPBrowserReceiver() = default;
    virtual void OnBrowserListing(int thread, const FTPListEntries& entries, FTPBrowserItem item) = 0;
    virtual void OnBrowserConnection(int thread, bool connected, const wxString& message) = 0;
    virtual void OnBrowserFolderCreated(int thread, const wxString& name, FTPBrowserItem item) = 0;
    // request_type tells a failed listing from a failed folder creation.
    virtual void OnBrowserError(int thread, const wxString& message, int code, bool show, int request_type,
                                FTPBrowserItem item) = 0;
};

// The reporter that one thread holds: the receiver and the thread's index.
class CFTPBrowserNotifier {
public:
    CFTPBrowserNotifier(CFTPBrowserReceiver* receiver, int index) : receiver(receiver), index(index) {}
    virtual ~CFTPBrowserNotifier() = default;
    virtual bool ReportListing(const FTPListEntries& entries, FTPBrowserItem item);
    virtual bool ReportFolderCreated(const wxString& name, FTPBrowserItem item);
    virtual bool ReportError(const wxString& message, int code, bool show, int request_type, FTPBrowserItem item);
    virtual bool ReportConnection(bool connected, const wxString& message);

private:
    CFTPBrowserReceiver* receiver;  // null: nothing is reported
    int index;
};

class CFTPBrowserPool;

// One FTP thread of the pool.
class CFTPBrowserThread {
public:
    CFTPBrowserThread(CFTPBrowserNotifier* notifier, CFTPBrowserPool* pool, const wxString& host,
                      const wxString& user, const wxString& password, int port, int index);
    // Joins a thread that was started.
    virtual ~CFTPBrowserThread();
    CFTPBrowserThread(const CFTPBrowserThread&) = delete;
    CFTPBrowserThread& operator=(const CFTPBrowserThread&) = delete;

    // Starts the thread; false when it could not be started.
    bool Start();
    // Joins the thread when it was started; returns at once otherwise.
    void WaitForExit();

    // "ftp://" + escaped user + ":" + escaped password + "@" + host + ":" + port + path, the path
    // percent-encoded per segment. False (url empty) when the path holds a control character.
    bool BuildURL(const wxString& path, std::string& url) const;

    int Index() const { return index; }
    bool Connected() const { return connected.load(); }

private:
    void Entry();
    bool Connect();
    void ProcessRequest(const CFTPBrowserRequest& request);
    bool ListFolder(const CFTPBrowserRequest& request, std::string& listing);
    bool MakeFolder(const CFTPBrowserRequest& request);
    void DropUnusableEntries(const wxString& path, FTPListEntries& entries);
    bool FolderURL(const wxString& path, std::string& url) const;  // BuildURL, ending with "/"
    bool Stopping() const;

    wxString host;
    wxString user;
    wxString password;
    int port;
    std::unique_ptr<CTransferSession> session;  // lives while the thread runs
    CFTPBrowserNotifier* notifier;              // not owned
    CFTPBrowserPool* pool;                      // not owned
    std::thread thread;
    int index;                                  // -1 main thread, 0 to 3 workers
    std::atomic<bool> connected{false};
};

class CFTPBrowserPool {
public:
    static constexpr int kWorkers = 4;
    // Seconds: a whole listing; the connect time-out of the last connection attempt.
    static constexpr int kListingTimeout = 30;
    static constexpr int kFallbackConnectTimeout = 15;

    // receiver and log are not owned and may be null; both must outlive the pool's threads.
    CFTPBrowserPool(CFTPBrowserReceiver* receiver, CInstallerLog* log, const wxString& host, const wxString& user,
                    const wxString& password, int port);
    // Stops (joins) the threads.
    virtual ~CFTPBrowserPool();
    CFTPBrowserPool(const CFTPBrowserPool&) = delete;
    CFTPBrowserPool& operator=(const CFTPBrowserPool&) = delete;

    // Builds the main thread and the workers (none started), with an empty queue. Stops threads
    // that are still there first.
    void CreateThreads();
    void StartMainThread();
    void StartWorkers();
    // Queue requests: at the front when front, else at the back.
    void RequestListing(const wxString& path, FTPBrowserItem item, bool front);
    void RequestMakeFolder(const wxString& path, const wxString& name, FTPBrowserItem item, bool front);
    // Ends and joins every thread; queued requests are dropped. Returns within about a second
    // plus the time a server takes to accept a closing connection.
    void Stop();

    // For the threads.
    void PushRequest(const CFTPBrowserRequest& request, bool front);
    // Waits for a request; false when the pool stops.
    bool TakeRequest(CFTPBrowserRequest& out);
    void Log(const wxString& text);
    const std::atomic<bool>& ShutdownFlag() const { return shutdown; }
    bool ShuttingDown() const { return shutdown.load(); }

    // The texts of the threads' reports, looked up on the window's thread when the pool is built.
    struct CTexts {
        wxString no_permission;  // "%s" stands for the folder's path
        wxString list_failed;
        wxString mkdir_failed;
        wxString server_said;
        wxString bad_name;
    };
    const CTexts& GetTexts() const { return texts; }

    // Number of requests waiting (tests).
    size_t QueuedRequests();
    bool HasThreads() const { return main_thread != nullptr || !workers.empty(); }

private:
    CFTPBrowserReceiver* receiver;
    std::unique_ptr<CFTPBrowserThread> main_thread;
    CFTPBrowserNotifier main_notifier;
    CInstallerLog* log;
    std::vector<std::unique_ptr<CFTPBrowserThread>> workers;
    std::vector<std::unique_ptr<CFTPBrowserNotifier>> notifiers;  // notifiers[i] belongs to workers[i]
    std::mutex queue_lock;
    std::condition_variable pending;
    std::deque<CFTPBrowserRequest> queue;
    std::atomic<bool> shutdown{false};
    CTexts texts;
    wxString host;
    wxString user;
    wxString password;
    int port;
};
