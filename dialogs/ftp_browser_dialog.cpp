/*
 * Builds the folder tree of an FTP browser over a pool of worker threads whose reports arrive as
 * events on the GUI thread. The constructor creates the controls, then starts the pool's main
 * thread; the connection report enables the tree, starts the workers and activates the root.
 * Activating or selecting a folder queues its listing in front, and each arrival adds its folder
 * and link entries as child items, then queues background listings of the current folder's
 * children. CListingWaits and busy_levels keep the hourglass balanced, and Finish detaches the
 * event receiver before stopping the pool, so reports queued earlier are dropped as late.
 */
#include "dialogs/ftp_browser_dialog.h"

#include <wx/bitmap.h>
#include <wx/button.h>
#include <wx/dcmemory.h>
#include <wx/imaglist.h>
#include <wx/intl.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/utils.h>

#include "dialogs/ftp_browser_new_dialog.h"
#include "dialogs/size_grip.h"
#include "transfer/transfer_session.h"

// ---- decisions ----

wxString JoinFolderPath(const std::vector<wxString>& names)
{
    wxString out;
    // Each name gets its own leading slash, so ["a", "b"] gives "/a/b"; only an empty list, the
    // root, gives "/".
    for (const wxString& name : names)
        out += "/" + name;
    return out.empty() ? wxString("/") : out;
}

const std::vector<wxString>& WebRootNames()
{
    static const std::vector<wxString> kNames = {"htdocs", "public_html", "wwwroot",  "www",       "html",
                                                "web",    "web_root",    "webroot",  "htmlroot", "html_root"};
    return kNames;
}

int GuessWebRootIndex(const std::vector<wxString>& root_folders)
{
    // The outer loop runs over the names in priority order, so priority beats folder order: for
    // folders ["www", "HTDocs"] "htdocs" matches first and the result is 1. Only the folder's side
    // is lowered, since the listed names are already lower case.
    for (const wxString& name : WebRootNames()) {
        for (size_t i = 0; i < root_folders.size(); ++i) {
            if (root_folders[i].Lower() == name)
                return int(i);
        }
    }
    return -1;
}

int CListingWaits::Wait(void* item)
{
    // Returns 1 only when the first waiting folder goes in; a second folder, or the same one
    // again, returns 0 and so keeps a single busy level.
    const bool was_busy = Busy();
    items.insert(item);
    return was_busy ? 0 : 1;
}

int CListingWaits::Arrived(void* item)
{
    // A folder that was never waited for, or has already arrived, changes nothing; -1 comes only
    // when the last one leaves the set.
    if (items.erase(item) == 0)
        return 0;
    return Busy() ? 0 : -1;
}

int CListingWaits::Clear()
{
    // Drops every wait at once and returns -1 only if a busy level was held, so Finish releases it
    // exactly once.
    const bool was_busy = Busy();
    items.clear();
    return was_busy ? -1 : 0;
}

// ---- icons ----

