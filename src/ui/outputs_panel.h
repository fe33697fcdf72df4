// The outputs panel: one collapsible section per network output (OpenTrackIO, OSC, TARVO 2, FreeD) with its
// options, its list of unicast destinations (right-click a line to remove it) and a row to add one; and
// one section for the network inputs (FreeD ports, OpenTrackIO source numbers and port) with each
// socket's datagrams received and refused per second.
//
// State: the half-typed address of each section (kept across frames until added, not saved); the
// sections' open states live in the GUI layer and are not saved either. Draws the application's
// snapshot; adding and removing a destination and the options are posted as commands.
// Threads: the GUI thread, inside the "##Output" window.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/app_command.h"
#include "app/app_snapshot.h"

namespace tarvo::ui {


// The destination to add when the field was confirmed (Enter) or its button clicked: the text as
// typed (no form check, no trimming), or nothing for an empty field or no confirmation.
std::optional<std::string> destinationToAdd(bool confirmed, const char* field);

// Draws one line per destination, each with a context menu (identity `contextId`) holding "Remove".
// Returns the row whose "Remove" was chosen this frame, or -1.
int drawDestinationList(const std::vector<std::string>& destinations, const char* contextId);

class OutputsPanel {
 public:
  // Each section ends with its datagrams per second and recent send errors.
  void draw(const AppSnapshot& view, const PostCommand& post);

  char openTrackAddressInput[64] = {};  // at most 63 characters each
  char oscAddressInput[64] = {};
  char tarvoAddressInput[64] = {};
  char freeDAddressInput[64] = {};
  char freeDPortInput[64] = {};
  char otioSourceInput[64] = {};
  char otioPortInput[64] = {};
};

}  // namespace tarvo::ui
