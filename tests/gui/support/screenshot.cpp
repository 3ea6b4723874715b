/*
 * Captures a shown window's pixels into a PNG under the build folder and checks that the picture
 * is not blank. The GTK and GDK functions are looked up once at run time, by symbol name, into a
 * shared table. SaveScreenshot uses that table to take the pixels of the window's region from its
 * top-level native window. It copies them into a wxImage while noting whether more than one colour
 * appears, then releases the native buffer and writes the file. Each failure adds a test failure
 * and returns an empty path.
 */
#include "tests/gui/support/screenshot.h"

#include <dlfcn.h>

#include <cstdint>
#include <filesystem>
#include <set>

#include <gtest/gtest.h>
#include <wx/image.h>
#include <wx/toplevel.h>
#include <wx/window.h>

#include "tests/gui/support/gui_harness.h"

namespace {

// The toolkit's own functions, looked up in the running process (the GUI library has loaded
// them), so that the tests need no toolkit headers.
struct Toolkit {
    void* (*widget_window)(void* widget) = nullptr;
    void* (*pixbuf_from_window)(void* window, int x, int y, int width, int height) = nullptr;
    int (*pixbuf_width)(const void* pixbuf) = nullptr;
    int (*pixbuf_height)(const void* pixbuf) = nullptr;
    int (*pixbuf_rowstride)(const void* pixbuf) = nullptr;
    int (*pixbuf_channels)(const void* pixbuf) = nullptr;
    unsigned char* (*pixbuf_pixels)(const void* pixbuf) = nullptr;
    void (*unref)(void* object) = nullptr;

    bool Complete() const
    {
        return widget_window && pixbuf_from_window && pixbuf_width && pixbuf_height && pixbuf_rowstride &&
               pixbuf_channels && pixbuf_pixels && unref;
    }
};

template <class F>
void Find(F& f, const char* name)
{
    // dlsym on RTLD_DEFAULT searches every loaded library; a missing name leaves the pointer null,
    // which Complete reports.
    f = reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
}

const Toolkit& GetToolkit()
{
    // A function-local static, so the lookups run on the first call only.
    static const Toolkit kToolkit = [] {
        Toolkit t;
        Find(t.widget_window, "gtk_widget_get_window");
        Find(t.pixbuf_from_window, "gdk_pixbuf_get_from_window");
        Find(t.pixbuf_width, "gdk_pixbuf_get_width");
        Find(t.pixbuf_height, "gdk_pixbuf_get_height");
        Find(t.pixbuf_rowstride, "gdk_pixbuf_get_rowstride");
        Find(t.pixbuf_channels, "gdk_pixbuf_get_n_channels");
        Find(t.pixbuf_pixels, "gdk_pixbuf_get_pixels");
        Find(t.unref, "g_object_unref");
        return t;
    }();
    return kToolkit;
}

}  // namespace

std::string SaveScreenshot(wxWindow* window, const std::string& name)
{
    if (!window || !window->IsShownOnScreen()) {
        ADD_FAILURE() << "screenshot " << name << ": the window is not shown";
        return std::string();
    }
    const Toolkit& toolkit = GetToolkit();
    if (!toolkit.Complete()) {
        ADD_FAILURE() << "screenshot " << name << ": the toolkit's picture functions were not found";
        return std::string();
    }
    window->Refresh();
    window->Update();
    // Refresh and Update paint the window, and the pause lets pending events run before the pixels
    // are read.
    RunEventsFor(0.3);

    // The picture is cut from the top-level window, in whose coordinates the window lies.
    wxWindow* top = wxGetTopLevelParent(window);
    void* top_window = top ? toolkit.widget_window(top->GetHandle()) : nullptr;
    if (!top_window) {
        ADD_FAILURE() << "screenshot " << name << ": the window has no native window";
        return std::string();
    }
    // For a child window at screen (120, 80) inside a top-level window at (100, 50), the region
    // starts at (20, 30).
    const wxPoint origin = top == window ? wxPoint(0, 0) : window->GetScreenPosition() - top->GetScreenPosition();
    const wxSize size = window->GetSize();
    void* pixbuf = toolkit.pixbuf_from_window(top_window, origin.x, origin.y, size.x, size.y);
    if (!pixbuf) {
        ADD_FAILURE() << "screenshot " << name << ": the window's pixels could not be read";
        return std::string();
    }
    const int width = toolkit.pixbuf_width(pixbuf);
    const int height = toolkit.pixbuf_height(pixbuf);
    const int stride = toolkit.pixbuf_rowstride(pixbuf);
    const int channels = toolkit.pixbuf_channels(pixbuf);
    const unsigned char* pixels = toolkit.pixbuf_pixels(pixbuf);
    wxImage image(width, height, false);
    std::set<uint32_t> colours;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Rows are stride bytes apart and pixels are channels bytes apart. With stride 400 and
            // 4 channels, pixel (2, 1) starts at byte 408, and the fourth channel is skipped.
            const unsigned char* p = pixels + size_t(y) * stride + size_t(x) * channels;
            image.SetRGB(x, y, p[0], p[1], p[2]);
            // Two colours prove the picture is not blank, so collecting stops there.
            if (colours.size() < 2)
                colours.insert(uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]);
        }
    }
    toolkit.unref(pixbuf);

    EXPECT_EQ(size, wxSize(width, height)) << "screenshot " << name;
    EXPECT_GT(colours.size(), 1u) << "screenshot " << name << ": the window is blank";

    const std::filesystem::path folder = std::filesystem::path(DRIVER_BINARY_DIR) / "screenshots";
    std::error_code error;
    // The error_code form does not throw; a folder that cannot be made shows up as SaveFile's
    // failure.
    std::filesystem::create_directories(folder, error);
    const std::string path = (folder / (name + ".png")).string();
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
        wxImage::AddHandler(new wxPNGHandler);
    if (!image.SaveFile(path, wxBITMAP_TYPE_PNG)) {
        ADD_FAILURE() << "screenshot " << name << ": " << path << " could not be written";
        return std::string();
    }
    return path;
}
