/*
 * Draws a 12 x 12 grip and resizes its top-level window by mouse drag. A left press records the
 * pointer's screen position and the window's size, then captures the mouse. Each motion with the
 * button held, and the release, compute a new size from the start size plus the pointer's offset,
 * clamped to the window's limits. The release and the destructor free the capture; a lost capture
 * only ends the drag.
 */
#include "dialogs/size_grip.h"

#include <algorithm>

#include <wx/dcclient.h>
#include <wx/settings.h>
#include <wx/toplevel.h>

wxBEGIN_EVENT_TABLE(SizeGrip, wxControl)
    EVT_PAINT(SizeGrip::OnPaint)
    EVT_LEFT_DOWN(SizeGrip::OnLeftDown)
    EVT_MOTION(SizeGrip::OnMotion)
    EVT_LEFT_UP(SizeGrip::OnLeftUp)
    EVT_MOUSE_CAPTURE_LOST(SizeGrip::OnCaptureLost)
wxEND_EVENT_TABLE()

SizeGrip::SizeGrip(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style,
                   const wxValidator& validator, const wxString& name)
{
    Create(parent, id, pos, size, style, validator, name);
    cursor = std::make_unique<wxCursor>(wxCURSOR_SIZENWSE);
    SetCursor(*cursor);
}

SizeGrip::~SizeGrip()
{
    // A capture that is still held is released here, so it does not outlive the control.
    if (HasCapture())
        ReleaseMouse();
}

bool SizeGrip::Create(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize&, long style,
                      const wxValidator& validator, const wxString& name)
{
    const wxSize side(kSide, kSide);
    // The size argument is ignored; full repaint on resize makes the whole grip redraw each time.
    if (!wxControl::Create(parent, id, pos, side, style | wxFULL_REPAINT_ON_RESIZE, validator, name))
        return false;
    // Equal minimum and maximum keep sizers from stretching or shrinking the grip.
    SetMinSize(side);
    SetMaxSize(side);
    // The background is painted only in OnPaint through Clear.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    return true;
}

wxSize SizeGrip::DoGetBestSize() const
{
    return wxSize(kSide, kSide);
}

void SizeGrip::OnPaint(wxPaintEvent&)
{
    wxPaintDC dc(this);
    dc.SetBackground(wxBrush(GetBackgroundColour()));
    dc.Clear();
    // Six dots in a triangle against the lower right corner, each a dark dot over a light one.
    const wxSize size = GetClientSize();
    const wxColour shadow = wxSystemSettings::GetColour(wxSYS_COLOUR_BTNSHADOW);
    const wxColour light = wxSystemSettings::GetColour(wxSYS_COLOUR_BTNHIGHLIGHT);
    dc.SetPen(*wxTRANSPARENT_PEN);
    // Columns 0 to 2 hold 3, 2 and 1 dots, six in all. In a 12 x 12 grip the corner dot has its
    // dark square at (8,8) and the farthest one at (0,8).
    for (int right = 0; right < 3; ++right) {
        for (int up = 0; right + up < 3; ++up) {
            const int x = size.x - 4 - 4 * right;
            const int y = size.y - 4 - 4 * up;
            dc.SetBrush(wxBrush(light));
            // The light square goes down and right by one pixel, and the dark square drawn after
            // it covers their overlap.
            dc.DrawRectangle(x + 1, y + 1, 2, 2);
            dc.SetBrush(wxBrush(shadow));
            dc.DrawRectangle(x, y, 2, 2);
        }
    }
}

void SizeGrip::OnLeftDown(wxMouseEvent& event)
{
    wxWindow* top = wxGetTopLevelParent(this);
    if (!top)
        return;
    dragging = true;
    // Screen coordinates are used because the grip moves with the window as it grows, so its
    // client coordinates would shift under the pointer.
    drag_start = ClientToScreen(event.GetPosition());
    start_size = top->GetSize();
    // The capture keeps motion and release events coming when the pointer leaves the small grip.
    if (!HasCapture())
        CaptureMouse();
}

void SizeGrip::OnMotion(wxMouseEvent& event)
{
    // Motions with the button no longer held are ignored.
    if (dragging && event.LeftIsDown())
        ResizeTo(ClientToScreen(event.GetPosition()));
}

void SizeGrip::OnLeftUp(wxMouseEvent& event)
{
    if (!dragging)
        return;
    ResizeTo(ClientToScreen(event.GetPosition()));
    StopDrag();
}

void SizeGrip::OnCaptureLost(wxMouseCaptureLostEvent&)
{
    dragging = false;
}

void SizeGrip::ResizeTo(const wxPoint& screen_point)
{
    wxWindow* top = wxGetTopLevelParent(this);
    if (!top)
        return;
    // Start 400 x 300 at (1000,800) and pointer at (1030,790) give 430 x 290.
    wxSize size = start_size + wxSize(screen_point.x - drag_start.x, screen_point.y - drag_start.y);
    const wxSize min_size = top->GetMinSize();
    const wxSize max_size = top->GetMaxSize();
    // Never below the window's minimum (or a sliver of it when it has none), nor above its maximum.
    size.x = std::max(size.x, min_size.x > 0 ? min_size.x : kSide);
    size.y = std::max(size.y, min_size.y > 0 ? min_size.y : kSide);
    if (max_size.x > 0)
        size.x = std::min(size.x, max_size.x);
    if (max_size.y > 0)
        size.y = std::min(size.y, max_size.y);
    // SetSize is called only when the size actually changes.
    if (size != top->GetSize())
        top->SetSize(size);
}

void SizeGrip::StopDrag()
{
    dragging = false;
    if (HasCapture())
        ReleaseMouse();
}
