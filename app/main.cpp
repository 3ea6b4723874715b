/*
 * Declares CDriverApp as the program's wxWidgets application and entry point.
 */
#include "app/driver_app.h"

wxIMPLEMENT_APP(CDriverApp);
