// Measures the FTP upload job and the local extraction against other programs that do the same
// work, on this machine, in the same run. Run by hand (not part of the tests):
//
//     build/tools/bench_upload [--files 500,2000,8000] [--connections 5] [--runs 5]
//                              [--servers proftpd,pyftpdlib] [--extract-files 5000] [--big-file MIB]
//                              [--full] [--over-existing 30000] [--compare-job PATH]
//                              [--no-upload] [--no-extract] [--keep] [--ftp-server-script PATH]
//
// --full adds the large cases to the default set: 30,000 files to upload and to extract, and one
// file of 200 MiB to upload (--files 500,2000,8000,30000 --extract-files 5000,30000 --big-file 200).
// The rows of an installation over an existing one come only with --over-existing (below).
//
// Upload: packages of N files of 1-8 KiB in 50 folders (listed folder by folder, as an archive of
// a folder tree lists them) are uploaded over loopback, passive mode, with N connections, to a
// fresh folder each time, by
//   - this job (the upload engine reading the package's tar.gz, as the upload task does), and the
//     same job reading the same files from a zip package,
//   - lftp mirror -R --parallel=N (from the same files unpacked), and
//   - curl -Z --parallel-max N (one upload per file, in the archive's order; up to 8,000 files,
//     beyond which it takes minutes),
// against proftpd (Debian's proftpd-core) and the test FTP server (pyftpdlib), both started
// here on free ports. With --big-file, one file of that many MiB is uploaded by this job, by
// lftp put and by curl -T; the job's first reading of the package alone (every entry listed,
// inflated and checked, as the job does on a reader of its own beside the upload) is timed beside
// them. The runs are interleaved (the order of the programs turns each run),
// with a pause of 0.8 s after each (proftpd does not accept for a moment after a run's sessions
// end), and each program runs as a process of its own, so that its wall time and its peak memory
// are its own. Every upload is checked after its run, outside the timed part: the MD5 digest of
// every file on the server against the package's, and no file more.
//
// Over an existing installation (--over-existing N,...): on each server, packages of N files as
// above, installed by the installer context's upload task (a process of its own, as for the
// extraction: its record of kept files beside the state records, in a configuration folder of
// the run's own; no permissions, no tidy-up), interleaved:
//   - a fresh install into an empty folder ("fresh");
//   - the install over the user's installation of the same package, every file of which the user
//     edited (other bytes), so that every file is kept aside ("over existing"); then, as the next
//     start after a run that ended there, a process that runs only the put-back of that run's
//     record (PutBackForCurrentTarget on a task of the installer context, "put-back");
//   - with --compare-job PATH, the same fresh install by another build's bench_upload (its
//     --job-install mode), to compare two builds of the job on one machine in one run;
//   - the upload pass alone, without the installer context and its record (the "job" above).
// After the install over the existing one, the server must hold the package's files and the
// user's under their kept-aside names, nothing else, and the record a kept and a wrote line for
// each file; after the put-back, the user's files under their own names with the user's bytes,
// nothing else, and no record left. The goals: over an existing installation within 2 times a
// fresh install, and the put-back no slower than the upload it undoes and needing no more memory.
//
// Extraction: packages of --extract-files small files, as tar.gz and as zip, are extracted into
// an empty folder by this job (the local extraction task of the installer, with its journal and
// log) and by tar -xzf or unzip -q; every extracted file is checked by its digest in the same way.
//
// Printed: the median of each program's times with their spread (the fastest and the slowest
// run), the ratio of each peer's median to this job's (above 1: this job is faster), this job's
// time per file and the peak memory (medians). Ends with the goals. The exit status is 0 when
// every upload and extraction succeeded and checked out, whatever the goals say.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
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
#include "engine/jobs.h"
#include "engine/kept_aside.h"
#include "engine/kept_record.h"
#include "engine/listeners.h"
#include "engine/progress_relay.h"
#include "engine/put_back.h"
#include "engine/server_caps.h"
#include "engine/target_settings.h"
#include "engine/task_jobs.h"
#include "engine/worker_task.h"
#include "package/files.h"
#include "package/md5.h"
#include "package/package_trailer.h"
#include "package/tgz_archive.h"
#include "package/zip_archive.h"
#include "tools/lib/installer_writer.h"
#include "tools/lib/proftpd_config.h"
#include "tools/lib/ustar_writer.h"
#include "tools/lib/zip_writer.h"
#include "transfer/transfer_session.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

struct COptions {
    std::vector<int> files = {500, 2000, 8000};
    int connections = 5;
    int runs = 5;
    std::vector<std::string> servers = {"proftpd", "pyftpdlib"};
    std::vector<int> extract_files = {5000};
    int big_file_mib = 0;  // 0: no large-file upload
    bool upload = true;
    bool extract = true;
    bool keep = false;   // keep the work folder (packages, logs) for a closer look
    std::string script;  // the test FTP server's script
    // Packages (file counts) installed over an existing installation and put back (none by default).
    std::vector<int> over_existing;
    // Another build's bench_upload, whose job's fresh install is measured beside this one's.
    std::string compare_job;
};

// curl -Z makes one upload per file with a new command sequence each; beyond this many files it
// takes minutes and is left out.
constexpr int kCurlMaxFiles = 8000;

// The pause after each run.
constexpr std::chrono::milliseconds kPauseBetweenRuns(800);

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

struct CRunResult {
    bool ok = false;
    double seconds = 0;
    double peak_mb = 0;
};

