// What a face of the application (the window, the web) may change, as commands that name what they
// change (an encoder by its name, a camera by its id, an output by its kind, a destination by its
// text) instead of a position in a list that may have moved meanwhile. Posted from any thread to one
// bounded queue (Application::post); Application::update() applies them in order on the main thread
// and answers each with a CommandResult.
#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <string>
#include <variant>
#include <vector>

#include "app/app_snapshot.h"
#include "lensmap/lens_map_file.h"

namespace tarvo {

struct CommandResult {
  bool ok = true;
  std::string error;  // why not, for the operator
  std::string value;  // what the command made (a take's name)

  static CommandResult failed(std::string why) { return {false, std::move(why), {}}; }
};

namespace command {

// Engine settings.
struct SetOutputRate { std::int32_t samplesPerSecond; };
struct SetOutputDelay { float seconds; };
struct SetFrameRate { std::int32_t index; };  // position in EngineSettingsView::frameRateNames
struct SetDropFrame { bool on; };
struct SaveSettings {};
// The network interface of the multicast sockets (an address of NetworkInterfaceView::addresses);
// taken at the next start, saved at once.
struct ChooseNetworkInterface { std::string address; };

// Cameras and encoders.
struct AddCamera { std::string name; };
struct RemoveCamera { std::uint64_t camera; };
struct RenameCamera { std::uint64_t camera; std::string name; };
struct AssignEncoder { std::uint64_t camera; LensAxis axis; std::string encoder; };  // "" or "None": none
struct SetLensMap { std::string encoder; std::string lensMap; };                    // "" or "None": none
struct Identify { std::string encoder; };
// The encoder's smoothing (model/one_euro_filter.h): on or off, minimum cutoff (Hz), speed coefficient.
struct SetSmoothing { std::string encoder; SmoothingSettings smoothing; };
struct SetLensFile { std::uint64_t camera; std::string lensFile; };                 // "" or "None": none
// The lens files read again from their folder (after the operator put a new file there).
struct ReloadLensFiles {};
struct ScanHid {};

// Outputs.
struct AddDestination { OutputKind output; std::string destination; };
// The first destination of that text (a list may hold one text twice).
struct RemoveDestination { OutputKind output; std::string destination; };
struct SetOpenTrackIOSourceNumber { std::int32_t number; };
struct SetOscSendAsInteger { bool on; };

// Inputs from the network: FreeD ports, OpenTrackIO source numbers and the OpenTrackIO port (0: none).
struct AddFreeDInputPort { std::int32_t port; };
struct RemoveFreeDInputPort { std::int32_t port; };
struct AddOpenTrackIOInputSource { std::int32_t number; };
struct RemoveOpenTrackIOInputSource { std::int32_t number; };
struct SetOpenTrackIOInputPort { std::int32_t port; };

// Takes.
struct StartTake { std::string slate; };  // the result's value: the take's name
// Answered once the take is closed (a bounded wait): ok with the take's name, or not ok with the
// name and why: a file of the take that could not be written, or that it is still being closed.
struct StopTake {};
struct RefreshTakes {};
struct PlayTake { std::string file; };    // a .jsonl of TakeView::takes
struct StopPlayback {};

// Serial encoders: the port list, the port chosen in it, adding the chosen one, removing one by port.
struct RefreshSerialPorts {};
struct ChooseSerialPort { std::string choice; };  // an entry of SerialView::portChoices
struct AddChosenSerialPort {};
struct RemoveSerialPort { std::string port; };

// LTC.
struct ConfigureLtc { LtcChoice choice; };

// The lens-map editor's map: written to the lens-map folder, then the maps read again.
struct SaveLensMap {
  std::string name;
  std::vector<LensMapPoint> points;
  int mapType = kMapFocus;
  int mapUnit = kUnitImperial;
};

}  // namespace command

using AppCommand =
    std::variant<command::SetOutputRate, command::SetOutputDelay, command::SetFrameRate, command::SetDropFrame,
                 command::SaveSettings, command::ChooseNetworkInterface, command::AddCamera, command::RemoveCamera,
                 command::RenameCamera, command::AssignEncoder, command::SetLensMap, command::Identify,
                 command::ScanHid, command::AddDestination, command::RemoveDestination,
                 command::SetOpenTrackIOSourceNumber, command::SetOscSendAsInteger, command::StartTake,
                 command::StopTake, command::RefreshTakes, command::PlayTake, command::StopPlayback,
                 command::RefreshSerialPorts, command::ChooseSerialPort, command::AddChosenSerialPort,
                 command::RemoveSerialPort, command::ConfigureLtc, command::SaveLensMap, command::SetSmoothing,
                 command::AddFreeDInputPort, command::RemoveFreeDInputPort, command::AddOpenTrackIOInputSource,
                 command::RemoveOpenTrackIOInputSource, command::SetOpenTrackIOInputPort,
                 command::SetLensFile, command::ReloadLensFiles>;

// How a panel hands over its commands (the window posts them to Application::post); a panel that
// wants the answer keeps the future, the others drop it.
using PostCommand = std::function<std::future<CommandResult>(AppCommand)>;

}  // namespace tarvo
