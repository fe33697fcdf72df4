// The settings file "settings.xml": loading it into the engine at start-up and writing the engine's
// configuration back (at start-up, on demand, at exit, and within about a second of any change).
//
// Lasting identity is by name. A camera remembers the names of its focus, iris and zoom encoders and
// an encoder's lens-map choice is saved with the map's name. The file reads and writes names; the
// engine finds the encoders and maps of those names (EncoderManager). The positions a camera's
// element still carries (focus, iris, zoom) are those of its encoders' names in the engine's list at
// the time of writing. Lens-map choices read for encoders that have not appeared yet are handed to
// the engine (EncoderManager::setWaitingLensMaps), which applies them when an encoder of that name
// shows up; they are written back unchanged while they wait.
//
// The FreeD destinations live in a top-level "freed" section (destination / ip children, as in
// "osc") written after all the others, and only when the list is not empty: a configuration without
// FreeD destinations is written exactly as before, and a loader that does not know the section skips
// it (the loader only enters the sections it names), so files stay readable by older builds.
//
// The LTC input lives in a top-level "ltc" section (device, channel, and rate only when the operator
// pinned one: ltc_timecode.h, ltcRateSettingText) written after "freed", and only while a device is
// chosen: no device, no section, and a file without one means LTC off. A channel that is not a whole
// number from 1 to 64 reads as 1 and a rate that names none as "from the signal", each with a warning.
//
// Values out of range in a hand-edited file: "TC Frame Rate" is brought into 0..7, "OpenTrackIO
// Source Number" into 1..200 and a camera's freeDId into 0..255 here; "Output Rate" and "Output
// Delay" are brought into range by the engine's own parameter rules. Positions read from the file are
// only used after a check against their list.
//
// Threads: everything runs on the GUI thread. loadSettings and writeSettings hold the manager's (recursive) lock for their whole run; saveSettings and checkSettingsChanged hold
// it only while the document is built, not while it is printed, compared or written.
// Times: milliseconds since program start (elapsedMillis).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "engine/encoder_manager.h"
#include "settings/settings_document.h"

namespace tarvo {

class FreeDSender;
class LtcReader;
class OpenTrackIOSender;
class OscSender;
class SerialEncoderLinks;
class Tarvo2Sender;

// Where the web page is served: the "web" section, written only when it differs from these defaults.
struct WebSettings {
  static constexpr const char* kDefaultAddress = "127.0.0.1";
  static constexpr std::int32_t kDefaultPort = 8470;
  std::string address = kDefaultAddress;
  std::int32_t port = kDefaultPort;
  bool operator==(const WebSettings&) const = default;
};

// Everything the settings file reads and writes: the engine, the outputs and the serial links.
struct SettingsTargets {
  EncoderManager& manager;
  Tarvo2Sender& tarvo2Sender;
  OscSender& oscSender;
  OpenTrackIOSender& openTrackIOSender;
  FreeDSender& freeDSender;
  SerialEncoderLinks& serial;
  LtcReader* ltc = nullptr;  // none: the "ltc" section is neither read nor written
  WebSettings* web = nullptr;  // none: the "web" section is neither read nor written
};

class SettingsFile {
 public:
  // An empty path means settingsFilePath(), looked up at each use.
  explicit SettingsFile(std::filesystem::path file = {});

  std::filesystem::path filePath() const;
  void setFilePath(std::filesystem::path file) { file_ = std::move(file); }

  // Reads the file and applies it to the engine. A missing or unreadable file writes the current
  // (default) configuration at once instead. A file that is there but cannot be read (not XML,
  // larger than 1 MiB, nested deeper than 32 elements) is first moved aside as
  // "settings.xml.unreadable-<seconds since 1970>", with a warning that says why. Cameras are
  // appended to the manager's list.
  void loadSettings(const SettingsTargets& targets);
  // The second half of loadSettings: applies settingsDocument, already loaded, to the engine.
  void applySettingsDocument(const SettingsTargets& targets);
  // Appends the whole configuration to `document`, which must be empty with its cursor at top level.
  void writeSettings(const SettingsTargets& targets, SettingsDocument& document);
  // Rebuilds settingsDocument and writes it to the file. False (and "Unable to save settings.xml"
  // logged) when the file could not be replaced; the old file is then left as it was.
  bool saveSettings(const SettingsTargets& targets);
  // Once a second at most (strictly more than 1000 ms after the last check): saves when the printed
  // configuration differs from what was last saved. A failed save is thus retried every second.
  void checkSettingsChanged(const SettingsTargets& targets, std::uint64_t nowMillis);
  // 0 for "" and "None"; else the first position >= 1 whose encoder has exactly this name; else 0.
  static std::int32_t encoderIndexByName(const EncoderManager& manager, std::string_view name);
  // The encoder's name for 0 < position < list size, otherwise "".
  static std::string encoderNameAt(const EncoderManager& manager, std::int32_t position);

  SettingsDocument settingsDocument;
  std::string lastSavedSettingsText;  // printed text of the last successful save
  std::string lastSavedTime;          // local "%H:%M:%S" of the last successful save, "" before
  std::int64_t lastSettingsCheck = 0;
  bool bomSeen = false;  // the loaded file began with a UTF-8 byte-order mark: every save writes one

 private:
  std::filesystem::path file_;
};

}  // namespace tarvo
