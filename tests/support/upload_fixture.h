// Upload passes against the real test FTP server: a package archive section made from tar
// members, a target on the server, and one call that runs a whole upload pass the way the upload
// job does (first reading to queue, second reading as the shared stream).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/installer_log.h"
#include "engine/progress_relay.h"
#include "engine/server_caps.h"
#include "engine/target_settings.h"
#include "package/tgz_archive.h"
#include "package/zip_archive.h"
#include "tests/support/archive_fixture.h"
#include "tests/support/ftp_server.h"
#include "tests/support/scripted_tasks.h"
#include "tests/support/tar_members.h"
#include "tools/lib/installer_writer.h"
#include "tools/lib/ustar_writer.h"
#include "tools/lib/zip_writer.h"
#include "engine/ftp_upload_engine.h"

// Bytes that differ from file to file (binary, zero bytes included).
inline std::string Bytes(size_t size, unsigned seed) {
    std::string out(size, '\0');
    unsigned x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        out[i] = char(x >> 16);
    }
    return out;
}

inline CInstallTargetSettings ServerTarget(const FtpServer& server, const std::string& dir = "") {
    CInstallTargetSettings s;
    s.remote = true;
    s.ftp_host = "127.0.0.1";
    s.ftp_port = server.Port();
    s.ftp_user = "user";
    s.ftp_password = "secret";
    s.ftp_dir = wxString::FromUTF8(dir.c_str());
    return s;
}

class UploadFixture {
public:
    explicit UploadFixture(const FtpServer::Options& options = {}) : server(options) {
        GlobalTransferInit();
        ResetServerCaps(caps);
        target = ServerTarget(server);
        log.Open(wxString::FromUTF8(dir.File("log.txt").c_str()));
    }

    void SetMembers(const std::vector<CTarMember>& members) {
        section = WriteArchiveInstaller(dir, "setup.bin", GzipCompress(UstarArchive(members)));
        zip = false;
    }
    // A zip package instead (the engine reads it through the zip reader).
    void SetZipMembers(const std::vector<CZipMember>& members) {
        section = WriteArchiveInstaller(dir, "setup.bin", ZipArchiveBytes(members));
        zip = true;
    }
    std::unique_ptr<archive> NewReader() const {
        if (zip) return std::make_unique<zip_archive>();
        return std::make_unique<tgz_archive>();
    }

    std::unique_ptr<CFTPUploadManager> NewManager(const std::string& root = "site", bool use_server_perms = false,
                                                  bool one_wave = false) {
        return std::make_unique<CFTPUploadManager>(use_server_perms, one_wave, caps, &relay, &listener, &log,
                                                   wxString::FromUTF8(root.c_str()));
    }

    // Queues the archive into manager (first reading) and opens the shared stream (second one).
    // False when the archive was refused.
    bool Prepare(CFTPUploadManager& manager, std::vector<CUploadItem>* items = nullptr) {
        std::unique_ptr<archive> first = NewReader();
        EXPECT_TRUE(first->OpenSection(section.path, section.offset, section.length));
        const bool queued = manager.QueueArchive(target, *first);
        if (items) manager.GetUploadedItems(*items);
        first->Close();
        first.reset();
        if (!queued) return false;
        reader = NewReader();
        EXPECT_TRUE(reader->OpenSection(section.path, section.offset, section.length));
        manager.SetStream(reader.get());
        relay.overall_total = manager.GetTotalBytes();
        relay.done_base = 0;
        relay.moved_base = 0;
        return true;
    }

    // One whole upload pass (bounded).
    bool Upload(int connections, const std::string& root = "site", std::vector<CUploadItem>* items = nullptr,
                bool delete_before_upload = false) {
        std::unique_ptr<CFTPUploadManager> manager = NewManager(root);
        if (!Prepare(*manager, items)) return false;
        bool ok = false;
        RunBounded("upload pass",
                   [&] { ok = manager->Run(connections, target, kJournalFTP, delete_before_upload); });
        reader.reset();
        return ok;
    }

    // The journal's entries of the server as items (what the roll-back deletes).
    std::vector<CUploadItem> JournalItems() {
        std::vector<CJournalEntry> entries;
        log.CollectEntries(kJournalFTP, entries);
        std::vector<CUploadItem> items;
        for (const CJournalEntry& e : entries) {
            CUploadItem item;
            item.settings = e.target;
            item.path = e.path;
            item.size = e.size;
            items.push_back(item);
        }
        return items;
    }

    int MessageCount(int code) {
        int n = 0;
        for (const std::string& line : listener.Lines())
            if (line.rfind("message " + std::to_string(code) + " ", 0) == 0) ++n;
        return n;
    }

    TempDir dir;
    FtpServer server;
    CServerCaps caps;
    CInstallerLog log;
    RecordingListener listener;
    CProgressRelay relay{false, false, 1};
    ArchiveSectionFile section;
    CInstallTargetSettings target;
    std::unique_ptr<archive> reader;
    bool zip = false;
};
