// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "tests/support/Sway.h"

#include "tests/support/ProgramPaths.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace velmor::test {

namespace {

using namespace std::chrono_literals;

constexpr auto kStartTimeout = 20s;
constexpr auto kToolTimeout = 10s;
constexpr auto kInputTimeout = 10s;
constexpr const char* kOutput = "HEADLESS-1";

// The session's variables, one a line, as the compositor gives them to what it starts.
constexpr const char* kSessionFile = "session";

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        result.push_back(line);
    return result;
}

Rect rectOf(const QJsonObject& object) {
    return Rect{object["x"].toInt(), object["y"].toInt(), object["width"].toInt(),
                object["height"].toInt()};
}

void collectWindows(const QJsonObject& node, std::vector<SwayWindow>& windows) {
    if (node.contains("pid") && (node["type"] == "con" || node["type"] == "floating_con")) {
        SwayWindow window;
        window.id = static_cast<long>(node["id"].toDouble());
        window.pid = node["pid"].toInt();
        window.title = node["name"].toString().toStdString();
        window.appId = node["app_id"].toString().toStdString();
        const QJsonObject x11 = node["window_properties"].toObject();
        window.xInstance = x11["instance"].toString().toStdString();
        window.xClass = x11["class"].toString().toStdString();
        window.xwayland = node["shell"] == "xwayland";
        window.focused = node["focused"].toBool();
        const Rect outer = rectOf(node["rect"].toObject());
        const Rect inner = rectOf(node["window_rect"].toObject());
        window.content = Rect{outer.x + inner.x, outer.y + inner.y, inner.width, inner.height};
        windows.push_back(window);
    }
    for (const char* list : {"nodes", "floating_nodes"})
        for (const QJsonValue child : node[list].toArray())
            collectWindows(child.toObject(), windows);
}

} // namespace

Sway::Sway() {
    user_ = desktopUser(failure_);
    if (!user_)
        return;
    if (findProgram("sway").empty()) {
        failure_ = "sway is not installed (package sway)";
        return;
    }
    runtime_ = std::make_unique<TempDir>();
    logs_ = std::make_unique<TempDir>();
    if (!giveTo(*user_, runtime_->path())) {
        failure_ =
            "cannot give the runtime directory to " + user_->name + ": " + std::strerror(errno);
        return;
    }
    const std::string dir = runtime_->path();
    const std::string config = dir + "/config";
    {
        std::ofstream out(config);
        out << "output " << kOutput << " resolution 1280x800\n"
            << "xwayland enable\n"
            // The variables reach the test through a file: the compositor sets them only
            // for what it starts.
            << "exec sh -c 'printf \"%s\\n%s\\n%s\\n\" \"$WAYLAND_DISPLAY\" \"$DISPLAY\" "
               "\"$SWAYSOCK\" > "
            << dir << "/" << kSessionFile << ".part && mv " << dir << "/" << kSessionFile
            << ".part " << dir << "/" << kSessionFile << "'\n";
    }
    if (!user_->self && chown(config.c_str(), user_->uid, user_->gid) != 0) {
        failure_ = "cannot give the configuration to " + user_->name;
        return;
    }

    bus_ = std::make_unique<SessionBus>(*user_);
    if (!bus_->ok()) {
        failure_ = "the session bus (dbus-daemon) did not come up: " + bus_->log();
        return;
    }

    Process::Options options;
    options.env = user_->env(dir);
    options.env["XDG_RUNTIME_DIR"] = dir;
    options.env["DBUS_SESSION_BUS_ADDRESS"] = bus_->address();
    options.env["WLR_BACKENDS"] = "headless";
    options.env["WLR_LIBINPUT_NO_DEVICES"] = "1";
    options.env["WLR_RENDERER"] = "pixman";
    options.account = user_->account();
    options.stdoutPath = logs_->path() + "/sway.log";
    options.stderrPath = options.stdoutPath;
    // On SIGTERM sway stops its XWayland and removes its sockets.
    options.deathSignal = SIGTERM;
    sway_ = std::make_unique<Process>(std::vector<std::string>{"sway", "-c", config}, options);

    const std::string session = dir + "/" + kSessionFile;
    waitUntil([&] { return !sway_->running() || access(session.c_str(), R_OK) == 0; },
              kStartTimeout);
    const std::vector<std::string> values = lines(readFile(session));
    if (!sway_->running() || values.size() != 3 || values[0].empty() || values[2].empty()) {
        failure_ = "sway did not come up as " + user_->name;
        return;
    }
    sessionEnv_ = user_->env(dir);
    sessionEnv_["XDG_RUNTIME_DIR"] = dir;
    sessionEnv_["WAYLAND_DISPLAY"] = values[0];
    sessionEnv_["DISPLAY"] = values[1];
    sessionEnv_["SWAYSOCK"] = values[2];
    sessionEnv_["DBUS_SESSION_BUS_ADDRESS"] = bus_->address();
}

Sway::~Sway() = default;

bool Sway::ok() const {
    return sway_ && !sessionEnv_.empty() && sway_->running();
}

