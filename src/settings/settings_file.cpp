/*
 * Turns an XML settings tree into engine state and back. Loading parses the file into
 * settingsDocument, then walks it section by section and hands each value to the manager, senders,
 * inputs or web settings. Saving goes the other way: the tree is rebuilt from the live objects,
 * printed and written, and the printed text is remembered so that a periodic check can detect
 * changes by comparing text. Both directions share one document cursor, so each section entered
 * has to be left again before the next begins. Encoders are read before cameras, because old
 * camera entries refer to them by position.
 */
#include "settings/settings_file.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <set>
#include <vector>

#include "engine/encoder_manager.h"
#include "inputs/freed_listener.h"
#include "inputs/ltc_reader.h"
#include "inputs/opentrackio_listener.h"
#include "inputs/serial_encoder_links.h"
#include "net/freed_sender.h"
#include "net/opentrackio_sender.h"
#include "net/osc_sender.h"
#include "net/tarvo2_sender.h"
#include "platform/local_time.h"
#include "platform/log.h"
#include "platform/number_text.h"
#include "platform/paths.h"
#include "platform/utf8_path.h"

namespace tarvo {
namespace {

constexpr std::string_view kModule = "Settings";
// Written as settings:version but not consulted on loading; an older camera entry is recognised by
// its empty or absent encoder names instead.
constexpr std::int32_t kFileVersion = 2;

// Index range of the timecode frame-rate list, the OpenTrackIO source numbers and FreeD ids.
constexpr std::int32_t kMaxFrameRateIndex = 7;
constexpr std::int32_t kMinSourceNumber = 1;
constexpr std::int32_t kMaxSourceNumber = 200;
constexpr std::int32_t kMaxFreeDId = 255;
constexpr int kMaxLtcChannel = 64;

// Local wall-clock time as "HH:MM:SS", for example "09:05:07": eight characters and the
// terminator, which fit the 16-byte buffer.
std::string localTimeNow() {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(WallClock::now().time_since_epoch()).count();
  const LocalClockTime t = localClockTime(seconds);
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", t.hour, t.minute, t.second);
  return text;
}

// Calls `body` inside the `which`-th element of each `name` under the section, when the section is
// there. A missing section has been logged by pushTag and contributes nothing.
template <typename Body>
void forEachInSection(SettingsDocument& doc, std::string_view section, std::string_view name, Body body) {
  if (!doc.pushTag(section)) return;
  // The count is taken once, so `body` must not add or remove elements of this name. It must also
  // leave the cursor where it found it, or the popTag after it climbs out of the wrong element. An
  // early return inside `body` is fine: it ends only that call, and the popTag still runs.
  const int count = doc.getNumTags(name);
  for (int i = 0; i < count; ++i) {
    // A failed pushTag has not moved the cursor, so this path must skip the popTag as well.
    if (!doc.pushTag(name, i)) continue;
    body();
    doc.popTag();
  }
  doc.popTag();
}

// The non-empty "ip" of each "destination" under the cursor, in document order.
template <typename Add>
void readDestinations(SettingsDocument& doc, Add add) {
  const int count = doc.getNumTags("destination");
  for (int i = 0; i < count; ++i) {
    if (!doc.pushTag("destination", i)) continue;
    std::string ip = doc.getValue("ip", "");
    if (!ip.empty()) add(ip);
    doc.popTag();
  }
}

// Writes one `element` with an "ip" child per text. Entering by the index addTag returned matters:
// without it pushTag would enter the first element of that name each time, and every text would
// overwrite the same "ip".
void addDestinationEntries(SettingsDocument& doc, std::string_view element, const std::vector<std::string>& texts) {
  for (const std::string& text : texts) {
    const int n = doc.addTag(element);
    doc.pushTag(element, n);
    doc.setValue("ip", text);
    doc.popTag();
  }
}

// Ties a camera's encoder slot to its two XML elements: one with a list position, one with the
// encoder's name. The member pointer lets reading and writing run the same loop over all the
// slots, so a new slot needs only a new row in the table.
struct Channel {
  const char* positionElement;
  const char* nameElement;
  std::string Camera::*rememberedName;
};
constexpr Channel kChannels[] = {
    {"focus", "focusEncoder", &Camera::focusEncoderName},
    {"iris", "irisEncoder", &Camera::irisEncoderName},
    {"zoom", "zoomEncoder", &Camera::zoomEncoderName},
};

// A settings file that is there but cannot be read is about to be replaced by the defaults. The
// operator's configuration must not vanish with it: keep a copy beside it to recover from.
void keepUnreadableFile(const std::filesystem::path& file, const std::string& why) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) {
    logNotice(kModule, "No settings.xml yet; writing the default settings");
    return;
  }
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(WallClock::now().time_since_epoch()).count();
  // The suffix is appended to the file name itself, so the kept file stays in the same folder:
  // settings.xml at second 1700000000 becomes settings.xml.unreadable-1700000000.
  std::filesystem::path kept = file;
  kept += ".unreadable-" + std::to_string(seconds);
  // Moved, not copied: a huge file is not copied, and the defaults are written in its place next.
  std::filesystem::rename(file, kept, ec);
  if (ec) {
    logError(kModule, "settings.xml cannot be read (" + why + ") nor kept as " + pathToUtf8(kept.filename()) + ": " +
                          ec.message() + "; writing the default settings");
    return;
  }
  logWarning(kModule, "settings.xml cannot be read (" + why + "); kept it as " + pathToUtf8(kept.filename()) +
                          " and writing the default settings");
}

