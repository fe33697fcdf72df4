// The application's face: the snapshot it publishes and the commands it applies (application.h).
#include <algorithm>
#include <mutex>
#include <type_traits>

#include "app/application.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/utf8_path.h"

namespace tarvo {
namespace {

// Copies a parameter's label, value and limits for the snapshot. A limit the parameter does not
// have is reported as T{}, which is 0 for numbers.
template <typename T>
RangedValue<T> rangedValue(const Parameter<T>& parameter) {
  RangedValue<T> value;
  value.label = parameter.name();
  value.value = parameter.get();
  value.min = parameter.min().value_or(T{});
  value.max = parameter.max().value_or(T{});
  return value;
}

// Copies a sender's destinations into plain strings, so the result stays valid when the sender's
// own list changes.
template <typename List>
std::vector<std::string> texts(const List& list) {
  return std::vector<std::string>(list.begin(), list.end());
}

// The first destination of that text in the sender's list; false when there is none.
template <typename Sender>
bool removeDestinationByText(Sender& sender, const std::string& text) {
  // The senders remove by position, so the text is turned into an index just before the call. With
  // "a", "b", "a" and the text "a", position 0 goes and "b", "a" remain.
  const std::vector<std::string> list = texts(sender.destinations());
  const auto found = std::find(list.begin(), list.end(), text);
  if (found == list.end()) return false;
  sender.removeDestination(static_cast<int>(found - list.begin()));
  return true;
}

// The longest StartTake waits for the writer before it looks at the recorder's status. Commands
// are applied in order, so those queued behind it wait as well.
constexpr int kTakeStartWaitMillis = 1000;
// Closing a take drains its queue, syncs its files and joins each USD's side files to its header: a
// fraction of a second for an hour of four cameras. The answer waits that long at most (the web's
// command timeout is longer), then tells that the take is still being closed.
constexpr int kTakeStopWaitMillis = 2000;

// Joins the call operators of several lambdas into one overload set, from which std::visit picks
// by the type of the command held. There is no catch-all lambda in apply(), so a new alternative
// of AppCommand without its own handler does not compile.
template <typename... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
// Lets Overloaded{...} deduce its base types from the lambdas, whose types cannot be written out.
template <typename... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace

// There is no default label, so a compiler that checks switches over enums can point out a kind
// added later. TARVO 2 leaves the switch and shares the final return, which also gives any other
// value a title.
const char* outputTitle(OutputKind kind) {
  switch (kind) {
    case OutputKind::Osc: return "OSC";
    case OutputKind::OpenTrackIO: return "OpenTrackIO";
    case OutputKind::FreeD: return "FreeD";
    case OutputKind::Tarvo2: break;
  }
  return "TARVO 2";
}

// Built on the first call and kept for the life of the process, so the reference stays valid. The
// names follow kLtcRates, and ConfigureLtc checks a rate number against the size of that array
// before casting it to LtcRate. The array's order therefore has to agree with the enumerator
// values for a position in this list to mean the same rate.
const std::vector<std::string>& ltcRateNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> list;
    for (LtcRate rate : kLtcRates) list.emplace_back(ltcRateInfo(rate).name);
    return list;
  }();
  return names;
}

// Rebuilds takes_ from the takes folder. PlayTake accepts only files found in this list, so a take
// that appears on disk later cannot be played until the next listing.
void Application::listTakesNow() {
  takes_.clear();
  for (const TakeEntry& entry : listTakes(takesFolder())) {
    // The reference is used only until the next emplace_back, which may move the elements. The
    // file list starts empty and is filled as UTF-8 text by the inner loop.
    TakeListEntry& listed = takes_.emplace_back(TakeListEntry{entry.name, pathToUtf8(entry.jsonl), entry.cameras, entry.seconds, {}});
    for (const std::filesystem::path& file : entry.files) listed.files.push_back(pathToUtf8(file));
  }
  // Counts listings, not takes: a face that compares listNumber notices a fresh listing even when
  // the number of takes is unchanged.
  ++takeListings_;
}

