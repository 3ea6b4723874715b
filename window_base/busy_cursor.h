// The hourglass that windows show while they wait for a task. One nesting count serves the whole
// process: only the outermost Begin puts the hourglass on (for the windows of the guard that
// begins), and only the End that closes the last level puts the saved cursors back (for the
// windows of the guard that ends). GUI thread only.
#pragma once

#include <wx/cursor.h>

class wxWindow;

class CBusyCursorGuard {
public:
    // second may be null, or the same window as first.
    explicit CBusyCursorGuard(wxWindow* first, wxWindow* second = nullptr);
    // Closes one open level.
    virtual ~CBusyCursorGuard();
    CBusyCursorGuard(const CBusyCursorGuard&) = delete;
    CBusyCursorGuard& operator=(const CBusyCursorGuard&) = delete;

    void Begin();
    void End();

private:
    wxWindow* first_window;
    wxWindow* second_window;
    wxCursor first_saved;
    wxCursor second_saved;

    static int busy_count;  // open levels of every guard together
};