// The "web" section under the cursor; an address or port that cannot be used falls back with a warning.
WebSettings readWebSection(const SettingsDocument& doc) {
  // Starts out with the defaults and is changed only by values that pass their check, so a bad
  // address does not cost a good port, nor the other way round.
  WebSettings web;
  const std::string address = doc.getValue("address", std::string(WebSettings::kDefaultAddress));
  // Checks the shape only: 1 to 253 characters without blanks, line breaks or a slash. Nothing is
  // resolved here, so a name that passes may still not exist.
  if (address.empty() || address.size() > 253 || address.find_first_of(" \t\r\n/") != std::string::npos) {
    logWarning(kModule, "Web address \"" + address + "\" is not a host name or address: " + WebSettings::kDefaultAddress + " used");
  } else {
    web.address = address;
  }
  // Read as text, not through the integer overload, which would take the leading number of "8470x"
  // and hide the mistake. A missing element gives the default's own text, which parses, so there
  // is no warning for it.
  const std::string port = doc.getValue("port", std::to_string(WebSettings::kDefaultPort));
  std::int32_t number = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
  // The whole text has to be the number: "8470x" stops before the end, "+80" and "" do not parse,
  // and a number beyond 32 bits sets ec. Each of them keeps the default port.
  if (ec != std::errc{} || end != port.data() + port.size() || number < 1 || number > 65535) {
    logWarning(kModule, "Web port \"" + port + "\" is not a port from 1 to 65535: " +
                            std::to_string(WebSettings::kDefaultPort) + " used");
  } else {
    web.port = number;
  }
  return web;
}

