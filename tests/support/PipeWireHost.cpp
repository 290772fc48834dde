// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "tests/support/PipeWireHost.h"

#include "tests/support/ProgramPaths.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace velmor::test {

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kSinkNames[PipeWireHost::kSinks] = {"velmor-rig-a", "velmor-rig-b"};
constexpr const char* kSinkDescriptions[PipeWireHost::kSinks] = {"Rig sink A", "Rig sink B"};

// The daemon's whole configuration, so that nothing of the machine's (/etc/pipewire) comes
// in. vm.overrides is emptied: in a virtual machine PipeWire would otherwise raise its
// smallest quantum to 1024 frames. Both sinks drive the graph on a timer; A has the higher
// session priority, so WirePlumber makes it the first default.
std::string daemonConfig() {
    std::ostringstream out;
    out << R"(context.properties = {
    core.daemon = true
    core.name = pipewire-0
    default.clock.rate = 48000
    default.clock.quantum = 1024
    default.clock.min-quantum = 16
    default.clock.max-quantum = 2048
    vm.overrides = { }
    link.max-buffers = 16
    log.level = 2
}
context.spa-libs = {
    audio.convert.* = audioconvert/libspa-audioconvert
    support.* = support/libspa-support
}
context.modules = [
    { name = libpipewire-module-rt args = { } flags = [ ifexists nofail ] }
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-profiler }
    { name = libpipewire-module-metadata }
    { name = libpipewire-module-spa-node-factory }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-access }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-link-factory }
    { name = libpipewire-module-session-manager }
]
context.objects = [
    { factory = spa-node-factory
      args = { factory.name = support.node.driver node.name = Dummy-Driver
               node.group = pipewire.dummy priority.driver = 20000 } }
)";
    for (int sink = 0; sink < PipeWireHost::kSinks; ++sink)
        out << "    { factory = adapter\n"
            << "      args = { factory.name = support.null-audio-sink node.name = "
            << kSinkNames[sink] << "\n"
            << "               node.description = \"" << kSinkDescriptions[sink] << "\"\n"
            << "               media.class = Audio/Sink audio.position = [ FL FR ]\n"
            << "               audio.rate = 48000 node.driver = true\n"
            << "               priority.session = " << 2000 - 1000 * sink
            << " priority.driver = " << 2000 - 1000 * sink << " } }\n";
    out << "]\n";
    return out.str();
}

// Whether the daemon accepts clients on its socket: a killed one's socket file stays behind.
bool accepts(const std::string& path) {
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path)
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool connected =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// The "name" in a default-node value of the metadata: {"name":"velmor-rig-a"}.
std::optional<std::string> nameIn(const std::string& value) {
    const std::string key = "\"name\":";
    std::size_t at = value.find(key);
    if (at == std::string::npos)
        return std::nullopt;
    at = value.find('"', at + key.size());
    const std::size_t end = at == std::string::npos ? at : value.find('"', at + 1);
    if (end == std::string::npos)
        return std::nullopt;
    return value.substr(at + 1, end - at - 1);
}

} // namespace

PipeWireHost::PipeWireHost() : dir_(std::make_unique<TempDir>()) {
    runtime_ = dir_->path() + "/runtime";
    for (const char* sub : {"/runtime", "/config", "/state", "/logs"})
        fs::create_directories(dir_->path() + sub);
    ::chmod(runtime_.c_str(), 0700);
    std::ofstream(dir_->path() + "/pipewire.conf") << daemonConfig();

    try {
        bus_ = std::make_unique<SessionBus>();
    } catch (const std::exception& e) {
        fail(std::string("dbus-daemon: ") + e.what());
        return;
    }
    if (!bus_->ok()) {
        fail("the session bus did not start: " + bus_->log());
        return;
    }
    start();
}

PipeWireHost::~PipeWireHost() {
    wireplumber_.reset();
    pipewire_.reset();
    bus_.reset();
}

bool PipeWireHost::fail(const std::string& why) {
    if (failure_.empty())
        failure_ = why;
    return false;
}

