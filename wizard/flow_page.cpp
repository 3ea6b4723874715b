#include "wizard/flow_page.h"

#include "wizard/wizard.h"

CFlowPage::CFlowPage(MyWizard* wizard, PageId id) : wxWizardPageSimple(wizard), wizard(wizard), page_id(id) {}

wxWizardPage* CFlowPage::GetPrev() const
{
    return wizard->PageFor(FlowPrev(page_id, wizard->FlowInputs()));
}

wxWizardPage* CFlowPage::GetNext() const
{
    return wizard->PageFor(FlowNext(page_id, wizard->FlowInputs()));
}