// The "ltc" section under the cursor; what cannot be read falls back with a warning.
LtcSettings readLtcSection(const SettingsDocument& doc) {
  LtcSettings ltc;
  ltc.device = doc.getValue("device", "");
  const std::string channel = doc.getValue("channel", "1");
  int number = 0;
  const auto [end, ec] = std::from_chars(channel.data(), channel.data() + channel.size(), number);
  if (ec != std::errc{} || end != channel.data() + channel.size() || number < 1 || number > kMaxLtcChannel) {
    logWarning(kModule, "LTC channel \"" + channel + "\" is not a channel from 1 to " + std::to_string(kMaxLtcChannel) +
                            "; using channel 1");
    // Needed because from_chars may already have stored a value: "99" leaves 99 and "12a" leaves
    // 12 in `number`.
    number = 1;
  }
  ltc.channel = number;
  // Asking for the element first separates "no rate chosen", which is normal and silent, from a
  // rate text that is not recognised, which is warned about.
  if (doc.getNumTags("rate") > 0) {
    const std::string text = doc.getValue("rate", "");
    if (const std::optional<LtcRate> rate = ltcRateFromSettingText(text)) {
      ltc.rate = *rate;
    } else {
      logWarning(kModule, "LTC rate \"" + text + "\" is none of 24, 25, 29.97, 29.97 DF, 30; taking it from the signal");
    }
  }
  return ltc;
}

}  // namespace

SettingsFile::SettingsFile(std::filesystem::path file) : file_(std::move(file)) {}

std::filesystem::path SettingsFile::filePath() const { return file_.empty() ? settingsFilePath() : file_; }

std::int32_t SettingsFile::encoderIndexByName(const EncoderManager& manager, std::string_view name) {
  return positionByName(manager.encoders(), name);
}

std::string SettingsFile::encoderNameAt(const EncoderManager& manager, std::int32_t position) {
  return nameAtPosition(manager.encoders(), position);
}

// The manager's lock is held from before the parse until the engine is configured; the methods
// called here lock it again on the same thread, which relies on the mutex being recursive. A
// successful load does not touch lastSavedSettingsText, so if nothing has been saved yet the first
// periodic check finds a difference and writes the file.
void SettingsFile::loadSettings(const SettingsTargets& targets) {
  EncoderManager& manager = targets.manager;
  std::lock_guard lock(manager.mutex());
  SettingsDocument& doc = settingsDocument;
  if (!doc.load(filePath())) {
    // Has to come before saveSettings, which writes to the same path and would replace the
    // unreadable file.
    keepUnreadableFile(filePath(), doc.lastError());
    saveSettings(targets);
    return;
  }
  applySettingsDocument(targets);
}

