/*
 * Builds the page's link and shows it as text, as a clipboard copy and as a QR code. The draw
 * starts from webPageLink: an empty link means there is nothing to open, so only the reason is
 * shown. The QR code is kept in the window between frames and made again only when the link
 * differs from the one it was made for.
 */
#include "ui/web_page_window.h"

#include <qrencode.h>

#include "imgui.h"
#include "ui/theme.h"

namespace tarvo::ui {

QrCode qrCodeFor(const std::string& text) {
  QrCode code;
  // Version 0 lets libqrencode pick the smallest symbol that fits; the final 1 keeps the text
  // case-sensitive, which the token in the link needs.
  QRcode* made = QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
  if (made == nullptr) return code;
  code.size = made->width;
  code.dark.resize(static_cast<std::size_t>(made->width) * static_cast<std::size_t>(made->width));
  // The library gives one byte per module, and its lowest bit is set for dark; the other bits
  // describe the module's role and are masked off. The modules are copied before the symbol is
  // freed.
  for (std::size_t i = 0; i < code.dark.size(); ++i) code.dark[i] = (made->data[i] & 1) != 0;
  QRcode_free(made);
  return code;
}

std::string webPageLink(const WebPageView& page) {
  if (!page.serving || page.token.empty()) return {};
  return page.address + "?token=" + page.token;
}

void WebPageWindow::draw(const WebPageView& page) {
  const std::string link = webPageLink(page);
  if (link.empty()) {
    if (page.problem.empty()) {
      ImGui::TextWrapped("The web page is off (started with --no-web).");
    } else {
      ImGui::TextColored(kWaitingColour, "The web page is not served: %s", page.problem.c_str());
      if (!page.address.empty()) ImGui::TextWrapped("Asked for: %s", page.address.c_str());
    }
    return;
  }
  ImGui::TextWrapped("Open the server's page in a browser on this network with the address below (it holds the token).");
  ImGui::Spacing();
  ImGui::TextDisabled("Page");
  ImGui::TextUnformatted(page.address.c_str());
  ImGui::TextDisabled("With the token");
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(link.c_str());
  ImGui::PopTextWrapPos();
  if (ImGui::Button("Copy Address")) ImGui::SetClipboardText(link.c_str());
  ImGui::SameLine();
  ImGui::TextDisabled("Token file: %s", page.tokenFile.c_str());
  ImGui::Spacing();

  // Encoding every frame would be wasted work. A failed encoding is remembered as well: qr_ then
  // has size 0 and is not tried again until the link changes.
  if (link != encoded_) {
    encoded_ = link;
    qr_ = qrCodeFor(link);
  }
  if (qr_.size == 0) return;
  // Dark modules on a white field with a quiet zone of four modules, as scanners expect.
  const float module = 5.0f;
  // Four quiet modules on each side make the 8: a code of 37 modules takes (37 + 8) x 5 = 225
  // pixels.
  const float side = static_cast<float>(qr_.size + 8) * module;
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddRectFilled(origin, ImVec2(origin.x + side, origin.y + side), IM_COL32(255, 255, 255, 255));
  for (int y = 0; y < qr_.size; ++y) {
    for (int x = 0; x < qr_.size; ++x) {
      if (!qr_.dark[static_cast<std::size_t>(y * qr_.size + x)]) continue;
      const ImVec2 a(origin.x + static_cast<float>(x + 4) * module, origin.y + static_cast<float>(y + 4) * module);
      draw->AddRectFilled(a, ImVec2(a.x + module, a.y + module), IM_COL32(0, 0, 0, 255));
    }
  }
  // Draw list shapes take no room in the layout; this reserves the square so the next text lands
  // below it.
  ImGui::Dummy(ImVec2(side, side));
  ImGui::TextDisabled("Scan with a phone or tablet on the same network.");
}

}  // namespace tarvo::ui