namespace {

// Every icon is drawn on a bitmap of this size, the size SetupTree gives the image list.
const int kIconWidth = 17;
const int kIconHeight = 14;

void DrawFolder(wxDC& dc, bool open)
{
    const wxColour edge(128, 96, 0);
    const wxColour body(255, 214, 90);
    const wxColour front(255, 236, 150);
    dc.SetPen(wxPen(edge));
    dc.SetBrush(wxBrush(body));
    // The tab, then the back.
    dc.DrawRectangle(1, 2, 6, 3);
    dc.DrawRectangle(1, 3, 14, 10);
    // The open state draws a lighter front flap over the lower part of the back.
    if (open) {
        dc.SetBrush(wxBrush(front));
        const wxPoint flap[] = {wxPoint(3, 6), wxPoint(16, 6), wxPoint(14, 12), wxPoint(1, 12)};
        dc.DrawPolygon(4, flap);
    }
}

void DrawLinkMark(wxDC& dc)
{
    dc.SetPen(wxPen(wxColour(0, 0, 0)));
    dc.SetBrush(wxBrush(wxColour(255, 255, 255)));
    dc.DrawRectangle(0, 7, 7, 7);
    dc.SetPen(wxPen(wxColour(0, 0, 160)));
    dc.DrawLine(2, 12, 5, 9);
    dc.DrawLine(3, 9, 5, 9);
    dc.DrawLine(5, 9, 5, 11);
}

void DrawBarredMark(wxDC& dc)
{
    dc.SetPen(wxPen(wxColour(200, 0, 0), 2));
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    dc.DrawCircle(11, 8, 4);
    dc.DrawLine(8, 11, 14, 5);
}

void DrawServer(wxDC& dc)
{
    dc.SetPen(wxPen(wxColour(60, 60, 60)));
    dc.SetBrush(wxBrush(wxColour(190, 190, 200)));
    dc.DrawRectangle(4, 0, 9, 14);
    dc.SetPen(wxPen(wxColour(90, 90, 100)));
    for (int y = 3; y <= 7; y += 2)
        dc.DrawLine(6, y, 11, y);
    dc.SetPen(wxPen(wxColour(0, 170, 0)));
    dc.DrawLine(6, 11, 8, 11);
}

wxBitmap MakeIcon(int index)
{
    // The background colour becomes the mask below, so everything left undrawn shows through.
    const wxColour mask(255, 0, 255);
    wxBitmap bitmap(kIconWidth, kIconHeight, 24);
    {
        // The memory DC lives only in this block, so the bitmap is released from it before the
        // mask is built from it.
        wxMemoryDC dc(bitmap);
        dc.SetBackground(wxBrush(mask));
        dc.Clear();
        switch (index) {
        case CFTPBrowserDlg::kIconServer:
            DrawServer(dc);
            break;
        case CFTPBrowserDlg::kIconFolder:
        case CFTPBrowserDlg::kIconFolderOpen:
            DrawFolder(dc, index == CFTPBrowserDlg::kIconFolderOpen);
            break;
        case CFTPBrowserDlg::kIconLink:
        case CFTPBrowserDlg::kIconLinkOpen:
            DrawFolder(dc, index == CFTPBrowserDlg::kIconLinkOpen);
            DrawLinkMark(dc);
            break;
        // Every other index, which in the present enum is kIconRefused, gets a closed folder with
        // the red barred circle.
        default:
            DrawFolder(dc, false);
            DrawBarredMark(dc);
            break;
        }
    }
    bitmap.SetMask(new wxMask(bitmap, mask));
    return bitmap;
}

} // namespace

// ---- the dialog ----

wxIMPLEMENT_DYNAMIC_CLASS(CFTPBrowserDlg, wxDialog);

// The expanding notification goes to the same handler as a selection change, so expanding a folder
// by hand also makes it current; ExpandItem's flag keeps the program's own expansions out.
wxBEGIN_EVENT_TABLE(CFTPBrowserDlg, wxDialog)
    EVT_TREE_SEL_CHANGED(CFTPBrowserDlg::kIdTree, CFTPBrowserDlg::OnTreeSelChanged)
    EVT_TREE_ITEM_EXPANDING(CFTPBrowserDlg::kIdTree, CFTPBrowserDlg::OnTreeSelChanged)
    EVT_TREE_ITEM_ACTIVATED(CFTPBrowserDlg::kIdTree, CFTPBrowserDlg::OnTreeItemActivated)
    EVT_BUTTON(CFTPBrowserDlg::kIdNew, CFTPBrowserDlg::OnButtonftpnewClick)
    EVT_BUTTON(CFTPBrowserDlg::kIdOk, CFTPBrowserDlg::OnButtonftpokClick)
    EVT_BUTTON(CFTPBrowserDlg::kIdCancel, CFTPBrowserDlg::OnButtonftpcancelClick)
    EVT_CLOSE(CFTPBrowserDlg::OnCloseWindow)
    EVT_FTP_BROWSER_LIST(CFTPBrowserDlg::OnListEvent)
    EVT_FTP_BROWSER_CONNECT(CFTPBrowserDlg::OnConnectEvent)
    EVT_FTP_BROWSER_FOLDER(CFTPBrowserDlg::OnFolderEvent)
    EVT_FTP_BROWSER_ERROR(CFTPBrowserDlg::OnErrorEvent)
wxEND_EVENT_TABLE()

CFTPBrowserDlg::CFTPBrowserDlg() = default;