// Applies the sections in a fixed order, not in file order. Destinations, ports and cameras are
// added to what the targets already hold, so applying a document twice does not replace the first
// result.
void SettingsFile::applySettingsDocument(const SettingsTargets& targets) {
  EncoderManager& manager = targets.manager;
  std::lock_guard lock(manager.mutex());
  SettingsDocument& doc = settingsDocument;
  while (doc.depth() > 0) doc.popTag();
  // Remembered outside the document because saveSettings sets the document's flag from this member
  // before each write.
  bomSeen = doc.hasByteOrderMark();

  // Encoder names in file order: position 0 is the file's first entry (normally "None"). Files that
  // predate encoder names in cameras give camera positions against this order.
  SavedEncoderMappings savedEncoderMappings;
  std::vector<std::string> legacyNames;
  forEachInSection(doc, "encoders", "encoder", [&] {
    std::string name = doc.getValue("name", "");
    // Recorded before the early return below, so that "None" and unnamed entries still take up
    // their position. With entries None, A, B, position 2 means B; skipping "None" would shift
    // every old camera reference by one.
    legacyNames.push_back(name);
    if (name.empty() || name == "None") return;
    SavedEncoderMapping& mapping = savedEncoderMappings[name];  // a later entry of a name wins
    mapping.map = doc.getValue("map", std::int32_t{0});
    mapping.mapName = doc.getValue("mapName", "");
    // The "smoothing" element decides whether the entry has smoothing at all; without it,
    // minCutoff and speedCoefficient are not read. Smoothing goes to the manager at once, while
    // the map choices are collected and handed over after the cameras.
    if (doc.getNumTags("smoothing") > 0) {
      SmoothingSettings smoothing;
      smoothing.on = doc.getValue("smoothing", std::int32_t{0}) != 0;
      smoothing.minCutoff = static_cast<float>(doc.getValue("minCutoff", double{SmoothingSettings::kDefaultMinCutoff}));
      smoothing.speedCoefficient =
          static_cast<float>(doc.getValue("speedCoefficient", double{SmoothingSettings::kDefaultSpeedCoefficient}));
      manager.setSmoothing(name, smoothing);  // brought into range there
    }
  });

  forEachInSection(doc, "tarvo2", "node", [&] {
    std::string ip = doc.getValue("ip", "");
    if (!ip.empty()) targets.tarvo2Sender.addDestination(ip);
  });

  forEachInSection(doc, "serialencoders", "port", [&] { targets.serial.addSerialPort(doc.getValue("path", "")); });

  if (doc.pushTag("osc")) {
    targets.oscSender.sendAsInteger.set(doc.getValue("sendAsInt", std::int32_t{0}) != 0);
    readDestinations(doc, [&](const std::string& ip) { targets.oscSender.addDestination(ip); });
    doc.popTag();
  }

  if (doc.pushTag("opentrackio")) {
    const std::int32_t source = doc.getValue("sourceNumber", std::int32_t{1});
    // A missing number reads as 1; one outside the range is moved to the nearest end, so 0 becomes
    // 1 and 500 becomes 200.
    targets.openTrackIOSender.sourceNumber.set(std::clamp(source, kMinSourceNumber, kMaxSourceNumber));
    readDestinations(doc, [&](const std::string& ip) { targets.openTrackIOSender.addDestination(ip); });
    doc.popTag();
  }

  // Absent from files that never had a FreeD destination: no section, nothing to log.
  if (doc.getNumTags("freed") > 0 && doc.pushTag("freed")) {
    readDestinations(doc, [&](const std::string& ip) { targets.freeDSender.addDestination(ip); });
    doc.popTag();
  }

  // Absent while LTC is off.
  if (targets.ltc != nullptr) {
    // configure runs with or without the section, so a document without one puts the reader on
    // default settings and does not leave the previous ones in force.
    LtcSettings ltc;
    if (doc.getNumTags("ltc") > 0 && doc.pushTag("ltc")) {
      ltc = readLtcSection(doc);
      doc.popTag();
    }
    targets.ltc->configure(ltc);
  }

  // Absent while the web page is served where it is by default.
  if (targets.web != nullptr) {
    WebSettings web;
    if (doc.getNumTags("web") > 0 && doc.pushTag("web")) {
      web = readWebSection(doc);
      doc.popTag();
    }
    *targets.web = web;
  }

  // Absent while no input is listed.
  if (targets.freeDInput != nullptr && doc.getNumTags("freedInputs") > 0 && doc.pushTag("freedInputs")) {
    for (const std::string& text : doc.getValues("port")) {
      // Checked as a 32-bit number before the cast to 16 bits, since 65537 would otherwise turn
      // into port 1. The test short-circuits, so addPort sees only numbers in range, and its
      // refusal ends in the same warning.
      const std::int32_t port = leadingInteger(text);
      if (port < 1 || port > 65535 || !targets.freeDInput->addPort(static_cast<std::uint16_t>(port)))
        logWarning(kModule, "FreeD input port " + std::to_string(port) + " skipped (not 1..65535, listed twice or too many)");
    }
    doc.popTag();
  }
  if (targets.openTrackIOInput != nullptr && doc.getNumTags("opentrackioInputs") > 0 && doc.pushTag("opentrackioInputs")) {
    for (const std::string& text : doc.getValues("sourceNumber")) {
      const std::int32_t number = leadingInteger(text);
      if (!targets.openTrackIOInput->addSourceNumber(number))
        logWarning(kModule, "OpenTrackIO input source number " + std::to_string(number) +
                                " skipped (not 1..200, listed twice or too many)");
    }
    // 0 stands for "no port given": a missing or out-of-range port leaves the input's port as it
    // is, without a warning.
    const std::int32_t port = doc.getValue("port", std::int32_t{0});
    if (port >= 1 && port <= 65535) targets.openTrackIOInput->setPort(static_cast<std::uint16_t>(port));
    doc.popTag();
  }

  forEachInSection(doc, "cameras", "camera", [&] {
    Camera camera;
    for (const Channel& channel : kChannels) {
      // The name wins over the position. Only when it is empty is the old position looked up: with
      // names None, A, B, position 2 gives B, while 0 or 3 and above leaves the slot empty.
      std::string name = doc.getValue(channel.nameElement, "");
      if (name.empty()) {
        const std::int32_t position = doc.getValue(channel.positionElement, std::int32_t{0});
        if (position >= 1 && static_cast<std::size_t>(position) < legacyNames.size())
          name = legacyNames[static_cast<std::size_t>(position)];
      }
      // Comes after both routes, because a name found by position can be "None" too. In memory an
      // empty name is the one form of "no encoder".
      if (name == "None") name.clear();
      camera.*channel.rememberedName = name;
    }
    camera.name.set(doc.getValue("name", "camera"));
    camera.freeDId.set(std::clamp(doc.getValue("freeDId", std::int32_t{0}), std::int32_t{0}, kMaxFreeDId));
    camera.lensFileName = doc.getValue("lensFile", "");
    if (camera.lensFileName == "None") camera.lensFileName.clear();
    manager.addCamera(std::move(camera));
  });
  // Applied by the engine to the encoders already there, the others when they appear.
  manager.setWaitingLensMaps(std::move(savedEncoderMappings));

  // Output Rate and Output Delay are brought into their ranges by the engine's own rules.
  manager.outputer.outputRate.set(doc.getValue("settings:outputrate", std::int32_t{500}));
  // The 0.0 default selects the double overload; a plain 0 would select the integer one and cut
  // 2.5 ms down to 2.
  manager.outputDelay.set(static_cast<float>(doc.getValue("settings:delayms", 0.0)));
  manager.timecodeFrameRate.set(
      std::clamp(doc.getValue("settings:tcframerate", std::int32_t{2}), std::int32_t{0}, kMaxFrameRateIndex));
  manager.dropFrame.set(doc.getValue("settings:tcdropframe", std::int32_t{0}) != 0);
  targets.tarvo2Sender.adapterSelector.selectedAddress.set(doc.getValue("settings:ipAddress", "ANY"));
}

