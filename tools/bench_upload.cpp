// Measures the FTP upload job and the local extraction against other programs that do the same
// work, on this machine, in the same run. Run by hand (not part of the tests):
//
//     build/tools/bench_upload [--files 500,2000,8000] [--connections 5] [--runs 5]
//                              [--servers proftpd,pyftpdlib] [--extract-files 5000]
//                              [--no-upload] [--no-extract] [--keep] [--ftp-server-script PATH]
//
// Upload: packages of N files of 1-8 KiB in 50 folders (listed folder by folder, as an archive of
// a folder tree lists them) are uploaded over loopback, passive mode,
// with N connections, to a fresh folder each time, by
//   - this job (the upload engine reading the package's tar.gz, as the upload task does),
//   - lftp mirror -R --parallel=N (from the same files unpacked), and
//   - curl -Z --parallel-max N (one upload per file, in the archive's order),
// against proftpd (Debian's proftpd-core) and the test FTP server (pyftpdlib), both started
// here on free ports. The runs are interleaved (the order of the three turns each run) and each
// program runs as a process of its own, so that its wall time and its peak memory (the largest
// resident size, from wait4) are its own. Printed: the median of each, the ratio of each peer's
// median to this job's (above 1: this job is faster), this job's time per file, and the peak
// memory.
//
// Extraction: a package of --extract-files small files, as tar.gz and as zip, is extracted into an
// empty folder by this job (the local extraction task of the installer, with its journal and
// log) and by tar -xzf or unzip -q; same medians and ratios.
//
// Ends with the goals: on proftpd this job at least as fast as lftp and faster than curl -Z at
// 2,000 and 8,000 files; time per file flat from the smallest to the largest package (at most
// 1.25 times); peak memory under 30 MB at 8,000 files; extraction within 1.2 times tar -xzf.
// The exit status is 0 when every upload and extraction succeeded, whatever the goals say.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <wx/init.h>

#include "engine/ftp_upload_engine.h"
#include "engine/installer.h"
#include "engine/installer_log.h"
#include "engine/listeners.h"
#include "engine/progress_relay.h"
#include "engine/server_caps.h"
#include "engine/target_settings.h"
#include "package/files.h"
#include "package/package_trailer.h"
#include "package/tgz_archive.h"
#include "tools/lib/installer_writer.h"
#include "tools/lib/proftpd_config.h"
#include "tools/lib/ustar_writer.h"
#include "tools/lib/zip_writer.h"
#include "transfer/transfer_session.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

struct Options {
    std::vector<int> files = {500, 2000, 8000};
    int connections = 5;
    int runs = 5;
    std::vector<std::string> servers = {"proftpd", "pyftpdlib"};
    int extract_files = 5000;
    bool upload = true;
    bool extract = true;
    bool keep = false;   // keep the work folder (packages, logs) for a closer look
    std::string script;  // the test FTP server's script
};

std::vector<std::string> SplitList(const std::string& text)
{
    std::vector<std::string> out;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ','))
        if (!item.empty())
            out.push_back(item);
    return out;
}

std::string SelfPath()
{
    std::error_code ec;
    return fs::read_symlink("/proc/self/exe", ec).string();
}

// The test server's script: the first tests/support/ftp_server.py above the program's folder.
std::string FindServerScript()
{
    std::error_code ec;
    fs::path dir = fs::path(SelfPath()).parent_path();
    for (; !dir.empty(); dir = dir.parent_path()) {
        const fs::path candidate = dir / "tests/support/ftp_server.py";
        if (fs::exists(candidate, ec))
            return candidate.string();
        if (dir == dir.root_path())
            break;
    }
    return "tests/support/ftp_server.py";
}

int FreePort()
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = 0;
    if (s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    if (s >= 0)
        close(s);
    return port;
}

bool PortAccepts(int port)
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0)
        return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(uint16_t(port));
    const bool ok = connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(s);
    return ok;
}

// ---- child processes ----

struct RunResult {
    bool ok = false;
    double seconds = 0;
    double peak_mb = 0;
};

// Starts argv (argv[0] an absolute path) in a process group of its own, output to log_path.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& log_path)
{
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return pid;
}

