/*
 * Exercises the text and QR code helpers behind the web page window, then draws the window in a
 * headless GUI, and also checks the lens value text from the cameras panel. A page view carries
 * the serving flag, address, token file, token and error text, and the link is built from that
 * view alone. The helpers are compared with exact results, while the drawing test only has to get
 * through its frames.
 */
#include "ui/web_page_window.h"

#include <gtest/gtest.h>

#include "headless_gui.h"
#include "ui/cameras_panel.h"

namespace tarvo::ui {
namespace {

TEST(WebPageLink, OnlyWhileServedWithAToken) {
  WebPageView page{true, "http://192.168.1.20:8470/", "/var/lib/tarvo-server/web-token", "00ff", ""};
  EXPECT_EQ(webPageLink(page), "http://192.168.1.20:8470/?token=00ff");
  page.serving = false;
  EXPECT_EQ(webPageLink(page), "");
  page.serving = true;
  page.token.clear();
  EXPECT_EQ(webPageLink(page), "");
}

TEST(WebPageQrCode, EncodesTheLinkAsASquareOfModules) {
  const QrCode code = qrCodeFor("http://192.168.1.20:8470/?token=" + std::string(64, 'a'));
  // A QR code measures 17 + 4 * version modules a side, so the smallest, version 1, has 21.
  ASSERT_GE(code.size, 21);
  EXPECT_EQ((code.size - 17) % 4, 0);  // versions grow four modules a side
  EXPECT_EQ(code.dark.size(), static_cast<std::size_t>(code.size * code.size));
  // The finder pattern's corner module is dark in three corners.
  EXPECT_TRUE(code.dark[0]);
  EXPECT_TRUE(code.dark[static_cast<std::size_t>(code.size - 1)]);
  // Modules are stored row by row, so size - 1 ends the first row and (size - 1) * size starts the
  // last one.
  EXPECT_TRUE(code.dark[static_cast<std::size_t>((code.size - 1) * code.size)]);
}

TEST(WebPageWindow, DrawsServedOffAndFailedPages) {
  test::HeadlessGui gui;
  WebPageWindow window;
  for (const WebPageView& page : {WebPageView{true, "http://127.0.0.1:8470/", "/data/web-token", "abcd", ""},
                                  WebPageView{false, "", "", "", ""},
                                  WebPageView{false, "http://127.0.0.1:8470/", "/data/web-token", "", "cannot listen"}}) {
    gui.frame([&] {
      ImGui::Begin("Web Page");
      window.draw(page);
      ImGui::End();
    });
  }
}

TEST(CameraLensValueText, EachAxisInItsUnit) {
  CameraView camera;
  // A position of 0 means no encoder on that axis; the last check sets one to 0 and expects empty
  // text.
  camera.positions = {1, 2, 3};
  camera.raw = {5120, 40, 900};
  camera.value = {250.0, 2.8, 35.0};
  camera.mapped = {true, true, true};
  EXPECT_EQ(lensValueText(camera, LensAxis::Focus), "2.50 m");
  EXPECT_EQ(lensValueText(camera, LensAxis::Iris), "f/2.8");
  EXPECT_EQ(lensValueText(camera, LensAxis::Zoom), "35.0 mm");
  // Focus values are in centimetres: 250.0 was shown as 2.50 m, while 85.0 stays in cm.
  camera.value[0] = 85.0;
  EXPECT_EQ(lensValueText(camera, LensAxis::Focus), "85.0 cm");
  camera.mapped[1] = false;
  EXPECT_EQ(lensValueText(camera, LensAxis::Iris), "raw 40 (no lens map)");
  camera.positions[2] = 0;
  EXPECT_EQ(lensValueText(camera, LensAxis::Zoom), "");
}

}  // namespace
}  // namespace tarvo::ui
