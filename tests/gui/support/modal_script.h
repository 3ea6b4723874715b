// Modal dialogs and message boxes in window tests: they are answered by the test instead of
// waiting for a person. All of it runs on the GUI thread.
//
//     ModalScript dialogs;                  // from here on, modal dialogs are answered by the script
//     dialogs.Answer(wxID_NO).Answer(wxID_OK);
//     dialogs.Run([](wxDialog& d) { ...fill its fields...; return wxID_OK; });
//     ... the code under test shows its questions ...
//     ASSERT_EQ(2u, dialogs.shown.size());
//     EXPECT_EQ("Exit this program?", dialogs.shown[0].text);
//
// A wizard passes through unless pass_wizards is false: the tests run their wizard themselves,
// usually with ModalSteps driving it from inside its modal loop.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <vector>

#include <wx/dialog.h>
#include <wx/modalhook.h>
#include <wx/string.h>
#include <wx/timer.h>

// Hands every modal dialog, as ShowModal is about to show it (built, not shown), to a function
// whose result ShowModal returns at once; wxID_NONE lets the dialog show as usual. Registered for
// the hook's lifetime. Message boxes (wxMessageBox) come here too, as wxMessageDialog.
class AnswerHook : public wxModalDialogHook {
public:
    using Answer = std::function<int(wxDialog& dialog)>;
    explicit AnswerHook(Answer answer);
    ~AnswerHook() override;
    AnswerHook(const AnswerHook&) = delete;
    AnswerHook& operator=(const AnswerHook&) = delete;

protected:
    int Enter(wxDialog* dialog) override;
    void Exit(wxDialog*) override {}

private:
    Answer answer;
};

// One dialog that the script answered.
struct ModalRecord {
    wxString caption;  // the title
    wxString text;     // a message box's message; "" for other dialogs
    long style = 0;    // a message box's style (wxYES_NO, wxICON_QUESTION, ...); 0 for other dialogs
    bool message_box = false;
    int answer = wxID_NONE;
};

class ModalScript {
public:
    ModalScript();
    ModalScript(const ModalScript&) = delete;
    ModalScript& operator=(const ModalScript&) = delete;

    // The next unanswered dialog gets id (wxID_YES, wxID_NO, wxID_OK, wxID_CANCEL, ...).
    ModalScript& Answer(int id);
    // The next unanswered dialog is handed to fn, which may look at it or fill it in; fn's result is
    // the answer (wxID_NONE shows the dialog for real).
    ModalScript& Run(std::function<int(wxDialog&)> fn);
    // Scripted answers not used yet.
    size_t Unused() const { return steps.size(); }
    // Forgets the record and the unused answers.
    void Clear();

    // Every answered dialog, in order.
    std::vector<ModalRecord> shown;
    // The answer once the scripted ones are used up.
    int unscripted_answer = wxID_YES;
    // Runs for each dialog before it is answered, while the code under test waits in ShowModal.
    std::function<void(const ModalRecord&)> on_dialog;
    // Wizards show as usual (the test runs them); false scripts them like any dialog.
    bool pass_wizards = true;

private:
    int Handle(wxDialog& dialog);

    std::deque<std::function<int(wxDialog&)>> steps;
    AnswerHook hook;
};

// Runs steps one after another from a timer while a window's modal loop runs (a wizard's Run, a
// dialog's ShowModal): each step returns true when it is done, false to be called again at the next
// tick. When the steps take longer than seconds, the dialog ends with wxID_ABORT and timed_out is
// set, so a stuck test fails instead of hanging. Starts ticking at construction.
class ModalSteps : public wxTimer {
public:
    ModalSteps(wxDialog* dialog, std::vector<std::function<bool()>> steps, double seconds = 20);
    ~ModalSteps() override;
    void Notify() override;
    // How many steps are done.
    size_t Done() const { return next; }
    bool timed_out = false;

private:
    wxDialog* dialog;
    std::vector<std::function<bool()>> steps;
    size_t next = 0;
    std::chrono::steady_clock::time_point started;
    double seconds;
};
