#include "window_base/busy_cursor.h"

#include <wx/window.h>

int CBusyCursorGuard::busy_count = 0;

namespace {

// A window in the middle of its destruction is left alone: a guard may name a parent that is
// destroying its children (and so this guard's owner).
bool Usable(wxWindow* window)
{
    return window && !window->IsBeingDeleted();
}

} // namespace

CBusyCursorGuard::CBusyCursorGuard(wxWindow* first, wxWindow* second)
    : first_window(first), second_window(second)
{
}

CBusyCursorGuard::~CBusyCursorGuard()
{
    End();
}

void CBusyCursorGuard::Begin()
{
    if (busy_count++ > 0)
        return;
    if (Usable(first_window))
        first_saved = first_window->GetCursor();
    if (Usable(second_window))
        second_saved = second_window->GetCursor();
    if (Usable(second_window))
        second_window->SetCursor(*wxHOURGLASS_CURSOR);
    if (Usable(first_window))
        first_window->SetCursor(*wxHOURGLASS_CURSOR);
}

void CBusyCursorGuard::End()
{
    if (busy_count == 0)
        return;
    if (--busy_count > 0)
        return;
    if (Usable(first_window))
        first_window->SetCursor(first_saved);
    if (Usable(second_window))
        second_window->SetCursor(second_saved);
}
