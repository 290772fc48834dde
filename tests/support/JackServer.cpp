// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "tests/support/JackServer.h"

#include "tests/support/ProgramPaths.h"
#include "tests/support/Text.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace velmor::test {

namespace {

using namespace std::chrono_literals;

// How long one jackd may take to accept clients, and how long the constructor waits for a
// free server slot when other tests hold them all.
constexpr auto kStartTimeout = 10s;
constexpr auto kSlotTimeout = 90s;
constexpr auto kToolTimeout = 5s;
// The client time-out of the server in milliseconds: generous, because under sanitizers
// and a parallel test run a client may be late without being at fault.
constexpr int kClientTimeoutMs = 5000;
// Where JACK keeps its sockets, semaphores and shared memory on Linux.
constexpr const char* kJackDir = "/dev/shm";
// jackd's message when its registry (8 servers on the machine) is full.
constexpr const char* kNoSlotMessage = "Too many servers already active";

// "<prefix>-<pid>-<n>": unique on the machine while this process lives.
std::string uniqueName(const std::string& prefix) {
    static std::atomic<unsigned> counter{0};
    return prefix + "-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty())
            result.push_back(line);
    }
    return result;
}

// The ports of `server` as velmor_jack_probe lists them, `filter` its further arguments.
std::optional<std::vector<std::string>> listPorts(const std::string& server,
                                                  const std::optional<DesktopUser>& user,
                                                  const std::vector<std::string>& filter);

bool hasPort(const std::string& server, const std::optional<DesktopUser>& user,
             const std::string& port) {
    const auto ports = jackPorts(server, user);
    return ports && std::find(ports->begin(), ports->end(), port) != ports->end();
}

// Removes the sockets and semaphores that the server and its clients leave behind.
void removeServerFiles(const std::string& server, uid_t uid) {
    const std::string serverPrefix = "jack_" + server + "_";
    const std::string semPrefix = "jack_sem." + std::to_string(uid) + "_" + server + "_";
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(kJackDir, ec)) {
        const std::string file = entry.path().filename().string();
        if (file.starts_with(serverPrefix) || file.starts_with(semPrefix)) {
            std::error_code ignored;
            std::filesystem::remove(entry.path(), ignored);
        }
    }
}

// Who holds the entries of JACK's machine-wide registry of servers, for the message when it
// is full. jackd2 1.9 lays it out as a 24-byte header ("KCAJ" ... header length at byte 16)
// and then 8 entries of a pid and a 256-byte name, 264 bytes each.
std::string registryReport() {
    constexpr std::size_t kHeader = 24;
    constexpr std::size_t kEntry = 264;
    constexpr std::size_t kEntries = 8;
    const std::string data = readFile(std::string(kJackDir) + "/jack-shm-registry");
    std::uint32_t headerLength = 0;
    if (data.size() >= kHeader)
        std::memcpy(&headerLength, data.data() + 16, sizeof headerLength);
    if (data.compare(0, 4, "KCAJ") != 0 || headerLength != kHeader + kEntries * kEntry)
        return "JACK's registry of servers has an unknown layout\n";
    std::string report = "JACK's registry of servers is full; its entries:\n";
    for (std::size_t i = 0; i < kEntries; ++i) {
        const char* entry = data.data() + kHeader + i * kEntry;
        std::int32_t pid = 0;
        std::memcpy(&pid, entry, sizeof pid);
        if (pid == 0)
            continue;
        const std::string name(entry + 4, strnlen(entry + 4, 256));
        const bool alive = ::kill(pid, 0) == 0 || errno == EPERM;
        report += "  " + name + " pid " + std::to_string(pid) +
                  (alive ? "" : " (dead: start a jackd of that name and stop it to free it)") +
                  "\n";
    }
    return report;
}

bool isHexDigit(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

} // namespace

JackServer::JackServer(int sampleRate, int period, std::optional<DesktopUser> user,
                       int playbackPorts, bool realTime)
    : name_(uniqueName("velmor-test")), sampleRate_(sampleRate), period_(period),
      user_(std::move(user)), playbackPorts_(playbackPorts), realTime_(realTime),
      dir_(std::make_unique<TempDir>()) {
    up_ = start(kSlotTimeout);
}

