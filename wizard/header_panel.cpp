#include "wizard/header_panel.h"

#include <wx/dcmemory.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include "package/package_config.h"
#include "transfer/text_bytes.h"
#include "wizard/intro_rules.h"
#include "wizard/wizard.h"

namespace {

const wxWindowID kStaticId = 5105;

MyWizard* WizardOf(wxWindow* window)
{
    for (; window; window = window->GetParent())
        if (auto* wizard = dynamic_cast<MyWizard*>(window))
            return wizard;
    return nullptr;
}

// The toolkit draws with premultiplied-free alpha: an image with an alpha channel is kept.
wxBitmap Decode(const std::string& bytes)
{
    if (bytes.empty())
        return wxBitmap();
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
        wxImage::AddHandler(new wxPNGHandler);
    wxMemoryInputStream stream(bytes.data(), bytes.size());
    wxImage image;
    {
        wxLogNull quiet;  // bytes that are no PNG give no image, not a log window
        if (!image.LoadFile(stream, wxBITMAP_TYPE_PNG))
            return wxBitmap();
    }
    return wxBitmap(image);
}

} // namespace

wxBitmap PackageImage(package_config* package, int id)
{
    if (!package)
        return wxBitmap();
    const package_image& image = package->get_image(id);
    if (!image.flag)
        return wxBitmap();
    return Decode(image.bytes);
}

wxBitmap BuiltInBanner()
{
    wxBitmap bitmap(kBannerWidth, kBannerHeight, 24);
    wxMemoryDC dc(bitmap);
    // Light at the top, where the name and version are drawn in black and grey.
    dc.GradientFillLinear(wxRect(0, 0, kBannerWidth, kBannerHeight), wxColour(255, 255, 255),
                          wxColour(150, 182, 222), wxDOWN);
    dc.SetPen(*wxTRANSPARENT_PEN);
    const struct {
        int x, y, r;
        unsigned char shade;
    } rings[] = {{30, 250, 58, 196}, {122, 214, 44, 206}, {96, 300, 36, 186}};
    for (const auto& ring : rings) {
        dc.SetBrush(wxBrush(wxColour(ring.shade - 40, ring.shade - 14, ring.shade + 30 > 255 ? 255 : ring.shade + 30)));
        dc.DrawCircle(ring.x, ring.y, ring.r);
    }
    dc.SetBrush(wxBrush(wxColour(42, 88, 150)));
    dc.DrawRectangle(0, kBannerHeight - 6, kBannerWidth, 6);
    dc.SelectObject(wxNullBitmap);
    return bitmap;
}

wxBitmap BuiltInHeaderImage()
{
    wxBitmap bitmap(53, 53, 24);
    wxMemoryDC dc(bitmap);
    dc.SetBackground(*wxWHITE_BRUSH);
    dc.Clear();
    dc.GradientFillLinear(wxRect(6, 6, 41, 41), wxColour(120, 160, 214), wxColour(42, 88, 150), wxDOWN);
    dc.SetPen(wxPen(*wxWHITE, 2));
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    // A box with its lid: the package.
    dc.DrawRectangle(16, 24, 21, 15);
    dc.DrawLine(14, 19, 39, 19);
    dc.DrawLine(26, 19, 26, 39);
    dc.SelectObject(wxNullBitmap);
    return bitmap;
}

wxBitmap IntroBanner(package_config* package, const wxFont& font)
{
    wxBitmap bitmap = PackageImage(package, 1);
    if (!bitmap.IsOk())
        bitmap = BuiltInBanner();
    if (!package || package->hide_image_captions)
        return bitmap;

    wxMemoryDC dc(bitmap);
    dc.SetBackgroundMode(wxTRANSPARENT);
    wxFont name_font = font;
    const wxString name = TextFromBytes(package->get_package_name());
    const int points = BannerNameSize([&](int size) {
        name_font.SetPointSize(size);
        dc.SetFont(name_font);
        return dc.GetTextExtent(name).GetWidth();
    });
    name_font.SetPointSize(points);
    dc.SetFont(name_font);
    dc.SetTextForeground(*wxBLACK);
    dc.DrawText(name, BannerCentredX(dc.GetTextExtent(name).GetWidth()), 20);

    wxFont version_font = font;
    version_font.SetPointSize(15);
    version_font.SetWeight(wxFONTWEIGHT_BOLD);
    dc.SetFont(version_font);
    const wxString version = TextFromBytes(package->get_product_version());
    dc.SetTextForeground(wxColour(160, 160, 160));
    dc.DrawText(version, BannerCentredX(dc.GetTextExtent(version).GetWidth()), 60);
    dc.SelectObject(wxNullBitmap);
    return bitmap;
}

Wizard_Intro_Panel::Wizard_Intro_Panel(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size,
                                       long style)
    : wxPanel(parent, id, pos, size, style)
{
    SetBackgroundColour(*wxWHITE);
    wxBoxSizer* row = new wxBoxSizer(wxHORIZONTAL);
    wxBoxSizer* texts = new wxBoxSizer(wxVERTICAL);
    row->Add(texts, 1, wxLEFT | wxRIGHT, 5);

    title = new wxStaticText(this, kStaticId, wxString());
    title->SetFont(title->GetFont().Bold());
    texts->Add(title, 0, wxLEFT | wxRIGHT | wxTOP, 10);
    texts->Add(5, 5);
    subtitle = new wxStaticText(this, kStaticId, wxString());
    texts->Add(subtitle, 0, wxLEFT, 30);
    texts->Add(5, 5);

    MyWizard* wizard = WizardOf(parent);
    wxBitmap bitmap = PackageImage(wizard ? wizard->GetPackage() : nullptr, 2);
    if (!bitmap.IsOk())
        bitmap = BuiltInHeaderImage();
    image = new wxStaticBitmap(this, kStaticId, bitmap, wxDefaultPosition, wxSize(53, 53));
    row->Add(image, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    SetSizer(row);
}

void Wizard_Intro_Panel::SetTexts(const wxString& title_text, const wxString& subtitle_text)
{
    title->SetLabel(title_text);
    subtitle->SetLabel(subtitle_text);
    Layout();
}