CFTPBrowserDlg::CFTPBrowserDlg(wxWindow* parent, const wxString& server_host, int server_port,
                               const wxString& login_user, const wxString& login_password, const wxString& start_path,
                               CInstallerLog* log, const wxString& caption, wxWindowID id, const wxString& title,
                               const wxPoint& pos, const wxSize& size, long style)
    : host(server_host), user(login_user), password(login_password),
      caption(caption.empty() ? wxString("Setup") : caption), port(server_port),
      path(start_path)
{
    // The pool reports to the receiver member, which is declared before it and so outlives its
    // threads.
    pool = std::make_unique<CFTPBrowserPool>(&receiver, log, server_host, login_user, login_password, server_port);
    busy_cursor = std::make_unique<CBusyCursorGuard>(this);

    // Keeps the dialog's command events from travelling up to the parent window.
    SetExtraStyle(GetExtraStyle() | wxWS_EX_BLOCK_EVENTS);
    wxDialog::Create(parent, id, title.empty() ? wxString(_("Browse for FTP folder")) : title, pos, size, style,
                     "dialog");
    CreateControls();
    if (GetSizer()) {
        GetSizer()->Fit(this);
        GetSizer()->SetSizeHints(this);
    }
    Centre();
    // The connection starts only once the controls exist, since it disables the tree and the
    // reports it causes touch the tree and the status text.
    StartConnection();
}

CFTPBrowserDlg::~CFTPBrowserDlg()
{
    // Detaches first so no queued report reaches a dialog being destroyed, then stops the pool's
    // threads, then gives back any busy levels still held until busy_levels reaches zero.
    EndEvents();
    if (pool)
        pool->Stop();
    while (busy_levels > 0)
        EndBusy();
}