// Gathers copies of the state of every part, so a reader of the snapshot needs none of the locks
// taken here. It is not a pure read: each call advances sequence_ and updates health_.
AppSnapshot Application::makeSnapshot(std::uint64_t nowMillis) {
  AppSnapshot view;
  view.sequence = ++sequence_;
  view.version = kVersion;
  view.uptimeSeconds = elapsedSeconds() - madeAtSeconds_;
  // Taking the larger of the running and the previous second keeps a slow frame visible when a new
  // second has just begun. The fields hold microseconds: 16700 becomes 16.7 ms.
  view.slowestFrameMillis = static_cast<double>(std::max(slowestThisSecond_, slowestLastSecond_)) / 1000.0;
  // The engine's part has to be filled before health_.update(), which reads it, and the update has
  // to come before the health of each output is taken from health_ below.
  view.engine = manager.snapshot();
  health_.update(*this, view.engine, static_cast<double>(nowMillis) / 1000.0);
  view.health = health_;

  EngineSettingsView& settingsView = view.settings;
  settingsView.outputRate = rangedValue(manager.outputer.outputRate);
  settingsView.outputDelay = rangedValue(manager.outputDelay);
  // A position in frameRateNames, the same number SetFrameRate takes.
  settingsView.frameRateIndex = manager.timecodeFrameRate.get();
  settingsView.frameRateNames = manager.frameRateNames;
  settingsView.dropFrame = manager.dropFrame.get();

  OutputsView& outputs = view.outputs;
  // What the outputs have in common is read through their base class. The slot comes from the kind
  // and not from the row, so the order of this table does not matter.
  const std::pair<OutputKind, const SampleOutput*> senders[] = {{OutputKind::Tarvo2, &tarvo2Sender},
                                                                {OutputKind::Osc, &oscSender},
                                                                {OutputKind::OpenTrackIO, &openTrackIOSender},
                                                                {OutputKind::FreeD, &freeDSender}};
  for (const auto& [kind, sender] : senders) {
    OutputView& output = outputs.outputs[static_cast<std::size_t>(kind)];
    output.kind = kind;
    output.health = health_.output(*sender);
  }
  // The destinations are read from each concrete sender, outside the loop above, and go to the
  // slot of its kind.
  outputs.outputs[static_cast<std::size_t>(OutputKind::Tarvo2)].destinations = texts(tarvo2Sender.destinations());
  outputs.outputs[static_cast<std::size_t>(OutputKind::Osc)].destinations = texts(oscSender.destinations());
  outputs.outputs[static_cast<std::size_t>(OutputKind::OpenTrackIO)].destinations =
      texts(openTrackIOSender.destinations());
  outputs.outputs[static_cast<std::size_t>(OutputKind::FreeD)].destinations = texts(freeDSender.destinations());
  outputs.openTrackIOSourceNumber = rangedValue(openTrackIOSender.sourceNumber);
  outputs.openTrackIOMulticast = openTrackIOSender.multicastDestinationText();
  outputs.oscSendAsIntegerLabel = oscSender.sendAsInteger.name();
  outputs.oscSendAsInteger = oscSender.sendAsInteger.get();

  // One status is used for all the fields below, so the recording flag, the start time and the
  // name belong to the same moment.
  const TakeStatus take = recorder.status();
  TakeView& takeView = view.take;
  takeView.recording = take.recording;
  // Read once, so playing and loading can never both be true, even if the player changes state
  // meanwhile.
  const TakePlayer::State playState = player.state();
  takeView.playing = playState == TakePlayer::State::Playing;
  takeView.loading = playState == TakePlayer::State::Loading;
  if (playState != TakePlayer::State::Idle) takeView.playName = player.takeName();
  // A load error is shown only while the player is idle, so it disappears from the view as soon as
  // another load begins.
  if (playState == TakePlayer::State::Idle && player.lastLoadFailed()) takeView.playError = player.lastLoadError();
  // The comparison protects an unsigned subtraction. A take started at 5003 with nowMillis at 5000
  // would wrap to a huge time, and shows 0 instead; at 7503 it shows 2.5 seconds.
  takeView.elapsedSeconds =
      take.recording && nowMillis >= take.startedMillis ? static_cast<double>(nowMillis - take.startedMillis) / 1000.0 : 0.0;
  takeView.takeName = take.takeName;
  takeView.nextTakeNumber = take.nextTakeNumber;
  takeView.lastError = take.lastError;
  takeView.folder = pathToUtf8(takesFolder());
  takeView.takes = takes_;
  takeView.listNumber = takeListings_;

  SerialView& serialView = view.serial;
  {
    // The port list is shared under the engine's mutex, which ChooseSerialPort also takes to
    // search it. The block releases the lock as soon as the copy is made.
    std::lock_guard lock(manager.mutex());
    serialView.portChoices = serial.serialPortChoices;
  }
  serialView.portChoice = serial.serialPortChoice.get();
  serialView.portChoiceLabel = serial.serialPortChoice.name();
  for (const SerialEncoderStatus& status : serial.getSerialEncoderStatus())
    serialView.rows.push_back({status.label, status.portName, status.connected, status.value, status.rate});

  const LtcSettings ltcSettings = ltc.settings();
  // The rate travels as a plain number and is cast back to LtcRate by ConfigureLtc.
  view.ltc.choice = {ltcSettings.device, ltcSettings.channel, static_cast<int>(ltcSettings.rate)};
  view.ltc.rateNames = ltcRateNames();
  const LtcStatus ltcStatus = ltc.status();
  view.ltc.statusText = ltcStatusText(ltcStatus);
  view.ltc.signal = ltcStatus.signal;
  view.ltc.lastFrame = ltcStatus.timecode;
  view.ltc.inUse = ltcTimecodeInUse();

  const NetworkAdapterSelector& selector = tarvo2Sender.adapterSelector;
  view.network.addresses = selector.addresses;
  view.network.selected = selector.selectedIndex.get();

  for (const std::uint16_t port : freeDInput.ports()) view.inputs.freeDPorts.push_back(port);
  view.inputs.openTrackIOSources = openTrackIOInput.sourceNumbers();
  view.inputs.openTrackIOPort = openTrackIOInput.port();
  // The casts give both inputs one pointer type, without which the braced list could not be
  // deduced. FreeD sockets therefore come before the OpenTrackIO ones.
  for (const UdpInputThread* input : {static_cast<const UdpInputThread*>(&freeDInput),
                                      static_cast<const UdpInputThread*>(&openTrackIOInput)}) {
    for (const InputSocketStatus& socket : input->status())
      view.inputs.sockets.push_back({socket.label, socket.open, socket.error, socket.receivedPerSecond,
                                     socket.rejectedPerSecond});
  }

  view.lastSavedTime = settings.lastSavedTime;
  view.lensMapFolder = pathToUtf8(lensMapFolder());
  view.lensFileFolder = pathToUtf8(lensFileFolder());
  {
    // The web page's state has its own mutex, apart from the engine's, and is held just for the
    // copy.
    std::lock_guard lock(webPageMutex_);
    view.web = webPage_;
  }
  return view;
}

