// The events through which worker tasks reach windows. A listener called on a worker thread builds
// one of these as a local object and queues a Clone of it on its window with wxQueueEvent (the
// clone owns its own copy of every text); the GUI thread then hands the clone to the window's
// handler. All four share the event type wxEVT_USER_FIRST and are told apart by their id; no
// other event of the program has that type (the folder browser's have types of their own).
#pragma once

#include <cstdint>

#include <wx/event.h>
#include <wx/string.h>

enum InstallerEventId {
    kProgressEventId = 5000,  // CProgressEvent
    kMessageEventId = 5001,   // CMessageEvent
    kStateEventId = 5002,     // CStateEvent
    kStepEventId = 5003,      // CStepEvent
};

// One CInstallerListener::OnProgress call. The constructor takes the call's arguments in the call's
// order; the fields keep moved before the two totals.
class CProgressEvent : public wxEvent {
public:
    CProgressEvent(int kind, int file_done, int overall_done, int file_total, int overall_total, int moved,
                   const wxString& file_name, int file_no, int file_count);
    CProgressEvent(const CProgressEvent& other);
    ~CProgressEvent() override;
    wxEvent* Clone() const override;

    int32_t kind;
    int32_t fileDone;
    int32_t overallDone;
    int32_t moved;
    int32_t fileTotal;
    int32_t overallTotal;
    wxString file_name;
    int32_t file_no;
    int32_t file_count;
};

// An error or a question. The poster sets the two flags after construction, before queueing.
class CMessageEvent : public wxEvent {
public:
    CMessageEvent(int id, int code, int help_index, const wxString& text);
    CMessageEvent(const CMessageEvent& other);
    ~CMessageEvent() override;
    wxEvent* Clone() const override;

    int32_t code;
    int32_t help_index;  // the help page to offer (MessageHelp), kNoHelpPage for none
    wxString text;
    bool offer_send_log = false;  // the user may send the log with an error report
    bool retry_mode = false;      // the poster waits for an answer
};

// A job finished or changed state. ok stays true except for the end of a roll-back.
class CStateEvent : public wxEvent {
public:
    CStateEvent(int id, int code, const wxString& text, const char* note = nullptr);
    CStateEvent(const CStateEvent& other);
    ~CStateEvent() override;
    wxEvent* Clone() const override;

    bool ok = true;
    int32_t code;
    wxString note;
    wxString text;
};

// A step of a job or of the network check begins.
class CStepEvent : public wxEvent {
public:
    CStepEvent(int id, int step, const char* detail = nullptr);
    CStepEvent(const CStepEvent& other);
    ~CStepEvent() override;
    wxEvent* Clone() const override;

    int32_t step;
    wxString detail;
};

// Handler types and static event table entries for windows that receive these events.
typedef void (wxEvtHandler::*CProgressEventFunction)(CProgressEvent&);
typedef void (wxEvtHandler::*CMessageEventFunction)(CMessageEvent&);
typedef void (wxEvtHandler::*CStateEventFunction)(CStateEvent&);
typedef void (wxEvtHandler::*CStepEventFunction)(CStepEvent&);

#define EVT_INSTALLER_PROGRESS(func) \
    wx__DECLARE_EVT1(wxEVT_USER_FIRST, kProgressEventId, wxEVENT_HANDLER_CAST(CProgressEventFunction, func))
#define EVT_INSTALLER_MESSAGE(func) \
    wx__DECLARE_EVT1(wxEVT_USER_FIRST, kMessageEventId, wxEVENT_HANDLER_CAST(CMessageEventFunction, func))
#define EVT_INSTALLER_STATE(func) \
    wx__DECLARE_EVT1(wxEVT_USER_FIRST, kStateEventId, wxEVENT_HANDLER_CAST(CStateEventFunction, func))
#define EVT_INSTALLER_STEP(func) \
    wx__DECLARE_EVT1(wxEVT_USER_FIRST, kStepEventId, wxEVENT_HANDLER_CAST(CStepEventFunction, func))
