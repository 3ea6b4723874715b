// The header strip at the top of the wizard's panels (a bold title, a subtitle and a small image),
// and the images of the intro page: the package's own (PNG) where it has one, else the built-in
// ones drawn here.
#pragma once

#include <wx/bitmap.h>
#include <wx/panel.h>

class package_config;
class wxStaticBitmap;
class wxStaticText;

class Wizard_Intro_Panel : public wxPanel {
public:
    // The image is the package's image 2 of the wizard that holds parent (else the built-in one).
    Wizard_Intro_Panel(wxWindow* parent, wxWindowID id = wxID_ANY, const wxPoint& pos = wxDefaultPosition,
                       const wxSize& size = wxSize(100, 80), long style = wxTAB_TRAVERSAL | wxBORDER_NONE);

    // Replaces the title and the subtitle.
    void SetTexts(const wxString& title, const wxString& subtitle);

    wxStaticText* GetTitleText() const { return title; }
    wxStaticText* GetSubtitleText() const { return subtitle; }
    wxStaticBitmap* GetImage() const { return image; }

private:
    wxStaticText* title = nullptr;
    wxStaticText* subtitle = nullptr;
    wxStaticBitmap* image = nullptr;
};

// The package's image id (1 the banner, 2 the header image) decoded as PNG; an invalid bitmap when
// the package has none or its bytes are no PNG.
wxBitmap PackageImage(package_config* package, int id);
// The built-in banner (164 x 314) and header image (53 x 53).
wxBitmap BuiltInBanner();
wxBitmap BuiltInHeaderImage();
// The intro page's banner: the package's image 1 or the built-in one, with the package name and
// the product version drawn on it in font unless the package hides the captions.
wxBitmap IntroBanner(package_config* package, const wxFont& font);
