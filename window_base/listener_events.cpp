#include "window_base/listener_events.h"

#include "window_base/events.h"

CListenerEventAdapter::CListenerEventAdapter(wxEvtHandler* target) : target(target) {}

CListenerEventAdapter::~CListenerEventAdapter()
{
    Detach();
}

void CListenerEventAdapter::Detach()
{
    std::lock_guard<std::recursive_mutex> guard(post_lock);
    target = nullptr;
}

bool CListenerEventAdapter::IsAttached() const
{
    std::lock_guard<std::recursive_mutex> guard(post_lock);
    return target != nullptr;
}

void CListenerEventAdapter::NewRun()
{
    ++run;
    in_run = true;
}

void CListenerEventAdapter::EndRun()
{
    // The events queued from now on carry a run that no NewRun() makes current again.
    ++run;
    in_run = false;
}

bool CListenerEventAdapter::InRun() const
{
    return in_run.load();
}

bool CListenerEventAdapter::IsLate(const wxEvent& event) const
{
    return event.GetTimestamp() != 0 && (!in_run.load() || event.GetTimestamp() != run.load());
}

bool CListenerEventAdapter::Post(const wxEvent& event)
{
    std::lock_guard<std::recursive_mutex> guard(post_lock);
    if (!target)
        return false;
    // The clone copies every text: the queued event shares no buffer with the caller's.
    wxEvent* queued = event.Clone();
    queued->SetTimestamp(run.load());
    wxQueueEvent(target, queued);
    return true;
}

void CListenerEventAdapter::OnStep(int code)
{
    Post(CStepEvent(kStepEventId, code));
}

void CListenerEventAdapter::OnProgress(int kind, int fileDone, int overallDone, int fileTotal, int overallTotal,
                                       int moved, const wxString& file, int file_no, int file_count)
{
    Post(CProgressEvent(kind, fileDone, overallDone, fileTotal, overallTotal, moved, file, file_no, file_count));
}

void CListenerEventAdapter::OnState(int code, const wxString& text)
{
    Post(CStateEvent(kStateEventId, code, text));
}

void CListenerEventAdapter::OnMessage(int code, const wxString& text, bool offer_send_log, bool retry_mode,
                                      int help_index)
{
    CMessageEvent event(kMessageEventId, code, help_index, text);
    event.offer_send_log = offer_send_log;
    event.retry_mode = retry_mode;
    Post(event);
}

void CListenerEventAdapter::OnCheckStep(int code)
{
    Post(CStepEvent(kStepEventId, code));
}

void CListenerEventAdapter::OnWebServerFound(bool)
{
    Post(CStateEvent(kStateEventId, kStateWebServerFound, wxString()));
}

void CListenerEventAdapter::OnCheckFailed(int, int, const wxString& text)
{
    Post(CMessageEvent(kMessageEventId, kMessageCheckFailed, kNoHelpPage, text));
}

void CListenerEventAdapter::OnCheckPassed() {}

void CListenerEventAdapter::OnRollbackDone(bool ok)
{
    CStateEvent event(kStateEventId, kRollbackDoneCode, wxString());
    event.ok = ok;
    Post(event);
}
