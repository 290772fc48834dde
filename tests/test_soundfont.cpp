// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The one check of whether a file is a soundfont to play, used by the program to choose one
// and by the synthesizer's module before it loads one.
#include "sound/builtin/Soundfont.h"
#include "tests/support/Process.h"

#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace velmor::test {
namespace {

// While it lives, the process reads files by their modes, as a user's process does, also
// when it runs as root: the capabilities that override file modes are out of effect.
class ModesApply {
public:
    ModesApply() {
        if (syscall(SYS_capget, &header_, saved_) != 0)
            return;
        __user_cap_data_struct data[2] = {saved_[0], saved_[1]};
        data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        ok_ = syscall(SYS_capset, &header_, data) == 0;
    }
    ~ModesApply() {
        if (ok_)
            syscall(SYS_capset, &header_, saved_);
    }
    ModesApply(const ModesApply&) = delete;
    ModesApply& operator=(const ModesApply&) = delete;
    bool ok() const { return ok_; }

private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2] = {};
    bool ok_ = false;
};

void write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST(SoundfontCheck, RefusesAllButARegularFileWithASoundFontHeader) {
    TempDir dir;
    const std::string d = dir.path();
    // The smallest header that passes: RIFF, any size, form "sfbk".
    write(d + "/piano.sf2", std::string("RIFF\x04\0\0\0sfbk", 12));
    write(d + "/wave.sf2", std::string("RIFF\x04\0\0\0WAVE", 12));
    write(d + "/short.sf2", "RIFF\x04\0\0\0sfb");
    write(d + "/text.sf2", "not a soundfont\n");
    write(d + "/empty.sf2", "");
    std::filesystem::create_symlink(d + "/piano.sf2", d + "/link.sf2");
    std::filesystem::create_directory(d + "/dir.sf2");
    ASSERT_EQ(::mkfifo((d + "/fifo.sf2").c_str(), 0600), 0);

    struct Case {
        std::string path;
        std::optional<std::string> problem;
    };
    const Case cases[] = {
        {d + "/piano.sf2", std::nullopt},
        {d + "/link.sf2", std::nullopt},
        {d + "/missing.sf2", "soundfont " + d + "/missing.sf2 not found"},
        {d + "/piano.sf2/x.sf2", "soundfont " + d + "/piano.sf2/x.sf2 not found"},
        {d + "/wave.sf2", d + "/wave.sf2 is not a SoundFont file"},
        {d + "/short.sf2", d + "/short.sf2 is not a SoundFont file"},
        {d + "/text.sf2", d + "/text.sf2 is not a SoundFont file"},
        {d + "/empty.sf2", d + "/empty.sf2 is not a SoundFont file"},
        {d + "/dir.sf2", d + "/dir.sf2 is a directory, not a SoundFont file"},
        // Neither is opened: the FIFO would wait for a writer, the device never ends.
        {d + "/fifo.sf2", d + "/fifo.sf2 is not a regular file"},
        {"/dev/zero", "/dev/zero is not a regular file"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(soundfontProblem(c.path), c.problem) << c.path;
}

TEST(SoundfontCheck, AFileTheUserCannotReadIsRefusedWithTheReason) {
    TempDir dir;
    const std::string path = dir.path() + "/piano.sf2";
    write(path, std::string("RIFF\x04\0\0\0sfbk", 12));
    ASSERT_EQ(::chmod(path.c_str(), 0), 0);
    ModesApply modes;
    ASSERT_TRUE(modes.ok());
    EXPECT_EQ(soundfontProblem(path), path + " cannot be read (Permission denied)");
}

TEST(SoundfontCheck, ABadSoundfontAskedForIsNamedAndADefaultChosen) {
    const SoundfontChoice choice = chooseSoundfont("/dev/zero");
    ASSERT_TRUE(choice.path);
    EXPECT_NE(*choice.path, "/dev/zero");
    EXPECT_EQ(choice.warning, "VELMOR will have no sound from /dev/zero: /dev/zero is not a "
                              "regular file; the default soundfont " +
                                  *choice.path + " plays instead");
}

} // namespace
} // namespace velmor::test
