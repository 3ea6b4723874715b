#include "engine/shell_open.h"

#include <atomic>
#include <cerrno>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "transfer/url_text.h"

namespace {

CDesktopOpener g_desktop_opener;
std::atomic<CShellOpener*> g_opener{nullptr};

} // namespace

bool CShellOpener::Open(const wxString& path)
{
    return Launch(RemoveURLLogin(path));
}

bool CDesktopOpener::Launch(const wxString& path)
{
    if (path.empty())
        return false;
    const std::string target(path.utf8_string().c_str());
    char program[] = "xdg-open";
    char* argv[] = {program, const_cast<char*>(target.c_str()), nullptr};
    // Two forks, so that the program is not our child and leaves no zombie behind; only calls
    // that are safe after fork in a threaded process run in the children.
    pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0) {
        setsid();
        pid_t grandchild = fork();
        if (grandchild == 0) {
            execvp(program, argv);
            _exit(127);
        }
        _exit(grandchild < 0 ? 1 : 0);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

CShellOpener& DefaultShellOpener()
{
    CShellOpener* opener = g_opener.load();
    return opener ? *opener : g_desktop_opener;
}

void SetDefaultShellOpener(CShellOpener* opener)
{
    g_opener = opener;
}
