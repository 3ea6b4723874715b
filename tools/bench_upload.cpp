// Measures the FTP upload engine against a plain one-connection sequential upload of the same
// package: 2,000 small files (1-8 KiB) in 50 folders, read from a tar.gz archive.
//
//     bench_upload [--files N] [--connections N] [--runs N] [--active]
//                  [--server HOST:PORT USER PASSWORD] [--ftp-server-script PATH]
//
// Without --server it starts the test FTP server (tests/support/ftp_server.py, run by
// /usr/bin/python3) on a loopback port and stops it at the end. Prints each run's time and the
// ratio of the sequential time to the engine's (above 1: the engine is faster).
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <wx/init.h>

#include "engine/installer_log.h"
#include "engine/progress_relay.h"
#include "engine/server_caps.h"
#include "engine/target_settings.h"
#include "package/tgz_archive.h"
#include "tools/lib/installer_writer.h"
#include "tools/lib/ustar_writer.h"
#include "engine/ftp_upload_engine.h"
#include "transfer/transfer_session.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

struct Options {
    int files = 2000;
    int connections = 5;
    int runs = 3;
    std::string host = "127.0.0.1";
    int port = 0;
    std::string user = "user", password = "secret";
    std::string script;  // found from the program's folder upwards when not given
};

std::string TempFolder() {
    char templ[] = "/tmp/bench-upload-XXXXXX";
    const char* made = mkdtemp(templ);
    return made ? made : "/tmp";
}

