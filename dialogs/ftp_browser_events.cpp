#include "dialogs/ftp_browser_events.h"

namespace {

FTPListEntries OwnCopy(const FTPListEntries& entries)
{
    FTPListEntries copy;
    copy.reserve(entries.size());
    for (const FTPListEntry& entry : entries) {
        FTPListEntry own;
        own.name = entry.name.Clone();
        own.kind = entry.kind;
        copy.push_back(own);
    }
    return copy;
}

} // namespace

CFTPBrowserListEvent::CFTPBrowserListEvent(const FTPListEntries& entries, FTPBrowserItem item, int thread)
    : wxEvent(kBrowserListEventId, wxEVT_USER_FIRST), entries(OwnCopy(entries)), item(item), thread(thread)
{
}

CFTPBrowserListEvent::CFTPBrowserListEvent(const CFTPBrowserListEvent& other)
    : wxEvent(other), entries(OwnCopy(other.entries)), item(other.item), thread(other.thread)
{
}

wxEvent* CFTPBrowserListEvent::Clone() const
{
    return new CFTPBrowserListEvent(*this);
}

CFTPBrowserConnectEvent::CFTPBrowserConnectEvent(bool connected, const wxString& message, int thread)
    : wxEvent(kBrowserConnectEventId, wxEVT_USER_FIRST), connected(connected), message(message.Clone()),
      thread(thread)
{
}

CFTPBrowserConnectEvent::CFTPBrowserConnectEvent(const CFTPBrowserConnectEvent& other)
    : wxEvent(other), connected(other.connected), message(other.message.Clone()), thread(other.thread)
{
}

wxEvent* CFTPBrowserConnectEvent::Clone() const
{
    return new CFTPBrowserConnectEvent(*this);
}

CFTPBrowserFolderEvent::CFTPBrowserFolderEvent(const wxString& name, FTPBrowserItem item, int thread)
    : wxEvent(kBrowserFolderEventId, wxEVT_USER_FIRST), name(name.Clone()), item(item), thread(thread)
{
}

CFTPBrowserFolderEvent::CFTPBrowserFolderEvent(const CFTPBrowserFolderEvent& other)
    : wxEvent(other), name(other.name.Clone()), item(other.item), thread(other.thread)
{
}

wxEvent* CFTPBrowserFolderEvent::Clone() const
{
    return new CFTPBrowserFolderEvent(*this);
}

CFTPBrowserErrorEvent::CFTPBrowserErrorEvent(const wxString& message, int code, bool show, int thread,
                                             FTPBrowserItem item, int request_type)
    : wxEvent(kBrowserErrorEventId, wxEVT_USER_FIRST), message(message.Clone()), code(code), show(show),
      thread(thread), item(item), request_type(request_type)
{
}

CFTPBrowserErrorEvent::CFTPBrowserErrorEvent(const CFTPBrowserErrorEvent& other)
    : wxEvent(other), message(other.message.Clone()), code(other.code), show(other.show), thread(other.thread),
      item(other.item), request_type(other.request_type)
{
}

wxEvent* CFTPBrowserErrorEvent::Clone() const
{
    return new CFTPBrowserErrorEvent(*this);
}

void CFTPBrowserEventQueue::OnBrowserListing(int thread, const FTPListEntries& entries, FTPBrowserItem item)
{
    if (target) {
        CFTPBrowserListEvent event(entries, item, thread);
        target->AddPendingEvent(event);
    }
}

void CFTPBrowserEventQueue::OnBrowserConnection(int thread, bool connected, const wxString& message)
{
    if (target) {
        CFTPBrowserConnectEvent event(connected, message, thread);
        target->AddPendingEvent(event);
    }
}

void CFTPBrowserEventQueue::OnBrowserFolderCreated(int thread, const wxString& name, FTPBrowserItem item)
{
    if (target) {
        CFTPBrowserFolderEvent event(name, item, thread);
        target->AddPendingEvent(event);
    }
}

void CFTPBrowserEventQueue::OnBrowserError(int thread, const wxString& message, int code, bool show,
                                           int request_type, FTPBrowserItem item)
{
    if (target) {
        CFTPBrowserErrorEvent event(message, code, show, thread, item, request_type);
        target->AddPendingEvent(event);
    }
}
