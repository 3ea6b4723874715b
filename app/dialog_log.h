// For unattended runs (tests): when DRIVER_DIALOG_LOG names a file, every modal dialog is
// appended to it as one line "caption<TAB>text<TAB>style<TAB>stub" (line breaks as \n; stub is the stub
// semaphore's count at that moment, -1 without one) and answered
// with its default button instead of being shown. A wizard is logged with its title, the labels of
// the page it opens on and its buttons ("buttons: Help [< Back] Finish Cancel", a disabled one in
// brackets), and closed as cancelled (wxID_CANCEL) without a question.
#pragma once

void InstallDialogLogHook();
