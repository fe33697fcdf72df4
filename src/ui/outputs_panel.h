// The outputs panel: one collapsible section per network output (OpenTrackIO, OSC, TARVO 2) with its
// options, its list of unicast destinations (right-click a line to remove it) and a row to add one.
//
// State: the half-typed address of each section (kept across frames until added, not saved); the
// sections' open states live in the GUI layer and are not saved either.
// Threads: the GUI thread, inside the "##Output" window. The manager's lock, which the worker holds
// while it sends, is held for the whole panel: every read and change of a destination list happens
// under it.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tarvo {
class Application;
}

namespace tarvo::ui {

class LiveHealth;

// The destination to add when the field was confirmed (Enter) or its button clicked: the text as
// typed (no form check, no trimming), or nothing for an empty field or no confirmation.
std::optional<std::string> destinationToAdd(bool confirmed, const char* field);

// Draws one line per destination, each with a context menu (identity `contextId`) holding "Remove".
// Returns the row whose "Remove" was chosen this frame, or -1.
int drawDestinationList(const std::vector<std::string>& destinations, const char* contextId);

class OutputsPanel {
 public:
  // With `health`, each section ends with its datagrams per second and recent send errors.
  void draw(Application& app, const LiveHealth* health = nullptr);

  char openTrackAddressInput[64] = {};  // at most 63 characters each
  char oscAddressInput[64] = {};
  char tarvoAddressInput[64] = {};
};

}  // namespace tarvo::ui
