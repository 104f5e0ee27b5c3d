#include "WxTestEnvironment.h"

#include "app/CImageTransferApp.h"
#include "app/CImageTransferFrame.h"

#include <wx/weakref.h>

#include <gtest/gtest.h>

namespace {

TEST(App, StartUpNamesTheProgramAndOpensItsWindow)
{
    auto* app = wxDynamicCast(wxTheApp, CImageTransferApp);
    ASSERT_NE(app, nullptr);
    ASSERT_TRUE(app->OnInit());
    EXPECT_EQ(app->GetVendorName(), "Morvik");
    EXPECT_EQ(app->GetAppName(), "Orla Tessa OS Update");
    wxWeakRef<CImageTransferFrame> frame = app->GetFrame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->GetTitle(), "Orla Tessa OS Update");
    EXPECT_TRUE(frame->IsShown());
    EXPECT_FALSE(frame->IsModal());
    EXPECT_EQ(frame->GetWindowStyle() & (wxRESIZE_BORDER | wxMINIMIZE_BOX | wxMAXIMIZE_BOX), 0);
    EXPECT_EQ(frame->GetParent(), nullptr);

    frame->Close();
    wxtest::ProcessPending();
    EXPECT_FALSE(frame);
    EXPECT_TRUE(wxtest::TakeLoggedErrors().empty());
}

} // namespace
