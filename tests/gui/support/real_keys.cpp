/*
 * Presses a key through wxUIActionSimulator after raising the window's top-level window, focusing
 * the window and moving the pointer near its top edge.
 */
#include "tests/gui/support/real_keys.h"

#include <wx/toplevel.h>
#include <wx/uiaction.h>
#include <wx/window.h>

#include "tests/gui/support/gui_harness.h"

bool PressRealKey(wxWindow* window, int key)
{
    if (!window || !window->IsShownOnScreen())
        return false;
    wxWindow* top = wxGetTopLevelParent(window);
    if (!top)
        return false;
    top->Raise();
    window->SetFocus();
    wxUIActionSimulator sim;
    // Without a window manager the keyboard follows the pointer.
    const wxRect rect = top->GetScreenRect();
    sim.MouseMove(rect.GetLeft() + rect.GetWidth() / 2, rect.GetTop() + 5);
    // The pauses let the raise and focus take hold before the key is sent.
    RunEventsFor(0.1);
    sim.Char(key);
    RunEventsFor(0.2);
    return true;
}
