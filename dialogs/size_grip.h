// The 12 x 12 resize grip in the lower right corner of a resizable dialog: it shows the diagonal
// resize cursor, and dragging it resizes the top-level window that holds it. Drawn and driven by
// this control itself, as the toolkit offers no native grip control.
#pragma once

#include <memory>

#include <wx/control.h>
#include <wx/cursor.h>
#include <wx/scrolbar.h>
#include <wx/validate.h>

class SizeGrip : public wxControl {
public:
    static constexpr int kSide = 12;

    SizeGrip(wxWindow* parent, wxWindowID id, const wxPoint& pos = wxDefaultPosition,
             const wxSize& size = wxDefaultSize, long style = wxNO_BORDER,
             const wxValidator& validator = wxDefaultValidator, const wxString& name = wxScrollBarNameStr);
    ~SizeGrip() override;

    // Always 12 x 12: the size argument is not used.
    bool Create(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style,
                const wxValidator& validator, const wxString& name);

    void OnPaint(wxPaintEvent& event);
    void OnLeftDown(wxMouseEvent& event);
    void OnMotion(wxMouseEvent& event);
    void OnLeftUp(wxMouseEvent& event);
    void OnCaptureLost(wxMouseCaptureLostEvent& event);

protected:
    wxSize DoGetBestSize() const override;
    bool AcceptsFocus() const override { return false; }

private:
    void ResizeTo(const wxPoint& screen_point);
    void StopDrag();

    std::unique_ptr<wxCursor> cursor;
    bool dragging = false;
    wxPoint drag_start;     // where the drag began, in screen coordinates
    wxSize start_size;      // the top-level window's size then

    wxDECLARE_EVENT_TABLE();
};
