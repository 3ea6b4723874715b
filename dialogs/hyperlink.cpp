/*
 * Makes a static text act as a link: pointer events switch the cursor and repaint it, and a click
 * recolours it and opens its address. Enter and leave may come from the toolkit or be made up
 * here. The first motion without a prior enter counts as entering, and a 50 ms timer then checks
 * the pointer until it is outside, which counts as leaving. pointer_inside and leave_check are the
 * state these handlers share.
 */
#include "dialogs/hyperlink.h"

#include <wx/link.h>
#include <wx/utils.h>

#include "engine/shell_open.h"

wxFORCE_LINK_THIS_MODULE(hyperlink);

wxIMPLEMENT_DYNAMIC_CLASS(wxHyperLink, wxStaticText);

wxBEGIN_EVENT_TABLE(wxHyperLink, wxStaticText)
    EVT_ENTER_WINDOW(wxHyperLink::OnEnterWindow)
    EVT_LEAVE_WINDOW(wxHyperLink::OnLeaveWindow)
    EVT_LEFT_DOWN(wxHyperLink::OnClick)
    EVT_LEFT_DCLICK(wxHyperLink::OnClick)
    EVT_MOTION(wxHyperLink::OnMotion)
    EVT_TIMER(wxID_ANY, wxHyperLink::OnLeaveCheck)
wxEND_EVENT_TABLE()

wxHyperLink::wxHyperLink() = default;

namespace {

const int kLeaveCheckMs = 50;

} // namespace

void wxHyperLink::SetLabel(const wxString& label)
{
    wxStaticText::SetLabel(EscapeMnemonics(label));
}

wxString wxHyperLink::GetLabel() const
{
    // Reverses the escaping in SetLabel: "A & B" is stored as "A && B" and returned as "A & B".
    return RemoveMnemonics(wxStaticText::GetLabel());
}

void wxHyperLink::OnEnterWindow(wxMouseEvent&)
{
    pointer_inside = true;
    // Starts the timer only when it is stopped, so a second enter does not restart it.
    if (!leave_check.IsRunning())
        leave_check.Start(kLeaveCheckMs);
    SetCursor(link_cursor);
    Refresh(true);
}

void wxHyperLink::OnLeaveWindow(wxMouseEvent&)
{
    pointer_inside = false;
    // Stopped on leaving, so the check stops firing until the next enter.
    leave_check.Stop();
    SetCursor(wxNullCursor);
    Refresh(true);
}

void wxHyperLink::OnMotion(wxMouseEvent& event)
{
    if (!pointer_inside) {
        wxMouseEvent enter(wxEVT_ENTER_WINDOW);
        enter.SetEventObject(this);
        OnEnterWindow(enter);
    }
    event.Skip();
}

void wxHyperLink::OnLeaveCheck(wxTimerEvent&)
{
    // The pointer counts as having left when the control is hidden or the pointer is outside its
    // screen rectangle.
    if (pointer_inside && IsShownOnScreen() && GetScreenRect().Contains(wxGetMousePosition()))
        return;
    wxMouseEvent leave(wxEVT_LEAVE_WINDOW);
    leave.SetEventObject(this);
    OnLeaveWindow(leave);
}

void wxHyperLink::OnClick(wxMouseEvent&)
{
    SetForegroundColour(clicked_foreground);
    SetBackgroundColour(clicked_background);
    Refresh(true);
    // Without an address set, the label text itself is tried as the address.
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
