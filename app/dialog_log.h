// For unattended runs (tests): when DRIVER_DIALOG_LOG names a file, every modal dialog is
// appended to it as one line "caption<TAB>text<TAB>style<TAB>stub" (line breaks as \n; stub is the stub
// semaphore's count at that moment, -1 without one) and answered
// with its default button instead of being shown.
#pragma once

void InstallDialogLogHook();
