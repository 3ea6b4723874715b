// One installation target for the loader installation's tests: a local folder or the home of a
// real FTP server, served by PHP's built-in server with the package's own scripts (through the
// probe router, whose rules can play a broken configuration script), the two download hosts of
// tests/support/loader_site.h, and a context left as the network check and the server probe
// leave it: the package folder, the work folder with its "tmp" folder and scripts, all registered
// as created, and a server record that allows the server-to-server road.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/installer.h"
#include "engine/vendor_hosts.h"
#include "package/package_config.h"
#include "tests/support/ftp_server.h"
#include "tests/support/installer_fixture.h"
#include "tests/support/job_fixture.h"
#include "tests/support/loader_site.h"
#include "tests/support/php_server.h"
#include "tests/support/scripted_tasks.h"
#include "transfer/transfer_session.h"

class LoaderTarget {
public:
    static constexpr const char* kWork = "sample-notes/qvt-work-dir-5";
    static constexpr double kTaskSeconds = 60;

    // web_workers: requests that the target's web server serves at once (0: one at a time).
    // ftp_folder: the FTP folder below the FTP home (remote only; the web server serves the home,
    // and the web address names the folder, encoded).
    explicit LoaderTarget(bool remote_target, int web_workers = 0, const FtpServer::Options& ftp_options = {},
                          const std::string& ftp_folder = "")
    {
        ExpectLibraryStarted();
        GlobalTransferInit();
        remote = remote_target;
        std::filesystem::create_directories(dir.File("bin"));
        if (remote) {
            ftp = std::make_unique<FtpServer>(ftp_options);
            root = ftp_folder.empty() ? ftp->Home() : ftp->Home() + "/" + ftp_folder;
            std::filesystem::create_directories(root);
        } else {
            root = dir.File("www");
            std::filesystem::create_directories(root);
        }
        PhpServer::Options web_options;
        web_options.router = SourcePath("tests/support/probe_router.php");
        web_options.docroot = ftp ? ftp->Home() : root;
        web_options.workers = web_workers;
        web = std::make_unique<PhpServer>(web_options);

        config.package_name = "Sample Notes";
        config.encoded_files = true;
        config.helper_script = {"qvt-helper.php", Script("qvt-helper.php")};
        config.encoded_test_script = {"qvt-encoded-test.php", Script("qvt-encoded-test.php")};
        config.config_script = {"qvt-config.php", Script("qvt-config.php")};
        config.untar_helper = {"qvt-untar.php", Script("qvt-untar.php")};

        // Before the installation: something of someone else's.
        std::filesystem::create_directories(root + "/other");
        WriteFileOrDie(root + "/other/keep.txt", "k");
        before = Tree();

        installer = NewTestInstaller(&config, nullptr, dir);
        installer->SetPackageFolderName("sample-notes");
        installer->SetWorkFolderName("qvt-work-dir-5");
        installer->SetRemote(remote);
        installer->SetFTPAccount("127.0.0.1", ftp_folder.empty() ? wxString() : wxString::FromUTF8(ftp_folder + "/"),
                                 "user", "secret");
        if (ftp)
            installer->SetFTPPort(ftp->Port());
        installer->SetLocalDir(wxString::FromUTF8(root.c_str()));
        std::string web_folder;
        if (!ftp_folder.empty() && EncodeURLPath(ftp_folder, web_folder))
            web_folder += "/";
        installer->SetHTTPURL(wxString::FromUTF8(web->Url("/" + web_folder).c_str()));
        installer->SetHTTPUser("loader-user");
        installer->SetHTTPPassword("l0ader-pass");
        installer->SetListener(&listener);

        // What the network check and the server probe leave.
        const std::string work = root + "/" + kWork;
        std::filesystem::create_directories(work + "/tmp");
        WriteFileOrDie(work + "/qvt-config.php", Script("qvt-config.php"));
        WriteFileOrDie(work + "/qvt-helper.php", Script("qvt-helper.php"));
        PlaceScriptSecret(*installer, work);
        installer->AddCreatedFolder("sample-notes", false);
        installer->AddCreatedFolder(kWork, true);
        installer->AddCreatedFolder(std::string(kWork) + "/tmp", true);
        installer->AddCreatedFile(std::string(kWork) + "/qvt-config.php", true);
        installer->AddCreatedFile(std::string(kWork) + "/qvt-helper.php", true);
        installer->AddCreatedFile(std::string(kWork) + "/qvt-secret.php", true);
        CServerCaps caps = installer->GetServerCaps();
        SetCapsText(caps.uname, "Linux web1 6.1.0 x86_64");
        SetCapsText(caps.os_name, "Linux");
        SetCapsText(caps.php_version, "8.2.7");
        caps.can_write = true;
        caps.test_url_open = true;
        installer->SetServerCaps(caps);

        primary.SetArchive(LoaderArchive());
        secondary.SetArchive(LoaderArchive());
        SetVendorHosts({primary.Host(), secondary.Host(), "help.invalid"});

        // Questions are answered from the script, first to last; without one they are cancelled.
        listener.on_message = [this](int, const wxString&) { AnswerIfAsked(); };
    }