// The test FTP server on a loopback port: returns its process id, or -1.
int StartServer(const Options& options, const std::string& work, int& port) {
    const std::string config = work + "/server.json";
    std::ofstream(config) << "{\"home\": \"" << work << "/home\", \"users\": [{\"name\": \"" << options.user
                          << "\", \"password\": \"" << options.password << "\"}]}";
    int out[2];
    if (pipe(out) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const char* argv[] = {"/usr/bin/python3", options.script.c_str(), config.c_str(), nullptr};
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        return -1;
    }
    FILE* f = fdopen(out[0], "r");
    char line[256];
    port = 0;
    while (f && fgets(line, sizeof line, f)) {
        if (std::sscanf(line, "PORT %d", &port) == 1) break;
    }
    if (f) fclose(f);
    if (port == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    return pid;
}

std::string MakePackage(const std::string& work, int files, int32_t& total) {
    ustar_writer tar;
    tar.add_folder("pkg/");
    total = 0;
    unsigned x = 12345;
    for (int folder = 0; folder < 50; ++folder) tar.add_folder("pkg/d" + std::to_string(folder) + "/");
    for (int i = 0; i < files; ++i) {
        x = x * 1103515245u + 12345u;
        const size_t size = 1024 + (x >> 8) % (7 * 1024 + 1);
        std::string data(size, '\0');
        for (size_t k = 0; k < size; ++k) {
            x = x * 1103515245u + 12345u;
            data[k] = char(x >> 16);
        }
        total += int32_t(size);
        tar.add_file("pkg/d" + std::to_string(i % 50) + "/f" + std::to_string(i) + ".bin", data);
    }
    const std::string path = work + "/package.tar.gz";
    write_bytes(path, gzip_compress(tar.finish(), 6));
    return path;
}

CInstallTargetSettings Target(const Options& o) {
    CInstallTargetSettings s;
    s.remote = true;
    s.ftp_host = wxString::FromUTF8(o.host.c_str());
    s.ftp_port = o.port;
    s.ftp_user = wxString::FromUTF8(o.user.c_str());
    s.ftp_password = wxString::FromUTF8(o.password.c_str());
    return s;
}

long long FileSize(const std::string& path) {
    std::ifstream f(path, std::ios::binary | std::ios::ate);
    return f ? static_cast<long long>(f.tellg()) : -1;
}

// The login URL of the target's FTP folder.
std::string BytesOfURL(const CInstallTargetSettings& s) {
    CUploadItem item;
    item.settings = s;
    return std::string(CFTPThread::GetItemURL(item).utf8_str());
}

// The test server's script: the first tests/support/ftp_server.py above the program's folder.
std::string FindServerScript() {
    std::error_code ec;
    fs::path dir = fs::read_symlink("/proc/self/exe", ec).parent_path();
    for (; !dir.empty(); dir = dir.parent_path()) {
        const fs::path candidate = dir / "tests/support/ftp_server.py";
        if (fs::exists(candidate, ec)) return candidate.string();
        if (dir == dir.root_path()) break;
    }
    return "tests/support/ftp_server.py";
}

// An archive entry's data as libcurl asks for it.
class StreamSource : public CUploadSource {
public:
    explicit StreamSource(archive_stream& stream) : stream(stream) {}
    int BytesConsumed() override { return consumed; }
    size_t Read(void* buffer, size_t size, size_t count) override {
        const size_t n = stream.read(buffer, size * count);
        consumed += int(n);
        return n;
    }

private:
    archive_stream& stream;
    int consumed = 0;
};

// One connection, one file after the other, straight from the archive stream.
double Sequential(const Options& o, const std::string& package, const std::string& root, bool& ok) {
    const auto start = Clock::now();
    tgz_archive reader;
    ok = reader.OpenSection(package, 0, FileSize(package));
    CTransferSession session;
    session.CreateHandle();
    const std::string base = BytesOfURL(Target(o));
    archive_entry e;
    while (ok && reader.Next(e)) {
        std::string name = e.name;
        std::string path = root + name.substr(name.find('/'));
        if (!path.empty() && path.back() == '/') {
            ok = session.FTPMkDir(base.c_str(), path.c_str(), true) == 0;
            continue;
        }
        std::string encoded;
        EncodeURLPath(path, encoded);
        StreamSource source(*reader.GetEntryStream());
        ok = session.PutFile((base + encoded).c_str(), &source, nullptr, e.size, true) == 0;
    }
    session.DestroyHandle();
    reader.Close();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Prints the error of a pass and ends the pass, as the window's resume and stop would.
class EndOnError : public CInstallerListener {
public:
    void OnStep(int) override {}
    void OnProgress(int, int, int, int, int, int, const wxString&, int, int) override {}
    void OnState(int, const wxString&) override {}
    void OnMessage(int code, const wxString& text, bool, bool, int) override {
        std::fprintf(stderr, "message %d: %s\n", code, text.utf8_string().c_str());
        if (manager) manager->OpenPauseGate();
    }
    CFTPUploadManager* manager = nullptr;
};

double Engine(const Options& o, const std::string& package, const std::string& root, int connections, int speed,
              bool& ok) {
    const auto start = Clock::now();
    CServerCaps caps;
    ResetServerCaps(caps);
    CInstallerLog log;  // a fresh journal: nothing is skipped
    const std::string log_path = fs::path(package).parent_path().string() + "/" + root + ".log";
    log.Open(wxString::FromUTF8(log_path.c_str()));
    CProgressRelay relay(false, false, 1);
    EndOnError errors;
    CFTPUploadManager manager(false, false, caps, &relay, &errors, &log, wxString::FromUTF8(root.c_str()));
    errors.manager = &manager;
    manager.SetSpeed(speed);
    tgz_archive reader;
    ok = reader.OpenSection(package, 0, FileSize(package)) && manager.QueueArchive(Target(o), reader);
    reader.Close();
    ok = ok && reader.OpenSection(package, 0, FileSize(package));
    if (ok) {
        manager.SetStream(&reader);
        ok = manager.Run(connections, Target(o), kJournalFTP, false);
    }
    reader.Close();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!ok) {
        // The failed operations as the log tells them.
        std::ifstream in(log_path);
        std::string line;
        int shown = 0;
        while (std::getline(in, line) && shown < 20)
            if (line.find("Error") != std::string::npos || line.find("response") != std::string::npos) {
                std::fprintf(stderr, "%s\n", line.c_str());
                ++shown;
            }
    }
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--files" && i + 1 < argc) o.files = std::atoi(argv[++i]);
        else if (a == "--connections" && i + 1 < argc) o.connections = std::atoi(argv[++i]);
        else if (a == "--runs" && i + 1 < argc) o.runs = std::atoi(argv[++i]);
        else if (a == "--ftp-server-script" && i + 1 < argc) o.script = argv[++i];
        else if (a == "--active") SetFTPActiveMode(true);
        else if (a == "--server" && i + 3 < argc) {
            const std::string hp = argv[++i];
            const size_t colon = hp.rfind(':');
            o.host = hp.substr(0, colon);
            o.port = colon == std::string::npos ? 21 : std::atoi(hp.c_str() + colon + 1);
            o.user = argv[++i];
            o.password = argv[++i];
        } else {
            std::fprintf(stderr, "usage: %s [--files N] [--connections N] [--runs N] [--active] "
                                 "[--server HOST:PORT USER PASSWORD] [--ftp-server-script PATH]\n",
                         argv[0]);
            return 2;
        }
    }
    if (o.script.empty()) o.script = FindServerScript();
    if (!wxInitialize()) return 1;
    GlobalTransferInit();
    const std::string work = TempFolder();
    int server = -1;
    if (o.port == 0) {
        server = StartServer(o, work, o.port);
        if (server < 0) {
            std::fprintf(stderr, "could not start the FTP server (%s)\n", o.script.c_str());
            return 1;
        }
    }
    int32_t total = 0;
    const std::string package = MakePackage(work, o.files, total);
    std::printf("%d files, %d bytes, 50 folders; ftp://%s:%d, %s mode\n", o.files, total, o.host.c_str(), o.port,
                FTPActiveMode ? "active" : "passive");

    double best_seq = 1e9, best_engine = 1e9, best_engine_fast = 1e9, best_one = 1e9;
    bool all_ok = true;
    for (int run = 0; run < o.runs; ++run) {
        bool ok = false;
        const std::string tag = std::to_string(getpid()) + "-" + std::to_string(run);
        const double seq = Sequential(o, package, "seq-" + tag, ok);
        all_ok &= ok;
        const double one = Engine(o, package, "one-" + tag, 1, 0, ok);
        all_ok &= ok;
        const double engine = Engine(o, package, "eng-" + tag, o.connections, 0, ok);
        all_ok &= ok;
        const double fast = Engine(o, package, "fast-" + tag, o.connections, 1000, ok);
        all_ok &= ok;
        std::printf("run %d: sequential %.2f s, engine x1 %.2f s, engine x%d %.2f s (speed unmeasured), "
                    "%.2f s (8 KiB reads)\n",
                    run + 1, seq, one, o.connections, engine, fast);
        best_seq = std::min(best_seq, seq);
        best_one = std::min(best_one, one);
        best_engine = std::min(best_engine, engine);
        best_engine_fast = std::min(best_engine_fast, fast);
    }
    std::printf("best: sequential %.2f s, engine x1 %.2f s, engine x%d %.2f s / %.2f s\n", best_seq, best_one,
                o.connections, best_engine, best_engine_fast);
    std::printf("ratio sequential/engine x%d: %.2f (unmeasured speed), %.2f (8 KiB reads)\n", o.connections,
                best_seq / best_engine, best_seq / best_engine_fast);
    if (!all_ok) std::printf("SOME UPLOADS FAILED\n");

    if (server > 0) {
        kill(server, SIGKILL);
        waitpid(server, nullptr, 0);
    }
    std::error_code ec;
    fs::remove_all(work, ec);
    GlobalTransferCleanup();
    wxUninitialize();
    return all_ok ? 0 : 1;
}
