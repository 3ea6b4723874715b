// Names that break the naming rule, written as a file of window_base/ would be. scripts/check_names.sh
// reads a copy of this file as window_base/planted_names.cpp of a scratch tree and expects a report
// on every line marked "planted": the scan has to read window_base/, and a given name holds only
// where it is given (its class, its enum, its function, its file), never in a file of this folder.

#include <wx/event.h>

class wxWindow;  // a library's class, declared again: the library names it

struct item {  // planted: a class named like a given class of package/item_store.h
    int value = 0;
};

class event_probe_target;
class event_probe_target {  // planted: class first seen in a forward declaration
public:
    int get_image() const { return 0; }  // planted: a method given for package_config
    int responseCode = 0;                // planted: a member given for CTransferSession
    void OnProbeProgress(int fileDone)   // planted: a parameter given for CInstallerListener::OnProgress
    {
        responseCode = fileDone;
    }
};

enum EventProbeStep {
    kEventProbeQueued = 0,
    TaskTidy = 1,  // planted: an enumerator given for WorkerTaskCode
};

enum class EventProbeKind {
    Progress,
    package_name,  // planted: an enumerator given for package_item
};

bool to_lower(const wxEvent& event)  // planted: a function given for package/files.h
{
    return event.GetSkipped();
}