// Builds the tree from the live objects without changing them. An empty document is required
// because each section is appended with addTag and then entered with pushTag, which goes to the
// first element of that name: an older section would be entered in place of the new one.
void SettingsFile::writeSettings(const SettingsTargets& targets, SettingsDocument& doc) {
  EncoderManager& manager = targets.manager;
  std::lock_guard lock(manager.mutex());

  // This first setValue creates the "settings" element, so it comes first in the file; the later
  // "settings:" paths find it and add to it.
  doc.setValue("settings:version", kFileVersion);
  doc.setValue("settings:outputrate", manager.outputer.outputRate.get());
  doc.setValue("settings:delayms", static_cast<double>(manager.outputDelay.get()));
  doc.setValue("settings:tcframerate", manager.timecodeFrameRate.get());
  doc.setValue("settings:tcdropframe", manager.dropFrame.get() ? 1 : 0);

  doc.addTag("tarvo2");
  doc.pushTag("tarvo2");
  addDestinationEntries(doc, "node", targets.tarvo2Sender.destinations());
  doc.popTag();

  doc.addTag("osc");
  doc.pushTag("osc");
  doc.setValue("sendAsInt", targets.oscSender.sendAsInteger.get() ? 1 : 0);
  addDestinationEntries(doc, "destination", targets.oscSender.destinations());
  doc.popTag();

  doc.addTag("opentrackio");
  doc.pushTag("opentrackio");
  doc.setValue("sourceNumber", targets.openTrackIOSender.sourceNumber.get());
  addDestinationEntries(doc, "destination", targets.openTrackIOSender.destinations());
  doc.popTag();

  doc.addTag("serialencoders");
  doc.pushTag("serialencoders");
  for (const std::string& path : targets.serial.getSerialPorts()) {
    const int n = doc.addTag("port");
    doc.pushTag("port", n);
    doc.setValue("path", path);
    doc.popTag();
  }
  doc.popTag();

  doc.addTag("cameras");
  doc.pushTag("cameras");
  for (const Camera& camera : manager.cameras()) {
    const int n = doc.addTag("camera");
    doc.pushTag("camera", n);
    doc.setValue("name", camera.name.get());
    // The positions the names have in the list now.
    for (const Channel& channel : kChannels)
      doc.setValue(channel.positionElement, encoderIndexByName(manager, camera.*channel.rememberedName));
    // Written even when empty. Such a slot also has position 0, so on loading the fallback to the
    // position finds nothing and the slot stays empty. A name missing from the list gets position
    // 0 as well, but is read back by name.
    for (const Channel& channel : kChannels) doc.setValue(channel.nameElement, camera.*channel.rememberedName);
    doc.setValue("freeDId", camera.freeDId.get());
    // Kept by name, also while no file of that name is there; written only when chosen, so a
    // configuration without lens files reads as it always did.
    if (!camera.lensFileName.empty()) doc.setValue("lensFile", camera.lensFileName);
    doc.popTag();
  }
  doc.popTag();

  doc.addTag("encoders");
  doc.pushTag("encoders");
  const std::vector<std::string>& mapNames = manager.lensMaps().names();
  // Names already written. Encoders come from three sources in order of precedence: those present
  // now, waiting map choices, and names known only for their smoothing. The later two add an entry
  // only when insert reports the name as new.
  std::set<std::string> written;
  const std::map<std::string, SmoothingSettings> smoothing = manager.smoothingSettings();
  auto addEncoder = [&doc, &smoothing](const std::string& name, std::int32_t map, const std::string& mapName) {
    const int n = doc.addTag("encoder");
    doc.pushTag("encoder", n);
    doc.setValue("name", name);
    doc.setValue("map", map);
    doc.setValue("mapName", mapName);
    if (auto found = smoothing.find(name); found != smoothing.end()) {
      doc.setValue("smoothing", found->second.on ? 1 : 0);
      doc.setValue("minCutoff", static_cast<double>(found->second.minCutoff));
      doc.setValue("speedCoefficient", static_cast<double>(found->second.speedCoefficient));
    }
    doc.popTag();
  };
  for (const auto& encoder : manager.encoders()) {
    if (!encoder) continue;
    const std::int32_t map = encoder->lensMap.get();
    // Position 0 counts as "no map" and gets no name. With three map names, 1 and 2 are saved with
    // theirs; 3 or more is saved as a number with an empty name, so the vector is not read past
    // its end.
    const bool inList = map > 0 && static_cast<std::size_t>(map) < mapNames.size();
    addEncoder(encoder->name, map, inList ? mapNames[static_cast<std::size_t>(map)] : std::string{});
    written.insert(encoder->name);
  }
  // Choices for encoders that are absent now, kept for when they come back.
  for (const auto& [name, mapping] : manager.waitingLensMaps()) {
    if (written.insert(name).second) addEncoder(name, mapping.map, mapping.mapName);
  }
  for (const auto& [name, settings] : smoothing) {
    // Only the smoothing is known for these names, hence map 0 and no map name. Without this entry
    // their smoothing would be lost at the next save.
    if (written.insert(name).second) addEncoder(name, 0, "");
  }
  doc.popTag();

  // Last (FreeD, then LTC), and only when there is something to keep (see the header).
  if (!targets.freeDSender.destinations().empty()) {
    doc.addTag("freed");
    doc.pushTag("freed");
    addDestinationEntries(doc, "destination", targets.freeDSender.destinations());
    doc.popTag();
  }
  if (targets.ltc != nullptr) {
    const LtcSettings ltc = targets.ltc->settings();
    if (!ltc.device.empty()) {
      doc.addTag("ltc");
      doc.pushTag("ltc");
      doc.setValue("device", ltc.device);
      doc.setValue("channel", std::int32_t{ltc.channel});
      if (ltc.rate != LtcRate::FromSignal) doc.setValue("rate", ltcRateSettingText(ltc.rate));
      doc.popTag();
    }
  }

  if (targets.freeDInput != nullptr) {
    const std::vector<std::uint16_t> ports = targets.freeDInput->ports();
    if (!ports.empty()) {
      doc.addTag("freedInputs");
      doc.pushTag("freedInputs");
      // addValue appends a new element for each port; setValue would keep overwriting the first
      // "port".
      for (const std::uint16_t port : ports) doc.addValue("port", std::to_string(port));
      doc.popTag();
    }
  }
  if (targets.openTrackIOInput != nullptr) {
    const std::vector<std::int32_t> numbers = targets.openTrackIOInput->sourceNumbers();
    const std::uint16_t port = targets.openTrackIOInput->port();
    // Either one is reason enough for the section: a port without source numbers is kept too.
    if (!numbers.empty() || port != 0) {
      doc.addTag("opentrackioInputs");
      doc.pushTag("opentrackioInputs");
      for (const std::int32_t number : numbers) doc.addValue("sourceNumber", std::to_string(number));
      if (port != 0) doc.setValue("port", std::int32_t{port});
      doc.popTag();
    }
  }

  // Since the tree is rebuilt from nothing, going back to the default address and port makes the
  // section disappear at the next save.
  if (targets.web != nullptr && *targets.web != WebSettings{}) {
    doc.addTag("web");
    doc.pushTag("web");
    doc.setValue("address", targets.web->address);
    doc.setValue("port", targets.web->port);
    doc.popTag();
  }

  // Relies on every section above having been popped: paths are relative to the cursor, so a
  // missing popTag would create a second "settings" inside that section. The value becomes the
  // last child of the existing "settings" element.
  doc.setValue("settings:ipAddress", targets.tarvo2Sender.adapterSelector.selectedAddress.get());
}

