// The encoders panel: every encoder the engine knows (the permanent "None" entry left out) with its
// status button (makes the device flash), name, live raw count and lens-map choice. No state of its
// own: it shows the frame's copy of the engine (engine_snapshot.h).
//
// Threads: the GUI thread, inside the "##Encoders" window. Drawing takes no lock; a status click and
// a lens-map choice go to the engine as commands (identify, setLensMap), by the encoder's name.
#pragma once

namespace tarvo {
class LiveHealth;
class EncoderManager;
struct EngineSnapshot;
}

namespace tarvo::ui {


// With `health`, each raw count is followed by the values per second the encoder receives.
void drawEncodersPanel(EncoderManager& manager, const EngineSnapshot& view, const LiveHealth* health = nullptr);

}  // namespace tarvo::ui
