// The FTP folder browser: lets the user pick a folder of an FTP account from a tree.
//
// Entry point (the FTP account page's Browse button):
//
//     CFTPBrowserDlg browser(parent, host, port, user, password, "/", &log, setup_caption);
//     if (browser.ShowModal() == wxID_OK)
//         folder = browser.GetPath();   // "/" or "/name/name..." from the account's root
//
// log (the run's log; may be null) and caption (the caption of the connection question; "Setup"
// when empty) are optional. On Cancel, the close box, Escape or "No" to the connection question
// ShowModal() returns wxID_CANCEL and GetPath() keeps the start folder; OK with no folder
// selected returns the start folder too.
//
// The dialog never blocks on the network: its CFTPBrowserPool connects and lists in its own
// threads (passive first, active when no data connection comes up) and reports by events 5001
// to 5004, through the dialog's listener event adapter (dialogs/ftp_browser_events.h). OK,
// Cancel and the close box end the adapter's run and detach it: what the threads queued before is
// late, nothing more is queued, and the dialog takes no more clicks on the tree or New. The tree
// shows the root (the host), lists a folder when the user activates it and fetches the listings
// of the current folder's sub-folders in the background; when the root's listing arrives it
// selects a likely web root ("htdocs", "public_html", "www", ...). Every road out of the dialog
// stops and joins the pool's threads first.
//
// The decisions are plain functions below, tested without a window.
#pragma once

#include <memory>
#include <set>
#include <vector>

#include <wx/dialog.h>
#include <wx/string.h>
#include <wx/treectrl.h>

#include "dialogs/ftp_browser_events.h"
#include "dialogs/ftp_browser_pool.h"
#include "window_base/busy_cursor.h"

class CInstallerLog;
class wxButton;
class wxStaticText;

// ---- decisions ----

// The folder path of a tree item from the names below the root: "/" for none, else "/" + the
// names joined by "/".
wxString JoinFolderPath(const std::vector<wxString>& names);

// The web-root names in the order in which they are tried.
const std::vector<wxString>& WebRootNames();
// The index of the root folder to select as the likely web root: the first of WebRootNames that
// a folder bears (whatever its case), the first such folder; -1 when none does.
int GuessWebRootIndex(const std::vector<wxString>& root_folders);

// Tracks the folders whose listing the user waits for (activated, not yet arrived), so that the
// window holds exactly one busy level while any is outstanding. Each call returns +1 when the
// busy level must begin, -1 when it must end, 0 otherwise.
class CListingWaits {
public:
    int Wait(void* item);
    int Arrived(void* item);
    int Clear();
    bool Busy() const { return !items.empty(); }

private:
    std::set<void*> items;
};

// ---- the dialog ----

// Tree item data: the folder's listing arrived (populated) / is queued (requested).
class CFTPBrowserItemData : public wxTreeItemData {
public:
    bool populated = false;
    bool requested = false;
};

class CFTPBrowserDlg : public wxDialog {
    wxDECLARE_DYNAMIC_CLASS(CFTPBrowserDlg);

public:
    enum {
        kIdOk = 10000,
        kIdTree = 10001,
        kIdCancel = 10028,
        kIdNew = 10029,
        kIdGrip = 10084,
    };
    // Tree image indices.
    enum { kIconServer, kIconFolder, kIconFolderOpen, kIconLink, kIconLinkOpen, kIconRefused, kIconCount };

    CFTPBrowserDlg();
    CFTPBrowserDlg(wxWindow* parent, const wxString& host, int port, const wxString& user, const wxString& password,
                   const wxString& start_path, CInstallerLog* log = nullptr, const wxString& caption = wxString(),
                   wxWindowID id = 10027, const wxString& title = wxString(), const wxPoint& pos = wxDefaultPosition,
                   const wxSize& size = wxSize(400, 300),
                   long style = wxCAPTION | wxCLOSE_BOX | wxSYSTEM_MENU | wxRESIZE_BORDER);
    ~CFTPBrowserDlg() override;

    // The chosen folder after OK; the start folder otherwise.
    const wxString& GetPath() const { return path; }

    // For tests and for people who look.
    wxTreeCtrl* GetTree() const { return tree; }
    wxString GetStatusText() const;
    bool IsConnected() const { return connected; }
    wxTreeItemId FindChild(const wxTreeItemId& parent, const wxString& name) const;
    CFTPBrowserItemData* ItemData(const wxTreeItemId& item) const;
    wxString GetItemPath(const wxTreeItemId& item) const;
    bool IsBusy() const { return busy_levels > 0; }
    bool HasRunningPool() const { return pool && pool->HasThreads(); }

    // Event handlers.
    void OnTreeSelChanged(wxTreeEvent& event);
    void OnTreeItemActivated(wxTreeEvent& event);
    void OnButtonftpnewClick(wxCommandEvent& event);
    void OnButtonftpokClick(wxCommandEvent& event);
    void OnButtonftpcancelClick(wxCommandEvent& event);
    void OnCloseWindow(wxCloseEvent& event);
    void OnListEvent(CFTPBrowserListEvent& event);
    void OnConnectEvent(CFTPBrowserConnectEvent& event);
    void OnFolderEvent(CFTPBrowserFolderEvent& event);
    void OnErrorEvent(CFTPBrowserErrorEvent& event);

private:
    void CreateControls();
    void SetupTree();
    void StartConnection();
    void ActivateFolder(const wxTreeItemId& item);
    wxTreeItemId AddFolderItem(const wxTreeItemId& parent, const wxString& name, bool link);
    void QueueListing(const wxString& folder, const wxTreeItemId& item);
    void RequestChildListings();
    void GuessWebRoot();
    void ExpandItem(const wxTreeItemId& item);
    void SetStatus(const wxString& text);
    void BeginBusy();
    void EndBusy();
    void ApplyWaits(int change);
    // Stops the pool under the hourglass and ends the dialog with code.
    void Finish(int code);
    // Ends the receiver's run and detaches it: the pool's reports are late from now on.
    void EndEvents();
    // OK, Cancel or the close box ran (the receiver is detached).
    bool Ended() const { return !receiver.IsAttached(); }

    wxTreeItemId pending_expand;
    wxTreeItemId selected;
    wxString host;
    wxString user;
    wxString password;
    wxString caption;
    int port = 21;
    // Declared before the pool, so that it outlives the pool's threads.
    CFTPBrowserEventQueue receiver{this};
    std::unique_ptr<CFTPBrowserPool> pool;
    bool connected = false;
    bool web_root_guessed = false;  // the guess runs once per dialog
    bool user_chose = false;        // the user selected, expanded or activated a folder
    bool connect_busy = false;      // the busy level of the connection attempt is held
    bool expanding_by_program = false;
    CListingWaits waits;
    int busy_levels = 0;            // levels this dialog holds on the busy cursor
    std::unique_ptr<CBusyCursorGuard> busy_cursor;
    wxString path;
    wxStaticText* status = nullptr;
    wxTreeCtrl* tree = nullptr;

    wxDECLARE_EVENT_TABLE();
};