std::map<std::string, std::string> PipeWireHost::env() const {
    return {{"XDG_RUNTIME_DIR", runtime_}, {"PIPEWIRE_RUNTIME_DIR", runtime_}};
}

std::string PipeWireHost::sinkName(int sink) {
    return kSinkNames[sink];
}
std::string PipeWireHost::sinkDescription(int sink) {
    return kSinkDescriptions[sink];
}

std::vector<std::string> PipeWireHost::recorder(int sink, const std::string& marks) const {
    // Its environment on its command line, for Recording, which passes none.
    std::vector<std::string> argv = {"env"};
    for (const auto& [name, value] : env())
        argv.push_back(name + "=" + value);
    // A JACK client of PipeWire's holds the graph's quantum at its own by default.
    argv.push_back("PIPEWIRE_PROPS={ node.lock-quantum = false }");
    for (const std::string& part :
         {std::string("pw-jack"), std::string(VELMOR_JACK_RECORDER),
          sinkDescription(sink) + ":monitor_FL", sinkDescription(sink) + ":monitor_FR"})
        argv.push_back(part);
    if (!marks.empty())
        argv.push_back(marks);
    return argv;
}

bool PipeWireHost::start() {
    if (!bus_ || !bus_->ok())
        return fail("the session bus is not running");
    ++starts_;
    Process::Options options;
    options.env = env();
    options.env["XDG_CONFIG_HOME"] = dir_->path() + "/config";
    options.env["XDG_STATE_HOME"] = dir_->path() + "/state";
    options.env["XDG_DATA_HOME"] = dir_->path() + "/state";
    options.env["DBUS_SESSION_BUS_ADDRESS"] = bus_->address();
    options.deathSignal = SIGTERM;
    const std::string logs = dir_->path() + "/logs/";
    try {
        options.stdoutPath = options.stderrPath = logs + "pipewire-" + std::to_string(starts_);
        pipewire_ = std::make_unique<Process>(
            std::vector<std::string>{"pipewire", "-c", dir_->path() + "/pipewire.conf"}, options);
        if (!waitUntil([&] { return accepts(runtime_ + "/pipewire-0") || !pipewire_->running(); },
                       10s) ||
            !pipewire_->running())
            return fail("pipewire did not open its socket within 10 s");
        options.stdoutPath = options.stderrPath = logs + "wireplumber-" + std::to_string(starts_);
        wireplumber_ = std::make_unique<Process>(std::vector<std::string>{"wireplumber"}, options);
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    // WirePlumber is up once it has written the default sink into the metadata.
    if (!waitUntil([&] { return defaultSink().has_value() || !wireplumber_->running(); }, 20s) ||
        !wireplumber_->running())
        return fail("WirePlumber chose no default sink within 20 s");
    return true;
}

void PipeWireHost::kill() {
    for (Process* server : {wireplumber_.get(), pipewire_.get()})
        if (server) {
            server->signal(SIGKILL);
            server->wait(10s);
        }
    wireplumber_.reset();
    pipewire_.reset();
}

void PipeWireHost::signal(int sig) {
    if (pipewire_)
        pipewire_->signal(sig);
}

bool PipeWireHost::ok() {
    return failure_.empty() && bus_ && bus_->ok() && pipewire_ && pipewire_->running() &&
           wireplumber_ && wireplumber_->running();
}

std::string PipeWireHost::failure() const {
    return failure_.empty() ? std::string("the session's servers ended") : failure_;
}

std::string PipeWireHost::log() const {
    std::string all;
    if (const std::string bus = bus_ ? bus_->log() : std::string(); !bus.empty())
        all += "--- dbus:\n" + bus;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir_->path() + "/logs", ec)) {
        const std::string text = readFile(entry.path().string());
        if (!text.empty())
            all += "--- " + entry.path().filename().string() + ":\n" + text;
    }
    return all;
}

std::optional<std::string> PipeWireHost::defaultSink() const {
    const auto listed = runProgram({"pw-metadata", "0", "default.audio.sink"}, env(), 10s);
    if (!listed || listed->status != 0)
        return std::nullopt;
    const std::size_t at = listed->out.find("value:'");
    if (at == std::string::npos)
        return std::nullopt;
    return nameIn(listed->out.substr(at));
}

