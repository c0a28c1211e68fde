/*
 * Runs a private PulseAudio server with null sinks in a temporary folder and measures what is
 * played into it. Starting it points this process's XDG_RUNTIME_DIR and PULSE_SERVER at that
 * folder, spawns the server and waits until its socket answers; the destructor ends the children,
 * restores the variables and removes the folder. Sinks and streams are managed by running pactl
 * and parsing its text. Sound comes back through a parec child that writes a sink's monitor to a
 * raw file, which the recording methods read as floats. The variables belong to the whole process,
 * so they affect everything in it while the server object lives.
 */
#include "tests/support/pulse_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <numbers>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <system_error>
#include <thread>
#include <utility>

#include "tests/support/deadline.h"
#include "tests/support/file_contents.h"

extern char** environ;

namespace vek::test {
namespace {

// posix_spawn does no PATH search, so the full path is found here. Empty entries, which a shell
// takes as the current folder, are skipped.
std::optional<std::string> findProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    if (folder.empty()) continue;
    const std::string candidate = folder + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// Copies the value, because the pointer from getenv may go stale once the variable is changed.
std::optional<std::string> getEnv(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// A variable that was unset is removed again, not left as an empty string, so getenv gives null as
// before.
void restoreEnv(const char* name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

// Spawns `program` with `args`; standard output and error go to the given
// files (standard input from /dev/null).
std::expected<pid_t, std::string> spawn(const std::string& program,
                                        const std::vector<std::string>& args,
                                        const std::vector<std::string>& env,
                                        const std::filesystem::path& stdoutFile,
                                        const std::filesystem::path& stderrFile) {
  // Both arrays hold bare pointers into the caller's strings, which outlive the call, and both
  // must end in a null pointer. The first argument is the program's own path.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The child opens the files itself; O_TRUNC drops the output of an earlier run.
  posix_spawn_file_actions_addopen(&actions, 1, stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  pid_t pid = -1;
  const int error = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The error number is the return value; errno plays no part.
  if (error != 0) {
    return std::unexpected("cannot start " + program + ": " + std::strerror(error));
  }
  // The caller now has to reap this child with waitpid, or it stays as a zombie once it ends.
  return pid;
}

// Ends a child: SIGTERM, then SIGKILL when it has not gone after a while.
void endChild(pid_t pid) {
  // Besides skipping a child that does not run, this keeps 0 and -1 from kill, where they mean the
  // whole process group and every process it may signal.
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  // Polls without blocking and reaps the child once it ends. ECHILD counts as gone, for a child
  // that was reaped before.
  const auto reaped = [pid] {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    return r == pid || (r < 0 && errno == ECHILD);
  };
  if (waitUntil(reaped, std::chrono::seconds{5})) return;
  ::kill(pid, SIGKILL);
  // SIGKILL cannot be caught, so a blocking wait is enough to reap the child.
  int status = 0;
  ::waitpid(pid, &status, 0);
}

// True just once per child, because a successful waitpid reaps it. The caller must then forget the
// pid, as launch does by setting server_ to -1.
bool exited(pid_t pid) {
  int status = 0;
  return ::waitpid(pid, &status, WNOHANG) == pid;
}

// Connects and hangs up at once. The socket file alone would prove nothing, since it can outlive
// its server.
bool canConnect(const std::filesystem::path& socketPath) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

bool PulseServer::available() { return findProgram("pulseaudio").has_value(); }

std::expected<std::unique_ptr<PulseServer>, std::string> PulseServer::start(unsigned channels) {
  auto server = start(std::vector<PulseSink>{{"out", channels}});
  if (server) (*server)->namedSinks_ = false;
  return server;
}

std::expected<std::unique_ptr<PulseServer>, std::string> PulseServer::start(
    std::vector<PulseSink> sinks) {
  if (sinks.empty()) return std::unexpected("no sink asked for");
  std::unique_ptr<PulseServer> server(new PulseServer());
  server->sinks_ = std::move(sinks);
  // A single sink called "out" counts as the simple server; any other set gets its names as
  // descriptions too.
  server->namedSinks_ = server->sinks_.size() > 1 || server->sinks_.front().name != "out";
  // mkdtemp replaces the six X in place, so the pattern has to be a writable string.
  std::string pattern = (std::filesystem::temp_directory_path() / "vek-pulse-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    return std::unexpected(std::string("cannot create a runtime folder: ") + std::strerror(errno));
  }
  server->folder_ = pattern;  // mkdtemp makes it 0700
  const auto socketPath = server->folder_ / "native";

  // Saved before the change, with envSet_ telling the destructor to restore them. If launch fails
  // below, `server` is destroyed on return and cleans up the variables and the folder.
  server->oldRuntimeDir_ = getEnv("XDG_RUNTIME_DIR");
  server->oldPulseServer_ = getEnv("PULSE_SERVER");
  server->envSet_ = true;
  ::setenv("XDG_RUNTIME_DIR", server->folder_.c_str(), 1);
  ::setenv("PULSE_SERVER", ("unix:" + socketPath.string()).c_str(), 1);
  if (auto launched = server->launch(); !launched) return std::unexpected(launched.error());
  return server;
}

std::expected<void, std::string> PulseServer::launch() {
  const auto program = findProgram("pulseaudio");
  if (!program) return std::unexpected("pulseaudio is not installed");
  const auto socketPath = folder_ / "native";
  std::error_code ignored;
  std::filesystem::remove(socketPath, ignored);  // left by a killed server

  // -n leaves out the default startup script, so the modules loaded below are the ones the server
  // starts with; the negative idle time keeps it up without clients.
  std::vector<std::string> args = {"--daemonize=no",       "--exit-idle-time=-1",
                                   "-n",                   "--disallow-exit",
                                   "--use-pid-file=no",    "--log-target=stderr",
                                   "--log-level=error"};
  for (const PulseSink& sink : sinks_) args.push_back("--load=module-null-sink " + sinkArguments(sink));
  args.push_back("--load=module-native-protocol-unix auth-anonymous=1 socket=" +
                 socketPath.string());

  const auto log = folder_ / "server.log";
  auto pid = spawn(*program, args, childEnvironment(), "/dev/null", log);
  if (!pid) return std::unexpected(pid.error());
  server_ = *pid;

  bool ended = false;
  // Asks the socket first, then whether the child has ended, so a server that dies at once does
  // not use up the 30 seconds. `ended` tells the two results apart.
  const auto ready = [&] { return canConnect(socketPath) || (ended = exited(server_)); };
  // On a timeout server_ keeps its pid, so that the destructor still ends the process.
  if (!waitUntil(ready, std::chrono::seconds{30})) {
    return std::unexpected("pulseaudio did not open its socket: " + readFile(log));
  }
  if (ended) {
    server_ = -1;
    return std::unexpected("pulseaudio ended at start: " + readFile(log));
  }
  return {};
}

// Ends the server with no chance to clean up, as a crash would. Folder and variables stay, so
// restart can bring it back at the same address.
void PulseServer::kill() {
  if (server_ <= 0) return;
  ::kill(server_, SIGKILL);
  int status = 0;
  ::waitpid(server_, &status, 0);
  server_ = -1;
}

// Loads the whole of sinks_ again, so a sink unplugged earlier is back afterwards.
std::expected<void, std::string> PulseServer::restart() {
  if (server_ > 0) return std::unexpected("the server is running");
  return launch();
}

// Shared by launch, which passes the text as part of one argument, and plugSink, which splits it
// at spaces; sink names must therefore hold no whitespace. Two channels give "sink_name=out
// channels=2 channel_map=front-left,front-right rate=48000".
std::string PulseServer::sinkArguments(const PulseSink& sink) const {
  std::string arguments = "sink_name=" + sink.name + " channels=" + std::to_string(sink.channels) +
                          " channel_map=" + channelMap(sink.channels) + " rate=48000";
  // The one sink of the simple server keeps the null sink's own
  // description, "Null Output".
  if (namedSinks_) arguments += " sink_properties=device.description=" + sink.name;
  return arguments;
}

// An unknown name means the first sink; start refuses an empty list, so there is one.
const PulseSink& PulseServer::sinkNamed(const std::string& name) const {
  for (const PulseSink& sink : sinks_) {
    if (sink.name == name) return sink;
  }
  return sinks_.front();
}

// pactl unloads by module index, so the listing is searched for the null sink whose arguments
// carry the name. sinks_ keeps the entry, which lets plugSink load it again.
std::expected<void, std::string> PulseServer::unplugSink(const std::string& sink) {
  const PulseSink& chosen = sinkNamed(sink);
  auto modules = pactl({"list", "short", "modules"});
  if (!modules) return std::unexpected(modules.error());
  // "index<TAB>name<TAB>arguments..."
  std::istringstream lines(*modules);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string index;
    std::string name;
    if (!(fields >> index >> name) || name != "module-null-sink") continue;
    // The trailing space makes the name match whole: "sink_name=out " does not occur in
    // "sink_name=out2 channels=2".
    if (line.find("sink_name=" + chosen.name + " ") == std::string::npos) continue;
    auto unloaded = pactl({"unload-module", index});
    if (!unloaded) return std::unexpected(unloaded.error());
    return {};
  }
  return std::unexpected("no loaded sink " + chosen.name + " in: " + *modules);
}

std::expected<void, std::string> PulseServer::plugSink(const std::string& sink) {
  const PulseSink& chosen = sinkNamed(sink);
  std::vector<std::string> args = {"load-module", "module-null-sink"};
  std::istringstream words(sinkArguments(chosen));
  for (std::string word; words >> word;) args.push_back(word);
  auto loaded = pactl(args);
  if (!loaded) return std::unexpected(loaded.error());
  return {};
}

// Runs one command to its end and returns what it printed. The output files have fixed names and
// are truncated on each run, so calls must not overlap.
std::expected<std::string, std::string> PulseServer::pactl(
    const std::vector<std::string>& args) const {
  const auto program = findProgram("pactl");
  if (!program) return std::unexpected("pactl is not installed");
  const auto out = folder_ / "pactl.out";
  const auto err = folder_ / "pactl.err";
  auto pid = spawn(*program, args, childEnvironment(), out, err);
  if (!pid) return std::unexpected(pid.error());
  int status = 0;
  ::waitpid(*pid, &status, 0);
  // A child ended by a signal fails the first test, so it counts as an error too.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::unexpected("pactl failed: " + readFile(err));
  }
  return readFile(out);
}

// Each reading adds the stream's buffer and sink latency: 32,000 and 5,333 usec give 37.333 ms.
// periodsPlayed must be a running count from the stream measured, as it spaces the readings.
std::expected<std::vector<double>, std::string> PulseServer::heardLatenciesMs(
    const std::function<std::uint64_t()>& periodsPlayed, int readings) const {
  std::vector<double> heard;
  std::uint64_t played = periodsPlayed();
  for (int i = 0; i < readings; ++i) {
    // Each reading after the stream has played on by an uneven number of
    // periods, so that the readings do not keep step with its filling and
    // draining.
    if (i > 0) {
      // For i = 1 to 5 the remainder is 3, 1, 4, 2, 0, so the waits are 4, 2, 5, 3 and 1 periods,
      // and then repeat.
      const std::uint64_t next = played + 1 + static_cast<std::uint64_t>((3 * i) % 5);
      if (!waitUntil([&] { return periodsPlayed() >= next; }, std::chrono::seconds(20))) {
        return std::unexpected(std::string("the stream stopped playing"));
      }
      // Read afresh, since the count may have moved past `next` during the wait.
      played = periodsPlayed();
    }
    auto listing = pactl({"list", "sink-inputs"});
    if (!listing) return std::unexpected(listing.error());
    // "Buffer Latency: 32000 usec" and "Sink Latency: 5333 usec", once per
    // stream.
    double micros = 0.0;
    int found = 0;
    std::istringstream lines(*listing);
    for (std::string line; std::getline(lines, line);) {
      for (const char* field : {"Buffer Latency:", "Sink Latency:"}) {
        const auto at = line.find(field);
        if (at == std::string::npos) continue;
        std::istringstream value(line.substr(at + std::strlen(field)));
        double usec = 0.0;
        if (!(value >> usec)) return std::unexpected("unreadable latency: " + line);
        micros += usec;
        ++found;
      }
    }
    // One stream gives two fields. None gives 0 and two streams give 4, whose latencies would have
    // been summed into one wrong figure.
    if (found != 2) {
      return std::unexpected("expected one playback stream, pactl listed:\n" + *listing);
    }
    heard.push_back(micros / 1000.0);
  }
  return heard;
}

// Joins two listings, because a stream names its sink by index. When the index is not in the sink
// listing, it stays in the result as text.
std::expected<std::vector<PulseStream>, std::string> PulseServer::streams() const {
  auto sinks = pactl({"list", "short", "sinks"});
  if (!sinks) return std::unexpected(sinks.error());
  auto inputs = pactl({"list", "short", "sink-inputs"});
  if (!inputs) return std::unexpected(inputs.error());
  // "index<TAB>name<TAB>..." and "index<TAB>sink index<TAB>...".
  std::vector<std::pair<std::string, std::string>> sinkNames;
  std::istringstream sinkLines(*sinks);
  for (std::string line; std::getline(sinkLines, line);) {
    std::istringstream fields(line);
    std::string index;
    std::string name;
    if (fields >> index >> name) sinkNames.emplace_back(index, name);
  }
  std::vector<PulseStream> result;
  std::istringstream inputLines(*inputs);
  for (std::string line; std::getline(inputLines, line);) {
    std::istringstream fields(line);
    unsigned index = 0;
    std::string sink;
    if (!(fields >> index >> sink)) continue;
    PulseStream stream{index, sink};
    for (const auto& [number, name] : sinkNames) {
      if (number == sink) stream.sink = name;
    }
    result.push_back(stream);
  }
  return result;
}

// The recorder and the server both use the folder, so they end before it is removed. This also
// cleans up after a start that failed midway: the checks on envSet_ and folder_ skip the steps it
// did not reach.
PulseServer::~PulseServer() {
  endChild(recorder_);
  recorder_ = -1;
  stopServer();
  if (envSet_) {
    restoreEnv("XDG_RUNTIME_DIR", oldRuntimeDir_);
    restoreEnv("PULSE_SERVER", oldPulseServer_);
  }
  if (!folder_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
}

// Unlike kill, gives the server up to five seconds to leave by itself.
void PulseServer::stopServer() {
  endChild(server_);
  server_ = -1;
}

// Serves two channels, or four and more; six end in "aux0,aux1". Server and recorder take the same
// map, so channels keep their places.
std::string PulseServer::channelMap(unsigned channels) {
  // Named in full: parec's default map for four channels is another one.
  std::string map = "front-left,front-right";
  if (channels >= 4) map += ",rear-left,rear-right";
  for (unsigned i = 4; i < channels; ++i) map += ",aux" + std::to_string(i - 4);
  return map;
}

// environ is read on each call, so the variables set by start reach pactl and parec, which is how
// they find this server. The old HOME is dropped first, as a duplicate would leave open which one
// counts.
std::vector<std::string> PulseServer::childEnvironment() const {
  // The server and its tools keep their cookie and state in the private
  // folder, never in the user's home.
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    if (entry.starts_with("HOME=")) continue;
    env.push_back(entry);
  }
  env.push_back("HOME=" + folder_.string());
  return env;
}

// Records the sink's monitor in its own channel count, map and rate, so parec has nothing to remix
// or resample. Returns once parec is spawned, perhaps before any sound is captured; waitRecorded
// tells when frames have arrived.
std::expected<void, std::string> PulseServer::startRecording(const std::string& sink) {
  if (recorder_ > 0) return std::unexpected("already recording");
  const auto program = findProgram("parec");
  if (!program) return std::unexpected("parec is not installed");
  const PulseSink* chosen = &sinks_.front();
  for (const PulseSink& candidate : sinks_) {
    if (candidate.name == sink) chosen = &candidate;
  }
  recordChannels_ = chosen->channels;
  const std::vector<std::string> args = {"-d",
                                         chosen->name + ".monitor",
                                         "--raw",
                                         "--channels=" + std::to_string(chosen->channels),
                                         "--channel-map=" + channelMap(chosen->channels),
                                         "--rate=48000",
                                         "--format=float32le"};
  auto pid = spawn(*program, args, childEnvironment(), folder_ / "recording.raw",
                   folder_ / "parec.log");
  if (!pid) return std::unexpected(pid.error());
  recorder_ = *pid;
  return {};
}

// Watches the file grow: 4,800 stereo frames need 4,800 * 2 * 4 = 38,400 bytes.
bool PulseServer::waitRecorded(std::size_t frames, std::chrono::milliseconds timeout) const {
  if (recorder_ <= 0) return false;
  const auto file = folder_ / "recording.raw";
  const std::uintmax_t bytes = std::uintmax_t{frames} * recordChannels_ * sizeof(float);
  return waitUntil(
      [&] {
        std::error_code error;
        const std::uintmax_t size = std::filesystem::file_size(file, error);
        return !error && size >= bytes;
      },
      timeout);
}

std::expected<std::vector<float>, std::string> PulseServer::stopRecording() {
  if (recorder_ <= 0) return std::unexpected("not recording");
  // parec ends before the file is read, so the result is the complete recording.
  endChild(recorder_);
  recorder_ = -1;
  if (!std::filesystem::exists(folder_ / "recording.raw")) {
    return std::unexpected("no recording: " + readFile(folder_ / "parec.log"));
  }
  return recordedSoFar();
}

// May run while parec is still writing: the division drops a sample cut short, so 4,098 bytes give
// 1,024 floats.
std::vector<float> PulseServer::recordedSoFar() const {
  const std::string bytes = readFile(folder_ / "recording.raw");
  std::vector<float> samples(bytes.size() / sizeof(float));
  if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}

// Gives a frame index, not a sample index: in stereo, a hit at sample 9 is channel 1 of frame 4.
// Levels up to 0.01 count as silence.
std::optional<std::size_t> PulseServer::firstSound(const std::vector<float>& samples,
                                                   unsigned channels, unsigned channel) {
  const std::size_t frames = samples.size() / channels;
  for (std::size_t i = 0; i < frames; ++i) {
    if (std::fabs(samples[i * channels + channel]) > 0.01F) return i;
  }
  return std::nullopt;
}

// Correlates one channel with a cosine and a sine of `frequency`. For a sine of amplitude A the
// sums reach about A * frames / 2, hence the factor 2 / frames, and hypot makes the result
// independent of phase. It is exact over whole periods: 1,000 Hz takes 48 frames, so 4,800 frames
// hold 100.
double PulseServer::toneAmplitude(const std::vector<float>& samples, unsigned channels,
                                  unsigned channel, double frequency, std::size_t firstFrame,
                                  std::size_t frames) {
  const std::size_t available = samples.size() / channels;
  // Has to come before the unsigned subtraction below, which would wrap for a start past the end.
  // A window that runs over the end is shortened.
  if (firstFrame >= available) return 0.0;
  frames = std::min(frames, available - firstFrame);
  if (frames == 0) return 0.0;
  double re = 0.0;
  double im = 0.0;
  const double step = 2.0 * std::numbers::pi * frequency / 48000.0;
  for (std::size_t i = 0; i < frames; ++i) {
    const double x = samples[(firstFrame + i) * channels + channel];
    re += x * std::cos(step * static_cast<double>(i));
    im -= x * std::sin(step * static_cast<double>(i));
  }
  return 2.0 * std::hypot(re, im) / static_cast<double>(frames);
}

}  // namespace vek::test