bool JackServer::start(std::chrono::milliseconds timeout) {
    const std::vector<std::string> argv = {"jackd", realTime_ ? "--realtime" : "--no-realtime",
                                           "-n",    name_,
                                           "-t",    std::to_string(kClientTimeoutMs),
                                           "-d",    "dummy",
                                           "-r",    std::to_string(sampleRate_),
                                           "-p",    std::to_string(period_),
                                           "-P",    std::to_string(playbackPorts_)};
    Process::Options options = clientOptions();
    // No D-Bus device reservation: there is no sound card, and maybe no session bus.
    options.env["JACK_NO_AUDIO_RESERVATION"] = "1";
    options.env.erase("JACK_DEFAULT_SERVER");
    options.stdoutPath = dir_->path() + "/jackd.log";
    options.stderrPath = options.stdoutPath;
    // On SIGTERM jackd gives its registry slot back; a SIGKILLed one keeps it for good.
    options.deathSignal = SIGTERM;

    std::minstd_rand jitter(static_cast<unsigned>(getpid()));
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        jackd_ = std::make_unique<Process>(argv, options);
        bool answered = false;
        waitUntil(
            [&] {
                if (!jackd_->running())
                    return true;
                answered = jackPorts(name_, user_).has_value();
                return answered;
            },
            kStartTimeout);
        if (answered)
            return true;
        if (jackd_->running()) { // hangs without answering
            jackd_->stop();
            return false;
        }
        if (log().find(kNoSlotMessage) == std::string::npos)
            return false;
        if (std::chrono::steady_clock::now() >= deadline) {
            failure_ = registryReport();
            return false;
        }
        // All slots are taken by other tests; retry at a random moment so that waiting
        // servers do not all try again at once.
        std::this_thread::sleep_for(std::chrono::milliseconds(100 + jitter() % 300));
    }
}

JackServer::~JackServer() {
    if (jackd_) {
        const int status = jackd_->stop();
        // A server that did not shut down cleanly still holds its slot in JACK's registry of
        // servers. Only a new server of the same name frees it: start one and stop it.
        if (up_ && status != 0) {
            Process::Options options = clientOptions();
            options.env["JACK_NO_AUDIO_RESERVATION"] = "1";
            options.env.erase("JACK_DEFAULT_SERVER");
            options.deathSignal = SIGTERM;
            try {
                Process reclaim({"jackd", "--no-realtime", "-n", name_, "-d", "dummy", "-r",
                                 std::to_string(sampleRate_), "-p", std::to_string(period_)},
                                options);
                waitUntil([&] { return !reclaim.running() || jackPorts(name_, user_).has_value(); },
                          kStartTimeout);
                reclaim.stop();
            } catch (const std::exception&) {
                // nothing more can be done for the slot
            }
        }
    }
    removeServerFiles(name_, user_ ? user_->uid : getuid());
}

bool JackServer::ok() const {
    return up_ && jackd_ && jackd_->running();
}

std::map<std::string, std::string> JackServer::env() const {
    return {{"JACK_DEFAULT_SERVER", name_}, {"JACK_NO_START_SERVER", "1"}};
}

Process::Options JackServer::clientOptions() const {
    Process::Options options;
    if (user_) {
        options.env = user_->env(dir_->path());
        options.account = user_->account();
    }
    for (const auto& [key, value] : env())
        options.env[key] = value;
    return options;
}

void JackServer::kill(int sig) {
    if (!jackd_)
        return;
    jackd_->signal(sig);
    jackd_->wait(kStartTimeout);
}

bool JackServer::restart() {
    if (jackd_ && jackd_->running())
        return false;
    up_ = start(kSlotTimeout);
    return up_;
}

void JackServer::signal(int sig) {
    if (jackd_)
        jackd_->signal(sig);
}

std::string JackServer::log() const {
    return readFile(dir_->path() + "/jackd.log") + failure_;
}

std::optional<std::vector<std::string>> JackServer::ports() const {
    return jackPorts(name_, user_);
}

std::optional<std::vector<std::string>> JackServer::audioOutputs() const {
    return listPorts(name_, user_, {"audio-out"});
}

std::optional<std::vector<std::string>> JackServer::connections(const std::string& port) const {
    return listPorts(name_, user_, {"connections", port});
}

std::optional<std::vector<std::string>> jackPorts(const std::string& server,
                                                  const std::optional<DesktopUser>& user) {
    return listPorts(server, user, {});
}