bool PipeWireHost::setDefaultSink(int sink, std::chrono::milliseconds timeout) {
    // As the sound settings do: the configured default, which WirePlumber then applies.
    const auto set = runProgram({"pw-metadata", "0", "default.configured.audio.sink",
                                 "{ \"name\": \"" + sinkName(sink) + "\" }", "Spa:String:JSON"},
                                env(), 10s);
    if (!set || set->status != 0)
        return false;
    return waitUntil([&] { return defaultSink() == sinkName(sink); }, timeout);
}

std::optional<std::string> PipeWireHost::sinkId(int sink) const {
    // "\tid 24, type PipeWire:Interface:Node/3", then its properties one a line.
    const auto listed = runProgram({"pw-cli", "ls", "Node"}, env(), 10s);
    if (!listed || listed->status != 0)
        return std::nullopt;
    std::istringstream in(listed->out);
    std::string id;
    for (std::string line; std::getline(in, line);) {
        const std::size_t at = line.find("id ");
        if (at != std::string::npos && line.find(", type ") != std::string::npos)
            id = line.substr(at + 3, line.find(',') - at - 3);
        else if (line.find("node.name = \"" + sinkName(sink) + "\"") != std::string::npos)
            return id;
    }
    return std::nullopt;
}

bool PipeWireHost::removeSink(int sink) {
    const auto id = sinkId(sink);
    if (!id)
        return false;
    const auto destroyed = runProgram({"pw-cli", "destroy", *id}, env(), 10s);
    return destroyed && destroyed->status == 0 &&
           waitUntil([&] { return !sinkId(sink).has_value(); }, 5s);
}

std::vector<int> PipeWireHost::linkedSinks(const std::string& node) const {
    std::vector<int> sinks;
    const auto listed = runProgram({"pw-link", "--links", "--output"}, env(), 10s);
    if (!listed)
        return sinks;
    // "VELMOR:output_FL" with its links below: "  |-> velmor-rig-a:playback_FL".
    std::istringstream in(listed->out);
    bool ofNode = false;
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with(" ")) {
            ofNode = line.starts_with(node + ":");
            continue;
        }
        const std::size_t arrow = line.find("|-> ");
        if (!ofNode || arrow == std::string::npos)
            continue;
        const std::string target = line.substr(arrow + 4);
        for (int sink = 0; sink < kSinks; ++sink)
            if (target.starts_with(sinkName(sink) + ":") &&
                std::find(sinks.begin(), sinks.end(), sink) == sinks.end())
                sinks.push_back(sink);
    }
    return sinks;
}

std::vector<RecorderMark> readRecorderMarks(const std::string& path) {
    std::vector<RecorderMark> marks;
    std::ifstream in(path);
    for (RecorderMark mark{}; in >> mark.frame >> mark.usecs;)
        marks.push_back(mark);
    return marks;
}

double frameSteadyNs(const std::vector<RecorderMark>& marks, std::size_t frame, int rate) {
    const auto distance = [&](const RecorderMark& mark) {
        return std::llabs(static_cast<long long>(mark.frame) - static_cast<long long>(frame));
    };
    const RecorderMark& best = *std::min_element(
        marks.begin(), marks.end(),
        [&](const RecorderMark& a, const RecorderMark& b) { return distance(a) < distance(b); });
    return static_cast<double>(best.usecs) * 1000.0 +
           (static_cast<double>(frame) - static_cast<double>(best.frame)) * 1e9 / rate;
}

std::size_t frameAtSteadyNs(const std::vector<RecorderMark>& marks, std::int64_t ns, int rate) {
    const RecorderMark& last = marks.back();
    const double frames =
        (static_cast<double>(ns) - static_cast<double>(last.usecs) * 1000.0) * rate / 1e9;
    return static_cast<std::size_t>(std::max(0.0, static_cast<double>(last.frame) + frames));
}

} // namespace velmor::test
