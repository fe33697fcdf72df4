// The encoders panel: every encoder the engine knows (the permanent "None" entry left out) with its
// status button (makes the device flash), name, live raw count and lens-map choice. No state of its
// own: it shows whatever the encoder list holds in that frame.
//
// Threads: the GUI thread, inside the "##Encoders" window. The manager's lock is held while the table
// is built, so the worker cannot change the list halfway through; a status click runs the encoder's
// blink with the lock held (lock order: the manager's, then the device link's).
#pragma once

namespace tarvo {
class EncoderManager;
}

namespace tarvo::ui {

void drawEncodersPanel(EncoderManager& manager);

}  // namespace tarvo::ui
