// What a face of the application (the window, the web) shows: one copy of everything, published by
// Application::update() on the main thread after it has applied the queued commands, and read by
// any thread as a shared, immutable object. A face never reaches into the engine, the outputs or the
// links; it draws from this and changes things by posting AppCommands (app_command.h).
//
// Encoders and lens maps are named by their names, cameras by an id that stays the same however the
// list changes, outputs by their kind, serial links by their port.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "app/live_health.h"
#include "engine/engine_snapshot.h"

namespace tarvo {

enum class OutputKind { Tarvo2 = 0, Osc = 1, OpenTrackIO = 2, FreeD = 3 };
inline constexpr std::array<OutputKind, 4> kOutputKinds{OutputKind::Tarvo2, OutputKind::Osc, OutputKind::OpenTrackIO,
                                                        OutputKind::FreeD};
// "TARVO 2", "OSC", "OpenTrackIO", "FreeD": as the status line names them.
const char* outputTitle(OutputKind kind);

// A number the operator sets within a range, with the label its widget shows (text after "##" only
// gives a widget its identity and is not shown).
template <typename T>
struct RangedValue {
  std::string label;
  T value{};
  T min{};
  T max{};
};

struct EngineSettingsView {
  RangedValue<std::int32_t> outputRate;  // "Output Rate", samples per second
  RangedValue<float> outputDelay;        // "Output Delay", seconds
  std::int32_t frameRateIndex = 0;       // "TC Frame Rate": position in frameRateNames
  std::vector<std::string> frameRateNames;
  bool dropFrame = false;                // "Drop Frame"
};

struct OutputView {
  OutputKind kind = OutputKind::Tarvo2;
  std::vector<std::string> destinations;  // "IP:PORT" as typed, in the output's order
  OutputHealth health;
};

struct OutputsView {
  std::array<OutputView, 4> outputs;  // kOutputKinds order
  RangedValue<std::int32_t> openTrackIOSourceNumber;
  std::string openTrackIOMulticast;  // "239.135.1.<n>:55555"
  std::string oscSendAsIntegerLabel;
  bool oscSendAsInteger = false;

  const OutputView& output(OutputKind kind) const { return outputs[static_cast<std::size_t>(kind)]; }
};

struct TakeListEntry {
  std::string name;                  // file name without ".jsonl"
  std::string file;                  // the .jsonl's path
  std::vector<std::string> cameras;
  double seconds = 0;
  std::vector<std::string> files;    // the .jsonl's path first, then the take's CSV and USD files
};

struct TakeView {
  bool recording = false;
  bool playing = false;              // a take plays instead of the live encoders
  bool loading = false;              // a take is being read before it plays
  std::string playName;              // the file of the take loading or playing
  std::string playError;             // why the last take asked to play could not
  double elapsedSeconds = 0;         // of the take being recorded
  std::string takeName;              // of the take being recorded, or the last one
  int nextTakeNumber = 1;
  std::string lastError;             // why the last take stopped early, or its file not written
  std::string folder;                // the takes folder
  std::vector<TakeListEntry> takes;  // as listed at the last RefreshTakes (or take stop)
  std::uint64_t listNumber = 0;      // counts the listings
};

struct SerialRowView {
  std::string label;
  std::string port;
  bool connected = false;
  std::int32_t value = 0;
  float rate = 0.0f;  // values per second
};

struct SerialView {
  std::vector<std::string> portChoices;  // the placeholder first, then the system's ports
  std::int32_t portChoice = 0;
  std::string portChoiceLabel;  // the choice list's label
  std::vector<SerialRowView> rows;
};

// LTC: the rate is a position in rateNames ("From the signal", "24", ...).
struct LtcChoice {
  std::string device;  // "" off
  int channel = 1;
  int rate = 0;
  bool operator==(const LtcChoice&) const = default;
};

// "From the signal", "24", "25", "29.97", "29.97 DF", "30": the LTC rates in order.
const std::vector<std::string>& ltcRateNames();

struct LtcView {
  LtcChoice choice;
  std::vector<std::string> rateNames;
  std::string statusText;  // "Locked 25 fps, -12 dBFS", "No signal", the device's error
  bool signal = false;
  std::string lastFrame;   // the last frame's timecode, "" before one
  bool inUse = false;      // the samples carry LTC timecode now
};

struct NetworkInterfaceView {
  std::vector<std::string> addresses;  // "ANY", then the host's addresses
  std::int32_t selected = 0;
};

// The web page, as the window shows it (Settings > "Web Page..."): where it is served and the token
// that opens it. The token stays in this process: nothing that goes out over the network carries it.
struct WebPageView {
  bool serving = false;
  std::string address;    // "http://127.0.0.1:8470/"
  std::string tokenFile;  // where the token is kept
  std::string token;
  std::string problem;    // why it is not served ("" while it is, or while the web is off)
};

// One socket of a network input (FreeD, OpenTrackIO).
struct InputSocketView {
  std::string label;  // "FreeD UDP 40000", "OpenTrackIO sources 1 2"
  bool open = false;
  std::string error;
  double receivedPerSecond = 0;
  double rejectedPerSecond = 0;
};

struct InputsView {
  std::vector<std::int32_t> freeDPorts;
  std::vector<std::int32_t> openTrackIOSources;
  std::int32_t openTrackIOPort = 0;  // 0: none
  std::vector<InputSocketView> sockets;  // FreeD's, then OpenTrackIO's
};

struct AppSnapshot {
  std::uint64_t sequence = 0;  // counts the publications
  std::string version;         // the program's version, "4.0.0"
  double uptimeSeconds = 0;    // since the application was made
  // The longest time between two updates (the window's frames, the headless loop's passes) over the
  // last one to two seconds, in milliseconds: how long the operator's view stood still.
  double slowestFrameMillis = 0;
  EngineSnapshot engine;
  EngineSettingsView settings;
  OutputsView outputs;
  TakeView take;
  SerialView serial;
  LtcView ltc;
  NetworkInterfaceView network;
  InputsView inputs;
  // Values per second, datagrams per second and the tick rate, measured once an update.
  LiveHealth health;
  std::string lastSavedTime;  // of settings.xml, local time; "" before the first save
  std::string lensMapFolder;
  std::string lensFileFolder;
  WebPageView web;
};

}  // namespace tarvo