namespace {

std::optional<std::vector<std::string>> listPorts(const std::string& server,
                                                  const std::optional<DesktopUser>& user,
                                                  const std::vector<std::string>& filter) {
    std::vector<std::string> argv = {user ? reachablePath(*user, VELMOR_JACK_PROBE)
                                          : std::string(VELMOR_JACK_PROBE),
                                     server, uniqueName("velmor-probe")};
    argv.insert(argv.end(), filter.begin(), filter.end());
    std::map<std::string, std::string> env = {{"JACK_DEFAULT_SERVER", server},
                                              {"JACK_NO_START_SERVER", "1"}};
    if (!user || user->self) {
        const auto result = runProgram(argv, env, kToolTimeout);
        if (!result || result->status != 0)
            return std::nullopt;
        return lines(result->out);
    }
    // As runProgram, under the server's account.
    TempDir dir;
    Process::Options options;
    options.env = user->env(dir.path());
    options.env.insert(env.begin(), env.end());
    options.account = user->account();
    options.stdoutPath = dir.path() + "/out";
    Process probe(argv, options);
    const auto status = probe.wait(kToolTimeout);
    if (!status || *status != 0)
        return std::nullopt;
    return lines(readFile(options.stdoutPath));
}

} // namespace

std::vector<MidiEvent> parseMidiDump(const std::string& text) {
    std::vector<MidiEvent> events;
    std::size_t lineStart = 0;
    for (;;) {
        const std::size_t lineEnd = text.find('\n', lineStart);
        if (lineEnd == std::string::npos)
            break; // an unfinished line is still being written
        const std::string line = text.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 1;

        std::istringstream in(line);
        std::string stamp;
        if (!(in >> stamp) || stamp.size() < 2 || stamp.back() != ':')
            continue;
        stamp.pop_back();
        if (!std::all_of(stamp.begin(), stamp.end(),
                         [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
            continue;
        MidiEvent event;
        event.frame = std::stoull(stamp);
        std::string token;
        // The bytes come first; the description that may follow starts with a word.
        while (in >> token && token.size() == 2 && isHexDigit(token[0]) && isHexDigit(token[1]))
            event.bytes.push_back(static_cast<std::uint8_t>(std::stoul(token, nullptr, 16)));
        if (!event.bytes.empty())
            events.push_back(std::move(event));
    }
    return events;
}

MidiDump::MidiDump(const JackServer& server, const std::string& clientName)
    : serverName_(server.name()), user_(server.user()), portName_(clientName + ":input"),
      dir_(std::make_unique<TempDir>()), outPath_(dir_->path() + "/dump.txt") {
    // jack_midi_dump flushes after each batch of events; line buffering makes sure of it.
    std::vector<std::string> argv = {"jack_midi_dump", "-a", clientName};
    if (!findProgram("stdbuf").empty())
        argv.insert(argv.begin(), {"stdbuf", "-oL"});
    Process::Options options = server.clientOptions();
    options.stdoutPath = outPath_;
    options.stderrPath = dir_->path() + "/dump.err";

    std::minstd_rand jitter(static_cast<unsigned>(getpid()));
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    for (;;) {
        dump_ = std::make_unique<Process>(argv, options);
        waitUntil([&] { return !dump_->running() || hasPort(serverName_, user_, portName_); },
                  kStartTimeout);
        up_ = dump_->running() && hasPort(serverName_, user_, portName_);
        if (up_ || !server.ok() || std::chrono::steady_clock::now() >= deadline)
            return;
        // The client did not open. Client names are machine-wide while a client opens, so
        // a peer of the same name opening for another test at that moment makes it fail.
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + jitter() % 200));
    }
}

MidiDump::~MidiDump() = default;

bool MidiDump::ok() const {
    return up_ && dump_ && dump_->running();
}

std::vector<MidiEvent> MidiDump::events() const {
    return parseMidiDump(readFile(outPath_));
}

bool MidiDump::waitForEvents(std::size_t count, std::chrono::milliseconds timeout) const {
    return waitUntil([&] { return events().size() >= count; }, timeout);
}

void MidiDump::kill(int sig) {
    if (!dump_)
        return;
    dump_->signal(sig);
    dump_->wait(kStartTimeout);
}

int serverMessages(const std::string& log) {
    std::map<std::string, int> messages;
    std::istringstream in(log);
    std::string line;
    int xruns = 0;
    while (std::getline(in, line)) {
        if (line.find("::") == std::string::npos)
            continue;
        xruns += line.find("XRun") != std::string::npos ? 1 : 0;
        // Numbers vary from message to message; the text says what happened.
        std::string text;
        for (const char c : line)
            if (!std::isdigit(static_cast<unsigned char>(c)))
                text += c;
        ++messages[text];
    }
    for (const auto& [text, count] : messages)
        progress("jackd said " + std::to_string(count) + "x: " + text);
    return xruns;
}

} // namespace velmor::test
