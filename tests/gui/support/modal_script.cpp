/*
 * Answers modal dialogs for window tests. AnswerHook sees each dialog before it shows, and
 * ModalScript records it and answers from its queue, falling back to unscripted_answer. ModalSteps
 * instead drives a dialog from a 10 ms timer while its modal loop runs, and aborts the dialog once
 * its time is up.
 */
#include "tests/gui/support/modal_script.h"

#include <wx/msgdlg.h>
#include <wx/wizard.h>

AnswerHook::AnswerHook(Answer answer) : answer(std::move(answer))
{
    Register();
}

AnswerHook::~AnswerHook()
{
    Unregister();
}

int AnswerHook::Enter(wxDialog* dialog)
{
    // A missing dialog or an empty function returns wxID_NONE, so the dialog shows as usual.
    return dialog && answer ? answer(*dialog) : wxID_NONE;
}

// The hook is declared after steps, so it registers only once the queue exists.
ModalScript::ModalScript() : hook([this](wxDialog& dialog) { return Handle(dialog); }) {}

ModalScript& ModalScript::Answer(int id)
{
    steps.push_back([id](wxDialog&) { return id; });
    return *this;
}

ModalScript& ModalScript::Run(std::function<int(wxDialog&)> fn)
{
    steps.push_back(std::move(fn));
    return *this;
}

void ModalScript::Clear()
{
    shown.clear();
    steps.clear();
}

int ModalScript::Handle(wxDialog& dialog)
{
    if (pass_wizards && dynamic_cast<wxWizard*>(&dialog))
        return wxID_NONE;
    ModalRecord record;
    record.caption = dialog.GetTitle();
    if (auto* box = dynamic_cast<wxMessageDialogBase*>(&dialog)) {
        record.message_box = true;
        record.text = box->GetMessage();
        record.style = box->GetMessageDialogStyle();
    }
    shown.push_back(record);
    // An index rather than a reference, because a step that shows another dialog enters Handle
    // again and may grow shown.
    const size_t index = shown.size() - 1;
    if (on_dialog)
        on_dialog(record);
    int answer = unscripted_answer;
    if (!steps.empty()) {
        auto step = std::move(steps.front());
        steps.pop_front();
        // Scripted answers are used first in, first out; once they run out, every dialog gets
        // wxID_YES unless unscripted_answer is changed.
        answer = step(dialog);
    }
    shown[index].answer = answer;
    return answer;
}

ModalSteps::ModalSteps(wxDialog* dialog, std::vector<std::function<bool()>> steps, double seconds)
    : dialog(dialog), steps(std::move(steps)), started(std::chrono::steady_clock::now()), seconds(seconds)
{
    Start(10);
}

ModalSteps::~ModalSteps()
{
    Stop();
}

void ModalSteps::Notify()
{
    if (std::chrono::steady_clock::now() - started > std::chrono::duration<double>(seconds)) {
        timed_out = true;
        Stop();
        // The timer stops in any case, but only a dialog still in its modal loop is ended.
        if (dialog && dialog->IsModal())
            dialog->EndModal(wxID_ABORT);
        return;
    }
    // A step that returns false is called again at the next tick; once all steps are done, ticks
    // do nothing until the time runs out.
    if (next < steps.size() && steps[next]())
        ++next;
}
