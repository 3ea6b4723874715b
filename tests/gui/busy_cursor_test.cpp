// The process-wide, nesting hourglass of the windows that wait for a task.
#include <gtest/gtest.h>

#include <memory>

#include <wx/frame.h>
#include <wx/panel.h>

#include "tests/gui/support/gui_harness.h"
#include "window_base/busy_cursor.h"

WX_TEST_APP();

namespace {

bool IsHourglass(wxWindow* window)
{
    return window->GetCursor().IsSameAs(*wxHOURGLASS_CURSOR);
}

bool IsDefault(wxWindow* window)
{
    return !window->GetCursor().IsOk();
}

class BusyCursorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        frame = new wxFrame(nullptr, wxID_ANY, "busy");
        page = new wxPanel(frame);
        other = new wxFrame(nullptr, wxID_ANY, "other");
        hand = wxCursor(wxCURSOR_HAND);
        frame->SetCursor(hand);
    }
    void TearDown() override
    {
        delete frame;
        delete other;
    }
    bool FrameHasHand() const { return frame->GetCursor().IsSameAs(hand); }

    wxFrame* frame = nullptr;  // starts with the hand cursor
    wxPanel* page = nullptr;   // a child of frame, default cursor
    wxFrame* other = nullptr;  // default cursor
    wxCursor hand;
};

} // namespace

TEST_F(BusyCursorTest, WindowNamedTwiceNestsAndRestores)
{
    CBusyCursorGuard guard(frame, frame);
    guard.Begin();
    EXPECT_TRUE(IsHourglass(frame));
    guard.Begin();
    guard.End();
    EXPECT_TRUE(IsHourglass(frame)) << "one level is still open";
    guard.End();
    EXPECT_TRUE(FrameHasHand()) << "the cursor saved before the hourglass comes back";

    // A further End does nothing, and leaves the count at 0: the next level works as the first.
    guard.End();
    EXPECT_TRUE(FrameHasHand());
    guard.Begin();
    EXPECT_TRUE(IsHourglass(frame));
    guard.End();
    EXPECT_TRUE(FrameHasHand());
}

TEST_F(BusyCursorTest, PairOfWindowsAndSecondGuardShareOneCount)
{
    CBusyCursorGuard pair(page, frame);  // a page names itself and its wizard
    CBusyCursorGuard alone(other);       // a dialog names only itself

    pair.Begin();
    EXPECT_TRUE(IsHourglass(page));
    EXPECT_TRUE(IsHourglass(frame));
    EXPECT_TRUE(IsDefault(other));

    // Only the outermost level changes cursors.
    alone.Begin();
    EXPECT_TRUE(IsDefault(other));
    alone.End();
    EXPECT_TRUE(IsHourglass(page));
    EXPECT_TRUE(IsHourglass(frame));

    pair.End();
    EXPECT_TRUE(IsDefault(page));
    EXPECT_TRUE(FrameHasHand());

    // The other guard, now outermost, changes its own window only.
    alone.Begin();
    EXPECT_TRUE(IsHourglass(other));
    EXPECT_TRUE(FrameHasHand());
    alone.End();
    EXPECT_TRUE(IsDefault(other));
}

TEST_F(BusyCursorTest, DestroyingGuardClosesItsOpenLevel)
{
    {
        CBusyCursorGuard guard(frame, page);
        guard.Begin();
        EXPECT_TRUE(IsHourglass(frame));
        EXPECT_TRUE(IsHourglass(page));
    }
    EXPECT_TRUE(FrameHasHand());
    EXPECT_TRUE(IsDefault(page));

    // The count is back at 0.
    CBusyCursorGuard next(other);
    next.Begin();
    EXPECT_TRUE(IsHourglass(other));
    next.End();
    EXPECT_TRUE(IsDefault(other));

    // A guard destroyed without a level of its own leaves the cursors alone.
    {
        CBusyCursorGuard unused(frame);
    }
    EXPECT_TRUE(FrameHasHand());
}

TEST_F(BusyCursorTest, GuardOwnedByWindowBeingDestroyed)
{
    // A guard that is a member of a window, with an open level when the window goes away.
    class GuardedPanel : public wxPanel {
    public:
        explicit GuardedPanel(wxWindow* parent) : wxPanel(parent), guard(this, parent) {}
        CBusyCursorGuard guard;
    };
    auto* panel = new GuardedPanel(frame);
    panel->guard.Begin();
    EXPECT_TRUE(IsHourglass(frame));
    delete panel;
    EXPECT_TRUE(FrameHasHand());

    // Destroying the parent destroys the panel and its guard while the parent itself is going.
    auto* doomed = new wxFrame(nullptr, wxID_ANY, "doomed");
    auto* inner = new GuardedPanel(doomed);
    inner->guard.Begin();
    delete doomed;
    CBusyCursorGuard next(other);
    next.Begin();
    EXPECT_TRUE(IsHourglass(other)) << "the count is back at 0";
    next.End();
}
