// The box that tells the user what a start did with the files that an interrupted run had moved
// aside (engine/put_back.h puts them back; the pages and the configuration tool show this).
#pragma once

class CInstaller;
class wxWindow;

// After a put-back has run: tells the user in a box over parent what it did (the counts in the
// installer's work state, cleared here), and writes the text to the log; nothing when it put
// nothing back. GUI thread.
void ShowPutBackNote(wxWindow* parent, CInstaller& installer);
