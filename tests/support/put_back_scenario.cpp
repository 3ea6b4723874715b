#include "tests/support/put_back_scenario.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "engine/kept_aside.h"
#include "engine/script_secret.h"
#include "package/package_trailer.h"
#include "tests/support/installer_fixture.h"
#include "tests/support/test_util.h"

namespace {

namespace fs = std::filesystem;

// splitmix64: the same numbers from the same seed on every machine and library.
class Draws {
public:
    explicit Draws(uint64_t seed) : state(seed) {}
    uint64_t Next()
    {
        uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    // From 0 to n - 1.
    int Below(int n) { return n <= 1 ? 0 : int(Next() % uint64_t(n)); }
    bool Chance(int percent) { return Below(100) < percent; }
    template <class T>
    const T& Pick(const std::vector<T>& items)
    {
        return items[size_t(Below(int(items.size())))];
    }
    // Printable bytes, with a mark that says whose they are.
    std::string Text(const std::string& mark, size_t size)
    {
        std::string out = mark;
        while (out.size() < size)
            out += char('a' + Below(26));
        out.resize(size);
        return out;
    }

private:
    uint64_t state;
};

// The names an installation is drawn from: twins that differ by a leading ".", a folder chain,
// the rules file and a settings file.
const std::vector<std::string> kNamePool = {"index.php", "a.php",      ".a.php",           "env",      ".env",
                                            ".htaccess", "config.php", "lib/x/y/deep.php", "lib/b.txt"};
const std::vector<std::string> kCommands = {"RNFR", "RNTO", "DELE", "MKD", "MDTM", "STOR"};
const std::vector<std::string> kFaultActions = {"refuse-once", "refuse-always", "lose-once"};
const std::vector<std::string> kMatches = {"", "", "a.php", "env", "kept", "index", "deep", "lib"};
const std::vector<std::string> kEditKinds = {"same-size", "smaller", "larger", "deleted"};

size_t DrawSize(Draws& draws)
{
    if (draws.Chance(10))
        return 20000 + size_t(draws.Below(60000));
    return 4 + size_t(draws.Below(300));
}

PutBackRun DrawRun(Draws& draws, bool local, const std::vector<std::string>& names)
{
    PutBackRun run;
    const int where = draws.Below(100);
    if (where < 10) {
        run.kill.where = "none";
    } else if (local || where < 55) {
        run.kill.where = "line";
        run.kill.k = 1 + draws.Below(draws.Chance(70) ? 8 : 30);
    } else {
        run.kill.where = "command";
        // Uploads most often: the put-back's own uploads of copies are among them.
        run.kill.command = draws.Chance(35) ? "STOR" : draws.Pick(kCommands);
        run.kill.k = 1 + draws.Below(4);
        if (run.kill.command == "STOR" && draws.Chance(70))
            run.kill.after_bytes = draws.Chance(50) ? 1 + draws.Below(200) : 8192 + draws.Below(40000);
    }
    if (!local) {
        const int faults = draws.Below(3);
        for (int i = 0; i < faults; ++i) {
            PutBackFault fault;
            fault.command = draws.Pick(kCommands);
            fault.action = draws.Chance(20) ? "refuse-always" : draws.Pick(kFaultActions);
            fault.match = draws.Pick(kMatches);
            // A server that refuses every rename, as hosts do: copies on this computer instead.
            if ((fault.command == "RNFR" || fault.command == "RNTO") && fault.action == "refuse-always" &&
                draws.Chance(50))
                fault.match.clear();
            run.faults.push_back(fault);
        }
        run.connections = 1 + draws.Below(3);
    }
    run.end = draws.Chance(50) ? "finish" : "cancel";
    const int edits = draws.Below(3);
    for (int i = 0; i < edits; ++i) {
        PutBackEdit edit;
        edit.path = draws.Pick(names);
        edit.kind = draws.Pick(kEditKinds);
        // The bytes follow what is at the name when the edit comes: drawn then, from this text.
        edit.bytes = draws.Text("", 16);
        run.edits_after.push_back(edit);
    }
    return run;
}

std::string FaultText(const PutBackFault& fault)
{
    return fault.command + " " + fault.action + (fault.match.empty() ? "" : " matching \"" + fault.match + "\"");
}

std::string RunText(const PutBackRun& run)
{
    std::ostringstream out;
    if (run.other_server) {
        out << "a whole start on the second server, finished\n";
        return out.str();
    }
    out << run.connections << " connection(s); ";
    if (run.kill.where == "none")
        out << "not killed";
    else if (run.kill.where == "line")
        out << "killed after record line " << run.kill.k;
    else
        out << "killed at " << run.kill.command << " #" << run.kill.k
            << (run.kill.after_bytes ? " after " + std::to_string(run.kill.after_bytes) + " bytes" : "");
    out << "; else " << run.end << "\n";
    for (const PutBackFault& fault : run.faults)
        out << "    server: " << FaultText(fault) << "\n";
    for (const PutBackEdit& edit : run.edits_after)
        out << "    then the user: " << edit.path << " " << edit.kind << "\n";
    return out.str();
}

}  // namespace

std::string PutBackScenario::Describe() const
{
    std::ostringstream out;
    out << "scenario " << seed << ": " << (local ? "local target" : "test FTP server")
        << (two_servers ? ", a second server on another port" : "") << "\n";
    out << "  package:";
    for (const auto& [rel, bytes] : package)
        out << " " << rel << "(" << bytes.size() << ")";
    out << "\n  the user's before:";
    for (const auto& [rel, bytes] : user) {
        const auto in_package = package.find(rel);
        out << " " << rel << "("
            << (in_package != package.end() && in_package->second == bytes ? "same" : std::to_string(bytes.size()))
            << ")";
    }
    out << "\n";
    for (size_t i = 0; i < runs.size(); ++i)
        out << "  run " << i + 1 << ": " << RunText(runs[i]);
    out << "  last start: " << last.end << "\n";
    return out.str();
}

PutBackScenario DrawPutBackScenario(uint64_t seed)
{
    Draws draws(seed);
    PutBackScenario scenario;
    scenario.seed = seed;
    scenario.local = draws.Chance(30);
    for (const std::string& name : kNamePool)
        if (name == "index.php" || draws.Chance(60))
            scenario.package[name] = draws.Text("P:" + name + ":", DrawSize(draws));
    std::vector<std::string> names = kNamePool;
    names.push_back("mine.txt");
    for (const std::string& name : names) {
        const int what = draws.Below(100);
        if (what < 35)
            continue;
        const auto in_package = scenario.package.find(name);
        if (in_package != scenario.package.end() && what < 55)
            scenario.user[name] = in_package->second;
        else
            scenario.user[name] = draws.Text("U:" + name + ":", DrawSize(draws));
    }
    const int runs = 1 + draws.Below(3);
    for (int i = 0; i < runs; ++i)
        scenario.runs.push_back(DrawRun(draws, scenario.local, names));
    if (!scenario.local && draws.Chance(25)) {
        scenario.two_servers = true;
        PutBackRun other;
        other.other_server = true;
        other.kill.where = "none";
        other.end = "finish";
        const size_t at = 1 + size_t(draws.Below(int(scenario.runs.size())));
        scenario.runs.insert(scenario.runs.begin() + long(at), other);
    }
    scenario.last.kill.where = "none";
    scenario.last.end = draws.Chance(50) ? "finish" : "cancel";
    return scenario;
}

namespace {

// What one run of the driver left in its output file.
struct RunReport {
    std::vector<std::string> told;  // what it told the user: the put-back's and roll-back's lines, messages
    std::string last_phase;
    std::string log_path;
    int status = 0;  // exit status, or -signal
    bool timed_out = false;
};

RunReport ReadReport(const std::string& path)
{
    RunReport report;
    std::istringstream in(ReadFileOrEmpty(path));
    std::string line;
    while (std::getline(in, line)) {
        const size_t space = line.find(' ');
        const std::string kind = line.substr(0, space);
        const std::string text = space == std::string::npos ? "" : line.substr(space + 1);
        if (kind == "told")
            report.told.push_back(text);
        else if (kind == "event" && (text.rfind("message ", 0) == 0 || text.rfind("check-failed ", 0) == 0))
            report.told.push_back(text);
        else if (kind == "phase")
            report.last_phase = text;
        else if (kind == "log")
            report.log_path = text;
    }
    return report;
}

// Starts the driver's run as a child (fork, then exec once the gate opens) and returns its id;
// the caller sets the server's rules that name that id, then opens the gate.
class ChildRun {
public:
    ChildRun(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env)
    {
        int gate[2];
        // Closed on exec: the children of scenarios that run side by side keep no other gate open.
        if (::pipe2(gate, O_CLOEXEC) != 0)
            return;
        std::vector<std::string> environment;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            const std::string key = entry.substr(0, entry.find('='));
            if (!env.count(key) && key != "DRIVER_TEST_KILL_AFTER_KEPT_LINES")
                environment.push_back(entry);
        }
        for (const auto& [key, value] : env)
            environment.push_back(key + "=" + value);
        std::vector<char*> args;
        for (const std::string& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        std::vector<char*> envp;
        for (const std::string& entry : environment)
            envp.push_back(const_cast<char*>(entry.c_str()));
        envp.push_back(nullptr);
        const std::string output = argv[0] + ".stderr";
        pid = ::fork();
        if (pid == 0) {
            ::close(gate[1]);
            char go = 0;
            if (::read(gate[0], &go, 1) != 1)
                ::_exit(126);
            ::close(gate[0]);
            const int null_in = ::open("/dev/null", O_RDONLY);
            if (null_in >= 0)
                ::dup2(null_in, 0);
            ::execve(args[0], args.data(), envp.data());
            ::_exit(127);
        }
        ::close(gate[0]);
        gate_fd = gate[1];
    }
    ~ChildRun()
    {
        if (gate_fd >= 0)
            ::close(gate_fd);
        if (pid > 0 && !reaped) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    ChildRun(const ChildRun&) = delete;
    ChildRun& operator=(const ChildRun&) = delete;
    int Pid() const { return pid; }
    void Open()
    {
        const char go = 1;
        if (gate_fd >= 0 && ::write(gate_fd, &go, 1) != 1)
            ::kill(pid, SIGKILL);
        if (gate_fd >= 0)
            ::close(gate_fd);
        gate_fd = -1;
    }
    // Waits for the end, at most seconds; its status (or -signal), and timed_out when it was
    // still running (it is killed then).
    int Wait(double seconds, bool& timed_out)
    {
        timed_out = false;
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        int status = 0;
        for (;;) {
            const pid_t done = ::waitpid(pid, &status, WNOHANG);
            if (done == pid)
                break;
            if (done < 0)
                return -1000;
            if (std::chrono::steady_clock::now() > end) {
                timed_out = true;
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        reaped = true;
        if (WIFSIGNALED(status))
            return -WTERMSIG(status);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1000;
    }

private:
    int pid = -1;
    int gate_fd = -1;
    bool reaped = false;
};

std::vector<FtpRule> FaultRules(const std::vector<PutBackFault>& faults)
{
    std::vector<FtpRule> rules;
    for (const PutBackFault& fault : faults) {
        FtpRule rule = fault.action == "lose-once" ? FtpRule::LoseReply(fault.command)
                                                   : FtpRule::Reply(fault.command, 550, "Refused by test rule.");
        if (fault.action != "refuse-always")
            rule.Times(1);
        if (!fault.match.empty())
            rule.InPath(fault.match);
        rules.push_back(rule);
    }
    return rules;
}

// One regular file a line, by path below root.
std::map<std::string, std::string> FilesBelow(const std::string& root)
{
    std::map<std::string, std::string> out;
    if (!fs::exists(root))
        return out;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            out[fs::relative(entry.path(), root).string()] = ReadFileOrEmpty(entry.path().string());
    return out;
}
std::set<std::string> FoldersBelow(const std::string& root)
{
    std::set<std::string> out;
    if (!fs::exists(root))
        return out;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_directory())
            out.insert(fs::relative(entry.path(), root).string());
    return out;
}

std::string BaseName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Short(const std::string& bytes)
{
    return std::to_string(bytes.size()) + " bytes \"" + bytes.substr(0, std::min<size_t>(bytes.size(), 24)) + "\"";
}

class ScenarioRun {
public:
    explicit ScenarioRun(const PutBackScenario& s) : scenario(s) {}
    ~ScenarioRun()
    {
        // PUT_BACK_SEARCH_KEEP=folder keeps the folders of a scenario that failed (the runs'
        // outputs and logs, the records, the targets).
        const char* keep = std::getenv("PUT_BACK_SEARCH_KEEP");
        if (!keep || faults.empty())
            return;
        const std::string to = std::string(keep) + "/" + std::to_string(scenario.seed);
        std::error_code error;
        fs::remove_all(to, error);
        fs::create_directories(to, error);
        fs::copy(dir.Path(), to + "/work", fs::copy_options::recursive, error);
        if (server)
            fs::copy(server->Home(), to + "/server", fs::copy_options::recursive, error);
        if (other)
            fs::copy(other->Home(), to + "/other", fs::copy_options::recursive, error);
    }

    std::vector<std::string> Run(std::vector<std::string>* notes)
    {
        if (!Prepare())
            return faults;
        Draws edit_draws(scenario.seed ^ 0x5eed5eedULL);
        int number = 0;
        for (const PutBackRun& run : scenario.runs) {
            ++number;
            if (!OneRun(run, number, false))
                return faults;
            Snapshot("after-run-" + std::to_string(number));
            for (const PutBackEdit& edit : run.edits_after)
                Edit(edit, edit_draws);
            Snapshot("after-edits-" + std::to_string(number));
        }
        if (!OneRun(scenario.last, ++number, true))
            return faults;
        Check(notes);
        return faults;
    }

private:
    // What the target holds, a line a file, into the scenario's folder (kept when it fails).
    void Snapshot(const std::string& name)
    {
        std::string text;
        for (const auto& [rel, bytes] : FilesBelow(root))
            text += rel + " " + Short(bytes) + "\n";
        for (const auto& [rel, bytes] : FilesBelow(dir.File("home/xdg")))
            text += "local: " + rel + " " + Short(bytes) + "\n";
        WriteFileOrDie(dir.File(name + ".txt"), text);
    }

    bool Prepare()
    {
        fs::create_directories(dir.File("bin"));
        fs::create_directories(dir.File("www"));
        fs::create_directories(dir.File("home"));
        for (const auto& [rel, bytes] : scenario.package) {
            const std::string path = dir.File("src/app/" + rel);
            fs::create_directories(fs::path(path).parent_path());
            WriteFileOrDie(path, bytes);
        }
        const std::string description = "name = Sample Notes\nfolder_name = sample-notes\napplication = app\n"
                                        "archive = tar.gz\nencoded_files = no\n";
        std::unique_ptr<package_trailer> trailer;
        BuildTestPackage(description, dir.File("src"), dir.File("setup.bin"), trailer);
        if (!trailer) {
            faults.push_back("the package could not be built");
            return false;
        }
        if (scenario.local) {
            root = dir.File("www");
        } else {
            server = std::make_unique<FtpServer>();
            root = server->Home();
            if (scenario.two_servers)
                other = std::make_unique<FtpServer>();
        }
        for (const auto& [rel, bytes] : scenario.user) {
            Put(root + "/sample-notes/" + rel, bytes);
            if (other)
                Put(other->HomePath("sample-notes/" + rel), bytes);
            required.emplace_back(rel, bytes);
            latest[rel] = bytes;
            versions.insert(bytes);
        }
        return true;
    }
    static void Put(const std::string& path, const std::string& bytes)
    {
        fs::create_directories(fs::path(path).parent_path());
        WriteFileOrDie(path, bytes);
    }

    bool OneRun(const PutBackRun& run, int number, bool last)
    {
        const std::string work = "qvt-work-dir-" + std::to_string(100 + number);
        const std::string out = dir.File("run-" + std::to_string(number) + ".txt");
        // Each run's log goes beside its own driver: logs named by the second would meet.
        fs::create_directories(dir.File("run-" + std::to_string(number) + "/bin"));
        std::vector<std::string> argv = {BuildPath("tests/put_back_run"),
                                         "setup=" + dir.File("setup.bin"),
                                         "driver=" + dir.File("run-" + std::to_string(number) + "/bin/driver"),
                                         "work=" + work,
                                         "end=" + run.end,
                                         "out=" + out,
                                         "connections=" + std::to_string(run.connections)};
        FtpServer* target = run.other_server ? other.get() : server.get();
        if (scenario.local)
            argv.push_back("local=" + root);
        else
            argv.push_back("port=" + std::to_string(target->Port()));
        std::map<std::string, std::string> env = {{"HOME", dir.File("home")},
                                                  {"XDG_CONFIG_HOME", dir.File("home/xdg")}};
        if (run.kill.where == "line")
            env["DRIVER_TEST_KILL_AFTER_KEPT_LINES"] = std::to_string(run.kill.k);
        ChildRun child(argv, env);
        if (child.Pid() <= 0) {
            faults.push_back("cannot start the run");
            return false;
        }
        if (target) {
            std::vector<FtpRule> rules;
            if (run.kill.where == "command")
                rules.push_back(
                    FtpRule::Kill(run.kill.command, child.Pid(), run.kill.after_bytes).Skip(run.kill.k - 1).Times(1));
            for (const FtpRule& rule : FaultRules(run.faults))
                rules.push_back(rule);
            target->SetRules(rules);
        }
        child.Open();
        bool timed_out = false;
        const int status = child.Wait(180, timed_out);
        // The server may still work on what the dead run had sent (a STOR that truncates its
        // file): the user comes later, once the server has closed every connection of the run.
        if (target) {
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (target->OpenSessions() != 0 && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (target->OpenSessions() != 0)
                faults.push_back("the server kept " + std::to_string(target->OpenSessions()) +
                                 " connection(s) of a run that ended");
            if (std::getenv("PUT_BACK_SEARCH_KEEP")) {
                std::string text;
                for (const FtpCommand& c : target->Commands())
                    text += std::to_string(c.session) + " " + c.line + "\n";
                WriteFileOrDie(dir.File("commands-" + std::to_string(number) + ".txt"), text);
            }
            target->SetRules({});
        }
        RunReport report = ReadReport(out);
        report.status = status;
        report.timed_out = timed_out;
        const std::string which = last ? "the last start" : "run " + std::to_string(number);
        if (timed_out) {
            faults.push_back(which + " did not end within 180 s (phase " + report.last_phase + ")");
            return false;
        }
        if (status != 0 && status != -SIGKILL) {
            faults.push_back(which + " ended with status " + std::to_string(status) + " (phase " + report.last_phase +
                             ")");
            return false;
        }
        if (last && report.last_phase != "ended")
            faults.push_back("the last start did not end its work: " + report.last_phase);
        if (run.other_server)
            other_after = FilesBelow(other->Home());
        else if (InstallationStays(run, work, out, status))
            Installed();
        fates.push_back(which + (status == -SIGKILL ? " killed after phase " : " ended, last phase ") +
                        (report.last_phase.empty() ? "none" : report.last_phase));
        reports.push_back(report);
        return true;
    }

    // Whether the run's installation stays: its tidy-up ended, or had written its "finished"
    // mark when it died, or had forgotten the run (no line of it left) when it died.
    bool InstallationStays(const PutBackRun& run, const std::string& work, const std::string& out, int status)
    {
        const std::string text = ReadFileOrEmpty(out);
        if (text.find("phase finished\n") != std::string::npos)
            return true;
        if (status != -SIGKILL || run.end != "finish" || text.find("phase installed\n") == std::string::npos)
            return false;
        bool named = false;
        for (const auto& [path, record] : FilesBelow(dir.File("home/xdg"))) {
            if (record.find("finished\t" + work + "\n") != std::string::npos)
                return true;
            named = named || record.find("\t" + work + "\t") != std::string::npos;
        }
        return !named;
    }
    // A finished installation replaces the user's files at the package's names, as the user
    // asked: those versions are no longer owed.
    void Installed()
    {
        for (auto at = required.begin(); at != required.end();)
            at = scenario.package.count(at->first) ? required.erase(at) : at + 1;
        for (const auto& [rel, bytes] : scenario.package) {
            latest.erase(rel);
            installed.insert(rel);
        }
    }

    void Edit(const PutBackEdit& edit, Draws& draws)
    {
        const std::string path = root + "/sample-notes/" + edit.path;
        const bool there = fs::is_regular_file(path);
        const std::string now = there ? ReadFileOrEmpty(path) : "";
        installed.erase(edit.path);
        const auto known = latest.find(edit.path);
        // What the user writes over at the name is their own to lose: that version is no longer
        // owed to them.
        if (there && known != latest.end() && known->second == now) {
            const auto at = std::find(required.begin(), required.end(), std::make_pair(known->first, known->second));
            if (at != required.end())
                required.erase(at);
        }
        if (edit.kind == "deleted") {
            if (there)
                fs::remove(path);
            if (known != latest.end() && known->second == now)
                latest.erase(known);
            return;
        }
        size_t size = std::max<size_t>(now.size(), 4);
        if (edit.kind == "smaller")
            size = std::max<size_t>(1, now.size() / 2);
        else if (edit.kind == "larger")
            size = now.size() + 1 + size_t(draws.Below(200));
        const std::string bytes = draws.Text("E:" + edit.bytes.substr(0, 4) + ":", size);
        Put(path, bytes);
        // A person mends a file later than a run wrote it, never in the same second (times on a
        // server have seconds at best): the edit's time is a few seconds on.
        const auto later = fs::last_write_time(path) + std::chrono::seconds(3);
        fs::last_write_time(path, later);
        required.emplace_back(edit.path, bytes);
        latest[edit.path] = bytes;
        versions.insert(bytes);
    }

    bool Told(const std::string& rel) const
    {
        const std::string base = BaseName(rel);
        for (const RunReport& report : reports)
            for (const std::string& text : report.told)
                if (text.find(base) != std::string::npos)
                    return true;
        return false;
    }

    void Check(std::vector<std::string>* notes)
    {
        const bool finished = FinishedLast();
        const std::map<std::string, std::string> files = FilesBelow(root + "/sample-notes");
        // After a finished installation the package's files are at their names.
        if (finished)
            for (const auto& [rel, bytes] : scenario.package) {
                const auto at = files.find(rel);
                if (at == files.end())
                    faults.push_back("finished, but the package's " + rel + " is missing");
                else if (at->second != bytes)
                    faults.push_back("finished, but " + rel + " holds " + Short(at->second) +
                                     ", not the package's file");
            }
        // Every file the user had, with its latest bytes, is at its name or at a name the user
        // was told.
        for (const auto& [rel, bytes] : required) {
            if (finished && scenario.package.count(rel))
                continue;  // the installation replaces it, as the user asked
            const auto at = files.find(rel);
            if (at != files.end() && at->second == bytes)
                continue;
            std::string where;
            bool told = false;
            for (const auto& [other_rel, other_bytes] : files)
                if (other_bytes == bytes) {
                    where += " " + other_rel;
                    told = told || Told(other_rel);
                }
            // ... or in a copy on this computer that the user was told of.
            for (const auto& [copy, copy_bytes] : FilesBelow(dir.File("home/xdg")))
                if (copy_bytes == bytes) {
                    where += " " + copy;
                    told = told || Told(copy);
                }
            if (!told)
                faults.push_back("the user's " + rel + " (" + Short(bytes) + ") is " +
                                 (where.empty() ? "lost" : "only at untold names:" + where));
        }
        // Nothing older is put over a finished installation's file.
        for (const std::string& rel : installed) {
            const auto at = files.find(rel);
            if (at != files.end() && at->second != scenario.package.at(rel) && versions.count(at->second))
                faults.push_back("an older file of the user's (" + Short(at->second) +
                                 ") is put over the finished installation's " + rel);
        }
        // Every file holds what someone wrote whole: a version of the user's, or the package's
        // file; the beginning of a version of the user's is a file torn by a put-back.
        for (const auto& [rel, bytes] : files) {
            if (versions.count(bytes))
                continue;
            bool package_file = false;
            bool package_beginning = false;
            for (const auto& [package_rel, package_bytes] : scenario.package) {
                package_file = package_file || package_bytes == bytes;
                package_beginning = package_beginning || package_bytes.compare(0, bytes.size(), bytes) == 0;
            }
            if (package_file)
                continue;
            if (package_beginning) {
                if (notes)
                    notes->push_back("the beginning of a package file is left at " + rel);
                continue;
            }
            faults.push_back("torn: " + rel + " holds " + Short(bytes) + ", which no one wrote whole");
        }
        // No kept file is left that the user was not told of.
        for (const auto& [rel, bytes] : files)
            if (IsKeptAsideName(wxString::FromUTF8(BaseName(rel))) && !Told(rel))
                faults.push_back("left aside without a word: " + rel + " (" + Short(bytes) + ")");
        // Nothing of a run's work folders is left.
        for (const std::string& folder : FoldersBelow(root))
            if (IsWorkFolderName(wxString::FromUTF8(BaseName(folder))))
                faults.push_back("a work folder is left: " + folder);
        // The second server is as its own start left it.
        if (other && FilesBelow(other->Home()) != other_after)
            faults.push_back("the second server's files changed after its own start");
        if (notes) {
            for (const auto& [rel, bytes] : files) {
                const auto in_package = scenario.package.find(rel);
                if (!finished && in_package != scenario.package.end() && in_package->second == bytes &&
                    !scenario.user.count(rel))
                    notes->push_back("cancelled, and the package's " + rel + " is left");
            }
            for (const std::string& fate : fates)
                notes->push_back(fate);
            notes->push_back(std::string("last start: ") + (finished ? "finished" : "cancelled"));
        }
    }
    bool FinishedLast() const
    {
        const std::string text = ReadFileOrEmpty(dir.File("run-" + std::to_string(scenario.runs.size() + 1) + ".txt"));
        return text.find("phase finished\n") != std::string::npos;
    }

    const PutBackScenario& scenario;
    TempDir dir;
    std::unique_ptr<FtpServer> server;
    std::unique_ptr<FtpServer> other;
    std::map<std::string, std::string> other_after;
    std::string root;
    std::vector<std::pair<std::string, std::string>> required;
    std::map<std::string, std::string> latest;
    std::set<std::string> versions;   // every version of every file of the user's
    std::set<std::string> installed;  // names that hold a finished installation's file (till edited)
    std::vector<RunReport> reports;
    std::vector<std::string> fates;
    std::vector<std::string> faults;
};

}  // namespace

std::vector<std::string> RunPutBackScenario(const PutBackScenario& scenario, std::vector<std::string>* notes)
{
    ScenarioRun run(scenario);
    return run.Run(notes);
}
