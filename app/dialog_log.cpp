#include "app/dialog_log.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <semaphore.h>
#include <string>

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>
#include <wx/wizard.h>

#include "app/stub_semaphore.h"

namespace {

// The stub semaphore's count while the dialog shows (-1 when there is none): tests tell from it
// whether the stub was released before or after a message.
int StubSemaphoreValue()
{
    std::string name = "/" + StubSemaphoreName();
    sem_t* sem = sem_open(name.c_str(), 0);
    if (sem == SEM_FAILED)
        return -1;
    int value = -1;
    sem_getvalue(sem, &value);
    sem_close(sem);
    return value;
}

// The texts of a window's static labels, depth first, one a line.
void CollectLabels(wxWindow* window, wxString& out)
{
    for (wxWindow* child : window->GetChildren()) {
        if (auto* label = dynamic_cast<wxStaticText*>(child)) {
            if (label->IsShown()) {
                if (!out.empty())
                    out += "\n";
                out += label->GetLabelText();
            }
        }
        CollectLabels(child, out);
    }
}

// What a wizard shows: the labels of its page, then its buttons in the row's order, a disabled
// one in brackets.
wxString DescribeWizard(wxWizard* wizard)
{
    wxString text;
    if (wxWizardPage* page = wizard->GetCurrentPage())
        CollectLabels(page, text);
    text += "\nbuttons:";
    for (int id : {wxID_HELP, wxID_BACKWARD, wxID_FORWARD, wxID_CANCEL}) {
        auto* button = dynamic_cast<wxButton*>(wizard->FindWindow(id));
        if (!button || !button->IsShown())
            continue;
        text += button->IsEnabled() ? " " + button->GetLabelText() : " [" + button->GetLabelText() + "]";
    }
    return text;
}

class CDialogLogHook : public wxModalDialogHook {
public:
    explicit CDialogLogHook(const char* path) : path(path) {}

protected:
    int Enter(wxDialog* dialog) override
    {
        wxString caption = dialog->GetTitle(), text;
        long style = 0;
        int answer = wxID_OK;
        if (auto* box = dynamic_cast<wxMessageDialogBase*>(dialog)) {
            text = box->GetMessage();
            style = box->GetMessageDialogStyle();
            if (style & wxYES_NO)
                answer = (style & wxNO_DEFAULT) ? wxID_NO : wxID_YES;
        } else if (auto* wizard = dynamic_cast<wxWizard*>(dialog)) {
            // Nobody walks the pages of an unattended run: the wizard is closed as cancelled.
            text = DescribeWizard(wizard);
            style = wizard->GetWindowStyleFlag();
            answer = wxID_CANCEL;
        }
        text.Replace("\n", "\\n");
        if (FILE* f = std::fopen(path, "a")) {
            std::fprintf(f, "%s\t%s\t%ld\t%d\n", caption.utf8_str().data(), text.utf8_str().data(), style,
                         StubSemaphoreValue());
            std::fclose(f);
        }
        return answer;
    }
    void Exit(wxDialog*) override {}

private:
    const char* path;
};

} // namespace

void InstallDialogLogHook()
{
    static CDialogLogHook* hook = nullptr;
    const char* path = std::getenv("DRIVER_DIALOG_LOG");
    if (!path || !*path || hook)
        return;
    hook = new CDialogLogHook(path);
    hook->Register();
}
