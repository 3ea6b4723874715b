// Keys pressed for real in window tests: through the X server, as a person's keyboard would, so
// that the toolkit's own key handling (char hooks, Escape and Enter of dialogs) runs.
#pragma once

class wxWindow;

// Brings window's top-level window to the front with the pointer over it and the focus in window,
// presses key (a wxKeyCode such as WXK_ESCAPE) and runs events for a moment. Works inside a modal
// loop too (call it from a ModalSteps step). False when the window is not on screen.
bool PressRealKey(wxWindow* window, int key);
