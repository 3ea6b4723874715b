// Parameters and locals that hide a member or an outer variable. scripts/check_shadow.sh checks a
// copy of this file before the tree and expects a report on every line marked "planted" and on no
// line marked "allowed".

int open_count = 0;

class CWindowProbe {
public:
    CWindowProbe(int fd, long size) : fd(fd), size(size) {}  // allowed: x(x) alone
    explicit CWindowProbe(int fd) : fd(fd), size(0)          // planted: fd used in the body
    {
        Use(fd);
    }
    void Seek(long size) { Use(int(size)); }  // planted: parameter hides a member
    void Rename(long size) {}                 // allowed: not used
    void Loop()
    {
        int n = 1;
        for (int i = 0; i < 2; ++i) {
            int n = i;  // planted: local hides an outer local
            Use(n);
        }
        auto twice = [](int n) { return 2 * n; };  // planted: lambda parameter hides a local
        int open_count = twice(n);                 // planted: local hides a variable
        Use(open_count);
    }
    static CWindowProbe Make(int fd)  // allowed: a static method has no member to hide
    {
        CWindowProbe made(0);
        made.fd = fd;
        return made;
    }
    static void Use(int) {}

private:
    int fd;
    long size;
};