// Starts argv (argv[0] an absolute path) in a process group of its own, output to log_path, with
// this process's environment and the "NAME=value" entries of env (which replace those of the
// same names).
pid_t Spawn(const std::vector<std::string>& argv, const std::string& log_path, const std::vector<std::string>& env = {})
{
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> environment;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('=') + 1);
        const bool replaced =
            std::any_of(env.begin(), env.end(), [&](const std::string& own) { return own.rfind(name, 0) == 0; });
        if (!replaced)
            environment.push_back(*e);
    }
    for (const std::string& own : env)
        environment.push_back(const_cast<char*>(own.c_str()));
    environment.push_back(nullptr);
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
    if (posix_spawn(&pid, args[0], &actions, &attr, args.data(), environment.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return pid;
}

// Runs argv to its end (at most timeout seconds): its wall time, its peak memory, its success.
// env as for Spawn.
CRunResult Measure(const std::vector<std::string>& argv, const std::string& log_path, double timeout = 600,
                   const std::vector<std::string>& env = {})
{
    CRunResult r;
    const auto start = Clock::now();
    const pid_t pid = Spawn(argv, log_path, env);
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

struct CServer {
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

bool StartServer(const std::string& name, const COptions& o, const std::string& work, CServer& server)
{
    server.name = name;
    const std::string dir = work + "/" + name;
    server.home = dir + "/home";
    fs::create_directories(server.home);
    server.port = FreePort();
    if (name == "proftpd") {
        CProftpdSetup setup;
        setup.work = dir;
        setup.home = server.home;
        setup.port = server.port;
        std::string error;
        if (!WriteProftpdFiles(setup, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return false;
        }
        server.pid = Spawn({kProftpdProgram, "--nodaemon", "--config", ProftpdConfigPath(setup)}, dir + "/server.err");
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

struct CPackage {
    int files = 0;
    long long bytes = 0;
    std::string label;    // "500", "30000", "200 MiB"
    std::string tree;     // the unpacked files: tree/pkg/d<k>/f<i>.bin, or tree/pkg/big.bin
    std::string tgz;      // pkg/... as tar.gz
    std::string zip;      // the same as zip (none for the large file)
    std::vector<std::string> paths;             // every file below pkg/, in the archive's order
    std::map<std::string, std::string> digest;  // path below pkg/ -> MD5 of its bytes
    bool Big() const { return !label.empty() && label.back() == 'B'; }
};

// The path of file i of n below pkg/: folder by folder, as an archive made from a folder tree
// lists them.
std::string FileOf(int i, int n)
{
    const int per_folder = std::max(1, (n + 49) / 50);
    return "d" + std::to_string(i / per_folder) + "/f" + std::to_string(i) + ".bin";
}

// size incompressible bytes from the generator state x.
std::string RandomBytes(size_t size, unsigned& x)
{
    std::string data(size, '\0');
    for (size_t k = 0; k < size; ++k) {
        x = x * 1103515245u + 12345u;
        data[k] = char(x >> 16);
    }
    return data;
}

CTarMember TarMember(const std::string& name, const std::string& data)
{
    CTarMember m;
    m.name = name;
    m.data = data;
    const bool folder = !name.empty() && name.back() == '/';
    m.type = folder ? '5' : '0';
    m.mode = folder ? 0755 : 0644;
    return m;
}

// N files of 1-8 KiB (incompressible bytes) in 50 folders below pkg/.
CPackage MakePackage(const std::string& work, int files, bool with_zip)
{
    CPackage p;
    p.files = files;
    p.label = std::to_string(files);
    const std::string base = work + "/package-" + std::to_string(files);
    p.tree = base + "/tree";
    std::vector<CTarMember> tar;
    std::vector<CZipMember> zip;
    auto folder = [&](const std::string& name) {
        tar.push_back(TarMember(name, ""));
        if (with_zip)
            zip.push_back(ZipFolder(name));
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
        const std::string data = RandomBytes(1024 + (x >> 8) % (7 * 1024 + 1), x);
        p.bytes += static_cast<long long>(data.size());
        p.paths.push_back(rel);
        p.digest[rel] = Md5Hex(data.data(), data.size());
        const std::string name = "pkg/" + rel;
        tar.push_back(TarMember(name, data));
        if (with_zip)
            zip.push_back(ZipFile(name, data));
        WriteBytes(p.tree + "/" + name, data);
    }
    p.tgz = base + "/package.tar.gz";
    WriteBytes(p.tgz, GzipCompress(UstarArchive(tar), 6));
    if (with_zip) {
        p.zip = base + "/package.zip";
        WriteBytes(p.zip, ZipArchiveBytes(zip));
    }
    return p;
}

// One file of mib MiB (incompressible bytes), pkg/big.bin.
CPackage MakeBigPackage(const std::string& work, int mib)
{
    CPackage p;
    p.files = 1;
    p.label = std::to_string(mib) + " MiB";
    const std::string base = work + "/package-big";
    p.tree = base + "/tree";
    fs::create_directories(p.tree + "/pkg");
    unsigned x = 777u;
    const std::string data = RandomBytes(size_t(mib) << 20, x);
    p.bytes = static_cast<long long>(data.size());
    p.paths.push_back("big.bin");
    p.digest["big.bin"] = Md5Hex(data.data(), data.size());
    WriteBytes(p.tree + "/pkg/big.bin", data);
    p.tgz = base + "/package.tar.gz";
    WriteBytes(p.tgz, GzipCompress(UstarArchive({TarMember("pkg/", ""), TarMember("pkg/big.bin", data)}), 1));
    return p;
}

// Empty when root holds exactly the files of expected (path below root -> MD5 digest of its
// bytes), each with its own bytes; else what differs.
std::string CheckFiles(const std::string& root, const std::map<std::string, std::string>& expected)
{
    size_t seen = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_directory())
            continue;
        const std::string rel = it->path().string().substr(root.size() + 1);
        const auto found = expected.find(rel);
        if (found == expected.end())
            return "a file that should not be there: " + rel;
        std::string bytes;
        if (!ReadFileBytes(it->path().string(), bytes))
            return "cannot read " + rel;
        if (Md5Hex(bytes.data(), bytes.size()) != found->second)
            return rel + " differs from what should be there (" + std::to_string(bytes.size()) + " bytes)";
        ++seen;
    }
    if (ec)
        return "cannot list " + root + ": " + ec.message();
    if (seen != expected.size())
        return std::to_string(seen) + " of " + std::to_string(expected.size()) + " files";
    return "";
}

// Empty when root holds exactly the package's files, each with its own bytes; else what differs.
std::string CheckTree(const std::string& root, const CPackage& p)
{
    return CheckFiles(root, p.digest);
}

// curl's configuration: one upload per file into folder on the server.
std::string CurlConfig(const CPackage& p, const CServer& server, const std::string& folder)
{
    const std::string path = p.tree + "/curl-" + server.name + ".cfg";
    std::ofstream out(path);
    for (const std::string& rel : p.paths)
        out << "upload-file = \"" << p.tree << "/pkg/" << rel << "\"\n"
            << "url = \"ftp://127.0.0.1:" << server.port << "/" << folder << "/" << rel << "\"\n";
    return path;
}

// An installation executable whose archive section is the given archive file.
std::string InstallerFor(const std::string& archive_path, const std::string& out_path)
{
    std::ifstream in(archive_path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    CInstallerParts parts;
    parts.stub = "stub";
    parts.config_section = ZlibCompress("config");
    parts.archive = bytes.str();
    parts.locale = "";
    WriteBytes(out_path, BuildInstaller(parts));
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
class CEndOnError : public CInstallerListener {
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
    // Written on the task's thread, read on the main thread.
    std::atomic<bool> failed{false};
    std::atomic<int> last_state{-1};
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
    CEndOnError errors;
    CFTPUploadManager manager(false, false, caps, &relay, &errors, &log, wxString::FromUTF8(root.c_str()));
    errors.manager = &manager;
    // A zip package is read by the zip reader, as the upload task does for a zip archive section.
    char magic[2] = {};
    std::ifstream(package, std::ios::binary).read(magic, 2);
    std::unique_ptr<archive> made;
    if (magic[0] == 'P' && magic[1] == 'K')
        made = std::make_unique<zip_archive>();
    else
        made = std::make_unique<tgz_archive>();
    archive& reader = *made;
    // As the upload task does: the first reading beside the upload on a side reader when the
    // archive's kind has one, else before it.
    std::unique_ptr<archive> side = reader.NewSideReader();
    const bool ahead = side && side->OpenSection(package, 0, FileSize(package));
    bool ok = false;
    if (ahead) {
        ok = manager.ReadAhead(target, std::move(side)) && reader.OpenSection(package, 0, FileSize(package));
    } else {
        ok = reader.OpenSection(package, 0, FileSize(package)) && manager.QueueArchive(target, reader);
        reader.Close();
        ok = ok && reader.OpenSection(package, 0, FileSize(package));
    }
    if (ok) {
        relay.overall_total = ahead ? 0 : manager.GetTotalBytes();
        manager.SetStream(&reader);
        ok = manager.Run(connections, target, kJournalFTP, false);
    }
    reader.Close();
    return ok && !errors.failed ? 0 : 1;
}

// --job-read PACKAGE: the reading that the upload job does before it uploads anything: every
// entry of the tar.gz listed, its data inflated and checked, on one thread (as QueueArchive).
int JobRead(const std::string& package)
{
    tgz_archive reader;
    if (!reader.OpenSection(package, 0, FileSize(package)))
        return 2;
    reader.ReadOnCallersThread();
    archive_entry e;
    while (reader.Next(e))
        reader.SkipEntryData(e);
    const bool ok = !reader.Failed();
    reader.Close();
    return ok ? 0 : 1;
}

// --job-extract SETUP TARGET: the local extraction task of the installer into TARGET.
int JobExtract(const std::string& setup, const std::string& target)
{
    program_path() = target + "/../driver";
    package_trailer trailer(setup);
    if (!trailer.read())
        return 2;
    CEndOnError listener;
    int result = 1;
    {
        CInstaller installer(nullptr, &trailer, wxString::FromUTF8((target + "/../driver").c_str()),
                             wxString::FromUTF8(setup.c_str()), "1", "0", wxString());
        installer.SetListener(&listener);
        installer.SetRemote(false);
        installer.SetLocalDir(wxString::FromUTF8(target.c_str()));
        installer.SetPackageFolderName("pkg");
        installer.DetectArchiveFormat();
        installer.StartLocalInstall();
        while (installer.TaskCount() != 0)
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        result = listener.last_state == 2 && !listener.failed ? 0 : 1;
    }
    return result;
}

// The installer context of a remote target on the loopback FTP server, as the pages leave it for
// the tasks: the package folder folder, connections FTP connections, the work folder stamp (whose
// name is the stamp of the names that files from before the run are kept under), and a server
// that writes over files and renames them (what the network check finds on proftpd and on the
// test server). Its log goes to run_dir; its records of kept files to XDG_CONFIG_HOME.
std::unique_ptr<CInstaller> NewRemoteInstaller(package_trailer& trailer, const std::string& setup,
                                               const std::string& run_dir, int port, const std::string& folder,
                                               int connections, const std::string& stamp, CInstallerListener& listener)
{
    std::error_code ec;
    fs::create_directories(run_dir + "/bin", ec);
    program_path() = run_dir + "/bin/driver";
    auto installer = std::make_unique<CInstaller>(nullptr, &trailer, wxString::FromUTF8(program_path().c_str()),
                                                  wxString::FromUTF8(setup.c_str()), "1", "0", wxString());
    installer->SetListener(&listener);
    installer->SetRemote(true);
    installer->SetFTPAccount("127.0.0.1", "", "user", "secret");
    installer->SetFTPPort(port);
    installer->SetPackageFolderName(wxString::FromUTF8(folder.c_str()));
    if (!stamp.empty())
        installer->SetWorkFolderName(wxString::FromUTF8(stamp.c_str()));
    installer->SetMultiConnection(true);
    installer->SetConnectionCount(connections);
    CServerCaps caps = installer->GetServerCaps();
    caps.overwrite_ok = true;
    caps.rename_ok = true;
    installer->SetServerCaps(caps);
    installer->DetectArchiveFormat();
    return installer;
}

// Waits until the context's tasks have ended; after a message (an error), does what the actions
// page does when the user gives up there: resumes and stops the task.
void WaitForTasks(CInstaller& installer, const CEndOnError& listener)
{
    bool stopped = false;
    while (installer.TaskCount() != 0) {
        if (listener.failed && !stopped) {
            installer.ResumeTask();
            installer.StopTask();
            stopped = true;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
}

// --job-install PORT SETUP FOLDER CONNECTIONS STAMP RUN_DIR: the upload task of the installer
// context into the package folder FOLDER, with the work folder STAMP, and nothing after it (no
// permissions, no tidy-up): what it kept aside stays so, and its record of kept files stays as a
// run that ended there leaves it.
int JobInstall(int port, const std::string& setup, const std::string& folder, int connections, const std::string& stamp,
               const std::string& run_dir)
{
    package_trailer trailer(setup);
    if (!trailer.read())
        return 2;
    CEndOnError listener;
    std::unique_ptr<CInstaller> installer =
        NewRemoteInstaller(trailer, setup, run_dir, port, folder, connections, stamp, listener);
    installer->StartUpload();
    WaitForTasks(*installer, listener);
    const bool ok = listener.last_state == kStateUploaded && !listener.failed;
    installer.reset();
    return ok ? 0 : 1;
}

// The network check of a start that does nothing but put back what an earlier run on the target
// left in its record of kept files (the first thing the check does); the other tasks are not
// needed here.
class CPutBackOnlyJobs : public CTaskJobs {
public:
    bool UploadPackage(InstallerWorkerThread& task) override { return ReportJobUnavailable(task); }
    bool ExtractPackage(InstallerWorkerThread& task, archive&) override { return ReportJobUnavailable(task); }
    void CheckNetwork(InstallerWorkerThread& task) override
    {
        outcome = PutBackForCurrentTarget(*task.GetInstaller(), task.GetPackageConfig(), &task);
    }
    bool Rollback(InstallerWorkerThread& task) override { return ReportJobUnavailable(task); }
    bool InstallLoader(InstallerWorkerThread& task) override { return ReportJobUnavailable(task); }
    void Tidy(InstallerWorkerThread& task) override { ReportJobUnavailable(task); }
    bool TestHTTP(InstallerWorkerThread& task, int&, int&) override { return ReportJobUnavailable(task); }
    bool ProbeServer(InstallerWorkerThread& task) override { return ReportJobUnavailable(task); }
    bool RetrieveConfigFiles(InstallerWorkerThread& task) override { return ReportJobUnavailable(task); }
    bool SaveConfigFiles(InstallerWorkerThread& task) override { return ReportJobUnavailable(task); }
    bool RunPostInstallScript(InstallerWorkerThread& task, wxString&) override { return ReportJobUnavailable(task); }
    // Written by the task, read after its end.
    CPutBackOutcome outcome;
};

class CQuietCheckListener : public CCheckListener {
public:
    void OnCheckStep(int) override {}
    void OnWebServerFound(bool) override {}
    void OnCheckFailed(int, int, const wxString&) override {}
    void OnCheckPassed() override {}
};

// --job-put-back PORT SETUP FOLDER CONNECTIONS RUN_DIR: a new start for the same target that
// runs only the put-back (PutBackForCurrentTarget) on a task of its own. Prints what it did;
// succeeds when nothing was left aside and no error came.
int JobPutBack(int port, const std::string& setup, const std::string& folder, int connections,
               const std::string& run_dir)
{
    package_trailer trailer(setup);
    if (!trailer.read())
        return 2;
    CEndOnError listener;
    CQuietCheckListener check;
    std::unique_ptr<CInstaller> installer =
        NewRemoteInstaller(trailer, setup, run_dir, port, folder, connections, std::string(), listener);
    auto jobs = std::make_shared<CPutBackOnlyJobs>();
    installer->SetJobs(jobs);
    installer->StartNetworkCheck(&check);
    WaitForTasks(*installer, listener);
    const CPutBackOutcome& outcome = jobs->outcome;
    std::printf("put back %d, removed %d, left %d, busy %ld, stopped %d, error '%s'\n", outcome.put_back,
                outcome.removed, static_cast<int>(outcome.left.size()), outcome.busy_pid, outcome.stopped ? 1 : 0,
                outcome.error.utf8_string().c_str());
    for (const wxString& line : outcome.left)
        std::printf("left: %s\n", line.utf8_string().c_str());
    const bool ok =
        !listener.failed && outcome.error.empty() && outcome.busy_pid < 0 && !outcome.stopped && outcome.left.empty();
    installer.reset();
    return ok ? 0 : 1;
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

struct CSeries {
    std::vector<double> seconds;
    std::vector<double> peak_mb;
    int failures = 0;
    void Add(const CRunResult& r)
    {
        if (!r.ok) {
            ++failures;
            return;
        }
        seconds.push_back(r.seconds);
        peak_mb.push_back(r.peak_mb);
    }
    double MedianSeconds() const { return Median(seconds); }
    // "median (fastest-slowest)", or "-" without a successful run.
    std::string Figure() const
    {
        if (seconds.empty())
            return "-";
        char text[64];
        std::snprintf(text, sizeof text, "%.3f (%.3f-%.3f)", MedianSeconds(),
                      *std::min_element(seconds.begin(), seconds.end()),
                      *std::max_element(seconds.begin(), seconds.end()));
        return text;
    }
};

// peer / job of the medians, above 1 when the job is faster; 0 when either is missing.
double Ratio(const CSeries& peer, const CSeries& job)
{
    return job.MedianSeconds() > 0 && peer.MedianSeconds() > 0 ? peer.MedianSeconds() / job.MedianSeconds() : 0;
}

std::string RatioText(double ratio)
{
    if (ratio <= 0)
        return "-";
    char text[16];
    std::snprintf(text, sizeof text, "%.2f", ratio);
    return text;
}

// The programs that upload package p, in the order of the first run.
std::vector<std::string> UploadersOf(const CPackage& p)
{
    if (p.Big())
        return {"job", "job read", "lftp put", "curl -T"};
    std::vector<std::string> who = {"job", "lftp", "job zip"};
    if (p.files <= kCurlMaxFiles)
        who.push_back("curl -Z");
    return who;
}

// One upload of package p to server by one program into a fresh folder; then its files are
// checked against the package and the folder is removed (not timed), and a pause.
CRunResult UploadOnce(const std::string& who, const COptions& o, const CPackage& p, const CServer& server, int run,
                     const std::string& work)
{
    std::string tag = who.substr(0, who.find(' '));
    if (who == "job zip")
        tag = "jobzip";
    const std::string folder =
        tag + "-" + (p.Big() ? std::string("big") : std::to_string(p.files)) + "-" + std::to_string(run);
    const std::string log = work + "/" + server.name + "-" + folder + ".out";
    const std::string n = std::to_string(o.connections);
    const std::string port = std::to_string(server.port);
    const std::string lftp_open = "set ftp:use-feat false; set ftp:ssl-allow false; set ftp:passive-mode true; "
                                  "set net:max-retries 1; set cmd:fail-exit true; "
                                  "open -u user,secret -p " +
                                  port + " 127.0.0.1; ";
    CRunResult r;
    if (who == "job read") {
        // Not an upload: the job's first reading of the whole package (process start included),
        // which runs beside its upload and which no peer has.
        r = Measure({SelfPath(), "--job-read", p.tgz}, log);
        std::this_thread::sleep_for(kPauseBetweenRuns);
        return r;
    }
    if (who == "job" || who == "job zip") {
        r = Measure(
            {SelfPath(), "--job-upload", port, who == "job" ? p.tgz : p.zip, folder, n, work + "/" + folder + ".log"},
            log);
    } else if (who == "lftp") {
        r = Measure({"/usr/bin/lftp", "-c",
                     lftp_open + "mirror -R --no-perms --parallel=" + n + " " + p.tree + "/pkg " + folder},
                    log);
    } else if (who == "lftp put") {
        r = Measure({"/usr/bin/lftp", "-c",
                     lftp_open + "mkdir " + folder + "; put -O " + folder + " " + p.tree + "/pkg/" + p.paths.front()},
                    log);
    } else if (who == "curl -T") {
        r = Measure({"/usr/bin/curl", "-s", "-S", "--ftp-create-dirs", "-u", "user:secret", "-T",
                     p.tree + "/pkg/" + p.paths.front(),
                     "ftp://127.0.0.1:" + port + "/" + folder + "/" + p.paths.front()},
                    log);
    } else {
        const std::string cfg = CurlConfig(p, server, folder);
        r = Measure({"/usr/bin/curl", "-s", "-S", "-Z", "--parallel-max", n, "--ftp-create-dirs", "-u", "user:secret",
                     "-K", cfg},
                    log);
    }
    // Every file must be there, with its own bytes.
    const std::string problem = CheckTree(server.home + "/" + folder, p);
    if (!problem.empty()) {
        if (r.ok)
            std::fprintf(stderr, "%s on %s, %s: %s (see %s)\n", who.c_str(), server.name.c_str(), p.label.c_str(),
                         problem.c_str(), log.c_str());
        r.ok = false;
    }
    std::error_code ec;
    fs::remove_all(server.home + "/" + folder, ec);
    // The server ends the run's sessions, and proftpd waits a moment after each before it
    // accepts again: the next run starts after that, not inside it.
    std::this_thread::sleep_for(kPauseBetweenRuns);
    return r;
}

using UploadResults = std::map<std::string, std::map<std::string, CSeries>>;  // package label -> program -> runs

void PrintUploadTable(const std::string& server, const std::vector<CPackage>& packages, const UploadResults& results)
{
    std::printf("\n%s: seconds, median (fastest-slowest); ratio peer/job of the medians (above 1: the job is "
                "faster); peak memory MB (median)\n",
                server.c_str());
    std::printf("%7s %-22s %-22s %-22s %-22s %8s %8s %8s %8s %18s\n", "files", "job", "job zip", "lftp", "curl -Z",
                "lftp/job", "curl/job", "zip/job", "ms/file", "peak MB job/lftp");
    for (const CPackage& p : packages) {
        if (p.Big())
            continue;
        const auto& by = results.at(p.label);
        auto get = [&](const char* who) {
            const auto it = by.find(who);
            return it == by.end() ? CSeries() : it->second;
        };
        const CSeries job = get("job"), zip = get("job zip"), lftp = get("lftp"), curl = get("curl -Z");
        std::printf("%7d %-22s %-22s %-22s %-22s %8s %8s %8s %8.3f %9.1f/%-8.1f", p.files, job.Figure().c_str(),
                    zip.Figure().c_str(), lftp.Figure().c_str(), curl.Figure().c_str(),
                    RatioText(Ratio(lftp, job)).c_str(), RatioText(Ratio(curl, job)).c_str(),
                    RatioText(Ratio(zip, job)).c_str(), job.MedianSeconds() * 1000 / p.files, Median(job.peak_mb),
                    Median(lftp.peak_mb));
        for (const auto& [who, series] : by)
            if (series.failures)
                std::printf("  %s: %d failed", who.c_str(), series.failures);
        std::printf("\n");
    }
    for (const CPackage& p : packages) {
        if (!p.Big())
            continue;
        const auto& by = results.at(p.label);
        const CSeries& job = by.at("job");
        const CSeries& read = by.at("job read");
        const CSeries& lftp = by.at("lftp put");
        const CSeries& curl = by.at("curl -T");
        const double mb = p.bytes / 1e6;
        // The job's time less its reading of the whole package before the upload.
        CSeries sending;
        if (job.MedianSeconds() > read.MedianSeconds())
            sending.seconds = {job.MedianSeconds() - read.MedianSeconds()};
        std::printf("\n%7s %-22s %-22s %-22s %-22s %9s %9s %14s %9s %13s\n", "file", "job", "job read once", "lftp put",
                    "curl -T", "lftp/job", "curl/job", "curl/(job-read)", "job MB/s", "peak MB job");
        std::printf("%7s %-22s %-22s %-22s %-22s %9s %9s %14s %9.0f %13.1f", p.label.c_str(), job.Figure().c_str(),
                    read.Figure().c_str(), lftp.Figure().c_str(), curl.Figure().c_str(),
                    RatioText(Ratio(lftp, job)).c_str(), RatioText(Ratio(curl, job)).c_str(),
                    RatioText(Ratio(curl, sending)).c_str(), job.MedianSeconds() > 0 ? mb / job.MedianSeconds() : 0,
                    Median(job.peak_mb));
        for (const auto& [who, series] : by)
            if (series.failures)
                std::printf("  %s: %d failed", who.c_str(), series.failures);
        std::printf("\n");
    }
}

// ---- installing over an existing installation, and the put-back of a killed run ----

// The job's installs and put-backs may take minutes at tens of thousands of files.
constexpr double kKeptRunTimeout = 3600;

// The user's edit of a package file: other bytes, another size.
std::string UserEdit(const std::string& data)
{
    return "edited by the user\n" + data;
}

// Writes the user's installation of package p below root: every file of the package, each edited.
// digests receives path below root -> MD5 of the user's bytes. Empty when done; else what failed.
std::string PutUserInstallation(const CPackage& p, const std::string& root, std::map<std::string, std::string>& digests)
{
    std::error_code ec;
    for (const std::string& rel : p.paths) {
        std::string data;
        if (!ReadFileBytes(p.tree + "/pkg/" + rel, data))
            return "cannot read " + p.tree + "/pkg/" + rel;
        const std::string user = UserEdit(data);
        const std::string path = root + "/" + rel;
        fs::create_directories(fs::path(path).parent_path(), ec);
        if (!WriteBytes(path, user))
            return "cannot write " + path;
        digests[rel] = Md5Hex(user.data(), user.size());
    }
    return "";
}

// What the server holds after the job installed package p over the user's installation (digests
// of the user's files) with the work folder stamp: the package's files, and the user's under
// their kept-aside names.
std::map<std::string, std::string> ExpectedAfterKeeping(const CPackage& p,
                                                        const std::map<std::string, std::string>& user,
                                                        const std::string& stamp)
{
    std::map<std::string, std::string> expected = p.digest;
    const wxString wx_stamp = wxString::FromUTF8(stamp.c_str());
    for (const auto& [rel, digest] : user)
        expected[KeptAsideName(wxString::FromUTF8(rel.c_str()), wx_stamp).utf8_string()] = digest;
    return expected;
}

// The records of kept files below config_home ("<state records>.kept-<target>.txt").
std::vector<std::string> KeptRecordFiles(const std::string& config_home)
{
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(config_home, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (it->is_regular_file() && name.find(".kept-") != std::string::npos && name.size() > 4 &&
            name.compare(name.size() - 4, 4, ".txt") == 0)
            out.push_back(it->path().string());
    }
    return out;
}

// Empty when the one record of kept files below config_home names every file of p (installed
// into folder) as kept aside under its kept-aside name of stamp, with a "wrote" line after its
// own file was written there; else what is missing.
std::string CheckKeptRecord(const std::string& config_home, const CPackage& p, const std::string& folder,
                            const std::string& stamp)
{
    const std::vector<std::string> records = KeptRecordFiles(config_home);
    if (records.size() != 1)
        return std::to_string(records.size()) + " records of kept files in " + config_home;
    std::vector<CKeptRecordEntry> entries;
    if (!ReadKeptRecord(wxString::FromUTF8(records.front().c_str()), entries))
        return "cannot read " + records.front();
    const wxString wx_stamp = wxString::FromUTF8(stamp.c_str());
    std::map<std::string, int> kept, wrote;
    for (const CKeptRecordEntry& entry : entries) {
        if (entry.kind == KeptEntryKind::Kept) {
            if (entry.aside != KeptAsideName(entry.path, wx_stamp))
                return "a kept line names " + entry.aside.utf8_string() + " for " + entry.path.utf8_string();
            ++kept[entry.path.utf8_string()];
        } else if (entry.kind == KeptEntryKind::Wrote) {
            ++wrote[entry.path.utf8_string()];
        }
    }
    for (const std::string& rel : p.paths) {
        const std::string path = folder + "/" + rel;
        if (!kept.count(path))
            return "the record has no kept line for " + path + " (" + std::to_string(kept.size()) + " kept lines)";
        if (!wrote.count(path))
            return "the record has no wrote line for " + path + " (" + std::to_string(wrote.size()) + " wrote lines)";
    }
    return "";
}

// The work folder (and stamp of kept-aside names) of a run.
std::string StampOf(int run)
{
    return "qvt-work-dir-" + std::to_string(1000 + run);
}

// The programs of the rows, in the order of the first run: the job's fresh install ("fresh"), its
// install over an existing installation followed by the put-back of that run's record ("over"),
// the same fresh install by another build's job ("fresh other", with --compare-job), and the
// upload pass alone without the installer context and its record ("pass", the "job" of the
// upload table).
std::vector<std::string> KeptUnits(const COptions& o)
{
    std::vector<std::string> units = {"fresh", "over", "pass"};
    if (!o.compare_job.empty())
        units.push_back("fresh other");
    return units;
}

struct CKeptRows {
    std::map<std::string, CSeries> series;  // "fresh", "over", "put-back", "fresh other", "pass"
    // The series of who (empty when it has no run).
    CSeries Of(const std::string& who) const
    {
        const auto it = series.find(who);
        return it == series.end() ? CSeries() : it->second;
    }
};

// One fresh install of package p (its installation executable setup) by program's job into an
// empty folder; then its files are checked and the folder removed (not timed), and a pause.
CRunResult FreshInstall(const std::string& program, const std::string& tag, const COptions& o, const CPackage& p,
                        const std::string& setup, const CServer& server, int run, const std::string& work)
{
    const std::string folder = tag + "-" + p.label + "-" + std::to_string(run);
    const std::string run_dir = work + "/runs/" + server.name + "-" + folder;
    const std::string config = run_dir + "/config";
    std::error_code ec;
    fs::create_directories(config, ec);
    sync();
    CRunResult r = Measure({program, "--job-install", std::to_string(server.port), setup, folder,
                            std::to_string(o.connections), StampOf(run), run_dir},
                           run_dir + ".out", kKeptRunTimeout, {"XDG_CONFIG_HOME=" + config});
    const std::string problem = CheckTree(server.home + "/" + folder, p);
    if (!problem.empty()) {
        if (r.ok)
            std::fprintf(stderr, "%s on %s, %s: %s (see %s.out)\n", tag.c_str(), server.name.c_str(), p.label.c_str(),
                         problem.c_str(), run_dir.c_str());
        r.ok = false;
    }
    fs::remove_all(server.home + "/" + folder, ec);
    std::this_thread::sleep_for(kPauseBetweenRuns);
    return r;
}

// The user's installation of package p written to the server, the job's install over it (every
// file kept aside) timed as over, then, as the next start after a run that ended there, the
// put-back of that run's record timed as back. Each is checked after its run (not timed): after
// the install the package's files and the user's under their kept-aside names, and the record
// naming each; after the put-back the user's files under their own names, each with the user's
// bytes, nothing else, and no record left.
void OverAndBack(const COptions& o, const CPackage& p, const std::string& setup, const CServer& server, int run,
                 const std::string& work, CRunResult& over, CRunResult& back)
{
    const std::string folder = "over-" + p.label + "-" + std::to_string(run);
    const std::string root = server.home + "/" + folder;
    const std::string run_dir = work + "/runs/" + server.name + "-" + folder;
    const std::string config = run_dir + "/config";
    const std::string stamp = StampOf(run);
    const std::vector<std::string> env = {"XDG_CONFIG_HOME=" + config};
    std::error_code ec;
    fs::create_directories(config, ec);
    over = CRunResult();
    back = CRunResult();
    std::map<std::string, std::string> user;
    std::string problem = PutUserInstallation(p, root, user);
    if (!problem.empty()) {
        std::fprintf(stderr, "the user's installation on %s: %s\n", server.name.c_str(), problem.c_str());
        fs::remove_all(root, ec);
        return;
    }
    sync();
    over = Measure({SelfPath(), "--job-install", std::to_string(server.port), setup, folder,
                    std::to_string(o.connections), stamp, run_dir + "/install"},
                   run_dir + "-install.out", kKeptRunTimeout, env);
    problem = CheckFiles(root, ExpectedAfterKeeping(p, user, stamp));
    if (problem.empty())
        problem = CheckKeptRecord(config, p, folder, stamp);
    if (!problem.empty()) {
        if (over.ok)
            std::fprintf(stderr, "over an existing installation on %s, %s: %s (see %s-install.out)\n",
                         server.name.c_str(), p.label.c_str(), problem.c_str(), run_dir.c_str());
        over.ok = false;
    }
    std::this_thread::sleep_for(kPauseBetweenRuns);
    if (over.ok) {
        sync();
        back = Measure({SelfPath(), "--job-put-back", std::to_string(server.port), setup, folder,
                        std::to_string(o.connections), run_dir + "/put-back"},
                       run_dir + "-put-back.out", kKeptRunTimeout, env);
        problem = CheckFiles(root, user);
        if (problem.empty() && !KeptRecordFiles(config).empty())
            problem = "the record of kept files is still there";
        if (!problem.empty()) {
            if (back.ok)
                std::fprintf(stderr, "put-back on %s, %s: %s (see %s-put-back.out)\n", server.name.c_str(),
                             p.label.c_str(), problem.c_str(), run_dir.c_str());
            back.ok = false;
        }
        std::this_thread::sleep_for(kPauseBetweenRuns);
    }
    fs::remove_all(root, ec);
}

CKeptRows RunKeptRows(const COptions& o, const CPackage& p, const CServer& server, const std::string& work)
{
    CKeptRows rows;
    const std::string setup = InstallerFor(p.tgz, work + "/setup-" + p.label + ".bin");
    const std::vector<std::string> units = KeptUnits(o);
    for (int run = 0; run < o.runs; ++run)
        for (size_t k = 0; k < units.size(); ++k) {
            const std::string& unit = units[(k + size_t(run)) % units.size()];
            if (unit == "fresh") {
                rows.series["fresh"].Add(FreshInstall(SelfPath(), "fresh", o, p, setup, server, run, work));
            } else if (unit == "fresh other") {
                rows.series["fresh other"].Add(FreshInstall(o.compare_job, "other", o, p, setup, server, run, work));
            } else if (unit == "pass") {
                rows.series["pass"].Add(UploadOnce("job", o, p, server, run, work));
            } else {
                CRunResult over, back;
                OverAndBack(o, p, setup, server, run, work, over, back);
                rows.series["over"].Add(over);
                if (over.ok)
                    rows.series["put-back"].Add(back);
            }
        }
    return rows;
}

void PrintKeptRows(const std::string& server, const COptions& o, const std::vector<CPackage>& packages,
                   const std::map<std::string, CKeptRows>& rows)
{
    std::printf("\n%s: installing over an existing installation (every file kept aside), and the put-back of that "
                "run's record by the next start; seconds, median (fastest-slowest); peak memory MB (median)\n",
                server.c_str());
    std::printf("%7s %-22s %-22s %-22s %9s %9s %-22s %9s %-22s %9s %14s\n", "files", "fresh", "over existing",
                "put-back", "over/fr", "back/over", "fresh, other build", "other/fr", "pass only", "pass/fr",
                "peak fr/ov/pb");
    for (const CPackage& p : packages) {
        const auto found = rows.find(p.label);
        if (found == rows.end())
            continue;
        const CKeptRows& by = found->second;
        const CSeries fresh = by.Of("fresh"), over = by.Of("over"), back = by.Of("put-back"),
                      other = by.Of("fresh other"), pass = by.Of("pass");
        std::printf(
            "%7d %-22s %-22s %-22s %9s %9s %-22s %9s %-22s %9s %4.1f/%4.1f/%4.1f", p.files, fresh.Figure().c_str(),
            over.Figure().c_str(), back.Figure().c_str(), RatioText(Ratio(over, fresh)).c_str(),
            RatioText(Ratio(back, over)).c_str(), o.compare_job.empty() ? "" : other.Figure().c_str(),
            o.compare_job.empty() ? "" : RatioText(Ratio(other, fresh)).c_str(), pass.Figure().c_str(),
            RatioText(Ratio(pass, fresh)).c_str(), Median(fresh.peak_mb), Median(over.peak_mb), Median(back.peak_mb));
        for (const auto& [who, series] : found->second.series)
            if (series.failures)
                std::printf("  %s: %d failed", who.c_str(), series.failures);
        std::printf("\n");
    }
}

const char* const kExtractors[] = {"job tar.gz", "tar -xzf", "job zip", "unzip -q"};

} // namespace

int main(int argc, char** argv)
{
    // A job mode that uses the network: its run between wxWidgets' and the transfers' set-up and
    // clean-up.
    auto with_transfers = [](const std::function<int()>& job) {
        if (!wxInitialize())
            return 3;
        GlobalTransferInit();
        const int rc = job();
        GlobalTransferCleanup();
        wxUninitialize();
        return rc;
    };
    if (argc >= 7 && std::string(argv[1]) == "--job-upload")
        return with_transfers(
            [&] { return JobUpload(std::atoi(argv[2]), argv[3], argv[4], std::atoi(argv[5]), argv[6]); });
    if (argc >= 8 && std::string(argv[1]) == "--job-install")
        return with_transfers(
            [&] { return JobInstall(std::atoi(argv[2]), argv[3], argv[4], std::atoi(argv[5]), argv[6], argv[7]); });
    if (argc >= 7 && std::string(argv[1]) == "--job-put-back")
        return with_transfers(
            [&] { return JobPutBack(std::atoi(argv[2]), argv[3], argv[4], std::atoi(argv[5]), argv[6]); });
    if (argc >= 3 && std::string(argv[1]) == "--job-read")
        return JobRead(argv[2]);
    if (argc >= 4 && std::string(argv[1]) == "--job-extract") {
        if (!wxInitialize())
            return 3;
        const int rc = JobExtract(argv[2], argv[3]);
        wxUninitialize();
        return rc;
    }

    COptions o;
    auto numbers = [](const std::string& text) {
        std::vector<int> out;
        for (const std::string& n : SplitList(text))
            if (std::atoi(n.c_str()) > 0)
                out.push_back(std::atoi(n.c_str()));
        return out;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        if (a == "--files" && more) {
            o.files = numbers(argv[++i]);
        } else if (a == "--connections" && more) {
            o.connections = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--runs" && more) {
            o.runs = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--servers" && more) {
            o.servers = SplitList(argv[++i]);
        } else if (a == "--extract-files" && more) {
            o.extract_files = numbers(argv[++i]);
        } else if (a == "--big-file" && more) {
            o.big_file_mib = std::max(0, std::atoi(argv[++i]));
        } else if (a == "--full") {
            o.files = {500, 2000, 8000, 30000};
            o.extract_files = {5000, 30000};
            o.big_file_mib = 200;
        } else if (a == "--over-existing" && more) {
            o.over_existing = numbers(argv[++i]);
        } else if (a == "--compare-job" && more) {
            o.compare_job = argv[++i];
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
                         "[--servers proftpd,pyftpdlib] [--extract-files 5000] [--big-file MIB] [--full] "
                         "[--over-existing 30000] [--compare-job PATH] "
                         "[--no-upload] [--no-extract] [--keep] [--ftp-server-script PATH]\n",
                         argv[0]);
            return 2;
        }
    }
    if (o.script.empty())
        o.script = FindServerScript();
    std::sort(o.files.begin(), o.files.end());
    std::sort(o.extract_files.begin(), o.extract_files.end());

    char work_template[] = "/tmp/bench-upload-XXXXXX";
    const char* made = mkdtemp(work_template);
    if (!made)
        return 1;
    const std::string work = made;
    bool all_ok = true;
    std::vector<std::string> goals;
    auto goal = [&](bool met, const std::string& text) { goals.push_back(std::string(met ? "met:    " : "MISSED: ") + text); };
    auto ratio_goal = [&](double ratio, double at_least, const std::string& text) {
        char figure[32];
        std::snprintf(figure, sizeof figure, " (%.2f)", ratio);
        goal(ratio > 0 && ratio >= at_least, text + figure);
    };

    if (o.upload) {
        std::printf("Upload: loopback, passive, %d connections, %d interleaved runs of each program, %.1f s apart\n",
                    o.connections, o.runs, kPauseBetweenRuns.count() / 1000.0);
        std::vector<CPackage> packages;
        for (int files : o.files)
            packages.push_back(MakePackage(work, files, true));
        if (o.big_file_mib > 0)
            packages.push_back(MakeBigPackage(work, o.big_file_mib));
        std::vector<CPackage> kept_packages;
        for (int files : o.over_existing) {
            const auto same = std::find_if(packages.begin(), packages.end(),
                                           [&](const CPackage& p) { return !p.Big() && p.files == files; });
            kept_packages.push_back(same != packages.end() ? *same : MakePackage(work, files, false));
        }
        if (!kept_packages.empty())
            std::printf("Over an existing installation: the job's installs (the installer context's upload task, "
                        "its record of kept files beside the state records) into an empty folder and over the "
                        "user's installation of the same package (every file edited), and the put-back of that "
                        "run's record by a new start%s\n",
                        o.compare_job.empty() ? "" : ", and the fresh install by the other build's job");
        for (const std::string& name : o.servers) {
            CServer server;
            if (!StartServer(name, o, work, server)) {
                all_ok = false;
                continue;
            }
            UploadResults results;
            for (const CPackage& p : packages) {
                const std::vector<std::string> who = UploadersOf(p);
                for (int run = 0; run < o.runs; ++run)
                    for (size_t k = 0; k < who.size(); ++k) {
                        const std::string& program = who[(k + size_t(run)) % who.size()];
                        results[p.label][program].Add(UploadOnce(program, o, p, server, run, work));
                    }
            }
            std::map<std::string, CKeptRows> kept_rows;
            for (const CPackage& p : kept_packages)
                kept_rows[p.label] = RunKeptRows(o, p, server, work);
            Stop(server.pid);
            if (!packages.empty())
                PrintUploadTable(name, packages, results);
            if (!kept_packages.empty())
                PrintKeptRows(name, o, kept_packages, kept_rows);
            for (const auto& [label, by] : results)
                for (const auto& [who, series] : by)
                    all_ok = all_ok && series.failures == 0;
            for (const auto& [label, rows] : kept_rows)
                for (const auto& [who, series] : rows.series)
                    all_ok = all_ok && series.failures == 0;
            for (const CPackage& p : kept_packages) {
                const CKeptRows& by = kept_rows[p.label];
                const double over = Ratio(by.Of("over"), by.Of("fresh"));
                const double back = Ratio(by.Of("put-back"), by.Of("over"));
                char text[200];
                std::snprintf(text, sizeof text,
                              "%s, %d files: over an existing installation (every file kept aside) within 2 times "
                              "a fresh install (over/fresh %.2f)",
                              name.c_str(), p.files, over);
                goal(over > 0 && over <= 2.0, text);
                std::snprintf(text, sizeof text,
                              "%s, %d files: the put-back of that run's record no slower than the upload it undoes "
                              "(put-back/over %.2f)",
                              name.c_str(), p.files, back);
                goal(back > 0 && back <= 1.0, text);
                const double back_mb = Median(by.Of("put-back").peak_mb);
                const double over_mb = Median(by.Of("over").peak_mb);
                std::snprintf(text, sizeof text,
                              "%s, %d files: the put-back's peak memory no more than the upload's over an existing "
                              "installation (%.1f / %.1f MB)",
                              name.c_str(), p.files, back_mb, over_mb);
                goal(back_mb > 0 && back_mb <= over_mb, text);
            }
            for (const CPackage& p : packages) {
                const auto& by = results[p.label];
                const CSeries& job = by.at("job");
                if (p.Big()) {
                    ratio_goal(std::min(Ratio(by.at("lftp put"), job), Ratio(by.at("curl -T"), job)), 1.0,
                               name + ", one file of " + p.label +
                                   ": the job at least as fast as lftp put and curl -T");
                    continue;
                }
                if (name == "proftpd" && (p.files == 2000 || p.files == 8000 || p.files == 30000)) {
                    ratio_goal(Ratio(by.at("lftp"), job), 1.0,
                               "proftpd, " + p.label + " files: the job at least as fast as lftp");
                    if (by.count("curl -Z"))
                        ratio_goal(Ratio(by.at("curl -Z"), job), 1.0,
                                   "proftpd, " + p.label + " files: the job at least as fast as curl -Z");
                }
                if (p.files == 30000)
                    ratio_goal(Ratio(job, by.at("job zip")), 1 / 1.1,
                               name + ", " + p.label +
                                   " files: from a zip within 1.1 times the time from a tar.gz (tar.gz/zip)");
                if (name == "proftpd" && (p.files == 2000 || p.files == 8000 || p.files == 30000))
                    ratio_goal(Ratio(by.at("job zip"), job), 1 / 1.1,
                               "proftpd, " + p.label +
                                   " files: from a tar.gz within 1.1 times the time from a zip (zip/tar.gz)");
            }
            std::vector<const CPackage*> small;
            for (const CPackage& p : packages)
                if (!p.Big())
                    small.push_back(&p);
            // From 2,000 files on: below that the start of the process and of the connections is
            // much of the time.
            while (small.size() > 2 && small.front()->files < 2000)
                small.erase(small.begin());
            if (small.size() >= 2) {
                const CPackage& a = *small.front();
                const CPackage& b = *small.back();
                const double per_a = results[a.label].at("job").MedianSeconds() / a.files;
                const double per_b = results[b.label].at("job").MedianSeconds() / b.files;
                char text[160];
                std::snprintf(text, sizeof text,
                              "%s: time per file flat from %d to %d files, at most 1.1 times (%.3f ms, %.3f ms: x%.2f)",
                              name.c_str(), a.files, b.files, per_a * 1000, per_b * 1000,
                              per_a > 0 ? per_b / per_a : 0);
                goal(per_a > 0 && per_b / per_a <= 1.1, text);
            }
            if (results.count("8000")) {
                char text[120];
                const double mb = Median(results["8000"].at("job").peak_mb);
                std::snprintf(text, sizeof text, "%s: peak memory under 30 MB at 8000 files (%.1f MB)", name.c_str(), mb);
                goal(mb > 0 && mb < 30, text);
            }
            if (results.count("30000")) {
                char text[120];
                const double mb = Median(results["30000"].at("job").peak_mb);
                std::snprintf(text, sizeof text, "%s: peak memory under 32 MB at 30000 files (%.1f MB)", name.c_str(),
                              mb);
                goal(mb > 0 && mb < 32, text);
            }
        }
    }

    if (o.extract) {
        for (const int files : o.extract_files) {
            std::printf("\nLocal extraction: %d files of 1-8 KiB in 50 folders into an empty folder, %d interleaved "
                        "runs, %.1f s apart\n",
                        files, o.runs, kPauseBetweenRuns.count() / 1000.0);
            const CPackage p = MakePackage(work, files, true);
            const std::string setup_tgz = InstallerFor(p.tgz, work + "/setup-tgz.bin");
            const std::string setup_zip = InstallerFor(p.zip, work + "/setup-zip.bin");
            std::map<std::string, CSeries> series;
            for (int run = 0; run < o.runs; ++run) {
                const std::string dir = work + "/extract-" + std::to_string(files) + "-" + std::to_string(run);
                // Each program's command, and the folder that must then hold the package's files.
                const std::map<std::string, std::pair<std::vector<std::string>, std::string>> jobs = {
                    {"job tar.gz",
                     {{SelfPath(), "--job-extract", setup_tgz, dir + "/job-tgz/www"}, dir + "/job-tgz/www/pkg"}},
                    {"tar -xzf", {{"/usr/bin/tar", "-xzf", p.tgz, "-C", dir + "/tar"}, dir + "/tar/pkg"}},
                    {"job zip",
                     {{SelfPath(), "--job-extract", setup_zip, dir + "/job-zip/www"}, dir + "/job-zip/www/pkg"}},
                    {"unzip -q", {{"/usr/bin/unzip", "-q", p.zip, "-d", dir + "/unzip"}, dir + "/unzip/pkg"}},
                };
                for (size_t k = 0; k < std::size(kExtractors); ++k) {
                    const std::string who = kExtractors[(k + size_t(run)) % std::size(kExtractors)];
                    const auto& [command, result_folder] = jobs.at(who);
                    fs::create_directories(command.back());
                    sync();
                    std::this_thread::sleep_for(kPauseBetweenRuns);
                    CRunResult r = Measure(command, dir + "/" + std::to_string(k) + ".out");
                    const std::string problem = CheckTree(result_folder, p);
                    if (!problem.empty()) {
                        if (r.ok)
                            std::fprintf(stderr, "%s, %d files: %s\n", who.c_str(), files, problem.c_str());
                        r.ok = false;
                    }
                    series[who].Add(r);
                }
                std::error_code ec;
                fs::remove_all(dir, ec);
            }
            std::printf("%7s %-22s %-22s %-22s %-22s %12s %12s %13s\n", "files", "job tar.gz", "tar -xzf", "job zip",
                        "unzip -q", "tar/job tgz", "unzip/job zip", "peak MB tgz/zip");
            const CSeries &job_tgz = series["job tar.gz"], &tar = series["tar -xzf"], &job_zip = series["job zip"],
                         &unzip = series["unzip -q"];
            std::printf("%7d %-22s %-22s %-22s %-22s %12s %12s %8.1f/%.1f\n", files, job_tgz.Figure().c_str(),
                        tar.Figure().c_str(), job_zip.Figure().c_str(), unzip.Figure().c_str(),
                        RatioText(Ratio(tar, job_tgz)).c_str(), RatioText(Ratio(unzip, job_zip)).c_str(),
                        Median(job_tgz.peak_mb), Median(job_zip.peak_mb));
            for (const auto& [name, s] : series) {
                if (s.failures)
                    std::printf("  %s: %d failed\n", name.c_str(), s.failures);
                all_ok = all_ok && s.failures == 0;
            }
            ratio_goal(Ratio(tar, job_tgz), 1.0,
                       "extraction of " + std::to_string(files) + " files: tar.gz at least as fast as tar -xzf");
            ratio_goal(Ratio(unzip, job_zip), 1.0,
                       "extraction of " + std::to_string(files) + " files: zip at least as fast as unzip -q");
        }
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