bool SettingsFile::saveSettings(const SettingsTargets& targets) {
  while (settingsDocument.depth() > 0) settingsDocument.popTag();
  // clear removes only the children of the current element, which is why the cursor is brought to
  // top level first; from deeper down, old sections would survive beside the new ones.
  settingsDocument.clear();
  writeSettings(targets, settingsDocument);

  settingsDocument.setByteOrderMark(bomSeen);
  if (!settingsDocument.save(filePath())) {
    logError(kModule, "Unable to save settings.xml");
    logWarning(kModule, settingsDocument.lastError());
    return false;
  }
  // Updated only after a successful write. After a failure the old text stays, so the next check
  // still sees the difference and tries again.
  lastSavedSettingsText = settingsDocument.toText();
  lastSavedTime = localTimeNow();
  return true;
}

void SettingsFile::checkSettingsChanged(const SettingsTargets& targets, std::uint64_t nowMillis) {
  const auto now = static_cast<std::int64_t>(nowMillis);
  // The difference is signed, so a time earlier than the last check gives a negative number and
  // returns, where unsigned arithmetic would wrap to a huge one. With the last check at 4000, 5000
  // is too early and 5001 passes.
  if (now - lastSettingsCheck <= 1000) return;
  // Set before the comparison and the save, so a failing save also waits out the interval and is
  // not attempted on every call.
  lastSettingsCheck = now;
  // Built in a separate document, so that settingsDocument is rebuilt only when there is something
  // to save. Because texts are compared, a value changed and changed back between two checks
  // causes no write.
  SettingsDocument fresh;
  writeSettings(targets, fresh);
  if (fresh.toText() != lastSavedSettingsText) saveSettings(targets);
}

}  // namespace tarvo
