// Parameters and locals that hide a member or an outer variable, written as a file of window_base/
// would be. scripts/check_shadow.sh reads a copy of this file as window_base/planted_shadow.cpp of a
// scratch tree and expects a report on every line marked "planted" and on no line marked "allowed":
// the scan has to read window_base/.

int queued_events = 0;

class CEventProbeAdapter {
public:
    explicit CEventProbeAdapter(void* target) : target(target) {}  // allowed: x(x) alone
    CEventProbeAdapter(void* target, bool detached)                // planted: this->detached in the body
        : target(target), detached(detached)
    {
        if (this->detached)
            Queue(0);
    }
    void Retarget(void* target) { this->target = target; }  // planted: parameter hides a member
    void Detach() { this->detached = true; }                // allowed: nothing hides the member
    void Queue(int run)
    {
        int queued_events = run;  // planted: local hides a variable
        Count(queued_events);
    }
    static void Count(int) {}

private:
    void* target;
    bool detached = false;
};