// Runs the handler for the command held and returns its answer. Several handlers, such as those
// for cameras, encoders and lens maps, pass the command on and answer ok without looking at an
// outcome: ok then means that the call was made, not that the id or name was found.
CommandResult Application::apply(const AppCommand& command) {
  using namespace command;
  return std::visit(
      Overloaded{
          [&](const SetOutputRate& c) {
            manager.outputer.outputRate.set(c.samplesPerSecond);
            return CommandResult{};
          },
          [&](const SetOutputDelay& c) {
            manager.outputDelay.set(c.seconds);
            return CommandResult{};
          },
          [&](const SetFrameRate& c) {
            // Valid positions run from 0 to one less than the number of names: with 8 names, 7 is
            // taken and 8 is refused. The sign is tested first, so the cast to an unsigned type
            // never sees a negative number.
            if (c.index < 0 || static_cast<std::size_t>(c.index) >= manager.frameRateNames.size())
              return CommandResult::failed("no such frame rate");
            manager.timecodeFrameRate.set(c.index);
            return CommandResult{};
          },
          [&](const SetDropFrame& c) {
            manager.dropFrame.set(c.on);
            return CommandResult{};
          },
          [&](const SaveSettings&) {
            return settings.saveSettings(settingsTargets()) ? CommandResult{}
                                                            : CommandResult::failed("settings.xml could not be written");
          },
          [&](const ChooseNetworkInterface& c) {
            NetworkAdapterSelector& selector = tarvo2Sender.adapterSelector;
            // Looked up by address, so a list that changed since the face last saw it cannot lead
            // to another interface being selected.
            const auto found = std::find(selector.addresses.begin(), selector.addresses.end(), c.address);
            if (found == selector.addresses.end()) return CommandResult::failed("no such network interface");
            selector.selectedIndex.set(static_cast<std::int32_t>(found - selector.addresses.begin()));
            // The sockets read the choice once, at start; saving at once keeps it for the next start
            // even if the program does not end normally.
            settings.saveSettings(settingsTargets());
            return CommandResult{};
          },
          [&](const AddCamera& c) {
            addCamera(c.name, 0, 0, 0);
            return CommandResult{};
          },
          [&](const RemoveCamera& c) {
            manager.removeCamera(c.camera);
            return CommandResult{};
          },
          [&](const RenameCamera& c) {
            manager.renameCamera(c.camera, c.name);
            return CommandResult{};
          },
          [&](const AssignEncoder& c) {
            manager.assignEncoder(c.camera, c.axis, c.encoder);
            return CommandResult{};
          },
          [&](const SetLensMap& c) {
            manager.setLensMap(c.encoder, c.lensMap);
            return CommandResult{};
          },
          [&](const SetLensFile& c) {
            manager.setLensFile(c.camera, c.lensFile);
            return CommandResult{};
          },
          [&](const ReloadLensFiles&) {
            manager.reloadLensFiles();  // read and fitted without the engine's lock
            return CommandResult{};
          },
          [&](const Identify& c) {
            manager.identify(c.encoder);
            return CommandResult{};
          },
          [&](const SetSmoothing& c) {
            manager.setSmoothing(c.encoder, c.smoothing);
            return CommandResult{};
          },
          [&](const AddFreeDInputPort& c) {
            // The range has to be tested before the cast to 16 bits, which would turn 70000 into
            // port 4464.
            if (c.port < 1 || c.port > 65535) return CommandResult::failed("a port is 1 to 65535");
            return freeDInput.addPort(static_cast<std::uint16_t>(c.port))
                       ? CommandResult{}
                       : CommandResult::failed("port already listed, or " + std::to_string(FreeDListener::kMaxPorts) +
                                               " ports listed");
          },
          [&](const RemoveFreeDInputPort& c) {
            // The range tests come first and stop the expression, so an impossible number never
            // reaches the cast. Otherwise 65537 would remove port 1.
            const bool removed = c.port >= 1 && c.port <= 65535 && freeDInput.removePort(static_cast<std::uint16_t>(c.port));
            return removed ? CommandResult{} : CommandResult::failed("no such port");
          },
          [&](const AddOpenTrackIOInputSource& c) {
            // The number is passed on unchanged and the listener decides. Its false does not tell
            // which rule was broken, so the message names all of them.
            return openTrackIOInput.addSourceNumber(c.number)
                       ? CommandResult{}
                       : CommandResult::failed("a source number is 1 to 200, listed once, at most " +
                                               std::to_string(OpenTrackIOListener::kMaxSourceNumbers));
          },
          [&](const RemoveOpenTrackIOInputSource& c) {
            return openTrackIOInput.removeSourceNumber(c.number) ? CommandResult{}
                                                                 : CommandResult::failed("no such source number");
          },
          [&](const SetOpenTrackIOInputPort& c) {
            // Unlike a FreeD port, 0 is accepted here and means no port.
            if (c.port < 0 || c.port > 65535) return CommandResult::failed("a port is 1 to 65535 (0: none)");
            openTrackIOInput.setPort(static_cast<std::uint16_t>(c.port));
            return CommandResult{};
          },
          [&](const ScanHid&) {
            hid.scanCorvanes();
            return CommandResult{};
          },
          [&](const AddDestination& c) {
            switch (c.output) {
              case OutputKind::Tarvo2: tarvo2Sender.addDestination(c.destination); break;
              case OutputKind::Osc: oscSender.addDestination(c.destination); break;
              case OutputKind::OpenTrackIO: openTrackIOSender.addDestination(c.destination); break;
              case OutputKind::FreeD: freeDSender.addDestination(c.destination); break;
            }
            return CommandResult{};
          },
          [&](const RemoveDestination& c) {
            // Stays false when the text is not in the chosen output's list, which becomes the
            // error below.
            bool removed = false;
            switch (c.output) {
              case OutputKind::Tarvo2: removed = removeDestinationByText(tarvo2Sender, c.destination); break;
              case OutputKind::Osc: removed = removeDestinationByText(oscSender, c.destination); break;
              case OutputKind::OpenTrackIO: removed = removeDestinationByText(openTrackIOSender, c.destination); break;
              case OutputKind::FreeD: removed = removeDestinationByText(freeDSender, c.destination); break;
            }
            return removed ? CommandResult{} : CommandResult::failed("no such destination");
          },
          [&](const SetOpenTrackIOSourceNumber& c) {
            openTrackIOSender.sourceNumber.set(c.number);
            return CommandResult{};
          },
          [&](const SetOscSendAsInteger& c) {
            oscSender.sendAsInteger.set(c.on);
            return CommandResult{};
          },
          [&](const StartTake& c) {
            // Refused before startTake(), so that the name answered below cannot be that of a take
            // already running.
            if (recorder.status().recording) return CommandResult::failed("a take is already being recorded");
            recorder.startTake(c.slate);
            // The writer opens the take's files in a few milliseconds; its name is the answer.
            recorder.waitIdle(kTakeStartWaitMillis);
            // A fresh status, as the first was read before the start. There are three outcomes:
            // recording, with the take's name; an error left by the recorder; or neither, when the
            // wait ran out first and the take may still begin.
            const TakeStatus status = recorder.status();
            if (status.recording) return CommandResult{true, {}, status.takeName};
            return CommandResult::failed(status.lastError.empty() ? "the take has not started yet" : status.lastError);
          },
          [&](const StopTake&) {
            // Kept from before the stop, so every answer below can name the take that was running.
            const TakeStatus status = recorder.status();
            if (!status.recording) return CommandResult::failed("no take is being recorded");
            recorder.stopTake();
            // Answered once the take is closed, with how it ended: a file that could not be written is
            // the take's error.
            const bool closed = recorder.waitIdle(kTakeStopWaitMillis);
            // Listed whatever the outcome, so the next snapshot also shows a take that ended with
            // an error.
            listTakesNow();
            const TakeStatus ended = recorder.status();
            // Tested before lastError, because the outcome is not final while the take is still
            // closing. The result is built by hand since CommandResult::failed() leaves the value
            // empty, and the face needs the take's name along with the reason.
            if (!closed || ended.recording)
              return CommandResult{false, "the take " + status.takeName + " is still being closed", status.takeName};
            if (!ended.lastError.empty()) return CommandResult{false, ended.lastError, status.takeName};
            return CommandResult{true, {}, status.takeName};
          },
          [&](const RefreshTakes&) {
            listTakesNow();
            return CommandResult{};
          },
          [&](const PlayTake& c) {
            // The text has to equal the .jsonl path of a listed take exactly, so a path outside
            // the list is never handed to playTake().
            const bool listed = std::any_of(takes_.begin(), takes_.end(),
                                            [&](const TakeListEntry& take) { return take.file == c.file; });
            if (!listed) return CommandResult::failed("no such take");
            if (playTake(pathFromUtf8(c.file))) return CommandResult{};
            // Empty when the player recorded no load error, in which case the answer says that
            // there was nothing to play.
            const std::string why = player.lastLoadError();
            return CommandResult::failed(why.empty() ? "nothing to play in that take" : why);
          },
          [&](const StopPlayback&) {
            stopPlayback();
            return CommandResult{};
          },
          [&](const RefreshSerialPorts&) {
            serial.refreshSerialPorts();
            return CommandResult{};
          },
          [&](const ChooseSerialPort& c) {
            // The position is carried out of the locked block, so that the parameter is set after
            // the engine's mutex has been released. -1 stands for not found.
            std::int32_t position = -1;
            {
              std::lock_guard lock(manager.mutex());
              const auto& choices = serial.serialPortChoices;
              const auto found = std::find(choices.begin(), choices.end(), c.choice);
              if (found != choices.end()) position = static_cast<std::int32_t>(found - choices.begin());
            }
            if (position < 0) return CommandResult::failed("no such serial port");
            serial.serialPortChoice.set(position);
            return CommandResult{};
          },
          [&](const AddChosenSerialPort&) {
            serial.addSelectedSerialEncoder();
            return CommandResult{};
          },
          [&](const RemoveSerialPort& c) {
            // Removal goes by position, so the index is taken from the status rows. This relies on
            // the rows having the same order as the list removeSerialEncoder() works on.
            const std::vector<SerialEncoderStatus> rows = serial.getSerialEncoderStatus();
            const auto found = std::find_if(rows.begin(), rows.end(),
                                            [&](const SerialEncoderStatus& row) { return row.portName == c.port; });
            if (found == rows.end()) return CommandResult::failed("no such serial port");
            serial.removeSerialEncoder(static_cast<std::size_t>(found - rows.begin()));
            return CommandResult{};
          },
          [&](const ConfigureLtc& c) {
            // A channel outside 1 to 64 is moved to the nearest end: 0 becomes 1 and 100 becomes
            // 64.
            LtcSettings wanted{c.choice.device, std::clamp(c.choice.channel, 1, 64), static_cast<LtcRate>(c.choice.rate)};
            // An unknown rate number is replaced by FromSignal, so this command corrects a bad
            // choice where others refuse it.
            if (c.choice.rate < 0 || c.choice.rate >= static_cast<int>(std::size(kLtcRates))) wanted.rate = LtcRate::FromSignal;
            ltc.configure(wanted);
            return CommandResult{};
          },
          [&](const SaveLensMap& c) {
            // Written without the engine's lock: the worker never waits for the disk. The maps are
            // read again whatever the outcome, as the editor always did.
            const LensMapSaveResult result = saveLensMap(lensMapFolder(), c.name, c.points, c.mapType, c.mapUnit);
            manager.reloadLensMaps();
            // The answer tells how the write went; the reload above does not affect it.
            return result.ok ? CommandResult{} : CommandResult::failed(result.error);
          },
      },
      command);
}

}  // namespace tarvo
