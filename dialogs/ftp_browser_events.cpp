/*
 * Turns the browser pool's callbacks into wx events posted to the dialog. Each event deep-copies
 * its strings with Clone, both in its constructor and in the copy constructor that Clone() uses,
 * so an event handed from a pool thread to the GUI thread shares no string buffer with the thread
 * that built it. The queue's callbacks only build an event carrying the reporting thread's index
 * and post it.
 */
#include "dialogs/ftp_browser_events.h"

namespace {

// Copies each entry field by field so every name gets its own buffer, which copying the vector
// alone would not give.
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

wxDEFINE_EVENT(kEvtBrowserList, CFTPBrowserListEvent);
wxDEFINE_EVENT(kEvtBrowserConnect, CFTPBrowserConnectEvent);
wxDEFINE_EVENT(kEvtBrowserFolder, CFTPBrowserFolderEvent);
wxDEFINE_EVENT(kEvtBrowserError, CFTPBrowserErrorEvent);

CFTPBrowserListEvent::CFTPBrowserListEvent(const FTPListEntries& entries, FTPBrowserItem item, int thread)
    : wxEvent(kBrowserListEventId, kEvtBrowserList), entries(OwnCopy(entries)), item(item), thread(thread)
{
}

// Clone() goes through here, so every copy made while queueing owns its names too.
CFTPBrowserListEvent::CFTPBrowserListEvent(const CFTPBrowserListEvent& other)
    : wxEvent(other), entries(OwnCopy(other.entries)), item(other.item), thread(other.thread)
{
}

wxEvent* CFTPBrowserListEvent::Clone() const
{
    return new CFTPBrowserListEvent(*this);
}

// The message is cloned for the same reason as the listing's names.
CFTPBrowserConnectEvent::CFTPBrowserConnectEvent(bool connected, const wxString& message, int thread)
    : wxEvent(kBrowserConnectEventId, kEvtBrowserConnect), connected(connected), message(message.Clone()),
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
    : wxEvent(kBrowserFolderEventId, kEvtBrowserFolder), name(name.Clone()), item(item), thread(thread)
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
    : wxEvent(kBrowserErrorEventId, kEvtBrowserError), message(message.Clone()), code(code), show(show), thread(thread),
      item(item), request_type(request_type)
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
    Post(CFTPBrowserListEvent(entries, item, thread));
}

void CFTPBrowserEventQueue::OnBrowserConnection(int thread, bool connected, const wxString& message)
{
    Post(CFTPBrowserConnectEvent(connected, message, thread));
}

void CFTPBrowserEventQueue::OnBrowserFolderCreated(int thread, const wxString& name, FTPBrowserItem item)
{
    Post(CFTPBrowserFolderEvent(name, item, thread));
}

// The callback takes request_type before item, while the event's constructor takes thread and item
// first; the arguments are reordered to match.
void CFTPBrowserEventQueue::OnBrowserError(int thread, const wxString& message, int code, bool show,
                                           int request_type, FTPBrowserItem item)
{
    Post(CFTPBrowserErrorEvent(message, code, show, thread, item, request_type));
}
