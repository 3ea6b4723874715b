#include "dialogs/hyperlink.h"

#include "engine/shell_open.h"

wxIMPLEMENT_DYNAMIC_CLASS(wxHyperLink, wxStaticText);

wxBEGIN_EVENT_TABLE(wxHyperLink, wxStaticText)
    EVT_ENTER_WINDOW(wxHyperLink::OnEnterWindow)
    EVT_LEAVE_WINDOW(wxHyperLink::OnLeaveWindow)
    EVT_LEFT_DOWN(wxHyperLink::OnClick)
    EVT_LEFT_DCLICK(wxHyperLink::OnClick)
wxEND_EVENT_TABLE()

wxHyperLink::wxHyperLink() = default;

void wxHyperLink::OnEnterWindow(wxMouseEvent&)
{
    SetCursor(link_cursor);
    Refresh(true);
}

void wxHyperLink::OnLeaveWindow(wxMouseEvent&)
{
    SetCursor(wxNullCursor);
    Refresh(true);
}

void wxHyperLink::OnClick(wxMouseEvent&)
{
    SetForegroundColour(clicked_foreground);
    SetBackgroundColour(clicked_background);
    Refresh(true);
    OpenURL(url.empty() ? GetLabel() : url);
}

void wxHyperLink::OpenURL(const wxString& address)
{
    // Web and FTP addresses go to the browser, mail addresses to the mail program; the desktop's
    // opener chooses the program from the address itself and gets the address unchanged.
    const bool known = address.StartsWith("http://") || address.StartsWith("ftp://") ||
                       address.StartsWith("mailto:");
    if (!known)
        return;
    DefaultShellOpener().Open(address);
}
