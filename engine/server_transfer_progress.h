// Follows a server-to-server transfer (the loader's direct download) through the marks that the
// server streams while it works, and reports them as the installer's progress.
#pragma once

#include <string>

#include <wx/string.h>

#include "engine/listeners.h"

// Follows a transfer whose server streams "(done/total)" marks as it works, and relays them as
// progress of kind kProgressLoader to the installer's listener.
class CServerTransferProgress : public CTransferListener {
public:
    CServerTransferProgress(CInstallerListener* installer, CTaskCheckpoint* task)
        : installer(installer), task(task) {}
    bool OnTransferProgress(double dltotal, double dlnow, double ultotal, double ulnow,
                            const wxString& file, int file_no, int file_count) override;
    void OnTransferDone() override {}
    void OnTransferStart() override {}
    void SetDownloadMode(bool) override {}

    // Points the follower at the reply buffer of the session whose transfer it follows.
    void SetReplyText(const std::string* text) { reply_text = text; }
    void SetFileText(const wxString& text) { file_text = text; }

private:
    bool KeepGoing() { return task == nullptr || task->KeepGoing(); }

    CInstallerListener* installer;
    const std::string* reply_text = nullptr;
    CTaskCheckpoint* task;
    wxString file_text;
};
