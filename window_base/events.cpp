#include "window_base/events.h"

namespace {

// The clone goes to another thread: it gets its own copy of every text, sharing no buffer with
// the event that the posting thread destroys right after queueing.
wxString OwnCopy(const wxString& text)
{
    return text.Clone();
}

wxString FromOptional(const char* text)
{
    return text ? wxString::FromUTF8(text) : wxString();
}

} // namespace

CProgressEvent::CProgressEvent(int kind, int file_done, int overall_done, int file_total, int overall_total,
                               int moved, const wxString& file_name, int file_no, int file_count)
    : wxEvent(kProgressEventId, wxEVT_USER_FIRST),
      kind(kind),
      fileDone(file_done),
      overallDone(overall_done),
      moved(moved),
      fileTotal(file_total),
      overallTotal(overall_total),
      file_name(OwnCopy(file_name)),
      file_no(file_no),
      file_count(file_count)
{
}

CProgressEvent::CProgressEvent(const CProgressEvent& other)
    : wxEvent(other),
      kind(other.kind),
      fileDone(other.fileDone),
      overallDone(other.overallDone),
      moved(other.moved),
      fileTotal(other.fileTotal),
      overallTotal(other.overallTotal),
      file_name(OwnCopy(other.file_name)),
      file_no(other.file_no),
      file_count(other.file_count)
{
}

CProgressEvent::~CProgressEvent() = default;

wxEvent* CProgressEvent::Clone() const
{
    return new CProgressEvent(*this);
}

CMessageEvent::CMessageEvent(int id, int code, int help_index, const wxString& text)
    : wxEvent(id, wxEVT_USER_FIRST), code(code), help_index(help_index), text(OwnCopy(text))
{
}

CMessageEvent::CMessageEvent(const CMessageEvent& other)
    : wxEvent(other),
      code(other.code),
      help_index(other.help_index),
      text(OwnCopy(other.text)),
      offer_send_log(other.offer_send_log),
      retry_mode(other.retry_mode)
{
}

CMessageEvent::~CMessageEvent() = default;

wxEvent* CMessageEvent::Clone() const
{
    return new CMessageEvent(*this);
}

CStateEvent::CStateEvent(int id, int code, const wxString& text, const char* note)
    : wxEvent(id, wxEVT_USER_FIRST), code(code), note(FromOptional(note)), text(OwnCopy(text))
{
}

CStateEvent::CStateEvent(const CStateEvent& other)
    : wxEvent(other), ok(other.ok), code(other.code), note(OwnCopy(other.note)), text(OwnCopy(other.text))
{
}

CStateEvent::~CStateEvent() = default;

wxEvent* CStateEvent::Clone() const
{
    return new CStateEvent(*this);
}

CStepEvent::CStepEvent(int id, int step, const char* detail)
    : wxEvent(id, wxEVT_USER_FIRST), step(step), detail(FromOptional(detail))
{
}

CStepEvent::CStepEvent(const CStepEvent& other)
    : wxEvent(other), step(other.step), detail(OwnCopy(other.detail))
{
}

CStepEvent::~CStepEvent() = default;

wxEvent* CStepEvent::Clone() const
{
    return new CStepEvent(*this);
}