// Runs argv to its end (at most timeout seconds): its wall time, its peak memory, its success.
RunResult Measure(const std::vector<std::string>& argv, const std::string& log_path, double timeout = 600)
{
    RunResult r;
    const auto start = Clock::now();
    const pid_t pid = Spawn(argv, log_path);
    if (pid < 0)
        return r;
    // The peak resident size of the program's own memory: VmHWM of its process, read while it
    // runs. (wait4's ru_maxrss would not do: a spawned child starts with this process's peak.)
    const std::string status_path = "/proc/" + std::to_string(pid) + "/status";
    long peak_kb = 0;
    int status = 0;
    for (;;) {
        std::ifstream in(status_path);
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("VmHWM:", 0) == 0)
                peak_kb = std::max(peak_kb, std::atol(line.c_str() + 6));
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        if (std::chrono::duration<double>(Clock::now() - start).count() > timeout) {
            kill(-pid, SIGKILL);
            waitpid(pid, &status, 0);
            std::fprintf(stderr, "timed out: %s\n", argv[0].c_str());
            return r;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    r.peak_mb = peak_kb / 1024.0;
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return r;
}

void Stop(pid_t pid)
{
    if (pid <= 0)
        return;
    kill(-pid, SIGTERM);
    kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 300 && waitpid(pid, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    kill(-pid, SIGKILL);
    waitpid(pid, &status, WNOHANG);
}

// ---- servers ----

struct Server {
    std::string name;
    pid_t pid = -1;
    int port = 0;
    std::string home;
};

bool WaitForPort(int port, pid_t pid, double seconds)
{
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        if (PortAccepts(port))
            return true;
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

bool StartServer(const std::string& name, const Options& o, const std::string& work, Server& server)
{
    server.name = name;
    const std::string dir = work + "/" + name;
    server.home = dir + "/home";
    fs::create_directories(server.home);
    server.port = FreePort();
    if (name == "proftpd") {
        proftpd_setup setup;
        setup.work = dir;
        setup.home = server.home;
        setup.port = server.port;
        std::string error;
        if (!write_proftpd_files(setup, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return false;
        }
        server.pid = Spawn({kProftpdProgram, "--nodaemon", "--config", proftpd_config_path(setup)}, dir + "/server.err");
    } else {
        // The test server picks its own port and prints "PORT <n>" first.
        const std::string config = dir + "/server.json";
        std::ofstream(config) << "{\"home\": \"" << server.home
                              << "\", \"users\": [{\"name\": \"user\", \"password\": \"secret\"}]}";
        server.pid = Spawn({"/usr/bin/python3", o.script, config}, dir + "/server.err");
        server.port = 0;
        const auto end = Clock::now() + std::chrono::seconds(15);
        while (server.pid > 0 && server.port == 0 && Clock::now() < end) {
            std::ifstream in(dir + "/server.err");
            std::string line;
            while (std::getline(in, line))
                if (line.rfind("PORT ", 0) == 0)
                    server.port = std::atoi(line.c_str() + 5);
            if (server.port == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    if (server.pid > 0 && WaitForPort(server.port, server.pid, 15)) {
        // The probe's connection has ended: let proftpd's pause after it pass.
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        return true;
    }
    std::fprintf(stderr, "the %s server did not start (see %s/server.err)\n", name.c_str(), dir.c_str());
    Stop(server.pid);
    server.pid = -1;
    return false;
}

// ---- packages ----

struct Package {
    int files = 0;
    long long bytes = 0;
    std::string tree;     // the unpacked files: tree/pkg/d<k>/f<i>.bin
    std::string tgz;      // pkg/... as tar.gz
    std::string zip;      // the same as zip
    std::string curl_cfg; // without the URLs' folder (see CurlConfig)
};

// The path of file i of n below pkg/: folder by folder, as an archive made from a folder tree
// lists them.
std::string FileOf(int i, int n)
{
    const int per_folder = std::max(1, (n + 49) / 50);
    return "d" + std::to_string(i / per_folder) + "/f" + std::to_string(i) + ".bin";
}

// N files of 1-8 KiB (incompressible bytes) in 50 folders below pkg/.
Package MakePackage(const std::string& work, int files, bool with_zip)
{
    Package p;
    p.files = files;
    const std::string base = work + "/package-" + std::to_string(files);
    p.tree = base + "/tree";
    std::vector<tar_member> tar;
    std::vector<zip_member> zip;
    auto folder = [&](const std::string& name) {
        tar_member m;
        m.name = name;
        m.type = '5';
        m.mode = 0755;
        tar.push_back(m);
        if (with_zip)
            zip.push_back(zip_folder(name));
        fs::create_directories(p.tree + "/" + name);
    };
    folder("pkg/");
    unsigned x = 12345u + unsigned(files);
    std::string last_folder;
    for (int i = 0; i < files; ++i) {
        const std::string rel = FileOf(i, files);
        const std::string folder_name = "pkg/" + rel.substr(0, rel.find('/') + 1);
        if (folder_name != last_folder)
            folder(last_folder = folder_name);
        x = x * 1103515245u + 12345u;
        const size_t size = 1024 + (x >> 8) % (7 * 1024 + 1);
        std::string data(size, '\0');
        for (size_t k = 0; k < size; ++k) {
            x = x * 1103515245u + 12345u;
            data[k] = char(x >> 16);
        }
        p.bytes += static_cast<long long>(size);
        const std::string name = "pkg/" + FileOf(i, files);
        tar_member m;
        m.name = name;
        m.data = data;
        m.mode = 0644;
        tar.push_back(m);
        if (with_zip)
            zip.push_back(zip_file(name, data));
        write_bytes(p.tree + "/" + name, data);
    }
    p.tgz = base + "/package.tar.gz";
    write_bytes(p.tgz, gzip_compress(ustar_archive(tar), 6));
    if (with_zip) {
        p.zip = base + "/package.zip";
        write_bytes(p.zip, zip_archive_bytes(zip));
    }
    return p;
}

// curl's configuration: one upload per file into folder on the server.
std::string CurlConfig(const Package& p, const Server& server, const std::string& folder)
{
    const std::string path = p.tree + "/curl-" + server.name + ".cfg";
    std::ofstream out(path);
    for (int i = 0; i < p.files; ++i) {
        const std::string rel = FileOf(i, p.files);
        out << "upload-file = \"" << p.tree << "/pkg/" << rel << "\"\n"
            << "url = \"ftp://127.0.0.1:" << server.port << "/" << folder << "/" << rel << "\"\n";
    }
    return path;
}

// An installation executable whose archive section is the given archive file.
std::string InstallerFor(const std::string& archive_path, const std::string& out_path)
{
    std::ifstream in(archive_path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    InstallerParts parts;
    parts.stub = "stub";
    parts.config_section = zlib_compress("config");
    parts.archive = bytes.str();
    parts.locale = "";
    write_bytes(out_path, build_installer(parts));
    return out_path;
}

// ---- this job, in a child process of its own ----

long long FileSize(const std::string& path)
{
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    return ec ? -1 : static_cast<long long>(size);
}

// Writes the pass's error message to stderr and ends the pass, as the window's resume would.
class EndOnError : public CInstallerListener {
public:
    void OnStep(int) override {}
    void OnProgress(int, int, int, int, int, int, const wxString&, int, int) override {}
    void OnState(int code, const wxString&) override { last_state = code; }
    void OnMessage(int code, const wxString& text, bool, bool, int) override
    {
        std::fprintf(stderr, "message %d: %s\n", code, text.utf8_string().c_str());
        failed = true;
        if (manager)
            manager->OpenPauseGate();
    }
    CFTPUploadManager* manager = nullptr;
    bool failed = false;
    int last_state = -1;
};

// --job-upload PORT PACKAGE ROOT CONNECTIONS LOG: the upload pass as the upload task runs it.
int JobUpload(int port, const std::string& package, const std::string& root, int connections,
              const std::string& log_path)
{
    CInstallTargetSettings target;
    target.remote = true;
    target.ftp_host = "127.0.0.1";
    target.ftp_port = port;
    target.ftp_user = "user";
    target.ftp_password = "secret";
    CServerCaps caps;
    ResetServerCaps(caps);
    CInstallerLog log;
    log.Open(wxString::FromUTF8(log_path.c_str()));
    CProgressRelay relay(false, false, 1);
    EndOnError errors;
    CFTPUploadManager manager(false, false, caps, &relay, &errors, &log, wxString::FromUTF8(root.c_str()));
    errors.manager = &manager;
    tgz_archive reader;
    bool ok = reader.OpenSection(package, 0, FileSize(package)) && manager.QueueArchive(target, reader);
    reader.Close();
    ok = ok && reader.OpenSection(package, 0, FileSize(package));
    if (ok) {
        relay.overall_total = manager.GetTotalBytes();
        manager.SetStream(&reader);
        ok = manager.Run(connections, target, kJournalFTP, false);
    }
    reader.Close();
    return ok && !errors.failed ? 0 : 1;
}

// --job-extract SETUP TARGET: the local extraction task of the installer into TARGET.
int JobExtract(const std::string& setup, const std::string& target)
{
    program_path() = target + "/../driver";
    package_trailer trailer(setup);
    if (!trailer.read())
        return 2;
    EndOnError listener;
    int result = 1;
    {
        CInstaller installer(nullptr, &trailer, wxString::FromUTF8((target + "/../driver").c_str()),
                             wxString::FromUTF8(setup.c_str()), "1", "0", wxString());
        installer.SetListener(&listener);
        installer.remote = false;
        installer.local_dir = wxString::FromUTF8(target.c_str());
        installer.package_folder_name = "pkg";
        installer.DetectArchiveFormat();
        installer.StartLocalInstall();
        while (installer.TaskCount() != 0)
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        result = listener.last_state == 2 && !listener.failed ? 0 : 1;
    }
    return result;
}

// ---- the measurements ----

double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Series {
    std::vector<double> seconds;
    std::vector<double> peak_mb;
    int failures = 0;
    void Add(const RunResult& r)
    {
        if (!r.ok) {
            ++failures;
            return;
        }
        seconds.push_back(r.seconds);
        peak_mb.push_back(r.peak_mb);
    }
};

const char* const kUploaders[] = {"job", "lftp", "curl"};

// One upload of package p to server by one program into a fresh folder; the folder is removed
// afterwards (not timed).
RunResult UploadOnce(const std::string& who, const Options& o, const Package& p, const Server& server, int run,
                     const std::string& work)
{
    const std::string folder = who + "-" + std::to_string(p.files) + "-" + std::to_string(run);
    const std::string log = work + "/" + server.name + "-" + folder + ".out";
    const std::string n = std::to_string(o.connections);
    const std::string port = std::to_string(server.port);
    RunResult r;
    if (who == "job") {
        r = Measure({SelfPath(), "--job-upload", port, p.tgz, folder, n, work + "/" + folder + ".log"}, log);
    } else if (who == "lftp") {
        const std::string script = "set ftp:use-feat false; set ftp:ssl-allow false; set ftp:passive-mode true; "
                                   "set net:max-retries 1; set cmd:fail-exit true; "
                                   "open -u user,secret -p " + port + " 127.0.0.1; "
                                   "mirror -R --no-perms --parallel=" + n + " " + p.tree + "/pkg " + folder;
        r = Measure({"/usr/bin/lftp", "-c", script}, log);
    } else {
        const std::string cfg = CurlConfig(p, server, folder);
        r = Measure({"/usr/bin/curl", "-s", "-S", "-Z", "--parallel-max", n, "--ftp-create-dirs", "-u", "user:secret",
                     "-K", cfg},
                    log);
    }
    // Every file must be there, whole.
    long long bytes = 0;
    int files = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(server.home + "/" + folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file()) {
            ++files;
            bytes += static_cast<long long>(it->file_size());
        }
    }
    if (files != p.files || bytes != p.bytes) {
        if (r.ok)
            std::fprintf(stderr, "%s on %s: %d of %d files, %lld of %lld bytes (see %s)\n", who.c_str(),
                         server.name.c_str(), files, p.files, bytes, p.bytes, log.c_str());
        r.ok = false;
    }
    fs::remove_all(server.home + "/" + folder, ec);
    // The server ends the run's sessions, and proftpd waits a moment after each before it
    // accepts again: the next run starts after that, not inside it.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    return r;
}

void PrintUploadTable(const std::string& server, const std::map<int, std::map<std::string, Series>>& results)
{
    std::printf("\n%s, %s\n", server.c_str(), "seconds (median), ratio peer/job (above 1: the job is faster), "
                                              "peak memory MB (median)");
    std::printf("%7s %9s %9s %9s %10s %10s %12s %22s\n", "files", "job", "lftp", "curl -Z", "lftp/job", "curl/job",
                "job ms/file", "peak MB job/lftp/curl");
    for (const auto& [files, by] : results) {
        const double job = Median(by.at("job").seconds), lftp = Median(by.at("lftp").seconds),
                     curl = Median(by.at("curl").seconds);
        std::printf("%7d %9.3f %9.3f %9.3f %10.2f %10.2f %12.3f %8.1f/%5.1f/%5.1f", files, job, lftp, curl,
                    job > 0 ? lftp / job : 0, job > 0 ? curl / job : 0, job * 1000 / files,
                    Median(by.at("job").peak_mb), Median(by.at("lftp").peak_mb), Median(by.at("curl").peak_mb));
        for (const char* who : kUploaders)
            if (by.at(who).failures)
                std::printf("  %s: %d failed", who, by.at(who).failures);
        std::printf("\n");
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 7 && std::string(argv[1]) == "--job-upload") {
        if (!wxInitialize())
            return 3;
        GlobalTransferInit();
        const int rc = JobUpload(std::atoi(argv[2]), argv[3], argv[4], std::atoi(argv[5]), argv[6]);
        GlobalTransferCleanup();
        wxUninitialize();
        return rc;
    }
    if (argc >= 4 && std::string(argv[1]) == "--job-extract") {
        if (!wxInitialize())
            return 3;
        const int rc = JobExtract(argv[2], argv[3]);
        wxUninitialize();
        return rc;
    }

    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        if (a == "--files" && more) {
            o.files.clear();
            for (const std::string& n : SplitList(argv[++i]))
                o.files.push_back(std::atoi(n.c_str()));
        } else if (a == "--connections" && more) {
            o.connections = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--runs" && more) {
            o.runs = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--servers" && more) {
            o.servers = SplitList(argv[++i]);
        } else if (a == "--extract-files" && more) {
            o.extract_files = std::atoi(argv[++i]);
        } else if (a == "--ftp-server-script" && more) {
            o.script = argv[++i];
        } else if (a == "--no-upload") {
            o.upload = false;
        } else if (a == "--no-extract") {
            o.extract = false;
        } else if (a == "--keep") {
            o.keep = true;
        } else {
            std::fprintf(stderr,
                         "usage: %s [--files 500,2000,8000] [--connections 5] [--runs 5] "
                         "[--servers proftpd,pyftpdlib] [--extract-files 5000] [--no-upload] [--no-extract] [--keep] "
                         "[--ftp-server-script PATH]\n",
                         argv[0]);
            return 2;
        }
    }
    if (o.script.empty())
        o.script = FindServerScript();
    std::sort(o.files.begin(), o.files.end());

    char work_template[] = "/tmp/bench-upload-XXXXXX";
    const char* made = mkdtemp(work_template);
    if (!made)
        return 1;
    const std::string work = made;
    bool all_ok = true;
    std::vector<std::string> goals;
    auto goal = [&](bool met, const std::string& text) { goals.push_back(std::string(met ? "met:    " : "MISSED: ") + text); };

    if (o.upload) {
        std::printf("Upload: files of 1-8 KiB in 50 folders, loopback, passive, %d connections, medians of %d "
                    "interleaved runs\n",
                    o.connections, o.runs);
        std::vector<Package> packages;
        for (int files : o.files)
            packages.push_back(MakePackage(work, files, false));
        for (const std::string& name : o.servers) {
            Server server;
            if (!StartServer(name, o, work, server)) {
                all_ok = false;
                continue;
            }
            std::map<int, std::map<std::string, Series>> results;
            for (const Package& p : packages) {
                for (int run = 0; run < o.runs; ++run) {
                    for (int k = 0; k < 3; ++k) {
                        const std::string who = kUploaders[(k + run) % 3];
                        results[p.files][who].Add(UploadOnce(who, o, p, server, run, work));
                    }
                }
            }
            Stop(server.pid);
            PrintUploadTable(name, results);
            for (const auto& [files, by] : results)
                for (const char* who : kUploaders)
                    all_ok = all_ok && by.at(who).failures == 0;
            if (name == "proftpd") {
                for (const auto& [files, by] : results) {
                    const double job = Median(by.at("job").seconds);
                    if (files != 2000 && files != 8000)
                        continue;
                    goal(job <= Median(by.at("lftp").seconds),
                         "proftpd, " + std::to_string(files) + " files: the job at least as fast as lftp");
                    goal(job < Median(by.at("curl").seconds),
                         "proftpd, " + std::to_string(files) + " files: the job faster than curl -Z");
                }
            }
            if (results.size() >= 2) {
                const auto& small = *results.begin();
                const auto& large = *results.rbegin();
                const double a = Median(small.second.at("job").seconds) / small.first;
                const double b = Median(large.second.at("job").seconds) / large.first;
                char text[160];
                std::snprintf(text, sizeof text, "%s: time per file flat from %d to %d files (%.3f ms, %.3f ms: x%.2f)",
                              name.c_str(), small.first, large.first, a * 1000, b * 1000, a > 0 ? b / a : 0);
                goal(a > 0 && b / a <= 1.25, text);
            }
            auto largest = results.find(8000);
            if (largest != results.end()) {
                char text[120];
                const double mb = Median(largest->second.at("job").peak_mb);
                std::snprintf(text, sizeof text, "%s: peak memory under 30 MB at 8000 files (%.1f MB)", name.c_str(), mb);
                goal(mb > 0 && mb < 30, text);
            }
        }
    }

    if (o.extract) {
        std::printf("\nLocal extraction: %d files of 1-8 KiB in 50 folders into an empty folder, medians of %d "
                    "interleaved runs\n",
                    o.extract_files, o.runs);
        const Package p = MakePackage(work, o.extract_files, true);
        const std::string setup_tgz = InstallerFor(p.tgz, work + "/setup-tgz.bin");
        const std::string setup_zip = InstallerFor(p.zip, work + "/setup-zip.bin");
        std::map<std::string, Series> series;
        for (int run = 0; run < o.runs; ++run) {
            const std::string dir = work + "/extract-" + std::to_string(run);
            const std::vector<std::pair<std::string, std::vector<std::string>>> jobs = {
                {"job tar.gz", {SelfPath(), "--job-extract", setup_tgz, dir + "/job-tgz/www"}},
                {"tar -xzf", {"/usr/bin/tar", "-xzf", p.tgz, "-C", dir + "/tar"}},
                {"job zip", {SelfPath(), "--job-extract", setup_zip, dir + "/job-zip/www"}},
                {"unzip", {"/usr/bin/unzip", "-q", p.zip, "-d", dir + "/unzip"}},
            };
            for (size_t k = 0; k < jobs.size(); ++k) {
                const auto& job = jobs[(k + size_t(run)) % jobs.size()];
                const std::string& target = job.second.back();
                fs::create_directories(target);
                if (job.first == "tar -xzf")
                    fs::create_directories(dir + "/tar");
                RunResult r = Measure(job.second, dir + "/" + std::to_string(k) + ".out");
                long long files = 0;
                std::error_code ec;
                for (fs::recursive_directory_iterator it(target, ec), end; !ec && it != end; it.increment(ec))
                    if (it->is_regular_file() && it->path().extension() == ".bin")
                        ++files;
                if (files != p.files) {
                    if (r.ok)
                        std::fprintf(stderr, "%s: %lld of %d files\n", job.first.c_str(), files, p.files);
                    r.ok = false;
                }
                series[job.first].Add(r);
                sync();
            }
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
        std::printf("%10s %9s %10s %9s %10s %8s\n", "format", "job", "peer", "peer s", "peer/job", "job MB");
        const double job_tgz = Median(series["job tar.gz"].seconds), tar = Median(series["tar -xzf"].seconds);
        const double job_zip = Median(series["job zip"].seconds), unzip = Median(series["unzip"].seconds);
        std::printf("%10s %9.3f %10s %9.3f %10.2f %8.1f\n", "tar.gz", job_tgz, "tar -xzf", tar,
                    job_tgz > 0 ? tar / job_tgz : 0, Median(series["job tar.gz"].peak_mb));
        std::printf("%10s %9.3f %10s %9.3f %10.2f %8.1f\n", "zip", job_zip, "unzip", unzip,
                    job_zip > 0 ? unzip / job_zip : 0, Median(series["job zip"].peak_mb));
        for (const auto& [name, s] : series)
            all_ok = all_ok && s.failures == 0;
        char text[120];
        std::snprintf(text, sizeof text, "extraction within 1.2 times tar -xzf (x%.2f)", tar > 0 ? job_tgz / tar : 0);
        goal(tar > 0 && job_tgz / tar <= 1.2, text);
    }

    std::printf("\nGoals\n");
    for (const std::string& line : goals)
        std::printf("  %s\n", line.c_str());
    if (!all_ok)
        std::printf("SOME RUNS FAILED (logs in %s)\n", work.c_str());
    std::error_code ec;
    if (o.keep)
        std::printf("work folder kept: %s\n", work.c_str());
    else if (all_ok)
        fs::remove_all(work, ec);
    return all_ok ? 0 : 1;
}
