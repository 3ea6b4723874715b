// Pictures of windows for people to look at: a window test saves one per state it checks.
#pragma once

#include <string>

class wxWindow;

// Paints window as it stands (it must be shown), writes the picture to
// <build>/screenshots/<name>.png and returns that path. Adds a test failure, and returns "", when
// the picture cannot be taken, has not the window's size, or is of one colour only (a blank
// window). name is a file name without extension, such as "wizard_cancel_question".
std::string SaveScreenshot(wxWindow* window, const std::string& name);