    ~LoaderTarget()
    {
        EndTestInstaller(installer);
        SetVendorHosts(DefaultVendorHosts());
    }

    static std::string Script(const std::string& name)
    {
        return ReadFileOrEmpty(SourcePath("res/sample-package/scripts/" + name));
    }

    // Every item below the target's root ("x/" for folders).
    std::vector<std::string> Tree() const
    {
        std::vector<std::string> out;
        for (const auto& [name, item] : ReadTree(root))
            out.push_back(name);
        return out;
    }
    // The items below the package folder's loader folder.
    std::vector<std::string> LoaderTree() const
    {
        std::vector<std::string> out;
        for (const std::string& name : Tree())
            if (name.rfind("sample-notes/quorbix/", 0) == 0)
                out.push_back(name.substr(13));
        return out;
    }

    // Runs task 4 to its end (questions answered by the script) and returns what it reported at
    // its end: "state 5 ''" or the message lines, one per line.
    std::string Run()
    {
        const size_t from = listener.Lines().size();
        installer->StartLoaderInstall();
        EXPECT_TRUE(WaitForTasks()) << "the loader installation did not end";
        return Reports(from);
    }
    bool WaitForTasks(double seconds = kTaskSeconds)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (installer->TaskCount() != 0) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    std::string Reports(size_t from = 0)
    {
        std::string out;
        const std::vector<std::string> lines = listener.Lines();
        for (size_t i = from; i < lines.size(); ++i)
            if (lines[i].rfind("state", 0) == 0 || lines[i].rfind("message", 0) == 0)
                out += lines[i] + "\n";
        return out;
    }
    // The step codes sent, in order, separated by blanks.
    std::string Steps()
    {
        std::string out;
        for (const std::string& line : listener.Lines())
            if (line.rfind("step ", 0) == 0)
                out += (out.empty() ? "" : " ") + line.substr(5);
        return out;
    }
    int ProgressCount()
    {
        int n = 0;
        for (const std::string& line : listener.Lines())
            if (line.rfind("progress 5 ", 0) == 0)
                ++n;
        return n;
    }
    std::string Rollback()
    {
        const size_t from = listener.Lines().size();
        installer->StartRollback(&listener);
        EXPECT_TRUE(WaitForTasks());
        // The result is reported as the task ends, which may be just after the task has left the
        // task list: wait for the report itself.
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(kTaskSeconds);
        for (;;) {
            const std::vector<std::string> lines = listener.Lines();
            for (size_t i = from; i < lines.size(); ++i)
                if (lines[i].rfind("rollback-done", 0) == 0)
                    return lines[i];
            if (std::chrono::steady_clock::now() > end)
                return std::string();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    std::string Log() { return ReadFileOrEmpty(installer->GetLog().GetPath().utf8_string()); }
    // The requests that the target's web server received ("URI auth=USER" lines).
    std::string WebRequests() const { return ReadFileOrEmpty(web->DumpFile("requests")); }
    // A probe-router rule for a command of the configuration script (or of the encoded file).
    void WebRule(const std::string& cmd, const std::string& json) const
    {
        WriteFileOrDie(web->DumpFile("rule-" + cmd), json);
    }
    void ClearWebRule(const std::string& cmd) const { std::filesystem::remove(web->DumpFile("rule-" + cmd)); }

    std::vector<int> answers;  // given to the questions in turn; 2 (cancel) when none is left
    int questions = 0;
    // Called with the question's number (from 0) before it is answered.
    std::function<void(int)> before_answer;

    bool remote = true;
    TempDir dir;
    package_config config;
    std::unique_ptr<FtpServer> ftp;
    std::string root;
    std::unique_ptr<PhpServer> web;
    LoaderSite primary, secondary;
    std::unique_ptr<CInstaller> installer;
    RecordingListener listener;
    std::vector<std::string> before;

private:
    // Called on the task's thread as the window's listener would be; the answer is given at once.
    void AnswerIfAsked()
    {
        const std::vector<std::string> lines = listener.Lines();
        const std::string& line = lines.back();
        // "... 'TEXT' FR HELP": F offers the log, R is the retry mode.
        const size_t blank = line.rfind(' ');
        if (blank == std::string::npos || blank < 1 || line[blank - 1] != '1')
            return;
        const int answer = size_t(questions) < answers.size() ? answers[size_t(questions)] : 2;
        if (before_answer)
            before_answer(questions);
        ++questions;
        installer->AnswerTasks(answer);
    }
};
