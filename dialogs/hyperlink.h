// A static text that behaves as a link: a click opens its address (or, without one, its label)
// with the program the desktop registers for web, FTP and mail addresses. Registered by class
// name, so that it can be created with wxCreateDynamicObject("wxHyperLink") and Create. The class
// lives in a static library: a program that creates it only by name keeps it linked in with
// wxFORCE_LINK_MODULE(hyperlink) in one of its own files.
#pragma once

#include <wx/colour.h>
#include <wx/cursor.h>
#include <wx/event.h>
#include <wx/stattext.h>
#include <wx/timer.h>

class wxHyperLink : public wxStaticText {
public:
    wxHyperLink();

    // The address to open; when empty, the label is opened.
    void SetURL(const wxString& address) { url = address; }
    const wxString& GetURL() const { return url; }

    // The label is shown exactly as given: an address or a contact's name may hold "&", which a
    // static text would take as the mark of a mnemonic and not show. GetLabel and GetLabelText
    // both give the label back as it was given; SetLabelText is SetLabel.
    void SetLabel(const wxString& label) override;
    wxString GetLabel() const override;
    void SetLabelText(const wxString& text) override { SetLabel(text); }
    wxString GetLabelText() const override { return GetLabel(); }

    void OnEnterWindow(wxMouseEvent& event);
    void OnLeaveWindow(wxMouseEvent& event);
    void OnClick(wxMouseEvent& event);
    void OnMotion(wxMouseEvent& event);
    void OnLeaveCheck(wxTimerEvent& event);

    // Opens an "http://", "ftp://" or "mailto:" address through the desktop opener; any other
    // address opens nothing.
    void OpenURL(const wxString& address);

private:
    wxString url;
    wxCursor link_cursor;
    wxColour clicked_foreground;
    wxColour clicked_background;

    // GTK gives a static text (a widget without a window of its own) motion events but no enter
    // and leave events: the first motion counts as entering, and while the pointer is inside, a
    // timer watches for it to leave.
    bool pointer_inside = false;
    wxTimer leave_check{this};

    wxDECLARE_DYNAMIC_CLASS(wxHyperLink);
    wxDECLARE_EVENT_TABLE();
};