std::string Sway::failure() const {
    std::string text = failure_.empty() && !ok() ? std::string("sway has ended") : failure_;
    if (logs_)
        text += "\nsway's output:\n" + readFile(logs_->path() + "/sway.log");
    return text;
}

Process::Options Sway::clientOptions() const {
    Process::Options options;
    options.env = sessionEnv_;
    if (user_)
        options.account = user_->account();
    return options;
}

std::optional<RunResult> Sway::message(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{"swaymsg"};
    argv.insert(argv.end(), args.begin(), args.end());
    TempDir dir;
    Process::Options options = clientOptions();
    options.stdoutPath = dir.path() + "/out";
    options.stderrPath = dir.path() + "/err";
    Process tool(argv, options);
    const auto status = tool.wait(kToolTimeout);
    if (!status)
        return std::nullopt;
    return RunResult{*status, readFile(options.stdoutPath), readFile(options.stderrPath)};
}

std::vector<SwayWindow> Sway::windows() const {
    std::vector<SwayWindow> windows;
    const auto tree = message({"-t", "get_tree"});
    if (!tree || tree->status != 0)
        return windows;
    collectWindows(QJsonDocument::fromJson(QByteArray::fromStdString(tree->out)).object(), windows);
    return windows;
}

std::optional<Rect> Sway::outputRect() const {
    const auto outputs = message({"-t", "get_outputs"});
    if (!outputs || outputs->status != 0)
        return std::nullopt;
    for (const QJsonValue output :
         QJsonDocument::fromJson(QByteArray::fromStdString(outputs->out)).array())
        if (output["name"] == kOutput)
            return rectOf(output["rect"].toObject());
    return std::nullopt;
}

bool Sway::setScale(double scale) const {
    std::ostringstream value;
    value << scale;
    const auto result = message({"output", kOutput, "scale", value.str()});
    return result && result->status == 0;
}

Screenshot Sway::screenshot(const Rect& area) const {
    TempDir dir;
    Process::Options options = clientOptions();
    options.stdoutPath = dir.path() + "/shot.ppm";
    options.stderrPath = dir.path() + "/err";
    const std::string geometry = std::to_string(area.x) + "," + std::to_string(area.y) + " " +
                                 std::to_string(area.width) + "x" + std::to_string(area.height);
    // PPM: nothing lost, and quick to write.
    Process grim({"grim", "-t", "ppm", "-g", geometry, "-"}, options);
    const auto status = grim.wait(kToolTimeout);
    if (!status || *status != 0)
        throw std::runtime_error("grim failed: " + readFile(options.stderrPath));
    return Screenshot::load(options.stdoutPath, area.x, area.y);
}

VirtualInput::VirtualInput(const Sway& sway) : sway_(sway) {
    dir_ = std::make_unique<TempDir>();
    outPath_ = dir_->path() + "/out";
    const std::string fifo = dir_->path() + "/commands";
    const DesktopUser& user = sway.user();
    if (!giveTo(user, dir_->path()) || mkfifo(fifo.c_str(), 0600) != 0 ||
        (!user.self && chown(fifo.c_str(), user.uid, user.gid) != 0))
        return;
    // Read and write, so that opening does not wait for the reader, and the reader never
    // sees the end while this object lives.
    fifo_ = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    if (fifo_ < 0)
        return;
    Process::Options options = sway.clientOptions();
    options.stdoutPath = outPath_;
    options.stderrPath = dir_->path() + "/err";
    client_ = std::make_unique<Process>(
        std::vector<std::string>{reachablePath(user, VELMOR_WAYLAND_INPUT), fifo}, options);
    const auto started = [&] {
        const std::string out = readFile(outPath_);
        return out.find("ready\n") != std::string::npos || out.find("error") != std::string::npos;
    };
    waitUntil([&] { return !client_->running() || started(); }, kInputTimeout);
    ok_ = client_->running() && readFile(outPath_).starts_with("ready\n");
}

VirtualInput::~VirtualInput() {
    client_.reset();
    if (fifo_ >= 0)
        close(fifo_);
}

std::string VirtualInput::failure() const {
    return "the virtual keyboard and pointer: " + readFile(outPath_) +
           readFile(dir_->path() + "/err");
}

bool VirtualInput::send(const std::string& command) {
    if (!ok_)
        return false;
    const std::string line = command + "\n";
    if (write(fifo_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        return false;
    const std::string done = "done " + std::to_string(++sent_) + "\n";
    const bool answered = waitUntil(
        [&] {
            const std::string out = readFile(outPath_);
            return out.find(done) != std::string::npos || out.find("error") != std::string::npos;
        },
        kInputTimeout);
    ok_ = answered && readFile(outPath_).find("error") == std::string::npos;
    return ok_;
}

bool VirtualInput::type(const std::string& text) {
    return send("type " + text);
}

bool VirtualInput::key(const std::string& keysym) {
    return send("key " + keysym);
}

bool VirtualInput::click(int x, int y) {
    const auto layout = sway_.outputRect();
    if (!layout)
        return false;
    return send("click " + std::to_string(x) + " " + std::to_string(y) + " " +
                std::to_string(layout->x + layout->width) + " " +
                std::to_string(layout->y + layout->height));
}

} // namespace velmor::test
