// The four events through which the folder browser's FTP threads reach its window, each of an event
// type of its own (declared below, so they never meet the installer's events, window_base/events.h)
// and with its id (5001 to 5004), and the receiver that turns the threads' reports into them. The
// receiver is the window's listener event adapter (window_base/listener_events.h): it queues a
// clone of each event on the window with wxQueueEvent, stamped with its current run, and the
// window drops what its IsLate() marks and detaches it when it ends. The event (and each Clone)
// owns its own copy of every text, so nothing is shared between the thread and the window's thread.
#pragma once

#include <wx/event.h>
#include <wx/string.h>

#include "dialogs/ftp_browser_pool.h"
#include "window_base/listener_events.h"

enum FTPBrowserEventId {
    kBrowserListEventId = 5001,
    kBrowserConnectEventId = 5002,
    kBrowserFolderEventId = 5003,
    kBrowserErrorEventId = 5004,
};

class CFTPBrowserListEvent;
class CFTPBrowserConnectEvent;
class CFTPBrowserFolderEvent;
class CFTPBrowserErrorEvent;
wxDECLARE_EVENT(kEvtBrowserList, CFTPBrowserListEvent);
wxDECLARE_EVENT(kEvtBrowserConnect, CFTPBrowserConnectEvent);
wxDECLARE_EVENT(kEvtBrowserFolder, CFTPBrowserFolderEvent);
wxDECLARE_EVENT(kEvtBrowserError, CFTPBrowserErrorEvent);

// A folder's listing arrived: its sub-folders and links, in the server's order.
class CFTPBrowserListEvent : public wxEvent {
public:
    CFTPBrowserListEvent(const FTPListEntries& entries, FTPBrowserItem item, int thread);
    CFTPBrowserListEvent(const CFTPBrowserListEvent& other);
    wxEvent* Clone() const override;

    FTPListEntries entries;
    FTPBrowserItem item;
    int thread;
};

// A thread's connection attempt ended; message says why it failed ("" when connected).
class CFTPBrowserConnectEvent : public wxEvent {
public:
    CFTPBrowserConnectEvent(bool connected, const wxString& message, int thread);
    CFTPBrowserConnectEvent(const CFTPBrowserConnectEvent& other);
    wxEvent* Clone() const override;

    bool connected;
    wxString message;
    int thread;
};

// A folder was made: its name and the item of the folder it was made in.
class CFTPBrowserFolderEvent : public wxEvent {
public:
    CFTPBrowserFolderEvent(const wxString& name, FTPBrowserItem item, int thread);
    CFTPBrowserFolderEvent(const CFTPBrowserFolderEvent& other);
    wxEvent* Clone() const override;

    wxString name;
    FTPBrowserItem item;
    int thread;
};

// A request failed: code is libcurl's result; show is set for requests the user waits for.
class CFTPBrowserErrorEvent : public wxEvent {
public:
    CFTPBrowserErrorEvent(const wxString& message, int code, bool show, int thread, FTPBrowserItem item,
                          int request_type);
    CFTPBrowserErrorEvent(const CFTPBrowserErrorEvent& other);
    wxEvent* Clone() const override;

    wxString message;
    int code;
    bool show;
    int thread;
    FTPBrowserItem item;
    int request_type;  // kBrowserListFolder or kBrowserMakeFolder
};

// Queues each report of the pool's threads as one of the events above on target, through the
// adapter's Post: stamped with the current run, nothing once detached. It is never an installer
// context's listener.
class CFTPBrowserEventQueue : public CListenerEventAdapter, public CFTPBrowserReceiver {
public:
    explicit CFTPBrowserEventQueue(wxEvtHandler* target) : CListenerEventAdapter(target) {}
    void OnBrowserListing(int thread, const FTPListEntries& entries, FTPBrowserItem item) override;
    void OnBrowserConnection(int thread, bool connected, const wxString& message) override;
    void OnBrowserFolderCreated(int thread, const wxString& name, FTPBrowserItem item) override;
    void OnBrowserError(int thread, const wxString& message, int code, bool show, int request_type,
                        FTPBrowserItem item) override;
};

typedef void (wxEvtHandler::*CFTPBrowserListEventFunction)(CFTPBrowserListEvent&);
typedef void (wxEvtHandler::*CFTPBrowserConnectEventFunction)(CFTPBrowserConnectEvent&);
typedef void (wxEvtHandler::*CFTPBrowserFolderEventFunction)(CFTPBrowserFolderEvent&);
typedef void (wxEvtHandler::*CFTPBrowserErrorEventFunction)(CFTPBrowserErrorEvent&);

#define EVT_FTP_BROWSER_LIST(func)                                                                                     \
    wx__DECLARE_EVT1(kEvtBrowserList, kBrowserListEventId, wxEVENT_HANDLER_CAST(CFTPBrowserListEventFunction, func))
#define EVT_FTP_BROWSER_CONNECT(func)                                                                                  \
    wx__DECLARE_EVT1(kEvtBrowserConnect, kBrowserConnectEventId,                                                       \
                     wxEVENT_HANDLER_CAST(CFTPBrowserConnectEventFunction, func))
#define EVT_FTP_BROWSER_FOLDER(func)                                                                                   \
    wx__DECLARE_EVT1(kEvtBrowserFolder, kBrowserFolderEventId,                                                         \
                     wxEVENT_HANDLER_CAST(CFTPBrowserFolderEventFunction, func))
#define EVT_FTP_BROWSER_ERROR(func)                                                                                    \
    wx__DECLARE_EVT1(kEvtBrowserError, kBrowserErrorEventId, wxEVENT_HANDLER_CAST(CFTPBrowserErrorEventFunction, func))
