// Settings > "Web Page...": where the web page is served, its address with the token (to copy, or to
// scan from a phone as a QR code), and where the token file is. The address with the token opens the
// page at once; anyone who has it can drive the server, so the window shows it and nothing else does.
//
// Threads: the GUI thread, inside a GUI frame.
#pragma once

#include <string>
#include <vector>

#include "app/app_snapshot.h"

namespace tarvo::ui {

// The QR code of a text: `size` x `size` modules, row by row, true for dark. Empty when the text
// cannot be encoded.
struct QrCode {
  int size = 0;
  std::vector<bool> dark;
};
QrCode qrCodeFor(const std::string& text);

// The address that opens the page with its token ("http://host:8470/?token=..."), "" while it is not
// served.
std::string webPageLink(const WebPageView& page);

class WebPageWindow {
 public:
  void draw(const WebPageView& page);

 private:
  std::string encoded_;  // the text whose QR code is kept
  QrCode qr_;
};

}  // namespace tarvo::ui