void CFTPBrowserDlg::CreateControls()
{
    auto* top = new wxBoxSizer(wxVERTICAL);
    SetSizer(top);
    top->Add(new wxStaticText(this, wxID_STATIC, _("Select an FTP folder")), 0,
             wxALIGN_LEFT | wxLEFT | wxRIGHT | wxTOP, 10);
    status = new wxStaticText(this, wxID_STATIC, _("Idle"), wxDefaultPosition, wxDefaultSize,
                              wxALIGN_CENTRE_HORIZONTAL | wxST_NO_AUTORESIZE);
    top->Add(status, 0, wxGROW | wxALL, 5);
    tree = new wxTreeCtrl(this, kIdTree, wxDefaultPosition, wxSize(300, 300),
                          wxTR_HAS_BUTTONS | wxTR_ROW_LINES | wxTR_HAS_VARIABLE_ROW_HEIGHT | wxTR_SINGLE);
    top->Add(tree, 1, wxGROW | wxALL, 5);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    top->Add(buttons, 0, wxGROW | wxLEFT | wxRIGHT | wxTOP, 5);
    buttons->Add(new wxButton(this, kIdNew, _("Make New Folder")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    buttons->AddStretchSpacer();
    auto* ok = new wxButton(this, kIdOk, _("OK"));
    ok->SetDefault();
    buttons->Add(ok, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    buttons->Add(new wxButton(this, kIdCancel, _("Cancel")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    top->Add(new SizeGrip(this, kIdGrip, wxDefaultPosition, wxSize(12, 12), wxNO_BORDER, wxDefaultValidator,
                          "scrollBar"),
             0, wxALIGN_RIGHT, 0);
    // Escape presses Cancel, so that it stops the pool like the button.
    SetEscapeId(kIdCancel);
    SetAffirmativeId(kIdOk);

    // SetupTree needs the tree created above, and SetStatus needs the status text.
    SetupTree();
    SetStatus("Connecting to server..");
}

void CFTPBrowserDlg::SetupTree()
{
    auto* images = new wxImageList(kIconWidth, kIconHeight, true, kIconCount);
    // Images are added in enum order, so list index i is the icon MakeIcon drew for enum value i;
    // AssignImageList hands the list's ownership to the tree.
    for (int i = 0; i < kIconCount; ++i)
        images->Add(MakeIcon(i));
    tree->AssignImageList(images);
    // The root carries item data like every folder, so ItemData, ActivateFolder and listings work
    // on it; its text is the host name.
    const wxTreeItemId root = tree->AddRoot(host, kIconServer, kIconServer, new CFTPBrowserItemData);
    (void)root;
}

wxString CFTPBrowserDlg::GetStatusText() const
{
    // The status control is null in a dialog built with the default constructor.
    return status ? status->GetLabel() : wxString();
}

void CFTPBrowserDlg::SetStatus(const wxString& text)
{
    status->SetLabel(text);
}

void CFTPBrowserDlg::BeginBusy()
{
    ++busy_levels;
    busy_cursor->Begin();
}

void CFTPBrowserDlg::EndBusy()
{
    // Ignores an end for a level this dialog does not hold, so busy_levels never goes below zero.
    if (busy_levels == 0)
        return;
    --busy_levels;
    busy_cursor->End();
}

void CFTPBrowserDlg::ApplyWaits(int change)
{
    if (change > 0) {
        BeginBusy();
    } else if (change < 0) {
        // When the last waited listing arrives, the "Listing ..." status is cleared together with
        // the hourglass.
        SetStatus(wxString());
        EndBusy();
    }
}

CFTPBrowserItemData* CFTPBrowserDlg::ItemData(const wxTreeItemId& item) const
{
    if (!item.IsOk())
        return nullptr;
    return static_cast<CFTPBrowserItemData*>(tree->GetItemData(item));
}

wxString CFTPBrowserDlg::GetItemPath(const wxTreeItemId& item) const
{
    std::vector<wxString> names;
    const wxTreeItemId root = tree->GetRootItem();
    // Walks up to, but not including, the root, inserting each name at the front: an item "b"
    // under "a" gives ["a", "b"] and so "/a/b"; the root itself gives "/".
    for (wxTreeItemId at = item; at.IsOk() && at != root; at = tree->GetItemParent(at))
        names.insert(names.begin(), tree->GetItemText(at));
    return JoinFolderPath(names);
}

wxTreeItemId CFTPBrowserDlg::FindChild(const wxTreeItemId& parent, const wxString& name) const
{
    wxTreeItemIdValue cookie;
    for (wxTreeItemId child = tree->GetFirstChild(parent, cookie); child.IsOk();
         child = tree->GetNextChild(parent, cookie)) {
        if (tree->GetItemText(child) == name)
            return child;
    }
    return wxTreeItemId();
}

wxTreeItemId CFTPBrowserDlg::AddFolderItem(const wxTreeItemId& parent, const wxString& name, bool link)
{
    // A name already shown under the parent returns that item, so a repeated listing or a
    // folder-created report never doubles a child.
    const wxTreeItemId existing = FindChild(parent, name);
    if (existing.IsOk())
        return existing;
    const int normal = link ? kIconLink : kIconFolder;
    const int open = link ? kIconLinkOpen : kIconFolderOpen;
    return tree->AppendItem(parent, name, normal, open, new CFTPBrowserItemData);
}

void CFTPBrowserDlg::StartConnection()
{
    // The tree stays disabled until the connection report arrives; connect_busy makes a retry
    // reuse the busy level the first attempt took instead of adding another.
    tree->Disable();
    connected = false;
    if (!connect_busy) {
        connect_busy = true;
        BeginBusy();
    }
    pool->CreateThreads();
    pool->StartMainThread();
}

void CFTPBrowserDlg::OnConnectEvent(CFTPBrowserConnectEvent& event)
{
    // Only the report from thread -1 counts as the connection result; other threads' reports and
    // reports queued before the run ended are ignored.
    if (receiver.IsLate(event) || event.thread != -1)
        return;
    tree->Enable();
    if (connect_busy) {
        connect_busy = false;
        EndBusy();
    }
    connected = event.connected;
    if (connected) {
        SetStatus("Connected");
        // On success the workers start and the root is activated, which queues its listing in
        // front and waits for it.
        pool->StartWorkers();
        ActivateFolder(tree->GetRootItem());
        return;
    }
    // On failure the pool is stopped before the modal question; Yes starts the connection again,
    // No ends the dialog as Cancel.
    pool->Stop();
    const wxString text = wxString(_("Error connecting to FTP server:\n")) + event.message + "\n" + _("Retry?");
    wxMessageDialog question(this, text, caption, wxYES_NO | wxICON_EXCLAMATION);
    if (question.ShowModal() == wxID_YES)
        StartConnection();
    else
        Finish(wxID_CANCEL);
}

void CFTPBrowserDlg::OnTreeItemActivated(wxTreeEvent& event)
{
    if (!connected || Ended())
        return;
    // Activating the root is not a choice, so the web-root guess may still select a folder
    // afterwards.
    if (event.GetItem().IsOk() && event.GetItem() != tree->GetRootItem())
        user_chose = true;
    ActivateFolder(event.GetItem());
    event.Skip();
}

void CFTPBrowserDlg::ActivateFolder(const wxTreeItemId& item)
{
    CFTPBrowserItemData* data = ItemData(item);
    if (!data)
        return;
    // pending_expand makes OnListEvent expand this folder when its listing arrives.
    selected = item;
    pending_expand = item;
    // A folder already listed only has its children's listings fetched; otherwise its own listing
    // is queued in front, since it is now the selected item, and the hourglass waits for it.
    if (data->populated) {
        tree->SetFocus();
        RequestChildListings();
    } else {
        QueueListing(GetItemPath(item), item);
        ApplyWaits(waits.Wait(item.GetID()));
    }
}

void CFTPBrowserDlg::OnTreeSelChanged(wxTreeEvent& event)
{
    // Skip comes first so the tree's own handling always runs, even when this handler returns
    // early.
    event.Skip();
    if (!connected || Ended() || !event.GetItem().IsOk())
        return;
    // Expansions made by ExpandItem are ignored here, so they neither move the current folder nor
    // count as the user's choice.
    if (expanding_by_program && event.GetEventType() == wxEVT_TREE_ITEM_EXPANDING)
        return;
    if (event.GetItem() != tree->GetRootItem())
        user_chose = true;
    selected = event.GetItem();
    tree->SetFocus();
    RequestChildListings();
}

void CFTPBrowserDlg::QueueListing(const wxString& folder, const wxTreeItemId& item)
{
    CFTPBrowserItemData* data = ItemData(item);
    if (!data)
        return;
    // A listing for the current folder goes to the front of the pool's queue and may be sent again
    // while already requested; any other folder is queued once, until its listing arrives and
    // clears requested.
    const bool front = item == selected;
    if (data->requested && !front)
        return;  // a background listing is queued once
    data->requested = true;
    if (front)
        SetStatus("Listing " + folder);
    pool->RequestListing(folder, item.GetID(), front);
}

void CFTPBrowserDlg::RequestChildListings()
{
    if (!selected.IsOk())
        return;
    wxTreeItemIdValue cookie;
    // Prefetches the listings of the current folder's children that have not arrived, so their
    // sub-folders are already in the tree when they are expanded.
    for (wxTreeItemId child = tree->GetFirstChild(selected, cookie); child.IsOk();
         child = tree->GetNextChild(selected, cookie)) {
        const CFTPBrowserItemData* data = ItemData(child);
        if (data && !data->populated)
            QueueListing(GetItemPath(child), child);
    }
}

void CFTPBrowserDlg::OnListEvent(CFTPBrowserListEvent& event)
{
    if (receiver.IsLate(event))
        return;
    const wxTreeItemId item(event.item);
    CFTPBrowserItemData* data = ItemData(item);
    if (!data)
        return;
    // Entries are added only the first time, so a folder listed again keeps its items and only has
    // its flags and wait updated; only folders and links become items, files are left out.
    if (!data->populated) {
        for (const FTPListEntry& entry : event.entries) {
            if (entry.kind == FTPListEntry::kKindFolder || entry.kind == FTPListEntry::kKindLink)
                AddFolderItem(item, entry.name, entry.kind == FTPListEntry::kKindLink);
        }
    }
    data->requested = false;
    data->populated = true;
    ApplyWaits(waits.Arrived(item.GetID()));
    // Expands the folder the user activated, once, when its own listing arrives.
    if (item == pending_expand) {
        pending_expand = wxTreeItemId();
        ExpandItem(item);
    }
    // The root's listing expands the root and runs the one web-root guess, which may move the
    // current folder before the child listings below are requested.
    if (item == tree->GetRootItem()) {
        ExpandItem(item);
        GuessWebRoot();
    }
    tree->Refresh();
    RequestChildListings();
}

void CFTPBrowserDlg::GuessWebRoot()
{
    // Once, and never over a folder the user chose.
    if (web_root_guessed || user_chose)
        return;
    // Marked before the search, so a root with no likely folder is not searched again.
    web_root_guessed = true;
    const wxTreeItemId root = tree->GetRootItem();
    std::vector<wxString> names;
    std::vector<wxTreeItemId> children;
    wxTreeItemIdValue cookie;
    // Names and ids are gathered side by side, so the index GuessWebRootIndex returns picks the
    // matching item.
    for (wxTreeItemId child = tree->GetFirstChild(root, cookie); child.IsOk();
         child = tree->GetNextChild(root, cookie)) {
        names.push_back(tree->GetItemText(child));
        children.push_back(child);
    }
    const int index = GuessWebRootIndex(names);
    if (index < 0)
        return;
    tree->SelectItem(children[size_t(index)]);
    // The toolkit may not report a selection it was told to make: the folder is the current one
    // either way.
    selected = children[size_t(index)];
}

void CFTPBrowserDlg::OnFolderEvent(CFTPBrowserFolderEvent& event)
{
    if (receiver.IsLate(event))
        return;
    const wxTreeItemId item(event.item);
    if (!ItemData(item))
        return;
    // The report carries the parent item; AddFolderItem returns the existing child when the name
    // is already shown.
    const wxTreeItemId made = AddFolderItem(item, event.name, false);
    ExpandItem(item);
    // The new folder becomes the chosen one, so that OK takes it; the web-root guess leaves it be.
    user_chose = true;
    tree->SelectItem(made);
    tree->EnsureVisible(made);
    selected = made;
}

void CFTPBrowserDlg::ExpandItem(const wxTreeItemId& item)
{
    // The toolkit reports its own expansions as the user's; only the user's move the current
    // folder.
    expanding_by_program = true;
    tree->Expand(item);
    expanding_by_program = false;
}

void CFTPBrowserDlg::OnErrorEvent(CFTPBrowserErrorEvent& event)
{
    if (receiver.IsLate(event))
        return;
    const wxTreeItemId item(event.item);
    // A listing refused with access denied marks the folder with the refused icon in both its
    // normal and selected states, whether or not the error is shown.
    const bool listing = event.request_type == kBrowserListFolder;
    if (listing && event.code == kTransferAccessDenied && ItemData(item)) {
        tree->SetItemImage(item, kIconRefused, wxTreeItemIcon_Normal);
        tree->SetItemImage(item, kIconRefused, wxTreeItemIcon_Selected);
    }
    if (!event.show)
        return;
    // For a shown listing error the folder stops waiting: it will not be expanded, and its wait
    // ends, which may drop the hourglass.
    if (listing) {
        if (item == pending_expand)
            pending_expand = wxTreeItemId();
        ApplyWaits(waits.Arrived(item.GetID()));
    }
    wxMessageDialog box(this, event.message, "Setup", wxOK | wxICON_EXCLAMATION);
    box.ShowModal();
}

void CFTPBrowserDlg::OnButtonftpnewClick(wxCommandEvent& event)
{
    event.Skip();
    if (!connected || Ended())
        return;
    // The new folder goes under the tree's selection, else the current folder, else the root.
    wxTreeItemId item = tree->GetSelection();
    if (!item.IsOk())
        item = selected.IsOk() ? selected : tree->GetRootItem();
    CFTPBrowserNewDlg dialog(wxString(), GetItemPath(item), this, 10081, _("New FTP Folder"), wxDefaultPosition,
                             wxSize(400, 300), wxCAPTION | wxCLOSE_BOX | wxSYSTEM_MENU);
    // The browser may have ended while the modal dialog ran, so Ended is checked again before
    // asking the pool; the item id lets the folder report find its parent.
    if (dialog.ShowModal() == wxID_OK && !Ended())
        pool->RequestMakeFolder(dialog.GetParentPath(), dialog.GetFolderName(), item.GetID(), true);
}

void CFTPBrowserDlg::EndEvents()
{
    // From here Ended() is true and every report still queued is late.
    receiver.EndRun();
    receiver.Detach();
}

void CFTPBrowserDlg::Finish(int code)
{
    // Detaching comes first so nothing queued during the stop is handled; the hourglass covers the
    // wait for the pool's threads.
    EndEvents();
    wxBeginBusyCursor();
    pool->Stop();
    // Releases the listing wait and the connection's busy level, so the dialog holds no level when
    // it ends.
    ApplyWaits(waits.Clear());
    if (connect_busy) {
        connect_busy = false;
        EndBusy();
    }
    if (code == wxID_OK) {
        // Only OK with a selected item changes path; otherwise it keeps the start folder.
        const wxTreeItemId item = tree->GetSelection();
        if (item.IsOk())
            path = GetItemPath(item);
    }
    // A dialog shown without ShowModal is hidden instead.
    if (IsModal())
        EndModal(code);
    else
        Hide();
    wxEndBusyCursor();
}

void CFTPBrowserDlg::OnButtonftpokClick(wxCommandEvent& event)
{
    // Consumed here, so the dialog's own handling of the affirmative and escape ids does not end
    // it a second time.
    event.Skip(false);
    Finish(wxID_OK);
}

void CFTPBrowserDlg::OnButtonftpcancelClick(wxCommandEvent& event)
{
    event.Skip(false);
    Finish(wxID_CANCEL);
}

void CFTPBrowserDlg::OnCloseWindow(wxCloseEvent&)
{
    // The close box ends as Cancel through Finish; the close event is not passed on to the default
    // close handling.
    Finish(wxID_CANCEL);
}
