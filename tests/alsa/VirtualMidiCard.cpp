// SPDX-FileCopyrightText: 2026 The VELMOR developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "tests/alsa/VirtualMidiCard.h"
#include "tests/support/ProcessFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace velmor::test {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The card's platform device, bound to its driver while the card is plugged in.
constexpr const char* kDriver = "/sys/bus/platform/drivers/snd_virmidi";
constexpr const char* kDevice = "snd_virmidi.0";
// The card's id: /proc/asound/VirMIDI links to its card's directory ("card1").
constexpr const char* kCardLink = "/proc/asound/VirMIDI";

// Writes `device` to the driver's `file` (bind, unbind): the write waits for the kernel.
std::string writeDriver(const std::string& file, std::chrono::milliseconds timeout) {
    Process write(
        {"sh", "-c", "printf %s \"$0\" > \"$1\"", kDevice, std::string(kDriver) + "/" + file});
    const auto status = write.wait(timeout);
    if (!status)
        return "the kernel did not " + file + " " + kDevice + " within the timeout";
    return *status == 0 ? "" : "the kernel refused to " + file + " " + kDevice;
}

std::string run(const std::vector<std::string>& command, std::chrono::milliseconds timeout) {
    const auto result = runProgram(command, {}, timeout);
    if (!result)
        return command.front() + " did not return";
    return result->status == 0 ? "" : command.front() + " failed: " + result->err;
}

// The bytes a raw MIDI device received, as messages: running status expanded, so that the
// comparison does not depend on how the kernel wrote them.
std::vector<MidiBytes> messagesOf(const std::vector<std::uint8_t>& bytes) {
    std::vector<MidiBytes> messages;
    std::uint8_t status = 0;
    MidiBytes current;
    for (std::uint8_t byte : bytes) {
        if (byte & 0x80) {
            status = byte;
            current = {byte};
        } else if (status != 0) {
            if (current.empty())
                current = {status};
            current.push_back(byte);
        }
        // Every message the program sends (note on, note off, control change) has two data
        // bytes.
        if (current.size() == 3) {
            messages.push_back(current);
            current.clear();
        }
    }
    return messages;
}

} // namespace

VirtualMidiCard::~VirtualMidiCard() {
    if (unplugged_)
        plugIn(30s);
    if (devices_ != 1 && !unloaded_ && unload(30s).empty())
        unloaded_ = true;
    if (unloaded_)
        load(30s);
}

bool VirtualMidiCard::present() {
    std::error_code ec;
    return fs::exists(kCardLink, ec);
}

std::string VirtualMidiCard::play(const std::vector<MidiBytes>& messages) {
    return play(messages, 0);
}

std::string VirtualMidiCard::play(const std::vector<MidiBytes>& messages, int number) {
    std::error_code ec;
    const fs::path card = fs::read_symlink(kCardLink, ec);
    if (ec || !card.filename().string().starts_with("card"))
        return "no virtual MIDI card in /proc/asound";
    const std::string device =
        "/dev/snd/midiC" + card.filename().string().substr(4) + "D" + std::to_string(number);
    std::vector<std::uint8_t> bytes;
    for (const MidiBytes& message : messages)
        bytes.insert(bytes.end(), message.begin(), message.end());
    const int fd = ::open(device.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return "cannot open " + device + ": " + std::strerror(errno);
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    const int error = errno;
    ::close(fd);
    if (written != static_cast<ssize_t>(bytes.size()))
        return "cannot write to " + device + ": " + std::strerror(error);
    return "";
}

std::string VirtualMidiCard::unplug(std::chrono::milliseconds timeout) {
    std::string failure = writeDriver("unbind", timeout);
    unplugged_ = failure.empty();
    if (unplugged_ && present())
        failure = "the card is still listed after its device was unbound";
    return failure;
}

std::string VirtualMidiCard::plugIn(std::chrono::milliseconds timeout) {
    std::string failure = writeDriver("bind", timeout);
    if (failure.empty() && !waitUntil(present, timeout))
        failure = "the card did not come back";
    unplugged_ = !failure.empty();
    return failure;
}

std::string VirtualMidiCard::unload(std::chrono::milliseconds timeout) {
    std::string failure = run({"rmmod", "snd_virmidi"}, timeout);
    unloaded_ = failure.empty();
    if (unloaded_ && present())
        failure = "the card is still listed after its module was removed";
    return failure;
}

std::string VirtualMidiCard::load(std::chrono::milliseconds timeout) {
    // One port, as the guest's card has (its default is four).
    return load(timeout, 1);
}

std::string VirtualMidiCard::load(std::chrono::milliseconds timeout, int devices) {
    devices_ = devices;
    std::string failure =
        run({"modprobe", "snd-virmidi", "midi_devs=" + std::to_string(devices)}, timeout);
    if (failure.empty() && !waitUntil(present, timeout))
        failure = "the card did not show after its module was loaded";
    unloaded_ = !failure.empty();
    return failure;
}

RawMidiDump::RawMidiDump(const std::string& device) {
    Process::Options options;
    options.stdoutPath = dir_.path() + "/stdout";
    options.stderrPath = dir_.path() + "/stderr";
    dump_ = std::make_unique<Process>(
        std::vector<std::string>{"stdbuf", "-oL", "amidi", "-p", device, "-d"}, options);
}

bool RawMidiDump::up(std::chrono::milliseconds timeout) const {
    const auto open = [&] {
        const auto files = openFiles(dump_->pid());
        return std::any_of(files.begin(), files.end(), [](const std::string& file) {
            return file.starts_with("/dev/snd/midiC");
        });
    };
    return waitUntil([&] { return open() || !dump_->running(); }, timeout) && dump_->running();
}

std::string RawMidiDump::output() const {
    return readFile(dir_.path() + "/stdout") + readFile(dir_.path() + "/stderr");
}

// amidi -d writes each message's bytes as hex digits without spaces ("903C7F"), a message in
// running status without its status byte, one per line.
std::vector<MidiBytes> RawMidiDump::midi() const {
    std::string digits;
    for (char c : readFile(dir_.path() + "/stdout"))
        if (std::isxdigit(static_cast<unsigned char>(c)))
            digits += c;
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return messagesOf(bytes);
}

bool RawMidiDump::waitForMidi(std::size_t count, std::chrono::milliseconds timeout) const {
    return waitUntil([&] { return midi().size() >= count; }, timeout);
}

} // namespace velmor::test
